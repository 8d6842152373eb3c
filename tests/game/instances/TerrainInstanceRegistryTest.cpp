// The registry of terrain instances with the runtime InstallInstances installs: stripes and
// lookups, one run per id however many creators race, admission, entry, named NPCs, leaving,
// the encounter jobs' order, and the save that keeps, restores and expires runs with their
// folders.
#include "game/instances/InstanceRegistry.h"

#include <gtest/gtest.h>

#include <cmath>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/HostSet.h"
#include "game/instances/InstanceInstall.h"
#include "game/instances/InstanceStateFile.h"
#include "game/instances/ScenarioActions.h"
#include "net/NetworkPeer.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainSaving.h"
#include "terrain/instances/InstanceExpiryStore.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempFolder.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"
#include "net/packets/CombatPackets.h"
#include "tests/world/players/PlayerInWorld.h"
#include "tests/world/players/SentPackets.h"
#include "world/players/Party.h"
#include "world/players/PlayerCharacterRecords.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerPeers.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerSocial.h"

namespace {

constexpr uint64_t kQuest = 500;
constexpr uint16_t kObjective = 2;
constexpr int64_t kNow = 1'800'000'000;

// A scenario objective of two stages whose every state is finished; counts the actions' calls.
struct RecordingScenario final : ScenarioActionsHost {
    std::atomic<int> restores{0}, playersAdded{0}, npcsAdded{0};
    const ScenarioObjectiveBase* FindScenario(uint64_t, uint16_t) override { return nullptr; }
    EScenarioCompletion CompleteScenario(const SharedPointer<Player_t>&, uint64_t, uint16_t) override {
        return EScenarioCompletion::AlreadyDone;
    }
    std::optional<uint64_t> GetStageCount(uint64_t questId, uint16_t objective) override {
        return questId == kQuest && objective == kObjective ? std::optional<uint64_t>(2) : std::nullopt;
    }
    bool IsFinished(uint64_t, uint16_t, uint64_t, uint64_t, std::span<const uint8_t>) override { return true; }
    void Restore(const SharedPointer<TerrainInstance>&, LOCK& stripe) override {
        EXPECT_TRUE(stripe.IsHeld());
        ++restores;
    }
    void PlayerAdded(const SharedPointer<TerrainInstance>&, const SharedPointer<Player_t>&,
                     ScenarioBuffUpdates_t& updates) override {
        ++playersAdded;
        if (buffOnEntry)
            updates.insert({0, ~uint64_t(0), *buffOnEntry});
    }
    std::optional<uint64_t> buffOnEntry; // the buff the actions report for every entering player
    void NpcAdded(const SharedPointer<TerrainInstance>& instance, const SharedPointer<NPC_t>& npc, const std::string&,
                  ScenarioBuffUpdates_t&) override {
        ++npcsAdded;
        instance->pendingTargetNPCs.insert(npc->GetNpcId()); // as a player attack action does
    }
};

struct RecordingStore final : InstanceExpiryStore {
    std::vector<uint64_t> deleted;
    std::set<uint64_t> expired;
    int64_t askedFor = 0;
    void SetInstanceExpiry(uint64_t, std::span<const uint64_t>, int64_t) override {}
    bool DeleteInstance(uint64_t id) override {
        deleted.push_back(id);
        return true;
    }
    std::set<uint64_t> GetExpiredInstances(int64_t t) override {
        askedFor = t;
        return expired;
    }
};

class Registry_f : public NpcAiTick_f {
protected:
    void SetUp() override {
        NpcAiTick_f::SetUp();
        InstallInstances(hosts);
        scenarioHost.emplace(scenario); // over the stand-in the installer put in
        InstanceRegistry::UseWorldFolder(world.Dir().string());
        InstanceRegistry::Clear();
        InstanceRegistry::SetTerrainLookup([this](const SpaceLocationKey& location) {
            return location == TerrainGeometry::LocationOf(*terrain) ? terrain : SharedPointer<Terrain>();
        });
    }
    void TearDown() override {
        scenarioHost.reset();
        InstanceRegistry::SetTerrainLookup({});
        InstanceRegistry::SetConditionalTerrain({});
        InstanceRegistry::Clear();
        NpcAiTick_f::TearDown();
    }
    static TerrainInstance::Data_t ScenarioData() {
        TerrainInstance::Data_t data;
        data.name = "Scenario.500.2";
        data.questID = kQuest;
        data.objectiveIndex = kObjective;
        return data;
    }
    static TerrainInstance::Data_t DungeonData(std::initializer_list<const char*> names) {
        TerrainInstance::Data_t data;
        data.name = "Crypt";
        data.groupSize = 5;
        uint64_t index = 0;
        for (const char* name : names)
            data.encounters.push_back(std::make_shared<const TerrainInstance::Encounter_t>(index++, name));
        return data;
    }
    std::filesystem::path FolderOf(uint64_t id) const { return world.Dir() / "instance" / std::to_string(id); }

