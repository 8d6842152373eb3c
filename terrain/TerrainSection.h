#pragma once
// The storage of a section (one 128-cell vertical slice of a phase copy): its bricks, as runs
// or dense cells, its model index, and the change records of the edits laid over it.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "terrain/TerrainRecords.h"

/// One edit of a box of cells: local coordinates shifted by one (0 and 129 lie just outside).
struct TerrainRecords::BlockChange_t {
    uint32_t value = 0;
    uint8_t x = 0, y = 0, z = 0;
    uint8_t sizeX = 0, sizeY = 0, sizeZ = 0;
};

// Section storage: 256 bricks of 32 x 8 x 32 cells; a brick whose cells all share kind and
// model bit is a list of runs, any other brick is dense.
/// A run of equal cells. `start`, the sum of the counts before it (saturating at 0xFFFF),
/// lives in what would be padding; it lets a cell's run be found by bisection.
struct TerrainRecords::SectionRun_t {
    uint32_t value = 0;
    uint16_t count = 0;
    uint16_t start = 0;
};
/// The runs of one brick: the first inline, the further ones in `more`. Append keeps the
/// runs' starts.
struct TerrainRecords::RunList_t {
    SectionRun_t first;
    uint8_t inlineCount = 0; // 0 or 1
    std::vector<SectionRun_t> more;
    void Clear() { inlineCount = 0, first = {}, more.clear(); }
    void Append(SectionRun_t run);
    size_t Size() const { return inlineCount + more.size(); }
};
struct TerrainRecords::DenseBrick_t {
    uint32_t cells[kCellsPerBrick];
    uint8_t brickIndex;
};
/// The bricks of a section that is not one value throughout.
struct TerrainRecords::SectionBricks_t {
    std::array<uint32_t, kBricksPerSection> values{};
    std::array<RunList_t, kBricksPerSection> runs;
    std::array<uint8_t, kBricksPerSection> denseIndex{};
};
/// A cell as a lookup found it: `value` points at the cell itself when `exact`, else at the
/// value of the brick's representative or of the run that covers the cell; null when nothing
/// covers it.
struct TerrainRecords::CellLookup_t {
    const uint32_t* value = nullptr;
    bool exact = false;
};

/// One 128-cell vertical slice of a phase copy.
struct TerrainRecords::Section_t {
    Cell_t origin;                       // world units: chunk x, 64 x index, chunk z
    ChunkContainer_t* chunk = nullptr;
    PhaseChunkContainer_t* copy = nullptr;
    /// The bricks' storage; null while one value fills the whole section (most sections of a
    /// chunk are air or solid throughout), and `uniformRuns` then stands for every brick: its
    /// single run covers the brick (no run before the section is encoded).
    std::unique_ptr<SectionBricks_t> bricks;
    RunList_t uniformRuns;
    std::vector<DenseBrick_t> denseBricks;
    uint16_t denseBrickCount = 0;
    /// A brick's representative value (kDenseBrickMarker for a dense brick) and its runs.
    uint32_t BrickValue(uint8_t b) const { return bricks ? bricks->values[b] : uniformRuns.first.value; }
    const RunList_t& BrickRuns(uint8_t b) const { return bricks ? bricks->runs[b] : uniformRuns; }
    /// The slot in denseBricks that denseIndex names for the brick (0 in a uniform section).
    uint8_t DenseSlot(uint8_t b) const { return bricks ? bricks->denseIndex[b] : 0; }
    /// The bricks to change; a uniform section gets storage of its own first, each brick
    /// holding the uniform run.
    SectionBricks_t& EditBricks();
    /// Back to a section never encoded: no runs, no dense bricks.
    void ClearBricks();
    ModelIndex_t modelIndex;
    ModelIndex_t modelIndexAll;
    std::vector<BlockChange_t> allChanges;
    std::vector<BlockChange_t> phaseOnlyChanges;
    std::set<LocalCell_t> cellsToReexamine;
    /// A cell's temporary edits: first {the value before them, kPermanentEdit}, then one
    /// {value, owner} per edit; the cell's value is that of the last entry.
    struct TemporaryOverride_t {
        uint32_t value = 0;
        uint64_t owner = 0;
    };
    std::map<LocalCell_t, std::vector<TemporaryOverride_t>> temporaryOverrides;
    /// The generated values of cells that edits made while the chunk is loaded replaced.
    std::unordered_map<LocalCell_t, uint32_t, LocalCellHash> preEditValues;
    /// The boxes of the stored edits laid over the section when it was loaded, kept as boxes:
    /// a file of a few records may cover the whole section, and a tree entry per cell would
    /// cost far more than the cells themselves. The world tick is to examine their cells again,
    /// as those of cellsToReexamine, and their values before the edit (those the first box
    /// that covers a cell keeps) stand in for entries of preEditValues.
    struct LoadedEditBox_t {
        LocalCell_t low, high;  // inclusive
        /// The values before the edit in x, y, z order (z fastest): each run's value and the
        /// index one past its last cell.
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        bool Contains(LocalCell_t c) const {
            return c.x >= low.x && c.x <= high.x && c.y >= low.y && c.y <= high.y && c.z >= low.z && c.z <= high.z;
        }
        uint32_t ValueAt(LocalCell_t c) const;
    };
    std::vector<LoadedEditBox_t> loadedEditBoxes;

