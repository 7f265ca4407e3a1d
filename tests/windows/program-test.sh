#!/usr/bin/env bash
# The Windows program as a user meets it, under wine on a virtual X server of its own, in a fresh wine prefix:
#   installer   the installer runs silently; the program, its Start-menu shortcut and kelmora:// are in place
#   window      the installed kelmora.exe shows its window "Kelmora"; a second start hands a kelmora://import/
#               link over through the pipe, the confirmation is answered by keyboard, and the store holds the
#               configuration
#   cli         kelmora-cli.exe on a profile under a Cyrillic folder imports a link, and `run` carries a request
#               through libcore.dll to a Debian v2ray on loopback (seen in v2ray's access log); in a console
#               (code page 866) its Cyrillic output reads as it is
#   uninstall   the uninstaller removes the program, the shortcut, the scheme and the working folder in %TEMP%, and
#               keeps the user's data
#   running     an install over a running, connected Kelmora ends it the orderly way first (its system proxy given
#               back) and leaves a program that starts; an uninstall while it runs removes every file
#   qr          the "QR-код" dialog of a configuration row shows a code; shown on the screen beside the window, it
#               comes back through "Импорт QR-кода с экрана" as a second, equal configuration
#   wintun      tunnel mode without wintun.dll: the window offers to fetch it; from a loopback HTTPS server
#               serving a zip of our own (the test build kelmora-test-overrides.exe of the build folder, the only
#               one that takes another address), a wrong checksum is refused in Russian with nothing written,
#               the right one puts wintun.dll and its licence in the program's folder; the core's refusal of that
#               DLL is shown in Russian, its words in the log
#
#   program-test.sh <package folder> [case...]     (scripts/package-windows writes the package folder)
set -euo pipefail
package=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
shift
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(installer window cli uninstall running qr wintun)

installer=$(ls "$package"/Kelmora-*-windows-x64-setup.exe)
work=$(mktemp -d /tmp/kelmora-wine.XXXXXX)
# No menu builder: it would write desktop entries into the home folder of whoever runs the tests.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wineserver -k 2>/dev/null || true
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
passed=0
fail() { echo "FAIL [$current]: $*" >&2; failures=$((failures + 1)); return 1; }
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
wait_for() { # tries command...: true once the command succeeds, within tries × 0.2 s
    local tries=$1
    shift
    for _ in $(seq "$tries"); do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}

display=:$((300 + $$ % 400))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
wait_for 50 xdpyinfo -display "$display" >/dev/null 2>&1 || { echo "no Xvfb" >&2; exit 1; }
wineboot -i >"$work/wineboot.log" 2>&1
user_dir="$WINEPREFIX/drive_c/users/$(id -un)"
install_dir="$user_dir/AppData/Local/Programs/Kelmora"
shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Kelmora.lnk"
store="$user_dir/AppData/Roaming/Kelmora/preferences.sqlite"

uuid=b831381d-6324-4d53-ad4f-8cda48b30811
link() { echo "vless://$uuid@127.0.0.1:$1?type=tcp&security=none#$2"; }

run_installer() {
    wine "$installer" /S >"$work/installer.log" 2>&1 || fail "the installer failed" || return 1
    [ -f "$install_dir/kelmora.exe" ] && [ -f "$install_dir/kelmora-cli.exe" ] &&
        [ -f "$install_dir/assets/data/libcore.dll" ] && [ -f "$install_dir/plugins/platforms/qwindows.dll" ] ||
        fail "the program is not installed in $install_dir" || return 1
    [ -f "$shortcut" ] || fail "no Start-menu shortcut" || return 1
    wine reg query 'HKCU\Software\Classes\kelmora\shell\open\command' >"$work/scheme.txt" 2>&1 ||
        fail "kelmora:// is not registered" || return 1
    grep -q 'kelmora.exe" "%1"' "$work/scheme.txt" || fail "kelmora:// command: $(cat "$work/scheme.txt")"
}

case_installer() { run_installer; }