    TempFolder world;
    HostSet hosts;
    RecordingScenario scenario;
    std::optional<ScopedHost<ScenarioActionsHost>> scenarioHost;
    RecordingStore store;
    ScopedHost<InstanceExpiryStore> storeHost{store};
};

} // namespace

TEST_F(Registry_f, StripesAndLookups) {
    EXPECT_EQ(&TerrainInstance::GetMutex(1), &TerrainInstance::GetMutex(65));
    EXPECT_NE(&TerrainInstance::GetMutex(1), &TerrainInstance::GetMutex(2));
    const SharedPointer<TerrainInstance> one = TerrainInstance::Create(1, ScenarioData(), kNow);
    const SharedPointer<TerrainInstance> other = TerrainInstance::Create(65, ScenarioData(), kNow);
    ASSERT_TRUE(one && other);
    EXPECT_NE(one.get(), other.get());
    EXPECT_EQ(TerrainInstance::GetInstance(65).get(), other.get());
    EXPECT_FALSE(TerrainInstance::GetInstance(2));
    EXPECT_TRUE(std::filesystem::is_directory(FolderOf(65)));

    // Another run of the id (a stale request) finds nothing; a run without stages has none.
    EXPECT_FALSE(TerrainInstance::GetLocked(1, kQuest + 1, kObjective).instance);
    EXPECT_FALSE(TerrainInstance::GetLocked(1, kQuest, kObjective + 1).lock);
    {
        TerrainInstance::LockedScenario_t locked = TerrainInstance::GetLocked(1, kQuest, kObjective);
        ASSERT_EQ(locked.instance.get(), one.get());
        EXPECT_TRUE(locked.lock && locked.lock->IsHeld());
        EXPECT_EQ(locked.stage, nullptr);
        EXPECT_EQ(locked.stageIndex, -1);
        locked.instance->stages.resize(2);
    }
    TerrainInstance::LockedScenario_t locked = TerrainInstance::GetLocked(1, kQuest, kObjective);
    EXPECT_EQ(locked.stageIndex, 1);
    EXPECT_EQ(locked.stage, &one->stages[1]);
}

// Two members of a party start together: both get the one run, which restored its scenario once.
TEST_F(Registry_f, OneRunPerIdHoweverManyCreate) {
    SharedPointer<TerrainInstance> first, second;
    std::thread a([&] { first = TerrainInstance::Create(9, ScenarioData(), kNow); });
    std::thread b([&] { second = TerrainInstance::Create(9, ScenarioData(), kNow); });
    a.join();
    b.join();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(scenario.restores.load(), 1);
    EXPECT_EQ(TerrainInstance::Create(9, DungeonData({"Gate"}), kNow + 5).get(), first.get());
    EXPECT_EQ(first->expiry, kNow);
    EXPECT_EQ(InstanceRegistry::Count(), 1u);
}

