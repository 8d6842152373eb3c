// Looting corpses: what a player may take from a corpse and the NPCs lying around it, the loot
// window that lists it, and taking everything at once.
#include <algorithm>
#include <map>

#include "core/Host.h"
#include "core/Mutex.h"
#include "net/NetworkPacket.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/PacketFactory.h"
#include "terrain/TerrainArea.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainPlayerHost.h"
#include "world/npcs/Npc.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"

namespace {

// Shared by the unknown-corpse error and the emptied-loot event.
constexpr int kLootAnswerQueue = 3;
constexpr uint32_t kErrorUnknownCorpse = 700;
constexpr uint8_t kEventLootEmptied = 3;
// Client and server positions differ by a movement step or so.
constexpr double kLootDistanceTolerance = 0.5;

// The take action of a window line acts on the corpse's item (found by `find`) only while its
// loot is the one listed.
template <class FindItem>
LootTakeAction_t CorpseTakeAction(const SharedPointer<NPC_t>& npc, FindItem find) {
    // LootGeneration is read below, so the caller must already hold the corpse's lock when it
    // builds a window line.
    npc->GetMutex().AssertHeld();
    // The action may run long after GetLoot has returned, so it captures by value and holds the
    // corpse only weakly: an open window does not keep a removed NPC alive.
    return [weak = WeakPointer<NPC_t>(npc), generation = npc->loot.LootGeneration, find](
               const Player_t& player, const LootItemAction_t& operation) {
        SharedPointer<NPC_t> corpse = weak.Lock();
        if (!corpse)
            return;
        // Nothing is locked by this function when the action starts, so it takes the corpse's lock
        // together with the others that LocksWith names for this player, and only then looks at
        // the loot.
        std::vector<MutexBase*> locks = corpse->LocksWith(player);
        MULTILOCK both{std::span<MutexBase* const>(locks)};
        corpse->GetMutex().AssertHeld();
        // NPC_t::ClearOnEvade raises the generation when it clears the loot. A line listed under
        // generation 4 does nothing once the corpse is at 5, even if new loot sits at the same
        // index.
        if (corpse->loot.LootGeneration != generation)
            return;
        if (InventoryItem_t* found = find(*corpse, player))
            operation(*found);
    };
}

LootTakeAction_t PersonalLootEntry(const SharedPointer<NPC_t>& npc, size_t index) {
    // The item is looked up again by character id and index at the time of the take, because a
    // pointer kept from the listing could dangle. A missing entry or an index past the end gives
    // null, and the operation is skipped.
    return CorpseTakeAction(npc, [index](NPC_t& corpse, const Player_t& player) -> InventoryItem_t* {
        corpse.GetMutex().AssertHeld();
        auto found = corpse.loot.PersonalLoot.find(player.characterId);
        return found != corpse.loot.PersonalLoot.end() && index < found->second.size() ? &found->second[index] : nullptr;
    });
}

LootTakeAction_t GroupLootEntry(const SharedPointer<NPC_t>& npc, uint64_t group, size_t index) {
    // Same lookup as for personal loot, but keyed by the group id fixed at listing time, so the
    // player's later group changes do not redirect the line to other loot.
    return CorpseTakeAction(npc, [group, index](NPC_t& corpse, const Player_t&) -> InventoryItem_t* {
        corpse.GetMutex().AssertHeld();
        auto found = corpse.loot.GroupLoot.find(group);
        return found != corpse.loot.GroupLoot.end() && index < found->second.size() ? &found->second[index].item : nullptr;
    });
}

// The looting rule for one NPC: its personal loot, then its group loot, for the player. Answers
// whether the NPC had loot for the player and whether any of it remains.
std::pair<bool, bool> LootOneNpc(PlayerLoot::LootRun_t& run, const SharedPointer<NPC_t>& npc) {
    NPC_t& n = *npc;
    n.GetMutex().AssertHeld();
    const uint64_t characterId = run.player.characterId;
    PlayerLoot::LootFound_t found;
    if (auto personal = n.loot.PersonalLoot.find(characterId); personal != n.loot.PersonalLoot.end())
        found = PlayerLoot::AddPersonalLootItems(run, personal->second,
                                                 [&](size_t i) { return PersonalLootEntry(npc, i); });

    auto tagger = n.involvedPlayers.find(characterId);
    // Group loot needs a group id recorded for this player in the involved-player map. Without
    // one, only the personal result counts.
    if (tagger == n.involvedPlayers.end() || tagger->second == NPC_t::kNone)
        return {found.had, found.remains};
    const uint64_t groupId = tagger->second;
    auto group = n.involvedParties.find(groupId);
    auto loot = n.loot.GroupLoot.find(groupId);
    // Both the group's description, which holds the loot rules, and its loot list must exist on
    // this NPC.
    if (group == n.involvedParties.end() || loot == n.loot.GroupLoot.end())
        return {found.had, found.remains};
    const CharacterBase::LootGroupDesc_t& desc = group->second;
    // With members {7, 9}, lootMethod 2 and lootMaster 7, player 7 gets only `designated` and
    // player 9 gets none of the three. A loot master who is no longer among the members does not
    // count.
    const PlayerLoot::LootGroupRule_t rule{
        .allOwn = desc.members.size() == 1,
        .shared = desc.lootMethod == 0,
        .designated = desc.lootMaster == characterId && desc.members.count(desc.lootMaster) != 0};
    const PlayerLoot::LootFound_t shared = PlayerLoot::AddLootTableItems(
        run, loot->second, rule, [](GroupLootItem_t& e) -> InventoryItem_t& { return e.item; },
        [](const GroupLootItem_t& e) { return e.assignedLooter; },
        [&](size_t i) { return GroupLootEntry(npc, groupId, i); });
    // The results are joined with "or", so an NPC whose personal loot is used up but whose group
    // loot still has something for the player is not reported as emptied.
    return {found.had || shared.had, found.remains || shared.remains};
}

// Whether the player stands where it can reach the corpse: same terrain and instance, a shared
// phase, within the loot radius. The caller holds both locks.
bool CanReachCorpse(const Player_t& player, const NPC_t& corpse, const SharedPointer<Terrain>& terrain,
                    const VECTOR3<double>& position, uint64_t instanceId) {
    player.GetMutex().AssertHeld();
    return NPC_t::IsPlayerWithin(player, terrain, instanceId, position, NPC_t::kLootRadius + kLootDistanceTolerance) &&
           (corpse.IsInAllPhases() || PhaseSetsMeet(corpse.GetPhases(), player.GetPhases()));
}

} // namespace

