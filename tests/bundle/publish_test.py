#!/usr/bin/env python3
"""The release tooling publishes a bundle only as the version it is.

Each case lays out a bundle folder with (or without) a bundle manifest and
a stand-in `tovi` (by default one that answers --version as its manifest
says), runs publish.py with a key made for this run, and checks that a
refused bundle leaves nothing published: no latest.json, no package.
"""

import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
ID = "ai.tovi.desktop"


def manifest(identifier=ID, version="0.9.0", target="linux-x86_64-app"):
    return {"identifier": identifier, "version": version, "target": target}


def reporting(version):
    return f'#!/bin/sh\n[ "$1" = --version ] && echo "Tovi {version}"\n'


# name, bundle manifest (None: none), --version, part of the refusal (None:
# published)[, the program's text (default: reports the manifest's version),
# more options]
CASES = [
    ("the bundle is the version", manifest(), "0.9.0", None),
    ("a leading v on --version", manifest(), "v0.9.0", None),
    ("an older program as a newer release", manifest(version="0.8.0"), "0.9.0",
     "again at every check"),
    ("build metadata only in --version", manifest(), "0.9.0+build.7", "again at every check"),
    ("no bundle manifest", None, "0.9.0", "no tovi-bundle.json"),
    ("another app's bundle", manifest(identifier="com.example.other"), "0.9.0", "not of"),
    ("another architecture", manifest(target="linux-aarch64-app"), "0.9.0", "built for"),
    # A staging record of 0.9.0 built with package information of 0.8.0.
    ("the program reports another version", manifest(), "0.9.0", "reports version '0.8.0'",
     reporting("0.8.0")),
    ("the program reports build metadata the manifest lacks", manifest(), "0.9.0",
     "reports version '0.9.0+7'", reporting("0.9.0+7")),
    ("the program says no version", manifest(), "0.9.0", "does not say its version",
     "#!/bin/sh\nexit 0\n"),
    ("the program cannot run here", manifest(), "0.9.0", "does not say its version",
     "not a program \x01\x02"),
    ("unchecked on request", manifest(), "0.9.0", None, "not a program \x01\x02",
     ["--unchecked-program"]),
]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--publish", required=True)
    p.add_argument("--verifier", required=True)
    args = p.parse_args()
    if not shutil.which("minisign"):
        print("SKIP: minisign is not installed")
        return SKIP

    failures = []
    with tempfile.TemporaryDirectory(prefix="tovi-publish-") as work:
        pub, sec = os.path.join(work, "key.pub"), os.path.join(work, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True,
                       stdout=subprocess.DEVNULL)
        with open(pub, "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()
        for i, (name, bundle_manifest, version, refusal, *more) in enumerate(CASES):
            program = more[0] if more else reporting(
                (bundle_manifest or {}).get("version", "0.9.0"))
            options = more[1] if len(more) > 1 else []
            bundle = os.path.join(work, f"bundle-{i}")
            out = os.path.join(work, f"releases-{i}")
            os.makedirs(bundle)
            with open(os.path.join(bundle, "tovi"), "w") as f:
                f.write(program)
            os.chmod(os.path.join(bundle, "tovi"), 0o755)
            if bundle_manifest is not None:
                with open(os.path.join(bundle, "tovi-bundle.json"), "w") as f:
                    json.dump(bundle_manifest, f)
            done = subprocess.run(
                [sys.executable, args.publish, "--bundle", bundle, "--version", version,
                 "--out", out, "--base-url", "https://releases.example", "--key", sec,
                 "--pubkey", pubkey, "--verifier", args.verifier, *options],
                capture_output=True, text=True)
            published = os.path.exists(os.path.join(out, "latest.json"))
            packages = [n for n in os.listdir(out) if n.endswith(".tar.gz")] if os.path.isdir(out) else []
            if refusal is None:
                if done.returncode != 0 or not published:
                    failures.append(f"{name}: not published: {done.stderr.strip()}")
            elif done.returncode == 0 or published or packages:
                failures.append(f"{name}: published although it should be refused")
            elif refusal not in done.stderr:
                failures.append(f"{name}: refused with {done.stderr.strip()!r}, "
                                f"expected it to say {refusal!r}")
    for f in failures:
        print("FAIL:", f)
    print(f"publish: {len(CASES) - len(failures)} of {len(CASES)} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
