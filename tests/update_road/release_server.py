#!/usr/bin/env python3
"""A loopback HTTP(S) file server that records every request.

    release_server.py --dir DIR [--cert C --key K] [--port 0] [--log FILE] [--gate NAME]

Serves the files of DIR (re-read on every request, so a test may rewrite
them between requests), answers 404 for anything missing, and appends
"METHOD PATH" per request to the log file. Prints "PORT <n>" on its first
line of output once it listens. With --gate, requests for *.json wait
(up to two minutes) until the file DIR/NAME exists, so a test can hold the
shell's first update check until its page is ready to hear the result.
"""

import argparse
import http.server
import os
import ssl
import sys
import threading
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--log")
    p.add_argument("--gate")
    args = p.parse_args()
    root = os.path.abspath(args.dir)
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def record(self):
            if args.log:
                with lock, open(args.log, "a") as f:
                    f.write(f"{self.command} {self.path}\n")

        def do_GET(self):
            self.record()
            rel = self.path.split("?", 1)[0].lstrip("/")
            if args.gate and rel.endswith(".json"):
                deadline = time.monotonic() + 120
                while not os.path.exists(os.path.join(root, args.gate)):
                    if time.monotonic() > deadline:
                        break
                    time.sleep(0.05)
            path = os.path.normpath(os.path.join(root, rel))
            if not path.startswith(root + os.sep) or not os.path.isfile(path):
                body = b"not found"
                self.send_response(404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
            ctype = "application/json" if path.endswith(".json") else "application/octet-stream"
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
