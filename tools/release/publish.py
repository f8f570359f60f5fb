#!/usr/bin/env python3
"""Publish a Tovi release: pack a built bundle, sign it, update latest.json.

    publish.py --bundle DIR --version 0.9.0 --out RELEASE_DIR \\
               --base-url https://releases.example/storage/v1/object/public/releases \\
               [--key SECRET_KEY | env TOVI_RELEASE_KEY] [--target linux-x86_64-app] \\
               [--notes TEXT] [--pubkey BASE64 | --config tovi.json] [--verifier tovi-verify]
               [--debug DEBUG_DIR] [--rollout-hours H [--rollout-start TIME]]
               [--unchecked-program]

What it does, in order:
  0. reads the bundle manifest DIR/tovi-bundle.json (written by `cmake
     --install`) and refuses a bundle that is not the app of the shell's
     configuration, is built for another target, or is another version than
     --version (build metadata included: the shell installs only a package
     whose bundle is the announced version, and a release whose program is
     another version would be offered again at every check); and one whose
     program (`DIR/tovi --version`) reports another version than its
     manifest, or none (--unchecked-program skips that, for a bundle whose
     program cannot run on this machine, or a test's that must not run);
  1. packs DIR as RELEASE_DIR/tovi-<version>-<target>.tar.gz, a gzip tar whose
     entries all lie under one top-level folder (the shell drops that folder's
     name when it unpacks). The same bundle always gives the same bytes (see
     package.py): entry times are the bundle manifest's "source_date_epoch"
     (else $SOURCE_DATE_EPOCH, else 0);
  2. signs the archive with `minisign -S` and the release secret key, with a
     trusted comment "timestamp:<unix>\\tfile:<name>\\tversion:<version>" so the
     shell can tell which version the signature was made for;
  3. writes RELEASE_DIR/latest.json: "version", "notes", "pub_date" (RFC 3339,
     UTC) and "platforms"[<target>] = {"url", "signature"} where the signature
     is the base64 of the .minisig file. A manifest for the same version keeps
     its other platforms; a new version starts a fresh platform map. With
     --rollout-hours it also writes "rollout": {"start", "hours"}: the shell
     offers the release to a growing part of the installs over that many
     hours from --rollout-start (RFC 3339, default: now). Publishing another
     platform of the same version keeps the rollout it had unless these
     options give a new one;
  4. runs tovi-verify (the shell's own verifier) on the archive and the
     manifest entry with the shell's public key, and only then replaces
     latest.json. Nothing is published when that check fails;
  5. copies the debug file of every stripped program of the bundle (found by
     its .gnu_debuglink name in DEBUG_DIR, default: the folder `debug` beside
     DIR, as tools/release/build-bundle leaves it) to
     RELEASE_DIR/debug/.build-id/<xx>/<rest>.debug, where gdb and debuginfod
     look a build ID up. Debug files never go into the package; a stripped
     program whose debug file is missing or of another build is refused,
     since a crash in it could never be read.

The secret key is never taken from the repository: pass --key or set
TOVI_RELEASE_KEY. An encrypted key makes minisign ask for its password.
"""

import argparse
import base64
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package  # noqa: E402
from elf_file import ElfFile, is_elf  # noqa: E402
from program_version import program_version_problem  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SEMVER = re.compile(
    r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
    r"(?:-((?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(?:\.(?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?"
    r"(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$")


def fail(message):
    print(f"publish: {message}", file=sys.stderr)
    sys.exit(1)


def sign(archive, key, version):
    comment = f"timestamp:{int(time.time())}\tfile:{os.path.basename(archive)}\tversion:{version}"
    sig = archive + ".minisig"
    if os.path.exists(sig):
        os.unlink(sig)
    done = subprocess.run(["minisign", "-S", "-s", key, "-m", archive, "-x", sig, "-t", comment])
    if done.returncode != 0 or not os.path.exists(sig):
        fail("minisign could not sign the package")
    with open(sig, "rb") as f:
        return base64.b64encode(f.read()).decode("ascii")


BUNDLE_MANIFEST = "tovi-bundle.json"


def shell_record(args):
    config = args.config or os.path.join(REPO, "config", "tovi.json")
    with open(config, encoding="utf-8") as f:
        return config, json.load(f)


