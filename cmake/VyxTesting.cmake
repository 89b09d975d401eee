# Test helpers shared by every folder under tests/.
find_package(GTest REQUIRED)
if(VYX_BENCHMARKS AND NOT VYX_SANITIZE)
  find_package(benchmark REQUIRED)
endif()

set(VYX_SANDBOX ${PROJECT_SOURCE_DIR}/scripts/sandbox.sh)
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
