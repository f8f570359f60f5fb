#!/usr/bin/env python3
"""The administrator's route end to end, with the real program under Xvfb.

A 0.8.0 bundle in a folder only root may write, run by user nobody (on a
session bus of nobody's own), finds 0.9.0 and is asked to install it. The
exchange is refused, so the install asks for the administrator through
`pkexec`: here the test's setuid stand-in (tests/install/fake_pkexec.cpp),
whose "dialog" stays open for ten seconds and then approves. While it is
open:

- the page's timer keeps ticking, and each tick goes through the shell
  (pending_update), so the window's main thread is free: ticks are counted
  between the moment the prompt opened and the moment it closed;
- a second start of the app hands over to the running one and ends with
  status 0 before the prompt has closed.

Afterwards install_update has not been answered; the 0.8.0 process ends
with status 0 and 0.9.0, owned by root, comes back at the bundle path. It
is not on trial: no trial folder beside the bundle, no trial named in its
environment and no watchdog among its ancestors (the watchdog would run as
the user, who cannot put root's previous bundle back).

Same command line as drive.py, and --fake-pkexec. Exit status 77 means
skipped.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import drive
from drive import Failure, check
from required import skip_or_fail

CLOUD = "http://127.0.0.1:{}"
PROMPT_SECONDS = 10
NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def wait_file(path, what, timeout=120):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.05)


def ticks(pages, instance):
    return len([r for r in pages.kinds(instance) if r.get("kind") == "tick"])


def process_facts(pid):
    """The parent, executable and starting environment of a process, or None
    once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            # The name may hold spaces and parentheses: the fields follow the last ")".
            parent = int(f.read().rsplit(")", 1)[1].split()[1])
        with open(f"/proc/{pid}/environ", "rb") as f:
            environ = f.read().split(b"\0")
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            exe = ""
        return parent, exe, environ
    except (OSError, IndexError, ValueError):
        return None


def programs_at(path):
    real = os.path.realpath(path)
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.readlink(f"/proc/{pid}/exe") == real:
                    found.append(int(pid))
            except OSError:
                pass
    return found


def check_not_on_trial(bundle):
    """The administrator's install runs as before trials: nothing of a trial
    beside the bundle, and the new version is not started as one."""
    trial = os.path.join(os.path.dirname(bundle), "." + os.path.basename(bundle) + ".update-trial")
    check(not os.path.lexists(trial), f"the administrator's install left a trial folder: {trial}")
    running = programs_at(os.path.join(bundle, "tovi"))
    check(running, "no process runs the 0.9.0 program at the bundle path")
    for pid in running:
        facts = process_facts(pid)
        check(facts is not None, f"the 0.9.0 process {pid} ended")
        _, _, environ = facts
        check(not any(v.startswith(b"TOVI_UPDATE_TRIAL=") for v in environ),
              "the 0.9.0 process was started on trial")
        ancestor = facts[0]
        while ancestor > 1:
            up = process_facts(ancestor)
            if up is None:
                break
            check(not os.path.basename(up[1]).startswith("tovi-swap"),
                  f"the 0.9.0 process runs under a watchdog ({up[1]}, process {ancestor})")
            ancestor = up[0]


def admin_run(run, pages, fake_pkexec):
    # Outside the build folder, whose parents nobody may not be able to enter.
    area = tempfile.mkdtemp(prefix="tovi-admin-")
    try:
        os.chmod(area, 0o755)
        prompt_run(run, pages, fake_pkexec, area)
    finally:
        shutil.rmtree(area, ignore_errors=True)


