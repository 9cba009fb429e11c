#!/usr/bin/env bash
# The Windows Installer packages under Wine, in a prefix of this test's own,
# made anew: for all users and for the current user, each in turn: its
# tables; an install, with the program, README.txt and CZYTAJ.txt in the
# package's folder (Program Files\Varnel, or the user's Programs\Varnel),
# the folder on the PATH (the system's, or the user's) and the Explorer
# submenus on folders, backgrounds and drives in the package's registry
# (HKLM, or HKCU alone); the Add/Remove Programs entry, its help the Polish
# CZYTAJ.txt installed; the icon (its five images) and the version
# information read back from the installed program; each entry's command
# line started as Explorer starts it, on a folder whose name holds a space
# and on a drive's root; and an uninstall after which no file, key or PATH
# entry of the package is left.
# Usage: install_test.sh WINE_RUN WINE64 PREFIX MSI PER_USER_MSI MSIINFO EXE README CZYTAJ
#                        ICON EXPLORER_START PYTHON3 PE_RESOURCES VERSION
set -euo pipefail
wine_run=$1 wine64=$2 prefix=$3 machine_msi=$4 user_msi=$5 msiinfo=$6 exe=$7 readme=$8 czytaj=$9
icon=${10} explorer_start=${11} python3=${12} pe_resources=${13} version=${14}

