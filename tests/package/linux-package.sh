#!/usr/bin/env bash
# The Debian packages as a user gets them: made by CPack from this build, kelmora-cli (the headless program, the
# engine, the data) and kelmora (the window program, depending on it). Both pass lintian (the tags left are
# explained in docs/packaging.md) and have hardened binaries (hardening-check), their files carry the time of
# SOURCE_DATE_EPOCH, kelmora-cli needs no graphics library, and each package depends on what it uses and on
# nothing else (no programs such as gsettings). Unpacked into a root of their own: the manual
# pages render, the user unit verifies and its command connects until SIGTERM, --version works without a display,
# kelmora-cli parses and generates, and the window comes up under Xvfb and loads the core from where the
# package puts it.
#   linux-package.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
xvfb_pid=
program_pid=
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

epoch=1765800000
(cd "$build" && SOURCE_DATE_EPOCH=$epoch cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; fail "cpack"; }
gui=$(ls "$work"/package/kelmora_*.deb)
cli=$(ls "$work"/package/kelmora-cli_*.deb)
version=$(dpkg-deb -f "$cli" Version)

field() { dpkg-deb -f "$1" "$2"; }
cli_depends=$(field "$cli" Depends)
gui_depends=$(field "$gui" Depends)
for needed in libqt6core6 libsqlite3-0 libssl3; do
    grep -q "$needed" <<<"$cli_depends" || fail "kelmora-cli's Depends lack $needed: $cli_depends"
done
# Names matched whole, so that GLib (which the desktop's proxy settings need) is not taken for OpenGL.
for graphical in libqt6gui6 libqt6quick6 'libgl[0-9a-z-]*' 'libx11[0-9a-z-]*' 'qml6[0-9a-z-]*'; do
    ! grep -Eq "(^|, )$graphical( |,|$)" <<<"$cli_depends" || fail "kelmora-cli depends on $graphical: $cli_depends"
done
for needed in "kelmora-cli (= $version)" libqt6quick6 qml6-module-qtquick-dialogs; do
    grep -qF "$needed" <<<"$gui_depends" || fail "kelmora's Depends lack $needed: $gui_depends"
done
grep -q qt6-wayland <<<"$(field "$gui" Recommends)" || fail "kelmora does not recommend qt6-wayland"
for deb in "$cli" "$gui"; do
    [ -n "$(field "$deb" Homepage)" ] || fail "$(basename "$deb") has no Homepage"
    # Reproducible: every file has the time of SOURCE_DATE_EPOCH.
    other=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time | awk -v when="$(date -u -d "@$epoch" '+%F %T')" \
        '($4 " " $5) != when' | head -3)
    [ -z "$other" ] || fail "$(basename "$deb") holds files of another time: $other"
done

# What `apt install --no-install-recommends` brings into a fresh minimal root (debootstrap's minbase: the packages
# of priority required), simulated by apt on an empty package database against this machine's package lists.
: >"$work/empty-status"
simulate() {
    apt-get -s -o Dir::State::status="$work/empty-status" -o Debug::NoLocking=1 --no-install-recommends install \
        "$@" 2>/dev/null | grep -c '^Inst'
}
mapfile -t required < <(apt-cache dumpavail | awk '/^Package: /{name=$2} /^Priority: required/{print name}' | sort -u)
base=$(simulate "${required[@]}")
cli_count=$(($(simulate "${required[@]}" "$cli") - base - 1))
gui_count=$(($(simulate "${required[@]}" "$cli" "$gui") - base - 2))
echo "packages brought into a minimal root: kelmora-cli and $cli_count more; kelmora, kelmora-cli and $gui_count more"
[ "$cli_count" -gt 0 ] && [ "$cli_count" -lt 30 ] || fail "kelmora-cli brings $cli_count packages"

# Debian's policy checks; the tags we keep are explained in docs/packaging.md.
lintian --tag-display-limit 0 --fail-on error,warning --suppress-tags-from-file \
    "$(dirname "$0")/lintian-suppressed-tags" "$cli" "$gui" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian"; }

dpkg-deb -x "$cli" "$work/root"
dpkg-deb -x "$gui" "$work/root"
root="$work/root/usr"
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ -s "$root/lib/$triplet/kelmora/libcore.so" ] || fail "no libcore.so in /usr/lib/$triplet/kelmora"
[ -z "$(find "$root/share" -name '*.so')" ] || fail "a library in /usr/share"

