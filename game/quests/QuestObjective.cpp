/*
 * Decides when a quest objective may progress, turns its state into (done, needed) pairs, and
 * applies its effects on NPCs, spawns and tagged items. Objectives hold only definition data, so
 * the caller passes in progress bytes, branch counts and the player on each call. GetProgressAt
 * asks IsActive first and only then hands over to the kind's own GetProgress. ApplyNpcChanges
 * files its result under ChangeKey, so a later call for the same quest and index can replace or
 * remove it. The item helpers at the end need the player's mutex held by the caller.
 */
#include "game/quests/QuestObjective.h"

#include <string>

#include "core/Random.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestItems.h"
#include "game/quests/QuestNpcChange.h"
#include "game/quests/QuestProgressView.h"
#include "items/InventoryItem.h"
#include "net/NetworkPacket.h"
#include "net/packets/SocialPackets.h"
#include "platform/Clock.h"
#include "world/npcs/Npc.h"
#include "world/players/Player.h"

namespace {

constexpr int kQuestTextQueue = 2;
constexpr uint8_t kQuestTextChannel = 5;

} // namespace

Network::CBuffer_t QuestObjective::ResizeableBuffer::Readable() const {
    // Must come before the subtraction below: both sizes are unsigned, so offset 12 in an 8-byte
    // vector would wrap to a huge length. An offset equal to the size also gives the empty span.
    if (!bytes || offset >= bytes->size())
        return {};
    return {bytes->data() + offset, bytes->size() - offset};
}

// The span points into the vector's storage, so inserting bytes into the vector can leave it
// dangling; call again after any resize.
Network::Buffer_t QuestObjective::ResizeableBuffer::Writable() const {
    if (!bytes || offset >= bytes->size())
        return {};
    return {bytes->data() + offset, bytes->size() - offset};
}

bool QuestObjective::IsActive(const QuestProgressView_t& view, bool questIsActive) const {
    if (!questIsActive && !(flags & (ObjectiveProgressWithoutAccepting | ObjectiveProgressWhileInArea)))
        return false;
    // Holding the locked pointer keeps the quest's branch maps alive for the whole check.
    const SharedPointer<const Quest> owner = quest.Lock();
    // branchCounts[i] serves objective i + 1, and objective 0 has nothing before it. With two
    // entries, index 2 reads entry 1, while index 3 is refused here. This runs before the
    // missing-quest answer, so a bad index fails even when the quest is gone.
    if (index > view.branchCounts.size())
        return false;
    if (!owner)
        return true;
    static const std::map<uint16_t, uint64_t> kNone;
    const std::map<uint16_t, uint64_t>& counted = index == 0 ? kNone : view.branchCounts[size_t(index - 1)];
    const std::map<uint16_t, uint64_t>& required = requiredPreviousObjectives;
    const auto needed = [&](uint16_t branch) -> uint64_t {
        const auto at = required.find(branch);
        return at == required.end() ? 0 : at->second;
    };
    if (decisionBranches.empty())
        return false;

    bool satisfied = false;
    // Branches are visited in ascending order, and the first one whose counts give an answer
    // settles that part: too few completed objectives returns false at once, without trying later
    // branches.
    for (const uint16_t branch : decisionBranches) {
        // The player chose an alternative of this branch that the objective is not part of.
        if (const auto alternatives = owner->branchAlternatives.find(branch); alternatives != owner->branchAlternatives.end())
            for (const uint16_t other : alternatives->second)
                if (view.chosenBranches.contains(other) && !decisionBranches.contains(other))
                    return false;
        // The counts are settled, but the loop goes on because a later branch can still veto the
        // objective through a chosen alternative.
        if (satisfied)
            continue;
        if (const auto done = counted.find(branch); done != counted.end()) {
            // With 2 needed and 1 done the objective stays closed; with 2 done it opens.
            if (needed(branch) > done->second)
                return false;
            satisfied = true;
        } else if (const auto predecessors = owner->branchPredecessors.find(branch);
                   predecessors != owner->branchPredecessors.end()) {
            // A branch without its own count borrows that of the first predecessor that has one.
            // If none has, the branch decides nothing and the next is tried.
            for (const uint16_t predecessor : predecessors->second) {
                const auto before = counted.find(predecessor);
                if (before == counted.end())
                    continue;
                if (needed(predecessor) > before->second)
                    return false;
                satisfied = true;
                break;
            }
        } else {
            // No count and no predecessors means nothing was completed on this branch, so it
            // passes only when it needs nothing.
            if (needed(branch) != 0)
                return false;
            satisfied = true;
        }
    }
    // Still false when every branch had predecessors but none of those had a count.
    return satisfied;
}

QuestObjectiveProgress_t QuestObjective::GetProgressAt(const QuestProgressView_t& view, const Player_t& player,
                                                       const QuestID_t& key, const Network::CBuffer_t& progress,
                                                       const std::vector<QuestObjectiveProgress_t>& earlier,
                                                       QuestItemReservations_t& reserved, bool force) const {
    if (force || IsActive(view, true))
        return GetProgress(player, key, progress, earlier, reserved);
    // Reads as unfinished, and leaves `reserved` untouched, so an inactive objective claims no
    // items.
    return {0, 1};
}

std::string QuestObjective::ChangeKey(const QuestID_t& key) const {
    return "Q" + std::to_string(key.questId) + "O" + std::to_string(index);
}

