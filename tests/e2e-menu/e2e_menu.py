#!/usr/bin/env python3
"""End-to-end tests of the menu bar: the real tovi under Xvfb, keys from xdotool.

    e2e_menu.py SCENARIO --tovi PATH --wm-delete PATH --out DIR

Reuses the window tests' harness (Xvfb per scenario, a loopback page server
that records every request, a fresh HOME). Every page served here reports
itself on pageshow (back and forward may restore a page without a load)
and has two text fields; Enter in a field reports both values and, when the
first holds an http URL, goes there. Exit 0 passed, 1 failed, 77 skipped.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e-window"))
import e2e  # noqa: E402
from e2e import Failure, check  # noqa: E402

e2e.PAGES["plain"] = """<h1 id="path"></h1>
<input id="field" style="position:fixed;left:20px;top:30px;width:400px;height:30px">
<input id="second" style="position:fixed;left:20px;top:90px;width:400px;height:30px">
<input id="own" style="position:fixed;left:20px;top:150px;width:400px;height:30px">
<script>
// A field with an undo of its own: the page sees Ctrl+Z first.
document.getElementById('own').addEventListener('keydown', (e) => {
  if (e.ctrlKey && e.key === 'z') {
    e.preventDefault();
    report('own-undo', {value: e.target.value});
  }
});
// The marker key, which the shell passes on in order after the keys before it.
document.addEventListener('keydown', (e) => { if (e.key === 'F8') report('marker'); });
document.getElementById('path').textContent = location.pathname;
window.addEventListener('pageshow', (e) => report('show', {persisted: e.persisted ? '1' : '0'}));
for (const id of ['field', 'second']) {
  document.getElementById(id).addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    const field = document.getElementById('field').value;
    const second = document.getElementById('second').value;
    report('fields', {field: field, second: second}).then(() => {
      if (field.startsWith('http://')) location.href = field;
    });
  });
}
</script>"""


class Menu:
    """One running tovi with its window, page servers and key helpers."""

    def __init__(self, env, endpoint_path="/"):
        self.env = env
        self.cloud = env.server
        self.proc = env.start(TOVI_CLOUD_URL=self.cloud.url(endpoint_path))
        self.window = env.wait_window(self.proc)
        self.shown(self.cloud, self.cloud.url(endpoint_path), after=0)

    def keys(self, *keys):
        self.env.xdotool("windowfocus", "--sync", self.window, check_rc=True)
        for key in keys:
            self.env.xdotool("key", "--clearmodifiers", key, check_rc=True)
            time.sleep(0.15)

    def menu(self, right, down):
        """Opens the menu bar with F10, moves `right` submenus on and
        activates the `down`-th item of that submenu."""
        self.keys("F10")
        time.sleep(0.5)
        self.keys(*(["Right"] * right), *(["Down"] * down))
        time.sleep(0.3)
        self.keys("Return")

    def type_in_field(self, text):
        self.env.xdotool("mousemove", "--window", self.window, "200", "70", "click", "1",
                         check_rc=True)
        time.sleep(0.3)
        self.env.xdotool("type", "--delay", "20", text, check_rc=True)

    @staticmethod
    def mark(server):
        with server.lock:
            return len(server.events), len(server.requests)

    def shown(self, server, href, after):
        """Waits for the page `href` to report itself after event `after`."""
        shown = server.wait_event("show", after=after, timeout=20)
        check(shown["href"] == href, f"the window showed {shown['href']}, expected {href}")
        return shown

    def go(self, server, href, *keys, menu=None):
        """Presses keys (or walks the menu) and expects `href` from `server`."""
        events, _ = self.mark(server)
        if menu:
            self.menu(*menu)
        else:
            self.keys(*keys)
        return self.shown(server, href, events)

    def nothing_happens(self, *keys):
        """Presses keys that must leave the page as it is, then the marker key
        F8: once the page has heard it, whatever those keys did has begun."""
        events, requests = self.mark(self.cloud)
        self.keys(*keys, "F8")
        self.cloud.wait_event("marker", after=events)
        with self.cloud.lock:
            since = [e for e in self.cloud.events[events:] if e.get("type") != "marker"]
        check(not since and not pages_requested(self.cloud, requests),
              f"{' '.join(keys)} changed the page: {self.cloud.requests[requests:]}")

    def fields(self, after):
        event = self.cloud.wait_event("fields", after=after)
        return event.get("field", ""), event.get("second", "")


def pages_requested(server, since=0):
    with server.lock:
        return [r["path"] for r in server.requests[since:] if not r["path"].startswith("/event")]


# --- scenarios -------------------------------------------------------------

def scenario_jumps(env):
    """Settings, Companies and Account lead to the endpoint's origin with exactly
    their path, also from another site; Reload reloads that other site."""
    other = e2e.PageServer()
    try:
        m = Menu(env, "/app/start?tab=1#top")
        check(pages_requested(m.cloud)[0] == "/app/start?tab=1",
              f"first request {pages_requested(m.cloud)[0]}")

        def leave():
            events, _ = m.mark(other)
            m.type_in_field(other.url("/elsewhere"))
            m.keys("Return")
            m.shown(other, other.url("/elsewhere"), events)

        leave()
        _, cloud_requests = m.mark(m.cloud)
        _, other_requests = m.mark(other)
        m.go(other, other.url("/elsewhere"), "ctrl+r")
        check(pages_requested(other, other_requests) == ["/elsewhere"],
              f"Ctrl+R asked the other site for {pages_requested(other, other_requests)}")
        check(pages_requested(m.cloud, cloud_requests) == [],
              f"Ctrl+R asked the cloud for {pages_requested(m.cloud, cloud_requests)}")

        for label, path, keys, menu in (("Ctrl+comma", "/preferences", ["ctrl+comma"], None),
                                        ("Ctrl+Shift+H", "/", ["ctrl+shift+h"], None),
                                        ("Account", "/account", [], (0, 3))):
            _, since = m.mark(m.cloud)
            m.go(m.cloud, m.cloud.url(path), *keys, menu=menu)
            check(pages_requested(m.cloud, since) == [path],
                  f"{label} requested {pages_requested(m.cloud, since)}, expected {path}")
            leave()
        check(m.proc.poll() is None, "tovi ended")
    finally:
        other.close()


def scenario_history(env):
    """Ctrl+[ and Ctrl+] walk the page's history and stop at its ends."""
    m = Menu(env, "/")
    m.nothing_happens("ctrl+bracketleft")
    m.go(m.cloud, m.cloud.url("/preferences"), "ctrl+comma")
    m.go(m.cloud, m.cloud.url("/"), "ctrl+shift+h")
    m.go(m.cloud, m.cloud.url("/account"), menu=(0, 3))
    for key, path in (("ctrl+bracketleft", "/"), ("ctrl+bracketleft", "/preferences"),
                      ("ctrl+bracketright", "/"), ("ctrl+bracketright", "/account")):
        m.go(m.cloud, m.cloud.url(path), key)
    m.nothing_happens("ctrl+bracketright")
    # Back through the View menu's item as well.
    m.go(m.cloud, m.cloud.url("/"), menu=(2, 2))


