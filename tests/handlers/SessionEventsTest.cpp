// The client's session events (one action per packet), its latency report, and its movement
// reports, which go to the movement check and move nobody while that check is a stand-in.
#include "handlers/SessionEvents.h"

#include <gtest/gtest.h>

#include "terrain/TerrainHandle.h"
#include "terrain/TerrainEffect.h"

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Settings.h"
#include "core/TickEvent.h"
#include "items/Item.h"
#include "terrain/TerrainViewers.h"
#include "terrain/TerrainPlayerHost.h"
#include "tests/terrain/TestItem.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "world/npcs/Npc.h"
#include "world/npcs/NpcDealings.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "world/players/PlayerRepair.h"
#include "world/players/ScenarioNoticeHost.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/SocialPackets.h"
#include "physics/MovementCheck.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/players/Chat.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Player.h"

namespace {

using Bytes = std::vector<uint8_t>;
using InventoryTest::TakeSent;

// Packs each code into four bytes, high byte first, the layout the event packet is read in: 300 is
// 0x012C and becomes 0, 0, 1, 44. The codes keep their order, which the tests on lists of several
// codes depend on.
Bytes Codes(std::initializer_list<uint32_t> codes) {
    Bytes out;
    for (uint32_t c : codes)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(c >> shift));
    return out;
}

// Moves nobody and only notes what it was asked to do. The prefix tells which of the two overrides
// ran and the counter tells which report arrived; both write to one vector, so the order between
// the two kinds is kept as well.
struct RecordingMovementCheck final : MovementCheckHost {
    std::vector<std::string> calls;
    void SetPlayerPosition(const SharedPointer<CharacterBase>&, const NetworkPacketPlayerPositionReceive& report) override {
        calls.push_back("terrain " + std::to_string(report.positionCounter));
    }
    void SetPlayerUniversePosition(const SharedPointer<CharacterBase>&,
                                   const NetworkPacketPlayerUniversePositionReceive& report) override {
        calls.push_back("universe " + std::to_string(report.positionCounter));
    }
};

// Gives each test a player who is already in the world and a second one who serves as enemy or
// quest sharer. A test feeds a packet in through FromClient, then looks at the player's state and
// at what TakeSent finds in the send queues.
struct SessionEvents : ::testing::Test {
    SharedPointer<Player_t> player{new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t))};
    SharedPointer<Player_t> opponent{new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t))};

    // The handlers have to be registered before a packet's job runs. Tests rely on the values set
    // here: the id 12 comes back in the scenario notice, the name Ann in the greeting and in the
    // quest answers.
    SessionEvents() {
        RegisterSessionEventHandlers();
        player->characterId = 12;
        player->loginState = ELoginState::InWorld;
        LOCK lock(player->GetMutex());
        player->nameRecord->name = "Ann";
        player->vitals->maxHealth = 100;
        player->vitals->health = 100;
    }
    ~SessionEvents() override {
        LOCK lock(player->GetMutex());
        // The threat entries are keyed by the opponent's raw address, so they are removed while
        // both players still exist.
        player->threat.clear();
        lock.Unlock();
        // A spawn queues the sending of the character's info; dropped with the queue, it cannot
        // fill the send queue after it was emptied here (its packets would keep the player alive).
        JobManager::Stop();
        TakeSent(*player);
    }
    // Plays the arrival of one packet of class P: the header carries the type and the payload
    // size, the payload is read in, and the job runs at once on the calling thread, so its effects
    // can be checked on the next line. The function returns void because ASSERT_TRUE needs that; a
    // payload that cannot be read ends this helper before the job runs, not the test that called
    // it.
    template <class P> void FromClient(int32_t type, const Bytes& payload) {
        SharedPointer<NetworkPacket> packet(new P(SharedPointer<NetworkPeer>(player), ReceivedHeader(type, payload.size())));
        ASSERT_TRUE(packet->FillReceived(0, payload));
        // Set before the job runs, so the job can get an owning pointer to its own packet.
        packet->self = packet;
        packet->DoJob();
    }
    // The chat lines the player was sent since the last call.
    std::vector<std::string> ChatLines() {
        std::vector<std::string> out;
        // Kept in a local because the line pointers below point into packets that these queues
        // own. Taking them also empties the player's queues, so a second call returns only newer
        // lines.
        const auto sent = TakeSent(*player);
        for (const auto& queue : sent)
            for (const NetworkPacketChatMessage* line : SentOf<NetworkPacketChatMessage>(queue))
                out.push_back(line->text);
        return out;
    }
};

