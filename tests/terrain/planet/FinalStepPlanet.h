#pragma once
// The final big-chunk step on the step planet with fakes behind its two seams: quest tables of
// the test's own and a generator that emits fixed parts (one quest NPC beside the hub).
#include <array>
#include <cstdlib>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/Host.h"
#include "core/JobManager.h"
#include "terrain/planet/BigChunkFinalStep.h"
#include "terrain/planet/BigChunkSideFiles.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/GenerationHelpers.h"
#include "terrain/planet/PlacedBoxIndex.h"
#include "terrain/planet/PlacementGrid.h"
#include "terrain/planet/PlanetQuestTables.h"
#include "terrain/planet/QuestGenerationSeam.h"
#include "terrain/planet/QuestHubs.h"
#include "terrain/planet/QuestSiteSurvey.h"
#include "tests/terrain/planet/StepPlanet.h"

namespace final_step_planet {

using Key = Terrain::ChunkKey_t;

constexpr uint64_t kVillage = StepObjects::kVillage;
constexpr uint64_t kFirst = 117, kSecond = 118, kThird = 119;

/// Quest tables of the test's own: definitions by id, the hubs' offers, and every chain
/// registered (in one list per chain).
class FakeQuestTables final : public PlanetQuestTables {
public:
    std::map<uint64_t, PlanetQuestDefinition_t> quests;
    std::map<uint64_t, std::vector<uint64_t>> offers, openWorld;
    std::set<uint64_t> generatedUnique;
    std::set<uint64_t> existingGenerated;
    std::vector<std::vector<uint64_t>> chains;
    /// Per registered chain, each quest's chain pre-quests and links as handed over.
    std::vector<std::vector<std::pair<std::vector<size_t>, std::vector<PlanetQuestChainLink_t>>>> chainEdges;
    /// Every registered quest as it was filed (after its finishing touch).
    std::map<uint64_t, GeneratedQuest> registered;
    /// The keys of the object ids each registered quest was handed, by its generated id.
    std::map<uint64_t, std::set<uint64_t>> objectKeys;
    uint64_t nextId = 5000;
    int uniqueGenerations = 0, saves = 0;

    /// The quest keys of the step planet's three biomes.
    std::vector<uint64_t> keys;
    /// A definition that starts at points of interest in every biome of the step planet.
    PlanetQuestDefinition_t& Offer(uint64_t id) {
        PlanetQuestDefinition_t& quest = Define(id);
        quest.priority = 1.0;
        for (const uint64_t key : keys)
            offers[key].push_back(id);
        return quest;
    }
    /// A definition that starts on open ground (an NPC of 2 x 3 x 2 cells) in every biome.
    PlanetQuestDefinition_t& OfferOnOpenGround(uint64_t id) {
        PlanetQuestDefinition_t& quest = Define(id);
        quest.priority = 1.0;
        for (const uint64_t key : keys) {
            quest.starts[key] = {{0, 0, true, {2, 3, 2}, {}, 0}};
            openWorld[key].push_back(id);
        }
        return quest;
    }
    /// A definition that only joins chains.
    PlanetQuestDefinition_t& Define(uint64_t id) {
        PlanetQuestDefinition_t& quest = quests[id];
        quest.id = id;
        for (const uint64_t key : keys)
            quest.starts[key] = {{0, 0, false, {1, 1, 1}, {}, 0}};
        return quest;
    }

