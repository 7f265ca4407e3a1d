#!/usr/bin/env bash
# Tab round trips: kelmora with N configurations (KELMORA_BENCH_SIZE, default 100 000) on a virtual X
# server; the resident memory once the connection lists are read, then after each of
# KELMORA_BENCH_TRIPS (default 10) Settings -> Connection round trips made with real clicks on the
# navigation bar, with the ratio of the last figure to the first. The program's interface inspector tells
# where the tabs are and when each screen is shown, and how many full reads of the records were made.
#   bench/startup/tab-round-trips.sh [BUILD_DIR]      (default build/)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
size=${KELMORA_BENCH_SIZE:-100000}
trips=${KELMORA_BENCH_TRIPS:-10}
work=$(mktemp -d /tmp/kelmora-tabs.XXXXXX)
number=$((700 + RANDOM % 200))
while [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=":$number"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || { echo "tab-round-trips: no virtual X server on $DISPLAY" >&2; exit 1; }

mkdir -p "$work/big/runtime"
chmod 700 "$work/big/runtime"
python3 - "$size" >"$work/links.txt" <<'PY'
import sys
for i in range(int(sys.argv[1])):
    print(f"vless://0b1c2d3e-1111-2222-3333-{i:012d}@s{i}.example.com:443?type=tcp&security=tls&sni=s{i}.example.com#Server%20{i}")
PY
"$build/src/cli/kelmora-cli" --profile "$work/big" import --file "$work/links.txt" >/dev/null

inspector="$work/inspector.sock"
p=$work/big
env HOME="$p" XDG_DATA_HOME="$p/data" XDG_CONFIG_HOME="$p/config" XDG_CACHE_HOME="$p/cache" \
    XDG_RUNTIME_DIR="$p/runtime" KELMORA_UI_INSPECTOR="$inspector" GSETTINGS_BACKEND=memory \
    "$build/src/app/kelmora" >"$work/program.log" 2>&1 &
pid=$!

# ask WHAT [ARG]: "wait NAME" until an item of that object name is shown, then prints its centre;
# "gone NAME" until none is; "figure KEY" prints a figure of the inspector's answer.
ask() {
    python3 - "$inspector" "$@" <<'PY'
import json, socket, sys, time
path, what, arg = sys.argv[1], sys.argv[2], sys.argv[3]
def snapshot():
    try:
        s = socket.socket(socket.AF_UNIX)
        s.connect(path)
        s.sendall(b"items\n")
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            data += chunk
        return json.loads(data)
    except (OSError, ValueError):
        return None
deadline = time.time() + 300
while time.time() < deadline:
    answer = snapshot()
    if answer is not None:
        if what == "figure":
            print(answer.get(arg, "?")); sys.exit(0)
        items = [i for w in answer["windows"] for i in w["items"] if i.get("name") == arg]
        if what == "wait" and items:
            r = items[0]["rect"]
            print(r["x"] + r["width"] // 2, r["y"] + r["height"] // 2); sys.exit(0)
        if what == "gone" and not items:
            sys.exit(0)
    time.sleep(0.05)
sys.exit(f"tab-round-trips: gave up waiting ({what} {arg})")
PY
}
rss() {
    sleep 1
    sed -n 's/^VmRSS:\s*\([0-9]*\) kB/\1/p' "/proc/$pid/status"
}
click() { # NAME
    local x y
    read -r x y < <(ask wait "$1")
    xdotool mousemove "$x" "$y" click 1
}

ask wait connectButton >/dev/null
ask gone listsLoading
first=$(rss)
passes=$(ask figure recordPasses)
echo "after start:        $((first / 1024)) MiB, $passes full reads of the records"
last=$first
for trip in $(seq "$trips"); do
    click tab/settings
    ask wait logs >/dev/null
    click tab/connection
    ask wait connectButton >/dev/null
    ask gone listsLoading
    last=$(rss)
    printf 'after %2d round trips: %d MiB, %s full reads, %s screens on the stack\n' "$trip" $((last / 1024)) \
        "$(ask figure recordPasses)" "$(ask figure screens)"
done
echo "${size} configurations: $((last / 1024)) MiB after ${trips} round trips | $((first / 1024)) MiB after start | ratio $(python3 -c "print(f'{$last / $first:.2f}')")"
