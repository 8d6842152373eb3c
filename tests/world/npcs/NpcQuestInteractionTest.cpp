// Quest interactions with an NPC: which entry a request starts or talks to, the cast it starts,
// its completion with and without a hand-out item, the species pass and the party share.
#include <gtest/gtest.h>

#include "items/InstanceData.h"
#include "items/Item.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "world/npcs/QuestInteractionRuntime.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainRecords.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/npcs/NpcTestSupport.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "world/npcs/NpcQuestInteraction.h"
#include "world/players/Party.h"
#include "world/players/Player.h"

namespace {

// Drives NPC_t::QuestInteract with a scripted quest runtime in place of the real one, then checks
// the player's current cast, the queued packets and the calls the runtime recorded. A request goes
// in through Request, which leaves a TickEventQuestInteraction in player->combat.currentCast or
// talks at once. The completion tests then run that event, or a hand-made one, and look at what
// was advanced. The fixture's tables start closed: a test opens a path by filling active,
// interactions, talks or species before it makes the request. Player state is read and changed
// under the player's mutex, which is released before QuestInteract is called.
constexpr uint64_t kSource = 11;
// All ones. As both halves of a key it asks for any quest, and in a begin-cast packet it is the
// target id of a cast that is not aimed at the NPC.
constexpr uint64_t kNo = ~uint64_t(0);
using Objective_t = std::pair<QuestID_t, uint16_t>;

// Answers from tables keyed by quest and objective, where a missing entry means no, and records
// the calls that tests count. The NPC argument is never looked at, so a refusal for distance,
// death or instance has to come from the code under test.
struct FakeQuestRuntime final : QuestInteractionRuntime {
    uint64_t GetQuestSourceId(const Player_t&) override { return kSource; }
    std::optional<OpenQuest_t> FindOpenQuest(const Player_t&, const QuestID_t& key) override {
        auto found = open.find(key);
        return found == open.end() ? std::nullopt : std::optional(found->second);
    }
    bool IsObjectiveActive(const Player_t&, const QuestID_t& key, uint16_t objective, bool) override {
        return active.count({key, objective}) != 0;
    }
    // The mapped value is the ability id to cast; no value means the player may not interact. An
    // id that no test data defines, such as 999, is a legal answer and leads to the default cast.
    std::optional<uint64_t> CanInteractWithNpc(Player_t&, const QuestID_t& key, uint16_t objective, NPC_t&,
                                               const std::string&, uint64_t) override {
        auto found = interactions.find({key, objective});
        return found == interactions.end() ? std::nullopt : std::optional(found->second);
    }
    // Defers an action even when it returns false, so a test can tell a deferred action that was
    // run from one that was dropped. The lambda copies the text because it runs after this call,
    // when the reference may no longer be valid.
    bool TalkTo(Player_t&, const QuestID_t& key, uint16_t objective, NPC_t&, const std::string& text, uint64_t,
                ActionParts&, DeferredActions& deferred) override {
        talked.emplace_back(key, objective);
        deferred.push_back([this, text] { deferredTexts.push_back(text); });
        return talks.count({key, objective}) != 0;
    }
    std::optional<Interaction_t> FindSpeciesInteraction(Player_t&, const QuestID_t&, uint16_t, NPC_t&,
                                                        ActionParts&) override {
        // Counted even when species is empty, so a test can prove that the species was not asked
        // for at all.
        ++speciesAsked;
        return species;
    }
    uint64_t GetHandOutItem(const Player_t&, const QuestID_t&, uint16_t, bool) override { return handOut; }
    Advance_t Interacted(Player_t& player, const QuestID_t& key, uint16_t objective, NPC_t&, const std::string* text,
                         uint64_t, ActionParts&, DeferredActions&) override {
        // A null text is how a species interaction differs from one made through an NPC entry,
        // which passes the entry's text; the last member records that difference.
        interacted.push_back({player.characterId, key, objective, text == nullptr});
        return advance;
    }
    void CollectNpcTexts(Player_t& player, const QuestID_t&, uint16_t, NPC_t&) override {
        collected.push_back(player.characterId);
    }

