// What a player sees of an NPC and how it talks to one: the info packet (type 35) with its quest
// entries, rumours and recommendations, the per-player appearance and attitude changes (type 78),
// and conversations.
#include <gtest/gtest.h>

#include <map>

#include "net/PlayerNetworkData.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainRecords.h"
#include "net/packets/CharacterInfoPackets.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/WireBytes.h"
#include "tests/world/characters/TestCharacters.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/npcs/NpcTestSupport.h"
#include "tests/world/players/SentPackets.h"
#include "world/npcs/NpcQuestHosts.h"
#include "world/players/Player.h"

namespace {

// Answers from plain maps that each test fills in. A key that is absent gives an empty list, an
// empty optional or null, so a test sets up just the quests it needs.
struct FakeQuestDefinitions final : NpcQuestDefinitionHost {
    std::vector<uint64_t> GetLinkedQuests(uint64_t questId, uint16_t role, uint16_t index) override {
        auto found = links.find({questId, role, index});
        return found == links.end() ? std::vector<uint64_t>{} : found->second;
    }
    std::optional<uint64_t> GetDefinitionId(uint64_t generatedId) override {
        auto found = generated.find(generatedId);
        return found == generated.end() ? std::nullopt : std::optional<uint64_t>(found->second);
    }
    // The pointer leads into the map itself. It stays good while other entries are added, but not
    // after its entry is erased or the whole map is assigned anew.
    const NpcQuestDefinition_t* GetDefinition(uint64_t definitionId) override {
        auto found = definitions.find(definitionId);
        return found == definitions.end() ? nullptr : &found->second;
    }
    // Returns the whole list whatever the terrain or centre, so sorting out by distance, tags and
    // definition is left to the code under test. The counter shows whether a search was made or a
    // cached answer used.
    std::vector<NpcPlacedQuest_t> GetPlacedQuestsNear(const Terrain&, VECTOR2<int64_t> centre) override {
        ++placementSearches;
        lastCentre = centre;
        return placed;
    }
    std::map<std::tuple<uint64_t, uint16_t, uint16_t>, std::vector<uint64_t>> links;
    std::map<uint64_t, uint64_t> generated; // generated id → definition id
    std::map<uint64_t, NpcQuestDefinition_t> definitions;
    std::vector<NpcPlacedQuest_t> placed;
    int placementSearches = 0;
    VECTOR2<int64_t> lastCentre{0, 0};
};

// The player argument is ignored throughout: the object holds the progress of a single player, and
// records which quests it was asked to report on.
struct FakeQuestProgress final : NpcQuestProgressHost {
    std::optional<NpcAcceptedQuest_t> FindAcceptedQuest(Player_t&, uint64_t generatedId) override {
        auto found = accepted.find(generatedId);
        return found == accepted.end() ? std::nullopt : std::optional<NpcAcceptedQuest_t>(found->second);
    }
    bool HasCompletedQuest(Player_t&, uint64_t definitionId) override { return completed.count(definitionId) != 0; }
    // An empty set of ids gives false, since there is nothing that could have been completed.
    bool HasCompletedAnyQuest(Player_t&, const std::set<uint64_t>& ids) override {
        for (uint64_t id : ids)
            if (completed.count(id))
                return true;
        return false;
    }
    void SendQuestProgress(const SharedPointer<Player_t>&, uint64_t generatedId) override {
        progressSent.push_back(generatedId);
    }
    // Every objective shows the player the NPC with AI 900.
    void ApplyObjectiveChange(const SharedPointer<NPC_t>& npc, const SharedPointer<Player_t>& player, uint64_t questId,
                              uint16_t objective, const NpcAcceptedQuest_t&) override {
        // Filed while the info packet is being built, with the NPC's lock already held by Info.
        // The key joins quest and objective: quest 20 with objective 2 gives "Q20O2".
        NPC_t::AddPlayerChange(npc, player, 0, {}, {}, 900, std::nullopt, std::nullopt, false,
                               "Q" + std::to_string(questId) + "O" + std::to_string(objective));
    }
    void ApplyCompletionChange(const SharedPointer<NPC_t>&, const SharedPointer<Player_t>&, uint64_t questId) override {
        completionOffers.push_back(questId);
    }
    std::map<uint64_t, NpcAcceptedQuest_t> accepted;
    std::set<uint64_t> completed;
    std::vector<uint64_t> progressSent;
    std::vector<uint64_t> completionOffers;
};

class NpcInfo_f : public NpcWorld_f {
protected:
    void SetUp() override {
        NpcWorld_f::SetUp();
        data.Put("ai.xml", R"(<ai><ai ID="70"/><ai ID="72"><questRumors Type="bandits"/></ai></ai>)");
        ASSERT_TRUE(AI_Base::Initialize(data.Folder()));
        player = SharedPointer<Player_t>(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
        // Per-player maps of the NPC are looked up under this id, which is why the tests below
        // read PlayerChanges[7] and ConversationPartners.at(7).
        player->characterId = 7;
        player->positionRecord->terrain = terrain;
        player->speciesRecord->speciesId = 1;
    }
    // The registry is static and the NPCs point at the fixture's chunk, so they are unregistered
    // before that member is destroyed.
    void TearDown() override {
        for (const SharedPointer<NPC_t>& npc : registered)
            NPC_t::Unregister(*npc);
        ClearSendQueues(*player);
        NpcWorld_f::TearDown();
    }

    // The callback runs first and the defaults are filled in after it. An id of 0 becomes 0x5100
    // and a null terrain the fixture's, while chunk and name are overwritten whatever the callback
    // set. A test that makes several NPCs has to give them different ids, because a second
    // registration under the same id fails.
    SharedPointer<NPC_t> MakeNpc(const std::function<void(NpcInit_t&)>& set) {
        NpcInit_t init;
        set(init);
        init.id = init.id ? init.id : 0x5100;
        init.chunk = &chunk;
        init.terrain = init.terrain ? init.terrain : terrain;
        init.name = "Bran";
        SharedPointer<NPC_t> npc(new NPC_t(std::move(init)));
        EXPECT_TRUE(NPC_t::Register(npc));
        registered.push_back(npc);
        return npc;
    }

    /// The packets queued for the player on `queue` (every queue is emptied).
    std::vector<SharedPointer<NetworkPacket>> Sent(int queue) { return InventoryTest::TakeSent(*player)[queue]; }

    /// The info packet sent on queue 3 (the first packet there), built under both locks.
    NetworkPacketNPCInfo& Info(const SharedPointer<NPC_t>& npc, TIME now = TIME::Now()) {
        {
            MULTILOCK both(player->GetMutex(), npc->GetMutex());
            NPC_t::CreateNPCInfoPacket(npc, player, now);
        }
        // The member keeps the packet alive for the reference returned below. The next call
        // replaces it, so a reference from an earlier call must not be used after that.
        sent = Sent(3);
        EXPECT_FALSE(sent.empty());
        // EXPECT_FALSE does not stop the test, so at() is what keeps an empty queue from being
        // read: it throws.
        return static_cast<NetworkPacketNPCInfo&>(*sent.at(0));
    }

    static std::vector<std::pair<uint64_t, uint16_t>> Kinds(const NetworkPacketNPCInfo& info) {
        std::vector<std::pair<uint64_t, uint16_t>> kinds;
        for (const auto& entry : info.questEntries)
            kinds.emplace_back(entry.QuestID, entry.Kind);
        return kinds;
    }

    FakeQuestDefinitions definitions;
    FakeQuestProgress progress;
    ScopedHost<NpcQuestDefinitionHost> definitionHost{definitions};
    ScopedHost<NpcQuestProgressHost> progressHost{progress};
    // The chunk is built on these two mutexes and so is declared after them. The list of NPCs
    // comes later still, and is therefore released before the chunk its NPCs point to.
    SharedMutex entityStripe, blockStripe;
    TerrainRecords::ChunkContainer_t chunk{entityStripe, blockStripe};
    SharedPointer<Player_t> player;
    std::vector<SharedPointer<NPC_t>> registered;
    std::vector<SharedPointer<NetworkPacket>> sent;
};

// The character event a client takes for "no such NPC".
void ExpectUnknownNpc(const std::vector<SharedPointer<NetworkPacket>>& packets, uint64_t id) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(packets.size(), 1u);
    auto* event = dynamic_cast<NetworkPacketCharacterEvent*>(packets[0].get());
    ASSERT_NE(event, nullptr);
    // The answer is event code 21 followed by the id that was asked for, so it can be built even
    // when no NPC has that id.
    EXPECT_EQ(Payload(*event), Wire().U8(21).U64(id).bytes);
}

// Each refused NPC fails for one reason: no such id, another terrain, another instance, or no
// chunk. The NPC that passes all of them gets a real info packet, which shows that the refusals
// are not due to the set-up.
TEST_F(NpcInfo_f, UnknownRemovedOrElsewhereNpcsAreAnsweredAsUnknownWithoutSideEffects) {
    NPC_t::SendNPCInfo(player, 0x999);
    ExpectUnknownNpc(Sent(3), 0x999);

    SharedPointer<Terrain> elsewhere = MakeFlatTerrain(false);
    TerrainRecords::QuestInfo_t quests;
    quests[500][0].value = 0x1;
    // If the request got as far as the quests, this link would add quest 501 to the NPC's own
    // table. Its absence below shows that the terrain is checked first.
    definitions.links[{500, 0x1, 0}] = {501};
    SharedPointer<NPC_t> far = MakeNpc([&](NpcInit_t& n) { n.id = 0x5101; n.terrain = elsewhere; n.questInfo = quests; });
    NPC_t::SendNPCInfo(player, far->ID);
    ExpectUnknownNpc(Sent(3), far->ID);
    EXPECT_EQ(far->QuestInfo.count(501), 0u) << "no quest links were followed for an NPC elsewhere";

    SharedPointer<NPC_t> otherInstance = MakeNpc([&](NpcInit_t& n) { n.id = 0x5102; n.terrainInstanceId = 3; });
    NPC_t::SendNPCInfo(player, otherInstance->ID);
    ExpectUnknownNpc(Sent(3), otherInstance->ID);

    SharedPointer<NPC_t> here = MakeNpc([&](NpcInit_t& n) { n.id = 0x5104; });
    NPC_t::SendNPCInfo(player, here->ID);
    std::vector<SharedPointer<NetworkPacket>> answer = Sent(3);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0]->header.type, NetworkPacketNPCInfo::kType);

    SharedPointer<NPC_t> removed = MakeNpc([&](NpcInit_t& n) { n.id = 0x5103; });
    // The NPC is still registered, so finding it by id is not enough: without a chunk it counts as
    // gone.
    removed->ChunkContainer = nullptr;
    NPC_t::SendNPCInfo(player, removed->ID);
    ExpectUnknownNpc(Sent(3), removed->ID);
    EXPECT_TRUE(Sent(2).empty());
}

