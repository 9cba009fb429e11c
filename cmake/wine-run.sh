#!/bin/sh
# Runs a Windows program under Wine, in a Wine prefix of the build's own.
# Usage: wine-run.sh WINE64 PREFIX PROGRAM [ARGUMENT...]
# The prefix is made on first use, under a lock so that tests run in
# parallel do not make it twice.
set -eu
wine=$1
prefix=$2
shift 2
export WINEPREFIX="$prefix" WINEDEBUG=-all
# The Wine server makes its directory under $TMPDIR and never removes it:
# it goes beside the prefix, in the build tree, not in the user's $TMPDIR.
export TMPDIR="$prefix.tmp"
mkdir -p "$TMPDIR"
# No offer to install Mono or Gecko: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix.ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  flock "$prefix.lock" sh -c '
    [ -f "$WINEPREFIX.ready" ] && exit 0
    "$1" wineboot -i >"$WINEPREFIX.log" 2>&1
    # Until the server ends, the new registry may not be on disk.
    "$(dirname "$1")/wineserver" -w
    : >"$WINEPREFIX.ready"' sh "$wine"
fi
exec "$wine" "$@"
