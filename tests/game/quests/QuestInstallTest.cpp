// The quests reach the world through one installer: one object answers every quest host the
// lower layers declare, and a scenario entry planet generation registers is kept for the runtime.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/HostSet.h"
#include "game/quests/NoQuestRuntime.h"
#include "game/quests/QuestProgressRuntime.h"
#include "game/quests/QuestInstall.h"
#include "terrain/planet/QuestHubs.h"

namespace {

template <class Interface>
const void* Answering() {
    return dynamic_cast<const void*>(&Host<Interface>::Get());
}

TEST(QuestInstall, TheProgressRuntimeAndTheStandInAnswerEveryQuestHostUntilUninstalled) {
    QuestProgressRuntime earlier;
    ScopedHost<QuestItemLimits> before(earlier);
    {
        HostSet hosts;
        InstallQuests(hosts);
        const void* standIn = Answering<PlayerQuestsHost>();
        for (const void* other : {Answering<QuestAreaHost>(),
                                  Answering<QuestScenarioTable>()})
            EXPECT_EQ(other, standIn);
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

TEST(QuestInstall, ScenarioEntriesRegisteredFromManyThreadsAllArrive) {
    HostSet hosts;
    InstallQuests(hosts);
    QuestScenarioTable& table = Host<QuestScenarioTable>::Get();
    RegisterScenarioEntries({{"gate", 1}, {"bridge", 2}});
    RegisterScenarioEntries({{"gate", 3}});
    EXPECT_EQ(table.FindEntry("gate"), 3u) << "a later value replaces";
    EXPECT_EQ(table.FindEntry("bridge"), 2u);
    EXPECT_EQ(table.FindEntry("tower"), std::nullopt);

    std::vector<std::thread> writers;
    for (uint64_t t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (uint64_t i = 0; i < 200; ++i)
                RegisterScenarioEntries({{"w" + std::to_string(t) + "_" + std::to_string(i), i}});
        });
    for (std::thread& writer : writers)
        writer.join();
    for (uint64_t t = 0; t < 4; ++t)
        EXPECT_EQ(table.FindEntry("w" + std::to_string(t) + "_199"), 199u);
}

} // namespace
