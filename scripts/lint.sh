#!/usr/bin/env bash
# clang-tidy over the production folders, with the checks of .clang-tidy; any
# finding fails. The Win32 sources are left to the MinGW build's warnings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
cmake -S "$root" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVARNEL_BUILD_TESTS=OFF >/dev/null
cd "$root"
files=$(ls app/*.cpp header/*.cpp naming/*.cpp fileops/*.cpp | grep -v '/win32_')
tidy=$(command -v clang-tidy || command -v clang-tidy-14)
status=0
for f in $files; do
  "$tidy" -p "$build" --quiet "$f" 2>/dev/null || status=1
done
[ "$status" -eq 0 ] && echo "clang-tidy: no findings in $(echo "$files" | wc -w) files"
exit "$status"