TEST_F(NpcInfo_f, InfoPacketBytesForAPlainNpcThenItsAttachedPackets) {
    TerrainRecords::QuestInfo_t quests;
    quests[40][3] = {0x1001, 3, {}, "hi"}; // bit 0x1000 is never sent
    SharedPointer<NPC_t> npc = MakeNpc([&](NpcInit_t& n) { n.speciesId = 3; n.variation = {0x11, 0x22}; n.spawnInfo = 8; n.aiId = 70; n.healthFraction = 0.5; n.spawnArg8 = 2.0; n.spawnArg9 = 1000; n.flags = 0x8000003 | 0x20000; n.minLevel = 4; n.maxLevel = 9; n.terrainInstanceId = ~uint64_t(0); n.questInfo = quests; });
    npc->spawn.LevelOffset = -2;
    npc->interaction.InteractionType = 5;
    SharedPointer<NetworkPacket> attached(new NetworkPacketNPCInfoChange(PacketIds_t{}, {}, NetworkPacketNPCInfoChange::kType));
    {
        // Held across both: the delivery job cannot take the packet off the list meanwhile.
        MULTILOCK both(player->GetMutex(), npc->GetMutex());
        Entity::AttachNetworkPacket(attached, npc);
        NPC_t::CreateNPCInfoPacket(npc, player, TIME::Now());
    }
    std::vector<SharedPointer<NetworkPacket>> packets = Sent(3);
    // The order matters to the reader of the queue: the info packet goes first, and a packet
    // attached to the NPC follows it.
    ASSERT_EQ(packets.size(), 2u) << "the info packet, no buffs, then the attached packet";
    EXPECT_EQ(packets[1], attached);
    // Worked through, the stored flags 0x8020003 keep just 0x20000; hostile adds 2 and the bar on
    // interaction adds 0x40000, which makes 0x60002. The level offset of -2 travels as the single
    // byte 0xFE.
    std::vector<uint8_t> payload = Payload(*packets[0]);
    // Bits 0, 1, 18 and 27 of the stored flags are replaced by the player's view: hostile, and no
    // interaction since the stored bit 27 forbids it to players.
    EXPECT_EQ(payload, Wire()
                           .I64(1).I64(2).I64(3).U64(4).U64(npc->ID).F64(0.5).F64(2.0).U32(1000)
                           .U64(0x60002).U8(4).U8(9).U8(0xFE)
                           .U64(3).U64(70).U64(8).U64(~uint64_t(0)).U64(0x11).U64(0x22)
                           .I64(-1).U32(uint32_t(-1)).U32(uint32_t(-1)).I64(-1).U8(5).U64(~uint64_t(0))
                           .U16(1).U64(40).U16(3).U16(0x0001).Zero("hi")
                           .bytes);
    // The fixed part takes 154 bytes, its last two being the number of quest entries. An entry
    // takes 12 bytes and its text with a closing zero, so "hi" makes 13 + 2.
    EXPECT_EQ(payload.size(), 154u + 2 + 13);
}

