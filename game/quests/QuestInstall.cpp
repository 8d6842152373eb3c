/*
 * Creates one shared object for each quest service and registers it with the host set under the
 * host types it serves, so that other code reaches it through those types. Where a call lists
 * several host types, they all lead to the same object and so to the same state.
 */
#include "game/quests/QuestInstall.h"

#include <memory>

#include "core/HostSet.h"
#include "game/quests/PlayerGeneratedQuests.h"
#include "game/quests/PlanetQuestAccess.h"
#include "game/quests/QuestObjectiveGraphs.h"
#include "game/quests/QuestProgressRuntime.h"
#include "game/quests/QuestRefresh.h"
#include "game/quests/QuestRequests.h"
#include "game/quests/ScenarioRuntime.h"
#include "game/quests/ScenarioStart.h"

void InstallQuests(HostSet& hosts) {
    hosts.Install<QuestRefreshHost>(std::make_shared<QuestRefresh>());
    hosts.Install<QuestRequestHost>(std::make_shared<QuestRequests>());
    hosts.Install<PlanetQuestTables>(std::make_shared<PlanetQuestAccess>());
    hosts.Install<ScenarioActionsHost, ScenarioNoticeHost>(std::make_shared<ScenarioRuntime>());
    hosts.Install<QuestScenarioInstancesHost>(std::make_shared<QuestScenarioInstances>());
    hosts.Install<ScenarioStartHost>(std::make_shared<ScenarioStart>());
    hosts.Install<PlayerQuestsHost, QuestAreaHost>(std::make_shared<PlayerGeneratedQuests>());
    hosts.Install<QuestObjectiveGraphHost>(std::make_shared<QuestObjectiveGraphs>());
    // These hosts must stay in one call with one object: separate instances would each keep their
    // own state, and what one host records would not be seen through another.
    hosts.Install<QuestItemLimits, QuestMovementRuntime, NpcQuestDefinitionHost, NpcQuestProgressHost,
                  NpcKillObjectiveHost, NpcQuestNeedHost, PlayerQuestEventHost, QuestItemUseHost,
                  QuestInteractionRuntime, NpcKillCreditHost, QuestEncounterHost, QuestModelInteractionHost,
                  Physics::QuestModelViewHost>(std::make_shared<QuestProgressRuntime>());
}
