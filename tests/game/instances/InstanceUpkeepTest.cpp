// The upkeep of a running instance with a fake registry and store on a flat terrain with real
// NPCs: followers fill the roles the players leave open (ranged and melee kept in balance), the
// surplus goes when more players come or the run wants none, members that left the world are
// dropped, a run without players lets every member go, and the expiry moves on in the store.
#include "game/instances/InstanceUpkeep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ranges>
#include <tuple>

#include "core/Random.h"
#include "game/instances/InstanceRegistry.h"
#include "game/instances/InstanceRuntime.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/instances/InstanceExpiryStore.h"
#include "terrain/instances/TerrainInstance.h"
#include "tests/support/TempFolder.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"
#include "world/npcs/ai/NpcAiTicks.h"
#include "world/players/PlayerCharacterRecords.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerRecordAccess.h"

namespace {

constexpr uint64_t kRun = 40;
constexpr uint64_t kFaction = 7;
constexpr int64_t kWall = 1'800'000'000;

struct FakeRegistry final : InstanceUpkeepHost {
    std::map<uint64_t, SharedPointer<TerrainInstance>> instances;
    int scenarioTicks = 0;
    SharedPointer<TerrainInstance> GetInstance(uint64_t id) override {
        auto found = instances.find(id);
        return found == instances.end() ? SharedPointer<TerrainInstance>() : found->second;
    }
    void DoScenarioTick(const SharedPointer<TerrainInstance>&, LOCK& held) override {
        EXPECT_TRUE(held.IsHeld());
        ++scenarioTicks;
    }
};

struct RecordingExpiries final : InstanceExpiryStore {
    std::vector<std::tuple<uint64_t, std::vector<uint64_t>, int64_t>> writes;
    void SetInstanceExpiry(uint64_t instanceId, std::span<const uint64_t> playerIds, int64_t expiry) override {
        writes.emplace_back(instanceId, std::vector<uint64_t>(playerIds.begin(), playerIds.end()), expiry);
    }
    bool DeleteInstance(uint64_t) override { return true; }
    std::set<uint64_t> GetExpiredInstances(int64_t) override { return {}; }
};

// A member whose NPC has left the world.
struct GoneMember final : ChunkNpc {
    explicit GoneMember(uint64_t id) : id(id) {}
    SharedMutex& GetMutex() const override { return mutex; }
    bool WriteSideFileRecord(std::vector<uint8_t>&) const override { return true; }
    uint64_t GetNpcId() const override { return id; }
    bool IsInWorld() const override { return false; }
    void DetachFromChunk() override {}
    void RemoveFromRegistry() override {}
    bool IsPresent() const override { return false; }
    PhaseSet_t GetPhaseIds() const override { return {}; }
    VECTOR3<double> GetPosition() const override { return {0, 0, 0}; }
    VECTOR3<double> GetVelocity() const override { return {0, 0, 0}; }
    bool CanFly() const override { return false; }
    uint64_t id;
    mutable SharedMutex mutex;
};

class InstanceUpkeep_f : public NpcAiTick_f {
protected:
    void SetUp() override {
        NpcAiTick_f::SetUp();
        // One melee tank, one ranged healer, a melee and a ranged damage dealer; two follower
        // species of the players' faction.
        data.Put("ai.xml", R"(<ai><ai ID="70"/><ai ID="71"/>
                                 <ai ID="80"><role>Tank</role></ai>
                                 <ai ID="81"><role Ranged="true">Healing</role></ai>
                                 <ai ID="82"><role>Damage</role></ai>
                                 <ai ID="83"><role Ranged="true">Damage</role></ai></ai>)");
        AI_Base::ClearAll();
        ASSERT_TRUE(AI_Base::Initialize(data.Folder()));
        data.Put("characters.xml", R"(<characters>
            <npc ID="3" Name="Wolf" FileName="wolf.3dmodexp"/>
            <npc ID="65" Name="Squire" FileName="wolf.3dmodexp" FactionID="7"/>
            <npc ID="66" Name="Ranger" FileName="wolf.3dmodexp" FactionID="7"/>
            <npc ID="67" Name="Outsider" FileName="wolf.3dmodexp" FactionID="8"/></characters>)");
        Species::ClearAll();
        ASSERT_TRUE(Species::Initialize(deferred, data.Folder(), biomes, planets));
        run->id = kRun;
        run->startPosition = {12, 0, 12};
        run->expiry = kWall + 100;
        registry.instances[kRun] = run;
        AddPlayer(77);
    }
    void TearDown() override {
        for (const SharedPointer<ChunkNpc>& member : spawned)
            if (SharedPointer<NPC_t> follower{member})
                NPC_t::Unregister(*follower);
        if (TerrainRecords::ChunkContainer_t* inside =
                TerrainChunkAccess::GetChunk(*terrain, {0, 0}, {.instanceId = kRun})) {
            LOCK guard(inside->GetEntityMutex());
            for (auto& [phases, copy] : inside->phaseCopies)
                for (const SharedPointer<ChunkNpc>& member : spawned)
                    copy.ReleaseCellClaim(member->GetNpcId());
            inside->npcs.clear();
        }
        {
            LOCK held(TerrainInstance::GetMutex(kRun));
            run->members.clear();
            run->players.clear();
        }
        NpcAiTick_f::TearDown();
    }
    void AddPlayer(uint64_t id) {
        SharedPointer<Player_t> p = Player(id, {12, 0, 12});
        Species::DefinePlayable(SpeciesOf(*p).speciesId, {}, {}, kFaction);
        LOCK held(TerrainInstance::GetMutex(kRun));
        run->players[id] = WeakPointer<Player_t>(p);
    }
    void Tick(int64_t wall = kWall) {
        InstanceUpkeep::TickInstance(*terrain, kRun, TIME(5000), rng, wall);
        LOCK held(TerrainInstance::GetMutex(kRun));
        for (const auto& [id, member] : run->members)
            spawned.insert(member);
    }
    std::map<uint64_t, SharedPointer<ChunkNpc>> Members() {
        LOCK held(TerrainInstance::GetMutex(kRun));
        return run->members;
    }
    // The AI ids of the members, by member id.
    std::vector<uint64_t> MemberAis() {
        std::vector<uint64_t> ais;
        for (const auto& [id, member] : Members()) {
            SharedPointer<NPC_t> npc(member);
            SHAREDLOCK own(npc->GetMutex());
            ais.push_back(npc->AI->id);
        }
        return ais;
    }
    static bool MarkedToGo(const SharedPointer<ChunkNpc>& member) {
        SharedPointer<NPC_t> npc(member);
        SHAREDLOCK own(npc->GetMutex());
        return npc->life.DespawnPermanent != 0;
    }

