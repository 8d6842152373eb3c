// The NPCs, item stacks and vehicles of a loading chunk: the temporary NPCs of its models, the
// NPCs its spawn records put on free spots, and the vehicles registered in it.
#include <deque>
#include <numbers>
#include <set>

#include "items/Item.h"
#include "core/Matrix4x4f.h"
#include "terrain/BigChunk.h"
#include "terrain/NpcSpawnRecord.h"
#include "terrain/NpcSpawning.h"
#include "core/Host.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainHosts.h"

namespace {

// Fills a chunk's NPC and vehicle maps while it loads. Models of a phase copy yield temporary NPCs
// at their own placement, while spawn records yield NPCs on spots searched in the column summary.
// The record path first collects candidate spots without a chunk lock, then picks among them and
// creates NPCs under the block and entity locks. Vehicles are not created here but picked from
// those registered on the terrain, by position. These functions take the chunk's locks themselves,
// so the caller must not hold them.
constexpr uint64_t kStateSpawnFlag = 1ull << 36;
constexpr uint64_t kStateActive = 1ull << 2;
constexpr char kMissingSpeciesName[] = "<Error>";

// A set mask bit takes the fixed value, a clear one the random value. Random 1100, fixed 0101 and
// mask 0011 (binary) give 1101; fixed bits outside the mask have no effect.
ModelVariationValue Blend(const ModelVariationValue& random, const ModelVariationValue& fixed,
                          const ModelVariationValue& mask) {
    return {(random.high & ~mask.high) | (fixed.high & mask.high), (random.low & ~mask.low) | (fixed.low & mask.low)};
}

// Only the low two bits count, so 5 turns equal 1 and give pi/2.
double QuarterTurns(uint64_t turns) { return double(turns & 3) * (std::numbers::pi / 2); }

} // namespace

// Scenario 12 at step 3 gives "Scenario.12.3". IsPlacedInInstance compares this text with instance
// names, so changing the format breaks that match.
std::string GetScenarioLocalizationKey(uint64_t scenarioId, uint16_t step) {
    return "Scenario." + std::to_string(scenarioId) + "." + std::to_string(step);
}

// The open world has no instance record, so the host is not asked for it.
std::optional<TerrainInstanceInfo_t> FindTerrainInstance(uint64_t instanceId) {
    if (instanceId == Terrain::kOpenWorld)
        return std::nullopt;
    return Host<TerrainInstanceHost>::Get().GetInstance(instanceId);
}

// One matching scenario and step is enough. A record without quest info is placed in no instance.
bool Terrain::IsPlacedInInstance(const BigChunkModelRecord_t& record, const std::string& instanceName) {
    for (const auto& [scenario, steps] : record.questInfo)
        for (const auto& [step, info] : steps)
            if (GetScenarioLocalizationKey(scenario, step) == instanceName)
                return true;
    return false;
}

void Terrain::SpawnModelNpcs(ChunkContainer_t& chunk, PhaseChunkContainer_t& copy, XOrShift_RNG_64& rng) {
    const SharedPointer<Terrain> terrain = self.Lock();
    ChunkNpcHost& npcs = Host<ChunkNpcHost>::Get();
    // Without a terrain or NPC support the loop below still runs, because the state bits of the
    // models have to be reset either way.
    const bool canSpawn = terrain && npcs.HasNpcs();
    // Model positions count half world units, so 128 of them span 64 units. A key x of 64 accepts
    // positions 128 to 255.
    const int64_t x0 = 2 * chunk.key.x, z0 = 2 * chunk.key.y;
    for (auto& [position, model] : copy.modelsSnapshot) {
        // The active bit is dropped only together with the spawn flag; a model that has it alone
        // keeps it. This comes before the skips, so it reaches models that spawn nothing too.
        if (model.state & kStateSpawnFlag)
            model.state &= ~(kStateSpawnFlag | kStateActive);
        if (!canSpawn || !model.model || !model.item || model.item->GetType() != Item::TypeModel)
            continue;
        // The upper bound is exclusive, so a model on the border between two chunks spawns its
        // NPCs in one of them only.
        if (position.x < x0 || position.x >= x0 + 128 || position.z < z0 || position.z >= z0 + 128)
            continue;
        // The type test above is what makes this unchecked cast valid.
        const ItemModel& item = static_cast<const ItemModel&>(*model.item);
        if (item.npcSpawns.empty())
            continue;
        const Matrix4x4f placement = GetModelTransform(model);
        for (const ItemModel::NpcSpawn_t& entry : item.npcSpawns) {
            if (!npcs.GetSpeciesName(entry.speciesId))
                continue;
            const VECTOR3<float> offset = placement.TransformPoint(entry.position);
            // The entry's variation words: value high, value low, mask high, mask low.
            const ModelVariationValue fixed{entry.variation[0], entry.variation[1]};
            const ModelVariationValue mask{entry.variation[2], entry.variation[3]};
            NpcCreation_t npc;
            npc.speciesId = entry.speciesId;
            npc.variation = Blend(npcs.GetRandomModelVariation(entry.speciesId, rng), fixed, mask);
            npc.factionId = entry.factionId;
            npc.aiFactor = 1.0;
            npc.healthFactor = entry.healthFactor;
            npc.parameter = 0;
            npc.position = {double(offset.x) + 0.5 * double(position.x), double(offset.y) + 0.5 * double(position.y),
                            double(offset.z) + 0.5 * double(position.z)};
            // The low two bits of the state turn the NPC with its model, and the higher flags drop
            // out in QuarterTurns. Rotation 3 with state bits 2 gives 5, one quarter turn.
            npc.facing = QuarterTurns(entry.rotation + model.state);
            npc.flags = entry.npcFlags;
            npc.aiId = entry.aiId;
            npc.instanceId = chunk.instanceId;
            SharedPointer<ChunkNpc> made = npcs.CreateTemporaryNpc(terrain, chunk, npc);
            if (!made)
                continue;
            // Taken for each NPC after its creation, so the host's creation call runs without this
            // lock.
            LOCK entity(chunk.GetEntityMutex());
            chunk.npcs[made->GetNpcId()] = made;
            model.spawnedNpcs.push_back(made);
        }
    }
}

