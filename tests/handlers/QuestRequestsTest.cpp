// The quest requests reach the quest runtime with the player's lock and the flags of their type,
// or go to the linked server by the rules of their type; the hand-in gathers its reward choices
// (the first element of a group counts) and runs only for this server's quests. Then the requests
// as the runtime answers them, with quests filed in code: acceptance, the display state,
// abortion, the description's walk over a cycle of references, and the hand-in with its refusals,
// its rewards and its failures.
#include "handlers/QuestRequests.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Host.h"
#include "game/quests/QuestEnds.h"
#include "game/quests/QuestNpcChange.h"
#include "game/quests/QuestRequests.h"
#include "game/quests/QuestRewards.h"
#include "items/InstanceData.h"
#include "items/ItemHandle.h"
#include "items/ItemDefinitions.h"
#include "net/PacketTypes.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/QuestPackets.h"
#include "net/packets/SocialPackets.h"
#include "rules/Buff.h"
#include "game/quests/QuestRegistry.h"
#include "tests/database/schema/WorldFixture.h"
#include "tests/game/quests/QuestTestSupport.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/WireBytes.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/characters/CharacterBuff.h"
#include "world/npcs/Npc.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/QuestRequestHost.h"
#include "world/players/store/PlayerPersistence.h"

namespace {

// Sends quest packets as wire bytes through the registered handlers and looks at what comes out on
// the other side. The first fixture puts this recorder in place of the quest runtime, so its tests
// see only the routing: operation, flags, key and lock. QuestRequestFlow leaves the runtime in
// place and checks the player's quest records, bags and buffs together with the packets queued for
// the client. The last fixture adds the database and loads the player anew after each restart.
// Registry and item tables are global, so the fixtures reset them before and after use, and tests
// drain the packet queue between steps.
struct RecordingQuestRequests final : QuestRequestHost {
    std::vector<std::string> calls;
    QuestRewardChoices_t choices;
    uint64_t completionValue = 0;
    bool lockHeld = false;

    // Samples the lock during the call, since a handler has let go of it by the time the test can
    // look. A call is written as operation, quest and source, so an acceptance of quest 5 from
    // source 3 reads "accept 5/3". lockHeld keeps the last call only, which is why the tests send
    // one request and then check it.
    void Note(const std::string& what, const SharedPointer<Player_t>& player, const QuestID_t& key) {
        lockHeld = player->GetMutex().IsHeldByCurrentThread();
        calls.push_back(what + " " + std::to_string(key.questId) + "/" + std::to_string(key.sourceId));
    }
    void SendQuestInfo(const SharedPointer<Player_t>& p, const QuestID_t& key) override { Note("info", p, key); }
    void AcceptQuest(const SharedPointer<Player_t>& p, const QuestID_t& key, Lockable&, bool shared) override {
        Note(shared ? "accept shared" : "accept", p, key);
    }
    void AbortQuest(const SharedPointer<Player_t>& p, const QuestID_t& key, Lockable&, bool force) override {
        Note(force ? "abort forced" : "abort", p, key);
    }
    void SwitchDisplayState(const SharedPointer<Player_t>& p, const QuestID_t& key) override { Note("display", p, key); }
    void ShareQuest(const SharedPointer<Player_t>& p, const QuestID_t& key, Lockable&) override { Note("share", p, key); }
    // Takes no Lockable, unlike acceptance, abortion and sharing, because the hand-in is called
    // without the player's lock. The choices come by reference and are copied, so the test can
    // compare them once the request has returned.
    void CompleteQuest(const SharedPointer<Player_t>& p, const QuestID_t& key, uint64_t value,
                       const QuestRewardChoices_t& chosen) override {
        Note("complete", p, key);
        completionValue = value;
        choices = chosen;
    }
};

// The id under which the test player knows this server's own quests. A key whose source equals the
// player's questSourceId is local; the tests use 8 and 9 for other servers.
constexpr uint64_t kLocalSource = 3;

class QuestRequestHandlers : public ::testing::Test {
protected:
    // The members below are initialised before this body runs, so the recorder is already the host
    // when the handlers are registered.
    QuestRequestHandlers() {
        RegisterQuestRequestHandlers();
        player->loginState = ELoginState::InWorld;
        LOCK lock(player->GetMutex());
        player->questState->questSourceId = kLocalSource;
    }
    ~QuestRequestHandlers() override { InventoryTest::TakeSent(*player); }

    // The body is two 64-bit numbers, the quest and then its source. The operation is not in the
    // body: one packet class serves all these types, and the type number alone decides what is
    // done.
    void Request(int32_t type, uint64_t questId, uint64_t sourceId) {
        ReceiveFrom<NetworkPacketQuestID>(PlayerAsPeer(player), type, Wire().U64(questId).U64(sourceId).bytes);
    }
    // The link stays for the rest of the test, so anything that needs an unlinked player has to be
    // requested before this.
    void LinkTo(uint64_t linkedId) {
        LOCK lock(player->GetMutex());
        player->links.linkedId = linkedId;
    }

