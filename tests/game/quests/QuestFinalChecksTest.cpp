// The last steps of reading a quest: the checks of branches, ends, rewards and starts with their
// log lines, the cover check of the ends, the phase numbering, and the phase lookups and
// progress evaluation that read what the numbering built.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "game/quests/Quest.h"
#include "game/quests/QuestEnds.h"
#include "game/quests/QuestFinalChecks.h"
#include "game/quests/QuestParser.h"
#include "game/quests/QuestProgressView.h"
#include "game/quests/QuestRewards.h"
#include "net/PlayerNetworkData.h"
#include "tests/game/quests/QuestTestSupport.h"
#include "tests/support/TestLogs.h"
#include "tests/world/players/support/TestPlayers.h"

namespace {

/// An objective whose progress is one byte, done out of `needed`.
class ByteObjective final : public QuestObjective {
public:
    // `needed` has no upper check. The default of 1 makes a progress byte of 1 complete the
    // objective, while a larger value lets a test hold it half done.
    explicit ByteObjective(uint16_t needed_ = 1) : needed(needed_) {}
    uint32_t GetType() const override { return QUESTOBJECTIVE_EVENT; }
    // The buffer is ignored because the size is fixed, so objective i of a quest built from these
    // reads byte i of the progress.
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 1; }
    QuestObjectiveProgress_t GetProgress(const Player_t&, const QuestID_t&, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>&,
                                         QuestItemReservations_t&) const override {
        // Starting at 0 gives a defined result when no byte is left to read: the short buffer case
        // in the evaluation test expects 0 done for such objectives.
        uint8_t done = 0;
        Network::ReadU8(progress, done);
        return {done, needed};
    }
    // WriteU8 hands back the extended buffer, so its result must be assigned or the initial zero
    // byte would be lost.
    void InitializeProgress(Network::Buffer_t& progress) const override { progress = Network::WriteU8(progress, 0); }
    uint16_t needed;
};

/// A quest being finished: objectives, ends, rewards and starts as the readers would leave them.
struct Finishing {
    QuestParseState_t state;

    // The default id 5 is repeated in the expected log texts below, so changing it breaks those
    // comparisons. Tests that look a quest up beside others pass their own id.
    explicit Finishing(uint64_t id = 5) {
        state.quest = SharedPointer<Quest>(new Quest);
        state.quest->id = id;
    }
    Quest& q() { return *state.quest; }
    // Fills `parseOrder` only. Sorting objectives from entities is left to FinishQuest, so a test
    // that calls NumberQuestPhases directly has to fill `objectives` itself.
    Finishing& Objective(std::set<uint16_t> branches, uint64_t flags = 0) {
        auto o = std::make_unique<ByteObjective>();
        o->decisionBranches = std::move(branches);
        o->flags = flags;
        // The quest owns the objective through `parseOrder`, so the way back is weak; a shared
        // pointer here would form a cycle and keep both alive.
        o->quest = WeakPointer<const Quest>(state.quest);
        q().parseOrder.push_back(std::move(o));
        return *this;
    }
    Finishing& End(std::set<uint16_t> branches) {
        auto end = std::make_unique<QuestEndSameAsStart>();
        end->decisionBranches = std::move(branches);
        q().ends.push_back(std::move(end));
        return *this;
    }
    // The null key files the start under no biome, and the accepted quest is expected to keep it
    // under that same key.
    Finishing& Start() {
        state.starts[nullptr].push_back(std::make_unique<QuestStartCommunicator>());
        return *this;
    }
    // Rewards with the same index form one group to choose from, and index -1 is the group that is
    // always given. Each call adds a single item with a count of 1, so two choices need two calls
    // with the same index.
    Finishing& Reward(int64_t index, uint64_t itemId) {
        auto reward = std::make_unique<QuestRewardItem>();
        reward->index = index;
        reward->entries.push_back({itemId, {}, 1});
        q().rewards.push_back(std::move(reward));
        return *this;
    }
    bool Run() { return FinishQuest(state); }
};

