#!/usr/bin/env bash
# Runs a Windows program under Wine with Wine's debug output off, in the prefix
# $FILTER_WINEPREFIX (default ~/.wine-filter), created on first use. CR LF line
# ends of the program's output become LF so that tests read it like a Linux
# program's. The prefix's wineserver stays up between runs (later starts are
# fast); `wine-run.sh --init` prepares the prefix, `--shutdown` stops its server.
set -uo pipefail
export WINEPREFIX="${FILTER_WINEPREFIX:-${WINEPREFIX:-$HOME/.wine-filter}}"
export WINEDEBUG=-all
# No Mono or Gecko installers, and no debugger dialog when a program crashes.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEARCH=win32

init() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    # No window manager runs on the test display: managed windows would make Wine
    # wait for one (about a second whenever a window is hidden or destroyed).
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  fi
  wineserver -p >/dev/null 2>&1 || true
}

case "${1:-}" in
  --init)
    init
    exit 0
    ;;
  --shutdown)
    wineserver -k >/dev/null 2>&1 || true
    exit 0
    ;;
esac

init
# The program's output goes through files, not pipes: Wine's own helper processes
# (the desktop, services) that a program starts inherit its handles and outlive it.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
wine "$@" >"$out" 2>"$err"
rc=$?
# 139: Wine's own process died of SIGSEGV. A fault of the Windows program, even in
# its static destructors after main, does not end it so: Wine reports it
# ("Unhandled page fault" on stderr) and the program ends with the exception's code
# (5 for an access violation). Wine 8 on a loaded machine now and then dies so as a
# program exits (seen after tests that had passed or skipped); such a run is made
# once more, and the first one's output is kept on stderr.
if [ "$rc" -eq 139 ]; then
  {
    echo "wine-run.sh: wine itself died of SIGSEGV (not an exception of the program); the run's output:"
    sed 's/^/| /' "$out" "$err" | tr -d '\r'
    echo "wine-run.sh: running it again"
  } >&2
  wine "$@" >"$out" 2>"$err"
  rc=$?
fi
tr -d '\r' <"$out"
tr -d '\r' <"$err" >&2
exit "$rc"
