/*
 * Decides which completion change an NPC takes on when a player hands in a quest, and applies it.
 * The hand-in locks player and NPC, evaluates the player's progress, looks for the first end that
 * closes the chosen branch and has a change whose condition holds, then files that change on the
 * NPC and sends one of its texts. The lookup and apply steps take no locks themselves and rely on
 * their caller for them. Separately, the end kinds answer quest generation: one picks a named NPC
 * that has objects in a hub, the other turns its spawn table into requests.
 */
#include "game/quests/QuestEnds.h"

#include "core/Mutex.h"
#include "core/Random.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestNpcChange.h"
#include "game/quests/QuestProgressView.h"
#include "quests/PlayerQuestState.h"
#include "net/NetworkPacket.h"
#include "net/packets/SocialPackets.h"
#include "terrain/NpcSpawning.h"
#include "world/npcs/Npc.h"
#include "quests/PlayerQuestState.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerHandle.h"

namespace {

constexpr const char* kCompletionKey = "QuestCompleted";
constexpr uint32_t kNpcLineKind = 0;
constexpr uint8_t kNpcLineChannel = 5;
constexpr int kNpcLineQueue = 2;

bool ClosesBranch(const QuestEnd& end, uint16_t branch) {
    return end.decisionBranches.empty() ? branch == 0 : end.decisionBranches.contains(branch);
}

} // namespace

// The result points into the end's own map, so it is valid only as long as the end is.
const QuestNpcChange_t* CompletionChangeFor(const QuestEnd& end, uint64_t speciesId) {
    if (const auto found = end.completionChanges.find(speciesId); found != end.completionChanges.end())
        return &found->second;
    // The map is sorted by species id, so an entry for species 0 can only be the first. With
    // changes for 0 and 812, species 812 gets its own and species 5 gets the one for 0.
    if (!end.completionChanges.empty() && end.completionChanges.begin()->first == 0)
        return &end.completionChanges.begin()->second;
    return nullptr;
}

const QuestEnd* FindCompletedEnd(const Quest& quest, uint16_t branch, const QuestProgressView_t& view, const NPC_t& npc)
    REQUIRES_SHARED(npc.GetMutex()) {
    for (const auto& end : quest.ends) {
        if (!end || !ClosesBranch(*end, branch))
            continue;
        // The NPC counts as the end's: the quest was completed with it.
        const QuestNpcChange_t* change = CompletionChangeFor(*end, npc.GetSpeciesID());
        // A failed condition moves on to the next end. It does not fall back to the same end's
        // change for species 0 when the species has its own.
        if (change && change->ConditionHolds({true, &view, true}))
            return end.get();
    }
    return nullptr;
}

QuestEndPick_t QuestEndNpc::PickNamedEntity(const QuestHubRecords_t& hub, const std::string& name,
                                            std::mt19937_64& rng) const {
    const auto named = namedEntities.find(name);
    if (named == namedEntities.end())
        return {};
    // Works on a copy because each draw takes the candidate out of the list. That makes the loop
    // end, and the shared definition stays unchanged for other threads.
    std::vector<QuestEndCandidate_t> candidates = named->second;
    while (!candidates.empty()) {
        QuestEndPick_t pick;
        pick.candidate = NpcSpawning::GetRandomElementFromVector(candidates, rng);
        // Gathers the objects of all the candidate's names. If the first one drawn has no name in
        // the hub, and the next has one name with two objects, the second is returned with two
        // records.
        for (const std::string& entityName : pick.candidate.entityNames)
            if (const auto records = hub.find(entityName); records != hub.end())
                pick.records.insert(pick.records.end(), records->second.begin(), records->second.end());
        if (!pick.records.empty())
            return pick;
    }
    return {};
}

std::vector<QuestEndSpawnRequest_t> QuestEndNpcTerrainObject::GetSpawnRequests(uint64_t terrainObjectId) const {
    std::vector<QuestEndSpawnRequest_t> requests;
    if (const auto groups = spawnTable.find(terrainObjectId); groups != spawnTable.end())
        for (const auto& [groupId, entries] : groups->second)
            GetSpawnRequestsFor(terrainObjectId, groupId, requests);
    return requests;
}

