# Replays a file that is no PDF through TARGET: it must fail, and its standard error must begin with
# the fault's report, none of the library's diagnostics before it.
file(WRITE ${INPUT} "no PDF here\n")
execute_process(COMMAND ${TARGET} ${INPUT} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "exit: ${status}\nstandard output:\n${out}\nstandard error:\n${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "the faulting target ended with exit status 0")
endif()
if(NOT err MATCHES "^=*\n?==[0-9]+==ERROR")
  message(FATAL_ERROR "standard error does not begin with the fault's report")
endif()