TEST_F(NpcInfo_f, PlayerSpecificFlagBitsAndTheShownName) {
    SharedPointer<NPC_t> npc = MakeNpc([&](NpcInit_t& n) { n.aiId = 70; n.flags = 0x80000; });
    SharedPointer<TestCharacter> master = MakeCharacter(BUFFCAUSER_PLAYER, 9);
    npc->Master = master;
    // The value 12 is the key under which group loot is filed on the next line. Loot for 12
    // therefore concerns player 7 only through this entry.
    npc->involvedPlayers[7] = 12;
    npc->loot.GroupLoot[12].push_back({});
    npc->threat[player.get()] = {};
    const uint64_t attitudeBits = 0x40003; // the master's view, not under test here
    NetworkPacketNPCInfo& info = Info(npc);
    // Bit 0x80000 comes from the stored flags. The other four depend on this player, and the
    // second packet shows that 0x2000 alone survives once master, loot and threat are gone.
    EXPECT_EQ(info.flags & ~attitudeBits, 0x80000u | 0x100 | 0x400 | 0x800 | 0x2000);
    EXPECT_EQ(info.masterId, 9u);
    EXPECT_EQ(info.name, "Bran");
    npc->Master.Reset();
    npc->loot.GroupLoot.clear();
    npc->threat.clear();
    EXPECT_EQ(Info(npc).flags & ~attitudeBits, 0x80000u | 0x2000) << "tagged, but no loot, no threat, no master";
}

