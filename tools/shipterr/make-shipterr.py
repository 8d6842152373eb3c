#!/usr/bin/env python3
"""Writes a ship terrain file ("shipterr", version 4) from a readable description.

    tools/shipterr/make-shipterr.py tools/shipterr/settler-shuttle.txt data/ships/settler-shuttle.shipterr

The description has one record per line (blank lines and text after '#' are ignored):

    <kind> <name> <x> <y> <z> <size x> <size y> <size z> [side]

in terrain cells. Kinds: character (where a new character stands), spawn, opening (a door that
reaches 35 cells out of the hull on its side, where a start vehicle stands), entry (the point
of the interior at the ship's position), volume (a box of the hull), or a number 0-7. Sides of
an opening: -x, +x, -y, +y, -z, +z. The header's eight bytes after the version are written as
zero; no block data follows the records yet.
"""
import struct
import sys

KINDS = {"character": 0, "spawn": 1, "opening": 3, "entry": 5, "volume": 6}
SIDES = {"-x": 0, "+x": 1, "-y": 2, "+y": 3, "-z": 4, "+z": 5}


def parse(path):
    records = []
    with open(path, encoding="utf-8") as description:
        for number, line in enumerate(description, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if len(words) not in (8, 9):
                sys.exit(f"{path}:{number}: expected: kind name x y z sizeX sizeY sizeZ [side]")
            kind = KINDS[words[0]] if words[0] in KINDS else int(words[0])
            if len(words) == 9:
                kind |= SIDES[words[8]] << 3
            x, y, z = (int(v) for v in words[2:5])
            sx, sy, sz = (int(v) for v in words[5:8])
            records.append((words[1].encode("utf-8"), x, y, z, sx, sy, sz, kind))
    return records


def write(records, path):
    out = bytearray(b"shipterr")
    out += struct.pack(">IQQ", 4, 0, len(records))
    for name, x, y, z, sx, sy, sz, kind in records:
        out += struct.pack(">qqqQQQBQ", x, y, z, sx, sy, sz, kind, len(name)) + name
    with open(path, "wb") as target:
        target.write(out)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    write(parse(sys.argv[1]), sys.argv[2])
