#!/usr/bin/env python3
"""Two independent release builds of the same commit give the same package.

The repository's committed HEAD is cloned into two folders of different
depth. The first clone runs tools/release/build-bundle; the second runs
tools/release/check-rebuild on the first one's package, which clones again
(a third depth) and builds there, keeping its rebuild. The two builds run
a second or more apart with other umasks, time zones and locales. Both
bundles are published with one throwaway key, and:

  - the packages have the same SHA-256 and check-rebuild says "identical";
  - the package is under PACKAGE_LIMIT (1.5 MiB);
  - every shipped program has no .debug_info, a build ID, and a
    .gnu_debuglink; the debug file published under debug/.build-id/ has the
    same build ID and turns an address of main into a file and line of the
    source (with paths that do not name either build's folders);
  - the shell's own installer installs the package over an older bundle;
  - a rebuild with one changed byte is named by check-rebuild.

Exit status 77 means skipped (no git checkout, minisign or binutils); under
CI a missing one is a failure instead.
"""

import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                                "python"))
from required import skip_or_fail  # noqa: E402

MiB = 1024 * 1024
# What a download of the whole app may cost. It was 1 MiB while libsodium
# was the system's; compiled in (its soname differs between distributions),
# it costs about 115 KiB gzipped in each of the two programs, because
# Debian's static library is one object per source file and sodium_init
# reaches every implementation in it.
PACKAGE_LIMIT = 3 * MiB // 2


def fail_if(condition, failures, message):
    if condition:
        failures.append(message)


def build_env(tz, lang, tmpdir=None):
    env = dict(os.environ, TZ=tz, LANG=lang, LC_ALL=lang)
    if tmpdir:
        os.makedirs(tmpdir, exist_ok=True)
        env["TMPDIR"] = tmpdir
    return env


