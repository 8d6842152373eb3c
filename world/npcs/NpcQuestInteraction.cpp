// Quest interactions with an NPC: the request that starts a timed interaction or advances a
// talk objective, the cast that completes it, the hand-out item and the share with the party.
#include "world/npcs/NpcQuestInteraction.h"

#include <algorithm>

#include "core/Host.h"
#include "core/Mutex.h"
#include "items/InstanceData.h"
#include "items/ItemDefinitions.h"
#include "items/ItemHandle.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/PacketFactory.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "world/npcs/QuestInteractionRuntime.h"
#include "rules/Ability.h"
#include "world/npcs/Npc.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"

namespace {

// Wildcard in a request: it lets the first interaction that can start on the NPC answer. A talk
// objective does not accept it, because talking needs the exact objective number.
constexpr uint16_t kAnyObjective = 0xFFFF;
// All 64 bits set, used in three ways here: both halves of a request's key to mean every quest, a
// recipient id to mean a player with no home server to inform, and the target of a begin-cast
// packet sent without an ability.
constexpr uint64_t kNoId = ~uint64_t(0);
constexpr int kCastQueue = 0;
constexpr int kQuestQueue = 2;
constexpr uint32_t kErrorItemDoesNotFit = 1100;
constexpr uint64_t kDefaultInteractionAbility = 3;
constexpr uint8_t kBeginCastFlagsKnown = 64;
constexpr uint8_t kBeginCastFlagsDefault = 1;
constexpr int32_t kNoCastId = -1;
// The quest-entry flags that make an NPC's entry an interaction target.
constexpr uint16_t kEntryInteractionFlags = 0x04 | 0x20;
constexpr int32_t kObjectIdNoticeType = 37;

using Runtime = QuestInteractionRuntime;

// What one interaction gathers while the NPC's and the player's locks are held. The actions go out
// under those locks, while the deferred calls and the inventory updates wait until both are
// released.
struct QuestInteractionLists_t {
    Runtime::ActionParts actions;
    Runtime::DeferredActions deferred;
    std::vector<Player_t::ChangedSlots> changedSets;
};

// The key must lie below the quest's objective count, so with 2 objectives key 1 passes and key 2
// does not. One of the two flag bits is enough: value 0x21 leaves 0x20 and passes, value 0x03
// leaves 0 and fails.
bool EntryTakesPart(const TerrainQuestSpawnInfo::NpcQuestInfo_t& entry, uint32_t objectiveCount) {
    return entry.key < objectiveCount && (entry.value & kEntryInteractionFlags) != 0;
}

// The activity check an accepted quest's state asks for: the full one for the active states,
// the reduced one for the open ones; none for every other state.
std::optional<bool> ActivityCheckOf(uint8_t state) {
    // An optional holding false still tests as true, so callers ask first whether there is a value
    // and read it afterwards. State 7 gives false and goes on with the reduced check, whereas
    // state 5 gives no value and the quest is skipped.
    switch (state) {
    case 0:
    case 4: return true;
    case 6:
    case 7:
    case 9: return false;
    default: return std::nullopt;
    }
}

// The action list goes to the player's home server in one batch; a player played here keeps
// no remote copy, so it is dropped. Emptied either way.
void SendQuestActions(const SharedPointer<Player_t>& player, Runtime::ActionParts& actions) {
    if (player->GetRecipientId() != kNoId && !actions.empty())
        SendAtomicPlayerAction(player, std::move(actions));
    actions.clear();
}

void RunDeferred(Runtime::DeferredActions& deferred) {
    // The list is moved out before it runs, so an action that adds to `deferred` cannot disturb
    // the loop. The clear gives the moved-from list a definite empty state. Callers hold no lock
    // here, because an action may take locks itself, as the party share does.
    Runtime::DeferredActions run = std::move(deferred);
    deferred.clear();
    for (auto& action : run)
        if (action)
            action();
}

void SendObjectNotice(const SharedPointer<Player_t>& player, uint64_t npcId) {
    const SharedPointer<NetworkPeer> peer(player);
    SharedPointer<NetworkPacketObjectID> notice(
        new NetworkPacketObjectID(GetPlayerAddressedIds(player.get()), peer, kObjectIdNoticeType));
    notice->objectId = npcId;
    NetworkPacket::Send(SharedPointer<NetworkPacket>(notice), peer, kQuestQueue);
}

// Starts the timed interaction: the begin-cast packet to the player alone, the cast event as the
// player's current cast, filed on the fast scheduler. The caller holds both locks.
void StartTimedInteraction(const SharedPointer<NPC_t>& npc, const SharedPointer<Player_t>& player,
                           const QuestID_t& key, uint16_t objective, uint64_t abilityId) {
    player->GetMutex().AssertHeld();
    // The ability may be null. The packet then carries the default ability id, the default cast
    // time, no target and the default flags, and the event is created without an ability, so its
    // completion skips the cast-completion host.
    SharedPointer<const Ability> ability = AbilityLoader::GetAbility(abilityId);
    const uint32_t castTime = ability ? ability->castTime : TickEventQuestInteraction::kDefaultCastTimeMs;
    const SharedPointer<NetworkPeer> peer(player);
    NetworkPacket::Send(
        SharedPointer<NetworkPacket>(new NetworkPacketBeginCast(
            GetPlayerAddressedIds(player.get()), peer, uint32_t(kNoCastId),
            ability ? ability->id : kDefaultInteractionAbility, castTime, 0, player->characterId,
            ability ? npc->ID : kNoId, ability ? kBeginCastFlagsKnown : kBeginCastFlagsDefault)),
        peer, kCastQueue);
    SharedPointer<TickEvent> event(new TickEventQuestInteraction(castTime, player, npc, ability, key, objective));
    // Set before the event is scheduled and under the player's lock. The completion compares this
    // pointer with its own event, so a cast that is not filed here would be refused. Overwriting
    // an older cast is what makes that one's completion fail.
    player->combat.currentCast = event;
    const TIME now = TIME::Now();
    TickEventScheduler::AddTickEventDelayed(event, SCHEDULER_FAST, &now, 0);
}

// The party share: the members on the player's terrain within the share range take the same
// objective (no item, no slots sent). Runs with no lock held.
void SharePartyProgress(const SharedPointer<Player_t>& player, const SharedPointer<NPC_t>& npc,
                        const SharedPointer<Terrain>& terrain, const QuestID_t& key, uint16_t objective,
                        std::optional<std::string> text) {
    if (!terrain)
        return;
    // The view supplies the members and the position to measure from, so the sharing player's own
    // lock is not needed in the loop. No view means nobody to share with.
    const std::optional<Party::View_t> view = Party::ViewFrom(player);
    if (!view)
        return;
    Runtime& quests = Host<Runtime>::Get();
    Runtime::DeferredActions deferred;
    for (const auto& [id, member] : view->members) {
        const SharedPointer<Player_t>& other = member.player;
        if (!other || other.get() == player.get())
            continue;
        // Locks are taken for one member at a time, the NPC's together with that member's, and
        // released at the end of each pass. `locks` is declared before the MULTILOCK that spans it
        // and so outlives it.
        std::vector<MutexBase*> locks = npc->LocksWith(*other);
        MULTILOCK both{std::span<MutexBase* const>(locks)};
        other->GetMutex().AssertHeld();
        // Checked before the distance, since positions are only comparable on the same terrain.
        // The terrain to match was noted when the objective advanced, not when the share runs.
        if (other->GetTerrain() != terrain)
            continue;
        const VECTOR3<double> difference = TerrainGeometry::PositionDifference(*terrain, other->GetPosition(), view->position);
        // Squares are compared, which saves the root. A member exactly at the range still takes
        // part.
        if (difference.GetLengthSquared() > NPC_t::kQuestShareRange * NPC_t::kQuestShareRange)
            continue;
        // The quest id is shared but the source is the member's own, because progress is filed
        // under each player's quest source.
        const QuestID_t memberKey{key.questId, quests.GetQuestSourceId(*other)};
        // A fresh list for each member, since a batch is addressed to one player. The deferred
        // calls are instead collected over all members and run after the loop, when the last
        // member's locks are gone.
        Runtime::ActionParts actions;
        const Runtime::Advance_t advance = quests.Interacted(*other, memberKey, objective, *npc,
                                                             text ? &*text : nullptr,
                                                             other->GetTerrainInstanceID(), actions, deferred);
        // The result's `share` is not looked at here, so a shared advance does not spread further
        // from the member who received it.
        if (advance.advanced) {
            quests.CollectNpcTexts(*other, memberKey, objective, *npc);
            SendObjectNotice(other, npc->ID);
        }
        SendQuestActions(other, actions);
    }
    RunDeferred(deferred);
}

// The objective takes the completed interaction: an objective that hands out an item places it
// first (and takes it back when the objective refuses); an advance updates the NPC's look for
// the player and tells the client. `text` null: a species objective. Both locks held.
bool CompleteObjective(const SharedPointer<NPC_t>& npc, const SharedPointer<Player_t>& player, const QuestID_t& key,
                       uint16_t objective, const std::string* text, QuestInteractionLists_t& lists) {
    player->GetMutex().AssertHeld();
    Runtime& quests = Host<Runtime>::Get();
    const uint64_t instanceId = player->GetTerrainInstanceID();
    const SharedPointer<NetworkPeer> peer(player);
    Player_t::ChangedSlots changed;
    // Zero means the objective hands out nothing and takes the plain path at the end. The last
    // argument is true for a species objective, which is recognised by its missing text.
    const uint64_t itemId = quests.GetHandOutItem(*player, key, objective, text == nullptr);
    if (itemId != 0) {
        InventoryItem_t::DataList records;
        // The stack carries the quest id, the source and the objective as instance data, which
        // ties the item to the objective that gave it.
        records.push_back(std::make_unique<InventoryItemQuestIDAndObjective>(key.questId, key.sourceId, objective));
        InventoryItem_t stack(itemId, InventoryItem_t::SerializeData(records), 0, 1, ItemManager::GetItem(itemId));
        // Copied before placing, because placing counts `stack` down to what did not fit. The item
        // packet further down needs the full count.
        const InventoryItem_t handedOut = stack;
        Player_t::InventoryOriginals previous;
        player->PlaceItemInInventory(stack, changed, &previous);
        // A rest means the item did not fit completely. The slots already filled are put back from
        // `previous`, so the player never keeps part of a stack, and the objective is not asked at
        // all.
        if (stack.count != 0) {
            player->ApplyInventoryChanges(previous);
            SendErrorCode(peer, kErrorItemDoesNotFit, kQuestQueue);
            return false;
        }
        const Runtime::Advance_t advance =
            quests.Interacted(*player, key, objective, *npc, text, instanceId, lists.actions, lists.deferred);
        // The item is placed before the objective is asked, so a refusal has to restore the slots.
        // The client has been told nothing of the item by then, and no packet needs taking back.
        if (!advance.advanced) {
            player->ApplyInventoryChanges(previous);
            return false;
        }
        NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketItem(
                                GetPlayerAddressedIds(player.get()), peer, handedOut.id, handedOut.data,
                                handedOut.flags, handedOut.count, 0, NetworkPacketItem::kLootRewardsBag, -1)),
                            peer, kQuestQueue);
        // The set-item actions are built from `changed` before it is moved into the list below;
        // after the move it would no longer hold the slots.
        if (player->GetRecipientId() != kNoId) {
            AtomicPlayerActionParts parts;
            player->MakeSetItemActions(parts, changed);
            SendAtomicPlayerAction(player, std::move(parts));
        }
        lists.changedSets.push_back(std::move(changed));
        quests.CollectNpcTexts(*player, key, objective, *npc);
        SendObjectNotice(player, npc->ID);
        // This path returns before the share test, so an objective that hands out an item is not
        // shared with the party.
        return true;
    }
    const Runtime::Advance_t advance =
        quests.Interacted(*player, key, objective, *npc, text, instanceId, lists.actions, lists.deferred);
    if (advance.advanced) {
        quests.CollectNpcTexts(*player, key, objective, *npc);
        SendObjectNotice(player, npc->ID);
        if (advance.share) {
            // The text is copied because `text` can point into the NPC's quest entries, which are
            // only guarded while the locks are held, and the share runs after they are released.
            std::optional<std::string> shared = text ? std::optional<std::string>(*text) : std::nullopt;
            // The captured pointers keep the player, the NPC and the terrain alive until the share
            // runs. The terrain is read now, under the player's lock. Sharing here directly would
            // take the NPC's lock again while it is still held.
            lists.deferred.push_back([player, npc, terrain = player->GetTerrain(), key, objective, shared] {
                SharePartyProgress(player, npc, terrain, key, objective, shared);
            });
        }
    }
    return advance.advanced;
}