# Every ELF file is hardened: stack protector, _FORTIFY_SOURCE, RELRO, immediate binding, and programs are PIE.
# Control-flow protection is left out of the check: Debian 12's C start files (crti.o) carry no CET property, so
# the linker gives no program of this release one, whatever its own code was compiled with.
elves=$(find "$work/root" -type f -exec sh -c 'head -c4 "$1" | grep -q "ELF"' _ {} \; -print)
[ "$(wc -l <<<"$elves")" -eq 3 ] || fail "unexpected ELF files: $elves"
for elf in $elves; do
    hardening-check --nocfprotection "$elf" >"$work/hardening.log" 2>&1 ||
        { cat "$work/hardening.log"; fail "hardening of $elf"; }
    sed "s|$work/root||" "$work/hardening.log"
done

# Each package uses nothing it does not depend on, and depends on nothing it does not use. The libraries its ELF
# files need belong to packages of its Depends (kelmora's may also come through kelmora-cli's); every package of
# kelmora-cli's Depends gives one of those libraries (what kelmora loads at run time is checked once it runs,
# below); and no ELF file names a program it would run instead of a library, such as gsettings.
names() { sed 's/([^)]*)//g; s/[|,]/\n/g' <<<"$1" | awk 'NF {print $1}' | sort -u; }
# The package a file belongs to; dpkg knows some by their /lib name, others by their /usr/lib one.
owner() {
    local resolved candidate found
    resolved=$(readlink -f "$1")
    for candidate in "$1" "$resolved" "${1#/usr}" "${resolved#/usr}"; do
        found=$(dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1)
        [ -n "$found" ] && { echo "$found"; return 0; }
    done
    return 0 # a file no package holds (a cache, the locale archive)
}
needed_packages() {
    for elf in "$@"; do
        objdump -p "$elf" | awk '/NEEDED/ {print $2}' | while read -r lib; do
            [ -e "$root/lib/$triplet/kelmora/$lib" ] && continue
            path=$(ldconfig -p | awk -v lib="$lib" '$1 == lib && /x86-64|AArch64|64bit/ {print $NF; exit}')
            [ -n "$path" ] || path=$(ldconfig -p | awk -v lib="$lib" '$1 == lib {print $NF; exit}')
            [ -n "$path" ] || fail "$(basename "$elf") needs $lib, which no installed package gives"
            owner "$path"
        done
    done | sort -u
}
cli_elves=$(grep -v '/bin/kelmora$' <<<"$elves")
gui_elves=$(grep '/bin/kelmora$' <<<"$elves")
cli_needed=$(needed_packages $cli_elves)
gui_needed=$(needed_packages $gui_elves)
for package in $cli_needed; do
    names "$cli_depends" | grep -qx "$package" || fail "kelmora-cli uses $package without depending on it"
done
for package in $gui_needed; do
    names "$gui_depends, $cli_depends" | grep -qx "$package" || fail "kelmora uses $package without depending on it"
done
for package in $(names "$cli_depends"); do
    grep -qx "$package" <<<"$cli_needed" || fail "kelmora-cli depends on $package, which none of its files uses"
done
for elf in $elves; do
    called=$(strings -a "$elf" | grep -E '^(/usr)?(/s?bin/)?(gsettings|gdbus|dbus-send|qdbus6?|kwriteconfig[56]?|kreadconfig[56]?|xdg-settings|nmcli|iptables|nft|sudo|pkexec)( |$)' | head -3 || true)
    [ -z "$called" ] || fail "$(basename "$elf") names a program to run: $called"
done

# The manual pages render without a warning.
for page in kelmora kelmora-cli; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$root/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man $page: $warnings"
done
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$root/share/man/man1/kelmora-cli.1.gz" | grep -q 'systemctl --user enable' ||
    fail "man kelmora-cli does not tell about the user unit"

root_desktop="$root/share/applications/org.kelmora.Kelmora.desktop"
desktop-file-validate "$root_desktop" || fail "desktop entry"
grep -qx 'MimeType=x-scheme-handler/kelmora;' "$root_desktop" || fail "no kelmora:// handler"
appstreamcli validate --no-net "$root/share/metainfo/org.kelmora.Kelmora.metainfo.xml" || fail "AppStream"
[ -s "$root/share/icons/hicolor/256x256/apps/org.kelmora.Kelmora.png" ] || fail "no icon"
for data in geosite.db geoip.db geosite_list.txt geoip_list.txt; do
    [ -s "$root/share/kelmora/assets/data/$data" ] || fail "no $data"
done
for package in kelmora kelmora-cli; do
    grep -q 'This product includes GeoLite data created by MaxMind' "$root/share/doc/$package/copyright" ||
        fail "$package's copyright file lacks the GeoLite notice"
done

# Without a display both programs tell their version.
for program in kelmora kelmora-cli; do
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$root/bin/$program" --version) ||
        fail "$program --version"
    [ "$out" = "$program $version" ] || fail "$program --version says: $out"
done
env -u DISPLAY -u WAYLAND_DISPLAY "$root/bin/kelmora" --help | grep -q '^usage: kelmora' || fail "kelmora --help"

