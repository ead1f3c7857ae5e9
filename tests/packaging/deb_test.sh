#!/usr/bin/env bash
# The Debian package: built with cpack into a temporary folder, it holds the files a user
# expects where Debian puts them, depends on the libraries the binaries link and the font
# textdemo-content reads, passes lintian without errors, and unpacked anywhere it plays.
# Usage: deb_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$work/cpack.log")"
debs=("$work"/out/textdemo_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made ${debs[*]}"
deb=${debs[0]}

listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in usr/games/textdemo usr/games/textdemo-content usr/share/textdemo/ppp.s3m \
    usr/share/textdemo/cregre.pcx usr/share/man/man6/textdemo.6.gz \
    usr/share/man/man6/textdemo-content.6.gz usr/share/applications/textdemo.desktop \
    usr/share/icons/hicolor/32x32/apps/textdemo.png usr/share/icons/hicolor/256x256/apps/textdemo.png \
    usr/share/metainfo/textdemo.metainfo.xml usr/share/bash-completion/completions/textdemo \
    usr/share/doc/textdemo/copyright usr/share/doc/textdemo/changelog.gz \
    usr/share/doc/textdemo/LICENSE usr/share/doc/textdemo/README.md; do
    grep -qx "./$path" <<<"$listing" || fail "the package lacks /$path"
done
! grep -q '^\./usr/bin/' <<<"$listing" || fail "the package has programs in /usr/bin, not /usr/games"
grep -qx './usr/libexec/textdemo/textdemo-media.so' <<<"$listing" ||
    fail "the package lacks the media module"

[ "$(dpkg-deb -f "$deb" Section)" = games ] || fail "section $(dpkg-deb -f "$deb" Section)"
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
for package in fonts-dejavu-core libopenmpt0 libsdl2-2.0-0 libfreetype6 libstdc++6 libc6; do
    grep -qx "$package" <<<"$depends" || fail "Depends lacks $package: $(dpkg-deb -f "$deb" Depends)"
done
# FFmpeg's libraries are the media module's, which only a capture loads: still the package's.
for library in libavcodec libavformat libswresample libavutil; do
    grep -q "^$library[0-9]" <<<"$depends" ||
        fail "Depends lacks $library: $(dpkg-deb -f "$deb" Depends)"
done

lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || fail "lintian: $(cat "$work/lintian.log")"
grep -v 'running with root privileges' "$work/lintian.log" >&2 || true

# Unpacked under another root, /usr/games/textdemo finds /usr/share/textdemo beside it.
dpkg-deb -x "$deb" "$work/root"
cd "$work"
status=0
"$work/root/usr/games/textdemo" --clock virtual --video none --audio none --no-setup \
    >/dev/null 2>"$work/run.err" || status=$?
[ "$status" -eq 0 ] || fail "the packaged binary ended with status $status: $(cat "$work/run.err")"
echo "package test passed"
