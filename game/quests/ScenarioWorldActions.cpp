// The scenario actions the server performs on the world: waits, casts shown by NPCs, NPCs
// spawned, walked, changed and despawned, models spawned and changed.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <tuple>

#include "core/JobManager.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "core/Time.h"
#include "game/instances/InstanceRegistry.h"
#include "game/quests/ScenarioActionSteps.h"
#include "game/quests/ScenarioObjective.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "net/packets/CombatPackets.h"
#include "rules/Ability.h"
#include "terrain/ChunkSpawning.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainBlocks.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainEdits.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainModel.h"
#include "terrain/VoxelModel.h"
#include "terrain/instances/TerrainInstance.h"
#include "world/npcs/Npc.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/PlayerHandle.h"

using Scenario = QuestObjectiveScenario;
using EStart = Scenario::EStart;
using namespace ScenarioActionSteps;

namespace {

constexpr size_t kTimedStateSize = 9; // start time, done byte
constexpr uint8_t kNpcCastFlags = 0x50;
constexpr uint32_t kChangeModelJobPriority = 3;

// The start time goes in high byte first, so ReadU64 at offset 0 gets it back and the done byte
// lands at offset 8. A clock of 1000 gives six zero bytes, then 03 E8, then the done byte 00.
std::vector<uint8_t> TimedState(uint64_t clock) {
    std::vector<uint8_t> state;
    state.reserve(kTimedStateSize);
    AppendU64(state, clock);
    state.push_back(0);
    return state;
}

// Sets the done byte of a timed state once `elapsed` reaches `needed`.
ScenarioProgress_t TickTimed(const TerrainInstance& instance, ScenarioActionState_t& state, uint64_t needed) {
    // The done byte is tested first, so the state is written and marked changed once; later ticks
    // leave it alone. With a start of 5000 and `needed` 3000, a clock of 7999 (elapsed 2999) still
    // waits and 8000 finishes. A `needed` of 0 finishes on the first tick. When the state has no
    // ninth byte the write fails and `changed` stays as it was.
    if (ReadU8(state.bytes, 8) == 0 && Clock(instance) - ReadU64(state.bytes, 0) >= needed &&
        WriteU8(state.bytes, 8, 1))
        state.changed = true;
    // Progress is read back from the bytes rather than from the comparison above, so it agrees
    // with what GetProgress later reports from the same state.
    return {ReadU8(state.bytes, 8) != 0 ? 1u : 0u, 1};
}

} // namespace

// --- Wait ---------------------------------------------------------------------------------------

ScenarioProgress_t Scenario::ActionWait::GetProgress(std::span<const uint8_t> state) const {
    return {ReadU8(state, 8) != 0 ? 1u : 0u, 1};
}

ScenarioProgress_t Scenario::ActionWait::DoTick(const SharedPointer<TerrainInstance>& instance, Lockable&,
                                                ScenarioActionState_t& state) const {
    // `time` is compared with a difference of two Clock values, so it has to be in the unit of the
    // run's clock.
    return TickTimed(*instance, state, time);
}

EStart Scenario::ActionWait::Start(const SharedPointer<TerrainInstance>& instance, Lockable&,
                                   std::vector<uint8_t>& state) const {
    // The deadline is not stored, just the start: the length is taken from the action again on
    // each tick.
    state = TimedState(Clock(*instance));
    return EStart::Started;
}

// --- UseAbility ---------------------------------------------------------------------------------

ScenarioProgress_t Scenario::ActionUseAbility::GetProgress(std::span<const uint8_t> state) const {
    return {ReadU8(state, 8), 1};
}

ScenarioProgress_t Scenario::ActionUseAbility::DoTick(const SharedPointer<TerrainInstance>& instance, Lockable&,
                                                      ScenarioActionState_t& state) const {
    // The ability is looked up again on each tick because the state holds no cast time. An unknown
    // name gives a needed time of 0, which sets the done byte on the first tick.
    const SharedPointer<const Ability> found = AbilityLoader::GetAbilityByName(ability);
    TickTimed(*instance, state, found ? found->castTime : 0);
    return {ReadU8(state.bytes, 8), 1};
}

