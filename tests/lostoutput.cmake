# Runs a program with its standard output on a full device (/dev/full): it
# must fail with a message on standard error that its output was lost.
#   cmake -DEXE=prog [-DEMULATOR=qemu] -P lostoutput.cmake
execute_process(COMMAND ${EMULATOR} ${EXE} OUTPUT_FILE /dev/full ERROR_VARIABLE err
                RESULT_VARIABLE rc)
if(rc STREQUAL "0")
  message(FATAL_ERROR "exit status 0 with its output lost")
endif()
if(NOT err MATCHES "the report could not be written")
  message(FATAL_ERROR "exit status ${rc}, and no word of the lost output on standard error:\n${err}")
endif()
message(STATUS "exit status ${rc}: ${err}")
