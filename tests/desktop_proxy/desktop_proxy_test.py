#!/usr/bin/env python3
"""The updater's requests take the road the desktop's proxy settings give.

On a private session bus with GNOME's proxy settings in a private dconf
(XDG_CURRENT_DESKTOP=GNOME, no proxy variables unless a case sets them),
each case sets the settings with gsettings and runs the probe, which makes
one update cycle's requests (the manifest, then the package) the way the
watcher does. Recording proxies on loopback (HTTP with CONNECT, SOCKS5)
show which road each request took.

The release host name resolves nowhere but in the proxies, so a request
that should have gone through a proxy cannot reach the release server on
its own; cases that go direct use 127.0.0.1.

Without dbus-run-session, gsettings, GNOME's proxy schema or GIO's GNOME
resolver (glib-networking) the test is skipped with the reason, except on
CI (CI=true), where scripts/install-deps provides them and a skip would
hide a broken road.
"""

import argparse
import base64
import glob
import http.server
import json
import os
import secrets
import select
import shutil
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                                "python"))
from required import skip_or_fail  # noqa: E402

RELEASE_HOST = "releases.tovi.test"
PACKAGE = "tovi-0.9.0.tar.gz"
PROXY_VARIABLES = ["http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy",
                   "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY"]
PROXY_USER = "tovi user"
PROXY_PASSWORD = "p@ss:w/rd%"


def upstream_address(host, port):
    """Where the proxies send a request for host:port; None for other hosts."""
    if host in (RELEASE_HOST, "127.0.0.1", "localhost"):
        return ("127.0.0.1", port)
    return None


def pipe(a, b):
    """Copies bytes both ways until either side closes."""
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], 30)
        if not readable:
            return
        for s in readable:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


class Recorder:
    def __init__(self):
        self.lock = threading.Lock()
        self.entries = []

    def add(self, entry):
        with self.lock:
            self.entries.append(entry)

    def take(self):
        with self.lock:
            entries, self.entries = self.entries, []
        return entries


class HttpProxy(socketserver.ThreadingTCPServer):
    """A forward proxy: absolute-form GET and CONNECT, optionally asking for
    Basic credentials first. Records every request with its credentials."""
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), HttpProxyHandler)
        self.log = Recorder()
        self.required_credentials = None  # "user:password" when asked for


class HttpProxyHandler(socketserver.BaseRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.request.recv(65536)
            if not chunk:
                return
            head += chunk
        head, _, rest = head.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        method, target, _ = lines[0].split(" ", 2)
        headers = [tuple(part.strip() for part in line.split(":", 1)) for line in lines[1:]]
        credentials = next((v for n, v in headers if n.lower() == "proxy-authorization"), None)
        self.server.log.add({"method": method, "target": target, "credentials": credentials})

        required = self.server.required_credentials
        if required and credentials != "Basic " + base64.b64encode(required.encode()).decode():
            self.request.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 b"Proxy-Authenticate: Basic realm=\"corp\"\r\n"
                                 b"Content-Length: 0\r\nConnection: close\r\n\r\n")
            return

        if method == "CONNECT":
            host, _, port = target.rpartition(":")
            address = upstream_address(host, int(port))
            if not address:
                self.request.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with socket.create_connection(address) as upstream:
                self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if rest:
                    upstream.sendall(rest)
                pipe(self.request, upstream)
            return

        # "http://host:port/path": the origin gets "/path" over a connection
        # of its own, one request per connection.
        without_scheme = target.split("://", 1)[1]
        authority, _, path = without_scheme.partition("/")
        host, _, port = authority.rpartition(":") if ":" in authority else (authority, "", "80")
        address = upstream_address(host, int(port))
        if not address:
            self.request.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        kept = [f"{n}: {v}" for n, v in headers
                if n.lower() not in ("proxy-authorization", "proxy-connection", "connection")]
        request = "\r\n".join([f"{method} /{path} HTTP/1.1", *kept, "Connection: close", "", ""])
        with socket.create_connection(address) as upstream:
            upstream.sendall(request.encode("latin-1") + rest)
            pipe(self.request, upstream)


