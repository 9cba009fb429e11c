#!/usr/bin/env bash
# Builds the default preset and runs every test of it (the default workflow,
# build/default), then names each test it skipped with the reason the test
# gave, one line each: CTest itself shows only "(Skipped)". Its status is the
# workflow's.
#
# Usage: scripts/test.sh
set -uo pipefail
cd "$(dirname "$0")/.." || exit

# The default preset's binary folder; the log is the last test run's, so one
# left by an earlier run goes first, lest its skips be told as this run's.
log=build/default/Testing/Temporary/LastTest.log
rm -f "$log"

cmake --workflow --preset default
status=$?

if [ -f "$log" ]; then
  # GoogleTest writes "FILE:LINE: Skipped", the reason's lines, then
  # "[  SKIPPED ] NAME"; CTest ends the test's entry with the skip it found.
  skipped=$(awk '
    /^[0-9]+\/[0-9]+ Testing: / { number = $1; sub(/\/.*/, "", number); name = $3; why = ""; reading = 0; next }
    /^<end of output>$/ { reading = 0; next }
    reading && /^\[  SKIPPED \]/ { reading = 0; next }
    reading { gsub(/^[ \t]+|[ \t]+$/, ""); if ($0 != "") why = why (why == "" ? "" : " ") $0; next }
    /: Skipped$/ { reading = 1; next }
    /^Skip regular expression found in output/ {
      printf "%d\t%s: %s\n", number, name, (why == "" ? "(no reason given)" : why)
    }' "$log" | sort -n | cut -f 2-)
  if [ -n "$skipped" ]; then
    echo
    echo "Skipped, and why:"
    printf '%s\n' "$skipped"
  fi
fi
exit "$status"
