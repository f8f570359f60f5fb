#!/usr/bin/env python3
"""The release's portability check refuses programs that would not start on
every Linux desktop, and names what each one asks for.

Small programs are compiled here, each needing one thing outside the
platform (a library whose soname differs between distributions, Debian's
own curl symbol version, a glibc or libstdc++ newer than the oldest system
we ship to), plus one that needs only the platform. tools/release/
check-portable must name exactly the offending library or version of each.

    portability_test.py --tools tools/release
Exit status 77 means skipped (no C compiler); under CI it is a failure.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                                "python"))
from required import skip_or_fail  # noqa: E402

PROGRAMS = {
    # name: (language, source, compiler arguments)
    "platform-only": ("c", """
        #include <glib.h>
        int main(void) { g_print("%s\\n", g_get_user_name()); return 0; }""",
        ["$(glib-2.0)"]),
    "sodium-shared": ("c", """
        #include <sodium.h>
        int main(void) { return sodium_init(); }""", ["-lsodium"]),
    "debian-curl": ("c", """
        #include <curl/curl.h>
        int main(void) { return curl_easy_init() ? 0 : 1; }""", ["-lcurl"]),
    "new-glibc": ("c", """
        #include <stdlib.h>
        int main(void) { return (int)(arc4random() & 1); }""", []),
    "new-libstdcxx": ("c++", """
        #include <string>
        int main(int argc, char** argv) { std::string s(argv[0]); return (int)s.size() + argc; }""",
        []),
}

# What check-portable must say of each (one line per problem, each naming
# its library or version).
EXPECTED = {
    "platform-only": [],
    "sodium-shared": ["needs libsodium.so."],
    "debian-curl": ["asks libcurl.so.4 for the symbol version CURL_OPENSSL_4"],
    "new-glibc": ["asks libc.so.6 for GLIBC_2.36, newer than glibc 2.34"],
    "new-libstdcxx": ["asks libstdc++.so.6 for GLIBCXX_3.4.32, newer than GCC 12's libstdc++"],
}


def pkg_config(package):
    done = subprocess.run(["pkg-config", "--cflags", "--libs", package], capture_output=True,
                          text=True, check=True)
    return done.stdout.split()


def build(folder, name):
    language, source, extra = PROGRAMS[name]
    src = os.path.join(folder, name + (".c" if language == "c" else ".cpp"))
    with open(src, "w") as f:
        f.write(source)
    args = []
    for item in extra:
        args += pkg_config(item[2:-1]) if item.startswith("$(") else [item]
    out = os.path.join(folder, name)
    compiler = "cc" if language == "c" else "c++"
    subprocess.run([compiler, "-O0", "-o", out, src, *args], check=True)
    if name == "new-libstdcxx":
        # A program of a newer GCC: the string class it uses asks for a
        # libstdc++ version GCC 12 does not have. The loader reads the name
        # from .dynstr; patching it there is what a newer compiler writes.
        with open(out, "rb") as f:
            data = f.read()
        old, new = b"GLIBCXX_3.4.21\0", b"GLIBCXX_3.4.32\0"
        if old not in data:
            raise RuntimeError("the C++ program does not ask for GLIBCXX_3.4.21")
        with open(out, "wb") as f:
            f.write(data.replace(old, new))
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tools", required=True, help="tools/release")
    a = p.parse_args()
    if not shutil.which("cc") or not shutil.which("c++"):
        return skip_or_fail("no C compiler")
    check = os.path.join(a.tools, "check-portable")
    failures = []
    with tempfile.TemporaryDirectory(prefix="tovi-portable-") as folder:
        programs = {name: build(folder, name) for name in PROGRAMS}
        for name, path in programs.items():
            done = subprocess.run([sys.executable, check, path], capture_output=True, text=True)
            lines = done.stdout.splitlines()
            want = EXPECTED[name]
            if done.returncode != (1 if want else 0):
                failures.append(f"{name}: exit {done.returncode}, output {lines}")
            for needle in want:
                if not any(needle in line and line.startswith(path + ":") for line in lines):
                    failures.append(f"{name}: no line names '{needle}': {lines}")
            if len(lines) != len(want):
                failures.append(f"{name}: expected {len(want)} problem(s), got {lines}")
        # All at once: every offender is named, not only the first.
        done = subprocess.run([sys.executable, check, *programs.values()], capture_output=True,
                              text=True)
        named = sum(len(v) for v in EXPECTED.values())
        if done.returncode != 1 or len(done.stdout.splitlines()) != named:
            failures.append(f"together: exit {done.returncode}, output {done.stdout!r}")
        # Something that is not a program is an error, not a pass.
        text = os.path.join(folder, "notes.txt")
        with open(text, "w") as f:
            f.write("not a program\n")
        done = subprocess.run([sys.executable, check, text], capture_output=True, text=True)
        if done.returncode != 1 or "cannot be read as a program" not in done.stdout:
            failures.append(f"a text file: exit {done.returncode}, output {done.stdout!r}")
    for f in failures:
        print("FAIL:", f)
    print("portability check: %d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