EStart Scenario::ActionUseAbility::Start(const SharedPointer<TerrainInstance>& instance, Lockable&,
                                         std::vector<uint8_t>& state) const {
    // The state is written before any check, so it has its full size on each return below. A
    // repeated Start after a Retry writes a newer time, and the cast time then counts from the
    // attempt that showed the cast.
    state = TimedState(Clock(*instance));
    const SharedPointer<const Ability> found = AbilityLoader::GetAbilityByName(ability);
    if (!found) {
        // Nothing is shown; the tick finishes the action at once.
        LogMissing(*instance, id, "ability", ability);
        return EStart::Started;
    }
    const auto npcs = LiveNpcs(*instance, name);
    // A missing list and an empty one are treated alike: the NPCs may still be about to spawn, so
    // the action waits instead of passing without a visible cast.
    if (!npcs || npcs->empty())
        return EStart::Retry;
    const std::vector<SharedPointer<Player_t>> players = LivePlayers(*instance);
    for (const SharedPointer<NPC_t>& npc : *npcs) {
        const uint64_t npcId = npc->GetNpcId();
        // One packet is made per NPC and shared by all the receiving players. The NPC's id fills
        // both id fields after the cast time, so caster and target are the same NPC. No ability is
        // run here; the players are just told of the cast.
        const SharedPointer<NetworkPacket> cast(new NetworkPacketBeginCast(
            PacketIds_t{}, {}, NetworkPacketBeginCast::kNpcCastId, found->id, found->castTime, 0, npcId, npcId,
            kNpcCastFlags));
        SendToPlayers(players, cast, 0);
    }
    return EStart::Started;
}

// --- DespawnNpc, ChangeNpc ----------------------------------------------------------------------

EStart Scenario::ActionDespawnNpc::Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                                         std::vector<uint8_t>&) const {
    const auto npcs = LiveNpcs(*instance, name);
    if (!npcs || npcs->empty())
        return EStart::Retry;
    // The run's stripe has to go before an NPC lock is taken. An NPC's tick holds its own lock and
    // then asks for the stripe, so taking them the other way round here could leave both threads
    // waiting for each other. The stripe stays released on return.
    lock.Unlock();
    for (const SharedPointer<NPC_t>& npc : *npcs) {
        LOCK held(npc->GetMutex());
        // This sets a flag under the NPC's lock and removes nothing itself, so the NPC can still
        // be in the world when the action counts as started.
        npc->SetDespawnPermanent(true);
    }
    return EStart::Started;
}

EStart Scenario::ActionChangeNpc::Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                                        std::vector<uint8_t>&) const {
    const auto npcs = LiveNpcs(*instance, name);
    if (!npcs || npcs->empty())
        return EStart::Retry;
    // Let go for the same lock order as in ActionDespawnNpc::Start. `npcs` was fetched under the
    // stripe, and its shared pointers keep the NPCs alive through the loop.
    lock.Unlock();
    for (const SharedPointer<NPC_t>& npc : *npcs) {
        LOCK held(npc->GetMutex());
        Apply(*npc);
    }
    return EStart::Started;
}

// --- MoveNpc ------------------------------------------------------------------------------------

ScenarioProgress_t Scenario::ActionMoveNpc::GetProgress(std::span<const uint8_t> state) const {
    return {ReadU8(state, 0), 1};
}

// The state is a single byte, 0 while the walk is under way and 1 once DoTick ended it. An empty
// state reads as 0, so an action that has not started is not finished.
bool Scenario::ActionMoveNpc::IsFinished(std::span<const uint8_t> state) const { return ReadU8(state, 0) != 0; }

