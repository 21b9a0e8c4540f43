# Runs a program with its standard output on a full device (/dev/full): it
# must fail with exit status 2, which tells a lost report from failed sorts
# (1), and a message on standard error that its output was lost.
#   cmake -DEXE=prog [-DEMULATOR=qemu] -P lostoutput.cmake
execute_process(COMMAND ${EMULATOR} ${EXE} OUTPUT_FILE /dev/full ERROR_VARIABLE err
                RESULT_VARIABLE rc)
if(NOT rc STREQUAL "2")
  message(FATAL_ERROR "exit status ${rc} with its output lost, not 2")
endif()
if(NOT err MATCHES "the report could not be written")
  message(FATAL_ERROR "exit status ${rc}, and no word of the lost output on standard error:\n${err}")
endif()
message(STATUS "exit status ${rc}: ${err}")
