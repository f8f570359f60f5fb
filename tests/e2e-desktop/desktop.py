#!/usr/bin/env python3
"""End-to-end tests of the shell as an installed desktop application.

    desktop.py SCENARIO --tovi PATH --wm-delete PATH --out DIR
               [--build DIR --metainfo PATH]

Scenarios:
  register   the bundle laid out by `cmake --install` (in a folder whose
             name needs quoting) registers itself for a fresh HOME without
             a display: desktop-file-validate and appstreamcli validate pass,
             xdg-mime finds the tovi: handler, the icons are PNGs of their
             sizes, and --unregister leaves HOME exactly as it was.
  options    --help and --version print and end with 0 without a display;
             an unknown option, GLib's own ones too, prints the usage on
             stderr and ends with 2.
  handover   (session bus) a second start hands its links to the running
             window and ends with 0 at once: tovi: and Cloud addresses
             navigate it, a foreign address goes to xdg-open, the window
             comes to the front; there is only ever one window.
  replace    (session bus) a second start with GLib's own option ends with
             2 and leaves the window alone; a start with --replace-instance
             takes over: the running one ends with 0 (its print dialog
             open), the new window is the only one and takes the next
             hand-over; a second start to it while it is stopped gives up
             with 1; SIGTERM with the print dialog open ends it with 0.
  links      (session bus) a first start goes to its own tovi: link once
             its window is up; a relaunch with the same arguments and the
             successor switch (what an update's relaunch runs) takes over
             without going there again.
  identity   (session bus) WM_CLASS and the icon sizes on the X11 window;
             Alt and a submenu's letter open the submenu.
  wayland    under a headless weston, the window's app id.
  stuck-portal  (a session bus of its own) the desktop portal, which GTK
             starts and waits for when there is no session manager, never
             comes up: the first start still shows its window, after GTK's
             D-Bus timeout, instead of ending.

Reuses the window tests' harness (Xvfb, a loopback page server, a fresh
HOME, a fake xdg-open). Exit 0 passed, 1 failed, 77 skipped.
"""

import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e-window"))
import e2e  # noqa: E402
from e2e import Failure, Skip, check, eventually  # noqa: E402

IDENTIFIER = "ai.tovi.desktop"
ICON_SIZES = [32, 48, 64, 128, 256, 512]
QUICK = 10  # seconds a second start may take to hand over and end


def snapshot(root):
    tree = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs:
            tree[os.path.relpath(os.path.join(folder, name), root)] = "/"
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                tree[os.path.relpath(path, root)] = f.read()
    return tree


def run(argv, env, timeout=30):
    return subprocess.run(argv, env=env, capture_output=True, text=True, timeout=timeout)