    struct Interacted_t {
        uint64_t characterId;
        QuestID_t key;
        uint16_t objective;
        bool species;
        friend bool operator==(const Interacted_t&, const Interacted_t&) = default;
    };
    // Erasing a key makes the quest one the player has not accepted; a present key with another
    // state makes it accepted but not open.
    std::map<QuestID_t, OpenQuest_t> open;
    std::set<Objective_t> active;
    std::map<Objective_t, uint64_t> interactions;
    std::set<Objective_t> talks;
    std::optional<Interaction_t> species;
    uint64_t handOut = 0;
    // The first flag says the objective advanced, which decides whether a hand-out item is kept.
    // The second asks for the party share and is set in the party test alone.
    Advance_t advance{true, false};
    std::vector<Objective_t> talked;
    std::vector<std::string> deferredTexts;
    std::vector<Interacted_t> interacted;
    std::vector<uint64_t> collected;
    int speciesAsked = 0;
};

// Records the target and ability of a completed cast instead of carrying it out, so the tests need
// no combat behind it.
struct RecordingCasts final : PlayerCastCompletionHost {
    void CompleteCast(const SharedPointer<CharacterBase>&, const SharedPointer<CharacterBase>& target,
                      const SharedPointer<const Ability>& ability) override {
        cast.emplace_back(target->GetID(), ability->id);
    }
    std::vector<std::pair<uint64_t, uint64_t>> cast;
};

class NpcQuestInteraction_f : public NpcWorld_f {
protected:
    void SetUp() override {
        NpcWorld_f::SetUp();
        // Cast time 0 selects the immediate path: ability 44 gives an event without a first delay,
        // while an undefined ability gives the 1500 default.
        ASSERT_TRUE(data.LoadAbilities(R"(<ability ID="44" Name="Pray" CastTime="0"><target Type="Hostile"/></ability>)"));
        player = MakePlayer(7, {0, 0, 0});
        NpcInit_t init;
        init.id = 0x5300;
        init.chunk = &chunk;
        init.terrain = terrain;
        // The player stands at the origin, so the distance is 25, inside the limit of 30 that the
        // refusal test crosses with 30.01.
        init.position = {0, 0, 25};
        // Quest 20: objectives 0 and 1 take part, 2 lacks the flags, 5 is beyond the quest.
        init.questInfo[20][0] = {0x04, 0, {}, "first"};
        init.questInfo[20][1] = {0x20, 1, {}, "second"};
        init.questInfo[20][2] = {0x01, 2, {}, "plain"};
        init.questInfo[20][5] = {0x04, 5, {}, "beyond"};
        init.questInfo[30][0] = {0x04, 0, {}, "other"};
        npc = SharedPointer<NPC_t>(new NPC_t(std::move(init)));
        ASSERT_TRUE(NPC_t::Register(npc));
        // The state comes first, then the number of objectives: with 3, quest 20 has objectives 0
        // to 2, which puts entry 5 outside. Quest 30 has state 4 and can still be started, so 0
        // and 4 both count as open, while the refusal test shows that 1 does not.
        quests.open[{20, kSource}] = {0, 3};
        quests.open[{30, kSource}] = {4, 1};
    }
    void TearDown() override {
        for (const SharedPointer<Player_t>& p : players) {
            LOCK lock(p->GetMutex());
            p->combat.currentCast = {}; // the event holds the player
            p->social.party = {};
            ClearSendQueues(*p);
        }
        // Frees the id 0x5300, which the next test's SetUp must be able to register again.
        NPC_t::Unregister(*npc);
        NpcWorld_f::TearDown();
    }

