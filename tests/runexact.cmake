# Runs a program and fails unless its standard output is exactly the text of
# the file EXPECT and its exit status is STATUS.
#   cmake -DEXE=prog -DEXPECT=file -DSTATUS=n [-DEMULATOR=wine] [-DCRLF=ON] -P runexact.cmake
# CRLF: the program writes Windows line ends.
execute_process(COMMAND ${EMULATOR} ${EXE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
file(READ ${EXPECT} want)
if(CRLF)
  string(REPLACE "\n" "\r\n" want "${want}")
endif()
if(NOT out STREQUAL want)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/actual.txt "${out}")
  message(FATAL_ERROR "output differs from ${EXPECT}; actual output in "
                      "${CMAKE_CURRENT_BINARY_DIR}/actual.txt:\n${out}")
endif()
if(NOT rc STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${rc}, expected ${STATUS}")
endif()
