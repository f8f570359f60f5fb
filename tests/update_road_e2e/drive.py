#!/usr/bin/env python3
"""The update road end to end, with the real program under Xvfb.

Runs of a 0.8.0 bundle installed in a temporary folder:

1. update: 0.9.0 is published with the release tooling on a local HTTPS
   release server, its programs stripped as releases ship them. The cloud page subscribes, hears shell-update-ready with
   {"version":"0.9.0"}, pending_update answers "0.9.0", install_update swaps
   the bundle and the program comes back as 0.9.0 (the release server sees
   the relaunched program ask with current=0.9.0, and the page server sees
   a new page). A cross-origin frame in the cloud page is refused.
2. tampered: the published package is altered after signing. The program
   downloads it, refuses it, emits nothing; pending_update answers null.
   Then the page leaves for another origin and Settings (Ctrl+comma) sends
   the window back: the foreign document, still showing while that
   navigation is under way, is refused.
3. foreign: TOVI_CLOUD_URL sends the window to another origin while an
   update waits. invoke and listen are refused with "not allowed by ACL",
   also while a navigation to the cloud origin is under way.
4. copied: the program alone in a folder of the user's other files (no
   bundle manifest). The watcher checks but downloads nothing, and
   install_update refuses with a text naming the folder, which is untouched.

The page server and the release server are the witnesses; the page reports
what it sees through the page server. Exit status 77 means skipped.
"""

import argparse
import base64
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                                "python"))
import page_server  # noqa: E402
from page_server import Failure, check  # noqa: E402,F401
from required import skip_or_fail  # noqa: E402
from xvfb import Xvfb  # noqa: E402

class PageServer(page_server.PageServer):
    """Serves the test cloud page on 127.0.0.1 and 127.0.0.2 (the foreign
    origin) and collects the page's reports; each page asks for its
    commands by its instance."""

    def __init__(self, pages, port):
        self.pages = pages
        super().__init__(self.answer_page, hosts=("127.0.0.1", "127.0.0.2"), port=port)

    def answer_page(self, request):
        if request.path in ("/slow", "/preferences"):
            time.sleep(8)
        # The cloud page's other routes: the same page.
        name = "frame.html" if request.path == "/frame.html" else "index.html"
        with open(os.path.join(self.pages, name), "rb") as f:
            return request.send(200, f.read(), "text/html; charset=utf-8")

    def wait(self, match, what, timeout=90, after=0):
        # An update's steps (a download, a swap, a relaunch) take longer
        # than a page's.
        return super().wait(match, what, timeout, after)

    def kinds(self, instance=None):
        with self.cv:
            return [r for r in self.reports if instance is None or r.get("instance") == instance]

    def reset(self):
        with self.cv:
            self.reports.clear()
            self.commands.clear()


