#!/usr/bin/python3
# The far side of the tunnel tests, run inside the "server" network namespace: an HTTP origin that serves the files
# of a folder (GET /blob), a DNS server that answers every A question with one address and logs the queries, and a
# UDP echo on port 9000.
# Usage: namespace-peers.py ADDRESS HTTP_PORT FOLDER DNS_ANSWER QUERY_LOG
import functools
import http.server
import socket
import sys
import threading

address, http_port, folder, answer, query_log = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]


def serve_dns():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, 53))
    reply_address = socket.inet_aton(answer)
    while True:
        query, sender = sock.recvfrom(4096)
        if len(query) < 17:
            continue
        end = 12
        while end < len(query) and query[end] != 0:
            end += query[end] + 1
        question = query[12:end + 5]
        qtype = int.from_bytes(query[end + 1:end + 3], "big")
        with open(query_log, "a") as log:
            log.write(f"{sender[0]} {qtype}\n")
        header = query[:2] + b"\x81\x80" + b"\x00\x01" + (b"\x00\x01" if qtype == 1 else b"\x00\x00") + b"\x00\x00\x00\x00"
        record = b"\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04" + reply_address if qtype == 1 else b""
        sock.sendto(header + question + record, sender)


def serve_echo():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, 9000))
    while True:
        data, sender = sock.recvfrom(65535)
        sock.sendto(data, sender)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


threading.Thread(target=serve_dns, daemon=True).start()
threading.Thread(target=serve_echo, daemon=True).start()
server = http.server.ThreadingHTTPServer((address, http_port), functools.partial(QuietHandler, directory=folder))
print("ready", flush=True)
server.serve_forever()