    std::vector<uint64_t> GetQuestsForHub(uint64_t key) override { return offers[key]; }
    std::vector<uint64_t> GetOpenWorldQuests(uint64_t key) override { return openWorld[key]; }
    std::optional<PlanetQuestDefinition_t> GetQuest(uint64_t id) override {
        const auto found = quests.find(id);
        return found == quests.end() ? std::nullopt : std::optional(found->second);
    }
    bool IsUniqueQuestAvailable(uint64_t id) override { return !generatedUnique.contains(id); }
    /// Every hub a quest was tested against, with the quest; `refusedAtHubs` are refused there.
    std::vector<std::pair<uint64_t, PlanetQuestHubObjects_t>> askedHubs;
    std::set<uint64_t> refusedAtHubs;
    /// When set, hubs are admitted by these tables (the quest runtime's, for one).
    PlanetQuestTables* admission = nullptr;
    bool AcceptsHub(uint64_t id, uint64_t key, const PlanetQuestHubObjects_t& hub) override {
        askedHubs.emplace_back(id, hub);
        if (admission)
            return admission->AcceptsHub(id, key, hub);
        return !refusedAtHubs.contains(id);
    }
    /// Per (quest, start index): the role the start gives object (0, 0) of a hub unless it plays
    /// one for the phase already, or none to refuse the hub (after writing a role of its own,
    /// which the step must drop again).
    std::map<std::pair<uint64_t, size_t>, std::optional<std::pair<std::string, std::string>>> hubRoles;
    /// Every hub state asked: quest, start index, phase.
    std::vector<std::tuple<uint64_t, size_t, uint64_t>> modifyCalls;
    bool ModifyHubState(uint64_t id, uint64_t, size_t start, uint64_t phase, const PlanetQuestHubObjects_t&,
                        PlanetQuestHubRoles_t& roles) override {
        modifyCalls.emplace_back(id, start, phase);
        const auto found = hubRoles.find({id, start});
        if (found == hubRoles.end())
            return true;
        // A role the object plays already stays (so a refused start's role left behind would show).
        roles[{0, 0}].roles.try_emplace(phase, found->second.value_or(std::pair<std::string, std::string>{"refused", ""}));
        return found->second.has_value();
    }
    bool HasGeneratedQuest(uint64_t id) override { return existingGenerated.contains(id); }
    std::optional<GeneratedQuest> GetGeneratedQuest(uint64_t id) override {
        const auto found = registered.find(id);
        return found == registered.end() ? std::nullopt : std::optional(found->second);
    }
    uint64_t GetNextObjectIdBase() override { return nextId << 10; }
    std::optional<std::vector<uint64_t>> RegisterChain(std::vector<PlanetQuestRegistration_t>& chain) override {
        for (const PlanetQuestRegistration_t& entry : chain)
            if (quests[entry.quest.questId].unique && generatedUnique.contains(entry.quest.questId))
                return std::nullopt; // another big chunk took it meanwhile
        std::vector<uint64_t> ids, defs;
        for (PlanetQuestRegistration_t& entry : chain) {
            ids.push_back(nextId++);
            defs.push_back(entry.quest.questId);
            GeneratedQuest filed = entry.quest;
            filed.generatedId = ids.back();
            if (entry.beforeFiling)
                entry.beforeFiling(filed);
            registered[filed.generatedId] = filed;
            objectKeys[filed.generatedId] = entry.objectKeys;
            if (quests[entry.quest.questId].unique)
                generatedUnique.insert(entry.quest.questId);
        }
        chains.push_back(defs);
        auto& edges = chainEdges.emplace_back();
        for (const PlanetQuestRegistration_t& entry : chain)
            edges.emplace_back(entry.chainPreQuests, entry.chainLinks);
        return ids;
    }
    void GenerateUniqueQuests() override { ++uniqueGenerations; }
    void SaveGeneratedQuests() override { ++saves; }
};

/// A generator that places one quest NPC (species 900 + quest id) beside the hub, reserves its
/// box in the trial grid, files an undo that counts, and fails, refuses further spots or throws
/// for the quests named.
class FixedPartsGenerator final : public QuestGenerator {
public:
    std::set<uint64_t> failing, throwing;
    VECTOR3<int64_t> offset{4, 0, 4};
    std::array<uint32_t, 3> extent{2, 3, 2};
    int calls = 0, undone = 0;
    /// The structure objects each quest places (absolute cells), handed back with its record.
    std::map<uint64_t, std::vector<TerrainObjectGenerateInfo>> structures;
    /// Per call: the generated quests whose start the step's nearby elements held.
    std::vector<std::set<uint64_t>> nearbyStarts;
    /// Per call: each landscape grid's first tile and tile count (x, z).
    std::vector<std::vector<std::array<int64_t, 4>>> landscapes;

