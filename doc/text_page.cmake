cmake_minimum_required(VERSION 3.25)
# Renders the manual page IN as plain text (no overstriking for bold or
# underline) into OUT, each line ending in CR LF, for Notepad and the like:
# in ASCII, or with UTF8 set in UTF-8 after a byte order mark, by which
# Notepad knows it (a page in Polish).
# Any warning from groff fails the build: the page would read wrong.
if(UTF8)
  set(device -Tutf8 -k)
else()
  set(device -Tascii)
endif()
execute_process(
  COMMAND ${GROFF} -man ${device} -P-cbou -ww ${IN}
  OUTPUT_VARIABLE text
  ERROR_VARIABLE warnings
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff on ${IN}: ${status}\n${warnings}")
endif()
# The blank lines of a page's head and foot, one is enough.
string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
if(UTF8)
  string(ASCII 239 187 191 bom)
  set(text "${bom}${text}")
endif()
file(WRITE ${OUT} "${text}")
