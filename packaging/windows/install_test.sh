#!/usr/bin/env bash
# The Windows Installer package under Wine, in a prefix of this test's own,
# made anew: its tables; an install, with the program and README.txt in
# Program Files\Varnel, the folder on the system PATH and the two Explorer
# entries; each entry's command line run on a folder as Explorer runs it; and
# an uninstall after which no file, key or PATH entry of the package is left.
# Usage: install_test.sh WINE_RUN WINE64 PREFIX MSI MSIINFO EXE README
set -euo pipefail
wine_run=$1 wine64=$2 prefix=$3 msi=$4 msiinfo=$5 exe=$6 readme=$7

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
# The default value of a key, as reg shows it.
default_value() {
  run reg query "$1" /ve | tr -d '\r' | sed -n 's/^ *([^)]*) *REG_SZ *//p'
}
system_path() {
  run reg query "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment" /v PATH |
    tr -d '\r' | sed -n 's/^ *PATH *REG_EXPAND_SZ *//p'
}
# A GUID as the installer's registry keys name it: each of the first three
# groups reversed, each byte of the rest with its two digits swapped.
packed_guid() {
  local g=${1//[\{\}-]/}
  printf '%s%s%s%s' "$(rev <<<"${g:0:8}")" "$(rev <<<"${g:8:4}")" "$(rev <<<"${g:12:4}")" \
    "$(sed 's/\(.\)\(.\)/\2\1/g' <<<"${g:16:16}")"
}

remove_prefix
scratch=$(mktemp -d)
trap 'remove_prefix; rm -rf "$scratch"' EXIT

tables=$("$msiinfo" tables "$msi")
for table in File Component Registry Environment; do
  grep -qx "$table" <<<"$tables" || fail "no $table table in $msi"
done
product=$("$msiinfo" export "$msi" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')
upgrade=$("$msiinfo" export "$msi" Property | tr -d '\r' | sed -n 's/^UpgradeCode\t//p')
[ -n "$product" ] && [ -n "$upgrade" ] || fail "no ProductCode or UpgradeCode in $msi"

run cmd /c exit
path_before=$(system_path)
settle
(cd "$prefix/drive_c" && find . | LC_ALL=C sort) >"$scratch/files-before"

run msiexec /i "$(winpath "$msi")" /qn || fail "msiexec /i: status $?"

folder='C:\Program Files\Varnel'
cmp "$prefix/drive_c/Program Files/Varnel/varnel.exe" "$exe"
cmp "$prefix/drive_c/Program Files/Varnel/README.txt" "$readme"
[ "$(system_path)" = "$path_before;$folder\\" ] || fail "system PATH after install: $(system_path)"
# Found on PATH by a console started afresh.
(cd "$scratch" && run cmd /c varnel --version </dev/null) >"$scratch/version"
grep -q '^Varnel Wersja ' "$scratch/version" || fail "varnel from PATH: $(cat "$scratch/version")"

# Each entry's command, with the folder put for %V as Explorer does, run as
# Explorer runs it: as one command line, split by Windows. The folder's name
# holds a space, which only the quotes keep in one argument. Standard input is
# no console, so the run does not wait for Enter.
for entry in 'Directory' 'Directory\Background'; do
  key="HKLM\\Software\\Classes\\$entry\\shell\\Varnel"
  [ "$(default_value "$key")" = 'Nadaj nazwy deklaracjom' ] || fail "label of $key: $(default_value "$key")"
  command=$(default_value "$key\\command")
  [ "$command" = "\"$folder\\varnel.exe\" \"%V\"" ] || fail "command of $key: $command"
  work="$scratch/${entry//\\/-} deklaracje"
  mkdir "$work"
  printf '<?xml version="1.0" encoding="windows-1250"?>\n<Deklaracja idTypu="3" wersjaTypu="1" okresSprawozdawczy="2009-02" >\n</Deklaracja>\n' \
    >"$work/luty.xml"
  printf '@%s\r\n' "${command%%"%V"*}$(winpath "$work")${command#*"%V"}" >"$scratch/entry.cmd"
  run cmd /c "$(winpath "$scratch/entry.cmd")" </dev/null >"$scratch/out" 2>"$scratch/err" ||
    fail "$key: status $?: $(cat "$scratch/err")"
  [ "$(ls "$work")" = infd_2009-02.xml ] || fail "$key: the folder holds $(ls "$work")"
  grep -qx $'luty.xml -> infd_2009-02.xml\r' "$scratch/out" || fail "$key: lines $(cat "$scratch/out")"
  [ ! -s "$scratch/err" ] || fail "$key: $(cat "$scratch/err")"
done

run msiexec /x "$(winpath "$msi")" /qn || fail "msiexec /x: status $?"

for entry in 'Directory' 'Directory\Background'; do
  key="HKLM\\Software\\Classes\\$entry\\shell\\Varnel"
  if run reg query "$key" >/dev/null 2>&1; then fail "$key is left"; fi
done
# Wine's msiexec leaves the separator of a removed entry; Windows does not.
entries() { tr ';' '\n' <<<"$1" | grep -v '^$' || true; }
[ "$(entries "$(system_path)")" = "$(entries "$path_before")" ] ||
  fail "system PATH after uninstall: $(system_path)"
settle
# The installer's cache folder is the system's (Windows has it, Wine makes it
# at the first install); a copy of the package left in it would show.
(cd "$prefix/drive_c" && find . | LC_ALL=C sort | grep -vx './windows/Installer') >"$scratch/files-after"
diff -u "$scratch/files-before" "$scratch/files-after" || fail "files left by the package (+)"
# Nothing in the registry names the folder, a menu key, the product or its
# upgrade code.
if grep -i -F -e 'Program Files\\Varnel' -e 'shell\\Varnel' -e "$product" -e "$(packed_guid "$product")" \
     -e "$upgrade" -e "$(packed_guid "$upgrade")" "$prefix"/*.reg; then
  fail "registry entries left by the package"
fi
