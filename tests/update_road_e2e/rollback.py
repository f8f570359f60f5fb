#!/usr/bin/env python3
"""The update trial end to end, with the real program under Xvfb.

Runs, each from a fresh 0.8.0 bundle (same command line as drive.py):

1. exit-101, segv, not-executable, sleeps, spins: 0.9.0 is published by the
   release tooling with its `tovi` replaced by a program that exits 101 at
   start, one that kills itself with SIGSEGV, a file that cannot be
   executed, one that sleeps for ever before its window (deaf to SIGTERM)
   and one that spins. Each answers `--version` as 0.9.0, as a release
   that passed publishing would (but the file that cannot be executed).
   After install_update the watchdog puts 0.8.0 back at the bundle path
   byte for byte and starts it (the two that never end: once the trial's
   deadline, shortened to TRIAL_DEADLINE seconds here, has passed); it
   loads the cloud page, asks for updates again and does not download the
   bad release; pending_update answers null; nothing is left beside the
   bundle but the bad-release record (and the last check's record).
2. kills: the healthy 0.9.0, installed again and again; at a random moment
   of the trial the watchdog, the new version or both are killed with
   SIGKILL, then whatever still runs. The bundle path must then start a
   complete version every time, and the kills must have met both the new
   program and the watchdog. Prints `rollback: T trials, each bundle
   started (O old, N new); kills hit K new programs, W watchdogs`.

Exit status 77 means skipped.
"""

import os
import random
import signal
import sys
import time

import drive
from drive import Failure, check

CLOUD = "http://127.0.0.1:{}"


def write_program(text, mode=0o755):
    def write(path):
        with open(path, "wb") as f:
            f.write(text)
        os.chmod(path, mode)
    return write


def release_program(body):
    """A stand-in `tovi` that answers --version as 0.9.0 (what publishing
    asks of it) and otherwise runs `body`."""
    return write_program(b'#!/bin/sh\ncase "$1" in --version) echo "Tovi 0.9.0"; exit 0;; esac\n' +
                         body)


BAD_PROGRAMS = {
    "exit-101": release_program(b"exit 101\n"),
    "segv": release_program(b"kill -SEGV $$\n"),
    # Neither a script nor an executable format the kernel knows.
    "not-executable": write_program(bytes(range(256)) * 16),
    # Never reach a window: one deaf to SIGTERM, so that only SIGKILL ends
    # it, and one that burns the processor.
    "sleeps": release_program(b"trap '' TERM\nexec sleep 100000\n"),
    "spins": release_program(b"while :; do :; done\n"),
}
# The releases that never end are judged at the trial's deadline, here
# shorter than a real start's so the test does not wait a minute for each.
NEVER_END = {"sleeps", "spins"}
TRIAL_DEADLINE = 20
# Publishing runs the bundle's program for its version; a file that cannot
# run is published only when told that it is on purpose.
UNCHECKED = {"not-executable"}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def processes_of(group):
    """pid -> executable of the live processes in a process group."""
    found = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[2]) == group and fields[0] != "Z":
                found[int(pid)] = os.readlink(f"/proc/{pid}/exe")
        except (OSError, IndexError, ValueError):
            pass
    return found


def kill_group(group):
    try:
        os.killpg(group, signal.SIGKILL)
    except ProcessLookupError:
        pass
    deadline = time.monotonic() + 20
    while processes_of(group) and time.monotonic() < deadline:
        time.sleep(0.05)


def requests_since(run, seen):
    return run.release_requests()[seen:]


def wait_request_since(run, seen, text, timeout=90):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for r in requests_since(run, seen):
            if text in r:
                return r
        time.sleep(0.1)
    raise Failure(f"release server never saw {text!r} after request {seen}: "
                  f"{requests_since(run, seen)}")


