// A player's movement reports replayed on a terrain: what is dropped, how fast a report may move
// the character, when the client is corrected, which players see the step, and the crowd
// control that takes the controls away.
#include "world/players/PlayerTerrainMovement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/Host.h"
#include "core/JobManager.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/MovementPackets.h"
#include "terrain/ChunkVehicleMoves.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainPresence.h"
#include "tests/physics/TestTerrain.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/PlayerInWorld.h"
#include "universe/Universe.h"
#include "universe/Vehicle.h"
#include "universe/VehiclePassage.h"
#include "universe/VehicleType.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerForcedMovement.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerTerrainCache.h"
#include "world/players/PlayerVehiclePassageHost.h"
#include "world/players/QuestMovementRuntime.h"
#include "tests/support/NoPlayerShips.h"

namespace {

using InventoryTest::TakeSent;
using Vec = VECTOR3<double>;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double kStep = 1.0 / 64.0;
constexpr TestVitals_t kAlive{.maxHealth = 100, .health = 100};
// The player's feet on the test terrain's floor, inside chunk (0, 0).
const Vec kStart{8.25, PhysicsTestTerrain::kFloorTop, 8.25};

/// The test terrain; a hook runs where the physics step has just moved the box, without the
/// player's lock (another job's chance to move the player).
class MovementTestTerrain final : public PhysicsTestTerrain {
public:
    using PhysicsTestTerrain::PhysicsTestTerrain;
    std::function<void()> duringStep;
    VECTOR3<double> WrapPosition(const VECTOR3<double>& position) const override {
        if (duringStep)
            duringStep();
        return position;
    }
};

struct TerrainMovement : ::testing::Test {
    TempFolder folder{"tessaroth-movement-"};
    TerrainStandIns terrainHosts;
    RecordingTerrainPlayers terrainPlayers;
    MovementTestTerrain* flat = new MovementTestTerrain(folder.Path("t") + "/");
    SharedPointer<Terrain> terrain{flat};
    SharedPointer<Player_t> player = PlayerInWorld(7, kAlive);
    SharedPointer<Player_t> neighbour = PlayerInWorld(8, kAlive);
    TIME clock = TIME::FromSeconds(1000);

    TerrainMovement() {
        terrain->SetSelf(terrain);
        terrain->addJob = [](const SharedPointer<QueueJob>&) {};
        flat->Load(16, 16);
        Stand(player, kStart);
        // The neighbour watches the player's chunk.
        Terrain::ChunkContainer_t* chunk = terrain->GetChunk({0, 0}, {.load = true});
        EXPECT_NE(chunk, nullptr);
        if (chunk) {
            LOCK guard(chunk->GetEntityMutex());
            chunk->characterReceivers.emplace(WeakPointer<Player_t>(neighbour).OwnerKey(), WeakPointer<Player_t>(neighbour));
        }
    }
    ~TerrainMovement() override {
        for (const auto& p : {player, neighbour})
            TakeSent(*p);
    }
    void Stand(const SharedPointer<Player_t>& p, const Vec& at) {
        LOCK lock(p->GetMutex());
        PlayerPosition_t& where = *p->positionRecord;
        where.terrain = terrain;
        where.position = at;
        where.currentChunkKey = {0, 0};
        where.movementDelta = {};
        where.horizontalSpeed = 0;
        where.verticalTravel = 0;
        p->movement.terrainMovement.contact = {};
        p->movement.terrainMovement.contact.onGround = true;
    }

