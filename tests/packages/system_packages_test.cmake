# Run by CTest (cmake -P): makes a PcapPlusPlus and a libfort package over the subsets built in
# this tree, configures a second tree with VYX_SYSTEM_PCAPPLUSPLUS and VYX_SYSTEM_LIBFORT on and
# CMAKE_PREFIX_PATH at the packages, builds the programs and a few tests there and runs them.
cmake_minimum_required(VERSION 3.18)

set(packages ${WORK_DIR}/packages)
set(tree ${WORK_DIR}/tree)
set(failures "")

# Runs a command with its output in WORK_DIR/<step>.log; a failure ends the test with the log's tail.
function(run_step step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_FILE ${WORK_DIR}/${step}.log
    ERROR_FILE ${WORK_DIR}/${step}.log)
  if(NOT rc EQUAL 0)
    file(STRINGS ${WORK_DIR}/${step}.log lines)
    list(LENGTH lines count)
    math(EXPR first "${count} - 40")
    if(first LESS 0)
      set(first 0)
    endif()
    list(SUBLIST lines ${first} -1 tail)
    list(JOIN tail "\n" text)
    message(FATAL_ERROR "${step} failed (${rc}); ${WORK_DIR}/${step}.log ends:\n${text}")
  endif()
endfunction()

# expect(TEXT CONDITION...): TEXT joins the failures when the condition does not hold.
function(expect text)
  if(NOT (${ARGN}))
    set(failures "${failures}\n  ${text}" PARENT_SCOPE)
  endif()
endfunction()

# The packages, laid out as the libraries install themselves.
file(REMOVE_RECURSE ${packages})
file(GLOB pcpp_headers ${SOURCE_DIR}/platform/pcpp/include/*.h)
file(COPY ${pcpp_headers} DESTINATION ${packages}/include/pcapplusplus)
file(COPY ${SOURCE_DIR}/platform/fort/include/fort.h ${SOURCE_DIR}/platform/fort/include/fort.hpp
  DESTINATION ${packages}/include)
configure_file(${PCPP_LIB} ${packages}/lib/libPacket++.a COPYONLY)
configure_file(${FORT_LIB} ${packages}/lib/libfort.a COPYONLY)
configure_file(${CONFIG_DIR}/PcapPlusPlusConfig.cmake ${packages}/lib/cmake/PcapPlusPlus/PcapPlusPlusConfig.cmake
  COPYONLY)
configure_file(${CONFIG_DIR}/libfort-config.cmake ${packages}/lib/cmake/libfort/libfort-config.cmake COPYONLY)

# A fresh tree: nothing of an earlier configuration may stand in for the packages.
file(REMOVE_RECURSE ${tree})
run_step(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${tree} -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  -DVYX_SYSTEM_PCAPPLUSPLUS=ON -DVYX_SYSTEM_LIBFORT=ON -DCMAKE_PREFIX_PATH=${packages})
file(READ ${WORK_DIR}/configure.log configured)
string(FIND "${configured}" "PcapPlusPlus: ${packages}/lib/cmake/PcapPlusPlus" found_pcpp)
string(FIND "${configured}" "libfort: ${packages}/lib/cmake/libfort" found_fort)
expect("PcapPlusPlus was not taken from the package" NOT found_pcpp EQUAL -1)
expect("libfort was not taken from the package" NOT found_fort EQUAL -1)

# The programs, a unit test over the whole daemon and an end-to-end test that decodes and renders
# through both libraries.
run_step(build ${CMAKE_COMMAND} --build ${tree} --target vyxd vyxcli daemon_options_test e2e_requests_test)

# No subset was built or even configured in that tree.
file(GLOB_RECURSE subset_archives ${tree}/libpcpp.a ${tree}/libfort.a)
expect("subset archives were built: ${subset_archives}" NOT subset_archives)
expect("the PcapPlusPlus subset was configured" NOT EXISTS ${tree}/platform/pcpp)
expect("the libfort subset was configured" NOT EXISTS ${tree}/platform/fort)

# The packages' headers come in as system includes: warnings in the libraries' own headers must
# not fail a build with -Werror.
file(READ ${tree}/compile_commands.json commands)
string(FIND "${commands}" "-isystem ${packages}/include/pcapplusplus " system_pcpp)
string(FIND "${commands}" "-isystem ${packages}/include " system_fort)
string(FIND "${commands}" "-I${packages}" plain_include)
expect("PcapPlusPlus's headers are not system includes" NOT system_pcpp EQUAL -1)
expect("libfort's headers are not system includes" NOT system_fort EQUAL -1)
expect("a package's headers are a plain include folder" plain_include EQUAL -1)

# The subsets' own tests and what holds only for the subsets are not registered; the rest is, the
# benchmarks that time the libraries without a target among them.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N WORKING_DIRECTORY ${tree} OUTPUT_VARIABLE listed)
foreach(test fort_test pcpp_test rawtable_bench e2e_pull_bench e2e_reply_memory_test vyxtable_render_failure_test
    system_packages_test)
  string(REGEX MATCH ": ${test}\n" match "${listed}")
  expect("${test} is registered" NOT match)
endforeach()
foreach(test vyxtable_test vyxtable_fort_growth_test e2e_requests_test e2e_daemon_test e2e_install_test fuzz_packet
    fort_bench pcpp_bench)
  string(REGEX MATCH ": ${test}\n" match "${listed}")
  expect("${test} is not registered" match)
endforeach()

# The programs run.
foreach(program daemon/src/vyxd client/vyxcli)
  execute_process(COMMAND ${tree}/${program} -h RESULT_VARIABLE rc ERROR_VARIABLE usage)
  string(FIND "${usage}" "Usage: ${tree}/${program}[OPTIONS]" usage_at)
  expect("${program} -h: status ${rc}, ${usage}" rc EQUAL 0 AND usage_at EQUAL 0)
endforeach()
run_step(daemon_options_test ${tree}/tests/e2e/daemon_options_test)
run_step(e2e_requests_test ${SANDBOX} ${tree}/tests/e2e/e2e_requests_test)

if(failures)
  message(FATAL_ERROR "the build on the installed packages:${failures}")
endif()
message(STATUS "built and ran on the packages in ${packages}")
