# Small helpers shared by every directory's CMakeLists.

# convoy_library(<name> SOURCES ... [DEPS ...] [PUBLIC_INCLUDE ...])
# A static library of our own code, warning-clean, includes rooted at the
# repository top so headers are named by path ("lib/platform/error.h").
function(convoy_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_compile_options(${name} PRIVATE ${CONVOY_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# No test of ours skips: a failed suite set-up (a peer that did not start)
# must count as a failure, not as the skip the stock discovery marks it as.
set(_GOOGLETEST_DISCOVER_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GTestNoSkip.cmake)

# convoy_test(<name> SOURCES ... [DEPS ...] [LABELS ...])
# A GoogleTest binary registered with CTest; label "unit" unless told otherwise.
function(convoy_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${CONVOY_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# convoy_bench(<name> SOURCES ... [DEPS ...]): a Google Benchmark binary (not run by CTest).
function(convoy_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT CONVOY_BUILD_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
endfunction()

# convoy_dir_library(<name> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [EXCLUDE ...])
# The usual shape of a directory: every *.cpp that is not a test, fuzz target
# or program entry forms the static library; every *_test.cpp forms one test
# binary <name>_test labelled "unit". New files are picked up on the next build.
function(convoy_dir_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;EXCLUDE;EXTRA_SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz|_main)\\.cpp$")
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
    list(FILTER tests EXCLUDE REGEX "${ex}")
  endforeach()
  convoy_library(${name} SOURCES ${srcs} ${ARG_EXTRA_SOURCES} DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
  if(tests)
    convoy_test(${name}_test SOURCES ${tests} DEPS ${name} ${ARG_TEST_DEPS})
  endif()
endfunction()

# convoy_program_build_info(<program>)
# Gives the program its build-information table: every library of this
# project it links (directly or through others), as a module path
# "convoy/<directory>" with the version CONVOY_MODULE_VERSION. The table is
# written once every target exists (at the end of the configure step).
set(CONVOY_MODULE_VERSION "(devel)" CACHE STRING "Version recorded for the project's own modules")
function(convoy_program_build_info program)
  set(out ${PROJECT_BINARY_DIR}/buildinfo/${program}_buildinfo.cpp)
  target_sources(${program} PRIVATE ${out})
  set_source_files_properties(${out} PROPERTIES GENERATED TRUE)
  # A deferred call reads its arguments when it runs: pass them as literals.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _convoy_write_build_info [[${program}]] [[${out}]])")
endfunction()

function(_convoy_collect_modules target)
  get_property(seen GLOBAL PROPERTY _convoy_bi_seen)
  if(target IN_LIST seen)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY _convoy_bi_seen ${target})
  get_target_property(dir ${target} SOURCE_DIR)
  cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${dir}" NORMALIZE inside)
  if(inside)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" AND NOT rel STREQUAL "")
      set_property(GLOBAL APPEND PROPERTY _convoy_bi_modules "convoy/${rel}")
    endif()
  endif()
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(NOT libs)
    return()
  endif()
  foreach(lib IN LISTS libs)
    if(lib MATCHES "^\\$<" OR NOT TARGET ${lib})
      continue()
    endif()
    get_target_property(aliased ${lib} ALIASED_TARGET)
    if(aliased)
      set(lib ${aliased})
    endif()
    get_target_property(imported ${lib} IMPORTED)
    if(NOT imported)
      _convoy_collect_modules(${lib})
    endif()
  endforeach()
endfunction()

function(_convoy_write_build_info program out)
  set_property(GLOBAL PROPERTY _convoy_bi_seen "")
  set_property(GLOBAL PROPERTY _convoy_bi_modules "")
  _convoy_collect_modules(${program})
  get_property(modules GLOBAL PROPERTY _convoy_bi_modules)
  list(REMOVE_DUPLICATES modules)
  list(SORT modules)
  set(rows "")
  foreach(m IN LISTS modules)
    string(APPEND rows "      {\"${m}\", \"${CONVOY_MODULE_VERSION}\"},\n")
  endforeach()
  file(CONFIGURE OUTPUT ${out} CONTENT "// Generated by the build: the modules of ${program}.
#include \"lib/env/buildinfo.h\"

namespace env::buildinfo {

const BuildInfo* programBuildInfo() {
  static const BuildInfo info{\"${program}\", {
${rows}  }};
  return &info;
}

}  // namespace env::buildinfo
" @ONLY)
endfunction()
