#!/usr/bin/env python3
"""Moves a program's debug information into a file of its own.

    split_debug.py --debug-dir DIR PROGRAM...

Each PROGRAM is stripped in place and keeps its GNU build ID and a
.gnu_debuglink naming DIR/<name>.debug, which gets the debug information
(compressed). gdb, eu-addr2line and debuginfod find that file by the build
ID once it lies at .build-id/xx/rest.debug (publish.py puts it there).
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from elf_file import ElfFile  # noqa: E402


class SplitError(Exception):
    pass


def run(argv):
    done = subprocess.run(argv, capture_output=True, text=True)
    if done.returncode != 0:
        raise SplitError(f"{' '.join(argv)} failed: {done.stderr.strip()}")


def split_debug(program, debug_dir, name=None):
    """Strips `program` in place; returns the path of its debug file."""
    build_id = ElfFile(program).build_id()
    if not build_id:
        # Without a build ID nobody could match a crash to its debug file.
        raise SplitError(f"{program} has no GNU build ID (link with -Wl,--build-id)")
    os.makedirs(debug_dir, exist_ok=True)
    debug = os.path.join(debug_dir, (name or os.path.basename(program)) + ".debug")
    run(["objcopy", "--only-keep-debug", "--compress-debug-sections=zlib", program, debug])
    os.chmod(debug, 0o644)
    run(["objcopy", "--strip-all", f"--add-gnu-debuglink={debug}", program])
    stripped = ElfFile(program)
    if stripped.build_id() != build_id or ElfFile(debug).build_id() != build_id:
        raise SplitError(f"{program}: the build ID changed while splitting its debug information")
    return debug


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--debug-dir", required=True)
    p.add_argument("programs", nargs="+")
    a = p.parse_args()
    try:
        for program in a.programs:
            print(split_debug(program, a.debug_dir))
    except (SplitError, ValueError, OSError) as e:
        print(f"split_debug: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
