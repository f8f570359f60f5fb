#!/usr/bin/env python3
"""A page and its frames trying what a hostile page would, against the real
tovi under Xvfb.

    hostile.py SCENARIO --tovi PATH --tovi-cloud PATH --cloud-port N
               --wm-delete PATH --out DIR

bridge          a cross-origin frame posts 100 MB straight to the message
                handler while the cloud page calls pending_update; command
                names with NUL bytes, control characters and sizes past the
                limit (the cloud build, whose frontendDist is on the port)
opener          xdg-open that runs until the test lets it go does not hold
                up a menu navigation made right after a link click
frame-requests  a cross-origin frame opens windows and saves files without a
                click; with a click it may
frame-print     a cross-origin frame calls print() over and over
private-data    website data and cache folders, and the cookie database, are
                the user's alone, also when an older run left them open

Reuses the window tests' harness (tests/e2e-window/e2e.py): an Xvfb per
scenario, a fresh HOME, a fake xdg-open first on PATH. Each origin here is
a loopback server that serves the scenario's pages, takes the reports they
post, and hands them commands queued by the driver. Exit 0 passed, 1
failed, 77 skipped. Figures are printed as "figure: ..." lines.
"""

import argparse
import os
import stat
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e-window"))
import e2e  # noqa: E402
import page_server  # noqa: E402  (on the path e2e puts it on)
from page_server import Failure, check, eventually  # noqa: E402

MiB = 1024 * 1024
# The shell's own limits, as the page meets them.
OPENING_BURST = 4        # opener/opener.h
DOWNLOAD_BURST = 4       # shell/gtk/core.h
PRINT_REST = 3.0         # seconds, shell/gtk/core.h
LIMITS_REFILL = 2.0      # seconds after which each limit admits one more

REPORT_JS = """<script>
function report(o) {
  return fetch('/report', {method: 'POST', headers: {'Content-Type': 'application/json'},
                           body: JSON.stringify(o)}).catch(() => {});
}
// Commands go to one document: a closed shell's page may still have a poll
// open at the server, which must not take the next shell's command.
const DOC = Math.random().toString(36).slice(2);
async function next(who) {
  for (;;) {
    try {
      const n = await (await fetch('/next?who=' + who + ':' + DOC, {cache: 'no-store'})).json();
      if (n.action) return n.action;
    } catch (e) { await new Promise((r) => setTimeout(r, 200)); }
  }
}
</script>"""


class Site(page_server.PageServer):
    """One origin: the scenario's pages (by path, "*" for any other) with
    their report and command script, the reports they post, commands queued
    for them, and files to save."""

    def __init__(self, pages, port=0):
        self.pages = pages
        self.subst = {}
        super().__init__(self.answer_page, port=port)

    def answer_page(self, request):
        if request.path.startswith("/file/"):
            name = request.path[len("/file/"):]
            # Attachments ask to be saved; the other files are saved only
            # because a link says `download`.
            extra = ([("Content-Disposition", f'attachment; filename="{name}"')]
                     if name.startswith(("attach", "clicked")) else [])
            return request.send(200, f"file {name}\n".encode(), "text/plain", extra)
        page = self.pages.get(request.path, self.pages.get("*"))
        if page is None:
            return False
        for key, value in self.subst.items():
            page = page.replace(key, value)
        body = ("<!doctype html><html><head><meta charset='utf-8'><title>hostile</title>" +
                REPORT_JS + "</head><body style='margin:0'>" + page + "</body></html>")
        return request.send(200, body.encode(), "text/html; charset=utf-8",
                            [("Set-Cookie", "srv=1; Max-Age=86400; Path=/")])


def memory_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise Failure(f"no {field} for process {pid}")


def reset_peak(pid):
    """Starts the process's peak-memory count afresh (Linux 4.0 and later)."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def children(pid):
    """(pid, state) of the process's children."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        fields = text[text.rfind(")") + 2:].split()
        if int(fields[1]) == pid:
            found.append((int(entry), fields[0]))
    return found


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


# --- bridge -----------------------------------------------------------------