    SharedPointer<Player_t> player = PlayerInWorld(12, {});
    RecordingQuestRequests quests;
    // Declared after the recorder it refers to, so it is made later and destroyed earlier; the
    // installed host does not outlive its object.
    ScopedHost<QuestRequestHost> installed{quests};
};

TEST_F(QuestRequestHandlers, EachTypeReachesItsOperationUnderThePlayersLock) {
    namespace Type = Network::ReceivedType;
    struct Case {
        int32_t type;
        const char* want;
    };
    // The expected text carries the flags too. The two acceptance types reach the same operation
    // and differ in the shared flag, and a client's abort has to arrive without force, since
    // "abort forced" would not match.
    for (const Case& c : std::initializer_list<Case>{{Type::QuestInformation, "info 5/3"},
                                                     {Type::AcceptQuest, "accept 5/3"},
                                                     {Type::AcceptQuestAgain, "accept shared 5/3"},
                                                     {Type::AbortQuest, "abort 5/3"},
                                                     {Type::QuestQuery, "display 5/3"},
                                                     {Type::ShareQuest, "share 5/3"}}) {
        quests.calls.clear();
        Request(c.type, 5, kLocalSource);
        // Has to be an ASSERT, because the next line reads the first element and an empty list
        // would be read out of range.
        ASSERT_EQ(quests.calls.size(), 1u) << c.type;
        EXPECT_EQ(quests.calls[0], c.want);
        EXPECT_TRUE(quests.lockHeld) << c.type;
    }
}

TEST_F(QuestRequestHandlers, WhileLinkedOnlyTheInformationOnOtherSourcesStaysHere) {
    namespace Type = Network::ReceivedType;
    LinkTo(9);
    struct Case {
        int32_t type;
        uint64_t source;
        bool here;
    };
    // The player is linked to 9. Information goes by the source in the key, so a request for 9
    // leaves and one for 3 is answered here. The other five types leave even for source 3. What
    // the test sees is whether the recorder was called, not what the linked server received.
    for (const Case& c : std::initializer_list<Case>{{Type::QuestInformation, 9, false},
                                                     {Type::QuestInformation, kLocalSource, true},
                                                     {Type::AcceptQuest, kLocalSource, false},
                                                     {Type::AcceptQuestAgain, kLocalSource, false},
                                                     {Type::AbortQuest, kLocalSource, false},
                                                     {Type::QuestQuery, kLocalSource, false},
                                                     {Type::ShareQuest, kLocalSource, false}}) {
        quests.calls.clear();
        Request(c.type, 5, c.source);
        EXPECT_EQ(quests.calls.size(), c.here ? 1u : 0u) << c.type << " source " << c.source;
    }
}

TEST_F(QuestRequestHandlers, TheHandInGathersItsChoicesAndRunsOnlyForLocalQuests) {
    const int32_t type = NetworkPacketQuestID::kTypeComplete;
    // Group 2 chosen twice: the first element counts.
    auto handIn = [&](uint64_t source) {
        // After quest 5, the source and the completion value 77, the body holds pairs of group and
        // position: (2,1), (4,0) and (2,9). The second pair for group 2 is ignored, so the
        // gathered choices are 2 to 1 and 4 to 0, and position 9 does not appear.
        ReceiveFrom<NetworkPacketCompleteQuest>(PlayerAsPeer(player), type,
                                                Wire().U64(5).U64(source).U64(77).U64(2).U64(1).U64(4).U64(0)
                                                    .U64(2).U64(9).bytes);
    };
    handIn(kLocalSource);
    ASSERT_EQ(quests.calls, std::vector<std::string>{"complete 5/3"});
    EXPECT_FALSE(quests.lockHeld); // the hand-in takes the lock itself
    EXPECT_EQ(quests.completionValue, 77u);
    EXPECT_EQ(quests.choices, (QuestRewardChoices_t{{2, 1}, {4, 0}}));

    quests.calls.clear();
    handIn(8); // another server's quest, and the player is not linked there: dropped
    LinkTo(8);
    handIn(8); // linked: it goes there
    EXPECT_TRUE(quests.calls.empty());
}

} // namespace

// --- the requests as the quest runtime answers them, with quests filed in code ------------------

namespace {

constexpr uint64_t kQuest = 100;     // the definition
// Requests and accepted records use this id. Requirements and the set of completed quests go by
// the definition's id instead, so the tests have to keep 40 and 100 apart.
constexpr uint64_t kGenerated = 40;  // its generated quest
// Register files this one under the same definition as 40. A prerequisite on 41 is therefore
// described by the requiredQuests entry for 100.
constexpr uint64_t kOtherGenerated = 41;
constexpr uint64_t kFlatbread = 600, kDraught = 601; // sample items
constexpr uint64_t kLetter = 602;    // handed out on acceptance

// An objective with a u16 counter of progress that needs `needed`; with an item id it counts that
// item in the bags instead, and those items go with a hand-in.
class CounterObjective final : public QuestObjective {
public:
    CounterObjective(uint32_t type_, uint16_t needed_, uint64_t itemId_) : type(type_), needed(needed_), itemId(itemId_) {}
    uint32_t GetType() const override { return type; }
    // An item objective occupies two bytes as well, although it does not read them. The fixture's
    // two objectives thus need four bytes of progress, and a third objective makes it six.
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 2; }
    // With an item id the stored bytes are ignored and the bags are counted, with the reservations
    // handed on to the count. The function takes no lock and has the thread analysis switched off,
    // so the caller must already hold the player's mutex.
    QuestObjectiveProgress_t GetProgress(const Player_t& player, const QuestID_t&, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>&,
                                         QuestItemReservations_t& reserved) const override NO_THREAD_SAFETY_ANALYSIS {
        if (itemId != 0)
            return {uint16_t(player.CountItems([&](const InventoryItem_t& s) { return s.id == itemId; }, needed,
                                               reserved, Player_t::SearchBags, index, {}, {})),
                    needed};
        // The counter is stored high byte first: bytes 0 and 2 give 0 * 256 + 2 = 2, which meets a
        // need of 2. With fewer than two bytes left it counts as 0 and nothing past the end is
        // read.
        const uint16_t done = progress.remaining >= 2 ? uint16_t(progress.cursor[0] << 8 | progress.cursor[1]) : 0;
        return {done, needed};
    }
    // Stops at the end of the buffer when fewer than two bytes remain. It writes through the
    // cursor without moving it.
    void InitializeProgress(Network::Buffer_t& out) const override {
        for (uint64_t i = 0; i < 2 && i < out.remaining; ++i)
            out.cursor[i] = 0;
    }
    // Makes the hand-in take the counted items: with a need of 3 and five draughts in the bag, two
    // are left.
    bool TakesItemsOnCompletion() const override { return itemId != 0; }

    uint32_t type;
    uint16_t needed;
    uint64_t itemId;
};

