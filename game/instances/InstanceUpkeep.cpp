// The upkeep of running terrain instances: members, scenario, followers and expiry.
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainJobs.h"
#include "terrain/TerrainSpawnSearch.h"
#include "game/instances/InstanceUpkeep.h"

#include <array>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/Host.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "game/instances/ConditionalTerrain.h"
#include "items/Item.h"
#include "terrain/ChunkSpawning.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainHosts.h"
#include "terrain/instances/InstanceExpiryStore.h"
#include "terrain/instances/TerrainInstance.h"
#include "world/npcs/Npc.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/Player.h"

namespace {

/// The roles of a group and how many members of each it wants, in the order they are filled.
struct GroupRole_t {
    const char* name;
    uint64_t wanted;
};
constexpr std::array<GroupRole_t, 3> kGroupRoles{{{"Tank", 1}, {"Healing", 1}, {"Damage", 3}}};

/// Where followers look for a place: enclosed spaces allowed, the chunk content asked first with
/// its no-spawn boxes, in a box of 1 x 4 x 1 cells.
constexpr uint16_t kFollowerSpawnFlags = 0x105;
const TerrainRecords::Cell_t kFollowerBoxCells{1, 4, 1};
const VECTOR3<double> kFollowerHalfExtents{0.21875, 0.9375, 0.21875};

/// What one step counts of the group.
struct Census_t {
    std::map<std::string, uint64_t, std::less<>> count;
    std::map<std::string, std::deque<uint64_t>, std::less<>> memberIds; // ascending
    uint64_t ranged = 0, melee = 0;
    bool somePlayerAlive = false;
    bool inCombat = false;
    uint64_t factionId = 0;
};

uint64_t CountOf(const Census_t& census, std::string_view role) {
    auto found = census.count.find(role);
    return found == census.count.end() ? 0 : found->second;
}

SharedPointer<NPC_t> AsNpc(const SharedPointer<ChunkNpc>& member) { return SharedPointer<NPC_t>(member); }

// Marks a member to leave the world for good (a temporary one always does). It leaves at its own
// next tick; a chunk whose last viewer left is not ticked again until a viewer comes, so the
// chunk is gathered once more for it: the followers of a run that ran empty would otherwise stay
// until a player came back, and be shown to it before they went.
void MarkToGo(NPC_t& npc) REQUIRES(npc.GetMutex()) {
    npc.SetDespawnPermanent(false);
    if (npc.ChunkContainer)
        npc.ChunkContainer->npcTickIdle.store(0);
}

void SendAway(const SharedPointer<ChunkNpc>& member) {
    if (SharedPointer<NPC_t> npc = AsNpc(member)) {
        LOCK own(npc->GetMutex());
        MarkToGo(*npc);
    }
}

Census_t TakeCensus(const std::map<uint64_t, WeakPointer<Player_t>>& players,
                    const std::map<uint64_t, SharedPointer<ChunkNpc>>& members) {
    // (Each character's lock is taken through its handle, which the analysis cannot follow.)
    Census_t census;
    for (const auto& [id, weak] : players) {
        const SharedPointer<Player_t> player = weak.Lock();
        if (!player)
            continue;
        SHAREDLOCK own(player->GetMutex());
        const WeaponType_t* weapon = player->GetWeaponType();
        ++census.count[weapon ? weapon->role : std::string()];
        (weapon && weapon->ranged ? census.ranged : census.melee) += 1;
        if (std::optional<uint64_t> faction = Species::GetPlayableFactionId(player->GetSpeciesID()))
            census.factionId = *faction;
        census.inCombat = census.inCombat || player->IsInCombat();
        census.somePlayerAlive = census.somePlayerAlive || !player->IsDead();
    }
    for (const auto& [id, member] : members) {
        SharedPointer<NPC_t> npc = AsNpc(member);
        if (!npc)
            continue;
        SHAREDLOCK own(npc->GetMutex());
        const std::string role = npc->AI ? npc->AI->role : std::string();
        ++census.count[role];
        census.memberIds[role].push_back(id);
        (npc->AI && npc->AI->ranged ? census.ranged : census.melee) += 1;
        census.inCombat = census.inCombat || npc->IsInCombat();
    }
    return census;
}

// Sends away the first members of each over-filled role. The caller holds the instance's lock
// in `held`, which is released around each member's own lock.
void SendAwaySurplusRoles(TerrainInstance& instance, Census_t& census, LOCK& held) {
    MUTEX& stripe = TerrainInstance::GetMutex(instance.id);
    stripe.AssertHeld();
    for (const GroupRole_t& role : kGroupRoles) {
        auto ids = census.memberIds.find(role.name);
        while (CountOf(census, role.name) > role.wanted) {
            if (ids == census.memberIds.end() || ids->second.empty())
                break;
            auto member = instance.members.find(ids->second.front());
            if (member == instance.members.end())
                break;
            const uint64_t id = member->first;
            const SharedPointer<ChunkNpc> handle = member->second;
            ids->second.pop_front();
            --census.count[role.name];
            {
                UNLOCKED out(held, stripe);
                if (SharedPointer<NPC_t> npc = AsNpc(handle)) {
                    LOCK own(npc->GetMutex());
                    (npc->AI && npc->AI->ranged ? census.ranged : census.melee) -= 1;
                    MarkToGo(*npc);
                }
            }
            instance.members.erase(id);
        }
    }
}

// The first role the group lacks that some AI definition can fill; null when none.
const GroupRole_t* RoleToFill(const Census_t& census) {
    const AI_Base::RoleMap_t& roles = AI_Base::GetRoles();
    for (const GroupRole_t& role : kGroupRoles) {
        if (CountOf(census, role.name) >= role.wanted)
            continue;
        auto found = roles.find(role.name);
        if (found != roles.end() && !found->second.first.empty())
            return &role;
    }
    return nullptr;
}

// An AI of the role, keeping ranged and melee members in balance: ranged while there are fewer
// of them, melee while there are fewer of those, else any.
SharedPointer<AI_Base> PickAi(const GroupRole_t& role, const Census_t& census, XOrShift_RNG_64& rng) {
    const auto& [list, meleeCount] = AI_Base::GetRoles().find(role.name)->second;
    const uint64_t size = list.size(), melee = std::min<uint64_t>(meleeCount, size);
    uint64_t low = 0, high = size; // pick in [low, high)
    if (census.ranged < census.melee && size > melee)
        low = melee;
    else if (census.melee < census.ranged && melee > 0)
        high = melee;
    return list[size_t(UniformIntInRange(rng, low, high - 1))];
}

// Spawns followers while the group has fewer members than it wants. The caller holds the
// instance's lock in `held`; it is released for the search and the spawn (and taken again
// before any return).
void FillGroup(Terrain& terrain, TerrainInstance& instance, uint64_t wanted, Census_t& census, TIME now,
               XOrShift_RNG_64& rng, LOCK& held) {
    MUTEX& stripe = TerrainInstance::GetMutex(instance.id);
    stripe.AssertHeld();
    SharedPointer<Terrain> self = TerrainJobs::SelfOf(terrain).Lock();
    while (self && instance.members.size() < wanted) {
        const VECTOR3<double> start = instance.startPosition;
        SharedPointer<ChunkNpc> follower;
        {
            UNLOCKED out(held, stripe);
            const TerrainRecords::SpawnLocation_t place = TerrainSpawnSearch::FindSpawnPosition(
                terrain, start, 0, 0, {0, 0}, kFollowerSpawnFlags, {}, now, {}, instance.id, {}, 0, kFollowerBoxCells,
                kFollowerHalfExtents, {0, 0, 0}, {0, 0, 0});
            const std::span<const uint64_t> speciesIds = Species::GetNpcSpeciesOfFaction(census.factionId);
            if (speciesIds.empty())
                return;
            const uint64_t speciesId = speciesIds[size_t(UniformIntInRange(rng, 0, speciesIds.size() - 1))];
            const GroupRole_t* role = RoleToFill(census);
            if (!role)
                return;
            const SharedPointer<AI_Base> ai = PickAi(*role, census, rng);
            (ai->ranged ? census.ranged : census.melee) += 1;
            ++census.count[role->name];
            const SharedPointer<const Species> species = Species::GetSpecies(speciesId);
            if (ai->id == 0 || !species)
                return;
            NpcCreation_t creation;
            creation.speciesId = speciesId;
            creation.aiId = ai->id;
            creation.variation = GetRandomModelVariation(*species, rng);
            creation.position = place.Position;
            creation.facing = place.Angle;
            creation.instanceId = instance.id;
            follower = ChunkSpawning::SpawnTemporaryNPC(self, creation, {}, instance.id, {}, now, {}, {}, {});
        }
        // A spawn that fails (no chunk copy for the place) would fail again at once: next tick.
        if (!follower)
            return;
        instance.members.try_emplace(follower->GetNpcId(), follower);
    }
}

} // namespace