class SocksProxy(socketserver.ThreadingTCPServer):
    """SOCKS5 without authentication; records the address each request
    names and whether it came as a name (the proxy resolves it) or as an
    address (the client already did)."""
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), SocksHandler)
        self.log = Recorder()


class SocksHandler(socketserver.BaseRequestHandler):
    def read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.request.recv(n - len(data))
            if not chunk:
                raise ConnectionError("client left")
            data += chunk
        return data

    def handle(self):
        try:
            version, count = self.read(2)
            self.read(count)
            if version != 5:
                return
            self.request.sendall(b"\x05\x00")
            _, command, _, kind = self.read(4)
            if kind == 3:
                host = self.read(self.read(1)[0]).decode()
                named = "name"
            elif kind == 1:
                host = socket.inet_ntoa(self.read(4))
                named = "address"
            else:
                host = socket.inet_ntop(socket.AF_INET6, self.read(16))
                named = "address"
            port = int.from_bytes(self.read(2), "big")
            self.server.log.add({"host": host, "port": port, "as": named})
            address = upstream_address(host, port)
            if command != 1 or not address:
                self.request.sendall(b"\x05\x04\x00\x01\x00\x00\x00\x00\x00\x00")
                return
            with socket.create_connection(address) as upstream:
                self.request.sendall(b"\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00")
                pipe(self.request, upstream)
        except (ConnectionError, ValueError):
            return


class Origin(http.server.ThreadingHTTPServer):
    """The release server: the manifest names the package on the host the
    manifest was asked from; also serves the PAC file."""
    daemon_threads = True

    def __init__(self, package, signature, pac_text, tls_context=None):
        super().__init__(("127.0.0.1", 0), OriginHandler)
        self.package = package
        self.signature = signature
        self.pac_text = pac_text
        self.scheme = "https" if tls_context else "http"
        self.log = Recorder()
        if tls_context:
            self.socket = tls_context.wrap_socket(self.socket, server_side=True)

    @property
    def port(self):
        return self.server_address[1]


class OriginHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.log.add(self.path)
        if self.path == "/latest.json":
            body = json.dumps({
                "version": "0.9.0",
                "platforms": {"linux-x86_64-app": {
                    "url": f"{self.server.scheme}://{self.headers['Host']}/{PACKAGE}",
                    "signature": self.server.signature}},
            }).encode()
        elif self.path == "/" + PACKAGE:
            body = self.server.package
        elif self.path == "/proxy.pac":
            body = self.server.pac_text.encode()
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def sign_package(work, package):
    pub, sec = os.path.join(work, "key.pub"), os.path.join(work, "key.sec")
    subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True,
                   stdout=subprocess.DEVNULL)
    path = os.path.join(work, PACKAGE)
    with open(path, "wb") as f:
        f.write(package)
    subprocess.run(["minisign", "-S", "-s", sec, "-m", path, "-t", "version:0.9.0"], check=True,
                   stdout=subprocess.DEVNULL)
    with open(path + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    with open(pub, "rb") as f:
        pubkey = base64.b64encode(f.read()).decode()
    return pubkey, signature


def tls_context(work):
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "cert.key")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + RELEASE_HOST,
         "-addext", "subjectAltName=DNS:" + RELEASE_HOST],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def gsettings(*args):
    subprocess.run(["gsettings", *args], check=True)


def apply_desktop_settings(settings):
    for schema in ("org.gnome.system.proxy", "org.gnome.system.proxy.http",
                   "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"):
        gsettings("reset-recursively", schema)
    for schema, key, value in settings:
        gsettings("set", "org.gnome.system.proxy" + schema, key, value)


