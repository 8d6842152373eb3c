// The per-viewer model word of the chunk packets over the real players' host and the quest
// definitions: the viewer's quest as completed, with the decision branch it was completed with,
// searched for through the definition's branch graph from the branches of the model's objective.
#include <gtest/gtest.h>

#include "core/Host.h"
#include "core/HostSet.h"
#include "game/quests/ItemObjectives.h"
#include "game/quests/ModelObjectives.h"
#include "game/quests/QuestInstall.h"
#include "game/quests/QuestObjectiveGraphs.h"
#include "net/packets/QuestPackets.h"
#include "quests/PlayerQuestState.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainChunkAccess.h"
#include "tests/game/quests/QuestTestSupport.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/terrain/TestItem.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerTerrainHost.h"

namespace {

// The one bit of the model word these tests look at. The constant is 64 bits wide, like the word
// it masks.
constexpr uint64_t kQuestHit = 1ull << 19;

// The fixture registers one quest with three objectives on three branches. Hold sets how the
// player holds that quest, and Word asks for the model word the player would be sent for a model
// that names one of its objectives.
class QuestModelWord_f : public QuestRegistryTest {
protected:
    void SetUp() override {
        QuestRegistryTest::SetUp();
        InstallQuests(hosts);
        SetTerrainSelf(terrain);
        // Objective i belongs to branch i; branch 0 leads to the end branches 1 and 2.
        SharedPointer<Quest> q = MakeDefinition(80);
        for (int i = 0; i < 3; ++i) {
            auto o = std::make_unique<QuestObjectiveCraftItem>();
            o->questId = 80;
            o->index = uint64_t(i);
            o->decisionBranches = {uint16_t(i)};
            // The plain pointer is stored before the move hands ownership to parseOrder and leaves
            // `o` empty.
            q->objectives.push_back(o.get());
            q->parseOrder.push_back(std::move(o));
        }
        // Branch 1 has an empty list of successors and branch 2 has no entry at all; both count as
        // ends.
        q->decisionBranchEdges = {{0, {1, 2}}, {1, {}}};
        File(q);
        AddQuestTransaction batch({});
        std::map<uint64_t, uint64_t> ids;
        GeneratedQuest g;
        g.questId = 80;
        const GeneratedQuest* added = Quest::AddQuest(batch, std::move(g), {}, ids);
        ASSERT_NE(added, nullptr);
        // Accepted quests and model entries refer to this generated id, not to the definition's id
        // 80.
        generatedId = added->generatedId;
    }
    // Leaves the player holding exactly one quest, whatever an earlier call set, so table rows do
    // not affect each other.
    void Hold(uint64_t sourceId, uint8_t state, uint16_t branch) {
        LOCK held(PlayerMutex(*player));
        QuestStateOf(*player).acceptedQuests.clear();
        AcceptedQuest_t entry;
        entry.key = {generatedId, sourceId};
        // State and decision branch are packed into a single value, so both have to be given
        // together.
        entry.state = AcceptedQuest_t::MakeState(state, branch);
        QuestStateOf(*player).acceptedQuests.emplace(entry.key, entry);
    }
    // Builds a model with one quest entry and returns the quest bit of its word for the player, so
    // the result is either 0 or kQuestHit. The viewer's mutex is held during the call.
    uint64_t Word(uint64_t questId, uint16_t objective, uint16_t flags) {
        const TerrainRecords::ModelDesc_t model(nullptr, TestItem(1, Item::TypeModel), 0,
                                         TerrainRecords::QuestInfo_t{{questId, {{objective, {flags, objective, {}, ""}}}}},
                                         TerrainRecords::ModelDesc_t::kSourceOwn, {});
        LOCK guard(PlayerAsPeer(*player).GetMutex());
        return ModelStateForPlayer(*terrain, model, ModelPosition(10, 20, 30, 0), *player, false) & kQuestHit;
    }

