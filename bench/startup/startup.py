#!/usr/bin/env python3
"""Startup benchmark: the shell against a minimal GTK + WebKitGTK window.

    startup.py --tovi PATH --peer PATH [--rounds 5] [--idle-seconds 60]

In one run, alternating the programs on the same pages (after one start
of each that is not counted), it measures the time from start to the
page's first request and to its load event, and the proportional set size
(PSS) of the whole process tree (the program and its WebKit helpers) once
the page has loaded. Each start gets a fresh HOME (a first start, with no
website data yet). Two pages: one on loopback as it
is, and one behind a server that waits 150 ms before it accepts each
connection, as a slow network's round trips would. Then the CPU time each
process tree spends in the minute after the load, idle on the page.

Both run under one Xvfb (started here when there is no DISPLAY), on one
session bus (a private one started here when there is none: a desktop has
one, and without it GLib tries to start one at every look, a fork each) and
with the same environment. When the machine has no GPU render node the
shell turns WebKit's DMA-BUF renderer off, and GTK's GL with it; the peer
keeps WebKit's and GTK's defaults, and another row measures the peer with
the settings the shell chose: the ratios that count are against that one,
so what the settings save is not counted as the shell's own.

The shell's starts print their phases (TOVI_TRACE_START), and so do the
peer's (main, GTK, load requested, shown, committed, loaded): their medians
are printed side by side, where the time to the first screen goes.
"""

import argparse
import os
import re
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


CONNECTION_DELAY = 0.150
SAME = "peer, same settings"


def serve(recorder, delay=0.0):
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

    class Server(ThreadingHTTPServer):
        def get_request(self):
            # The connection waits in the listen queue, as it would on a
            # slow network before the server's answer comes back.
            if delay:
                time.sleep(delay)
            return super().get_request()

    server = Server(("127.0.0.1", 0), Handler)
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


def cpu_seconds(pids):
    """CPU time of the processes' threads, in nanoseconds where the kernel
    keeps it (schedstat): an idle minute is a few clock ticks, too coarse
    to compare."""
    total = 0.0
    for p in pids:
        try:
            tasks = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for t in tasks:
            try:
                with open(f"/proc/{p}/task/{t}/schedstat") as f:
                    total += int(f.read().split()[0]) / 1e9
            except (OSError, IndexError, ValueError):
                try:
                    with open(f"/proc/{p}/task/{t}/stat") as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                    total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
                except (OSError, IndexError, ValueError):
                    pass
    return total


def phases(stderr_text):
    """The shell's start-up trace: {phase: ms since exec}."""
    found = {}
    for m in re.finditer(r"^tovi start: (\S+) ([0-9.]+) ms$", stderr_text, re.M):
        found.setdefault(m.group(1), float(m.group(2)))
    return found


def measure(cmd, env, recorder, settle, idle=0.0):
    """(first request s, load event s, PSS KiB, idle CPU s, phases)."""
    recorder.reset()
    home = tempfile.mkdtemp(prefix="tovi-bench-")
    env = dict(env, HOME=home)
    err = tempfile.TemporaryFile()
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=err)
    try:
        with recorder.cond:
            recorder.cond.wait_for(lambda: recorder.loaded is not None, timeout=60)
        if recorder.loaded is None:
            raise RuntimeError(f"{cmd[0]}: the page never loaded")
        first, loaded = recorder.first - start, recorder.loaded - start
        time.sleep(settle)
        pss = pss_kib(tree(proc.pid))
        cpu = None
        if idle:
            before = cpu_seconds(tree(proc.pid))
            time.sleep(idle)
            cpu = cpu_seconds(tree(proc.pid)) - before
        err.seek(0)
        return first, loaded, pss, cpu, phases(err.read().decode(errors="replace"))
    finally:
        for p in reversed(tree(proc.pid)):
            try:
                os.kill(p, 15)
            except OSError:
                pass
        proc.wait(10)
        err.close()
        shutil.rmtree(home, ignore_errors=True)


