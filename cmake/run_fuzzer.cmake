# SPDX-License-Identifier: Apache-2.0
# Runs one fuzz target for SECONDS from its corpus in WORK, which starts as
# a copy of the committed seeds in SEEDS and keeps what earlier runs found.
# A crashing input lands in WORK/artifacts; the source tree stays untouched.
file(REMOVE_RECURSE ${WORK}/artifacts)
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
file(GLOB seeds ${SEEDS}/*)
if(seeds)
  file(COPY ${seeds} DESTINATION ${WORK}/corpus)
endif()
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus
  RESULT_VARIABLE status
  ERROR_VARIABLE log)
string(REGEX MATCH "stat::number_of_executed_units: [0-9]+" executed "${log}")
get_filename_component(name ${FUZZER} NAME)
message(STATUS "${name}: ${executed} in ${SECONDS} s")
if(NOT status EQUAL 0)
  message("${log}")
  message(FATAL_ERROR "${FUZZER} failed (${status}); the input is in ${WORK}/artifacts")
endif()