void InstanceUpkeep::TickInstance(Terrain& terrain, uint64_t instanceId, TIME now, XOrShift_RNG_64& rng,
                                  int64_t wallSeconds) {
    const SharedPointer<TerrainInstance> instance = Host<InstanceUpkeepHost>::Get().GetInstance(instanceId);
    if (!instance)
        return;
    LOCK held(TerrainInstance::GetMutex(instanceId));
    if (instance->players.empty()) {
        std::map<uint64_t, SharedPointer<ChunkNpc>> former = std::move(instance->members);
        instance->members.clear();
        held.Unlock();
        for (const auto& [id, member] : former)
            SendAway(member);
        return;
    }
    const uint64_t wanted = instance->GetFreePlaces();

    std::map<uint64_t, SharedPointer<ChunkNpc>> members = instance->members;
    held.Unlock();
    std::vector<uint64_t> gone;
    for (const auto& [id, member] : members) {
        if (!member)
            continue;
        SHAREDLOCK own(member->GetMutex());
        if (!member->IsInWorld())
            gone.push_back(id);
    }
    held.Relock();
    for (const uint64_t id : gone)
        instance->members.erase(id);

    const std::map<uint64_t, WeakPointer<Player_t>> players = instance->players;
    members = instance->members;
    if (instance->scenario != TerrainInstance::kNoScenario)
        Host<InstanceUpkeepHost>::Get().DoScenarioTick(instance, held);
    if (held.IsHeld())
        held.Unlock();

    Census_t census = TakeCensus(players, members);

    held.Relock();
    if (!census.inCombat && census.somePlayerAlive) {
        SendAwaySurplusRoles(*instance, census, held);
        FillGroup(terrain, *instance, wanted, census, now, rng, held);
    }
    std::vector<SharedPointer<ChunkNpc>> surplus;
    while (instance->members.size() > wanted) {
        surplus.push_back(instance->members.begin()->second);
        instance->members.erase(instance->members.begin());
    }
    // While somebody is in the run, a conditional effect that ran out comes back.
    ConditionalTerrain::RefreshRunOutEffects(instance, TerrainJobs::SelfOf(terrain).Lock(), held);
    std::vector<uint64_t> playerIds;
    int64_t expiry = instance->expiry;
    const bool moveExpiry = wallSeconds > expiry;
    if (moveExpiry) {
        expiry += kExpiryStepSeconds;
        instance->expiry = expiry;
        for (const auto& [id, player] : instance->players)
            playerIds.push_back(id);
    }
    held.Unlock();
    for (const SharedPointer<ChunkNpc>& member : surplus)
        SendAway(member);
    // The store is written without the instance's lock: a commit waits for the disk.
    if (moveExpiry)
        Host<InstanceExpiryStore>::Get().SetInstanceExpiry(instanceId, playerIds, expiry);
}

InstanceUpkeepPass::InstanceUpkeepPass(Clock_t clock) : clock_(clock) {}

void InstanceUpkeepPass::TickInstance(Terrain& terrain, uint64_t instanceId, TIME now, XOrShift_RNG_64& rng) {
    InstanceUpkeep::TickInstance(terrain, instanceId, now, rng, clock_());
}
