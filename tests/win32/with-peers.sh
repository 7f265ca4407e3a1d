#!/usr/bin/env bash
# Runs a Windows test program under wine next to the peers it talks to, on the host's 127.0.0.1 (wine's sockets are
# the host's):
#   - shadowsocks-libev's ss-server (aes-128-gcm): KELMORA_SS_PORT, KELMORA_SS_PASSWORD
#   - v2ray with a VLESS inbound over TLS, its certificate self-signed for localhost: KELMORA_VLESS_PORT,
#     KELMORA_VLESS_UUID, KELMORA_VLESS_CERTIFICATE (the PEM file)
#   - our Shadowsocks 2022 server (2022-blake3-chacha20-poly1305), the program that KELMORA_SS2022_PEER names:
#     KELMORA_SS2022_PORT, KELMORA_SS2022_KEY
#   - our gRPC tunnel server (the program KELMORA_GUN_PEER names) over TLS with the same certificate, its service
#     "tunnel" forwarded to a second v2ray's plain VLESS inbound: KELMORA_GUN_PORT
#
#   with-peers.sh WINE PROGRAM [ARGUMENTS...]
set -euo pipefail
wine=$1
shift

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# start_server VARIABLE LOG COMMAND...: starts a server on a port that nobody uses and puts the port in VARIABLE.
# "{port}" in its arguments, or in the file $config_template (written without its ".in"), becomes that port.
start_server() {
    local variable=$1 log=$2
    shift 2
    for _ in $(seq 20); do
        local port=$((20000 + RANDOM % 30000))
        listening "$port" && continue
        if [ -n "${config_template:-}" ]; then
            sed "s/{port}/$port/" "$config_template" >"${config_template%.in}"
        fi
        "${@//\{port\}/$port}" >"$log" 2>&1 &
        local pid=$!
        for _ in $(seq 50); do
            if listening "$port"; then
                pids+=("$pid")
                printf -v "$variable" %s "$port"
                return 0
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    echo "with-peers: $1 did not start:" >&2
    cat "$log" >&2
    return 1
}

password="kelmora-win32-$RANDOM$RANDOM"
uuid=b831381d-6324-4d53-ad4f-8cda48b30811
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout "$work/server.key" -out "$work/server.crt" 2>/dev/null
cat >"$work/v2ray.json.in" <<JSON
{"log": {"loglevel": "warning"},
 "inbounds": [{"listen": "127.0.0.1", "port": {port}, "protocol": "vless",
               "settings": {"clients": [{"id": "$uuid"}], "decryption": "none"},
               "streamSettings": {"network": "tcp", "security": "tls",
                                  "tlsSettings": {"certificates": [{"certificateFile": "$work/server.crt",
                                                                    "keyFile": "$work/server.key"}]}}}],
 "outbounds": [{"protocol": "freedom"}]}
JSON

start_server ss_port "$work/ss-server.log" ss-server -s 127.0.0.1 -p "{port}" -k "$password" -m aes-128-gcm -t 60
config_template="$work/v2ray.json.in" start_server vless_port "$work/v2ray.log" v2ray -config "$work/v2ray.json"

if [ -x "${KELMORA_SS2022_PEER:-}" ]; then
    ss2022_key=$(openssl rand -base64 32)
    start_server ss2022_port "$work/ss2022.log" "$KELMORA_SS2022_PEER" -method 2022-blake3-chacha20-poly1305 \
        -key "$ss2022_key" -listen "127.0.0.1:{port}"
    export KELMORA_SS2022_PORT=$ss2022_port KELMORA_SS2022_KEY=$ss2022_key
fi

if [ -x "${KELMORA_GUN_PEER:-}" ]; then
    cat >"$work/v2ray-plain.json.in" <<JSON
{"log": {"loglevel": "warning"},
 "inbounds": [{"listen": "127.0.0.1", "port": {port}, "protocol": "vless",
               "settings": {"clients": [{"id": "$uuid"}], "decryption": "none"},
               "streamSettings": {"network": "tcp"}}],
 "outbounds": [{"protocol": "freedom"}]}
JSON
    config_template="$work/v2ray-plain.json.in" start_server plain_port "$work/v2ray-plain.log" \
        v2ray -config "$work/v2ray-plain.json"
    start_server gun_port "$work/gun.log" "$KELMORA_GUN_PEER" -listen "127.0.0.1:{port}" -cert "$work/server.crt" \
        -key "$work/server.key" -route "tunnel=127.0.0.1:$plain_port"
    export KELMORA_GUN_PORT=$gun_port
fi

export KELMORA_SS_PORT=$ss_port KELMORA_SS_PASSWORD=$password
export KELMORA_VLESS_PORT=$vless_port KELMORA_VLESS_UUID=$uuid KELMORA_VLESS_CERTIFICATE=$work/server.crt
"$wine" "$@"