// After an advance, with no lock held: the deferred actions, then the inventory updates.
void FinishAdvance(const SharedPointer<Player_t>& player, QuestInteractionLists_t& lists) {
    // The deferred calls run first, with no lock held, because the party share among them takes
    // the NPC's lock and each member's.
    RunDeferred(lists.deferred);
    for (const Player_t::ChangedSlots& changed : lists.changedSets)
        Player_t::SendInventoryUpdate(player, changed, false);
    if (!lists.actions.empty()) {
        LOCK lock(player->GetMutex());
        SendQuestActions(player, lists.actions);
    }
}

// Both callers hold the player's lock as well as the NPC's. The request and the completion each
// ask this, since either side may die or the player may leave the world while the cast runs.
bool CanInteract(const NPC_t& npc, const Player_t& player) REQUIRES_SHARED(npc.GetMutex()) {
    return !(npc.HealthFraction == 0.0) && !player.IsDead() && player.loginState.load() == ELoginState::InWorld;
}

} // namespace

// --- the cast event ------------------------------------------------------------------------

TickEventQuestInteraction::TickEventQuestInteraction(uint32_t castTimeMs, SharedPointer<Player_t> player,
                                                     SharedPointer<NPC_t> npc, SharedPointer<const Ability> ability,
                                                     QuestID_t key_, uint16_t objective_)
    : TickEventCastAbilityBase(castTimeMs, std::move(ability)), key(key_), objective(objective_),
      player_(std::move(player)), npc_(std::move(npc)) {}