def ratio_line(label, shell, peer, goal):
    verdict = "within" if shell / peer <= goal else "OVER"
    return f"  {label:<34} {shell / peer:5.2f}x  (goal <= {goal:.2f}x, {verdict})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tovi", required=True)
    parser.add_argument("--peer", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--settle", type=float, default=2.0,
                        help="seconds after the load event before PSS is read")
    parser.add_argument("--idle-seconds", type=float, default=60.0,
                        help="seconds of idle CPU measured after the load (0: not measured)")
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

    bus = None
    if not env.get("DBUS_SESSION_BUS_ADDRESS") and shutil.which("dbus-daemon"):
        r, w = os.pipe()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--print-address={w}"],
                               pass_fds=(w,), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            env["DBUS_SESSION_BUS_ADDRESS"] = f.readline().strip()

    recorder = Recorder()
    servers = {"loopback": serve(recorder), "150 ms connection delay": serve(recorder, CONNECTION_DELAY)}
    # What the shell sets for its libraries on this machine (unless the
    # environment already has it).
    render_node = any(n.startswith("renderD") for n in os.listdir("/dev/dri")) if os.path.isdir("/dev/dri") else False
    same_settings = dict(env)
    if not render_node and "WEBKIT_DISABLE_DMABUF_RENDERER" not in env:
        same_settings.update(WEBKIT_DISABLE_DMABUF_RENDERER="1")
        same_settings.setdefault("GDK_GL", "disable")
    programs = {
        "shell": lambda url: ([args.tovi], dict(env, TOVI_CLOUD_URL=url, TOVI_TRACE_START="1")),
        "peer": lambda url: ([args.peer, url], dict(env, TOVI_TRACE_START="1")),
        SAME: lambda url: ([args.peer, url], dict(same_settings, TOVI_TRACE_START="1")),
    }
    runs = {(page, name): [] for page in servers for name in programs}
    idle = {}
    try:
        # One start of each, not counted: the first program on a fresh bus
        # would otherwise pay for starting the desktop services it asks for
        # (the portal, the accessibility bus), which a desktop has running.
        url = f"http://127.0.0.1:{servers['loopback'].server_address[1]}/"
        for name, make in programs.items():
            cmd, run_env = make(url)
            measure(cmd, run_env, recorder, 0)
        for _ in range(args.rounds):
            for page, server in servers.items():
                url = f"http://127.0.0.1:{server.server_address[1]}/"
                for name, make in programs.items():
                    cmd, run_env = make(url)
                    runs[(page, name)].append(measure(cmd, run_env, recorder, args.settle))
        if args.idle_seconds > 0:
            url = f"http://127.0.0.1:{servers['loopback'].server_address[1]}/"
            for name in ("shell", SAME):
                cmd, run_env = programs[name](url)
                idle[name] = measure(cmd, run_env, recorder, args.settle, args.idle_seconds)[3]
    finally:
        for server in servers.values():
            server.shutdown()
        if xvfb:
            xvfb.terminate()
        if bus:
            bus.terminate()

    def med(page, name, i):
        return statistics.median(r[i] for r in runs[(page, name)])

    bus_said = ("a private one" if bus else
                "the desktop's" if env.get("DBUS_SESSION_BUS_ADDRESS") else "none")
    print(f"startup benchmark, {args.rounds} rounds, medians; GPU render node: "
          f"{'yes' if render_node else 'no'}; session bus: {bus_said}")
    for page in servers:
        print(f"\n{page} page")
        print(f"{'program':<20} {'first request':>14} {'load event':>11} {'PSS (MiB)':>10}")
        for name in programs:
            print(f"{name:<20} {med(page, name, 0) * 1000:>11.0f} ms {med(page, name, 1) * 1000:>8.0f} ms "
                  f"{med(page, name, 2) / 1024:>10.1f}")

    print(f"\nstarts by phase (ms since exec, medians, loopback page; the peer marks only some)")
    print(f"  {'phase':<16} {'shell':>8} {'':>9} {SAME:>18}")

    def phase_medians(name):
        traces = [r[4] for r in runs[("loopback", name)]]
        names = {n for t in traces for n in t}
        return {n: statistics.median(t[n] for t in traces if n in t) for n in names}

    shell_phases, peer_phases = phase_medians("shell"), phase_medians(SAME)
    previous = 0.0
    for n in sorted(shell_phases, key=shell_phases.get):
        at = shell_phases[n]
        peer_at = f"{peer_phases[n]:8.1f}" if n in peer_phases else ""
        print(f"  {n:<16} {at:8.1f} {f'(+{at - previous:.1f})':>9} {peer_at:>18}")
        previous = at

    print(f"\nratios shell / {SAME}")
    print(ratio_line("load event, loopback", med("loopback", "shell", 1), med("loopback", SAME, 1), 1.0))
    print(ratio_line("PSS after load, loopback", med("loopback", "shell", 2), med("loopback", SAME, 2), 0.9))
    delayed = "150 ms connection delay"
    print(ratio_line("load event, 150 ms connection delay", med(delayed, "shell", 1), med(delayed, SAME, 1),
                     0.85))
    if idle:
        if idle[SAME] > 0:
            print(ratio_line(f"idle CPU over {args.idle_seconds:.0f} s", idle["shell"], idle[SAME], 1.0)
                  + f"  [{idle['shell'] * 1000:.1f} ms against {idle[SAME] * 1000:.1f} ms]")
        else:
            print(f"  idle CPU over {args.idle_seconds:.0f} s: shell {idle['shell']:.2f} s, peer none measured")
    print(f"ratios shell / peer (WebKit's and GTK's defaults): load {med('loopback', 'shell', 1) / med('loopback', 'peer', 1):.2f}x, "
          f"PSS {med('loopback', 'shell', 2) / med('loopback', 'peer', 2):.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