    /// The first loaded edit's box that covers `local` (it holds the cell's value before the
    /// loaded edits), or null.
    const LoadedEditBox_t* FindLoadedEditBox(LocalCell_t local) const;
};

namespace TerrainRecords {

// --- section storage ---
/// First entry at `cell` whose index byte equals `index` (-1: the first at the cell), or null.
const ModelIndexEntry_t* FindModelIndexEntry(const Section_t& section, LocalCell_t cell, int32_t index);
inline uint32_t GetCellIndexInBrick(LocalCell_t c) {
    return uint32_t(c.x & 31) * 256 + uint32_t(c.y & 7) * 32 + uint32_t(c.z & 31);
}
/// Encodes a generated section into brick storage, dense bricks into the first slots of `pool`
/// (grown when it has too few);
/// `uniform` reads only the first cell of each brick. The section's runs must be empty.
void EncodeSection(Section_t& section, std::vector<DenseBrick_t>& pool, const FullChunk_t& cells,
                   bool uniform);
/// Rebuilds the bricks' dense index from denseBricks.
void BuildDenseBrickIndex(Section_t& section);
/// Dense brick: the exact cell. Otherwise the brick's representative value (its kind and
/// model bit are the cell's).
CellLookup_t LookupCellQuick(const Section_t& section, LocalCell_t cell);
/// Dense brick: the exact cell. Otherwise the run that covers the cell (null when none).
CellLookup_t LookupCellExact(const Section_t& section, LocalCell_t cell);
/// The first run r whose start <= index < start + count, or null.
const SectionRun_t* FindRun(const RunList_t& runs, uint64_t index);
ColumnRun_t LookupColumnRun(const Section_t& section, LocalCell_t cell);
/// Turns a run-length brick into a dense one (no change for a dense brick) and returns its cells.
uint32_t* MakeBrickDense(Section_t& section, uint8_t brick);

// --- block values and edits ---
/// The value a block item places under the edit `flags` and the amount it uses; false for an
/// item that places no block (not a block item, or a liquid or cover of amount 0).
bool GetBlockValueOfItem(const Item& item, uint64_t flags, BlockDataType& value, uint8_t& amount);
/// Whether the value is a solid block whose block item can contain ore.
bool CanContainOre(BlockDataType value);
/// The cell write of one phase copy: `stored` becomes `v` (kRestorePreEditValue,
/// kWithdrawOverride, a liquid or cover from an item merged into the same one, the ore id
/// `oreId` >= 0 laid into a solid block), keeping the section's pre-edit values and
/// temporary edits. The caller holds the chunk's block stripe.
void WriteEditedCell(Section_t& section, LocalCell_t local, uint32_t& stored, BlockDataType v,
                     uint64_t owner, bool fromItem, int32_t oreId);
/// Sixteenths of a cell, from its floor, that a value fills: none for air and liquids (unless
/// they carry the blocking bits), its level for a cover block, the whole cell for anything
/// else. The one rule of open column spans, whether built at load or kept after an edit.
uint32_t FilledLevels(BlockDataType value);
/// Replaces the list by an equivalent one of few power-of-two boxes; a later record wins.
void CompactChangeList(std::vector<BlockChange_t>& list);

} // namespace TerrainRecords
