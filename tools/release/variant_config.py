#!/usr/bin/env python3
"""Writes the configuration of a test or demo build of the shell.

    variant_config.py --base config/tovi.json
                      --version 0.9.0 --pubkey-file key.pub
                      --frontend-dist URL --endpoint URL
                      --record OUT

The record is the base record with these changes: version, frontendDist,
and an updater section with the one endpoint (over HTTPS with a throw-away
certificate, so dangerousAcceptInvalidCerts is set) and the pubkey of the
given minisign public-key file. The program's package information takes
its version from the record when it is embedded.
"""

import argparse
import base64
import json

p = argparse.ArgumentParser()
for name in ("--base", "--version", "--pubkey-file", "--frontend-dist", "--endpoint",
             "--record"):
    p.add_argument(name, required=True)
a = p.parse_args()

with open(a.base, encoding="utf-8") as f:
    record = json.load(f)
with open(a.pubkey_file, "rb") as f:
    pubkey = base64.b64encode(f.read()).decode("ascii")

record["version"] = a.version
record["frontendDist"] = a.frontend_dist
record["plugins"]["updater"] = {
    "endpoints": [a.endpoint],
    "pubkey": pubkey,
    "dangerousAcceptInvalidCerts": True,
}
with open(a.record, "w", encoding="utf-8") as f:
    json.dump(record, f, indent=2, ensure_ascii=False)

