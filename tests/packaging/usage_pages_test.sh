#!/usr/bin/env bash
# textdemo-usage-pages on a crafted usage text: an option whose description starts on the next
# line, values listed around remarks, in a clause after other words or in the placeholder, a
# roff-looking word, a paragraph the template does not place; and the usage lines and templates it
# must refuse rather than drop.
# Usage: usage_pages_test.sh TEXTDEMO_USAGE_PAGES
set -euo pipefail
generator=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cat >"$work/usage.txt" <<'USAGE'
Usage: textdemo [OPTION]...
A crafted usage text.

  --colour-mode NAME  auto (default, as the terminal says), 24-bit, 256 or 16
  --a-very-long-option-name FILE
                     read it from FILE
                     .then more
  --size WxH         the picture's size (or the window's)
  --dots N           dots wide in a window or a capture: 9 (default,
                     as drawn) or 8
  --colours palette|rgb|256
                     how a terminal gets its colours, or the nearest of 256
  --flag             a flag

Keys: Esc leaves
a part.
Notes: an extra paragraph.
USAGE
printf '%s\n' '.TH T 6 "@DATE@" "t @VERSION@"' '.SH OPTIONS' '@OPTIONS@' '.SH KEYS' \
    '@PARAGRAPH Keys@' '@OTHER_PARAGRAPHS@' '.SH FILES' >"$work/page.in"

"$generator" man "$work/usage.txt" "$work/page.in" 9.8.7 2001-02-03 "$work/page.6"
expected='.TH T 6 "2001-02-03" "t 9.8.7"
.SH OPTIONS
.TP
.BI "\-\-colour\-mode " NAME
auto (default, as the terminal says), 24-bit, 256 or 16
.TP
.BI "\-\-a\-very\-long\-option\-name " FILE
read it from FILE .then more
.TP
.BI "\-\-size " WxH
the picture'"'"'s size (or the window'"'"'s)
.TP
.BI "\-\-dots " N
dots wide in a window or a capture: 9 (default, as drawn) or 8
.TP
.BI "\-\-colours " palette|rgb|256
how a terminal gets its colours, or the nearest of 256
.TP
.B \-\-flag
a flag
.SH KEYS
Esc leaves a part.
.SH "NOTES"
an extra paragraph.
.SH FILES'
[ "$(cat "$work/page.6")" = "$expected" ] || fail "man page:
$(diff <(echo "$expected") "$work/page.6")"
warnings=$(groff -man -ww -z "$work/page.6" 2>&1)
[ -z "$warnings" ] || fail "groff: $warnings"

"$generator" bash "$work/usage.txt" "$work/completion"
complete_words() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _textdemo
             printf "%s " "${COMPREPLY[@]}"' sh "$work/completion" "$@"
}
cases=(
    "--colour-mode ''|auto 24-bit 256 16 "        # values around a remark with a comma in it
    "--colour-mode 2|24-bit 256 "
    "--size ''| "                                 # free text: nothing offered
    "--dots ''|9 8 "                              # the list that starts a clause, not "window or a"
    "--colours ''|palette rgb 256 "               # the list the placeholder spells out
    "--|--colour-mode --a-very-long-option-name --size --dots --colours --flag "
    "--a-very-long-option-name $work/usage|$work/usage.txt "
)
for case in "${cases[@]}"; do
    eval "words=(textdemo ${case%%|*})"
    got=$(complete_words "${words[@]}")
    [ "$got" = "${case#*|}" ] || fail "completing ${case%%|*}: \"$got\", not \"${case#*|}\""
done

# Refused, with a message, instead of a page that silently lacks something.
printf 'Usage: textdemo\n\n  --good  fine\n  -b     no\n' >"$work/bad.txt"
if "$generator" bash "$work/bad.txt" "$work/out" 2>"$work/err"; then fail "a bad usage line passed"; fi
grep -qF 'cannot read the usage line "  -b     no"' "$work/err" || fail "bad line: $(cat "$work/err")"
printf '@OPTIONS@\n@PARAGRAPH Missing@\n' >"$work/bad.in"
if "$generator" man "$work/usage.txt" "$work/bad.in" 1 2 "$work/out" 2>"$work/err"; then
    fail "a template place without a paragraph passed"
fi
grep -qF '@PARAGRAPH Missing@' "$work/err" || fail "bad template: $(cat "$work/err")"
echo "usage pages test passed"
