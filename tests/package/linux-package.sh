#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from this build, unpacked into a root of its own, its
# desktop entry and AppStream metadata valid, and its programs finding the core library and the data beside
# them: kelmora-cli parses and generates, the window comes up under Xvfb and loads the core.
#   linux-package.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
program_pid=
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/package/kelmora_*.deb)
dpkg-deb -x "$deb" "$work/root"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6core6 libqt6quick6 libsqlite3-0 qml6-module-qtquick-dialogs; do
    grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

root="$work/root/usr"
desktop-file-validate "$root/share/applications/org.kelmora.Kelmora.desktop" || fail "desktop entry"
grep -qx 'MimeType=x-scheme-handler/kelmora;' "$root/share/applications/org.kelmora.Kelmora.desktop" ||
    fail "no kelmora:// handler"
appstreamcli validate --no-net "$root/share/metainfo/org.kelmora.Kelmora.metainfo.xml" || fail "AppStream"
[ -s "$root/share/icons/hicolor/256x256/apps/org.kelmora.Kelmora.png" ] || fail "no icon"
for data in libcore.so geosite.db geoip.db geosite_list.txt geoip_list.txt; do
    [ -s "$root/share/kelmora/assets/data/$data" ] || fail "no $data"
done

# A profile of the test's own; the programs run from the unpacked root, not from the build tree.
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export XDG_RUNTIME_DIR="$work/home/runtime" XDG_CACHE_HOME="$work/home/cache" GSETTINGS_BACKEND=memory
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
cli="$root/bin/kelmora-cli"
link='vless://8f4c1d52-3b8e-4c43-9d6f-0e5b7f6a2c11@127.0.0.1:10443?type=tcp&security=none#Пакет'
"$cli" parse "$link" | grep -q '"uuid":"8f4c1d52-3b8e-4c43-9d6f-0e5b7f6a2c11"' || fail "kelmora-cli parse"
"$cli" import "$link" >/dev/null || fail "kelmora-cli import"
"$cli" generate --out "$work/connection.json" >/dev/null || fail "kelmora-cli generate"
grep -q '"server_port": *10443' "$work/connection.json" || fail "generated document"

display=:$((200 + $$ % 500))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display "$root/bin/kelmora" >"$work/kelmora.log" 2>&1 &
program_pid=$!
found=
for _ in $(seq 150); do
    if DISPLAY=$display xdotool search --name '^Kelmora$' >/dev/null 2>&1 &&
        grep -q "Core is successfully initialized" "$work/kelmora.log"; then
        found=yes
        break
    fi
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.2
done
[ -n "$found" ] || { cat "$work/kelmora.log"; fail "the installed kelmora did not show its window and load the core"; }
echo "linux package: OK ($(basename "$deb"))"