# A profile of the test's own; the programs run from the unpacked root, not from the build tree.
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export XDG_RUNTIME_DIR="$work/home/runtime" XDG_CACHE_HOME="$work/home/cache" GSETTINGS_BACKEND=memory
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
cli_program="$root/bin/kelmora-cli"
link='vless://8f4c1d52-3b8e-4c43-9d6f-0e5b7f6a2c11@127.0.0.1:10443?type=tcp&security=none#Пакет'
"$cli_program" parse "$link" | grep -q '"uuid":"8f4c1d52-3b8e-4c43-9d6f-0e5b7f6a2c11"' || fail "kelmora-cli parse"
"$cli_program" import "$link" >/dev/null || fail "kelmora-cli import"
"$cli_program" generate --out "$work/connection.json" >/dev/null || fail "kelmora-cli generate"
grep -q '"server_port": *10443' "$work/connection.json" || fail "generated document"

# The user unit, pointed at the unpacked root, verifies (its program and manual page exist), and its command
# connects until systemd's SIGTERM ends it in order.
unit="$work/unit/kelmora-cli.service"
mkdir -p "$work/unit"
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/bin/|" "$root/lib/systemd/user/kelmora-cli.service" >"$unit"
(cd "$work/unit" && MANPATH="$root/share/man" systemd-analyze verify ./kelmora-cli.service) ||
    fail "the user unit does not verify"
command=$(sed -n 's/^ExecStart=//p' "$unit")
# shellcheck disable=SC2086
$command >"$work/run.log" 2>&1 &
program_pid=$!
proxy_open() { (exec 3<>/dev/tcp/127.0.0.1/12334) 2>/dev/null; }
for _ in $(seq 300); do
    proxy_open && break
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
done
proxy_open || { cat "$work/run.log"; fail "the unit's command did not connect"; }
kill -TERM "$program_pid"
wait "$program_pid" || { cat "$work/run.log"; fail "the unit's command did not end cleanly on SIGTERM"; }
program_pid=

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
# What the running window program has loaded from outside the package (its Qt plugins and QML modules included)
# belongs to the packages it depends on, their own dependencies, those every system has (priority required), or
# what the two recommend (GNOME's GSettings
# backend, through which the proxy is set, is one); and each package of its
# Depends is loaded, except the two that only some actions load: Qt's fallback file dialog (the folder list model)
# and the SVG image plugin (application icons of an SVG icon theme).
# Fonts are the machine's own that fontconfig opens for fallbacks, not something the package needs.
loaded=$(awk '$6 ~ /^\// {print $6}' "/proc/$program_pid/maps" | sort -u | grep -v -e "^$work/" -e '^/usr/share/fonts/' ||
    true)
loaded_packages=$(for file in $loaded; do owner "$file"; done | sort -u)
# apt installs what a package recommends as well, so the closure follows Recommends too.
closure=$(apt-cache depends --recurse --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances \
    $(names "$gui_depends" | grep -v '^kelmora-cli$') $(names "$cli_depends") 2>/dev/null |
    awk '!/^ / {print} /Depends:|Recommends:/ {print $2}' | tr -d '<>' | sed 's/:.*//' | sort -u)
for package in $loaded_packages; do
    grep -qx "$package" <<<"$closure" || printf '%s\n' "${required[@]}" | grep -qx "$package" ||
        names "$(field "$gui" Recommends), $(field "$cli" Recommends)" | grep -qx "$package" ||
        fail "the running kelmora uses $package, which it does not depend on"
done
# A QML module without a plugin library of its own is read, not mapped: it counts as used when our QML, or the
# qmldir or QML of another module the program depends on (the Basic style's SelectionRectangle imports
# QtQuick.Shapes), imports it.
sources=$(cd "$(dirname "$0")/../.." && pwd)
qmldirs=$(for package in $(names "$gui_depends"); do
    dpkg -L "$package" 2>/dev/null | grep -E '/qmldir$|\.qml$' || true
done)
for package in $(names "$gui_depends"); do
    case "$package" in kelmora-cli | qml6-module-qt-labs-folderlistmodel | libqt6svg6) continue ;; esac
    grep -qx "$package" <<<"$loaded_packages" && continue
    imported=
    for uri in $(dpkg -L "$package" | grep '/qmldir$' | xargs -r awk '/^module / {print $2}'); do
        if grep -rqE "^import $uri( |$)" "$sources/src/ui/qml" ||
            { [ -n "$qmldirs" ] && grep -qE "^(import|depends) $uri( |$)" $qmldirs; }; then
            imported=yes
        fi
    done
    [ -n "$imported" ] || fail "kelmora depends on $package, which it does not load"
done
echo "linux packages: OK ($(basename "$cli"), $(basename "$gui"))"
