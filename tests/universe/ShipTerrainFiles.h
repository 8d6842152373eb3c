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

/// An unnamed one-cell record at a position (what files before version 4 hold).
inline ShipTerrainRecordSpec ShipTerrainRecordAt(int64_t x, int64_t y, int64_t z) {
    ShipTerrainRecordSpec record;
    record.x = x;
    record.y = y;
    record.z = z;
    return record;
}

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

/// One section of a chunk block: its box fills (value, start x, y, z, size x, y, z) and its
/// cells of their own (x, y, z, value).
struct ShipChunkSectionSpec {
    struct Fill {
        uint32_t value = 0;
        uint8_t x = 1, y = 1, z = 1, sx = 1, sy = 1, sz = 1;
    };
    struct Cell {
        uint8_t x = 0, y = 0, z = 0;
        uint32_t value = 0;
    };
    std::vector<Fill> fills;
    std::vector<Cell> cells;
};

/// A model record of a chunk block; bit 18 of `value` writes `declaredLength` (the data's length
/// unless set) and `data`.
struct ShipChunkModelSpec {
    int64_t x = 0;
    int32_t index = 0, y = 0;
    int64_t z = 0;
    uint64_t itemId = 0, value = 0;
    std::vector<uint8_t> data;
    uint64_t declaredLength = ~uint64_t{0};
};

/// A chunk data block: the leading value of version 5 when `version5`, the 32 sections (those
/// not given are empty), the model count and the models.
inline std::vector<uint8_t> ShipChunkBlock(bool version5, const std::vector<std::pair<int, ShipChunkSectionSpec>>& sections,
                                           const std::vector<ShipChunkModelSpec>& models = {}) {
    std::vector<uint8_t> out;
    ByteWriter w(out);
    if (version5)
        w.Put(uint32_t{0xABCD});
    for (int s = 0; s < 32; ++s) {
        ShipChunkSectionSpec section;
        for (const auto& [index, given] : sections)
            if (index == s)
                section = given;
        w.Put(uint32_t(section.fills.size()));
        for (const auto& f : section.fills)
            w.Put(f.value).Put(f.x).Put(f.y).Put(f.z).Put(f.sx).Put(f.sy).Put(f.sz);
        w.Put(uint32_t(section.cells.size()));
        for (const auto& c : section.cells)
            w.Put(c.x).Put(c.y).Put(c.z).Put(c.value);
    }
    w.Put(uint32_t(models.size()));
    for (const auto& m : models) {
        w.Put(m.x).Put(m.index).Put(m.y).Put(m.z).Put(m.itemId).Put(m.value);
        if (m.value & (1ull << 18)) {
            w.Put(m.declaredLength == ~uint64_t{0} ? uint64_t(m.data.size()) : m.declaredLength);
            w.Bytes(m.data.data(), m.data.size());
        }
    }
    return out;
}

/// A directory entry and its block; `offset` and `length` are the block's own unless set.
struct ShipChunkEntrySpec {
    int64_t x = 0, z = 0;
    std::vector<uint8_t> block;
    uint64_t offset = ~uint64_t{0};
    uint64_t length = ~uint64_t{0};
};

/// A "shipterr" file with its records, then the chunk directory (32-byte entries in version 2,
/// 40 later), then the blocks in entry order.
inline std::string ShipTerrainWithChunks(uint32_t version, const std::vector<ShipTerrainRecordSpec>& records,
                                         const std::vector<ShipChunkEntrySpec>& entries) {
    std::string head = ShipTerrainBytes(version, records);
    std::vector<uint8_t> out(head.begin(), head.end());
    for (int i = 0; i < 8; ++i)
        out[size_t(12 + i)] = uint8_t(uint64_t(entries.size()) >> (56 - 8 * i));
    const uint64_t entryBytes = version >= 3 ? 40 : 32;
    uint64_t at = out.size() + entryBytes * entries.size();
    ByteWriter w(out);
    for (const auto& e : entries) {
        w.Put(e.x).Put(e.z).Put(e.offset == ~uint64_t{0} ? at : e.offset);
        w.Put(e.length == ~uint64_t{0} ? uint64_t(e.block.size()) : e.length);
        if (version >= 3)
            w.Put(uint64_t{0});
        at += e.block.size();
    }
    for (const auto& e : entries)
        w.Bytes(e.block.data(), e.block.size());
    return std::string(out.begin(), out.end());
}
