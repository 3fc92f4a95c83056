#!/usr/bin/env bash
# The project's two jobs, each doing its own set-up on a fresh Debian 12 machine:
#   scripts/run.sh demo   build the native preset and run `filterhost demo`
#   scripts/run.sh test   build every preset and run every test suite
set -euo pipefail
cd "$(dirname "$0")/.."
job=${1:-demo}
jobs=$(nproc 2>/dev/null || echo 2)

scripts/setup.sh "$job"

build() {  # preset
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

case "$job" in
  demo)
    build linux-x86_64
    dist/linux-x86_64/bin/filterhost demo
    ;;
  test)
    for p in linux-x86_64 linux-i686; do
      echo "== $p"
      build "$p"
      ctest --preset "$p" -j "$jobs"
    done
    # Windows: the DLL built with MinGW-w64, every suite run under Wine on a
    # virtual X display, in a Wine prefix of this run's own.
    echo "== windows-i686"
    build windows-i686
    # The prefix and its server start on the display the tests use.
    export FILTER_WINEPREFIX="$PWD/build/windows-i686/wineprefix"
    # Left out: window-layer tests that pin the headless back end's own message
    # traffic (real controls also send EN_/BN_ focus notifications, ES_NUMBER edits
    # refuse other characters, ...), a host test that creates two editors on two
    # threads at once (Wine faults inside its own gdi32 there), and the ten-thousand-
    # cycle lifecycle run, which with a real dialog per cycle takes minutes under Wine.
    win_skip='Lifecycle\.TenThousandCycles|DialogTest\.(RadioGroups|CheckBoxToggles|HiddenOrDisabled|ComboItemsKeep|FocusKeysWheel)'
    win_skip+='|EditExtTest\.CreationLimitsTyping|EffectHostTest\.ConcurrentCreations'
    export WIN_SKIP="$win_skip"
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c \
      'scripts/wine-run.sh --init && ctest --preset windows-i686 -j "$1" -E "$WIN_SKIP"; rc=$?
       scripts/wine-run.sh --shutdown; exit $rc' windows-tests "$jobs"
    if [ -x scripts/test-extra.sh ]; then scripts/test-extra.sh; fi
    scripts/reliability.sh
    ;;
  *)
    echo "usage: scripts/run.sh demo|test" >&2
    exit 2
    ;;
esac