def run_cases(probe):
    work = tempfile.mkdtemp(prefix="tovi-proxy-")
    package = secrets.token_bytes(64 * 1024)
    pubkey, signature = sign_package(work, package)

    http_proxy = serve(HttpProxy())
    socks_proxy = serve(SocksProxy())
    hp, sp = http_proxy.server_address[1], socks_proxy.server_address[1]
    pac = 'function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:%d"; }' % hp
    origin = serve(Origin(package, signature, pac))
    tls_origin = serve(Origin(package, signature, pac, tls_context(work)))
    op, tp = origin.port, tls_origin.port

    manual_http = [("", "mode", "manual"), (".http", "host", "127.0.0.1"),
                   (".http", "port", str(hp)), ("", "ignore-hosts", "[]")]
    gnome = {"XDG_CURRENT_DESKTOP": "GNOME"}
    named = f"http://{RELEASE_HOST}:{op}/latest.json"
    loopback = f"http://127.0.0.1:{op}/latest.json"

    # name, desktop settings, probe environment, endpoint, road
    # road: "http" (through the HTTP proxy), "connect" (an https release
    # server through it), "socks", or "direct".
    cases = [
        ("manual proxy", manual_http, gnome, named, "http"),
        ("manual proxy asking for credentials",
         manual_http + [(".http", "use-authentication", "true"),
                        (".http", "authentication-user", PROXY_USER),
                        (".http", "authentication-password", PROXY_PASSWORD)],
         gnome, named, "http"),
        ("manual proxy, https release server",
         manual_http + [(".https", "host", "127.0.0.1"), (".https", "port", str(hp))],
         gnome, f"https://{RELEASE_HOST}:{tp}/latest.json", "connect"),
        ("manual SOCKS proxy, names resolved by the proxy",
         [("", "mode", "manual"), (".socks", "host", "127.0.0.1"), (".socks", "port", str(sp)),
          ("", "ignore-hosts", "[]")],
         gnome, named, "socks"),
        ("a host the settings exempt",
         manual_http[:-1] + [("", "ignore-hosts", "['*.corp.example', '127.0.0.0/8']")],
         gnome, loopback, "direct"),
        ("mode none, even with a proxy in the environment", [("", "mode", "none")],
         {**gnome, "http_proxy": f"http://127.0.0.1:{hp}"}, loopback, "direct"),
        ("automatic, from a PAC file",
         [("", "mode", "auto"), ("", "autoconfig-url", f"http://127.0.0.1:{op}/proxy.pac")],
         gnome, named, "http"),
        ("no desktop settings: the environment's proxy", [],
         {"http_proxy": f"http://127.0.0.1:{hp}"}, named, "http"),
        ("no desktop settings: the environment's exemption", [],
         {"http_proxy": f"http://127.0.0.1:{hp}", "no_proxy": "127.0.0.1"}, loopback, "direct"),
    ]

    base_env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
    base_env.pop("XDG_CURRENT_DESKTOP", None)
    failures = []
    for name, settings, env, endpoint, road in cases:
        apply_desktop_settings(settings)
        for log in (http_proxy.log, socks_proxy.log, origin.log, tls_origin.log):
            log.take()
        http_proxy.required_credentials = (f"{PROXY_USER}:{PROXY_PASSWORD}"
                                           if "credentials" in name else None)
        args = [probe, endpoint, pubkey]
        if endpoint.startswith("https:"):
            args.append("--accept-invalid-certs")
        done = subprocess.run(args, env={**base_env, **env}, capture_output=True, text=True,
                              timeout=120)
        try:
            report = json.loads(done.stdout)
        except json.JSONDecodeError:
            failures.append(f"{name}: the probe said {done.stdout!r} {done.stderr!r}")
            continue
        if "XDG_CURRENT_DESKTOP" in env and report["resolver"] != "GProxyResolverGnome":
            return ("GIO did not choose GNOME's proxy resolver (glib-networking with its "
                    f"GNOME module is missing): {report['resolver']}"), failures

        proxied = http_proxy.log.take()
        socksed = socks_proxy.log.take()
        served = (tls_origin if endpoint.startswith("https:") else origin).log.take()
        served = [p for p in served if p != "/proxy.pac"]
        problems = []
        if report.get("check") != "0.9.0" or not report.get("download", "").startswith(
                "verified"):
            problems.append(f"check {report.get('check')!r}, download {report.get('download')!r}")
        if served != ["/latest.json", "/" + PACKAGE]:
            problems.append(f"the release server served {served}")
        if road == "direct":
            if proxied or socksed:
                problems.append(f"went through a proxy: {proxied} {socksed}")
        elif road == "socks":
            expected = [{"host": RELEASE_HOST, "port": op, "as": "name"}] * 2
            if socksed != expected or proxied:
                problems.append(f"SOCKS saw {socksed}, HTTP proxy saw {proxied}")
        else:
            if road == "connect":
                expected = [("CONNECT", f"{RELEASE_HOST}:{tp}")] * 2
            else:
                expected = [("GET", f"http://{RELEASE_HOST}:{op}/latest.json"),
                            ("GET", f"http://{RELEASE_HOST}:{op}/{PACKAGE}")]
            seen = [(e["method"], e["target"]) for e in proxied]
            if http_proxy.required_credentials:
                # Each request asks without, is told to authenticate, and
                # asks again with the settings' user and password.
                basic = "Basic " + base64.b64encode(
                    http_proxy.required_credentials.encode()).decode()
                answered = [(e["method"], e["target"]) for e in proxied
                            if e["credentials"] == basic]
                if answered != expected:
                    problems.append(f"no credentials given in {proxied}")
            elif seen != expected:
                problems.append(f"the HTTP proxy saw {seen}")
        status = "ok" if not problems else "FAILED: " + "; ".join(problems)
        print(f"{name}: resolver {report['resolver']}, route {report['route']}: {status}")
        if problems:
            failures.append(name)
    return None, failures