    // Adds the player to players, so that TearDown releases its cast and party and the party test
    // can enrol everyone in one loop. The inventory is filled under the lock, and the bag gives
    // hand-out items somewhere to go.
    SharedPointer<Player_t> MakePlayer(uint64_t id, VECTOR3<double> at) {
        SharedPointer<Player_t> p = MakeWorldPlayer(id, at);
        LOCK lock(p->GetMutex());
        p->InitializeInventory(true);
        p->inventory->bags[5].slots[0] = InventoryTest::Stack(InventoryTest::BagItem(50, 8), 1);
        players.push_back(p);
        return p;
    }
    // The returned pointer keeps the event alive, so a test can still complete a cast after the
    // player's current cast has been replaced.
    SharedPointer<TickEventQuestInteraction> CurrentCast() {
        LOCK lock(player->GetMutex());
        return SharedPointer<TickEventQuestInteraction>(player->combat.currentCast);
    }
    /// The packets of one class among `packets` (kept alive by the answer).
    template <class Packet>
    static std::vector<SharedPointer<Packet>> Of(const std::vector<SharedPointer<NetworkPacket>>& packets) {
        std::vector<SharedPointer<Packet>> found;
        for (const auto& packet : packets)
            if (dynamic_cast<Packet*>(packet.get()))
                found.push_back(SharedPointer<Packet>(packet));
        return found;
    }
    // The defaults name neither quest nor objective. 0xFFFF alone, with a quest named, still
    // leaves the objective open.
    void Request(QuestID_t key = {kNo, kNo}, uint16_t objective = 0xFFFF) {
        NPC_t::QuestInteract(player, npc->ID, key, objective);
    }

