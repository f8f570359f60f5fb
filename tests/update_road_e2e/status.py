#!/usr/bin/env python3
"""`tovi --update-status` and the staged rollout end to end, with the real
program under Xvfb (same command line as drive.py). Each run starts a fresh
0.8.0 bundle, lets its watcher end a cycle and reads `--update-status`,
run without a display and with proxy variables that carry a password:

1. held-back: 0.9.0 published with a rollout that starts tomorrow
   (publish.py --rollout-hours --rollout-start). The
   cycle holds it back, downloads nothing, and draws and keeps a rollout
   position, the same at the next start.
2. waiting: published without a rollout (what a mirror that strips the
   field gives): the release is downloaded and waits.
3. failed: no manifest on the server: the check failed, with its reason.
4. no-update: the manifest names 0.8.0: a good check, nothing newer.
5. rollback: a 0.9.0 that cannot start is installed and rolled back
   (rollback.py's run); the status names it as the bad release.

Run as root where `unshare` works, the driver also listens on the
journal's socket in a mount namespace of its own and checks each cycle's
line there (one line, no password, warning priority for failures).

Exit status 77 means skipped.
"""

import datetime
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import threading

import drive
import rollback
from drive import Failure, check
from page_server import eventually

SECRET = "s3cret-pw"
JOURNAL_SOCKET = "/run/systemd/journal/socket"
# Set once the driver runs in a mount namespace of its own, where a tmpfs
# over /run/systemd lets it listen on the journal's socket.
OWN_JOURNAL = "TOVI_STATUS_TEST_JOURNAL"


class Journal:
    """A stand-in for systemd-journald's socket: collects the entries sent
    in its native protocol (KEY=value lines, or KEY, a 64-bit length and
    the value for values with a newline)."""

    def __init__(self):
        self.entries = []
        self.lock = threading.Lock()
        os.makedirs(os.path.dirname(JOURNAL_SOCKET), exist_ok=True)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(JOURNAL_SOCKET)
        threading.Thread(target=self.serve, daemon=True).start()

    @staticmethod
    def parse(data):
        entry, i = {}, 0
        while i < len(data):
            end = data.index(b"\n", i)
            line = data[i:end]
            if b"=" in line:
                key, _, value = line.partition(b"=")
                i = end + 1
            else:
                key = line
                (size,) = struct.unpack("<Q", data[end + 1:end + 9])
                value = data[end + 9:end + 9 + size]
                i = end + 9 + size + 1
            entry[key.decode()] = value.decode("utf-8", "replace")
        return entry

    def serve(self):
        while True:
            data = self.sock.recv(1 << 20)
            with self.lock:
                self.entries.append(self.parse(data))

    def messages(self, identifier):
        with self.lock:
            return [(e.get("PRIORITY"), e.get("MESSAGE", "")) for e in self.entries
                    if e.get("SYSLOG_IDENTIFIER") == identifier]


JOURNAL = None


def journal_says(run, bundle, priority, text):
    """The shell of `bundle` wrote one line with `text` to the journal."""
    if JOURNAL is None:
        return
    with open(os.path.join(bundle, "tovi-bundle.json")) as f:
        identifier = json.load(f)["identifier"]
    # The line is sent as the cycle ends, and the stand-in journal takes it
    # on a thread of its own: it may come a moment after the cycle's record.
    def said_it():
        said = JOURNAL.messages(identifier)
        return said if any(p == priority and m.startswith(text) for p, m in said) else None

    said = eventually(said_it, lambda: f"no journal line {priority} {text!r}: {JOURNAL.messages(identifier)}",
                      timeout=10)
    for _, message in said:
        check("\n" not in message and SECRET not in message, f"journal line: {message!r}")


def status(run, bundle, name):
    home = os.path.join(run.work, name, "home")
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "TOVI_ROLLOUT_POSITION")}
    env.update({"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"),
                "XDG_CACHE_HOME": os.path.join(home, "cache"),
                "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "https_proxy": f"http://alice:{SECRET}@127.0.0.1:9/",
                "http_proxy": f"http://alice:{SECRET}@127.0.0.1:9/"})
    done = subprocess.run([os.path.join(bundle, "tovi"), "--update-status"], env=env,
                          capture_output=True, text=True, timeout=60)
    check(done.returncode == 0, f"--update-status ended with {done.returncode}: {done.stderr}")
    text = done.stdout
    check(SECRET not in text, f"the proxy password is shown:\n{text}")
    lines = {}
    for line in text.splitlines():
        key, _, value = line.strip().partition(": ")
        lines.setdefault(key, value)
    for key in ("version", "bundle", "endpoint", "route", "last check", "waiting release",
                "trial", "bad release", "rollout position"):
        check(key in lines, f"no {key!r} line:\n{text}")
    check(lines["bundle"] == bundle, f"bundle: {lines['bundle']}")
    check(lines["endpoint"] ==
          f"https://127.0.0.1:{run.args.release_port}/latest.json?current=0.8.0",
          f"endpoint: {lines['endpoint']}")
    check(lines["version"].endswith(" 0.8.0"), f"version: {lines['version']}")
    return lines, text


def edit_manifest(run, change):
    path = os.path.join(run.releases, "latest.json")
    with open(path) as f:
        manifest = json.load(f)
    change(manifest)
    with open(path, "w") as f:
        json.dump(manifest, f)


def one_cycle(run, name):
    drive.open_gate(run)
    bundle = run.install_old(name)
    shell = run.start_shell(bundle, name)
    cycles = run.wait_cycles(name)
    return bundle, shell, cycles[0]


