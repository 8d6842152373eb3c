#pragma once
// What the start and objective placement tests add to the synthetic big chunk: a table of
// species and model items instead of the registries, a placement grid over the big chunk, and
// the error log's lines a call adds.
#include <array>
#include <map>
#include <set>
#include <string>

#include "core/Log.h"
#include "core/Random.h"
#include "game/quests/QuestHubPick.h"
#include "game/quests/generation/HubQuestGenerator.h"
#include "game/quests/generation/QuestEntityLookup.h"
#include "terrain/planet/BigChunkFinalStep.h"
#include "terrain/planet/PlacementGrid.h"
#include "tests/game/quests/generation/SyntheticBigChunk.h"
#include "tests/support/TestLogs.h"

namespace QuestGenerationTest {

class TableLookup final : public QuestEntityLookup_t {
public:
    std::map<uint64_t, QuestEntityModel_t> species, items;
    QuestEntityModel_t Species(uint64_t id) const override { return Find(species, id); }
    QuestEntityModel_t ModelItem(uint64_t id) const override { return Find(items, id); }
    bool ItemExists(uint64_t id) const override { return items.contains(id) || id == kLootItem; }
    std::array<uint64_t, 2> RandomVariation(uint64_t, XOrShift_RNG_64& rng) const override { return {rng.Next(), 0}; }

    static constexpr uint64_t kLootItem = 900;

private:
    static QuestEntityModel_t Find(const std::map<uint64_t, QuestEntityModel_t>& table, uint64_t id) {
        const auto found = table.find(id);
        return found == table.end() ? QuestEntityModel_t{} : found->second;
    }
};

/// A biome of the objectives' per-biome tables whose area id is `areaId` (never dereferenced).
inline const BiomeIdentifier* BiomeOfArea(uint64_t areaId) {
    return reinterpret_cast<const BiomeIdentifier*>(uintptr_t(areaId));
}

struct PartFixture : Fixture {
    static constexpr uint64_t kSpecies = 10, kNoModelSpecies = 11, kModelItem = 20;
    TableLookup lookup;
    PlacementGrid_t grid = PlacementGrid_t::Fresh(terrain, {1024, 1024});
    XOrShift_RNG_64 variationRng{99};

    PartFixture() {
        lookup.species[kSpecies] = {EQuestEntityFound::Found, {4, 8, 4}, true};
        lookup.species[kNoModelSpecies] = {EQuestEntityFound::NoModel, {}, false};
        lookup.items[kModelItem] = {EQuestEntityFound::Found, {6, 4, 2}, false};
        state.grid = &grid;
        state.debug = true;
        SetDebugLogging(true);
        TestErrorLogText();
    }
    ~PartFixture() { SetDebugLogging(false); }
};

/// The look the big chunk's record of spawn `spawn` of `part` hands its NPC or model: the
/// variation's high and low word, then the mask's.
inline std::array<uint64_t, 4> RecordedLook(const GeneratedQuestPart_t& part, size_t spawn) {
    std::set<uint64_t> described;
    QuestGenerationRecord_t record;
    record.generatedQuestId = 7;
    record.entities.push_back(EntityOfQuestPart(part, {}, described));
    QuestStepResults_t results;
    MakeQuestRecords(record, {}, results);
    if (spawn >= results.records.size())
        return {};
    const auto& values = results.records[spawn].valueE;
    return {values[1], values[2], values[3], values[4]};
}

/// The error log's text added while `body` runs.
template <class Body>
std::string LoggedBy(Body body) {
    const std::string before = TestErrorLogText();
    body();
    return TestErrorLogText().substr(before.size());
}

} // namespace QuestGenerationTest
