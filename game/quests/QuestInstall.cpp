#include "game/quests/QuestInstall.h"

#include <memory>

#include "core/HostSet.h"
#include "game/quests/NoQuestRuntime.h"
#include "game/quests/QuestProgressRuntime.h"

void InstallQuests(HostSet& hosts) {
    hosts.Install<PlayerQuestsHost, QuestRefreshHost, QuestAreaHost, QuestInteractionRuntime, NpcKillCreditHost,
                  Physics::QuestModelViewHost, QuestScenarioTable>(std::make_shared<NoQuestRuntime>());
    hosts.Install<QuestItemLimits, QuestMovementRuntime, NpcQuestDefinitionHost, NpcQuestProgressHost,
                  NpcKillObjectiveHost, NpcQuestNeedHost, PlayerQuestEventHost>(std::make_shared<QuestProgressRuntime>());
}
