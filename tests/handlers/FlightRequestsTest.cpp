// The flight request (type 38): who may send its ship where, what the ship flies and who hears
// of it, and which places of the player's quests it arrives above.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <mutex>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Matrix.h"
#include "handlers/FlightRequests.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/UniversePackets.h"
#include "quests/GeneratedQuest.h"
#include "quests/PlayerQuestState.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/universe/UniverseTestHosts.h"
#include "tests/world/players/PlayerInWorld.h"
#include "tests/world/players/SentPackets.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"
#include "world/players/Party.h"
#include "world/players/PlayerCharacterRecords.h"
#include "world/players/PlayerFlightQuests.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerIgnoreList.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerSocial.h"
#include "world/players/PlayerTerrainCache.h"

namespace flight_requests_test {

using InventoryTest::TakeSent;

constexpr uint64_t kPilot = 7;
constexpr uint64_t kShipId = SpaceShip::kFirstShipId + 1;
constexpr uint64_t kOtherShipId = SpaceShip::kFirstShipId + 2;
constexpr int kShipQueue = 1;

/// Records the terrains asked for ahead of an arrival; loads none.
class RecordedTerrainLoads final : public PlayerUniverseHost {
public:
    std::mutex lock;
    std::vector<SpaceLocationKey> loads;
    SharedPointer<Terrain> LoadTerrainAt(const SpaceLocationKey& location) override {
        std::lock_guard hold(lock);
        loads.push_back(location);
        return {};
    }
    uint64_t GetUniverseTimeMs() const override { return Universe::GetUniverseTimeMs(); }
    void MovePlayer(const PlayerPlacement_t&, const PlayerPlacement_t&, const SharedPointer<Player_t>&) override {}
    void AddPlayer(const PlayerPlacement_t&, const SharedPointer<Player_t>&) override {}
    void RemovePlayer(const SharedPointer<Player_t>&) override {}
};

/// Generated quests by id, as the quest runtime would answer for this server's quests.
class GeneratedQuests final : public PlayerQuestsHost {
public:
    std::map<uint64_t, GeneratedQuest> quests;
    std::vector<std::pair<uint64_t, SharedPointer<const GeneratedQuest>>> HeldGeneratedQuests(Player_t&) override {
        return {};
    }
    SharedPointer<const GeneratedQuest> TableQuestOf(Player_t&, const QuestID_t&) override { return {}; }
    Network::CBuffer_t ReadGeneratedQuest(Network::CBuffer_t in, uint32_t, SharedPointer<const GeneratedQuest>&) override {
        return in;
    }
    void RegisterGeneratedQuest(Player_t&, uint64_t, const SharedPointer<const GeneratedQuest>&) override {}
    const GeneratedQuest* GetGeneratedQuest(const SharedPointer<Player_t>&, const QuestID_t& key) override {
        const auto found = quests.find(key.questId);
        return found != quests.end() ? &found->second : nullptr;
    }
    void RemoveAcceptedQuest(const SharedPointer<Player_t>&, const GeneratedQuest&, uint64_t) override {}
};

struct Flight : ::testing::Test {
    UniverseTestHosts hosts;
    RecordedTerrainLoads terrains;
    ScopedHost<PlayerUniverseHost> terrainHost{terrains};
    GeneratedQuests generated;
    ScopedHost<PlayerQuestsHost> questHost{generated};
    TempFolder folder;
    SharedPointer<Sector> sector;
    SpaceLocationKey home, planet, station, star;
    SharedPointer<SpaceShip> ship;
    SharedPointer<Terrain> interior = MakeFlatTerrain(false, 0, folder.Path(""), {{0, 0, 0}, kShipId});
    SharedPointer<Player_t> player = PlayerInWorld(kPilot, {.maxHealth = 100, .health = 100});

    Flight() {
        hosts.picks.stations = true;
        SpaceShip::ResetRegistryForTests();
        sector = Universe::GetSector({0, 0, 0});
        std::vector<SpaceLocationKey> planets;
        for (const auto& object : sector->GetObjects()) {
            const int32_t kind = object->GetSpaceObjectType();
            if (kind == SPACEOBJECT_PLANET && planets.size() < 2)
                planets.push_back(object->GetLocationKey());
            if (kind == SPACEOBJECT_SPACESTATION && station.y == 0)
                station = object->GetLocationKey();
            if (kind == SPACEOBJECT_STAR && star.y == 0 && object->GetID() != 0)
                star = object->GetLocationKey();
        }
        EXPECT_EQ(planets.size(), 2u);
        EXPECT_NE(station.y, 0u);
        home = planets.at(0);
        planet = planets.at(1);
        ship = Ship(kShipId, kPilot, home);
        SetTestTerrain(*player, interior);
        LOCK guard(PlayerMutex(*player));
        PositionOf(*player).ship = SharedPointer<PlayerShip>(ship);
        PositionOf(*player).aboardShip = 1;
        QuestStateOf(*player).questSourceId = 3;
    }
    ~Flight() override {
        {
            LOCK guard(PlayerMutex(*player));
            SocialOf(*player) = {};
            PositionOf(*player).ship = {};
        }
        TakeSent(*player);
        // Arrivals queued by settled courses are dropped with the queue.
        JobManager::Stop();
        Universe::ResetForTests();
        SpaceShip::ResetRegistryForTests();
    }

