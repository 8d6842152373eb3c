// The NPC changes of quests: how a change is read, when its Condition holds, and how an
// objective files the chosen change on an NPC for one player.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game/quests/Quest.h"
#include "game/quests/QuestConditionFunctions.h"
#include "game/quests/QuestNpcChange.h"
#include "game/quests/QuestObjective.h"
#include "game/quests/QuestProgressView.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/SocialPackets.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainRecords.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlanetType.h"
#include "tests/support/TempFolder.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/npcs/Npc.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/PlayerLock.h"

namespace {

// Hands the first element to the reader whatever its tag, which is why the tests can write either
// change or c. A document that does not parse is reported with EXPECT, because gtest's ASSERT
// needs a function that returns void.
QuestNpcChange_t ReadChange(const char* xml) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml)) << xml;
    return ReadQuestNpcChange(doc.first_child());
}

/// An objective without progress bytes whose done count is fixed.
class PlainObjective final : public QuestObjective {
public:
    uint32_t GetType() const override { return QUESTOBJECTIVE_EVENT; }
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 0; }
    QuestObjectiveProgress_t GetProgress(const Player_t&, const QuestID_t&, const Network::CBuffer_t&,
                                         const std::vector<QuestObjectiveProgress_t>&, QuestItemReservations_t&) const override {
        // One is needed, so done at 1 means finished. The condition tests take their counts from
        // objectiveProgress in the view instead: the first of them leaves done at 0 and still
        // expects a completed quest.
        return {done, 1};
    }
    void InitializeProgress(Network::Buffer_t&) const override {}
    uint16_t done = 0;
};

} // namespace