    /// A report in the player's current sequence, received 1/64 s after the last one.
    SharedPointer<NetworkPacketPlayerPositionReceive> Report(const Vec& position, VECTOR3<float> movement = {},
                                                             uint8_t flags = 0, float cap = 100.0f) {
        SharedPointer<NetworkPacketPlayerPositionReceive> r(
            new NetworkPacketPlayerPositionReceive(SharedPointer<NetworkPeer>(player), ReceivedHeader(9, 0)));
        clock += TIME::FromSeconds(kStep);
        r->receiveTime = clock;
        r->position = position;
        r->movement = movement;
        r->orientation = {0.1f, 0.2f, 0.3f};
        r->movementFlags = flags;
        r->speed = cap;
        LOCK lock(player->GetMutex());
        r->positionCounter = player->movement.movementSequence;
        return r;
    }
    void Send(const SharedPointer<NetworkPacketPlayerPositionReceive>& report) { Player_t::SetPlayerPosition(player, *report); }
    Vec Position() {
        LOCK lock(player->GetMutex());
        return player->positionRecord->position;
    }
    uint32_t Sequence() {
        LOCK lock(player->GetMutex());
        return player->movement.movementSequence;
    }
    // The corrections (type 80) the player was sent since the last call.
    std::vector<SharedPointer<NetworkPacket>> Corrections() {
        std::vector<SharedPointer<NetworkPacket>> out;
        for (const auto& queue : TakeSent(*player))
            for (const auto& packet : queue)
                if (packet->header.type == NetworkPacketPlayerMovement::kType)
                    out.push_back(packet);
        return out;
    }
    // Walks `steps` reports asking for `movement` each, each reporting where the server put the
    // player the step before (so the server keeps its own results and corrects the client).
    Vec Walk(int steps, VECTOR3<float> movement, uint8_t flags = 0, float cap = 100.0f) {
        for (int i = 0; i < steps; ++i)
            Send(Report(Position(), movement, flags, cap));
        return Position();
    }
};

double Horizontal(const Vec& a, const Vec& b) { return std::hypot(a.x - b.x, a.z - b.z); }

// A report that cannot be meant, or that belongs to another moment, changes nothing and is not
// answered.
TEST_F(TerrainMovement, BadAndStaleReportsChangeNothing) {
    struct Case {
        const char* what;
        std::function<void(NetworkPacketPlayerPositionReceive&)> spoil;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"position x NaN", [](auto& r) { r.position.x = kNotANumber; }},
             {"position y infinite", [](auto& r) { r.position.y = kInfinity; }},
             {"position z minus infinity", [](auto& r) { r.position.z = -kInfinity; }},
             {"movement NaN", [](auto& r) { r.movement.y = float(kNotANumber); }},
             {"movement infinite", [](auto& r) { r.movement.x = float(kInfinity); }},
             {"rotation NaN", [](auto& r) { r.orientation.z = float(kNotANumber); }},
             {"rotation infinite", [](auto& r) { r.orientation.y = float(-kInfinity); }},
             {"stale sequence", [](auto& r) { r.positionCounter -= 1; }},
             {"future sequence", [](auto& r) { r.positionCounter += 1; }}}) {
        auto report = Report(kStart + Vec{1, 0, 0}, {0.05f, 0, 0});
        c.spoil(*report);
        Send(report);
        EXPECT_EQ(Position(), kStart) << c.what;
        EXPECT_EQ(Sequence(), 0u) << c.what;
        EXPECT_TRUE(Corrections().empty()) << c.what;
        LOCK lock(player->GetMutex());
        EXPECT_EQ(player->positionRecord->rotation, (VECTOR3<float>{})) << c.what;
    }
    // While a spawn is pending, or out of the world, every report drops out.
    {
        LOCK lock(player->GetMutex());
        player->movement.loadingCount = 1;
    }
    Send(Report(kStart, {0.05f, 0, 0}));
    {
        LOCK lock(player->GetMutex());
        player->movement.loadingCount = 0;
    }
    player->loginState = ELoginState::LeavingWorld;
    Send(Report(kStart, {0.05f, 0, 0}));
    EXPECT_EQ(Position(), kStart);
    EXPECT_TRUE(Corrections().empty());
    // Handed to another server after the handler passed the report on to the check.
    player->loginState = ELoginState::InWorld;
    {
        LOCK lock(player->GetMutex());
        player->links.linkedId = 5;
    }
    Send(Report(kStart, {0.05f, 0, 0}));
    EXPECT_EQ(Position(), kStart) << "linked to another server";
    EXPECT_TRUE(Corrections().empty());
}

// The step is never longer than the speed limit allows: run, sprint, sneak, half speed, the
// client's own cap (a negative or not-a-number cap allows nothing), a rooted-like zero cap.
TEST_F(TerrainMovement, AStepIsNoLongerThanItsModeAllows) {
    struct Case {
        const char* what;
        uint8_t flags;
        float cap;
        double limit; // units per second
    };
    for (const Case& c : std::initializer_list<Case>{{"run", 0x00, 100, 3.5},
                                                     {"sprint", 0x20, 100, 6.0},
                                                     {"sneak", 0x10, 100, 1.0},
                                                     {"sprint at half speed", 0xA0, 100, 3.0},
                                                     {"capped by the client", 0x20, 2.0f, 2.0},
                                                     {"negative cap", 0x00, -5.0f, 0.0},
                                                     {"cap not a number", 0x00, float(kNotANumber), 0.0}}) {
        Stand(player, kStart);
        const Vec end = Walk(64, {0.5f, 0, 0}, c.flags, c.cap);
        EXPECT_LE(Horizontal(end, kStart), c.limit * 1.001 + 1e-9) << c.what;
        if (c.limit > 0) {
            EXPECT_GT(Horizontal(end, kStart), c.limit * 0.5) << c.what << ": it does walk";
        }
        EXPECT_NEAR(end.y, kStart.y, 1e-9) << c.what << ": walking does not climb";
        TakeSent(*player);
    }
}

// The client's place is taken within 1e-7 (squared); farther off, the server's own result stays,
// the first time silently, from the second time in a row with a correction that starts a new
// sequence; a matching step resets the count.
TEST_F(TerrainMovement, MismatchesAreCorrectedFromTheSecondInARow) {
    const Vec near = kStart + Vec{std::sqrt(0.5e-7), 0, 0};
    const Vec off = kStart + Vec{std::sqrt(2e-7), 0, 0};
    Send(Report(near));
    EXPECT_EQ(Position(), near) << "taken exactly";
    EXPECT_TRUE(Corrections().empty());

    Stand(player, kStart);
    Send(Report(off));
    EXPECT_EQ(Position(), kStart) << "the server's own result";
    EXPECT_TRUE(Corrections().empty()) << "the first mismatch is silent";
    Send(Report(off));
    EXPECT_EQ(Position(), kStart);
    const auto corrections = Corrections();
    ASSERT_EQ(corrections.size(), 1u);
    auto& correction = static_cast<NetworkPacketPlayerMovement&>(*corrections[0]);
    EXPECT_EQ(correction.value32, 1u) << "the new sequence";
    EXPECT_EQ(correction.position, kStart);
    EXPECT_EQ(correction.value64, Terrain::kOpenWorld) << "the terrain instance";
    EXPECT_EQ(Sequence(), 1u);
    // A report 100 units off is never taken either, and keeps being corrected.
    Send(Report(kStart + Vec{100, 0, 0}));
    EXPECT_EQ(Position(), kStart);
    EXPECT_EQ(Corrections().size(), 1u);
    Send(Report(kStart));
    EXPECT_TRUE(Corrections().empty());
    LOCK lock(player->GetMutex());
    EXPECT_EQ(player->movement.terrainMovement.positionMismatches, 0u);
}