def held_back_run(run, pages):
    tomorrow = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=1))
    start = tomorrow.replace(microsecond=0).isoformat().replace("+00:00", "Z")
    run.publish("0.9.0", options=("--rollout-hours", "24", "--rollout-start", start))
    with open(os.path.join(run.releases, "latest.json")) as f:
        written = json.load(f).get("rollout")
    check(written == {"start": start, "hours": 24}, f"publish.py wrote rollout {written}")
    seen = len(run.release_requests())
    bundle, shell, outcome = one_cycle(run, "held-back")
    check(outcome == "held back", f"cycle: {outcome}")
    check(not any(".tar.gz" in r for r in run.release_requests()[seen:]),
          "a held-back release was downloaded")
    journal_says(run, bundle, "6", "update check: held back (0.9.0): staged rollout: at 0% ")
    lines, text = status(run, bundle, "held-back")
    check(lines["last check"].split(": ", 1)[1].startswith(
        "held back (0.9.0): staged rollout: at 0% of installs so far, this one at "),
        f"last check:\n{text}")
    check(lines["waiting release"] == "none", f"waiting:\n{text}")
    kept = os.path.join(os.path.dirname(bundle), ".Tovi.rollout-position")
    with open(kept) as f:
        position = json.load(f)["position"]
    check(0 <= position < 1, f"position {position}")
    check(lines["rollout position"].startswith(f"{position:.6f} (kept in {kept})"),
          f"rollout position:\n{text}")
    run.end_group(shell)
    # The next start keeps the position.
    shell = run.start_shell(bundle, "held-back")
    run.wait_cycles("held-back", count=2)
    with open(kept) as f:
        check(json.load(f)["position"] == position, "the position changed between starts")
    run.end_group(shell)


def waiting_run(run, pages):
    run.publish("0.9.0")
    bundle, shell, outcome = one_cycle(run, "waiting")
    check(outcome == "update stored and announced", f"cycle: {outcome}")
    lines, text = status(run, bundle, "waiting")
    check(lines["last check"].endswith("update stored and announced (0.9.0)"), text)
    check(lines["waiting release"].startswith("0.9.0 "), f"waiting:\n{text}")
    journal_says(run, bundle, "6", "update check: update stored and announced (0.9.0)")
    check(lines["trial"] == "none" and lines["bad release"] == "none", text)
    run.end_group(shell)


def failed_run(run, pages):
    for name in os.listdir(run.releases):
        if name.endswith(".json"):
            os.unlink(os.path.join(run.releases, name))
    bundle, shell, outcome = one_cycle(run, "failed")
    check(outcome == "check failed", f"cycle: {outcome}")
    lines, text = status(run, bundle, "failed")
    check(lines["last check"].endswith(
        "check failed: Could not fetch a valid release JSON from the remote"), text)
    journal_says(run, bundle, "4", "update check: check failed: Could not fetch a valid")
    check(lines["waiting release"] == "none", text)
    run.end_group(shell)


def no_update_run(run, pages):
    run.publish("0.9.0")
    edit_manifest(run, lambda m: m.update(version="0.8.0"))
    bundle, shell, outcome = one_cycle(run, "no-update")
    check(outcome == "no update", f"cycle: {outcome}")
    lines, text = status(run, bundle, "no-update")
    check(lines["last check"].endswith(" UTC: no update"), text)
    check(lines["waiting release"] == "none", text)
    check(lines["rollout position"].startswith("none yet"), text)
    journal_says(run, bundle, "6", "update check: no update")
    run.end_group(shell)


def rollback_run(run, pages):
    rollback.bad_release_run(run, pages, "exit-101")
    bundle = os.path.join(run.work, "exit-101", "Tovi")
    lines, text = status(run, bundle, "exit-101")
    check(lines["bad release"].startswith("0.9.0 (failed its trial here"), text)
    check(lines["trial"] == "none", text)
    check(lines["last check"].endswith(" UTC: held back (0.9.0): it failed its trial here"),
          text)
    journal_says(run, bundle, "6", "update check: held back (0.9.0): it failed its trial here")


def in_own_journal_namespace():
    """Runs this driver again in a mount namespace of its own, with a tmpfs
    over /run/systemd, so that it can hear what the shell sends to the
    journal without touching the machine's. Returns its exit status, or
    None where that cannot be done (not root, no unshare): the journal's
    lines are then not checked."""
    if os.environ.get(OWN_JOURNAL) or os.geteuid() != 0 or not shutil.which("unshare"):
        return None
    script = ("mount -t tmpfs tmpfs /run/systemd 2>/dev/null || exit 90; "
              'exec "$@"')
    done = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                           "sh", sys.executable, *sys.argv],
                          env=dict(os.environ, **{OWN_JOURNAL: "1"}))
    return None if done.returncode == 90 else done.returncode


def main():
    global JOURNAL
    status_of_inner = in_own_journal_namespace()
    if status_of_inner is not None:
        return status_of_inner
    if os.environ.get(OWN_JOURNAL):
        JOURNAL = Journal()
    else:
        print("note: the journal's lines are not checked (needs root and unshare)")
    args = drive.arguments(__doc__).parse_args()
    status = drive.run_all(args, (("held-back", held_back_run), ("waiting", waiting_run),
                                  ("failed", failed_run), ("no-update", no_update_run),
                                  ("rollback", rollback_run)))
    if JOURNAL is not None:
        for priority, message in JOURNAL.messages("ai.tovi.desktop"):
            print(f"journal: <{priority}> {message}")
    return status


if __name__ == "__main__":
    sys.exit(main())