    /// A registered ship of `owner` parked at `at`.
    static SharedPointer<SpaceShip> Ship(uint64_t id, uint64_t owner, const SpaceLocationKey& at) {
        SpaceShip::Init_t init;
        init.id = int64_t(id);
        init.ownerId = owner;
        init.location = at;
        UniversePosition_t offset;
        VECTOR3<double> angles;
        EXPECT_TRUE(SpaceShip::GetParkingPosition(at.x, at.y, offset, angles));
        init.position = offset.ToHighPrecision();
        init.rotation = angles;
        return SpaceShip::RegisterSpaceShip(SharedPointer<SpaceShip>(new SpaceShip(std::move(init))));
    }
    /// The player stands in `boarded`, its new ship.
    void Board(const SharedPointer<SpaceShip>& boarded) {
        ship = boarded;
        SetTestTerrain(*player, MakeFlatTerrain(false, 0, folder.Path(""), {{0, 0, 0}, ship->GetId()}));
        LOCK guard(PlayerMutex(*player));
        PositionOf(*player).ship = SharedPointer<PlayerShip>(ship);
    }
    void Fly(const SpaceLocationKey& target, uint64_t questId = 0) {
        NetworkHeader_t header;
        header.type = 38;
        NetworkPacketFlyToSpaceObject packet(PlayerAsPeer(player), header);
        packet.sector = target.x;
        packet.spaceObjectIndex = target.y;
        packet.value = questId;
        FlyToSpaceObject(player, packet);
    }
    /// The course the ship was given: its target's key and its end time; none without a course.
    std::optional<std::pair<SpaceLocationKey, double>> Course(const SharedPointer<SpaceShip>& which) {
        LOCK hold(which->GetMutex());
        if (!which->course)
            return std::nullopt;
        return std::make_pair(which->locationKey, which->course->endTime);
    }
    std::vector<SpaceLocationKey> Loads() {
        std::lock_guard hold(terrains.lock);
        return terrains.loads;
    }
    /// A course of the ship along a line, from now + `startIn` to now + `endIn` seconds, to `to`.
    void GiveCourse(double startIn, double endIn, const SpaceLocationKey& to) {
        const double now = Universe::GetUniverseTime();
        auto course = std::make_unique<ShipCourse>();
        course->startTime = now + startIn;
        course->endTime = now + endIn;
        course->target = sector->GetObject(to.y);
        course->targetSector = sector;
        course->endPosition = UniversePosition_t::FromVECTOR3({0, 0, 1e8});
        auto line = new CourseLine_t;
        line->startTime = course->startTime;
        line->duration = endIn - startIn;
        line->direction = {1, 0, 0};
        line->speed = 10;
        course->elements.push_back(SharedPointer<CourseElement>(line));
        LOCK hold(ship->GetMutex());
        ship->SetCourse(std::move(course));
    }
    /// The player holds this server's generated quest `id` in `state`; its entities lie at the
    /// given places with the given boxes.
    void HoldQuest(uint64_t id, uint8_t state, std::vector<GeneratedQuest::QuestObjective_t> entities) {
        GeneratedQuest quest;
        quest.generatedId = id;
        quest.entities = std::move(entities);
        generated.quests[id] = quest;
        LOCK guard(PlayerMutex(*player));
        AcceptedQuest_t accepted;
        accepted.key = {id, 3};
        accepted.state = state;
        QuestStateOf(*player).acceptedQuests[accepted.key] = accepted;
    }
    static GeneratedQuest::QuestObjective_t Entity(const SpaceLocationKey& at, VECTOR3<int64_t> corner,
                                                   VECTOR3<uint32_t> size) {
        GeneratedQuest::QuestObjective_t entity;
        entity.sector = at.x;
        entity.spaceObject = at.y;
        entity.position = corner;
        entity.size = size;
        return entity;
    }
};

// Who may fly: only a living player aboard its own ship that flies no course ending half a
// second from now or later and is not destroyed; targets must be objects a course can reach.
// Every refusal is silent: no course, no packet, no terrain loaded.
TEST_F(Flight, WhoMayFlyWhere) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<SpaceLocationKey()> target;
        bool flies;
    };
    const Case cases[] = {
        {"to a planet", [] {}, [&] { return planet; }, true},
        {"to a station", [] {}, [&] { return station; }, true},
        {"to a star", [] {}, [&] { return star; }, false},
        {"to an index beyond the sector", [] {}, [&] { return SpaceLocationKey{{0, 0, 0}, 1u << 30}; }, false},
        {"standing on a planet, not aboard", [&] { SetTestTerrain(*player, MakeFlatTerrain(true, 0, folder.Path(""), home)); },
         [&] { return planet; }, false},
        {"dead",
         [&] {
             LOCK guard(PlayerMutex(*player));
             VitalsOf(*player).health = 0;
         },
         [&] { return planet; }, false},
        {"aboard another player's ship",
         [&] {
             LOCK hold(ship->GetMutex());
             ship->ownerId = kPilot + 1;
         },
         [&] { return planet; }, false},
        {"its ship destroyed",
         [&] {
             LOCK hold(ship->GetMutex());
             ship->health = 0;
         },
         [&] { return planet; }, false},
        {"while its course ends in two seconds", [&] { GiveCourse(-5, 2, station); }, [&] { return planet; }, false},
        {"while its course ends in a quarter second", [&] { GiveCourse(-5, 0.25, station); }, [&] { return planet; },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board(Ship(kShipId + 10 + uint64_t(&c - cases), kPilot, home));
        {
            LOCK guard(PlayerMutex(*player));
            VitalsOf(*player).health = 100;
        }
        {
            std::lock_guard hold(terrains.lock);
            terrains.loads.clear();
        }
        c.arrange();
        const std::optional<std::pair<SpaceLocationKey, double>> before = Course(ship);
        Fly(c.target());
        const auto sent = TakeSent(*player);
        const std::vector<NetworkPacketSpaceShip*> shipPackets = SentOf<NetworkPacketSpaceShip>(sent[kShipQueue]);
        const std::optional<std::pair<SpaceLocationKey, double>> after = Course(ship);
        if (!c.flies) {
            EXPECT_EQ(after, before) << "the ship keeps its course";
            EXPECT_TRUE(shipPackets.empty());
            EXPECT_TRUE(Loads().empty());
            continue;
        }
        ASSERT_TRUE(after);
        EXPECT_EQ(after->first, c.target());
        ASSERT_EQ(shipPackets.size(), 1u);
        EXPECT_EQ(shipPackets[0]->shipId, ship->GetId());
        EXPECT_EQ(shipPackets[0]->ownerType & 7, 1) << "the packet shows the ship on its course";
        EXPECT_EQ(Loads(), std::vector<SpaceLocationKey>{c.target()}) << "the target's terrain is loaded ahead";
    }
}