EStart Scenario::ActionMoveNpc::Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                                      std::vector<uint8_t>& state) const {
    // Done before the lookups, so that DoTick has a byte to write whichever way this returns.
    state.assign(1, 0);
    const SpawnLookup_t lookup = FindSpawnpoint(*instance, place.Key(), place.index);
    // Without the spawn information the place may turn up later, hence Retry. With the information
    // there but no such point in it, trying again would find the same, so the action is logged and
    // skipped.
    if (!lookup.hasInfo)
        return EStart::Retry;
    if (!lookup.point) {
        LogMissing(*instance, id, "spawn point", place.name + "#" + std::to_string(place.index));
        return EStart::Skipped;
    }
    const auto npcs = LiveNpcs(*instance, name);
    if (!npcs || npcs->empty())
        return EStart::Retry;
    lock.Unlock();
    std::vector<MutexBase*> locks;
    for (const SharedPointer<NPC_t>& npc : *npcs)
        locks.push_back(&npc->GetMutex());
    // All the NPC locks are held together from the count below to the last order, so no NPC can
    // die between being counted as alive and being sent off. MULTILOCK takes the whole list at
    // once; locking one by one in list order could deadlock with another thread that holds some of
    // them.
    MULTILOCK held{std::span<MutexBase* const>(locks)};
    const uint64_t alive = uint64_t(std::count_if(npcs->begin(), npcs->end(), [](const SharedPointer<NPC_t>& npc) {
        npc->GetMutex().AssertHeld(); // one of `held`'s list
        return !npc->IsDead();
    }));
    // A `count` of 0 still asks for one living NPC. With a `count` of 3 and two alive nobody moves
    // yet, and the action is tried again; with three alive out of five, those three walk.
    if (alive < std::max<uint64_t>(count, 1))
        return EStart::Retry;
    const VECTOR3<double> centre = lookup.point->FloorCentre();
    const double yaw = lookup.point->Yaw();
    for (const SharedPointer<NPC_t>& npc : *npcs) {
        npc->GetMutex().AssertHeld(); // in `held`
        if (npc->IsDead())
            continue;
        // The walk goes to the new home: the movement behaviour leads an NPC home at the speed
        // kept for it.
        npc->movement.HomePosition = centre;
        // Home position, rotation and path goal all describe the same spawn point, so the NPC's
        // home does not pull it away from where the path leads.
        npc->movement.SpawnRotation = {0.0f, float(yaw), 0.0f};
        npc->movement.SpeedOverride = speed;
        npc->movement.PathGoal = centre;
        npc->movement.WantsPath = 1;
        npc->movement.MoveDecisionCountdown = 0;
    }
    return EStart::Started;
}

ScenarioProgress_t Scenario::ActionMoveNpc::DoTick(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                                                   ScenarioActionState_t& state) const {
    // Both the state byte and `changed` belong to the run, so this is to be called with the stripe
    // held; the path that released it takes it again first.
    auto finish = [&state]() -> ScenarioProgress_t {
        if (WriteU8(state.bytes, 0, 1))
            state.changed = true;
        return {1, 1};
    };
    // Once set, the byte settles the matter: an NPC that leaves the place afterwards does not
    // reopen the action.
    if (ReadU8(state.bytes, 0) != 0)
        return {1, 1};
    // An action that does not wait for the arrival is over on its first tick, while the NPCs are
    // still walking.
    if (!completeOnArrival)
        return finish();
    const SpawnLookup_t lookup = FindSpawnpoint(*instance, place.Key(), place.index);
    const auto npcs = LiveNpcs(*instance, name);
    // With the place or the NPC list gone there is no arrival left to wait for, so the action ends
    // rather than holding up the run.
    if (!lookup.point || !npcs)
        return finish();
    lock.Unlock();
    const VECTOR3<double> centre = lookup.point->FloorCentre();
    for (const SharedPointer<NPC_t>& npc : *npcs) {
        // The stripe was released above, so each NPC can be locked here in the order its own tick
        // uses. One lock at a time is enough, since nothing is changed.
        LOCK held(npc->GetMutex());
        const SharedPointer<Terrain> terrain = npc->GetTerrain();
        // An NPC that is in no terrain has no position to compare and counts as not arrived.
        if (!terrain)
            return {0, 1};
        const VECTOR3<double> d = TerrainGeometry::PositionDifference(*terrain, npc->GetPosition(), centre);
        // The squared distance is compared, so the limit is about 0.032 units from the floor
        // centre. An offset of 0.03 on one axis gives 0.0009 and has arrived; 0.04 gives 0.0016
        // and has not. The first NPC outside the limit ends the check, with the stripe left
        // released.
        if (d.x * d.x + d.y * d.y + d.z * d.z > 0.001)
            return {0, 1};
    }
    // Every NPC arrived (also when none is left). The state is written under the stripe.
    lock.Relock();
    return finish();
}

// --- SpawnNpc -----------------------------------------------------------------------------------