def headless_env(home):
    """The environment of a terminal without any display."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("XDG_") and k not in ("DISPLAY", "WAYLAND_DISPLAY", "TOVI_CLOUD_URL",
                                                      "DBUS_SESSION_BUS_ADDRESS")}
    env["HOME"] = home
    return env


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


# --- without a display -----------------------------------------------------

def scenario_register(args):
    for tool in ("desktop-file-validate", "appstreamcli", "xdg-mime"):
        if not shutil.which(tool):
            raise Skip(f"{tool} is not installed (scripts/install-deps installs it)")
    tmp = tempfile.mkdtemp(prefix="tovi-desktop-")
    try:
        bundle = os.path.join(tmp, "My Apps", "Tovi $1")
        r = subprocess.run(["cmake", "--install", args.build, "--prefix", bundle],
                           capture_output=True, text=True)
        check(r.returncode == 0, f"cmake --install failed: {r.stderr}")
        tovi = os.path.join(bundle, "tovi")
        metainfo = os.path.join(bundle, "share", "metainfo", IDENTIFIER + ".metainfo.xml")
        check(os.path.exists(metainfo), "the bundle ships no AppStream metainfo")
        for size in ICON_SIZES:
            icon = os.path.join(bundle, "share", "icons", "hicolor", f"{size}x{size}", "apps",
                                IDENTIFIER + ".png")
            check(png_size(icon) == (size, size), f"the bundle's {size}px icon is not {size}x{size}")
        r = run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo], os.environ)
        check(r.returncode == 0, f"appstreamcli validate: {r.stdout}{r.stderr}")

        home = os.path.join(tmp, "home")
        os.makedirs(home)
        env = headless_env(home)
        before = snapshot(home)
        r = run([tovi, "--register"], env)
        check(r.returncode == 0, f"--register ended with {r.returncode}: {r.stderr}")
        data = os.path.join(home, ".local", "share")
        entry = os.path.join(data, "applications", IDENTIFIER + ".desktop")
        check(os.path.exists(entry), f"no desktop entry at {entry}: {r.stdout}")
        r = run(["desktop-file-validate", entry], env)
        check(r.returncode == 0 and not r.stdout.strip(), f"desktop-file-validate: {r.stdout}{r.stderr}")
        with open(entry) as f:
            text = f.read()
        check(f'Exec="{bundle.replace("$", chr(92) * 2 + "$")}/tovi" %u' in text,
              f"Exec does not start the bundle's program:\n{text}")
        check(f"StartupWMClass={IDENTIFIER}\n" in text, "StartupWMClass is not the identifier")
        check("MimeType=x-scheme-handler/tovi;\n" in text, "the entry does not handle tovi: links")
        for size in ICON_SIZES:
            icon = os.path.join(data, "icons", "hicolor", f"{size}x{size}", "apps", IDENTIFIER + ".png")
            check(os.path.exists(icon) and png_size(icon) == (size, size), f"no {size}px icon at {icon}")
        # What xdg-open asks on a desktop without its own database.
        r = run(["xdg-mime", "query", "default", "x-scheme-handler/tovi"],
                dict(env, XDG_DATA_DIRS=os.path.join(tmp, "none")))
        check(r.stdout.strip() == IDENTIFIER + ".desktop",
              f"xdg-mime names {r.stdout.strip()!r} for tovi: links")
        # Registering again (after an update) is fine and changes nothing.
        registered = snapshot(home)
        r = run([tovi, "--register"], env)
        check(r.returncode == 0, f"registering again ended with {r.returncode}: {r.stderr}")
        check(snapshot(home) == registered, "registering again changed the files")
        # The user's edits survive registering again, which says how to
        # replace them; asked to, it does.
        edited = text.replace("Exec=", "Exec=env GDK_SCALE=2 ") + "X-Mine=kept\n"
        with open(entry, "w") as f:
            f.write(edited)
        r = run([tovi, "--register"], env)
        check(r.returncode == 0, f"registering over an edit ended with {r.returncode}: {r.stderr}")
        with open(entry) as f:
            check(f.read() == edited, "registering again threw the user's edits away")
        check(f"kept {entry}" in r.stdout and "--replace-edited" in r.stdout,
              f"registering again did not say it kept the edited entry: {r.stdout!r}")
        r = run([tovi, "--register", "--replace-edited"], env)
        check(r.returncode == 0, f"--replace-edited ended with {r.returncode}: {r.stderr}")
        check(snapshot(home) == registered, "--replace-edited did not write the entry again")

        r = run([tovi, "--unregister"], env)
        check(r.returncode == 0, f"--unregister ended with {r.returncode}: {r.stderr}")
        left = set(snapshot(home)) ^ set(before)
        check(not left, f"unregister left {sorted(left)}")
        check(snapshot(home) == before, "unregister changed what was there before")
        # --system is root's; as another user it is refused before writing.
        r = run([tovi, "--system"], env)
        check(r.returncode == 2, f"--system alone ended with {r.returncode}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def scenario_options(args):
    tmp = tempfile.mkdtemp(prefix="tovi-desktop-")
    try:
        env = headless_env(tmp)
        for option, expected in (("--version", r"^Tovi \d+\.\d+\.\d+\n$"), ("--help", r"--register")):
            start = time.time()
            r = run([args.tovi, option], env)
            check(r.returncode == 0, f"{option} ended with {r.returncode}: {r.stderr}")
            check(re.search(expected, r.stdout, re.M), f"{option} printed {r.stdout!r}")
            check(time.time() - start < QUICK, f"{option} took {time.time() - start:.1f}s")
        # Options nobody answers are refused before anything starts: never
        # taken for a start (which, without a display, failed with 101).
        for option in ("--no-such-option", "--gapplication-service", "--help-all"):
            r = run([args.tovi, option], env, timeout=QUICK * 3)
            check(r.returncode == 2, f"{option} ended with {r.returncode}: {r.stderr}")
            check(f"unknown option {option}" in r.stderr and "Usage:" in r.stderr,
                  f"{option} printed on stderr: {r.stderr!r}")
            check(not r.stdout, f"{option} printed on stdout: {r.stdout!r}")
        check(not os.listdir(tmp), f"the options wrote {os.listdir(tmp)}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


# --- under Xvfb with a session bus -------------------------------------------

def need_bus():
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise Skip("no session bus (the test runs under dbus-run-session)")


def focused(env):
    return env.xdotool("getwindowfocus").strip()


def second_start(env, *argv):
    start = time.time()
    proc = env.start(args=argv, TOVI_CLOUD_URL=env.server.url("/"))
    try:
        out, err = proc.communicate(timeout=QUICK)
    except subprocess.TimeoutExpired:
        raise Failure(f"the second start with {argv} did not end within {QUICK}s")
    check(proc.returncode == 0, f"the second start ended with {proc.returncode}: {err}")
    return time.time() - start


def scenario_handover(env):
    need_bus()
    first = env.start(TOVI_CLOUD_URL=env.server.url("/"))
    window = env.wait_window(first)
    env.server.wait_event("ready")
    root = env.xdotool("search", "--maxdepth", "0", "--name", ".*").split()
    # Something else has the focus when the second start comes.
    subprocess.run(["xdotool", "windowfocus", "--sync", root[0] if root else "0"],
                   env=env.environ(), capture_output=True)
    check(focused(env) != window, "the window kept the focus")

    took = []
    for argv, path in ((["tovi:/account"], "/account"),
                       ([env.server.url("/preferences?tab=2")], "/preferences?tab=2"),
                       (["tovi://companies?x=1"], "/companies?x=1")):
        events = len(env.server.events)
        took.append(second_start(env, *argv))
        env.server.wait_ready_at(path, events)
    check(focused(env) == window, f"the window is not focused after the hand-over ({focused(env)})")

    # A foreign address goes to the system opener; a switch goes nowhere.
    # A marker start comes after them: the instance takes starts in order, so
    # once the marker's page is there, anything the ignored ones did is too.
    seen = len(env.server.requests)
    events = len(env.server.events)
    took.append(second_start(env, "https://example.com/docs?from=tovi"))
    took.append(second_start(env, "--dev", "tovi:////evil.example/"))
    marker = "/account?marker=after-ignored"
    took.append(second_start(env, "tovi:" + marker))
    env.server.wait_ready_at(marker, events)
    deadline = time.time() + 10
    while time.time() < deadline and not env.open_calls():
        time.sleep(0.1)
    check(env.open_calls() == [["https://example.com/docs?from=tovi"]],
          f"xdg-open was called with {env.open_calls()}")
    with env.server.lock:
        moved = [r["path"] for r in env.server.requests[seen:]
                 if r["path"] != marker and not r["path"].startswith("/event?")]
    check(not moved, f"ignored arguments moved the window: {moved}")

    check(first.poll() is None, "the running shell ended")
    check(env.windows(name="^Tovi$") == [window], f"windows: {env.windows(name='^Tovi$')}")
    print("second start, seconds to hand over and end: " + ", ".join(f"{t:.2f}" for t in took))
    env.close_window(window)
    status, err = env.wait_exit(first)
    check(status == 0, f"the shell ended with {status}: {err}")


def scenario_links(env):
    need_bus()
    link = "/account?from=first-start"
    events = len(env.server.events)
    first = env.start(args=["tovi:" + link], TOVI_CLOUD_URL=env.server.url("/"))
    env.wait_window(first)
    env.server.wait_ready_at(link, events, timeout=30)

    # The relaunch after an update: the predecessor's arguments, the
    # successor switch last. Its start page must be all it loads.
    requests = len(env.server.requests)
    events = len(env.server.events)
    second = env.start(args=["tovi:" + link, "--replace-instance"], TOVI_CLOUD_URL=env.server.url("/"))
    status, err = env.wait_exit(first, timeout=40)
    check(status == 0, f"the replaced shell ended with {status}: {err}")
    env.server.wait_event("ready", after=events, timeout=40)
    # A hand-over the relaunch takes after its start: had the start taken
    # its links, their load would be asked for before this one's.
    marker = "/account?marker=after-relaunch"
    events = len(env.server.events)
    second_start(env, "tovi:" + marker)
    env.server.wait_ready_at(marker, events)
    with env.server.lock:
        again = [r["path"] for r in env.server.requests[requests:] if "from=first-start" in r["path"]]
    check(not again, f"the relaunch went to its predecessor's link again: {again}")
    check(second.poll() is None, "the relaunched shell ended")
    second.terminate()
    status, err = env.wait_exit(second, timeout=40)
    check(status == 0, f"the relaunched shell ended with {status}: {err}")


def open_print_dialog(env, proc, window):
    """Clicks the print button of the /dialogs page: the print dialog runs a
    loop of its own until it is answered."""
    before = set(env.windows(pid=proc.pid))
    env.xdotool("mousemove", "--window", window, "150", "310", "click", "1", check_rc=True)
    deadline = time.time() + 20
    while time.time() < deadline:
        new = set(env.windows(pid=proc.pid)) - before
        if any(env.xdotool("getwindowname", w).strip() == "Print" for w in new):
            return
        time.sleep(0.2)
    raise Failure("the print dialog did not appear")


def scenario_replace(env):
    need_bus()
    first = env.start(TOVI_CLOUD_URL=env.server.url("/dialogs"))
    window = env.wait_window(first)
    env.server.wait_event("ready")
    # Replaced while the print dialog is open: the dialog does not hold it.
    open_print_dialog(env, first, window)

    # GLib's own option, from a second start, is refused at once (it used to
    # make the second start wait ten seconds as a service).
    proc = env.start(args=["--gapplication-service"], TOVI_CLOUD_URL=env.server.url("/"))
    try:
        _, err = proc.communicate(timeout=QUICK)
    except subprocess.TimeoutExpired:
        raise Failure(f"the second start with --gapplication-service did not end within {QUICK}s")
    check(proc.returncode == 2, f"--gapplication-service ended with {proc.returncode}: {err}")
    check(first.poll() is None, "the running shell ended")

    # A replacement: the running process ends as Quit does, the new one is
    # the one window and the running instance.
    events = len(env.server.events)
    second = env.start(args=["--replace-instance"], TOVI_CLOUD_URL=env.server.url("/"))
    status, err = env.wait_exit(first, timeout=40)
    check(status == 0, f"the replaced shell ended with {status}: {err}")
    deadline = time.time() + 40
    while time.time() < deadline and not env.windows(pid=second.pid, name="^Tovi$"):
        if second.poll() is not None:
            status, err = env.wait_exit(second)
            raise Failure(f"the replacement ended with {status}: {err}")
        time.sleep(0.2)
    replacement = env.windows(pid=second.pid, name="^Tovi$")
    check(replacement, "the replacement shows no window")
    env.server.wait_event("ready", after=events)
    check(env.windows(name="^Tovi$") == replacement, f"windows: {env.windows(name='^Tovi$')}")

    # It holds the name: the next start hands over to it.
    events = len(env.server.events)
    second_start(env, "tovi:/account?after=replace")
    env.server.wait_ready_at("/account?after=replace", events)
    # A caller on the bus asking it to open files is refused at once.
    if shutil.which("gdbus"):
        r = subprocess.run(["gdbus", "call", "--session", "--dest", IDENTIFIER, "--object-path",
                            "/" + IDENTIFIER.replace(".", "/"), "--method",
                            "org.freedesktop.Application.Open", "['file:///etc/hostname']", "{}"],
                           env=env.environ(), capture_output=True, text=True, timeout=QUICK)
        check(r.returncode != 0 and "NotSupported" in r.stderr, f"Open through the bus: {r.stderr}")
    check(second.poll() is None, "the replacement ended")

    # A running instance that does not answer (stopped here) keeps no second
    # start waiting for good: it gives up, says so and ends with 1.
    second.send_signal(signal.SIGSTOP)
    try:
        proc = env.start(args=["tovi:/account?while=stopped"], TOVI_CLOUD_URL=env.server.url("/"))
        try:
            _, err = proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            raise Failure("a second start kept waiting for a running instance that does not answer")
        check(proc.returncode == 1 and "does not answer" in err,
              f"a second start to a stopped instance ended with {proc.returncode}: {err}")
    finally:
        second.send_signal(signal.SIGCONT)

    # SIGTERM while the print dialog is open ends it as Quit does, too.
    events = len(env.server.events)
    second_start(env, "tovi:/dialogs?again=1")
    env.server.wait_ready_at("/dialogs?again=1", events)
    open_print_dialog(env, second, replacement[0])
    second.terminate()
    status, err = env.wait_exit(second, timeout=40)
    check(status == 0, f"SIGTERM with the print dialog open ended the replacement with {status}: {err}")


def icon_sizes(env, window):
    # xprop reads the first few kilobytes of a property unless told more.
    out = subprocess.run(["xprop", "-len", "100000000", "-id", window, "_NET_WM_ICON"], env=env.environ(),
                         capture_output=True, text=True).stdout
    return sorted(int(w) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", out) if w == h)


class StuckPortalBus:
    """A session bus of its own whose desktop portal never comes up: the
    service it starts for the portal's name runs but never takes the name,
    as a portal does that hangs waiting for its backend."""

    def __init__(self, env):
        self.dir = tempfile.mkdtemp(prefix="stuck-portal-", dir=env.tmp)
        services = os.path.join(self.dir, "services")
        os.makedirs(services)
        # The service goes with the bus's launcher for it, which goes with the bus.
        stays = (["/usr/bin/setpriv", "--pdeathsig", "KILL", "--"]
                 if os.path.exists("/usr/bin/setpriv") else [])
        with open(os.path.join(services, "org.freedesktop.portal.Desktop.service"), "w") as f:
            f.write("[D-BUS Service]\nName=org.freedesktop.portal.Desktop\n"
                    f"Exec={' '.join(stays + ['/bin/sleep', '120'])}\n")
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    "<busconfig><type>session</type>"
                    f"<listen>unix:tmpdir={self.dir}</listen>"
                    f"<servicedir>{services}</servicedir>"
                    '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                    '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n')
        r, w = os.pipe()
        self.proc = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork",
                                      f"--print-address={w}"], pass_fds=(w,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.address = f.readline().strip()
        check(self.address, "the test's session bus did not start")

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def scenario_stuck_portal(env):
    if not shutil.which("dbus-daemon"):
        raise Skip("dbus-daemon not installed")
    bus = StuckPortalBus(env)
    try:
        started = time.time()
        proc = env.start(TOVI_CLOUD_URL=env.server.url("/"), DBUS_SESSION_BUS_ADDRESS=bus.address)
        # GTK waits for the portal until its D-Bus call times out (25 s).
        window = env.wait_window(proc, timeout=90)
        env.server.wait_event("ready", timeout=30)
        print(f"the window came {time.time() - started:.1f} s after the start")
        check(proc.poll() is None, "the shell ended")
        env.close_window(window)
        status, err = env.wait_exit(proc)
        check(status == 0, f"the shell ended with {status}: {err}")
    finally:
        bus.close()


def scenario_identity(env):
    need_bus()
    if not shutil.which("xprop"):
        raise Skip("xprop is not installed (x11-utils)")
    proc = env.start(TOVI_CLOUD_URL=env.server.url("/"))
    window = env.wait_window(proc)
    env.server.wait_event("ready")
    wm_class = subprocess.run(["xprop", "-id", window, "WM_CLASS"], env=env.environ(),
                              capture_output=True, text=True).stdout.strip()
    check(wm_class == f'WM_CLASS(STRING) = "{IDENTIFIER}", "{IDENTIFIER}"', f"{wm_class}")
    # The sizes beyond the first are added a second after the window has drawn.
    eventually(lambda: icon_sizes(env, window) == ICON_SIZES,
               lambda: f"the window's icons: {icon_sizes(env, window)}", interval=0.2)

    # Alt+V opens View with its first item, Reload, selected. A loaded
    # machine may open the menu after the Return went elsewhere: then the
    # menu is closed and the keys are pressed again, a few times at most.
    env.xdotool("windowfocus", "--sync", window)
    seen = len(env.server.requests)
    for attempt in range(3):
        events = len(env.server.events)
        env.xdotool("key", "--clearmodifiers", "alt+v")
        time.sleep(0.5 + attempt)
        env.xdotool("key", "Return")
        try:
            env.server.wait_event("ready", after=events, timeout=10)
            break
        except Failure:
            env.xdotool("key", "Escape")
    else:
        raise Failure("Alt+V, Return did not reload the page in three tries")
    check(len(env.server.requests) > seen, "Alt+V, Return did not reload the page")
    # Alt+T opens Tovi; its first item is About.
    for attempt in range(3):
        env.xdotool("key", "--clearmodifiers", "alt+t")
        time.sleep(0.5 + attempt)
        env.xdotool("key", "Return")
        deadline = time.time() + 10
        while time.time() < deadline and not env.windows(name="^About Tovi$"):
            time.sleep(0.2)
        if env.windows(name="^About Tovi$"):
            break
        env.xdotool("key", "Escape")
    check(env.windows(name="^About Tovi$"), "Alt+T, Return did not show the About panel")
    proc.kill()
    proc.wait()


# --- under a headless Wayland compositor -------------------------------------

def scenario_wayland(args, env):
    if not shutil.which("weston"):
        raise Skip("weston is not installed (scripts/install-deps installs it)")
    runtime = tempfile.mkdtemp(prefix="tovi-wayland-")
    os.chmod(runtime, 0o700)
    socket = "tovi-e2e"
    wenv = dict(env.environ(), XDG_RUNTIME_DIR=runtime)
    wenv.pop("DISPLAY", None)
    weston = subprocess.Popen(["weston", "--backend=headless-backend.so", "--use-pixman",
                               f"--socket={socket}", "--idle-time=0"], env=wenv,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.time() + 15
        while time.time() < deadline and not os.path.exists(os.path.join(runtime, socket)):
            if weston.poll() is not None:
                raise Skip(f"weston could not start: {weston.stderr.read()[-500:]}")
            time.sleep(0.1)
        if not os.path.exists(os.path.join(runtime, socket)):
            raise Skip("weston did not open its socket within 15s")
        proc = subprocess.Popen([args.tovi], env=dict(wenv, GDK_BACKEND="wayland", WAYLAND_DISPLAY=socket,
                                                      WAYLAND_DEBUG="client",
                                                      TOVI_CLOUD_URL=env.server.url("/")),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        app_id = None
        deadline = time.time() + 40
        try:
            for line in proc.stderr:
                m = re.search(r"xdg_toplevel@\d+\.set_app_id\(\"([^\"]*)\"\)", line)
                if m:
                    app_id = m.group(1)
                    break
                if time.time() > deadline:
                    break
        finally:
            proc.kill()
            proc.wait()
        check(app_id is not None, "the window never set an app id")
        check(app_id == IDENTIFIER, f"the window's app id is {app_id!r}")
    finally:
        weston.terminate()
        try:
            weston.wait(10)
        except subprocess.TimeoutExpired:
            weston.kill()
        shutil.rmtree(runtime, ignore_errors=True)


def main():
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=["register", "options", "handover", "replace", "links", "identity",
                                                   "wayland", "stuck-portal"])
    parser.add_argument("--tovi", required=True)
    parser.add_argument("--wm-delete", required=True)
    parser.add_argument("--out", default=tempfile.gettempdir())
    parser.add_argument("--build")
    args = parser.parse_args()
    if args.scenario in ("register", "options"):
        # No window: these run the program on its own.
        try:
            {"register": scenario_register, "options": scenario_options}[args.scenario](args)
            print(f"PASSED: {args.scenario}")
            return 0
        except Skip as e:
            print(f"SKIPPED: {args.scenario}: {e}")
            return e2e.SKIP
        except Failure as e:
            print(f"FAILED: {args.scenario}: {e}")
            return 1
    scenario = {"handover": scenario_handover, "replace": scenario_replace, "links": scenario_links,
                "identity": scenario_identity, "stuck-portal": scenario_stuck_portal,
                "wayland": lambda env: scenario_wayland(args, env)}[args.scenario]
    return e2e.run_in_window(args.scenario, "desktop-" + args.scenario, args, scenario)

if __name__ == "__main__":
    sys.exit(main())
