/*
 * Turns one start candidate into the start part of a quest: a position and box, spawn records, the
 * amounts and the reference entity. GenerateQuestStart runs two passes over shared state. The area
 * pass reserves room, and may fill the candidate's spawn list or set aside NPCs of a placed
 * structure; the record pass then builds the part from that, or copies a part registered earlier.
 * An NPC start without spawn points goes through SearchQuestPlacement, which calls StartNpcArea on
 * one cell after another until a rectangle of cells gives enough free spots.
 */
#include "game/quests/generation/QuestStartGeneration.h"

#include <algorithm>
#include <limits>

#include "core/Log.h"
#include "core/Random.h"
#include "core/RandomChoice.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestObjective.h"
#include "game/quests/QuestParts.h"
#include "game/quests/QuestStarts.h"
#include "game/quests/generation/GeneratedPartRegistry.h"
#include "game/quests/generation/QuestEntityLookup.h"
#include "game/quests/generation/QuestGenerationState.h"
#include "game/quests/generation/QuestPlacementChecks.h"
#include "game/quests/generation/QuestPlacementGrowth.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/objects/TerrainObject.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PlacementGrid.h"

// Reporting only: the caller still has to return false itself, and without `debug` nothing is
// written.
void LogQuestGenerationFailure(const QuestGenerationState_t& state, const std::string& reason) {
    if (state.debug)
        Log(LOGFILE_ERROR, LOG_DEBUG, "Failed to generate quest ", state.questId, ": ", reason);
}

std::array<uint64_t, 2> GetRandomModelVariation(const QuestEntityLookup_t& lookup, uint64_t speciesId,
                                                XOrShift_RNG_64& rng) {
    return lookup.RandomVariation(speciesId, rng);
}

// The returned function keeps a reference to `state`, so it must not outlive it. An object id that
// is not in `terrainObjects`, or that maps to null, gives an empty list, which callers treat like
// a structure without a matching spawn.
QuestStructureSpawnLookup_t DefaultStructureSpawnLookup(const QuestGenerationState_t& state) {
    return [&state](const QuestPlacedStructure_t& structure, const std::string& a, const std::string& b) {
        std::vector<QuestStructureSpawn_t> spawns;
        const auto object = state.terrainObjects.find(structure.record.objectId);
        if (object == state.terrainObjects.end() || !object->second)
            return spawns;
        for (const TerrainObjectSpawnDefinition_t& d : object->second->FindSpawnDefinitions(structure.record, a, b, true))
            spawns.push_back({d.position, d.size, d.factor, d.spawnName});
        return spawns;
    };
}

namespace QuestStartGeneration {

constexpr uint64_t kAnyCategory = ~uint64_t(0);
constexpr uint64_t kNpcCategory = 1040;
constexpr uint64_t kModelCategory = 8;

/// A box that grows to hold the boxes added.
struct BoundingBox_t {
    bool empty = true;
    VECTOR3<int64_t> low{0, 0, 0}, high{0, 0, 0}; ///< high exclusive
    void Add(const VECTOR3<int64_t>& p, const VECTOR3<int64_t>& s) {
        const VECTOR3<int64_t> h{p.x + s.x, p.y + s.y, p.z + s.z};
        // The first box replaces the zero corners instead of being merged with them; otherwise
        // every result would stretch to the world origin. Example: (5,1,0) sized (2,3,2), then
        // (9,0,0) sized (2,3,2), gives low (5,0,0), high (11,4,2) and size (6,4,2).
        if (empty) {
            low = p;
            high = h;
            empty = false;
            return;
        }
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, h.x), std::max(high.y, h.y), std::max(high.z, h.z)};
    }
    VECTOR3<int64_t> Size() const { return {high.x - low.x, high.y - low.y, high.z - low.z}; }
};

// Without a height map the column is returned as it was default-constructed, with no ground filled
// in.
QuestGroundColumn_t SampleHeights(const HeightMap* heights, int64_t x, int64_t z) {
    QuestGroundColumn_t column;
    if (heights)
        column.ground = heights->GetHeight(x, z);
    return column;
}

/// The absolute position of a spawn point of the list.
VECTOR3<int64_t> SpawnPosition(const VECTOR2<int64_t>& origin, const QuestSpawnPoint_t& spawn) {
    return {origin.x + spawn.x, spawn.y, origin.y + spawn.z};
}
VECTOR3<int64_t> SpawnSize(const QuestSpawnPoint_t& spawn) { return {spawn.sizeX, spawn.sizeY, spawn.sizeZ}; }

// Spawn points hold offsets from an area origin, and this is the base that makes them absolute.
// The grid origin steps in when there is no area or the first one is null.
VECTOR2<int64_t> AreaOrigin(const QuestGenerationState_t& state) {
    return state.areas.empty() || !state.areas.front() ? state.gridOrigin : state.areas.front()->origin;
}

// Without a placement grid every box counts as free, and Reserve below is then a no-op, so
// generation goes on with no collision tests.
bool Intersects(const QuestGenerationState_t& state, const VECTOR3<int64_t>& p, const VECTOR3<int64_t>& s,
                uint64_t category, const std::set<uint64_t>& ignored) {
    return state.grid && state.grid->Intersects(p, s, category, ignored);
}
void Reserve(QuestGenerationState_t& state, const VECTOR3<int64_t>& p, const VECTOR3<int64_t>& s, uint64_t category) {
    if (state.grid)
        state.grid->Add(p, s, category, {state.generatedId});
}