// Each row starts from a player despawned exactly once, so the despawn count afterwards shows
// whether a spawn ran: 0 if it did, 1 if it did not. For the codes 5, 2, 0 the 5 is skipped, the 2
// spawns and takes the count to 0, and the log out behind it is not reached, so the state stays
// InWorld.
TEST_F(SessionEvents, OnePacketCausesAtMostOneAction) {
    struct Case {
        const char* what;
        Bytes codes;
        // Any value other than kNone makes the player a visitor from another server, whose log out
        // leaves the state here untouched.
        uint64_t homeId;
        ELoginState wantState;
        // The count left after the packet, including the one despawn made before it.
        uint32_t wantDespawns;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"log out", Codes({0}), Player_t::kNone, ELoginState::LeavingWorld, 1},
             {"disconnect", Codes({1}), Player_t::kNone, ELoginState::Gone, 1},
             {"a visitor's log out is its home server's", Codes({0}), 77, ELoginState::InWorld, 1},
             {"unknown codes are skipped, the spawn acts and ends the list", Codes({5, 2, 0}), Player_t::kNone,
              ELoginState::InWorld, 0},
             {"the log out first", Codes({0, 2}), Player_t::kNone, ELoginState::LeavingWorld, 1},
             {"nothing known", Codes({5, 20000}), Player_t::kNone, ELoginState::InWorld, 1},
         }) {
        // All rows share one player, so what the row before changed is set again here.
        player->loginState = ELoginState::InWorld;
        player->homeId = c.homeId;
        {
            LOCK lock(player->GetMutex());
            // Without this reset the despawn count of the row before would be carried over, and
            // Despawn would not bring it to exactly 1.
            player->presence = {};
            Player_t::Despawn(player, 1);
        }
        FromClient<NetworkPacketEventReceive>(25, c.codes);
        EXPECT_EQ(player->loginState.load(), c.wantState) << c.what;
        LOCK lock(player->GetMutex());
        EXPECT_EQ(player->presence.despawnCount, c.wantDespawns) << c.what;
    }
    player->homeId = Player_t::kNone;
}

TEST_F(SessionEvents, OnlyTheFirstSpawnOfASessionGreets) {
    {
        LOCK lock(player->GetMutex());
        Player_t::Despawn(player, 1);
    }
    player->accountRank = 2; // a game master's name is marked, and the mark escaped
    // The greeting is the one of the language the client logged in with, in any letter case.
    const WelcomeMessages before = ServerSettings::Welcome();
    // Added in lower case while the client reports "DE" below, so the greeting is found only if
    // the lookup ignores letter case.
    ServerSettings::Welcome().Add("de", "Willkommen");
    {
        LOCK lock(player->GetMutex());
        player->links.clientString = "DE";
    }
    FromClient<NetworkPacketEventReceive>(25, Codes({2}));
    // The settings are shared by the whole process. They are put back before the first assertion
    // that could leave the test early, so a failure here does not carry the German greeting into
    // other tests.
    ServerSettings::Welcome() = before;
    const std::vector<std::string> first = ChatLines();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], "Willkommen");
    // The mark is <GM>, with < sent as %4 and > as %5. The | and = that divide the message into
    // key, parameter name and value stay as they are; only the value is escaped.
    EXPECT_EQ(first[1], "IS_ONLINE|name=%4GM%5Ann");
    // The same code again in the same session: neither the welcome nor the online line may be
    // repeated.
    FromClient<NetworkPacketEventReceive>(25, Codes({2}));
    EXPECT_TRUE(ChatLines().empty());
}

// The percent sign introduces every escape and is itself escaped, as %0. Text that already looks
// like an escape must therefore survive: "%1" becomes "%01". In "a=b%" the = becomes %1, and
// escaping % in a later pass over that result would wrongly give "a%01b%0".
TEST(MessageParameters, SpecialCharactersAreEscapedOnce) {
    struct Case {
        const char* text;
        const char* want;
    };
    for (const Case& c : {Case{"a=b%", "a%1b%0"}, Case{"%1", "%01"}, Case{"?|<>", "%2%3%4%5"}, Case{"plain", "plain"}})
        EXPECT_EQ(Chat::EscapeMessageParameter(c.text), c.want) << c.text;
}