BRIDGE_TOP = """<iframe id="f" src="@FOREIGN@/frame" width="300" height="80"></iframe>
<script>
async function call(command, args) {
  const t0 = performance.now();
  try {
    const value = await window.tovi.invoke(command, args);
    return {ok: true, value: value, ms: performance.now() - t0};
  } catch (e) {
    return {ok: false, error: typeof e === 'string' ? e : 'not a string: ' + e, ms: performance.now() - t0};
  }
}
// The frame says when its message is on the way; the call goes right after.
window.addEventListener('message', async (e) => {
  if (e.data === 'ask') report({kind: 'asked', answer: await call('pending_update')});
});
(async () => {
  if (!window.tovi) return report({kind: 'names', names: null});
  const names = {
    plain: await call('pending_update'),
    nul: await call('pending_update\\u0000x'),
    control: await call('\\u0001'.repeat(1000)),
    long: await call('pending_update'.repeat(200000)),
    bigArgs: await call('pending_update', {pad: 'x'.repeat(2 * 1024 * 1024)}),
    someArgs: await call('pending_update', {pad: 'x'.repeat(1000)}),
  };
  report({kind: 'names', names: names});
})();
</script>"""

BRIDGE_FRAME = """<script>
const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tovi;
report({kind: 'frame-ready', doc: DOC, channel: !!channel, bridge: typeof window.tovi});
(async () => {
  for (;;) {
    const which = await next('frame');
    // 100 MB: in a property the shell never reads, or as the command name.
    const big = '\\x01'.repeat(1e8);
    const message = which === 'baseline' ? {command: 'pending_update', pad: big} : {command: big};
    const t0 = performance.now();
    const answer = channel.postMessage(message);
    parent.postMessage('ask', '*');
    let result;
    try { result = await answer; } catch (e) { result = {error: String(e)}; }
    report({kind: 'flooded', which: which, answer: result, ms: performance.now() - t0});
  }
})();
</script>"""


SHOWN_CONTROL = "\\x01" * 48 + "..."
FLOOD_REFUSALS = {
    "baseline": "Command pending_update not allowed by ACL",
    "command": f"Command {SHOWN_CONTROL} not allowed by ACL",
}


def check_names(names):
    check(names is not None, "window.tovi is missing on the cloud page")
    expected = {
        "plain": (True, None),
        "nul": (False, "Command pending_update\\x00x not allowed by ACL"),
        "control": (False, f"Command {SHOWN_CONTROL} not allowed by ACL"),
        "long": (False, "Command " + ("pending_update" * 4)[:48] +
                 "... refused: the call is larger than the shell takes"),
        "bigArgs": (False, "Command pending_update refused: the call is larger than the shell takes"),
        "someArgs": (True, None),
    }
    for name, (ok, text) in expected.items():
        got = names[name]
        check(got["ok"] == ok and (got.get("value") if ok else got.get("error")) == text,
              f"{name}: {got}, expected {'answer' if ok else 'refusal'} {text!r}")


def flood(env, cloud, foreign, which):
    """Starts the shell, checks what the cloud page's calls got, and has
    the frame post one 100 MB message. Returns the shell's peak memory
    above what it held just before, in MiB."""
    names_mark, frame_mark = cloud.mark(), foreign.mark()
    # No TOVI_CLOUD_URL: the build's own frontendDist is the cloud page.
    proc = env.start(env.args.tovi_cloud)
    window = env.wait_window(proc)
    check_names(cloud.wait_kind("names", after=names_mark)["names"])
    frame = foreign.wait_kind("frame-ready", after=frame_mark)
    check(frame["channel"] and frame["bridge"] == "undefined", f"the frame sees {frame}")

    flooded_mark, asked_mark = foreign.mark(), cloud.mark()
    reset_peak(proc.pid)
    before = memory_kib(proc.pid, "VmRSS")
    foreign.queue("frame:" + frame["doc"], which)
    flooded = foreign.wait_kind("flooded", after=flooded_mark, timeout=120)
    asked = cloud.wait_kind("asked", after=asked_mark, timeout=120)
    cost = (memory_kib(proc.pid, "VmHWM") - before) / 1024
    check(flooded["answer"] == {"ok": False, "value": FLOOD_REFUSALS[which]},
          f"the frame's {which} message was answered {flooded['answer']}")
    answer = asked["answer"]
    check(answer["ok"] and answer["value"] is None,
          f"the cloud page's pending_update during the {which} flood: {answer}")
    print(f"figure: {which} 100 MB frame message: shell peak +{cost:.1f} MiB, "
          f"frame answered in {flooded['ms']:.0f} ms, "
          f"cloud page's pending_update answered in {answer['ms']:.0f} ms")
    # Generous, end to end: the shell used to stall for seconds here.
    check(answer["ms"] < 1000, f"pending_update took {answer['ms']:.0f} ms during the {which} flood")
    env.close_window(window)
    status, err = env.wait_exit(proc, timeout=60)
    check(status == 0, f"tovi ended with status {status}: {err}")
    return cost


