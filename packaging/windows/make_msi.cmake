cmake_minimum_required(VERSION 3.25)
# Builds the Windows Installer package OUT from the WiX source WXS with wixl
# (ARCH: x64 or x86), from the program EXE, the manual page as text in
# English (README) and in Polish (CZYTAJ) and the icon ICON, then adds with
# msibuild what wixl cannot write:
# - the PATH entry: an Environment row on the component Program ("=" set at
#   install, "-" removed at uninstall, "*" the system's variable, for a
#   SCOPE of "machine"; the user's for "user"; "[~];" appends to what is
#   there), with the two standard actions that act on the table, where the
#   WiX toolset schedules them;
# - a same-version upgrade: the row by which an install finds the installed
#   packages of UPGRADE_CODE older than VERSION also takes VERSION itself, so
#   that a rebuilt package, or the other bitness, replaces the one installed
#   in place of going beside it. Its attributes are part of its key: the row
#   is made anew;
# - the Polish texts with their letters (texts.cmake), in code page 1250,
#   which the package declares first;
# - the language of the summary, 1045 like the product's (wixl writes 1033).
# The package is made under another name and renamed when whole.
include(${CMAKE_CURRENT_LIST_DIR}/texts.cmake)
set(part ${OUT}.part)
file(REMOVE ${part})
# wixl finds a source only by a path relative to the WiX source's folder.
cmake_path(GET WXS PARENT_PATH wxs_folder)
cmake_path(RELATIVE_PATH EXE BASE_DIRECTORY ${wxs_folder} OUTPUT_VARIABLE exe)
cmake_path(RELATIVE_PATH README BASE_DIRECTORY ${wxs_folder} OUTPUT_VARIABLE readme)
cmake_path(RELATIVE_PATH CZYTAJ BASE_DIRECTORY ${wxs_folder} OUTPUT_VARIABLE czytaj)
cmake_path(RELATIVE_PATH ICON BASE_DIRECTORY ${wxs_folder} OUTPUT_VARIABLE icon)
# The size Add/Remove Programs shows, in KiB, rounded up.
file(SIZE ${EXE} exe_size)
file(SIZE ${README} readme_size)
file(SIZE ${CZYTAJ} czytaj_size)
math(EXPR size_kb "(${exe_size} + ${readme_size} + ${czytaj_size} + 1023) / 1024")
execute_process(
  COMMAND ${WIXL} -a ${ARCH} -D Exe=${exe} -D Readme=${readme} -D Czytaj=${czytaj}
          -D Icon=${icon} -D SizeKb=${size_kb} -o ${part} ${WXS}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${part})
  message(FATAL_ERROR "wixl on ${WXS}: ${status}")
endif()

if(SCOPE STREQUAL machine)
  set(path_name "=-*PATH")
else()
  set(path_name "=-PATH")
endif()

# Each query as one argument: a query may hold a semicolon.
function(query text)
  execute_process(COMMAND ${MSIBUILD} ${part} -q "${text}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE ${part})
    message(FATAL_ERROR "msibuild on ${part}: ${status}: ${text}")
  endif()
endfunction()

# The code page is a table of its own, _ForceCodepage, set by importing it;
# msibuild, like wixl, fails on a letter outside ASCII without it.
set(codepage_folder ${OUT}.codepage)
file(REMOVE_RECURSE ${codepage_folder})
file(WRITE ${codepage_folder}/_ForceCodepage.idt "\r\n\r\n1250\t_ForceCodepage\r\n")
execute_process(COMMAND ${MSIBUILD} ${part} -i _ForceCodepage.idt
                WORKING_DIRECTORY ${codepage_folder} RESULT_VARIABLE status)
file(REMOVE_RECURSE ${codepage_folder})
if(NOT status EQUAL 0)
  file(REMOVE ${part})
  message(FATAL_ERROR "msibuild on ${part}: ${status}: the code page")
endif()

query("CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)")
query("INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES ('PATH', '${path_name}', '[~];[INSTALLDIR]', 'Program')")
query("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)")
query("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)")
query("DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'")
# 513: migrate the feature states (1), the maximum version included (512).
query("INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('{${UPGRADE_CODE}}', '${VERSION}', 513, 'WIX_UPGRADE_DETECTED')")
foreach(text IN LISTS VARNEL_MSI_POLISH)
  string(REPLACE "|" ";" fields "${text}")
  list(GET fields 0 table)
  list(GET fields 1 column)
  list(GET fields 2 stand_in)
  list(GET fields 3 polish)
  query("UPDATE `${table}` SET `${column}` = '${polish}' WHERE `${column}` = '${stand_in}'")
endforeach()

# The summary's template: the platform and the one language.
execute_process(COMMAND ${MSIBUILD} ${part} -s "Varnel ${VERSION}" Varnel "${ARCH};1045"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${part})
  message(FATAL_ERROR "msibuild on ${part}: ${status}: the summary")
endif()
file(RENAME ${part} ${OUT})