class QuestRequestFlow : public InventoryTest::InventoryFixture {
protected:
    QuestRequestFlow() {
        RegisterQuestRequestHandlers();
        QuestRegistry::ResetForTests();
        ItemManager::Reset();
        ItemManager::Initialize1(TESSAROTH_SOURCE_DIR "/data/");
        SharedPointer<Quest> made = MakeDefinition(kQuest);
        // Has to come before the calls of Objective, which add to the quest this points to. The
        // pointer is good for as long as the registry keeps the definition, which is until the
        // reset in the destructor.
        definition = &File(made);
        // These two get the indexes 0 and 1, and the progress bytes in the tests follow that
        // order: {0, 2, 0, 0} is a finished counter followed by the unused bytes of the draughts.
        Objective(0, 2, 0);        // a counter
        Objective(0, 3, kDraught); // three draughts, taken at the hand-in
        Register(kGenerated, {});
        LOCK lock(player->GetMutex());
        player->questState->questSourceId = kLocal;
        player->experienceRecord->level = 10;
    }
    ~QuestRequestFlow() override {
        {
            // The abortion test leaves buffs on the player on purpose. They are removed under the
            // player's lock and before the registry and the items are reset.
            LOCK lock(player->GetMutex());
            player->GetBuffs().clear();
        }
        InventoryTest::TakeSent(*player);
        QuestRegistry::ResetForTests();
        ItemManager::Reset();
    }

    CounterObjective& Objective(uint32_t type, uint16_t needed, uint64_t itemId) {
        auto objective = std::make_unique<CounterObjective>(type, needed, itemId);
        // The index is the position the objective is about to take, so it must be read before the
        // push. parseOrder owns the object and objectives holds a plain pointer to it; that
        // pointer has to be taken before the move, after which the local one is null.
        objective->index = definition->objectives.size();
        objective->decisionBranches = {0};
        definition->objectives.push_back(objective.get());
        definition->parseOrder.push_back(std::move(objective));
        return static_cast<CounterObjective&>(*definition->parseOrder.back());
    }
    // An id registered before keeps its entry and gets new prerequisites and entities. Tests use
    // this to replace the plain quest 40 that the constructor filed. Links are not touched here.
    static GeneratedQuest& Register(uint64_t generatedId, std::vector<uint64_t> preQuests,
                                          std::vector<GeneratedQuest::QuestObjective_t> entities = {}) {
        QuestRegistry::Tables_t& t = QuestRegistry::Tables();
        LOCK lock(t.generatedLock);
        GeneratedQuest& quest = t.generated[generatedId];
        quest.generatedId = generatedId;
        quest.questId = kQuest;
        quest.level = 20;
        quest.preQuests = std::move(preQuests);
        quest.entities = std::move(entities);
        return quest;
    }
    void Accepted(uint64_t state, std::vector<uint8_t> progress) {
        LOCK lock(player->GetMutex());
        player->questState->InsertAcceptedQuest(kKey, AcceptedQuest_t{kKey, state, std::move(progress), {}, {}});
        // Sets the state again after the insertion, so it holds however the insertion treats a
        // record that is already there. Some tests call this in a loop without clearing the
        // records first.
        player->questState->FindAcceptedQuest(kKey)->state = state;
    }
    // An empty result means there is no record. That must stay distinct from 0, which is a state
    // of its own: an accepted quest whose display was switched off from 4.
    std::optional<uint64_t> StateOf(const QuestID_t& key = kKey) {
        LOCK lock(player->GetMutex());
        const AcceptedQuest_t* held = player->questState->FindAcceptedQuest(key);
        return held ? std::optional<uint64_t>(held->state) : std::nullopt;
    }
    void Request(int32_t type, const QuestID_t& key = kKey) {
        ReceiveFrom<NetworkPacketQuestID>(PlayerAsPeer(player), type, Wire().U64(key.questId).U64(key.sourceId).bytes);
    }
    // The default value, all bits set, means a hand-in without a completion value: the quest then
    // ends in state 1. Any other value is stored behind the progress and sets bit 24 of the state,
    // as the test with rewards shows.
    void HandIn(std::vector<std::pair<uint64_t, uint64_t>> choices, uint64_t value = ~uint64_t(0)) {
        Wire w;
        w.U64(kKey.questId).U64(kKey.sourceId).U64(value);
        for (const auto& [index, position] : choices)
            w.U64(index).U64(position);
        ReceiveFrom<NetworkPacketCompleteQuest>(PlayerAsPeer(player), NetworkPacketQuestID::kTypeComplete, w.bytes);
    }
    // The pointers returned belong to the packets in keep and go stale once keep is filled again.
    // Draining empties the whole queue, including packets of other classes, so a test that wants
    // two kinds must drain once and pick both from the same list.
    template <class Packet> std::vector<Packet*> SentOn(int queue, std::vector<SharedPointer<NetworkPacket>>& keep) {
        keep = Drain(queue);
        return SentOf<Packet>(keep);
    }
    // Items of `itemId` anywhere in the general bags.
    uint64_t CountOf(uint64_t itemId) {
        LOCK lock(player->GetMutex());
        return player->CountItemsWithFlags([&](const InventoryItem_t& s) { return s.id == itemId; }, ~uint64_t(0),
                                           Player_t::SearchBags);
    }

    static constexpr uint64_t kLocal = 3;
    static constexpr QuestID_t kKey{kGenerated, kLocal};
    Quest* definition = nullptr;
};

