# The shape of the app's executable when its libraries are static (release):
# what the loader and the kernel must map and touch before the first frame.
# Included by the top-level CMakeLists.txt after BuildSpeed.cmake, which
# chooses the linker. Builds with shared libraries (the tests) stay as they are.

if(VELMORIX_SHARED_LIBS)
  return()
endif()

# Every translation unit's static initialisers run at start. Scattered through
# the code, each touches a page in a different 64 KiB window, and the kernel
# maps the cached neighbours of a faulting page too: most of the code became
# resident. GNU ld groups them by itself; mold and lld are told to.
if(velmorix_linker MATCHES "^(mold|lld)$")
  add_link_options(LINKER:-z,keep-text-section-prefix)
endif()

# -O3's unrolled and inlined copies made the code a third larger for no
# measurable gain in an app that mostly waits on Qt.
string(REPLACE "-O3" "-O2" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")

# Code and data nothing references stay out of the executable.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(LINKER:--gc-sections)

# Not used: packed relative relocations (-z pack-relative-relocs). mold 1.10
# writes them without the glibc version tag the loader insists on, and with
# GNU ld they shrank the file by 0.5 MB but left as much resident.

# velmorix_order_startup_code(<executable> <ordering file>): the functions and
# data a start reads (host/startup-order.txt, listed by
# tools/perf/startup_order.py from a profile) are laid out together, so that
# the start touches under a megabyte of code instead of most of it. lld reads
# such a list; without lld the executable links as before. A stale list costs
# nothing but the benefit: names no longer found are skipped.
find_program(VELMORIX_ORDERING_LLD ld.lld)
function(velmorix_order_startup_code target list)
  if(NOT VELMORIX_ORDERING_LLD OR NOT EXISTS "${list}")
    return()
  endif()
  target_link_options(${target} PRIVATE -fuse-ld=lld
    LINKER:--symbol-ordering-file=${list} LINKER:--no-warn-symbol-ordering)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${list}")
endfunction()