    CoreTestHosts core;
    HostSet hosts;
    // Declared before the scoped installation that refers to it, so it outlives the time it is
    // installed.
    PlayerTerrainHost players;
    ScopedHost<TerrainPlayerHost> installPlayers{players};
    // Comes before the terrain that keeps its files there, so it is removed after the terrain is
    // gone.
    TempFolder folder;
    SharedPointer<Terrain> terrain = MakeFlatTerrain(true, 0, folder.Path(""));
    SharedPointer<Player_t> player = MakeTestPlayer(5);
    uint64_t generatedId = 0;
};

} // namespace

TEST_F(QuestModelWord_f, AViewerWhoCompletedTheQuestOnABranchTheModelLeadsToSeesTheQuestBit) {
    // The player's own source id, read under the lock. A quest held under any other source must
    // not match, as the last row checks with own + 1.
    const uint64_t own = [&] {
        LOCK held(PlayerMutex(*player));
        return QuestStateOf(*player).GetQuestSourceId();
    }();
    constexpr uint8_t kCompleted = 1, kActive = 4;
    // One row: how the player holds the quest, which objective and flags the model's entry
    // carries, and the bit expected.
    struct Case_t {
        uint64_t source;
        uint8_t state;
        uint16_t branch;
        uint16_t modelObjective;
        uint16_t flags;
        uint64_t want;
        const char* what;
    };
    // In the first row the search starts at objective 0's branch 0, passes on to its successors 1
    // and 2 and collects both as ends; the quest was completed on 1, so the bit is set. With
    // objective 2 it starts at branch 2 and collects just that, so completion on 1 misses.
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
    // The same state and flags as the first row, which did set the bit, so the unknown quest id is
    // the one difference.
    Hold(own, kCompleted, 1);
    EXPECT_EQ(Word(generatedId + 1, 0, 0x4), 0u) << "a quest the viewer does not hold";
}