def check_bundle(bundle, version, target, identifier):
    path = os.path.join(bundle, BUNDLE_MANIFEST)
    if os.path.islink(path) or not os.path.isfile(path):
        fail(f"{bundle} has no {BUNDLE_MANIFEST}: lay the bundle out with `cmake --install`")
    try:
        with open(path, encoding="utf-8") as f:
            manifest = json.load(f)
    except (OSError, ValueError) as e:
        fail(f"{path} cannot be read: {e}")
    fields = {}
    for name in ("identifier", "version", "target"):
        value = manifest.get(name) if isinstance(manifest, dict) else None
        if not isinstance(value, str) or not value:
            fail(f"{path}: \"{name}\" is missing or not a text")
        fields[name] = value
    if fields["identifier"] != identifier:
        fail(f"{path} is the bundle of {fields['identifier']!r}, not of {identifier!r}")
    if fields["version"].lstrip("v") != version:
        fail(f"the bundle is version {fields['version']!r} but --version is {version!r}; "
             "the shell would find this release again at every check")
    if fields["target"] != target and not fields["target"].startswith(target + "-"):
        fail(f"the bundle is built for {fields['target']!r}, not for --target {target!r}")
    return manifest


def source_date_epoch(manifest):
    # The time the bundle was built from; entries of the package carry it, so
    # publishing the same bundle later gives the same package.
    value = manifest.get("source_date_epoch")
    if value is None:
        value = os.environ.get("SOURCE_DATE_EPOCH", "0")
    try:
        epoch = int(value)
    except (TypeError, ValueError):
        epoch = -1
    if epoch < 0 or isinstance(value, bool):
        fail(f"source_date_epoch {value!r} is not a time in seconds")
    return epoch


def debug_files(bundle, debug_dir):
    """[(build ID, debug file)] for the stripped programs of the bundle."""
    found = []
    for rel in package.entries(bundle):
        path = os.path.join(bundle, rel)
        if rel.endswith(".debug") or os.path.basename(rel) == ".build-id":
            fail(f"{path}: debug files are published beside the package, not inside it")
        if os.path.islink(path) or not os.path.isfile(path) or not is_elf(path):
            continue
        try:
            elf = ElfFile(path)
        except ValueError as e:
            fail(str(e))
        link = elf.debuglink()
        if link is None:
            if elf.has_section(".debug_info"):
                print(f"publish: note: {rel} ships its debug information; "
                      "tools/release/build-bundle makes lean releases", file=sys.stderr)
            continue
        build_id = elf.build_id()
        debug = os.path.join(debug_dir or "", link[0])
        if not debug_dir or not os.path.isfile(debug):
            fail(f"{rel} is stripped and its debug file {link[0]} is not in "
                 f"{debug_dir or '(no --debug folder)'}; without it no crash of this "
                 "release could be read")
        if not build_id or ElfFile(debug).build_id() != build_id:
            fail(f"{debug} is not the debug file of this {rel} (build IDs differ)")
        found.append((build_id, debug))
    return found


def publish_debug_files(found, out):
    for build_id, debug in found:
        target = os.path.join(out, "debug", ".build-id", build_id[:2], build_id[2:] + ".debug")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(debug, target + ".part")
        os.chmod(target + ".part", 0o644)
        os.replace(target + ".part", target)
        print(f"debug file: {target}")


def shell_pubkey(args):
    if args.pubkey:
        return args.pubkey
    config, record = shell_record(args)
    try:
        return record["plugins"]["updater"]["pubkey"]
    except (KeyError, TypeError):
        fail(f"{config} has no plugins.updater.pubkey")


def find_verifier(args):
    candidates = [args.verifier, os.environ.get("TOVI_VERIFY"), shutil.which("tovi-verify")]
    for build in sorted(os.listdir(REPO)):
        candidates.append(os.path.join(REPO, build, "tools", "release", "tovi-verify"))
    for c in candidates:
        if c and os.path.isfile(c) and os.access(c, os.X_OK):
            return c
    fail("tovi-verify not found: build the tovi-verify target, or pass --verifier")