// 640 reports within one second replay no more steps than a second and the burst allow; the
// ones beyond are answered with the server's place.
TEST_F(TerrainMovement, AFloodOfReportsMovesNoFasterThanTheClock) {
    const Vec start = Position();
    const TIME first = clock;
    size_t corrected = 0;
    for (int i = 0; i < 640; ++i) {
        auto report = Report(Position(), {0.5f, 0, 0}, 0x20);
        report->receiveTime = first + TIME::FromSeconds(i / 640.0);
        Send(report);
        corrected += Corrections().size();
    }
    const double allowed = (MovementStepBudget_t::kStepsPerSecond + MovementStepBudget_t::kBurstSteps + 1) / 64.0 * 6.0;
    EXPECT_LE(Horizontal(Position(), start), allowed);
    EXPECT_GT(corrected, 0u);
}

// Another job moved the player while the step ran unlocked: that move stands.
TEST_F(TerrainMovement, AStepOvertakenByAnotherMoveIsDropped) {
    const Vec teleported{20.25, PhysicsTestTerrain::kFloorTop, 20.25};
    flat->duringStep = [&] {
        LOCK lock(player->GetMutex());
        player->positionRecord->position = teleported;
    };
    Send(Report(kStart, {0.05f, 0, 0}));
    flat->duringStep = nullptr;
    EXPECT_EQ(Position(), teleported);
    LOCK lock(player->GetMutex());
    EXPECT_EQ(player->movement.positionSequence, 0u) << "nothing was spread";
}

// Jumps leave the ground only from the ground; a spectator's step is free flight.
TEST_F(TerrainMovement, JumpsAndFlight) {
    Send(Report(kStart, {}, 0x08));
    {
        LOCK lock(player->GetMutex());
        EXPECT_GT(player->positionRecord->verticalTravel, 0.0) << "rising";
        EXPECT_GT(player->positionRecord->position.y, kStart.y);
    }
    const double heightAfterOne = Position().y;
    Send(Report(Position(), {}, 0x08));
    EXPECT_LT(Position().y - heightAfterOne, 5.0 * kStep) << "a jump in the air does not add speed";

    Stand(player, kStart + Vec{0, 3, 0});
    player->gameMode = 4;
    {
        LOCK lock(player->GetMutex());
        player->movement.terrainMovement.contact.onGround = false;
    }
    const Vec end = Walk(64, {0, 0.5f, 0});
    // Flying speed 22, reached at half of it per second: faster than any walker, never past 22.
    EXPECT_GT(end.y - (kStart.y + 3), 5.0) << "flies up";
    EXPECT_LE(end.y - (kStart.y + 3), 22.0 * 1.001);
}

// Walking 10 cells away from a model the player uses or watches lets go of it, with its event.
TEST_F(TerrainMovement, ModelsOutOfReachAreLetGo) {
    struct Case {
        const char* what;
        TerrainModelPosition_t PlayerMovement_t::*model;
        uint32_t event;
    };
    for (const Case& c : std::initializer_list<Case>{{"used model", &PlayerMovement_t::usedModelPosition, 501},
                                                     {"status display", &PlayerMovement_t::secondModelPosition, 502}}) {
        Stand(player, kStart);
        const TerrainModelPosition_t model{16, 16, 9, 0}; // the cell the player stands in
        {
            LOCK lock(player->GetMutex());
            player->movement.*c.model = model;
        }
        Walk(8, {0.5f, 0, 0}, 0x20);
        {
            LOCK lock(player->GetMutex());
            EXPECT_EQ(player->movement.*c.model, model) << c.what << ": still within reach";
        }
        TakeSent(*player);
        const Vec end = Walk(128, {0.5f, 0, 0}, 0x20);
        ASSERT_GE(Horizontal(end, kStart), 5.0) << c.what;
        std::vector<uint32_t> events;
        for (const auto& queue : TakeSent(*player))
            for (const auto& packet : queue)
                if (auto* event = dynamic_cast<NetworkPacketEventSend*>(packet.get()))
                    events.push_back(event->eventId);
        EXPECT_EQ(events, std::vector<uint32_t>{c.event}) << c.what;
        LOCK lock(player->GetMutex());
        EXPECT_EQ(player->movement.*c.model, (TerrainModelPosition_t{-1, -1, -1, -1})) << c.what;
    }
}

// Every third accepted step reaches the players who watch the chunk; the others reach nobody.
TEST_F(TerrainMovement, TheChunkWatchersSeeEveryThirdStep) {
    std::vector<uint32_t> seen;
    for (int i = 0; i < 7; ++i) {
        Send(Report(Position(), {0.01f, 0, 0}));
        std::lock_guard guard(terrainPlayers.sentLock);
        for (const auto& sent : terrainPlayers.packets)
            if (sent.player == neighbour.get())
                if (auto* positions = dynamic_cast<const NetworkPacketCharacterPositionEx*>(sent.packet))
                    seen.push_back(positions->element.positionSequence);
        terrainPlayers.packets.clear();
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 3, 6}));
}

// Crowd-control entries whose crowd control has ended are dropped at the next report, which then
// corrects the client; the report moves the player as asked.
TEST_F(TerrainMovement, EndedCrowdControlIsDroppedWithACorrection) {
    {
        LOCK lock(player->GetMutex());
        PlayerForcedMovement::QueueCrowdControl(player->movement.terrainMovement.forcedMovements,
                                                {0, 5000, 0}, {0, 0, 0});
    }
    Send(Report(kStart, {0.05f, 0, 0}));
    EXPECT_EQ(Corrections().size(), 1u);
    LOCK lock(player->GetMutex());
    EXPECT_TRUE(player->movement.terrainMovement.forcedMovements.empty());
}

