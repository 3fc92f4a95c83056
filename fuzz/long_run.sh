#!/bin/sh
# A long run of one libFuzzer target: JOBS processes in parallel (libFuzzer's -jobs),
# together at least RUNS executions, new units kept in CORPUS (it is also read at the
# start, so each run goes on from where the last one stopped), the committed seeds
# read only. Prints one summary line; fails if any job found a fault or the jobs
# together executed fewer than RUNS inputs.
#
#   long_run.sh FUZZER RUNS JOBS CORPUS SEEDS WORKDIR
set -eu
runs=$2 jobs=$3
mkdir -p "$4" "$6"
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
fuzzer=$(absolute "$1") corpus=$(absolute "$4") seeds=$(absolute "$5") work=$(absolute "$6")
name=$(basename "$fuzzer")
rm -f "$work"/driver.log "$work"/fuzz-*.log "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*
per=$(( (runs + jobs - 1) / jobs ))
start=$(date +%s)
status=0
(cd "$work" && "$fuzzer" -jobs="$jobs" -workers="$jobs" -runs="$per" -timeout=10 \
    -rss_limit_mb=3072 -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/" \
    "$corpus" "$seeds") > "$work/driver.log" 2>&1 || status=$?
seconds=$(( $(date +%s) - start ))

# The jobs' own statistics (libFuzzer copies each job's log into its own output).
summary=$(awk '
    /stat::number_of_executed_units:/ { units += $2; n++ }
    /stat::average_exec_per_sec:/ { r = $2; sum += r; if (min == "" || r < min) min = r; if (r > max) max = r }
    /stat::peak_rss_mb:/ { if ($2 > rss) rss = $2 }
    /^=+ Job [0-9]+ exited with exit code/ { for (i = 1; i < NF; i++) if ($i == "code" && $(i + 1) != 0) bad++ }
    END { printf "%d %d %d %d %d %d %d", units, n, min, max, sum, rss, bad }' "$work/driver.log")
set -- $summary
units=$1 done_jobs=$2 min=$3 max=$4 sum=$5 rss=$6 bad=$7
kept=$(find "$corpus" -type f | wc -l)
echo "$name: $units executions in $done_jobs of $jobs jobs, ${seconds} s;" \
     "exec/s per job $min..$max (together $sum); peak RSS $rss MB; corpus $kept units in $corpus"

faults=$(find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | head -5)
if [ -n "$faults" ] || [ "$bad" -ne 0 ] ||
        grep -q -E '^==[0-9]+==ERROR|^SUMMARY: |deadly signal' "$work/driver.log"; then
    echo "$name: fault found (logs and inputs in $work):" $faults
    exit 1
fi
if [ "$status" -ne 0 ] || [ "$done_jobs" -ne "$jobs" ]; then
    echo "$name: libFuzzer exited with $status, $done_jobs of $jobs jobs reported (see $work)"
    exit 1
fi
if [ "$units" -lt "$runs" ]; then
    echo "$name: fewer than $runs executions"
    exit 1
fi