namespace {

// The quest entry of an NPC or model a scenario action places: flag word 0x20, the objective,
// the entity name.
TerrainRecords::QuestInfo_t ScenarioQuestInfo(const TerrainInstance& instance, const std::string& name) {
    constexpr uint16_t kScenarioSpawnFlag = 0x20;
    TerrainQuestSpawnInfo::NpcQuestInfo_t entry;
    entry.value = kScenarioSpawnFlag;
    entry.key = instance.objectiveIndex;
    entry.text = name;
    TerrainRecords::QuestInfo_t info;
    // Keyed by the scenario first and the objective index second, with the index repeated in the
    // entry's `key`.
    info[instance.scenario][instance.objectiveIndex] = std::move(entry);
    return info;
}

} // namespace

EStart Scenario::ActionSpawnNpc::Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                                       std::vector<uint8_t>&) const {
    const SpawnLookup_t lookup = FindSpawnpoint(*instance, place.Key(), place.index);
    if (!lookup.hasInfo)
        return EStart::Retry;
    if (!lookup.point) {
        LogMissing(*instance, id, "spawn point", place.name + "#" + std::to_string(place.index));
        return EStart::Skipped;
    }
    NpcCreation_t creation;
    creation.speciesId = speciesId;
    creation.aiId = aiId;
    creation.position = lookup.point->FloorCentre();
    creation.facing = lookup.point->Yaw();
    creation.flags = npcFlags;
    creation.quests = ScenarioQuestInfo(*instance, name);
    creation.instanceId = instance->id;
    // Copied while the stripe is held, because the terrain is looked up after its release.
    const SpaceLocationKey location = lookup.point->location;
    lock.Unlock();
    const SharedPointer<Terrain> terrain = InstanceRegistry::FindTerrain(location);
    if (!terrain)
        return EStart::Retry;
    // Checked after the terrain, so a species is reported as missing just when the spawn could
    // otherwise go ahead. The stripe is taken again because the other LogMissing calls in these
    // actions also run under it.
    if (!Species::GetSpecies(speciesId)) {
        lock.Relock();
        LogMissing(*instance, id, "species", std::to_string(speciesId));
        return EStart::Skipped;
    }
    const SharedPointer<ChunkNpc> made = ChunkSpawning::SpawnNPC(terrain, std::move(creation), instance->id);
    const SharedPointer<NPC_t> npc(made);
    if (!npc) {
        lock.Relock();
        return EStart::Retry;
    }
    // The NPC's own tick names it with its lock held and then takes the run's stripe: the same
    // order here, so that the two never wait for each other.
    LOCK npcLock(npc->GetMutex());
    lock.Relock();
    // Registering the name is what lets later actions find the NPC through LiveNpcs. It comes
    // after the spawn succeeded, so a failed attempt leaves no name behind and can be repeated.
    TerrainInstance::AddNamedNPC(instance, name, npc);
    return EStart::Started;
}

// --- SpawnModel ---------------------------------------------------------------------------------

namespace {

struct ModelPlace_t {
    ScenarioSpawnpoint_t point;
    ModelItem_t item;
};

// Steps 1 to 4 of a model spawn: the spawn point and the model item. `lock` is let go on the way.
std::optional<ModelPlace_t> FindModelPlace(const TerrainInstance& instance, const Scenario::ActionSpawnModel& action,
                                           Lockable& lock, EStart& failure) {
    // The lock state tells the two outcomes apart: on failure `lock` is still held and `failure`
    // is set, on success it is released and `failure` is untouched. Restore relies on this when it
    // asks whether the lock is held.
    const SpawnLookup_t lookup = FindSpawnpoint(instance, action.place.Key(), action.place.index);
    if (!lookup.hasInfo) {
        failure = EStart::Retry;
        return std::nullopt;
    }
    if (!lookup.point) {
        LogMissing(instance, action.id, "spawn point", action.place.name + "#" + std::to_string(action.place.index));
        failure = EStart::Skipped;
        return std::nullopt;
    }
    ModelPlace_t place{*lookup.point, Host<ModelItemHost>::Get().FindModelItem(action.modelId)};
    // The id has to lead to an item, of the model type, that carries a model; NamedModelOf and
    // SetModel use the model without a further check.
    if (!place.item.item || place.item.item->GetType() != Item::TypeModel || !place.item.model) {
        LogMissing(instance, action.id, "model item", std::to_string(action.modelId));
        failure = EStart::Skipped;
        return std::nullopt;
    }
    lock.Unlock();
    return place;
}

ScenarioModel_t NamedModelOf(const ModelPlace_t& place) {
    ScenarioModel_t model;
    const VECTOR3<double>& e = place.item.model->Extents;
    // Half-extents in world units: whole cells (0.5 units) per axis, rounded up.
    auto cells = [](double half) { return int32_t(std::ceil(half * 4.0 - 1e-9)); };
    // A cell is 0.5 units and `half` is half the size, so cells = half x 2 / 0.5 = half x 4. A
    // half-extent of 0.5 gives 2 cells and 0.6 gives 2.4, rounded up to 3. The small subtraction
    // keeps a floating-point result just above a whole number from adding a cell.
    model.sizes = {cells(e.x), cells(e.y), cells(e.z)};
    // An odd rotation lays the model across the other horizontal axis: sizes of 4 x 2 x 1 become 1
    // x 2 x 4. The height is not affected.
    if (place.point.rotation & 1)
        std::swap(model.sizes.x, model.sizes.z);
    model.position = {place.point.x, place.point.y, place.point.z};
    model.location = place.point.location;
    return model;
}

} // namespace

