#pragma once
// The "shipterr" file of a ship's or a station's interior: its header, its named records (read
// alike by the ship types and by the interior terrains) and the stored content of one chunk.
// Every reading is bounded by the bytes the file holds: a declared count sizes nothing.
// Pure functions of their arguments, safe from any thread.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/TerrainModelPosition.h"
#include "core/Vector.h"
#include "terrain/TerrainRecords.h"
#include "universe/SpaceShipType.h"

/// The fixed start of the file: magic, version, chunk directory entry count, record count.
struct ShipTerrainHeader_t {
    static constexpr uint64_t kBytes = 28;
    uint32_t version = 0;
    uint64_t entryCount = 0;
    uint64_t recordCount = 0;
};

/// Reads the 28 header bytes at the stream's position. False for a short header, a wrong magic
/// or a version below 2.
bool ReadShipTerrainHeader(std::istream& in, ShipTerrainHeader_t& header);

/// Reads the named records that follow the header into `points`, the first record of a name
/// winning. The first record or name that the file does not hold whole ends the list. Versions
/// 2 and 3 hold positions only: their records are "SpawnPoint_<index>", size (1, 4, 1), kind 0x28.
void ReadShipTerrainRecords(std::istream& in, const ShipTerrainHeader_t& header,
                            std::map<std::string, ShipTerrainPoint>& points);

/// How far an opening (kind 3) reaches out of the object on its side, in cells.
inline constexpr int64_t kShipOpeningReach = 35;

/// Merges the box of a volume (kind 6), or of an opening (kind 3) grown by kShipOpeningReach on
/// its side, into the cell bounds; other kinds change nothing.
void ExtendShipTerrainBounds(const ShipTerrainPoint& point, VECTOR3<int64_t>& lo, VECTOR3<int64_t>& hi);

/// The stored content of one chunk, as its data block holds it.
struct ShipTerrainChunkData_t {
    /// A box of cells of one section set to one value. Start coordinates count from 1 (0 names
    /// no cell).
    struct BoxFill_t {
        uint32_t value = 0;
        uint8_t x = 0, y = 0, z = 0;
        uint8_t sizeX = 0, sizeY = 0, sizeZ = 0;
        friend bool operator==(const BoxFill_t&, const BoxFill_t&) = default;
    };
    /// A cell with a value of its own; the four bytes after the value are zero from the file.
    struct SpecialCell_t {
        uint32_t value = 0;
        std::array<uint8_t, 4> extra{};
        friend bool operator==(const SpecialCell_t&, const SpecialCell_t&) = default;
    };
    using SpecialCells_t = std::map<TerrainRecords::LocalCell_t, SpecialCell_t>;
    /// A placed model as the file stores it; `data` only when its full length is present.
    struct ModelRecord_t {
        TerrainModelPosition_t position;
        uint64_t itemId = 0;
        uint64_t value = 0;
        std::vector<uint8_t> data;
    };

    std::array<std::vector<BoxFill_t>, TerrainRecords::kSectionCount> boxFills;
    /// The first value of a cell stays.
    std::array<SpecialCells_t, TerrainRecords::kSectionCount> specialCells;
    std::vector<ModelRecord_t> models;
};

/// Parses one chunk's data block. Reading stops at the first value the block does not hold
/// whole; what was read so far stays. Special cells at a coordinate of 128 or more are dropped.
/// `version5`: the block starts with a 32-bit value the server does not use.
void ParseShipTerrainChunk(std::span<const uint8_t> block, bool version5, ShipTerrainChunkData_t& out);

/// The largest chunk data block read; a directory entry naming a longer one is refused.
inline constexpr uint64_t kMaxShipTerrainChunkBytes = 64ull << 20;

/// Where a chunk's block lies in the file.
struct ShipTerrainChunkPlace_t {
    uint64_t offset = 0;
    uint64_t length = 0;
};
enum class EShipTerrainChunkLookup {
    Found,   ///< `place` names a block that lies inside the file
    Missing, ///< no entry for the key (or the directory is unreadable)
    Refused, ///< the entry's block leaves the file or exceeds kMaxShipTerrainChunkBytes
};
/// Walks the chunk directory at `dataOffset` (`header.entryCount` entries of 32 bytes in
/// version 2, 40 later) for the first entry of `key`; `fileSize` bounds the block it names.
EShipTerrainChunkLookup FindShipTerrainChunk(std::istream& in, const ShipTerrainHeader_t& header, int64_t dataOffset,
                                             const TerrainRecords::ChunkKey_t& key, uint64_t fileSize,
                                             ShipTerrainChunkPlace_t& place);