class QuestFinalChecks : public QuestRegistryTest {
protected:
    void SetUp() override {
        // The override replaces the base version, so the registry setup has to be called by hand
        // before anything else.
        QuestRegistryTest::SetUp();
        (void)TestLogFolder();
    }
};

TEST_F(QuestFinalChecks, EachCheckRejectsWithItsLine) {
    struct Case {
        const char* what;
        std::function<void(Finishing&)> build;
        const char* line;
    };
    // Each build leaves out or spoils one thing in an otherwise complete quest, so the check under
    // test is the one that answers. The full log text is compared, which means an extra line from
    // another check fails the case too.
    const std::initializer_list<Case> cases{
        {"no start", [](Finishing& f) { f.Objective({0}).End({0}); }, "[ERROR]: No quest start specified. Quest ID: 5\n"},
        {"no end", [](Finishing& f) { f.Objective({0}).Start(); }, "[ERROR]: No quest end specified. Quest ID: 5\n"},
        {"a branch without an end",
         [](Finishing& f) { f.Objective({0}).Objective({1}).End({0}).Start(); },
         "[ERROR]: No quest end specified for decision branch ID 1. Quest ID: 5\n"},
        {"missing and unknown end branches, every one named",
         [](Finishing& f) { f.Objective({1}).Objective({2}).End({1}).End({3}).End({4}).Start(); },
         "[ERROR]: No quest end specified for decision branch ID 2. Quest ID: 5\n"
         "[ERROR]: Quest end specified for non-existent decision branch ID 3. Quest ID: 5\n"
         "[ERROR]: Quest end specified for non-existent decision branch ID 4. Quest ID: 5\n"},
        {"a link from a branch no objective uses",
         [](Finishing& f) {
             f.Objective({0}).End({0}).Start();
             // An edge runs from the required branch to the branches that follow it: 5 is required
             // for 0 here, yet the only objective is on branch 0.
             f.q().decisionBranchEdges[5] = {0};
         },
         "[ERROR]: No decision branch ID 5 is specified as a requirement for another decision branch, but no quest "
         "objective uses it. Quest ID: 5\n"},
        {"a cycle",
         [](Finishing& f) {
             f.Objective({1}).Objective({2}).End({1}).End({2}).Start();
             f.q().decisionBranchEdges = {{1, {2}}, {2, {1}}};
         },
         "[ERROR]: Decision branches must not form a cycle. Quest ID: 5\n"},
        {"ends that cannot be combined",
         [](Finishing& f) { f.Objective({0, 1}).End({0, 1}).End({1}).Start(); },
         "[ERROR]: At least one ending cannot be combined with other endings to cover all decision branches. Quest ID: "
         "5\n"},
    };
    for (const Case& c : cases) {
        // All cases share quest id 5, so the registry is emptied to keep one case from deciding
        // the lookup of the next.
        QuestRegistry::ResetForTests();
        Finishing f;
        c.build(f);
        // The watch is set up after the quest is built and before Run, so that it covers the lines
        // of the checks.
        LogWatch log(LOGFILE_INITIALIZATION);
        EXPECT_FALSE(f.Run()) << c.what;
        // The flush has to come before the lines are read, or text still waiting to be written
        // could be missed.
        FlushLogFiles();
        EXPECT_EQ(log.Lines(), c.line) << c.what;
        EXPECT_FALSE(Quest::GetQuest(5)) << c.what;
    }
}

