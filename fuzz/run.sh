#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time from the seed
# corpus; any crash, sanitizer report, leak or broken property fails the run.
# FUZZ_SECONDS sets the time per target (default 25).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-25}
cmake --preset fuzz -S "$root" >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$root/build/fuzz/artifacts"
mkdir -p "$artifacts"
for target in header_fuzz name_fuzz; do
  mkdir -p "$work/$target"
  echo "== $target (${seconds}s)"
  # New inputs go to a scratch corpus; the seeds in the tree stay as they are.
  if ! "$root/build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len=2048 \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" "$work/$target" "$root/fuzz/corpus" \
      >"$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log"
    echo "fuzz: $target found a problem; the input is kept in $artifacts" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$work/$target.log" || true
done