// Not virtual itself: a kind changes the result by overriding the two calls used here.
std::vector<QuestSpawnRequest_t> QuestObjectiveGenerateTerrainObject::GetSpawnRequests(uint64_t areaId) const {
    std::vector<QuestSpawnRequest_t> out;
    for (const uint64_t terrainObjectId : GetSpawnRequestObjects(areaId))
        GetSpawnRequestsFor(areaId, terrainObjectId, out);
    return out;
}

std::vector<uint64_t> QuestObjectiveGenerateTerrainObject::GetSpawnRequestObjects(uint64_t areaId) const {
    std::vector<uint64_t> ids;
    if (const auto area = terrainObjects.find(areaId); area != terrainObjects.end())
        for (const auto& [terrainObjectId, groups] : area->second)
            ids.push_back(terrainObjectId);
    return ids;
}

void QuestObjectiveGenerateTerrainObject::GetSpawnRequestsFor(uint64_t areaId, uint64_t terrainObjectId,
                                                              std::vector<QuestSpawnRequest_t>& out) const {
    const auto area = terrainObjects.find(areaId);
    if (area == terrainObjects.end())
        return;
    const auto object = area->second.find(terrainObjectId);
    if (object == area->second.end())
        return;
    const uint64_t n = GetNeededAmount();
    QuestSpawnRequest_t request;
    request.needed = n;
    // Integer division rounds the extra half down: 5 needed gives a maximum of 7, and 1 gives 1.
    request.maximum = n + n / 2;
    request.terrainObjectId = terrainObjectId;
    request.spawnGroupIds = object->second;
    out.push_back(std::move(request));
}

void QuestObjective::ApplyNpcChanges(const QuestProgressView_t& view, bool completed, bool npcCounts,
                                     const std::vector<QuestNpcChange_t>& changes, const SharedPointer<Player_t>& player,
                                     const SharedPointer<NPC_t>& npc, bool removeWhenNone, bool sendText) const {
    const std::string key = ChangeKey(view.questKey);
    const QuestNpcChange_t* chosen = nullptr;
    const QuestNpcChange_t::Context_t context{npcCounts, &view, completed};
    // Walks backwards so that the last matching entry wins; earlier entries act as fallbacks.
    for (auto change = changes.rbegin(); change != changes.rend() && !chosen; ++change) {
        if (change->condition ? change->ConditionHolds(context) : npcCounts)
            chosen = &*change;
    }
    if (!chosen) {
        if (removeWhenNone)
            NPC_t::RemovePlayerChange(npc, player, key);
        return;
    }
    // An unset field is passed as nullopt, which keeps it distinct from a field deliberately set
    // to 0 or false.
    NPC_t::AddPlayerChange(npc, player, chosen->speciesId, {chosen->modelVariation[0], chosen->modelVariation[1]},
                           {chosen->modelVariationMask[0], chosen->modelVariationMask[1]},
                           chosen->aiSet ? std::optional<uint64_t>(chosen->aiId) : std::nullopt,
                           chosen->attitudeSet ? std::optional<uint64_t>(chosen->attitude) : std::nullopt,
                           chosen->attackableSet ? std::optional<uint8_t>(chosen->attackable ? 1 : 0) : std::nullopt,
                           sendText, key);
    if (!sendText || chosen->texts.empty())
        return;
    const uint64_t seed = uint64_t(platform::QueryPerformanceCounter());
    XOrShift_RNG_64 random(seed);
    // The return on empty texts above also keeps size() - 1 from wrapping around.
    const std::string& text = chosen->texts[size_t(UniformIntInRange(random, 0, chosen->texts.size() - 1))];
    NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketChatMessage(
                            "Quest." + std::to_string(questId) + ".Text." + text, npc->ID, 0, kQuestTextChannel)),
                        SharedPointer<NetworkPeer>(player), kQuestTextQueue);
}

bool CheckHasItemFromObjectiveIndex(const SharedPointer<Player_t>& player, std::set<InventoryPosition_t>& slots,
                                    std::map<InventoryPosition_t, InventoryItem_t>& items, const QuestID_t& quest,
                                    uint16_t objectiveIndex, bool remove) {
    // Answers before the lock check and the count, so nothing is taken for this index even with
    // `remove`.
    if (objectiveIndex == 0xFFFF)
        return true;
    player->GetMutex().AssertHeld();
    Player_t::ItemReservations counted;
    const auto tagged = [&](const InventoryItem_t& stack) { return IsQuestItemOfObjective(stack, quest, objectiveIndex); };
    // Every tagged stack is wanted: the limit is the most the bags could hold.
    if (player->CountItems(tagged, ~uint64_t(0), counted, Player_t::SearchBags, 0, {}, {}) == 0)
        return false;
    // Removal starts only after the count has finished, and takes exactly the amounts recorded in
    // `counted`.
    if (remove)
        for (const auto& [position, keys] : counted)
            for (const auto& [key, amount] : keys)
                if (amount)
                    player->TakeItemFromSlot(position.x, position.y, amount, slots, &items);
    return true;
}

bool HasItemFromObjectiveIndex(const SharedPointer<Player_t>& player, const QuestID_t& quest, uint16_t objectiveIndex) {
    // Both containers exist only to fill the parameters; with `remove` false nothing is written to
    // them.
    std::set<InventoryPosition_t> slots;
    std::map<InventoryPosition_t, InventoryItem_t> items;
    return CheckHasItemFromObjectiveIndex(player, slots, items, quest, objectiveIndex, false);
}
