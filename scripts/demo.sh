#!/usr/bin/env bash
# Builds varnel and runs it on a scratch copy of demo/, showing the folder
# before and after; the repository itself is left as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake --preset default -S "$root" >/dev/null
cmake --build --preset default --target varnel -j "$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -p "$root"/demo/* "$work"/
cd "$work"
echo "== before:"; ls -1
echo "== varnel:"; status=0; "$root"/build/default/app/varnel || status=$?
echo "== after:"; ls -1
exit "$status"
