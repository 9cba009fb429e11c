#!/bin/sh
# Builds the release preset and runs the benchmark; arguments go to the
# benchmark (--quick, --reps N). Data goes under $TMPDIR (or /tmp).
set -e
cd "$(dirname "$0")/.."
cmake --preset release
cmake --build --preset release -j "$(nproc)"
exec build/release/bench/varnel_bench "$@"
