#!/bin/sh
# Builds the release preset and runs the benchmark (bench.py); arguments go
# to it (--quick, --reps N, --rows LIST, --json DIR). Data goes under $TMPDIR
# (or /tmp) and is removed afterwards. Needs hyperfine and python3 (Debian:
# apt-get install hyperfine python3).
#
# The cold-cache row is held against the tool as it was at BASELINE, built
# once from that commit's files under build/baseline (git archive: nothing is
# checked out).
#
# Where the MinGW-w64 cross compiler and wine64 are present, the windows
# preset's varnel.exe is built too (build/windows), for row 11: the rename
# pass under Wine.
set -e
cd "$(dirname "$0")/.."
BASELINE=8f4ff80

if ! command -v hyperfine >/dev/null 2>&1; then
  echo "bench/run.sh: hyperfine is missing (Debian: apt-get install hyperfine)" >&2
  exit 2
fi
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" >/dev/null

if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 &&
   { command -v wine64 >/dev/null 2>&1 || [ -x /usr/lib/wine/wine64 ]; }; then
  # The other rows do not need it: a build that fails is said and left.
  if ! { cmake --preset windows >/dev/null &&
         cmake --build --preset windows -j "$jobs" --target varnel >/dev/null; }; then
    echo "bench/run.sh: the windows build failed; row 11 times what it holds, if anything" >&2
  fi
else
  echo "bench/run.sh: no MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix) or no wine64:" \
    "the windows build is not made; row 11 is skipped unless one was made before" >&2
fi

baseline=build/baseline/build/app/varnel
if [ ! -x "$baseline" ] && git rev-parse -q --verify "$BASELINE^{commit}" >/dev/null 2>&1; then
  echo "bench/run.sh: building the baseline $BASELINE under build/baseline" >&2
  rm -rf build/baseline
  mkdir -p build/baseline/src
  git archive "$BASELINE" | tar -x -C build/baseline/src
  cmake -S build/baseline/src -B build/baseline/build -DCMAKE_BUILD_TYPE=Release \
    -DVARNEL_BUILD_TESTS=OFF >/dev/null
  cmake --build build/baseline/build --target varnel -j "$jobs" >/dev/null
fi
if [ -x "$baseline" ]; then
  set -- --baseline "$baseline" --baseline-name "$BASELINE" "$@"
else
  echo "bench/run.sh: no $BASELINE in this repository; the cold-cache row has no baseline" >&2
fi

exec python3 bench/bench.py --build build/release "$@"