TEST_F(NpcInfo_f, OwnQuestsFollowLinksAndThePlayersProgress) {
    TerrainRecords::QuestInfo_t quests;
    // One quest for each role this NPC can have: 0x1 starts quest 10, 0x4 is an objective of quest
    // 20, and 0x2 ends quest 30. The second key is the index within the role.
    quests[10][0] = {0x1, 0, {}, "start"};
    quests[20][2] = {0x4, 2, {}, ""};
    quests[30][1] = {0x2, 1, {}, ""};
    // Quest 10 leads to 11 and 11 to 12. A single pass over the original table would stop at 11,
    // so entries that were just added must be searched as well.
    definitions.links[{10, 0x1, 0}] = {11};
    definitions.links[{11, 0x1, 0}] = {12}; // found in the next pass
    definitions.generated = {{10, 100}, {20, 200}, {30, 300}};
    definitions.definitions[200].objectiveCount = 3;
    definitions.definitions[300] = {};
    definitions.definitions[100] = {};
    // Both quests are accepted but in different states: 20 in state 0, where its objective is
    // still shown, and 30 in state 1, where its end can be offered.
    progress.accepted[20] = {0, 0, {}};
    progress.accepted[30] = {1, 0, {}};
    SharedPointer<NPC_t> npc = MakeNpc([&](NpcInit_t& n) { n.aiId = 70; n.questInfo = quests; });

    NetworkPacketNPCInfo& info = Info(npc);
    EXPECT_EQ(npc->QuestInfo[11][0].value, 0x1);
    EXPECT_EQ(npc->QuestInfo[12][0].value, 0x1);
    // Quest 30 is accepted in state 1: its entries are not shown, but its end is offered.
    EXPECT_EQ(Kinds(info), (std::vector<std::pair<uint64_t, uint16_t>>{{10, 0x1}, {11, 0x1}, {12, 0x1}, {20, 0x4}}));
    // Quests 20 and 30 have generated quests too, but the player has already accepted them. Quests
    // 11 and 12 have none, which leaves 10.
    EXPECT_EQ(progress.progressSent, std::vector<uint64_t>{10}) << "only quests whose generated quest exists";
    EXPECT_EQ(progress.completionOffers, std::vector<uint64_t>{30});
    EXPECT_EQ(info.aiId, 900u) << "the objective's change shows in the packet it is filed for";
    EXPECT_EQ(npc->views.PlayerChanges[7].size(), 1u);
}

