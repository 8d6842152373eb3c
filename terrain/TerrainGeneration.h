#pragma once
// What chunk generation works with: the generation buffer of one section, the scratch each
// generating thread keeps, the rules of blocks that change over time and the objects the
// generator creates with a section.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainSection.h"
#include "terrain/SpecialBlocks.h"

class Terrain;
class TerrainEffect;

/// An object a terrain kind's generator creates with a section and leaves to the phase copy,
/// which keeps it while the copy lives (the terrain's NPC tick visits those of a copy).
// No generator makes one: a planet section's terrain objects stay records of the chunk content,
// which sends them to clients itself (terrain/planet/GeneratedObjects.h), and no other terrain
// kind generates objects of its own, so the base carries nothing.
struct TerrainRecords::GeneratedObject_t {
    virtual ~GeneratedObject_t() = default;
};

/// The generation buffer of one section: cell (x, y, z) local at x x 16384 + y x 128 + z.
struct TerrainRecords::FullChunk_t {
    static constexpr size_t kCellCount = size_t(kSectionCells) * kSectionCells * kSectionCells;
    static constexpr size_t IndexOf(LocalCell_t c) { return size_t(c.x) * 16384 + size_t(c.y) * 128 + c.z; }
    /// Model state bit 33: a generated model that others may be placed over (and that may be
    /// placed over others).
    static constexpr uint64_t kReplaceableModelState = uint64_t(1) << 33;

    // Out of line: the terrain effects it holds are only declared here.
    FullChunk_t();
    ~FullChunk_t();
    FullChunk_t(FullChunk_t&&) noexcept;
    FullChunk_t& operator=(FullChunk_t&&) noexcept;

    /// Removes from the buffer every model that covers the cell, except those whose entries
    /// carry the keep bit (anchor bit 28) unless `force`. A cell outside the section changes
    /// nothing.
    void RemoveModelsAt(LocalCell_t cell, bool force);
    /// Removes the model at `position` through its footprint: its entries at the footprint's
    /// cells inside this buffer's section, the model bits of cells left without an entry, and its
    /// description; the same in the buffer of the section right below (`below`) when it is
    /// linked. False, nothing changed, when the buffer holds no description of the model (as for
    /// entries merged from a section's stored index), or when `onlyReplaceable` and the model
    /// lacks kReplaceableModelState.
    bool RemoveModel(const TerrainModelPosition_t& position, bool onlyReplaceable);

    /// The ore of the section as the terrain rolls it at its usual density, rolled on the first
    /// call (needs `terrain` and `bigChunk`); the same map afterwards.
    const RolledContent_t& GetRolledContent();
    /// Keeps the effect with the section when its position lies in [origin, origin + 64) on
    /// every axis; false (not kept) otherwise or for an empty pointer.
    bool AddTerrainEffectIfInside(const SharedPointer<TerrainEffect>& effect);

    /// Hands `rule` to the terrain cell origin x 2 + `local` (wrapped by the buffer's terrain when
    /// it has one; `local` may lie outside the section). The buffer owns the rule until the
    /// finished section inserts it.
    void AddSpecialBlock(const Cell_t& local, std::unique_ptr<SpecialBlock_t> rule);

    /// `below` while it holds the section right below this one; null otherwise.
    FullChunk_t* SectionBelow() const;

    std::vector<uint32_t> cells;
    ModelIndex_t modelIndex;
    ModelMap_t models;
    std::unordered_map<LocalCell_t, bool, LocalCellHash> removedModelCells;
    Cell_t origin;
    Terrain* terrain = nullptr; // set before models are removed: it wraps their positions
    FullChunk_t* below = nullptr;
    // What the generator may read while it fills the buffer.
    PhaseChunkContainer_t* copy = nullptr;
    const PhaseSet_t* phaseIds = nullptr;
    BigChunkContainer_t* bigChunk = nullptr;
    const std::map<TerrainModelPosition_t, ModelStateOverride_t, TerrainModelPositionLess>* storedModelStates = nullptr;
    uint32_t storedModelStatesVersion = 0; ///< the version of the chunk file they were read from
    // What the generator leaves for finishing the section.
    bool uniform = false; // no per-cell encoding needed
    std::set<LocalCell_t> cellsToReexamine;
    std::map<Cell_t, std::vector<std::unique_ptr<SpecialBlock_t>>> pendingSpecialBlocks;
    std::vector<SharedPointer<GeneratedObject_t>> generatedObjects;
    /// The terrain effects the generators placed in the section.
    std::vector<SharedPointer<TerrainEffect>> terrainEffects;
    std::unique_ptr<RolledContent_t> rolledContent; ///< null until GetRolledContent
    /// A cell of the section with a value of its own (the fixed content of ship and station
    /// interiors), its flag and its extra byte.
    struct GeneratedSpecialCell_t {
        uint32_t value = 0;
        uint8_t flag = 0;
        uint8_t extra = 0;
        friend bool operator==(const GeneratedSpecialCell_t&, const GeneratedSpecialCell_t&) = default;
    };
    // Finishing the section moves them into the cells' references and empties the map.
    std::map<LocalCell_t, GeneratedSpecialCell_t> specialCells;
};

/// What a terrain kind keeps per generating thread between building a chunk's content and
/// generating its sections (a planet: each column's layer thicknesses).
struct GenerationScratch_t {
    virtual ~GenerationScratch_t() = default;
};

/// The scratch of chunk generation that each generating thread keeps.
struct TerrainRecords::GenerationWorkspace_t {
    std::array<std::unique_ptr<FullChunk_t>, 2> buffers;
    std::vector<DenseBrick_t> densePool; // grows to the most dense bricks of one section
    BigChunkContainer_t* bigChunk = nullptr; // of the chunk being initialised
    std::vector<uint8_t> modelMarks;         // 128^3: cells of a section that a model covers
    /// The spawn summary of the phase copy being generated (terrain/NpcSpawning.h), kept
    /// for the next chunk; empty while the copy spawns no NPCs.
    std::vector<uint8_t> spawnSummary;
    bool fillSpawnSummary = false;
    /// The terrain kind's own scratch, made by its first use and kept for the next chunk.
    std::unique_ptr<GenerationScratch_t> terrainScratch;
    /// The terrain effects the generators placed in the sections finished for the chunk being
    /// initialised (portals of dungeon entrances, structures' effects, the exits of ship
    /// interiors), each with the instance of its chunk: the chunk adds them once it is complete.
    /// The generation buffers are reused from chunk to chunk, so what they collected is moved
    /// out here and never left to pile up in them.
    std::vector<std::pair<SharedPointer<TerrainEffect>, uint64_t>> generatedEffects;
};

namespace TerrainRecords {
/// A cell of a finished generation buffer; a uniform buffer holds only each brick's first cell.
inline uint32_t GeneratedCellOf(const FullChunk_t& buffer, LocalCell_t cell) {
    return buffer.cells[FullChunk_t::IndexOf(buffer.uniform ? BrickOriginOf(BrickIndexOf(cell)) : cell)];
}
} // namespace TerrainRecords