    FakeRegistry registry;
    ScopedHost<InstanceUpkeepHost> registryHost{registry};
    RecordingExpiries expiries;
    ScopedHost<InstanceExpiryStore> expiryHost{expiries};
    SharedPointer<TerrainInstance> run{new TerrainInstance};
    XOrShift_RNG_64 rng{12345};
    std::set<SharedPointer<ChunkNpc>> spawned;
};

} // namespace

// One player without a role in a group of five: four followers come in one tick, a tank, a
// healer and two damage dealers, temporary NPCs of the players' faction inside the run; the
// first damage dealer is ranged, as the group has more melee members then. The next tick keeps
// them.
TEST_F(InstanceUpkeep_f, FollowersFillTheRolesThePlayersLeaveOpen) {
    Tick();
    const std::map<uint64_t, SharedPointer<ChunkNpc>> members = Members();
    ASSERT_EQ(members.size(), 4u);
    std::map<uint64_t, int> byAi;
    for (uint64_t ai : MemberAis())
        ++byAi[ai];
    EXPECT_EQ(byAi[80], 1) << "tank";
    EXPECT_EQ(byAi[81], 1) << "healer";
    EXPECT_EQ(byAi[82] + byAi[83], 2) << "damage";
    EXPECT_GE(byAi[83], 1) << "ranged, the group being melee-heavy";
    for (const auto& [id, member] : members) {
        EXPECT_NE(id & ChunkNpc::kTemporaryIdBit, 0u) << "temporary";
        SharedPointer<NPC_t> npc(member);
        SHAREDLOCK own(npc->GetMutex());
        EXPECT_TRUE(npc->GetSpeciesID() == 65 || npc->GetSpeciesID() == 66) << npc->GetSpeciesID();
        EXPECT_EQ(npc->GetTerrainInstanceID(), kRun);
    }
    EXPECT_EQ(registry.scenarioTicks, 0) << "no scenario";
    Tick();
    EXPECT_EQ(Members(), members);
    EXPECT_TRUE(expiries.writes.empty()) << "the expiry lies ahead";
}