def scenario_editing(env):
    """The page's text fields keep Ctrl+A/C/V/X/Z; the Edit items act on them too."""
    m = Menu(env, "/")
    m.type_in_field("hello tovi")
    events, _ = m.mark(m.cloud)
    m.keys("ctrl+a", "ctrl+c", "Tab", "ctrl+v", "ctrl+v", "Return")
    got = m.fields(events)
    check(got == ("hello tovi", "hello tovihello tovi"), f"after select all, copy, paste: {got}")

    events, _ = m.mark(m.cloud)
    m.keys("shift+Tab", "ctrl+a", "ctrl+x", "Return")
    got = m.fields(events)
    check(got == ("", "hello tovihello tovi"), f"after cut: {got}")

    events, _ = m.mark(m.cloud)
    m.keys("ctrl+z", "Return")
    got = m.fields(events)
    check(got == ("hello tovi", "hello tovihello tovi"), f"after undo: {got}")

    # A page that handles Ctrl+Z itself keeps it: the field is not undone.
    events, _ = m.mark(m.cloud)
    m.keys("Tab", "Tab", "a", "b", "c", "ctrl+z")
    check(m.cloud.wait_event("own-undo", after=events).get("value") == "abc",
          "the page's own Ctrl+Z handler saw the wrong text")
    time.sleep(0.5)
    events, _ = m.mark(m.cloud)
    m.keys("ctrl+a", "ctrl+c", "shift+Tab", "ctrl+a", "ctrl+v", "Return")
    got = m.fields(events)
    check(got == ("hello tovi", "abc"), f"the page's own Ctrl+Z was undone by the shell: {got}")
    m.keys("shift+Tab")

    # Edit > Select All, Edit > Cut in the first field; Edit > Paste in the
    # emptied second one.
    m.menu(1, 6)
    m.menu(1, 3)
    m.keys("Tab", "ctrl+a", "BackSpace")
    m.menu(1, 5)
    events, _ = m.mark(m.cloud)
    m.keys("Return")
    got = m.fields(events)
    check(got == ("", "hello tovi"), f"after the Edit menu's Select All, Cut, Paste: {got}")
    check(pages_requested(m.cloud) == ["/"], f"the page navigated: {pages_requested(m.cloud)}")


def scenario_view_menu(env):
    """The open View menu, kept as a screenshot; its first item reloads."""
    m = Menu(env, "/")
    m.keys("F10")
    time.sleep(0.5)
    m.keys("Right", "Right")
    time.sleep(0.8)
    shot = env.screenshot("view-menu")
    print(f"screenshot of the View menu: {shot}")
    _, since = m.mark(m.cloud)
    events, _ = m.mark(m.cloud)
    m.keys("Down", "Return")
    m.shown(m.cloud, m.cloud.url("/"), events)
    check(pages_requested(m.cloud, since) == ["/"], "Reload did not load the page again")


def scenario_quit(env):
    """Close Window (Ctrl+W) and Quit (Ctrl+Q) both end tovi with status 0."""
    for key in ("ctrl+w", "ctrl+q"):
        m = Menu(env, "/")
        m.keys(key)
        status, err = env.wait_exit(m.proc)
        check(status == 0, f"{key} ended tovi with status {status}: {err}")


SCENARIOS = {
    "jumps": scenario_jumps,
    "history": scenario_history,
    "editing": scenario_editing,
    "view-menu": scenario_view_menu,
    "quit": scenario_quit,
}

if __name__ == "__main__":
    e2e.SCENARIOS.clear()
    e2e.SCENARIOS.update(SCENARIOS)
    sys.exit(e2e.main())