/// The record of one spawn of the start: its description and box.
QuestSpawnRecord_t StartRecord(uint32_t kind, uint64_t id, const QuestStart& start, uint64_t flags,
                               const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size) {
    QuestSpawnRecord_t record;
    record.description = InitQuestEntity(kind, id);
    record.description.flags = flags;
    record.description.faction = start.factionId;
    record.description.aiId = start.aiId;
    record.description.levelOffset = uint8_t(start.levelOffset);
    record.position = position;
    // Clamped before the cast, since a negative extent would wrap to a huge unsigned size: -1
    // would become 4294967295.
    record.size = {uint32_t(std::max<int64_t>(0, size.x)), uint32_t(std::max<int64_t>(0, size.y)),
                   uint32_t(std::max<int64_t>(0, size.z))};
    return record;
}

// Lives for one Run. Apart from `origin_` and `structureSpawns_` it holds references, so state,
// stage, candidate and result must outlive it, and what it changes in them stays changed after a
// failure.
class StartStage {
public:
    StartStage(QuestGenerationState_t& state, QuestStartStage_t& stage, QuestStartResult_t& result)
        : state_(state), stage_(stage), result_(result), candidate_(stage.candidate), origin_(AreaOrigin(state)) {}

    // The order matters. The position comes from the first spawn point, or else from the reference
    // entity; the area pass may replace it; the record pass reads it. A candidate without a start
    // skips the area pass, as it continues a registered objective and needs no room of its own.
    bool Run() {
        result_ = {};
        if (!candidate_.spawns.empty()) {
            result_.position = SpawnPosition(origin_, candidate_.spawns.front());
            result_.box = SpawnSize(candidate_.spawns.front());
        } else {
            result_.position = state_.reference.position;
        }
        if (candidate_.start && !AreaPass())
            return false;
        if (!RecordPass())
            return false;
        // Copied last, because both passes may still set flags or the model variation on the
        // reference entity.
        result_.part.entity = state_.reference;
        return true;
    }

private:
    bool Fail(const std::string& reason) {
        if (!reason.empty())
            LogQuestGenerationFailure(state_, reason);
        return false;
    }

    // --- area pass ---

    bool AreaPass() {
        const QuestStart& start = *candidate_.start;
        switch (start.GetType()) {
        case QUESTSTART_NPC:
        case QUESTSTART_NPC_LOOT:
            // The search runs only when no spawn points were supplied. Afterwards the box of the
            // first spawn point is tested and reserved like a supplied one.
            if (candidate_.spawns.empty() && !SearchStartArea())
                return Fail("Cannot generate quest start: No valid area found.");
            return ReserveReference(kNpcCategory);
        case QUESTSTART_NPC_TERRAIN_OBJECT:
            return ReserveReference(kNpcCategory);
        case 2:
            // There is no open-world search for this type, so an empty list fails, and does so
            // without a log line.
            if (candidate_.spawns.empty())
                return false;
            return ReserveReference(kModelCategory);
        case QUESTSTART_MODEL_TERRAIN_OBJECT:
            return ReserveReference(kModelCategory);
        case QUESTSTART_LOOT_FROM_NPC_IN_QUEST_TERRAIN_OBJECT:
        case QUESTSTART_NPC_IN_QUEST_TERRAIN_OBJECT:
            return TakeStructureNpcs();
        default:
            // Types that place nothing here pass through. Loot NPCs in a terrain object are tested
            // and reserved one by one in LootRecords, continued parts need no room, and an unknown
            // type is refused by RecordPass.
            return true;
        }
    }

    bool SearchStartArea() {
        // The generator writes its spawn points into `candidate_` through this object, which is
        // why the list can be read right after a successful search. The object has to stay alive
        // until SearchQuestPlacement returns.
        StartNpcSearch_t search{state_, candidate_, stage_.lookup, stage_.liquidLevel, {}, {0, 0, 0}, {0, 0, 0}};
        const QuestPlacementGenerator_t generator = FindStartNpcArea(search);
        const uint64_t area = candidate_.requiredArea;
        const std::set<uint64_t> none;
        // Cells qualify only in the candidate's required area. The last argument selects the
        // sequential mode, which the generator depends on: it draws from the engine and fills the
        // area's cell cache without asking for the claim.
        if (!SearchQuestPlacement(
                state_, [area](uint64_t id) { return id == area; }, [](uint64_t, uint64_t) { return uint16_t(0); },
                candidate_.start->distances, generator, none, none, false))
            return false;
        result_.position = SpawnPosition(origin_, candidate_.spawns.front());
        result_.box = SpawnSize(candidate_.spawns.front());
        return true;
    }

    /// The box around the reference position must be free in `category`; it is then reserved and,
    /// for a spawn list of a hub, the instance id is registered under the hub.
    bool ReserveReference(uint64_t category) {
        // Tested before reserving, since the box is entered under the same category and would
        // otherwise be found by its own test.
        if (Intersects(state_, result_.position, result_.box, category, {}))
            return false;
        Reserve(state_, result_.position, result_.box, category);
        RegisterInHub();
        return true;
    }

