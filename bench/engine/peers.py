#!/usr/bin/env python3
"""The engine beside the reference clients, each in a process of its own, through the same servers on loopback.

For every path in PATHS the engine (kelmora_engine_runner with a mixed inbound) and the path's reference clients
(the Debian v2ray as a client, ss-local, the trojan client) each run as a separate process with a SOCKS5 port; the
servers (v2ray inbounds, ss-server, the trojan server, the Go peers for REALITY and Shadowsocks 2022) and the
origin (nginx, a large file over HTTP and HTTPS) run beside them on 127.0.0.1. Per path and client:

  throughput     N transfers of SIZE bytes from the origin (curl through the client), clients in rotated order
                 every round; the median
  CPU per GiB    user + system time of the client's process (/proc/PID/stat) during those transfers
  first byte     new connection, SOCKS5, a GET of 1 KiB, until its first byte (HTTP and HTTPS origin); the median
  opening        CONNECTIONS connections opened one after the other, each with one GET answered, all kept open
  memory         the client's resident memory before, with those connections open, and after they closed

Printed as a table with the ratios to the path's first reference (v2ray) and, for CPU per GiB, to the crypto
floor: the cipher's own cost per GiB on one core (`openssl speed -evp`, measured in the same run).

  peers.py [--full] [--size BYTES] [--count N] [--connections N] [--first-byte N] [--path TEXT] [--markdown FILE]

The quick default (256 MiB x 3) runs in a few minutes; --full is 5 x 1 GiB. A new path is one entry of PATHS.
"""

import argparse
import datetime
import json
import os
import platform
import resource
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time

UUID = "b831381d-6324-4d53-ad4f-8cda48b30811"
PASSWORD = "bench-password-1"
SS2022_KEY = "q83vEjRWeJCrze8SNFZ4kA=="  # 16 bytes, 2022-blake3-aes-128-gcm
REALITY_SHORT_ID = "0123456789abcdef"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
GIB = float(1 << 30)
MIB = float(1 << 20)


# ---------------------------------------------------------------------------------------------------------------
# The paths. `server` names what the clients connect to: ("v2ray", inbound) is one inbound of the shared v2ray
# server, ("ss-server", method), ("trojan",), ("reality",) and ("ss2022", method) a process of their own. `engine`
# and the references give the client's settings from the server's port and the run's context (certificate,
# REALITY key). `floor` is the cipher whose one-core cost is the floor of the client's CPU per GiB.

def tls_engine(ctx):
    return {"enabled": True, "server_name": "localhost", "insecure": False, "certificate_path": ctx["cert"]}


def tls_v2ray(ctx, network="tcp", extra=None):
    settings = {"network": network, "security": "tls",
                "tlsSettings": {"serverName": "localhost",
                                "certificates": [{"usage": "verify", "certificateFile": ctx["cert"]}]}}
    settings.update(extra or {})
    return settings


def tls_v2ray_server(ctx, network="tcp", extra=None):
    settings = {"network": network, "security": "tls",
                "tlsSettings": {"certificates": [{"certificateFile": ctx["cert"], "keyFile": ctx["key"]}]}}
    settings.update(extra or {})
    return settings


def vless_inbound(stream):
    return {"protocol": "vless", "settings": {"clients": [{"id": UUID}], "decryption": "none"},
            "streamSettings": stream}


def vless_v2ray(port, stream):
    return {"protocol": "vless",
            "settings": {"vnext": [{"address": "127.0.0.1", "port": port,
                                    "users": [{"id": UUID, "encryption": "none"}]}]},
            "streamSettings": stream}


def ss_v2ray(method):
    return lambda port, ctx: {"protocol": "shadowsocks", "settings": {"servers": [
        {"address": "127.0.0.1", "port": port, "method": method, "password": PASSWORD}]}}


def ss_path(name, method, floor, server=None):
    return {"name": name, "server": server or ("ss-server", method),
            "engine": lambda port, ctx: {"type": "shadowsocks", "method": method, "password": PASSWORD},
            "references": {"v2ray": ss_v2ray(method), "ss-local": lambda port, ctx: method},
            "floor": floor}


