#!/usr/bin/env python3
"""A loopback HTTP or HTTPS server with scripted answers, for tests.

Answers come from DIR/routes.json, read again for every request, so a test
can change them while the server runs. Every request is appended to
DIR/requests.jsonl (method, path, headers) before it is answered. The bound
port is written to DIR/port once the server listens.

A route is an object:
  status          HTTP status (default 200)
  headers         list of [name, value], or an object
  body            text body, or
  body_file       path of a file streamed as the body, or
  body_repeat     text repeated to make the body, streamed as it is made
                  (never held whole), until
  body_size       bytes of body_repeat in all; absent: the body never ends
  body_rate       bytes a second at which body_repeat is sent (default: as
                  fast as the client reads)
  content_length  "auto" (default), "omit", or a literal header value
  drop            "before_response": close without answering;
                  "mid_body": send the head and half the body, then close
  stall           "before_response": read the request, then say nothing;
                  "mid_body": send the head and half the body, then nothing
                  more; either way the connection stays open until the
                  client leaves (or ten minutes pass)
Unknown paths answer 404. A request's record also holds the client's port.

--tls self-signed   a certificate for 127.0.0.1 and localhost
--tls other-name    a certificate for other-host.invalid only
Both are made with `openssl req -x509` into DIR when the server starts.
"""
import argparse
import http.server
import json
import os
import select
import socket
import ssl
import subprocess
import sys
import threading
import time

STALL_LIMIT_SECONDS = 600


def make_certificate(directory, names):
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    san = ",".join(names)
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=tovi test server",
         "-addext", "subjectAltName=" + san],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class Handler(http.server.BaseHTTPRequestHandler):
    # HTTP/1.0: one request per connection, so a body without
    # Content-Length simply ends when the connection closes.
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def wait_for_client_to_leave(self):
        """Holds the connection silent until the client closes it."""
        self.close_connection = True
        deadline = time.monotonic() + STALL_LIMIT_SECONDS
        try:
            while time.monotonic() < deadline:
                readable, _, _ = select.select([self.connection], [], [], 1.0)
                if readable and not self.connection.recv(4096):
                    return
        except OSError:
            return

    def send_repeated(self, text, size, rate):
        """Streams `text` over and over, `size` bytes in all (None: forever),
        at `rate` bytes a second (None: at once)."""
        block = text * max(1, 65536 // len(text))
        if rate is not None:
            # A tenth of a second's worth at a time.
            block = (text * (rate // 10 // len(text) + 1))[:max(1, rate // 10)]
        sent = 0
        try:
            while size is None or sent < size:
                chunk = block if size is None else block[:size - sent]
                self.wfile.write(chunk)
                sent += len(chunk)
                if rate is not None:
                    time.sleep(0.1)
        except OSError:
            # The client gave up, as a bounded one does.
            self.close_connection = True

    def do_GET(self):
        self.server.record(self)
        route = self.server.route_for(self.path)
        if route is None:
            route = {"status": 404, "body": "no route for " + self.path}
        drop = route.get("drop")
        stall = route.get("stall")
        if drop == "before_response":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if stall == "before_response":
            self.wait_for_client_to_leave()
            return
        body = route.get("body")
        body_file = route.get("body_file")
        repeat = route.get("body_repeat")
        if repeat is not None:
            repeat = repeat.encode("utf-8")
            size = route.get("body_size")
        elif body_file is not None:
            size = os.path.getsize(body_file)
        else:
            body = (body or "").encode("utf-8")
            size = len(body)
        self.send_response(route.get("status", 200))
        headers = route.get("headers", [])
        if isinstance(headers, dict):
            headers = list(headers.items())
        for name, value in headers:
            self.send_header(name, value)
        length = route.get("content_length", "auto")
        if length == "auto":
            if size is not None:
                self.send_header("Content-Length", str(size))
        elif length != "omit":
            self.send_header("Content-Length", length)
        self.end_headers()
        cut = drop == "mid_body" or stall == "mid_body"
        limit = size // 2 if cut and size is not None else size
        if repeat is not None:
            self.send_repeated(repeat, limit, route.get("body_rate"))
        elif body_file is not None:
            with open(body_file, "rb") as f:
                sent = 0
                while sent < limit:
                    chunk = f.read(min(1 << 20, limit - sent))
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    sent += len(chunk)
        else:
            self.wfile.write(body[:limit])
        try:
            self.wfile.flush()
        except OSError:
            return
        if drop == "mid_body":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif stall == "mid_body":
            self.wait_for_client_to_leave()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, directory, context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.directory = directory
        self.context = context
        self.lock = threading.Lock()

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread; a client
        # that refuses the certificate ends only its own connection.
        if self.context is not None:
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        self.RequestHandlerClass(request, client_address, self)

    def handle_error(self, request, client_address):
        pass

    def route_for(self, path):
        with open(os.path.join(self.directory, "routes.json"), encoding="utf-8") as f:
            routes = json.load(f)
        if path in routes:
            return routes[path]
        return routes.get(path.split("?", 1)[0])

    def record(self, handler):
        entry = {"method": handler.command, "path": handler.path,
                 "headers": [[k, v] for k, v in handler.headers.items()],
                 "client_port": handler.client_address[1]}
        with self.lock:
            with open(os.path.join(self.directory, "requests.jsonl"), "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--tls", choices=["none", "self-signed", "other-name"], default="none")
    args = parser.parse_args()

    context = None
    if args.tls != "none":
        names = (["IP:127.0.0.1", "DNS:localhost"] if args.tls == "self-signed"
                 else ["DNS:other-host.invalid"])
        cert, key = make_certificate(args.dir, names)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)

    routes = os.path.join(args.dir, "routes.json")
    if not os.path.exists(routes):
        with open(routes, "w", encoding="utf-8") as f:
            f.write("{}")
    server = Server(args.dir, context)
    port_file = os.path.join(args.dir, "port")
    with open(port_file + ".tmp", "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
