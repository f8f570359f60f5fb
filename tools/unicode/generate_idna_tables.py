#!/usr/bin/env python3
"""Generates the C++ tables of the URL parser's domain-to-ASCII step.

Reads the Unicode data files in tools/unicode/data (see the README there) and
writes one C++ source file with sorted range tables:

- the IDNA mapping table (status and mapping of every code point),
- canonical combining classes and an "NFC unsafe" flag,
- full canonical decompositions and primary compositions,
- bidi classes, joining types and the General_Category=Mark set.

    generate_idna_tables.py DATA_DIR OUTPUT.cpp

Python 3 standard library only; the output depends on the data alone, so the
same data always gives the same file.
"""

import bisect
import json
import os
import sys

from ucd import code_range, data_lines  # beside this file

# The packing of idna_values; src/url/unicode_tables.cpp reads it.
IDNA_VALID, IDNA_DEVIATION, IDNA_IGNORED, IDNA_DISALLOWED = 0, 1, 2, 3
IDNA_MAPPED, IDNA_DELTA, IDNA_ALTERNATING = 4, 5, 6
IDNA_FLAG_NFC, IDNA_FLAG_RTL = 8, 16

BIDI_CLASSES = ["L", "R", "AL", "EN", "ES", "ET", "AN", "CS", "NSM", "BN", "B", "S", "WS", "ON",
                "LRE", "LRO", "RLE", "RLO", "PDF", "LRI", "RLI", "FSI", "PDI"]
JOINING_TYPES = ["U", "C", "D", "L", "R", "T"]


def load_json(data_dir, name):
    with open(os.path.join(data_dir, name), encoding="utf-8") as f:
        return json.load(f)


def idna_rows(data_dir):
    """(first, last, status, mapping) for every line of the mapping table.

    The JSON form numbers the statuses: 1 mapped, 2 valid, 3 disallowed,
    6 deviation, 7 ignored.
    """
    names = {1: "mapped", 2: "valid", 3: "disallowed", 6: "deviation", 7: "ignored"}
    rows, expected = [], 0
    for e in load_json(data_dir, "mappingTable.json"):
        first, last = (e[0][0], e[0][1]) if isinstance(e[0], list) else (e[0], e[0])
        if first != expected:
            raise SystemExit(f"mapping table has a gap or overlap at U+{first:04X}")
        expected = last + 1
        status = names.get(e[1])
        if status is None:
            raise SystemExit(f"unknown IDNA status {e[1]} at U+{first:04X}")
        mapping = [ord(c) for c in e[2]] if len(e) > 2 and e[2] is not None else None
        rows.append((first, last, status, mapping))
    if expected != 0x110000:
        raise SystemExit("mapping table does not cover all code points")
    return rows