def ss_v2ray_server(name, method, floor):
    # ss-server takes one connection on one thread and caps every client at its own speed (aes-128-gcm about 190
    # MiB/s here); v2ray's inbound does not, so the clients are compared through it as well.
    return ss_path(name, method, floor, ("v2ray", {"protocol": "shadowsocks", "settings": {
        "method": method, "password": PASSWORD, "network": "tcp"}}))


def trojan_path(name, server):
    return {"name": name, "server": server,
            "engine": lambda port, ctx: {"type": "trojan", "password": PASSWORD, "tls": tls_engine(ctx)},
            "references": {"v2ray": lambda port, ctx: {"protocol": "trojan", "settings": {"servers": [
                {"address": "127.0.0.1", "port": port, "password": PASSWORD}]}, "streamSettings": tls_v2ray(ctx)},
                "trojan": lambda port, ctx: None},
            "floor": "aes-128-gcm"}


WS = {"wsSettings": {"path": "/ws"}}

PATHS = [
    {"name": "VLESS", "server": ("v2ray", vless_inbound({"network": "tcp"})),
     "engine": lambda port, ctx: {"type": "vless", "uuid": UUID},
     "references": {"v2ray": lambda port, ctx: vless_v2ray(port, {"network": "tcp"})},
     "floor": None},
    {"name": "VMess aes-128-gcm",
     "server": ("v2ray", {"protocol": "vmess", "settings": {"clients": [{"id": UUID, "alterId": 0}]}}),
     "engine": lambda port, ctx: {"type": "vmess", "uuid": UUID, "security": "aes-128-gcm", "alter_id": 0},
     "references": {"v2ray": lambda port, ctx: {"protocol": "vmess", "settings": {"vnext": [
         {"address": "127.0.0.1", "port": port,
          "users": [{"id": UUID, "alterId": 0, "security": "aes-128-gcm"}]}]}}},
     "floor": "aes-128-gcm"},
    ss_path("Shadowsocks aes-128-gcm", "aes-128-gcm", "aes-128-gcm"),
    ss_path("Shadowsocks chacha20", "chacha20-ietf-poly1305", "chacha20-poly1305"),
    ss_v2ray_server("Shadowsocks aes-128-gcm (v2ray server)", "aes-128-gcm", "aes-128-gcm"),
    ss_v2ray_server("Shadowsocks chacha20 (v2ray server)", "chacha20-ietf-poly1305", "chacha20-poly1305"),
    # The trojan server, like ss-server, runs a connection on one thread; v2ray's trojan inbound beside it.
    trojan_path("Trojan", ("trojan",)),
    trojan_path("Trojan (v2ray server)", ("v2ray", None, lambda ctx: {
        "protocol": "trojan", "settings": {"clients": [{"password": PASSWORD}]},
        "streamSettings": tls_v2ray_server(ctx)})),
    {"name": "VLESS+TLS", "server": ("v2ray", None, lambda ctx: vless_inbound(tls_v2ray_server(ctx))),
     "engine": lambda port, ctx: {"type": "vless", "uuid": UUID, "tls": tls_engine(ctx)},
     "references": {"v2ray": lambda port, ctx: vless_v2ray(port, tls_v2ray(ctx))},
     "floor": "aes-128-gcm"},
    {"name": "VLESS+WS+TLS", "server": ("v2ray", None, lambda ctx: vless_inbound(tls_v2ray_server(ctx, "ws", WS))),
     "engine": lambda port, ctx: {"type": "vless", "uuid": UUID, "tls": tls_engine(ctx),
                                  "transport": {"type": "ws", "path": "/ws"}},
     "references": {"v2ray": lambda port, ctx: vless_v2ray(port, tls_v2ray(ctx, "ws", WS))},
     "floor": "aes-128-gcm"},
    # v2ray 4.34 has no REALITY client and no server speaks Shadowsocks 2022 but our own: the engine alone, against
    # the crypto floor.
    {"name": "VLESS+REALITY", "server": ("reality",),
     "engine": lambda port, ctx: {"type": "vless", "uuid": UUID, "tls": {
         "enabled": True, "server_name": "camouflage.test", "utls": {"enabled": True, "fingerprint": "chrome"},
         "reality": {"enabled": True, "public_key": ctx["reality_key"], "short_id": REALITY_SHORT_ID}}},
     "references": {},
     "floor": "aes-128-gcm"},
    {"name": "Shadowsocks 2022", "server": ("ss2022", "2022-blake3-aes-128-gcm"),
     "engine": lambda port, ctx: {"type": "shadowsocks", "method": "2022-blake3-aes-128-gcm",
                                  "password": SS2022_KEY},
     "references": {},
     "floor": "aes-128-gcm"},
]


