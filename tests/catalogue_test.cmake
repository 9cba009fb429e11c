cmake_minimum_required(VERSION 3.25)
# po/catalogue.py (SCRIPT, run by PYTHON) on the catalogue PO and a source of
# its own in WORK: a text given to Tr, or a reason fileops/ words itself
# (OwnText), that the catalogue lacks fails it, naming the text and its place,
# and no table is written; without those texts the table is made and holds
# the translation.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(known "  Console::Say(Tr(\"Preview: nothing changed\"));\n")
file(WRITE ${WORK}/source.cpp "${known}  Say(Tr(\"a text \"\n         \"of no catalogue\"));\n"
     "  return {0, OwnText(\"a reason of no catalogue\")};\n")
execute_process(
  COMMAND ${PYTHON} ${SCRIPT} ${PO} ${WORK}/table.cpp ${WORK}/source.cpp
  RESULT_VARIABLE status
  ERROR_VARIABLE errors)
if(status EQUAL 0 OR EXISTS ${WORK}/table.cpp)
  message(FATAL_ERROR "a text without translation passed: ${status}")
endif()
if(NOT errors MATCHES "source.cpp:2: no translation in [^\n]*pl.po: 'a text of no catalogue'"
   OR NOT errors MATCHES "source.cpp:4: no translation in [^\n]*pl.po: 'a reason of no catalogue'")
  message(FATAL_ERROR "the failure does not name the texts: ${errors}")
endif()
file(WRITE ${WORK}/source.cpp "${known}")
execute_process(
  COMMAND ${PYTHON} ${SCRIPT} ${PO} ${WORK}/table.cpp ${WORK}/source.cpp
  RESULT_VARIABLE status
  ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "a translated text failed: ${errors}")
endif()
file(READ ${WORK}/table.cpp table)
if(NOT table MATCHES "\"Preview: nothing changed\",\n +\"Podgl\\\\304\\\\205d: nic nie zmieniono\"")
  message(FATAL_ERROR "the table lacks the translation: ${table}")
endif()
file(REMOVE_RECURSE ${WORK})