    bool GenerateQuestForHub(QuestGenerationCall_t& call) override {
        ++calls;
        std::set<uint64_t>& starts = nearbyStarts.emplace_back();
        if (call.tables && call.tables->nearbyQuests)
            for (const auto& [key, element] : *call.tables->nearbyQuests)
                if (key.kind == QuestElementKey_t::kStart)
                    starts.insert(key.questId);
        std::vector<std::array<int64_t, 4>>& grids = landscapes.emplace_back();
        if (call.tables)
            for (const QuestTileGrid_t& grid : call.tables->landscapes)
                grids.push_back({grid.tileOrigin.x, grid.tileOrigin.y, grid.tileCount.x, grid.tileCount.y});
        const uint64_t quest = call.record->questId;
        if (throwing.contains(quest))
            throw std::runtime_error("no room");
        if (failing.contains(quest)) {
            *call.retry = 0;
            return false;
        }
        call.trial.context->Record([this] { ++undone; });
        QuestGenerationEntity_t& entity = call.record->entities.emplace_back();
        entity.kind = 0;
        entity.number = 1;
        entity.flagWord = 0x1;
        entity.name = "giver";
        entity.hubValues = {1, 1, ~uint64_t(0)};
        QuestEntityPlacement_t& placement = entity.placements.emplace_back();
        placement.position = call.hub->position + offset;
        placement.extent = extent;
        placement.reference = 1;
        placement.contentId = 900 + quest;
        call.trial.grid->AddWithTag({placement.position.x, placement.position.y, placement.position.z},
                                    {int64_t(extent[0]), int64_t(extent[1]), int64_t(extent[2])}, 4, 100 + quest);
        if (const auto placed = structures.find(quest); placed != structures.end())
            call.record->structures = placed->second;
        return true;
    }
};

/// Gives the step planet's biomes identifiers, whose addresses key their quests.
struct BiomeKeys {
    std::array<BiomeIdentifierWithVersions, 3> ids{BiomeIdentifierWithVersions("warm"), BiomeIdentifierWithVersions("cold"),
                                                   BiomeIdentifierWithVersions("ice")};
    std::vector<uint64_t> Install(StepPlanet& planet) {
        std::vector<uint64_t> keys;
        for (size_t i = 0; i < 3; ++i) {
            planet.definition.Generation.Biomes[i].BiomeVersions = &ids[i];
            keys.push_back(uint64_t(reinterpret_cast<uintptr_t>(&ids[i])));
        }
        return keys;
    }
};

/// The step planet with its 5 x 5 block around `centre` at stage 5, a village in the centre and
/// the fakes installed.
struct FinalStepFixture {
    StepPlanet planet;
    BiomeKeys biomeKeys;
    Key centre;
    FakeQuestTables tables;
    FixedPartsGenerator generator;
    ScopedHost<PlanetQuestTables> tablesHost{tables};
    ScopedQuestGenerator generatorHost{generator};
    /// The step planet's objects, among which the village is a point of interest.
    StepObjects stepObjects;
    ScopedHost<BigChunkObjectsHost> stepObjectsHost{stepObjects};

