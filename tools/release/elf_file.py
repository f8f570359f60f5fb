"""What the release tooling needs to know of an ELF file: whether a file is
one, its section names, its GNU build ID, its .gnu_debuglink, and what it
asks of the dynamic loader (the libraries it needs and the symbol versions
it asks each of them for).

Plain Python, so publishing and checking need no binutils output to parse.
"""

import struct

NT_GNU_BUILD_ID = 3
SHT_NOBITS = 8
SHT_DYNAMIC = 6
SHT_GNU_VERNEED = 0x6FFFFFFE
DT_NULL = 0
DT_NEEDED = 1


class ElfFile:
    """The section table of an ELF file (32 or 64 bit, either byte order)."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if len(d) < 64 or d[:4] != b"\x7fELF" or d[4] not in (1, 2) or d[5] not in (1, 2):
            raise ValueError(f"{path} is not an ELF file")
        self.end = "<" if d[5] == 1 else ">"
        wide = d[4] == 2
        if wide:
            shoff, = struct.unpack_from(self.end + "Q", d, 0x28)
            shentsize, shnum, shstrndx = struct.unpack_from(self.end + "HHH", d, 0x3A)
            layout = self.end + "IIQQQQIIQQ"
        else:
            shoff, = struct.unpack_from(self.end + "I", d, 0x20)
            shentsize, shnum, shstrndx = struct.unpack_from(self.end + "HHH", d, 0x2E)
            layout = self.end + "IIIIIIIIII"
        headers = []
        for i in range(shnum):
            at = shoff + i * shentsize
            if at + struct.calcsize(layout) > len(d):
                raise ValueError(f"{path}: section table outside the file")
            name, kind, _flags, _addr, offset, size = struct.unpack_from(layout, d, at)[:6]
            link = struct.unpack_from(layout, d, at)[6]
            headers.append((name, kind, offset, size, link))
        if not headers or shstrndx >= len(headers):
            raise ValueError(f"{path}: no section names")
        names_at, names_size = headers[shstrndx][2], headers[shstrndx][3]
        names = d[names_at:names_at + names_size]
        self.wide = wide
        self.sections = {}
        # Section headers by index with their sh_link, for the dynamic
        # section and the version needs, whose strings live in the section
        # their sh_link names (.dynstr).
        self.by_index = []
        for name, kind, offset, size, link in headers:
            text = names[name:names.index(b"\0", name)].decode("ascii", "replace")
            self.sections[text] = (kind, offset, size)
            self.by_index.append((kind, offset, size, link))

    def has_section(self, name):
        return name in self.sections

    def contents(self, name):
        kind, offset, size = self.sections[name]
        if kind == SHT_NOBITS:
            return b""
        return self.data[offset:offset + size]

    def build_id(self):
        """The GNU build ID as lower-case hex, or None."""
        for name, (kind, _, _) in self.sections.items():
            if not name.startswith(".note") or kind == SHT_NOBITS:
                continue
            notes = self.contents(name)
            at = 0
            while at + 12 <= len(notes):
                namesz, descsz, note_type = struct.unpack_from(self.end + "III", notes, at)
                at += 12
                owner = notes[at:at + namesz]
                at += (namesz + 3) & ~3
                desc = notes[at:at + descsz]
                at += (descsz + 3) & ~3
                if note_type == NT_GNU_BUILD_ID and owner == b"GNU\0":
                    return desc.hex()
        return None

    def debuglink(self):
        """(file name, CRC-32) of .gnu_debuglink, or None."""
        if ".gnu_debuglink" not in self.sections:
            return None
        raw = self.contents(".gnu_debuglink")
        name = raw[:raw.index(b"\0")].decode()
        crc_at = (len(name) + 1 + 3) & ~3
        crc, = struct.unpack_from(self.end + "I", raw, crc_at)
        return name, crc


    def _strings(self, index):
        if index >= len(self.by_index):
            raise ValueError("string table index outside the section table")
        kind, offset, size, _ = self.by_index[index]
        raw = b"" if kind == SHT_NOBITS else self.data[offset:offset + size]

        def string(at):
            end = raw.find(b"\0", at)
            if at >= len(raw) or end < 0:
                raise ValueError("string outside its table")
            return raw[at:end].decode("utf-8", "replace")
        return string

    def needed(self):
        """The DT_NEEDED entries: the libraries the loader must find, in order."""
        out = []
        entry = self.end + ("qQ" if self.wide else "iI")
        step = struct.calcsize(entry)
        for kind, offset, size, link in self.by_index:
            if kind != SHT_DYNAMIC:
                continue
            string = self._strings(link)
            for at in range(offset, offset + size - step + 1, step):
                tag, value = struct.unpack_from(entry, self.data, at)
                if tag == DT_NULL:
                    break
                if tag == DT_NEEDED:
                    out.append(string(value))
        return out

    def version_needs(self):
        """{library: [symbol version, ...]} from .gnu.version_r: which
        version of its symbols the program asks each library for."""
        out = {}
        for kind, offset, size, link in self.by_index:
            if kind != SHT_GNU_VERNEED:
                continue
            string = self._strings(link)
            at, end = offset, offset + size
            while at + 16 <= end:
                _, count, file_name, aux, next_ = struct.unpack_from(self.end + "HHIII",
                                                                      self.data, at)
                versions = out.setdefault(string(file_name), [])
                item = at + aux
                for _ in range(count):
                    if item + 16 > end:
                        raise ValueError("version need outside its section")
                    _, _, _, name, next_aux = struct.unpack_from(self.end + "IHHII",
                                                                 self.data, item)
                    versions.append(string(name))
                    if next_aux == 0:
                        break
                    item += next_aux
                if next_ == 0:
                    break
                at += next_
        return out


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False
