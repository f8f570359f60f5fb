#!/usr/bin/env python3
"""The release built here starts on another Debian.

The committed HEAD is cloned and built with tools/release/build-bundle (so
the bundle has passed the portability check), a minimal root of another
Debian release is made with WebKitGTK 4.1 and nothing of ours (cached
between local runs; built fresh under CI), and, in a chroot of it with the
bundle bound at /opt/Tovi and this machine's Xvfb reachable:

  - every shipped program's libraries and symbol versions resolve (ldd);
  - `tovi --version` answers with the bundle's version;
  - the window loads a loopback page (its load event reaches the server)
    and SIGTERM ends the app with status 0, as Quit does.

    elsewhere_test.py --source REPO [--suite trixie] [--bundle DIR]
Exit status 77 means skipped (not root, or no debootstrap, unshare or Xvfb);
under CI a missing tool is a failure instead.
"""

import argparse
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support", "python"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "release"))
from elf_file import is_elf  # noqa: E402
from required import skip_or_fail  # noqa: E402
from xvfb import Xvfb  # noqa: E402

LOAD_WAIT = 120  # seconds; a first start in a cold root on a loaded machine


class Page(http.server.BaseHTTPRequestHandler):
    """The cloud page: reports its load event back to the server."""
    seen = []
    lock = threading.Lock()
    loaded = threading.Event()

    def do_GET(self):
        with Page.lock:
            Page.seen.append(self.path)
        if self.path == "/loaded":
            Page.loaded.set()
            body = b"ok"
        else:
            body = (b"<!doctype html><title>elsewhere</title><h1>Tovi elsewhere</h1>"
                    b"<script>addEventListener('load', () => fetch('/loaded'));</script>")
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def root_folder(suite, work):
    if os.environ.get("CI") == "true":
        return os.path.join(work, "root-" + suite)
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "tovi", "test-roots", suite)


def build_bundle(source, work):
    clone = os.path.join(work, "src")
    subprocess.run(["git", "clone", "--quiet", source, clone], check=True)
    commit = subprocess.run(["git", "-C", clone, "rev-parse", "HEAD"], capture_output=True,
                            text=True, check=True).stdout.strip()
    print(f"building the release of {commit}", flush=True)
    out = os.path.join(work, "out")
    subprocess.run([os.path.join(clone, "tools", "release", "build-bundle"), "--out", out],
                   check=True)
    return os.path.join(out, "Tovi")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True, help="the repository whose HEAD is released")
    p.add_argument("--suite", default="trixie", help="the Debian release to start it on")
    p.add_argument("--bundle", help="a bundle already built by build-bundle (skips the build)")
    a = p.parse_args()

    if os.geteuid() != 0:
        return skip_or_fail("a chroot needs root")
    for tool in ("debootstrap", "unshare", "chroot", "Xvfb", "git", "cmake", "ninja"):
        if not shutil.which(tool):
            return skip_or_fail(f"{tool} is not installed")

    failures = []
    with tempfile.TemporaryDirectory(prefix="tovi-elsewhere-") as work:
        bundle = os.path.abspath(a.bundle) if a.bundle else build_bundle(a.source, work)
        with open(os.path.join(bundle, "tovi-bundle.json")) as f:
            version = json.load(f)["version"]

        root = root_folder(a.suite, work)
        started = time.time()
        subprocess.run([os.path.join(HERE, "make_root.sh"), a.suite, root], check=True)
        print(f"root of {a.suite} in {root} ({time.time() - started:.0f} s)", flush=True)

        def in_root(*argv, **kw):
            return subprocess.run([os.path.join(HERE, "run_in_root.sh"), root, bundle, *argv],
                                  capture_output=True, text=True, **kw)

        # Every program finds its libraries and symbol versions there.
        programs = [name for name in sorted(os.listdir(bundle))
                    if os.path.isfile(os.path.join(bundle, name))
                    and is_elf(os.path.join(bundle, name))]
        if "tovi" not in programs or "tovi-swap" not in programs:
            failures.append(f"the bundle's programs are {programs}")
        for name in programs:
            done = in_root("ldd", f"/opt/Tovi/{name}")
            text = done.stdout + done.stderr
            print(f"ldd {name} in {a.suite}: {len(done.stdout.splitlines())} libraries")
            if done.returncode != 0 or "not found" in text:
                failures.append(f"{name} does not resolve in {a.suite}:\n{text}")

        done = in_root("/opt/Tovi/tovi", "--version", timeout=60)
        print(f"tovi --version in {a.suite}: {done.stdout.strip()!r}")
        if done.returncode != 0 or version not in done.stdout:
            failures.append(f"tovi --version: status {done.returncode}, "
                            f"out {done.stdout!r}, err {done.stderr[-2000:]!r}")

        # The window, on a loopback page (the host's network is the root's).
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = f"http://127.0.0.1:{server.server_address[1]}/"
        xvfb = Xvfb()
        display = xvfb.display
        log = open(os.path.join(work, "tovi.log"), "w+")
        try:
            tovi = subprocess.Popen(
                [os.path.join(HERE, "run_in_root.sh"), root, bundle, "env", "-i",
                 f"DISPLAY={display}", "HOME=/tmp/home", "PATH=/usr/bin:/bin",
                 f"TOVI_CLOUD_URL={url}", "/opt/Tovi/tovi"],
                stdout=log, stderr=subprocess.STDOUT)
            deadline = time.time() + LOAD_WAIT
            loaded = False
            while not loaded and tovi.poll() is None and time.time() < deadline:
                loaded = Page.loaded.wait(0.2)
            if not loaded and tovi.poll() is not None:
                failures.append(f"tovi ended with status {tovi.returncode} before the page "
                                f"loaded; requests seen: {Page.seen}")
            elif not loaded:
                failures.append(f"the page's load event did not come within {LOAD_WAIT} s; "
                                f"requests seen: {Page.seen}")
            else:
                print(f"the window loaded {url} in {a.suite}")
            if tovi.poll() is None:
                tovi.send_signal(signal.SIGTERM)
            try:
                status = tovi.wait(60)
            except subprocess.TimeoutExpired:
                tovi.kill()
                status = tovi.wait()
                failures.append("tovi did not end within 60 s of SIGTERM")
            if loaded and status != 0:
                failures.append(f"tovi ended with status {status} after SIGTERM")
        finally:
            xvfb.close()
            server.shutdown()
        if failures:
            log.seek(0)
            print("tovi's output:\n" + log.read()[-4000:])
        log.close()

    for f in failures:
        print("FAIL:", f)
    print(f"release on {a.suite}: {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
