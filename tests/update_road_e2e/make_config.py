#!/usr/bin/env python3
"""Writes the test configuration of one end-to-end shell build.

    make_config.py --base config/tovi.json --version 0.9.0 --pubkey-file key.pub
                   --page-port P --release-port R --record OUT --package OUT

The record is the shipped one with these changes: frontendDist is the test
page server on 127.0.0.1, the only endpoint is the test release server over
HTTPS with a throw-away certificate (dangerousAcceptInvalidCerts), and the
pubkey is the test key's. The endpoint carries {{current_version}} in its
query so the release server's log shows which version is running.
"""

import argparse
import base64
import json

p = argparse.ArgumentParser()
for name in ("--base", "--version", "--pubkey-file", "--page-port", "--release-port",
             "--record", "--package", "--package-base"):
    p.add_argument(name, required=True)
a = p.parse_args()

with open(a.base, encoding="utf-8") as f:
    record = json.load(f)
with open(a.pubkey_file, "rb") as f:
    pubkey = base64.b64encode(f.read()).decode("ascii")

record["version"] = a.version
record["frontendDist"] = f"http://127.0.0.1:{a.page_port}/"
record["plugins"]["updater"] = {
    "endpoints": [f"https://127.0.0.1:{a.release_port}/latest.json?current={{{{current_version}}}}"],
    "pubkey": pubkey,
    "dangerousAcceptInvalidCerts": True,
}
with open(a.record, "w", encoding="utf-8") as f:
    json.dump(record, f, indent=2, ensure_ascii=False)

with open(a.package_base, encoding="utf-8") as f:
    package = json.load(f)
package["version"] = a.version
with open(a.package, "w", encoding="utf-8") as f:
    json.dump(package, f, indent=2, ensure_ascii=False)
