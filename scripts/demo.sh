#!/usr/bin/env bash
# Builds varnel and runs it on a scratch copy of demo/: a preview first, which
# changes nothing, then the real run with its reasons (-v), showing the folder
# before and after; the repository itself is left as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake --preset default -S "$root" >/dev/null
cmake --build --preset default --target varnel -j "$(nproc)" >/dev/null
varnel="$root"/build/default/app/varnel
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -p "$root"/demo/* "$work"/
cd "$work"
echo "== before:"; ls -1
echo "== varnel -n (preview):"; "$varnel" -n
echo "== varnel -v:"; status=0; "$varnel" -v || status=$?
echo "== after:"; ls -1
exit "$status"
