#!/usr/bin/env python3
"""Startup benchmark: the shell against a minimal GTK + WebKitGTK window.

    startup.py --tovi PATH --peer PATH [--rounds 5]

In one run, alternating the two programs on the same loopback page, it
measures the time from start to the page's first request and to its load
event, and the proportional set size (PSS) of the whole process tree (the
program and its WebKit helpers) once the page has loaded. Each start gets a
fresh HOME (a first start, with no website data yet). Prints medians and the
ratios shell / peer (targets: <= 1.1).

Both run under one Xvfb (started here when there is no DISPLAY) and with the
same environment. The shell turns WebKit's DMA-BUF renderer off when the
machine has no GPU render node; the peer keeps WebKit's default, and a
third row measures the peer with the same setting, so the shell's choice is
visible on its own.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head>
<body><h1>Startup benchmark</h1><p>A small page like a cloud app's first screen.</p>
<script>window.addEventListener('load', () => fetch('/loaded', {cache: 'no-store'}));</script>
</body></html>"""


class Recorder:
    def __init__(self):
        self.first = None
        self.loaded = None
        self.cond = threading.Condition()

    def reset(self):
        with self.cond:
            self.first = self.loaded = None


def serve(recorder):
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_GET(self):
            now = time.monotonic()
            with recorder.cond:
                if recorder.first is None:
                    recorder.first = now
                if self.path.startswith("/loaded"):
                    recorder.loaded = now
                    recorder.cond.notify_all()
            body = b"" if self.path.startswith("/loaded") else PAGE
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def tree(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo += children.get(p, [])
    return found


def pss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def measure(cmd, env, recorder, settle):
    recorder.reset()
    home = tempfile.mkdtemp(prefix="tovi-bench-")
    env = dict(env, HOME=home)
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with recorder.cond:
            recorder.cond.wait_for(lambda: recorder.loaded is not None, timeout=60)
        if recorder.loaded is None:
            raise RuntimeError(f"{cmd[0]}: the page never loaded")
        first, loaded = recorder.first - start, recorder.loaded - start
        time.sleep(settle)
        pss = pss_kib(tree(proc.pid))
        return first, loaded, pss
    finally:
        for p in reversed(tree(proc.pid)):
            try:
                os.kill(p, 15)
            except OSError:
                pass
        proc.wait(10)
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tovi", required=True)
    parser.add_argument("--peer", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--settle", type=float, default=2.0,
                        help="seconds after the load event before PSS is read")
    args = parser.parse_args()

    xvfb = None
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env.pop("TOVI_CLOUD_URL", None)
    env["NO_AT_BRIDGE"] = "1"
    if not env.get("DISPLAY"):
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24",
                                 "-nolisten", "tcp"], pass_fds=(w,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            env["DISPLAY"] = ":" + f.readline().strip()

    recorder = Recorder()
    server = serve(recorder)
    url = f"http://127.0.0.1:{server.server_address[1]}/"
    shell_env = dict(env, TOVI_CLOUD_URL=url)
    same_renderer = dict(env, WEBKIT_DISABLE_DMABUF_RENDERER="1")
    runs = {"shell": [], "peer": [], "peer, DMA-BUF off": []}
    try:
        for _ in range(args.rounds):
            runs["shell"].append(measure([args.tovi], shell_env, recorder, args.settle))
            runs["peer"].append(measure([args.peer, url], env, recorder, args.settle))
            runs["peer, DMA-BUF off"].append(
                measure([args.peer, url], same_renderer, recorder, args.settle))
    finally:
        server.shutdown()
        if xvfb:
            xvfb.terminate()

    med = {name: [statistics.median(r[i] for r in rs) for i in range(3)] for name, rs in runs.items()}
    render_node = any(n.startswith("renderD") for n in os.listdir("/dev/dri")) if os.path.isdir("/dev/dri") else False
    print(f"startup benchmark, {args.rounds} rounds, medians; GPU render node: {'yes' if render_node else 'no'}")
    print(f"{'program':<20} {'first request':>14} {'load event':>11} {'PSS (MiB)':>10}")
    for name, (first, loaded, pss) in med.items():
        print(f"{name:<20} {first * 1000:>11.0f} ms {loaded * 1000:>8.0f} ms {pss / 1024:>10.1f}")
    s = med["shell"]
    for peer in ("peer", "peer, DMA-BUF off"):
        p = med[peer]
        print(f"ratio shell / {peer}: first request {s[0] / p[0]:.2f}x, load {s[1] / p[1]:.2f}x, "
              f"PSS {s[2] / p[2]:.2f}x (targets <= 1.10)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