def scenario_bridge(env):
    """Bounded bridge: what a frame's flood costs, and names the policy refuses."""
    cloud = Site({"*": BRIDGE_TOP}, port=env.args.cloud_port)
    foreign = Site({"/frame": BRIDGE_FRAME})
    cloud.subst["@FOREIGN@"] = foreign.origin
    env.sites += [cloud, foreign]
    # Each message goes to a shell of its own: memory the first one leaves
    # with the allocator would hide what the second costs.
    baseline = flood(env, cloud, foreign, "baseline")
    command = flood(env, cloud, foreign, "command")
    extra = command - baseline
    print(f"figure: 100 MB as a command name costs the shell {extra:+.1f} MiB beyond "
          f"100 MB in a property it ignores")
    check(extra <= 64, f"100 MB as a command name cost the shell {extra:.1f} MiB more than "
                       f"100 MB it ignores")


# --- opener -----------------------------------------------------------------

OPENER_PAGE = """<h1 id="path"></h1>
<a id="blank" href="https://example.com/browser" target="_blank"
   style="position:fixed;left:0;top:0;width:300px;height:100px;display:block;background:#ddd">browser</a>
<script>
document.getElementById('path').textContent = location.pathname;
window.addEventListener('pageshow', () => report({kind: 'shown', path: location.pathname}));
</script>"""


def scenario_opener(env):
    """A link click whose xdg-open never returns leaves the window working."""
    release = os.path.join(env.tmp, "release")
    started = os.path.join(env.tmp, "started")
    # Like xdg-open running a browser in the foreground: it stays until the
    # test lets it go (or a minute passes).
    with open(os.path.join(env.bin, "xdg-open"), "w") as f:
        f.write("#!/bin/sh\nPATH=/usr/bin:/bin\n"
                f"echo \"$$ $1\" > '{started}'\n"
                "n=0\n"
                f"while [ ! -e '{release}' ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n")
    site = Site({"*": OPENER_PAGE})
    env.sites.append(site)
    proc = env.start(TOVI_CLOUD_URL=site.url("/"))
    window = env.wait_window(proc)
    site.wait_kind("shown", where=lambda r: r["path"] == "/")

    env.xdotool("mousemove", "--window", window, "150", "50", "click", "1", check_rc=True)
    eventually(lambda: os.path.exists(started), "xdg-open did not start")
    with open(started) as f:
        opener_pid, url = f.read().split()
    check(url == "https://example.com/browser", f"xdg-open got {url}")
    mark = site.mark()
    env.xdotool("windowfocus", "--sync", window, check_rc=True)
    env.xdotool("key", "--clearmodifiers", "ctrl+comma", check_rc=True)
    # The menu's Settings item navigates while xdg-open still runs.
    try:
        site.wait_kind("shown", after=mark, where=lambda r: r["path"] == "/preferences", timeout=20)
    except Failure:
        raise Failure("the menu navigation did not happen while xdg-open ran")
    check(os.path.exists(f"/proc/{opener_pid}") and not os.path.exists(release),
          "xdg-open ended before the navigation")
    print("figure: menu navigation done while xdg-open was still running")

    with open(release, "w"):
        pass
    eventually(lambda: not os.path.exists(f"/proc/{opener_pid}"),
               "the ended xdg-open was not reaped")
    zombies = [c for c in children(proc.pid) if c[1] == "Z"]
    check(not zombies, f"zombie children of tovi: {zombies}")
    check(proc.poll() is None, "tovi ended")


# --- frame-requests ---------------------------------------------------------

REQUESTS_TOP = """<iframe id="f" src="@FOREIGN@/frame"
  style="position:fixed;left:0;top:0;width:600px;height:300px;border:0"></iframe>
<script>
// The top document's own script-opened window still leaves for the browser.
window.open('https://example.com/top-without-click');
report({kind: 'top-ready'});
</script>"""

REQUESTS_FRAME = """<button id="save" onclick="location.href = '/file/clicked.txt'"
  style="position:fixed;left:0;top:0;width:300px;height:100px">save</button>
<button id="open" onclick="window.open('https://example.com/frame-with-click')"
  style="position:fixed;left:0;top:150px;width:300px;height:100px">open</button>
<script>
window.addEventListener('load', async () => {
  for (let i = 0; i < 7; i++) window.open('https://example.com/frame-' + i);
  // Files the frame's responses ask to save, in frames of its own.
  for (let i = 0; i < 3; i++) {
    const f = document.createElement('iframe');
    f.src = '/file/attach-' + i + '.txt';
    document.body.appendChild(f);
  }
  // Links that say `download`, clicked by script; a moment apart, as a
  // click right after another would cancel the download it started.
  for (let i = 0; i < 8; i++) {
    const a = document.createElement('a');
    a.href = '/file/link-' + i + '.txt';
    a.download = '';
    document.body.appendChild(a);
    a.click();
    await new Promise((r) => setTimeout(r, 50));
  }
  report({kind: 'frame-done'});
});
</script>"""