TEST_F(QuestRequestFlow, AcceptanceFromEachStateAndSource) {
    namespace Type = Network::ReceivedType;
    struct Case {
        const char* what;
        std::optional<uint64_t> before;
        int32_t type;
        uint64_t source;
        std::optional<uint64_t> after;
    };
    // Plain acceptance ends in 4 and shared acceptance in 6. A plain one raises a shared 7 to 4,
    // while a shared one does not lower an accepted 0. State 9 can be taken up again either way,
    // and a completed 1 stays. A request for source 9 must not make a record under the local key,
    // the one StateOf looks up.
    for (const Case& c : std::initializer_list<Case>{
             {"fresh", std::nullopt, Type::AcceptQuest, kLocal, 4},
             {"fresh, shared", std::nullopt, Type::AcceptQuestAgain, kLocal, 6},
             {"another source", std::nullopt, Type::AcceptQuest, 9, std::nullopt},
             {"already accepted", 4, Type::AcceptQuest, kLocal, 4},
             {"shared before", 7, Type::AcceptQuest, kLocal, 4},
             {"again", 9, Type::AcceptQuest, kLocal, 4},
             {"shared, from shared", 6, Type::AcceptQuestAgain, kLocal, 6},
             {"shared, already accepted", 0, Type::AcceptQuestAgain, kLocal, 0},
             {"shared, again", 9, Type::AcceptQuestAgain, kLocal, 6},
             {"completed", 1, Type::AcceptQuest, kLocal, 1},
         }) {
        {
            LOCK lock(player->GetMutex());
            player->questState->acceptedQuests.clear();
        }
        if (c.before)
            Accepted(*c.before, {0, 7, 0, 0});
        Request(c.type, {kGenerated, c.source});
        EXPECT_EQ(StateOf(), c.after) << c.what;
        std::vector<SharedPointer<NetworkPacket>> keep;
        const bool confirmed = !SentOn<NetworkPacketQuestID>(2, keep).empty();
        // The client is told only of a change. From no record to 4 there is a confirmation; from 4
        // to 4 there is none. Reading the queue also empties it for the next case.
        EXPECT_EQ(confirmed, c.after != c.before) << c.what;
        if (c.before && c.after != c.before) {
            LOCK lock(player->GetMutex());
            EXPECT_EQ(player->questState->FindAcceptedQuest(kKey)->progress, (std::vector<uint8_t>{0, 7, 0, 0}))
                << c.what << ": the progress it had stays";
        }
    }
}

// Acceptance asks whether the player may take the quest: a prerequisite not completed with one
// of its listed branches, or a unique quest asked for under this server's source, is refused.
TEST_F(QuestRequestFlow, AcceptanceRefusedForPrerequisitesAndUniqueQuests) {
    Register(kGenerated, {kOtherGenerated}); // 41 comes first
    Register(kOtherGenerated, {});
    struct Case {
        const char* what;
        std::optional<uint64_t> prerequisiteState;
        bool unique;
        bool accepted;
    };
    // The part of a state above its low byte is the branch: 1 + 256 * 2 = 513 is completed on
    // branch 2, which is not in the listed {0}, while 1 is completed on branch 0. In the last case
    // the prerequisite is met, so that only the unique flag can explain the refusal.
    for (const Case& c : std::initializer_list<Case>{{"prerequisite not held", std::nullopt, false, false},
                                                     {"prerequisite active", 4, false, false},
                                                     {"prerequisite completed on another branch", 1 + 256 * 2, false, false},
                                                     {"prerequisite completed", 1, false, true},
                                                     {"unique, under this server's source", 1, true, false}}) {
        definition->unique = c.unique;
        // Keyed by the definition's id, not by 41, because the prerequisite is a generated quest
        // of definition 100.
        definition->requiredQuests[kQuest].decisionBranches = {0};
        {
            LOCK lock(player->GetMutex());
            player->questState->acceptedQuests.clear();
            if (c.prerequisiteState)
                player->questState->InsertAcceptedQuest(
                    {kOtherGenerated, kLocal}, AcceptedQuest_t{{kOtherGenerated, kLocal}, *c.prerequisiteState, {}, {}, {}});
        }
        Request(Network::ReceivedType::AcceptQuest);
        EXPECT_EQ(StateOf().has_value(), c.accepted) << c.what;
    }
}

TEST_F(QuestRequestFlow, AcceptanceHandsOutItsItemsOrNothingWithoutRoom) {
    definition->itemGrants.push_back({kLetter, {}, true}); // a "giveItem"
    Request(Network::ReceivedType::AcceptQuestAgain); // a shared acceptance gives no item
    EXPECT_EQ(CountOf(kLetter), 0u);
    {
        LOCK lock(player->GetMutex());
        // Without this the second request would start from the shared record instead of from no
        // record at all.
        player->questState->acceptedQuests.clear();
    }
    Request(Network::ReceivedType::AcceptQuest);
    EXPECT_EQ(CountOf(kLetter), 1u);
    {
        LOCK lock(player->GetMutex());
        player->questState->acceptedQuests.clear();
        InventoryTest::FillBags(*player, kFlatbread);
    }
    // Drops what the earlier acceptances sent, so the error code counted below can only come from
    // the request that follows.
    Drain(2);
    Request(Network::ReceivedType::AcceptQuest);
    // The refusal covers the whole acceptance: an item that finds no room leaves no quest record
    // behind, or the player would hold a quest without the letter it hands out.
    EXPECT_EQ(StateOf(), std::nullopt);
    std::vector<SharedPointer<NetworkPacket>> keep;
    const auto codes = SentOn<NetworkPacketErrorCode>(2, keep);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0]->errorCode, 1100u);
    LOCK lock(player->GetMutex());
    EXPECT_EQ(Bag(0, 0).id, kFlatbread) << "the bags as they were";
}

TEST_F(QuestRequestFlow, DisplayStateSwitchesOnlyOpenStates) {
    // States switch in two pairs, 0 with 4 and 6 with 7, so a switch does not turn a shared quest
    // into an accepted one. States 1 and 9 have no partner: they stay, and no answer is sent.
    for (const auto& [before, after] : std::initializer_list<std::pair<uint64_t, uint64_t>>{
             {0, 4}, {4, 0}, {6, 7}, {7, 6}, {1, 1}, {9, 9}}) {
        Accepted(before, {});
        Request(Network::ReceivedType::QuestQuery);
        EXPECT_EQ(StateOf(), after) << before;
        std::vector<SharedPointer<NetworkPacket>> keep;
        EXPECT_EQ(SentOn<NetworkPacketQuestID>(2, keep).size(), before != after ? 1u : 0u) << before;
    }
}