    // Members are destroyed in reverse order, so each ScopedHost goes before the fake it refers
    // to. Keep every fake declared above its host.
    FakeQuestRuntime quests;
    ScopedHost<QuestInteractionRuntime> questHost{quests};
    RecordingCasts casts;
    ScopedHost<PlayerCastCompletionHost> castHost{casts};
    // The chunk is built on these two mutexes and the NPC points at the chunk, so the order must
    // stay mutexes, chunk, NPC.
    SharedMutex entityStripe, blockStripe;
    TerrainRecords::ChunkContainer_t chunk{entityStripe, blockStripe};
    std::vector<SharedPointer<Player_t>> players;
    SharedPointer<Player_t> player;
    SharedPointer<NPC_t> npc;
};

// Entries are tried in quest and then objective order. Entries 2 and 5 of quest 20 are active and
// allowed here as well, so choosing one of them would show that the flag or range check was lost.
TEST_F(NpcQuestInteraction_f, AnyQuestStartsTheFirstEntryThatMayInteractWithTheDefaultCast) {
    // Quest 20 objective 0 is not active; objective 1 is and lets the player interact with an
    // ability nobody defined; quest 30's entry would too but comes later.
    quests.active = {{{20, kSource}, 1}, {{30, kSource}, 0}, {{20, kSource}, 2}, {{20, kSource}, 5}};
    quests.interactions = {{{{20, kSource}, 1}, 999}, {{{30, kSource}, 0}, 44},
                           {{{20, kSource}, 2}, 44}, {{{20, kSource}, 5}, 44}};
    Request();
    SharedPointer<TickEventQuestInteraction> cast = CurrentCast();
    ASSERT_TRUE(cast);
    EXPECT_EQ(cast->key, (QuestID_t{20, kSource}));
    EXPECT_EQ(cast->objective, 1);
    EXPECT_EQ(cast->interval, 1500);
    EXPECT_FALSE(cast->noFirstDelay);
    // Queue 0 carries the cast packets; notices, items and error codes are read from queue 2.
    // TakeSent also empties the queues, which the NothingSent check below relies on.
    auto begun = Of<NetworkPacketBeginCast>(InventoryTest::TakeSent(*player)[0]);
    ASSERT_EQ(begun.size(), 1u);
    EXPECT_EQ(begun[0]->abilityId, 3u);
    EXPECT_EQ(begun[0]->duration, 1500u);
    EXPECT_EQ(begun[0]->casterId, 7u);
    EXPECT_EQ(begun[0]->targetId, kNo);
    EXPECT_EQ(begun[0]->castId, 0xFFFFFFFFu);
    EXPECT_EQ(begun[0]->castFlags, 1);

    // A running cast holds back every NPC-entry interaction.
    Request();
    // The same pointer, not merely an equal cast: the second request neither replaced nor
    // restarted the event.
    EXPECT_EQ(CurrentCast(), cast);
    EXPECT_TRUE(InventoryTest::NothingSent(*player));

    // A known ability with cast time 0: aimed at the NPC, run at once.
    { LOCK lock(player->GetMutex()); player->combat.currentCast = {}; }
    // With objective 1 inactive, quest 20 has no usable entry left and the search goes on to quest
    // 30.
    quests.active.erase({{20, kSource}, 1});
    Request();
    cast = CurrentCast();
    ASSERT_TRUE(cast);
    EXPECT_EQ(cast->key, (QuestID_t{30, kSource}));
    EXPECT_TRUE(cast->noFirstDelay);
    // The event keeps an interval of 1 although the client is told a duration of 0.
    EXPECT_EQ(cast->interval, 1);
    begun = Of<NetworkPacketBeginCast>(InventoryTest::TakeSent(*player)[0]);
    ASSERT_EQ(begun.size(), 1u);
    EXPECT_EQ(begun[0]->abilityId, 44u);
    EXPECT_EQ(begun[0]->duration, 0u);
    EXPECT_EQ(begun[0]->targetId, npc->ID);
    EXPECT_EQ(begun[0]->castFlags, 64);
}

TEST_F(NpcQuestInteraction_f, NothingStartsForTheDeadTheAbsentOrThePlayerOutOfReach) {
    // Casting and talking are both permitted by the runtime, so each refusal below comes from the
    // one thing its case changes.
    quests.active = {{{20, kSource}, 0}};
    quests.interactions = {{{{20, kSource}, 0}, 44}};
    quests.talks = {{{20, kSource}, 0}};
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // The cases share this key; the last one overrides it with source 12, for which no quest
        // is open.
        QuestID_t key{20, kSource};
    } refused[] = {
        {"dead NPC", [&] { npc->HealthFraction = 0; }},
        {"dead player", [&] { LOCK lock(player->GetMutex()); player->vitals->health = 0; }},
        {"out of the world", [&] { player->loginState = ELoginState::LeavingWorld; }},
        {"beyond 30 units", [&] { npc->Position = {0, 0, 30.01}; }},
        {"another instance", [&] { npc->TerrainInstanceID = 3; }},
        {"a quest the player has not accepted", [&] { quests.open.erase({20, kSource}); }},
        {"a quest state that is not open", [&] { quests.open[{20, kSource}].state = 1; }},
        {"another source", [] {}, {20, 12}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        c.arrange();
        Request(c.key, 0);
        EXPECT_FALSE(CurrentCast());
        EXPECT_TRUE(quests.talked.empty());
        EXPECT_TRUE(InventoryTest::NothingSent(*player));
        // Undoes whatever the case changed, so that the next one starts from a state with a single
        // obstacle. A new case that changes something else needs its own reset here.
        npc->HealthFraction = 1;
        npc->Position = {0, 0, 25};
        npc->TerrainInstanceID = NPC_t::kNone;
        player->loginState = ELoginState::InWorld;
        // Held to the end of the iteration and released before the next arrange, which may lock
        // the same mutex.
        LOCK lock(player->GetMutex());
        player->vitals->health = 100;
        quests.open[{20, kSource}] = {0, 3};
    }
    NPC_t::QuestInteract(player, 0x9999, {20, kSource}, 0);
    EXPECT_FALSE(CurrentCast());
}

TEST_F(NpcQuestInteraction_f, TalkingNeedsTheQuestAndObjectiveNamedAndRunsItsDeferredActions) {
    quests.active = {{{20, kSource}, 1}};
    quests.talks = {{{20, kSource}, 1}};
    Request(); // any quest: no talk
    Request({20, kSource}, 0xFFFF);
    EXPECT_TRUE(quests.talked.empty());

    { LOCK lock(player->GetMutex()); player->combat.currentCast = SharedPointer<TickEvent>(new TickEventLambda(1, EFirstRun::AtOnce, 1, {})); }
    Request({20, kSource}, 1); // a running cast does not hold back talking
    EXPECT_EQ(quests.talked, (std::vector<Objective_t>{{{20, kSource}, 1}}));
    // The text of entry 1 of quest 20, which shows that the entry's own text reached TalkTo and
    // that the deferred action ran.
    EXPECT_EQ(quests.deferredTexts, std::vector<std::string>{"second"});

    quests.talks.clear(); // a talk that changes nothing drops what it deferred
    Request({20, kSource}, 1);
    EXPECT_EQ(quests.talked.size(), 2u);
    EXPECT_EQ(quests.deferredTexts.size(), 1u);
    EXPECT_EQ(quests.speciesAsked, 0) << "an NPC with quest entries never serves its species";
}

TEST_F(NpcQuestInteraction_f, CompletionAdvancesOnlyTheCurrentCastAndAlwaysEndsTheCastBar) {
    quests.active = {{{20, kSource}, 1}};
    quests.interactions = {{{{20, kSource}, 1}, 44}};
    Request();
    SharedPointer<TickEventQuestInteraction> cast = CurrentCast();
    ASSERT_TRUE(cast);
    InventoryTest::TakeSent(*player);

    // Runs the completion directly, without waiting 1500 or needing a tick loop.
    cast->DoTickAction();
    EXPECT_EQ(quests.interacted, (std::vector<FakeQuestRuntime::Interacted_t>{{7, {20, kSource}, 1, false}}));
    EXPECT_EQ(quests.collected, std::vector<uint64_t>{7});
    auto sent = InventoryTest::TakeSent(*player);
    ASSERT_EQ(Of<NetworkPacketAbortCast>(sent[0]).size(), 1u);
    auto notices = Of<NetworkPacketObjectID>(sent[2]);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]->objectId, npc->ID);
    EXPECT_EQ(notices[0]->header.type, 37);
    EXPECT_EQ(casts.cast, (std::vector<std::pair<uint64_t, uint64_t>>{{npc->ID, 44}}));

    // Replaced by another cast, or the player died: nothing advances, the bar still ends.
    { LOCK lock(player->GetMutex()); player->combat.currentCast = SharedPointer<TickEvent>(new TickEventLambda(1, EFirstRun::AtOnce, 1, {})); }
    cast->DoTickAction();
    { LOCK lock(player->GetMutex()); player->combat.currentCast = cast; player->vitals->health = 0; }
    // The event is the player's current cast again, so the player's death is the sole reason for
    // this refusal.
    EXPECT_FALSE(NPC_t::QuestInteract(npc, player, cast.get(), cast->key, cast->objective));
    cast->DoTickAction();
    EXPECT_EQ(quests.interacted.size(), 1u);
    // One abort from each of the two DoTickAction calls above; the direct QuestInteract call
    // between them sends none. Ending the bar therefore belongs to the event and not to
    // QuestInteract.
    EXPECT_EQ(Of<NetworkPacketAbortCast>(InventoryTest::TakeSent(*player)[0]).size(), 2u);

    cast->Cancel(); // the player's cast is this one: cleared
    EXPECT_FALSE(CurrentCast());
}

