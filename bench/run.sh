#!/bin/sh
# Builds the release preset and runs the benchmark (bench.py); arguments go
# to it (--quick, --reps N, --rows LIST, --json DIR), but for --no-beside. Data goes under $TMPDIR
# (or /tmp) and is removed afterwards. Needs hyperfine and python3 (Debian:
# apt-get install hyperfine python3).
#
# The cold-cache row is held against the tool as it was at BASELINE, built
# once from that commit's files under build/baseline (git archive: nothing is
# checked out). Every row is also measured for the tool as it was at BESIDE,
# built the same way under build/beside, in the same run (--no-beside: not);
# VARNEL_BESIDE names another commit.
#
# Where the MinGW-w64 cross compiler and wine64 are present, the windows
# preset's varnel.exe is built too (build/windows), and BESIDE's under
# build/beside/windows, for row 11: the rename pass under Wine.
set -e
cd "$(dirname "$0")/.."
BASELINE=8f4ff80
BESIDE=${VARNEL_BESIDE:-02f8fce}

if ! command -v hyperfine >/dev/null 2>&1; then
  echo "bench/run.sh: hyperfine is missing (Debian: apt-get install hyperfine)" >&2
  exit 2
fi
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" >/dev/null

windows=no
if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 &&
   { command -v wine64 >/dev/null 2>&1 || [ -x /usr/lib/wine/wine64 ]; }; then
  windows=yes
  # The other rows do not need it: a build that fails is said and left.
  if ! { cmake --preset windows >/dev/null &&
         cmake --build --preset windows -j "$jobs" --target varnel >/dev/null; }; then
    echo "bench/run.sh: the windows build failed; row 11 times what it holds, if anything" >&2
  fi
else
  echo "bench/run.sh: no MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix) or no wine64:" \
    "the windows build is not made; row 11 is skipped unless one was made before" >&2
fi

# build_at COMMIT DIR: the tool of COMMIT under DIR, once (again where DIR
# holds another commit's).
build_at() {
  if { [ ! -x "$2/build/app/varnel" ] || [ "$(cat "$2/commit" 2>/dev/null)" != "$1" ]; } &&
     git rev-parse -q --verify "$1^{commit}" >/dev/null 2>&1; then
    echo "bench/run.sh: building the tool of $1 under $2" >&2
    rm -rf "$2"
    mkdir -p "$2/src"
    git archive "$1" | tar -x -C "$2/src"
    cmake -S "$2/src" -B "$2/build" -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_TESTS=OFF >/dev/null
    cmake --build "$2/build" --target varnel -j "$jobs" >/dev/null
    echo "$1" >"$2/commit"
  fi
  [ -x "$2/build/app/varnel" ]
}

if build_at "$BASELINE" build/baseline; then
  set -- --baseline "$PWD/build/baseline/build/app/varnel" --baseline-name "$BASELINE" "$@"
else
  echo "bench/run.sh: no $BASELINE in this repository; the cold-cache row has no baseline" >&2
fi
beside=yes
for arg in "$@"; do [ "$arg" = --no-beside ] && beside=no; done
if [ "$beside" = no ]; then
  for arg in "$@"; do
    shift
    [ "$arg" = --no-beside ] || set -- "$@" "$arg"
  done
elif build_at "$BESIDE" build/beside; then
  set -- --beside "$PWD/build/beside/build/app/varnel" --beside-name "$BESIDE" "$@"
  exe=build/beside/windows/app/varnel.exe
  if [ "$windows" = yes ] && [ ! -f "$exe" ] &&
     ! { cmake -S build/beside/src -B build/beside/windows -DCMAKE_BUILD_TYPE=Release \
           -DCMAKE_TOOLCHAIN_FILE="$PWD/build/beside/src/cmake/mingw-w64-x86_64.cmake" \
           -DVARNEL_BUILD_TESTS=OFF >/dev/null &&
         cmake --build build/beside/windows --target varnel -j "$jobs" >/dev/null; }; then
    echo "bench/run.sh: the windows build of $BESIDE failed; row 11 has none beside" >&2
  fi
  [ -f "$exe" ] && set -- --beside-windows "$PWD/$exe" "$@"
else
  echo "bench/run.sh: no $BESIDE in this repository; no build is measured beside this one" >&2
fi

exec python3 bench/bench.py --build build/release "$@"
