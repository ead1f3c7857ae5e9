#!/usr/bin/env bash
# Whole-run timing of the window frontend without a GPU: plays the demo to its end on the real
# clock in the default window on a virtual X server (Xvfb) and prints textdemo's own CPU time as a
# share of one core (the X server's apart). Extra options go to textdemo after the script's own,
# so a later `--max-ticks N` shortens the run for a quick comparison. The figures move with the
# machine's other load (the drawing is bound by memory): pin the run with taskset, beside
# nothing heavy on the same cores, and compare builds run by turns.
# The screen is 1024x768, where the window opens at 720x540 (the CRT look too: it opens at
# 1067x800 only where that fits); WINDOW_SCREEN=1280x1024 gives the CRT look its two lines a line.
#   bench/frontends/window/window_cpu_share.sh [TEXTDEMO [EXTRA OPTION]...]
set -euo pipefail
screen=${WINDOW_SCREEN:-1024x768}
textdemo=${1:-build/textdemo}
shift || true
for tool in Xvfb /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "window_cpu_share: $tool is missing" >&2; exit 1; }
done
ready=$(mktemp)
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$ready" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$ready"' EXIT
for _ in $(seq 100); do
    [ -s "$ready" ] && break
    sleep 0.1
done
[ -s "$ready" ] || { echo "window_cpu_share: Xvfb did not start" >&2; exit 1; }
# The music reaches its end at 180 s; the demo then waits for a key, which --max-ticks stands for.
status=0
DISPLAY=:$(head -n1 "$ready") /usr/bin/time -f '%U %S %e' -o "$ready.time" \
    "$textdemo" --video window --audio none --no-setup --max-ticks 12900 "$@" \
    >/dev/null 2>&1 || status=$?
[ "$status" -eq 3 ] || { echo "window_cpu_share: the run ended with status $status" >&2; exit 1; }
read -r user system elapsed < <(tail -n1 "$ready.time")
rm -f "$ready.time"
awk -v u="$user" -v s="$system" -v e="$elapsed" 'BEGIN {
    printf "user %.1f s, system %.1f s, wall %.1f s: %.1f %% of one core\n", u, s, e, 100 * (u + s) / e }'
