// The quests reach the world through one installer: one object answers every quest host the
// lower layers declare, and a scenario entry planet generation registers is kept for the runtime.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/HostSet.h"
#include "game/quests/PlayerGeneratedQuests.h"
#include "game/quests/QuestProgressRuntime.h"
#include "game/quests/QuestInstall.h"
#include "terrain/planet/QuestHubs.h"

namespace {

// dynamic_cast to const void* yields the address of the whole object behind an interface. Two
// interfaces of one object can lie at different addresses inside it, so comparing the interface
// pointers themselves would not show that one object answers both.
template <class Interface>
const void* Answering() {
    return dynamic_cast<const void*>(&Host<Interface>::Get());
}

TEST(QuestInstall, TheProgressRuntimeAndTheStandInAnswerEveryQuestHostUntilUninstalled) {
    QuestProgressRuntime earlier;
    // Installed first so that the set has a host to replace, and one to bring back when the inner
    // scope ends.
    ScopedHost<QuestItemLimits> before(earlier);
    {
        HostSet hosts;
        InstallQuests(hosts);
        const void* standIn = Answering<PlayerQuestsHost>();
        EXPECT_EQ(Answering<QuestAreaHost>(), standIn);
        const void* progress = Answering<QuestItemLimits>();
        EXPECT_NE(progress, &earlier);
        EXPECT_NE(progress, standIn);
        for (const void* other : {Answering<QuestMovementRuntime>(), Answering<NpcQuestDefinitionHost>(),
                                  Answering<NpcQuestProgressHost>(), Answering<NpcKillObjectiveHost>(),
                                  Answering<NpcQuestNeedHost>(), Answering<QuestInteractionRuntime>(),
                                  Answering<NpcKillCreditHost>(), Answering<QuestEncounterHost>(),
                                  Answering<QuestModelInteractionHost>(), Answering<Physics::QuestModelViewHost>(),
                                  Answering<PlayerQuestEventHost>()})
            EXPECT_EQ(other, progress);
    }
    EXPECT_EQ(Answering<QuestItemLimits>(), &earlier) << "the host it replaced is back";
}

} // namespace