case_window() {
    [ -f "$install_dir/kelmora.exe" ] || run_installer || return 1
    wine "$install_dir/kelmora.exe" >"$work/kelmora.log" 2>&1 &
    local program=$!
    pids+=("$program")
    wait_for 300 xdotool search --name '^Kelmora$' >/dev/null 2>&1 ||
        { cat "$work/kelmora.log" >&2; fail "no window titled Kelmora"; return 1; }
    # Drawn, not an empty frame: the window's picture has the many colours of text and controls.
    local window geometry
    window=$(xdotool search --name '^Kelmora$' | head -1)
    sleep 3
    eval "$(xdotool getwindowgeometry --shell "$window")"
    geometry="${WIDTH}x${HEIGHT}+${X}+${Y}"
    import -window root -crop "$geometry" +repage "$work/window.png"
    local colours
    colours=$(convert "$work/window.png" -format %k info:)
    [ "$colours" -ge 50 ] || { cp "$work/window.png" /tmp/kelmora-wine-window.png; 
        fail "the window shows $colours colours: nothing drawn (picture in /tmp/kelmora-wine-window.png)"; return 1; }
    # The payload is taken exactly as it stands after the prefix (no percent-decoding), as on Linux.
    local payload
    payload=$(link 443 'Из ссылки')
    timeout 60 wine "$install_dir/kelmora.exe" "kelmora://import/$payload" >"$work/second.log" 2>&1 ||
        { cat "$work/second.log" >&2; fail "the second start did not hand the link over"; return 1; }
    # The confirmation appears over the window: its picture changes.
    sleep 2
    import -window root -crop "$geometry" +repage "$work/confirm.png"
    local changed
    changed=$(compare -metric AE "$work/window.png" "$work/confirm.png" null: 2>&1 || true)
    [ "${changed%%.*}" -gt 1000 ] 2>/dev/null || { cp "$work/confirm.png" /tmp/kelmora-wine-confirm.png;
        fail "no confirmation appeared ($changed pixels changed)"; return 1; }
    # The confirmation: Tab moves from "Отмена" to "Да", space presses it.
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window" 2>/dev/null || true
    xdotool key --window "$window" Tab
    xdotool key --window "$window" space
    stored() { wine "$install_dir/kelmora-cli.exe" list configs 2>/dev/null | grep -q "Из ссылки"; }
    wait_for 50 stored && return 0
    import -window root -crop "$geometry" +repage /tmp/kelmora-wine-answered.png
    cp "$work/confirm.png" /tmp/kelmora-wine-confirm.png
    fail "the store does not hold the handed-over configuration (pictures: /tmp/kelmora-wine-confirm.png," \
        "/tmp/kelmora-wine-answered.png)"
}