# ---------------------------------------------------------------------------------------------------------------
# Processes

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, limit=15.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


class Process:
    def __init__(self, name, arguments, log_dir, cpus=None):
        self.name = name
        if cpus:
            arguments = ["taskset", "-c", cpus] + arguments
        self.log = os.path.join(log_dir, name.replace(" ", "_").replace("/", "_") + ".log")
        with open(self.log, "ab") as log:
            self.popen = subprocess.Popen(arguments, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.pid = self.popen.pid

    def cpu_seconds(self):
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # utime and stime are the 14th and 15th fields; fields[0] here is the 3rd (state).
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS

    def resident_kib(self):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def descriptors(self):
        try:
            return len(os.listdir(f"/proc/{self.pid}/fd"))
        except OSError:
            return 0

    def alive(self):
        return self.popen.poll() is None

    def output(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def stop(self):
        if self.popen.poll() is None:
            self.popen.terminate()
            try:
                self.popen.wait(5)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()


class Run:
    """Everything started for one run, stopped in reverse order at its end."""

    def __init__(self, args):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="kelmora-peers-")
        self.processes = []

    def start(self, name, arguments, port=None, cpus=None, client=False):
        # Servers and the origin go where --server-cpus says, the clients where --cpus says.
        if not client:
            cpus = self.args.server_cpus
        process = Process(name, arguments, self.dir, cpus)
        self.processes.append(process)
        if port is not None and not wait_port(port):
            raise RuntimeError(f"{name} did not listen on {port}: {process.output()}")
        return process

    def write(self, name, content):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(content if isinstance(content, str) else json.dumps(content, indent=2))
        return path

    def close(self):
        for process in reversed(self.processes):
            process.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def make_certificate(run):
    cert, key = os.path.join(run.dir, "cert.pem"), os.path.join(run.dir, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    return cert, key


def start_origin(run, ctx, size):
    www = os.path.join(run.dir, "www")
    os.makedirs(www)
    with open(os.path.join(www, "blob"), "wb") as f:
        f.truncate(size)
    with open(os.path.join(www, "small"), "wb") as f:
        f.write(b"k" * 1024)
    http, https = free_port(), free_port()
    temp = os.path.join(run.dir, "nginx-temp")
    os.makedirs(temp)
    user = "user root root;" if os.geteuid() == 0 else ""
    conf = f"""{user}
worker_processes 4;
worker_rlimit_nofile 65536;
daemon off;
pid {run.dir}/nginx.pid;
error_log {run.dir}/nginx-error.log error;
events {{ worker_connections 16384; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 600s;
    keepalive_requests 1000000;
    default_type application/octet-stream;
    client_body_temp_path {temp}/body; proxy_temp_path {temp}/proxy; fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi; scgi_temp_path {temp}/scgi;
    server {{ listen 127.0.0.1:{http}; root {www}; }}
    server {{ listen 127.0.0.1:{https} ssl; ssl_certificate {ctx['cert']}; ssl_certificate_key {ctx['key']};
              root {www}; }}
}}
"""
    path = run.write("nginx.conf", conf)
    run.start("nginx", ["nginx", "-p", run.dir, "-e", os.path.join(run.dir, "nginx-error.log"), "-c", path], http,
              run.args.server_cpus)
    wait_port(https)
    # The blob is sparse: the first read of it fills the page cache, at nginx's cost, which would slow whichever
    # client comes first. One direct read before the clients start.
    subprocess.run(["curl", "-sS", "-o", "/dev/null", f"http://127.0.0.1:{http}/blob"], check=True, timeout=600)
    return http, https


def start_servers(run, ctx, paths):
    """Starts what the paths need; returns the port of each path's server."""
    ports = {}
    inbounds = []
    for path in paths:
        kind = path["server"][0]
        if kind == "v2ray":
            inbound = path["server"][1] if path["server"][1] is not None else path["server"][2](ctx)
            ports[path["name"]] = free_port()
            inbounds.append(dict(inbound, tag=path["name"], listen="127.0.0.1", port=ports[path["name"]]))
        elif kind == "reality":
            ports["reality upstream"] = free_port()
            inbounds.append(dict(vless_inbound({"network": "tcp"}), tag="reality upstream", listen="127.0.0.1",
                                 port=ports["reality upstream"]))
    if inbounds:
        config = {"log": {"loglevel": "error"}, "inbounds": inbounds,
                  "outbounds": [{"protocol": "freedom", "settings": {"domainStrategy": "UseIPv4"}}]}
        server = run.start("v2ray server", ["v2ray", "-config", run.write("v2ray-server.json", config)])
        for path in paths:
            if path["server"][0] == "v2ray":
                ctx["server_process"][path["name"]] = server
        for port in ports.values():
            if not wait_port(port):
                raise RuntimeError("the v2ray server did not start: " + server.output())
    for path in paths:
        kind = path["server"][0]
        name = path["name"]
        if kind == "ss-server":
            ports[name] = free_port()
            ctx["server_process"][name] = run.start(
                name + " server", ["ss-server", "-s", "127.0.0.1", "-p", str(ports[name]), "-k", PASSWORD,
                                   "-m", path["server"][1], "-t", "600"], ports[name])
        elif kind == "trojan":
            ports[name] = free_port()
            config = {"run_type": "server", "local_addr": "127.0.0.1", "local_port": ports[name],
                      "remote_addr": "127.0.0.1", "remote_port": ctx["http"], "password": [PASSWORD],
                      "log_level": 3, "ssl": {"cert": ctx["cert"], "key": ctx["key"]},
                      "tcp": {"no_delay": True, "keep_alive": True}}
            ctx["server_process"][name] = run.start("trojan server", ["trojan", "-c", run.write("trojan-server.json",
                                                                                                config)], ports[name])
        elif kind == "ss2022":
            ports[name] = free_port()
            ctx["server_process"][name] = run.start(
                name + " server", [os.path.join(ctx["peers"], "ss2022-server"), "-method", path["server"][1],
                                   "-key", SS2022_KEY, "-listen", f"127.0.0.1:{ports[name]}"], ports[name])
        elif kind == "reality":
            ports[name] = start_reality(run, ctx, ports["reality upstream"])
            ctx["server_process"][name] = next(p for p in run.processes if p.name == "reality server")
    return ports


def wait_ready_file(path, limit=20.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            with open(path) as f:
                text = f.read()
            if text:
                return json.loads(text)
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    raise RuntimeError(f"{path} did not appear")


def start_reality(run, ctx, upstream):
    peers = ctx["peers"]
    site_ready = os.path.join(run.dir, "site.ready")
    site_cert = os.path.join(run.dir, "site.pem")
    run.start("reality site", [os.path.join(peers, "tls-peer"), "-ready", site_ready, "-cert-out", site_cert,
                               "-names", "camouflage.test"])
    site = wait_ready_file(site_ready)
    ready = os.path.join(run.dir, "reality.ready")
    run.start("reality server", [os.path.join(peers, "reality-server"), "-ready", ready,
                                 "-dest", f"127.0.0.1:{site['port']}", "-dest-roots", site_cert,
                                 "-upstream", f"127.0.0.1:{upstream}", "-min-client-ver", "26.3.27",
                                 "-server-name", "camouflage.test", "-short-id", REALITY_SHORT_ID])
    info = wait_ready_file(ready)
    ctx["reality_key"] = info["public_key"]
    return info["port"]


def start_client(run, ctx, kind, settings, server_port, label):
    """One client process with a SOCKS5 port; returns (process, port)."""
    port = free_port()
    cpus = run.args.cpus
    if kind == "engine":
        document = {"log": {"level": "error"},
                    "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": port}],
                    "outbounds": [dict(settings, tag="main", server="127.0.0.1", server_port=server_port)],
                    "route": {"final": "main"}}
        arguments = [ctx["engine"], run.write(f"engine-{port}.json", document)]
    elif kind == "v2ray":
        config = {"log": {"loglevel": "error"},
                  "inbounds": [{"listen": "127.0.0.1", "port": port, "protocol": "socks",
                                "settings": {"auth": "noauth", "udp": False}}],
                  "outbounds": [settings]}
        arguments = ["v2ray", "-config", run.write(f"v2ray-{port}.json", config)]
    elif kind == "ss-local":
        arguments = ["ss-local", "-s", "127.0.0.1", "-p", str(server_port), "-b", "127.0.0.1", "-l", str(port),
                     "-k", PASSWORD, "-m", settings, "-t", "600"]
    elif kind == "trojan":
        config = {"run_type": "client", "local_addr": "127.0.0.1", "local_port": port,
                  "remote_addr": "127.0.0.1", "remote_port": server_port, "password": [PASSWORD], "log_level": 3,
                  "ssl": {"verify": True, "verify_hostname": True, "cert": ctx["cert"], "sni": "localhost"},
                  "tcp": {"no_delay": True, "keep_alive": True}}
        arguments = ["trojan", "-c", run.write(f"trojan-{port}.json", config)]
    else:
        raise ValueError(kind)
    return run.start(label, arguments, port, cpus, client=True), port


# ---------------------------------------------------------------------------------------------------------------
# Measurements

def socks_connect(proxy, port, timeout=30):
    s = socket.create_connection(("127.0.0.1", proxy), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.sendall(b"\x05\x01\x00")
    if recv_exact(s, 2)[1] != 0:
        raise OSError("SOCKS5 greeting refused")
    s.sendall(b"\x05\x01\x00\x01\x7f\x00\x00\x01" + port.to_bytes(2, "big"))
    reply = recv_exact(s, 10)
    if reply[1] != 0:
        raise OSError(f"SOCKS5 connect refused ({reply[1]})")
    return s


def recv_exact(s, size):
    data = b""
    while len(data) < size:
        chunk = s.recv(size - len(data))
        if not chunk:
            raise OSError("closed early")
        data += chunk
    return data


GET_SMALL = b"GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def read_response(s):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            raise OSError("closed before the answer")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            raise OSError("closed in the body")
        body += chunk


def first_byte_ms(proxy, origin, tls_context=None):
    start = time.perf_counter()
    s = socks_connect(proxy, origin)
    try:
        if tls_context:
            s = tls_context.wrap_socket(s, server_hostname="localhost")
        s.sendall(GET_SMALL)
        s.recv(1)
        return (time.perf_counter() - start) * 1000
    finally:
        s.close()


def transfer(proxy, origin, size, process, server):
    """MiB/s of one download of the blob through the proxy, the client's CPU seconds per GiB during it, and the
    server's CPU seconds per GiB and share of one core."""
    cpu = process.cpu_seconds()
    server_cpu = server.cpu_seconds() if server else 0.0
    result = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-x", f"socks5://127.0.0.1:{proxy}",
                             "-w", "%{size_download} %{time_total}", f"http://127.0.0.1:{origin}/blob"],
                            capture_output=True, text=True, timeout=600)
    used = process.cpu_seconds() - cpu
    server_used = server.cpu_seconds() - server_cpu if server else 0.0
    try:
        got, seconds = result.stdout.split()
        got, seconds = int(got), float(seconds)
    except ValueError:
        got, seconds = 0, 0
    if got != size or seconds <= 0:
        raise RuntimeError(f"transfer through {process.name} failed: {result.stdout} {result.stderr.strip()}")
    return size / seconds / MIB, used / (size / GIB), server_used / (size / GIB), server_used / seconds