TEST_F(QuestFinalChecks, AcceptedQuestIsFiledWithItsBranchStructure) {
    // Entities only: the branches are {0}.
    Finishing entities(6);
    // The entity names branch 3, but entities do not add branches. With no real objective the set
    // falls back to {0}, which is why an end for 0 is enough and 3 needs none.
    entities.Objective({3}, ObjectiveEntity).End({0}).Start();
    ASSERT_TRUE(entities.Run());
    EXPECT_EQ(entities.q().allBranches, (std::set<uint16_t>{0}));
    EXPECT_EQ(entities.q().entities.size(), 1u);
    EXPECT_TRUE(entities.q().objectives.empty());

    // 0 leads to 1 or 2: they exclude each other, 0 is their predecessor and the only root.
    Finishing f(7);
    // Four entries are parsed and one is an entity, leaving three objectives. The ends cover {0,
    // 1, 2} in either order: taking {0, 1} first leaves {2}, and taking {2} first leaves {0, 1},
    // each matched by the other end.
    f.Objective({0}).Objective({1}, ObjectiveEntity).Objective({1}).Objective({2}).End({0, 1}).End({2}).Start();
    f.q().decisionBranchEdges[0] = {1, 2};
    ASSERT_TRUE(f.Run());
    const SharedPointer<Quest> quest = Quest::GetQuest(7);
    ASSERT_TRUE(quest);
    EXPECT_EQ(quest->objectives.size(), 3u);
    EXPECT_EQ(quest->entities.size(), 1u);
    EXPECT_EQ(quest->allBranches, (std::set<uint16_t>{0, 1, 2}));
    EXPECT_EQ(quest->branchNodes, (std::set<uint16_t>{0, 1, 2}));
    EXPECT_EQ(quest->branchAlternatives, (std::map<uint16_t, std::set<uint16_t>>{{1, {2}}, {2, {1}}}));
    EXPECT_EQ(quest->branchPredecessors, (std::map<uint16_t, std::set<uint16_t>>{{1, {0}}, {2, {0}}}));
    EXPECT_EQ(quest->endBranches, (std::set<uint16_t>{0, 1, 2}));
    ASSERT_EQ(quest->startsByBiome.size(), 1u);
    EXPECT_EQ(quest->startsByBiome.at(nullptr).size(), 1u);

    // Two roots exclude each other.
    Finishing roots(8);
    // No edges are given, so neither branch has a predecessor and both count as roots.
    roots.Objective({1}).Objective({2}).End({1}).End({2}).Start();
    ASSERT_TRUE(roots.Run());
    EXPECT_EQ(roots.q().branchAlternatives, (std::map<uint16_t, std::set<uint16_t>>{{1, {2}}, {2, {1}}}));
}

TEST_F(QuestFinalChecks, DuplicateIdKeepsTheFirstDefinitionAndStillSucceeds) {
    Finishing first(9), second(9);
    first.Objective({0}).End({0}).Start();
    // The second definition has two objectives instead of one, so the count at the end tells which
    // of the two was kept.
    second.Objective({0}).Objective({0}).End({0}).Start();
    ASSERT_TRUE(first.Run());
    EXPECT_TRUE(second.Run());
    EXPECT_EQ(Quest::GetQuest(9)->objectives.size(), 1u);
}

TEST_F(QuestFinalChecks, SingleChoiceRewardsJoinTheAlwaysGivenOnesWithAWarning) {
    Finishing f;
    // Index 0 offers items 1 and 2 and stays a choice. Index 1 has only item 3, so it moves to
    // group -1 behind item 4, and two groups remain out of three.
    f.Objective({0}).End({0}).Start().Reward(0, 1).Reward(0, 2).Reward(1, 3).Reward(-1, 4);
    LogWatch log(LOGFILE_INITIALIZATION);
    ASSERT_TRUE(f.Run());
    FlushLogFiles();
    EXPECT_EQ(log.Lines(), "[WARNING]: Quest reward index 1 has only one possible choice. Did you intend to add another "
                           "item to choose from? Quest ID : 5\n");
    const auto groups = GetRewardGroups(f.q());
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups.at(-1).size(), 2u);
    EXPECT_EQ(groups.at(-1)[0]->entries[0].itemId, 4u);
    EXPECT_EQ(groups.at(-1)[1]->entries[0].itemId, 3u) << "appended after the group's own";
    EXPECT_EQ(groups.at(0).size(), 2u);
}

