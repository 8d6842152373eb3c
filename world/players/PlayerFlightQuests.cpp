/*
 * Walks the player's accepted quests under its lock and turns those still open into arrival points
 * on one space object. Each quest's generated form comes from the quest host, and its first entity
 * at the target gives the place; a preferred quest found there replaces the whole list.
 */
#include "world/players/PlayerFlightQuests.h"

#include "core/Host.h"
#include "quests/GeneratedQuest.h"
#include "quests/PlayerQuestState.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerHosts.h"

namespace {

bool OpenForFlight(uint8_t state) { return state == 0 || state == 4 || state == 6 || state == 7; }

// An odd size rounds down: a corner at 10 with size 5 gives 12.
VECTOR3<int64_t> CentreOf(const GeneratedQuest::QuestObjective_t& entity) {
    return {entity.position.x + int64_t(entity.size.x / 2), entity.position.y + int64_t(entity.size.y / 2),
            entity.position.z + int64_t(entity.size.z / 2)};
}

} // namespace

std::vector<VECTOR3<int64_t>> QuestPlacesOn(const SharedPointer<Player_t>& player, const SpaceLocationKey& target,
                                            uint64_t preferredQuest) {
    std::vector<VECTOR3<int64_t>> places;
    if (!player)
        return places;
    PlayerMutex(*player).AssertHeld();
    const PlayerQuestState_t& quests = QuestStateOf(*player);
    PlayerQuestsHost& host = Host<PlayerQuestsHost>::Get();
    for (const auto& [key, accepted] : quests.acceptedQuests) {
        if (key.sourceId != quests.GetQuestSourceId() || !OpenForFlight(accepted.GetState()))
            continue;
        const GeneratedQuest* generated = host.GetGeneratedQuest(player, key);
        if (!generated)
            continue;
        for (const GeneratedQuest::QuestObjective_t& entity : generated->entities) {
            if (entity.sector != target.x || entity.spaceObject != target.y)
                continue;
            // The source was matched above, so the quest id alone identifies the quest here.
            if (key.questId == preferredQuest) {
                // The quest the player named outweighs every other: its place alone is offered.
                places.assign(1, CentreOf(entity));
                return places;
            }
            places.push_back(CentreOf(entity));
            // One place per quest: its later entities at the same target are not looked at.
            break;
        }
    }
    return places;
}