def open_connections(proxy, origin, count):
    """Opens `count` connections one after the other, each with one GET answered; returns (sockets, seconds)."""
    sockets = []
    start = time.perf_counter()
    try:
        for _ in range(count):
            s = socks_connect(proxy, origin, timeout=10)
            sockets.append(s)
            s.sendall(GET_SMALL)
            read_response(s)
    except OSError as error:
        for s in sockets:
            s.close()
        raise OSError(f"connection {len(sockets)} of {count}: {error or type(error).__name__}") from error
    return sockets, time.perf_counter() - start


def memory_and_opening(proxy, origin, process, count, settle):
    for s in open_connections(proxy, origin, 16)[0]:
        s.close()
    time.sleep(settle)
    before = process.resident_kib()
    descriptors = process.descriptors()
    sockets, seconds = open_connections(proxy, origin, count)
    opened = process.resident_kib()
    for s in sockets:
        s.close()
    # A client lets go of a connection once the server has ended it too, which some servers do only after a
    # delay of their own (v2ray waits a few seconds after the client's end); memory is read once the client's
    # descriptors are back where they were (or after a minute), and `settle` seconds later.
    deadline = time.monotonic() + 60
    while process.descriptors() > descriptors + 8 and time.monotonic() < deadline:
        time.sleep(0.2)
    time.sleep(settle)
    after = process.resident_kib()
    return {"open_s": seconds, "rss_before": before, "rss_open": opened, "rss_after": after}


