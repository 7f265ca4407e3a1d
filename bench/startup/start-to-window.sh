#!/usr/bin/env bash
# Start to window: kelmora with an empty profile and with N configurations (KELMORA_BENCH_SIZE, default
# 10 000), each beside a bare Qt Quick window (bench_bare_window) started in the same run on the same
# virtual X server; the time from the start until the window is shown (best of KELMORA_BENCH_ROUNDS, default
# 3, the three taking turns in each round) and the peak resident memory a second later.
#   bench/startup/start-to-window.sh [BUILD_DIR]      (default build/)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
size=${KELMORA_BENCH_SIZE:-10000}
rounds=${KELMORA_BENCH_ROUNDS:-3}
work=$(mktemp -d /tmp/kelmora-start.XXXXXX)
number=$((500 + RANDOM % 200))
while [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=":$number"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || { echo "start-to-window: no virtual X server on $DISPLAY" >&2; exit 1; }

# Two profiles in the layout of kelmora-cli --profile: empty, and N configurations from a file import.
mkdir -p "$work/empty/data/Kelmora" "$work/empty/runtime" "$work/big/runtime"
chmod 700 "$work/empty/runtime" "$work/big/runtime"
python3 - "$size" >"$work/links.txt" <<'PY'
import sys
for i in range(int(sys.argv[1])):
    print(f"vless://0b1c2d3e-1111-2222-3333-{i:012d}@s{i}.example.com:443?type=tcp&security=tls&sni=s{i}.example.com#Server%20{i}")
PY
"$build/src/cli/kelmora-cli" --profile "$work/big" import --file "$work/links.txt" >/dev/null

# measure NAME TITLE COMMAND...: prints "<seconds> <peak KiB>" of one start.
measure() {
    local title=$1
    shift
    local start end pid peak
    start=$(date +%s%N)
    "$@" >"$work/program.log" 2>&1 &
    pid=$!
    until xdotool search --onlyvisible --name "$title" >/dev/null 2>&1; do
        kill -0 "$pid" 2>/dev/null || { echo "start-to-window: $* ended without a window:" >&2; cat "$work/program.log" >&2; exit 1; }
        sleep 0.01
    done
    end=$(date +%s%N)
    sleep 1
    peak=$(sed -n 's/^VmHWM:\s*\([0-9]*\) kB/\1/p' "/proc/$pid/status")
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    echo "$(( (end - start) / 1000000 )) $peak"
}
kelmora_in() { # profile folder
    exec env HOME="$1" XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config" XDG_CACHE_HOME="$1/cache" \
        XDG_RUNTIME_DIR="$1/runtime" "$build/src/app/kelmora"
}
# take LABEL TITLE COMMAND...: one start, kept as LABEL's best time and highest peak so far.
bare_ms=999999 bare_kib=0 empty_ms=999999 empty_kib=0 big_ms=999999 big_kib=0
take() {
    local label=$1 title=$2
    shift 2
    local m k best peak
    read -r m k < <(measure "$title" "$@")
    best=${label}_ms peak=${label}_kib
    [ "$m" -lt "${!best}" ] && printf -v "$best" %s "$m"
    [ "$k" -gt "${!peak}" ] && printf -v "$peak" %s "$k"
    return 0
}
# The three take turns in each round, so that a slow spell of the shared machine falls on all of them
# rather than on the one whose rounds it happened to meet.
for _ in $(seq "$rounds"); do
    take bare '^Bare window$' "$build/bench/startup/bench_bare_window"
    take empty '^Kelmora$' kelmora_in "$work/empty"
    take big '^Kelmora$' kelmora_in "$work/big"
done
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
echo "bare Qt Quick window:        ${bare_ms} ms, peak ${bare_kib} KiB"
echo "kelmora, empty profile:      ${empty_ms} ms ($(ratio "$empty_ms" "$bare_ms")x the bare window), peak ${empty_kib} KiB"
echo "kelmora, ${size} configurations: ${big_ms} ms ($(ratio "$big_ms" "$bare_ms")x the bare window), peak ${big_kib} KiB ($(ratio "$big_kib" "$empty_kib")x the empty profile)"