    void RegisterInHub() {
        // An all-ones first key value means that the spawn list belongs to no hub.
        if (!candidate_.spawns.empty() && candidate_.hubKey.first != ~uint64_t(0))
            stage_.hubRegistry[candidate_.hubKey].insert(state_.generatedId);
    }

    bool TakeStructureNpcs() {
        const auto& start = static_cast<const QuestStartInQuestTerrainObject&>(*candidate_.start);
        const bool loot = start.GetType() == QUESTSTART_LOOT_FROM_NPC_IN_QUEST_TERRAIN_OBJECT;
        const QuestStructureSpawnLookup_t spawnsOf =
            stage_.structureSpawns ? stage_.structureSpawns : DefaultStructureSpawnLookup(state_);
        // Tells the two failures at the end apart: no structure offered a matching spawn, or some
        // did but none could hold enough NPCs.
        bool anyCandidates = false;
        for (const QuestTerrainObjectReference_t& reference : start.earlierTerrainObjects) {
            const auto placed = stage_.structures.find(reference.questId);
            if (placed == stage_.structures.end())
                continue;
            for (const QuestPlacedStructure_t& structure : placed->second) {
                if (!MatchesReferencedObject(reference, structure.record.objectId))
                    continue;
                std::vector<QuestStartSpawnCandidate_t> requests;
                start.GetSpawnInfo(structure.record.objectId, 0, requests);
                if (requests.empty())
                    continue;
                // The entity names are spawn types, not groups: the structure is asked for the
                // spawns filed under the reference's modifiers, and those whose type is one of
                // the request's names are taken.
                const std::vector<QuestStructureSpawn_t> offered =
                    spawnsOf(structure, reference.terrainModifier, reference.npcModifier);
                // Each request is tried on its own, and the first that can be placed in full ends
                // the whole search. NPCs are therefore not pooled across requests or structures.
                for (const QuestStartSpawnCandidate_t& request : requests) {
                    const std::vector<std::string>& names = request.entry.entityNames;
                    std::vector<QuestStructureSpawn_t> candidates;
                    for (const QuestStructureSpawn_t& spawn : offered)
                        if (candidates.size() < request.needed &&
                            std::find(names.begin(), names.end(), spawn.spawnName) != names.end())
                            candidates.push_back(spawn);
                    if (candidates.empty())
                        continue;
                    anyCandidates = true;
                    if (PlaceStructureNpcs(request, std::move(candidates), loot, start))
                        return true;
                }
            }
        }
        return Fail(anyCandidates ? "Could not generate start: Not enough spawnpoints." : "Could not generate start.");
    }

    bool PlaceStructureNpcs(const QuestStartSpawnCandidate_t& request, std::vector<QuestStructureSpawn_t> candidates,
                            bool loot, const QuestStart& start) {
        // Cannot exceed the number of candidates, so the loop below does not wait for spawns the
        // structure does not have.
        const uint64_t maximum = std::min<uint64_t>(request.maximum, candidates.size());
        std::vector<QuestSpawnRecord_t> placed;
        BoundingBox_t bounds;
        const QuestEntityModel_t species = stage_.lookup.Species(request.entry.speciesId);
        // Reserved only once enough are placed, so that a structure that falls short leaves no box.
        std::vector<std::pair<VECTOR3<int64_t>, VECTOR3<int64_t>>> taken;
        // The grid does not know the boxes taken in this call yet, so they are compared here. The
        // ends are exclusive, so boxes that merely touch do not overlap: x 0 with size 2 and x 2
        // with size 2 fail the test 2 < 2.
        const auto overlapsTaken = [&taken](const VECTOR3<int64_t>& p, const VECTOR3<int64_t>& s) {
            return std::any_of(taken.begin(), taken.end(), [&](const auto& box) {
                const auto& [q, t] = box;
                return p.x < q.x + t.x && q.x < p.x + s.x && p.y < q.y + t.y && q.y < p.y + s.y && p.z < q.z + t.z &&
                       q.z < p.z + s.z;
            });
        };
        while (placed.size() < maximum && !candidates.empty()) {
            const QuestStructureSpawn_t spawn = GetRandomElementFromVector(candidates, state_.engine);
            if (species.found != EQuestEntityFound::Found)
                continue;
            if (Intersects(state_, spawn.position, spawn.size, kNpcCategory, {}) ||
                overlapsTaken(spawn.position, spawn.size))
                continue;
            // Null for the stop flag: no placement search is running here, so a distance that does
            // not fit only drops this one spawn.
            if (!CheckDistanceRequirements(state_, uint8_t(EQuestPartKind::Start), 0, start.distances, spawn.position,
                                           spawn.size, nullptr))
                continue;
            QuestSpawnRecord_t record =
                StartRecord(QuestSpawnDescription_t::kNpcKind, request.entry.speciesId, start, 0x20, spawn.position, spawn.size);
            if (loot) {
                const uint64_t itemId = start.GetLinkedValue();
                // An unknown item leaves the NPC without loot but does not refuse its spawn.
                if (stage_.lookup.ItemExists(itemId))
                    record.description.loot.emplace_back(itemId, request.dropChance);
            }
            taken.push_back({spawn.position, spawn.size});
            bounds.Add(spawn.position, spawn.size);
            placed.push_back(std::move(record));
        }
        if (placed.size() < request.needed || placed.empty())
            return false;
        for (const QuestSpawnRecord_t& record : placed)
            Reserve(state_, record.position,
                    {int64_t(record.size.x), int64_t(record.size.y), int64_t(record.size.z)}, kNpcCategory);
        // Bit 0x1000 marks a group of fewer than two: 0x11008 is 0x10008 with that bit and 0x11001
        // is 0x10001 with it. LootRecords and ContinueObjective follow the same rule.
        const bool few = placed.size() < 2;
        SetEntityFlags(state_.reference, loot ? (few ? 0x11008 : 0x10008) : (few ? 0x11001 : 0x10001));
        // A look is rolled for the reference entity only when it stands for exactly one NPC; with
        // several there is no single look to copy. The roll uses the stage's own generator, so it
        // does not advance the engine that drives placement.
        if (placed.size() == 1 && species.found == EQuestEntityFound::Found) {
            std::array<uint64_t, 2> fixed{}, mask{};
            MergeModelVariation(GetRandomModelVariation(stage_.lookup, request.entry.speciesId, stage_.variationRng),
                                fixed, mask);
            SetEntityModelVariation(state_.reference, fixed[0], fixed[1]);
            // The one NPC stands with the look its record took.
            SetSpawnVariation(placed.front().description, fixed, mask);
        }
        // Kept for RecordPass, which moves the records into the part. Position and box now cover
        // the whole group instead of the first spawn point.
        structureSpawns_ = std::move(placed);
        result_.position = bounds.low;
        result_.box = bounds.Size();
        return true;
    }