    explicit FinalStepFixture(Key at = {1024, 1024}, VECTOR3<int64_t> village = {0, 0, 0}, bool withVillage = true)
        : centre(at) {
        tables.keys = biomeKeys.Install(planet);
        // Every fixture's planet is the default step planet, unchanged until here (the biome
        // keys are not read by the heights): the 3 x 3 block's generated data is computed once
        // for the program and copied into each fixture's big chunks.
        planet.ShareGeneratedData();
        for (int dx = -1; dx <= 1; ++dx)
            for (int dz = -1; dz <= 1; ++dz)
                planet.Big({centre.x + dx * 512, centre.y + dz * 512}).RaiseStep(kStageObjects);
        planet.StopSharingGeneratedData();
        // The village stands in the middle of the centre unless the test says where.
        if (village == VECTOR3<int64_t>{0, 0, 0})
            village = {centre.x * 2 + 512, 80, centre.y * 2 + 512};
        if (!withVillage)
            return;
        BigChunkPoI poi;
        poi.position = village;
        poi.objectId = kVillage;
        planet.Big(centre).pois.push_back(poi);
    }
    BigPlanetChunk_t& Centre() { return planet.Big(centre); }
    /// The 5 x 5 block; its outer ring is never loaded here, which the step reads as big chunks
    /// without records (loading them would cost the tests their generated data).
    std::array<Terrain::BigChunkContainer_t*, 25> Wide() { return Wide(centre); }
    std::array<Terrain::BigChunkContainer_t*, 25> Wide(const Key& at) {
        std::array<Terrain::BigChunkContainer_t*, 25> wide{};
        for (size_t i = 0; i < 25; ++i) {
            const int64_t dx = int64_t(i / 5) - 2, dz = int64_t(i % 5) - 2;
            const Key key = planet.planet->WrapBigChunkKey({at.x + dx * 512, at.y + dz * 512});
            if (std::abs(dx) <= 1 && std::abs(dz) <= 1) {
                wide[i] = &planet.Container(key);
                continue;
            }
            std::unique_ptr<Terrain::BigChunkContainer_t>& slot = ring[key];
            if (!slot) {
                slot = std::make_unique<Terrain::BigChunkContainer_t>();
                slot->key = key;
            }
            wide[i] = slot.get();
        }
        return wide;
    }
    std::map<Key, std::unique_ptr<Terrain::BigChunkContainer_t>> ring;
    /// The final step as the dispatcher runs it.
    void Run() { Run(centre); }
    /// The final step of another big chunk of the planet, whose 3 x 3 block `Ready` made.
    void Run(const Key& at) {
        const auto block = planet.Block(at);
        const auto wide = Wide(at);
        planet.planet->GenerateBigChunkContainerStep(block, GetQueueThreadMemory(), wide, 0xF6, 0);
    }
    /// Brings the 3 x 3 block around `at` to stage 5 (the big chunks not loaded yet take their
    /// generated data from the program's store), so that its final step can run.
    void Ready(const Key& at) {
        planet.ShareGeneratedData();
        for (int dx = -1; dx <= 1; ++dx)
            for (int dz = -1; dz <= 1; ++dz)
                planet.Big({at.x + dx * 512, at.y + dz * 512}).RaiseStep(kStageObjects);
        planet.StopSharingGeneratedData();
    }
    /// Whether a big chunk of the block keeps a region under `tag`.
    bool HasRegionTagged(uint64_t tag) {
        for (const Terrain::BigChunkContainer_t* container : planet.Block(centre))
            for (const PlacedRegionRow_t& row : ListPlacedRegions(*container))
                if (row.tag == tag)
                    return true;
        return false;
    }
    std::string QuestsPath() {
        return planet.planet->GetBigChunkData().GetSideFilePath(centre, BigChunkSideFiles::kQuestsSuffix);
    }
    /// Every species in the spawn lists of big chunk `key`, by chunk index.
    std::map<size_t, std::vector<uint64_t>> Species(const Key& key) {
        std::map<size_t, std::vector<uint64_t>> out;
        const BigPlanetChunk_t& big = planet.Big(key);
        for (size_t c = 0; c < 64; ++c)
            for (const auto& spawn : big.chunkSpawnLists[c])
                for (const auto& group : spawn.groups)
                    for (const auto& element : group.elements)
                        out[c].push_back(element.speciesId);
        return out;
    }
};

} // namespace final_step_planet