def prompt_run(run, pages, fake_pkexec, area):
    run.publish("0.9.0")
    drive.close_gate(run)
    cloud = CLOUD.format(run.args.page_port)
    # The bundle: root's, in a folder only root may write.
    opt = os.path.join(area, "opt")
    bundle = os.path.join(opt, "Tovi")
    os.makedirs(bundle)
    for name, source in (("tovi", run.args.old), ("tovi-swap", run.args.old_swap),
                         ("tovi-bundle.json", run.args.old_manifest)):
        shutil.copy2(source, os.path.join(bundle, name))
        os.chmod(os.path.join(bundle, name), 0o644 if name.endswith(".json") else 0o755)
    for folder in (opt, bundle):
        os.chmod(folder, 0o755)
    # The stand-in pkexec: setuid root, first on nobody's PATH. Its "dialog"
    # marks when it opens and closes, and stays open for ten seconds.
    bin_dir = os.path.join(area, "bin")
    os.makedirs(bin_dir)
    os.chmod(bin_dir, 0o755)
    shutil.copy2(fake_pkexec, os.path.join(bin_dir, "pkexec"))
    os.chmod(os.path.join(bin_dir, "pkexec"), 0o4755)
    marks = os.path.join(area, "marks")
    os.makedirs(marks)
    shutil.chown(marks, "nobody", "nogroup")
    opened, closed = os.path.join(marks, "prompt-open"), os.path.join(marks, "prompt-closed")
    with open(os.path.join(bin_dir, "at-prompt"), "w") as f:
        f.write(f"touch '{opened}'\nsleep {PROMPT_SECONDS}\ntouch '{closed}'\n")
    with open(os.path.join(bin_dir, "answer"), "w") as f:
        f.write("approve\n")

    home = os.path.join(area, "home")
    os.makedirs(home)
    shutil.chown(home, "nobody", "nogroup")
    bus_file = os.path.join(marks, "bus")
    env = ["env", "-i", f"PATH={bin_dir}:/usr/bin:/bin", f"HOME={home}",
           f"DISPLAY={run.display}", f"XDG_DATA_HOME={home}/data", f"XDG_CACHE_HOME={home}/cache",
           f"XDG_CONFIG_HOME={home}/config", "NO_AT_BRIDGE=1",
           f"TOVI_WATCHER_LOG={home}/watcher.log"]
    stderr = open(os.path.join(area, "stderr.log"), "wb")
    # A session bus of nobody's own, whose address the second start uses.
    shell = run.spawn(NOBODY + env + [
        "dbus-run-session", "--", "sh", "-c",
        f'echo "$DBUS_SESSION_BUS_ADDRESS" > \'{bus_file}\'; exec \'{bundle}/tovi\''],
        start_new_session=True, stdout=subprocess.DEVNULL, stderr=stderr)

    first = pages.wait(lambda r: r.get("kind") == "loaded" and r.get("origin") == cloud,
                       "the cloud page of 0.8.0 run by nobody")
    me = first["instance"]
    drive.hear_update_ready(run, pages, me)
    pages.queue(me, "tick")
    pages.wait(lambda r: r.get("instance") == me and r.get("kind") == "tick", "the first tick")
    pages.queue(me, "install")

    wait_file(opened, "the administrator's prompt")
    at_open = ticks(pages, me)
    with open(bus_file) as f:
        bus = f.read().strip()
    second = subprocess.run(NOBODY + env + [f"DBUS_SESSION_BUS_ADDRESS={bus}",
                                            os.path.join(bundle, "tovi")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
    handed_over_during_prompt = not os.path.exists(closed)
    wait_file(closed, "the end of the administrator's prompt")
    at_close = ticks(pages, me)

    check(second.returncode == 0,
          f"the second start ended with {second.returncode}: {second.stderr.decode()[-500:]}")
    check(handed_over_during_prompt,
          "the second start waited for the administrator's prompt to close")
    check(at_close - at_open >= 5,
          f"the page ticked {at_close - at_open} times while the prompt was open "
          f"({at_open} before it opened)")
    # The install ends in the relaunch: 0.8.0 leaves with 0, unanswered.
    back = drive.relaunched_into_new(run, pages, bundle, shell, me, "the page of 0.9.0")
    st = os.stat(bundle)
    check(st.st_uid == 0 and not st.st_mode & 0o022, "the new bundle is not root's alone")
    check_not_on_trial(bundle)
    print(f"figure: admin: {at_close - at_open} ticks while the prompt was open for "
          f"{PROMPT_SECONDS} s; the second start handed over during it")
    pages.queue(back["instance"], "pending")
    run.end_program(os.path.join(bundle, "tovi"))
    run.end_group(shell)


def main():
    p = drive.arguments(__doc__)
    p.add_argument("--fake-pkexec", required=True)
    args = p.parse_args()
    if os.geteuid() != 0:
        return skip_or_fail("needs root: a folder only root may write, a setuid stand-in for "
                            "pkexec, and user nobody")
    for tool in ("setpriv", "dbus-run-session"):
        if not shutil.which(tool):
            return skip_or_fail(f"{tool} is not installed")
    return drive.run_all(args, [("admin", lambda r, pg: admin_run(r, pg, args.fake_pkexec))])


if __name__ == "__main__":
    sys.exit(main())
