# The one helper pair every folder uses.
#
#   add_launcher_library(NAME [DEPS targets...] [SOURCES files...])
#     A static library of every *.cpp in the calling folder (or SOURCES),
#     with src/ on the include path.
#   add_launcher_test(NAME [DEPS targets...] [SOURCES files...] [LABELS labels...])
#     A GoogleTest executable of every *_test.cpp in the calling folder
#     (or SOURCES), registered with CTest, linked with the shared test
#     helpers of tests/support (test_support). The macros LAUNCHER_BIN_DIR and
#     LAUNCHER_SOURCE_DIR (and the environment variable LAUNCHER_BIN_DIR)
#     give the built executables and the source tree.

option(LAUNCHER_WERROR "Treat compiler warnings as errors (CI builds with it)" OFF)

function(launcher_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local
    -Wnon-virtual-dtor -Wno-missing-field-initializers)
  if(LAUNCHER_WERROR)
    # GCC 12 at -O3 (Release) reports overlaps and uninitialised members
    # inside libstdc++'s std::string that cannot happen (GCC bugs 105329 and
    # 105651); they stay warnings there.
    target_compile_options(${target} PRIVATE -Werror
      $<$<CONFIG:Release>:-Wno-error=restrict -Wno-error=maybe-uninitialized>)
  endif()
endfunction()

# Command-line glue, compiled without optimisation: the options are parsed
# once per process, and optimising CLI11's templates was the longest part of
# a first build (a file of option declarations took 12 s at -O2 -g, 5 s at
# -O0). With no SOURCES, all of the target's own files; a target with a
# precompiled header must take this whole, so that the header is compiled
# with the same options as the files that use it.
function(launcher_command_line_glue target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set_property(SOURCE ${ARG_SOURCES} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -O0)
  else()
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

function(add_launcher_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "${name}: no sources in ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY LAUNCHER_LIBRARIES ${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  launcher_warnings(${name})
endfunction()

function(add_launcher_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES;LABELS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "${name}: no *_test.cpp in ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY LAUNCHER_TESTS ${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} test_support GTest::gtest GTest::gmock GTest::gtest_main)
  launcher_warnings(${name})
  # GoogleTest's assertions are safe after an unbraced if (they expand to a
  # complete statement); GCC's warning about a dangling else there is noise.
  target_compile_options(${name} PRIVATE -Wno-dangling-else)
  # Tests find the built executables and the source tree through these.
  target_compile_definitions(${name} PRIVATE
    LAUNCHER_BIN_DIR="${CMAKE_BINARY_DIR}/bin" LAUNCHER_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(properties ENVIRONMENT "LAUNCHER_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