    // --- record pass ---

    bool RecordPass() {
        PlanetTerrainQuestSpawnDesc_t& data = result_.part.data;
        // Set first for the paths that build their own data. ContinuePart overwrites the whole
        // structure and has to set it again.
        data.isStart = true;
        if (!candidate_.start)
            return ContinuePart(EQuestPartKind::Objective, candidate_.referencedId, candidate_.partIndex);
        const QuestStart& start = *candidate_.start;
        switch (start.GetType()) {
        case QUESTSTART_NPC:
        case QUESTSTART_NPC_TERRAIN_OBJECT:
            return NpcRecord(start);
        case QUESTSTART_NPC_LOOT:
        case QUESTSTART_NPC_LOOT_TERRAIN_OBJECT:
            return LootRecords(start);
        case 2:
        case QUESTSTART_MODEL_TERRAIN_OBJECT:
            return ModelRecord(start);
        case QUESTSTART_COMMUNICATOR:
            // This start exists nowhere in the world, so it has no position, no spawn records and
            // amounts of zero.
            result_.hasPosition = false;
            data.sourceType = 5;
            data.needed = data.maximum = 0;
            return true;
        case QUESTSTART_FROM_PRE_QUEST_START: {
            const auto& from = static_cast<const QuestStartFromPreQuest&>(start);
            return ContinuePart(EQuestPartKind::Start, from.preQuestId, 0);
        }
        case QUESTSTART_FROM_PRE_QUEST_OBJECTIVE:
        case QUESTSTART_FROM_PRE_QUEST_ENTITY:
            return ContinueObjective(static_cast<const QuestStartFromPreQuestObjective&>(start));
        case QUESTSTART_FROM_PRE_QUEST_END: {
            const auto& from = static_cast<const QuestStartFromPreQuest&>(start);
            return ContinuePart(EQuestPartKind::End, from.preQuestId, from.number);
        }
        case QUESTSTART_LOOT_FROM_NPC_IN_QUEST_TERRAIN_OBJECT:
        case QUESTSTART_NPC_IN_QUEST_TERRAIN_OBJECT:
            data.spawns = std::move(structureSpawns_);
            data.sourceType = 0;
            // Everything placed is also needed. TakeStructureNpcs has already made sure that the
            // list is not empty, or the area pass would have failed.
            data.needed = data.maximum = data.spawns.size();
            return true;
        default:
            return Fail("Could not generate start: Invalid type.");
        }
    }

    /// The species of the start and its model, or the failure line.
    bool FindSpecies(QuestEntityModel_t& species) {
        species = stage_.lookup.Species(candidate_.referencedId);
        // The two failures are logged apart: an id that names no species, and a species whose
        // model cannot be found.
        if (species.found == EQuestEntityFound::NoEntity)
            return Fail("Could not generate start: Species not found.");
        if (species.found == EQuestEntityFound::NoModel)
            return Fail("Could not generate start: Model not found.");
        return true;
    }

