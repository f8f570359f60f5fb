"""What version a bundle's program says it is, against its bundle manifest.

The manifest is what the shell installs by and publish.py releases by; the
program's own version (`tovi --version`) is what it then compares releases
against and judges its trial with. A bundle where the two differ would
install as one version and run as another: its trial would never end and
it would offer itself the same release again. build-bundle and publish.py
refuse such a bundle with program_version_problem().
"""

import os
import subprocess
import tempfile

PROGRAM = "tovi"
# `--version` answers before anything starts; a minute covers any machine.
TIMEOUT = 60


def reported_version(program):
    """(version, None) from the program's `--version` line ("Tovi 0.9.0"),
    or (None, why it gave none)."""
    with tempfile.TemporaryDirectory(prefix="tovi-version-") as home:
        # No display, no session bus, a home of its own: the question must
        # not start or touch anything of the caller's.
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LC_ALL": "C"}
        try:
            done = subprocess.run([program, "--version"], env=env, cwd=home,
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return None, f"{program} --version did not answer within {TIMEOUT} s"
        except OSError as e:
            return None, f"{program} cannot be run here: {e.strerror or e}"
    lines = done.stdout.decode("utf-8", "replace").splitlines()
    words = lines[0].split() if lines else []
    if done.returncode != 0 or not words:
        shown = done.stderr.decode("utf-8", "replace").strip()[:200]
        return None, (f"{program} --version ended with status {done.returncode} and "
                      f"printed no version" + (f": {shown}" if shown else ""))
    return words[-1], None


def program_version_problem(bundle, manifest_version):
    """None when the bundle's program reports exactly manifest_version;
    otherwise the reason, as one sentence."""
    program = os.path.join(bundle, PROGRAM)
    version, why = reported_version(program)
    if version is None:
        return f"the bundle's program does not say its version ({why})"
    if version != manifest_version:
        return (f"the bundle's program reports version {version!r} but its bundle manifest "
                f"says {manifest_version!r}; it would install as one and run as the other")
    return None
