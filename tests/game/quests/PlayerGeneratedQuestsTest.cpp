// The players' generated quests through the installed quest host: the travelling copy a
// hand-over or a quest part carries is read back and taken over, and which generated quest a
// quest key stands for under each source.
#include <gtest/gtest.h>

#include <vector>

#include "core/Host.h"
#include "core/HostSet.h"
#include "game/quests/PlayerQuestProgress.h"
#include "game/quests/QuestInstall.h"
#include "net/PlayerNetworkData.h"
#include "quests/GeneratedQuest.h"
#include "tests/game/quests/QuestTestSupport.h"
#include "tests/support/CoreTestHosts.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerHosts.h"

namespace {

constexpr uint64_t kVisitSource = 5; // the link number a visiting player plays under
// The all-ones source marks a key that is looked up among the quests the player carries, not in
// this server's table. {88, kOwnSource} can therefore resolve while the table itself has no quest
// 88.
constexpr uint64_t kOwnSource = ~uint64_t(0);

// Fills the fields the copy format carries and leaves objectIds empty, because a filled one would
// not survive the round trip.
GeneratedQuest MakeTravellingQuest(uint64_t generatedId, uint64_t questId) {
    GeneratedQuest q;
    q.generatedId = generatedId;
    q.questId = questId;
    q.level = 12;
    q.preQuests = {3, 4};
    q.links = {{1, 0xFFFF, 3}};
    GeneratedQuest::QuestObjective_t entity;
    entity.objective = 2;
    entity.flags = 0x1;
    entity.position = {10, 20, 30};
    q.entities = {entity};
    return q;
}

class PlayerGeneratedQuests_f : public QuestRegistryTest {
protected:
    void SetUp() override {
        // InstallQuests has to run before the first call of Quests(), which looks up the host it
        // installs. The player gets home id 77, so it counts as stored on another server, and
        // plays here under link number 5.
        QuestRegistryTest::SetUp();
        InstallQuests(hosts);
        player = SharedPointer<Player_t>(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t), 77, kVisitSource));
    }
    PlayerQuestsHost& Quests() { return Host<PlayerQuestsHost>::Get(); }

    // Members are destroyed in reverse order: the player goes first, then the installed quest
    // hosts, then the core hosts beneath them.
    CoreTestHosts core;
    HostSet hosts;
    SharedPointer<Player_t> player;
};

} // namespace

TEST_F(PlayerGeneratedQuests_f, ATravellingCopyIsReadBackWholeAndOnlyInTheFormatsThatDelimitThemselves) {
    const GeneratedQuest sent = MakeTravellingQuest(88, 602);
    const std::vector<uint8_t> copy = WriteGeneratedQuestCopy(sent);
    const SharedPointer<const GeneratedQuest> read = ReadGeneratedQuestCopy(copy);
    ASSERT_TRUE(read) << "a quest part or an accepted quest of a hand-over carrying a copy is taken";
    EXPECT_EQ(read->generatedId, 88u);
    EXPECT_EQ(read->questId, 602u);
    EXPECT_EQ(read->level, 12u);
    EXPECT_EQ(read->preQuests, sent.preQuests);
    ASSERT_EQ(read->links.size(), 1u);
    EXPECT_EQ(read->links[0].generatedId, 3u);
    EXPECT_TRUE(read->objectIds.empty()) << "the travelling form has no object ids";

    // Two quests back to back, as a hand-over's section holds them: each read ends where its
    // quest does.
    std::vector<uint8_t> two(copy.begin() + 4, copy.end());
    // The four bytes in front of each copy are cut off, since ReadGeneratedQuest takes the bare
    // quest body and is told the format number as an argument.
    const std::vector<uint8_t> second = WriteGeneratedQuestCopy(MakeTravellingQuest(89, 603));
    two.insert(two.end(), second.begin() + 4, second.end());
    SharedPointer<const GeneratedQuest> quest;
    // The 4 is the format number, not a length. The returned span starts behind the quest just
    // read, so passing it to the next call walks the section, and 0 bytes remaining after the
    // second quest shows that nothing was skipped or left over.
    Network::CBuffer_t rest = Quests().ReadGeneratedQuest(Network::CBuffer_t(two), 4, quest);
    ASSERT_TRUE(quest);
    EXPECT_EQ(quest->generatedId, 88u);
    rest = Quests().ReadGeneratedQuest(rest, 4, quest);
    ASSERT_TRUE(quest);
    EXPECT_EQ(quest->generatedId, 89u);
    EXPECT_EQ(rest.remaining, 0u);

    // Refused, leaving the span where it was: formats that do not delimit themselves or that
    // this server does not know, and a body cut short.
    struct Case_t {
        uint32_t version;
        size_t length;
        const char* what;
    };
    const size_t body = copy.size() - 4;
    // Formats 0, 1 and 5 get the complete body, so only the format number can cause the refusal.
    // The two format 4 cases have the right number and fail on length alone.
    for (const Case_t& c : {Case_t{0, body, "format 0"}, Case_t{1, body, "format 1 takes the rest of the span"},
                            Case_t{5, body, "a later format"}, Case_t{4, body - 1, "cut short by a byte"},
                            Case_t{4, 10, "cut inside the ids"}}) {
        SCOPED_TRACE(c.what);
        const Network::CBuffer_t in(copy.data() + 4, c.length);
        // Starts out pointing at a quest, so the check below also proves that a refused read
        // clears the result and does not leave the caller with an old one.
        SharedPointer<const GeneratedQuest> none(new GeneratedQuest);
        const Network::CBuffer_t after = Quests().ReadGeneratedQuest(in, c.version, none);
        EXPECT_FALSE(none);
        EXPECT_EQ(after.remaining, in.remaining);
    }
}

