#!/usr/bin/env bash
# What a seek back across the whole demo costs: a headless virtual run that seeks, near its end,
# back one refresh (a restart and a replay of every refresh before it), against the same run
# without the seek, RUNS pairs by turns (default 5). The difference of the medians is the seek's.
#   bench/machine/seek_time.sh [TEXTDEMO [RUNS]]
set -euo pipefail
textdemo=${1:-build/textdemo}
runs=${2:-5}
keys=$(mktemp)
trap 'rm -f "$keys"' EXIT
echo "12000 view seek 11999" >"$keys"
run_wall() {
    local start end
    start=$(date +%s.%N)
    "$textdemo" --clock virtual --video none --audio none --no-setup --keys "$1" \
        >/dev/null 2>&1 || { echo "seek_time: the run failed" >&2; exit 1; }
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
plain=()
seeking=()
for _ in $(seq "$runs"); do
    plain+=("$(run_wall /dev/null)")
    seeking+=("$(run_wall "$keys")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
plain_median=$(median "${plain[@]}")
seeking_median=$(median "${seeking[@]}")
echo "plain runs (s): ${plain[*]}"
echo "with the seek back from 12000 to 11999 (s): ${seeking[*]}"
awk -v p="$plain_median" -v s="$seeking_median" 'BEGIN {
    printf "medians %.3f s and %.3f s: the seek back across the demo takes %.3f s\n", p, s, s - p }'
