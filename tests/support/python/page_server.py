"""The end-to-end tests' witness: a loopback web server that serves a test's
pages, keeps every request they make and every report they send, and hands
each page the commands the test queues for it.

    from page_server import PageServer, Failure, eventually
    server = PageServer(answer)          # answer(request) -> True if answered
    server.wait(lambda r: r.get("kind") == "ready", "the page")

Pages report in either of two ways, and both land in `reports` in the order
they came: a JSON object posted to /report ({"kind": ..., ...}), or a GET of
/event?type=...&... (its query as a dict), which a page can send from
anywhere a fetch can go. A page asks for its next command at /next?who=ID;
the request waits until the test queues one for ID (or ten seconds pass)
and is answered {"action": ...} or {"action": null}. Everything else goes to
the test's `answer`; what it does not answer is a 404.

Each step of a test waits for the report that belongs to it: `mark()`
before the step, `wait(..., after=mark)` after it, so that a report of an
earlier step still on its way is not taken for this one.
"""

import json
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def eventually(predicate, failure, timeout=20, interval=0.1):
    """Waits until predicate() is true and returns what it returned; when
    `timeout` seconds pass first, a Failure saying `failure` (a text, or a
    function that says what is wrong at that moment)."""
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() >= deadline:
            said = failure() if callable(failure) else failure
            raise Failure(f"{said} (waited {timeout} s)")
        time.sleep(interval)


class Request:
    """What `answer` sees of a request, and how it replies."""

    def __init__(self, handler, parts):
        self.handler = handler
        self.path = parts.path
        self.query = dict(urllib.parse.parse_qsl(parts.query))
        self.headers = handler.headers

    def send(self, code, body, ctype, extra=()):
        h = self.handler
        h.send_response(code)
        h.send_header("Content-Type", ctype)
        h.send_header("Content-Length", str(len(body)))
        h.send_header("Cache-Control", "no-store")
        for k, v in extra:
            h.send_header(k, v)
        h.end_headers()
        h.wfile.write(body)
        return True


class PageServer:
    def __init__(self, answer, hosts=("127.0.0.1",), port=0):
        self.answer = answer
        self.requests = []   # {"host", "path" (with its query), "cookie"}
        self.reports = []
        self.commands = {}   # who -> queued actions
        self.cv = threading.Condition()
        # While set, the test's pages are not answered until it is cleared
        # (or the server closes): what was asked for is recorded, nothing
        # commits. Reports and commands go on.
        self.holding = threading.Event()
        self.released = threading.Event()
        server = self

        # HTTP/1.0, one request a connection: once the server is closed, no
        # connection kept open can answer a page any more.
        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                parts = urllib.parse.urlsplit(self.path)
                request = Request(self, parts)
                with server.cv:
                    server.requests.append({"host": self.headers.get("Host", ""),
                                            "path": self.path,
                                            "cookie": self.headers.get("Cookie", "")})
                if parts.path == "/event":
                    server.add_report(request.query)
                    return request.send(204, b"", "text/plain")
                if parts.path == "/next":
                    action = server.next_command(request.query.get("who", ""))
                    return request.send(200, json.dumps({"action": action}).encode(),
                                        "application/json")
                if server.holding.is_set():
                    server.released.wait(timeout=120)
                if not server.answer(request):
                    request.send(404, b"", "text/plain")

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                if self.path == "/report":
                    try:
                        report = json.loads(body)
                    except ValueError:
                        report = {"kind": "bad-report", "body": body.decode("utf-8", "replace")}
                    server.add_report(report)
                Request(self, urllib.parse.urlsplit(self.path)).send(204, b"", "text/plain")

        class Server(ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                # A download the shell cancels, or a page whose program was
                # killed, hangs up in the middle of a request.
                if not isinstance(sys.exc_info()[1], ConnectionError):
                    super().handle_error(request, client_address)

        self.servers = []
        for host in hosts:
            s = Server((host, port), Handler)
            port = s.server_address[1]
            threading.Thread(target=s.serve_forever, daemon=True).start()
            self.servers.append(s)
        self.port = port
        self.origin = f"http://{hosts[0]}:{port}"

    # --- the pages' side ---

    def add_report(self, report):
        with self.cv:
            self.reports.append(report)
            self.cv.notify_all()

    def next_command(self, who):
        with self.cv:
            self.cv.wait_for(lambda: self.commands.get(who), timeout=10)
            queue = self.commands.get(who) or []
            return queue.pop(0) if queue else None

    # --- the test's side ---

    def url(self, path):
        return self.origin + path

    def queue(self, who, action):
        with self.cv:
            self.commands.setdefault(who, []).append(action)
            self.cv.notify_all()

    def mark(self):
        with self.cv:
            return len(self.reports)

    def wait(self, match, what, timeout=30, after=0):
        """The first report from `after` on for which match(report) is true."""
        deadline = time.monotonic() + timeout
        with self.cv:
            while True:
                for r in self.reports[after:]:
                    if match(r):
                        return r
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure(f"no report of {what} from {self.origin} within {timeout} s; "
                                  f"the last ones: {self.reports[after:][-5:]}")
                self.cv.wait(min(left, 0.5))

    def wait_kind(self, kind, after=0, timeout=30, where=None):
        """The first report of `kind` (a posted report's "kind"), from `after` on,
        that `where` accepts."""
        return self.wait(lambda r: r.get("kind") == kind and (where is None or where(r)),
                         f"'{kind}'", timeout, after)

    def wait_event(self, type_, timeout=30, after=0):
        """The first /event of `type_`, from `after` on."""
        return self.wait(lambda r: r.get("type") == type_, f"'{type_}'", timeout, after)

    def hold(self):
        self.released.clear()
        self.holding.set()

    def release(self):
        self.holding.clear()
        self.released.set()

    def close(self):
        self.release()
        for s in self.servers:
            s.shutdown()
            s.server_close()
