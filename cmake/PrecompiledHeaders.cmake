# Precompiled headers for the targets whose files mostly include one of the
# heavy library headers: nlohmann/json (the records and everything that reads
# or writes JSON), CLI11 (launcher-pack's commands), cpp-httplib (the dev
# server) and GoogleTest with GoogleMock (every test). Each is parsed once
# per build instead of once per file. A target whose files seldom include
# them goes without: loading a precompiled header costs a file that does not
# need it more than it saves.
#
#   launcher_pch_json   nlohmann/json, reused by the targets listed below
#   launcher_pch_test   GoogleTest, GoogleMock and nlohmann/json, reused by every test
#   launcher-pack       CLI11 and nlohmann/json, its own
#   launcher_devserver  cpp-httplib (with its OpenSSL support) and nlohmann/json, its own
#
# A target that reuses a precompiled header must be compiled with the same
# options as its host: all of ours are (position-independent, one standard,
# one build type, the same sanitizers and warnings).
#
# They are off unless LAUNCHER_PRECOMPILED_HEADERS is set; scripts/demo sets
# it for a fresh build folder, where they pay most. Two reasons keep them off
# otherwise: ccache does not cache files compiled with a precompiled header
# unless told to be sloppy about it, and GCC 12's -Warray-bounds (a false
# positive on std::string's operator+) fires in a few other files when the
# headers come precompiled, which a build with warnings as errors refuses.
option(LAUNCHER_PRECOMPILED_HEADERS "Precompile the heavy library headers" OFF)

# The libraries most of whose files include nlohmann/json.
set(LAUNCHER_PCH_JSON_TARGETS
  platform_json platform_sdk launcher_settings sdk_adapter launch hot_update launcher_pack_lib)

# A small target whose only work is to host a precompiled header for
# others: a library for libraries (-fPIC), an executable for executables
# (-fPIE), since a header precompiled with one is not used with the other.
function(launcher_pch_host name kind)
  set(source ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
  set(text "// Hosts the precompiled header the other targets reuse.\n")
  if(kind STREQUAL "EXECUTABLE")
    string(APPEND text "int main() { return 0; }\n")
  endif()
  # Written only when it changes, so that the header is not rebuilt at
  # every configure.
  file(CONFIGURE OUTPUT ${source} CONTENT "${text}")
  if(kind STREQUAL "EXECUTABLE")
    add_executable(${name} ${source})
  else()
    add_library(${name} STATIC ${source})
  endif()
  target_precompile_headers(${name} PRIVATE ${ARGN})
  # The warnings change predefined macros (-Wpedantic), which must match.
  launcher_warnings(${name})
endfunction()

if(LAUNCHER_PRECOMPILED_HEADERS)
  launcher_pch_host(launcher_pch_json LIBRARY <nlohmann/json.hpp>)
  target_link_libraries(launcher_pch_json PRIVATE nlohmann_json::nlohmann_json)
  foreach(target IN LISTS LAUNCHER_PCH_JSON_TARGETS)
    if(TARGET ${target})
      target_precompile_headers(${target} REUSE_FROM launcher_pch_json)
    endif()
  endforeach()

  launcher_pch_host(launcher_pch_test EXECUTABLE <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>)
  target_link_libraries(launcher_pch_test PRIVATE nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
  get_property(tests GLOBAL PROPERTY LAUNCHER_TESTS)
  foreach(target IN LISTS tests)
    target_precompile_headers(${target} REUSE_FROM launcher_pch_test)
  endforeach()

  if(TARGET launcher-pack)
    target_precompile_headers(launcher-pack PRIVATE <CLI/CLI.hpp> <nlohmann/json.hpp>)
  endif()
  # The library's compile definitions turn cpp-httplib's OpenSSL support on.
  if(TARGET launcher_devserver)
    target_precompile_headers(launcher_devserver PRIVATE <httplib.h> <nlohmann/json.hpp>)
  endif()
endif()
