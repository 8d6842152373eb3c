// The per-viewer model word of the chunk packets over the real players' host and the quest
// definitions: the viewer's quest as completed, with the decision branch it was completed with,
// searched for through the definition's branch graph from the branches of the model's objective.
#include <gtest/gtest.h>

#include "core/Host.h"
#include "core/HostSet.h"
#include "game/quests/ItemObjectives.h"
#include "game/quests/QuestInstall.h"
#include "game/quests/QuestObjectiveGraphs.h"
#include "terrain/TerrainChunk.h"
#include "tests/game/quests/QuestTestSupport.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/terrain/TestItem.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerTerrainHost.h"

namespace {

constexpr uint64_t kQuestHit = 1ull << 19;

class QuestModelWord_f : public QuestRegistryTest {
protected:
    void SetUp() override {
        QuestRegistryTest::SetUp();
        InstallQuests(hosts);
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        // Objective i belongs to branch i; branch 0 leads to the end branches 1 and 2.
        SharedPointer<Quest> q = MakeDefinition(80);
        for (int i = 0; i < 3; ++i) {
            auto o = std::make_unique<QuestObjectiveCraftItem>();
            o->questId = 80;
            o->index = uint64_t(i);
            o->decisionBranches = {uint16_t(i)};
            q->objectives.push_back(o.get());
            q->parseOrder.push_back(std::move(o));
        }
        q->decisionBranchEdges = {{0, {1, 2}}, {1, {}}};
        File(q);
        AddQuestTransaction batch({});
        std::map<uint64_t, uint64_t> ids;
        GeneratedQuest g;
        g.questId = 80;
        const GeneratedQuest* added = Quest::AddQuest(batch, std::move(g), {}, ids);
        ASSERT_NE(added, nullptr);
        generatedId = added->generatedId;
    }
    void Hold(uint64_t sourceId, uint8_t state, uint16_t branch) {
        LOCK held(player->GetMutex());
        player->questState->acceptedQuests.clear();
        AcceptedQuest_t entry;
        entry.key = {generatedId, sourceId};
        entry.state = AcceptedQuest_t::MakeState(state, branch);
        player->questState->acceptedQuests.emplace(entry.key, entry);
    }
    uint64_t Word(uint64_t questId, uint16_t objective, uint16_t flags) {
        const Terrain::ModelDesc_t model(nullptr, TestItem(1, Item::TypeModel), 0,
                                         Terrain::QuestInfo_t{{questId, {{objective, {flags, objective, {}, ""}}}}},
                                         Terrain::ModelDesc_t::kSourceOwn, {});
        LOCK guard(PlayerAsPeer(*player).GetMutex());
        return terrain->GetModelStateForPlayer(model, ModelPosition(10, 20, 30, 0), *player, false) & kQuestHit;
    }

    CoreTestHosts core;
    HostSet hosts;
    PlayerTerrainHost players;
    ScopedHost<TerrainPlayerHost> installPlayers{players};
    TempFolder folder;
    SharedPointer<FlatTerrain> terrain{new FlatTerrain(true, 0, folder.Path(""))};
    SharedPointer<Player_t> player = MakeTestPlayer(5);
    uint64_t generatedId = 0;
};

} // namespace

TEST_F(QuestModelWord_f, AViewerWhoCompletedTheQuestOnABranchTheModelLeadsToSeesTheQuestBit) {
    const uint64_t own = [&] {
        LOCK held(player->GetMutex());
        return player->questState->GetQuestSourceId();
    }();
    constexpr uint8_t kCompleted = 1, kActive = 4;
    struct Case_t {
        uint64_t source;
        uint8_t state;
        uint16_t branch;
        uint16_t modelObjective;
        uint16_t flags;
        uint64_t want;
        const char* what;
    };
    for (const Case_t& c : {
             Case_t{own, kCompleted, 1, 0, 0x4, kQuestHit, "objective 0's branch leads to end branch 1"},
             Case_t{own, kCompleted, 2, 0, 0x80, kQuestHit, "and to end branch 2 (another list flag)"},
             Case_t{own, kCompleted, 0, 0, 0x4, 0, "a branch with successors is passed through, never collected"},
             Case_t{own, kCompleted, 1, 2, 0x20, 0, "objective 2's branch is an end of its own"},
             Case_t{own, kCompleted, 2, 2, 0x100, kQuestHit, "which its completion hits"},
             Case_t{own, kCompleted, 1, 1, 0x200, kQuestHit, "an entry flagged for its own index starts there"},
             Case_t{own, kCompleted, 2, 1, 0x400, 0, "the other own-index flag, another end"},
             Case_t{own, kCompleted, 1, 7, 0x4, 0, "an objective the definition does not have"},
             Case_t{own, kCompleted, 1, 0, 0x1, 0, "an entry with neither kind of flag"},
             Case_t{own, kActive, 1, 0, 0x4, 0, "a quest still being worked on"},
             Case_t{own + 1, kCompleted, 1, 0, 0x4, 0, "held under another source"},
         }) {
        SCOPED_TRACE(c.what);
        Hold(c.source, c.state, c.branch);
        EXPECT_EQ(Word(generatedId, c.modelObjective, c.flags), c.want);
    }
    Hold(own, kCompleted, 1);
    EXPECT_EQ(Word(generatedId + 1, 0, 0x4), 0u) << "a quest the viewer does not hold";
}

TEST_F(QuestModelWord_f, TheGraphListsEachObjectivesBranchesAndTheBranchLinks) {
    const QuestObjectiveGraphHost& graphs = Host<QuestObjectiveGraphHost>::Get();
    const std::optional<QuestObjectiveGraph_t> graph = graphs.GetQuestGraph(generatedId);
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->objectiveLists, (std::vector<std::vector<uint16_t>>{{0}, {1}, {2}}));
    EXPECT_EQ(graph->successors, (std::map<uint16_t, std::vector<uint16_t>>{{0, {1, 2}}}))
        << "a branch without a Next has no successors";
    EXPECT_FALSE(graphs.GetQuestGraph(generatedId + 1)) << "no such generated quest";
    GeneratedQuest orphan;
    orphan.questId = 81; // no definition
    AddQuestTransaction batch({});
    std::map<uint64_t, uint64_t> ids;
    const GeneratedQuest* added = Quest::AddQuest(batch, std::move(orphan), {}, ids);
    ASSERT_NE(added, nullptr);
    EXPECT_FALSE(graphs.GetQuestGraph(added->generatedId));
}
