#include "game/quests/QuestGeneration.h"

#include <exception>
#include <map>
#include <set>

#include "core/GuaranteedExecution.h"
#include "core/Log.h"
#include "core/Random.h"
#include "core/ServerStop.h"
#include "core/Time.h"
#include "game/quests/QuestParts.h"
#include "game/quests/QuestRegistry.h"
#include "terrain/planet/PlanetTerrain.h"
#include "terrain/planet/PlanetType.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/Universe.h"

using QuestRegistry::Tables;
using QuestRegistry::Tables_t;

// --- unique quests without terrain ---------------------------------------------------------------

void Quest::GenerateUniqueQuests() {
    Tables_t& t = Tables();
    LOCK lock(t.generatedLock);
    std::map<uint64_t, uint64_t> firstInstance;
    for (const auto& [g, quest] : t.generated)
        firstInstance.try_emplace(quest.questId, g);
    std::set<uint64_t> todo;
    for (const auto& [id, definition] : t.definitions)
        if (definition->unique && !definition->removed && !definition->RequiresGeneration())
            todo.insert(id);

    // Passes go on while the last one changed the set: a pass that both makes a quest and adds
    // a required one leaves its size as it was, yet the next pass can make more.
    bool changed = true;
    while (!todo.empty() && changed) {
        changed = false;
        for (auto it = todo.begin(); it != todo.end();) {
            const uint64_t d = *it;
            const SharedPointer<Quest> definition = GetQuest(d);
            if (!definition || !definition->unique || definition->RequiresGeneration()) {
                ++it;
                continue;
            }
            if (const auto first = firstInstance.find(d); first != firstInstance.end()) {
                QuestRegistry::ReserveUnique(t, d, first->second);
                ++it;
                continue;
            }
            bool blocked = false;
            for (const auto& [required, how] : definition->requiredQuests)
                if (!firstInstance.contains(required)) {
                    changed |= todo.insert(required).second; // behind `it` when larger: visited in this pass
                    blocked = true;
                }
            if (blocked) {
                ++it;
                continue;
            }
            GeneratedQuest quest;
            quest.generatedId = t.generated.size();
            quest.questId = d;
            for (const auto& [required, how] : definition->requiredQuests)
                quest.preQuests.push_back(firstInstance.at(required));
            const uint64_t g = quest.generatedId;
            QuestRegistry::ReserveUnique(t, d, g);
            firstInstance[d] = g;
            t.generated.emplace(g, std::move(quest));
            it = todo.erase(it);
            changed = true;
        }
    }

    // The pre-quests of every unique instance follow the unique map. Readers walk a record's
    // lists only under the generated-quest lock (shared), so each list is built aside and
    // swapped in under the exclusive lock held here.
    const SharedPointer<const UniqueQuestMap_t> snapshot = GetGeneratedQuests();
    for (const auto& [questId, g] : *snapshot) {
        const auto quest = t.generated.find(g);
        if (quest == t.generated.end())
            continue;
        std::vector<uint64_t> preQuests;
        if (const SharedPointer<Quest> definition = GetQuest(questId))
            for (const auto& [required, how] : definition->requiredQuests)
                if (const auto instance = snapshot->find(required); instance != snapshot->end())
                    preQuests.push_back(instance->second);
        quest->second.preQuests.swap(preQuests);
    }
}

// --- unique quests that need terrain -------------------------------------------------------------