// "Character.Move" keeps a one-second rhythm while the player moves: the first moving step
// after a long pause restarts it from now, a step within the second leaves it, one between one
// and two seconds later advances it by exactly one second; a step without movement never does.
TEST_F(TerrainMovement, TheMoveKeyKeepsAOneSecondRhythm) {
    auto moveTime = [&] {
        LOCK lock(player->GetMutex());
        return player->positionRecord->positionTime;
    };
    auto setMoveTime = [&](TIME t) {
        LOCK lock(player->GetMutex());
        player->positionRecord->positionTime = t;
    };
    const TIME before = TIME::Now();
    Send(Report(Position(), {0.01f, 0, 0}));
    const TIME restarted = moveTime();
    EXPECT_GE(restarted.ticks, before.ticks) << "a pause of 100 s restarts from now";
    Send(Report(Position(), {0.01f, 0, 0}));
    EXPECT_EQ(moveTime(), restarted) << "within the second";

    const TIME past = TIME::Now() - TIME::FromMilliseconds(1500);
    setMoveTime(past);
    Send(Report(Position(), {0.01f, 0, 0}));
    EXPECT_EQ(moveTime(), past + TIME::FromMilliseconds(1000));

    setMoveTime(past);
    Send(Report(Position()));
    EXPECT_EQ(moveTime(), past) << "standing still";
}

// Every third step also reaches the party members who stand on the terrain or keep it loaded
// (queue 0); a member elsewhere gets nothing.
TEST_F(TerrainMovement, PartyMembersOnTheTerrainSeeEveryThirdStep) {
    SharedPointer<Party> party(new Party(5));
    const SharedPointer<Player_t> away = PlayerInWorld(9, kAlive);
    const std::vector<SharedPointer<Player_t>> members{player, neighbour, away};
    for (const SharedPointer<Player_t>& p : members) {
        party->members[p->characterId].player = p;
        LOCK lock(p->GetMutex());
        p->social.party = party;
    }
    Stand(neighbour, kStart);
    auto positions = [](Player_t& p) {
        size_t n = 0;
        const auto sent = TakeSent(p);
        for (const auto& packet : sent[0])
            n += packet->header.type == NetworkPacketCharacterPositionEx::kType ? 1 : 0;
        return n;
    };
    TakeSent(*neighbour);
    TakeSent(*away);
    std::vector<size_t> seen;
    for (int i = 0; i < 4; ++i) {
        Send(Report(Position(), {0.01f, 0, 0}));
        seen.push_back(positions(*neighbour));
    }
    EXPECT_EQ(seen, (std::vector<size_t>{1, 0, 0, 1}));
    EXPECT_EQ(positions(*away), 0u);
    EXPECT_EQ(positions(*player), 0u);
    for (const SharedPointer<Player_t>& p : members) {
        LOCK lock(p->GetMutex());
        p->social.party = {};
    }
    party->members.clear();
    TakeSent(*away);
}

/// A universe that records the moves of players between its sectors' lists.
struct RecordingUniverseMoves final : PlayerUniverseHost {
    std::vector<std::pair<PlayerPlacement_t, PlayerPlacement_t>> moves;
    ScopedHost<PlayerUniverseHost> installed{*this};
    SharedPointer<Terrain> LoadTerrainAt(const SpaceLocationKey&) override { return {}; }
    uint64_t GetUniverseTimeMs() const override { return 0; }
    void MovePlayer(const PlayerPlacement_t& from, const PlayerPlacement_t& to, const SharedPointer<Player_t>&) override {
        moves.emplace_back(from, to);
    }
    void AddPlayer(const PlayerPlacement_t&, const SharedPointer<Player_t>&) override {}
    void RemovePlayer(const SharedPointer<Player_t>&) override {}
};

/// The test terrain as a station's.
class StationTestTerrain final : public PhysicsTestTerrain {
public:
    using PhysicsTestTerrain::PhysicsTestTerrain;
    int32_t GetTerrainType() const override { return 3; }
};

// A step that carried the ridden vehicle off a station's terrain lets the player go there and
// moves it in the universe from the station to the vehicle's place; off a ship's terrain the
// passage places the rider itself; when nothing left, nothing happens.
TEST_F(TerrainMovement, LeavingTheTerrainAfterAStep) {
    RecordingUniverseMoves universe;
    SharedPointer<Terrain> station(new StationTestTerrain(folder.Path("s") + "/"));
    station->SetSelf(station);
    station->addJob = [](const SharedPointer<QueueJob>&) {};
    TerrainPresence::AddPlayer(station, player);
    TerrainPresence::AddPlayer(terrain, player);
    {
        LOCK lock(player->GetMutex());
        player->positionRecord->terrain = {}; // in space now
    }
    const uint64_t id = player->characterId;
    auto presence = [&](const SharedPointer<Terrain>& t) {
        LOCK guard(t->playersMutex);
        return t->GetPlayerPresence(id, WeakPointer<Player_t>(player));
    };
    VehiclePassage_t leave{true, {{1, 2, 3}, 4}, UniversePositionHighPrecision_t::FromVECTOR3({5, 6, 7})};

    LeaveTerrainAfterStep(player, station, VehiclePassage_t{});
    EXPECT_EQ(presence(station), 0) << "nothing left";
    EXPECT_TRUE(universe.moves.empty());

    LeaveTerrainAfterStep(player, station, leave);
    EXPECT_EQ(presence(station), 1) << "leaving";
    ASSERT_EQ(universe.moves.size(), 1u);
    EXPECT_EQ(universe.moves[0].first, (PlayerPlacement_t{true, {}, station->ownerLocation}));
    EXPECT_EQ(universe.moves[0].second, (PlayerPlacement_t{true, leave.position, leave.location}));

    LeaveTerrainAfterStep(player, terrain, leave);
    EXPECT_EQ(presence(terrain), 1) << "leaving the ship's terrain";
    EXPECT_EQ(universe.moves.size(), 1u) << "the passage places a rider off a ship itself";
    TerrainPresence::RemovePlayer(station, player);
    TerrainPresence::RemovePlayer(terrain, player);
}