TEST_F(NpcInfo_f, RumoursAreCachedForTwoMinutesAndKeepTheirDistanceBounds) {
    // The search works on x and z in doubled units, so the home position (5, 0, -3) gives the
    // centre (10, -6) that is checked further down.
    SharedPointer<NPC_t> npc = MakeNpc([&](NpcInit_t& n) { n.aiId = 72; n.position = {5, 0, -3}; });
    NpcQuestDefinition_t bandits;
    bandits.tags = {"bandits"};
    // The range is 500 squared and the bound is inclusive. Placement 61 lies 500 away and is told,
    // while 64 at 600 gives 360000 and is not. Placement 62 at 200 gives 40000 and counts as in
    // sight, so its definition is dropped altogether, even though copy 63 lies farther off.
    bandits.rumorRangeSquared = 250000;
    definitions.definitions = {{1, bandits}, {2, bandits}, {3, bandits}, {4, bandits}};
    definitions.definitions[4].tags = {"wolves"};
    definitions.generated = {{61, 1}, {62, 2}, {63, 2}, {64, 3}, {65, 4}};
    // The centre is twice the home position; a placement counts from its base plus half its offsets.
    definitions.placed = {{61, {10, -6 + 500}, 0, 0},    // exactly the range: told
                          {62, {10 + 200, -6}, 0, 0},    // exactly 40000: in sight
                          {63, {10 + 300, -6}, 0, 1},    // farther copy of 62's definition, not kept
                          {64, {10 + 600, -6}, 0, 0},    // beyond the range
                          {65, {10 + 300, -6}, 0, 0},    // other tags
                          {66, {10 + 300, -6}, 0, 0}};   // no generated quest
    // All requests take their time from this one value, so the expiry can be tested to the second
    // without waiting.
    TIME start = TIME::Now();
    EXPECT_EQ(Kinds(Info(npc, start)), (std::vector<std::pair<uint64_t, uint16_t>>{{61, 0x800}}));
    EXPECT_EQ(Payload(*sent[0]).size(), 154u + 13);
    EXPECT_EQ(definitions.lastCentre, (VECTOR2<int64_t>{10, -6}));
    // With the source emptied, whatever is still answered at 119 seconds can come only from the
    // cache, and the number of searches stays at 1.
    definitions.placed.clear();
    Info(npc, start + TIME::FromSeconds(119));
    EXPECT_EQ(definitions.placementSearches, 1);
    // Definition 1 is the one behind quest 61. Completion is checked at each request and not
    // stored with the cached list, so the rumour vanishes without a new search.
    progress.completed = {1};
    EXPECT_TRUE(Kinds(Info(npc, start + TIME::FromSeconds(119))).empty()) << "completed quests are not rumoured";
    progress.completed.clear();
    // At exactly 120 seconds the cache has expired. Completion was cleared just before, so the
    // list is empty because the new search found no placements.
    EXPECT_TRUE(Kinds(Info(npc, start + TIME::FromSeconds(120))).empty());
    EXPECT_EQ(definitions.placementSearches, 2);
}