def install_from_old(run, pages, name, extra_env=None):
    """Starts a fresh 0.8.0 bundle, lets it download the published 0.9.0
    and asks it to install. Returns the bundle, the process and the page
    instance of 0.8.0, once that process has ended, and the number of
    release requests before it started."""
    cloud = CLOUD.format(run.args.page_port)
    before = len(run.release_requests())
    drive.close_gate(run)
    bundle = run.install_old(name)
    known = {r.get("instance") for r in pages.kinds()}
    shell = run.start_shell(bundle, name, extra_env)
    first = pages.wait(lambda r: r.get("kind") == "loaded" and r.get("origin") == cloud and
                       r.get("instance") not in known, "the cloud page of 0.8.0")
    me = first["instance"]
    drive.hear_update_ready(run, pages, me)
    pages.queue(me, "install")
    status = shell.wait(timeout=120)
    check(status == 0, f"the 0.8.0 process ended with status {status}")
    return bundle, shell, me, before


def bad_release_run(run, pages, kind):
    run.publish("0.9.0", program=BAD_PROGRAMS[kind], unchecked=kind in UNCHECKED)
    cloud = CLOUD.format(run.args.page_port)
    old_files = {n: read(p) for n, p in (("tovi", run.args.old), ("tovi-swap", run.args.old_swap),
                                         ("tovi-bundle.json", run.args.old_manifest))}
    extra_env = {"TOVI_TRIAL_DEADLINE": str(TRIAL_DEADLINE)} if kind in NEVER_END else None
    bundle, shell, me, before = install_from_old(run, pages, kind, extra_env)
    installed = time.monotonic()
    downloads = [i for i, r in enumerate(requests_since(run, before)) if ".tar.gz" in r]
    check(len(downloads) == 1, f"expected one package download: {requests_since(run, before)}")
    # What comes after the download is the restored program's.
    seen = before + downloads[0] + 1

    # The watchdog found 0.9.0 unable to start and became 0.8.0 again.
    back = pages.wait(lambda r: r.get("kind") == "loaded" and r.get("origin") == cloud and
                      r.get("instance") != me, "the page of the restored 0.8.0")
    restored_after = time.monotonic() - installed
    check({n: read(os.path.join(bundle, n)) for n in sorted(os.listdir(bundle))} == old_files,
          f"the bundle is not 0.8.0 byte for byte: {sorted(os.listdir(bundle))}")
    folder = os.path.dirname(bundle)
    drive.wait_removals(folder)
    with open(os.path.join(folder, ".Tovi.bad-release")) as f:
        check('"0.9.0"' in f.read(), "0.9.0 is not recorded as bad")
    # (The restored program's watcher may be replacing the last check's
    # record right now: its new file is not a leftover.)
    beside = sorted(n for n in set(os.listdir(folder)) - {"home", "stderr.log"}
                    if not n.startswith(".Tovi.last-check.new-"))
    check(beside == [".Tovi.bad-release", ".Tovi.last-check", "Tovi"],
          f"left beside the bundle: {beside}")

    # It checks again as 0.8.0, hears of 0.9.0 and leaves it alone.
    wait_request_since(run, seen, "GET /latest.json?current=0.8.0")
    new = back["instance"]
    pages.queue(new, "pending")
    pending = pages.wait(lambda r: r.get("instance") == new and r.get("kind") == "pending",
                         "pending_update on the restored 0.8.0")
    check(pending.get("value") is None, f"pending_update after the rollback: {pending}")
    # 0.8.0's first cycle stored the release; the restored program's first
    # one must hold the bad release back, having downloaded nothing.
    cycles = run.wait_cycles(kind, count=2)
    check(cycles[1] == "held back", f"the restored 0.8.0's first cycle: {cycles}")
    check(not any(".tar.gz" in r for r in requests_since(run, seen)),
          f"the bad release was downloaded again: {requests_since(run, seen)}")
    check(all(r.get("kind") != "event" for r in pages.kinds(new)),
          "the restored 0.8.0 announced the bad release")
    with open(os.path.join(folder, "stderr.log"), errors="replace") as f:
        log = f.read()
    check("going back to 0.8.0" in log, f"the watchdog said nothing about the rollback: {log}")
    if kind in NEVER_END:
        check(f"0.9.0 did not turn healthy within {TRIAL_DEADLINE} s; going back to 0.8.0" in log,
              f"the rollback was not the deadline's: {log}")
        # Nothing of the release is left running.
        check(not [p for p, exe in processes_of(shell.pid).items() if exe.endswith("/sleep") or
                   exe.endswith("/sh") or exe.endswith("/dash")],
              f"the hanging release still runs: {processes_of(shell.pid)}")
    print(f"figure: {kind}: 0.8.0 back byte for byte, started {restored_after:.0f} s after "
          "the install, bad release not downloaded again")
    kill_group(shell.pid)


