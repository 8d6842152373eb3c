// The refresh of the client's copy of a character: which accepted quests send their progress,
// the walk over related quests (a reference cycle ends, a dependent is sent once), the removal of
// this server's ended quests, and the order of everything sent.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/Host.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/QuestPackets.h"
#include "quests/GeneratedQuest.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/players/Player.h"
#include "world/players/PlayerQuestRefresh.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerPackets.h"

namespace {

using InventoryTest::TakeSent;

constexpr uint64_t kLocalSource = 40; // the player's local quest source id
constexpr uint64_t kOtherSource = 41;

// The generated quests the player holds (by quest key) and the server's registry (by id), the
// references and dependents between them, and what the refresh asked for.
struct QuestWorld final : PlayerQuestsHost, QuestRefreshHost {
    std::map<QuestID_t, GeneratedQuest> held;
    std::map<uint64_t, GeneratedQuest> registry;
    std::map<uint64_t, std::vector<uint64_t>> references, dependents;
    std::vector<std::string> progress; // "id/source" per progress sent for a generated quest
    std::vector<std::string> removed;  // "id/source" per quest ended
    int reevaluations = 0;

    void Hold(uint64_t id, uint64_t source) { held[{id, source}].generatedId = id; }
    void Register(uint64_t id) { registry[id].generatedId = id; }

    std::vector<std::pair<uint64_t, SharedPointer<const GeneratedQuest>>> HeldGeneratedQuests(Player_t&) override {
        return {};
    }
    SharedPointer<const GeneratedQuest> TableQuestOf(Player_t&, const QuestID_t&) override { return {}; }
    Network::CBuffer_t ReadGeneratedQuest(Network::CBuffer_t in, uint32_t, SharedPointer<const GeneratedQuest>&) override {
        return in;
    }
    void RegisterGeneratedQuest(Player_t&, uint64_t, const SharedPointer<const GeneratedQuest>&) override {}
    const GeneratedQuest* GetGeneratedQuest(const SharedPointer<Player_t>&, const QuestID_t& key) override {
        auto found = held.find(key);
        return found == held.end() ? nullptr : &found->second;
    }
    void RemoveAcceptedQuest(const SharedPointer<Player_t>&, const GeneratedQuest& quest, uint64_t source) override {
        removed.push_back(std::to_string(quest.generatedId) + "/" + std::to_string(source));
    }

    const GeneratedQuest* FindGeneratedQuest(uint64_t id) override {
        auto found = registry.find(id);
        return found == registry.end() ? nullptr : &found->second;
    }
    std::vector<uint64_t> ReferencedQuests(const GeneratedQuest& quest) override { return references[quest.generatedId]; }
    std::vector<uint64_t> DependentQuests(uint64_t id) override { return dependents[id]; }
    void SendQuestProgress(const SharedPointer<Player_t>&, const GeneratedQuest& quest, uint64_t source, bool) override {
        progress.push_back(std::to_string(quest.generatedId) + "/" + std::to_string(source));
    }
    void ReevaluateQuests(const SharedPointer<Player_t>&) override { ++reevaluations; }
};

struct QuestRefresh : ::testing::Test {
    QuestWorld quests;
    ScopedHost<PlayerQuestsHost> heldHost{quests};
    ScopedHost<QuestRefreshHost> refreshHost{quests};
    SharedPointer<Player_t> player = MakePlayer();

    static SharedPointer<Player_t> MakePlayer() {
        SharedPointer<Player_t> p(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t),
                                               Player_t::kNone, kLocalSource));
        p->characterId = 9;
        p->loginState = ELoginState::InWorld;
        return p;
    }
    ~QuestRefresh() override { TakeSent(*player); }

    void Accept(uint64_t id, uint64_t source, uint64_t state, std::vector<uint8_t> progress = {}) {
        LOCK lock(player->GetMutex());
        AcceptedQuest_t& record = player->questState->acceptedQuests[{id, source}];
        record.key = {id, source};
        record.state = state;
        record.progress = std::move(progress);
    }
    // The quest ids of the progress records sent on queue 2.
    std::vector<uint64_t> ProgressRecords() {
        std::vector<uint64_t> ids;
        const auto sent = TakeSent(*player);
        for (const NetworkPacketQuestProgress* record : SentOf<NetworkPacketQuestProgress>(sent[2]))
            ids.push_back(record->questId);
        return ids;
    }
};

TEST_F(QuestRefresh, RelatedQuestsEndOnCyclesAndSendEachDependentOnce) {
    struct Case {
        const char* what;
        uint64_t source;
        std::map<uint64_t, std::vector<uint64_t>> references, dependents;
        std::vector<std::string> want;
    };
    const std::string L = "/" + std::to_string(kLocalSource), O = "/" + std::to_string(kOtherSource);
    for (const Case& c : std::initializer_list<Case>{
             {"a reference cycle ends after one round", kLocalSource, {{1, {2}}, {2, {1}}}, {},
              {"1" + L, "2" + L, "1" + L}},
             {"a quest reached twice is sent twice", kOtherSource, {{1, {2, 3}}, {2, {4}}, {3, {4}}}, {},
              {"1" + O, "2" + O, "3" + O, "4" + O, "4" + O}},
             {"a quest referencing itself", kOtherSource, {{1, {1, 1}}}, {}, {"1" + O, "1" + O, "1" + O}},
             {"dependents once each, breadth-first", kLocalSource, {}, {{1, {5, 6}}, {5, {6, 7, 1}}, {7, {5}}},
              {"1" + L, "5" + L, "6" + L, "7" + L}},
             {"another server's quest has no dependents here", kOtherSource, {}, {{1, {5}}}, {"1" + O}},
         }) {
        quests = {};
        quests.references = c.references;
        quests.dependents = c.dependents;
        for (uint64_t id : {1, 2, 3, 4})
            quests.Hold(id, c.source);
        for (uint64_t id : {5, 6, 7})
            quests.Register(id);
        LOCK lock(player->GetMutex());
        Player_t::SendRelatedQuestProgress({1, c.source}, player, false);
        EXPECT_EQ(quests.progress, c.want) << c.what;
    }
}

