/*
 * Resolves, retires and locates quests from the generated-quest registry and the player's own
 * quest state. Lookup and removal both need the player's mutex held by the caller, and both branch
 * on the source id in the quest key. The area query takes no player and copies its answer from one
 * registered quest entity.
 */
#include "game/quests/NoQuestRuntime.h"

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
} // namespace

const GeneratedQuest* NoQuestRuntime::GetGeneratedQuest(const SharedPointer<Player_t>& player, const QuestID_t& key) {
    player->GetMutex().AssertHeld();
    if (key.sourceId == player->questState->GetQuestSourceId())
        return Quest::GetGeneratedQuest(key.questId);
    if (key.sourceId == ~uint64_t(0))
        return nullptr;
    const AcceptedQuest_t* held = player->questState->FindAcceptedQuest(key);
    return held ? held->generatedQuest.get() : nullptr;
}

void NoQuestRuntime::RemoveAcceptedQuest(const SharedPointer<Player_t>& player, const GeneratedQuest& quest,
                                         uint64_t sourceId) {
    player->GetMutex().AssertHeld();
    PlayerQuestState_t& quests = *player->questState;
    const QuestID_t key{quest.generatedId, sourceId};
    const bool local = sourceId == quests.GetQuestSourceId();
    if (!local && sourceId != GetLinkedId(*player)) {
        // The entry stays in place so that its ended state remains readable. A key without an
        // entry changes nothing and is not reported as changed.
        if (AcceptedQuest_t* held = quests.FindAcceptedQuest(key)) {
            held->state = kQuestEnded;
            quests.changedQuests.insert(key);
        }
        return;
    }
    quests.acceptedQuests.erase(key);
    quests.changedQuests.insert(key);
    // The first object id is the one to return to, so the loop starts at 1: ids {a, b, c} give the
    // switches b to a and c to a.
    if (local && quest.objectIds.size() > 1)
        for (size_t i = 1; i < quest.objectIds.size(); ++i)
            Player_t::ChangePhase(player, quest.objectIds[i], quest.objectIds[0], 0);
}


bool NoQuestRuntime::FindQuestArea(uint64_t generatedId, uint16_t index, QuestArea_t& area) {
    GeneratedQuest::QuestObjective_t entity;
    if (!FindQuestEntity(generatedId, index, entity))
        return false;
    area.location = {entity.sector, entity.spaceObject};
    area.origin = entity.position;
    area.size = {int64_t(entity.size.x), int64_t(entity.size.y), int64_t(entity.size.z)};
    return true;
}

