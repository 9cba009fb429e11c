#!/bin/sh
# Builds the release preset and runs the benchmark (bench.py); arguments go
# to it (--quick, --reps N, --rows LIST, --json DIR), but for --no-beside. Data goes under $TMPDIR
# (or /tmp) and is removed afterwards. Needs hyperfine and python3 (Debian:
# apt-get install hyperfine python3).
#
# The cold-cache row is held against the tool as it was at BASELINE, built
# once from that commit's files under build/baseline (git archive: nothing is
# checked out). Every row is also measured for the tool as it was at BESIDE,
# built the same way under build/beside, in the same run (--no-beside: not).
set -e
cd "$(dirname "$0")/.."
BASELINE=8f4ff80
BESIDE=33e0f15

if ! command -v hyperfine >/dev/null 2>&1; then
  echo "bench/run.sh: hyperfine is missing (Debian: apt-get install hyperfine)" >&2
  exit 2
fi
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" >/dev/null

# build_at COMMIT DIR: the tool of COMMIT under DIR, once.
build_at() {
  if [ ! -x "$2/build/app/varnel" ] && git rev-parse -q --verify "$1^{commit}" >/dev/null 2>&1; then
    echo "bench/run.sh: building the tool of $1 under $2" >&2
    rm -rf "$2"
    mkdir -p "$2/src"
    git archive "$1" | tar -x -C "$2/src"
    cmake -S "$2/src" -B "$2/build" -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_TESTS=OFF >/dev/null
    cmake --build "$2/build" --target varnel -j "$jobs" >/dev/null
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
else
  echo "bench/run.sh: no $BESIDE in this repository; no build is measured beside this one" >&2
fi

exec python3 bench/bench.py --build build/release "$@"