// Which accepted quests send a progress record of their own, which go through the quest runtime,
// and which of this server's quests marked removed are ended after the walk.
TEST_F(QuestRefresh, AcceptedQuestsSendTheirProgressAndEndedLocalQuestsGo) {
    const std::vector<uint8_t> followUp13{0xAA, 0, 0, 0, 0, 0, 0, 0, 13};
    const std::vector<uint8_t> followUp15{0, 0, 0, 0, 0, 0, 0, 15};
    constexpr uint64_t kFollowUp = uint64_t(1) << 24;
    Accept(10, kLocalSource, 0x0400, {1, 2});    // active: its record
    Accept(11, kLocalSource, 1);                 // completed, no follow-up: related quests only
    Accept(12, kLocalSource, kFollowUp | 1, followUp13); // its follow-up is completed: nothing at all
    Accept(13, kLocalSource, 1);
    Accept(14, kLocalSource, kFollowUp | 1, followUp15); // follow-up not accepted: its record
    Accept(16, kLocalSource, 9);                 // acceptable again: through the quest runtime
    Accept(17, kLocalSource, 3);                 // this server's, marked removed: sent, then ended
    Accept(17, kOtherSource, 3);                 // another server's: sent and kept
    Accept(18, kLocalSource, 3 | kFollowUp);     // more than the mark: kept
    for (uint64_t id : {11, 12, 13, 16})
        quests.Hold(id, kLocalSource);
    quests.Register(17);
    {
        LOCK lock(player->GetMutex());
        Player_t::UpdateQuestPhases(player);
    }
    EXPECT_EQ(ProgressRecords(), (std::vector<uint64_t>{10, 14, 17, 17, 18}));
    const std::string L = "/" + std::to_string(kLocalSource);
    EXPECT_EQ(quests.progress, (std::vector<std::string>{"11" + L, "13" + L, "16" + L, "16" + L}))
        << "the related walk of each quest starts at the quest itself";
    EXPECT_EQ(quests.removed, (std::vector<std::string>{"17" + L}));
    EXPECT_EQ(quests.reevaluations, 1);
}

// Everything goes to queue 2 in one order; the lists go even when empty; a visitor's buff
// actions would go home, none here.
TEST_F(QuestRefresh, TheWholeStateInItsOrder) {
    {
        LOCK lock(player->GetMutex());
        player->experienceRecord->experience = 0x1234;
        player->experienceRecord->restedExperience = 0x56;
        player->inventory->currencies = {{"Shards", 4}, {"", 100}};
        player->abilityState->talentPoints["no such weapon"] = {{1, 1}};
        player->professionState->professions[3] = {7, 2};
        player->professionState->learnedRecipes = {30, 10, 20};
    }
    Accept(10, kOtherSource, 0);
    {
        LOCK lock(player->GetMutex());
        Player_t::UpdateQuestPhases(player);
    }
    const auto sent = TakeSent(*player);
    std::vector<int32_t> types;
    for (const auto& packet : sent[2])
        types.push_back(packet->header.type);
    // Experience (43), the quest (51), professions (61), recipes (62), abilities (113), the
    // currencies in name order (75), the weapon experience (68) and the weapon bar (69); the
    // talents of an unknown weapon type are left out.
    ASSERT_EQ(types, (std::vector<int32_t>{43, 51, 61, 62, 113, 75, 75, 68, 69}));
    auto* experience = dynamic_cast<NetworkPacketCharacterEvent*>(sent[2][0].get());
    ASSERT_TRUE(experience);
    EXPECT_EQ(experience->eventCode, 34);
    EXPECT_EQ(Payload(*experience), (std::vector<uint8_t>{34, 0, 0, 0, 0x56, 0, 0, 0x12, 0x34}));
    EXPECT_EQ(Payload(*sent[2][2]), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 3, 0, 7, 0, 2}));
    std::vector<uint8_t> recipes(8, 0);
    recipes[7] = 9;
    for (uint8_t id : {10, 20, 30}) {
        recipes.insert(recipes.end(), 7, 0);
        recipes.push_back(id);
    }
    EXPECT_EQ(Payload(*sent[2][3]), recipes) << "ascending ids";
    EXPECT_EQ(Payload(*sent[2][4]), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 9})) << "no ability: no element";
    EXPECT_EQ(dynamic_cast<NetworkPacketCurrency&>(*sent[2][5]).text, "");
    EXPECT_EQ(dynamic_cast<NetworkPacketCurrency&>(*sent[2][6]).text, "Shards");
}

// A pending phase change refreshes once, when the client asks for its own character; without
// one nothing is sent.
TEST_F(QuestRefresh, APendingPhaseUpdateRunsOnce) {
    LOCK lock(player->GetMutex());
    UpdatePendingQuestPhases(player);
    lock.Unlock();
    EXPECT_TRUE(InventoryTest::NothingSent(*player));
    lock.Relock();
    player->presence.phaseUpdatePending = true;
    UpdatePendingQuestPhases(player);
    EXPECT_FALSE(player->presence.phaseUpdatePending);
    UpdatePendingQuestPhases(player);
    lock.Unlock();
    size_t experienceEvents = 0;
    const auto sent = TakeSent(*player);
    for (const auto& packet : sent[2])
        experienceEvents += packet->header.type == 43;
    EXPECT_EQ(experienceEvents, 1u);
}

} // namespace