TickEventQuestInteraction::~TickEventQuestInteraction() = default;

// Also breaks the ownership cycle: the player holds this event as the current cast and the event
// holds the player. A second call finds `player_` null and changes nothing.
void TickEventQuestInteraction::Cancel() {
    if (player_) {
        LOCK lock(player_->GetMutex());
        // Cleared only if this event is still the current cast; a newer interaction may have
        // replaced it, and that one must stay.
        if (player_->combat.currentCast.get() == this)
            player_->combat.currentCast = {};
    }
    // Released after the lock's scope has ended. Dropping the last reference inside it would
    // destroy the mutex that the lock still has to release.
    player_ = {};
    npc_ = {};
}

void TickEventQuestInteraction::DoTickAction() {
    // A cancelled event has dropped both pointers, so when the scheduler still runs it, it ends
    // here.
    if (!player_ || !npc_)
        return;
    // The event passes itself so that the completion can tell whether it is still the player's
    // current cast. The call takes both locks itself and must be made with neither held.
    NPC_t::QuestInteract(npc_, player_, this, key, objective);
    const SharedPointer<NetworkPeer> peer(player_);
    NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketAbortCast(GetPlayerAddressedIds(player_.get()),
                                                                                peer, uint32_t(kNoCastId), 0)),
                        peer, kCastQueue);
    if (ability)
        Host<PlayerCastCompletionHost>::Get().CompleteCast(SharedPointer<CharacterBase>(player_),
                                                           SharedPointer<CharacterBase>(npc_), ability);
}