TEST_F(QuestRequestFlow, AbortionTakesTheQuestsItemsAndBuffsOnly) {
    definition->itemGrants.push_back({kLetter, {}, true}); // a "giveItem"
    // Builds an item marked with its quest, and with an objective if one is given. The optional
    // matters, because objective 0 is a valid index and could not stand for "none".
    auto tagged = [](uint64_t item, const QuestID_t& key, std::optional<uint16_t> objective) {
        InventoryItem_t::DataList tag;
        if (objective)
            tag.push_back(std::make_unique<InventoryItemQuestIDAndObjective>(key.questId, key.sourceId, *objective));
        else
            tag.push_back(std::make_unique<InventoryItemQuestID>(key.questId, key.sourceId));
        return InventoryItem_t(item, InventoryItem_t::SerializeData(tag), 0, 1, ItemManager::GetItem(item));
    };
    // Files a buff tied to the quests in holders, under the causer id for shared buffs. It changes
    // the player's buffs without locking, so the caller must hold the player's lock.
    auto buff = [&](uint64_t id, bool removeOnAbort, std::vector<QuestID_t> holders) {
        SharedPointer<Buff> made(new StackableBuff);
        made->id = id;
        made->limitToQuest = true;
        made->removeOnQuestAbort = removeOnAbort;
        SharedPointer<CharacterBuff> held(new CharacterBuffWithEvent(SharedPointer<const Buff>(made), {}, true));
        for (const QuestID_t& key : holders)
            held->quests.insert({key.questId, key.sourceId});
        player->GetBuffs()[kSharedBuffCauser][id] = held;
    };
    const QuestID_t other{kOtherGenerated, kLocal};
    Accepted(4, {0, 1, 0, 0});
    {
        LOCK lock(player->GetMutex());
        Bag(0, 0) = tagged(kDraught, kKey, 1);       // an objective's item: taken
        Bag(0, 1) = tagged(kLetter, kKey, {});       // handed out on acceptance: taken
        Bag(0, 2) = tagged(kFlatbread, kKey, {});    // tagged, but not an acceptance item: kept
        Bag(0, 3) = tagged(kDraught, other, 1);      // another quest's: kept
        buff(1, true, {kKey});                       // goes
        buff(2, false, {kKey});                      // stays: not on abortion
        buff(3, true, {kKey, other});                // stays: the other quest holds it
    }
    Request(Network::ReceivedType::AbortQuest);
    EXPECT_EQ(StateOf(), std::nullopt);
    LOCK lock(player->GetMutex());
    EXPECT_TRUE(Bag(0, 0).IsEmpty());
    EXPECT_TRUE(Bag(0, 1).IsEmpty());
    EXPECT_EQ(Bag(0, 2).id, kFlatbread);
    EXPECT_EQ(Bag(0, 3).id, kDraught);
    // Collects the ids over all causers, so a buff that moved to another causer would still be
    // noticed.
    std::set<uint64_t> left;
    for (const auto& [causer, buffs] : player->GetBuffs())
        for (const auto& [id, held] : buffs)
            left.insert(id);
    EXPECT_EQ(left, (std::set<uint64_t>{2, 3}));
}

TEST_F(QuestRequestFlow, AbortionRefusals) {
    struct Case {
        const char* what;
        uint64_t state;
        bool canBeAborted;
        bool forced;
        bool gone;
    };
    // Force overrides only the quest's own ban on abortion: state 0 with canBeAborted false goes
    // when forced. It does not remove a completed quest, which stays with force and without.
    for (const Case& c : std::initializer_list<Case>{{"active", 4, true, false, true},
                                                     {"completed", 1, true, false, false},
                                                     {"completed, forced", 1, true, true, false},
                                                     {"may not be aborted", 0, false, false, false},
                                                     {"may not be aborted, forced", 0, false, true, true}}) {
        definition->canBeAborted = c.canBeAborted;
        Accepted(c.state, {0, 0, 0, 0});
        {
            LOCK lock(player->GetMutex());
            // Calls the host directly, since a client's request arrives without force. The
            // player's lock must be held and is handed along.
            Host<QuestRequestHost>::Get().AbortQuest(player, kKey, lock, c.forced);
        }
        EXPECT_EQ(!StateOf().has_value(), c.gone) << c.what;
    }
}

// The scenario instances of an aborted quest: once per scenario objective its entities name.
TEST_F(QuestRequestFlow, AbortionExpiresEachScenarioOfTheQuestOnce) {
    struct Recording final : QuestScenarioInstancesHost {
        std::vector<std::string> keys;
        void ExpireScenarioInstances(const SharedPointer<Player_t>&, const GeneratedQuest&, size_t,
                                     const std::string& key, Lockable& lock) override {
            // The lock is checked inside the call, the only moment at which it can be seen to be
            // held.
            EXPECT_TRUE(lock.IsHeld());
            keys.push_back(key);
        }
    } instances;
    ScopedHost<QuestScenarioInstancesHost> installed(instances);
    // The constructor made objectives 0 and 1, so this one gets index 2, the last part of the
    // expected key. It also raises the progress to six bytes.
    Objective(19, 1, 0); // objective 2: a scenario
    GeneratedQuest::QuestObjective_t scenario, plain, start;
    scenario.objective = 2;
    scenario.flags = 0x10;
    plain.objective = 0;
    plain.flags = 0x20;
    start.objective = 2;
    start.flags = 0x1; // not an objective's entity
    // Four entities lead to one expiry. The start entity names objective 2 but lacks an
    // objective's flag, the plain one belongs to objective 0, which is a counter, and the scenario
    // entity is listed twice. The key "Scenario.40.2" is made of the generated quest and the
    // objective's index.
    Register(kGenerated, {}, {start, scenario, plain, scenario});
    Accepted(4, {0, 0, 0, 0, 0, 0});
    Request(Network::ReceivedType::AbortQuest);
    EXPECT_EQ(instances.keys, std::vector<std::string>{"Scenario.40.2"});
}