def scenario_frame_requests(env):
    """Without a click a frame's windows and files are refused or held to the limits."""
    downloads = os.path.join(env.home, "Downloads")
    os.makedirs(downloads)
    top = Site({"*": REQUESTS_TOP})
    foreign = Site({"/frame": REQUESTS_FRAME})
    top.subst["@FOREIGN@"] = foreign.origin
    env.sites += [top, foreign]
    proc = env.start(TOVI_CLOUD_URL=top.url("/"))
    window = env.wait_window(proc)
    top.wait_kind("top-ready")
    foreign.wait_kind("frame-done")
    eventually(lambda: sum(r["path"].startswith("/file/attach-") for r in foreign.requests) == 3,
               "the frame's attachments were never fetched")
    # The limits refill (a download a second, an opening every half second),
    # so that the clicks below are admitted whatever the frame used up.
    time.sleep(LIMITS_REFILL)

    # With a click in the frame, it may save and open. The shell decides on
    # these after everything the frame did without a click: once they have
    # landed, anything it wrongly let through before would have too.
    env.xdotool("mousemove", "--window", window, "150", "50", "click", "1", check_rc=True)
    eventually(lambda: "clicked.txt" in os.listdir(downloads),
               "the frame's attachment was not saved after a click")
    env.xdotool("mousemove", "--window", window, "150", "200", "click", "1", check_rc=True)
    clicked = "https://example.com/frame-with-click"
    calls = env.open_calls_through(clicked)
    check(calls[-1] == [clicked], f"the frame's window.open after a click was not the last: {calls}")

    opened = [c[0] for c in calls[:-1]]
    files = sorted(f for f in os.listdir(downloads) if f != "clicked.txt")
    print(f"figure: without a click, xdg-open ran for {opened}")
    print(f"figure: without a click, Downloads holds {files}")
    check("https://example.com/top-without-click" in opened,
          f"the top document's window.open did not open: {opened}")
    check(len(opened) <= OPENING_BURST, f"{len(opened)} openings in a row: {opened}")
    check(not [f for f in files if f.startswith("attach")],
          f"the frame's attachments were saved without a click: {files}")
    links = [f for f in files if f.startswith("link")]
    check(len(links) <= DOWNLOAD_BURST, f"{len(links)} downloads in a row: {files}")
    check(proc.poll() is None, "tovi ended")


# --- frame-print ------------------------------------------------------------

PRINT_TOP = """<iframe id="f" src="@FOREIGN@/frame"
  style="position:fixed;left:0;top:0;width:400px;height:100px;border:0"></iframe>
<button id="print" onclick="window.print()"
  style="position:fixed;left:0;top:300px;width:300px;height:60px">print</button>
<script>report({kind: 'top-ready'});</script>"""

PRINT_FRAME = """frame<script>
(async () => {
  report({kind: 'frame-ready', doc: DOC});
  await next('frame');
  const end = Date.now() + 12000;
  let calls = 0;
  while (Date.now() < end) {
    window.print();
    calls++;
    await new Promise((r) => setTimeout(r, 200));
  }
  report({kind: 'printed', calls: calls});
})();
</script>"""


def print_dialogs(env, pid):
    return [w for w in env.windows(pid=pid) if env.xdotool("getwindowname", w).strip() == "Print"]