class Run:
    def __init__(self, args):
        self.args = args
        self.work = args.work
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.releases = os.path.join(self.work, "releases")
        os.makedirs(self.releases)
        self.release_log = os.path.join(self.work, "release-requests.log")
        self.children = []

    def spawn(self, argv, **kw):
        p = subprocess.Popen(argv, **kw)
        self.children.append(p)
        return p

    def start_display(self):
        if not shutil.which("Xvfb"):
            sys.exit(skip_or_fail("Xvfb is not installed"))
        self.xvfb = Xvfb("1400x1000x24")
        self.children.append(self.xvfb.proc)
        self.display = self.xvfb.display

    def start_release_server(self):
        key = os.path.join(self.work, "tls.key")
        cert = os.path.join(self.work, "tls.crt")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                        "/CN=127.0.0.1", "-keyout", key, "-out", cert],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.release_server = self.spawn(
            [sys.executable, self.args.release_server, "--dir", self.releases, "--cert", cert,
             "--key", key, "--port", str(self.args.release_port), "--log", self.release_log,
             "--gate", "open"], stdout=subprocess.PIPE)
        line = self.release_server.stdout.readline().decode()
        check(line.startswith("PORT "), f"release server did not start: {line!r}")

    def release_requests(self):
        try:
            with open(self.release_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_release_request(self, text, timeout=90):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in r for r in self.release_requests()):
                return
            time.sleep(0.1)
        raise Failure(f"release server never saw {text!r}: {self.release_requests()}")

    def publish(self, version, tamper=False, program=None, options=(), unchecked=False):
        """Publishes the new build as `version`; `program` replaces its
        `tovi` (a file to copy, or a function that writes the path given);
        `options` go to publish.py as well. `unchecked`: the program cannot
        run, on purpose."""
        for name in os.listdir(self.releases):
            path = os.path.join(self.releases, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)  # the debug files of the last release
            else:
                os.unlink(path)
        bundle = os.path.join(self.work, f"build-{version}")
        shutil.rmtree(bundle, ignore_errors=True)
        os.makedirs(bundle)
        if program is None:
            shutil.copy2(self.args.new, os.path.join(bundle, "tovi"))
        else:
            program(os.path.join(bundle, "tovi"))
        shutil.copy2(self.args.new_swap, os.path.join(bundle, "tovi-swap"))
        shutil.copy2(self.args.new_manifest, os.path.join(bundle, "tovi-bundle.json"))
        # Shipped as releases ship: stripped, the debug information aside.
        debug = os.path.join(self.work, f"debug-{version}")
        shutil.rmtree(debug, ignore_errors=True)
        # (Only programs: a stand-in `tovi` may be a script or garbage.)
        programs = [p for p in (os.path.join(bundle, "tovi"), os.path.join(bundle, "tovi-swap"))
                    if open(p, "rb").read(4) == b"\x7fELF"]
        subprocess.run([sys.executable, os.path.join(os.path.dirname(self.args.publish),
                                                     "split_debug.py"), "--debug-dir", debug,
                        *programs], check=True, stdout=subprocess.DEVNULL)
        self.shipped_new = os.path.join(bundle, "tovi")
        with open(self.args.pubkey_file, "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()
        subprocess.run([sys.executable, self.args.publish, "--bundle", bundle, "--version",
                        version, "--out", self.releases, "--base-url",
                        f"https://127.0.0.1:{self.args.release_port}", "--key", self.args.key,
                        "--pubkey", pubkey, "--verifier", self.args.verifier,
                        "--debug", debug, "--notes", "end-to-end", *options,
                        *(["--unchecked-program"] if unchecked else [])],
                       check=True, stdout=subprocess.DEVNULL)
        if tamper:
            package = os.path.join(self.releases, f"tovi-{version}-linux-x86_64-app.tar.gz")
            with open(package, "r+b") as f:
                data = bytearray(f.read())
                data[len(data) // 2] ^= 0x01
                f.seek(0)
                f.write(data)

    def install_old(self, name):
        bundle = os.path.join(self.work, name, "Tovi")
        os.makedirs(bundle)
        shutil.copy2(self.args.old, os.path.join(bundle, "tovi"))
        shutil.copy2(self.args.old_swap, os.path.join(bundle, "tovi-swap"))
        shutil.copy2(self.args.old_manifest, os.path.join(bundle, "tovi-bundle.json"))
        return bundle

    def start_shell(self, bundle, name, extra_env=None):
        home = os.path.join(self.work, name, "home")
        os.makedirs(home, exist_ok=True)
        env = {k: v for k, v in os.environ.items() if k != "TOVI_CLOUD_URL"}
        env.update({"DISPLAY": self.display, "HOME": home,
                    "XDG_DATA_HOME": os.path.join(home, "data"),
                    "XDG_CACHE_HOME": os.path.join(home, "cache"),
                    "XDG_CONFIG_HOME": os.path.join(home, "config"),
                    "NO_AT_BRIDGE": "1",
                    "TOVI_WATCHER_LOG": self.watcher_log(name)})
        env.update(extra_env or {})
        # A session of its own, so the relaunched program and the web
        # processes can be found and ended by its group id.
        return self.spawn([os.path.join(bundle, "tovi")], env=env, start_new_session=True,
                          stdout=subprocess.DEVNULL, stderr=open(
                              os.path.join(self.work, name, "stderr.log"), "wb"))

    def watcher_log(self, name):
        # In the shell's home, which the runs' checks of the bundle's
        # surroundings leave aside.
        return os.path.join(self.work, name, "home", "watcher.log")

    def wait_cycles(self, name, count=1, timeout=90):
        """Waits until the shell started as `name` has ended `count` watcher
        cycles; returns their outcomes ("download failed", ...) in order."""
        deadline = time.monotonic() + timeout
        ended = []
        while time.monotonic() < deadline:
            try:
                with open(self.watcher_log(name)) as f:
                    ended = [line[len("cycle ended: "):] for line in f.read().splitlines()
                             if line.startswith("cycle ended: ")]
            except FileNotFoundError:
                pass
            if len(ended) >= count:
                return ended
            time.sleep(0.1)
        raise Failure(f"the watcher of {name} ended {len(ended)} cycles, not {count}: {ended}")

    def press(self, keys):
        if not shutil.which("xdotool"):
            raise Failure("xdotool is not installed")
        env = dict(os.environ, DISPLAY=self.display)
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Tovi$"],
                               env=env, capture_output=True, text=True, timeout=30)
        window = found.stdout.split()[0] if found.stdout.split() else None
        check(window, "the Tovi window was not found")
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, timeout=30)
        subprocess.run(["xdotool", "key", "--clearmodifiers", keys], env=env, timeout=30)

    def screenshot(self, name):
        if getattr(self, "display", None) and shutil.which("import"):
            subprocess.run(["import", "-display", self.display, "-window", "root",
                            os.path.join(self.work, f"{name}.png")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def end_group(self, proc):
        # Only the group this driver created for the shell it started.
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()

    def end_program(self, path):
        # The relaunched program: ours by its executable path in our folder.
        real = os.path.realpath(path)
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                if os.readlink(f"/proc/{pid}/exe") == real:
                    os.kill(int(pid), signal.SIGTERM)
            except OSError:
                pass

    def close(self):
        for p in reversed(self.children):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()


def wait_removals(folder, timeout=60):
    """Waits until the folders moved aside for removal (NAME.removing-XXXXXX)
    in `folder` are gone: detached processes remove them."""
    deadline = time.monotonic() + timeout
    while any(".removing-" in n for n in os.listdir(folder)) and time.monotonic() < deadline:
        time.sleep(0.1)


def hear_update_ready(run, pages, me):
    """The cloud page of instance `me` listens; the first update check is let
    through the gate, and the page hears shell-update-ready. Returns that
    report."""
    pages.wait(lambda r: r.get("instance") == me and r.get("kind") == "listening", "listen")
    open_gate(run)
    return pages.wait(lambda r: r.get("instance") == me and r.get("kind") == "event",
                      "shell-update-ready")


def relaunched_into_new(run, pages, bundle, shell, me, what):
    """After install_update on the page of instance `me`: the old process
    ends with status 0 and the page it left unanswered, and the bundle
    holds the published program, whose page comes back. Returns that page's
    report."""
    status = shell.wait(timeout=120)
    check(status == 0, f"the 0.8.0 process ended with status {status}")
    cloud = f"http://127.0.0.1:{run.args.page_port}"
    back = pages.wait(lambda r: r.get("kind") == "loaded" and r.get("origin") == cloud and
                      r.get("instance") != me, what)
    check(not any(r.get("instance") == me and r.get("kind", "").startswith("install")
                  for r in pages.kinds()), "install_update was answered before the relaunch")
    with open(os.path.join(bundle, "tovi"), "rb") as a, open(run.shipped_new, "rb") as b:
        check(a.read() == b.read(), "the bundle does not hold the 0.9.0 program")
    return back


def open_gate(run):
    with open(os.path.join(run.releases, "open"), "w"):
        pass


def close_gate(run):
    try:
        os.unlink(os.path.join(run.releases, "open"))
    except FileNotFoundError:
        pass


NOT_ALLOWED = "Command {} not allowed by ACL"


def update_run(run, pages):
    run.publish("0.9.0")
    close_gate(run)
    bundle = run.install_old("update")
    shell = run.start_shell(bundle, "update")
    cloud = f"http://127.0.0.1:{run.args.page_port}"

    first = pages.wait(lambda r: r.get("kind") == "loaded" and r.get("origin") == cloud,
                       "the cloud page")
    check(first["bridge"] == "object", f"window.tovi missing on the cloud page: {first}")
    me = first["instance"]
    initial = pages.wait(lambda r: r.get("instance") == me and r.get("kind", "").startswith(
        "pending"), "first pending_update")
    check(initial == {**initial, "kind": "pending", "value": None},
          f"pending_update before any download: {initial}")

    # The cross-origin frame reaches the raw channel and is refused.
    frame = pages.wait(lambda r: r.get("kind") == "frame", "the foreign frame")
    check(frame["bridge"] == "undefined", f"the foreign frame got window.tovi: {frame}")
    for command in ("pending_update", "event_listen", "install_update"):
        answer = pages.wait(lambda r: r.get("kind") in ("frame-answer", "frame-error") and
                            r.get("command") == command, f"the frame's {command}")
        check(answer.get("answer") == {"ok": False, "value": NOT_ALLOWED.format(command)},
              f"frame call {command}: {answer}")

    # Let the first update check through once the page listens.
    event = hear_update_ready(run, pages, me)
    check(event["type"] == "object" and event["payload"] == '{"version":"0.9.0"}',
          f"event payload: {event}")
    check(any("GET /latest.json?current=0.8.0" in r for r in run.release_requests()),
          f"0.8.0 never asked: {run.release_requests()}")

    pages.queue(me, "pending")
    pending = pages.wait(lambda r: r.get("instance") == me and r.get("kind") == "pending" and
                         r.get("value") is not None, "pending_update after the event")
    check(pending["value"] == "0.9.0", f"pending_update: {pending}")

    pages.queue(me, "other")
    other = pages.wait(lambda r: r.get("instance") == me and r.get("kind", "").startswith("other"),
                       "a command nobody grants")
    check(other == {**other, "kind": "other-rejected", "error": NOT_ALLOWED.format("open_url")},
          f"open_url: {other}")

    pages.queue(me, "install")
    back = relaunched_into_new(run, pages, bundle, shell, me, "the relaunched program's page")
    run.wait_release_request("GET /latest.json?current=0.9.0")
    # The previous bundle stays beside it until 0.9.0 has run healthy for
    # ten seconds, then goes.
    trial = os.path.join(os.path.dirname(bundle), ".Tovi.update-trial")
    check(os.path.isdir(os.path.join(trial, "previous")),
          "the previous bundle was not kept for the trial")
    deadline = time.monotonic() + 60
    while os.path.exists(trial) and time.monotonic() < deadline:
        time.sleep(0.2)
    wait_removals(os.path.dirname(bundle))
    # The last check's record stays: it is what --update-status reads.
    leftovers = [n for n in os.listdir(os.path.dirname(bundle))
                 if n not in ("Tovi", "home", "stderr.log", ".Tovi.last-check") and
                 not n.startswith(".Tovi.last-check.new-")]
    check(not leftovers, f"left beside the bundle: {leftovers}")
    # The new version finds nothing newer, so nothing waits.
    new = back["instance"]
    pages.wait(lambda r: r.get("instance") == new and r.get("kind") == "pending", "pending on 0.9.0")
    check(all(r.get("kind") != "event" for r in pages.kinds(new)), "0.9.0 announced an update")
    run.end_program(os.path.join(bundle, "tovi"))
    run.end_group(shell)


def tampered_run(run, pages):
    run.publish("0.9.0", tamper=True)
    close_gate(run)
    bundle = run.install_old("tampered")
    shell = run.start_shell(bundle, "tampered")
    first = pages.wait(lambda r: r.get("kind") == "loaded", "the cloud page")
    me = first["instance"]
    pages.wait(lambda r: r.get("instance") == me and r.get("kind") == "listening", "listen")
    open_gate(run)
    run.wait_release_request("GET /tovi-0.9.0-linux-x86_64-app.tar.gz")
    # The cycle has verified the package (and refused it) before it ends.
    cycles = run.wait_cycles("tampered")
    check(cycles[0] == "download failed", f"the cycle that fetched a tampered package: {cycles}")
    pages.queue(me, "pending")
    answers = []
    deadline = time.monotonic() + 60
    while len(answers) < 2 and time.monotonic() < deadline:
        answers = [r for r in pages.kinds(me) if r.get("kind") == "pending"]
        time.sleep(0.1)
    check(len(answers) == 2 and answers[-1]["value"] is None,
          f"pending_update after a tampered download: {answers}")
    check(all(r.get("kind") != "event" for r in pages.kinds(me)),
          "a tampered package was announced")

    # The page leaves for another origin; then the shell's own navigation
    # (Settings, Ctrl+comma) heads back to the cloud origin. Until that
    # navigation commits the foreign document is showing, and is refused.
    pages.queue(me, "leave")
    foreign = f"http://127.0.0.2:{run.args.page_port}"
    away = pages.wait(lambda r: r.get("kind") == "loaded" and r.get("origin") == foreign,
                      "the foreign page in the main window")
    pages.queue(away["instance"], "hold")
    time.sleep(0.8)
    run.press("ctrl+comma")
    held = pages.wait(lambda r: r.get("instance") == away["instance"] and r.get("kind") == "hold",
                      "calls during the shell's navigation")
    refused = {"ok": False, "error": NOT_ALLOWED.format("pending_update")}
    check(held["results"] and all(r == refused for r in held["results"]),
          f"calls during the shell's navigation: {held}")
    check(any("/preferences" in r["path"] for r in pages.requests),
          "Settings never asked for /preferences")
    run.end_group(shell)


def foreign_run(run, pages):
    run.publish("0.9.0")
    open_gate(run)
    bundle = run.install_old("foreign")
    foreign = f"http://127.0.0.2:{run.args.page_port}"
    shell = run.start_shell(bundle, "foreign", {"TOVI_CLOUD_URL": foreign + "/"})
    first = pages.wait(lambda r: r.get("kind") == "loaded", "the foreign page")
    check(first["origin"] == foreign and first["bridge"] == "object", f"foreign page: {first}")
    me = first["instance"]
    listen = pages.wait(lambda r: r.get("instance") == me and r.get("kind", "").startswith(
        "listen"), "listen on the foreign page")
    check(listen == {**listen, "kind": "listen-rejected", "error": NOT_ALLOWED.format(
        "event_listen")}, f"listen: {listen}")
    # An update is waiting, and the foreign page still learns nothing of it.
    run.wait_release_request("GET /tovi-0.9.0-linux-x86_64-app.tar.gz")
    time.sleep(2)
    pages.queue(me, "install")
    install = pages.wait(lambda r: r.get("instance") == me and r.get("kind", "").startswith(
        "install"), "install_update on the foreign page")
    check(install == {**install, "kind": "install-rejected",
                      "error": NOT_ALLOWED.format("install_update")}, f"install: {install}")
    pages.queue(me, "pending")
    pending = pages.wait(lambda r: r.get("instance") == me and r.get("kind") == "pending-rejected",
                         "pending_update on the foreign page")
    check(pending["error"] == NOT_ALLOWED.format("pending_update"), f"pending: {pending}")
    # A navigation to the cloud origin has started but not committed: the
    # foreign document is still showing, and its calls are still refused.
    pages.queue(me, "sneak")
    sneak = pages.wait(lambda r: r.get("instance") == me and r.get("kind") == "sneak",
                       "calls during a navigation")
    refused = {"ok": False, "error": NOT_ALLOWED.format("pending_update")}
    check(sneak["results"] == [refused] * 4, f"calls during the navigation: {sneak}")
    check(shell.poll() is None, "the shell stopped")
    with open(os.path.join(bundle, "tovi"), "rb") as a, open(run.args.old, "rb") as b:
        check(a.read() == b.read(), "the bundle changed")
    run.end_group(shell)


def folder_contents(folder):
    out = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = f.read()
    return out


def copied_run(run, pages):
    run.publish("0.9.0")
    open_gate(run)
    # The program copied on its own into a folder of the user's other files:
    # not a bundle, so it must never be replaced, nor the folder with it.
    folder = os.path.join(run.work, "copied", "bin")
    os.makedirs(folder)
    shutil.copy2(run.args.old, os.path.join(folder, "tovi"))
    for name, text in (("notes.txt", "the user's own"), ("other-tool", "#!/bin/sh\n")):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    before = folder_contents(folder)
    seen = len(run.release_requests())
    shell = run.start_shell(folder, "copied")
    first = pages.wait(lambda r: r.get("kind") == "loaded", "the cloud page")
    me = first["instance"]
    # The watcher finds the release and is refused the download: a copied
    # program is no install to feed.
    cycles = run.wait_cycles("copied")
    check(cycles[0] == "download failed", f"the copied program's first cycle: {cycles}")
    check(any("GET /latest.json?current=0.8.0" in r for r in run.release_requests()[seen:]),
          f"the copied program never checked: {run.release_requests()[seen:]}")
    pages.queue(me, "install")
    install = pages.wait(lambda r: r.get("instance") == me and r.get("kind", "").startswith(
        "install"), "install_update from a copied program")
    check(install.get("kind") == "install-rejected" and
          install.get("error", "").startswith(folder + " is not an updatable install"),
          f"install: {install}")
    # The watcher checked (the manifest was fetched) but fetched no package.
    check(not any(".tar.gz" in r for r in run.release_requests()[seen:]),
          f"a package was downloaded for a copied program: {run.release_requests()[seen:]}")
    check(folder_contents(folder) == before, "the folder changed")
    run.end_group(shell)


def arguments(description=None):
    """The command line of this driver and of the ones built on it."""
    p = argparse.ArgumentParser(description=description)
    for name in ("--old", "--new", "--old-manifest", "--new-manifest", "--old-swap", "--new-swap",
                 "--key", "--pubkey-file", "--publish", "--verifier",
                 "--release-server", "--pages", "--work"):
        p.add_argument(name, required=True)
    p.add_argument("--page-port", type=int, required=True)
    p.add_argument("--release-port", type=int, required=True)
    p.add_argument("--only", help="run only this run")
    return p


def run_all(args, runs, prepare=None):
    """Runs each (name, function(run, pages)) of `runs` (only --only's, if
    given) under one display, release server and page server. `prepare`
    runs once before them. Returns the exit status."""
    for tool in ("minisign", "openssl"):
        if not shutil.which(tool):
            return skip_or_fail(f"{tool} is not installed")

    run = Run(args)
    pages = None
    current = "setup"
    try:
        run.start_display()
        run.start_release_server()
        pages = PageServer(args.pages, args.page_port)
        if prepare:
            prepare(run, pages)
        for name, fn in runs:
            if args.only and args.only != name:
                continue
            current = name
            pages.reset()
            fn(run, pages)
            print(f"ok: {name}")
        return 0
    except (Failure, subprocess.CalledProcessError, OSError) as e:
        run.screenshot(current)
        print(f"FAIL ({current}): {e}", file=sys.stderr)
        print(f"work folder: {run.work}", file=sys.stderr)
        return 1
    finally:
        if pages:
            pages.close()
        run.close()


def main():
    return run_all(arguments().parse_args(),
                   (("update", update_run), ("tampered", tampered_run),
                    ("foreign", foreign_run), ("copied", copied_run)))


if __name__ == "__main__":
    sys.exit(main())
