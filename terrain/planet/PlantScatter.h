#pragma once
// Putting plants and small models on the ground of a section being generated, and the small
// cell helpers of the generation buffer that this and the structure code use. The placement
// takes all its randomness from its caller, so a planet and a position fix the result. Called
// on the thread that fills the buffer; it writes only into the buffer (and its lower neighbour).
#include <array>
#include <cstdint>
#include <functional>
#include <set>

#include "core/SharedPointer.h"
#include "terrain/TerrainRecords.h"

class Terrain;

class Item;

/// Whether nothing is pending at a local cell of the buffer: it neither awaits a block update
/// nor holds a special cell of its own.
bool IsCellFree(const TerrainRecords::FullChunk_t& section, TerrainRecords::LocalCell_t cell);
/// The lowest clear bit (0 to 255, bit p being bit p mod 64 of word p / 64), or -1 when all are set.
int32_t FindFirstFreeIndex256(const std::array<uint64_t, 4>& words);
/// Sets bits 13 to 20 of `value` (a cell's ore or content byte) to `byte`; keeps the others.
inline void SetBlockBits13To20(uint32_t& value, uint8_t byte) {
    value = (value & ~(uint32_t(0xFF) << 13)) | uint32_t(byte) << 13;
}

/// The ground of a column of the section (local x, z) as the absolute row above it, or
/// kNoGround where the item may not stand.
using GroundHeightSource_t = std::function<uint16_t(uint8_t, uint8_t)>;
inline constexpr uint16_t kNoGround = 0xFFFF;

/// What a plant's or model's placement takes from its caller.
struct PlantPlacement_t {
    uint16_t x = 0, y = 0, z = 0;             ///< the foot cell: x and z local (0 to 127), y absolute
    const std::set<uint64_t>* allowedGround = nullptr; ///< ground item ids; null or empty: any ground
    uint64_t* randomState = nullptr;          ///< the caller's xorshift state, advanced by plants
    double u = 0.0;                           ///< in [0, 1): a plant's height, a model's shift
    uint64_t modelSeed = 0;                   ///< a model's rotation and state bits
    uint16_t waterLevel = 0;                  ///< the planet type's ground height
    GroundHeightSource_t groundHeight;        ///< asked for every column of a model's footprint
};

/// Puts the plant or model `item` standing on the cell below the foot into `section` (cells
/// below the section's first row go to its linked lower section): a plant as entries in the
/// buffer's model index on every cell it occupies, a model through PlaceGeneratedModels. False,
/// with the buffer unchanged, when it does not fit: outside the section, wrong ground, cells
/// that are not free or hold ground (liquid only for liquid plants), too many overlapping
/// entries, uneven ground for a model that may not sink in, a model file that cannot be loaded.
bool PlacePlantInChunk(const Terrain& terrain, const SharedPointer<const Item>& item, const PlantPlacement_t& placement,
                       TerrainRecords::FullChunk_t& section);

class HeightMap;

/// Whether `item` (a plant or a model) fits at the cell `position` while a big chunk is
/// generated; for a model it also files the model's box in `bigChunk`'s placed-box index (a
/// plain box, mask 512) standing on the lowest column of its footprint. `occupied`: something
/// is there already, which only an item that allows overlap accepts. `orientation` bits 0-1
/// turn the model; `u` >= 0.5 shifts a model that allows it by a cell in x and z. Refuses a model
/// whose file cannot be loaded, whose footprint leaves the chunk or finds a column without
/// ground (0xFFFE) or uneven ground it may not sink into, and liquid items without enough water.
bool ReservePlantSpace(const Terrain& terrain, const SharedPointer<const Item>& item, bool occupied,
                       const TerrainRecords::Cell_t& position, double u, uint64_t orientation, uint16_t waterLevel,
                       TerrainRecords::BigChunkContainer_t& bigChunk, const HeightMap& heights);