fail() { echo "msi_install: $*" >&2; exit 1; }
run() { "$wine_run" "$wine64" "$prefix" "$@"; }
# Until the Wine server has ended, the registry may not be on disk.
settle() {
  if [ -d "$prefix" ]; then
    WINEPREFIX=$prefix TMPDIR=$prefix.tmp "$(dirname "$wine64")/wineserver" -w
  fi
}
# A prefix left by a run that stopped half-way goes first; this one goes at
# the end.
remove_prefix() {
  settle
  rm -rf "$prefix" "$prefix.tmp" "$prefix.ready" "$prefix.lock" "$prefix.log" "$prefix.locales"
}
# A path as Wine's programs see it: Z: is the root.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
# A value of a key (the default one without NAME), as reg shows it; empty
# where there is none.
value() {
  { if [ $# -eq 1 ]; then run reg query "$1" /ve; else run reg query "$1" /v "$2"; fi || true; } |
    tr -d '\r' | sed -n 's/^ *\([^ ]*\|([^)]*)\) *REG_[A-Z_]* *//p'
}
has_key() { run reg query "$1" >/dev/null 2>&1; }
# A text as Wine's registry files hold it: each letter outside ASCII as \xHEX.
reg_text() {
  "$python3" -c 'import sys; print("".join(c if ord(c) < 128 else "\\x%04x" % ord(c) for c in sys.argv[1]))' "$1"
}
# A GUID as the installer's registry keys name it: each of the first three
# groups reversed, each byte of the rest with its two digits swapped.
packed_guid() {
  local g=${1//[\{\}-]/}
  printf '%s%s%s%s' "$(rev <<<"${g:0:8}")" "$(rev <<<"${g:8:4}")" "$(rev <<<"${g:12:4}")" \
    "$(sed 's/\(.\)\(.\)/\2\1/g' <<<"${g:16:16}")"
}
# The files of the prefix's drive C:. The installer's cache folders are the
# system's and the user's (Windows has them, Wine makes them at the first
# install), and so is the folder of a user's programs; a copy of the
# package, or a file, left in them would show.
files() {
  (cd "$prefix/drive_c" && find . | LC_ALL=C sort |
    grep -vx -e './windows/Installer' -e './users/[^/]*/AppData/Roaming/Microsoft/Installer' \
      -e './users/[^/]*/AppData/Local/Programs')
}
declaration() {
  printf '<?xml version="1.0" encoding="windows-1250"?>\n<Deklaracja idTypu="3" wersjaTypu="1" okresSprawozdawczy="2009-02" >\n</Deklaracja>\n' >"$1"
}

remove_prefix
scratch=$(mktemp -d)
trap 'remove_prefix; rm -rf "$scratch"' EXIT

# The icon and the version information, from the program as built.
"$python3" "$pe_resources" "$exe" "$icon" >"$scratch/resources"
printf '%s\n' "version $version.0.0 $version.0.0" \
  'string 041504B0 CompanyName=Varnel' \
  'string 041504B0 FileDescription=Varnel: nazwy plików deklaracji XML z ich treści' \
  "string 041504B0 FileVersion=$version" \
  'string 041504B0 InternalName=varnel' \
  'string 041504B0 LegalCopyright=© 2026 Varnel' \
  'string 041504B0 OriginalFilename=varnel.exe' \
  'string 041504B0 ProductName=Varnel' \
  "string 041504B0 ProductVersion=$version" \
  'icon 16x16 24x24 32x32 48x48 256x256' 'icon-file same' | diff -u - "$scratch/resources" ||
  fail "the resources of $exe (+)"

run cmd /c exit
local_app_data=$(run cmd /c echo %LOCALAPPDATA% | tr -d '\r')
[ -n "$local_app_data" ] || fail "no LOCALAPPDATA"
machine_env='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
user_env='HKCU\Environment'

# The user's first: Wine leaves the separator of a removed system PATH entry,
# and its cmd stops searching at the empty entry this makes.
for scope in user machine; do
  if [ "$scope" = machine ]; then
    msi=$machine_msi root=HKLM other=HKCU folder='C:\Program Files\Varnel' env=$machine_env
    source_flags=2
  else
    msi=$user_msi root=HKCU other=HKLM folder="$local_app_data\\Programs\\Varnel" env=$user_env
    # 8: no administrator rights asked for.
    source_flags=10
  fi
  unix_folder=$prefix/drive_c/${folder#C:\\}
  unix_folder=${unix_folder//\\//}

  tables=$("$msiinfo" tables "$msi")
  for table in File Component Registry Environment Icon; do
    grep -qx "$table" <<<"$tables" || fail "no $table table in $msi"
  done
  summary=$("$msiinfo" suminfo "$msi" | tr -d '\r')
  grep -qx "Template: x64;1045" <<<"$summary" || fail "$msi: the summary's template: $summary"
  grep -q "^Source: $source_flags " <<<"$summary" || fail "$msi: the summary's word count: $summary"
  property() { "$msiinfo" export "$msi" Property | tr -d '\r' | sed -n "s/^$1\t//p"; }
  product=$(property ProductCode)
  upgrade=$(property UpgradeCode)
  [ -n "$product" ] && [ -n "$upgrade" ] || fail "no ProductCode or UpgradeCode in $msi"
  [ "$(property ProductLanguage)" = 1045 ] || fail "$msi: ProductLanguage $(property ProductLanguage)"
  [ "$("$msiinfo" export "$msi" _ForceCodepage | tr -d '\r' | sed -n 3p)" = $'1250\t_ForceCodepage' ] ||
    fail "$msi: the code page"
  "$msiinfo" export "$msi" LaunchCondition | tr -d '\r' |
    grep -qx $'NOT WIX_DOWNGRADE_DETECTED\tZainstalowano już nowszą wersję programu Varnel.' ||
    fail "$msi: the refusal of a downgrade: $("$msiinfo" export "$msi" LaunchCondition)"

  path_before=$(value "$env" PATH)
  settle
  files >"$scratch/files-before"

  run msiexec /i "$(winpath "$msi")" /qn || fail "$scope: msiexec /i: status $?"

  cmp "$unix_folder/varnel.exe" "$exe"
  cmp "$unix_folder/README.txt" "$readme"
  cmp "$unix_folder/CZYTAJ.txt" "$czytaj"
  [ "$(value "$env" PATH)" = "${path_before:+$path_before;}$folder\\" ] ||
    fail "$scope: PATH after install: $(value "$env" PATH)"
  # Found on PATH by a console started afresh.
  (cd "$scratch" && run cmd /c varnel --version </dev/null) >"$scratch/version"
  grep -q "^Varnel Wersja " "$scratch/version" ||
    fail "$scope: varnel from PATH: $(cat "$scratch/version") $(run cmd /c echo %PATH% </dev/null)"
  # The version information and the icon, read back from the installed program.
  "$python3" "$pe_resources" "$unix_folder/varnel.exe" "$icon" | diff -u "$scratch/resources" - ||
    fail "$scope: the installed program's resources (+)"

  # The Add/Remove Programs entry (Wine keeps a user's in HKLM too, beside
  # the installer's own record of the user's products).
  arp="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product"
  [ "$(value "$arp" DisplayName)" = Varnel ] || fail "$scope: $arp: DisplayName $(value "$arp" DisplayName)"
  [ "$(value "$arp" DisplayVersion)" = "$version" ] || fail "$scope: DisplayVersion $(value "$arp" DisplayVersion)"
  [ "$(value "$arp" InstallLocation)" = "$folder\\" ] || fail "$scope: InstallLocation $(value "$arp" InstallLocation)"
  # The help: the Polish manual page, in the package's language.
  help=$(value "$arp" HelpLink)
  [ "$help" = "$folder\\CZYTAJ.txt" ] || fail "$scope: HelpLink $help"
  help_file=$prefix/drive_c/${help#C:\\}
  cmp "${help_file//\\//}" "$czytaj" || fail "$scope: HelpLink $help is not CZYTAJ.txt"
  # The size from ARPSIZE, in KiB (Windows counts its own EstimatedSize,
  # which Wine leaves at 0).
  size=$(value "$arp" Size)
  [ "$size" -ge $(($(stat -c %s "$exe") / 1024)) ] || fail "$scope: Size $size"
  # The icon: the installer keeps a copy for the entry, named by the
  # product's registration.
  if [ "$scope" = machine ]; then
    products='HKLM\Software\Classes\Installer\Products'
  else
    products='HKCU\Software\Microsoft\Installer\Products'
  fi
  product_icon=$(value "$products\\$(packed_guid "$product")" ProductIcon)
  [ -n "$product_icon" ] || fail "$scope: no ProductIcon: $(run reg query "$products" /s)"
  icon_file=$prefix/drive_c/${product_icon#C:\\}
  cmp "${icon_file//\\//}" "$icon" || fail "$scope: ProductIcon $product_icon is not the icon"
  settle
  grep -qF "\"Comments\"=\"$(reg_text 'Nadaje plikom deklaracji XML nazwy z ich treści')\"" "$prefix/system.reg" ||
    fail "$scope: no Comments in Polish: $(grep -a Comments "$prefix/system.reg")"
  reg_file=$prefix/system.reg
  [ "$root" = HKCU ] && reg_file=$prefix/user.reg

  # The entries: the submenu, its icon, its two commands. The folder's name
  # holds a space, which only the quotes keep in one argument.
  for class in 'Directory' 'Directory\Background' 'Drive'; do
    key="$root\\Software\\Classes\\$class\\shell\\Varnel"
    if has_key "$other\\Software\\Classes\\$class\\shell\\Varnel"; then fail "$scope: $other has $class"; fi
    [ "$(value "$key" MUIVerb)" = Varnel ] || fail "$scope: $key: MUIVerb $(value "$key" MUIVerb)"
    [ "$(value "$key" Icon)" = "$folder\\varnel.exe,0" ] || fail "$scope: $key: Icon $(value "$key" Icon)"
    has_key "$key" && run reg query "$key" /v SubCommands >/dev/null 2>&1 || fail "$scope: $key: no SubCommands"
    [ "$(value "$key\\shell\\2rename")" = 'Nadaj nazwy deklaracjom' ] || fail "$scope: $key: label of 2rename"
    [ "$(value "$key\\shell\\1preview\\command")" = "\"$folder\\varnel.exe\" -n \"%V\\.\"" ] ||
      fail "$scope: $key: preview command $(value "$key\\shell\\1preview\\command")"
    [ "$(value "$key\\shell\\2rename\\command")" = "\"$folder\\varnel.exe\" -k \"%V\\.\"" ] ||
      fail "$scope: $key: command $(value "$key\\shell\\2rename\\command")"
    [ "$(value "$key\\shell\\3undo")" = 'Cofnij ostatnie nadanie nazw' ] || fail "$scope: $key: label of 3undo"
    [ "$(value "$key\\shell\\3undo\\command")" = "\"$folder\\varnel.exe\" --undo \"%V\\.\"" ] ||
      fail "$scope: $key: undo command $(value "$key\\shell\\3undo\\command")"
    # Explorer gives a folder without its last backslash, a drive with it.
    work="$scratch/$scope ${class//\\/-} deklaracje"
    mkdir "$work"
    declaration "$work/luty.xml"
    if [ "$class" = Drive ]; then
      ln -s "$work" "$prefix/dosdevices/n:"
      target='N:\'
    else
      target=$(winpath "$work")
    fi
    # The preview, the run kept, then its undo: the folder as it was.
    for entry in 1preview 2rename 3undo; do
      line=$'luty.xml -> infd_2009-02.xml\r'
      [ $entry = 3undo ] && line=$'infd_2009-02.xml -> luty.xml\r'
      run "$explorer_start" "$key\\shell\\$entry\\command" "$target" </dev/null >"$scratch/out" 2>"$scratch/err" ||
        fail "$scope: $key\\shell\\$entry on $target: status $?: $(cat "$scratch/err")"
      grep -qx "$line" "$scratch/out" ||
        fail "$scope: $key\\shell\\$entry on $target: lines $(cat "$scratch/out")"
      [ ! -s "$scratch/err" ] || fail "$scope: $key\\shell\\$entry on $target: $(cat "$scratch/err")"
      case $entry in
        1preview) [ "$(ls "$work")" = luty.xml ] || fail "$scope: the preview on $target changed $(ls "$work")" ;;
        2rename) [ "$(ls "$work")" = infd_2009-02.xml ] || fail "$scope: $key on $target: the folder holds $(ls "$work")" ;;
        3undo) [ "$(ls "$work")" = luty.xml ] || fail "$scope: the undo on $target left $(ls "$work")" ;;
      esac
    done
    if [ "$class" = Drive ]; then rm "$prefix/dosdevices/n:"; fi
  done
  settle
  grep -qF "@=\"$(reg_text 'Podgląd (nic nie zmienia)')\"" "$reg_file" ||
    fail "$scope: no label Podgląd in $reg_file"

  run msiexec /x "$(winpath "$msi")" /qn || fail "$scope: msiexec /x: status $?"

  for class in 'Directory' 'Directory\Background' 'Drive'; do
    key="$root\\Software\\Classes\\$class\\shell\\Varnel"
    if has_key "$key"; then fail "$scope: $key is left"; fi
  done
  if has_key "$arp"; then fail "$scope: $arp is left"; fi
  # Wine's msiexec leaves the separator of a removed entry; Windows does not.
  entries() { tr ';' '\n' <<<"$1" | grep -v '^$' || true; }
  [ "$(entries "$(value "$env" PATH)")" = "$(entries "$path_before")" ] ||
    fail "$scope: PATH after uninstall: $(value "$env" PATH)"
  settle
  files >"$scratch/files-after"
  diff -u "$scratch/files-before" "$scratch/files-after" || fail "$scope: files left by the package (+)"
  # Nothing in the registry names the folder, a menu key, the product or its
  # upgrade code.
  if grep -i -F -e "$(reg_text "${folder//\\/\\\\}")" -e 'shell\\Varnel' -e "$product" \
       -e "$(packed_guid "$product")" -e "$upgrade" -e "$(packed_guid "$upgrade")" "$prefix"/*.reg; then
    fail "$scope: registry entries left by the package"
  fi
done