TEST_F(QuestFinalChecks, EndPhaseTransitionsCoverEndBranchesAndDropOthers) {
    Finishing f;
    f.Objective({1}).Objective({2}).End({1}).End({2}).Start();
    // The flag with its delay is the default for end branches without an entry of their own.
    // Branch 1 keeps its 20, branch 2 receives 500, and 7 is removed because no end uses it.
    f.state.endPhaseTransition = true;
    f.state.endPhaseTransitionDelay = 500;
    f.q().endPhaseTransitions = {{1, 20}, {7, 30}};
    LogWatch log(LOGFILE_INITIALIZATION);
    ASSERT_TRUE(f.Run());
    FlushLogFiles();
    EXPECT_EQ(f.q().endPhaseTransitions, (std::map<uint16_t, uint16_t>{{1, 20}, {2, 500}}));
    EXPECT_EQ(log.Lines(), "[WARNING]: Quest phase transition for an ending with decision branch ID 7 has been "
                           "activated, but 7 is not an end decision branch ID. There will be no phase transition for "
                           "this decision branch when completing the quest. Quest ID: 5\n");
}

// The cover rule exactly as it reads, walking every order of the ends.
bool BruteCover(std::vector<std::set<uint16_t>> ends, const std::set<uint16_t>& branches) {
    if (branches.empty())
        return true;
    // Stays false when no end fits inside the branches still open, so a dead end counts as not
    // covered.
    bool result = false;
    for (size_t e = 0; e < ends.size(); ++e) {
        if (!std::includes(branches.begin(), branches.end(), ends[e].begin(), ends[e].end()))
            continue;
        // What is left once this end is taken. The end itself is removed from the copy below, so
        // every level has one end fewer and the recursion stops even for an empty end, which
        // covers nothing.
        std::set<uint16_t> rest;
        for (uint16_t b : branches)
            if (!ends[e].contains(b))
                rest.insert(b);
        std::vector<std::set<uint16_t>> others = ends;
        others.erase(others.begin() + long(e));
        // One failing order settles the answer: it is not enough that some order works, since
        // every fitting end must be a possible first choice.
        if (!BruteCover(others, rest))
            return false;
        result = true;
    }
    return result;
}

TEST(QuestEndCover, SameAnswerAsTheFullWalk) {
    auto cover = [](const std::vector<std::set<uint16_t>>& ends, const std::set<uint16_t>& branches) {
        // The function under test takes pointers, which stay valid here because the caller's sets
        // outlive the call.
        std::vector<const std::set<uint16_t>*> sets;
        for (const auto& s : ends)
            sets.push_back(&s);
        return CanEndsCoverBranches(sets, branches);
    };
    EXPECT_EQ(cover({{0}, {1}}, {0, 1}), EEndCover::Covered);
    // {0, 1} alone would cover everything, but after {1} only {0} is open and {0, 1} no longer
    // fits inside it.
    EXPECT_EQ(cover({{0, 1}, {1}}, {0, 1}), EEndCover::NotCovered) << "taking {1} first leaves 0 uncovered";
    EXPECT_EQ(cover({{2}}, {0, 1}), EEndCover::NotCovered) << "no end fits";
    EXPECT_EQ(cover({}, {}), EEndCover::Covered);

    // A fixed seed makes a failing round repeatable by its number. It must not be zero, because
    // shifts and xors would then yield zero forever.
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    int covered = 0;
    for (int round = 0; round < 400; ++round) {
        // One to six ends keep the factorial walk of BruteCover affordable across 400 rounds.
        const size_t endCount = 1 + next() % 6;
        const uint16_t branchCount = uint16_t(1 + next() % 4);
        std::set<uint16_t> branches;
        for (uint16_t b = 0; b < branchCount; ++b)
            branches.insert(b);
        std::vector<std::set<uint16_t>> ends(endCount);
        for (auto& end : ends)
            for (uint16_t b = 0; b <= branchCount; ++b) // branchCount itself: a branch no objective uses
                if (next() % 3 == 0)
                    end.insert(b);
        const bool want = BruteCover(ends, branches);
        covered += want;
        EXPECT_EQ(cover(ends, branches), want ? EEndCover::Covered : EEndCover::NotCovered) << "round " << round;
    }
    EXPECT_GT(covered, 0) << "the cases reach both answers";
    EXPECT_LT(covered, 400);
}