    bool NpcRecord(const QuestStart& start) {
        QuestEntityModel_t species;
        if (!FindSpecies(species))
            return false;
        // With a spawn point in the list, `result_` already holds the place and size of the first
        // one, set by Run or by the search, so the record below can take them from there.
        if (candidate_.spawns.empty() || candidate_.usableSpawns == 0)
            return Fail("Could not generate start: Invalid spawn.");
        // The start's own parameters go in first and the random variation is merged into them. The
        // same values then go to the record and to the reference entity, so both describe the same
        // look.
        std::array<uint64_t, 2> value = start.spawnParameters0, mask = start.spawnParameters1;
        MergeModelVariation(GetRandomModelVariation(stage_.lookup, candidate_.referencedId, stage_.variationRng), value,
                            mask);
        QuestSpawnRecord_t record = StartRecord(QuestSpawnDescription_t::kNpcKind, candidate_.referencedId, start, 0x40024,
                                                result_.position, result_.box);
        SetSpawnVariation(record.description, value, mask);
        SetEntityModelVariation(state_.reference, value[0], value[1]);
        PlanetTerrainQuestSpawnDesc_t& data = result_.part.data;
        data.spawns.push_back(std::move(record));
        data.sourceType = 0;
        data.needed = data.maximum = 1;
        return true;
    }

    bool LootRecords(const QuestStart& start) {
        uint64_t itemId = 0;
        double chance = 0;
        uint16_t n = 0;
        // The two start types keep these values in different classes, so the type has to pick the
        // cast. It also decides who reserves the boxes: the area pass for the open-world type, the
        // loop below for the one in a terrain object.
        const bool inObject = start.GetType() == QUESTSTART_NPC_LOOT_TERRAIN_OBJECT;
        if (inObject) {
            const auto& loot = static_cast<const QuestStartNPCLootTerrainObject&>(start);
            itemId = loot.itemId, chance = loot.dropChance, n = loot.count;
        } else {
            const auto& loot = static_cast<const QuestStartNPCLoot&>(start);
            itemId = loot.itemId, chance = loot.dropChance, n = loot.count;
        }
        QuestEntityModel_t species;
        if (!FindSpecies(species))
            return false;
        if (candidate_.spawns.size() < n)
            return Fail("Could not generate start: Invalid spawn.");
        // No chance given: pick one that yields about four drops over the needed kills, capped at
        // certainty. A count of 10 gives 0.4; a count of 3 would give 1.33 and becomes 1.0.
        if (chance == 0)
            chance = n == 0 ? 1.0 : std::min(1.0, 4.0 / n);
        // Half as many again as needed, rounded down, so that some spawns may be lost to
        // collisions: a count of 5 allows 7 records. A count of 0 allows none and ends in the
        // failure after the loop.
        const uint64_t limit = uint64_t(n) + n / 2;
        PlanetTerrainQuestSpawnDesc_t& data = result_.part.data;
        BoundingBox_t bounds;
        for (const QuestSpawnPoint_t& spawn : candidate_.spawns) {
            if (data.spawns.size() >= limit)
                break;
            const VECTOR3<int64_t> p = SpawnPosition(origin_, spawn), s = SpawnSize(spawn);
            if (inObject) {
                // A blocked spawn is skipped rather than failing the start; the count after the
                // loop decides whether enough are left. Reserving at once also keeps later spawns
                // of this list off this box.
                if (Intersects(state_, p, s, kNpcCategory, {}))
                    continue;
                Reserve(state_, p, s, kNpcCategory);
                RegisterInHub();
            }
            QuestSpawnRecord_t record = StartRecord(QuestSpawnDescription_t::kNpcKind, candidate_.referencedId, start, 0x22, p, s);
            record.description.loot.emplace_back(itemId, chance);
            data.spawns.push_back(std::move(record));
            bounds.Add(p, s);
        }
        if (data.spawns.size() < n || data.spawns.empty())
            return Fail("Could not generate start: Invalid spawn.");
        SetEntityFlags(state_.reference, data.spawns.size() < 2 ? 0x11008 : 0x10008);
        data.sourceType = 0;
        // The count asked for, while `maximum` is what was really placed: with a count of 5 and 6
        // records, 5 are needed out of 6.
        data.needed = n;
        data.maximum = data.spawns.size();
        // Replaces the first spawn's place by the box around all records, so the start covers the
        // whole group.
        result_.position = bounds.low;
        result_.box = bounds.Size();
        return true;
    }

    bool ModelRecord(const QuestStart& start) {
        const QuestEntityModel_t model = stage_.lookup.ModelItem(candidate_.referencedId);
        if (model.found == EQuestEntityFound::NoEntity)
            return Fail("Could not generate start: Item not found.");
        if (model.found == EQuestEntityFound::NoModel)
            return Fail("Could not generate start: Model not found.");
        if (candidate_.spawns.empty() || candidate_.usableSpawns == 0)
            return Fail("Could not generate start: Invalid spawn.");
        // Unlike the NPC records this one is not built by StartRecord: it carries the item id and
        // the faction, but no AI id or level offset from the start.
        QuestSpawnRecord_t record;
        record.description = InitQuestEntity(candidate_.referencedId);
        record.description.itemId = candidate_.referencedId;
        record.description.faction = start.factionId;
        record.position = result_.position;
        record.size = {uint32_t(result_.box.x), uint32_t(result_.box.y), uint32_t(result_.box.z)};
        PlanetTerrainQuestSpawnDesc_t& data = result_.part.data;
        data.spawns.push_back(std::move(record));
        data.sourceType = 2;
        data.unnamed = 1;
        data.needed = data.maximum = 1;
        return true;
    }

