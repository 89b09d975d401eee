# Test helpers shared by every folder under tests/.
find_package(GTest REQUIRED)
if(VYX_BENCHMARKS AND NOT VYX_SANITIZE)
  find_package(benchmark REQUIRED)
endif()

set(VYX_SANDBOX ${PROJECT_SOURCE_DIR}/scripts/sandbox.sh)

# The memory windows and speed targets that some tests and benchmarks hold the daemon to were
# measured over the subsets of PcapPlusPlus and libfort; a build on the installed libraries does
# not build those.
if(VYX_SYSTEM_PCAPPLUSPLUS OR VYX_SYSTEM_LIBFORT)
  set(VYX_SUBSET_FIGURES OFF)
else()
  set(VYX_SUBSET_FIGURES ON)
endif()

# The fuzz build: clang, every library instrumented for libFuzzer's coverage and checked by
# AddressSanitizer and UndefinedBehaviorSanitizer; scripts/fuzz.sh configures and runs it.
option(VYX_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(VYX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VYX_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
# Builds every fuzz target (or its corpus replay), and nothing else.
add_custom_target(vyx_fuzzers)
set(VYX_FIXTURES_DIR ${PROJECT_SOURCE_DIR}/tests/fixtures CACHE PATH "Data-driven test fixtures")

# vyx_add_gtest(<name> SOURCES ... [LIBS ...] [TIMEOUT seconds] [SANDBOX] [E2E] [ENV VAR=VALUE ...])
# Builds a GoogleTest binary and registers it with CTest under a time limit.
# SANDBOX runs it in a private network and mount namespace (scripts/sandbox.sh).
# E2E marks tests that run the real programs; they are left out of the sanitizer run.
function(vyx_add_gtest name)
  cmake_parse_arguments(T "SANDBOX;E2E" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  if(T_E2E AND VYX_SANITIZE)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    VYX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VYX_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VYX_FIXTURES_DIR="${VYX_FIXTURES_DIR}")
  if(T_SANDBOX)
    add_test(NAME ${name} COMMAND ${VYX_SANDBOX} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(T_E2E)
    set(labels e2e)
  else()
    set(labels unit)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}"
    ENVIRONMENT "${T_ENV}")
endfunction()

# vyx_add_benchmark(<name> SOURCES ... [LIBS ...] [TIMEOUT seconds] [SANDBOX] [ARGS ...])
# Builds a Google Benchmark binary and runs it once under CTest (label "bench").
function(vyx_add_benchmark name)
  cmake_parse_arguments(B "SANDBOX" "TIMEOUT" "SOURCES;LIBS;ARGS" ${ARGN})
  if(NOT VYX_BENCHMARKS OR VYX_SANITIZE)
    return()
  endif()
  if(NOT B_TIMEOUT)
    set(B_TIMEOUT 300)
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    VYX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VYX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(B_SANDBOX)
    add_test(NAME ${name} COMMAND ${VYX_SANDBOX} $<TARGET_FILE:${name}> ${B_ARGS})
  else()
    add_test(NAME ${name} COMMAND ${name} ${B_ARGS})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${B_TIMEOUT} LABELS bench RUN_SERIAL TRUE)
endfunction()

# vyx_add_fuzzer(<name> SOURCES ... [LIBS ...] [SANDBOX] [TIMEOUT seconds])
# A libFuzzer target (LLVMFuzzerTestOneInput, optionally LLVMFuzzerInitialize) with its seed
# corpus in tests/fuzz/corpus/<name>/; the program is fuzz_<name> in <build>/fuzz/.
# With VYX_FUZZ it links libFuzzer, and CTest runs it once over its corpus (label "fuzz").
# In every other build the same sources get a main that runs each corpus file once, so every
# case kept in the corpus is a unit test of the ordinary and the sanitizer builds as well.
# SANDBOX: it writes the daemon's fixed paths and runs only inside scripts/sandbox.sh.
function(vyx_add_fuzzer name)
  cmake_parse_arguments(F "SANDBOX" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  set(corpus ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "fuzz target ${name}: no seed corpus in ${corpus}")
  endif()
  if(NOT F_TIMEOUT)
    set(F_TIMEOUT 120)
  endif()
  set(target fuzz_${name})
  if(VYX_FUZZ)
    add_executable(${target} ${F_SOURCES})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set(args -runs=0 ${corpus})
    set(label fuzz)
  else()
    add_executable(${target} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/support/replay_main.cpp)
    set(args ${corpus})
    set(label unit)
  endif()
  target_link_libraries(${target} PRIVATE ${F_LIBS} vyxfuzzsupport)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  add_dependencies(vyx_fuzzers ${target})
  if(F_SANDBOX)
    add_test(NAME ${target} COMMAND ${VYX_SANDBOX} $<TARGET_FILE:${target}> ${args})
  else()
    add_test(NAME ${target} COMMAND ${target} ${args})
  endif()
  set_tests_properties(${target} PROPERTIES TIMEOUT ${F_TIMEOUT} LABELS ${label})
endfunction()