TEST_F(QuestRequestFlow, TheDescriptionWalksACycleOfReferencesToItsEnd) {
    // 40 refers to 41 and 42, 41 to 42, 42 back to 40 and 41; 43 follows 40 and links to it.
    Register(kGenerated, {kOtherGenerated, 42});
    Register(kOtherGenerated, {42});
    Register(42, {kGenerated, kOtherGenerated});
    {
        QuestRegistry::Tables_t& t = QuestRegistry::Tables();
        GeneratedQuest& follower = Register(43, {kGenerated});
        follower.links = {{1, 0, kGenerated}};
        // Registering links needs both locks. Register takes generatedLock itself and has released
        // it on return, so the follower must be filed before this line.
        MULTILOCK both(t.linkLock, t.generatedLock);
        QuestRegistry::RegisterLinks(t, follower);
    }
    const std::vector<uint64_t> walked = QuestInfoWalk(*Quest::GetGeneratedQuest(kGenerated));
    // Breadth-first; each quest's references are followed once, a quest reached again is listed
    // again; then the dependent, once.
    EXPECT_EQ(walked, (std::vector<uint64_t>{41, 42, 42, 40, 41, 41, 42, 43}));
    Request(Network::ReceivedType::QuestInformation);
    std::vector<SharedPointer<NetworkPacket>> keep;
    const auto infos = SentOn<NetworkPacketQuestInfo>(2, keep);
    // One packet for each of the eight quests listed and one more, nine in all. The last one
    // carries the source id 3 as its value.
    ASSERT_EQ(infos.size(), walked.size() + 1);
    EXPECT_EQ(infos.back()->value, kLocal);
    Request(Network::ReceivedType::QuestInformation, {999, kLocal}); // unknown: nothing
    EXPECT_TRUE(SentOn<NetworkPacketQuestInfo>(2, keep).empty());
}

TEST_F(QuestRequestFlow, HandInRefusalsChangeNothing) {
    struct Case {
        const char* what;
        std::optional<uint64_t> state;
        std::vector<uint8_t> progress;
        uint16_t draughts;
        bool withoutAccepting;
    };
    // Each case breaks a single condition and meets the others, so a refusal has one possible
    // cause. Progress {0, 2, 0, 0} with three draughts would be enough; {0, 1, 0, 0} is a counter
    // at 1 of 2, and two draughts are one short.
    for (const Case& c : std::initializer_list<Case>{
             {"not accepted", std::nullopt, {}, 3, false},
             {"completed", 1, {0, 2, 0, 0}, 3, false},
             {"shared only", 6, {0, 2, 0, 0}, 3, false},
             {"a counter short", 4, {0, 1, 0, 0}, 3, false},
             {"an item short", 4, {0, 2, 0, 0}, 2, false},
         }) {
        definition->completeWithoutAccepting = c.withoutAccepting;
        {
            LOCK lock(player->GetMutex());
            player->questState->acceptedQuests.clear();
            Bag(0, 0) = InventoryItem_t(kDraught, {}, 0, c.draughts, ItemManager::GetItem(kDraught));
        }
        if (c.state)
            Accepted(*c.state, c.progress);
        Drain(2);
        HandIn({});
        EXPECT_EQ(StateOf(), c.state) << c.what;
        EXPECT_EQ(CountOf(kDraught), c.draughts) << c.what;
        std::vector<SharedPointer<NetworkPacket>> keep;
        EXPECT_TRUE(SentOn<NetworkPacketQuestProgress>(2, keep).empty()) << c.what;
    }
}

