#!/usr/bin/env bash
# CPU share of a headless real-clock run: plays the demo on the real clock with no picture and no
# sound output (the music is still rendered, it times the demo) and prints textdemo's CPU time as
# a share of one core, with its voluntary context switches a second (the wake-ups of the refresh
# clock, the music's pacing and the main flow). TICKS refreshes end the run (4205: 60 s); without
# it the whole demo runs (about 3 minutes). Extra options go to textdemo after the script's own.
# Other load on the machine moves the figure: run builds by turns, several times.
#   bench/machine/headless_cpu_share.sh [TEXTDEMO [TICKS [EXTRA OPTION]...]]
set -euo pipefail
textdemo=${1:-build/textdemo}
ticks=${2:-}
shift 2 || shift || true
command -v /usr/bin/time >/dev/null || { echo "headless_cpu_share: /usr/bin/time is missing" >&2; exit 1; }
limit=()
expected=0
if [ -n "$ticks" ]; then
    limit=(--max-ticks "$ticks")
    expected=3
fi
times=$(mktemp)
trap 'rm -f "$times"' EXIT
status=0
/usr/bin/time -f '%U %S %e %w' -o "$times" \
    "$textdemo" --video none --audio none --no-setup "${limit[@]}" "$@" >/dev/null 2>&1 || status=$?
[ "$status" -eq "$expected" ] || { echo "headless_cpu_share: the run ended with status $status" >&2; exit 1; }
read -r user system elapsed switches < <(tail -n1 "$times")
awk -v u="$user" -v s="$system" -v e="$elapsed" -v w="$switches" 'BEGIN {
    printf "user %.2f s, system %.2f s, wall %.1f s: %.2f %% of one core, %.0f wake-ups a second\n",
           u, s, e, 100 * (u + s) / e, w / e }'
