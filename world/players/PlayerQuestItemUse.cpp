#include "world/players/PlayerQuestItemUse.h"

// The stack a quest-item cast will consume is the inventory's pending use: no removal but the
// cast's completion may take it, and it is given back the moment the cast ends otherwise
// (interrupted, cancelled or moved out of), so the stack never stays stuck.
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/TickEvent.h"
#include "core/Time.h"
#include "items/InstanceData.h"
#include "items/Item.h"
#include "net/NetworkPacket.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/PacketFactory.h"
#include "rules/Ability.h"
#include "terrain/TerrainHandle.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerAbilityUse.h"
#include "world/players/PlayerPackets.h"
#include "world/players/QuestItemUseHost.h"
#include "world/players/QuestMovementRuntime.h"

namespace {

using EItemUsed = QuestItemUseHost::EItemUsed;
using ActionParts = QuestMovementRuntime::ActionParts;

constexpr uint32_t kErrorNotHere = 2001;
constexpr int kQuestItemErrorQueue = 2;
constexpr int kQuestItemCastQueue = 0;
constexpr uint32_t kQuestItemNoCastId = 0xFFFFFFFF;
constexpr uint64_t kQuestItemNoTarget = ~uint64_t(0);
constexpr uint64_t kPlainCastField = 3;
constexpr uint32_t kPlainCastMs = 1500;
constexpr uint8_t kAbilityCastKind = 0;
constexpr uint8_t kPlainCastKind = 1;

// The cast a quest item started: whose, which quest and objective, and the stack it holds.
struct QuestItemCast_t {
    WeakPointer<Player_t> player;
    QuestID_t key;
    uint16_t objective = 0;
    InventoryPosition_t slot{};
    bool holdsStack = false;
    // Set by the completion, under the player's lock: the end that follows it releases nothing.
    std::shared_ptr<bool> completed = std::make_shared<bool>(false);
};

// A player kept here has no remote copy: the actions only go to a home server.
void SendActionsHome(const SharedPointer<Player_t>& player, ActionParts& actions) REQUIRES(player->GetMutex()) {
    if (player->homeId != Player_t::kNone && !actions.empty())
        SendAtomicPlayerAction(player, std::move(actions));
    actions.clear();
}

// Takes one item of the used stack; the slot update is sent by a job, outside the quest
// runtime's callbacks.
void TakeUsedItem(const SharedPointer<Player_t>& player, InventoryPosition_t slot, ActionParts& actions)
    REQUIRES(player->GetMutex()) {
    Player_t::ChangedSlots changed;
    if (player->TakeItemFromSlot(slot.x, slot.y, 1, changed, nullptr).IsEmpty())
        return;
    if (player->homeId != Player_t::kNone)
        player->MakeSetItemActions(actions, changed);
    // Weak: a player who leaves meanwhile needs no update.
    const WeakPointer<Player_t> weak(player);
    JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new QueueJobLambda([weak, changed] {
                              if (const SharedPointer<Player_t> still = weak.Lock())
                                  Player_t::SendInventoryUpdate(still, changed, true);
                          })));
}

// The pending use is this cast's only while it names the cast's slot.
void ReleaseStack(Player_t& p, const QuestItemCast_t& cast) REQUIRES(p.GetMutex()) {
    if (cast.holdsStack && !*cast.completed && p.inventory->pendingUse == cast.slot)
        p.inventory->pendingUse.reset();
}

// The cast's completion: the objective is asked again, without its ability, and counts the use.
void UseItemQuestProgress(const QuestItemCast_t& cast) {
    const SharedPointer<Player_t> player = cast.player.Lock();
    if (!player)
        return;
    LOCK lock(player->GetMutex());
    Player_t& p = *player;
    p.GetMutex().AssertHeld(); // the lock taken above, under the name the body uses
    QuestMovementRuntime& quests = Host<QuestMovementRuntime>::Get();
    QuestItemUseHost& items = Host<QuestItemUseHost>::Get();
    const SharedPointer<Terrain> terrain = p.GetTerrain();
    bool consume = false;
    ActionParts actions;
    quests.AddQuestProgress(
        p, cast.key,
        [&](uint16_t objective) {
            if (objective != cast.objective)
                return false;
            const QuestItemUseHost::Answer_t answer = items.ItemUsed(p, cast.key, objective, terrain, false);
            if (answer.answer == EItemUsed::NotHere)
                SendErrorCode(PlayerAsPeer(player), kErrorNotHere, kQuestItemErrorQueue);
            if (answer.answer != EItemUsed::Done)
                return false;
            consume = answer.consume;
            return true;
        },
        actions);
    ReleaseStack(p, cast);
    *cast.completed = true;
    if (consume)
        TakeUsedItem(player, cast.slot, actions);
    SendActionsHome(player, actions);
    const SharedPointer<NetworkPeer> peer = PlayerAsPeer(player);
    NetworkPacket::Send(SharedPointer<NetworkPacket>(
                            new NetworkPacketAbortCast(GetPlayerAddressedIds(player.get()), peer, kQuestItemNoCastId, 0)),
                        peer, kQuestItemCastQueue);
}

// A cast that ends without completing: it is no longer the current cast, and the stack it held
// moves again.
void UseItemCastCancelled(const QuestItemCast_t& cast, const TickEvent* event) {
    const SharedPointer<Player_t> player = cast.player.Lock();
    if (!player)
        return;
    LOCK lock(player->GetMutex());
    if (event && player->combat.currentCast.get() == event)
        player->combat.currentCast = {};
    ReleaseStack(*player, cast);
}

