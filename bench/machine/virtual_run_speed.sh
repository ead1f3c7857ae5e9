#!/usr/bin/env bash
# Speed of a whole run on the virtual clock, headless, no recording: RUNS runs (default 5), each's
# wall time, then the fastest and the median and their multiple of the demo's real length (its
# 12,613 refreshes at 70.086 Hz, 180.0 s). Extra options go to textdemo after the script's own.
#   bench/machine/virtual_run_speed.sh [TEXTDEMO [RUNS [EXTRA OPTION]...]]
set -euo pipefail
textdemo=${1:-build/textdemo}
runs=${2:-5}
shift 2 || shift || true
demo_seconds=180.0
walls=()
for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    "$textdemo" --clock virtual --video none --audio none --no-setup --keys /dev/null "$@" \
        >/dev/null 2>&1 || { echo "virtual_run_speed: the run failed" >&2; exit 1; }
    end=$(date +%s.%N)
    walls+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')")
done
printf '%s\n' "${walls[@]}" | sort -n | awk -v d="$demo_seconds" '
    { wall[NR] = $1; line = line sprintf("%s%.3f", NR > 1 ? " " : "", $1) }
    END {
        median = NR % 2 ? wall[(NR + 1) / 2] : (wall[NR / 2] + wall[NR / 2 + 1]) / 2
        printf "runs (s, sorted): %s\n", line
        printf "fastest %.3f s = %.0fx real time, median %.3f s = %.0fx\n",
               wall[1], d / wall[1], median, d / median }'
