// The quest part model: when an objective may progress, where its progress bytes lie, what an
// evaluation of a player's progress finds, the quest-level answers read from it.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "game/quests/Quest.h"
#include "game/quests/QuestObjective.h"
#include "game/quests/QuestProgressView.h"
#include "net/PlayerNetworkData.h"
#include "tests/world/players/support/TestPlayers.h"

namespace {

/// An objective with a fixed number of progress bytes; its first byte (when present) is its
/// done count out of `needed`. Sizes a list kind would grow are given by `grow`: the byte at
/// the objective's offset + 1 holds a count of extra bytes.
class SizedObjective final : public QuestObjective {
public:
    SizedObjective(uint64_t size_, uint16_t needed_, bool grow_ = false) : size(size_), needed(needed_), grow(grow_) {}
    uint32_t GetType() const override { return QUESTOBJECTIVE_EVENT; }
    uint64_t GetProgressSize(const Network::CBuffer_t* progress) const override {
        uint8_t extra = 0;
        if (grow && progress && progress->remaining >= 2)
            extra = progress->cursor[1];
        return size + extra;
    }
    QuestObjectiveProgress_t GetProgress(const Player_t&, const QuestID_t&, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>&, QuestItemReservations_t&) const override {
        uint8_t done = 0;
        Network::ReadU8(progress, done);
        return {done, needed};
    }
    void InitializeProgress(Network::Buffer_t& progress) const override {
        for (uint64_t i = 0; i < size; ++i)
            progress = Network::WriteU8(progress, uint8_t(0xA0 + i));
    }
    uint64_t size;
    uint16_t needed;
    bool grow;
};

struct QuestBuilder {
    SharedPointer<Quest> quest{new Quest};
    std::vector<std::unique_ptr<QuestObjective>> owned;

    QuestBuilder() { quest->id = 12; }
    SizedObjective& Add(std::set<uint16_t> branches, uint64_t flags = 0, std::map<uint16_t, uint64_t> required = {},
                        uint64_t size = 1, uint16_t needed = 1) {
        auto o = std::make_unique<SizedObjective>(size, needed);
        o->questId = quest->id;
        o->index = quest->objectives.size();
        o->decisionBranches = std::move(branches);
        o->flags = flags;
        o->requiredPreviousObjectives = std::move(required);
        o->quest = WeakPointer<const Quest>(quest);
        quest->objectives.push_back(o.get());
        owned.push_back(std::move(o));
        return static_cast<SizedObjective&>(*owned.back());
    }
};

SharedPointer<Player_t> MakePlayer() {
    return MakeTestPlayer(~uint64_t(0), SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));
}

QuestProgressView_t ViewOf(const SharedPointer<Quest>& quest, std::vector<std::map<uint16_t, uint64_t>> counts,
                           std::set<uint16_t> chosen = {}) {
    QuestProgressView_t view;
    view.quest = quest;
    view.branchCounts = std::move(counts);
    view.chosenBranches = std::move(chosen);
    return view;
}

} // namespace

TEST(QuestObjectiveIsActive, BranchesAlternativesAndPreviousObjectives) {
    QuestBuilder b;
    // Branch 1 leads to the alternatives 2 and 3; branch 4 follows 2 and 3.
    b.quest->branchPredecessors = {{2, {1}}, {3, {1}}, {4, {2, 3}}};
    b.quest->branchAlternatives = {{2, {3}}, {3, {2}}};
    for (int i = 0; i < 6; ++i)
        b.Add({1});
    QuestObjective& needsTwo = b.Add({1}, 0, {{1, 2}}); // index 6
    QuestObjective& onlyB = b.Add({2});                  // index 7
    QuestObjective& bAndC = b.Add({2, 3});               // index 8
    QuestObjective& after = b.Add({4}, 0, {{2, 1}});     // index 9
    QuestObjective& noBranch = b.Add({});                // index 10
    QuestObjective& offered = b.Add({1}, ObjectiveProgressWithoutAccepting);

    struct Case {
        const char* what;
        const QuestObjective* objective;
        std::vector<std::map<uint16_t, uint64_t>> counts;
        std::set<uint16_t> chosen;
        bool questActive;
        bool want;
    };
    const auto counts = [](size_t n, std::map<uint16_t, uint64_t> last) {
        std::vector<std::map<uint16_t, uint64_t>> v(n);
        if (n)
            v.back() = std::move(last);
        return v;
    };
    const QuestObjective& first = *b.quest->objectives[0];
    const QuestObjective& fifth = *b.quest->objectives[5];
    for (const Case& c : std::initializer_list<Case>{
             {"index 0, empty counts", &first, {}, {}, true, true},
             {"index 5 beyond 4 count maps", &fifth, counts(4, {}), {}, true, false},
             {"quest not active, no offer flags", &first, {}, {}, false, false},
             {"quest not active, progresses without accepting", &offered, counts(11, {}), {}, false, true},
             {"needs 2 of branch 1, has 1", &needsTwo, counts(6, {{1, 1}}), {}, true, false},
             {"needs 2 of branch 1, has 2", &needsTwo, counts(6, {{1, 2}}), {}, true, true},
             {"alternative C chosen, objective of B only", &onlyB, counts(7, {{1, 6}}), {3}, true, false},
             {"alternative C chosen, objective of B and C", &bAndC, counts(8, {{1, 6}}), {3}, true, true},
             {"B not counted yet: its predecessor 1 decides", &onlyB, counts(7, {{1, 6}}), {}, true, true},
             {"branch 4 needs one of branch 2", &after, counts(9, {{2, 0}}), {}, true, false},
             {"branch 4 has one of branch 2", &after, counts(9, {{2, 1}}), {}, true, true},
             {"branch 4 with no predecessor counted", &after, counts(9, {{1, 6}}), {}, true, false},
             {"objective without branches", &noBranch, counts(10, {{1, 6}}), {}, true, false},
         })
        EXPECT_EQ(c.objective->IsActive(ViewOf(b.quest, c.counts, c.chosen), c.questActive), c.want) << c.what;

    // Once the quest is gone, an objective of it is active whatever its requirements say.
    const QuestProgressView_t view = ViewOf({}, counts(6, {{1, 0}}));
    EXPECT_FALSE(needsTwo.IsActive(view, true));
    b.quest.Release();
    EXPECT_TRUE(needsTwo.IsActive(view, true));
}