EStart Scenario::ActionSpawnModel::Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                                         std::vector<uint8_t>&) const {
    EStart failure = EStart::Retry;
    const std::optional<ModelPlace_t> place = FindModelPlace(*instance, *this, lock, failure);
    if (!place)
        return failure;
    const SharedPointer<Terrain> terrain = InstanceRegistry::FindTerrain(place->point.location);
    if (!terrain)
        return EStart::Retry;
    XOrShift_RNG_64 random(uint64_t(TIME::Now().ticks));
    // The mask keeps bits 22 to 31 of the random number, and the bits below come from the rotation
    // alone. Without the mask, random low bits would change the model's orientation.
    const uint64_t state = (random() & 0xFFC00000u) | place->point.rotation;
    // The order here is x, z, then the height y, unlike the x, y, z of ScenarioModel_t.
    // ActionChangeModel::Start builds its position the same way, so that it finds the model at the
    // cell where this one put it.
    TerrainModelPosition_t position{place->point.x, place->point.z, int32_t(place->point.y), -1};
    TerrainRecords::QuestInfo_t quests = ScenarioQuestInfo(*instance, name);
    const auto [placed, placedState] = TerrainEdits::SetModel(*terrain, position, place->item.model, place->item.item,
                                                              state, modelId, false, {}, instance->id, false, quests);
    // Taken again before the result is looked at, because `namedModels` belongs to the run and is
    // changed under its stripe.
    lock.Relock();
    if (!placed)
        return EStart::Retry;
    // The name collects a list, so several spawn actions can share one name and a change-model
    // action then reaches all of their models.
    instance->namedModels[name].push_back(NamedModelOf(*place));
    return EStart::Started;
}

void Scenario::ActionSpawnModel::Restore(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                                         std::span<const uint8_t>) const {
    // Restoring places nothing in the terrain. It works out the same place and size from the
    // action and enters the model under its name again, so that later actions can find it. When
    // the place or the item cannot be found, the reason is ignored and no name is entered.
    EStart failure = EStart::Retry;
    const std::optional<ModelPlace_t> place = FindModelPlace(*instance, *this, lock, failure);
    // FindModelPlace released the lock if it succeeded and kept it if it failed, so it is taken
    // again just in the first case.
    if (!lock.IsHeld())
        lock.Relock();
    if (place)
        instance->namedModels[name].push_back(NamedModelOf(*place));
}

// --- ChangeModel --------------------------------------------------------------------------------