TEST(QuestNpcChangeRead, ReadingRules) {
    // With no species loaded, the id 0x1F used below is sure to be unknown.
    Species::ClearAll();
    const QuestNpcChange_t plain = ReadChange("<change/>");
    EXPECT_EQ(plain.confrontProbability, 0.0);
    EXPECT_EQ(plain.confrontHealth, 0.5);
    EXPECT_FALSE(plain.condition);

    struct Confront {
        const char* xml;
        double probability, health;
    };
    // A bare confront element raises the probability from 0 to 1. Given numbers are brought into
    // range: a probability of -0.5 becomes 0 and 2 becomes 1, a health of -1 becomes 0. Health
    // that is not given stays at 0.5.
    for (const Confront& c : std::initializer_list<Confront>{
             {"<change><confront/></change>", 1.0, 0.5},
             {"<change><confront Probability='0' Health='-1'/></change>", 0.0, 0.0},
             {"<change><confront Probability='-0.5'/></change>", 0.0, 0.5},
             {"<change><confront Probability='2' Health='0.25'/></change>", 1.0, 0.25}}) {
        const QuestNpcChange_t change = ReadChange(c.xml);
        EXPECT_EQ(change.confrontProbability, c.probability) << c.xml;
        EXPECT_EQ(change.confrontHealth, c.health) << c.xml;
    }

    struct Attackable {
        const char* value;
        bool want;
    };
    for (const Attackable& c : std::initializer_list<Attackable>{{"yes", true}, {"True", true}, {"1", true},
                                                                 {"no", false}, {"0", false}, {"false", false}}) {
        // The temporary string behind c_str() lives until the whole expression ends, which is long
        // enough because the change is returned by value.
        const QuestNpcChange_t change =
            ReadChange(("<change><replaceNpc Attackable='" + std::string(c.value) + "'/></change>").c_str());
        // The flag is set for the false values too. It is what separates "not attackable" from an
        // attribute that was never written.
        EXPECT_TRUE(change.attackableSet) << c.value;
        EXPECT_EQ(change.attackable, c.want) << c.value;
    }

    // Texts are sorted by where they stand: a and b belong to the change itself, c1 and c2 to the
    // confront, e1 to its end. Elements in between do not disturb the order, and an unknown one is
    // passed over.
    const QuestNpcChange_t replaced = ReadChange(R"(<change>
        <replaceNpc ID="0x1F" AI="77" Attitude="Hostile"><variation Name="Fur" Value="3"/></replaceNpc>
        <text>a</text><despawn Delay="40"/><text>b</text><addBuff ID="Calm"/><removeBuff ID="Rage"/>
        <confront><text>c1</text><endText>e1</endText><text>c2</text></confront><unknown/></change>)");
    // The id may be written in hex: 0x1F is 16 + 15 = 31.
    EXPECT_EQ(replaced.speciesId, 31u) << "no such species: the id is kept";
    // Fur can only be placed through the slots of a known species. Without one, neither the value
    // nor the mask gets a bit.
    EXPECT_EQ(replaced.modelVariation, (std::array<uint64_t, 2>{}));
    EXPECT_EQ(replaced.modelVariationMask, (std::array<uint64_t, 2>{}));
    EXPECT_TRUE(replaced.aiSet);
    EXPECT_EQ(replaced.aiId, 77u);
    EXPECT_TRUE(replaced.attitudeSet);
    EXPECT_EQ(replaced.attitude, 2u);
    EXPECT_FALSE(replaced.attackableSet);
    EXPECT_TRUE(replaced.despawnSet);
    EXPECT_EQ(replaced.despawnDelay, 40u);
    EXPECT_EQ(replaced.texts, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(replaced.confrontTexts, (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(replaced.confrontEndTexts, (std::vector<std::string>{"e1"}));
    EXPECT_EQ(replaced.addBuffs, (std::vector<std::string>{"Calm"}));
    EXPECT_EQ(replaced.removeBuffs, (std::vector<std::string>{"Rage"}));

    // A name that is no known attitude leaves the flag unset, so readers must look at attitudeSet
    // before they use the number.
    EXPECT_FALSE(ReadChange("<change><replaceNpc Attitude='Angry'/></change>").attitudeSet);
    EXPECT_FALSE(ReadChange("<change Condition='CanBeCompleted(1) +* 2'/>").condition)
        << "a Condition that does not compile leaves the change without one";
}

TEST(QuestNpcChangeRead, DespawnReplacementAndRepeatedChildren) {
    Species::ClearAll();
    struct Despawn {
        const char* xml;
        // A delay of 0 that is written out counts as set, while a despawn without Delay does not.
        // The number is 0 in both rows, so this flag alone tells them apart.
        bool set;
        uint32_t delay;
    };
    // pugixml keeps both of two attributes with the same name, and its lookup by name returns the
    // first. The expected 7 therefore depends on the reader walking the attributes in order and
    // letting a later one overwrite; a plain lookup would give 5.
    for (const Despawn& c : std::initializer_list<Despawn>{{"<c><despawn/></c>", false, 0},
                                                           {"<c><despawn Delay='0'/></c>", true, 0},
                                                           {"<c><despawn Delay='0x10'/></c>", true, 16},
                                                           {"<c><despawn Delay='5' Delay='7'/></c>", true, 7}}) {
        const QuestNpcChange_t change = ReadChange(c.xml);
        EXPECT_EQ(change.despawnSet, c.set) << c.xml;
        EXPECT_EQ(change.despawnDelay, c.delay) << c.xml;
    }

    // A species with slots Hair (3 bits) and Coat (5 bits) gives the variation its slots name.
    TempFolder folder("tessaroth-npc-change-");
    folder.Put("characters.xml", R"(<characters><npc ID="63" AI="7">
        <variations SlotName="Hair" Bits="3"/><variations SlotName="Coat" Bits="5"/></npc></characters>)");
    BiomeTable biomes;
    PlanetTypeTables planets;
    std::vector<std::function<void()>> deferred;
    ASSERT_TRUE(Species::Initialize(deferred, folder.Dir().string() + "/", biomes, planets));
    // Repeated parts follow one of two rules: a single value is replaced by the later one, while a
    // list grows. The second confront therefore overrides the numbers of the first but adds its
    // text behind a, and the two ids of one addBuff become two entries.
    const QuestNpcChange_t replaced = ReadChange(R"(<c Condition="1" Condition="NpcProgress">
        <replaceNpc ID="63" Attitude="friendly"><variation Name="Coat" Value="2"/></replaceNpc>
        <confront Probability="0.5"><text>a</text></confront><confront Health="0.2"><text>b</text></confront>
        <addBuff ID="1" ID="2"/></c>)");
    // Coat starts at bit 3, after Hair's three bits, so its value 2 becomes 16 and its five-bit
    // mask 31 becomes 248. Hair is not named in the change, so its bits stay out of the mask.
    EXPECT_EQ(replaced.modelVariation, (std::array<uint64_t, 2>{0, 2u << 3}));
    EXPECT_EQ(replaced.modelVariationMask, (std::array<uint64_t, 2>{0, 31u << 3}));
    EXPECT_FALSE(replaced.attitudeSet) << "the attitude names are matched exactly";
    EXPECT_EQ(replaced.confrontProbability, 1.0) << "a later confront resets the probability";
    EXPECT_EQ(replaced.confrontHealth, 0.2);
    EXPECT_EQ(replaced.confrontTexts, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(replaced.addBuffs, (std::vector<std::string>{"1", "2"}));
    ASSERT_TRUE(replaced.condition);
    // The braces give NpcProgress, the view and the completed flag. With NpcProgress at 0 the
    // second Condition fails, where the first, a plain 1, would hold. No view is needed, as
    // neither formula asks about the quest.
    EXPECT_FALSE(replaced.ConditionHolds({false, nullptr, false})) << "the last Condition wins";
    Species::ClearAll();
}

TEST(QuestNpcChangeCondition, CompletionTermsAndNpcProgress) {
    // A quest with one objective of branch 1, the only end branch.
    SharedPointer<Quest> quest(new Quest);
    quest->id = 12;
    quest->endBranches = {1};
    quest->allBranches = {1};
    PlainObjective objective;
    objective.decisionBranches = {1};
    // The objective refers back to its quest weakly, and the quest lists it by plain address, so
    // neither keeps the other alive. The objective must stay in scope for as long as the quest is
    // asked about it.
    objective.quest = WeakPointer<const Quest>(quest);
    quest->objectives.push_back(&objective);

    QuestProgressView_t open, done;
    for (QuestProgressView_t* v : {&open, &done}) {
        v->quest = quest;
        // There is one map of finished counts for each objective. An empty map is enough here,
        // since the only objective waits for no other.
        v->branchCounts = {{}};
    }
    // Each pair is the done and the needed amount. open is one short and has chosen no branch,
    // while done has reached its amount and chosen branch 1.
    open.objectiveProgress = {{0, 1}};
    done.objectiveProgress = {{1, 1}};
    done.chosenBranches = {1};
    const QuestProgressView_t missing; // no quest in the view

    struct Case {
        const char* condition;
        const QuestProgressView_t* view;
        // completed is handed in beside the view and not worked out from it: IsCompleted() holds
        // for open when the flag is set, and IsCompleted(1) fails for done when it is not. The
        // form with a branch also needs the quest, so it fails for missing in spite of the flag.
        bool completed, npcProgress, want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"CanBeCompleted(1)", &done, false, false, true},
             {"CanBeCompleted(1)", &open, false, false, false},
             {"CanBeCompleted(1)", &missing, false, false, false},
             {"CanBeCompleted(2)", &done, false, false, false},
             {"{CanBeCompleted(1)}", &done, false, false, true},
             {"CanBeCompleted()", &done, false, false, true},
             {"IsCompleted(1)", &done, false, false, false},
             {"IsCompleted(1)", &done, true, false, true},
             {"IsCompleted()", &open, true, false, true},
             {"IsCompleted(1)", &missing, true, false, false},
             {"!NpcProgress & CanBeCompleted(1)", &done, false, false, true},
             {"!NpcProgress & CanBeCompleted(1)", &done, false, true, false},
         }) {
        const auto formula = QuestNpcChange_t::CompileCondition(c.condition);
        // A formula that does not compile comes back null, and in a change null stands for having
        // no condition. Stopping here keeps such a row from being judged as if its condition had
        // been evaluated.
        ASSERT_TRUE(formula) << c.condition;
        QuestNpcChange_t change;
        change.condition = formula;
        EXPECT_EQ(change.ConditionHolds({c.npcProgress, c.view, c.completed}), c.want) << c.condition;
    }
}

// The branch forms ask for the end branch the player chose, not for the first branch chosen: on
// the way 1 -> 2 a player who chose both stands at end branch 2.
TEST(QuestConditionCalls, TheBranchFormsAskForTheChosenEndBranch) {
    SharedPointer<Quest> quest(new Quest);
    quest->id = 12;
    PlainObjective first, second;
    first.decisionBranches = {1};
    second.index = 1;
    second.decisionBranches = {2};
    first.done = second.done = 1;
    for (PlainObjective* o : {&first, &second}) {
        o->quest = WeakPointer<const Quest>(quest);
        quest->objectives.push_back(o);
    }
    quest->allBranches = {1, 2};
    // Branch 1 is a step on the way and not an end branch, so choosing it is not enough to finish
    // the quest.
    quest->endBranches = {2};
    QuestProgressView_t view;
    view.quest = quest;
    view.objectiveProgress = {{1, 1}, {1, 1}};
    view.branchCounts = {{}, {}};
    view.chosenBranches = {1, 2};
    // The two calls must give different answers for the rows below to mean anything. A branch form
    // that asked for the active branch would accept 1 and refuse 2, the reverse of what is
    // expected.
    ASSERT_EQ(quest->GetActiveDecisionBranch(view), 1);
    ASSERT_EQ(quest->GetChosenEndBranch(view), 2);
    struct Case {
        const char* condition;
        bool completed;
        uint64_t want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"CanBeCompleted(2)", false, 1},
             {"CanBeCompleted(1)", false, 0},
             {"IsCompleted(2)", true, 1},
             {"IsCompleted(1)", true, 0},
         }) {
        QuestNpcChange_t change;
        change.condition = QuestNpcChange_t::CompileCondition(c.condition);
        ASSERT_TRUE(change.condition) << c.condition;
        EXPECT_EQ(change.ConditionHolds({false, &view, c.completed}), c.want != 0) << c.condition;
    }
}

