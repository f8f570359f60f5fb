#!/usr/bin/env python3
"""The real tovi window when the desktop session ends, under Xvfb.

    session_end.py --tovi PATH --wm-delete PATH --session-manager PATH --out DIR

Runs on a session bus of its own (dbus-run-session). The program first
starts and closes with no session manager on the bus; then a stand-in
session manager (session_manager.c) owns the name, the program registers
with it, and the stand-in asks whether the session may end, stops another
client, ends the session, and stops the next run's client alone. Exit 0
passed, 1 failed, 77 skipped (with the reason printed).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e-window"))
import e2e  # noqa: E402
from e2e import Failure, Skip, check, read_state, store_late, wait_geometry  # noqa: E402

IDENTIFIER = "ai.tovi.desktop"
STRANGER = "/org/gnome/SessionManager/Client0"
ENDS_WITHIN = 10  # seconds from the end of the session to the end of the process


class SessionManager:
    """The stand-in, driven through its standard input, read through its log."""

    def __init__(self, program, tmp):
        self.log = os.path.join(tmp, "session-manager.log")
        self.proc = subprocess.Popen([program, self.log], stdin=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        try:
            self.wait(r"^owner org\.gnome\.SessionManager$")
        except Failure as e:
            if self.proc.poll() == 2:  # the desktop's own session manager is on this bus
                raise Skip(str(e))
            raise

    def lines(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [line.rstrip("\n") for line in f]

    def wait(self, pattern, timeout=10, after=0):
        deadline = time.time() + timeout
        while True:
            for line in self.lines()[after:]:
                match = re.search(pattern, line)
                if match:
                    return match
            if self.proc.poll() is not None:
                raise Failure(f"the stand-in session manager ended: {self.proc.stderr.read()}")
            if time.time() > deadline:
                raise Failure(f"the session manager's log never showed {pattern!r}:\n"
                              + "\n".join(self.lines()))
            time.sleep(0.1)

    def send(self, command):
        """Sends the command; answers where in the log to look for its effects."""
        mark = len(self.lines())
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        self.wait("^command " + re.escape(command) + "$", after=mark)
        return mark

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def registration(manager, proc, after=0):
    """The client path the session manager gave the program (other clients,
    such as the accessibility bus, may register too)."""
    match = manager.wait(r"^register (\S+) app_id=" + re.escape(IDENTIFIER) + " ", after=after)
    check(proc.poll() is None, "tovi ended right after registering")
    return match.group(1)


def still_running(manager, client, proc, what):
    """After `what`, the program answers the next question whether the session
    may end: it handled `what` before, so had it ended or left then, it would
    not answer, or would have left the session manager's list."""
    mark = manager.send("query")
    manager.wait(f"^answer {re.escape(client)} ok=true ", after=mark)
    manager.wait("^end-cancelled$", after=mark)
    check(proc.poll() is None, f"tovi ended after {what} (status {proc.returncode})")
    check(f"unregister {client}" not in manager.lines(),
          f"tovi left the session after {what}:\n" + "\n".join(manager.lines()))


def left_once(manager, client):
    """The session manager heard the client leave, once."""
    gone = [line for line in manager.lines() if line == f"unregister {client}"]
    check(len(gone) == 1, f"{client} unregistered {len(gone)} times:\n" + "\n".join(manager.lines()))


def placement(state):
    return tuple(state.get(key) for key in ("x", "y", "width", "height"))


def own_lines(err):
    """The program's stderr without what WebKit says of the accessibility
    bus: with several tests starting sessions at once, the bus may answer
    WebKit's web process late ("Can't connect to a11y bus"), which is about
    the machine, not about the session's end."""
    return [line for line in err.splitlines()
            if line.strip() and not re.search(r"a11y|at-spi|accessibility", line, re.I)]


def noisy(err):
    """The lines of the program's stderr that speak of the session or warn."""
    return [line for line in own_lines(err)
            if re.search(r"session|portal|warning|critical", line, re.I)]


