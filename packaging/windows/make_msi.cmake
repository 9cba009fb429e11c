cmake_minimum_required(VERSION 3.25)
# Builds the Windows Installer package OUT from the WiX source WXS with wixl
# (ARCH: x64 or x86), from the program EXE and the manual page README, then
# adds with msibuild what wixl cannot write:
# - the system PATH entry: an Environment row on the component Program ("="
#   set at install, "-" removed at uninstall, "*" the system's variable;
#   "[~];" appends to what is there), with the two standard actions that act
#   on the table, where the WiX toolset schedules them;
# - a same-version upgrade: the row by which an install finds the installed
#   packages of UPGRADE_CODE older than VERSION also takes VERSION itself, so
#   that a rebuilt package, or the other bitness, replaces the one installed
#   in place of going beside it. Its attributes are part of its key: the row
#   is made anew.
# The package is made under another name and renamed when whole.
set(part ${OUT}.part)
file(REMOVE ${part})
# wixl finds a source only by a path relative to the WiX source's folder.
cmake_path(GET WXS PARENT_PATH wxs_folder)
cmake_path(RELATIVE_PATH EXE BASE_DIRECTORY ${wxs_folder} OUTPUT_VARIABLE exe)
cmake_path(RELATIVE_PATH README BASE_DIRECTORY ${wxs_folder} OUTPUT_VARIABLE readme)
execute_process(
  COMMAND ${WIXL} -a ${ARCH} -D Exe=${exe} -D Readme=${readme} -o ${part} ${WXS}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${part})
  message(FATAL_ERROR "wixl on ${WXS}: ${status}")
endif()
execute_process(
  COMMAND ${MSIBUILD} ${part}
    -q "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)"
    -q "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES ('PATH', '=-*PATH', '[~];[INSTALLDIR]', 'Program')"
    -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
    -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
    -q "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'"
    # 513: migrate the feature states (1), the maximum version included (512).
    -q "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('{${UPGRADE_CODE}}', '${VERSION}', 513, 'WIX_UPGRADE_DETECTED')"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${part})
  message(FATAL_ERROR "msibuild on ${part}: ${status}")
endif()
file(RENAME ${part} ${OUT})
