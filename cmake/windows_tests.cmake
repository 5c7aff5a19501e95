# The test suite's libraries and sources for Windows, included by
# CMakeLists.txt: GoogleTest built for the target from its sources (Debian's
# googletest, or GTEST_SOURCE_DIR), the header-only nlohmann JSON from a
# directory that holds it alone (the host's /usr/include holds the host's C
# library too), RE2 only where the target has one.
#
# The helpers of tests/test_util.h start the tool with CreateProcessW here
# (tests/run_tool/run_tool_windows.cpp); a listed test file skips, with the
# reason, what cannot apply on Windows or under Wine. The files left out
# stand on POSIX alone: os (descriptors and their flags), output (writes
# to descriptors: pipes, /dev/full, a pseudo-terminal), export_terminal (a
# pseudo-terminal), hostile, limits, holes, regular_open and cgroup_memory
# (rights, rlimits, named pipes, signals, another user, sparse files, Linux
# cgroups), deep_chain and descriptor_budget (openat and a child searching
# under a descriptor limit). tests/windows/ holds the tests of what is
# Windows' own.

set(GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources, built for Windows")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# Its CMake file names the targets GTest::gtest and GTest::gtest_main too.
add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

find_path(QUILLMARK_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          REQUIRED)
set(nlohmann_view ${CMAKE_BINARY_DIR}/nlohmann-include)
file(MAKE_DIRECTORY ${nlohmann_view})
file(CREATE_LINK ${QUILLMARK_NLOHMANN_DIR}/nlohmann ${nlohmann_view}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${nlohmann_view})

pkg_check_modules(RE2 IMPORTED_TARGET re2)

# The test files that run on Windows too; every other one is taken to need
# POSIX, so that a new test file is left out here until it is shown to run.
# The pattern matcher's tests need RE2 as their reference.
set(portable_tests cli e2e_cli export fatal memory parallel parse report search terminal_text
    timestamp todo utf8 walk_plan work_scheduler writer huge_dir)
if(TARGET PkgConfig::RE2)
  list(APPEND portable_tests differential match)
else()
  list(FILTER QUILLMARK_TESTING_SOURCES EXCLUDE REGEX "/regex_match[.]cpp$")
endif()
list(FILTER QUILLMARK_TESTING_SOURCES EXCLUDE REGEX "/child_search[.]cpp$")
list(JOIN portable_tests "|" portable_names)
list(FILTER QUILLMARK_TEST_SOURCES INCLUDE REGEX "/(${portable_names})_test[.]cpp$")
file(GLOB windows_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/*.cpp)
list(APPEND QUILLMARK_TEST_SOURCES ${windows_tests})
# They run the tool themselves, by its Windows path.
set_source_files_properties(${windows_tests} PROPERTIES
  COMPILE_DEFINITIONS "QUILLMARK_EXE=\"$<TARGET_FILE:quillmark>\"")