TEST(TerrainInstanceAdmission, ByCountAndParty) {
    struct Case {
        uint64_t players, maxPlayers, boundParty, party;
        bool admitted;
    };
    constexpr uint64_t none = TerrainInstance::kNoParty;
    for (const Case& c : std::initializer_list<Case>{{0, 5, none, none, true},   // an empty run takes anyone
                                                     {0, 5, 3, 4, true},
                                                     {1, 5, none, none, false},  // a solo run stays solo
                                                     {1, 5, none, 3, false},
                                                     {1, 5, 3, 3, true},         // its party's members come in
                                                     {1, 5, 3, 4, false},
                                                     {5, 5, 3, 3, false},        // full
                                                     {1, 1, 3, 3, false}}) {
        TerrainInstance run;
        run.maxPlayers = c.maxPlayers;
        run.partyID = c.boundParty;
        for (uint64_t i = 0; i < c.players; ++i)
            run.players[100 + i];
        EXPECT_EQ(run.Admits(c.party), c.admitted) << c.players << "/" << c.maxPlayers << " " << c.boundParty << " " << c.party;
    }
}

TEST_F(Registry_f, PlayersEnterOnceAndLeaveOntoTheirTerrain) {
    const SharedPointer<TerrainInstance> run = TerrainInstance::Create(11, ScenarioData(), kNow);
    const SharedPointer<TerrainInstance> dungeon = TerrainInstance::Create(12, DungeonData({}), kNow);
    const SharedPointer<Player_t> walker = Player(31, {12, 0, 12});
    const SharedPointer<Player_t> rider = Player(32, {14, 0, 12});
    {
        LOCK stripe(TerrainInstance::GetMutex(11));
        TerrainInstance::AddPlayer(run, walker);
        TerrainInstance::AddPlayer(run, walker);
        TerrainInstance::AddPlayer(run, rider);
    }
    EXPECT_EQ(run->players.size(), 2u);
    EXPECT_EQ(scenario.playersAdded.load(), 2); // once per player
    {
        LOCK stripe(TerrainInstance::GetMutex(12));
        TerrainInstance::AddPlayer(dungeon, walker);
    }
    EXPECT_EQ(scenario.playersAdded.load(), 2); // a dungeon has no scenario actions

    for (const SharedPointer<Player_t>& p : {walker, rider}) {
        LOCK own(PlayerMutex(*p));
        PositionOf(*p).terrainInstanceId = 11;
    }
    {
        LOCK own(PlayerMutex(*rider));
        PositionOf(*rider).interactionObjectId = 987654; // a seat with no vehicle behind it
    }
    const VECTOR3<double> riderAt = PositionOf(*rider).position;
    for (const SharedPointer<Player_t>& p : {walker, rider}) {
        LOCK own(PlayerMutex(*p));
        TerrainInstance::RemovePlayer(p, own);
        EXPECT_FALSE(own.IsHeld());
    }
    EXPECT_TRUE(run->players.empty());
    // The walker is set back into the open world; the rider leaves the run where it sits.
    EXPECT_TRUE(Eventually([&] {
        LOCK own(PlayerMutex(*walker));
        return PositionOf(*walker).terrainInstanceId == PlayerPosition_t::kNone;
    }));
    LOCK own(PlayerMutex(*rider));
    EXPECT_EQ(PositionOf(*rider).position, riderAt);
}

