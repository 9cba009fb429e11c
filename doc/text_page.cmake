cmake_minimum_required(VERSION 3.25)
# Renders the manual page IN as plain ASCII text (no overstriking for bold or
# underline) into OUT, each line ending in CR LF, for Notepad and the like.
# Any warning from groff fails the build: the page would read wrong.
execute_process(
  COMMAND ${GROFF} -man -Tascii -P-cbou -ww ${IN}
  OUTPUT_VARIABLE text
  ERROR_VARIABLE warnings
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff on ${IN}: ${status}\n${warnings}")
endif()
# The blank lines of a page's head and foot, one is enough.
string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