// --- riding --------------------------------------------------------------------------------------

/// The player rides a plain ground vehicle (ground speed 8, half-extents 0.5) standing at kStart,
/// filed in chunk (0, 0) that the neighbour watches.
struct RiderOnTerrain : TerrainMovement {
    static constexpr uint64_t kVehicleId = 21;
    VehiclePassage passage;
    ScopedHost<PlayerVehiclePassageHost> passageHost{passage};
    SharedPointer<Vehicle> vehicle;

    RiderOnTerrain() {
        Vehicle::ResetRegistryForTests();
        folder.Put("vehicles.xml", R"(<vehicles><vehicle ID="3" GroundSpeed="8"/></vehicles>)");
        EXPECT_TRUE(VehicleType::Initialize(folder.Dir().string() + "/"));
        const SpaceLocationKey at = terrain->ownerLocation;
        vehicle = Vehicle::RegisterVehicle(SharedPointer<Vehicle>(
            new Vehicle(kVehicleId, VehicleType::GetVehicleType(3), 7, UniversePositionHighPrecision_t::FromVECTOR3(kStart),
                        {}, {}, at.x, at.y, Vehicle::OnTerrain, {}, {}, {})));
        uint64_t instance = 0;
        {
            LOCK lock(player->GetMutex());
            player->positionRecord->vehicleId = kVehicleId;
            player->positionRecord->position = kStart + Vec{0, 3, 0}; // the vehicle's place counts
            instance = player->positionRecord->terrainInstanceId;
        }
        {
            LOCK lock(vehicle->GetMutex());
            vehicle->physicsState.onGround = true;
            vehicle->instanceId = instance;
        }
        ChunkVehicleMoves::AddVehicleToChunk(*terrain, {0, 0}, instance, SharedPointer<ChunkVehicle>(vehicle), {});
    }
    ~RiderOnTerrain() override {
        JobManager::Stop();
        Vehicle::ResetRegistryForTests();
        VehicleType::ClearForTests();
    }
    Vec VehicleAt() {
        LOCK lock(vehicle->GetMutex());
        return vehicle->position.ToVECTOR3();
    }
    /// The positions (type 34) the neighbour saw since the last call.
    std::vector<NetworkPacketCharacterPositionEx::Element_t> SeenByNeighbour() {
        std::vector<NetworkPacketCharacterPositionEx::Element_t> seen;
        std::lock_guard guard(terrainPlayers.sentLock);
        for (const auto& sent : terrainPlayers.packets)
            if (sent.player == neighbour.get())
                if (auto* positions = dynamic_cast<const NetworkPacketCharacterPositionEx*>(sent.packet))
                    seen.push_back(positions->element);
        terrainPlayers.packets.clear();
        return seen;
    }
};

// A rider's reports drive its vehicle at the vehicle's ground speed (8, not the 3.5 of a runner):
// the vehicle and the player move together, and the chunk's watchers see every third step as
// the vehicle's, numbered by the vehicle, flagged as ridden.
TEST_F(RiderOnTerrain, TheVehicleMovesAtItsGroundSpeedAndIsWhatOthersSee) {
    std::vector<NetworkPacketCharacterPositionEx::Element_t> seen;
    for (int i = 0; i < 64; ++i) {
        Send(Report(VehicleAt(), {0.5f, 0, 0}));
        if (i < 4)
            for (const auto& e : SeenByNeighbour())
                seen.push_back(e);
    }
    const double second = VehicleAt().x - kStart.x;
    EXPECT_LE(second, 8.0 * 1.001) << "held to the vehicle's ground speed";
    EXPECT_GT(second, 3.5 * 1.001) << "faster than a runner";
    EXPECT_EQ(Position(), VehicleAt()) << "the player sits in it";
    ASSERT_EQ(seen.size(), 2u) << "steps 0 and 3";
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].characterId, kVehicleId);
        EXPECT_EQ(seen[i].positionSequence, uint32_t(3 * i));
        EXPECT_NE(seen[i].movementFlags & 0x4, 0) << "ridden";
    }
    LOCK lock(player->GetMutex());
    EXPECT_EQ(player->movement.positionSequence, 0u) << "the player's own counter rests while it rides";
}