    /// The part of an earlier quest (or of this one) the start continues: its generation data and
    /// spawn records become the start part's, with the part as its source.
    bool ContinuePart(EQuestPartKind kind, uint64_t questId, uint16_t index, const PartRegistryEntry_t** found = nullptr) {
        // Only parts already registered can be continued, so the earlier quest has to be generated
        // before this one.
        const auto entry = state_.partRegistry.find(QuestPartKey_t{uint8_t(kind), index, questId});
        if (entry == state_.partRegistry.end())
            return Fail("Could not generate start: Pre-quest not found.");
        PlanetTerrainQuestSpawnDesc_t& data = result_.part.data;
        // Replaces everything written to the part so far, including `isStart`, so the lines after
        // it must stay after it. The copied part may have been an objective, an end or an entity,
        // hence the other role flags are cleared.
        data = entry->second.part.data;
        data.isStart = true;
        data.isObjective = data.isEnd = data.isEntity = data.isPhasing = false;
        data.source = entry->second.source;
        data.sourceType = 1;
        // Hands out the registry's own entry, whose `sourceType` is still the original one; the
        // copy in `data` has just been set to 1. ContinueObjective depends on that difference.
        if (found)
            *found = &entry->second;
        return true;
    }

    bool ContinueObjective(const QuestStartFromPreQuestObjective& start) {
        const bool entity = start.GetType() == QUESTSTART_FROM_PRE_QUEST_ENTITY;
        const PartRegistryEntry_t* part = nullptr;
        if (!ContinuePart(entity ? EQuestPartKind::Entity : EQuestPartKind::Objective, start.preQuestId, start.number,
                          &part))
            return false;
        // Without spawn points or an item there is nothing to add, and the continued part is used
        // as it was copied.
        if (candidate_.spawns.empty() || start.itemId == 0)
            return true;
        // Reads the registered part, not the copy. A part that is itself a continuation has 1
        // here, and loot spawns cannot be added to such a chain.
        if (part->part.data.sourceType == 1)
            return Fail("Could not generate start: Invalid spawn.");
        SetEntityFlags(state_.reference, 8);
        const Quest* quest = stage_.findQuest ? stage_.findQuest(start.preQuestId) : nullptr;
        // A missing quest or an unset `findQuest` selects the empty list, so the reference is
        // valid in either case. The next line then refuses it, along with an index past the end or
        // a null entry.
        const auto& list = quest ? (entity ? quest->entities : quest->objectives) : kNoObjectives;
        if (!quest || start.number >= list.size() || !list[start.number])
            return Fail("Could not generate start: Pre-quest not found or invalid objective.");
        const uint64_t needed = list[start.number]->GetNeededAmount();
        double chance = start.itemChance;
        // Same rule as in LootRecords, based on the objective's needed amount: 8 gives 0.5, and 4
        // or fewer give 1.0.
        if (chance == 0)
            chance = needed == 0 ? 1.0 : std::min(1.0, 4.0 / double(needed));
        PlanetTerrainQuestSpawnDesc_t& data = result_.part.data;
        // These records are added behind the ones copied from the earlier part; `needed` and
        // `maximum` keep the copied values.
        for (const QuestSpawnPoint_t& spawn : candidate_.spawns) {
            QuestSpawnRecord_t record = StartRecord(QuestSpawnDescription_t::kNpcKind, candidate_.referencedId, start, 0x22,
                                                    SpawnPosition(origin_, spawn), SpawnSize(spawn));
            record.description.loot.emplace_back(start.itemId, chance);
            data.spawns.push_back(std::move(record));
        }
        if (needed < 2)
            state_.reference.flags |= 0x1000;
        return true;
    }

    static inline const std::vector<QuestObjective*> kNoObjectives{};

    QuestGenerationState_t& state_;
    QuestStartStage_t& stage_;
    QuestStartResult_t& result_;
    QuestStartCandidate_t& candidate_;
    VECTOR2<int64_t> origin_;
    std::vector<QuestSpawnRecord_t> structureSpawns_;
};

// --- the open-world search of an NPC start ---

class StartNpcArea {
public:
    explicit StartNpcArea(StartNpcSearch_t& search) : s_(search) {}