TEST(QuestEndCover, ManyEndsAreAnsweredAndTooManyAreRefused) {
    // 20 ends of one branch each over 20 branches: every order covers; walking every order
    // would take 20! steps. One more end that fits nowhere changes nothing.
    std::vector<std::set<uint16_t>> ends;
    std::set<uint16_t> branches;
    for (uint16_t b = 0; b < 20; ++b) {
        ends.push_back({b});
        branches.insert(b);
    }
    ends.push_back({0, 99});
    // The pointers are taken only after `ends` has its final size, since a growing vector may move
    // its sets and leave earlier pointers dangling.
    std::vector<const std::set<uint16_t>*> sets;
    for (const auto& s : ends)
        sets.push_back(&s);
    EXPECT_EQ(CanEndsCoverBranches(sets, branches), EEndCover::Covered);
    // Branch 4's single end replaced by an end of 3 and 4: taking 3's single end first leaves 4
    // for nobody.
    std::set<uint16_t> pair{3, 4};
    // The pointers follow the order of `ends`, so position 4 is the end {4}.
    sets.erase(sets.begin() + 4);
    sets.push_back(&pair);
    EXPECT_EQ(CanEndsCoverBranches(sets, branches), EEndCover::NotCovered);
    // Fills up to one more than the limit. The answer then changes from NotCovered to TooManyEnds,
    // so the count is judged ahead of the cover rule.
    while (sets.size() <= kMaxCoveredEnds)
        sets.push_back(&pair);
    EXPECT_EQ(CanEndsCoverBranches(sets, branches), EEndCover::TooManyEnds);
}

TEST_F(QuestFinalChecks, MoreThanTwentyFourEndsRejectTheQuestByName) {
    Finishing f;
    f.Objective({0}).Start();
    // Any single one of these ends would cover branch 0, so only their number, one above 24, can
    // reject the quest.
    for (int i = 0; i < 25; ++i)
        f.End({0});
    LogWatch log(LOGFILE_INITIALIZATION);
    EXPECT_FALSE(f.Run());
    FlushLogFiles();
    EXPECT_EQ(log.Lines(), "[ERROR]: A quest may have at most 24 ends for the check that its endings cover all "
                           "decision branches. Quest ID: 5\n");
}

// --- phases ---

TEST(QuestPhaseNumbering, TransitionsFollowEachOtherWithinABranch) {
    Finishing none;
    none.Objective({0});
    // FinishQuest is not run here, so the list that numbering reads is filled by hand with a
    // pointer that `parseOrder` keeps alive.
    none.q().objectives.push_back(none.q().parseOrder.back().get());
    NumberQuestPhases(none.q());
    EXPECT_TRUE(none.q().phaseTransitions.empty());
    EXPECT_TRUE(none.q().objectivePhases.empty());
    EXPECT_EQ(none.q().nextPhaseId, 1u);

    // Objectives 0 and 2 move branch 0 on, then the end does.
    Finishing f;
    // Branch 0 starts in phase 0. Objective 0 leads to phase 1, objective 2 from 1 to 2, and the
    // end from 2 to 3, so 4 is the next free id. `objectivePhases` stores the phase before each
    // move, and `phaseTransitions` the one after it.
    f.Objective({0}, ObjectivePhaseTransition).Objective({0}).Objective({0}, ObjectivePhaseTransition).End({0}).Start();
    f.q().endPhaseTransitions[0] = 1;
    ASSERT_TRUE(f.Run());
    const Quest& q = f.q();
    EXPECT_EQ(q.phaseTransitions,
              (std::map<uint64_t, std::map<uint16_t, uint64_t>>{{0, {{0, 1}}}, {1, {{0, 2}}}, {2, {{0, 3}}}}));
    ASSERT_EQ(q.objectivePhases.size(), 1u);
    EXPECT_EQ(q.objectivePhases.at(0), (std::map<uint16_t, uint64_t, std::greater<uint16_t>>{
                                           {0, 0}, {2, 1}, {kQuestEndObjectiveIndex, 2}}));
    EXPECT_EQ(q.nextPhaseId, 4u);
    EXPECT_EQ(q.GetPhaseForObjective(0, 0), 1u) << "objective 0's phase, after its own transition";
    EXPECT_EQ(q.GetPhaseForObjective(0, 1), 1u);
    // The entry for index 2 holds phase 1, and the transition of phase 1 on branch 0 leads to 2.
    // Index 1 has no entry and uses that of index 0.
    EXPECT_EQ(q.GetPhaseForObjective(0, 2), 2u);
    EXPECT_EQ(q.GetPhaseForObjective(0, kQuestEndObjectiveIndex), 3u);
}