case_cli() {
    [ -f "$install_dir/kelmora-cli.exe" ] || run_installer || return 1
    # v2ray with a plain VLESS inbound, and an origin server, both on loopback.
    local v2ray_port origin_port
    for _ in $(seq 20); do
        v2ray_port=$((20000 + RANDOM % 20000))
        listening "$v2ray_port" || break
    done
    cat >"$work/v2ray.json" <<JSON
{"log": {"loglevel": "warning", "access": "$work/access.log"},
 "inbounds": [{"listen": "127.0.0.1", "port": $v2ray_port, "protocol": "vless",
               "settings": {"clients": [{"id": "$uuid"}], "decryption": "none"}}],
 "outbounds": [{"protocol": "freedom"}]}
JSON
    v2ray -config "$work/v2ray.json" >"$work/v2ray.log" 2>&1 &
    pids+=($!)
    mkdir -p "$work/www" && echo "kelmora over wine" >"$work/www/index.txt"
    for _ in $(seq 20); do
        origin_port=$((40000 + RANDOM % 20000))
        listening "$origin_port" || break
    done
    python3 -m http.server "$origin_port" --bind 127.0.0.1 --directory "$work/www" >"$work/origin.log" 2>&1 &
    pids+=($!)
    wait_for 150 listening "$v2ray_port" && wait_for 150 listening "$origin_port" ||
        { cat "$work/v2ray.log" >&2; fail "the peers did not start"; return 1; }

    local profile='C:\users\Public\Профиль Кельморы'
    local cli=(wine "$install_dir/kelmora-cli.exe" --profile "$profile")
    "${cli[@]}" import "$(link "$v2ray_port" 'Кириллица')" >"$work/import.log" 2>&1 ||
        { cat "$work/import.log" >&2; fail "import on a Cyrillic profile"; return 1; }
    [ -f "$WINEPREFIX/drive_c/users/Public/Профиль Кельморы/data/Kelmora/preferences.sqlite" ] ||
        fail "the store is not in the Cyrillic profile folder" || return 1
    "${cli[@]}" run >"$work/run.log" 2>&1 &
    local run=$!
    pids+=("$run")
    wait_for 150 listening 12334 || { cat "$work/run.log" >&2; fail "run did not open the proxy port"; return 1; }
    local body
    body=$(curl -sS --max-time 20 -x http://127.0.0.1:12334 "http://localhost:$origin_port/index.txt" 2>&1) ||
        { cat "$work/run.log" >&2; fail "no answer through the proxy: $body"; return 1; }
    [ "$body" = "kelmora over wine" ] || fail "through the proxy came: $body" || return 1
    wait_for 25 grep -q "localhost:$origin_port" "$work/access.log" ||
        fail "v2ray's access log does not show the request" || return 1
    # The log lines begin with the UTC offset as on Linux ("+0000 2026-..."), not the zone's name.
    grep -qE '^[+-][0-9]{4} [0-9]{4}-[0-9]{2}-[0-9]{2} ' "$work/run.log" ||
        fail "the log lines do not begin with the UTC offset: $(head -1 "$work/run.log")" || return 1
    kill "$run" 2>/dev/null || true
    wait "$run" 2>/dev/null || true

    # In a console (code page 866) the Cyrillic name reads as it is; through a pipe it is UTF-8, as above.
    x86_64-w64-mingw32-gcc -O2 -municode -o "$work/console-capture.exe" "$here/console-capture.c" ||
        fail "the console helper did not build" || return 1
    wine "$work/console-capture.exe" 'C:\console.txt' \
        "\"$(winepath -w "$install_dir/kelmora-cli.exe")\" --profile \"$profile\" list configs" >/dev/null 2>&1 ||
        fail "kelmora-cli in a console failed" || return 1
    grep -q 'Кириллица' "$WINEPREFIX/drive_c/console.txt" ||
        fail "the console shows: $(cat "$WINEPREFIX/drive_c/console.txt")" || return 1
}

case_uninstall() {
    [ -f "$install_dir/uninstall.exe" ] || run_installer || return 1
    mkdir -p "$(dirname "$store")" && [ -f "$store" ] || touch "$store"
    # The working folder in %TEMP% (the document, the geo databases) goes with the program.
    local temp_dir
    temp_dir=$(winepath -u "$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')")/Kelmora
    mkdir -p "$temp_dir" && touch "$temp_dir/connection.json"
    wineserver -k 2>/dev/null || true
    wine "$install_dir/uninstall.exe" /S >"$work/uninstall.log" 2>&1 || fail "the uninstaller failed" || return 1
    # The uninstaller runs from a copy of itself and returns at once.
    wait_for 100 test ! -e "$install_dir/kelmora.exe" || fail "the program is still installed" || return 1
    wait_for 25 test ! -e "$shortcut" || fail "the shortcut is still there" || return 1
    if wine reg query 'HKCU\Software\Classes\kelmora' >/dev/null 2>&1; then fail "kelmora:// is still registered"; return 1; fi
    [ -f "$store" ] || fail "the user's data was removed"
    wait_for 25 test ! -e "$temp_dir" || fail "the working folder is still in %TEMP%: $temp_dir"
}

# The interface inspector of a program started with KELMORA_UI_INSPECTOR=$inspector_pipe, through a helper that
# opens its named pipe from inside wine.
inspector_pipe='\\.\pipe\kelmora-test-inspector'
ui() { KELMORA_INSPECT_EXE="$work/inspect-pipe.exe" python3 "$here/wine_ui.py" "$inspector_pipe" "$@"; }
build_inspector() {
    [ -f "$work/inspect-pipe.exe" ] ||
        x86_64-w64-mingw32-gcc -O2 -municode -o "$work/inspect-pipe.exe" "$here/inspect-pipe.c"
}

# The test authority of tests/data/tls in the prefix's root store, which schannel (Qt's TLS under wine) trusts: a
# registry certificate entry is its SHA-1 thumbprint holding the certificate as property 32 of a serialised store.
trust_test_authority() {
    local entry
    entry=$(python3 - "$here/../data/tls/ca.pem" <<'PY'
import base64, hashlib, struct, sys
pem = open(sys.argv[1]).read()
der = base64.b64decode("".join(l for l in pem.splitlines() if l and not l.startswith("-----")))
print(hashlib.sha1(der).hexdigest().upper(), (struct.pack("<III", 32, 1, len(der)) + der).hex())
PY
) || return 1
    wine reg add "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\${entry%% *}" /v Blob \
        /t REG_BINARY /d "${entry#* }" /f >/dev/null 2>&1
}

case_wintun() {
    local test_exe="$package/../kelmora-test-overrides.exe"
    [ -f "$test_exe" ] || fail "no $test_exe (scripts/package-windows builds it)" || return 1
    build_inspector || fail "the inspector helper did not build" || return 1
    # The program, portable, in a folder of its own, with the test build beside it; no wintun.dll.
    local program="$WINEPREFIX/drive_c/KelmoraTest"
    rm -rf "$program" && cp -r "$package/stage/Kelmora" "$program" && cp "$test_exe" "$program/"
    [ ! -e "$program/wintun.dll" ] || fail "the package carries wintun.dll" || return 1
    # A zip laid out as Wintun's release, with a DLL of ours (it has none of Wintun's entries).
    mkdir -p "$work/zip/wintun/bin/amd64" "$work/zip/wintun/bin/x86"
    echo 'int __declspec(dllexport) kelmora_test_library(void) { return 1; }' >"$work/testdll.c"
    x86_64-w64-mingw32-gcc -shared -o "$work/zip/wintun/bin/amd64/wintun.dll" "$work/testdll.c"
    echo "x86" >"$work/zip/wintun/bin/x86/wintun.dll"
    echo "Prebuilt Binaries License (test copy)" >"$work/zip/wintun/LICENSE.txt"
    (cd "$work/zip" && zip -qr ../wintun-test.zip wintun)
    local sha
    sha=$(sha256sum "$work/wintun-test.zip" | cut -d' ' -f1)
    local port
    for _ in $(seq 20); do
        port=$((20000 + RANDOM % 20000))
        listening "$port" || break
    done
    mkdir -p "$work/www/builds" && cp "$work/wintun-test.zip" "$work/www/builds/"
    python3 - "$port" "$work/www" "$here/../data/tls" >"$work/https.log" 2>&1 <<'PY' &
import functools, http.server, ssl, sys
port, root, tls = int(sys.argv[1]), sys.argv[2], sys.argv[3]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(tls + "/server.pem", tls + "/server.key")
server = http.server.ThreadingHTTPServer(("127.0.0.1", port),
                                         functools.partial(http.server.SimpleHTTPRequestHandler, directory=root))
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
PY
    pids+=($!)
    wait_for 50 listening "$port" || { cat "$work/https.log" >&2; fail "the HTTPS server did not start"; return 1; }

    trust_test_authority || fail "the test authority is not in the prefix's root store" || return 1
    local cli=(wine "$program/kelmora-cli.exe")
    "${cli[@]}" import "$(link 443 'Туннель')" >"$work/wintun-import.log" 2>&1 &&
        "${cli[@]}" select "$("${cli[@]}" list configs | python3 -c 'import json,sys; print(json.loads(sys.stdin.readline())["id"])')" \
            >>"$work/wintun-import.log" 2>&1 &&
        "${cli[@]}" settings set pref_vpn_mode tunnel >>"$work/wintun-import.log" 2>&1 ||
        { cat "$work/wintun-import.log" >&2; fail "the configuration and the tunnel mode were not set"; return 1; }

    start_test_program() { # sha256: the program with the test source, until its connect button shows
        KELMORA_UI_INSPECTOR="$inspector_pipe" KELMORA_TEST_WINTUN_URL="https://127.0.0.1:$port/builds/wintun-test.zip" \
            KELMORA_TEST_WINTUN_SHA256="$1" \
            wine "$program/kelmora-test-overrides.exe" >>"$work/wintun-program.log" 2>&1 &
        pids+=($!)
        ui wait connectButton 90 >/dev/null || { cat "$work/wintun-program.log" >&2; fail "no connect button"; return 1; }
    }
    ask_and_fetch() {
        ui click connectButton >/dev/null || return 1
        ui wait '~Загрузить официальный выпуск Wintun 0.14.1' 30 >/dev/null ||
            { ui dump >&2; fail "no question about fetching Wintun"; return 1; }
        ui click wintunFetchButton >/dev/null
    }

    # A wrong checksum: refused, in Russian, with nothing written.
    start_test_program "$(printf '%064d' 0)" || return 1
    ask_and_fetch || return 1
    local said
    said=$(ui wait '~не совпадает с опубликованным' 60) ||
        { ui dump >&2; cat "$work/wintun-program.log" >&2; fail "no refusal of the wrong checksum"; return 1; }
    [[ $said == *"Ничего не записано"* ]] || fail "the refusal does not say nothing was written: $said" || return 1
    [ ! -e "$program/wintun.dll" ] && [ ! -e "$program/wintun-LICENSE.txt" ] ||
        fail "files were written after a wrong checksum: $(ls "$program")" || return 1
    ui click wintunCloseButton >/dev/null
    ui gone wintunText 10 || fail "the dialog did not close" || return 1
    wineserver -k 2>/dev/null || true

    # The right checksum: wintun.dll and its licence in place; then the core refuses this DLL, in Russian.
    start_test_program "$sha" || return 1
    ask_and_fetch || return 1
    wait_for 150 test -f "$program/wintun.dll" || { ui dump >&2; fail "wintun.dll was not put in place"; return 1; }
    cmp -s "$program/wintun.dll" "$work/zip/wintun/bin/amd64/wintun.dll" ||
        fail "the DLL in place is not the archive's amd64 one" || return 1
    cmp -s "$program/wintun-LICENSE.txt" "$work/zip/wintun/LICENSE.txt" || fail "no licence beside wintun.dll" || return 1
    said=$(ui wait '~wintun.dll в папке программы не подходит' 60) ||
        { ui dump >&2; cat "$work/wintun-program.log" >&2; fail "the core's refusal was not shown in Russian"; return 1; }
    grep -q "lacks the Wintun entries" "$work/wintun-program.log" ||
        fail "the core's own words are not in the log" || return 1
    grep -q "test build: the Authenticode signature check is skipped" "$work/wintun-program.log" ||
        fail "the skipped signature check is not logged" || return 1
    wineserver -k 2>/dev/null || true
}

proxy_enabled() {
    wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings' /v ProxyEnable 2>/dev/null |
        grep -q 'ProxyEnable.*0x1'
}
start_installed() { # log: the installed program with the inspector, until its connect button shows
    KELMORA_UI_INSPECTOR="$inspector_pipe" wine "$install_dir/kelmora.exe" >"$work/$1" 2>&1 &
    pids+=($!)
    ui wait connectButton 90 >/dev/null || { cat "$work/$1" >&2; fail "the installed program shows no window"; return 1; }
}

case_running() {
    [ -f "$install_dir/kelmora.exe" ] || run_installer || return 1
    build_inspector || fail "the inspector helper did not build" || return 1
    wineserver -k 2>/dev/null || true
    local cli=(wine "$install_dir/kelmora-cli.exe")
    "${cli[@]}" import "$(link 443 'Работает')" >"$work/running-import.log" 2>&1 &&
        "${cli[@]}" select "$("${cli[@]}" list configs | python3 -c 'import json,sys; print(json.loads(sys.stdin.readline())["id"])')" \
            >>"$work/running-import.log" 2>&1 || { cat "$work/running-import.log" >&2; fail "no configuration"; return 1; }
    start_installed running-1.log || return 1
    ui click connectButton >/dev/null
    wait_for 150 proxy_enabled || { ui dump >&2; cat "$work/running-1.log" >&2; fail "the connection set no system proxy"; return 1; }

    # The installer, silent, while the program runs connected.
    timeout 120 wine "$installer" /S >"$work/installer-2.log" 2>&1 || fail "the installer over the running program failed" || return 1
    if proxy_enabled; then fail "the system proxy still points at the ended program"; return 1; fi
    grep -q "Asked to end by another start" "$work/running-1.log" || fail "the program was not asked to end" || return 1
    [ -f "$install_dir/Qt6Core.dll" ] && [ -d "$install_dir/qml/QtQuick" ] && [ -f "$install_dir/plugins/platforms/qwindows.dll" ] ||
        fail "the installed program is incomplete" || return 1
    start_installed running-2.log || return 1

    # The uninstaller while it runs: the program ends first, and nothing of it stays.
    wine "$install_dir/uninstall.exe" /S >"$work/uninstall-2.log" 2>&1 || fail "the uninstaller failed" || return 1
    wait_for 150 test ! -e "$install_dir" ||
        fail "the uninstaller left $(find "$install_dir" -type f | wc -l) files behind" || return 1
    if wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelmora' >/dev/null 2>&1; then
        fail "the uninstall entry is still there"; return 1
    fi
    wineserver -k 2>/dev/null || true
}

case_qr() {
    # A program built without the QR code reader (install-mingw-qr.sh not yet run with quirc) has no QR import.
    local missing
    missing=$(sed -n 's/^KELMORA_MISSING_QR_[A-Z]*:INTERNAL=//p' "$package/../CMakeCache.txt" 2>/dev/null | grep . || true)
    if [ -n "$missing" ]; then
        [ "${CI:-}" != true ] || fail "$missing" || return 1
        echo "skipped [qr]: $missing"
        return 0
    fi
    [ -f "$install_dir/kelmora.exe" ] || run_installer || return 1
    build_inspector || fail "the inspector helper did not build" || return 1
    wineserver -k 2>/dev/null || true
    local cli=(wine "$install_dir/kelmora-cli.exe" --profile 'C:\users\Public\QR')
    local original
    original=$(link 8443 'Код с экрана')
    "${cli[@]}" import "$original" >"$work/qr-import.log" 2>&1 || { cat "$work/qr-import.log" >&2; fail "import"; return 1; }
    # The window program on the same profile as the CLI: the store of the user's own folder.
    local store_dir="$user_dir/AppData/Roaming/Kelmora"
    mkdir -p "$store_dir" && cp "$WINEPREFIX/drive_c/users/Public/QR/data/Kelmora/preferences.sqlite" "$store_dir/"
    KELMORA_UI_INSPECTOR="$inspector_pipe" wine "$install_dir/kelmora.exe" >"$work/qr-program.log" 2>&1 &
    pids+=($!)
    ui wait '~Код с экрана' 90 >/dev/null || { cat "$work/qr-program.log" >&2; fail "the configuration is not listed"; return 1; }
    ui rightclick '~Код с экрана' >/dev/null
    ui click '~QR-код' 10 >/dev/null || { ui dump >&2; fail "no \"QR-код\" in the row's menu"; return 1; }
    local crop
    crop=$(ui rect qrImage 15) || { ui dump >&2; fail "the dialog shows no code"; return 1; }
    sleep 1 # the dialog's opening animation
    import -window root -crop "$crop" +repage "$work/code.png"
    ui click closeButton >/dev/null
    ui gone qrImage 10 || fail "the code's dialog did not close" || return 1
    # The picture shown by another program beside the window, then read from the screen.
    local window_x window_width
    eval "$(xdotool getwindowgeometry --shell "$(xdotool search --name '^Kelmora$' | head -1)" | sed 's/^/window_/')"
    display -geometry "+$((window_X + window_WIDTH + 20))+20" "$work/code.png" &
    pids+=($!)
    xdotool search --sync --onlyvisible --name code.png >/dev/null
    sleep 0.5
    ui click importMenu >/dev/null
    ui click '~Импорт QR-кода с экрана' 10 >/dev/null || { ui dump >&2; fail "no QR import in the import menu"; return 1; }
    ui wait '~Успешно' 30 >/dev/null || { ui dump >&2; cat "$work/qr-program.log" >&2; fail "the shown code was not imported"; return 1; }
    wineserver -k 2>/dev/null || true
    local links
    links=$(wine "$install_dir/kelmora-cli.exe" list configs 2>/dev/null | python3 -c '
import json, sys
print(len([line for line in sys.stdin if line.strip()]))')
    [ "$links" = 2 ] || fail "the store holds $links configurations after the QR import, not 2" || return 1
    local ids exported first=""
    ids=$(wine "$install_dir/kelmora-cli.exe" list configs 2>/dev/null | python3 -c '
import json, sys
print(" ".join(json.loads(line)["id"] for line in sys.stdin if line.strip()))')
    for id in $ids; do
        exported=$(wine "$install_dir/kelmora-cli.exe" export "$id" 2>/dev/null | tr -d '\r')
        [ -n "$first" ] || first=$exported
        [ -n "$exported" ] && [ "$exported" = "$first" ] || fail "the imported configuration differs: $exported, not $first" || return 1
    done
    [[ $first == *"@127.0.0.1:8443"* ]] || fail "the configuration's link is $first" || return 1
}

for current in "${cases[@]}"; do
    if "case_$current"; then
        echo "ok: $current"
        passed=$((passed + 1))
    else
        [ "$failures" -gt 0 ] || failures=1
    fi
done
echo "windows program: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
