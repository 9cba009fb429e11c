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
# Wine reads names of the Unix file system in the charset of the Unix locale,
# and takes the Windows code pages from the locale's language: a UTF-8
# locale of the build's own, English (code page 1252) unless the caller
# names another in VARNEL_WINE_LOCALE (pl_PL.UTF-8: 1250).
if [ ! -f "$prefix.locales/ready" ]; then
  flock "$prefix.lock" sh -c '
    [ -f "$1/ready" ] && exit 0
    mkdir -p "$1"
    for locale in en_US pl_PL ru_RU; do
      localedef -i "$locale" -f UTF-8 "$1/$locale.UTF-8"
    done
    : >"$1/ready"' sh "$prefix.locales"
fi
export LOCPATH="$prefix.locales" LC_ALL="${VARNEL_WINE_LOCALE:-en_US.UTF-8}"
exec "$wine" "$@"