TEST_F(NpcInfo_f, FollowUpsAreRecommendedOrTheChosenOneShown) {
    TerrainRecords::QuestInfo_t quests;
    quests[30][1] = {0x2, 1, {}, ""};
    NpcQuestDefinition_t ending;
    ending.followUpWithRumor = true;
    ending.linkedQuests = {5, 6};
    NpcQuestDefinition_t next;
    // A range this large rules out none of the placements, so only distance of sight and the
    // choice of the nearest copy decide. The squares are 1000000, 810000 and 22500, the last being
    // below the 40000 that counts as in sight.
    next.rumorRangeSquared = 1e9;
    definitions.definitions = {{300, ending}, {5, next}, {6, next}};
    definitions.generated = {{30, 300}, {71, 5}, {72, 6}, {73, 5}};
    definitions.placed = {{71, {1000, 0}, 0, 0}, {73, {900, 0}, 0, 0}, {72, {0, 150}, 0, 0}};
    // Definition 5 is already completed and is recommended all the same, unlike a rumour, which
    // disappears on completion.
    progress.completed = {5};
    SharedPointer<NPC_t> npc = MakeNpc([&](NpcInit_t& n) { n.aiId = 70; n.questInfo = quests; });

    NetworkPacketNPCInfo& info = Info(npc);
    // Definition 6 lies in sight (150²): only the nearer copy of definition 5 is recommended.
    ASSERT_EQ(info.questEntries.size(), 2u);
    EXPECT_EQ(info.questEntries[1].QuestID, 73u);
    // The recommendation names the ending quest it follows from, along with that quest's index at
    // this NPC. Entry 0 is the NPC's own entry for quest 30.
    EXPECT_EQ(info.questEntries[1].LinkedQuestID, 30u);
    EXPECT_EQ(info.questEntries[1].Kind, 0x4000);
    EXPECT_EQ(info.questEntries[1].Index, 1);

    // State 1 hides the quest's own entry, as in the test of own quests. The follow-up shown is
    // the 0x2A at index 8 of the list, not the 9 at index 0.
    progress.accepted[30] = {1, 1u << 24, {9, 0, 0, 0, 0, 0, 0, 0, 0x2A}};
    NetworkPacketNPCInfo& chosen = Info(npc);
    ASSERT_EQ(chosen.questEntries.size(), 1u);
    EXPECT_EQ(chosen.questEntries[0].QuestID, 0x2Au);
    EXPECT_EQ(chosen.questEntries[0].Kind, 0xC000);
    // Eight bytes more than the 13 of an ordinary entry with empty text.
    EXPECT_EQ(Payload(*sent[0]).size(), 154u + 21);
}

// --- per-player changes ---

class NpcPlayerChanges_f : public NpcInfo_f {
protected:
    void SetUp() override {
        NpcInfo_f::SetUp();
        // These are the values a change is measured against: species 3, look {1, 2}, AI 70 and
        // flags 0x20000. Once all changes are removed, the player is told these again.
        npc = MakeNpc([&](NpcInit_t& n) { n.speciesId = 3; n.variation = {1, 2}; n.aiId = 70; n.flags = 0x20000; });
    }
    // An empty optional, or species 0, means that this part is not given. The key names the
    // change, so that Remove can take back just that one.
    void Add(uint64_t species, std::optional<uint64_t> ai, std::optional<uint64_t> attitude,
             std::optional<uint8_t> interactable, const std::string& key, ModelVariationValue values = {},
             ModelVariationValue mask = {}) {
        LOCK guard(npc->GetMutex());
        NPC_t::AddPlayerChange(npc, player, species, values, mask, ai, attitude, interactable, true, key);
    }
    void Remove(const std::string& key) {
        LOCK guard(npc->GetMutex());
        NPC_t::RemovePlayerChange(npc, player, key);
    }
    /// The change packets sent since the last call.
    std::vector<NetworkPacketNPCInfoChange*> Changes() {
        // The member owns the packets, and the pointers handed out are valid until the next call.
        // A packet of another type appears in the list as null.
        changeHold = Sent(2);
        std::vector<NetworkPacketNPCInfoChange*> out;
        for (auto& packet : changeHold)
            out.push_back(dynamic_cast<NetworkPacketNPCInfoChange*>(packet.get()));
        return out;
    }
    Attitude_t Seen() {
        LOCK guard(npc->GetMutex());
        return npc->GetAttitudeToward(player.get());
    }
    SharedPointer<NPC_t> npc;
    std::vector<SharedPointer<NetworkPacket>> changeHold;
};

