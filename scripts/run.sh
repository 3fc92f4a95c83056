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
    # The build and CTest steps of the workflows below use every core too.
    export CMAKE_BUILD_PARALLEL_LEVEL="$jobs" CTEST_PARALLEL_LEVEL="$jobs"
    for p in linux-x86_64 linux-i686; do
      echo "== $p"
      build "$p"
      ctest --preset "$p" -j "$jobs"
    done
    # Windows: the DLL built with MinGW-w64, every suite run under Wine on a
    # virtual X display, in a Wine prefix of this run's own. The cases left out
    # under Wine are named, with their reasons, beside their tests.
    echo "== windows-i686"
    build windows-i686
    # The prefix and its server start on the display the tests use.
    export FILTER_WINEPREFIX="$PWD/build/windows-i686/wineprefix"
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c \
      'scripts/wine-run.sh --init && ctest --preset windows-i686 -j "$1"; rc=$?
       scripts/wine-run.sh --shutdown; exit $rc' windows-tests "$jobs"
    # The packages as their users meet them: the Windows zip, unpacked and run
    # under Wine; the Debian package, checked by lintian, installed with dpkg,
    # used from PATH and by LV2 hosts, and removed again.
    echo "== packages"
    cmake --build build/windows-i686 --target package_zip
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c \
      'scripts/wine-run.sh --init && /usr/bin/python3 packaging/check_zip.py build/windows-i686; rc=$?
       scripts/wine-run.sh --shutdown; exit $rc'
    build linux-x86_64-deb
    packaging/check_deb.sh build/linux-x86_64-deb
    # Reliability: ASan+UBSan, TSan, valgrind memcheck (over the i686 build
    # above), the fuzz targets; `filterhost validate` ran in the suites above.
    for w in asan tsan memcheck fuzz; do
      echo "== reliability-$w"
      cmake --workflow --preset "reliability-$w"
    done
    ;;
  *)
    echo "usage: scripts/run.sh demo|test" >&2
    exit 2
    ;;
esac
