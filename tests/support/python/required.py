"""Tests that need a program or a privilege the machine may lack.

On a developer's machine such a test is skipped with the reason (exit
status 77, which CTest shows as skipped); under CI (CI=true), where
scripts/install-deps installs everything and the run is root's, a missing
one fails it, so a broken install cannot pass as a green run. The C++
tests' TOVI_REQUIRE (support/required.h) does the same.

    from required import skip_or_fail
    if not shutil.which("minisign"):
        return skip_or_fail("minisign is not installed")
"""

import os
import sys

SKIP = 77


def on_ci():
    return os.environ.get("CI") == "true"


def skip_or_fail(reason):
    """The exit status for a test that cannot run: 77, or 1 under CI."""
    if on_ci():
        print(f"FAILED: {reason} (under CI nothing a test needs may be missing)",
              file=sys.stderr)
        return 1
    print(f"SKIP: {reason}", file=sys.stderr)
    return SKIP
