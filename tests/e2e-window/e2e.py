#!/usr/bin/env python3
"""End-to-end tests of the real tovi window under Xvfb.

    e2e.py SCENARIO --tovi PATH --wm-delete PATH --out DIR [--tovi-variant PATH]

Each scenario starts its own Xvfb, a loopback page server that records every
request, and the program with HOME in a fresh temporary folder and a fake
xdg-open first on PATH. Exit 0 passed, 1 failed, 77 skipped (with the reason
printed). A screenshot of the screen is saved in DIR when a scenario fails.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                                "python"))
import page_server  # noqa: E402
from xvfb import Xvfb  # noqa: E402
from page_server import Failure, check, eventually  # noqa: E402,F401

SKIP = 77
OPENING_INTERVAL = 0.6  # seconds; a little more than opener/opener.h's rate

PAGE_HEAD = """<!doctype html><html><head><meta charset="utf-8"><title>e2e</title>
<style>body{margin:0;font:14px sans-serif}
#gesture{position:fixed;left:0;top:0;width:300px;height:100px}
#blank{position:fixed;left:0;top:120px;width:300px;height:60px;display:block;background:#ddd}
#mail{position:fixed;left:0;top:200px;width:300px;height:60px;display:block;background:#eee}
#print{position:fixed;left:0;top:280px;width:300px;height:60px}
#file{position:fixed;left:0;top:360px;width:300px;height:60px}
</style>
<script>
function report(type, data) {
  const q = new URLSearchParams(Object.assign({type: type, href: location.href,
                                              w: innerWidth, h: innerHeight}, data || {}));
  return fetch('/event?' + q.toString(), {cache: 'no-store'});
}
</script></head><body>
"""

PAGES = {
    # Any path: a page that reports that it loaded.
    "plain": """<h1 id="path"></h1><script>
document.getElementById('path').textContent = location.pathname;
window.addEventListener('load', () => report('ready'));
</script>""",
    # A text field that takes the focus on the first key the page gets.
    "spelling": """<input id="field" placeholder="type here"><script>
var field = document.getElementById('field');
document.addEventListener('keydown', () => field.focus());
field.addEventListener('focus', () => report('focused'));
window.addEventListener('load', () => report('ready'));
</script>""",
    # New-window requests from script without a user gesture, then buttons
    # and links for requests with one.
    "links": """<button id="gesture" onclick="window.open('https://example.com/clicked?x=1')">open</button>
<a id="blank" href="https://example.com/blank#frag" target="_blank">blank link</a>
<a id="mail" href="mailto:someone@example.com" target="_blank">mail link</a>
<button id="marker" style="position:fixed;left:0;top:280px;width:300px;height:60px"
        onclick="window.open('https://example.com/marker')">marker</button>
<script>
window.addEventListener('load', () => {
  const results = [];
  for (const u of ['https://example.com/docs?from=tovi#top', 'mailto:support@example.com?subject=Hello',
                   'file:///etc/hostname', 'about:blank', 'HTTPS://Example.COM/Upper?q=1#f',
                   'data:text/plain,hi', 'tel:+15551234']) {
    results.push(String(window.open(u)));
  }
  report('ready', {opened: results.join(',')});
});
</script>""",
    # Cookie and localStorage: report what survived, then set both.
    "storage": """<script>
window.addEventListener('load', () => {
  const before = {cookie: document.cookie, local: String(localStorage.getItem('k'))};
  document.cookie = 'js=1; max-age=86400; path=/';
  localStorage.setItem('k', 'v-' + Date.now());
  report('ready', {cookie: before.cookie, local: before.local, now: localStorage.getItem('k')});
});
// The key S stores anew right before the test closes the window (or ends
// the app another way): what it wrote must be there at the next start. The
// web process hands it to WebKit's network process at once, which writes
// it and outlives the app long enough to finish: the app may end in any way
// after the report (even by _exit) and it survives.
document.addEventListener('keydown', (e) => {
  if (e.key !== 's') return;
  const at = Date.now();
  document.cookie = 'late=' + at + '; max-age=86400; path=/';
  localStorage.setItem('k', 'late-' + at);
  report('stored', {now: localStorage.getItem('k'), late: 'late=' + at});
});
</script>""",
    # Three downloads of the same name, and one a navigation answers with a
    # type the web view cannot show.
    "downloads": """<script>
function grab(href) { const a = document.createElement('a'); a.href = href; a.download = ''; document.body.appendChild(a); a.click(); }
window.addEventListener('load', async () => {
  grab('/file/report.txt');
  await new Promise(r => setTimeout(r, 1500));
  grab('/file/report.txt');
  await new Promise(r => setTimeout(r, 1500));
  // The navigation below would cancel a report still in flight.
  await report('ready');
  location.href = '/file/data.bin';
});
</script>""",
    # Text to find, and what the page sees of zoom, find and its keys.
    "comfort": """<p id="text">The quick brown fox. A needle in the haystack; another Needle here.</p>
<script>
let width = innerWidth, selection = '';
window.addEventListener('load', () => report('ready'));
document.addEventListener('keydown', (e) => report('key', {key: e.key}));
setInterval(() => {
  if (innerWidth !== width) { width = innerWidth; report('width'); }
  const now = String(window.getSelection());
  if (now !== selection) { selection = now; report('selection', {text: now}); }
}, 100);
</script>""",
    # A page notification and two downloads (one the server breaks off); a
    # frame of another origin (localhost, not 127.0.0.1) asks to notify too,
    # at once and when clicked, as does the page.
    "notices": """<button id="gesture">ask</button>
<iframe id="foreign" style="position:fixed;left:400px;top:0" width="300" height="100"></iframe>
<script>
function grab(href) { const a = document.createElement('a'); a.href = href; a.download = ''; document.body.appendChild(a); a.click(); }
document.getElementById('gesture').onclick = async () => {
  report('asked', {answer: await Notification.requestPermission(), now: Notification.permission});
};
// Once the foreign frame has tried to notify after a click, the page shows
// a marker notice of its own.
window.addEventListener('message', (e) => {
  if (e.data === 'tried') new Notification('Tovi marker');
});
window.addEventListener('load', async () => {
  const before = Notification.permission;
  const n = new Notification('Tovi test', {body: 'line one\\nline two'});
  n.onclick = () => report('clicked');
  await report('ready', {before: before});
  document.getElementById('foreign').src = location.href.replace('127.0.0.1', 'localhost').replace('/notices', '/foreign');
  grab('/file/report.txt');
  await new Promise(r => setTimeout(r, 1500));
  grab('/file/broken.bin');
});
</script>""",
    "foreign": """<script>