TEST(QuestConditionCalls, ResolvingTheFiveCallNames) {
    using Binding = QuestNpcChange_t::Formula_t::VariableBinding_t;
    // These two bindings serve as references. The argument reads 0 both when none is given and
    // when 0 is written, so the evaluator has to show which form was chosen.
    const Binding noArgument = ResolveQuestFormulaFunction("CanBeCompleted()");
    const Binding branch = ResolveQuestFormulaFunction("CanBeCompleted(2)");
    ASSERT_TRUE(noArgument.evaluator && branch.evaluator);
    EXPECT_NE(noArgument.evaluator, branch.evaluator) << "a branch chooses the branch form";
    struct Case {
        const char* call;
        bool accepted;
        uint64_t argument;
        bool branchForm; // only read for "CanBeCompleted("
    };
    // CanBeCompleted and IsCompleted accept empty brackets, and CanBeCompleted treats x as no
    // argument. The Objective calls need an index, so empty brackets, a letter or a leading comma
    // are refused. The name must match in full up to its bracket, which rules out IsCompletedX(1)
    // and Completed(1).
    for (const Case& c : std::initializer_list<Case>{
             {"CanBeCompleted()", true, 0, false},
             {"CanBeCompleted(  )", true, 0, false},
             {"CanBeCompleted(2)", true, 2, true},
             {"CanBeCompleted( 2)", true, 2, true},
             {"CanBeCompleted(x)", true, 0, false},
             {"IsCompleted()", true, 0, false},
             {"IsCompleted(7)", true, 7, false},
             {"IsCompletedX(1)", false, 0, false},
             {"IsCompleted", false, 0, false},
             {"ObjectiveCompleted(3)", true, 3, false},
             {"ObjectiveCompleted()", false, 0, false},
             {"ObjectiveCompleted(a)", false, 0, false},
             {"ObjectiveActive(0)", true, 0, false},
             {"ObjectiveActive()", false, 0, false},
             {"ObjectiveProgress(12)", true, 12, false},
             {"ObjectiveProgress(,1)", false, 0, false},
             {"Completed(1)", false, 0, false},
         }) {
        const Binding b = ResolveQuestFormulaFunction(c.call);
        EXPECT_EQ(b.evaluator != nullptr, c.accepted) << c.call;
        // A refused call has no evaluator and leaves its argument at 0, so this check holds for
        // accepted and refused rows alike.
        EXPECT_EQ(std::get<0>(b.arguments), c.argument) << c.call;
        if (std::string_view(c.call).starts_with("CanBeCompleted(")) {
            EXPECT_EQ(b.evaluator, c.branchForm ? branch.evaluator : noArgument.evaluator) << c.call;
        }
    }
}