// The NPC tick's instance pass over a chunk of the run: the free places of the group (five,
// one player) become four followers in the tick; a group of six has none. Once the last player
// left (its chunk gathered once more, as after its last viewer left), the followers leave the
// world in the next tick, though nobody watches the chunk.
TEST_F(InstanceUpkeep_f, TheNpcTickFillsTheFreePlacesOfARunWithAGatheredChunk) {
    InstanceUpkeepPass pass([] { return kWall; });
    ScopedHost<NpcTickInstancePassHost> passHost{pass};
    NpcAiTicks npcTicks;
    ScopedHost<NpcTickHost> npcHost{npcTicks};
    TerrainRecords::ChunkContainer_t* inside =
        TerrainChunkAccess::GetChunk(*terrain, {0, 0}, {.load = true, .requireComplete = true, .instanceId = kRun});
    ASSERT_NE(inside, nullptr);
    for (const auto& [places, followers] : std::initializer_list<std::pair<uint64_t, size_t>>{{6, 0}, {5, 4}}) {
        {
            LOCK held(TerrainInstance::GetMutex(kRun));
            run->placeCount = places;
        }
        inside->npcTickIdle.store(0); // gathered again, viewer or not
        ASSERT_TRUE(DoNPCTick(*terrain, TIME(5000)));
        const std::map<uint64_t, SharedPointer<ChunkNpc>> members = Members();
        for (const auto& [id, member] : members)
            spawned.insert(member);
        EXPECT_EQ(members.size(), followers) << places << " places";
    }
    const std::map<uint64_t, SharedPointer<ChunkNpc>> followers = Members();
    ASSERT_EQ(followers.size(), 4u);
    {
        LOCK held(TerrainInstance::GetMutex(kRun));
        run->players.clear();
    }
    inside->npcTickIdle.store(0);
    ASSERT_TRUE(DoNPCTick(*terrain, TIME(5050)));
    EXPECT_TRUE(Members().empty());
    ASSERT_TRUE(DoNPCTick(*terrain, TIME(5100)));
    for (const auto& [id, member] : followers) {
        SHAREDLOCK own(member->GetMutex());
        EXPECT_FALSE(member->IsInWorld()) << "follower " << id << " left";
    }
    ASSERT_TRUE(DoNPCTick(*terrain, TIME(5150)));
    EXPECT_NE(inside->npcTickIdle.load(), 0) << "idle again once they are gone";
}

// A second player leaves room for three followers: the one with the lowest id goes; a run that
// wants none lets all go; a member that left the world is dropped unmarked; once no player is
// left every member goes.
TEST_F(InstanceUpkeep_f, SurplusAndEmptyRunsSendFollowersAway) {
    Tick();
    std::map<uint64_t, SharedPointer<ChunkNpc>> before = Members();
    ASSERT_EQ(before.size(), 4u);
    AddPlayer(78);
    Tick();
    std::map<uint64_t, SharedPointer<ChunkNpc>> after = Members();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_FALSE(after.count(before.begin()->first)) << "the lowest id went";
    EXPECT_TRUE(MarkedToGo(before.begin()->second));
    EXPECT_FALSE(MarkedToGo(after.begin()->second));

    {
        LOCK held(TerrainInstance::GetMutex(kRun));
        run->noFollowers = true;
        run->members.emplace(5, SharedPointer<ChunkNpc>(new GoneMember(5)));
    }
    Tick();
    EXPECT_TRUE(Members().empty());
    for (const auto& [id, member] : after)
        EXPECT_TRUE(MarkedToGo(member));

    {
        LOCK held(TerrainInstance::GetMutex(kRun));
        run->noFollowers = false;
    }
    Tick();
    ASSERT_EQ(Members().size(), 3u) << "back to three";
    const std::map<uint64_t, SharedPointer<ChunkNpc>> last = Members();
    {
        LOCK held(TerrainInstance::GetMutex(kRun));
        run->players.clear();
        run->scenario = 9;
    }
    Tick();
    EXPECT_TRUE(Members().empty());
    for (const auto& [id, member] : last)
        EXPECT_TRUE(MarkedToGo(member));
    EXPECT_EQ(registry.scenarioTicks, 0) << "a run without players does not play its scenario";
}

// An expiry that has passed moves six hours, once per tick, written for every player of the run
// in id order; the scenario of a run with one ticks each time.
TEST_F(InstanceUpkeep_f, ExpiryStaysAheadWhilePlayersAreInside) {
    AddPlayer(78);
    {
        LOCK held(TerrainInstance::GetMutex(kRun));
        run->expiry = kWall - 1000;
        run->scenario = 9;
    }
    Tick();
    ASSERT_EQ(expiries.writes.size(), 1u);
    EXPECT_EQ(expiries.writes[0],
              std::make_tuple(kRun, std::vector<uint64_t>{77, 78}, kWall - 1000 + InstanceUpkeep::kExpiryStepSeconds));
    Tick();
    EXPECT_EQ(expiries.writes.size(), 1u) << "it lies ahead now";
    EXPECT_EQ(registry.scenarioTicks, 2);
    {
        LOCK held(TerrainInstance::GetMutex(kRun));
        EXPECT_EQ(run->expiry, kWall + 20600);
    }
}