def idna_table(rows, unsafe, rtl):
    """Ranges (start, value) and the pool of mapping code points.

    Nontransitional processing keeps deviation characters, so their mapping is
    dropped. Single code points mapped by a constant offset are merged into
    delta ranges, and runs of "upper case mapped to the next code point, lower
    case valid" pairs into alternating ranges, which keeps the table small.

    Each value also says whether what the code point turns into holds a code
    point that may change under NFC (`unsafe`) or a right-to-left one
    (`rtl`), so the mapping step learns both without further lookups.
    """
    items = []  # [first, last, kind, payload, flags]
    for first, last, status, mapping in rows:
        if status in ("disallowed", "ignored"):
            items.append([first, last, status, None, 0])
            continue
        for c in range(first, last + 1):
            out = mapping if status == "mapped" else [c]
            flags = ((IDNA_FLAG_NFC if any(x in unsafe for x in out) else 0) |
                     (IDNA_FLAG_RTL if any(x in rtl for x in out) else 0))
            if status == "mapped" and len(mapping) == 1:
                items.append([c, c, "delta", mapping[0] - c, flags])
            elif status == "mapped":
                items.append([c, c, "mapped", tuple(mapping), flags])
            else:
                items.append([c, c, status, None, flags])

    merged = []
    i = 0
    while i < len(items):
        first, last, kind, payload, flags = items[i]
        # An alternating run: delta +1 singletons each followed by a valid
        # one, none of them flagged.
        j = i
        while (j + 1 < len(items) and items[j][2:] == ["delta", 1, 0] and
               items[j + 1][2:] == ["valid", None, 0] and items[j + 1][0] == items[j][0] + 1):
            j += 2
        if j - i >= 4:
            merged.append([first, items[j - 1][1], "alternating", None, 0])
            i = j
            continue
        if merged:
            prev = merged[-1]
            if prev[2:] == [kind, payload, flags] and prev[1] + 1 == first:
                prev[1] = last
                i += 1
                continue
        merged.append([first, last, kind, payload, flags])
        i += 1

    pool, offsets = [], {}
    starts, values = [], []
    for first, last, kind, payload, flags in merged:
        if kind == "mapped":
            if payload not in offsets:
                offsets[payload] = len(pool)
                pool.extend(payload)
            if len(payload) > 31:
                raise SystemExit("mapping longer than 31 code points")
            value = IDNA_MAPPED | (len(payload) << 5) | (offsets[payload] << 10)
        elif kind == "delta":
            value = IDNA_DELTA | ((payload & 0x7FFFFFF) << 5)
        elif kind == "alternating":
            # Which parity maps: that of the range's first code point.
            value = IDNA_ALTERNATING | ((first & 1) << 5)
        else:
            value = {"valid": IDNA_VALID, "deviation": IDNA_DEVIATION, "ignored": IDNA_IGNORED,
                     "disallowed": IDNA_DISALLOWED}[kind]
        value |= flags
        if starts and values[-1] == value and kind != "alternating":
            continue
        starts.append(first)
        values.append(value)
    if len(pool) >= (1 << 22):
        raise SystemExit("mapping pool too large")
    return starts, values, pool


def unicode_data(data_dir):
    """Per code point: general category, combining class, canonical decomposition."""
    category, ccc, decomposition = {}, {}, {}
    pending_first = None
    for fields in data_lines(data_dir, "UnicodeData.txt"):
        cp, name, cat, klass = int(fields[0], 16), fields[1], fields[2], int(fields[3])
        if name.endswith(", First>"):
            pending_first = cp
            continue
        first = pending_first if name.endswith(", Last>") else cp
        for c in range(first, cp + 1):
            category[c] = cat
            if klass:
                ccc[c] = klass
        mapping = fields[5]
        if mapping and not mapping.startswith("<"):
            decomposition[cp] = [int(x, 16) for x in mapping.split()]
    return category, ccc, decomposition


def full_decomposition(cp, decomposition):
    out, stack = [], [cp]
    while stack:
        c = stack.pop()
        if c in decomposition:
            stack.extend(reversed(decomposition[c]))
        else:
            out.append(c)
    return out


def ranges_from(values_by_cp, default):
    """Sorted (start, value) pairs, from U+0000, where the value changes."""
    starts, values = [0], [default]

    def put(cp, v):
        if cp == starts[-1]:
            values[-1] = v
        elif v != values[-1]:
            starts.append(cp)
            values.append(v)

    for cp in sorted(values_by_cp):
        put(cp, values_by_cp[cp])
        if cp + 1 not in values_by_cp and cp + 1 < 0x110000:
            put(cp + 1, default)
    return starts, values


def property_values(data_dir, name, names):
    """Code point to index in `names`, for the code points the file lists.

    Unlisted code points have the file's overall default (index 0). The
    block-wise defaults of its @missing lines apply to unassigned code points
    only, which the IDNA table disallows, so they are not read.
    """
    by_cp = {}
    for fields in data_lines(data_dir, name):
        first, last = code_range(fields[0])
        value = names.index(fields[1])
        for c in range(first, last + 1):
            by_cp[c] = value
    return by_cp


# Every range table gets a page index: for each 256-code-point page below
# PAGED_LIMIT (and the one after), how many ranges start before it, so the
# ranges starting in page p are those from pages[p] to pages[p + 1]. A lookup
# then searches only those. Above it, a plane index does the same per plane.
# Starts are stored without their plane (16 bits), which both searches know.
PAGED_LIMIT = 0x34000