// The vehicle's exit points steer it whatever the client asks, at 3.5 units a second, and a
// correction lists them; a vehicle that is gone leaves the player on foot.
TEST_F(RiderOnTerrain, ExitPointsSteerTheVehicleAndGoIntoTheCorrection) {
    {
        LOCK lock(vehicle->GetMutex());
        ForcedMovement out;
        out.startTime = out.endTime = 10;
        out.target = {0, 0, 1};
        vehicle->exitPoints.push_back(out);
    }
    Send(Report(kStart + Vec{0, 0, 100}, {0.5f, 0, 0}));
    EXPECT_TRUE(Corrections().empty()) << "one mismatch is let pass";
    EXPECT_NEAR(VehicleAt().x, kStart.x, 1e-9) << "not where the client asked";
    EXPECT_GT(VehicleAt().z, kStart.z);
    EXPECT_LE(VehicleAt().z - kStart.z, 3.5 / 64 * 1.001);
    Send(Report(kStart + Vec{0, 0, 100}, {0.5f, 0, 0}));
    const auto corrections = Corrections();
    ASSERT_EQ(corrections.size(), 1u);
    const auto& correction = static_cast<const NetworkPacketPlayerMovement&>(*corrections[0]);
    EXPECT_EQ(correction.elementCount, 1u);
    EXPECT_EQ(correction.element.id, 8u) << "the exit point's steps left";
    EXPECT_EQ(correction.element.points[0], (Vec{0, 0, 1}));

    Vehicle::ForgetVehicle(kVehicleId);
    const Vec before = Position();
    const Vec parked = VehicleAt();
    Send(Report(before, {0.5f, 0, 0}));
    EXPECT_GT(Position().x, before.x) << "on foot again";
    EXPECT_EQ(VehicleAt(), parked);
}

// A rider whose vehicle is out in space while the player has no terrain is told where the vehicle
// is (type 82 with the next sequence); nothing moves.
TEST_F(RiderOnTerrain, ARiderWithoutTerrainHearsWhereItsVehicleIs) {
    {
        LOCK lock(vehicle->GetMutex());
        vehicle->state = Vehicle::FreeSpace;
    }
    {
        LOCK lock(player->GetMutex());
        player->positionRecord->terrain = {};
    }
    Send(Report(kStart, {0.5f, 0, 0}));
    const auto sent = TakeSent(*player);
    const auto answers = SentOf<NetworkPacketPlayerUniversePositionSend>(sent[0]);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->counter, 1u);
    EXPECT_EQ(answers[0]->position, UniversePositionHighPrecision_t::FromVECTOR3(kStart));
    EXPECT_EQ(VehicleAt(), kStart);
    EXPECT_EQ(Sequence(), 1u);
}

// --- crowd control and forced movements -------------------------------------------------------

struct Queued {
    const char* tag;
    uint64_t ticks;
};
std::vector<Queued> Entries(const std::deque<ForcedMovement>& queue) {
    std::vector<Queued> out;
    for (const ForcedMovement& e : queue)
        out.push_back({e.name == "Stun" ? "Stun" : e.name == "Fear" ? "Fear" : "?", e.endTime});
    return out;
}

TEST(CrowdControl, StunAndFearQueueChunksOfTwoSeconds) {
    using PlayerForcedMovement::kEndless;
    struct Case {
        const char* what;
        PlayerForcedMovement::CrowdControl_t control;
        std::vector<Queued> want;
        bool stunned;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"stun 5000", {0, 5000, 0}, {{"Stun", 128}, {"Stun", 128}, {"Stun", 64}}, true},
             {"fear 3000", {3000, 0, 0}, {{"Fear", 128}, {"Fear", 64}}, false},
             {"stun 1500 and fear 4000", {4000, 1500, 0}, {{"Stun", 96}, {"Fear", 128}, {"Fear", 32}}, true},
             {"root queues nothing", {0, 0, 9000}, {}, false},
             {"endless stun: two ahead", {0, kEndless, 0}, {{"Stun", 128}, {"Stun", 128}}, true},
             {"endless stun and fear", {kEndless, kEndless, 0}, {{"Stun", 128}, {"Stun", 128}, {"Fear", 128}, {"Fear", 128}},
              true}}) {
        std::deque<ForcedMovement> queue;
        EXPECT_EQ(PlayerForcedMovement::QueueCrowdControl(queue, c.control, {0, 1, 0}), c.stunned) << c.what;
        const auto got = Entries(queue);
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_STREQ(got[i].tag, c.want[i].tag) << c.what << " #" << i;
            EXPECT_EQ(got[i].ticks, c.want[i].ticks) << c.what << " #" << i;
            EXPECT_EQ(queue[i].mode, ForcedMovement::kCrowdControl);
        }
        for (const ForcedMovement& e : queue) {
            if (e.name == "Stun") {
                EXPECT_EQ(e.target, (Vec{0, 0, 0}));
                EXPECT_EQ(e.endOrientation, (Vec{0, 1, 0}));
            } else {
                // A fear runs the way it faces.
                const double a = e.endOrientation.y;
                EXPECT_GE(a, 0.0);
                EXPECT_LT(a, 2 * std::numbers::pi);
                EXPECT_NEAR(e.target.x, std::sin(a), 1e-12);
                EXPECT_NEAR(e.target.z, std::cos(a), 1e-12);
            }
        }
    }
}

// A walk drops the entries of another tag (and says so), removes the spent ones, and stops at the
// first that yields a step.
TEST(CrowdControl, TheWalkKeepsOnlyEntriesOfTheCrowdControlThatLasts) {
    std::deque<ForcedMovement> queue;
    PlayerForcedMovement::QueueCrowdControl(queue, {0, 100, 0}, {0, 0, 0});
    ForcedMovement script;
    script.startTime = script.endTime = 2;
    script.target = {1, 0, 0};
    ASSERT_TRUE(PlayerForcedMovement::QueueScriptedMovement(queue, script));
    const std::string none;
    PlayerForcedMovement::Walk_t walk = PlayerForcedMovement::Walk(queue, &none, nullptr, {}, {});
    EXPECT_TRUE(walk.dropped);
    ASSERT_TRUE(walk.step);
    EXPECT_EQ(walk.step->vector, (Vec{1, 0, 0}));
    EXPECT_EQ(queue.size(), 1u);
    walk = PlayerForcedMovement::Walk(queue, &none, nullptr, {}, {});
    EXPECT_FALSE(walk.dropped);
    ASSERT_TRUE(walk.step);
    walk = PlayerForcedMovement::Walk(queue, &none, nullptr, {}, {});
    EXPECT_FALSE(walk.step) << "spent";
    EXPECT_TRUE(queue.empty());

    // A stun drops a script's movement queued behind nothing else.
    ASSERT_TRUE(PlayerForcedMovement::QueueScriptedMovement(queue, script));
    const std::string stun = PlayerForcedMovement::ExpectedTag({0, 500, 0});
    walk = PlayerForcedMovement::Walk(queue, &stun, nullptr, {}, {});
    EXPECT_TRUE(walk.dropped);
    EXPECT_FALSE(walk.step);
}