TEST_F(NpcQuestInteraction_f, AHandOutItemIsPlacedKeptOnlyOnAdvanceAndRefusedWhenItDoesNotFit) {
    quests.handOut = 40; // a defined item
    auto held = [&] {
        LOCK lock(player->GetMutex());
        uint16_t count = 0;
        for (const auto& bag : player->inventory->bags)
            for (const auto& slot : bag.slots)
                if (slot.id == 40)
                    count += slot.count;
        return count;
    };
    // Each completion needs a fresh event stored as the current cast, because QuestInteract
    // refuses an event that is not the player's current one.
    auto complete = [&] {
        SharedPointer<TickEvent> event(new TickEventQuestInteraction(0, player, npc, {}, {20, kSource}, 1));
        { LOCK lock(player->GetMutex()); player->combat.currentCast = event; }
        return NPC_t::QuestInteract(npc, player, event.get(), {20, kSource}, 1);
    };

    quests.advance = {false, false};
    EXPECT_FALSE(complete());
    EXPECT_EQ(held(), 0) << "the refused objective's item is taken back";

    quests.advance = {true, false};
    EXPECT_TRUE(complete());
    EXPECT_EQ(held(), 1);
    auto items = Of<NetworkPacketItem>(InventoryTest::TakeSent(*player)[2]);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0]->itemId, 40u);
    EXPECT_EQ(items[0]->bag, NetworkPacketItem::kLootRewardsBag);
    // The item carries its origin as instance data: one record with quest 20, source 11 and
    // objective 1.
    auto records = InventoryItem_t::DeserializeData(items[0]->instanceData);
    ASSERT_EQ(records.size(), 1u);
    auto* tag = dynamic_cast<InventoryItemQuestIDAndObjective*>(records[0].get());
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ((std::tuple{tag->questId, tag->sourceId, tag->objective}), (std::tuple{20u, kSource, 1u}));

    {
        LOCK lock(player->GetMutex()); // no room left anywhere, not even on the stack held
        for (auto& bag : player->inventory->bags)
            for (auto& slot : bag.slots)
                if (slot.IsEmpty() || slot.id == 40)
                    slot = InventoryTest::Stack(InventoryTest::Define(301, new ItemDefault), 1);
    }
    // Two completions have asked so far, one refused and one advanced, and the count must stay at
    // 2.
    const size_t asked = quests.interacted.size();
    EXPECT_FALSE(complete());
    EXPECT_EQ(quests.interacted.size(), asked) << "the objective is not asked without the item";
    auto errors = Of<NetworkPacketErrorCode>(InventoryTest::TakeSent(*player)[2]);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->errorCode, 1100u);
}

