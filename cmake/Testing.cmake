# The tests: GoogleTest programs under CTest and Google Benchmark programs,
# all in tests/. BUILD_TESTING (on by default; CTest's option) builds them; a
# product build (-DBUILD_TESTING=OFF) needs neither framework.
include(CTest)
find_package(Threads REQUIRED)
option(VANTIDE_BENCHMARKS "Build the benchmark programs" ON)
if(NOT BUILD_TESTING)
  return()
endif()

find_package(GTest REQUIRED)
if(VANTIDE_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
include(GoogleTest)

# The test programs, their helper programs and the benchmarks link with LLVM's
# linker when the machine has it: each links the static framework, which the
# default linker takes several times longer over. The plug-in's bundles and
# the command-line host keep the default linker.
option(VANTIDE_FAST_LINKER "Link the test and benchmark programs with lld when found" ON)
set(VANTIDE_TEST_LINK_OPTIONS)
if(VANTIDE_FAST_LINKER)
  find_program(VANTIDE_LLD ld.lld)
  if(VANTIDE_LLD)
    set(VANTIDE_TEST_LINK_OPTIONS -fuse-ld=lld)
  endif()
endif()

# Test programs are compiled for a quick build: at -O1 where the build type
# optimises (the code under test keeps the build type's flags in its
# libraries; benchmarks keep them too), and with one of two precompiled
# headers, the test framework and the standard library, with the framework's
# module headers for the programs that see them. Each header is compiled once
# by a target of its own with the test programs' flags (a precompiled header
# serves only a compilation with the same flags).
set(VANTIDE_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O1>
  # lets ccache cache the units that use the precompiled header
  $<$<CXX_COMPILER_ID:GNU>:-fpch-preprocess>)
set(vantide_test_headers
  <gtest/gtest.h> <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstring> <functional> <limits> <map>
  <memory> <random> <string> <thread> <vector>)
set(vantide_test_juce_headers
  <juce_core/juce_core.h> <juce_events/juce_events.h> <juce_audio_processors/juce_audio_processors.h>)
foreach(kind plain juce)
  set(donor vantide_test_headers_${kind})
  file(WRITE ${CMAKE_BINARY_DIR}/${donor}.cpp "// The precompiled header's own unit.\n")
  add_library(${donor} OBJECT EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/${donor}.cpp)
  # Compiled like an executable's units (position-independent executable).
  set_target_properties(${donor} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${donor} PRIVATE -fPIE ${VANTIDE_TEST_COMPILE_OPTIONS})
  vantide_warnings(${donor})
  target_link_libraries(${donor} PRIVATE GTest::gtest)
  set(headers ${vantide_test_headers})
  if(kind STREQUAL "juce")
    target_link_libraries(${donor} PRIVATE vantide_juce)
    list(APPEND headers ${vantide_test_juce_headers})
  endif()
  target_precompile_headers(${donor} PRIVATE ${headers})
endforeach()

# Gives a test program (one that links GoogleTest) the test programs' flags
# and precompiled header. tests/CMakeLists.txt applies it to every program of
# tests/ that is not a benchmark, once all are defined.
function(vantide_test_program target)
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(NOT libs OR NOT "${libs}" MATCHES "GTest::gtest")
    return() # a helper program of the tests, not a test program
  endif()
  target_compile_options(${target} PRIVATE ${VANTIDE_TEST_COMPILE_OPTIONS})
  # A program of several files compiles them as one unit: the headers, the
  # test framework's and the framework's templates are compiled once. A
  # program whose files define helpers of the same names sets
  # VANTIDE_SEPARATE_UNITS on.
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  get_target_property(separate ${target} VANTIDE_SEPARATE_UNITS)
  if(count GREATER 1 AND NOT separate)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
    # The one unit includes the program's files, so GCC takes their
    # anonymous namespaces for a header's and warns about every test fixture
    # defined in one.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  vantide_sees_juce(juce ${target} ${libs})
  if(juce)
    target_precompile_headers(${target} REUSE_FROM vantide_test_headers_juce)
  elseif(VANTIDE_DEBUG_CHECKS)
    # With the debug checks, as the code it tests (the header was compiled
    # with NDEBUG).
    vantide_debug_checks(${target})
  else()
    target_precompile_headers(${target} REUSE_FROM vantide_test_headers_plain)
  endif()
endfunction()

# The sanitizer labels: every suite (a test program, or a CTest test added
# by hand) carries at least one, set where the suite is defined. "tsan":
# scripts/test-tsan builds and runs it under ThreadSanitizer; "asan":
# scripts/test-asan under AddressSanitizer and UndefinedBehaviorSanitizer;
# "nosan": no sanitizer run (named, so that the choice is made, not
# forgotten). The sanitizer scripts build the programs of their label and
# refuse to run while a suite carries none of these
# (scripts/sanitizer-suites).
set(VANTIDE_SANITIZER_LABELS tsan asan nosan)

# vantide_add_test(name SOURCES ... LIBS ... [JUCE] [LOGGED] [LABELS ...]
#                  [ENVIRONMENT VAR=value] [RESOURCE_LOCK name])
# A GoogleTest program registered test by test with CTest. With JUCE the
# program's main holds a JUCE initialiser for the message thread. ENVIRONMENT
# sets one variable for every test of the program (test discovery in CMake
# 3.25 cannot pass a list as one property value). LOGGED runs the program with
# HOME at a folder of its own in which the maker's log file exists before it
# starts, so that the log is on (in place of ENVIRONMENT). RESOURCE_LOCK keeps
# the program's tests from running at the same time as each other (they share
# a file, say). PREFIX goes before each test's name (a second program that
# runs the same tests on another build of their library).
function(vantide_add_test name)
  cmake_parse_arguments(T "JUCE;LOGGED" "ENVIRONMENT;RESOURCE_LOCK;PREFIX" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_LOGGED)
    set(home ${CMAKE_CURRENT_BINARY_DIR}/log-home/${name})
    file(MAKE_DIRECTORY ${home}/.config/Duvive/com.quillonde.vantide)
    file(TOUCH ${home}/.config/Duvive/com.quillonde.vantide/log.html)
    set(T_ENVIRONMENT HOME=${home})
  endif()
  add_executable(${name} ${T_SOURCES})
  vantide_warnings(${name})
  if(T_JUCE)
    target_link_libraries(${name} PRIVATE ${T_LIBS} vantide_test_juce_main GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gtest)
  endif()
  set(properties)
  vantide_record_suite(${name} ${name} "${T_LABELS}")
  if(T_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  set(discovery)
  if(T_PREFIX)
    list(APPEND discovery TEST_PREFIX ${T_PREFIX})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${discovery} PROPERTIES ${properties})
  if(T_LABELS)
    # Discovery hands each property on as one word, which would keep only the
    # first label: the labels are set once the program's tests are known
    # (CTest includes this file after the discovered tests).
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file}
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# vantide_add_benchmark(name SOURCES ... LIBS ...)
# A Google Benchmark program. CTest runs it once briefly as a smoke test; the
# figures come from running the program itself by hand.
function(vantide_add_benchmark name)
  if(NOT VANTIDE_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  set_target_properties(${name} PROPERTIES VANTIDE_BENCHMARK ON)
  vantide_warnings(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main benchmark::benchmark)
  add_test(NAME ${name}.smoke COMMAND ${name} --benchmark_min_time=0.001)
  # Speed is measured without sanitizers.
  set_tests_properties(${name}.smoke PROPERTIES LABELS "bench;nosan")
endfunction()

# Records a suite for the sanitizer runs: its name, the program that runs it
# and its labels (vantide_write_suites writes them all out).
function(vantide_record_suite name program labels)
  set_property(GLOBAL APPEND PROPERTY VANTIDE_SUITES "${name}")
  string(REPLACE ";" "," labels "${labels}")
  set_property(GLOBAL PROPERTY VANTIDE_SUITE_${name} "${program}\t${labels}\t${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()

# Writes ${CMAKE_BINARY_DIR}/sanitizers/suites.tsv, one line per suite:
#   <suite> <tab> <program target, or empty> <tab> <labels, comma-separated> <tab> <folder>
# for the programs of vantide_add_test and every CTest test added by hand
# under `dir` (a test's program is the target of the same name, if any; its
# labels, set after it is added, are "?": CTest knows them). Called once,
# after every test is defined.
function(vantide_write_suites dir)
  vantide_collect_hand_tests(${dir})
  get_property(suites GLOBAL PROPERTY VANTIDE_SUITES)
  set(text "")
  foreach(suite IN LISTS suites)
    get_property(row GLOBAL PROPERTY VANTIDE_SUITE_${suite})
    string(APPEND text "${suite}\t${row}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/sanitizers/suites.tsv.new "${text}")
  file(COPY_FILE ${CMAKE_BINARY_DIR}/sanitizers/suites.tsv.new ${CMAKE_BINARY_DIR}/sanitizers/suites.tsv ONLY_IF_DIFFERENT)
  file(REMOVE ${CMAKE_BINARY_DIR}/sanitizers/suites.tsv.new)
endfunction()

function(vantide_collect_hand_tests dir)
  get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
  foreach(test IN LISTS tests)
    set(program "")
    if(TARGET ${test})
      set(program ${test})
    endif()
    set_property(GLOBAL APPEND PROPERTY VANTIDE_SUITES "${test}")
    set_property(GLOBAL PROPERTY VANTIDE_SUITE_${test} "${program}\t?\t${dir}")
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    vantide_collect_hand_tests(${child})
  endforeach()
endfunction()
