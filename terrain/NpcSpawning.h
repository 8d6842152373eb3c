#pragma once
// The search for free spots where a chunk's spawn records put NPCs. It reads a summary of the
// generated cells of one phase copy: two bits a cell, the cell of column (x, z) at height y at
// index (x x 128 + z) x 4096 + y, four cells a byte (the lowest height in the low bits). The
// summary is made while the copy's sections are finished and lives in the thread's generation
// workspace.
#include <cstdint>
#include <random>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/Random.h"
#include "core/RandomChoice.h"
#include "terrain/TerrainRecords.h"

namespace NpcSpawning {

constexpr size_t kSummaryBytes = size_t(128) * 128 * 4096 / 4;

/// What the search needs to know of a cell.
enum ECellClass : uint8_t {
    OpenAir = 0,    // air an NPC may stand in
    OpenLiquid = 1, // liquid an NPC may swim in
    Ground = 2,     // solid, transparent, semi-transparent or cover: carries an NPC
    Blocked = 3,    // anything else: blocking air or liquid, a cell of a placed model, special blocks
};

/// The class of a cell value; `anchoredModel` when a model index entry of a placed model (not
/// a column plant) covers the cell.
constexpr ECellClass Classify(uint32_t value, bool anchoredModel) {
    switch (value >> 29) {
    case 1: case 3: case 4: case 5:
        return Ground;
    case 0:
        return anchoredModel || (value & 0x1000) ? Blocked : OpenAir;
    case 2:
        return anchoredModel || (value & 0x1200) == 0x1200 ? Blocked : OpenLiquid;
    default:
        return Blocked;
    }
}

inline ECellClass GetCell(std::span<const uint8_t> summary, uint32_t x, uint32_t y, uint32_t z) {
    const size_t i = (size_t(x) * 128 + z) * 4096 + y;
    return ECellClass((summary[i >> 2] >> ((i & 3) * 2)) & 3);
}

/// Writes the 128 heights from `baseHeight` (a multiple of 128) of every column from a finished
/// section: its cells, and `modelMarks` (128^3, non-zero where a placed model covers a cell).
void FillSection(std::span<uint8_t> summary, const TerrainRecords::FullChunk_t& cells, uint32_t baseHeight,
                 const std::vector<uint8_t>& modelMarks);

/// Per column (x x 128 + z) of one summary: one above the highest cell of the ground and of
/// liquid, 0 where it has none. A column is read the first time a search asks for it: most spawn
/// groups cover a small part of the chunk, and the groups of one summary share what is read.
class ColumnTops {
public:
    explicit ColumnTops(std::span<const uint8_t> summary) : summary_(summary) {}
    /// `c` is Ground or OpenLiquid.
    uint16_t Get(ECellClass c, size_t column);

private:
    static constexpr uint16_t kUnread = 0xFFFF;
    std::span<const uint8_t> summary_;
    std::vector<uint16_t> ground_, liquid_;
};

/// Appends the free spots of every element of `group` to `out`, in element order; each one
/// carries `phases` (the group's phases that the phase copy has, kept alive by the caller).
/// Draws each element's rotation from `engine`, a fixed-spot group excepted. `tops` are those
/// of `summary`.
void FindCandidates(std::span<const uint8_t> summary, const TerrainRecords::NpcSpawnGroup_t& group,
                    const TerrainRecords::PhaseSet_t* phases, std::mt19937_64& engine,
                    std::vector<TerrainRecords::SpawnCandidate_t>& out, ColumnTops& tops);
/// The same for a summary searched by this group alone.
void FindCandidates(std::span<const uint8_t> summary, const TerrainRecords::NpcSpawnGroup_t& group,
                    const TerrainRecords::PhaseSet_t* phases, std::mt19937_64& engine,
                    std::vector<TerrainRecords::SpawnCandidate_t>& out);

/// The uniform draw without replacement (core/RandomChoice.h), under the name callers here use.
using ::GetRandomElementFromVector;

/// How many NPCs a record spawns from `candidates` spots: at least `minCount`, else the spots
/// times the density (truncated), at most `maxCount`.
uint64_t GetSpawnCount(const TerrainRecords::NpcSpawnRecord_t& record, size_t candidates);

} // namespace NpcSpawning