TEST_F(NpcPlayerChanges_f, NothingGivenChangesNothing) {
    Add(0, std::nullopt, std::nullopt, std::nullopt, "k");
    EXPECT_TRUE(npc->views.PlayerChanges.empty());
    EXPECT_TRUE(Changes().empty());
}

TEST_F(NpcPlayerChanges_f, SameChangeTwiceKeepsOneRecordAndSendsBothTimes) {
    Add(0, 71, std::nullopt, std::nullopt, "Q1O0");
    Add(0, 71, std::nullopt, std::nullopt, "Q1O0");
    // The key is already filed with the same content, so the record is not doubled, yet the player
    // receives a packet for each call.
    EXPECT_EQ(npc->views.PlayerChanges[7].size(), 1u);
    std::vector<NetworkPacketNPCInfoChange*> changes = Changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(Payload(*changes[1]),
              Wire().U64(npc->ID).U64(0x20000).U64(3).U64(71).U64(1).U64(2).Text("Bran").bytes);
    Remove("Q1O0");
    // Taking back the last change erases the player's entry as well, so the map does not collect
    // empty lists.
    EXPECT_TRUE(npc->views.PlayerChanges.empty());
    changes = Changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]->aiId, 70u) << "back to the NPC's own AI";
}

TEST_F(NpcPlayerChanges_f, SpeciesChangeDrawsTheSameLookForEveryPlayerButKeepsMaskedBits) {
    // The mask selects the low byte and the value fixes it at 0xF0; the remaining bits are drawn
    // for the species.
    Add(3, std::nullopt, std::nullopt, std::nullopt, "a", {0, 0xF0}, {0, 0xFF});
    ModelVariationValue first = npc->views.PlayerChanges[7].back().ModelVariation;
    EXPECT_EQ(first.low & 0xFF, 0xF0u);
    {
        // A new key files a second record, this time without a mask. The low byte is left out of
        // the comparison because it was fixed in the first record; the drawn bits must agree, so
        // the draw does not depend on the key.
        LOCK guard(npc->GetMutex());
        NPC_t::AddPlayerChange(npc, player, 3, {}, {}, std::nullopt, std::nullopt, std::nullopt, false, "b");
    }
    ModelVariationValue again = npc->views.PlayerChanges[7].back().ModelVariation;
    EXPECT_EQ(again.high, first.high);
    EXPECT_EQ(again.low & ~uint64_t(0xFF), first.low & ~uint64_t(0xFF));
    Add(77, std::nullopt, std::nullopt, std::nullopt, "c"); // unknown species: copied look
    EXPECT_EQ(npc->views.PlayerChanges[7].back().SpeciesID, 77u);
    EXPECT_EQ(npc->views.PlayerChanges[7].back().ModelVariation, (ModelVariationValue{1, 2}));
}

TEST_F(NpcPlayerChanges_f, AttitudeRecordsCarryOverAndFoldAndAreTakenBackByKey) {
    Add(0, std::nullopt, 2, std::nullopt, "hostile");
    EXPECT_EQ(Seen().attitude, ATTITUDE_HOSTILE);
    EXPECT_EQ(Changes().size(), 1u);
    // Only interaction is given here. The new record still shows the hostile attitude of the
    // earlier one, so the player's view combines both.
    Add(0, std::nullopt, std::nullopt, 0, "locked"); // attitude carried over
    EXPECT_EQ(Seen(), (Attitude_t{ATTITUDE_HOSTILE, false}));
    Add(0, std::nullopt, std::nullopt, 0, "locked"); // folded, nothing new to say
    // Three calls but two keys, so two records. Unlike an appearance change, a repeated attitude
    // change sends nothing, and the list below holds one packet.
    EXPECT_EQ(npc->PlayerAttitudes[player.get()].Attitudes.size(), 2u);
    std::vector<NetworkPacketNPCInfoChange*> changes = Changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]->flags, 0x20000u | 2 | 0x40000);

    // What "locked" merely carried over does not count as its own setting. The attitude falls back
    // to friendly, while the bar on interaction, which it did set, remains.
    Remove("hostile"); // the carried attitude of "locked" is not set any more
    EXPECT_EQ(Seen(), (Attitude_t{ATTITUDE_FRIENDLY, false}));
    EXPECT_EQ(Changes().size(), 1u);
    Remove("nothing"); // no appearance record matches, but attitude records remain
    EXPECT_EQ(Changes().size(), 1u);
    Remove("locked");
    // With the last record gone, the player's entries in both tables must go too, or the next
    // removal would still find something to send.
    EXPECT_TRUE(npc->PlayerAttitudes.empty());
    EXPECT_TRUE(npc->PlayerStates->entries.empty());
    EXPECT_EQ(Seen(), (Attitude_t{ATTITUDE_FRIENDLY, true}));
    // Empties the queue of the packet sent by the last effective removal, so the check below sees
    // just the repeated one.
    Changes();
    Remove("locked");
    EXPECT_TRUE(Changes().empty()) << "nothing left for the player";
}