TEST(QuestFindObjectiveValue, GreatestIndexNotAboveAndPredecessorFallback) {
    QuestBuilder b;
    b.quest->branchPredecessors = {{2, {1, 0}}, {3, {}}, {5, {6}}, {6, {5}}};
    using PerBranch = std::map<uint16_t, std::map<uint16_t, std::string, std::greater<uint16_t>>>;
    const PerBranch perBranch{{0, {{4, "zero"}}}, {1, {{2, "one@2"}, {6, "one@6"}}}};
    struct Case {
        uint16_t branch, index;
        const char* want;
    };
    for (const Case& c : std::initializer_list<Case>{{1, 1, "default"},
                                                     {1, 2, "one@2"},
                                                     {1, 5, "one@2"},
                                                     {1, 9, "one@6"},
                                                     {2, 5, "zero"}, // its smallest predecessor is 0
                                                     {3, 9, "default"},
                                                     {4, 9, "default"},
                                                     {5, 9, "default"}}) // a cycle of predecessors ends
        EXPECT_EQ(b.quest->FindObjectiveValue(std::string("default"), perBranch, c.branch, c.index), c.want)
            << c.branch << "/" << c.index;
    EXPECT_EQ(Quest::FindObjectiveValueOf(SharedPointer<const Quest>(), std::string("none"), perBranch, 1, 9), "none");
}

TEST(QuestProgressBytes, OffsetsComeFromTheSizesAndWrongSizesAreFitted) {
    QuestBuilder b;
    b.Add({0}, 0, {}, 2);
    auto& list = b.Add({0}, 0, {}, 2);
    list.grow = true; // a list kind: its second byte counts extra bytes
    b.Add({0}, 0, {}, 0);
    b.Add({0}, 0, {}, 1);

    EXPECT_EQ(b.quest->InitialProgress(), (std::vector<uint8_t>{0xA0, 0xA1, 0xA0, 0xA1, 0xA0}));

    // The list grew by three bytes: every later offset moves with it.
    std::vector<uint8_t> grown{1, 1, 0, 3, 9, 9, 9, 7};
    EXPECT_EQ(b.quest->ProgressOffsets(grown), (std::vector<uint64_t>{0, 2, 7, 7}));
    EXPECT_FALSE(b.quest->FitProgress(grown));

    // Cut short (an older definition): a size larger than the bytes left is not added, and a
    // fitted copy completes the missing parts from the initial bytes.
    std::vector<uint8_t> shortBytes{1, 1, 0};
    EXPECT_EQ(b.quest->ProgressOffsets(shortBytes), (std::vector<uint64_t>{0, 2, 2, 2}));
    EXPECT_TRUE(b.quest->FitProgress(shortBytes));
    EXPECT_EQ(shortBytes, (std::vector<uint8_t>{1, 1, 0, 0xA1, 0xA0}));

    // Too long (a hand-over from a definition with more objectives): the tail is dropped.
    std::vector<uint8_t> longBytes{1, 1, 0, 0, 5, 6, 6};
    EXPECT_TRUE(b.quest->FitProgress(longBytes));
    EXPECT_EQ(longBytes, (std::vector<uint8_t>{1, 1, 0, 0, 5}));

    // No bytes at all read as the defaults and never past the end.
    const std::vector<uint8_t> none;
    EXPECT_EQ(b.quest->ProgressOffsets(none), (std::vector<uint64_t>{0, 0, 0, 0}));
}

