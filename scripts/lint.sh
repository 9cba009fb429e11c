#!/usr/bin/env bash
# clang-tidy over the production folders, with the checks of .clang-tidy; any
# finding fails. The Win32 sources are read as the MinGW-w64 build compiles
# them: its target, its C++ library and Windows headers (clang's own
# intrinsics in place of GCC's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
cmake -S "$root" -B "$build/posix" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVARNEL_BUILD_TESTS=OFF >/dev/null
cd "$root"
tidy=$(command -v clang-tidy || command -v clang-tidy-14)
status=0
files=$(ls app/*.cpp header/*.cpp naming/*.cpp fileops/*.cpp | grep -v '/win32_')
for f in $files; do
  "$tidy" -p "$build/posix" --quiet "$f" 2>/dev/null || status=1
done
count=$(echo "$files" | wc -w)

mingw=x86_64-w64-mingw32
cmake -S "$root" -B "$build/win32" --toolchain "$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVARNEL_BUILD_TESTS=OFF >/dev/null
args=(--extra-arg=--target=$mingw)
for dir in $("$mingw-g++-posix" -E -x c++ - -v </dev/null 2>&1 |
             sed -n '/#include <...> search starts here/,/End of search list/p' |
             grep '^ ' | grep -v '/include$' | grep -v 'include-fixed$'); do
  args+=("--extra-arg=-isystem$dir")
done
args+=("--extra-arg=-isystem/usr/$mingw/include")
for f in fileops/win32_*.cpp; do
  "$tidy" -p "$build/win32" --quiet "${args[@]}" "$f" 2>/dev/null || status=1
  count=$((count + 1))
done
[ "$status" -eq 0 ] && echo "clang-tidy: no findings in $count files"
exit "$status"