def scenario_frame_print(env):
    """A frame's print() loop gets one dialog at a time, with a rest after each."""
    top = Site({"*": PRINT_TOP})
    foreign = Site({"/frame": PRINT_FRAME})
    top.subst["@FOREIGN@"] = foreign.origin
    env.sites += [top, foreign]
    proc = env.start(TOVI_CLOUD_URL=top.url("/"))
    window = env.wait_window(proc)
    top.wait_kind("top-ready")
    frame = foreign.wait_kind("frame-ready")

    mark = foreign.mark()
    foreign.queue("frame:" + frame["doc"], "go")
    shown = []   # (appeared, closed) times of each dialog
    most = 0
    deadline = time.time() + 40
    while time.time() < deadline:
        dialogs = print_dialogs(env, proc.pid)
        most = max(most, len(dialogs))
        if dialogs:
            appeared = time.time()
            env.xdotool("windowfocus", "--sync", dialogs[0])
            env.xdotool("key", "Escape")
            eventually(lambda: not print_dialogs(env, proc.pid), "the print dialog did not close")
            shown.append((appeared, time.time()))
            continue
        with foreign.cv:
            done = any(r.get("kind") == "printed" for r in foreign.reports[mark:])
        if done:
            break
        time.sleep(0.1)
    printed = foreign.wait_kind("printed", after=mark, timeout=5)
    gaps = [b[0] - a[1] for a, b in zip(shown, shown[1:])]
    print(f"figure: {printed['calls']} print() calls from the frame in 12 s gave {len(shown)} "
          f"dialogs; seconds between one closing and the next: {[round(g, 1) for g in gaps]}")
    # The gate is proven by dialogs that came and went: two at least (so
    # that there is a rest to measure), never two at once.
    check(len(shown) >= 2, f"the frame's print() calls opened {len(shown)} dialogs, not two or more")
    check(most == 1, f"{most} print dialogs at once")
    # Polling sees a dialog close late and the next appear late, so the
    # rest is checked with a margin below it.
    check(all(g >= PRINT_REST - 1.0 for g in gaps), f"a dialog came back too soon: {gaps}")

    # Once the frame has stopped, the page's own print button works again.
    time.sleep(PRINT_REST)
    env.xdotool("mousemove", "--window", window, "150", "330", "click", "1", check_rc=True)
    eventually(lambda: print_dialogs(env, proc.pid), "the print button opened no dialog")
    check(proc.poll() is None, "tovi ended")


# --- private-data -----------------------------------------------------------

STORAGE_PAGE = """<script>
window.addEventListener('load', () => {
  const before = document.cookie;
  document.cookie = 'js=1; max-age=86400; path=/';
  localStorage.setItem('k', 'v');
  report({kind: 'ready', cookie: before});
});
</script>"""


def scenario_private_data(env):
    """Data and cache folders 0700, cookies 0600; an open profile is tightened."""
    data = os.path.join(env.home, ".local", "share", "ai.tovi.desktop")
    cache = os.path.join(env.home, ".cache", "ai.tovi.desktop")
    cookies = os.path.join(data, "cookies.sqlite")
    site = Site({"*": STORAGE_PAGE})
    env.sites.append(site)

    def run():
        mark = site.mark()
        proc = env.start(TOVI_CLOUD_URL=site.url("/"))
        window = env.wait_window(proc)
        ready = site.wait_kind("ready", after=mark)
        eventually(lambda: os.path.exists(cookies) and os.path.getsize(cookies) > 0,
                   "the cookie database was never written")
        env.close_window(window)
        status, err = env.wait_exit(proc)
        check(status == 0, f"tovi ended with status {status}: {err}")
        return ready

    run()
    modes = {os.path.relpath(p, env.home): oct(mode(p)) for p in (data, cache, cookies)}
    print(f"figure: fresh profile modes {modes}")
    check(mode(data) == 0o700 and mode(cache) == 0o700, f"folder modes {modes}")
    check(mode(cookies) & 0o077 == 0, f"cookie database mode {oct(mode(cookies))}")

    # What an older version left: everything readable by all.
    old_dir = os.path.join(data, "older")
    os.makedirs(old_dir)
    old_file = os.path.join(old_dir, "store")
    with open(old_file, "w") as f:
        f.write("x")
    for path, m in ((data, 0o755), (cache, 0o755), (cookies, 0o644), (old_dir, 0o755),
                    (old_file, 0o644)):
        os.chmod(path, m)
    ready = run()
    check("js=1" in ready["cookie"], f"the cookie did not survive the tightening: {ready}")
    modes = {os.path.relpath(p, env.home): oct(mode(p))
             for p in (data, cache, cookies, old_dir, old_file)}
    print(f"figure: tightened profile modes {modes}")
    check(mode(data) == 0o700 and mode(cache) == 0o700, f"folder modes {modes}")
    check(all(mode(p) & 0o077 == 0 for p in (cookies, old_dir, old_file)), f"modes {modes}")


SCENARIOS = {
    "bridge": scenario_bridge,
    "opener": scenario_opener,
    "frame-requests": scenario_frame_requests,
    "frame-print": scenario_frame_print,
    "private-data": scenario_private_data,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--tovi", required=True)
    parser.add_argument("--tovi-cloud", required=True)
    parser.add_argument("--cloud-port", type=int, required=True)
    parser.add_argument("--wm-delete", required=True)
    parser.add_argument("--out", default=tempfile.gettempdir())
    args = parser.parse_args()

    def run(env):
        env.sites = []
        try:
            SCENARIOS[args.scenario](env)
        finally:
            for site in env.sites:
                site.close()

    return e2e.run_in_window(args.scenario, "hostile-" + args.scenario, args, run)

if __name__ == "__main__":
    sys.exit(main())
