#pragma once
// Ship terrain files and ship data folders for the ship tests, written byte by byte.
#include <cstdint>
#include <string>
#include <vector>

#include "core/ByteWriter.h"

using Network::ByteWriter;
#include "tests/support/TempFolder.h"

/// One record of a version-4 terrain file.
struct ShipTerrainRecordSpec {
    int64_t x = 0, y = 0, z = 0;
    uint64_t sx = 1, sy = 1, sz = 1;
    uint8_t kind = 0;
    std::string name;
    uint64_t declaredLength = ~uint64_t{0}; ///< the name's length unless set
};

/// A "shipterr" file: magic, version, 8 unread bytes, `count` (the number of records unless
/// given), then the records in the version's form (versions below 4 keep only x, y, z).
inline std::string ShipTerrainBytes(uint32_t version, const std::vector<ShipTerrainRecordSpec>& records,
                                    uint64_t count = ~uint64_t{0}) {
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.Bytes("shipterr", 8).Put(version).Put(uint64_t{0}).Put(count == ~uint64_t{0} ? uint64_t(records.size()) : count);
    for (const ShipTerrainRecordSpec& r : records) {
        w.Put(r.x).Put(r.y).Put(r.z);
        if (version < 4)
            continue;
        w.Put(r.sx).Put(r.sy).Put(r.sz).Put(r.kind);
        w.Put(r.declaredLength == ~uint64_t{0} ? uint64_t(r.name.size()) : r.declaredLength);
        w.Bytes(r.name.data(), r.name.size());
    }
    return std::string(out.begin(), out.end());
}

/// The smallest usable terrain file: one volume, an entry point, the character's spawn point
/// (kind 0, named "Bridge") and a kind-3 opening named "Hangar".
inline std::string SmallShipTerrain() {
    return ShipTerrainBytes(4, {{-8, 0, -8, 16, 12, 16, 6, "Hull"},
                                {0, 2, 0, 2, 2, 2, 5, "Entry"},
                                {2, 2, 4, 2, 4, 2, 0, "Bridge"},
                                {-4, 2, -6, 4, 4, 4, 3 | (4 << 3), "Hangar"}});
}
