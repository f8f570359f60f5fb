#!/usr/bin/env python3
"""Checks the source tree against the layout map in README.md.

The map's lines read "src/<room>/ -> <room>/ <room>/ ...  description"; the
rooms after the arrow, up to the first gap of two spaces, are the ones the
room may include (base/ always may). A room's line comes before the lines of
every room it uses, so an arrow never points back up and no circle can form.
This script fails when a source file includes a room its line does not name,
when a line names a room nothing includes (the map would no longer be true),
when a room is missing from the map, or when an arrow points up.

Usage: check_layout.py <source root>
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
ALWAYS = {"base"}


def read_map(readme: str):
    """The rooms in map order, and the rooms each one may use."""
    section = readme.split("## Layout", 1)[1]
    block = section.split("```", 2)[1]
    order, allowed = [], {}
    for line in block.splitlines():
        if not line.startswith("src/"):
            continue
        head, arrow, rest = line.partition("->")
        if not arrow:
            # A line of leaves: "src/net/ url/ os/    leaves".
            names = re.split(r"\s{2,}", line.strip())[0].split()
            for name in names:
                room = name.removeprefix("src/").rstrip("/")
                order.append(room)
                allowed[room] = set()
            continue
        room = head.strip().removeprefix("src/").rstrip("/")
        targets = re.split(r"\s{2,}", rest.strip())[0] if rest.strip() else ""
        if rest.startswith("  ") or not rest.strip():
            targets = ""  # "->   description": the room uses nothing
        order.append(room)
        allowed[room] = {t.rstrip("/") for t in targets.split()}
    return order, allowed


def room_of(path: pathlib.Path, src: pathlib.Path, rooms) -> str:
    parts = path.relative_to(src).parts
    if len(parts) == 1:
        return parts[0]  # main.cpp
    # The deepest room the map names ("shell/gtk" before "shell").
    for depth in range(len(parts) - 1, 0, -1):
        candidate = "/".join(parts[:depth])
        if candidate in rooms:
            return candidate
    return parts[0]


def included_room(include: str, rooms) -> str | None:
    parts = include.split("/")
    if len(parts) < 2:
        return None  # a header beside the file
    for depth in range(len(parts) - 1, 0, -1):
        candidate = "/".join(parts[:depth])
        if candidate in rooms:
            return candidate
    return parts[0]


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    src = root / "src"
    order, allowed = read_map((root / "README.md").read_text())
    rooms = set(order)
    faults = []

    used = {room: set() for room in rooms}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        room = room_of(path, src, rooms)
        if room not in rooms:
            faults.append(f"{path.relative_to(root)}: room {room}/ is not in the layout map")
            continue
        for include in INCLUDE.findall(path.read_text(errors="replace")):
            target = included_room(include, rooms)
            if target is None or target == room or target in ALWAYS:
                continue
            used[room].add(target)
            if target not in allowed[room]:
                faults.append(f"{path.relative_to(root)} includes {include}: "
                              f"{room}/ may not use {target}/ by the layout map")

    position = {room: i for i, room in enumerate(order)}
    for room in order:
        for target in sorted(allowed[room]):
            if target not in rooms:
                faults.append(f"{room}/ -> {target}/: no such room in the map")
            elif position[target] <= position[room]:
                faults.append(f"{room}/ -> {target}/ points back up the map")
            elif target not in used[room]:
                faults.append(f"{room}/ -> {target}/ is in the map but nothing in "
                              f"{room}/ includes {target}/")

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