// The course starts half a second after the request, from the ship's place, and ends at a
// parking place of the target; the party's other members see the ship, the player once.
TEST_F(Flight, TheShipFliesToTheTargetAndThePartySeesIt) {
    const SharedPointer<Player_t> member = PlayerInWorld(kPilot + 1, {.maxHealth = 100, .health = 100});
    SharedPointer<Party> party(new Party(9));
    party->members[kPilot].player = player;
    party->members[kPilot + 1].player = member;
    {
        LOCK guard(PlayerMutex(*player));
        SocialOf(*player).party = party;
    }
    TakeSent(*member);
    const double before = Universe::GetUniverseTime();
    Fly(planet);
    const double after = Universe::GetUniverseTime();
    {
        LOCK hold(ship->GetMutex());
        ASSERT_TRUE(ship->course);
        EXPECT_GE(ship->course->startTime, before + 0.5);
        EXPECT_LE(ship->course->startTime, after + 0.5);
        EXPECT_EQ(ship->course->origin, sector->GetObject(home.y));
        EXPECT_EQ(ship->course->target, sector->GetObject(planet.y));
        EXPECT_EQ(ship->departureKey, home);
        const double parked = std::sqrt(ship->course->endPosition.GetLengthSquared());
        const auto& target = static_cast<const Planet&>(*sector->GetObject(planet.y));
        EXPECT_GT(parked, target.GetRadius()) << "parked above the planet";
    }
    const auto mine = TakeSent(*player);
    const auto theirs = TakeSent(*member);
    EXPECT_EQ(SentOf<NetworkPacketSpaceShip>(mine[kShipQueue]).size(), 1u);
    ASSERT_EQ(SentOf<NetworkPacketSpaceShip>(theirs[kShipQueue]).size(), 1u);
    EXPECT_EQ(SentOf<NetworkPacketSpaceShip>(theirs[kShipQueue])[0]->shipId, kShipId);
    LOCK guard(Party::GetMutex(9));
    party->members.clear();
}