void NPC_t::GetLoot(const SharedPointer<Player_t>& player, uint64_t npcId, uint32_t requestId, bool takeAll) {
    if (!player)
        return;
    const SharedPointer<NetworkPeer> peer(player);
    SharedPointer<NPC_t> corpse = GetNPC(npcId);
    if (!corpse) {
        NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketErrorCode(peer, kErrorUnknownCorpse,
                                                                                     int32_t(requestId), PacketIds_t{})),
                            peer, kLootAnswerQueue);
        return;
    }
    SharedPointer<Terrain> terrain;
    VECTOR3<double> position;
    uint64_t instanceId = kNone;
    {
        // Copies what the area search needs and lets the lock go at the end of the block, since
        // the corpse is locked again later together with its neighbours.
        LOCK guard(corpse->GetMutex());
        // Only an NPC at exactly zero health can be looted; a living one gets no answer.
        if (!(corpse->HealthFraction == 0.0))
            return;
        terrain = corpse->terrain_;
        position = corpse->Position;
        instanceId = corpse->GetTerrainInstanceID();
    }
    if (!terrain)
        return;

    std::vector<SharedPointer<ChunkNpc>> found;
    std::vector<SharedMutex*> npcLocks;
    // The radius is measured from the requested corpse, not from the player. The search hands back
    // the NPCs and their mutexes; the locks are taken further down.
    TerrainArea::GetNPCsInRadius(*terrain, position, kLootRadius, {}, &found, &npcLocks, instanceId);
    std::vector<MutexBase*> locks(npcLocks.begin(), npcLocks.end());
    // The search may already have returned the corpse's own mutex, so each one is added only if
    // absent; otherwise the same mutex would be listed twice for one MULTILOCK.
    for (MutexBase* own : {static_cast<MutexBase*>(&player->GetMutex()), static_cast<MutexBase*>(&corpse->GetMutex())})
        if (std::find(locks.begin(), locks.end(), own) == locks.end())
            locks.push_back(own);

    // Declared outside the locked block because the inventory update at the end still reads
    // run.changed.
    PlayerLoot::LootRun_t run{*player, takeAll, {}, {}, {}};
    {
        MULTILOCK all{std::span<MutexBase* const>(locks)};
        player->GetMutex().AssertHeld();
        // Tested under the locks, before any loot is touched. The position, terrain and instance
        // are the copies taken earlier, the same ones the search used.
        if (player->IsDead() || !CanReachCorpse(*player, *corpse, terrain, position, instanceId))
            return;
        std::vector<SharedPointer<NPC_t>> npcs;
        std::set<uint64_t> emptied;
        for (const SharedPointer<ChunkNpc>& chunkNpc : found) {
            SharedPointer<NPC_t> npc(chunkNpc);
            if (!npc)
                continue;
            npcs.push_back(npc);
            auto [had, remains] = LootOneNpc(run, npc);
            // An NPC that had nothing for this player is left out: only loot that was there and is
            // now used up counts as emptied.
            if (had && !remains)
                emptied.insert(npc->ID);
        }

        // The element count is fixed here, so the loop below must add exactly one element per id.
        // With no emptied NPC the event still goes out, with zero elements.
        SharedPointer<NetworkPacketCharacterEvent> event(
            new NetworkPacketCharacterEvent(PacketIds_t{}, peer, NetworkPacketCharacterEvent::kType, uint32_t(emptied.size())));
        event->eventCode = kEventLootEmptied;
        for (uint64_t id : emptied) {
            event->value = id;
            event->AddElement();
        }
        NetworkPacket::Send(event, peer, kLootAnswerQueue);

        PlayerLoot::SetLootWindow(player, takeAll, run, requestId);

        // Empty entries are dropped only after every NPC has been processed and the window is set.
        // Window lines that point to a dropped entry find nothing and do nothing.
        for (const SharedPointer<NPC_t>& npc : npcs) {
            npc->GetMutex().AssertHeld();
            std::erase_if(npc->loot.PersonalLoot, [](const auto& entry) { return entry.second.empty(); });
            std::erase_if(npc->loot.LootTableRolls, [](const auto& entry) { return entry.second.empty(); });
            std::erase_if(npc->loot.GroupLoot, [](const auto& entry) { return entry.second.empty(); });
        }
        // The changed slots become atomic actions while the player's lock is still held, so they
        // match the inventory this run left behind. A player without a recipient id sends none.
        if (player->GetRecipientId() != kNone && !run.changed.empty()) {
            AtomicPlayerActionParts parts;
            player->MakeSetItemActions(parts, run.changed);
            SendAtomicPlayerAction(player, std::move(parts));
        }
    }
    // Runs after all locks are released. The early returns above skip it, as they leave the
    // inventory unchanged.
    Player_t::SendInventoryUpdate(player, run.changed, false);
}