// --- conversations ---

TEST_F(NpcInfo_f, ConversationStartsOnlyWithALivingNpcInReachAndEndsWhicheverNpcItNamed) {
    player->loginState = ELoginState::InWorld;
    // The NPC stands at exactly 30 units, which is still in reach; the refused case uses 30.01 to
    // show the bound from the other side.
    SharedPointer<NPC_t> npc = MakeNpc([&](NpcInit_t& n) { n.id = 0x5201; n.position = {0, 0, 30}; });
    SharedPointer<NPC_t> other = MakeNpc([&](NpcInit_t& n) { n.id = 0x5202; });
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } refused[] = {
        {"dead NPC", [&] { npc->HealthFraction = 0; }},
        {"out of the world", [&] { player->loginState = ELoginState::LeavingWorld; }},
        {"already talking", [&] { player->npcPartnerId = other->ID; }},
        {"beyond 30 units", [&] { npc->Position = {0, 0, 30.01}; }},
        {"other instance", [&] { npc->TerrainInstanceID = 4; }},
        {"other terrain", [&] { player->positionRecord->terrain = MakeFlatTerrain(false); }},
    };
    // Each case spoils one condition, and the lines after the checks restore every condition that
    // any case touches. Without that, a later case could be refused for an earlier reason and
    // prove nothing.
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        c.arrange();
        NPC_t::StartConversation(player, npc->ID);
        EXPECT_TRUE(npc->conversation.ConversationPartners.empty());
        EXPECT_NE(player->npcPartnerId, npc->ID);
        npc->HealthFraction = 1;
        player->loginState = ELoginState::InWorld;
        player->npcPartnerId = NPC_t::kNone;
        npc->Position = {0, 0, 30};
        npc->TerrainInstanceID = NPC_t::kNone;
        player->positionRecord->terrain = terrain;
    }
    NPC_t::StartConversation(player, 0x9999); // unknown: nothing
    EXPECT_EQ(player->npcPartnerId, NPC_t::kNone);

    NPC_t::StartConversation(player, npc->ID);
    EXPECT_EQ(player->npcPartnerId, npc->ID);
    EXPECT_EQ(npc->conversation.ConversationPartners.at(7), player);
    NPC_t::EndConversation(player, other->ID); // clears the partner, whichever NPC it names
    EXPECT_EQ(player->npcPartnerId, NPC_t::kNone);
    // Only the NPC named in the call drops the player from its list. Since another one was named,
    // this NPC still lists the player although the player has no partner now.
    EXPECT_EQ(npc->conversation.ConversationPartners.count(7), 1u);
    player->loginState = ELoginState::LeavingWorld;
    player->npcPartnerId = npc->ID;
    NPC_t::EndConversation(player, npc->ID); // out of the world: the NPC forgets it all the same
    EXPECT_TRUE(npc->conversation.ConversationPartners.empty());
    // Outside the world the two sides part: the NPC's list is cleared, while the player's own
    // partner id is left as it was.
    EXPECT_EQ(player->npcPartnerId, npc->ID);
    EXPECT_TRUE(InventoryTest::NothingSent(*player)) << "conversations send nothing";
}

} // namespace