// The places a player may take and the followers wanted, by group size, closing and players.
// The upkeep of a run of the live registry, reached as the NPC tick reaches it: the run a
// creator made gets its followers by role; once its player has logged out they all go, and the
// save lets the expired run go with its folder.
TEST_F(InstanceUpkeep_f, LiveRunGetsFollowersThatGoWithIt) {
    TempFolder world;
    InstanceRegistry::UseWorldFolder(world.Dir().string());
    InstanceRegistry::Clear();
    InstanceRuntime runtime;
    ScopedHost<InstanceUpkeepHost> liveRegistry{runtime};
    ScopedHost<InstancePlayersHost> livePlayers{runtime};
    TerrainInstance::Data_t data;
    data.name = "Crypt";
    data.groupSize = 5;
    data.entryPosition = {12, 0, 12};
    const SharedPointer<TerrainInstance> live = TerrainInstance::Create(kRun, data, kWall + 100);
    const SharedPointer<Player_t> player = Player(79, {12, 0, 12});
    Species::DefinePlayable(SpeciesOf(*player).speciesId, {}, {}, kFaction);
    {
        LOCK held(TerrainInstance::GetMutex(kRun));
        TerrainInstance::AddPlayer(live, player);
    }
    auto liveMembers = [&] {
        LOCK held(TerrainInstance::GetMutex(kRun));
        return live->members;
    };
    InstanceUpkeep::TickInstance(*terrain, kRun, TIME(5000), rng, kWall);
    const std::map<uint64_t, SharedPointer<ChunkNpc>> followers = liveMembers();
    spawned.insert(std::views::values(followers).begin(), std::views::values(followers).end());
    ASSERT_EQ(followers.size(), 4u);
    std::map<std::string, int> roles;
    for (const auto& [id, member] : followers) {
        SharedPointer<NPC_t> npc(member);
        SHAREDLOCK own(npc->GetMutex());
        ++roles[npc->AI->role];
    }
    EXPECT_EQ(roles, (std::map<std::string, int>{{"Damage", 2}, {"Healing", 1}, {"Tank", 1}}));

    Host<InstancePlayersHost>::Get().RemoveInstancePlayer(kRun, 79); // as the logout does
    InstanceUpkeep::TickInstance(*terrain, kRun, TIME(5050), rng, kWall);
    EXPECT_TRUE(liveMembers().empty());
    for (const auto& [id, member] : followers)
        EXPECT_TRUE(MarkedToGo(member));
    EXPECT_TRUE(std::filesystem::is_directory(world.Dir() / "instance" / std::to_string(kRun)));
    InstanceRegistry::SaveAllAt(kWall + 100 + 3601);
    EXPECT_FALSE(TerrainInstance::GetInstance(kRun));
    EXPECT_FALSE(std::filesystem::exists(world.Dir() / "instance" / std::to_string(kRun)));
    InstanceRegistry::Clear();
}

// The free places are the group's places its players leave, the followers count for none; a run
// without followers, or one for a bigger group than five, has none.
TEST(TerrainInstanceRecord, FreePlacesAreTheGroupsPlacesThePlayersLeave) {
    struct Case {
        uint64_t places;
        bool noFollowers;
        size_t followers, players;
        uint64_t free;
    };
    for (const Case& c : std::initializer_list<Case>{{6, false, 0, 1, 0},
                                                     {5, false, 2, 2, 3},
                                                     {5, false, 4, 1, 4},
                                                     {2, false, 0, 3, 0},
                                                     {5, true, 0, 2, 0}}) {
        TerrainInstance run;
        run.placeCount = c.places;
        run.noFollowers = c.noFollowers;
        for (size_t i = 0; i < c.followers; ++i)
            run.members.emplace(i, SharedPointer<ChunkNpc>(new GoneMember(i)));
        for (size_t i = 0; i < c.players; ++i)
            run.players.emplace(i, WeakPointer<Player_t>());
        EXPECT_EQ(run.GetFreePlaces(), c.free) << c.places << " places, " << c.players << " players";
    }
    const TerrainInstance::EncounterData_t empty(7, std::make_shared<TerrainInstance::Encounter_t>(0, "Hall"));
    EXPECT_TRUE(empty.effects.empty() && empty.blockStates.empty());
    auto guarded = std::make_shared<TerrainInstance::Encounter_t>(1, "Gate");
    guarded->fills.resize(2);
    guarded->effects.resize(3);
    const TerrainInstance::EncounterData_t sized(7, guarded);
    EXPECT_EQ(sized.blockStates, std::vector<bool>(2, false));
    EXPECT_EQ(sized.effects.size(), 3u);
    EXPECT_EQ(sized.instanceID, 7u);
}