def page_index(starts):
    pages = [bisect.bisect_left(starts, page * 256) for page in range(PAGED_LIMIT // 256 + 1)]
    if pages[-1] >= 1 << 16:
        raise SystemExit("range table too large for 16-bit page entries")
    return pages


def plane_index(starts):
    """For planes 0 to 17, how many ranges start before the plane."""
    return [bisect.bisect_left(starts, plane << 16) for plane in range(18)]


def emit_ranges(out, name, starts, ctype, values, per_line=12):
    if starts[0] != 0:
        raise SystemExit(f"{name}: a range table must start at U+0000")
    emit_array(out, "std::uint16_t", name + "_starts", [s & 0xFFFF for s in starts], per_line=16)
    emit_array(out, "std::uint16_t", name + "_pages", page_index(starts), per_line=16)
    emit_array(out, "std::uint16_t", name + "_planes", plane_index(starts), per_line=18)
    emit_array(out, ctype, name + "_values", values, per_line)


def emit_array(out, ctype, name, values, per_line=12):
    out.append(f"extern const {ctype} {name}[] = {{")
    for i in range(0, len(values), per_line):
        out.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    out.append("};")
    out.append(f"extern const std::size_t {name}_size = {len(values)};")
    out.append("")


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    data_dir, output = sys.argv[1], sys.argv[2]

    rows = idna_rows(data_dir)
    category, ccc, decomposition = unicode_data(data_dir)
    # Mapped and ignored code points never reach normalization (the mapping
    # step replaces them, and a Punycode label holding one fails on its
    # status), so their decompositions are left out of the table.
    replaced = {c for first, last, status, _ in rows if status in ("mapped", "ignored")
                for c in range(first, last + 1)}
    exclusions = {code_range(fields[0])[0]
                  for fields in data_lines(data_dir, "CompositionExclusions.txt")}

    # The mapping and the label checks take ASCII without a lookup: upper case
    # letters map to lower case, all else is valid.
    for first, last, status, mapping in rows:
        for c in range(first, min(last + 1, 0x80)):
            upper = ord("A") <= c <= ord("Z")
            if (status, mapping) != (("mapped", [c + 32]) if upper else ("valid", None)):
                raise SystemExit(f"ASCII U+{c:04X} is {status} in the IDNA table")

    # The mapping step stops at the first disallowed code point, and labels
    # that did not go through NFC skip the status check: both hold because
    # every mapping yields valid or deviation code points only, and no
    # composition turns a disallowed code point into an allowed one.
    allowed = {c for first, last, status, _ in rows if status in ("valid", "deviation")
               for c in range(first, last + 1)}
    for first, last, status, mapping in rows:
        if status == "mapped" and not all(x in allowed for x in mapping):
            raise SystemExit(f"U+{first:04X} maps to a code point that is not valid")

    # The IDNA table and the character data must be of one Unicode version:
    # a table that lets through a code point the character data does not
    # know was made for a later version.
    for first, last, status, _ in rows:
        if status != "disallowed":
            for c in range(first, last + 1):
                if c not in category:
                    raise SystemExit(f"U+{c:04X} is {status} in the IDNA table but "
                                     "unassigned in UnicodeData.txt: versions differ")

    # Primary composites: canonical pairs that are not excluded, not
    # singletons and do not start with a non-starter.
    compositions = {}
    for cp, mapping in decomposition.items():
        if len(mapping) == 2 and cp not in exclusions and ccc.get(mapping[0], 0) == 0 and \
                ccc.get(cp, 0) == 0:
            compositions[(mapping[0], mapping[1])] = cp
    seconds = {b for (_, b) in compositions}

    bidi = property_values(data_dir, "DerivedBidiClass.txt", BIDI_CLASSES)
    rtl = {cp for cp, v in bidi.items() if BIDI_CLASSES[v] in ("R", "AL", "AN")}

    # NFC keeps a mapped name valid and keeps its right-to-left text (the
    # mapping step's flags hold after it): a composite is valid exactly when
    # its parts are, a valid code point decomposes into valid ones, and a
    # code point is right-to-left exactly when a part of its decomposition is.
    for (a, b), composite in compositions.items():
        if (composite in allowed) != (a in allowed and b in allowed):
            raise SystemExit(f"U+{composite:04X} and its parts differ in validity")
    for cp in decomposition:
        full = full_decomposition(cp, decomposition)
        if cp in allowed and not all(x in allowed for x in full):
            raise SystemExit(f"valid U+{cp:04X} decomposes into code points that are not")
        if (cp in rtl) != any(x in rtl for x in full):
            raise SystemExit(f"U+{cp:04X} and its decomposition differ in direction")
    composes_back = set(compositions.values())

    # A code point that can change under NFC, or make a neighbour change: a
    # non-starter, something that composes with what precedes it, or a
    # decomposable code point that does not compose back. Text free of these
    # is already in NFC.
    unsafe = set(ccc) | seconds | set(range(0x1161, 0x1176)) | set(range(0x11A8, 0x11C3))
    unsafe |= {cp for cp in decomposition if cp not in composes_back}

    idna_starts, idna_values, idna_pool = idna_table(rows, unsafe, rtl)

    decomp_keys = sorted(cp for cp in decomposition if cp not in replaced)
    decomposes = set(decomp_keys)
    # Per code point: the combining class in the low byte, then flags that
    # spare the normalizer its searches (see src/url/unicode_tables.cpp).
    hangul_seconds = set(range(0x1161, 0x1176)) | set(range(0x11A8, 0x11C3))
    nfc_props = {}
    for cp in set(ccc) | unsafe | decomposes | seconds | hangul_seconds:
        nfc_props[cp] = (ccc.get(cp, 0) | (0x100 if cp in unsafe else 0) |
                         (0x200 if cp in decomposes else 0) |
                         (0x400 if cp in seconds or cp in hangul_seconds else 0))
    nfc_starts, nfc_values = ranges_from(nfc_props, 0)
    # The lookups answer below U+0300 without the table.
    if min(cp for cp, v in nfc_props.items() if v & 0x5FF) < 0x300 or min(nfc_props) < 0xC0:
        raise SystemExit("the shortcuts for code points below U+0300 no longer hold")

    decomp_values, decomp_pool = [], []
    for cp in decomp_keys:
        full = full_decomposition(cp, decomposition)
        decomp_values.append((len(decomp_pool) << 5) | len(full))
        decomp_pool.extend(full)
    comp_keys = sorted(compositions)
    comp_pairs = [(a << 21) | b for (a, b) in comp_keys]
    comp_values = [compositions[k] for k in comp_keys]

    marks = {cp: 1 for cp, cat in category.items() if cat in ("Mn", "Mc", "Me")}
    mark_starts, mark_values = ranges_from(marks, 0)
    bidi_starts, bidi_values = ranges_from(bidi, 0)
    join_starts, join_values = ranges_from(
        property_values(data_dir, "DerivedJoiningType.txt", JOINING_TYPES), 0)

    out = [
        "// Generated by tools/unicode/generate_idna_tables.py from the Unicode data",
        "// in tools/unicode/data. Do not edit.",
        "",
        "#include <cstddef>",
        "#include <cstdint>",
        "",
        f"// Page indexes cover code points below U+{PAGED_LIMIT:04X}.",
        "namespace tovi::url::unicode_data {",
        "",
        f"extern const std::uint32_t paged_limit = {PAGED_LIMIT};",
        "",
    ]
    emit_ranges(out, "idna", idna_starts, "std::uint32_t", idna_values)
    emit_array(out, "char32_t", "idna_pool", idna_pool)
    emit_ranges(out, "nfc", nfc_starts, "std::uint16_t", nfc_values)
    emit_array(out, "std::uint32_t", "decomposition_keys", decomp_keys)
    emit_array(out, "std::uint32_t", "decomposition_values", decomp_values)
    emit_array(out, "char32_t", "decomposition_pool", decomp_pool)
    emit_array(out, "std::uint64_t", "composition_keys", comp_pairs, per_line=6)
    emit_array(out, "char32_t", "composition_values", comp_values)
    emit_ranges(out, "mark", mark_starts, "std::uint8_t", mark_values, per_line=24)
    emit_ranges(out, "bidi", bidi_starts, "std::uint8_t", bidi_values, per_line=24)
    emit_ranges(out, "joining", join_starts, "std::uint8_t", join_values, per_line=24)
    out.append("}  // namespace tovi::url::unicode_data")
    text = "\n".join(out) + "\n"

    # Replaced whole, so an interrupted run leaves no half-written tables.
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, output)


if __name__ == "__main__":
    main()
