#!/usr/bin/python3
# A DNS server for the resolver's tests: plain DNS over UDP and TCP, DNS over TLS (RFC 7858) and DNS over HTTPS
# (RFC 8484, POST and GET on /dns-query), the last two with the given certificate. Every A question is answered with
# one address, every other type with an empty answer. Each query is logged as "TRANSPORT PEER QTYPE NAME".
# Usage: dns-peer.py ADDRESS PLAIN_PORT TLS_PORT HTTPS_PORT CERT KEY ANSWER LOG   (a port of 0 serves nothing)
import base64
import http.server
import socket
import socketserver
import ssl
import sys
import threading

address = sys.argv[1]
plain_port, tls_port, https_port = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
cert, key, answer, query_log = sys.argv[5], sys.argv[6], socket.inet_aton(sys.argv[7]), sys.argv[8]
log_lock = threading.Lock()


def reply(query, transport, peer):
    if len(query) < 17:
        return None
    end = 12
    labels = []
    while end < len(query) and query[end] != 0:
        labels.append(query[end + 1:end + 1 + query[end]].decode("ascii", "replace"))
        end += query[end] + 1
    question = query[12:end + 5]
    qtype = int.from_bytes(query[end + 1:end + 3], "big")
    with log_lock, open(query_log, "a") as log:
        log.write(f"{transport} {peer} {qtype} {'.'.join(labels)}\n")
    header = query[:2] + b"\x81\x80" + b"\x00\x01" + (b"\x00\x01" if qtype == 1 else b"\x00\x00") + b"\x00\x00\x00\x00"
    record = b"\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04" + answer if qtype == 1 else b""
    return header + question + record


def read_exactly(stream, count):
    data = b""
    while len(data) < count:
        chunk = stream.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


class FramedHandler(socketserver.BaseRequestHandler):
    transport = "tcp"

    def handle(self):
        while True:
            length = read_exactly(self.request, 2)
            if length is None:
                return
            query = read_exactly(self.request, int.from_bytes(length, "big"))
            if query is None:
                return
            message = reply(query, self.transport, self.client_address[0])
            if message is not None:
                self.request.sendall(len(message).to_bytes(2, "big") + message)


class TlsHandler(FramedHandler):
    transport = "tls"


class DohHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, query):
        message = reply(query, "https-" + self.command.lower(), self.client_address[0]) if query else None
        if message is None:
            self.send_error(400)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/dns-message")
        self.send_header("Content-Length", str(len(message)))
        self.end_headers()
        self.wfile.write(message)

    def do_POST(self):
        if self.path != "/dns-query" or self.headers.get("Content-Type") != "application/dns-message":
            self.send_error(415)
            return
        self.answer(self.rfile.read(int(self.headers.get("Content-Length", "0"))))

    def do_GET(self):
        path, _, query = self.path.partition("?dns=")
        if path != "/dns-query" or not query:
            self.send_error(404)
            return
        self.answer(base64.urlsafe_b64decode(query + "=" * (-len(query) % 4)))

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def tls_server(port, handler):
    server = Server((address, port), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    if handler is DohHandler:
        context.set_alpn_protocols(["http/1.1"])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def serve_udp():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, plain_port))
    while True:
        query, sender = sock.recvfrom(4096)
        message = reply(query, "udp", sender[0])
        if message is not None:
            sock.sendto(message, sender)


servers = []
if plain_port:
    threading.Thread(target=serve_udp, daemon=True).start()
    servers.append(Server((address, plain_port), FramedHandler))
if tls_port:
    servers.append(tls_server(tls_port, TlsHandler))
if https_port:
    servers.append(tls_server(https_port, DohHandler))
for server in servers:
    threading.Thread(target=server.serve_forever, daemon=True).start()
print("ready", flush=True)
threading.Event().wait()