def kills_run(run, pages, trials):
    run.publish("0.9.0")
    seed = int(os.environ.get("TOVI_ROLLBACK_SEED", time.time()))
    print(f"kills: seed {seed} (TOVI_ROLLBACK_SEED repeats it)")
    rng = random.Random(seed)
    cloud = CLOUD.format(run.args.page_port)
    # The published program is the new build as releases ship it.
    programs = {read(run.args.old): "old",
                read(getattr(run, "shipped_new", run.args.new)): "new"}
    counts = {"old": 0, "new": 0}
    # Kills that found their process: a run whose kills matched nothing
    # (a path that no longer names the running program) would prove nothing.
    hits = {"new": 0, "watchdog": 0}
    for trial in range(trials):
        name = f"kills-{trial}"
        bundle, shell, _, _ = install_from_old(run, pages, name)
        # Up to the end of the ten healthy seconds and a little beyond.
        moment = rng.uniform(0, 12)
        target = rng.choice(("both", "new", "watchdog"))
        time.sleep(moment)
        exe = os.path.realpath(os.path.join(bundle, "tovi"))
        for pid, path in processes_of(shell.pid).items():
            is_new = path == exe
            is_watchdog = path.endswith("/tovi-swap")
            if (target == "both" and (is_new or is_watchdog)) or \
               (target == "new" and is_new) or (target == "watchdog" and is_watchdog):
                try:
                    os.kill(pid, signal.SIGKILL)
                    hits["new" if is_new else "watchdog"] += 1
                except ProcessLookupError:
                    pass
        # Whatever the kill set going (a rollback, a restart) gets a moment,
        # then everything of this install ends, wherever it was.
        time.sleep(rng.uniform(0, 1))
        kill_group(shell.pid)

        known = {r.get("instance") for r in pages.kinds()}
        seen = len(run.release_requests())
        again = run.start_shell(bundle, name)
        pages.wait(lambda r: r.get("kind") == "loaded" and r.get("origin") == cloud and
                   r.get("instance") not in known,
                   f"a page after trial {trial} ({target} killed at {moment:.1f} s)", timeout=60)
        asked = wait_request_since(run, seen, "GET /latest.json?current=")
        version = asked.rsplit("=", 1)[1]
        which = programs.get(read(os.path.join(bundle, "tovi")))
        check(which is not None, f"trial {trial}: the bundle's tovi is neither version")
        check(version == {"old": "0.8.0", "new": "0.9.0"}[which],
              f"trial {trial}: {version} asked, the bundle holds {which}")
        counts[which] += 1
        kill_group(again.pid)
    # Each trial has already checked that its bundle starts; what is left to
    # check is that the kills met the processes they were aimed at.
    print(f"rollback: {trials} trials, each bundle started ({counts['old']} old, "
          f"{counts['new']} new); kills hit {hits['new']} new programs, "
          f"{hits['watchdog']} watchdogs")
    check(hits["new"] > 0 and hits["watchdog"] > 0,
          f"the kills did not reach both the new program and the watchdog: {hits}")


def main():
    p = drive.arguments(__doc__)
    p.add_argument("--trials", type=int, default=30)
    args = p.parse_args()
    runs = [(kind, lambda r, pg, k=kind: bad_release_run(r, pg, k)) for kind in BAD_PROGRAMS]
    runs.append(("kills", lambda r, pg: kills_run(r, pg, args.trials)))
    return drive.run_all(args, runs)


if __name__ == "__main__":
    sys.exit(main())
