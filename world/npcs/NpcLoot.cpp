// Looting corpses: what a player may take from a corpse and the NPCs lying around it, the loot
// window that lists it, and taking everything at once.
#include <algorithm>
#include <map>

#include "core/Host.h"
#include "core/Mutex.h"
#include "items/Item.h"
#include "net/NetworkPacket.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/PacketFactory.h"
#include "terrain/TerrainPlayerHost.h"
#include "world/npcs/Npc.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"

namespace {

constexpr int kLootItemQueue = 2;
constexpr int kLootAnswerQueue = 3;
constexpr uint32_t kErrorUnknownCorpse = 700;
constexpr uint32_t kErrorLootLeft = 1100;
constexpr uint8_t kEventLootEmptied = 3;
constexpr size_t kLootWindowAnnounced = 256;
// Client and server positions differ by a movement step or so.
constexpr double kLootDistanceTolerance = 0.5;

// The loot windows of the players, by player object; a window whose player is gone goes with the
// next window stored.
struct LootWindows_t {
    MUTEX lock;
    std::map<const Player_t*, std::pair<WeakPointer<Player_t>, std::vector<NPC_t::LootWindowEntry_t>>> windows;
};

LootWindows_t& LootWindows() {
    static LootWindows_t windows;
    return windows;
}

void StoreLootWindow(const SharedPointer<Player_t>& player, std::vector<NPC_t::LootWindowEntry_t> window) {
    LootWindows_t& store = LootWindows();
    LOCK guard(store.lock);
    std::erase_if(store.windows, [](const auto& entry) { return !entry.second.first.Lock(); });
    store.windows[player.get()] = {WeakPointer<Player_t>(player), std::move(window)};
}

using LootOperation_t = std::function<void(InventoryItem_t&)>;

// The callbacks of a window act on the corpse's item (found by `find`) only while its loot is the
// one listed.
template <class FindItem>
NPC_t::LootWindowEntry_t LootEntry(const SharedPointer<NPC_t>& npc, const InventoryItem_t& item, uint8_t kind,
                                   FindItem find) {
    auto take = [weak = WeakPointer<NPC_t>(npc), generation = npc->LootGeneration, find](
                    const Player_t& player, const LootOperation_t& operation) {
        SharedPointer<NPC_t> corpse = weak.Lock();
        if (!corpse)
            return;
        std::vector<MutexBase*> locks = corpse->LocksWith(player);
        MULTILOCK both{std::span<MutexBase* const>(locks)};
        if (corpse->LootGeneration != generation)
            return;
        if (InventoryItem_t* found = find(*corpse, player))
            operation(*found);
    };
    return {take, item, kind};
}

NPC_t::LootWindowEntry_t PersonalLootEntry(const SharedPointer<NPC_t>& npc, size_t index, const InventoryItem_t& item) {
    return LootEntry(npc, item, NPC_t::kLootOwn, [index](NPC_t& corpse, const Player_t& player) -> InventoryItem_t* {
        auto found = corpse.PersonalLoot.find(player.characterId);
        return found != corpse.PersonalLoot.end() && index < found->second.size() ? &found->second[index] : nullptr;
    });
}

NPC_t::LootWindowEntry_t GroupLootEntry(const SharedPointer<NPC_t>& npc, uint64_t group, size_t index,
                                        const InventoryItem_t& item, uint8_t kind) {
    return LootEntry(npc, item, kind, [group, index](NPC_t& corpse, const Player_t&) -> InventoryItem_t* {
        auto found = corpse.GroupLoot.find(group);
        return found != corpse.GroupLoot.end() && index < found->second.size() ? &found->second[index].item : nullptr;
    });
}

// What one looting request gathers while it runs.
struct LootRun_t {
    Player_t& player;
    bool takeAll;
    Player_t::ChangedSlots changed;
    std::vector<InventoryItem_t> received;
    std::vector<NPC_t::LootWindowEntry_t> window;
};

// Gives the player as much of `item` as it may take and has room for; `item` keeps what stays on
// the corpse. Items beyond a quest's or a carry limit are dropped from the corpse.
void GiveLootItem(LootRun_t& run, InventoryItem_t& item) {
    if (item.IsEmpty() || item.count == 0)
        return;
    run.player.GetMutex().AssertHeld();
    const SharedPointer<const Item> definition = item.item;
    const uint16_t maxStack = definition ? definition->GetMaxStackSize() : 0xFFFF;
    const auto [allowed, limited] = run.player.GetNumItemsToBeStored(item);
    InventoryItem_t aside;
    if (item.count > allowed) {
        InventoryItem_t above = item.Split(uint16_t(item.count - allowed));
        if (!limited)
            aside = std::move(above);
    }
    const uint64_t id = item.id;
    const std::vector<uint8_t> data = item.data;
    const uint16_t flags = item.flags;
    const uint16_t before = item.IsEmpty() ? 0 : item.count;
    if (before != 0)
        run.player.PlaceItemInInventory(item, run.changed, nullptr);
    const uint16_t placed = uint16_t(before - (item.IsEmpty() ? 0 : item.count));
    if (placed != 0 && definition) {
        InventoryItem_t got(id, data, flags, placed, definition);
        for (InventoryItem_t& earlier : run.received) {
            if (got.IsEmpty())
                break;
            if (earlier.IsEmpty() || earlier.CanMergeWith(got))
                earlier.Merge(got, definition->GetMaxStackSize());
        }
        if (!got.IsEmpty())
            run.received.push_back(std::move(got));
    }
    if (!aside.IsEmpty())
        item.Merge(aside, maxStack);
}

bool IsListable(const InventoryItem_t& item) { return !item.IsEmpty() && item.count != 0; }

// The looting rule for one NPC: its personal loot, then its group loot, for the player. Answers
// whether the NPC had loot for the player and whether any of it remains.
std::pair<bool, bool> LootOneNpc(LootRun_t& run, const SharedPointer<NPC_t>& npc) {
    NPC_t& n = *npc;
    const uint64_t characterId = run.player.characterId;
    bool had = false, remains = false;

    if (auto personal = n.PersonalLoot.find(characterId); personal != n.PersonalLoot.end()) {
        std::vector<InventoryItem_t>& items = personal->second;
        had = !items.empty();
        bool listed = false;
        for (size_t i = 0; i < items.size(); ++i) {
            if (run.takeAll)
                GiveLootItem(run, items[i]);
            if (IsListable(items[i])) {
                run.window.push_back(PersonalLootEntry(npc, i, items[i]));
                listed = remains = true;
            }
        }
        if (!listed)
            items.clear();
    }

    auto tagger = n.involvedPlayers.find(characterId);
    if (tagger == n.involvedPlayers.end() || tagger->second == NPC_t::kNone)
        return {had, remains};
    const uint64_t groupId = tagger->second;
    auto group = n.involvedParties.find(groupId);
    auto loot = n.GroupLoot.find(groupId);
    if (group == n.involvedParties.end() || loot == n.GroupLoot.end())
        return {had, remains};
    const CharacterBase::LootGroupDesc_t& desc = group->second;
    std::vector<GroupLootItem_t>& items = loot->second;
    if (desc.members.size() == 1) {
        // A group of one: everything is the player's.
        had = had || !items.empty();
        bool listed = false;
        for (size_t i = 0; i < items.size(); ++i) {
            if (run.takeAll)
                GiveLootItem(run, items[i].item);
            if (IsListable(items[i].item)) {
                run.window.push_back(GroupLootEntry(npc, groupId, i, items[i].item, NPC_t::kLootOwn));
                listed = remains = true;
            }
        }
        if (!listed)
            items.clear();
        return {had, remains};
    }
    if (desc.lootMethod != 0)
        return {had, remains};
    had = had || !items.empty();
    const bool designated = desc.lootMaster == characterId && desc.members.count(desc.lootMaster) != 0;
    for (size_t i = 0; i < items.size(); ++i) {
        GroupLootItem_t& entry = items[i];
        if (run.takeAll && entry.assignedLooter == characterId)
            GiveLootItem(run, entry.item);
        if (!IsListable(entry.item))
            continue;
        uint8_t kind;
        if (entry.assignedLooter == characterId)
            kind = NPC_t::kLootOwn;
        else if (entry.assignedLooter == NPC_t::kNone)
            kind = designated ? NPC_t::kLootGroupDesignated : NPC_t::kLootGroupOpen;
        else
            continue;
        run.window.push_back(GroupLootEntry(npc, groupId, i, entry.item, kind));
        remains = true;
    }
    return {had, remains};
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
        LOCK guard(corpse->GetMutex());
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
    terrain->GetNPCsInRadius(position, kLootRadius, {}, &found, &npcLocks, instanceId);
    std::vector<MutexBase*> locks(npcLocks.begin(), npcLocks.end());
    for (MutexBase* own : {static_cast<MutexBase*>(&player->GetMutex()), static_cast<MutexBase*>(&corpse->GetMutex())})
        if (std::find(locks.begin(), locks.end(), own) == locks.end())
            locks.push_back(own);

    LootRun_t run{*player, takeAll, {}, {}, {}};
    {
        MULTILOCK all{std::span<MutexBase* const>(locks)};
        player->GetMutex().AssertHeld();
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
            if (had && !remains)
                emptied.insert(npc->ID);
        }

        SharedPointer<NetworkPacketCharacterEvent> event(
            new NetworkPacketCharacterEvent(PacketIds_t{}, peer, NetworkPacketCharacterEvent::kType, uint32_t(emptied.size())));
        event->eventCode = kEventLootEmptied;
        for (uint64_t id : emptied) {
            event->value = id;
            event->AddElement();
        }
        NetworkPacket::Send(event, peer, kLootAnswerQueue);

        auto sendItem = [&](const InventoryItem_t& item, uint16_t slot, uint8_t kind) {
            NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketItem(
                                    GetPlayerAddressedIds(player.get()), peer, item.id, item.data, item.flags,
                                    item.count, slot, kind, int32_t(requestId))),
                                peer, kLootItemQueue);
        };
        std::vector<LootWindowEntry_t> window = std::move(run.window);
        for (size_t i = 0; i < window.size() && i < kLootWindowAnnounced; ++i)
            sendItem(window[i].Item, uint16_t(i), window[i].Kind);
        if (takeAll && !window.empty())
            SendErrorCode(peer, kErrorLootLeft, kLootItemQueue);
        for (const InventoryItem_t& item : run.received)
            sendItem(item, 0, kLootReceived);
        StoreLootWindow(player, std::move(window));

        for (const SharedPointer<NPC_t>& npc : npcs) {
            std::erase_if(npc->PersonalLoot, [](const auto& entry) { return entry.second.empty(); });
            std::erase_if(npc->LootTableRolls, [](const auto& entry) { return entry.second.empty(); });
            std::erase_if(npc->GroupLoot, [](const auto& entry) { return entry.second.empty(); });
        }
        if (player->GetRecipientId() != kNone && !run.changed.empty()) {
            AtomicPlayerActionParts parts;
            player->MakeSetItemActions(parts, run.changed);
            Player_t::SendAtomicPlayerAction(player, std::move(parts));
        }
    }
    Player_t::SendInventoryUpdate(player, run.changed, false);
}

std::vector<NPC_t::LootWindowEntry_t> NPC_t::GetLootWindow(const Player_t& player) {
    LootWindows_t& store = LootWindows();
    LOCK guard(store.lock);
    auto found = store.windows.find(&player);
    if (found == store.windows.end() || found->second.first.Lock().get() != &player)
        return {};
    return found->second.second;
}

void NPC_t::ForgetLootWindow(const Player_t& player) {
    LootWindows_t& store = LootWindows();
    LOCK guard(store.lock);
    store.windows.erase(&player);
}