TEST(QuestPhaseLookup, PredecessorsTransitionsAndALoopOfOneBranch) {
    Quest q;
    // The tables are written by hand to test the lookup apart from the numbering. A lookup takes
    // the entry with the highest index not above the one asked for, so index 5 on branch 0 finds
    // the entry at 2.
    q.objectivePhases[0] = {{0, 1}, {2, 2}};
    q.objectivePhases[4] = {{3, 7}};
    q.branchPredecessors = {{3, {1, 2}}, {1, {0}}};
    q.phaseTransitions[7] = {{4, 8}, {5, 9}};
    EXPECT_EQ(q.GetPhaseForObjective(0, 1), 1u);
    EXPECT_EQ(q.GetPhaseForObjective(0, 5), 2u);
    EXPECT_EQ(q.GetPhaseForObjective(3, 1), 1u) << "3 takes 1's table, which takes 0's";
    EXPECT_EQ(q.GetPhaseForObjective(9, 1), 0u) << "no entry, no predecessor";
    EXPECT_EQ(q.GetPhaseForObjective(4, 2), 0u) << "nothing at or below index 2";
    // Phase 7 has transitions for branches 4 and 5, and only the one for the branch being asked
    // about applies.
    EXPECT_EQ(q.GetPhaseForObjective(4, 3), 8u) << "phase 7 is left on branch 4";

    // "decisionBranch ID=0" without "Next" makes 0 its own predecessor: the walk stops.
    Quest loop;
    loop.branchPredecessors = {{0, {0}}, {6, {6, 0}}};
    EXPECT_EQ(loop.GetPhaseForObjective(0, 3), 0u);
    EXPECT_EQ(loop.GetPhaseForObjective(6, 3), 0u);
    // With an end transition, branch 0 gets a table of its own, so the lookup is answered there
    // without walking to the predecessor: phase 0 is left for phase 1.
    loop.endPhaseTransitions[0] = 1;
    loop.allBranches = {0};
    NumberQuestPhases(loop);
    EXPECT_EQ(loop.GetPhaseForObjective(0, kQuestEndObjectiveIndex), 1u);
}

// Skips FinishQuest and fills what evaluation reads directly, so branches without ends or starts
// can be used freely.
struct Progressing {
    Finishing f;
    SharedPointer<Player_t> player =
        MakeTestPlayer(~uint64_t(0), SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));

    Progressing& Objective(std::set<uint16_t> branches, uint64_t flags = 0, uint16_t needed = 1) {
        auto o = std::make_unique<ByteObjective>(needed);
        o->decisionBranches = std::move(branches);
        o->flags = flags;
        // The raw pointer and the branches are taken before the move below, after which `o` is
        // empty.
        f.q().objectives.push_back(o.get());
        f.q().allBranches.insert(o->decisionBranches.begin(), o->decisionBranches.end());
        f.q().parseOrder.push_back(std::move(o));
        return *this;
    }
    // Give one byte per objective, in the order they were added. `limit` bounds for how many
    // objectives branch counts are built, while progress is still read for all of them.
    QuestProgressView_t Evaluate(std::vector<uint8_t> bytes, uint64_t limit = ~uint64_t(0)) {
        return Quest::EvaluateProgress(*player, f.state.quest, {1, 2}, bytes, limit);
    }
};

