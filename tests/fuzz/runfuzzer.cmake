# Fuzzes one target for SECONDS from a fresh copy, in WORK, of its starting
# corpus START: libFuzzer adds what it finds to its first folder, so the files
# of START stay as committed, and a fault's input is left in WORK.
#   cmake -DFUZZER=... -DSTART=... -DWORK=... -DSECONDS=... [-DDICTIONARY=...] -P runfuzzer.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
set(options -max_total_time=${SECONDS} -timeout=5 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix=${WORK}/)
if(DICTIONARY)
    list(APPEND options -dict=${DICTIONARY})
endif()
execute_process(COMMAND ${FUZZER} ${options} ${WORK}/corpus ${START} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(GLOB found ${WORK}/crash-* ${WORK}/leak-* ${WORK}/timeout-* ${WORK}/oom-*)
    message(FATAL_ERROR "The fuzzer found a fault (status ${result}); its input: ${found}")
endif()
