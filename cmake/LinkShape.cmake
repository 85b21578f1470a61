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