// A script's movement that is not finite or has no steps is refused; a total below the remaining
// steps counts as the remaining steps.
TEST(CrowdControl, ScriptedMovementsAreCheckedWhenQueued) {
    std::deque<ForcedMovement> queue;
    for (Vec bad : {Vec{kNotANumber, 0, 0}, Vec{0, kInfinity, 0}}) {
        ForcedMovement m;
        m.startTime = m.endTime = 4;
        m.target = bad;
        EXPECT_FALSE(PlayerForcedMovement::QueueScriptedMovement(queue, m));
        m.target = {};
        m.endOrientation = bad;
        EXPECT_FALSE(PlayerForcedMovement::QueueScriptedMovement(queue, m));
    }
    ForcedMovement empty;
    EXPECT_FALSE(PlayerForcedMovement::QueueScriptedMovement(queue, empty));
    EXPECT_TRUE(queue.empty());
    ForcedMovement shortTotal;
    shortTotal.startTime = 1;
    shortTotal.endTime = 4;
    shortTotal.mode = ForcedMovement::kTowardTarget;
    shortTotal.target = {8, 0, 0};
    ASSERT_TRUE(PlayerForcedMovement::QueueScriptedMovement(queue, shortTotal));
    EXPECT_EQ(queue.front().startTime, 4u);
}

// A script's move-to runs one step per report in place of the client's movement: toward a target
// point (flag 1) it reaches the point exactly in its steps, through nothing; as a displacement it
// walks in its direction at the forced speed, through the physics step.
TEST_F(TerrainMovement, ScriptedMoveToStepsWithAndWithoutATarget) {
    ForcedMovement toward;
    toward.startTime = toward.endTime = 4;
    toward.mode = ForcedMovement::kTowardTarget;
    toward.target = kStart + Vec{1.0, 0.5, 0};
    toward.endOrientation = {0, 1.5, 0};
    toward.flag = 1;
    {
        LOCK lock(player->GetMutex());
        ASSERT_TRUE(PlayerForcedMovement::QueueScriptedMovement(player->movement.terrainMovement.forcedMovements, toward));
    }
    const Vec reached = Walk(4, {-0.05f, 0, 0});
    EXPECT_LT((reached - toward.target).GetLength(), 1e-9) << "the client's own movement is ignored";
    {
        LOCK lock(player->GetMutex());
        EXPECT_EQ(player->movement.terrainMovement.forcedMovements.front().endTime, 0u) << "every step taken";
        EXPECT_FLOAT_EQ(player->positionRecord->rotation.y, 1.5f);
        player->movement.terrainMovement.forcedMovements.clear();
    }

    Stand(player, kStart);
    ForcedMovement along;
    along.startTime = along.endTime = 8;
    along.target = {0, 0, 2.0}; // a direction; the step's length is the forced speed's
    along.endOrientation = {0, 0.5, 0};
    along.flag = 1;
    {
        LOCK lock(player->GetMutex());
        ASSERT_TRUE(PlayerForcedMovement::QueueScriptedMovement(player->movement.terrainMovement.forcedMovements, along));
    }
    const Vec end = Walk(8, {0.05f, 0, 0});
    EXPECT_DOUBLE_EQ(end.x, kStart.x) << "the client's own movement is ignored";
    EXPECT_GT(end.z, kStart.z);
    EXPECT_LE(end.z - kStart.z, 8 * 3.5 * kStep * 1.001) << "no faster than the forced speed";
    EXPECT_DOUBLE_EQ(end.y, kStart.y) << "on the ground";
    LOCK lock(player->GetMutex());
    EXPECT_EQ(player->movement.terrainMovement.forcedMovements.front().endTime, 0u) << "every step taken";
    EXPECT_FLOAT_EQ(player->positionRecord->rotation.y, 0.5f);
}

// A step that ends the player's channels tells the players who watch its chunk; a step too short
// to break them says nothing.
TEST_F(TerrainMovement, ChannelsEndedByAStepAreAnnouncedNearby) {
    struct Channel final : TickEvent {
        Channel() : TickEvent(1, EFirstRun::AfterInterval, 1000) {}
        void Cancel() override {}
        void DoTickAction() override {}
        int32_t GetType() const override { return TICKEVENT_CHANNEL; }
    };
    const SharedPointer<TickEvent> channel(new Channel);
    {
        LOCK lock(player->GetMutex());
        player->combat.channelledTicks = {channel};
    }
    auto notices = [&] {
        size_t n = 0;
        std::lock_guard guard(terrainPlayers.sentLock);
        for (const auto& sent : terrainPlayers.packets)
            if (auto* event = dynamic_cast<const NetworkPacketCharacterEvent*>(sent.packet))
                n += sent.player == neighbour.get() && event->eventCode == NetworkPacketCharacterEvent::kCastInterrupted &&
                             event->value == 7
                         ? 1
                         : 0;
        terrainPlayers.packets.clear();
        return n;
    };
    Send(Report(kStart, {0.005f, 0, 0}));
    EXPECT_EQ(notices(), 0u);
    EXPECT_FALSE(channel->IsFinished());
    Send(Report(Position(), {0.05f, 0, 0}));
    EXPECT_EQ(notices(), 1u);
    EXPECT_TRUE(channel->IsFinished());
}

