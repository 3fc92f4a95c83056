#!/usr/bin/env bash
# Runs a Windows program under Wine, one prefix per machine user (created on first
# use), with Wine's debug output off. CR LF line ends of the program's output
# become LF so that tests can read it like a Linux program's.
set -uo pipefail
export WINEPREFIX="${WINEPREFIX:-${FILTER_WINEPREFIX:-$HOME/.wine-filter}}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
fi
wine "$@" | tr -d '\r'
exit "${PIPESTATUS[0]}"