// A scenario's player goes back to where it stood when it entered; a dungeon's leaves where it is.
TEST_F(Registry_f, AScenarioPlayerLeavesToWhereItEntered) {
    const SharedPointer<TerrainInstance> run = TerrainInstance::Create(13, ScenarioData(), kNow);
    const SharedPointer<TerrainInstance> dungeon = TerrainInstance::Create(14, DungeonData({}), kNow);
    struct Case {
        const char* what;
        SharedPointer<TerrainInstance> instance;
        VECTOR3<double> expected;
    } cases[] = {{"a scenario", run, {12, 0, 12}}, {"a dungeon", dungeon, {40, 0, 44}}};
    uint64_t id = 41;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SharedPointer<Player_t> p = Player(id++, {12, 0, 12});
        {
            LOCK stripe(TerrainInstance::GetMutex(c.instance->id));
            TerrainInstance::AddPlayer(c.instance, p);
        }
        {
            // Played somewhere else inside the run.
            LOCK own(PlayerMutex(*p));
            PositionOf(*p).terrainInstanceId = c.instance->id;
            PositionOf(*p).position = {40, 0, 44};
            TerrainInstance::RemovePlayer(p, own);
        }
        EXPECT_TRUE(Eventually([&] {
            LOCK own(PlayerMutex(*p));
            const VECTOR3<double> at = PositionOf(*p).position;
            return PositionOf(*p).terrainInstanceId == PlayerPosition_t::kNone &&
                   std::hypot(at.x - c.expected.x, at.z - c.expected.z) < 1.0;
        }));
        LOCK stripe(TerrainInstance::GetMutex(c.instance->id));
        EXPECT_TRUE(c.instance->returnPositions.empty()) << "forgotten as the player leaves";
    }
}

// What the actions did to an entering player's buffs is shown to the run and to its party
// members outside the run, each once.
TEST_F(Registry_f, BuffUpdatesOfAnEnteringPlayerReachTheRunAndItsPartyOutside) {
    const SharedPointer<TerrainInstance> run = TerrainInstance::Create(15, ScenarioData(), kNow);
    const SharedPointer<Player_t> first = Player(51, {12, 0, 12});
    const SharedPointer<Player_t> second = Player(52, {13, 0, 12});
    const SharedPointer<Player_t> away = Player(53, {30, 0, 30});
    PlayerEntities entities; // a buff packet about a player reaches the player
    ScopedHost<PlayerEntityHost> entityHost{entities};
    SharedPointer<Party> party(new Party(700));
    for (const SharedPointer<Player_t>& p : {first, second, away}) {
        party->members[PlayerAsPeer(*p).GetPlayerId()].player = p;
        LOCK own(PlayerMutex(*p));
        SocialOf(*p).party = party;
    }
    {
        LOCK stripe(TerrainInstance::GetMutex(15));
        TerrainInstance::AddPlayer(run, first);
    }
    for (const SharedPointer<Player_t>& p : {first, second, away})
        InventoryTest::TakeSent(*p);
    scenario.buffOnEntry = 601;
    {
        LOCK stripe(TerrainInstance::GetMutex(15));
        TerrainInstance::AddPlayer(run, second);
    }
    scenario.buffOnEntry.reset();
    for (const auto& [p, what] : {std::pair{first, "in the run"}, std::pair{second, "the one entering"},
                                  std::pair{away, "the party outside"}}) {
        const auto sent = InventoryTest::TakeSent(*p);
        EXPECT_EQ(SentOf<NetworkPacketBuff>(sent[2]).size(), 1u) << what;
    }
    for (const SharedPointer<Player_t>& p : {first, second, away}) {
        LOCK own(PlayerMutex(*p));
        SocialOf(*p).party = {};
    }
}

TEST_F(Registry_f, NamedNpcsRegisterAgainOnlyAfterDeath) {
    const SharedPointer<TerrainInstance> run = TerrainInstance::Create(13, ScenarioData(), kNow);
    const SharedPointer<NPC_t> boss = Make(4001);
    LOCK stripe(TerrainInstance::GetMutex(13));
    TerrainInstance::AddNamedNPC(run, "Boss", boss);
    TerrainInstance::AddNamedNPC(run, "Boss", boss);
    EXPECT_EQ(scenario.npcsAdded.load(), 1);
    // What the action recorded while it ran is released, and the pending set is as before.
    EXPECT_EQ(run->targetNPCs, std::set<uint64_t>{4001});
    EXPECT_TRUE(run->pendingTargetNPCs.empty());

    // The NPC of the entry died (its handle expired): the new one of that id replaces it.
    run->namedNPCs["Boss"][4001] = WeakPointer<NPC_t>();
    TerrainInstance::AddNamedNPC(run, "Boss", boss);
    EXPECT_EQ(scenario.npcsAdded.load(), 2);
    EXPECT_EQ(run->namedNPCs["Boss"].at(4001).Lock().get(), boss.get());
}