TEST(QuestEvaluateProgress, ChosenBranchesAndMandatoryCounts) {
    QuestBuilder b;
    b.quest->endBranches = {2, 3};
    b.quest->branchPredecessors = {{2, {1}}, {3, {1}}};
    b.quest->branchAlternatives = {{2, {3}}, {3, {2}}};
    b.Add({1});                                   // 0 done
    b.Add({1}, ObjectiveOptional);                // 1 done, optional: not counted
    b.Add({1}, ObjectiveCombinedPart);            // 2 done, a combined part: not counted
    b.Add({2, 3}, ObjectiveAllBranches, {}, 1, 2); // 3 half done: chooses nothing
    b.Add({3}, 0, {}, 1, 2);                       // 4 half done: chooses branch 3
    b.Add({2, 3});                                 // 5 done: counted under the chosen 3 only

    const SharedPointer<Player_t> player = MakePlayer();
    const std::vector<uint8_t> progress{1, 1, 1, 1, 1, 1};
    const QuestProgressView_t view = Quest::EvaluateProgress(*player, b.quest, {12, 5}, progress);
    ASSERT_EQ(view.objectiveProgress.size(), 6u);
    EXPECT_EQ(view.objectiveProgress[4], (std::pair<uint16_t, uint16_t>{1, 2}));
    EXPECT_EQ(view.chosenBranches, (std::set<uint16_t>{1, 3}));
    ASSERT_EQ(view.branchCounts.size(), 6u);
    EXPECT_EQ(view.branchCounts[2], (std::map<uint16_t, uint64_t>{{1, 1}}));
    EXPECT_EQ(view.branchCounts[5], (std::map<uint16_t, uint64_t>{{1, 1}, {3, 1}}));
    EXPECT_EQ(b.quest->GetChosenEndBranch(view), 3);

    // Completion: only at the chosen end branch, and only once the active mandatory objective
    // 4 is done; the optional and combined ones never hold it back.
    EXPECT_FALSE(view.CanCompleteWithBranch(3));
    const QuestProgressView_t done = Quest::EvaluateProgress(*player, b.quest, {12, 5}, {1, 0, 0, 2, 2, 1});
    EXPECT_TRUE(done.CanCompleteWithBranch(3));
    EXPECT_FALSE(done.CanCompleteWithBranch(2));
}

TEST(QuestEvaluateProgress, CompletionWithoutObjectivesAndWithoutAChoice) {
    QuestBuilder empty;
    const SharedPointer<Player_t> player = MakePlayer();
    const QuestProgressView_t none = Quest::EvaluateProgress(*player, empty.quest, {12, 5}, {});
    EXPECT_TRUE(none.CanCompleteWithBranch(0));
    EXPECT_FALSE(none.CanCompleteWithBranch(1));
    EXPECT_FALSE(QuestProgressView_t{}.CanCompleteWithBranch(0)) << "no quest in the view";

    // An incomplete objective of the alternative the player did not choose does not hold the
    // completion back.
    QuestBuilder b;
    b.quest->endBranches = {2, 3};
    b.quest->branchAlternatives = {{2, {3}}, {3, {2}}};
    b.Add({2});
    b.Add({3});
    const QuestProgressView_t chosen = Quest::EvaluateProgress(*player, b.quest, {12, 5}, {0, 1});
    EXPECT_EQ(chosen.chosenBranches, (std::set<uint16_t>{3}));
    EXPECT_TRUE(chosen.CanCompleteWithBranch(3));
}

TEST(QuestLevelAnswers, PhaseTransitionsAndChangeKey) {
    QuestBuilder b;
    b.Add({0});
    EXPECT_FALSE(b.quest->CheckGenerationFlags());
    b.quest->endBranches = {4};
    b.quest->endPhaseTransitions = {{5, 2}};
    EXPECT_FALSE(b.quest->CheckGenerationFlags()) << "a transition of a branch that is no end branch";
    b.quest->endPhaseTransitions[4] = 7;
    EXPECT_TRUE(b.quest->CheckGenerationFlags());
    EXPECT_EQ(b.quest->GetEndPhaseTransition(4), (std::pair<bool, uint16_t>{true, 7}));
    EXPECT_EQ(b.quest->GetEndPhaseTransition(1), (std::pair<bool, uint16_t>{false, 0}));

    QuestBuilder c;
    c.Add({0});
    c.Add({0});
    c.Add({0});
    QuestObjective& third = c.Add({0}, ObjectivePhaseTransition);
    EXPECT_TRUE(c.quest->CheckGenerationFlags());
    EXPECT_EQ(third.ChangeKey({12, 99}), "Q12O3");
}