def unavailable():
    for tool in ("dbus-run-session", "gsettings", "minisign", "openssl"):
        if not shutil.which(tool):
            return f"{tool} is not installed"
    if not glob.glob("/usr/lib/*/libproxy/*/modules/pacrunner_*.so"):
        return "libproxy has no PAC runner (libproxy1-plugin-webkit)"
    schemas = subprocess.run(["gsettings", "list-schemas"], capture_output=True, text=True,
                             env={**os.environ, "GSETTINGS_BACKEND": "memory"})
    if "org.gnome.system.proxy" not in schemas.stdout.split():
        return "GNOME's proxy settings schema (gsettings-desktop-schemas) is not installed"
    return None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--probe", required=True)
    p.add_argument("--on-private-bus", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args()

    if not args.on_private_bus:
        if reason := unavailable():
            return skip_or_fail(reason)
        with tempfile.TemporaryDirectory(prefix="tovi-proxy-session-") as home:
            env = {k: v for k, v in os.environ.items()
                   if k not in PROXY_VARIABLES and k not in (
                       "DBUS_SESSION_BUS_ADDRESS", "GSETTINGS_BACKEND", "GIO_USE_PROXY_RESOLVER")}
            # dconf-service is started by the bus with the bus's environment:
            # the private settings folders must be set before the bus starts.
            for name in ("XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"):
                env[name] = os.path.join(home, name.lower())
                os.makedirs(env[name], mode=0o700)
            done = subprocess.run(["dbus-run-session", "--", sys.executable, __file__,
                                   "--probe", args.probe, "--on-private-bus"], env=env)
            return done.returncode

    reason, failures = run_cases(args.probe)
    if reason:
        return skip_or_fail(reason)
    if failures:
        print(f"{len(failures)} case(s) failed: {', '.join(failures)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