function notify(title) { try { new Notification(title); } catch (e) {} }
window.addEventListener('load', async () => {
  const before = Notification.permission;
  const answer = await Notification.requestPermission();
  notify('Foreign at load');
  report('foreign', {before: before, answer: answer});
});
document.addEventListener('click', async () => {
  const answer = await Notification.requestPermission();
  notify('Foreign after a click');
  parent.postMessage('tried', '*');
  report('foreign-asked', {answer: answer, now: Notification.permission});
});
</script>""",
    # A notification whose click the page hears of.
    "notice-click": """<script>
window.addEventListener('load', () => {
  const n = new Notification('Tovi click');
  n.onclick = () => report('clicked');
  report('ready');
});
</script>""",
    "dialogs": """<button id="print" onclick="window.print()">print</button>
<input id="file" type="file">
<script>window.addEventListener('load', () => report('ready'));</script>""",
}


class PageServer(page_server.PageServer):
    """The window tests' pages on 127.0.0.1 (PAGES, by the path's first
    segment, and the files the downloads ask for); they report through
    /event."""

    def __init__(self, port=0):
        self.downloads = 0
        super().__init__(self.answer_page, port=port)
        # The pages' /event reports, as the window tests name them.
        self.events = self.reports
        self.lock = self.cv

    def wait_ready_at(self, path, after=0, timeout=20):
        """The ready report of the page at `path` itself, from report `after`
        on: on a loaded machine an earlier step's report may still be on its
        way, so the next report that comes is no proof of this step."""
        want = self.url(path)
        return self.wait(lambda e: e.get("type") == "ready" and e.get("href") == want,
                         f"the window coming to {path}", timeout, after)

    def answer_page(self, request):
        if request.path == "/file/report.txt":
            with self.cv:
                self.downloads += 1
                n = self.downloads
            return request.send(200, f"download #{n}\n".encode(), "text/plain",
                                [("Content-Disposition", 'attachment; filename="report.txt"')])
        if request.path == "/file/broken.bin":
            # Promises more than it sends, then hangs up.
            h = request.handler
            h.send_response(200)
            h.send_header("Content-Type", "application/octet-stream")
            h.send_header("Content-Length", "100000")
            h.send_header("Content-Disposition", 'attachment; filename="broken.bin"')
            h.end_headers()
            h.wfile.write(b"only a part")
            h.wfile.flush()
            h.close_connection = True
            return True
        if request.path == "/file/data.bin":
            return request.send(200, b"\x00\x01binary", "application/x-tovi-test-data")
        scenario = request.path.strip("/").split("/")[0]
        body = PAGE_HEAD + PAGES.get(scenario, PAGES["plain"]) + "</body></html>"
        extra = [("Set-Cookie", "srv=1; Max-Age=86400; Path=/")] if scenario == "storage" else []
        return request.send(200, body.encode(), "text/html; charset=utf-8", extra)


class Skip(Exception):
    pass


class Env:
    """Xvfb, page server, temporary HOME with a fake xdg-open on PATH."""

    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="tovi-e2e-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        self.open_log = os.path.join(self.tmp, "xdg-open.log")
        fake = os.path.join(self.bin, "xdg-open")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\n"
                    f"{{ printf '%s' \"$#\"; for a in \"$@\"; do printf '\\t%s' \"$a\"; done; printf '\\n'; }} >> '{self.open_log}'\n"
                    "exit 0\n")
        os.chmod(fake, 0o755)
        self.xvfb = Xvfb()
        self.server = PageServer()
        self.procs = []

    def environ(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("XDG_") and k not in ("TOVI_CLOUD_URL", "WAYLAND_DISPLAY")}
        env.update(HOME=self.home, DISPLAY=self.xvfb.display, NO_AT_BRIDGE="1",
                   PATH=self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
        env.update(extra)
        return env

    def start(self, program=None, args=(), **extra):
        program = program or self.args.tovi
        proc = subprocess.Popen([program, *args], env=self.environ(**extra),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.procs.append(proc)
        return proc

    def xdotool(self, *args, check_rc=False):
        r = subprocess.run(["xdotool", *args], env=self.environ(), capture_output=True, text=True)
        if check_rc and r.returncode != 0:
            raise Failure(f"xdotool {' '.join(args)} failed: {r.stderr.strip()}")
        return r.stdout

    def windows(self, pid=None, name=None):
        args = ["search", "--onlyvisible"]
        if pid:
            args += ["--pid", str(pid)]
        if name:
            args += ["--name", name]
        else:
            args += ["--name", "."]
        return [w for w in self.xdotool(*args).split() if w]

    def wait_window(self, proc, timeout=40):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = self.windows(name="^Tovi$")
            if found:
                return found[0]
            if proc.poll() is not None:
                raise Failure(f"tovi ended with status {proc.returncode} before a window appeared: "
                              f"{proc.stderr.read()}")
            time.sleep(0.2)
        raise Failure("no window titled 'Tovi' appeared")

    def geometry(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", window)
        return dict(line.split("=", 1) for line in out.split() if "=" in line)

    def close_window(self, window):
        subprocess.run([self.args.wm_delete, window], env=self.environ(), check=True)

    def wait_exit(self, proc, timeout=20):
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"tovi did not end within {timeout}s")
        return proc.returncode, err

    def open_calls(self):
        if not os.path.exists(self.open_log):
            return []
        with open(self.open_log) as f:
            return [line.rstrip("\n").split("\t")[1:] for line in f if line.strip()]

    def open_calls_through(self, marker, timeout=20):
        """The xdg-open calls once the marker URL's call has arrived and every
        xdg-open started before it has ended. The shell starts them one after
        another, each start returning once the script runs, so a call the
        shell made before the marker's is then either in the log or still
        running: a late wrong call cannot slip past."""
        deadline = time.time() + timeout
        while [marker] not in self.open_calls():
            check(time.time() < deadline, f"the marker {marker} never reached xdg-open: "
                                          f"{self.open_calls()}")
            time.sleep(0.1)
        fake = os.path.join(self.bin, "xdg-open")
        while self.running(fake):
            check(time.time() < deadline, "an xdg-open never ended")
            time.sleep(0.05)
        return self.open_calls()

    @staticmethod
    def running(program):
        """Whether a process runs with `program` among its arguments (a script
        runs as its interpreter with the script's path after it)."""
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    args = f.read().split(b"\0")
            except OSError:
                continue
            if program.encode() in args:
                return True
        return False

    def screenshot(self, name):
        os.makedirs(self.args.out, exist_ok=True)
        path = os.path.join(self.args.out, name + ".png")
        subprocess.run(["import", "-window", "root", path], env=self.environ(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def report_failure(self, name):
        """Saves a screenshot as NAME.png, ends the programs still running and prints
        the end of what each wrote on standard error."""
        print("screenshot:", self.screenshot(name))
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            try:
                _, err = p.communicate(timeout=5)
                if err:
                    print("tovi stderr:", err[-3000:])
            except Exception:
                pass
        said = self.xvfb.said().strip()
        if said:
            print(f"Xvfb {self.xvfb.display}:", said[-2000:])

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.server.close()
        self.xvfb.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


# --- scenarios -------------------------------------------------------------

def scenario_window(env):
    """Title, content size, the endpoint request, and closing ends with 0."""
    proc = env.start(TOVI_CLOUD_URL=env.server.url("/account?from=e2e"))
    window = env.wait_window(proc)
    ready = env.server.wait_event("ready")
    check((ready["w"], ready["h"]) == ("1280", "820"),
          f"the page sees {ready['w']}x{ready['h']}, expected 1280x820")
    geometry = env.geometry(window)
    check(geometry.get("WIDTH") == "1280" and int(geometry.get("HEIGHT", 0)) > 820,
          f"window is {geometry}, expected 1280 wide and taller than 820 by the menu bar")
    first = env.server.requests[0]["path"]
    check(first == "/account?from=e2e", f"first request was {first}, expected the endpoint")
    check(len(env.windows(pid=proc.pid)) == 1, "more than one window")
    env.close_window(window)
    status, err = env.wait_exit(proc)
    check(status == 0, f"closing the window ended tovi with status {status}: {err}")


def scenario_links(env):
    """window.open and target=_blank reach the link policy; only web and mail open."""
    proc = env.start(TOVI_CLOUD_URL=env.server.url("/links"))
    window = env.wait_window(proc)
    ready = env.server.wait_event("ready")
    check(ready["opened"] == ",".join(["null"] * 7),
          f"window.open should answer null (denied), got {ready['opened']}")
    expected = [["https://example.com/docs?from=tovi#top"],
                ["mailto:support@example.com?subject=Hello"],
                ["https://example.com/Upper?q=1#f"]]
    deadline = time.time() + 10
    while time.time() < deadline and len(env.open_calls()) < len(expected):
        time.sleep(0.1)

    # With a user gesture: a button running window.open, a target=_blank
    # link, a mailto link with target=_blank; then a button opening a marker,
    # which the shell hands on after everything the clicks before it did.
    marker = "https://example.com/marker"
    for y, url in ((50, "https://example.com/clicked?x=1"), (150, "https://example.com/blank#frag"),
                   (230, "mailto:someone@example.com"), (310, marker)):
        # The opener admits one more opening each half second: after this
        # wait a click cannot be refused for the ones before it.
        time.sleep(OPENING_INTERVAL)
        env.xdotool("mousemove", "--window", window, "150", str(y), "click", "1", check_rc=True)
        expected.append([url])
        deadline = time.time() + 10
        while time.time() < deadline and len(env.open_calls()) < len(expected):
            time.sleep(0.1)
    calls = env.open_calls_through(marker)
    # Each script opening runs an xdg-open of its own: they write their lines
    # in whatever order they get to run.
    check(sorted(calls[:3]) == sorted(expected[:3]) and calls[3:] == expected[3:],
          f"xdg-open calls: {calls}, expected {expected}")
    # The window stayed on its page, and no second window appeared.
    pages = [r["path"] for r in env.server.requests if not r["path"].startswith("/event")]
    check(pages == ["/links"], f"the page navigated: {pages}")
    check(len(env.windows(pid=proc.pid)) == 1, "a second window appeared")
    check(proc.poll() is None, "tovi ended")


def store_late(env, window):
    """Has the storage page store a cookie and a localStorage value at once,
    and answers what it stored once the page has reported it."""
    seen = len(env.server.events)
    env.xdotool("windowfocus", "--sync", window, check_rc=True)
    env.xdotool("key", "--clearmodifiers", "s", check_rc=True)
    return env.server.wait_event("stored", after=seen)


def scenario_persistence(env):
    """A cookie and a localStorage value survive a restart, in the identifier's folders."""
    url = env.server.url("/storage")
    for run in (1, 2):
        # Counted before the start: the page may report before the window is found.
        seen = len(env.server.events)
        proc = env.start(TOVI_CLOUD_URL=url)
        window = env.wait_window(proc)
        ready = env.server.wait_event("ready", after=seen)
        if run == 1:
            check(ready["local"] == "null", f"fresh profile had localStorage {ready['local']}")
            # Closed right after the page stored, with no pause that would
            # let anything be written later.
            stored = store_late(env, window)
        else:
            check("js=1" in ready["cookie"] and "srv=1" in ready["cookie"]
                  and stored["late"] in ready["cookie"],
                  f"cookies after restart: '{ready['cookie']}', expected js=1, srv=1 and "
                  f"{stored['late']}")
            check(ready["local"] == stored["now"],
                  f"localStorage after restart: {ready['local']}, expected {stored['now']}")
            sent = [r["cookie"] for r in env.server.requests if r["path"] == "/storage"][-1]
            check("srv=1" in sent and "js=1" in sent, f"request cookies after restart: '{sent}'")
        env.close_window(window)
        status, err = env.wait_exit(proc)
        check(status == 0, f"run {run} ended with status {status}: {err}")
    data = os.path.join(env.home, ".local", "share", "ai.tovi.desktop")
    check(os.path.isfile(os.path.join(data, "cookies.sqlite")), f"no cookie file in {data}")
    check(os.path.isdir(os.path.join(env.home, ".cache", "ai.tovi.desktop")),
          "no cache folder named after the identifier")


def state_file(env):
    return os.path.join(env.home, ".local", "share", "ai.tovi.desktop", "window-state.json")


def read_state(env):
    with open(state_file(env)) as f:
        return json.load(f)


def scenario_fifo_state(env):
    """FIFOs where the window state and the user's folder names live: the
    window comes up as on a first start, each FIFO is named on stderr, and
    closing writes the state in its place."""
    os.makedirs(os.path.dirname(state_file(env)), mode=0o700)
    os.mkfifo(state_file(env), 0o600)
    user_dirs = os.path.join(env.home, ".config", "user-dirs.dirs")
    os.makedirs(os.path.dirname(user_dirs))
    os.mkfifo(user_dirs, 0o600)
    proc = env.start(TOVI_CLOUD_URL=env.server.url("/fifo"))
    window = env.wait_window(proc)
    env.server.wait_event("ready")
    geometry = env.geometry(window)
    check(geometry.get("WIDTH") == "1280", f"window is {geometry}, expected the first start's size")
    env.close_window(window)
    status, err = env.wait_exit(proc)
    check(status == 0, f"closing the window ended tovi with status {status}: {err}")
    for name in ("window state", "user-dirs.dirs"):
        lines = [line for line in err.splitlines() if name in line]
        check(len(lines) == 1 and "is a FIFO" in lines[0],
              f"stderr should name the FIFO at the {name} once: {err!r}")
    check(read_state(env).get("width") == 1280, f"state written at close: {read_state(env)}")


def wait_geometry(env, window, want, timeout=10):
    deadline = time.time() + timeout
    while True:
        got = env.geometry(window)
        got = {k: got.get(k) for k in want}
        if got == want:
            return
        if time.time() > deadline:
            raise Failure(f"window geometry {got}, expected {want}")
        time.sleep(0.2)


def scenario_geometry(env):
    """Size and place survive closing, SIGTERM closes as Quit does, a lost monitor is left."""
    url = env.server.url("/storage")
    # Moved and resized by the user, then closed.
    proc = env.start(TOVI_CLOUD_URL=url)
    window = env.wait_window(proc)
    env.server.wait_event("ready")
    env.xdotool("windowsize", window, "1000", "700", check_rc=True)
    env.xdotool("windowmove", window, "150", "120", check_rc=True)
    placed = {"X": "150", "Y": "120", "WIDTH": "1000", "HEIGHT": "700"}
    wait_geometry(env, window, placed)
    time.sleep(0.5)
    env.close_window(window)
    status, err = env.wait_exit(proc)
    check(status == 0, f"closing ended with status {status}: {err}")
    state = read_state(env)
    check((state["x"], state["y"], state["width"], state["height"]) == (150, 120, 1000, 700),
          f"state after closing: {state}")

    # Back where it was; moved again, then ended by SIGTERM.
    seen = len(env.server.events)
    proc = env.start(TOVI_CLOUD_URL=url)
    window = env.wait_window(proc)
    env.server.wait_event("ready", after=seen)
    wait_geometry(env, window, placed, timeout=5)
    env.xdotool("windowmove", window, "300", "200", check_rc=True)
    wait_geometry(env, window, dict(placed, X="300", Y="200"))
    second = store_late(env, window)
    proc.send_signal(signal.SIGTERM)
    status, err = env.wait_exit(proc)
    check(status == 0, f"SIGTERM ended tovi with status {status}, expected 0: {err}")
    state = read_state(env)
    check((state["x"], state["y"]) == (300, 200), f"state after SIGTERM: {state}")

    # The website data of the SIGTERM run was written; the monitor the window
    # was last on is gone: centred on the screen there is (1600x1000).
    state.update(x=5000, y=3000)
    with open(state_file(env), "w") as f:
        json.dump(state, f)
    seen = len(env.server.events)
    proc = env.start(TOVI_CLOUD_URL=url)
    window = env.wait_window(proc)
    third = env.server.wait_event("ready", after=seen)
    check(third["local"] == second["now"],
          f"localStorage after SIGTERM: {third['local']}, expected {second['now']}")
    wait_geometry(env, window, {"X": "300", "Y": "150", "WIDTH": "1000", "HEIGHT": "700"})

    # A corrupt file: the first-start size again.
    env.close_window(window)
    env.wait_exit(proc)
    with open(state_file(env), "w") as f:
        f.write('{"width": 1000, "hei')
    seen = len(env.server.events)
    proc = env.start(TOVI_CLOUD_URL=url)
    env.wait_window(proc)
    ready = env.server.wait_event("ready", after=seen)
    check((ready["w"], ready["h"]) == ("1280", "820"),
          f"after a corrupt state file the page sees {ready['w']}x{ready['h']}, expected 1280x820")


def scenario_signals(env):
    """SIGINT (Ctrl+C in a terminal) and SIGHUP close as Quit does: status 0, with the
    window state and the website data written."""
    url = env.server.url("/storage")
    stored = None
    for sig, x in ((signal.SIGINT, 200), (signal.SIGHUP, 400), (None, None)):
        seen = len(env.server.events)
        proc = env.start(TOVI_CLOUD_URL=url)
        window = env.wait_window(proc)
        ready = env.server.wait_event("ready", after=seen)
        if stored:
            check(ready["local"] == stored["now"] and stored["late"] in ready["cookie"],
                  f"after {stored['signal']} the page has {ready}, expected {stored}")
        if sig is None:
            break
        env.xdotool("windowmove", window, str(x), "100", check_rc=True)
        wait_geometry(env, window, {"X": str(x), "Y": "100"})
        stored = dict(store_late(env, window), signal=sig.name)
        proc.send_signal(sig)
        status, err = env.wait_exit(proc)
        check(status == 0, f"{sig.name} ended tovi with status {status}, expected 0: {err}")
        state = read_state(env)
        check((state["x"], state["y"]) == (x, 100), f"state after {sig.name}: {state}")


def scenario_display_lost(env):
    """The X server going away writes the window state and ends the app with status 0."""
    url = env.server.url("/storage")
    proc = env.start(TOVI_CLOUD_URL=url)
    window = env.wait_window(proc)
    env.server.wait_event("ready")
    env.xdotool("windowsize", window, "1000", "700", check_rc=True)
    env.xdotool("windowmove", window, "150", "120", check_rc=True)
    wait_geometry(env, window, {"X": "150", "Y": "120", "WIDTH": "1000", "HEIGHT": "700"})
    first = store_late(env, window)
    env.xvfb.proc.kill()
    env.xvfb.proc.wait(10)
    status, err = env.wait_exit(proc)
    check(status == 0, f"losing the display ended tovi with status {status}: {err}")
    state = read_state(env)
    check((state["x"], state["y"], state["width"], state["height"]) == (150, 120, 1000, 700),
          f"state after the display went away: {state}")

    # A new display: the window comes back as it was, with the page's data.
    env.xvfb = Xvfb()
    seen = len(env.server.events)
    proc = env.start(TOVI_CLOUD_URL=url)
    window = env.wait_window(proc)
    second = env.server.wait_event("ready", after=seen)
    wait_geometry(env, window, {"X": "150", "Y": "120", "WIDTH": "1000", "HEIGHT": "700"})
    check(second["local"] == first["now"],
          f"localStorage after the display went away: {second['local']}, expected {first['now']}")


def press(env, window, *keys):
    env.xdotool("windowfocus", "--sync", window, check_rc=True)
    for key in keys:
        env.xdotool("key", "--clearmodifiers", key, check_rc=True)
        time.sleep(0.15)


def spell_checkers_mapped(pid):
    """Enchant's providers (hunspell, aspell, ...) in the process's memory."""
    with open(f"/proc/{pid}/maps") as f:
        return sorted({line.split()[-1] for line in f if "/enchant-2/" in line})


def scenario_spelling(env):
    """The dictionaries load when a field is first focused, not at start."""
    proc = env.start(TOVI_CLOUD_URL=env.server.url("/spelling"))
    window = env.wait_window(proc)
    env.server.wait_event("ready")
    time.sleep(1)  # a start that loads them anyway has done so by now
    check(spell_checkers_mapped(proc.pid) == [],
          f"spell checkers loaded before any field had the focus: {spell_checkers_mapped(proc.pid)}")
    # A loaded machine may take the first key before the page has the
    # keyboard: pressed again until the field reports the focus.
    for _ in range(5):
        press(env, window, "f")
        try:
            env.server.wait_event("focused", timeout=4)
            break
        except Failure:
            continue
    env.server.wait_event("focused", timeout=1)
    eventually(lambda: spell_checkers_mapped(proc.pid),
               "no spell checker loaded after a field took the focus")
    env.close_window(window)
    status, err = env.wait_exit(proc)
    check(status == 0, f"closing the window ended tovi with status {status}: {err}")


def scenario_zoom(env):
    """Ctrl+plus, Ctrl+equal, Ctrl+minus and Ctrl+0, and Ctrl with the keypad's +, - and 0,
    change the page's CSS width; it survives a restart."""
    url = env.server.url("/comfort")

    def start():
        seen = len(env.server.events)
        proc = env.start(TOVI_CLOUD_URL=url)
        window = env.wait_window(proc)
        return proc, window, env.server.wait_event("ready", after=seen)

    def zoomed(window, key, want):
        seen = len(env.server.events)
        press(env, window, key)
        width = env.server.wait_event("width", after=seen, timeout=10)["w"]
        check(want(int(width)), f"after {key} the page is {width} CSS pixels wide")
        return int(width)

    proc, window, ready = start()
    check(ready["w"] == "1280", f"unzoomed width {ready['w']}")
    bigger = zoomed(window, "ctrl+plus", lambda w: w < 1280)
    biggest = zoomed(window, "ctrl+equal", lambda w: w < bigger)
    zoomed(window, "ctrl+minus", lambda w: w == bigger)
    check(biggest < bigger, "two steps in")
    env.close_window(window)
    status, err = env.wait_exit(proc)
    check(status == 0, f"status {status}: {err}")

    proc, window, ready = start()
    check(ready["w"] == str(bigger), f"after a restart the page is {ready['w']} wide, expected {bigger}")
    zoomed(window, "ctrl+0", lambda w: w == 1280)
    zoomed(window, "ctrl+minus", lambda w: w > 1280)
    proc.send_signal(signal.SIGTERM)
    env.wait_exit(proc)
    proc, window, ready = start()
    check(int(ready["w"]) > 1280, f"zoomed out before SIGTERM, the page is {ready['w']} wide after")
    # The keypad's 0, + and - with Ctrl do the same.
    zoomed(window, "ctrl+KP_0", lambda w: w == 1280)
    zoomed(window, "ctrl+KP_Add", lambda w: w == bigger)
    zoomed(window, "ctrl+KP_Subtract", lambda w: w == 1280)


def wait_selection(env, text, after, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        with env.server.lock:
            seen = [e["text"] for e in env.server.events[after:] if e.get("type") == "selection"]
        if text in seen:
            return
        time.sleep(0.1)
    raise Failure(f"the page's selection never became {text!r}; it was {seen}")


def scenario_find(env):
    """Ctrl+F opens the find bar: typing selects the first match, Escape gives the keys back."""
    proc = env.start(TOVI_CLOUD_URL=env.server.url("/comfort"))
    window = env.wait_window(proc)
    env.server.wait_event("ready")
    seen = len(env.server.events)
    press(env, window, "ctrl+f")
    time.sleep(0.5)
    env.xdotool("type", "--delay", "30", "needle", check_rc=True)
    wait_selection(env, "needle", seen)
    keys = [e for e in env.server.events[seen:] if e.get("type") == "key" and e.get("key") != "Control"]
    check(not keys, f"keys typed into the find bar reached the page: {keys}")
    seen = len(env.server.events)
    press(env, window, "Return")
    wait_selection(env, "Needle", seen)
    seen = len(env.server.events)
    press(env, window, "Escape")
    # The bar hands the focus back to the page as it closes, which a loaded
    # machine may not have done yet when the next key comes: typed again
    # until the page hears one (or ten seconds pass).
    def page_heard_x():
        press(env, window, "x")
        try:
            return env.server.wait_event("key", after=seen, timeout=1)
        except Failure:
            return None

    key = eventually(page_heard_x, "after Escape no key reached the page", timeout=10)
    check(key["key"] == "x", f"after Escape the page got {key}")


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def offline_page_shown(env, window):
    """The offline page's Retry button (#2f6fed) is on the screen."""
    shot = env.screenshot("recovery-now")
    out = subprocess.run(["convert", shot, "-fill", "black", "+opaque", "#2f6fed", "-fill", "white",
                          "-opaque", "#2f6fed", "-format", "%[fx:mean]", "info:"],
                         capture_output=True, text=True).stdout.strip()
    return float(out or 0) > 0.0005


def kill_web_processes(proc):
    children = subprocess.run(["pgrep", "-P", str(proc.pid), "-f", "WebKitWebProcess"],
                              capture_output=True, text=True).stdout.split()
    check(children, "no WebKitWebProcess under tovi")
    for pid in children:
        os.kill(int(pid), signal.SIGKILL)


def scenario_recovery(env):
    """No server: the offline page, then the page by itself once it is up; a killed web process
    reloads, three times a minute; the fourth crash shows the offline page."""
    port = free_port()
    url = f"http://127.0.0.1:{port}/comfort"
    proc = env.start(TOVI_CLOUD_URL=url)
    window = env.wait_window(proc)
    eventually(lambda: offline_page_shown(env, window),
               "no offline page while the cloud is unreachable", timeout=15, interval=0.5)
    server = PageServer(port)
    try:
        server.wait_event("ready", timeout=30)
        # The web process killed: the page is loaded again, up to three
        # times. The page is held while it is asked for: a reload asks at
        # once with nothing over the page, where the offline page would be
        # showing before its retry asked.
        first_crash = time.monotonic()
        for crash in range(1, 4):
            asked = len(server.requests)
            server.hold()
            kill_web_processes(proc)
            eventually(lambda: any(r["path"] == "/comfort" for r in server.requests[asked:]),
                       f"the page was not asked for after crash {crash}")
            check(not offline_page_shown(env, window),
                  f"crash {crash} showed the offline page instead of loading the page again")
            seen = len(server.events)
            server.release()
            try:
                server.wait_event("ready", after=seen, timeout=20)
            except Failure:
                raise Failure(f"the page did not come back after crash {crash}")
            check(proc.poll() is None, "tovi ended")
        if time.monotonic() - first_crash > 45:
            # The shell counts crashes by its own clock: this far from the
            # first, it may rightly have forgotten it.
            print("NOTE: the crashes took more than 45 s; the fourth was not judged")
            return
        # The fourth within the minute shows the offline page. Pages are held
        # from now on: a reload could not commit and show anything, and the
        # offline page's own retry stays pending behind it.
        check(not offline_page_shown(env, window), "the offline page shows over a page that loaded")
        server.hold()
        kill_web_processes(proc)
        eventually(lambda: offline_page_shown(env, window),
                   "no offline page after the fourth crash within a minute", interval=0.5)
        check(proc.poll() is None, "tovi ended")
    finally:
        server.close()


class Refuser:
    """A port that takes each connection and hangs up at once: the page's
    loads fail, and each try is seen (its time kept)."""

    def __init__(self, port):
        import socket
        self.tries = []
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(16)
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.tries.append(time.monotonic())
            conn.close()

    def attempts(self):
        """Tries grouped into the shell's attempts: one load may open more
        than one connection, within a moment."""
        starts = []
        for t in list(self.tries):
            if not starts or t - starts[-1][-1] > 1.0:
                starts.append([t])
            else:
                starts[-1].append(t)
        return [group[0] for group in starts]

    def close(self):
        import socket
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def scenario_network_back(env):
    """The network coming back while the offline page waits for its next try: the page is
    asked for at once, not when the back-off ends."""
    if not env.args.gio_modules:
        raise Skip("--gio-modules not given")
    network = os.path.join(env.tmp, "network")
    with open(network, "w") as f:
        f.write("down\n")
    port = free_port()
    refuser = Refuser(port)
    proc = env.start(TOVI_CLOUD_URL=f"http://127.0.0.1:{port}/plain", GIO_EXTRA_MODULES=env.args.gio_modules,
                     GIO_USE_NETWORK_MONITOR="tovi-test", TOVI_TEST_NETWORK=network)
    server = None
    try:
        env.wait_window(proc)
        # Tries come after 2, 4 and 8 s of back-off; after the fourth the
        # next waits 16 s: ample time to tell "at once" from "by itself".
        deadline = time.time() + 40
        while len(refuser.attempts()) < 4:
            check(time.time() < deadline, f"the shell tried {len(refuser.attempts())} times in 40 s")
            check(proc.poll() is None, "tovi ended")
            time.sleep(0.1)
        fourth = refuser.attempts()[3]
        refuser.close()
        server = PageServer(port)
        # The network comes back, and says so again each second: the first
        # word may come before the shell has taken the fourth failure in.
        while not server.events:
            waited = time.monotonic() - fourth
            check(waited < 12, "the page was not asked for when the network came back; the "
                  "back-off's own try is due 16 s after the fourth")
            with open(network + ".new", "w") as f:
                f.write("up\n")
            os.replace(network + ".new", network)
            time.sleep(1)
        server.wait_event("ready")
        check(proc.poll() is None, "tovi ended")
    finally:
        refuser.close()
        if server:
            server.close()


def wm_state(env, window):
    out = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], env=env.environ(),
                         capture_output=True, text=True).stdout
    return {name for name in ("MAXIMIZED_VERT", "FULLSCREEN") if "_NET_WM_STATE_" + name in out}


def wait_wm_state(env, window, want, timeout=10):
    eventually(lambda: wm_state(env, window) == want,
               lambda: f"window state {wm_state(env, window)}, expected {want}", timeout,
               interval=0.2)


def window_menu_maximize(env, window):
    press(env, window, "F10")
    time.sleep(0.5)
    press(env, window, "Right", "Right", "Right", "Down", "Down")
    time.sleep(0.3)
    press(env, window, "Return")


def scenario_wm_state(env):
    """Under a window manager: maximized and full screen come back after a restart, and so does the size from before."""
    if not shutil.which("openbox") or not shutil.which("xprop"):
        print("SKIPPED: openbox or xprop not installed (scripts/install-deps installs them)")
        sys.exit(SKIP)
    env.procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=env.environ(),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    time.sleep(1)
    url = env.server.url("/")

    def start():
        seen = len(env.server.events)
        proc = env.start(TOVI_CLOUD_URL=url)
        window = env.wait_window(proc)
        env.server.wait_event("ready", after=seen)
        return proc, window

    proc, window = start()
    env.xdotool("windowsize", window, "1000", "700", check_rc=True)
    wait_geometry(env, window, {"WIDTH": "1000", "HEIGHT": "700"})
    window_menu_maximize(env, window)
    wait_wm_state(env, window, {"MAXIMIZED_VERT"})
    env.close_window(window)
    status, err = env.wait_exit(proc)
    check(status == 0, f"status {status}: {err}")
    state = read_state(env)
    check(state["maximized"] and (state["width"], state["height"]) == (1000, 700),
          f"state after closing maximized: {state}")

    proc, window = start()
    wait_wm_state(env, window, {"MAXIMIZED_VERT"})
    window_menu_maximize(env, window)  # toggles back
    wait_wm_state(env, window, set())
    wait_geometry(env, window, {"WIDTH": "1000", "HEIGHT": "700"})
    press(env, window, "F11")
    wait_wm_state(env, window, {"FULLSCREEN"})
    proc.send_signal(signal.SIGTERM)
    status, err = env.wait_exit(proc)
    check(status == 0, f"SIGTERM: status {status}: {err}")
    state = read_state(env)
    check(state["fullscreen"] and not state["maximized"], f"state after full screen: {state}")

    proc, window = start()
    wait_wm_state(env, window, {"FULLSCREEN"})


def scenario_downloads(env):
    """Downloads land in ~/Downloads and never overwrite or move a file, not
    even one at the working name WebKit writes into first."""
    downloads = os.path.join(env.home, "Downloads")
    os.makedirs(downloads)
    with open(os.path.join(downloads, "report.txt"), "w") as f:
        f.write("the user's own file\n")
    with open(os.path.join(downloads, "report (1).txt.wkdownload"), "w") as f:
        f.write("another file of the user's\n")
    proc = env.start(TOVI_CLOUD_URL=env.server.url("/downloads"))
    env.wait_window(proc)
    env.server.wait_event("ready", timeout=40)
    want = {"report.txt": "the user's own file\n",
            "report (1).txt.wkdownload": "another file of the user's\n",
            "report (2).txt": "download #1\n", "report (3).txt": "download #2\n",
            "data.bin": "\x00\x01binary"}
    deadline = time.time() + 20
    while time.time() < deadline and sorted(os.listdir(downloads)) != sorted(want):
        time.sleep(0.2)
    time.sleep(0.5)
    got = {}
    for name in sorted(os.listdir(downloads)):
        with open(os.path.join(downloads, name), encoding="latin-1") as f:
            got[name] = f.read()
    check(got == want, f"Downloads holds {got}, expected {want}")


class NotificationService:
    """The stand-in notification service and file manager (notification_service.c)."""

    def __init__(self, env, *options):
        self.log = os.path.join(env.tmp, f"notices-{len(env.procs)}.log")
        self.proc = subprocess.Popen([env.args.notification_service, self.log, *options],
                                     env=env.environ(), stdout=subprocess.PIPE, text=True)
        env.procs.append(self.proc)
        if self.proc.stdout.readline().strip() != "ready":
            raise Failure("the stand-in notification service did not start")

    def calls(self, name):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [c for c in map(json.loads, f) if c["call"] == name]

    def wait(self, name, where, what, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = [c for c in self.calls(name) if where(c)]
            if found:
                return found[0]
            time.sleep(0.2)
        raise Failure(f"no {what} reached the notification service; it saw {self.calls('Notify')}")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def scenario_notices(env):
    """Downloads and the cloud page's notifications reach the desktop's notification service
    and act when clicked; a frame of another origin is denied."""
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise Skip("no session bus (the test runs under dbus-run-session)")
    if not env.args.notification_service:
        raise Skip("--notification-service not given")
    downloads = os.path.join(env.home, "Downloads")
    os.makedirs(downloads)
    service = NotificationService(env)
    proc = env.start(TOVI_CLOUD_URL=env.server.url("/notices"))
    window = env.wait_window(proc)
    ready = env.server.wait_event("ready", timeout=40)
    check(ready.get("before") == "granted", f"the cloud page may not notify: {ready}")
    # Asking again, from a click, is granted.
    env.xdotool("mousemove", "--window", window, "100", "70", "click", "1")
    asked = env.server.wait_event("asked", timeout=20)
    check(asked.get("answer") == "granted" and asked.get("now") == "granted",
          f"the cloud page asked again: {asked}")

    page = service.wait("Notify", lambda c: c["summary"] == "Tovi test", "page notification")
    check(page["body"] == "line one\nline two" and page["app_name"] == "Tovi"
          and page["desktop_entry"] == "ai.tovi.desktop", f"page notification: {page}")
    # The stand-in clicks it: the page hears of it.
    env.server.wait_event("clicked", timeout=20)

    report = os.path.join(downloads, "report.txt")
    done = service.wait("Notify", lambda c: c["summary"] == "Downloaded report.txt",
                        "notice of the finished download")
    check(done["body"] == "Saved in Downloads." and "Show in Folder" in done["actions"],
          f"finished download notice: {done}")
    shown = service.wait("ShowItems", lambda c: True, "Show in Folder")
    check(shown["uris"] == ["file://" + urllib.parse.quote(report)], f"ShowItems: {shown}")
    failed = service.wait("Notify", lambda c: c["summary"] == "Download failed: broken.bin",
                          "notice of the failed download")
    check(failed["body"].strip() != "", f"failed download notice has no reason: {failed}")
    check(sorted(os.listdir(downloads)) == ["report.txt"],
          f"the part of the broken download was left in Downloads: {os.listdir(downloads)}")

    # The foreign frame is denied, at load and after a click inside it.
    foreign = env.server.wait_event("foreign", timeout=20)
    check(foreign.get("before") != "granted" and foreign.get("answer") == "denied",
          f"the foreign frame's notification permission: {foreign}")
    env.xdotool("mousemove", "--window", window, "550", "70", "click", "1")
    foreign = env.server.wait_event("foreign-asked", timeout=20)
    check(foreign.get("answer") == "denied" and foreign.get("now") != "granted",
          f"the foreign frame asked after a click: {foreign}")
    # The page's marker notice, shown after the frame's tries, has reached the
    # service: a notice of the frame's would have come before it.
    service.wait("Notify", lambda c: c["summary"] == "Tovi marker", "marker notice")
    check(not [c for c in service.calls("Notify") if "Foreign" in c["summary"]],
          f"a foreign frame's notification was shown: {service.calls('Notify')}")

    # Without a file manager on the bus, Show in Folder opens the folder.
    env.close_window(window)
    status, err = env.wait_exit(proc)
    check(status == 0, f"closing: status {status}: {err}")
    service.stop()
    service = NotificationService(env, "--no-file-manager")
    proc = env.start(TOVI_CLOUD_URL=env.server.url("/notices"))
    env.wait_window(proc)
    service.wait("Notify", lambda c: c["summary"] == "Downloaded report (1).txt",
                 "notice of the second download")
    deadline = time.time() + 20
    folder = "file://" + urllib.parse.quote(downloads)
    while time.time() < deadline and [folder] not in env.open_calls():
        time.sleep(0.2)
    check([folder] in env.open_calls(), f"the folder was not opened: {env.open_calls()}")


def scenario_notice_click(env):
    """A click on a page's notice brings the window forward before the page hears of it."""
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise Skip("no session bus (the test runs under dbus-run-session)")
    if not env.args.notification_service:
        raise Skip("--notification-service not given")
    service = NotificationService(env, "--click-on-signal")
    proc = env.start(TOVI_CLOUD_URL=env.server.url("/notice-click"))
    window = env.wait_window(proc)
    env.server.wait_event("ready")
    service.wait("Notify", lambda c: c["summary"] == "Tovi click", "the page's notification")
    # Something else has the focus when the user clicks the notice.
    root = env.xdotool("search", "--maxdepth", "0", "--name", ".*").split()
    env.xdotool("windowfocus", "--sync", root[0] if root else "0")
    focused = env.xdotool("getwindowfocus").strip()
    check(focused != window, "the window kept the focus")
    seen = len(env.server.events)
    service.proc.send_signal(signal.SIGUSR1)
    env.server.wait_event("clicked", after=seen)
    # The page hears of the click after the window was presented; the focus
    # follows as soon as the X server has handled the request.
    eventually(lambda: env.xdotool("getwindowfocus").strip() == window,
               "the window was not brought forward by the click", timeout=10)
    env.close_window(window)
    status, err = env.wait_exit(proc)
    check(status == 0, f"closing: status {status}: {err}")


def scenario_bad_updater(env):
    """An invalid updater section stops the build: status 101, the message, no window."""
    proc = env.start(env.args.tovi_variant, TOVI_CLOUD_URL=env.server.url("/"))
    seen = []
    while proc.poll() is None:
        seen += env.windows()
        time.sleep(0.05)
    status, err = env.wait_exit(proc)
    check(status == 101, f"status {status}, expected 101")
    check("error while building the Tovi app" in err, f"stderr: {err!r}")
    check("The configured updater endpoint must use a secure protocol like `https`." in err,
          f"stderr lacks the updater's message: {err!r}")
    check(not seen and not env.windows(), "a window appeared")
    check(not env.server.requests, "the page was requested")


def scenario_folder_dist(env):
    """frontendDist that is a folder: fatal unless the environment names the cloud."""
    proc = env.start(env.args.tovi_variant)
    # Windows are looked for while the process runs: once it has ended, a
    # window it showed before stopping is gone too.
    seen = []
    while proc.poll() is None:
        seen += env.windows()
        time.sleep(0.05)
    status, err = env.wait_exit(proc)
    check(status == 101, f"status {status}, expected 101")
    check(err.strip() == "frontendDist must be the URL of the Cloud", f"stderr: {err!r}")
    check(not seen and not env.windows(), "a window appeared")
    check(not env.server.requests, "the page was requested")
    proc = env.start(env.args.tovi_variant, TOVI_CLOUD_URL=env.server.url("/from-env"))
    window = env.wait_window(proc)
    env.server.wait_event("ready")
    env.close_window(window)
    status, err = env.wait_exit(proc)
    check(status == 0, f"status {status}: {err}")


def scenario_dialogs(env):
    """window.print() opens the print dialog; <input type=file> the file chooser."""
    proc = env.start(TOVI_CLOUD_URL=env.server.url("/dialogs"))
    window = env.wait_window(proc)
    env.server.wait_event("ready")
    for y, what, title in ((310, "print", "Print"), (390, "file chooser", "Select File")):
        before = set(env.windows(pid=proc.pid))
        env.xdotool("mousemove", "--window", window, "150", str(y), "click", "1", check_rc=True)
        deadline = time.time() + 15
        new = set()
        while time.time() < deadline and not new:
            new = set(env.windows(pid=proc.pid)) - before
            time.sleep(0.2)
        names = [env.xdotool("getwindowname", w).strip() for w in new]
        check(new, f"no {what} dialog appeared")
        check(title in names, f"the {what} dialog is titled {names}, expected '{title}'")
        env.xdotool("windowfocus", "--sync", list(new)[0])
        env.xdotool("key", "Escape")
        deadline = time.time() + 10
        while time.time() < deadline and set(env.windows(pid=proc.pid)) != before:
            time.sleep(0.2)


SCENARIOS = {
    "window": scenario_window,
    "links": scenario_links,
    "persistence": scenario_persistence,
    "fifo-state": scenario_fifo_state,
    "downloads": scenario_downloads,
    "geometry": scenario_geometry,
    "zoom": scenario_zoom,
    "find": scenario_find,
    "spelling": scenario_spelling,
    "recovery": scenario_recovery,
    "wm-state": scenario_wm_state,
    "bad-updater": scenario_bad_updater,
    "folder-dist": scenario_folder_dist,
    "dialogs": scenario_dialogs,
    "notices": scenario_notices,
    "notice-click": scenario_notice_click,
    "network-back": scenario_network_back,
    "display-lost": scenario_display_lost,
    "signals": scenario_signals,
}


def run_in_window(label, shot, args, body, needs_bus=False):
    """Runs body(env) in an Env of its own and prints how it went: "PASSED: LABEL",
    "SKIPPED: LABEL: why" or "FAILED: LABEL: what", with a screenshot named SHOT and the
    programs' last words after a failure. Returns the exit status: 0, SKIP or 1."""
    try:
        if needs_bus and not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise Skip("no session bus (the test runs under dbus-run-session)")
        missing = [t for t in ("Xvfb", "xdotool", "import") if not shutil.which(t)]
        if missing:
            raise Skip(f"{', '.join(missing)} not installed (scripts/install-deps installs them)")
        env = Env(args)
        try:
            body(env)
        except Failure:
            env.report_failure(shot)
            raise
        finally:
            env.close()
        print(f"PASSED: {label}")
        return 0
    except Skip as e:
        print(f"SKIPPED: {label}: {e}")
        return SKIP
    except Failure as e:
        print(f"FAILED: {label}: {e}")
        return 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--tovi", required=True)
    parser.add_argument("--tovi-variant")
    parser.add_argument("--wm-delete", required=True)
    parser.add_argument("--out", default=tempfile.gettempdir())
    parser.add_argument("--notification-service")
    parser.add_argument("--gio-modules")
    args = parser.parse_args()
    return run_in_window(args.scenario, "e2e-" + args.scenario, args, SCENARIOS[args.scenario])


if __name__ == "__main__":
    sys.exit(main())