// Another ship as the target: a ship parked at an object sends the flight to that object; a ship
// in free space is approached to 1000 units, facing it; a ship that is not loaded, or the ship
// itself, is ignored.
TEST_F(Flight, ToAnotherShip) {
    for (const uint64_t id : {kOtherShipId + 50, kShipId}) {
        Fly({{0, 0, 0}, id});
        EXPECT_FALSE(Course(ship)) << id;
        EXPECT_TRUE(Loads().empty()) << id;
    }

    const SharedPointer<SpaceShip> parked = Ship(kOtherShipId, 99, station);
    Fly({{0, 0, 0}, kOtherShipId});
    ASSERT_TRUE(Course(ship));
    EXPECT_EQ(Course(ship)->first, station);
    EXPECT_EQ(Loads(), std::vector<SpaceLocationKey>{station});

    Board(Ship(kShipId + 5, kPilot, home));
    SpaceShip::Init_t init;
    init.id = int64_t(kOtherShipId + 1);
    init.ownerId = 99;
    const UniversePosition_t there = UniversePosition_t::Add(sector->GetObject(home.y)->GetPosition(0),
                                                             UniversePosition_t::FromVECTOR3({3e9, 0, 0}));
    init.position = there.ToHighPrecision();
    SpaceShip::RegisterSpaceShip(SharedPointer<SpaceShip>(new SpaceShip(std::move(init))));
    Fly({{0, 0, 0}, kOtherShipId + 1});
    EXPECT_EQ(Loads(), std::vector<SpaceLocationKey>{station}) << "no terrain to load in free space";
    LOCK hold(ship->GetMutex());
    ASSERT_TRUE(ship->course);
    EXPECT_EQ(ship->locationKey, kFreeSpaceLocationKey);
    const VECTOR3<double> offset =
        UniversePositionHighPrecision_t::Subtract(ship->course->endPosition.ToHighPrecision(), there.ToHighPrecision())
            .ToVECTOR3();
    EXPECT_NEAR(offset.GetLength(), 1000, 1e-2);
    const CourseElement::State_t end = ship->course->elements.back()->GetState(ship->course->endTime);
    const VECTOR3<double> towards = offset * (-1 / offset.GetLength());
    EXPECT_GT(end.forward.Dot(towards), 0.999) << "it stops facing the other ship";
}

// The quest places on the target: the open quests of this server's source (states 0, 4, 6, 7)
// with an entity there offer its box centre; the quest the packet names offers its own alone.
// The ship parks above the first place offered.
TEST_F(Flight, QuestPlacesOnTheTarget) {
    const auto& target = static_cast<const Planet&>(*sector->GetObject(planet.y));
    const int64_t w = int64_t(target.GetPlanetData().terrainSize);
    HoldQuest(11, 4, {Entity(home, {0, 0, 0}, {2, 2, 2}), Entity(planet, {w / 4, 10, w / 2}, {4, 6, 8})});
    HoldQuest(12, 0, {Entity(planet, {w / 2, 10, w / 4}, {2, 2, 2})});
    HoldQuest(13, 1, {Entity(planet, {0, 10, 0}, {2, 2, 2})}); // completed
    HoldQuest(14, 9, {Entity(planet, {0, 10, 0}, {2, 2, 2})}); // tracked, not accepted
    {
        LOCK guard(PlayerMutex(*player));
        EXPECT_EQ(QuestPlacesOn(player, planet, 0),
                  (std::vector<VECTOR3<int64_t>>{{w / 4 + 2, 13, w / 2 + 4}, {w / 2 + 1, 11, w / 4 + 1}}));
        EXPECT_EQ(QuestPlacesOn(player, planet, 12), (std::vector<VECTOR3<int64_t>>{{w / 2 + 1, 11, w / 4 + 1}}));
        EXPECT_EQ(QuestPlacesOn(player, planet, 77).size(), 2u) << "a quest id that matches nothing changes nothing";
        EXPECT_TRUE(QuestPlacesOn(player, station, 0).empty());
        // Another source's quest with a place there is not this server's.
        AcceptedQuest_t foreign;
        foreign.key = {11, 8};
        QuestStateOf(*player).acceptedQuests[foreign.key] = foreign;
        EXPECT_EQ(QuestPlacesOn(player, planet, 0).size(), 2u);
    }

    // Named quest 12 at (w/2, w/4): a quarter turn round the planet and a quarter from the
    // pole; the parking place lies above it within the jitter of two degrees.
    Fly(planet, 12);
    VECTOR3<double> parked;
    {
        LOCK hold(ship->GetMutex());
        ASSERT_TRUE(ship->course);
        parked = ship->course->endPosition.ToHighPrecision().ToVECTOR3();
    }
    const double longitude = std::atan2(-parked.z, parked.x);
    const double latitude = std::asin(parked.y / parked.GetLength());
    const double pi = 3.141592653589793;
    EXPECT_NEAR(std::fabs(longitude), pi / 2, 0.05);
    EXPECT_NEAR(std::fabs(latitude), pi / 4, 0.05);
}

} // namespace flight_requests_test
