#!/usr/bin/env python3
"""Sample cloud page for the Tovi shell.

Serves "/", "/account" and "/preferences" (each shows its own path), with
buttons that ask for new windows (https, mailto and file URLs, and a
target=_blank link) and a panel that shows what the shell's bridge answers
when the page runs inside the shell.

    tools/cloud-page/server.py [--port 8888] [--host 127.0.0.1] [--log FILE]

--log appends one JSON line per request (method, path, headers) to FILE.
"""

import argparse
import html
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGES = {"/": "Companies", "/account": "Account", "/preferences": "Settings"}

PAGE = """<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Tovi Cloud (sample) - {title}</title>
<style>
  body {{ font: 15px/1.5 system-ui, sans-serif; margin: 0; color: #1f2330; background: #f6f7fb; }}
  header {{ background: #4f46e5; color: white; padding: 14px 24px; display: flex; gap: 24px; align-items: baseline; }}
  header h1 {{ margin: 0; font-size: 20px; }}
  header a {{ color: white; }}
  main {{ padding: 16px 24px; display: grid; grid-template-columns: 1fr 1fr; gap: 16px; }}
  section {{ background: white; border-radius: 8px; padding: 12px 16px; box-shadow: 0 1px 3px #0002; }}
  code, #path {{ font-family: ui-monospace, monospace; }}
  #path {{ font-size: 28px; font-weight: bold; }}
  button {{ margin: 4px 4px 4px 0; }}
  #bridge-log {{ white-space: pre-wrap; font-family: ui-monospace, monospace; font-size: 13px; }}
</style>
</head>
<body>
<header>
  <h1>Tovi Cloud (sample)</h1>
  <nav><a href="/">Companies</a> · <a href="/account">Account</a> · <a href="/preferences">Settings</a></nav>
</header>
<main>
  <section>
    <h2>{title}</h2>
    <div>This page's path: <span id="path">{path}</span></div>
    <div>Shown at <span id="shown"></span> (<span id="visits"></span>)</div>
  </section>
  <section>
    <h2>New windows</h2>
    <p>Each asks the shell for a new window; web and mail addresses should
    open in your browser or mail program, the file URL nowhere.</p>
    <button id="open-https" onclick="window.open('https://example.com/docs?from=tovi#top')">window.open https</button>
    <button id="open-mailto" onclick="window.open('mailto:support@example.com?subject=Hello')">window.open mailto</button>
    <button id="open-file" onclick="window.open('file:///etc/hostname')">window.open file</button>
    <p><a id="blank-link" href="https://example.com/blank" target="_blank">A target=_blank link</a></p>
  </section>
  <section>
    <h2>Shell bridge</h2>
    <div id="bridge-state">No shell bridge on this page (window.tovi is missing).</div>
    <button id="ask-pending" hidden>Ask pending_update</button>
    <button id="install-update" hidden>Install update</button>
    <div id="bridge-log"></div>
  </section>
  <section>
    <h2>History</h2>
    <button onclick="history.back()">Back</button>
    <button onclick="history.forward()">Forward</button>
    <button onclick="location.reload()">Reload</button>
  </section>
</main>
<script>
  function log(line) {{
    const el = document.getElementById('bridge-log');
    el.textContent = new Date().toLocaleTimeString() + '  ' + line + '\\n' + el.textContent;
  }}
  // Back and forward may restore this page from the cache without a new
  // load event; pageshow fires either way.
  window.addEventListener('pageshow', (e) => {{
    document.getElementById('shown').textContent = new Date().toLocaleTimeString();
    document.getElementById('visits').textContent = e.persisted ? 'restored from history' : 'loaded';
  }});
  if (window.tovi) {{
    document.getElementById('bridge-state').textContent = 'window.tovi is present.';
    const ask = document.getElementById('ask-pending');
    ask.hidden = false;
    const askPending = () => window.tovi.invoke('pending_update').then(
        (v) => log('pending_update -> ' + JSON.stringify(v)),
        (e) => log('pending_update rejected: ' + JSON.stringify(e)));
    ask.onclick = askPending;
    const install = document.getElementById('install-update');
    install.hidden = false;
    // Success never answers: the shell relaunches into the new version.
    install.onclick = () => window.tovi.invoke('install_update').then(
        () => log('install_update answered'),
        (e) => log('install_update rejected: ' + JSON.stringify(e)));
    askPending();
    window.tovi.listen('shell-update-ready', (payload) => log('shell-update-ready ' + JSON.stringify(payload)))
      .then(() => log('listening for shell-update-ready'),
            (e) => log('listen rejected: ' + JSON.stringify(e)));
  }}
</script>
</body>
</html>
"""


class Handler(BaseHTTPRequestHandler):
    log_file = None
    log_lock = threading.Lock()

    def record(self):
        if not self.log_file:
            return
        entry = {"method": self.command, "path": self.path, "headers": dict(self.headers)}
        with self.log_lock, open(self.log_file, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def do_GET(self):
        self.record()
        path = self.path.split("?", 1)[0].split("#", 1)[0]
        if path not in PAGES:
            body = b"not found\n"
            self.send_response(404)
            self.send_header("Content-Type", "text/plain")
        else:
            body = PAGE.format(title=PAGES[path], path=html.escape(path)).encode("utf-8")
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        sys.stderr.write("cloud-page: " + (fmt % args) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8888)
    parser.add_argument("--log", help="append one JSON line per request to this file")
    args = parser.parse_args()
    Handler.log_file = args.log
    server = ThreadingHTTPServer((args.host, args.port), Handler)
    print(f"cloud-page: serving http://{'localhost' if args.host in ('127.0.0.1', '::1') else args.host}:{server.server_address[1]}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