TEST_F(SessionEvents, ARespawnOfAFighterIsRefused) {
    {
        LOCK lock(player->GetMutex());
        // One entry in the threat table is enough to count as fighting; indexing creates it.
        player->threat[opponent.get()].threat = 1;
    }
    FromClient<NetworkPacketEventReceive>(25, Codes({300}));
    const auto sent = TakeSent(*player);
    // The size is asserted before front() is used, since front() on an empty queue is undefined.
    ASSERT_EQ(sent[2].size(), 1u);
    auto* refusal = dynamic_cast<NetworkPacketErrorCode*>(sent[2].front().get());
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->errorCode, 1200u);
}

TEST_F(SessionEvents, TheLatencyReportIsAnsweredAndKeptAtMost500) {
    for (const auto& [reported, kept] : {std::pair<uint64_t, uint32_t>{120, 120}, {800, 500}}) {
        // The braces make a vector with the single byte 28, the event's code; parentheses would
        // make 28 zero bytes. The eight bytes of the reported latency follow, high byte first, so
        // 800 ends in 3, 32.
        Bytes payload{28};
        for (int shift = 56; shift >= 0; shift -= 8)
            payload.push_back(uint8_t(reported >> shift));
        FromClient<NetworkPacketCharacterEvent>(43, payload);
        // Taken anew in each round, so the single answer expected below belongs to this report and
        // not to the one before.
        const auto sent = TakeSent(*player);
        ASSERT_EQ(sent[2].size(), 1u) << reported;
        auto* answer = dynamic_cast<NetworkPacketEventSend*>(sent[2].front().get());
        ASSERT_TRUE(answer) << reported;
        EXPECT_EQ(answer->eventId, 3u);
        LOCK lock(player->GetMutex());
        // 120 lies under the limit and is kept as reported; 800 is cut to 500.
        EXPECT_EQ(player->movement.reportedLatencyMs, kept) << reported;
    }
}

// A member's answer to a shared quest reaches the sharer with the member's name, when the
// sharer is online; the member's own request accepts the quest.
TEST_F(SessionEvents, SharedQuestAnswersReachTheSharer) {
    // The same id as the last byte of the payloads below, which is how the answer finds its
    // sharer.
    opponent->characterId = 31;
    {
        LOCK lock(opponent->GetMutex());
        opponent->nameRecord->name = "Sharer";
    }
    // The sharer is looked up among the online players, so without this the answers would be
    // dropped as in the last step of the test. The list outlives the test, hence the removal
    // further down.
    OnlinePlayers::AddOnlinePlayer(opponent);
    for (const auto& [code, key] : std::initializer_list<std::pair<uint8_t, std::string>>{
             {24, "ShareQuestAccepted|name=Ann"}, {25, "ShareQuestDeclined|name=Ann"}, {26, "ShareQuestBusy|name=Ann"}}) {
        // One byte of event code, then the sharer's character id in eight bytes, high byte first.
        Bytes payload{code, 0, 0, 0, 0, 0, 0, 0, 31};
        FromClient<NetworkPacketCharacterEvent>(43, payload);
        std::vector<std::string> lines;
        for (const auto& queue : TakeSent(*opponent))
            for (const NetworkPacketChatMessage* line : SentOf<NetworkPacketChatMessage>(queue))
                lines.push_back(line->text);
        // Comparing whole vectors also demands that exactly one line arrived. The name in it is
        // that of the answering player, not of the sharer.
        EXPECT_EQ(lines, std::vector<std::string>{key});
    }
    OnlinePlayers::RemoveOnlinePlayer(*opponent);
    FromClient<NetworkPacketCharacterEvent>(43, Bytes{24, 0, 0, 0, 0, 0, 0, 0, 31}); // gone: dropped
    EXPECT_TRUE(InventoryTest::NothingSent(*opponent));
}