void SendBeginCast(const SharedPointer<Player_t>& player, uint64_t field, uint32_t durationMs, uint64_t target,
                   uint8_t kind) REQUIRES(player->GetMutex()) {
    const SharedPointer<NetworkPeer> peer = PlayerAsPeer(player);
    NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketBeginCast(
                            GetPlayerAddressedIds(player.get()), peer, kQuestItemNoCastId, field, durationMs, 0,
                            player->characterId, target, kind)),
                        peer, kQuestItemCastQueue);
}

// The cast of an objective that asks for one: its ability cast on the player itself, or a plain
// 1.5 s cast bar. The event becomes the current cast; `scheduled` gets it to file once the lock
// is let go, `atOnce` a completion that is due at once.
void StartCast(const SharedPointer<Player_t>& player, const QuestItemCast_t& cast,
               const SharedPointer<const Ability>& ability, std::vector<SharedPointer<TickEvent>>& scheduled,
               std::vector<std::function<void()>>& atOnce) REQUIRES(player->GetMutex()) {
    SharedPointer<TickEvent> event;
    if (ability) {
        const uint32_t castTime = ability->castTime;
        SendBeginCast(player, ability->GetId(), castTime, player->characterId, kAbilityCastKind);
        // A free cast: the player may not move while it runs, and it costs nothing.
        SharedPointer<TickEventCastAbility> abilityCast(
            new TickEventCastAbility(castTime, PlayerAsCharacter(player), player, ability, kQuestItemNoCastId, true));
        if (castTime != 0)
            abilityCast->finishActions.push_back([cast] { UseItemQuestProgress(cast); });
        else
            atOnce.push_back([cast] { UseItemQuestProgress(cast); });
        abilityCast->cancelActions.push_back([cast] { UseItemCastCancelled(cast, nullptr); });
        event = abilityCast;
    } else {
        SendBeginCast(player, kPlainCastField, kPlainCastMs, kQuestItemNoTarget, kPlainCastKind);
        event = SharedPointer<TickEvent>(new TickEventLambda(
            1, EFirstRun::AfterInterval, int32_t(kPlainCastMs),
            [cast](TickEventLambda&, TIME) {
                UseItemQuestProgress(cast);
                return true;
            },
            // Also the end of a completed cast: by then the stack is no longer held.
            [cast](TickEventLambda& self) { UseItemCastCancelled(cast, &self); }));
    }
    player->combat.currentCast = event;
    scheduled.push_back(event);
}

} // namespace

namespace PlayerQuestItemUse {

void Use(const SharedPointer<Player_t>& player, LOCK& lock, uint8_t bag, uint16_t slot,
         const SharedPointer<const Item>& item) {
    player->GetMutex().AssertHeld(); // held in `lock`
    Player_t& p = *player;
    p.GetMutex().AssertHeld(); // the same lock, under the name the body uses
    const SharedPointer<Terrain> terrain = p.GetTerrain();
    if (!terrain || !item)
        return;
    QuestMovementRuntime& quests = Host<QuestMovementRuntime>::Get();
    QuestItemUseHost& items = Host<QuestItemUseHost>::Get();
    const uint64_t sourceId = quests.GetQuestSourceId(p);
    const InventoryPosition_t used{bag, slot};
    const InventoryItem_t::DataList records = InventoryItem_t::DeserializeData(p.inventory->bags[bag].slots[slot].data);
    std::vector<SharedPointer<TickEvent>> scheduled;
    std::vector<std::function<void()>> atOnce;
    for (const auto& record : records) {
        if (record->GetType() != InventoryItemQuestID::kType)
            continue;
        const auto& named = static_cast<const InventoryItemQuestID&>(*record);
        if (named.sourceId != sourceId)
            continue;
        const QuestID_t key{named.questId, named.sourceId};
        const auto accepted = p.questState->acceptedQuests.find(key);
        bool active = false;
        if (accepted == p.questState->acceptedQuests.end() || !accepted->second.IsStateOpen(active))
            continue;
        const std::optional<std::vector<uint16_t>> objectives = items.QuestItemObjectives(key.questId, item->id);
        if (!objectives)
            continue;
        // Both notes start afresh for each quest: one use serves one objective of each.
        bool taken = false, elsewhere = false;
        ActionParts actions;
        quests.AddQuestProgress(
            p, key,
            [&](uint16_t objective) {
                player->GetMutex().AssertHeld(); // asked under `lock`
                if (taken || std::find(objectives->begin(), objectives->end(), objective) == objectives->end())
                    return false;
                const QuestItemUseHost::Answer_t answer = items.ItemUsed(p, key, objective, terrain, true);
                switch (answer.answer) {
                case EItemUsed::AlreadyDone: return false;
                case EItemUsed::NotHere: elsewhere = true; return false;
                case EItemUsed::Done:
                    taken = true;
                    if (answer.consume)
                        TakeUsedItem(player, used, actions);
                    return true;
                case EItemUsed::CastFirst: {
                    // One cast at a time may hold a stack.
                    if (answer.consume && player->inventory->pendingUse)
                        return false;
                    taken = true;
                    if (answer.consume)
                        player->inventory->pendingUse = used;
                    StartCast(player, {player, key, objective, used, answer.consume}, answer.ability, scheduled,
                              atOnce);
                    return false;
                }
                }
                return false;
            },
            actions);
        SendActionsHome(player, actions);
        if (!taken && elsewhere)
            SendErrorCode(PlayerAsPeer(player), kErrorNotHere, kQuestItemErrorQueue);
    }
    if (scheduled.empty() && atOnce.empty())
        return;
    UNLOCKED out(lock, p.GetMutex());
    const TIME now = TIME::Now();
    for (const SharedPointer<TickEvent>& event : scheduled)
        TickEventScheduler::AddTickEventDelayed(event, SCHEDULER_FAST, &now, 0);
    for (std::function<void()>& completion : atOnce)
        completion();
}

} // namespace PlayerQuestItemUse