TEST(QuestConditionCalls, ValuesAgainstAPlayersProgress) {
    // Objective 0 (branch 1), an optional objective 1, and objective 2 that waits for one
    // finished objective of branch 1.
    SharedPointer<Quest> quest(new Quest);
    quest->id = 12;
    // The quest stores the addresses of these elements, so they sit in a plain array, which never
    // moves them. A growing vector could leave the quest with dangling pointers.
    PlainObjective objectives[3];
    for (uint64_t i = 0; i < 3; ++i) {
        objectives[i].index = i;
        objectives[i].decisionBranches = {1};
        objectives[i].quest = WeakPointer<const Quest>(quest);
        quest->objectives.push_back(&objectives[i]);
    }
    objectives[1].flags = ObjectiveOptional;
    // Objective 2 becomes active once branch 1 has one finished objective. That number is read
    // from branchCounts in the view and not worked out from the progress pairs: early shows
    // objective 0 at 1 of 1 and still leaves objective 2 inactive.
    objectives[2].requiredPreviousObjectives = {{1, 1}};
    quest->allBranches = {1};
    quest->endBranches = {1};

    // progress lists done and needed amounts by objective index. finishedInBranch is written alike
    // for all three objectives under branch 1, so this one number decides whether objective 2 is
    // active. The chosen branch is 1 unless a case passes another.
    const auto view = [&](std::vector<std::pair<uint16_t, uint16_t>> progress, uint64_t finishedInBranch,
                          std::set<uint16_t> chosen = {1}) {
        QuestProgressView_t v;
        v.quest = quest;
        v.objectiveProgress = std::move(progress);
        v.branchCounts = {{{1, finishedInBranch}}, {{1, finishedInBranch}}, {{1, finishedInBranch}}};
        v.chosenBranches = std::move(chosen);
        return v;
    };
    // Objective 2 is not active yet: only the optional one is unfinished among the active.
    const QuestProgressView_t early = view({{1, 1}, {0, 2}, {0, 4}}, 0);
    // Objective 2 is active and unfinished.
    const QuestProgressView_t open = view({{1, 1}, {0, 2}, {3, 4}}, 1);
    // Everything done; objective 2 did more than needed.
    const QuestProgressView_t over = view({{1, 1}, {2, 2}, {5, 4}}, 1);
    // Objective 1 stands at 0 of 2 here, but it is optional and does not block completion.
    const QuestProgressView_t done = view({{1, 1}, {0, 2}, {4, 4}}, 1);
    const QuestProgressView_t otherBranch = view({{1, 1}, {0, 2}, {4, 4}}, 1, {3});
    // The view has progress for one of the three objectives, so the quest cannot be judged
    // complete and the call gives 0 instead of reading past the end.
    const QuestProgressView_t shortView = view({{1, 1}}, 1);
    const QuestProgressView_t noQuest;

    struct Case {
        const char* condition;
        const QuestProgressView_t* view;
        bool completed;
        uint64_t want;
    };
    // Completion is measured in two ways: with 5 of 4 done, CanBeCompleted asks for equality and
    // gives 0, while ObjectiveCompleted asks for at least the needed amount and gives 1. Index 7
    // has no objective and gives 0 in each Objective call. The last row is 2 + 10 * 1 = 12, which
    // shows that calls can be used in sums.
    for (const Case& c : std::initializer_list<Case>{
             {"CanBeCompleted()", &early, false, 1},
             {"CanBeCompleted()", &open, false, 0},
             {"CanBeCompleted()", &done, false, 1},
             {"CanBeCompleted()", &over, false, 0}, // done must equal needed here
             {"CanBeCompleted()", &shortView, false, 0},
             {"CanBeCompleted()", &noQuest, false, 0},
             {"CanBeCompleted(1)", &done, false, 1},
             {"CanBeCompleted(3)", &done, false, 0},
             {"CanBeCompleted(0)", &otherBranch, false, 1}, // branch 3 is no branch of the quest: 0 is active
             {"CanBeCompleted(1)", &otherBranch, false, 0},
             {"IsCompleted()", &noQuest, true, 1},
             {"IsCompleted()", &done, false, 0},
             {"IsCompleted(1)", &done, true, 1},
             {"IsCompleted(1)", &open, true, 0},
             {"IsCompleted(1)", &done, false, 0},
             {"ObjectiveCompleted(2)", &over, false, 1}, // at least the amount needed
             {"ObjectiveCompleted(2)", &open, false, 0},
             {"ObjectiveCompleted(7)", &done, false, 0},
             {"ObjectiveProgress(2)", &open, false, 3},
             {"ObjectiveProgress(7)", &open, false, 0},
             {"ObjectiveActive(2)", &early, false, 0},
             {"ObjectiveActive(2)", &open, false, 1},
             {"ObjectiveActive(7)", &open, false, 0},
             {"ObjectiveActive(0)", &noQuest, false, 1},
             {"ObjectiveProgress(1) + 10 * ObjectiveCompleted(0)", &over, false, 12},
         }) {
        const auto formula = QuestNpcChange_t::CompileCondition(c.condition);
        ASSERT_TRUE(formula) << c.condition;
        // The formula is evaluated directly because ConditionHolds would reduce results such as 3
        // and 12 to true. The calls reach the view and the completed flag through this context,
        // while NpcProgress is passed separately as the formula's variable.
        QuestNpcChange_t::Context_t context{false, c.view, c.completed};
        const uint64_t npcProgress = 0;
        EXPECT_EQ(formula->Evaluate(&context, &npcProgress), c.want) << c.condition;
    }
}

