# What keeps the build fast as it grows: relative ccache hits, one shared
# precompiled header, line tables only under the sanitizers, a fast linker.
# Included by the top-level CMakeLists.txt after every package is found.

option(VELMORIX_PCH "Share one precompiled header of the heavy third-party headers" ON)
option(VELMORIX_FULL_DEBUG "Full debug information in sanitizer builds (default: line tables only)" OFF)
set(VELMORIX_LINKER "auto" CACHE STRING "Linker for g++ -fuse-ld (auto: mold, then lld, else the default)")

# Stack traces need file and line, not variables: -g1 halves object sizes and
# the time spent writing and linking them.
if(VELMORIX_SANITIZE AND NOT VELMORIX_FULL_DEBUG)
  set(CMAKE_CXX_FLAGS_DEBUG "-g1")
endif()

if(VELMORIX_LINKER STREQUAL "auto")
  find_program(VELMORIX_MOLD mold)
  find_program(VELMORIX_LLD ld.lld)
  if(VELMORIX_MOLD)
    set(velmorix_linker mold)
  elseif(VELMORIX_LLD)
    set(velmorix_linker lld)
  endif()
elseif(VELMORIX_LINKER)
  set(velmorix_linker ${VELMORIX_LINKER})
endif()
if(velmorix_linker)
  add_link_options(-fuse-ld=${velmorix_linker})
endif()

# Generated sources must not differ between checkouts: rcc stamps each file's
# modification time, and a fresh clone has new ones.
set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM "${CMAKE_COMMAND} -E env QT_RCC_SOURCE_DATE_OVERRIDE=1")

# Compiling QML bindings to C++ makes a start faster, but its output depends on
# heap addresses (it differs between checkouts, so ccache never hits) and it
# is the costliest generated code. Sanitizer builds run the same QML from byte
# code; release builds compile it.
if(VELMORIX_SANITIZE)
  set(velmorix_qml_aot_default OFF)
else()
  set(velmorix_qml_aot_default ON)
endif()
option(VELMORIX_QML_AOT "Compile QML bindings to C++" ${velmorix_qml_aot_default})

# Qt's test module defines the test's source and build folders as absolute
# paths on every compile that links it, which keys ccache on the checkout's
# folder. The few sources that need such a path define it on that one file
# (velmorix_define_path), not on the target, whose other units stay shareable.
set_property(TARGET Qt6::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS QT_TESTLIB_LIB)

# velmorix_define_path(<source> <NAME> <path>): NAME="path" for one source
# file only.
function(velmorix_define_path source name path)
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS "${name}=\"${path}\"")
endfunction()

if(VELMORIX_PCH)
  add_library(velmorix_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/velmorix_pch.cpp)
  target_link_libraries(velmorix_pch PRIVATE Qt6::Core Qt6::Network QCoro6::Core QCoro6::Network
                                             nlohmann_json::nlohmann_json velmorix_warnings)
  # Named in angle brackets and found through the include path: CMake writes a
  # quoted name into its generated header as an absolute path, which keys every
  # compile that uses the header on the checkout's folder.
  target_include_directories(velmorix_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake)
  target_precompile_headers(velmorix_pch PRIVATE <velmorix_pch.h>)

  # Tests add Qt Test, whose headers depend on QT_GUI_LIB: every test links
  # Qt GUI (velmorix_add_test), so one variant serves them all.
  add_library(velmorix_test_pch OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/velmorix_pch.cpp)
  target_link_libraries(velmorix_test_pch PRIVATE Qt6::Core Qt6::Network Qt6::Gui Qt6::Test
                        QCoro6::Core QCoro6::Network nlohmann_json::nlohmann_json velmorix_warnings)
  target_include_directories(velmorix_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake)
  target_precompile_headers(velmorix_test_pch PRIVATE <velmorix_pch.h>
                            <QtTest/QTest> <QtTest/QSignalSpy> <QtCore/QTemporaryDir>)
endif()

# velmorix_share_pch(<dir>): every target of ours (those built with our
# warnings) in <dir> and below reuses the shared precompiled header, so a new
# folder gets it without asking. Called once, after the whole tree is added.
function(velmorix_share_pch dir)
  if(NOT VELMORIX_PCH)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(tests GLOBAL PROPERTY VELMORIX_TEST_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(libs ${target} LINK_LIBRARIES)
    if(NOT target MATCHES "^velmorix_(test_)?pch$" AND type MATCHES "LIBRARY|EXECUTABLE"
       AND NOT type STREQUAL "INTERFACE_LIBRARY" AND libs AND "velmorix_warnings" IN_LIST libs
       AND ("velmorix_core" IN_LIST libs OR target STREQUAL "velmorix_core" OR "App" IN_LIST libs
            OR "velmorix_test_support" IN_LIST libs))
      # Should the compiler refuse the precompiled header, it reads the
      # generated one as text, which names the shared header by include path.
      target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake)
      if(target IN_LIST tests)
        target_precompile_headers(${target} REUSE_FROM velmorix_test_pch)
      else()
        target_precompile_headers(${target} REUSE_FROM velmorix_pch)
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    velmorix_share_pch(${subdir})
  endforeach()
endfunction()
