#!/usr/bin/env python3
"""Release package size and what it costs at every update.

    release_bench.py --tovi PROGRAM --swap PROGRAM --bundle-manifest JSON
                     --bench package_bench [--release DIR] [--rounds N]

Packs two packages of the same bundle as publish.py packs them:

  - today's: the programs as a RelWithDebInfo build leaves them, with their
    debug information (what `cmake --install build` used to ship);
  - lean: the same programs stripped, debug information aside (what
    tools/release/build-bundle ships); with --release DIR, the bundle
    DIR/Tovi that build-bundle left instead.

Prints the lean package's size as a ratio to the gzipped size of its
stripped programs alone (goal: at most 1.05; anything above is what the
archive and the other files add), then runs package_bench on both:
download + verify + unpack time, today's against lean.
"""

import argparse
import gzip
import os
import shutil
import subprocess
import sys
import tempfile

TOOLS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                     "tools", "release")
sys.path.insert(0, TOOLS)
import package  # noqa: E402
from elf_file import is_elf  # noqa: E402
from split_debug import split_debug  # noqa: E402


def lay_out(folder, tovi, swap, manifest):
    os.makedirs(folder)
    for source, name in ((tovi, "tovi"), (swap, "tovi-swap"), (manifest, "tovi-bundle.json")):
        shutil.copyfile(source, os.path.join(folder, name))
    for name in ("tovi", "tovi-swap"):
        os.chmod(os.path.join(folder, name), 0o755)
    return folder


def main():
    p = argparse.ArgumentParser()
    for name in ("--tovi", "--swap", "--bundle-manifest", "--bench"):
        p.add_argument(name, required=True)
    p.add_argument("--release", help="a build-bundle output folder for the lean package")
    p.add_argument("--rounds", type=int, default=7)
    a = p.parse_args()

    with tempfile.TemporaryDirectory(prefix="tovi-release-bench-") as work:
        today = lay_out(os.path.join(work, "today", "Tovi"), a.tovi, a.swap, a.bundle_manifest)
        if a.release:
            lean = os.path.join(a.release, "Tovi")
            origin = f"build-bundle output {a.release}"
        else:
            lean = lay_out(os.path.join(work, "lean", "Tovi"), a.tovi, a.swap, a.bundle_manifest)
            for name in ("tovi", "tovi-swap"):
                split_debug(os.path.join(lean, name), os.path.join(work, "lean", "debug"))
            origin = "the build's programs, stripped"
        today_pkg = os.path.join(work, "today.tar.gz")
        lean_pkg = os.path.join(work, "lean.tar.gz")
        package.pack(today, "Tovi", today_pkg, 0)
        package.pack(lean, "Tovi", lean_pkg, 0)

        programs = b""
        for rel in package.entries(lean):
            path = os.path.join(lean, rel)
            if os.path.isfile(path) and is_elf(path):
                with open(path, "rb") as f:
                    programs += f.read()
        programs_gz = len(gzip.compress(programs, compresslevel=9, mtime=0))
        lean_size, today_size = os.path.getsize(lean_pkg), os.path.getsize(today_pkg)
        print(f"lean package ({origin}): {lean_size} bytes")
        print(f"its stripped programs alone, gzip -9: {programs_gz} bytes")
        print(f"package / gzipped programs: {lean_size / programs_gz:.3f}x (goal <= 1.05x): "
              + ("met" if lean_size <= 1.05 * programs_gz else "NOT met"))
        print(f"today's package (debug information inside): {today_size} bytes, "
              f"{today_size / lean_size:.1f}x the lean one")
        sys.stdout.flush()
        return subprocess.run([a.bench, "--rounds", str(a.rounds), f"today={today_pkg}",
                               f"lean={lean_pkg}"]).returncode


if __name__ == "__main__":
    sys.exit(main())