// --- the request -------------------------------------------------------------------------

void NPC_t::QuestInteract(const SharedPointer<Player_t>& player, uint64_t npcId, const QuestID_t& key,
                          uint16_t objective) {
    SharedPointer<NPC_t> npc = GetNPC(npcId);
    if (!player || !npc)
        return;
    Runtime& quests = Host<Runtime>::Get();
    QuestInteractionLists_t lists;
    bool talked = false;
    {
        std::vector<MutexBase*> locks = npc->LocksWith(*player);
        MULTILOCK both{std::span<MutexBase* const>(locks)};
        player->GetMutex().AssertHeld();
        npc->GetMutex().AssertHeld();
        if (!CanInteract(*npc, *player))
            return;
        // The client names any NPC it likes: only one in front of the player answers.
        if (!IsPlayerWithin(*player, npc->terrain_, npc->TerrainInstanceID, npc->Position, kConversationRange))
            return;
        const uint64_t source = quests.GetQuestSourceId(*player);
        const uint64_t instanceId = player->GetTerrainInstanceID();
        // Both halves must be the no-id value. With only one of them set, the key is compared like
        // an ordinary one and has to match a quest exactly.
        const bool anyQuest = key.questId == kNoId && key.sourceId == kNoId;
        for (auto quest = npc->QuestInfo.begin(); quest != npc->QuestInfo.end() && !talked; ++quest) {
            const uint64_t questId = quest->first;
            // A named quest must also carry the player's current source, so a request made under
            // another source matches nothing.
            if (!anyQuest && !(key.questId == questId && key.sourceId == source))
                continue;
            const QuestID_t own{questId, source};
            const std::optional<Runtime::OpenQuest_t> open = quests.FindOpenQuest(*player, own);
            const std::optional<bool> fullCheck = open ? ActivityCheckOf(open->state) : std::nullopt;
            if (!fullCheck)
                continue;
            for (auto entry = quest->second.begin(); entry != quest->second.end() && !talked; ++entry) {
                const TerrainQuestSpawnInfo::NpcQuestInfo_t& info = entry->second;
                if (!EntryTakesPart(info, open->objectiveCount))
                    continue;
                const bool active = quests.IsObjectiveActive(*player, own, info.key, *fullCheck);
                // A timed interaction starts only when no cast is running, and the first entry
                // that allows one ends the request. Leaving from inside the loops loses nothing:
                // the loops stop once a talk succeeds, so no deferred call is waiting yet.
                if (active && !player->combat.currentCast && (objective == info.key || objective == kAnyObjective)) {
                    if (std::optional<uint64_t> abilityId =
                            quests.CanInteractWithNpc(*player, own, info.key, *npc, info.text, instanceId)) {
                        StartTimedInteraction(npc, player, own, info.key, *abilityId);
                        return;
                    }
                }
                // Talking needs the quest and the objective named exactly, so a wildcard request
                // cannot advance it. It does not depend on a running cast, and it is also tried
                // when the timed interaction above was not possible.
                if (active && key.questId == questId && objective == info.key) {
                    Runtime::DeferredActions deferred;
                    talked = quests.TalkTo(*player, own, info.key, *npc, info.text, instanceId, lists.actions, deferred);
                    // Sent whether or not the talk succeeded, which also empties the list for the
                    // next entry. The deferred calls are kept only on success and are otherwise
                    // dropped with their local list.
                    SendQuestActions(player, lists.actions);
                    if (talked)
                        lists.deferred = std::move(deferred);
                }
            }
        }
        // Species objectives are considered only for an NPC without quest entries of its own. An
        // NPC that has entries, even ones that do not fit the request, does not reach this.
        if (!talked && npc->QuestInfo.empty()) {
            // No running cast holds the species back: a new interaction replaces it, and the
            // replaced one's completion then finds that it is no longer current.
            if (std::optional<Runtime::Interaction_t> found =
                    quests.FindSpeciesInteraction(*player, key, objective, *npc, lists.actions))
                StartTimedInteraction(npc, player, found->key, found->objective, found->abilityId);
            SendQuestActions(player, lists.actions);
        }
    }
    // Runs after both locks are released. On this path only a successful talk leaves anything in
    // the list.
    RunDeferred(lists.deferred);
}