// The restore jobs of a new dungeon run apply the conditional terrain as the state file has it;
// the jobs of one encounter run in ticket order, and one that throws still lets the next run.
TEST_F(Registry_f, EncounterJobsRunInTurn) {
    std::filesystem::create_directories(FolderOf(14));
    {
        TerrainInstance saved;
        saved.encounters.emplace_back(saved, nullptr);
        saved.encounters.emplace_back(saved, nullptr);
        saved.encounters[0].completed = true;
        std::vector<uint8_t> bytes = InstanceStateFile::Encode(saved, {});
        world.Put("instance/14/encounters.dat", std::string(bytes.begin(), bytes.end()));
    }
    MUTEX seenLock;
    std::vector<std::pair<std::string, bool>> seen; // encounter, whose context says "Gate" is completed
    InstanceRegistry::SetConditionalTerrain([&](const SharedPointer<Terrain>&, const SharedPointer<TerrainInstance>&,
                                                const TerrainInstance::Encounter_t& encounter,
                                                const TerrainInstance::Encounter_t::ConditionFormulaContext_t& context) {
        LOCK hold(seenLock);
        seen.emplace_back(encounter.name, context.encounters.at("Gate"));
    });
    TerrainInstance::Data_t data = DungeonData({"Gate", "Hall"});
    data.location = TerrainGeometry::LocationOf(*terrain);
    const SharedPointer<TerrainInstance> run = TerrainInstance::Create(14, data, kNow);
    ASSERT_TRUE(run->encounters[0].completed);

    std::vector<int> order;
    {
        LOCK stripe(TerrainInstance::GetMutex(14));
        for (int step = 0; step < 3; ++step)
            InstanceRegistry::QueueEncounterJob(run, 1, [&order, step](const SharedPointer<TerrainInstance>&,
                                                                       TerrainInstance::EncounterData_t&, LOCK&) {
                order.push_back(step);
                if (step == 0)
                    throw std::runtime_error("a broken job");
            });
    }
    ASSERT_TRUE(Eventually([&] {
        LOCK stripe(TerrainInstance::GetMutex(14));
        return run->encounters[1].ticketsDone == 4 && run->encounters[0].ticketsDone == 1;
    }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    LOCK hold(seenLock);
    EXPECT_EQ(seen.size(), 2u);
    for (const auto& [name, gateCompleted] : seen)
        EXPECT_TRUE(gateCompleted) << name;
}

// A run saved, forgotten as at a restart and created again comes back as saved; the save keeps a
// run 3599 s past its expiry, lets one 3601 s past go when nobody is inside, and lets runs whose
// records all expired a day ago go even with players inside, each with its folder and records,
// and with the chunk files its terrains keep of it.
TEST_F(Registry_f, SaveRestoresAndExpires) {
    // Chunk files of the runs as a planet's, a station's and a ship's terrain keep them.
    const std::filesystem::path planet = world.Dir() / "Sector_1_-2_3" / "Planet_4" / "instance";
    const std::filesystem::path station = world.Dir() / "Sector_1_-2_3" / "SpaceStation_5" / "instance";
    const std::filesystem::path ship = world.Dir() / "SpaceShips" / "4294967303" / "instance";
    for (const std::filesystem::path& run : {planet / "21", planet / "22", station / "22", ship / "24"}) {
        std::filesystem::create_directories(run);
        std::ofstream(run / "x_0_z_0.chunk") << "chunksav";
        std::ofstream(run / "x_0_z_0.chunk.npcs") << "npcs";
    }
    const SharedPointer<TerrainInstance> kept = TerrainInstance::Create(21, DungeonData({"Gate"}), kNow - 3599);
    {
        LOCK stripe(TerrainInstance::GetMutex(21));
        kept->encounters[0].completed = true;
        kept->encounters[0].engageCount = 4;
    }
    TerrainInstance::Create(22, ScenarioData(), kNow - 3601);
    const SharedPointer<TerrainInstance> occupied = TerrainInstance::Create(23, ScenarioData(), kNow - 3601);
    const SharedPointer<TerrainInstance> stale = TerrainInstance::Create(24, ScenarioData(), kNow + 100000);
    const SharedPointer<Player_t> inside = Player(41, {12, 0, 12});
    for (const SharedPointer<TerrainInstance>& run : {occupied, stale}) {
        LOCK stripe(TerrainInstance::GetMutex(run->id));
        TerrainInstance::AddPlayer(run, inside);
    }
    store.expired = {24};
    InstanceRegistry::SaveAllAt(kNow);

    EXPECT_EQ(store.askedFor, kNow - 86400);
    EXPECT_EQ(store.deleted, (std::vector<uint64_t>{22, 24}));
    EXPECT_TRUE(TerrainInstance::GetInstance(21));
    EXPECT_FALSE(TerrainInstance::GetInstance(22));
    EXPECT_TRUE(TerrainInstance::GetInstance(23));
    EXPECT_FALSE(TerrainInstance::GetInstance(24));
    EXPECT_FALSE(std::filesystem::exists(FolderOf(22)));
    EXPECT_FALSE(std::filesystem::exists(FolderOf(24)));
    EXPECT_EQ(std::filesystem::file_size(FolderOf(21) / "encounters.dat"), 4u + 32u + 16u);
    for (const std::filesystem::path& gone : {planet / "22", station / "22", ship / "24"})
        EXPECT_FALSE(std::filesystem::exists(gone)) << gone << " is left behind";
    EXPECT_TRUE(std::filesystem::exists(planet / "21" / "x_0_z_0.chunk")) << "a kept run keeps its chunks";
    EXPECT_TRUE(TerrainSaving::IsRunForgotten(22)) << "no terrain writes a chunk of a removed run again";
    EXPECT_FALSE(TerrainSaving::IsRunForgotten(21));

    InstanceRegistry::Clear(); // the restart
    const SharedPointer<TerrainInstance> back = TerrainInstance::Create(21, DungeonData({"Gate"}), kNow);
    ASSERT_NE(back.get(), kept.get());
    EXPECT_TRUE(back->encounters[0].completed);
    EXPECT_EQ(back->encounters[0].engageCount, 4u);
}

// A run's folder that is a link is never written through and, when the run goes, only the link
// goes; an "instance" folder that is a link is never entered.
TEST_F(Registry_f, LinkedFolderIsRefused) {
    TempFolder elsewhere;
    elsewhere.Put("precious", "keep me");
    std::filesystem::create_directories(world.Dir() / "instance");
    std::filesystem::create_directory_symlink(elsewhere.Dir(), FolderOf(31));
    const SharedPointer<TerrainInstance> run = TerrainInstance::Create(31, ScenarioData(), kNow - 4000);
    ASSERT_TRUE(run);
    InstanceRegistry::SaveAllAt(kNow);
    EXPECT_FALSE(TerrainInstance::GetInstance(31));
    EXPECT_FALSE(std::filesystem::exists(elsewhere.Dir() / "encounters.dat"));
    EXPECT_EQ(elsewhere.Get("precious"), "keep me");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(FolderOf(31))));

    // An "instance" folder that is a link is not entered either.
    std::filesystem::remove(world.Dir() / "instance");
    std::filesystem::create_directory_symlink(elsewhere.Dir(), world.Dir() / "instance");
    ASSERT_TRUE(TerrainInstance::Create(32, ScenarioData(), kNow - 4000));
    InstanceRegistry::SaveAllAt(kNow);
    EXPECT_FALSE(TerrainInstance::GetInstance(32));
    EXPECT_FALSE(std::filesystem::exists(elsewhere.Dir() / "32"));
    EXPECT_EQ(elsewhere.Get("precious"), "keep me");
}