TEST_F(NpcQuestInteraction_f, AnNpcWithoutEntriesServesItsSpeciesEvenOverARunningCast) {
    npc->QuestInfo.clear();
    quests.species = QuestInteractionRuntime::Interaction_t{{40, kSource}, 2, 999};
    SharedPointer<TickEvent> running(new TickEventLambda(1, EFirstRun::AtOnce, 1, {}));
    { LOCK lock(player->GetMutex()); player->combat.currentCast = running; }
    Request();
    SharedPointer<TickEventQuestInteraction> cast = CurrentCast();
    ASSERT_TRUE(cast);
    EXPECT_EQ(cast->key, (QuestID_t{40, kSource}));
    EXPECT_EQ(cast->objective, 2);

    // Opened after the request: starting the species cast did not need an open quest, and the
    // entry is put in place for the completion.
    quests.open[{40, kSource}] = {0, 3};
    EXPECT_TRUE(NPC_t::QuestInteract(npc, player, cast.get(), cast->key, cast->objective));
    EXPECT_EQ(quests.interacted, (std::vector<FakeQuestRuntime::Interacted_t>{{7, {40, kSource}, 2, true}}));
}

TEST_F(NpcQuestInteraction_f, ThePartyShareReachesMembersOnTheTerrainWithinFortyUnits) {
    SharedPointer<Party> party(new Party(5));
    // Distance is taken from the completing player at the origin. Player 8 at exactly 40 is in and
    // player 9 at 40.01 is out; from the NPC at z 25, player 8 would be about 47 away. Player 10
    // is near, but on another terrain.
    SharedPointer<Player_t> atEdge = MakePlayer(8, {40, 0, 0});
    SharedPointer<Player_t> beyond = MakePlayer(9, {0, 0, -40.01});
    SharedPointer<Player_t> elsewhere = MakePlayer(10, {1, 0, 0});
    elsewhere->positionRecord->terrain = MakeFlatTerrain(false);
    // players also holds player 7 from SetUp, so the completing player is a member too.
    for (const SharedPointer<Player_t>& p : players) {
        party->members[p->characterId].player = p;
        LOCK lock(p->GetMutex());
        p->social.party = party;
    }
    quests.advance = {true, true};
    SharedPointer<TickEvent> event(new TickEventQuestInteraction(0, player, npc, {}, {20, kSource}, 1));
    { LOCK lock(player->GetMutex()); player->combat.currentCast = event; }
    EXPECT_TRUE(NPC_t::QuestInteract(npc, player, event.get(), {20, kSource}, 1));
    std::vector<uint64_t> advanced;
    for (const auto& record : quests.interacted)
        advanced.push_back(record.characterId);
    // The completing player comes first, and nobody is advanced twice although player 7 is also in
    // the party.
    EXPECT_EQ(advanced, (std::vector<uint64_t>{7, 8}));
    EXPECT_EQ(quests.collected, (std::vector<uint64_t>{7, 8}));
    EXPECT_EQ(Of<NetworkPacketObjectID>(InventoryTest::TakeSent(*atEdge)[2]).size(), 1u);
}

} // namespace
