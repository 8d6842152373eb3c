/*
 * Looks up, reads, files and removes the generated quests of a player, using the source id in a
 * quest key to choose between the server's quest table and the player's own state. The methods
 * that take a player assert that the player's mutex is held, so callers must lock it first.
 * Reading and filing are separate steps: ReadGeneratedQuest only parses, and
 * RegisterGeneratedQuest stores a quest under a key.
 */
#include "game/quests/PlayerGeneratedQuests.h"

#include "core/BoundedReader.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestAreas.h"
#include "game/quests/QuestRegistry.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "universe/SpaceObject.h"
#include "world/players/Player.h"
#include "world/players/PlayerServerLinks.h"

namespace {
constexpr uint64_t kQuestEnded = 3;
constexpr uint64_t kOwnQuests = ~uint64_t(0); // the source id of the player's own generated quests
} // namespace

std::vector<std::pair<uint64_t, SharedPointer<const GeneratedQuest>>>
PlayerGeneratedQuests::HeldGeneratedQuests(Player_t& player) {
    player.GetMutex().AssertHeld();
    std::vector<std::pair<uint64_t, SharedPointer<const GeneratedQuest>>> held;
    for (const auto& [key, quest] : player.questState->generatedQuests)
        if (quest)
            held.emplace_back(key, quest);
    return held;
}

SharedPointer<const GeneratedQuest> PlayerGeneratedQuests::TableQuestOf(Player_t& player, const QuestID_t& key) {
    player.GetMutex().AssertHeld();
    // A quest id is looked up in the table only under this server's source id; any other source
    // gives an empty pointer, as does an unknown id.
    if (key.sourceId != player.questState->GetQuestSourceId())
        return {};
    // The table holds its quests by value and never removes one; the copy travels on its own.
    const GeneratedQuest* quest = Quest::GetGeneratedQuest(key.questId);
    return quest ? SharedPointer<const GeneratedQuest>(new GeneratedQuest(*quest)) : SharedPointer<const GeneratedQuest>();
}

Network::CBuffer_t PlayerGeneratedQuests::ReadGeneratedQuest(Network::CBuffer_t in, uint32_t version,
                                                             SharedPointer<const GeneratedQuest>& quest) {
    // Emptied first, so that on every early return the caller sees no quest and gets the buffer
    // back unmoved.
    quest.Release();
    // Formats 0 and 1 do not delimit themselves (1 takes the rest of the span), and a later
    // format than this server writes cannot be told apart from damage.
    if (version < 2 || version > GeneratedQuest::kFormatVersion)
        return in;
    auto read = SharedPointer<GeneratedQuest>(new GeneratedQuest());
    Network::BoundedReader reader(in);
    GeneratedQuest::Deserialize(*read, reader, version, false);
    if (!reader.Ok())
        return in;
    // Handed over only after the reader reports success, so a partly read quest never reaches the
    // caller.
    quest = std::move(read);
    // Skips exactly what was read: after 40 bytes, the returned buffer starts at byte 40, ready
    // for whatever follows.
    return in.Skip(reader.Offset());
}

void PlayerGeneratedQuests::RegisterGeneratedQuest(Player_t& player, uint64_t key,
                                                   const SharedPointer<const GeneratedQuest>& quest) {
    player.GetMutex().AssertHeld();
    // An empty quest is ignored, and a key already present keeps its first quest.
    if (quest)
        player.questState->generatedQuests.try_emplace(key, quest);
}

const GeneratedQuest* PlayerGeneratedQuests::GetGeneratedQuest(const SharedPointer<Player_t>& player, const QuestID_t& key) {
    player->GetMutex().AssertHeld();
    const PlayerQuestState_t& quests = *player->questState;
    if (key.sourceId == quests.GetQuestSourceId())
        return Quest::GetGeneratedQuest(key.questId);
    if (key.sourceId == kOwnQuests)
        if (const auto own = quests.generatedQuests.find(key.questId); own != quests.generatedQuests.end() && own->second)
            return own->second.get();
    // Also reached when the player's own quests lack the key. A pointer from here or from the own
    // quests belongs to the player's state, so it must not outlive its entry there.
    const AcceptedQuest_t* held = quests.FindAcceptedQuest(key);
    return held ? held->generatedQuest.get() : nullptr;
}

void PlayerGeneratedQuests::RemoveAcceptedQuest(const SharedPointer<Player_t>& player, const GeneratedQuest& quest,
                                         uint64_t sourceId) {
    player->GetMutex().AssertHeld();
    PlayerQuestState_t& quests = *player->questState;
    const QuestID_t key{quest.generatedId, sourceId};
    const bool local = sourceId == quests.GetQuestSourceId();
    // A quest from any other source stays in the list and is only marked as ended; if the player
    // does not hold it, nothing changes.
    if (!local && sourceId != GetLinkedId(*player)) {
        if (AcceptedQuest_t* held = quests.FindAcceptedQuest(key)) {
            held->state = kQuestEnded;
            quests.changedQuests.insert(key);
        }
        return;
    }
    quests.acceptedQuests.erase(key);
    quests.changedQuests.insert(key);
    // Object ids {10, 11, 12} give two calls, 11 with 10 and 12 with 10; a quest with a single id
    // has no further phase to change.
    if (local && quest.objectIds.size() > 1)
        for (size_t i = 1; i < quest.objectIds.size(); ++i)
            Player_t::ChangePhase(player, quest.objectIds[i], quest.objectIds[0], 0);
}


bool PlayerGeneratedQuests::FindQuestArea(uint64_t generatedId, uint16_t index, QuestArea_t& area) {
    GeneratedQuest::QuestObjective_t entity;
    // On failure the caller's area is left untouched.
    if (!FindQuestEntity(generatedId, index, entity))
        return false;
    area.location = {entity.sector, entity.spaceObject};
    area.origin = entity.position;
    area.size = {int64_t(entity.size.x), int64_t(entity.size.y), int64_t(entity.size.z)};
    return true;
}

