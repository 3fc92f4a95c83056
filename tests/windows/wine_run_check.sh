#!/bin/sh
# scripts/wine-run.sh with a stand-in for wine on PATH: a run in which Wine's own
# process dies of SIGSEGV is made once more, and only that; an exit code of the
# program (an exception's among them) is passed on after one run.
#   wine_run_check.sh WINE_RUN WORK_FOLDER
set -u
runner=$1 work=$2
rm -rf "$work" && mkdir -p "$work/bin" "$work/prefix" || exit 1
: >"$work/prefix/system.reg"
# The stand-in: each run takes the next line of plan (crash, or an exit code),
# counts itself in runs and prints its arguments and its run number.
cat >"$work/bin/wine" <<'STAND_IN'
#!/bin/sh
n=$(($(cat "$WORK/runs" 2>/dev/null || echo 0) + 1))
echo $n >"$WORK/runs"
echo "run $n: $*"
echo "run $n stderr" >&2
step=$(sed -n "${n}p" "$WORK/plan")
if [ "$step" = crash ]; then kill -SEGV $$; fi
exit "${step:-0}"
STAND_IN
printf '#!/bin/sh\nexit 0\n' >"$work/bin/wineserver"
chmod +x "$work/bin/wine" "$work/bin/wineserver"

failures=0
# case: plan lines, expected exit code, expected runs, text the output must hold
check() {
  name=$1 plan=$2 want_rc=$3 want_runs=$4 want_text=$5
  printf '%b' "$plan" >"$work/plan"
  rm -f "$work/runs"
  output=$(WORK=$work PATH="$work/bin:$PATH" FILTER_WINEPREFIX="$work/prefix" \
           "$runner" program.exe --flag 2>&1)
  rc=$?
  runs=$(cat "$work/runs" 2>/dev/null || echo 0)
  if [ "$rc" -ne "$want_rc" ] || [ "$runs" -ne "$want_runs" ] ||
     ! printf '%s\n' "$output" | grep -q -- "$want_text"; then
    echo "FAILED: $name: exit $rc after $runs runs (expected $want_rc after $want_runs, with \"$want_text\"):"
    printf '%s\n' "$output" | sed 's/^/  /'
    failures=$((failures + 1))
  else
    echo "$name: exit $rc after $runs runs"
  fi
}
check "passes" "0\n" 0 1 "run 1: program.exe --flag"
check "fails" "1\n" 1 1 "run 1 stderr"
check "access violation of the program" "5\n" 5 1 "run 1: program.exe"
check "wine crashes once" "crash\n0\n" 0 2 "| run 1: program.exe --flag"
check "the second run's result counts" "crash\n3\n" 3 2 "run 2: program.exe --flag"
check "wine crashes twice" "crash\ncrash\n0\n" 139 2 "run 2 stderr"
[ "$failures" -eq 0 ] || exit 1
echo "all checks passed"