TEST_F(QuestRequestFlow, HandInTakesItsItemsPlacesRewardsAndCompletes) {
    auto reward = std::make_unique<QuestRewardItem>();
    reward->index = 1;
    // The group has index 1 and a single entry, two flatbreads, so the choice {1, 0} below names
    // that group and its first position.
    reward->entries = {{kFlatbread, {}, 2}};
    definition->rewards.push_back(std::move(reward));
    {
        LOCK lock(player->GetMutex());
        Bag(0, 0) = InventoryItem_t(kDraught, {}, 0, 5, ItemManager::GetItem(kDraught));
    }
    Accepted(4, {0, 2, 0, 0});
    // All eight bytes of the value differ, so the progress compared below also shows their order:
    // they follow the four bytes of the objectives, highest byte first.
    HandIn({{1, 0}}, 0x0102030405060708);
    // The low byte 1 is completed, the branch above it is 0, and bit 24 says that a value was
    // stored: 1 + 16777216 = 16777217.
    ASSERT_EQ(StateOf(), (1u | uint64_t(1) << 24)) << "completed, with the completion value";
    EXPECT_EQ(CountOf(kDraught), 2u) << "the three the objective counted are taken";
    EXPECT_EQ(CountOf(kFlatbread), 2u);
    LOCK lock(player->GetMutex());
    EXPECT_EQ(player->questState->FindAcceptedQuest(kKey)->progress,
              (std::vector<uint8_t>{0, 2, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // The set holds the definition's id 100, not the generated quest 40 that was handed in.
    EXPECT_TRUE(player->questState->completedQuests.contains(kQuest));
}

// A failure after the quest's items were taken puts them back and tells the client the quest is
// still open (and why, for bags without room), never a completion; a record the hand-in made goes.
TEST_F(QuestRequestFlow, AFailedHandInRestoresEverythingAndSaysSo) {
    auto reward = std::make_unique<QuestRewardItem>();
    reward->index = 1;
    reward->entries = {{kFlatbread, {}, 2}};
    definition->rewards.push_back(std::move(reward));
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, uint64_t>> choices;
        bool fullBags;
        bool accepted;
    };
    // The reward group has one entry, so position 1 is out of range and only 0 is valid. The first
    // two cases fail on the choice with room in the bags; the last two make a valid choice and
    // fail on room, once with a record and once without.
    for (const Case& c : std::initializer_list<Case>{{"no choice", {}, false, true},
                                                     {"out of range", {{1, 1}}, false, true},
                                                     {"no room", {{1, 0}}, true, true},
                                                     {"no room, without accepting", {{1, 0}}, true, false}}) {
        definition->completeWithoutAccepting = !c.accepted;
        {
            LOCK lock(player->GetMutex());
            player->questState->acceptedQuests.clear();
            if (c.fullBags) {
                InventoryTest::FillBags(*player, kLetter);
                Bag(5, 0) = InventoryTest::Stack(InventoryTest::BagItem(50, 8), 1); // bag 0 keeps its bag
            }
            // Five: the slot keeps two once the three counted are taken, so the bags stay full.
            Bag(0, 0) = InventoryItem_t(kDraught, {}, 0, 5, ItemManager::GetItem(kDraught));
        }
        if (c.accepted)
            Accepted(4, {0, 2, 0, 0});
        Drain(2);
        HandIn(c.choices);
        EXPECT_EQ(StateOf(), c.accepted ? std::optional<uint64_t>(4) : std::nullopt) << c.what;
        EXPECT_EQ(CountOf(kDraught), 5u) << c.what;
        EXPECT_EQ(CountOf(kFlatbread), 0u) << c.what;
        // Drained once for both checks, because a second drain would find the queue empty and the
        // error codes would be lost.
        std::vector<SharedPointer<NetworkPacket>> keep = Drain(2);
        const auto progress = SentOf<NetworkPacketQuestProgress>(keep);
        // Only a player who had the quest is told that it is still open. Without a record there is
        // no state to restore, and the error code is the only answer checked for.
        ASSERT_EQ(progress.size(), c.accepted ? 1u : 0u) << c.what << ": the client hears the quest is still open";
        if (c.accepted) {
            EXPECT_EQ(progress[0]->value, 4u) << c.what;
        }
        const auto codes = SentOf<NetworkPacketErrorCode>(keep);
        EXPECT_EQ(codes.size(), c.fullBags ? 1u : 0u) << c.what;
        if (!codes.empty()) {
            EXPECT_EQ(codes[0]->errorCode, 1100u) << c.what;
        }
    }
}


// The NPC the player talks to when it hands the quest in takes on the end's completion change for
// it and says one of the change's texts; an end for another species leaves it alone.
TEST_F(QuestRequestFlow, TheNpcThePlayerTalksToReactsToTheHandIn) {
    QuestNpcChange_t change;
    change.speciesId = 55;
    change.texts = {"Thanks"};
    auto otherSpecies = std::make_unique<QuestEndNpc>();
    // The key of completionChanges is the species the change applies to. The NPC has species 12,
    // so the entry for 13 does not match, while the entry for 0 below applies to any species. If
    // the wrong one were used, the NPC would show 56 instead of 55.
    otherSpecies->completionChanges[13] = QuestNpcChange_t{};
    otherSpecies->completionChanges[13].speciesId = 56;
    auto anySpecies = std::make_unique<QuestEndSameAsStart>();
    anySpecies->questId = kQuest;
    anySpecies->completionChanges[0] = change;
    definition->ends.push_back(std::move(otherSpecies));
    definition->ends.push_back(std::move(anySpecies));
    NpcInit_t init;
    init.id = 5001;
    init.speciesId = 12;
    SharedPointer<NPC_t> npc(new NPC_t(std::move(init)));
    ASSERT_TRUE(NPC_t::Register(npc));
    {
        LOCK lock(player->GetMutex());
        // The link between the hand-in and the NPC: the packet does not name an NPC, so the
        // reaction goes to the partner noted here, who must be registered to be found by id.
        player->npcPartnerId = npc->GetID();
        Bag(0, 0) = InventoryItem_t(kDraught, {}, 0, 3, ItemManager::GetItem(kDraught));
    }
    Accepted(4, {0, 2, 0, 0});
    Drain(2);
    HandIn({});
    ASSERT_EQ(StateOf(), 1u);
    std::vector<SharedPointer<NetworkPacket>> keep;
    const auto lines = SentOn<NetworkPacketChatMessage>(2, keep);
    ASSERT_EQ(lines.size(), 1u);
    // The text is a key made of the definition's id and the name in the change, not the plain
    // word.
    EXPECT_EQ(lines[0]->text, "Quest.100.Text.Thanks");
    EXPECT_EQ(lines[0]->senderId, npc->GetID());
    {
        LOCK lock(npc->GetMutex());
        // The change is kept on the NPC per character, so it belongs to this player's view and the
        // NPC's own species is not replaced. The index operator makes an empty entry if none
        // exists, hence the size check before the first element is read.
        const auto& changes = npc->views.PlayerChanges[player->characterId];
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].Key, "QuestCompleted");
        EXPECT_EQ(changes[0].SpeciesID, 55u);
    }
    // The registry of NPCs outlives the test, so the NPC has to be taken out by hand.
    NPC_t::Unregister(*npc);
}