    // One try of the search with `packed` as the corner cell, x in the low 16 bits and z in the
    // high ones. The candidate's spawn list is replaced only at the very end, so a failed try
    // leaves it as it was; entries made in the area's cell cache remain and save work for later
    // tries.
    bool operator()(uint64_t, uint32_t packed, bool& stop, QuestAreaGrid_t& area) {
        using namespace QuestPlacementGrowth;
        QuestStartCandidate_t& candidate = s_.candidate;
        if (!candidate.start)
            return false;
        const uint64_t speciesId = candidate.referencedId ? candidate.referencedId : candidate.start->speciesId;
        const QuestEntityModel_t species = s_.lookup.Species(speciesId);
        if (species.found != EQuestEntityFound::Found)
            return false;
        const VECTOR3<int64_t> box = species.box;
        const int64_t c = std::max<int64_t>(1, area.cellSize);
        uint64_t n = 1;
        // Loot starts ask for half as many spots again as their count, at most 256: a count of 10
        // gives 15. Other starts need one spot.
        if (candidate.start->GetType() == QUESTSTART_NPC_LOOT) {
            const uint16_t count = static_cast<const QuestStartNPCLoot&>(*candidate.start).count;
            n = std::min<uint64_t>(uint64_t(count) + count / 2, 256);
        }
        // The accepted cells wanted (e) and the side of the square that may be used up for them
        // (d). With n = 15 and cells of 16, e = 15 x 1536 / 256 = 90 and d = ceil(9.49 x 1.5) =
        // 15, so up to 135 of the 225 cells may fail. With n = 1 both are 1 and just the corner
        // cell is tried.
        const uint64_t e = n == 1 ? 1 : std::max<uint64_t>(1, (n * 1536) / uint64_t(c * c));
        const int64_t d = n == 1 ? 1 : SquareSide(e, 1.5);
        const int64_t span = ModelSpan(box, c);
        // A cell's window reaches `span` cells onward, so the last visited cell, cx + d - 1, must
        // leave room for it within 3 x (1024 / c) cells. With cells of 16 and a box 20 wide, span
        // is 3 and limit 190: cx = 175 with d = 15 ends exactly at cell 192, and cx = 176 is
        // refused.
        const int64_t limit = 3 * (1024 / c) - span + 1;
        const int64_t cx = packed & 0xFFFF, cz = packed >> 16;
        if (cx + d > limit || cz + d > limit)
            return false;
        const QuestAreaCell_t* home = area.Cell(cx, cz);
        if (!home)
            return false;
        // Results are shared between tries with the same box, generated id and home area, so
        // overlapping rectangles do not search a cell twice. The home area belongs in the key
        // because cells of another area are filed as rejected, which holds only as seen from this
        // one.
        QuestPlacementCacheKey_t key;
        key.boxSize = BoxBytes(box.x, box.y, box.z);
        key.small = 0;
        key.value = 0;
        key.reference = ~uint64_t(0);
        key.category = 0;
        key.generatedId = s_.state.generatedId;
        key.areaValue = home->areaId;

        uint64_t count = 0;
        uint32_t m = 0, l = 0;
        const bool enough = GrowRectangle(
            d, m, l, [&](int64_t left) { return left >= int64_t(e) - int64_t(count); },
            [&](uint32_t dx, uint32_t dz) {
                const int64_t x = cx + dx, z = cz + dz;
                QuestPlacementCacheEntry_t* entry = GetOrAddCellRegistryEntry(area, {uint16_t(x), uint16_t(z)}, key);
                const QuestAreaCell_t* cell = area.Cell(x, z);
                // False means carry on here, not failure: the cell simply does not count towards
                // e.
                if (!entry || !cell)
                    return false;
                if (entry->state == QuestPlacementCacheEntry_t::Rejected || cell->areaId != home->areaId) {
                    entry->state = QuestPlacementCacheEntry_t::Rejected;
                } else if (entry->state == QuestPlacementCacheEntry_t::Accepted) {
                    ++count;
                } else {
                    SearchCell(area, x, z, box, span, *entry);
                    if (entry->state == QuestPlacementCacheEntry_t::Accepted)
                        ++count;
                }
                return count >= e;
            });
        if (!enough && count < e)
            return false;

        // The positions of the accepted cells, drawn n times.
        struct Choice_t {
            VECTOR3<int64_t> position;
            QuestCellKey_t cell;
        };
        std::vector<Choice_t> choices;
        for (uint32_t dx = 0; dx < m; ++dx)
            for (uint32_t dz = 0; dz < l; ++dz) {
                const QuestCellKey_t cell{uint16_t(cx + dx), uint16_t(cz + dz)};
                const QuestPlacementCacheEntry_t& entry = GetCellRegistryEntry(area, cell, key);
                if (entry.state == QuestPlacementCacheEntry_t::Accepted)
                    for (const VECTOR3<int64_t>& p : entry.positions)
                        choices.push_back({p, cell});
            }
        std::map<QuestCellKey_t, std::vector<VECTOR3<int64_t>>> drawn;
        // Draws come from the state's engine, so their number and order are part of what makes a
        // world repeatable from its seed.
        for (uint64_t i = 0; i < n && !choices.empty(); ++i) {
            Choice_t choice = GetRandomElementFromVector(choices, s_.state.engine);
            drawn[choice.cell].push_back(choice.position);
        }
        std::vector<QuestSpawnPoint_t> spawns;
        BoundingBox_t bounds;
        bool fits = true;
        // Walks the cells in grid order rather than draw order. The first spawn point of the list,
        // which becomes the start's position, is thus the drawn one with the lowest dx, then the
        // lowest dz.
        for (uint32_t dx = 0; dx < m; ++dx)
            for (uint32_t dz = 0; dz < l; ++dz) {
                const QuestCellKey_t cell{uint16_t(cx + dx), uint16_t(cz + dz)};
                if (GetCellRegistryEntry(area, cell, key).state != QuestPlacementCacheEntry_t::Accepted)
                    continue;
                RegisterTouchedCell(area, cell);
                const auto found = drawn.find(cell);
                if (found == drawn.end())
                    continue;
                for (const VECTOR3<int64_t>& p : found->second) {
                    std::optional<QuestSpawnPoint_t> spawn = MakeSpawnPoint(area, p, box);
                    if (!spawn) {
                        // One position that cannot be stored makes the whole try fail below, even
                        // if the others are fine.
                        fits = false;
                        continue;
                    }
                    spawns.push_back(*spawn);
                    bounds.Add(p, box);
                }
            }
        if (spawns.size() < n || !fits) {
            LogQuestGenerationFailure(s_.state, "Unexpected error.");
            return false;
        }
        s_.boxPosition = bounds.low;
        s_.boxSize = bounds.Size();
        // Passing `stop` lets the check end the whole search instead of only this try.
        if (!CheckDistanceRequirements(s_.state, uint8_t(EQuestPartKind::Start), 0, candidate.start->distances, bounds.low,
                                       box, &stop))
            return false;
        candidate.spawns = std::move(spawns);
        candidate.usableSpawns = candidate.spawns.size();
        return true;
    }

private:
    void SearchCell(QuestAreaGrid_t& area, int64_t cx, int64_t cz, const VECTOR3<int64_t>& box, int64_t span,
                    QuestPlacementCacheEntry_t& entry) {
        const int64_t c = area.cellSize, window = span * c;
        const HeightMap* heights = area.heights;
        const auto sample = [heights](int64_t x, int64_t z) { return SampleHeights(heights, x, z); };
        // Tries the offsets of the box within the cell's window and takes the first that fits, so
        // an accepted cell holds one position. With cells of 16 and a box 20 wide the window is 48
        // and j runs from 0 to 28.
        for (int64_t j = 0; j <= window - box.x; ++j)
            for (int64_t k = 0; k <= window - box.z; ++k) {
                const int64_t rx = cx * c, rz = cz * c;
                // The box must not straddle a multiple of 128 on either axis, counted from the
                // area origin. At 112 a box 20 wide would cover 112 to 131 and is skipped; from
                // 128 on it covers 128 to 147 and passes.
                if ((rx + j) / 128 != (rx + j + box.x - 1) / 128 || (rz + k) / 128 != (rz + k + box.z - 1) / 128)
                    continue;
                uint16_t top = 0, stepFlag = 0;
                if (!CheckGroundFlatness(area.origin, uint16_t(c), box, {cx, cz}, j, k, sample, s_.liquidLevel, top,
                                         stepFlag))
                    continue;
                const VECTOR3<int64_t> p{area.origin.x + cx * c + j, top, area.origin.y + cz * c + k};
                // The height of the tested box is the value CheckGroundFlatness left in
                // `stepFlag`, not the model's own height.
                if (s_.state.grid && s_.state.grid->Intersects(p, {box.x, stepFlag, box.z}, kAnyCategory, s_.idsB))
                    continue;
                entry.positions.push_back(p);
                entry.state = QuestPlacementCacheEntry_t::Accepted;
                return;
            }
        // Filed as rejected, so later tries with the same key skip the whole window at once.
        entry.state = QuestPlacementCacheEntry_t::Rejected;
    }

