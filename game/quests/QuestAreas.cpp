/*
 * Finds the quest entities near a cell column by walking nested maps: location.x, then location.y,
 * then the rounded corner of a square. The lookups by location hold the generated-quest lock
 * shared while the common template copies the matching records, so callers can use the result
 * without the lock. The Terrain overloads derive the key and the wrap and pass them on.
 */
#include "game/quests/QuestAreas.h"

#include "game/quests/QuestRegistry.h"
#include "terrain/TerrainGeometry.h"

namespace {

// Clearing the low bits of a two's-complement number rounds it down, also below zero.
int64_t RoundDown(int64_t v, int64_t cell) { return v & ~(cell - 1); }

// Takes no lock itself: the caller holds generatedLock until the records are copied. An unknown
// location gives an empty result.
template <class Record>
std::vector<Record> FindAreaEntries(const QuestRegistry::AreaIndex_t<Record>& index, const SpaceLocationKey& location,
                                    AreaCellWrap_t wrap, int64_t x, int64_t z, int64_t cell) {
    std::vector<Record> result;
    const auto sector = index.find(location.x);
    if (sector == index.end())
        return result;
    const auto object = sector->second.find(location.y);
    if (object == sector->second.end())
        return result;
    const int64_t steps[] = {-cell, 0, cell};
    for (int64_t dx : steps)
        for (int64_t dz : steps) {
            // The wrap comes before the rounding, so a neighbour past the terrain's edge is looked
            // up under the square it wraps to. With cell 1024 and x = 100, the steps give -924,
            // 100 and 1124, which, if left unwrapped, round to -1024, 0 and 1024.
            const VECTOR2<int64_t> wrapped = wrap(x + dx, z + dz);
            const auto records = object->second.find({RoundDown(wrapped.x, cell), RoundDown(wrapped.y, cell)});
            if (records != object->second.end())
                result.insert(result.end(), records->second.begin(), records->second.end());
        }
    return result;
}

} // namespace

VECTOR2<int64_t> AreaCellOfEntity(const VECTOR3<int64_t>& position, const VECTOR3<uint32_t>& size, int64_t cell) {
    // Adding as unsigned avoids signed overflow. A corner at 1000 with size 101 has its centre at
    // 1050, so with cell 1024 it is filed under 1024, not 0.
    return {RoundDown(int64_t(uint64_t(position.x) + size.x / 2), cell),
            RoundDown(int64_t(uint64_t(position.z) + size.z / 2), cell)};
}

std::vector<CoarseAreaRecord_t> FindCoarseAreaEntries(const SpaceLocationKey& location, AreaCellWrap_t wrap, int64_t x,
                                                      int64_t z) {
    QuestRegistry::Tables_t& t = QuestRegistry::Tables();
    SHAREDLOCK lock(t.generatedLock);
    return FindAreaEntries(t.coarse, location, wrap, x, z, kCoarseAreaCell);
}

std::vector<FineAreaRecord_t> FindFineAreaEntries(const SpaceLocationKey& location, AreaCellWrap_t wrap, int64_t x,
                                                  int64_t z) {
    QuestRegistry::Tables_t& t = QuestRegistry::Tables();
    SHAREDLOCK lock(t.generatedLock);
    return FindAreaEntries(t.fine, location, wrap, x, z, kFineAreaCell);
}

std::vector<CoarseAreaRecord_t> FindCoarseAreaEntries(const Terrain& terrain, int64_t x, int64_t z) {
    auto wrap = [&terrain](int64_t cx, int64_t cz) { return TerrainGeometry::WrapCell2D(terrain, cx, cz); };
    return FindCoarseAreaEntries(TerrainGeometry::LocationOf(terrain), wrap, x, z);
}

std::vector<FineAreaRecord_t> FindFineAreaEntries(const Terrain& terrain, int64_t x, int64_t z) {
    auto wrap = [&terrain](int64_t cx, int64_t cz) { return TerrainGeometry::WrapCell2D(terrain, cx, cz); };
    return FindFineAreaEntries(TerrainGeometry::LocationOf(terrain), wrap, x, z);
}

bool HasFineAreaEntries(const SpaceLocationKey& location) {
    QuestRegistry::Tables_t& t = QuestRegistry::Tables();
    SHAREDLOCK lock(t.generatedLock);
    const auto sector = t.fine.find(location.x);
    return sector != t.fine.end() && sector->second.contains(location.y);
}

bool FindQuestEntity(uint64_t generatedId, uint64_t index, GeneratedQuest::QuestObjective_t& entity) {
    QuestRegistry::Tables_t& t = QuestRegistry::Tables();
    SHAREDLOCK lock(t.generatedLock);
    const auto quest = t.generated.find(generatedId);
    // The index is compared at its full 64 bits before it is narrowed; on false, entity keeps its
    // old contents.
    if (quest == t.generated.end() || index >= quest->second.entities.size())
        return false;
    entity = quest->second.entities[size_t(index)];
    return true;
}

bool AcceptsTheme(const Quest& quest, uint64_t& theme) {
    // The caller can pass one theme through several quests: the first quest with a theme fixes it,
    // say at 3, and a later quest of theme 5 is then refused. Quests without a theme fit and leave
    // it unchanged.
    if (theme == Quest::kNoId) {
        theme = quest.themeId;
        return true;
    }
    return quest.themeId == Quest::kNoId || quest.themeId == theme;
}