void Terrain::SpawnChunkNpcs(ChunkContainer_t& chunk, const PhaseSet_t& phaseIds,
                             std::span<const NpcSpawnRecord_t> records, std::span<const uint8_t> summary,
                             XOrShift_RNG_64& rng) {
    const SharedPointer<Terrain> terrain = self.Lock();
    ChunkNpcHost& npcs = Host<ChunkNpcHost>::Get();
    if (records.empty() || !terrain || !npcs.HasNpcs() || summary.size() < NpcSpawning::kSummaryBytes)
        return;
    const std::optional<TerrainInstanceInfo_t> instance = FindTerrainInstance(chunk.instanceId);
    const bool openWorld = chunk.instanceId == kOpenWorld;
    // Seeded alike for every phase copy and every load: the same world spawns the same layout.
    std::mt19937_64 engine(1);

    auto applies = [&](const NpcSpawnRecord_t& record) {
        if (openWorld)
            return record.instances.empty() || record.instances.contains("");
        // In an instance a record applies only if the instance belongs to this terrain and owner,
        // and the record's entry under its name has the same position as the instance's origin.
        if (!instance || instance->ownerLocation != ownerLocation || instance->ownerId != ownerId)
            return false;
        auto entry = record.instances.find(instance->name);
        return entry != record.instances.end() && entry->second.position == instance->origin;
    };
    // A deque keeps its elements in place when it grows at the end; in a vector, the pointers
    // taken below would dangle after a reallocation.
    std::deque<PhaseSet_t> groupPhases; // the candidates point into it
    // Indexed like `records`, so each record draws from its own spots only.
    std::vector<std::vector<SpawnCandidate_t>> candidates(records.size());
    NpcSpawning::ColumnTops tops(summary);
    for (size_t i = 0; i < records.size(); ++i) {
        if (!applies(records[i]))
            continue;
        for (const NpcSpawnGroup_t& group : records[i].groups) {
            // The NPC later gets this intersection, not the group's full set: phases {1, 3} with a
            // group in {3, 5} leave {3}.
            PhaseSet_t shared;
            std::set_intersection(phaseIds.begin(), phaseIds.end(), group.phases.begin(), group.phases.end(),
                                  std::inserter(shared, shared.end()));
            if (shared.empty())
                continue;
            NpcSpawning::FindCandidates(summary, group, &groupPhases.emplace_back(std::move(shared)), engine,
                                        candidates[i], tops);
        }
    }

    // Block before entity, both held to the end of the function. Other code that needs both must
    // take them in this order, or two threads can deadlock.
    LOCK block(chunk.GetBlockMutex());
    LOCK entity(chunk.GetEntityMutex());
    for (size_t i = 0; i < records.size(); ++i) {
        const NpcSpawnRecord_t& record = records[i];
        std::vector<SpawnCandidate_t>& spots = candidates[i];
        const uint64_t wanted = NpcSpawning::GetSpawnCount(record, spots.size());
        const NpcSpawnInstanceEntry_t* entry = nullptr;
        if (instance)
            if (auto found = record.instances.find(instance->name); found != record.instances.end())
                entry = &found->second;
        // Made anew for each record, so a unique element appears at most once per record, not per
        // chunk. Identity is the element's address.
        std::set<const NpcSpawnElement_t*> uniquePicked;
        for (uint64_t used = 0; used < wanted && !spots.empty();) {
            const SpawnCandidate_t spot = NpcSpawning::GetRandomElementFromVector(spots, engine);
            const NpcSpawnElement_t& element = *spot.element;
            // A repeat is passed over without counting: with 3 wanted, picks A, A, B, C of a
            // unique A still give three. As `used` stands still here, the loop relies on the pick
            // taking its spot out of `spots`.
            if (element.unique && !uniquePicked.insert(&element).second)
                continue;
            ++used; // a creation that yields no NPC counts as well
            uint64_t y = spot.y;
            // The low three bits hold the placement type. The max keeps the range valid when
            // highestY lies below y: 40 and 35 give 40.
            if ((spot.typeBits & 7) == NpcSpawnGroup_t::kInLiquidAnyHeight)
                y = UniformIntInRange(rng, spot.y, std::max(spot.y, spot.highestY));
            const Cell_t cell{2 * chunk.key.x + spot.x, int64_t(y), 2 * chunk.key.y + spot.z};

            NpcCreation_t npc;
            std::tie(npc.levelLow, npc.levelHigh) = GetLevelRangeBytes(chunk, cell);
            // Replaces both ends of the terrain's range; a level of 0 is raised to 1.
            if (entry && (entry->flags & NpcSpawnInstanceEntry_t::kFixedLevel)) {
                npc.levelLow = std::max<uint8_t>(entry->level, 1);
                npc.levelHigh = 50;
            }
            // An unknown species does not stop the creation here, unlike in SpawnModelNpcs. The
            // NPC gets the placeholder name and no random variation.
            const std::optional<std::string> species = npcs.GetSpeciesName(element.speciesId);
            const ModelVariationValue random =
                species ? npcs.GetRandomModelVariation(element.speciesId, rng) : ModelVariationValue{};
            npc.variation = Blend(random, element.variation, element.variationMask);
            npc.quests = element.quests;
            if (!openWorld && instance) {
                // An instance shows the NPCs of its current quest step only.
                std::erase_if(npc.quests, [&](const auto& quest) { return quest.first != instance->questId; });
                // For quest 7 at objective 2, {7: {1, 2}, 9: {2}} becomes {7: {2}}. A quest left
                // without objectives is erased next, so the NPC does not carry an empty one.
                for (auto& [quest, objectives] : npc.quests)
                    std::erase_if(objectives, [&](const auto& o) { return o.first != instance->objectiveIndex; });
                std::erase_if(npc.quests, [](const auto& quest) { return quest.second.empty(); });
            }
            const std::optional<double> ai = npcs.GetAiFactor(element.aiId);
            npc.aiFactor = ai.value_or(1.0);
            npc.name = species ? *species : kMissingSpeciesName;
            npc.speciesId = element.speciesId;
            npc.factionId = element.factionId;
            npc.healthFactor = element.healthFactor;
            npc.parameter = 1000;
            // Centres the footprint, as a quarter unit is half of a half-unit cell: footprint 3 at
            // cell 133 gives 0.75 + 66.5 = 67.25. The height gets no such offset.
            npc.position = {double(element.footprint.x) * 0.25 + double(cell.x) * 0.5, double(y) * 0.5,
                            double(element.footprint.z) * 0.25 + double(cell.z) * 0.5};
            // The bits above the placement type hold the turns: 26 is type 2 with 3 quarter turns.
            npc.facing = QuarterTurns(spot.typeBits >> 3);
            npc.flags = (entry ? entry->flags : 0) | element.flags;
            npc.phases = *spot.phases;
            npc.aiId = element.aiId;
            npc.instanceId = chunk.instanceId;
            npc.instanceValue = entry ? entry->instanceValue : UINT64_MAX;
            if (SharedPointer<ChunkNpc> made = npcs.CreateNpc(terrain, chunk, npc))
                chunk.npcs[made->GetNpcId()] = made;
        }
    }
}

void Terrain::CollectChunkVehicles(ChunkContainer_t& chunk) {
    // Lists the vehicles of the whole terrain, fetched before the chunk's lock is taken; the
    // position test below selects those of this chunk.
    const std::vector<SharedPointer<ChunkVehicle>> registered =
        Host<ChunkVehicleHost>::Get().GetTerrainVehicles(ownerLocation, ownerId);
    if (registered.empty())
        return;
    LOCK entity(chunk.GetEntityMutex());
    for (const SharedPointer<ChunkVehicle>& vehicle : registered) {
        if (!vehicle)
            continue;
        // The vehicle's lock is taken inside the chunk's entity lock, the same order as in
        // ChunkVehicleMoves.
        LOCK guard(vehicle->GetMutex());
        const VECTOR3<double> at = vehicle->GetTerrainPosition();
        if (GetChunkKey(at.x, at.z) != chunk.key)
            continue;
        // The chunk keeps a weak handle, so its map does not keep the vehicle alive. A vehicle
        // already in the map is left as it is.
        WeakPointer<ChunkVehicle> weak(vehicle);
        chunk.vehicles.emplace(weak.OwnerKey(), weak);
    }
}