    /// The spawn point of a drawn position relative to the area origin; none when a value does not
    /// fit its 16-bit field.
    std::optional<QuestSpawnPoint_t> MakeSpawnPoint(const QuestAreaGrid_t& area, const VECTOR3<int64_t>& p,
                                                    const VECTOR3<int64_t>& box) const {
        using QuestPlacementGrowth::Narrow16;
        // Taken through the terrain because a plain difference is wrong when the planet's seam
        // lies between the area origin and the spot. Without a terrain there is no seam to cross
        // and subtraction will do.
        const VECTOR2<int64_t> d = s_.state.terrain
                                       ? TerrainGeometry::CellDifference2D(*s_.state.terrain, area.origin, {p.x, p.z})
                                       : VECTOR2<int64_t>{p.x - area.origin.x, p.z - area.origin.y};
        const auto x = Narrow16(d.x), y = Narrow16(p.y), z = Narrow16(d.y);
        const auto sx = Narrow16(box.x), sy = Narrow16(box.y), sz = Narrow16(box.z);
        if (!x || !y || !z || !sx || !sy || !sz)
            return std::nullopt;
        const QuestStart& start = *s_.candidate.start;
        QuestSpawnPoint_t spawn;
        spawn.x = *x, spawn.y = *y, spawn.z = *z;
        spawn.sizeX = *sx, spawn.sizeY = *sy, spawn.sizeZ = *sz;
        spawn.kind = 3;
        spawn.faction = start.factionId;
        spawn.ai = start.aiId;
        spawn.levelOffset = uint8_t(start.levelOffset);
        return spawn;
    }

    StartNpcSearch_t& s_;
};

} // namespace QuestStartGeneration

// Answers whether the part was built. On failure `result` may be partly filled and must not be
// used.
bool GenerateQuestStart(QuestGenerationState_t& state, QuestStartStage_t& stage, QuestStartResult_t& result) {
    return QuestStartGeneration::StartStage(state, stage, result).Run();
}

// Captures `search` by reference, so the generator must not outlive it. The claim is ignored
// although each call changes the engine, the cell cache and the candidate, so this generator
// belongs in a sequential search, as SearchStartArea runs it.
QuestPlacementGenerator_t FindStartNpcArea(StartNpcSearch_t& search) {
    return [&search](uint64_t seed, uint32_t cell, bool& stop, QuestPlacementClaim_t, QuestAreaGrid_t& area) {
        return QuestStartGeneration::StartNpcArea(search)(seed, cell, stop, area);
    };
}