TEST_F(SessionEvents, MovementReportsGoToTheMovementCheck) {
    RecordingMovementCheck check;
    // Installs the recorder for the length of this scope. It is declared after the recorder, so it
    // is destroyed first and the host never points to a dead object.
    ScopedHost<MovementCheckHost> installed{check};
    Bytes terrain(57, 0);
    terrain[51] = 7; // the position counter's low byte
    FromClient<NetworkPacketPlayerPositionReceive>(9, terrain);
    FromClient<NetworkPacketPlayerPositionReceive>(10, terrain); // another type of the same class: nothing
    Bytes universe(229, 0);
    // The low byte of the position counter again, which lies further back in this longer report.
    universe[219] = 8;
    FromClient<NetworkPacketPlayerUniversePositionReceive>(82, universe);
    // Two entries and no more: had the report of type 10 been passed on, "terrain 7" would stand
    // here twice.
    EXPECT_EQ(check.calls, (std::vector<std::string>{"terrain 7", "universe 8"}));
}

TEST_F(SessionEvents, TheAbortEndsTheRunningChannels) {
    // The test keeps its own pointer, so it can still ask the event whether it has finished after
    // the player's list has let go of it.
    SharedPointer<TickEvent> channel(
        new TickEventLambda(5, EFirstRun::AfterInterval, 500, [](TickEventLambda&, TIME) { return true; }));
    {
        LOCK lock(player->GetMutex());
        player->combat.channelledTicks = {channel};
    }
    FromClient<NetworkPacketEventReceive>(25, Codes({20}));
    EXPECT_TRUE(channel->IsFinished());
    LOCK lock(player->GetMutex());
    EXPECT_TRUE(player->combat.channelledTicks.empty());
}

// The ends of a player's model uses: the spot it holds (500), the storage it sees (501), the ship
// status display (502); each code lets go of its own tie only.
TEST_F(SessionEvents, ModelUsesEndEachByItsCode) {
    const SharedPointer<Terrain> terrain = MakeFlatTerrain(false);
    RouteTerrainJobs(*terrain, [](const SharedPointer<QueueJob>&) {}); // the spot's announcement is not looked at
    // Three different positions, so that ending one use cannot pass for ending another.
    const TerrainModelPosition_t seat{4, 5, 60, 0}, chest{8, 9, 60, 0}, display{1, 1, 60, 0};
    const SharedPointer<Item> seatItem = TestItem(862, Item::TypeModel);
    const WeakPointer<Player_t> weak(player);
    // Identifies the player by owner key and asks through a weak pointer whether it still exists,
    // so holding the spot does not keep the player alive.
    const TerrainRecords::ModelInteractor_t me{weak.OwnerKey(), [weak] { return !weak.Expired(); }, player->characterId, false};
    // Four times -1 is the value a position has when the player is not using it.
    const TerrainModelPosition_t none{-1, -1, -1, -1};
    struct Case {
        uint32_t code;
        bool seatFreed, chestClosed, displayLeft;
    };
    for (const Case& c : {Case{500, true, false, false}, Case{501, false, true, false}, Case{502, false, false, true}}) {
        // Frees the seat before every row. It is always still taken from the row before: codes 501
        // and 502 leave it held, and after code 500 the check below takes it again itself.
        StopInteractingWithModel(*terrain, seat, me, 0, false, TerrainRecords::kOpenWorld);
        ASSERT_EQ(StartInteractingWithModel(*terrain, seat, me, 1, seatItem, TerrainRecords::kOpenWorld), 0) << c.code;
        // The viewer added for code 500 is still there when the row for 501 adds the same player
        // again, so closing the chest has to leave no trace of either.
        AddModelViewer(*terrain, chest, player.get(), weak, TerrainRecords::kOpenWorld);
        {
            LOCK lock(player->GetMutex());
            player->positionRecord->terrain = terrain;
            player->SetInteractionBlock(seat, 0);
            player->movement.usedModelPosition = chest;
            player->movement.secondModelPosition = display;
        }
        FromClient<NetworkPacketEventReceive>(25, Codes({c.code}));
        // A freed spot can be taken again; a held one cannot.
        EXPECT_EQ(StartInteractingWithModel(*terrain, seat, me, 1, seatItem, TerrainRecords::kOpenWorld) == 0, c.seatFreed)
            << c.code;
        // An empty viewer list means the chest was closed on the terrain's side; the positions
        // checked below are the player's own side of the same ties, and both have to agree.
        EXPECT_EQ(TerrainViewers::ModelViewers(*terrain, chest, TerrainRecords::kOpenWorld).empty(), c.chestClosed) << c.code;
        LOCK lock(player->GetMutex());
        EXPECT_EQ(player->positionRecord->interactionBlock == none, c.seatFreed) << c.code;
        EXPECT_EQ(player->movement.usedModelPosition == none, c.chestClosed) << c.code;
        EXPECT_EQ(player->movement.secondModelPosition == none, c.displayLeft) << c.code;
        player->positionRecord->terrain = {};
    }
}

