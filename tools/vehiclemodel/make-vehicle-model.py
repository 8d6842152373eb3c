#!/usr/bin/env python3
"""Writes a block model file ("3dmodexp", version 4) of a vehicle, an NPC species or a placeable
item from a readable description.

    tools/vehiclemodel/make-vehicle-model.py tools/vehiclemodel/settler-shuttle.txt data/vehicles/settler-shuttle.3dmodexp
    tools/vehiclemodel/make-vehicle-model.py tools/speciesmodel/station-guard.txt data/species/station-guard.3dmodexp
    tools/vehiclemodel/make-vehicle-model.py tools/vehiclemodel/camp-stool.txt data/models/camp_stool.3dmodexp

The description has one record per line (blank lines and text after '#' are ignored):

    extents <x> <y> <z>      half extents of the vehicle or creature in world units (one line, required)
    part <name>              a named part (a seat, a door); no boxes and no cells yet

The cell bounds in the header are the extents in quarter-unit cells, from -x,0,-z to +x,2y,+z.
"""
import math
import struct
import sys


def parse(path):
    extents, parts = None, []
    with open(path, encoding="utf-8") as description:
        for number, line in enumerate(description, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] == "extents" and len(words) == 4:
                extents = tuple(float(v) for v in words[1:4])
            elif words[0] == "part" and len(words) == 2:
                parts.append(words[1].encode("utf-8"))
            else:
                sys.exit(f"{path}:{number}: expected 'extents x y z' or 'part name'")
    if extents is None:
        sys.exit(f"{path}: no 'extents' line")
    return extents, parts


def write(extents, parts, path):
    cells = [math.ceil(v * 4) for v in extents]
    low = (-cells[0], 0, -cells[2])
    high = (cells[0], 2 * cells[1], cells[2])
    out = bytearray(b"3dmodexp")
    out += struct.pack(">I", 4)
    out += struct.pack(">III", len(parts), 0, 0)
    out += struct.pack(">qqq", *low) + struct.pack(">qqq", *high)
    out += struct.pack(">ddd", *extents)
    for name in parts:
        # Records, second records, width, height: all zero, so no cell data follows the name.
        out += struct.pack(">IIIII", 0, 0, 0, 0, len(name)) + name
    with open(path, "wb") as target:
        target.write(out)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    write(*parse(sys.argv[1]), sys.argv[2])
