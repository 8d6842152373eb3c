#include "game/quests/QuestInstall.h"

#include <memory>

#include "core/HostSet.h"
#include "game/quests/NoQuestRuntime.h"

void InstallQuests(HostSet& hosts) {
    hosts.Install<PlayerQuestsHost, QuestRefreshHost, QuestAreaHost, QuestItemLimits, QuestMovementRuntime,
                  QuestInteractionRuntime, NpcQuestDefinitionHost, NpcQuestProgressHost, NpcKillObjectiveHost,
                  NpcKillCreditHost, NpcQuestNeedHost, Physics::QuestModelViewHost, QuestScenarioTable>(
        std::make_shared<NoQuestRuntime>());
}