TEST_F(SessionEvents, ReplacingInAnInstanceIsRefusedInCombatAndNothingOutsideOne) {
    {
        LOCK lock(player->GetMutex());
        player->threat[opponent.get()].threat = 1;
    }
    // Combat is checked before the instance: the player has no terrain and no instance yet, and is
    // still answered with the error.
    FromClient<NetworkPacketEventReceive>(25, Codes({800}));
    auto sent = TakeSent(*player);
    ASSERT_EQ(sent[3].size(), 1u);
    auto* refusal = dynamic_cast<NetworkPacketErrorCode*>(sent[3].front().get());
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->errorCode, 1200u);
    {
        LOCK lock(player->GetMutex());
        // Out of combat and on a terrain, but with no instance id, so the code has nothing to act
        // on and sends nothing.
        player->threat.clear();
        player->positionRecord->terrain = MakeFlatTerrain(false);
    }
    FromClient<NetworkPacketEventReceive>(25, Codes({800}));
    EXPECT_TRUE(InventoryTest::NothingSent(*player));
    // Inside an instance the teleport's refusal is answered: here the player drives something.
    {
        LOCK lock(player->GetMutex());
        player->positionRecord->terrainInstanceId = 5;
        SetTestInteractionObject(*player, 99, 1);
    }
    FromClient<NetworkPacketEventReceive>(25, Codes({800}));
    sent = TakeSent(*player);
    ASSERT_EQ(sent[3].size(), 1u);
    // Fetched again because the assignment to sent released the packet the pointer referred to
    // before.
    refusal = dynamic_cast<NetworkPacketErrorCode*>(sent[3].front().get());
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->errorCode, 703u);
    LOCK lock(player->GetMutex());
    SetTestInteractionObject(*player, Player_t::kNone, 0);
    player->positionRecord->terrainInstanceId = Player_t::kNone;
    player->positionRecord->terrain = {};
}

TEST_F(SessionEvents, TheScenarioNoticeGoesToTheQuestObjectives) {
    struct RecordingNotices final : ScenarioNoticeHost {
        void ScenarioNotice(const SharedPointer<Player_t>& p) override { heard.push_back(p->characterId); }
        std::vector<uint64_t> heard;
    } notices;
    // Declared after the recorder, so it is uninstalled before the recorder is destroyed.
    ScopedHost<ScenarioNoticeHost> installed{notices};
    FromClient<NetworkPacketEventReceive>(25, Codes({900}));
    // The braces hold one element, the player's id 12, so the notice must be heard exactly once.
    EXPECT_EQ(notices.heard, std::vector<uint64_t>{12});
}

TEST_F(SessionEvents, ASeenTerrainEffectIsMarkedOnlyWhenItWasAnnouncedAndStillExists) {
    // 70 was announced and exists; 71 exists but was never announced; 72 was announced but is gone.
    auto shownEffect = SharedPointer<TerrainEffect>(new TerrainEffect(70));
    auto unannounced = SharedPointer<TerrainEffect>(new TerrainEffect(71));
    const SpaceLocationKey where{{5, 5, 5}, 5};
    TerrainEffect::Register(shownEffect, where, 5, {0, 0}, 1);
    TerrainEffect::Register(unannounced, where, 5, {0, 0}, 1);
    {
        LOCK lock(player->GetMutex());
        // An entry in this map is what makes an effect announced. 72 gets one without ever being
        // registered, which is the state of an effect that has ended since.
        player->terrainState.shownTerrainEffects[70] = ShownTerrainEffect_t{};
        player->terrainState.shownTerrainEffects[72] = ShownTerrainEffect_t{};
    }
    // Taken before the notices, as the lower bound for the time of the contact they begin.
    const TIME before = TIME::Now();
    for (uint8_t id : {71, 70, 72})
        FromClient<NetworkPacketSeenTerrainEffect>(94, Bytes{0, 0, 0, 0, 0, 0, 0, id});
    // The register of effects is shared, so both are removed before the assertion below that could
    // end the test early.
    UnregisterEffect(70, where, 5, {0, 0}, 1);
    UnregisterEffect(71, where, 5, {0, 0}, 1);
    LOCK lock(player->GetMutex());
    const auto& shown = player->terrainState.shownTerrainEffects;
    EXPECT_EQ(shown.size(), 2u) << "the unannounced effect is not taken in";
    EXPECT_TRUE(shown.at(70).seen);
    EXPECT_FALSE(shown.at(72).seen) << "a notice about an effect that is gone changes nothing";
    const auto& contacts = player->terrainState.terrainEffectContacts;
    ASSERT_EQ(contacts.size(), 1u) << "the contact begins with the seen notice, for the live effect only";
    EXPECT_GE(contacts.at(70).lastContact.ticks, before.ticks);
    EXPECT_FALSE(contacts.at(70).ended);
}