namespace {

// The loads and state changes a change-model action queued and that have not run yet: one per
// (run, action, cell), so an action that retries every tick never queues a second one.
std::mutex g_pendingMutex;
// The action's address serves as an identity and is not followed through this set.
std::set<std::tuple<uint64_t, const void*, int64_t, int64_t, int64_t>> g_pending;

// Queues `work` unless a job for the same key waits already.
void QueueOnce(uint64_t instanceId, const void* action, const VECTOR3<int64_t>& cell, std::function<void()> work) {
    const auto key = std::make_tuple(instanceId, action, cell.x, cell.y, cell.z);
    {
        std::lock_guard<std::mutex> hold(g_pendingMutex);
        // The key stays in the set until the work has ended, so a tick that comes while the job is
        // running does not queue another one either.
        if (!g_pending.insert(key).second)
            return;
    }
    // Queued after the set's mutex is released, so the job queue's own locking never nests inside
    // it.
    JobManager::AddNewJob(EQueuePriority(kChangeModelJobPriority),
                          SharedPointer<QueueJob>(new QueueJobLambda([key, work = std::move(work)] {
                              // An exception is logged here so that the erase below is still
                              // reached. A key left behind would keep this run, action and cell
                              // from ever queueing a job again.
                              try {
                                  work();
                              } catch (const std::exception& error) {
                                  LogThrown("A scenario model job", typeid(error));
                              }
                              std::lock_guard<std::mutex> hold(g_pendingMutex);
                              g_pending.erase(key);
                          })));
}

} // namespace

// Counts the keys of jobs that wait or are running, since a key is erased after its work.
size_t ScenarioActionSteps::ScenarioPendingModelJobs() {
    std::lock_guard<std::mutex> hold(g_pendingMutex);
    return g_pending.size();
}

EStart Scenario::ActionChangeModel::Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                                          std::vector<uint8_t>&) const {
    const auto found = instance->namedModels.find(name);
    if (found == instance->namedModels.end())
        return EStart::Retry;
    // A copy, because the stripe is released before the loop and the run's list may then change.
    const std::vector<ScenarioModel_t> models = found->second;
    const uint64_t instanceId = instance->id;
    lock.Unlock();
    const auto apply = [this](TerrainRecords::ModelDesc_t& model) { Apply(model.state); };
    for (const ScenarioModel_t& model : models) {
        const SharedPointer<Terrain> terrain = InstanceRegistry::FindTerrain(model.location);
        if (!terrain)
            return EStart::Retry;
        const TerrainModelPosition_t position{model.position.x, model.position.z, int32_t(model.position.y), -1};
        TerrainRecords::ChunkRequest_t request;
        request.requireComplete = true;
        request.instanceId = instanceId;
        // Asked without `load`, so a chunk that is not ready gives null here instead of being
        // loaded within the tick. The loading is left to a job and the action tries again.
        if (TerrainChunkAccess::GetChunkAtCell(*terrain, model.position.x, model.position.z, request) == nullptr) {
            // A cell outside the terrain gets no load job, as there is no chunk to load for it.
            if (TerrainGeometry::IsValidCell(*terrain, {model.position.x, model.position.y, model.position.z}))
                QueueOnce(instanceId, this, model.position, [terrain, instanceId, x = model.position.x,
                                                             z = model.position.z] {
                    TerrainRecords::ChunkRequest_t load;
                    load.load = true;
                    load.requireComplete = true;
                    load.instanceId = instanceId;
                    TerrainChunkAccess::GetChunkAtCell(*terrain, x, z, load);
                });
            return EStart::Retry;
        }
        TerrainRecords::ModelInfo_t info;
        if (!TerrainBlocks::FindModelAt(*terrain, position, PhaseSet_t{}, instanceId, info))
            return EStart::Retry;
        constexpr uint64_t kModelBusy = 0x10000;
        // A model with this bit set is left alone and tried again later, without a job being
        // queued.
        if (info.desc.state & kModelBusy)
            return EStart::Retry;
        // The direct attempt passes false where the job below passes true. If it fails, the change
        // is handed to the job, and this action counts as started after a later direct attempt has
        // succeeded for each model.
        if (!TerrainEdits::ChangeModelState(*terrain, info.position, info.desc, false, apply, instanceId, true)) {
            // The job owns copies of the position, the description and the modifiers, and shares
            // the terrain. It does not use `this` or `apply`, so it can run after the action
            // itself is gone.
            QueueOnce(instanceId, this, model.position,
                      [terrain, at = info.position, desc = info.desc, changes = modifiers, instanceId] {
                          TerrainEdits::ChangeModelState(
                              *terrain, at, desc, true,
                              [&changes](TerrainRecords::ModelDesc_t& m) {
                                  for (const ModelFlagModifier& change : changes)
                                      change(m.state);
                              },
                              instanceId, true);
                      });
            return EStart::Retry;
        }
    }
    return EStart::Started;
}
