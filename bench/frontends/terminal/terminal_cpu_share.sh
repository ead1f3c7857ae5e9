#!/usr/bin/env bash
# bench/frontends/terminal/terminal_cpu_share.sh: whole-run timing of the terminal frontend. Plays
# the demo on the real clock in an 80x51 tmux window (a server of its own, so nothing else in tmux
# is touched) and prints textdemo's own CPU time as a share of one core (tmux's apart) and the
# pictures the writer sent and dropped. tmux answers no palette query, so the run is drawn in
# 24-bit colour where COLORTERM says so, else in 256 colours; `--terminal-colours rgb` among the
# extra options fixes the depth. Extra options go to textdemo after the script's own, so a later
# `--max-ticks 4205` shortens the run to a minute for a quick comparison. The figures move with
# the machine's other load: compare builds run by turns.
#   bench/frontends/terminal/terminal_cpu_share.sh [TEXTDEMO [EXTRA OPTION]...]
set -euo pipefail
textdemo=$(realpath "${1:-build/textdemo}")
shift || true
for tool in tmux /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "terminal_cpu_share: $tool is missing" >&2; exit 1; }
done
socket=textdemo-cpu-share-$$
results=$(mktemp -d)
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$results"' EXIT
# The music reaches its end at 180 s; --max-ticks ends the run just before, with status 3.
run=$(printf '%q ' env "TEXTDEMO_TERMINAL_STATS=$results/stats" /usr/bin/time -f '%U %S %e' \
    -o "$results/time" "$textdemo" --audio none --no-setup --max-ticks 12500 "$@")
tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 51 "$run; echo \$? > $results/status"
while tmux -L "$socket" has-session 2>/dev/null; do
    sleep 1
done
status=$(cat "$results/status" 2>/dev/null || echo none)
[ "$status" = 3 ] || { echo "terminal_cpu_share: the run ended with status $status" >&2; exit 1; }
read -r user system elapsed < <(tail -n1 "$results/time")
read -r sent dropped bytes < <(cat "$results/stats" 2>/dev/null || echo "? ? ?")
awk -v u="$user" -v s="$system" -v e="$elapsed" -v sent="$sent" -v dropped="$dropped" \
    -v bytes="$bytes" 'BEGIN {
    printf "user %.2f s, system %.2f s, wall %.1f s: %.2f %% of one core\n", u, s, e, 100 * (u + s) / e
    if (sent + dropped > 0)
        printf "pictures sent %d, dropped %d (%.3f %%), %.1f MB\n", sent, dropped,
            100 * dropped / (sent + dropped), bytes / 1e6 }'
