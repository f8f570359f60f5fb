#!/usr/bin/env python3
"""Relaunch benchmark: from install_update to the new version's window, with
the update trial's watchdog in between and without it.

    relaunch.py <the update-road driver's arguments> [--rounds 5]

Uses the update-road end-to-end builds (0.8.0 and 0.9.0) and driver. Each
round installs 0.9.0 over two fresh 0.8.0 bundles under one Xvfb: one with
its watchdog (`tovi-swap`; the new version starts on trial, through the
watchdog) and one without (no trial: the old process starts the new one
directly, as before trials). The time runs from the page's install_update
call being handed to the page until, after the old window has gone, a
window is visible on the display again. Prints the medians and the ratio supervised /
unsupervised (target: <= 1.1).
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "update_road_e2e"))
import drive  # noqa: E402
from rollback import kill_group  # noqa: E402


def visible_windows(display):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tovi$"],
                           env=dict(os.environ, DISPLAY=display), capture_output=True, text=True)
    return set(found.stdout.split())


def one_install(run, pages, name, supervised):
    cloud = f"http://127.0.0.1:{run.args.page_port}"
    drive.close_gate(run)
    bundle = run.install_old(name)
    if not supervised:
        os.unlink(os.path.join(bundle, "tovi-swap"))
    known = {r.get("instance") for r in pages.kinds()}
    shell = run.start_shell(bundle, name)
    me = pages.wait(lambda r: r.get("kind") == "loaded" and r.get("origin") == cloud and
                    r.get("instance") not in known, "the cloud page")["instance"]
    pages.wait(lambda r: r.get("instance") == me and r.get("kind") == "listening", "listen")
    drive.open_gate(run)
    pages.wait(lambda r: r.get("instance") == me and r.get("kind") == "event", "the update")
    before = visible_windows(run.display)
    start = time.monotonic()
    pages.queue(me, "install")
    # The old window goes first; the new one may get the same X id (the
    # server hands the ending client's id range to the next one).
    old_gone = False
    while True:
        now = visible_windows(run.display)
        old_gone = old_gone or not (now & before)
        if old_gone and now:
            elapsed = time.monotonic() - start
            break
        if time.monotonic() - start > 60:
            raise drive.Failure("no new window within a minute")
        time.sleep(0.01)
    trial = os.path.join(os.path.dirname(bundle), ".Tovi.update-trial")
    drive.check(os.path.isdir(trial) == supervised,
                f"trial folder {'missing' if supervised else 'present'}")
    kill_group(shell.pid)
    return elapsed


def main():
    p = drive.arguments(__doc__)
    p.add_argument("--rounds", type=int, default=5)
    args = p.parse_args()

    def measure(run, pages):
        run.publish("0.9.0")
        times = {True: [], False: []}
        for r in range(args.rounds):
            for supervised in (r % 2 == 0, r % 2 != 0):
                name = f"{'supervised' if supervised else 'direct'}-{r}"
                times[supervised].append(one_install(run, pages, name, supervised))
        direct = statistics.median(times[False])
        watched = statistics.median(times[True])
        shown = lambda ts: ", ".join(f"{t:.3f}" for t in ts)  # noqa: E731
        print(f"install_update to the new window, median of {args.rounds}:")
        print(f"  without the watchdog (direct relaunch): {direct:.3f} s  ({shown(times[False])})")
        print(f"  through the watchdog (on trial):        {watched:.3f} s  ({shown(times[True])})")
        print(f"  ratio watchdog / direct: {watched / direct:.2f} (target <= 1.1)")

    return drive.run_all(args, [("relaunch", measure)])


if __name__ == "__main__":
    sys.exit(main())
