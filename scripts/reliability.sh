#!/usr/bin/env bash
# Reliability checks, run by `scripts/run.sh test` after the native and i686 suites:
#   1. the whole native suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   2. the concurrent processing test under ThreadSanitizer
#   3. valgrind memcheck over every i686 test binary and 300 of the effect's life
#      cycles (build/linux-i686; needs libc6-dbg:i386), two programs at a time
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
  step "valgrind memcheck: the i686 suite and the effect's life cycles"
  vg=build/linux-i686
  plugin=$vg/PlugIn/Filter/libFilter.so
  lifecycle=$vg/tests/reliability/reliability_lifecycle
  if [ ! -x "$lifecycle" ] || [ ! -f "$plugin" ]; then
    echo "valgrind: no i686 build in $vg (cmake --preset linux-i686 && cmake --build --preset linux-i686)" >&2
    exit 1
  fi
  # 32-bit memcheck needs the i386 C library's symbols (libc6-dbg:i386).
  if ! valgrind -q "$lifecycle" "$plugin" 0 >/dev/null 2>&1; then
    echo "valgrind cannot run the i686 build (is libc6-dbg:i386 installed?):" >&2
    valgrind -q "$lifecycle" "$plugin" 0 >&2 || true
    exit 1
  fi
  out=$PWD/$vg/memcheck
  rm -rf "$out" && mkdir -p "$out"
  # Slowest first, so that two lanes finish together; any other suite goes last.
  suites=(reliability/reliability_tsan_tests primitives/primitives_tests editor/editor_tests
          effect/effect_tests host/host_tests host/filterhost_cli_tests)
  while IFS= read -r b; do
    b=${b#"$vg/tests/"}
    [[ " ${suites[*]} " == *" $b "* ]] || suites+=("$b")
  done < <(find "$vg/tests" -name '*_tests' -type f -perm -u+x | sort)
  memcheck() {  # name, then the program and its arguments (run in the program's folder)
    local name=$1 prog=$2 start=$SECONDS rc=0
    shift 2
    (cd "$(dirname "$prog")" &&
      valgrind -q --fair-sched=try --error-exitcode=3 --leak-check=full --errors-for-leak-kinds=definite,indirect \
        --show-leak-kinds=definite,indirect "./$(basename "$prog")" "$@") >"$out/$name.log" 2>&1 || rc=$?
    echo "$rc" >"$out/$name.rc"
    if [ "$rc" -eq 0 ]; then
      local skipped
      skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\}[.,].*/\1/p' "$out/$name.log" | head -1)
      echo "memcheck $name: clean in $((SECONDS - start)) s${skipped:+, $skipped tests skipped}"
    else
      echo "memcheck $name FAILED (status $rc):"; tail -60 "$out/$name.log"
    fi
  }
  # valgrind runs a program's threads one at a time: two programs use two cores.
  names=()
  for s in "${suites[@]}" lifecycle; do
    while [ "$(jobs -rp | wc -l)" -ge 2 ]; do wait -n || true; done
    if [ "$s" = lifecycle ]; then
      memcheck reliability_lifecycle "$lifecycle" "$PWD/$plugin" 300 &
      names+=(reliability_lifecycle)
    else
      memcheck "$(basename "$s")" "$vg/tests/$s" --gtest_brief=1 &
      names+=("$(basename "$s")")
    fi
  done
  wait
  for n in "${names[@]}"; do
    [ "$(cat "$out/$n.rc" 2>/dev/null)" = 0 ] || { echo "memcheck failed: $n (log $out/$n.log)" >&2; exit 1; }
  done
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
    # The Windows tests' prefix when run.sh made one, else the default one.
    scripts/wine-run.sh "$win/filterhost.exe" validate --plugin "$win/Filter.dll"
    scripts/wine-run.sh --shutdown
  fi
fi
echo "== reliability: all passed"
