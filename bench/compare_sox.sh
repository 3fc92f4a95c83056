#!/usr/bin/env bash
# filterhost process against sox doing the same work, side by side in one run:
#   1. a 1024-tap low-pass at 1 kHz: filterhost's default design against
#      sox's windowed-sinc design (sinc -n 1024 -1000);
#   2. a 65535-tap custom filter: the same taps as a .flt for filterhost and as a
#      text file for sox's fir effect.
# Both tools run on a 10-minute stereo 44.1 kHz 16-bit file of noise, sox with -D (no
# dither: the same work as filterhost's); the runs alternate, and the table gives the median wall time and
# the largest peak memory over the repetitions. Peak memory of filterhost is also
# shown for a 1-minute file, to show that it does not grow with the length.
#
# usage: bench/compare_sox.sh [FILTERHOST] [PLUGIN] [REPETITIONS]
#   defaults: dist/linux-x86_64/bin/filterhost, its default plug-in, 5
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
filterhost="${1:-$here/dist/linux-x86_64/bin/filterhost}"
plugin="${2:-}"
reps="${3:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fh=("$filterhost")
[[ -n "$plugin" ]] && fh+=(--plugin "$plugin")
command -v sox >/dev/null || { echo "sox is missing (apt-get install sox)" >&2; exit 1; }

sox -n -r 44100 -c 2 -b 16 "$work/long.wav" synth 600 whitenoise vol 0.3
sox -n -r 44100 -c 2 -b 16 "$work/minute.wav" synth 60 whitenoise vol 0.3
"${fh[@]}" -q taps --set "Fir Length=65535" --set "Low Freq [Hz]=1000" --out "$work/taps.flt"
"${fh[@]}" -q taps --set "Fir Length=65535" --set "Low Freq [Hz]=1000" --out "$work/taps.txt"

# Prints "seconds kilobytes" of one run.
measure() {
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
        { cat "$work/err" >&2; exit 1; }
    cat "$work/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times mem
run() { # name, command...
    local name="$1"; shift
    read -r t m < <(measure "$@")
    times[$name]+="$t "
    (( m > ${mem[$name]:-0} )) && mem[$name]=$m
    return 0
}

for ((i = 0; i < reps; i++)); do
    run sox-sinc sox -D "$work/long.wav" "$work/o1.wav" sinc -n 1024 -1000
    run fh-lowpass "${fh[@]}" process "$work/long.wav" "$work/o2.wav" --set "Low Freq [Hz]=1000"
    run sox-fir sox -D "$work/long.wav" "$work/o3.wav" fir "$work/taps.txt"
    run fh-custom "${fh[@]}" process "$work/long.wav" "$work/o4.wav" --custom-filter "$work/taps.flt"
done
run fh-custom-minute "${fh[@]}" process "$work/minute.wav" "$work/o5.wav" --custom-filter "$work/taps.flt"

# The two 65535-tap outputs hold the same filtering: their largest difference.
diff_fir=$(sox -m -v 1 "$work/o3.wav" -v -1 "$work/o4.wav" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')

med() { tr ' ' '\n' <<<"${times[$1]}" | grep . | median; }
printf '| Work | sox [s] | filterhost [s] | filterhost / sox | peak memory sox / filterhost [MB] |\n'
printf '|---|---:|---:|---:|---:|\n'
for pair in "1024-tap low-pass at 1 kHz:sox-sinc:fh-lowpass" "65535-tap custom filter:sox-fir:fh-custom"; do
    IFS=: read -r label s f <<<"$pair"
    ts=$(med "$s"); tf=$(med "$f")
    printf '| %s | %.2f | %.2f | %.2f | %.0f / %.0f |\n' "$label" "$ts" "$tf" \
        "$(awk -v a="$tf" -v b="$ts" 'BEGIN { print a / b }')" \
        "$(awk -v k="${mem[$s]}" 'BEGIN { print k / 1024 }')" \
        "$(awk -v k="${mem[$f]}" 'BEGIN { print k / 1024 }')"
done
printf '\nfilterhost peak memory, 65535 taps: 1-minute file %.0f MB, 10-minute file %.0f MB\n' \
    "$(awk -v k="${mem[fh-custom-minute]}" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="${mem[fh-custom]}" 'BEGIN { print k / 1024 }')"
printf 'largest difference between the two 65535-tap outputs: %s of full scale\n' "$diff_fir"
printf '%d repetitions, median wall time; %s, %d processors\n' "$reps" "$(uname -m)" "$(nproc)"