// While a chunk answer writes a quest model, the viewer gets the progress of a quest it has not
// accepted whose entry is flagged for all to see, and the state of a model it works on is shown
// to it at once.
TEST_F(QuestModelWord_f, AChunkAnswerShowsTheViewerTheQuestsOfTheModelsItWrites) {
    SharedPointer<Quest> q = MakeDefinition(81);
    // An objective that uses a model, needed because the craft objectives of quest 80 give the
    // viewer no model to work on.
    auto use = std::make_unique<QuestObjectiveInteractModel>();
    use->questId = 81;
    use->count = 2;
    use->decisionBranches = {0};
    // Weak, because the quest owns the objective and a strong pointer would keep both alive
    // forever.
    use->quest = WeakPointer<const Quest>(q);
    q->objectives.push_back(use.get());
    q->parseOrder.push_back(std::move(use));
    File(q);
    AddQuestTransaction batch({});
    std::map<uint64_t, uint64_t> ids;
    GeneratedQuest g;
    g.questId = 81;
    const GeneratedQuest* worked = Quest::AddQuest(batch, std::move(g), {}, ids);
    ASSERT_NE(worked, nullptr);

    TerrainStandIns standIns; // the chunk loads as the server loads it
    // This viewer gets network data of its own, so the packets sent to it can be counted.
    const SharedPointer<Player_t> viewer = MakeTestPlayer(6, SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));
    TerrainRecords::ChunkContainer_t* chunk =
        TerrainChunkAccess::GetChunk(*terrain, {0, 0}, {.load = true, .requireComplete = true});
    ASSERT_NE(chunk, nullptr);
    TerrainRecords::PhaseChunkContainer_t& copy = *chunk->GetPhaseCopy({});
    // Replaces the models of the chunk copy with a single one that carries the given entry, then
    // builds the answer for the viewer. Packets from before are dropped first, so progressSent
    // counts this answer alone.
    auto answer = [&](uint64_t questId, uint16_t flags) {
        copy.modelsSnapshot.clear();
        copy.modelsSnapshot.emplace(
            ModelPosition(10, 20, 30, 0),
            TerrainRecords::ModelDesc_t(nullptr, TestItem(1, Item::TypeModel), 0,
                                 TerrainRecords::QuestInfo_t{{questId, {{0, {flags, 0, {}, ""}}}}},
                                 TerrainRecords::ModelDesc_t::kSourceOwn, {}));
        InventoryTest::TakeSent(*viewer);
        LOCK guard(PlayerAsPeer(*viewer).GetMutex());
        (void)BuildEditedBlocks(*terrain, {0, 0}, copy, *viewer);
    };
    // Looks through all the queues and empties them, so a second call without a new answer gives
    // 0.
    auto progressSent = [&] {
        size_t n = 0;
        for (const auto& queue : InventoryTest::TakeSent(*viewer))
            for (const auto& packet : queue)
                n += dynamic_cast<NetworkPacketQuestProgress*>(packet.get()) != nullptr;
        return n;
    };
    // The viewer has accepted nothing yet, so flag 0x1 alone decides that the progress of this
    // quest is sent.
    answer(generatedId, 0x1);
    EXPECT_EQ(progressSent(), 1u) << "flagged for all to see, not accepted";
    answer(generatedId, 0x4);
    EXPECT_EQ(progressSent(), 0u) << "not flagged";

    {
        LOCK held(PlayerMutex(*viewer));
        AcceptedQuest_t entry;
        entry.key = {worked->generatedId, QuestStateOf(*viewer).GetQuestSourceId()};
        entry.progress = q->InitialProgress();
        QuestStateOf(*viewer).InsertAcceptedQuest(entry.key, std::move(entry));
    }
    // 0x5 joins both flags used above, 0x1 and 0x4. The quest is now accepted, so the flag for all
    // to see no longer sends its progress.
    answer(worked->generatedId, 0x5);
    EXPECT_EQ(progressSent(), 0u) << "accepted";
    // Taken after the last answer, since that helper locks the same viewer itself.
    LOCK held(PlayerMutex(*viewer));
    const auto& models = QuestStateOf(*viewer).questModels;
    ASSERT_EQ(models.size(), 1u) << "the model the viewer works on";
    EXPECT_EQ(models.begin()->first.x, 10);
    // No time passes between the answer and this check, so the state was stored without the delay
    // that an unforced question goes through.
    EXPECT_EQ(models.begin()->second.state, 3u) << "shown as active at once";
}

TEST_F(QuestModelWord_f, TheGraphListsEachObjectivesBranchesAndTheBranchLinks) {
    const QuestObjectiveGraphHost& graphs = Host<QuestObjectiveGraphHost>::Get();
    const std::optional<QuestObjectiveGraph_t> graph = graphs.GetQuestGraph(generatedId);
    ASSERT_TRUE(graph);
    // One list per objective, in index order: objective i names branch i alone.
    EXPECT_EQ(graph->objectiveLists, (std::vector<std::vector<uint16_t>>{{0}, {1}, {2}}));
    // Branch 1 was filed with an empty list and is left out, just like branch 2, which was never
    // listed.
    EXPECT_EQ(graph->successors, (std::map<uint16_t, std::vector<uint16_t>>{{0, {1, 2}}}))
        << "a branch without a Next has no successors";
    EXPECT_FALSE(graphs.GetQuestGraph(generatedId + 1)) << "no such generated quest";
    GeneratedQuest orphan;
    orphan.questId = 81; // no definition
    AddQuestTransaction batch({});
    std::map<uint64_t, uint64_t> ids;
    // A generated quest can be added without a definition. The graph is built from the definition,
    // so asking for it gives nothing rather than an empty graph.
    const GeneratedQuest* added = Quest::AddQuest(batch, std::move(orphan), {}, ids);
    ASSERT_NE(added, nullptr);
    EXPECT_FALSE(graphs.GetQuestGraph(added->generatedId));
}