void QuestEndNpcTerrainObject::GetSpawnRequestsFor(uint64_t terrainObjectId, uint64_t groupId,
                                                        std::vector<QuestEndSpawnRequest_t>& out) const {
    const auto groups = spawnTable.find(terrainObjectId);
    if (groups == spawnTable.end())
        return;
    const auto group = groups->second.find(groupId);
    if (group == groups->second.end())
        return;
    // Asks for exactly one NPC from the group, whatever the number of entries. Three candidates
    // give one request with three entries of equal weight.
    QuestEndSpawnRequest_t request{1, 1, groupId, {}};
    for (const QuestEndCandidate_t& entry : group->second)
        request.entries.emplace_back(entry, 1.0);
    out.push_back(std::move(request));
}

bool ApplyCompletionChange(const QuestEnd& end, const SharedPointer<NPC_t>& npc, const SharedPointer<Player_t>& player,
                           bool tell) REQUIRES_SHARED(npc->GetMutex()) {
    const QuestNpcChange_t* change = CompletionChangeFor(end, npc->GetSpeciesID());
    if (!change)
        return false;
    // One non-zero mask word is enough to pass on a look. With both at zero, value and mask go out
    // empty, even if modelVariation holds something.
    const bool varies = change->modelVariationMask[0] != 0 || change->modelVariationMask[1] != 0;
    // Unset fields are passed as nullopt, which keeps "not named" apart from a real 0: a change
    // that sets attackable to false passes 0.
    NPC_t::AddPlayerChange(npc, player, change->speciesId,
                           varies ? ModelVariationValue{change->modelVariation[0], change->modelVariation[1]}
                                  : ModelVariationValue{},
                           varies ? ModelVariationValue{change->modelVariationMask[0], change->modelVariationMask[1]}
                                  : ModelVariationValue{},
                           change->aiSet ? std::optional<uint64_t>(change->aiId) : std::nullopt,
                           change->attitudeSet ? std::optional<uint64_t>(change->attitude) : std::nullopt,
                           change->attackableSet ? std::optional<uint8_t>(change->attackable ? 1 : 0) : std::nullopt,
                           tell, kCompletionKey);
    // The emptiness test must come first, since size() - 1 would wrap around on an empty list.
    // With three texts the index is drawn from 0 to 2.
    if (tell && !change->texts.empty()) {
        XOrShift_RNG_64 rng;
        const std::string& text = change->texts[size_t(UniformIntInRange(rng, 0, change->texts.size() - 1))];
        // Sends a text key, not the wording: quest 1207 with text "Thanks" gives
        // "Quest.1207.Text.Thanks".
        SharedPointer<NetworkPacketChatMessage> line(new NetworkPacketChatMessage(
            "Quest." + std::to_string(end.questId) + ".Text." + text, npc->GetID(), kNpcLineKind, kNpcLineChannel));
        NetworkPacket::Send(line, PlayerAsPeer(player), kNpcLineQueue);
    }
    return true;
}

void ApplyHandInChange(const SharedPointer<const Quest>& quest, const QuestID_t& key, uint16_t branch,
                       const SharedPointer<Player_t>& player, const SharedPointer<NPC_t>& npc) {
    // Both locks are held to the end: the record belongs to the player's state, and the two calls
    // below need the NPC's lock.
    MULTILOCK both(PlayerMutex(*player), npc->GetMutex());
    // The quest must still be among the accepted ones. If it has already been removed, the NPC
    // does not change and says nothing.
    const AcceptedQuest_t* record = QuestStateOf(*player).FindAcceptedQuest(key);
    if (!record)
        return;
    const QuestProgressView_t view = Quest::EvaluateProgress(*player, quest, key, record->progress);
    if (const QuestEnd* end = FindCompletedEnd(*quest, branch, view, *npc))
        ApplyCompletionChange(*end, npc, player, true);
}
