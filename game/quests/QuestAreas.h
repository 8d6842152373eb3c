#pragma once
// The two area indexes of generated quests: what quest entities lie near a cell column. The
// coarse index (squares of 4096 cells) answers the NPCs' quest rumours, the fine one (squares
// of 1024 cells) the areas a player's movement checks for location objectives. Both are
// filled by registration and start-up under the generated-quest lock; the lookups take it
// shared, so a lookup sees a quest's records all or not at all. Any thread.
#include <cstdint>
#include <vector>

#include "core/FunctionRef.h"
#include "core/Vector.h"
#include "quests/GeneratedQuest.h"

class Quest;
class Terrain;

/// A coarse record: one entity of a generated quest, its corner and size in x and z (cells).
struct CoarseAreaRecord_t {
    uint64_t generatedId = 0;
    uint32_t sizeX = 0;
    uint32_t sizeZ = 0;
    int64_t x = 0;
    int64_t z = 0;
    friend bool operator==(const CoarseAreaRecord_t&, const CoarseAreaRecord_t&) = default;
};

/// A fine record: one entity with the low 16 bits of its objective, its corner and size.
struct FineAreaRecord_t {
    uint16_t objective = 0;
    uint64_t generatedId = 0;
    VECTOR3<uint32_t> size{};
    VECTOR3<int64_t> position{};
    friend bool operator==(const FineAreaRecord_t&, const FineAreaRecord_t&) = default;
};

/// Cell sizes of the two indexes.
inline constexpr int64_t kCoarseAreaCell = 4096;
inline constexpr int64_t kFineAreaCell = 1024;

/// The square (a multiple of `cell`, rounded down also below zero) that holds an entity's
/// centre: its corner plus half its size (halved as an unsigned number).
VECTOR2<int64_t> AreaCellOfEntity(const VECTOR3<int64_t>& position, const VECTOR3<uint32_t>& size, int64_t cell);

/// The records of the nine squares around (x, z) on `terrain`, each square after the
/// terrain's wrap (a square the wrap reaches twice is listed twice), x outer, z inner.
std::vector<CoarseAreaRecord_t> FindCoarseAreaEntries(const Terrain& terrain, int64_t x, int64_t z);
std::vector<FineAreaRecord_t> FindFineAreaEntries(const Terrain& terrain, int64_t x, int64_t z);

/// The same for a terrain's location key and its wrap of cell columns.
using AreaCellWrap_t = FunctionRef<VECTOR2<int64_t>(int64_t, int64_t)>;
std::vector<CoarseAreaRecord_t> FindCoarseAreaEntries(const SpaceLocationKey& location, AreaCellWrap_t wrap, int64_t x,
                                                      int64_t z);
std::vector<FineAreaRecord_t> FindFineAreaEntries(const SpaceLocationKey& location, AreaCellWrap_t wrap, int64_t x,
                                                  int64_t z);

/// Whether the fine index holds any record for the terrain at `location`.
bool HasFineAreaEntries(const SpaceLocationKey& location);

/// Entity `index` of generated quest `generatedId` (its area), copied under the generated-quest
/// lock; false when the quest or the entity does not exist.
bool FindQuestEntity(uint64_t generatedId, uint64_t index, GeneratedQuest::QuestObjective_t& entity);

/// Whether quest `quest` fits theme `theme`: all ones takes the quest's theme and fits; else
/// a quest with another theme does not fit.
bool AcceptsTheme(const Quest& quest, uint64_t& theme);
