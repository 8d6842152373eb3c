#include "game/quests/QuestEnds.h"

#include "core/Mutex.h"
#include "core/Random.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestNpcChange.h"
#include "net/NetworkPacket.h"
#include "net/packets/SocialPackets.h"
#include "terrain/NpcSpawning.h"
#include "world/npcs/Npc.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandle.h"

namespace {

constexpr const char* kCompletionKey = "QuestCompleted";
constexpr uint32_t kNpcLineKind = 0;
constexpr uint8_t kNpcLineChannel = 5;
constexpr int kNpcLineQueue = 2;

// The change for the NPC's species, else the one for every species (species 0, the first entry).
const QuestNpcChange_t* CompletionChangeFor(const QuestEnd& end, uint64_t speciesId) {
    if (const auto found = end.completionChanges.find(speciesId); found != end.completionChanges.end())
        return &found->second;
    if (!end.completionChanges.empty() && end.completionChanges.begin()->first == 0)
        return &end.completionChanges.begin()->second;
    return nullptr;
}

} // namespace

QuestEndPick_t QuestEndNpc::PickNamedEntity(const QuestHubRecords_t& hub, const std::string& name,
                                            std::mt19937_64& rng) const {
    const auto named = namedEntities.find(name);
    if (named == namedEntities.end())
        return {};
    std::vector<QuestEndCandidate_t> candidates = named->second;
    while (!candidates.empty()) {
        QuestEndPick_t pick;
        pick.candidate = NpcSpawning::GetRandomElementFromVector(candidates, rng);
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
    QuestEndSpawnRequest_t request{1, 1, groupId, {}};
    for (const QuestEndCandidate_t& entry : group->second)
        request.entries.emplace_back(entry, 1.0);
    out.push_back(std::move(request));
}

bool ApplyCompletionChange(const QuestEnd& end, const SharedPointer<NPC_t>& npc, const SharedPointer<Player_t>& player,
                           bool tell) {
    const QuestNpcChange_t* change = CompletionChangeFor(end, npc->GetSpeciesID());
    if (!change)
        return false;
    const bool varies = change->modelVariationMask[0] != 0 || change->modelVariationMask[1] != 0;
    NPC_t::AddPlayerChange(npc, player, change->speciesId,
                           varies ? ModelVariationValue{change->modelVariation[0], change->modelVariation[1]}
                                  : ModelVariationValue{},
                           varies ? ModelVariationValue{change->modelVariationMask[0], change->modelVariationMask[1]}
                                  : ModelVariationValue{},
                           change->aiSet ? std::optional<uint64_t>(change->aiId) : std::nullopt,
                           change->attitudeSet ? std::optional<uint64_t>(change->attitude) : std::nullopt,
                           std::nullopt, tell, kCompletionKey);
    if (tell && !change->texts.empty()) {
        XOrShift_RNG_64 rng;
        const std::string& text = change->texts[size_t(UniformIntInRange(rng, 0, change->texts.size() - 1))];
        SharedPointer<NetworkPacketChatMessage> line(new NetworkPacketChatMessage(
            "Quest." + std::to_string(end.questId) + ".Text." + text, npc->GetID(), kNpcLineKind, kNpcLineChannel));
        NetworkPacket::Send(line, PlayerAsPeer(player), kNpcLineQueue);
    }
    return true;
}

void OfferCompletionToEnds(const Quest& quest, const SharedPointer<Player_t>& player, const SharedPointer<NPC_t>& npc) {
    MULTILOCK both(player->GetMutex(), npc->GetMutex());
    for (const auto& end : quest.ends)
        if (end && ApplyCompletionChange(*end, npc, player, true))
            return;
}