namespace {

size_t ReservationCount() {
    Tables_t& t = Tables();
    SHAREDLOCK lock(t.generatedLock);
    return t.reservations.size();
}

bool IsReserved(uint64_t questId) {
    Tables_t& t = Tables();
    SHAREDLOCK lock(t.generatedLock);
    return t.reservations.contains(questId);
}

bool HasBiomeStart(const Quest& quest) {
    for (const auto& [biome, starts] : quest.startsByBiome)
        if (biome != nullptr)
            return true;
    return false;
}

// Ready when every required quest is generated separately and already reserved; every one is
// looked at, even after one failed.
bool RequiredQuestsReady(const Quest& quest) {
    bool ready = true;
    for (const auto& [required, how] : quest.requiredQuests) {
        const bool reserved = IsReserved(required);
        if (!how.allowSeparateGeneration || !reserved)
            ready = false;
    }
    return ready;
}

const BiomeIdentifier* BiomeOf(const PlanetTypeBiome& biome) { return biome.BiomeVersions; }

bool PlanetMayHoldStart(const Quest& quest, const Planet& planet) {
    const PlanetInit_t& data = planet.GetPlanetData();
    if (data.minLevel < quest.minPlanetLevel || data.maxLevel > quest.maxPlanetLevel)
        return false;
    const PlanetType* type = PlanetType::Find(data.type.file, data.type.id);
    if (!type)
        return false;
    for (const PlanetTypeBiome& biome : type->Biomes)
        if (BiomeOf(biome) && quest.startsByBiome.contains(BiomeOf(biome)))
            return true;
    return false;
}

// The biome the terrain's grid holds at a cell, or null (no grid there, or beyond a pole).
const BiomeIdentifier* BiomeAtCell(const PlanetTerrain& terrain, uint64_t x, uint64_t z) {
    const uint64_t n = terrain.GetSize();
    const std::vector<uint16_t>& grid = terrain.GetBiomeGrid();
    if (n == 0 || z >= n || grid.empty())
        return nullptr;
    const uint64_t rows = n / 32 + 2;
    const uint64_t at = (x % (2 * n)) / 32 * rows + z / 32 + 1;
    if (at >= grid.size())
        return nullptr;
    const std::vector<PlanetTypeBiome>& biomes = terrain.GetPlanetType().Biomes;
    return grid[size_t(at)] < biomes.size() ? BiomeOf(biomes[grid[size_t(at)]]) : nullptr;
}

template <class T>
T TakeRandom(std::vector<T>& list, XOrShift_RNG_64& rng) {
    const size_t i = size_t(UniformIntInRange(rng, 0, list.size() - 1));
    T taken = list[i];
    list[i] = list.back();
    list.pop_back();
    return taken;
}

bool Stopping() { return GetStopState() != 0; }

// The per-sector step: planets of a fitting level range and biome, in random order; on each,
// the chunks at every 1024th cell whose biome may hold a start are loaded in random order, so
// that big-chunk generation can place the quest; stops once the quest is taken.
Universe::EForPotentialStartSectorsDo SearchSector(const Quest& quest, const SharedPointer<Sector>& sector,
                                                   XOrShift_RNG_64& rng) {
    std::vector<Planet*> candidates;
    for (const auto& object : sector->GetObjects())
        if (auto* planet = dynamic_cast<Planet*>(object.get()); planet && PlanetMayHoldStart(quest, *planet))
            candidates.push_back(planet);
    while (!candidates.empty()) {
        if (Stopping())
            return Universe::Stop;
        Planet* planet = TakeRandom(candidates, rng);
        guaranteed_execution inUse;
        const SharedPointer<Terrain> terrain = planet->LoadTerrain(&inUse);
        auto* planetTerrain = dynamic_cast<PlanetTerrain*>(terrain.get());
        if (!planetTerrain)
            continue;
        const uint64_t n = planetTerrain->GetSize();
        std::vector<VECTOR2<int64_t>> positions;
        for (uint64_t x = 0; x < 2 * n; x += 1024)
            for (uint64_t z = 0; z < n; z += 1024) {
                const BiomeIdentifier* biome = BiomeAtCell(*planetTerrain, x, z);
                if (!biome || quest.startsByBiome.contains(biome))
                    positions.push_back({int64_t(x), int64_t(z)});
            }
        while (!positions.empty()) {
            const VECTOR2<int64_t> at = TakeRandom(positions, rng);
            planetTerrain->GetChunkAtCell(at.x, at.y, {.load = true, .requireComplete = true});
            if (!quest.IsUniqueQuestAvailable() || Stopping())
                return Universe::Stop;
        }
    }
    return Universe::Continue;
}

} // namespace

namespace {

uint64_t RunPasses(const AutomaticQuestWorld_t& world, uint64_t seed, uint64_t& passes) {
    XOrShift_RNG_64 rng(seed);
    if (Tables().definitions.empty())
        return passes;
    for (;;) {
        ++passes;
        const size_t reservedBefore = ReservationCount();
        bool blocked = false;
        for (const auto& [id, quest] : Tables().definitions) {
            if (world.stopping())
                return passes;
            if (!quest->unique || !quest->RequiresGeneration() || !quest->IsUniqueQuestAvailable())
                continue;
            if (!RequiredQuestsReady(*quest)) {
                blocked = true;
                continue;
            }
            if (HasBiomeStart(*quest))
                world.searchPlaces(*quest, rng);
        }
        if (!blocked)
            return passes;
        // A waiting quest can only become ready through a new reservation: the next pass waits
        // for one rather than repeating this one unchanged.
        if (!world.waitForChange || world.stopping())
            return passes;
        world.waitForChange(reservedBefore);
        if (world.stopping())
            return passes;
    }
}

} // namespace

void WaitForReservationChange(size_t reserved) {
    // The stop flag has no signal of its own: the wait looks at it once a second.
    constexpr uint32_t kStopCheckMs = 1000;
    uint64_t signals = QuestRegistry::ReservationSignals();
    while (!Stopping() && ReservationCount() == reserved)
        signals = QuestRegistry::WaitForReservationSignal(signals, kStopCheckMs);
}

uint64_t RunAutomaticQuestGeneration(const AutomaticQuestWorld_t& world, uint64_t seed) {
    uint64_t passes = 0;
    // The job's boundary: a search that throws ends the run, not the worker.
    try {
        RunPasses(world, seed, passes);
    } catch (const std::exception& e) {
        Log(LOGFILE_ERROR, LOG_ERROR, "The automatic quest generation stopped in pass ", passes, ": ", e.what(), ".");
    } catch (...) {
        Log(LOGFILE_ERROR, LOG_ERROR, "The automatic quest generation stopped in pass ", passes, ".");
    }
    return passes;
}

void Quest::DoAutomaticQuestGeneration() {
    AutomaticQuestWorld_t world;
    world.stopping = Stopping;
    world.searchPlaces = [](const Quest& quest, XOrShift_RNG_64& rng) {
        Universe::ForPotentialStartSectors(
            [&](const SharedPointer<Sector>& sector) { return SearchSector(quest, sector, rng); });
    };
    world.waitForChange = WaitForReservationChange;
    RunAutomaticQuestGeneration(world, uint64_t(TIME::Now().ticks));
}
