// The per-viewer model word of the chunk packets over the real players' host and the quest
// definitions: the viewer's accepted quest with its current objective and marker, and the
// definition's objective graph.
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
        SharedPointer<Quest> q = MakeDefinition(80);
        for (int i = 0; i < 3; ++i) {
            auto o = std::make_unique<QuestObjectiveCraftItem>();
            o->questId = 80;
            o->index = uint64_t(i);
            o->decisionBranches = {0};
            q->objectives.push_back(o.get());
            q->parseOrder.push_back(std::move(o));
        }
        File(q);
        AddQuestTransaction batch({});
        std::map<uint64_t, uint64_t> ids;
        GeneratedQuest g;
        g.questId = 80;
        const GeneratedQuest* added = Quest::AddQuest(batch, std::move(g), {}, ids);
        ASSERT_NE(added, nullptr);
        generatedId = added->generatedId;
    }
    void Hold(uint64_t sourceId, uint16_t objective, uint8_t marker) {
        LOCK held(player->GetMutex());
        player->questState->acceptedQuests.clear();
        AcceptedQuest_t entry;
        entry.key = {generatedId, sourceId};
        entry.currentObjective = objective;
        entry.currentObjectiveMarker = marker;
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

TEST_F(QuestModelWord_f, AViewerStandingAtTheModelsObjectiveSeesTheQuestBit) {
    const uint64_t own = [&] {
        LOCK held(player->GetMutex());
        return player->questState->GetQuestSourceId();
    }();
    struct Case_t {
        uint64_t source;
        uint16_t current;
        uint8_t marker;
        uint16_t modelObjective;
        uint16_t flags;
        uint64_t want;
        const char* what;
    };
    for (const Case_t& c : {
             Case_t{own, 2, 1, 2, 0x200, kQuestHit, "the entry names the objective the viewer stands at"},
             Case_t{own, 2, 1, 2, 0x400, kQuestHit, "the other own-index flag"},
             Case_t{own, 1, 1, 2, 0x200, 0, "another objective"},
             Case_t{own, 2, 0, 2, 0x200, 0, "without the marker"},
             Case_t{own + 1, 2, 1, 2, 0x200, 0, "held under another source"},
             Case_t{own, 2, 1, 2, 0x4, 0, "the definitions list no objectives for an entry to start from"},
         }) {
        SCOPED_TRACE(c.what);
        Hold(c.source, c.current, c.marker);
        EXPECT_EQ(Word(generatedId, c.modelObjective, c.flags), c.want);
    }
    Hold(own, 0, 1);
    EXPECT_EQ(Word(generatedId + 1, 0, 0x200), 0u) << "a quest the viewer does not hold";
}

TEST_F(QuestModelWord_f, TheGraphHasOneListPerObjectiveOfTheDefinition) {
    const QuestObjectiveGraphHost& graphs = Host<QuestObjectiveGraphHost>::Get();
    const std::optional<QuestObjectiveGraph_t> graph = graphs.GetQuestGraph(generatedId);
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->objectiveLists.size(), 3u);
    EXPECT_TRUE(graph->successors.empty());
    EXPECT_FALSE(graphs.GetQuestGraph(generatedId + 1)) << "no such generated quest";
    GeneratedQuest orphan;
    orphan.questId = 81; // no definition
    AddQuestTransaction batch({});
    std::map<uint64_t, uint64_t> ids;
    const GeneratedQuest* added = Quest::AddQuest(batch, std::move(orphan), {}, ids);
    ASSERT_NE(added, nullptr);
    EXPECT_FALSE(graphs.GetQuestGraph(added->generatedId));
}