// 604 repairs at the vendor what its repair types cover, 600 every worn stack, 602 the worn
// equipment with materials from the bags (none here: error 1001).
TEST_F(SessionEvents, RepairCodesReachTheirRepairs) {
    // The three codes run one after another on the same player, and each step builds on the
    // durability the one before left behind.
    InventoryTest::SetUpInventory(*player, 10);
    auto piece = [](uint64_t id, const char* type) {
        auto* item = new ItemDefault;
        item->durability = 10; // 500 points
        item->repairWith = {type};
        item->sellPrice = 100;
        return InventoryTest::Define(id, item);
    };
    // A single piece worn down to 100 of its 500 points, so a full repair and no repair are easy
    // to tell apart.
    auto worn = [](const SharedPointer<const Item>& item) {
        InventoryItem_t stack(item->id, {}, 0, 1, item);
        PlayerRepair::WriteDurability(stack, 100);
        return stack;
    };
    const SharedPointer<const Item> armour = piece(110, "Metal"), cloth = piece(111, "Fabric");
    WorldNpcDealings dealings;
    ScopedHost<NpcDealingsHost> dealingsHost{dealings};
    NpcInit_t init;
    // The same id as npcPartnerId below; the vendor is registered so that it can be found by it.
    init.id = 0x5200;
    SharedPointer<NPC_t> vendor(new NPC_t(std::move(init)));
    SharedPointer<AI_Base> ai(new AI_Base);
    ai->repairs = {"Metal"};
    vendor->AI = ai;
    ASSERT_TRUE(NPC_t::Register(vendor));
    // Takes the player's lock itself, so it is called only where the test does not hold it.
    auto durability = [&](uint8_t bag, uint16_t slot) {
        LOCK lock(player->GetMutex());
        return PlayerRepair::CurrentDurability(InventoryTest::Slot(*player, bag, slot));
    };
    {
        LOCK lock(player->GetMutex());
        player->npcPartnerId = 0x5200;
        player->inventory->currencies[""] = 10000;
        InventoryTest::Slot(*player, 7, 0) = worn(armour);
        InventoryTest::Slot(*player, 7, 1) = worn(cloth);
    }
    // The vendor repairs only Metal: the armour goes from 100 to 500, the cloth stays at 100.
    FromClient<NetworkPacketEventReceive>(25, Codes({604}));
    EXPECT_EQ(durability(7, 0), 500u);
    EXPECT_EQ(durability(7, 1), 100u) << "not a repair type of the vendor";
    // The vendor's repair types do not limit this code, so the cloth that 604 passed over is now
    // restored.
    FromClient<NetworkPacketEventReceive>(25, Codes({600}));
    EXPECT_EQ(durability(7, 1), 500u);
    {
        LOCK lock(player->GetMutex());
        // Placed only now, in the bag that code 602 works on, so the two repairs before could not
        // have restored it.
        InventoryTest::Slot(*player, 6, 0) = worn(armour);
    }
    // Throws away what the first two repairs sent, so the errors collected below come from code
    // 602 alone.
    TakeSent(*player);
    FromClient<NetworkPacketEventReceive>(25, Codes({602}));
    std::vector<uint32_t> errors;
    const auto sent = TakeSent(*player);
    for (auto* e : SentOf<NetworkPacketErrorCode>(sent[2]))
        errors.push_back(e->errorCode);
    EXPECT_EQ(errors, std::vector<uint32_t>{1001});
    // A refused repair leaves the piece as worn as it was.
    EXPECT_EQ(durability(6, 0), 100u);
    // The register of NPCs outlives the test, so the vendor is taken out again.
    NPC_t::Unregister(*vendor);
}

} // namespace
