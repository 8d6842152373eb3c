#!/usr/bin/env python3
"""Writes a ship or station terrain file ("shipterr", version 4) from a readable description.

    tools/shipterr/make-shipterr.py tools/shipterr/settler-shuttle.txt data/ships/settler-shuttle.shipterr
    tools/shipterr/make-shipterr.py tools/shipterr/station-small.txt data/station_small

The description has one line per record or fill (blank lines and text after '#' are ignored):

    <kind> <name> <x> <y> <z> <size x> <size y> <size z> [side]
    fill <block value> <x> <y> <z> <size x> <size y> <size z>
    model <item id> <x> <y> <z> [state]

in terrain cells (two to a world unit). Record kinds: character (where a new character
stands; in a station, where an NPC of the station's spawn table of that name stands), spawn,
opening (a door that reaches 35 cells out of the hull on its side, where a start vehicle
stands), centre or entry (the point of the interior at the ship's position), volume (a box of
the hull), or a number 0-7. Sides of a record: -x, +x, -y, +y, -z, +z.

A fill sets a box of cells to a block value (decimal or 0x...; 0x20000001 is solid block 1).
A model places the model item of that id with its origin in the cell (model index 0, state word
0 unless given).
Fills are cut along the chunks (128 x 128 cell columns, keyed by their first world unit) and
their sections (128 cells high) and written, in description order, as the box fills of each
chunk's data block; the chunk directory follows the records and the blocks follow it. The
header's chunk count is the number of chunks written; a chunk's models follow its sections. No
special cells.
"""
import struct
import sys

KINDS = {"character": 0, "spawn": 1, "opening": 3, "centre": 5, "entry": 5, "volume": 6}
SIDES = {"-x": 0, "+x": 1, "-y": 2, "+y": 3, "-z": 4, "+z": 5}
SECTIONS = 32


def parse(path):
    records, fills, models = [], [], []
    with open(path, encoding="utf-8") as description:
        for number, line in enumerate(description, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] == "model":
                if len(words) not in (5, 6):
                    sys.exit(f"{path}:{number}: expected: model itemId x y z [state]")
                item, x, y, z = (int(v, 0) for v in words[1:5])
                state = int(words[5], 0) if len(words) == 6 else 0
                models.append((item, x, y, z, state))
                continue
            if words[0] == "fill":
                if len(words) != 8:
                    sys.exit(f"{path}:{number}: expected: fill value x y z sizeX sizeY sizeZ")
                value = int(words[1], 0)
                x, y, z, sx, sy, sz = (int(v) for v in words[2:8])
                if min(sx, sy, sz) <= 0 or y < 0 or y + sy > 128 * SECTIONS:
                    sys.exit(f"{path}:{number}: a fill needs positive sizes and heights 0 to 4095")
                fills.append((value, x, y, z, sx, sy, sz))
                continue
            if len(words) not in (8, 9):
                sys.exit(f"{path}:{number}: expected: kind name x y z sizeX sizeY sizeZ [side]")
            kind = KINDS[words[0]] if words[0] in KINDS else int(words[0])
            if len(words) == 9:
                kind |= SIDES[words[8]] << 3
            x, y, z = (int(v) for v in words[2:5])
            sx, sy, sz = (int(v) for v in words[5:8])
            records.append((words[1].encode("utf-8"), x, y, z, sx, sy, sz, kind))
    return records, fills, models


def pieces(start, size):
    """Cuts the cells start .. start + size - 1 at multiples of 128: (block index, first local, count)."""
    at, end = start, start + size
    while at < end:
        block = at // 128
        stop = min(end, (block + 1) * 128)
        yield block, at - block * 128, stop - at
        at = stop


def chunk_blocks(fills, models):
    """Per chunk key (x, z in world units), its 32 sections' box fills in description order."""
    chunks = {}
    for item, x, y, z, state in models:
        chunks.setdefault(((x // 128) * 64, (z // 128) * 64), [[] for _ in range(SECTIONS)])
    for value, x, y, z, sx, sy, sz in fills:
        for cx, lx, nx in pieces(x, sx):
            for section, ly, ny in pieces(y, sy):
                for cz, lz, nz in pieces(z, sz):
                    key = (cx * 64, cz * 64)
                    sections = chunks.setdefault(key, [[] for _ in range(SECTIONS)])
                    # Start coordinates count from 1 within the section.
                    sections[section].append((value, lx + 1, ly + 1, lz + 1, nx, ny, nz))
    return chunks


def block_bytes(sections, models):
    out = bytearray()
    for fills in sections:
        out += struct.pack(">I", len(fills))
        for fill in fills:
            out += struct.pack(">IBBBBBB", *fill)
        out += struct.pack(">I", 0)  # no special cells
    out += struct.pack(">I", len(models))
    for item, x, y, z, state in models:
        out += struct.pack(">qiiqQQ", x, 0, y, z, item, state)
    return bytes(out)


def write(records, fills, models, path):
    chunks = chunk_blocks(fills, models)
    out = bytearray(b"shipterr")
    out += struct.pack(">IQQ", 4, len(chunks), len(records))
    for name, x, y, z, sx, sy, sz, kind in records:
        out += struct.pack(">qqqQQQBQ", x, y, z, sx, sy, sz, kind, len(name)) + name
    def models_of(key):
        return [m for m in models if ((m[1] // 128) * 64, (m[3] // 128) * 64) == key]

    blocks = [(key, block_bytes(chunks[key], models_of(key))) for key in sorted(chunks)]
    at = len(out) + 40 * len(blocks)
    for (x, z), data in blocks:
        out += struct.pack(">qqQQQ", x, z, at, len(data), 0)
        at += len(data)
    for _, data in blocks:
        out += data
    with open(path, "wb") as target:
        target.write(out)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    write(*parse(sys.argv[1]), sys.argv[2])
