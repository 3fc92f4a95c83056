#!/usr/bin/env bash
# Reliability checks, run by `scripts/run.sh test` after the native and i686 suites:
#   1. the whole native suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   2. the concurrent processing test under ThreadSanitizer
#   3. valgrind memcheck over the effect's life cycles (i686 build, else native)
#   4. every libFuzzer target for FUZZ_SECONDS each (default 20), two at a time
#   5. filterhost validate against the native build (and the Windows one under
#      Wine when it has been built)
# Any failure stops the script with a nonzero status. RELIABILITY_SKIP="asan tsan
# valgrind fuzz validate" (any subset) leaves parts out when run by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${FUZZ_SECONDS:-20}
skip=" ${RELIABILITY_SKIP:-} "
want() { [[ "$skip" != *" $1 "* ]]; }
step() { echo "== reliability: $*"; }

if want asan; then
  step "ASan+UBSan build and native suite"
  cmake --preset linux-asan >/dev/null
  cmake --build --preset linux-asan -j "$jobs"
  ctest --preset linux-asan -j "$jobs"
fi

if want tsan; then
  step "ThreadSanitizer: processing thread against editor and host changes"
  cmake --preset linux-tsan >/dev/null
  cmake --build --preset linux-tsan -j "$jobs"
  ctest --preset linux-tsan
fi

if want valgrind; then
  step "valgrind memcheck: effect life cycles"
  lifecycle=build/linux-i686/tests/reliability/reliability_lifecycle
  plugin=build/linux-i686/PlugIn/Filter/libFilter.so
  # 32-bit memcheck needs the i386 C library's symbols (libc6-dbg:i386); without
  # them valgrind cannot start and the native build is checked instead.
  if [ ! -x "$lifecycle" ] || ! valgrind -q "$lifecycle" "$plugin" 0 >/dev/null 2>&1; then
    lifecycle=build/linux-x86_64/tests/reliability/reliability_lifecycle
    plugin=build/linux-x86_64/PlugIn/Filter/libFilter.so
  fi
  valgrind -q --error-exitcode=3 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    "$lifecycle" "$plugin" 300
fi

if want fuzz; then
  step "libFuzzer targets, ${fuzz_seconds} s each"
  cmake --preset linux-fuzz >/dev/null
  cmake --build --preset linux-fuzz -j "$jobs"
  out=$PWD/build/linux-fuzz/runs  # absolute: a target may change its folder
  rm -rf "$out" && mkdir -p "$out"
  run_target() {  # name
    local t=$1
    mkdir -p "$out/$t"
    # New units go to the scratch folder; the committed seeds are read only.
    # The shared libraries of the tree use clang's shared sanitizer runtime.
    if ASAN_OPTIONS=verify_asan_link_order=0 build/linux-fuzz/fuzz/fuzz_"$t" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=3072 \
         -max_len=65536 -print_final_stats=1 -artifact_prefix="$out/$t-" \
         "$out/$t" "$PWD/fuzz/corpus/$t" >"$out/$t.log" 2>&1; then
      echo "fuzz_$t: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$out/$t.log")"
    else
      echo "fuzz_$t FAILED:"; tail -40 "$out/$t.log"; return 1
    fi
  }
  targets=(state flt setparam process pinformat editext primitives)
  failed=0
  for ((i = 0; i < ${#targets[@]}; i += 2)); do
    pids=()
    for t in "${targets[@]:i:2}"; do run_target "$t" & pids+=($!); done
    for p in "${pids[@]}"; do wait "$p" || failed=1; done
  done
  [ "$failed" -eq 0 ]
fi

if want validate; then
  step "filterhost validate"
  build/linux-x86_64/host/filterhost validate --plugin build/linux-x86_64/PlugIn/Filter/libFilter.so
  win=dist/windows-i686/bin
  if [ -f "$win/filterhost.exe" ] && [ -f "$win/Filter.dll" ] && command -v wine >/dev/null; then
    step "filterhost validate (Windows build under Wine)"
    prefix=$(mktemp -d)
    WINEDEBUG=-all WINEPREFIX="$prefix" wine "$win/filterhost.exe" validate --plugin "$win/Filter.dll" \
      | tr -d '\r'
    rm -rf "$prefix"
  fi
fi
echo "== reliability: all passed"