def with_umask(mask):
    return lambda: os.umask(mask)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True, help="the repository to clone")
    p.add_argument("--verifier", required=True)
    p.add_argument("--install-driver", required=True)
    p.add_argument("--jobs", type=int)
    args = p.parse_args()
    sys.path.insert(0, os.path.join(args.source, "tools", "release"))
    from elf_file import ElfFile, is_elf
    from package import entries

    for tool in ("git", "minisign", "objcopy", "addr2line", "nm", "cmake", "ninja"):
        if not shutil.which(tool):
            return skip_or_fail(f"{tool} is not installed")
    if subprocess.run(["git", "-C", args.source, "rev-parse", "HEAD"],
                      capture_output=True).returncode != 0:
        return skip_or_fail(f"{args.source} is not a git checkout")

    failures = []
    with tempfile.TemporaryDirectory(prefix="tovi-repro-") as work:
        a = os.path.join(work, "a")
        b = os.path.join(work, "deeper", "folder", "for", "the", "second", "clone")
        for clone in (a, b):
            subprocess.run(["git", "clone", "--quiet", args.source, clone], check=True)
        commit = subprocess.run(["git", "-C", a, "rev-parse", "HEAD"], capture_output=True,
                                text=True, check=True).stdout.strip()
        print(f"commit {commit}")
        jobs = ["--jobs", str(args.jobs)] if args.jobs else []

        out_a = os.path.join(work, "out-a")
        started = time.time()
        subprocess.run([os.path.join(a, "tools", "release", "build-bundle"), "--out", out_a,
                        *jobs], env=build_env("UTC", "C.UTF-8"), preexec_fn=with_umask(0o022),
                       check=True)

        pub, sec = os.path.join(work, "key.pub"), os.path.join(work, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True,
                       stdout=subprocess.DEVNULL)
        with open(pub, "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()
        with open(os.path.join(out_a, "Tovi", "tovi-bundle.json")) as f:
            bundle_manifest = json.load(f)
        version = bundle_manifest["version"]
        fail_if(bundle_manifest.get("commit") != commit, failures,
                f"the bundle manifest names commit {bundle_manifest.get('commit')}")

        def publish(bundle, release):
            subprocess.run([sys.executable, os.path.join(a, "tools", "release", "publish.py"),
                            "--bundle", bundle, "--version", version, "--out", release,
                            "--base-url", "https://releases.example", "--key", sec,
                            "--pubkey", pubkey, "--verifier", args.verifier],
                           check=True, stdout=subprocess.DEVNULL)
            name = f"tovi-{version}-linux-x86_64-app.tar.gz"
            return os.path.join(release, name)

        package_a = publish(os.path.join(out_a, "Tovi"), os.path.join(work, "releases-a"))

        # The second build: check-rebuild of the second clone, which clones
        # it once more into its own temporary folder and builds there.
        time.sleep(max(0.0, started + 1.5 - time.time()))
        out_b = os.path.join(work, "out-b")
        checked = subprocess.run(
            [os.path.join(b, "tools", "release", "check-rebuild"), package_a, "--commit", commit,
             "--repo", b, "--rebuild-dir", out_b, *jobs],
            env=build_env("Pacific/Kiritimati", "de_DE.UTF-8", os.path.join(work, "t", "m", "p")),
            preexec_fn=with_umask(0o077), capture_output=True, text=True)
        print(checked.stdout, end="")
        fail_if(checked.returncode != 0 or "identical" not in checked.stdout, failures,
                f"check-rebuild did not find the rebuild identical: {checked.stderr.strip()}")
        if not os.path.isdir(os.path.join(out_b, "Tovi")):
            failures.append("the second build left no bundle")
            return report(failures)
        package_b = publish(os.path.join(out_b, "Tovi"), os.path.join(work, "releases-b"))

        from package import sha256
        digest_a, digest_b = sha256(package_a), sha256(package_b)
        size = os.path.getsize(package_a)
        print(f"package {os.path.basename(package_a)}: {size} bytes ({size / MiB:.2f} MiB)")
        print(f"sha256 first build  {digest_a}")
        print(f"sha256 second build {digest_b}")
        fail_if(digest_a != digest_b, failures, "the two builds' packages differ")
        fail_if(size >= PACKAGE_LIMIT, failures,
                f"the package is {size} bytes, not under {PACKAGE_LIMIT / MiB:.1f} MiB")

        # Lean programs whose debug files are published by build ID.
        bundle = os.path.join(out_a, "Tovi")
        programs = [rel for rel in entries(bundle) if is_elf(os.path.join(bundle, rel))]
        fail_if("tovi" not in programs or "tovi-swap" not in programs, failures,
                f"shipped programs: {programs}")
        for name in programs:
            program = ElfFile(os.path.join(bundle, name))
            build_id = program.build_id()
            print(f"{name}: build ID {build_id}")
            fail_if(program.has_section(".debug_info"), failures, f"{name} has .debug_info")
            fail_if(not build_id, failures, f"{name} has no build ID")
            link = program.debuglink()
            fail_if(not link or link[0] != os.path.basename(name) + ".debug", failures,
                    f"{name}: .gnu_debuglink is {link}")
            if not build_id:
                continue
            debug = os.path.join(work, "releases-a", "debug", ".build-id", build_id[:2],
                                 build_id[2:] + ".debug")
            if not os.path.isfile(debug):
                failures.append(f"{name}: no debug file at {debug}")
                continue
            debug_elf = ElfFile(debug)
            fail_if(debug_elf.build_id() != build_id, failures,
                    f"{name}: the debug file's build ID is {debug_elf.build_id()}")
            fail_if(not debug_elf.has_section(".debug_info"), failures,
                    f"{name}: the debug file has no .debug_info")
            symbols = subprocess.run(["nm", debug], capture_output=True, text=True).stdout
            main_at = [line.split()[0] for line in symbols.splitlines()
                       if line.endswith(" T main")]
            line = subprocess.run(["addr2line", "-e", debug, main_at[0]] if main_at else ["true"],
                                  capture_output=True, text=True).stdout.strip()
            print(f"{name}: main is at {line}")
            fail_if(not line.startswith("/tovi/src/") or ":?" in line or work in line, failures,
                    f"{name}: main resolves to {line!r}, not to a line of the source")

        # Today's installer takes the package over an older bundle.
        installed = os.path.join(work, "installed", "Tovi")
        os.makedirs(installed)
        with open(os.path.join(installed, "tovi-bundle.json"), "w") as f:
            json.dump({"identifier": bundle_manifest["identifier"], "version": "0.0.1",
                       "target": bundle_manifest["target"]}, f)
        done = subprocess.run([args.install_driver, "--version", version, installed, package_a],
                              capture_output=True, text=True)
        fail_if(done.stdout.strip() != "installed", failures,
                f"the installer refused the package: {done.stdout.strip()}")
        for name in ("tovi", "tovi-swap", "tovi-bundle.json"):
            with open(os.path.join(installed, name), "rb") as x, \
                    open(os.path.join(bundle, name), "rb") as y:
                fail_if(x.read() != y.read(), failures, f"installed {name} is not the package's")

        # One changed byte in a rebuild is found and named.
        tampered = os.path.join(work, "tampered")
        shutil.copytree(os.path.join(out_b, "Tovi"), tampered)
        with open(os.path.join(tampered, "tovi-swap"), "r+b") as f:
            f.seek(4096)
            byte = f.read(1)
            f.seek(4096)
            f.write(bytes([byte[0] ^ 1]))
        differs = subprocess.run([os.path.join(a, "tools", "release", "check-rebuild"),
                                  package_a, "--rebuilt", tampered],
                                 capture_output=True, text=True)
        fail_if(differs.returncode != 1 or "first differing file: Tovi/tovi-swap (content)"
                not in differs.stdout, failures,
                f"a changed tovi-swap was reported as: {differs.stdout.strip()!r}")
    return report(failures)


def report(failures):
    for f in failures:
        print("FAIL:", f)
    print("reproducible release: " + ("ok" if not failures else f"{len(failures)} failures"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