// --- the completion ------------------------------------------------------------------------

bool NPC_t::QuestInteract(const SharedPointer<NPC_t>& npc, const SharedPointer<Player_t>& player,
                          const TickEvent* event, const QuestID_t& key, uint16_t objective) {
    if (!npc || !player)
        return false;
    Runtime& quests = Host<Runtime>::Get();
    QuestInteractionLists_t lists;
    bool advanced = false;
    {
        std::vector<MutexBase*> locks = npc->LocksWith(*player);
        MULTILOCK both{std::span<MutexBase* const>(locks)};
        player->GetMutex().AssertHeld();
        npc->GetMutex().AssertHeld();
        // Things may have changed during the cast, so the conditions are checked again. The cast
        // must still be the current one: a replaced event fails the comparison, and a null event
        // passes only when the player has no cast.
        if (!CanInteract(*npc, *player) || player->combat.currentCast.get() != event)
            return false;
        const uint64_t source = quests.GetQuestSourceId(*player);
        // The player's quest source may have changed since the cast began. The key then no longer
        // matches, and an NPC with entries refuses the interaction below.
        if (key.sourceId == source) {
            const auto quest = npc->QuestInfo.find(key.questId);
            const auto entry = quest == npc->QuestInfo.end() ? std::nullopt
                               : std::optional(quest->second.find(objective));
            if (entry && *entry != quest->second.end()) {
                const std::optional<Runtime::OpenQuest_t> open = quests.FindOpenQuest(*player, key);
                const TerrainQuestSpawnInfo::NpcQuestInfo_t& info = (*entry)->second;
                // Only the presence of an activity check matters here, not whether it is the full
                // or the reduced one, so a state such as 7, which yields false, still passes.
                if (open && ActivityCheckOf(open->state) && EntryTakesPart(info, open->objectiveCount)) {
                    advanced = CompleteObjective(npc, player, key, info.key, &info.text, lists);
                    SendQuestActions(player, lists.actions);
                }
            }
        }
        if (!advanced) {
            // For an NPC with entries a refusal is final. One without entries cannot have entered
            // the branch above, so the objective is completed at most once for each call.
            if (!npc->QuestInfo.empty())
                return false;
            if (quests.FindOpenQuest(*player, key)) {
                // The null text marks a species objective. The objective number comes straight
                // from the cast event, as there is no entry to take it from.
                advanced = CompleteObjective(npc, player, key, objective, nullptr, lists);
                SendQuestActions(player, lists.actions);
            }
            if (!advanced)
                return false;
        }
    }
    // Reached only after an advance and outside the lock scope, which the deferred party share
    // needs. Every refusal has returned before this, leaving its lists unused.
    FinishAdvance(player, lists);
    return true;
}