// Sharing offers the quest to each member who may take it and tells the sharer every member's
// outcome by name; a member in no state to answer is reported busy.
TEST_F(QuestRequestFlow, SharingTellsTheSharerEachMembersOutcome) {
    Accepted(4, {0, 0, 0, 0});
    std::vector<SharedPointer<Player_t>> members;
    SharedPointer<Party> party(new Party(9001));
    // Ties both directions, the member to the party and the party to the member. The member's lock
    // is taken first and the party's inside it.
    auto join = [&](const SharedPointer<Player_t>& member) {
        LOCK lock(member->GetMutex());
        member->social.party = party;
        LOCK stripe(party->GetMutex());
        party->members[member->characterId].player = member;
    };
    join(player);
    struct Member {
        const char* name;
        std::optional<uint64_t> state;
        bool busy;
    };
    const std::vector<Member> cases = {{"Busy", std::nullopt, true},  {"Working", 4, false},
                                       {"Done", 1, false},           {"Tracking", 9, false},
                                       {"Fresh", std::nullopt, false}, {"Offered", 6, false}};
    for (size_t i = 0; i < cases.size(); ++i) {
        SharedPointer<Player_t> member = PlayerInWorld(20 + i, {});
        NameTestPlayer(*member, cases[i].name, 100, 0);
        {
            LOCK lock(member->GetMutex());
            // Each player has an own id for this server's quests. The sharer's key is 40/3 and the
            // member's is 40/7, so the state is filed under 7 and the offer has to be translated
            // to it.
            member->questState->questSourceId = 7; // the member's own source for this server's quests
            if (cases[i].state)
                member->questState->InsertAcceptedQuest({kGenerated, 7}, AcceptedQuest_t{{kGenerated, 7}, *cases[i].state, {}, {}, {}});
            if (cases[i].busy)
                member->presence.despawnCount = 1;
        }
        join(member);
        members.push_back(member);
    }
    Request(Network::ReceivedType::ShareQuest);
    std::vector<std::string> told;
    std::vector<SharedPointer<NetworkPacket>> keep;
    for (const NetworkPacketChatMessage* line : SentOn<NetworkPacketChatMessage>(2, keep))
        told.push_back(line->text);
    // A member who may take the quest yields one line, and a busy one gets a second line that says
    // so. Members with the quest active or completed yield only the line with that reason.
    // "Tracking", in state 9, yields no line at all, and the sharer is not listed either.
    EXPECT_EQ(told, (std::vector<std::string>{"ShareQuest|name=Busy", "ShareQuestBusy|name=Busy",
                                              "ShareQuestIsActive|name=Working", "ShareQuestIsCompleted|name=Done",
                                              "ShareQuest|name=Fresh", "ShareQuest|name=Offered"}));
    for (size_t i = 0; i < members.size(); ++i) {
        std::vector<uint64_t> offer;
        for (const auto& queue : InventoryTest::TakeSent(*members[i]))
            for (const NetworkPacketShareQuest* shared : SentOf<NetworkPacketShareQuest>(queue))
                offer.assign(shared->values.begin(), shared->values.end());
        const bool offered = std::string(cases[i].name) == "Fresh" || std::string(cases[i].name) == "Offered";
        // An offer carries the quest, the source as the receiving member knows it, and the
        // sharer's character id. For the members who are not offered the quest, the list has to
        // stay empty.
        const std::vector<uint64_t> want =
            offered ? std::vector<uint64_t>{kGenerated, 7, player->characterId} : std::vector<uint64_t>{};
        EXPECT_EQ(offer, want) << cases[i].name;
    }
    // The sharer joined the party too and has to be released with the others, since members and
    // party refer to each other.
    members.push_back(player);
    ReleaseSocial(members);
}


// A stored accepted quest, aborted, stays gone once the character is saved and the world opened
// again, as after a restart; before the abort it came back from the store.
class QuestAbortAcrossARestart : public FreshWorld {
protected:
    void SetUp() override {
        FreshWorld::SetUp();
        QuestRegistry::ResetForTests();
        File(MakeDefinition(kQuest));
        QuestRegistry::Tables_t& t = QuestRegistry::Tables();
        LOCK lock(t.generatedLock);
        t.generated[kGenerated].generatedId = kGenerated;
        t.generated[kGenerated].questId = kQuest;
    }
    void TearDown() override {
        QuestRegistry::ResetForTests();
        FreshWorld::TearDown();
    }
    // Makes a new player object each time, so what the test finds in it was read from the store
    // and not left over in memory. The account id is the one the test writes into the row.
    SharedPointer<Player_t> Load(uint64_t characterId) {
        SharedPointer<Player_t> player(new Player_t({}));
        player->account.accountId = 41;
        player->loginState = ELoginState::AccountLoggedIn;
        player->characterId = characterId;
        EXPECT_TRUE(Database::LoadPlayer(tables, player, true));
        return player;
    }
    void Save(const SharedPointer<Player_t>& player) {
        LOCK lock(player->GetMutex());
        // An ASSERT leaves only this function. A failed save is reported, but the calling test
        // goes on.
        ASSERT_EQ(Database::SavePlayer(tables, *player), EPlayerSave::Saved);
    }
};

TEST_F(QuestAbortAcrossARestart, AnAbortedQuestStaysGone) {
    Database::PlayersTable_t::Columns_t row{};
    std::get<Database::Columns::Players::AccountId>(row) = 41;
    std::get<Database::Columns::Players::Level>(row) = 1;
    std::get<Database::Columns::Players::PartyId>(row) = ~uint64_t(0);
    std::get<Database::Columns::Players::InteractionObjectId>(row) = ~uint64_t(0);
    std::get<Database::Columns::Players::Name>(row) = CaseInsensitiveString("Ann");
    uint64_t id = 0;
    {
        // The block ends the write transaction before the first load looks for the row.
        DatabaseWriteTransaction write;
        id = tables.players->Insert(write, std::move(row));
    }
    SharedPointer<Player_t> first = Load(id);
    QuestID_t key;
    {
        LOCK lock(first->GetMutex());
        // Asks the loaded player for its source id instead of assuming a number, because this
        // fixture does not set one.
        key = {kGenerated, first->questState->GetQuestSourceId()};
        first->questState->InsertAcceptedQuest(key, AcceptedQuest_t{key, 4, {}, {}, {}});
    }
    // Called after the block above has ended, since Save takes the player's lock itself.
    Save(first);
    Restart();

    SharedPointer<Player_t> second = Load(id);
    {
        LOCK lock(second->GetMutex());
        // Shows that saving and loading keep the quest at all. Without this check the last
        // expectation would also pass if the quest had never been stored.
        ASSERT_TRUE(second->questState->FindAcceptedQuest(key)) << "stored";
        Host<QuestRequestHost>::Get().AbortQuest(second, key, lock, false);
    }
    Save(second);
    Restart();

    // Loads a third object, as the second had the quest removed in memory and would prove nothing
    // about the store.
    SharedPointer<Player_t> third = Load(id);
    LOCK lock(third->GetMutex());
    EXPECT_FALSE(third->questState->FindAcceptedQuest(key)) << "gone after the restart";
}

} // namespace