TEST_F(PlayerGeneratedQuests_f, ATakenOverQuestIsThePlayersOwnAndTravelsOnWithIt) {
    File(MakeDefinition(602));
    const SharedPointer<const GeneratedQuest> received(new GeneratedQuest(MakeTravellingQuest(88, 602)));
    LOCK held(player->GetMutex());
    Quests().RegisterGeneratedQuest(*player, 88, received);
    // The second quest uses the same key 88 but has different ids inside. The lookups below
    // compare pointers, so a replacement would be noticed.
    Quests().RegisterGeneratedQuest(*player, 88, SharedPointer<const GeneratedQuest>(new GeneratedQuest(MakeTravellingQuest(1, 1))));
    EXPECT_EQ(Quest::GetGeneratedQuest(88), nullptr) << "another server's numbering stays out of this server's table";

    EXPECT_EQ(Quests().GetGeneratedQuest(player, {88, kOwnSource}), received.get()) << "the first taken over stays";
    EXPECT_EQ(PlayerQuestProgress::FindGeneratedQuest(*player, {88, kOwnSource}), received.get());
    EXPECT_EQ(Quests().GetGeneratedQuest(player, {89, kOwnSource}), nullptr);
    const auto carried = Quests().HeldGeneratedQuests(*player);
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(carried[0].first, 88u);
    EXPECT_EQ(carried[0].second.get(), received.get());

    // An own quest the player does not hold as its own comes from the accepted quest's copy.
    AcceptedQuest_t accepted;
    // Key 90 was never passed to RegisterGeneratedQuest, so the lookup has to fall back to the
    // copy in the accepted quest. That entry is inserted from an lvalue, which leaves the local
    // pointer valid for the comparison.
    accepted.key = {90, kOwnSource};
    accepted.generatedQuest = SharedPointer<const GeneratedQuest>(new GeneratedQuest(MakeTravellingQuest(90, 602)));
    player->questState->InsertAcceptedQuest(accepted.key, accepted);
    EXPECT_EQ(Quests().GetGeneratedQuest(player, {90, kOwnSource}), accepted.generatedQuest.get());
}

TEST_F(PlayerGeneratedQuests_f, TheTablesCopyTravelsOnlyForThePlayersCurrentSource) {
    File(MakeDefinition(602));
    AddQuestTransaction batch({});
    std::map<uint64_t, uint64_t> ids;
    // Registration gives out the generated id, so the checks read it from the returned quest and
    // do not rely on the 0 passed in.
    const GeneratedQuest* mine = Quest::AddQuest(batch, MakeTravellingQuest(0, 602), {}, ids);
    ASSERT_NE(mine, nullptr);
    LOCK held(player->GetMutex());
    const SharedPointer<const GeneratedQuest> copy = Quests().TableQuestOf(*player, {mine->generatedId, kVisitSource});
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), mine) << "a copy of its own";
    EXPECT_EQ(copy->generatedId, mine->generatedId);
    EXPECT_EQ(copy->preQuests, mine->preQuests);
    // Each refusal changes one half of the key: first source 6 where the player plays under 5,
    // then the right source with an id that is not in the table.
    EXPECT_FALSE(Quests().TableQuestOf(*player, {mine->generatedId, 6}));
    EXPECT_FALSE(Quests().TableQuestOf(*player, {mine->generatedId + 1, kVisitSource}));
}
