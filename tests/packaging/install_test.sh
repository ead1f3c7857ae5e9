#!/usr/bin/env bash
# The install as a user gets it: installed to a temporary prefix and moved elsewhere, so neither
# the build tree nor the configured prefix can help, it plays to the end from its own data; and
# its man pages, desktop entry, AppStream file, completion and icons pass their own checkers.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/first/usr" >/dev/null
mv "$work/first" "$work/moved"
prefix="$work/moved/usr"
headless=(--clock virtual --video none --audio none --no-setup)

# From a folder without data, the moved install finds its own and plays to the closing message,
# saying what the build's binary says with the build's data.
mkdir "$work/elsewhere"
cd "$work/elsewhere"
status=0
"$prefix/bin/textdemo" "${headless[@]}" >"$work/installed.out" 2>"$work/installed.err" || status=$?
[ "$status" -eq 0 ] || fail "the moved install ended with status $status: $(cat "$work/installed.err")"
"$build/textdemo" --data "$build/data" "${headless[@]}" >"$work/build.out" 2>/dev/null
cmp -s "$work/installed.out" "$work/build.out" || fail "the moved install printed otherwise than the build"

# With its data gone it says where it looked rather than reaching for the build's.
mv "$prefix/share/textdemo" "$prefix/share/hidden"
status=0
"$prefix/bin/textdemo" "${headless[@]}" >/dev/null 2>"$work/missing.err" || status=$?
[ "$status" -eq 2 ] || fail "without data the install ended with status $status, not 2"
grep -qF "no data folder holds ppp.s3m (tried ., $prefix/share/textdemo)" "$work/missing.err" ||
    fail "without data: $(cat "$work/missing.err")"
mv "$prefix/share/hidden" "$prefix/share/textdemo"

# It records through the media module of its own libexec/textdemo, and without it says where it
# looked; the plain run never needs it.
"$prefix/bin/textdemo" --no-setup --record "$work/short.wav" --max-ticks 70 >/dev/null 2>&1 || true
[ -s "$work/short.wav" ] || fail "the moved install recorded no WAV through its media module"
module=$(find "$prefix" -name textdemo-media.so)
[ -n "$module" ] || fail "the install has no textdemo-media.so"
mv "$module" "$module.hidden"
status=0
"$prefix/bin/textdemo" --no-setup --record "$work/none.wav" >/dev/null 2>"$work/no-module.err" ||
    status=$?
[ "$status" -eq 2 ] || fail "without its media module a capture ended with status $status, not 2"
missing="media module textdemo-media.so is missing (tried $prefix/bin/textdemo-media.so, $module)"
grep -qF "$missing" "$work/no-module.err" ||
    fail "without the media module: $(cat "$work/no-module.err")"
"$prefix/bin/textdemo" "${headless[@]}" --max-ticks 70 >/dev/null 2>&1 || status=$?
[ "$status" -eq 3 ] || fail "without the media module a plain run ended with status $status"
mv "$module.hidden" "$module"

for page in textdemo textdemo-content; do
    warnings=$(groff -man -ww -z "$prefix/share/man/man6/$page.6" 2>&1)
    [ -z "$warnings" ] || fail "$page.6: $warnings"
done
# Every option of --help is in the man page, as a tagged paragraph's name.
names=$(sed -n 's/\\-/-/g; s/^\.BI\{0,1\} "\{0,1\}\(--[a-z0-9-]*\).*/\1/p' "$prefix/share/man/man6/textdemo.6")
for option in $("$prefix/bin/textdemo" --help | grep -oE '^  --[a-z0-9-]+'); do
    grep -qx -- "$option" <<<"$names" || fail "the man page lacks $option"
done

desktop-file-validate "$prefix/share/applications/textdemo.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$prefix/share/metainfo/textdemo.metainfo.xml" >/dev/null ||
    fail "AppStream: $(appstreamcli validate --no-net "$prefix/share/metainfo/textdemo.metainfo.xml")"

for size in 32 64 128 256; do
    found=$(identify -format '%m %wx%h' "$prefix/share/icons/hicolor/${size}x${size}/apps/textdemo.png")
    [ "$found" = "PNG ${size}x${size}" ] || fail "the ${size}px icon is $found"
done
for file in README.md LICENSE copyright changelog; do
    [ -s "$prefix/share/doc/textdemo/$file" ] || fail "share/doc/textdemo/$file is missing"
done

# The completion offers every option of --help and the values an option lists.
complete_words() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _textdemo
             printf "%s\n" "${COMPREPLY[@]}"' sh "$prefix/share/bash-completion/completions/textdemo" "$@"
}
[ "$(complete_words textdemo -- | sort)" = "$("$prefix/bin/textdemo" --help |
    grep -oE '^  --[a-z0-9-]+' | tr -d ' ' | sort)" ] || fail "the completion's options differ from --help"
[ "$(complete_words textdemo --clock v)" = virtual ] || fail "--clock v does not complete to virtual"
[ "$(complete_words textdemo --max-ticks '')" = "" ] || fail "--max-ticks offers values"
echo "install test passed"
