"""Whether a program of the bundle starts on every Linux desktop we ship to.

A release is built on Debian 12 and must start wherever WebKitGTK 4.1 is
installed: Debian 12, 13 and unstable, Ubuntu 22.04 on, Fedora, Arch. So a
shipped program may ask the loader only for the platform a WebKitGTK 4.1
app stands on, and only for symbol versions that every one of those systems
defines:

  - libraries: WebKitGTK and JavaScriptCore 4.1, libsoup 3, GTK 3 and GDK
    (with gdk-pixbuf), GLib/GObject/GIO, cairo, pango, X11, zlib,
    libarchive.so.13 and libcurl.so.4, and the C and C++ runtimes;
  - symbol versions: glibc's up to 2.34, libstdc++'s up to GCC 12's
    (GLIBCXX_3.4.30, CXXABI_1.3.13) and libgcc's up to GCC 12's. Nothing
    else: other libraries' versions are a distribution's own (Debian's
    libcurl defines CURL_OPENSSL_4, nobody else does).

Anything else must be compiled in or not used. Platform libraries carry no
symbol versions; their API is held down at compile time instead (the
GLIB_VERSION_MAX_ALLOWED of the build).
"""

import re
import struct

from elf_file import ElfFile

PLATFORM_LIBRARIES = {
    # WebKitGTK 4.1, its JavaScriptCore and its network library
    "libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0", "libsoup-3.0.so.0",
    # GTK 3 and GDK
    "libgtk-3.so.0", "libgdk-3.so.0", "libgdk_pixbuf-2.0.so.0",
    # GLib
    "libglib-2.0.so.0", "libgobject-2.0.so.0", "libgio-2.0.so.0", "libgmodule-2.0.so.0",
    # drawing and text
    "libcairo.so.2", "libcairo-gobject.so.2", "libpango-1.0.so.0", "libpangocairo-1.0.so.0",
    "libX11.so.6", "libz.so.1",
    # archives and (without versioned symbols) HTTP
    "libarchive.so.13", "libcurl.so.4",
    # the C and C++ runtimes
    "libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1",
    "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1", "libstdc++.so.6", "libgcc_s.so.1",
}

GLIBC_LIBRARIES = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1",
                   "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1"}

# (library family, version name pattern, newest allowed, what that is)
VERSION_RULES = [
    (GLIBC_LIBRARIES, re.compile(r"GLIBC_(\d+(?:\.\d+)*)"), (2, 34), "glibc 2.34"),
    ({"libstdc++.so.6"}, re.compile(r"GLIBCXX_(\d+(?:\.\d+)*)"), (3, 4, 30), "GCC 12's libstdc++"),
    ({"libstdc++.so.6"}, re.compile(r"CXXABI_(\d+(?:\.\d+)*)"), (1, 3, 13), "GCC 12's libstdc++"),
    ({"libgcc_s.so.1"}, re.compile(r"GCC_(\d+(?:\.\d+)*)"), (12, 0, 0), "GCC 12's libgcc"),
]


def version_problem(library, version):
    """Why asking `library` for symbol version `version` is not portable, or None."""
    for family, pattern, newest, what in VERSION_RULES:
        match = pattern.fullmatch(version)
        if library in family and match:
            number = tuple(int(part) for part in match.group(1).split("."))
            if number > newest:
                return f"asks {library} for {version}, newer than {what}"
            return None
    if library in GLIBC_LIBRARIES | {"libstdc++.so.6", "libgcc_s.so.1"}:
        return f"asks {library} for {version}, which is not a released version of it"
    return (f"asks {library} for the symbol version {version}; only glibc's, libstdc++'s "
            f"and libgcc's versions are the same on every distribution")


def problems(path, name=None):
    """Every reason the program at `path` would not start everywhere, each a
    line naming the offending library or version; [] for a portable one."""
    name = name or path
    try:
        elf = ElfFile(path)
        needed, version_needs = elf.needed(), elf.version_needs()
    except struct.error as e:
        # A table that runs past the end of the file.
        raise ValueError(f"{name}: its dynamic tables cannot be read: {e}") from e
    found = []
    for library in needed:
        if library not in PLATFORM_LIBRARIES:
            found.append(f"{name}: needs {library}, which is not part of the platform a "
                         f"WebKitGTK 4.1 app stands on (compile it in or do without)")
    for library, versions in sorted(version_needs.items()):
        for version in versions:
            why = version_problem(library, version)
            if why:
                found.append(f"{name}: {why}")
    return found