def crypto_floor(ciphers):
    """Seconds of one core per GiB for each AEAD cipher, from `openssl speed -evp` on 16 KiB blocks."""
    floors = {}
    for cipher in ciphers:
        out = subprocess.run(["openssl", "speed", "-evp", cipher, "-bytes", "16384", "-seconds", "2", "-mr"],
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            if line.startswith("+F:"):
                floors[cipher] = GIB / float(line.split(":")[-1])
    return floors


# ---------------------------------------------------------------------------------------------------------------

def median(values):
    return statistics.median(values) if values else 0.0


def ratio(a, b):
    return f"{a / b:.2f}" if a and b else ""


def measure_path(run, ctx, path, server_port, floors):
    args = run.args
    clients = [("engine", path["engine"](server_port, ctx))]
    for kind, settings in path["references"].items():
        clients.append((kind, settings(server_port, ctx)))
    started = []
    for kind, settings in clients:
        process, port = start_client(run, ctx, kind, settings, server_port, f"{path['name']} {kind}")
        started.append({"kind": kind, "process": process, "port": port, "speed": [], "cpu": [], "http": [],
                        "https": [], "server_cpu": [], "server_share": []})
    server = ctx["server_process"].get(path["name"])
    tls_context = ssl.create_default_context(cafile=ctx["cert"])
    # A first connection through each: the REALITY server probes its site on the first one.
    for client in started:
        first_byte_ms(client["port"], ctx["http"])
    for round_ in range(args.count):
        order = started[round_ % len(started):] + started[:round_ % len(started)]
        for client in order:
            speed, cpu, server_cpu, server_share = transfer(client["port"], ctx["http"], args.size,
                                                            client["process"], server)
            client["speed"].append(speed)
            client["cpu"].append(cpu)
            client["server_cpu"].append(server_cpu)
            client["server_share"].append(server_share)
    for round_ in range(args.first_byte):
        order = started[round_ % len(started):] + started[:round_ % len(started)]
        for client in order:
            client["http"].append(first_byte_ms(client["port"], ctx["http"]))
            client["https"].append(first_byte_ms(client["port"], ctx["https"], tls_context))
    for client in started:
        try:
            client.update(memory_and_opening(client["port"], ctx["http"], client["process"], args.connections,
                                             args.settle))
        except OSError as error:
            # One client failing to hold them all is a result too: the row says so and the run goes on.
            print(f"{path['name']} {client['kind']}: opening failed at {error}", file=sys.stderr, flush=True)
            client.update({"open_s": 0.0, "rss_before": 0, "rss_open": 0, "rss_after": 0,
                           "open_error": str(error)})
    rows = []
    for client in started:
        floor = floors.get(path["floor"]) if path["floor"] else None
        rows.append({"path": path["name"], "client": client["kind"], "mib_s": median(client["speed"]),
                     "cpu_gib": median(client["cpu"]), "floor": floor,
                     "ttfb_http": median(client["http"]), "ttfb_https": median(client["https"]),
                     "open_s": client["open_s"], "rss_before": client["rss_before"], "rss_open": client["rss_open"],
                     "rss_after": client["rss_after"], "open_error": client.get("open_error"),
                     "server": server.name if server else "", "server_cpu": median(client["server_cpu"]),
                     "server_share": median(client["server_share"])})
        client["process"].stop()
    return rows


HEADER = ("| path | client | MiB/s | CPU s/GiB | CPU / floor | first byte ms (HTTP) | first byte ms (HTTPS) "
          "| {n} opened, s | RSS before MiB | RSS open MiB | RSS after MiB | after / before |\n"
          "|---|---|---|---|---|---|---|---|---|---|---|---|")


def format_rows(rows, connections):
    lines = [HEADER.format(n=connections)]
    by_path = {}
    for row in rows:
        by_path.setdefault(row["path"], []).append(row)
    for name, group in by_path.items():
        for row in group:
            lines.append(
                f"| {name} | {row['client']} | {row['mib_s']:.0f} | {row['cpu_gib']:.2f} | "
                f"{ratio(row['cpu_gib'], row['floor']) if row['floor'] else ''} | {row['ttfb_http']:.2f} | "
                f"{row['ttfb_https']:.2f} | " +
                (f"failed ({row['open_error']}) | | | | |" if row["open_error"] else
                 f"{row['open_s']:.2f} | {row['rss_before'] / 1024:.1f} | {row['rss_open'] / 1024:.1f} | "
                 f"{row['rss_after'] / 1024:.1f} | {ratio(row['rss_after'], row['rss_before'])} |"))
        engine = group[0]
        for reference in group[1:]:
            # Higher is better for throughput, lower for everything else: each ratio is engine / reference.
            lines.append(
                f"| {name} | engine / {reference['client']} | {ratio(engine['mib_s'], reference['mib_s'])} | "
                f"{ratio(engine['cpu_gib'], reference['cpu_gib'])} | | "
                f"{ratio(engine['ttfb_http'], reference['ttfb_http'])} | "
                f"{ratio(engine['ttfb_https'], reference['ttfb_https'])} | "
                f"{ratio(engine['open_s'], reference['open_s'])} | | "
                f"{ratio(engine['rss_open'], reference['rss_open'])} | "
                f"{ratio(engine['rss_after'], reference['rss_after'])} | |")
    return "\n".join(lines)


SERVER_HEADER = ("| path | client | server | server CPU s/GiB | server CPU, % of one core |\n"
                 "|---|---|---|---|---|")


def format_servers(rows):
    """The server's side of each client's transfers: a client that makes the server work harder per byte, or a
    server that is busy all the time, shows here."""
    lines = [SERVER_HEADER]
    for row in rows:
        if row["server"]:
            lines.append(f"| {row['path']} | {row['client']} | {row['server']} | {row['server_cpu']:.2f} | "
                         f"{row['server_share'] * 100:.0f} |")
    return "\n".join(lines)


def machine():
    model = ""
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{model}, {os.cpu_count()} logical CPUs, Linux {platform.release()}"


def find_tool(candidates):
    for candidate in candidates:
        if candidate and os.path.exists(candidate):
            return candidate
    return None


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--full", action="store_true", help="5 x 1 GiB per client and path")
    parser.add_argument("--size", type=int, help="bytes per transfer (default 256 MiB, --full 1 GiB)")
    parser.add_argument("--count", type=int, help="transfers per client and path (default 3, --full 5)")
    parser.add_argument("--connections", type=int, default=1000, help="connections opened at once (1000)")
    parser.add_argument("--first-byte", type=int, help="first-byte samples per client (default 20, --full 50)")
    parser.add_argument("--settle", type=float, default=3.0, help="seconds before reading memory (3)")
    parser.add_argument("--path", action="append", default=[], help="only paths whose name contains this")
    parser.add_argument("--cpus", help="taskset CPU list for the client processes, e.g. 2-5")
    parser.add_argument("--server-cpus", help="taskset CPU list for the servers and the origin, e.g. 8-13")
    parser.add_argument("--engine", help="kelmora_engine_runner (default: build-bench/, then build/)")
    parser.add_argument("--peers", help="folder of the Go peers (default: build-bench/peers, then build/peers)")
    parser.add_argument("--markdown", help="write the table with the date and machine to this file")
    args = parser.parse_args()
    args.size = args.size or ((1 << 30) if args.full else (256 << 20))
    args.count = args.count or (5 if args.full else 3)
    args.first_byte = args.first_byte or (50 if args.full else 20)

    engine = find_tool([args.engine, os.path.join(root, "build-bench/engine/kelmora_engine_runner"),
                        os.path.join(root, "build/engine/kelmora_engine_runner")])
    if not engine:
        sys.exit("kelmora_engine_runner is not built (scripts/bench builds it)")
    peers = find_tool([args.peers, os.path.join(root, "build-bench/peers"), os.path.join(root, "build/peers")])
    missing = [tool for tool in ("nginx", "v2ray", "ss-server", "ss-local", "trojan", "curl", "openssl")
               if not shutil.which(tool)]
    if missing:
        sys.exit("missing: " + ", ".join(missing) + " (scripts/install-deps.sh installs them)")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    paths = [p for p in PATHS if not args.path or any(text in p["name"] for text in args.path)]
    skipped = []
    needs_go = [p for p in paths if p["server"][0] in ("reality", "ss2022")]
    if needs_go and not (peers and all(os.path.exists(os.path.join(peers, name))
                                       for name in ("tls-peer", "reality-server", "ss2022-server"))):
        skipped = [p["name"] for p in needs_go]
        paths = [p for p in paths if p not in needs_go]
        print(f"skipped {', '.join(skipped)}: the Go peers are not built (scripts/install-go-peers.sh)",
              file=sys.stderr)

    floors = crypto_floor(sorted({p["floor"] for p in PATHS if p["floor"]}))
    run = Run(args)
    rows = []
    try:
        ctx = {"engine": engine, "peers": peers, "server_process": {}}
        ctx["cert"], ctx["key"] = make_certificate(run)
        ctx["http"], ctx["https"] = start_origin(run, ctx, args.size)
        ports = start_servers(run, ctx, paths)
        for path in paths:
            rows += measure_path(run, ctx, path, ports[path["name"]], floors)
            print(f"{path['name']}: done", file=sys.stderr, flush=True)
    finally:
        run.close()

    floor_line = "Crypto floor, one core, s/GiB (openssl speed -evp, 16 KiB): " + ", ".join(
        f"{name} {value:.3f}" for name, value in sorted(floors.items()))
    settings = (f"{args.count} x {args.size / MIB:.0f} MiB per client and path, rotated order, medians; first byte: "
                f"median of {args.first_byte}; memory with the {args.connections} connections open and "
                f"{args.settle:.0f} s after the client let go of them")
    table = format_rows(rows, args.connections)
    servers = format_servers(rows)
    if args.cpus or args.server_cpus:
        settings += f"; clients on CPUs {args.cpus or 'any'}, servers and origin on CPUs {args.server_cpus or 'any'}"
    print(settings)
    print(floor_line)
    print(table)
    print()
    print(servers)
    if args.markdown:
        when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
        # The sections that follow the table (`## ...`, written by other benchmarks) are kept as they are.
        kept = ""
        if os.path.exists(args.markdown):
            with open(args.markdown) as f:
                previous = f.read()
            start = previous.find("\n## ")
            if start >= 0:
                kept = previous[start:]
        with open(args.markdown, "w") as f:
            f.write("# Engine benchmarks: the engine beside the reference clients\n\n"
                    "Written by `bench/engine/peers.py --markdown` (see bench/engine/README.md); the last run:\n\n"
                    f"- {when}, {machine()}\n- the engine: {os.path.relpath(engine, root)}\n- {settings}\n"
                    f"- {floor_line}\n")
            if skipped:
                f.write(f"- not measured: {', '.join(skipped)} (the Go peers were not built)\n")
            f.write("\nRatios are engine / reference: above 1 is faster for MiB/s, costlier for the rest. "
                    "CPU / floor is the client's CPU per GiB over the cipher's own.\n\n" + table + "\n\n"
                    "The servers during the transfers above (medians; the `v2ray` server serves every path of "
                    "`v2ray`):\n\n" + servers + "\n" + kept)


if __name__ == "__main__":
    main()