class QuestNpcChanges_f : public testing::Test {
protected:
    // The numbers set here return in the expectations: 7 is the player's key in PlayerChanges,
    // quest 12 and index 3 make the key Q12O3, and 0x5100 is the sender of the chat line.
    void SetUp() override {
        player = MakeTestPlayer(7, SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));
        NpcInit_t init;
        init.id = 0x5100;
        init.chunk = &chunk;
        init.name = "Bran";
        npc = SharedPointer<NPC_t>(new NPC_t(std::move(init)));
        quest->id = 12;
        objective.questId = 12;
        objective.index = 3;
        objective.decisionBranches = {0};
        objective.quest = WeakPointer<const Quest>(quest);
        view.quest = quest;
        view.questKey = {12, 1};
    }
    // Takes whatever a test left queued for the player, so that no sent packet stays behind.
    void TearDown() override { InventoryTest::TakeSent(*player); }

    void Apply(const std::vector<QuestNpcChange_t>& changes, bool npcCounts, bool removeWhenNone, bool sendText) {
        // Both locks are taken in one statement and held for the whole call, since it reads the
        // player and files changes on the NPC. Taking them one after the other could deadlock with
        // a thread that takes them in the opposite order.
        MULTILOCK both(PlayerMutex(*player), npc->GetMutex());
        objective.ApplyNpcChanges(view, false, npcCounts, changes, player, npc, removeWhenNone, sendText);
    }
    // Looks up player 7's changes anew, so it can be called after each Apply to see the current
    // state.
    const std::vector<NPC_t::PlayerChange_t>& Filed() { return npc->views.PlayerChanges[7]; }

    // Leaving out the condition is not the same as passing "1": ApplyNpcChanges holds an
    // unconditional change back until the NPC counts, while a condition that holds takes effect at
    // once.
    static QuestNpcChange_t Change(uint64_t ai, const char* condition = nullptr, std::vector<std::string> texts = {}) {
        QuestNpcChange_t c;
        c.aiSet = true;
        c.aiId = ai;
        c.texts = std::move(texts);
        if (condition)
            c.condition = QuestNpcChange_t::CompileCondition(condition);
        return c;
    }

    // The order of these members matters. The chunk is built from the two mutexes, and SetUp gives
    // the NPC the chunk's address. Members are destroyed in reverse, so the fixture lets go of the
    // NPC before the chunk, and of the chunk before the mutexes.
    SharedMutex entityStripe, blockStripe;
    TerrainRecords::ChunkContainer_t chunk{entityStripe, blockStripe};
    SharedPointer<Player_t> player;
    SharedPointer<NPC_t> npc;
    SharedPointer<Quest> quest{new Quest};
    PlainObjective objective;
    QuestProgressView_t view;
};

