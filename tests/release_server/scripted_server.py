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
  body_file       path of a file streamed as the body
  content_length  "auto" (default), "omit", or a literal header value
  drop            "before_response": close without answering;
                  "mid_body": send the head and half the body, then close
Unknown paths answer 404.

--tls self-signed   a certificate for 127.0.0.1 and localhost
--tls other-name    a certificate for other-host.invalid only
Both are made with `openssl req -x509` into DIR when the server starts.
"""
import argparse
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import threading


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

    def do_GET(self):
        self.server.record(self)
        route = self.server.route_for(self.path)
        if route is None:
            route = {"status": 404, "body": "no route for " + self.path}
        drop = route.get("drop")
        if drop == "before_response":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        body = route.get("body")
        body_file = route.get("body_file")
        if body_file is not None:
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
            self.send_header("Content-Length", str(size))
        elif length != "omit":
            self.send_header("Content-Length", length)
        self.end_headers()
        limit = size // 2 if drop == "mid_body" else size
        if body_file is not None:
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
        self.wfile.flush()
        if drop == "mid_body":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)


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
                 "headers": [[k, v] for k, v in handler.headers.items()]}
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