def scenario(env, args):
    url = env.server.url("/storage")

    # No session manager on the bus: nothing to register with, nothing said.
    proc = env.start(TOVI_CLOUD_URL=url)
    window = env.wait_window(proc)
    env.server.wait_event("ready")
    env.close_window(window)
    status, err = env.wait_exit(proc)
    check(status == 0, f"without a session manager closing ended with {status}: {err}")
    check(not own_lines(err), f"without a session manager tovi printed: {err}")

    manager = SessionManager(args.session_manager, env.tmp)
    try:
        # Registered; moved and resized by the user.
        seen = len(env.server.events)
        proc = env.start(TOVI_CLOUD_URL=url)
        window = env.wait_window(proc)
        env.server.wait_event("ready", after=seen)
        client = registration(manager, proc)
        env.xdotool("windowsize", window, "1000", "700", check_rc=True)
        env.xdotool("windowmove", window, "150", "120", check_rc=True)
        placed = {"X": "150", "Y": "120", "WIDTH": "1000", "HEIGHT": "700"}
        wait_geometry(env, window, placed)
        time.sleep(0.5)

        # Another client told to stop is none of ours.
        manager.send("stop " + STRANGER)
        still_running(manager, client, proc, "another client's Stop")

        # Asked whether the session may end: says yes, writes the window
        # state, and stays while the end is cancelled.
        mark = manager.send("query")
        manager.wait("^end-cancelled$", after=mark)
        manager.wait(f"^answer {re.escape(client)} ok=true ", after=mark)
        state = read_state(env)
        check(placement(state) == (150, 120, 1000, 700),
              f"state written when asked whether the session may end: {state}")
        still_running(manager, client, proc, "a cancelled end of session")

        # Moved again; the session ends.
        env.xdotool("windowmove", window, "300", "200", check_rc=True)
        wait_geometry(env, window, dict(placed, X="300", Y="200"))
        first = store_late(env, window)
        mark = manager.send("end")
        manager.wait(f"^emit EndSession {re.escape(client)}$", after=mark)
        ended = time.time()
        status, err = env.wait_exit(proc, timeout=ENDS_WITHIN)
        took = time.time() - ended
        check(status == 0, f"the end of the session ended tovi with {status}: {err}")
        check(not noisy(err), f"tovi printed at the end of the session: {noisy(err)}")
        log = manager.lines()[mark:]
        emitted = log.index(f"emit EndSession {client}")
        check(any(line.startswith(f"answer {client} ok=true ") for line in log[emitted:]),
              "no EndSessionResponse saying ok after EndSession:\n" + "\n".join(log))
        state = read_state(env)
        check(placement(state) == (300, 200, 1000, 700),
              f"state after the end of the session: {state}")
        left_once(manager, client)
        print(f"the session ended: tovi exited 0 {took:.1f}s after EndSession")

        # The website data of that run was written too. Then this client
        # alone is stopped.
        mark = len(manager.lines())
        seen = len(env.server.events)
        proc = env.start(TOVI_CLOUD_URL=url)
        window = env.wait_window(proc)
        ready = env.server.wait_event("ready", after=seen)
        check(ready["local"] == first["now"],
              f"localStorage after the end of the session: {ready['local']}, "
              f"expected {first['now']}")
        wait_geometry(env, window, dict(placed, X="300", Y="200"), timeout=5)
        client = registration(manager, proc, after=mark)
        manager.send("stop " + client)
        status, err = env.wait_exit(proc, timeout=ENDS_WITHIN)
        check(status == 0, f"Stop ended tovi with {status}: {err}")
        check(not noisy(err), f"tovi printed when stopped: {noisy(err)}")
        left_once(manager, client)
    finally:
        manager.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tovi", required=True)
    parser.add_argument("--wm-delete", required=True)
    parser.add_argument("--session-manager", required=True)
    parser.add_argument("--out", default=tempfile.gettempdir())
    args = parser.parse_args()
    return e2e.run_in_window("session end", "session-end", args, lambda env: scenario(env, args),
                             needs_bus=True)

if __name__ == "__main__":
    sys.exit(main())