TEST_F(QuestNpcChanges_f, TheLastChangeWhoseConditionHoldsIsFiledUnderTheObjectivesKey) {
    const std::vector<QuestNpcChange_t> changes{Change(101), Change(102, "NpcProgress"), Change(103, "0")};
    // The NPC does not count yet: the unconditional change waits for it, "NpcProgress" is 0.
    Apply(changes, false, false, false);
    EXPECT_TRUE(Filed().empty());
    // Now 101 and 102 both hold, and the later one wins. 103 comes last of all, but its condition
    // is 0, so it is passed over and does not hide 102.
    Apply(changes, true, false, false);
    ASSERT_EQ(Filed().size(), 1u);
    EXPECT_EQ(Filed()[0].Key, "Q12O3");
    EXPECT_EQ(Filed()[0].AIID, 102u);
    EXPECT_TRUE(InventoryTest::NothingSent(*player)) << "an NPC being described is not told";

    // With none chosen the earlier change is taken back, but only when asked to.
    Apply({Change(104, "0")}, true, false, false);
    // The change with AI 102 from the earlier call is still filed, because removeWhenNone was
    // false.
    EXPECT_EQ(Filed().size(), 1u);
    Apply({Change(104, "0")}, true, true, false);
    EXPECT_TRUE(Filed().empty());
}

TEST_F(QuestNpcChanges_f, ALiveChangeSaysOneOfItsTextsAsAQuestText) {
    // npcCounts is false and the change is filed all the same, because its condition "1" holds by
    // itself. It has a single text, so there is no doubt which one is said.
    Apply({Change(101, "1", {"Thanks"})}, false, false, true);
    ASSERT_EQ(Filed().size(), 1u);
    // sent owns the packets and line will point at one of them, so sent has to stay in scope until
    // the last check.
    const auto sent = InventoryTest::TakeSent(*player);
    const NetworkPacketChatMessage* line = nullptr;
    // Packets of other types in this group are skipped by the cast, and the last chat message
    // found is the one examined.
    for (const auto& packet : sent[2])
        if (auto* chat = dynamic_cast<NetworkPacketChatMessage*>(packet.get()))
            line = chat;
    ASSERT_NE(line, nullptr);
    // The change holds just the short name Thanks. The line that is sent carries a full text name
    // built from the quest id 12 and that short name.
    EXPECT_EQ(line->text, "Quest.12.Text.Thanks");
    EXPECT_EQ(line->senderId, 0x5100u);
}
