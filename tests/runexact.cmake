# Runs a program and fails unless its standard output is exactly the text of
# the file EXPECT and its exit status is STATUS.
#   cmake -DEXE=prog -DEXPECT=file -DSTATUS=n [-DEMULATOR=wine] [-DCRLF=ON] [-DARGS=a;b]
#         -P runexact.cmake
# CRLF: the program writes Windows line ends.  The output is compared as hex
# from a file, since execute_process and file(READ) drop the CR of CRLF from
# text.
get_filename_component(name ${EXPECT} NAME_WE)
get_filename_component(exe ${EXE} NAME_WE)
set(actual ${CMAKE_CURRENT_BINARY_DIR}/${exe}_${name}.out)
execute_process(COMMAND ${EMULATOR} ${EXE} ${ARGS} OUTPUT_FILE ${actual} RESULT_VARIABLE rc)
file(READ ${actual} got HEX)
file(READ ${EXPECT} want)
if(CRLF)
  string(REPLACE "\n" "\r\n" want "${want}")
endif()
string(HEX "${want}" want)
if(NOT got STREQUAL want)
  file(READ ${actual} out)
  message(FATAL_ERROR "output differs from ${EXPECT}; actual output in ${actual}:\n${out}")
endif()
if(NOT rc STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${rc}, expected ${STATUS}")
endif()