TEST(QuestEvaluation, BranchesChosenOverTheWholeQuestDecideTheCounts) {
    Progressing p;
    p.Objective({2, 3}).Objective({1}).Objective({1, 2}).Objective({3}, ObjectiveOptional);
    // Nothing chosen yet beyond 2 and 3 by objective 0 itself: it counts for both.
    QuestProgressView_t view = p.Evaluate({1, 0, 0, 0});
    EXPECT_EQ(view.chosenBranches, (std::set<uint16_t>{2, 3}));
    EXPECT_EQ(view.branchCounts[0], (std::map<uint16_t, uint64_t>{{2, 1}}))
        << "the first chosen branch of its set";

    Progressing q;
    // Objective 0 carries the all-branches flag and chooses nothing itself. Objective 1 chooses 3
    // although it is only 1 of 2 done, and objective 2 chooses 1. Objective 3 already has 1 among
    // the chosen, so 2 is not added.
    q.Objective({2, 3}, ObjectiveAllBranches).Objective({3}, 0, 2).Objective({1}).Objective({1, 2});
    view = q.Evaluate({1, 1, 1, 1});
    EXPECT_EQ(view.chosenBranches, (std::set<uint16_t>{1, 3})) << "the second of 1's objectives adds nothing";
    EXPECT_EQ(view.branchCounts[0], (std::map<uint16_t, uint64_t>{{3, 1}}))
        << "a later choice of 3 decides where the earlier objective counts";
    // Counts run up to and including the objective. Branch 1 has objectives 2 and 3 completed;
    // branch 3 has only objective 0, because objective 1 still needs a second step.
    EXPECT_EQ(view.branchCounts[3], (std::map<uint16_t, uint64_t>{{1, 2}, {3, 1}}));

    Progressing both;
    both.Objective({2, 3}, ObjectiveAllBranches);
    view = both.Evaluate({1});
    EXPECT_TRUE(view.chosenBranches.empty());
    EXPECT_EQ(view.branchCounts[0], (std::map<uint16_t, uint64_t>{{2, 1}, {3, 1}})) << "none chosen: every branch";

    view = q.Evaluate({1, 1, 1, 1}, 0);
    EXPECT_EQ(view.objectiveProgress.size(), 4u);
    EXPECT_TRUE(view.branchCounts.empty()) << "limit 0";
    view = q.Evaluate({1, 1, 1, 1}, 2);
    EXPECT_EQ(view.branchCounts.size(), 2u);

    // Bytes cut short: the position stays, and the later objectives read nothing.
    view = q.Evaluate({1, 1});
    EXPECT_EQ(view.objectiveProgress,
              (std::vector<std::pair<uint16_t, uint16_t>>{{1, 1}, {1, 2}, {0, 1}, {0, 1}}));
}

TEST(QuestEvaluation, PhaseOfAnObjectiveAndOfTheEnd) {
    Progressing p;
    // Objective 1 belongs to both branches, so its phase depends on which branch the other
    // objectives choose. The three tables hold different phases to show which one was read.
    p.Objective({1}).Objective({1, 2}).Objective({2});
    Quest& q = p.f.q();
    q.objectivePhases[1] = {{0, 4}};
    q.objectivePhases[2] = {{0, 6}};
    q.objectivePhases[0] = {{0, 9}};
    EXPECT_EQ(Quest::GetPhase(p.Evaluate({0, 0, 0}), 1), 9u) << "nothing chosen: branch 0";
    EXPECT_EQ(Quest::GetPhase(p.Evaluate({0, 0, 1}), 1), 6u) << "2 chosen";
    // Index 3 equals the number of objectives and therefore stands for the end.
    EXPECT_EQ(Quest::GetPhase(p.Evaluate({0, 0, 1}), 3), 6u) << "the end reads the active branch";
    EXPECT_EQ(Quest::GetPhase(p.Evaluate({0, 0, 0}), 3), 9u);

    Progressing empty;
    // Without objectives, index 0 is already the end, and with no phase table the answer is the
    // starting phase 0.
    EXPECT_EQ(Quest::GetPhase(empty.Evaluate({}), 0), 0u);
    EXPECT_TRUE(empty.Evaluate({}).branchCounts.empty());
}

} // namespace