def key_in_repository(key):
    # Build folders may sit inside the checkout; what must never happen is a
    # secret key under version control.
    if not key.startswith(REPO + os.sep) or not shutil.which("git"):
        return False
    tracked = subprocess.run(["git", "-C", REPO, "ls-files", "--error-unmatch", key],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return tracked.returncode == 0


# The longest stretch the shell honours (it takes a longer one as this).
MAX_ROLLOUT_HOURS = 90 * 24
RFC3339 = re.compile(r"^\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$")


def utc_now():
    return (datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
            .isoformat().replace("+00:00", "Z"))


def rollout_field(hours, start):
    """The manifest's "rollout" member for the options, or None without
    --rollout-hours. Values the shell would ignore are refused here."""
    if hours is None:
        if start is not None:
            fail("--rollout-start needs --rollout-hours")
        return None
    if not hours > 0 or hours > MAX_ROLLOUT_HOURS:
        fail(f"--rollout-hours must be above 0 and at most {MAX_ROLLOUT_HOURS}")
    if start is None:
        start = utc_now()
    try:
        if not RFC3339.match(start):
            raise ValueError("not RFC 3339")
        datetime.datetime.fromisoformat(start.upper().replace("Z", "+00:00"))
    except ValueError:
        fail(f"--rollout-start {start!r} is not an RFC 3339 time (2026-12-14T09:00:00Z)")
    return {"start": start, "hours": int(hours) if hours == int(hours) else hours}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bundle", required=True, help="built bundle folder")
    parser.add_argument("--version", required=True, help="release version (semantic)")
    parser.add_argument("--out", required=True, help="release folder served at --base-url")
    parser.add_argument("--base-url", required=True, help="URL where --out is served")
    parser.add_argument("--key", help="minisign secret key (default: $TOVI_RELEASE_KEY)")
    parser.add_argument("--target", default="linux-x86_64-app", help="platform key")
    parser.add_argument("--notes", default="", help="release notes")
    parser.add_argument("--top", default="Tovi", help="top-level folder inside the archive")
    parser.add_argument("--pubkey", help="the shell's updater pubkey (base64)")
    parser.add_argument("--config", help="configuration record holding the pubkey")
    parser.add_argument("--verifier", help="path of tovi-verify")
    parser.add_argument("--debug", help="folder of the bundle's debug files "
                        "(default: debug beside the bundle)")
    parser.add_argument("--rollout-hours", type=float,
                        help="spread the release over this many hours (at most "
                        f"{MAX_ROLLOUT_HOURS})")
    parser.add_argument("--rollout-start",
                        help="start of the rollout, RFC 3339 (default: now)")
    parser.add_argument("--unchecked-program", action="store_true",
                        help="do not run the bundle's program to compare its version")
    args = parser.parse_args()
    rollout = rollout_field(args.rollout_hours, args.rollout_start)

    version = args.version
    if not SEMVER.match(version.lstrip("v")):
        fail(f"{version} is not a semantic version")
    version = version.lstrip("v")
    if not os.path.isdir(args.bundle):
        fail(f"{args.bundle} is not a folder")
    key = args.key or os.environ.get("TOVI_RELEASE_KEY")
    if not key:
        fail("no secret key: pass --key or set TOVI_RELEASE_KEY")
    key = os.path.abspath(key)
    if key_in_repository(key):
        fail("the secret key must not live in the repository")
    if not os.path.isfile(key):
        fail(f"{key} does not exist")
    pubkey = shell_pubkey(args)
    config, record = shell_record(args)
    identifier = record.get("identifier") if isinstance(record, dict) else None
    if not isinstance(identifier, str) or not identifier:
        fail(f"{config} has no identifier")
    bundle_manifest = check_bundle(args.bundle, version, args.target, identifier)
    if not args.unchecked_program:
        problem = program_version_problem(args.bundle, bundle_manifest["version"])
        if problem:
            fail(problem)
    epoch = source_date_epoch(bundle_manifest)
    debug_dir = args.debug
    if debug_dir is None:
        beside = os.path.join(os.path.dirname(os.path.abspath(args.bundle)), "debug")
        debug_dir = beside if os.path.isdir(beside) else None
    debug = debug_files(args.bundle, debug_dir)
    verifier = find_verifier(args)

    os.makedirs(args.out, exist_ok=True)
    name = f"tovi-{version}-{args.target}.tar.gz"
    archive = os.path.join(args.out, name)
    package.pack(args.bundle, args.top, archive, epoch)
    signature = sign(archive, key, version)

    manifest_path = os.path.join(args.out, "latest.json")
    manifest = {}
    if os.path.exists(manifest_path):
        with open(manifest_path, encoding="utf-8") as f:
            manifest = json.load(f)
    if manifest.get("version") != version:
        manifest = {}
    platforms = manifest.get("platforms") or {}
    platforms[args.target] = {
        "signature": signature,
        "url": args.base_url.rstrip("/") + "/" + name,
    }
    if rollout is None:
        rollout = manifest.get("rollout")
    manifest = {
        "version": version,
        "notes": args.notes,
        "pub_date": utc_now(),
        "platforms": platforms,
    }
    if rollout is not None:
        manifest["rollout"] = rollout

    fd, staged = tempfile.mkstemp(dir=args.out, prefix=".latest-", suffix=".json")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")
    checked = subprocess.run([verifier, "--pubkey", pubkey, "--manifest", staged,
                              "--target", args.target, archive])
    if checked.returncode != 0:
        for path in (staged, archive, archive + ".minisig"):
            os.unlink(path)
        fail("the shell's verifier refused the package; latest.json left as it was")
    publish_debug_files(debug, args.out)
    os.chmod(staged, 0o644)
    os.replace(staged, manifest_path)
    print(f"published {version} for {args.target}: {archive} "
          f"({os.path.getsize(archive)} bytes, sha256 {package.sha256(archive)})")
    print(f"manifest: {manifest_path}")


if __name__ == "__main__":
    main()