// The new position of a step is looked up in the generated-quest areas of the terrain.
TEST_F(TerrainMovement, AStepIntoAQuestAreaGivesItsProgress) {
    struct AreaQuests final : QuestMovementRuntime {
        std::vector<uint64_t> updated;
        std::optional<MovementQuest_t> FindQuest(uint64_t id) override { return MovementQuest_t{id, false}; }
        uint64_t GetQuestSourceId(const Player_t&) override { return 1; }
        void AddQuestProgress(Player_t&, const QuestID_t&, const ObjectiveHook&, ActionParts&) override {}
        Touch_t ModelInteractedWith(Player_t&, const QuestID_t&, uint16_t, const TouchedModel_t&, bool, uint64_t,
                                    DeferredActions&) override {
            return {};
        }
        void PositionReached(Player_t&, const Terrain&, const VECTOR3<double>&, ActionParts&) override {}
        std::vector<Area_t> GetAreas(const SpaceLocationKey&, int64_t x, int64_t z) override {
            return {{{x, 0, z}, {1, 20, 1}, uint64_t(x)}};
        }
        void UpdateQuestObjectiveProgress(Player_t&, const QuestID_t& key, ActionParts&) override {
            updated.push_back(key.questId);
        }
    } areas;
    ScopedHost<QuestMovementRuntime> installed{areas};
    Send(Report(kStart, {0.05f, 0, 0}));
    ASSERT_EQ(areas.updated.size(), 1u);
    EXPECT_EQ(areas.updated[0], uint64_t(2.0 * Position().x));
}

} // namespace

namespace {

// Records what each step asks of the player's ships, and how busy the player was at that moment.
struct ObservedShips final : NoPlayerShips {
    std::vector<double> times;
    std::vector<uint64_t> busyAtCall;
    bool fail = false;
    void UpdatePlayerShips(const SharedPointer<Player_t>& p, double universeTime,
                           const SharedPointer<PlayerShip>& except) override {
        EXPECT_FALSE(except);
        times.push_back(universeTime);
        busyAtCall.push_back(p->GetBusyCount());
        if (fail)
            throw std::runtime_error("ships unavailable");
    }
};

} // namespace

// A step holds the player busy from its start to its end, across the unlocked physics step, and
// lets it go on every way out; on the way it brings the player's ships along their courses to the
// universe's time, unless the player steers the ship it stands in.
TEST_F(TerrainMovement, AStepHoldsThePlayerBusyAndFliesItsShips) {
    ObservedShips ships;
    ScopedHost<PlayerShipsHost> installShips{ships};
    std::vector<uint64_t> busyInPhysics;
    flat->duringStep = [&] { busyInPhysics.push_back(player->GetBusyCount()); };

    const double before = double(Universe::GetUniverseTimeMs()) / 1000.0;
    Send(Report(kStart, {0.01f, 0, 0}));
    const double after = double(Universe::GetUniverseTimeMs()) / 1000.0;
    ASSERT_EQ(ships.times.size(), 1u);
    EXPECT_GE(ships.times[0], before);
    EXPECT_LE(ships.times[0], after);
    EXPECT_EQ(ships.busyAtCall, (std::vector<uint64_t>{1}));
    EXPECT_EQ(busyInPhysics, (std::vector<uint64_t>{1}));
    EXPECT_EQ(player->GetBusyCount(), 0u) << "a whole step";

    auto stale = Report(Position(), {0.01f, 0, 0});
    stale->positionCounter += 1;
    Send(stale);
    EXPECT_EQ(ships.times.size(), 1u) << "a dropped report flies no ship";
    EXPECT_EQ(player->GetBusyCount(), 0u) << "a dropped report";

    // Another job moves the player while the physics step runs: the step ends there.
    flat->duringStep = [&] {
        busyInPhysics.push_back(player->GetBusyCount());
        LOCK lock(player->GetMutex());
        player->positionRecord->position = kStart + Vec{2, 0, 0};
    };
    Send(Report(Position(), {0.01f, 0, 0}));
    EXPECT_EQ(busyInPhysics.back(), 1u);
    EXPECT_EQ(Position(), (kStart + Vec{2, 0, 0}));
    EXPECT_EQ(player->GetBusyCount(), 0u) << "a step discarded after the physics";
    flat->duringStep = nullptr;

    ships.fail = true;
    EXPECT_THROW(Send(Report(Position(), {0.01f, 0, 0})), std::runtime_error);
    EXPECT_EQ(player->GetBusyCount(), 0u) << "a step left by an exception";
    ships.fail = false;

    // Bound to a block: the ships fly on unless the player also pilots.
    const size_t calls = ships.times.size();
    {
        LOCK lock(player->GetMutex());
        player->positionRecord->interactionBlock = {1, 2, 3, 0};
    }
    Send(Report(Position()));
    EXPECT_EQ(ships.times.size(), calls + 1) << "bound to a block without piloting";
    {
        LOCK lock(player->GetMutex());
        player->movement.piloting = true;
    }
    Send(Report(Position()));
    EXPECT_EQ(ships.times.size(), calls + 1) << "piloting the ship it stands in";
    EXPECT_EQ(player->GetBusyCount(), 0u);
}
