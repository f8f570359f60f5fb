"""The release package: a gzip tar of the bundle folder under one top-level
folder, whose bytes depend only on the files' names, contents and whether
they are executable, so the same bundle always packs to the same package.

- entries in the order of their path components (a folder before what it
  holds), so neither the file system nor the umask changes the order;
- every entry owned by 0:0 with no user or group name, modified at the
  given time (the SOURCE_DATE_EPOCH of the build), folders and executables
  0755, other files 0644;
- a gzip header without a file name and with no time.
"""

import gzip
import hashlib
import os
import stat
import tarfile


def entries(bundle):
    """Relative paths under `bundle`, folders before their contents, in
    component order."""
    found = []
    for root, dirs, files in os.walk(bundle):
        for name in dirs + files:
            found.append(os.path.relpath(os.path.join(root, name), bundle))
    return sorted(found, key=lambda rel: rel.split(os.sep))


def normal_mode(st):
    if stat.S_ISLNK(st.st_mode):
        return 0o777
    if stat.S_ISDIR(st.st_mode) or st.st_mode & 0o111:
        return 0o755
    return 0o644


def pack(bundle, top, archive, epoch):
    epoch = int(epoch)

    def add(tar, path, arcname):
        info = tar.gettarinfo(path, arcname)
        info.uid = info.gid = 0
        info.uname = info.gname = ""
        info.mtime = epoch
        info.mode = normal_mode(os.lstat(path))
        if info.isreg():
            with open(path, "rb") as f:
                tar.addfile(info, f)
        else:
            tar.addfile(info)

    staged = archive + ".part"
    with open(staged, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as gz:
            with tarfile.open(fileobj=gz, mode="w", format=tarfile.PAX_FORMAT) as tar:
                add(tar, bundle, top)
                for rel in entries(bundle):
                    add(tar, os.path.join(bundle, rel), f"{top}/{rel}")
    os.replace(staged, archive)


def normalise_tree(folder, epoch):
    """Gives a laid-out folder the modes and times the package gives its
    entries, so the folder itself is the same wherever it was built."""
    epoch = int(epoch)
    for rel in reversed(entries(folder)):
        path = os.path.join(folder, rel)
        st = os.lstat(path)
        if not stat.S_ISLNK(st.st_mode):
            os.chmod(path, normal_mode(st))
        os.utime(path, (epoch, epoch), follow_symlinks=False)
    os.chmod(folder, 0o755)
    os.utime(folder, (epoch, epoch))


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


# The most a package may unpack to when it is read for a comparison; a
# package from anywhere could otherwise fill the memory.
MAX_UNPACKED = 2 * 1024 * 1024 * 1024


def members(archive):
    """{path below the top folder: (kind, mode, owner, mtime, content)} of a
    package, in archive order, for comparing two packages."""
    out = {}
    total = 0
    with tarfile.open(archive, "r:gz") as tar:
        for info in tar:
            rel = info.name.partition("/")[2] or "."
            total += info.size
            if total > MAX_UNPACKED:
                raise ValueError(f"{archive} unpacks to more than {MAX_UNPACKED} bytes")
            if info.isreg():
                content = tar.extractfile(info).read()
            else:
                content = (info.linkname or "").encode()
            out[rel] = (info.type, info.mode, (info.uid, info.gid, info.uname, info.gname),
                        info.mtime, content)
    return out


def top_folder(archive):
    """The name of the package's top-level folder (its first entry)."""
    with tarfile.open(archive, "r:gz") as tar:
        first = tar.next()
        if first is None:
            raise ValueError("empty archive")
        return first.name.split("/")[0]
