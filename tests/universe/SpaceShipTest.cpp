/*
 * Drives ships through construction, module bytes, courses, parking, the registry, the store and
 * arrivals, in a universe made by test hosts. A ship's position is an offset from the object its
 * location key names, or absolute when the key is the free space key, and many expectations turn
 * on which of the two holds. Courses and times are passed in as plain seconds, so the tests place
 * a ship before, during or after a flight without waiting. Registry, ship types, sectors and
 * online players are static state shared by the tests, so fixtures and tests empty what they
 * filled. Ships reachable by others are read and changed under the ship's mutex.
 */
#include "universe/SpaceShip.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <set>
#include <optional>
#include <initializer_list>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "core/GuaranteedExecution.h"

#include "core/ByteWriter.h"
#include "core/Log.h"
#include "database/engine/DatabaseTransaction.h"
#include "core/Matrix.h"
#include "core/Random.h"
#include "net/packets/UniversePackets.h"
#include "core/JobManager.h"
#include "tests/support/Eventually.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/universe/ShipTerrainFiles.h"
#include "tests/universe/SuiteWorkers.h"
#include "tests/universe/UniverseTestHosts.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/PlayerInWorld.h"
#include "universe/ShipArrival.h"
#include "universe/ShipArrivalHost.h"
#include "world/players/PlayerAchievements.h"
#include "universe/FlightPlanner.h"
#include "universe/Sector.h"
#include "universe/ShipModuleHost.h"
#include "universe/ShipQueryHost.h"
#include "universe/SpaceShipPlayers.h"
#include "universe/SpaceShipRegistry.h"
#include "universe/SpaceShipStore.h"
#include "universe/SpaceShipType.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Player.h"
#include "world/players/AtomicPlayerActions.h"
#include "net/PlayerNetworkData.h"

namespace {

// Ship ids of stored ships are this base plus the row id. The base is 2^32, so row 42 becomes ship
// 4294967338, and smaller numbers in a location key are indexes of objects within a sector.
constexpr uint64_t kShipBase = SpaceShip::kFirstShipId;

/// The error log of this test program, from its start.
std::string ShipErrorLog() {
    const TempFolder& folder = TestLogFolder();
    // The comma expression lets a call without a usable result initialise a static, so the log
    // file is created on the first call and kept by later ones. The text returned therefore grows
    // over the whole run; a test notes its length first and searches what follows.
    static const bool opened = (CreateLogFile(LOGFILE_ERROR, folder.Path("error-log.txt")), true);
    (void)opened;
    // The file is read right below, so lines still waiting in a buffer have to reach it first.
    FlushLogFiles();
    return folder.Get("error-log.txt");
}

/// Ship types 1 (slots Engine: 20; Weapon: 11, 12), 2 (slot Cargo: 0) and the universe of the
/// test hosts with stations; the registry and types emptied before and after.
class Ships : public ::testing::Test {
protected:
    Ships() {
        TestLogFolder();
        // Set before a test asks for its first sector, because FirstObject can find a station only
        // if the sector was generated with some.
        hosts.picks.stations = true;
        SpaceShip::ResetRegistryForTests();
        data.Put("small.shipterr", SmallShipTerrain());
        // The two Weapon slots stand before the Engine slot here, yet module bytes list Engine
        // first: containers are kept by name, not in the order of the file. Type 2 gives no health
        // and no default item.
        data.Put("spaceships.xml", R"(<spaceships>
            <spaceship ID="1" FileName="small.shipterr" Health="5000">
              <moduleSlot Name="Weapon" DefaultItemID="11"/><moduleSlot Name="Weapon" DefaultItemID="12"/>
              <moduleSlot Name="Engine" DefaultItemID="20"/>
            </spaceship>
            <spaceship ID="2" FileName="small.shipterr"><moduleSlot Name="Cargo"/></spaceship>
          </spaceships>)");
        SpaceShipType::Initialize(data.Dir().string() + "/");
    }
    // The registry and the types outlive the fixture, and the tests reuse small ids such as
    // kShipBase + 1. A ship left registered would be found by the next test in place of its own.
    ~Ships() override {
        SpaceShip::ResetRegistryForTests();
        SpaceShipType::ClearForTests();
    }

    // Everything not set here keeps the default of Init_t, so such a ship has no module bytes to
    // apply and takes its modules from the type alone. Type 99 is the tests' unknown type.
    static SpaceShip::Init_t ShipInit(int64_t id, uint64_t type = 1) {
        SpaceShip::Init_t init;
        init.id = id;
        init.typeId = type;
        return init;
    }

    /// The index of the first object of `kind` in sector (0, 0, 0).
    uint64_t FirstObject(int32_t kind) {
        // The id returned doubles as the object's index, which is how callers hand it to
        // Sector::GetObject. If nothing matches, the failure is recorded but the test runs on with
        // index 0, so later failures may only follow from this one.
        SharedPointer<Sector> sector = Universe::GetSector({0, 0, 0});
        for (const auto& object : sector->GetObjects())
            if (object->GetSpaceObjectType() == kind)
                return object->GetID();
        ADD_FAILURE() << "no object of kind " << kind;
        return 0;
    }
    /// Parks `ship` 500 units from the first station of sector (0, 0, 0); that station.
    const SpaceObject& ParkAtFirstStation(SpaceShip& ship) {
        // With the station's key set, the position is an offset from the station, so 500 needs no
        // station coordinates added. Takes no lock: meant for a ship that no other thread can
        // reach yet. The reference returned stays usable only while the universe keeps the sector.
        const SpaceObject& station = *Universe::GetSector({0, 0, 0})->GetObject(FirstObject(SPACEOBJECT_SPACESTATION));
        ship.locationKey = station.GetLocationKey();
        ship.position = UniversePositionHighPrecision_t::FromVECTOR3({0, 0, 500});
        return station;
    }
    // The cast is unchecked, so the index must be one that FirstObject found for
    // SPACEOBJECT_PLANET.
    const Planet& PlanetAt(uint64_t index) {
        return *static_cast<const Planet*>(Universe::GetSector({0, 0, 0})->GetObject(index));
    }

    UniverseTestHosts hosts;
    TempFolder data;
};

// --- construction and module bytes ----------------------------------------------------------------

TEST_F(Ships, ModulesFollowTheTypeAndAnUnknownTypeHasNone) {
    SpaceShip ship(ShipInit(int64_t(kShipBase + 5)));
    // The ship answers with a mutex from a shared set, picked from its id: kShipBase + 5 gives
    // stripe 5. Code that locks a ship therefore locks a stripe, not something the ship owns.
    EXPECT_EQ(&ship.GetMutex(), &GetSpaceShipStripeMutex(5));
    EXPECT_EQ(ship.GetID(), kShipBase + 5);
    // Two containers for three slots: slots of the same name share one container and are numbered
    // in the order of the type, so item 11 is Weapon 0 and item 12 is Weapon 1.
    ASSERT_EQ(ship.modules.size(), 2u);
    ASSERT_EQ(ship.modules.at("Weapon").size(), 2u);
    EXPECT_EQ(ship.modules.at("Weapon")[0].id, 11u);
    EXPECT_EQ(ship.modules.at("Weapon")[1].id, 12u);
    EXPECT_EQ(ship.modules.at("Weapon")[1].count, 1u);
    EXPECT_EQ(ship.GetMaxHealth(), 5000.0);

    // An unknown type does not stop construction. The ship falls back to a health of 1000 and gets
    // no modules and no terrain, so callers must expect null from CreateTerrain.
    SpaceShip unknown(ShipInit(int64_t(kShipBase + 6), 99));
    EXPECT_TRUE(unknown.modules.empty());
    EXPECT_EQ(unknown.GetMaxHealth(), 1000.0);
    EXPECT_FALSE(unknown.CreateTerrain());
}

TEST_F(Ships, ModuleBytesSkipDefaultsAndRoundTrip) {
    SpaceShip ship(ShipInit(int64_t(kShipBase + 1)));
    const std::vector<uint8_t> defaults = ship.SerializeItems();
    // Twenty bytes, high byte first: the version 2 in four bytes, the health 1.0 as a double
    // (0x3FF0 and zeros) in eight, and an entry count of zero in eight. Default modules are left
    // out, so a later change of the type's defaults would reach such a ship.
    EXPECT_EQ(defaults, (std::vector<uint8_t>{0, 0, 0, 2, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Index 1 of "Weapon" holds item 77 with three data bytes: one entry of 34 + 6 + 3 bytes.
    ship.modules.at("Weapon")[1] = InventoryItem_t(77, {1, 2, 3}, 0, 1, {});
    ship.modules.at("Engine")[0].flags = 4; // the default item with flags is written too
    ship.health = 0.5;
    const std::vector<uint8_t> bytes = ship.SerializeItems();
    std::vector<uint8_t> want;
    Network::ByteWriter w(want);
    // Two entries, although the ship has three modules: Weapon 0 still holds its default item and
    // is skipped. An entry is the name length, name, index, item id, data length, data and flags,
    // so 8 + 8 + 8 + 8 + 2 = 34 bytes besides the name and the data.
    w.Put(uint32_t(2)).Put(0.5).Put(uint64_t(2));
    w.Put(uint64_t(6)).Bytes("Engine", 6).Put(uint64_t(0)).Put(uint64_t(20)).Put(uint64_t(0)).Put(uint16_t(4));
    w.Put(uint64_t(6)).Bytes("Weapon", 6).Put(uint64_t(1)).Put(uint64_t(77)).Put(uint64_t(3));
    w.Bytes(std::vector<uint8_t>{1, 2, 3}).Put(uint16_t(0));
    EXPECT_EQ(bytes, want);
    // The header takes 4 + 8 + 8 = 20 bytes, the Engine entry 34 + 6 = 40, and the Weapon entry 34
    // + 6 + 3 = 43.
    EXPECT_EQ(bytes.size(), 20u + 40u + 43u);

    // Reading lays the entries over the type's defaults. Weapon 0 is absent from the bytes and
    // still comes back as item 11, and writing the copy again gives the same bytes.
    SpaceShip::Init_t init = ShipInit(int64_t(kShipBase + 2));
    init.items = bytes;
    SpaceShip copy(std::move(init));
    EXPECT_EQ(copy.health, 0.5);
    EXPECT_EQ(copy.modules.at("Weapon")[1].id, 77u);
    EXPECT_EQ(copy.modules.at("Weapon")[1].data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(copy.modules.at("Weapon")[0].id, 11u);
    EXPECT_EQ(copy.SerializeItems(), bytes);

    SpaceShip untyped(ShipInit(int64_t(kShipBase + 3), 99));
    // Item 11 is a default in type 1, but this ship has no type to compare with, so leaving it out
    // would lose it. The entry is 34 bytes plus the three of its name.
    untyped.modules["Any"].push_back(InventoryItem_t(11, {}, 0, 1, {}));
    EXPECT_EQ(untyped.SerializeItems().size(), 20u + 34u + 3u) << "without a type every stack is written";
}

TEST_F(Ships, ModuleBytesFromOutsideAreBounded) {
    // Each call builds a fresh ship of type 1 from the bytes, so what one malformed input did
    // cannot carry over to the next. The ships share an id, which is possible because none is
    // registered.
    auto apply = [](std::vector<uint8_t> bytes) {
        SpaceShip::Init_t init = ShipInit(int64_t(kShipBase + 1));
        init.items = std::move(bytes);
        return std::make_unique<SpaceShip>(std::move(init));
    };
    // The count is optional because version 1 ends after the health; without it the result is 12
    // bytes long, with it 20.
    auto header = [](uint32_t version, double health, std::optional<uint64_t> count = std::nullopt) {
        std::vector<uint8_t> out;
        Network::ByteWriter w(out);
        w.Put(version).Put(health);
        if (count)
            w.Put(*count);
        return out;
    };
    // The health read is brought into 0 to 1: 7.5 becomes 1 and -1 becomes 0. NaN needs its own
    // thought, since it fails every comparison and a plain range check could let it through; it
    // becomes 0.
    EXPECT_EQ(apply(header(2, std::nan(""), 0))->health, 0.0);
    EXPECT_EQ(apply(header(2, 7.5, 0))->health, 1.0);
    EXPECT_EQ(apply(header(2, -1, 0))->health, 0.0);
    EXPECT_EQ(apply(header(1, 0.25))->health, 0.25) << "version 1 holds the health only";
    // The 0.25 that follows is ignored and the ship keeps full health. Two bytes, too few even for
    // the version, end the same way.
    EXPECT_EQ(apply(header(0, 0.25))->health, 1.0) << "version 0 is empty";
    EXPECT_EQ(apply({0, 0})->health, 1.0);

    // A count far beyond the bytes, a name length beyond them, a data length beyond them, a
    // zero-terminated name, an unknown container and an index out of range.
    EXPECT_EQ(apply(header(2, 0.5, ~uint64_t{0}))->modules.at("Weapon")[0].id, 11u);
    // The header announces four entries. The first sets Weapon 0 to item 30; the other three name
    // places or lengths that do not fit and leave the checked slots as they were.
    std::vector<uint8_t> bytes = header(2, 0.5, 4);
    Network::ByteWriter w(bytes);
    // The top bit of the name length marks a name that runs up to a zero byte instead of having a
    // counted length. The 7 passed to Bytes puts that zero into the data.
    w.Put(uint64_t(1) << 63).Bytes("Weapon\0", 7).Put(uint64_t(0)).Put(uint64_t(30)).Put(uint64_t(0)).Put(uint16_t(0));
    w.Put(uint64_t(4)).Bytes("None", 4).Put(uint64_t(0)).Put(uint64_t(31)).Put(uint64_t(0)).Put(uint16_t(0));
    // The type has a single Engine slot, so index 0 is its one valid index and 9 points past it.
    w.Put(uint64_t(6)).Bytes("Engine", 6).Put(uint64_t(9)).Put(uint64_t(32)).Put(uint64_t(0)).Put(uint16_t(0));
    // The container and index are valid here, but the entry claims 1000 data bytes where two bytes
    // remain. Item 33 must not be installed from such a half-readable entry, so Engine 0 stays 20.
    w.Put(uint64_t(6)).Bytes("Engine", 6).Put(uint64_t(0)).Put(uint64_t(33)).Put(uint64_t(1000)).Put(uint16_t(0));
    std::unique_ptr<SpaceShip> ship = apply(bytes);
    EXPECT_EQ(ship->modules.at("Weapon")[0].id, 30u);
    EXPECT_EQ(ship->modules.at("Engine")[0].id, 20u) << "a data length beyond the bytes ends the reading";
    bytes = header(2, 0.5, 1);
    // The shift clears the top bit, which leaves the largest length that still means a counted
    // name, while six bytes follow. The writer appends to the vector, so the entry lands behind
    // the header written above.
    Network::ByteWriter(bytes).Put(~uint64_t{0} >> 1).Bytes("Weapon", 6);
    EXPECT_EQ(apply(bytes)->modules.at("Weapon")[0].id, 11u);
}

TEST_F(Ships, PacketFlagsPerState) {
    // The steps build on each other. 128 follows the argument, 2 the free space key, 32 the group
    // as owner, and 8 stays as long as the opponent entry does. The ship is changed in place, so
    // moving a step changes the expectations after it.
    SpaceShip ship(ShipInit(int64_t(kShipBase + 1)));
    ship.locationKey = {{0, 0, 0}, 3};
    EXPECT_EQ(ship.GetPacketFlags(true), 128);
    ship.locationKey = kFreeSpaceLocationKey;
    EXPECT_EQ(ship.GetPacketFlags(false), 2);
    ship.ownerType = SpaceShip::EOwnerType::Group;
    // The key alone makes the entry: an opponent with default contents is enough for the flags to
    // change.
    ship.combat.opponents[9] = {};
    EXPECT_EQ(ship.GetPacketFlags(false), 2 | 8 | 32);
    ship.ownerType = SpaceShip::EOwnerType::Npc;
    auto course = std::make_unique<ShipCourse>();
    course->startTime = 40;
    course->endPosition = UniversePosition_t::FromVECTOR3({1, 2, 3});
    course->endRotation = {0, 1, 0};
    ship.SetCourse(std::move(course));
    // The course has no target, so the location key is still the free space key, yet 2 is gone: a
    // ship with a course is reported by its course and not by its place. 32 went with the group
    // owner.
    EXPECT_EQ(ship.GetPacketFlags(true), 1 | 8 | 16 | 128);
    SharedPointer<NetworkPacketSpaceShip> packet = ship.CreateNetworkPacket(true);
    // This field is an unsigned integer that carries the bits of a double. Converting 40.0 to an
    // integer would send the number 40, which a reader taking the bits as a double would see as
    // almost zero.
    EXPECT_EQ(packet->moreValues[0], std::bit_cast<uint64_t>(40.0));
    // With a course set, the packet gives the end rotation and end position of the course. The
    // ship's own rotation and position were left at their defaults, so the two cannot be confused
    // here.
    EXPECT_EQ(packet->vectors[0], (VECTOR3<double>{0, 1, 0}));
    EXPECT_EQ(packet->positionsInSector[0], UniversePosition_t::FromVECTOR3({1, 2, 3}).GetSectorOffset());
    EXPECT_TRUE(packet->slots.empty());
}

// --- place, course and position ------------------------------------------------------------------

std::unique_ptr<ShipCourse> LineCourse(double start, double end, const UniversePosition_t& from,
                                       const UniversePosition_t& to) {
    // Builds a course of one straight piece along x at 10 units a second. From x = 1000 at time
    // 100 it reaches 1050 at 105 and 1100 at 110. The end position is stored apart from the piece
    // and is not computed from it, so a caller who wants no jump at the end must pass a matching
    // `to`. Without a target the course leads into free space.
    auto course = std::make_unique<ShipCourse>();
    course->startTime = start, course->endTime = end;
    course->endPosition = to;
    course->endRotation = {0, 0, 0};
    auto line = new CourseLine_t;
    // The piece holds its own start and a duration rather than an end time, so both must agree
    // with the times of the course.
    line->startTime = start, line->duration = end - start;
    line->startPosition = from;
    line->direction = {1, 0, 0};
    line->speed = 10;
    course->elements.push_back(SharedPointer<CourseElement>(line));
    return course;
}

// For tests that ask whether a course is still running and not where it leads. Its end position
// does not match the end of its line, so positions along it should not be tested.
std::unique_ptr<ShipCourse> LineCourseForPlacement(double start, double end) {
    return LineCourse(start, end, {}, UniversePosition_t::FromVECTOR3({1, 0, 0}));
}

TEST_F(Ships, PositionBeforeDuringAndAfterACourse) {
    const uint64_t planetIndex = FirstObject(SPACEOBJECT_PLANET);
    const Planet& planet = PlanetAt(planetIndex);
    SpaceShip ship(ShipInit(int64_t(kShipBase + 1)));
    ship.locationKey = planet.GetLocationKey();
    // One and a half radii from the centre, in the planet's own frame: as the planet rotates, the
    // ship's absolute place moves with it.
    ship.position = UniversePositionHighPrecision_t::FromVECTOR3({0, 0, planet.GetRadius() * 1.5});
    const UniversePosition_t planetAt = planet.GetPosition(0);
    // The centre is taken at time 0 and the rotation at 99, the time asked for below: for the
    // expected place, only the turn depends on the time.
    const MATRIX3 turn = planet.GetRotationMatrix(99);
    const UniversePosition_t expected =
        UniversePosition_t::Add(planetAt, UniversePosition_t::FromVECTOR3(turn.Transform({0, 0, planet.GetRadius() * 1.5})));
    // Squared lengths are compared, so 1e-4 allows a distance of 0.01 units.
    EXPECT_LE(UniversePosition_t::Subtract(ship.GetPositionAt(99).ToUniversePosition(), expected).GetLengthSquared(), 1e-4)
        << "at a planet the offset turns with it";
    UniversePositionHighPrecision_t at;
    VECTOR3<double> forward, up;
    ship.GetPositionAndOrientationAt(99, at, forward, up);
    // The ship's own rotation is zero, so its up axis is plain y turned by the planet, which shows
    // that the orientation goes through the same frame as the position.
    const VECTOR3<double> turnedUp = turn.Transform({0, 1, 0});
    EXPECT_NEAR(up.x, turnedUp.x, 1e-9);
    EXPECT_NEAR(up.y, turnedUp.y, 1e-9);

    // A course to free space from t = 100 to 110.
    const UniversePosition_t from = UniversePosition_t::FromVECTOR3({1000, 0, 0});
    const UniversePosition_t to = UniversePosition_t::FromVECTOR3({1100, 0, 0});
    // SetCourse moves the old location key to departureKey and takes the new one from the course's
    // target, here none. The position keeps its old value, an offset from the planet, and is read
    // against departureKey until the course starts.
    ship.SetCourse(LineCourse(100, 110, from, to));
    EXPECT_EQ(ship.locationKey, kFreeSpaceLocationKey);
    EXPECT_EQ(ship.departureKey, planet.GetLocationKey());
    EXPECT_LE(UniversePosition_t::Subtract(ship.GetPositionAt(99).ToUniversePosition(), expected).GetLengthSquared(), 1e-4)
        << "before the course the ship stands at its departure";
    // Five seconds into the piece at 10 units a second: 1000 + 50.
    EXPECT_EQ(ship.GetPositionAt(105).ToUniversePosition(), UniversePosition_t::FromVECTOR3({1050, 0, 0}));
    EXPECT_EQ(ship.GetPositionAt(111).ToUniversePosition(), to) << "after the last piece the course's end";
    EXPECT_EQ(ship.GetSpaceObjectAddressAt(99), planet.GetLocationKey());
    // At 110, the exact end, the address is already the destination while the state is still
    // OnCourse; the state changes only after the end time. Before the start, at 99, the ship
    // counts as on course too, though its address is still the planet.
    EXPECT_EQ(ship.GetSpaceObjectAddressAt(110), kFreeSpaceLocationKey);
    EXPECT_EQ(ship.GetStateAt(99), ESpaceShipState::OnCourse);
    EXPECT_EQ(ship.GetStateAt(110), ESpaceShipState::OnCourse);
    EXPECT_EQ(ship.GetStateAt(110.5), ESpaceShipState::FreeSpace);

    ship.LeaveToFreeSpace(105, {}, {});
    EXPECT_TRUE(ship.course) << "a course still running is kept";
    // At 111 the course has run out, but the location key became the free space key when the
    // course was set, so there is nothing to leave. The finished course stays and the position
    // passed in is ignored.
    ship.LeaveToFreeSpace(111, UniversePositionHighPrecision_t::FromVECTOR3({5, 5, 5}), {});
    EXPECT_TRUE(ship.course) << "a ship in free space already changes nothing";
}

TEST_F(Ships, StationFrameIsAPlainOffset) {
    SpaceShip ship(ShipInit(int64_t(kShipBase + 1)));
    const SpaceObject& station = ParkAtFirstStation(ship);
    // A quarter turn about y: it brings the forward axis onto x and leaves the up axis alone.
    // Because a station's frame does not turn, the time 1234 has no influence on the result.
    ship.rotation = {0, 1.5707963267948966, 0};
    UniversePositionHighPrecision_t at;
    VECTOR3<double> forward, up;
    ship.GetPositionAndOrientationAt(1234, at, forward, up);
    EXPECT_EQ(at, UniversePositionHighPrecision_t::Add(station.GetPositionHighPrecision(0), ship.position));
    EXPECT_NEAR(forward.x, 1, 1e-9);
    EXPECT_NEAR(up.y, 1, 1e-9);
    // The position passed in is stored as it is, without adding the station's place. The same
    // three numbers were an offset before this call and are absolute after it, so a caller has to
    // convert first if the ship is to stay where it was.
    ship.LeaveToFreeSpace(1, ship.position, {});
    EXPECT_EQ(ship.locationKey, kFreeSpaceLocationKey);
    EXPECT_EQ(ship.GetPacketFlags(false), 2);
    EXPECT_EQ(ship.GetPositionAt(5), ship.position) << "in free space the position is absolute";
}

TEST_F(Ships, DamageQueriesAnswerFromTheShip) {
    SpaceShip ship(ShipInit(int64_t(kShipBase + 1)));
    const SpaceObject& station = ParkAtFirstStation(ship);
    ship.health = 0.25;
    SpaceShipQueries queries;
    // The query takes milliseconds and the ship takes seconds, so 1234000 and 1234 are the same
    // moment.
    EXPECT_EQ(queries.GetPosition(ship, 1234000), ship.GetPositionAt(1234));
    // Rules out that both sides of the comparison above are equal only because both are the
    // default position.
    EXPECT_NE(queries.GetPosition(ship, 1234000), UniversePositionHighPrecision_t{});
    EXPECT_EQ(queries.GetHealthFraction(ship), 0.25);
    ship.health = 0.0;
    EXPECT_EQ(queries.GetHealthFraction(ship), 0.0) << "a destroyed ship";
    // Under the ship's own lock, as the ship combat asks.
    LOCK held(ship.GetMutex());
    // The lock is already held by this thread, so a query that waited for it without allowing
    // re-entry would hang here.
    EXPECT_EQ(queries.GetHealthFraction(ship), 0.0);
    EXPECT_EQ(queries.GetHealthFraction(station), 1.0) << "an object that is no ship";
}

TEST_F(Ships, ModuleChangesReachOnlyTheOwnShipAtItsStatusDisplay) {
    SpaceShip::Init_t init = ShipInit(int64_t(kShipBase + 5));
    init.ownerId = 7;
    init.name = "Own";
    // Registered and not just built, because ChangeModules gets a ship id from the player's
    // location and has to find the ship by it.
    const SharedPointer<SpaceShip> ship = SpaceShip::RegisterSpaceShip(SharedPointer<SpaceShip>(new SpaceShip(std::move(init))));
    SpaceShip::Init_t otherInit = ShipInit(int64_t(kShipBase + 6));
    otherInit.ownerId = 8;
    SpaceShip::RegisterSpaceShip(SharedPointer<SpaceShip>(new SpaceShip(std::move(otherInit))));

    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>()));
    player->characterId = 7;
    LOCK lock(player->GetMutex());
    PlayerPosition_t& where = *player->positionRecord;
    // Runs one change with the player's lock already held. The callback's true says that it
    // altered something; a refused change must return false without running it, which the module
    // check after the loop depends on.
    const auto change = [&]() {
        ShipModuleUpdate_t update;
        const bool changed = SpaceShipModules().ChangeModules(
            *player,
            [&](ShipModuleMap& modules) {
                // The callback must get the ship's own map. Edits to a copy would be lost, or
                // would need writing back.
                EXPECT_EQ(&modules, &ship->modules);
                modules["Engine"][0] = {};
                return true;
            },
            update);
        return std::pair{changed, update};
    };
    // Each row breaks one condition and keeps the others: the display is set, the location is a
    // ship id, that ship is loaded, and its owner is the player. Location 3 lies below kShipBase
    // and so names an object in the sector.
    const struct {
        const char* what;
        uint64_t location;
        TerrainModelPosition_t display;
    } refusals[] = {
        {"no status display in use", kShipBase + 5, {-1, -1, -1, -1}},
        {"a planet's location", 3, {1, 2, 3, 0}},
        {"a ship that is not loaded", kShipBase + 9, {1, 2, 3, 0}},
        {"a ship of another owner", kShipBase + 6, {1, 2, 3, 0}},
    };
    for (const auto& c : refusals) {
        where.spaceLocation = {{0, 0, 0}, c.location};
        player->movement.secondModelPosition = c.display;
        EXPECT_FALSE(change().first) << c.what;
    }
    EXPECT_EQ(ship->modules["Engine"][0].id, 20u) << "a refused change leaves the modules";

    where.spaceLocation = {{0, 0, 0}, kShipBase + 5};
    // Any of the display positions with -1 in all four parts means that none is in use; this one
    // is otherwise arbitrary.
    player->movement.secondModelPosition = {1, 2, 3, 0};
    const auto [changed, update] = change();
    EXPECT_TRUE(changed);
    EXPECT_TRUE(ship->modules["Engine"][0].IsEmpty());
    EXPECT_EQ(update.shipKey, kShipBase + 5);
    EXPECT_EQ(update.name, "Own");
    // The bytes are taken after the callback has run, so the update describes the changed ship.
    // Equality alone would also hold if an emptied default slot were left out of the bytes, which
    // is why they are compared with an untouched ship's next.
    EXPECT_EQ(update.items, ship->SerializeItems());
    EXPECT_NE(update.items, SpaceShip(ShipInit(int64_t(kShipBase + 5))).SerializeItems()) << "the change is in the bytes";
}

TEST_F(Ships, AboardOwnShipOnlyInsideItsInterior) {
    SpaceShip::Init_t init = ShipInit(int64_t(kShipBase + 5));
    init.ownerId = 7;
    // Neither ship is registered: the answer comes from the ship and the terrain that the player's
    // position record points to, without a lookup.
    const SharedPointer<SpaceShip> own(new SpaceShip(std::move(init)));
    SpaceShip::Init_t otherInit = ShipInit(int64_t(kShipBase + 6));
    otherInit.ownerId = 8;
    const SharedPointer<SpaceShip> other(new SpaceShip(std::move(otherInit)));
    // Gives the terrain the key of the ship itself as its location. The qualified call picks the
    // base class's GetLocationKey, whatever SpaceShip declares under that name; the ship's
    // locationKey member would say where the ship is instead.
    const auto interiorOf = [&](const SharedPointer<SpaceShip>& ship) {
        return TestGround(data.Path("interior-" + std::to_string(ship->id)) + "/", ship->SpaceObject::GetLocationKey())
            .Handle();
    };
    const SharedPointer<Terrain> planetSurface = TestGround(data.Path("surface") + "/").Handle();

    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>()));
    player->characterId = 7;
    LOCK lock(player->GetMutex());
    PlayerPosition_t& where = *player->positionRecord;
    // Being aboard needs two entries to agree: the named ship must belong to the player, and the
    // terrain must be that ship's interior. The second row matters most, since a player can still
    // have its ship named after stepping out onto a planet.
    const struct {
        const char* what;
        SharedPointer<SpaceShip> ship;
        SharedPointer<Terrain> terrain;
        bool aboard;
    } cases[] = {
        {"inside its own ship", own, interiorOf(own), true},
        {"its ship named, standing on a planet", own, planetSurface, false},
        {"inside another player's ship", other, interiorOf(other), false},
        {"its ship named, standing inside another", own, interiorOf(other), false},
        {"no ship named", {}, interiorOf(own), false},
        {"no terrain", own, {}, false},
    };
    SpaceShipPresence presence;
    for (const auto& c : cases) {
        where.ship = SharedPointer<PlayerShip>(c.ship);
        where.terrain = c.terrain;
        EXPECT_EQ(presence.IsAboardOwnShip(*player), c.aboard) << c.what;
    }
}

TEST_F(Ships, PlacementBetweenFramesAndFreeSpace) {
    const SpaceLocationKey station = Universe::GetSector({0, 0, 0})->GetObject(FirstObject(SPACEOBJECT_SPACESTATION))->GetLocationKey();
    SharedPointer<SpaceShip> ship(new SpaceShip(ShipInit(int64_t(kShipBase + 1))));
    // Held for the rest of the test: the placing functions are called with the ship's lock taken
    // and change its fields directly.
    LOCK hold(ship->GetMutex());
    ship->locationKey = station;
    const UniversePositionHighPrecision_t near = UniversePositionHighPrecision_t::FromVECTOR3({0, 0, 600});
    // The key passed equals the ship's own, but it is being at an object at all, without a course,
    // that makes SetInOrbit leave the ship alone.
    SpaceShip::SetInOrbit(ship, 10, near, {}, station);
    EXPECT_EQ(ship->position, UniversePositionHighPrecision_t{}) << "a ship at an object is not placed";

    // From the station into free space: no departure key is kept; the counter rises by one.
    ship->positionBroadcastCounter = 7;
    const UniversePositionHighPrecision_t far = UniversePositionHighPrecision_t::FromVECTOR3({1e6, 0, 0});
    // Unlike SetInOrbit, this moves a ship that is at an object. The departure key belongs to a
    // flight; were the station kept there, a later position query could read the absolute position
    // as an offset from it.
    SpaceShip::SetPosition(ship, far, kFreeSpaceLocationKey, {0, 1, 0}, 10);
    EXPECT_EQ(ship->locationKey, kFreeSpaceLocationKey);
    EXPECT_EQ(ship->departureKey, kFreeSpaceLocationKey);
    EXPECT_EQ(ship->position, far);
    EXPECT_EQ(ship->positionBroadcastCounter, 8u);

    // Flying: SetInOrbit waits for the course's end.
    ship->course = LineCourseForPlacement(20, 30);
    // At 25 the course from 20 to 30 is still running and the call does nothing. At 31 it is over,
    // so the same call drops the course and puts the ship at the station.
    SpaceShip::SetInOrbit(ship, 25, near, {}, station);
    EXPECT_EQ(ship->locationKey, kFreeSpaceLocationKey);
    SpaceShip::SetInOrbit(ship, 31, near, {}, station);
    EXPECT_EQ(ship->locationKey, station);
    EXPECT_FALSE(ship->course);
    EXPECT_EQ(ship->position, near);

    // A ship on a course placed by SetPosition stops flying it.
    ship->course = LineCourseForPlacement(40, 50);
    // Time 45 lies inside the course from 40 to 50. SetPosition ends the flight at once where
    // SetInOrbit would have waited.
    SpaceShip::SetPosition(ship, near, station, {}, 45);
    EXPECT_FALSE(ship->course);
    EXPECT_EQ(ship->locationKey, station);
    // The first SetPosition raised 7 to 8 and this one 8 to 9. The SetInOrbit between them placed
    // the ship without counting.
    EXPECT_EQ(ship->positionBroadcastCounter, 9u);
}

// --- parking --------------------------------------------------------------------------------------

TEST_F(Ships, ParkingDistancesAndRefusals) {
    const uint64_t planetIndex = FirstObject(SPACEOBJECT_PLANET);
    const uint64_t stationIndex = FirstObject(SPACEOBJECT_SPACESTATION);
    const uint64_t starIndex = FirstObject(SPACEOBJECT_STAR);
    const double radius = PlanetAt(planetIndex).GetRadius();
    // A fixed seed, so the twenty draws are the same in every run and a failure can be repeated.
    XOrShift_RNG_64 generator(12345);
    for (int i = 0; i < 20; ++i) {
        UniversePosition_t offset;
        VECTOR3<double> rotation;
        ASSERT_TRUE(SpaceShip::PickOrbitPosition(generator, {0, 0, 0}, planetIndex, offset, rotation));
        // 400 / 6000 is one fifteenth, so the ship parks at 16/15 of the radius, the height called
        // `atmosphere` in the threshold test further down.
        EXPECT_NEAR(std::sqrt(offset.GetLengthSquared()), radius * (1 + 400.0 / 6000), 0.01);
        // The offset's parts are 128-bit integers in 1/256 of a unit, while GetLengthSquared
        // answers in units. Dividing y by 256 brings both to the same scale, and the quotient is
        // the sine of the latitude.
        const double latitude = std::asin(Int128ToDouble(offset.y) / 256 / std::sqrt(offset.GetLengthSquared()));
        // The bound is 3/8 of pi, or 67.5 degrees, so random parking places keep away from the
        // poles.
        EXPECT_LE(std::fabs(latitude), 1.1780972450961724 + 1e-9);
        // The ship's up axis points away from the planet.
        const VECTOR3<double> up = MATRIX3::FromEulerAngles(rotation).Transform({0, 1, 0});
        // The length in 1/256 units, so that the raw parts divided by it form a unit vector. The
        // sum below is its dot product with the up axis, and that is 1 only when both point the
        // same way.
        const double n = std::sqrt(offset.GetLengthSquared()) * 256;
        EXPECT_NEAR(up.x * Int128ToDouble(offset.x) / n + up.y * Int128ToDouble(offset.y) / n +
                        up.z * Int128ToDouble(offset.z) / n, 1.0, 1e-6);
        ASSERT_TRUE(SpaceShip::PickOrbitPosition(generator, {0, 0, 0}, stationIndex, offset, rotation));
        EXPECT_NEAR(std::sqrt(offset.GetLengthSquared()), 500, 0.01);
    }
    // With an anchor at z = 0 the latitude is clamped short of the pole.
    const uint32_t w = PlanetAt(planetIndex).GetPlanetData().terrainSize;
    ASSERT_GT(w, 0u);
    UniversePosition_t offset;
    VECTOR3<double> rotation;
    // Row 0 of the terrain would be the pole itself. The latitude is held at 0.95 of a quarter
    // turn, 85.5 degrees, on the negative side. An anchor can thus take a ship closer to a pole
    // than the random draws go.
    const VECTOR3<int64_t> anchor{0, 0, 0};
    ASSERT_TRUE(SpaceShip::GetRandomParkingPosition(generator, {0, 0, 0}, planetIndex, offset, rotation, &anchor));
    EXPECT_NEAR(std::asin(Int128ToDouble(offset.y) / 256 / std::sqrt(offset.GetLengthSquared())), -0.95 * 1.5707963267948966, 1e-6);

    UniversePosition_t untouched = UniversePosition_t::FromVECTOR3({7, 7, 7});
    VECTOR3<double> angles{1, 2, 3};
    // A star, an index with no object and a ship id all offer no parking place. Both outputs must
    // keep their old values on failure, so they are filled beforehand with values no draw would
    // give.
    for (uint64_t index : {starIndex, uint64_t(1000000), kShipBase + 1}) {
        EXPECT_FALSE(SpaceShip::PickOrbitPosition(generator, {0, 0, 0}, index, untouched, angles)) << index;
        EXPECT_EQ(untouched, UniversePosition_t::FromVECTOR3({7, 7, 7}));
        EXPECT_EQ(angles, (VECTOR3<double>{1, 2, 3}));
    }
}

TEST_F(Ships, UpdateLocationKeyThresholds) {
    const uint64_t planetIndex = FirstObject(SPACEOBJECT_PLANET);
    const uint64_t stationIndex = FirstObject(SPACEOBJECT_SPACESTATION);
    const Planet& planet = PlanetAt(planetIndex);
    const SpaceObject& station = *Universe::GetSector({0, 0, 0})->GetObject(stationIndex);
    const double r = planet.GetRadius(), atmosphere = r / 15;
    struct Case { const SpaceObject* object; double distance; bool free; double wantDistance; };
    // Too close, and the ship is parked anew: at r it goes to r + atmosphere, and at 299 from a
    // station to 500. Farther out it keeps its place, up to r + 20 * atmosphere (7/3 of r) or 1000
    // from a station. Beyond that it is set free. The cases stand one unit to either side of the
    // outer limits, except that 1000 itself is still inside.
    for (const Case& c : std::initializer_list<Case>{{&planet, r, false, r + atmosphere},
                                                     {&planet, r + 0.76 * atmosphere, false, r + 0.76 * atmosphere},
                                                     {&planet, r + 20 * atmosphere - 1, false, r + 20 * atmosphere - 1},
                                                     {&planet, r + 20 * atmosphere + 1, true, 0},
                                                     {&station, 299, false, 500},
                                                     {&station, 1000, false, 1000},
                                                     {&station, 1001, true, 0}}) {
        // Key, position and rotation are passed by reference and changed together. Whoever calls
        // this must keep all three, since the position means something else once the key has
        // changed.
        SpaceLocationKey key = c.object->GetLocationKey();
        UniversePositionHighPrecision_t p = UniversePositionHighPrecision_t::FromVECTOR3({0, c.distance, 0});
        VECTOR3<double> rotation{};
        SpaceShip::UpdateLocationKey(key, p, rotation, 50);
        EXPECT_EQ(key == kFreeSpaceLocationKey, c.free) << c.distance;
        if (!c.free) {
            // A parked ship's direction comes from a clock-seeded draw, and rotations snap sines and
            // cosines within 1e-6 of an integer, so a draw near an axis lengthens the unit vector by
            // up to about 1e-6 of the parking radius (tens of units for a planet).
            EXPECT_NEAR(std::sqrt(p.GetLengthSquared()), c.wantDistance, 0.01 + 2e-6 * c.wantDistance) << c.distance;
            continue;
        }
        // Set free at its absolute place; anchored again, it comes back to the same absolute place.
        const UniversePositionHighPrecision_t absolute = p;
        if (c.object == &planet) {
            // Once set free the position is absolute, so the planet's centre is subtracted to get
            // the old distance back. Had the offset been kept unconverted, the ship would have
            // jumped.
            const double back = std::sqrt(UniversePositionHighPrecision_t::Subtract(p, planet.GetPositionHighPrecision(0)).GetLengthSquared());
            EXPECT_NEAR(back, c.distance, 0.01);
        }
        // An absolute place inside the outer limit: 2r is less than 7/3 of r, and 999 is less than
        // 1000. The key is still the free space key, so the object has to be found from the
        // position alone.
        UniversePositionHighPrecision_t inside = UniversePositionHighPrecision_t::Add(
            c.object->GetPositionHighPrecision(0), UniversePositionHighPrecision_t::FromVECTOR3({0, c.object == &planet ? r * 2 : 999.0, 0}));
        SpaceShip::UpdateLocationKey(key, inside, rotation, 50);
        EXPECT_EQ(key, c.object->GetLocationKey()) << "within the vicinity the object anchors it";
        SpaceShip anchored(ShipInit(int64_t(kShipBase + 1)));
        anchored.locationKey = key;
        anchored.position = inside;
        anchored.rotation = rotation;
        // Asked for time 50, the time of the anchoring above. A planet's turn was taken out of the
        // offset at that time and is put back at the same one; another time would give another
        // place.
        const UniversePositionHighPrecision_t again = anchored.GetPositionAt(50);
        const UniversePositionHighPrecision_t expected = UniversePositionHighPrecision_t::Add(
            c.object->GetPositionHighPrecision(0), UniversePositionHighPrecision_t::FromVECTOR3({0, c.object == &planet ? r * 2 : 999.0, 0}));
        EXPECT_LT(UniversePositionHighPrecision_t::Subtract(again, expected).GetLengthSquared(), 1e-6);
        (void)absolute;
    }
}

// --- the registry and the store --------------------------------------------------------------------

/// Rows in memory: loads hand them to the builder as the real store does.
class MemoryShipStore final : public SpaceShipStoreHost {
public:
    // Keyed by row id, not ship id. Being ordered, it hands an owner's ships to the builder by
    // ascending row, and the order of the saves expected below builds on that.
    std::map<uint64_t, Database::ShipRecord_t> rows;
    std::vector<Database::ShipRecord_t> saved;
    // A load returns no ship. The builder registers what it makes, and the caller then looks in
    // the registry.
    SpaceShipBuilder builder;
    // True says that the row exists, not that a ship came of it: a row in state 3 is found here
    // and still yields no ship.
    bool LoadSpaceShip(uint64_t rowId) override {
        auto found = rows.find(rowId);
        if (found == rows.end())
            return false;
        builder.LoadSpaceShips({found->second});
        return true;
    }
    // The owner's kind is compared along with its id, because a character and a group can have the
    // same number. If nothing matches, the builder gets an empty list.
    void LoadSpaceShipsOfPlayer(uint64_t characterId, uint64_t groupId) override {
        std::vector<Database::ShipRecord_t> owned;
        for (const auto& [id, row] : rows)
            if ((row.ownerKind == ESpaceShipOwnerType::Player && row.ownerId == characterId) ||
                (row.ownerKind == ESpaceShipOwnerType::Group && row.ownerId == groupId))
                owned.push_back(row);
        builder.LoadSpaceShips(owned);
    }
    /// A save waits here (at most a few seconds, once) until this many saves are inside at
    /// once; 0: it does not wait.
    size_t overlapWanted = 0;
    // The highest number of saves inside at once. The wait tests this peak and not the current
    // number, so a save that wakes after the other has already left still sees the goal as met.
    size_t mostAtOnce = 0;
    // Waiting releases the lock, which lets the next save in to be counted. With two wanted, the
    // first enters, counts 1 and waits; the second raises the peak to 2 and wakes it. If saves
    // come one after another, the first waits ten seconds, gives up and switches the waiting off
    // for the rest.
    bool SaveSpaceShip(const Database::ShipRecord_t& ship) override {
        std::unique_lock hold(lock_);
        saved.push_back(ship);
        mostAtOnce = std::max(mostAtOnce, ++inside_);
        changed_.notify_all();
        if (overlapWanted != 0 &&
            !changed_.wait_for(hold, std::chrono::seconds(10), [this] { return mostAtOnce >= overlapWanted; }))
            overlapWanted = 0; // they come one after another: the others need not wait as well
        // Done after the wait, with the lock held again, so a waiting save counts as inside the
        // whole time.
        --inside_;
        return true;
    }
    uint64_t InsertSpaceShip(const Database::StartPlace_t&, uint64_t, uint64_t, const Database::ShipPosition_t&,
                             const VECTOR3<double>&, const std::string&) override {
        return 0;
    }

private:
    // Guards the records and counters while saves run on several threads. The tests set and read
    // them without it, before a save starts or after it has returned.
    std::mutex lock_;
    std::condition_variable changed_;
    size_t inside_ = 0;
};

class ShipRegistry : public Ships {
protected:
    // Adds or overwrites a row of ship type 1. The position is an offset from the object when the
    // key names one and absolute otherwise. The reference stays valid while more rows are added,
    // as a map's entries do not move, so a test can fill in course fields afterwards.
    Database::ShipRecord_t& Row(uint64_t rowId, uint64_t owner, ESpaceShipState state, const SpaceLocationKey& key,
                                const VECTOR3<double>& position, ESpaceShipOwnerType kind = ESpaceShipOwnerType::Player) {
        Database::ShipRecord_t& row = store.rows[rowId];
        row.rowId = rowId, row.ownerId = owner, row.ownerKind = kind, row.shipType = 1;
        row.state = state, row.location = key, row.name = "Row " + std::to_string(rowId);
        row.position = UniversePosition_t::FromVECTOR3(position);
        return row;
    }
    // Declared before the host that refers to it, so the host is taken down first. Both are gone
    // by the time the base fixture empties the registry.
    MemoryShipStore store;
    ScopedHost<SpaceShipStoreHost> storeHost{store};
};

TEST_F(ShipRegistry, LoadsOnceByIdAndOwner) {
    const uint64_t station = FirstObject(SPACEOBJECT_SPACESTATION);
    Row(12, 7, ESpaceShipState::AtSpaceObject, {{0, 0, 0}, station}, {0, 0, 2000});
    Row(13, 7, ESpaceShipState::FreeSpace, kFreeSpaceLocationKey, {1, 1, 1});
    Row(14, 7, ESpaceShipState::AtSpaceObject, {{0, 0, 0}, station}, {0, 0, 5}, ESpaceShipOwnerType::Group);
    Row(15, 8, ESpaceShipState(3), kFreeSpaceLocationKey, {0, 0, 0});

    // With false, the registry alone is asked, so a row in the store does not help until something
    // has loaded it.
    EXPECT_FALSE(SpaceShip::GetSpaceShip(kShipBase + 12, false));
    SharedPointer<SpaceShip> ship = SpaceShip::GetSpaceShip(kShipBase + 12, true);
    ASSERT_TRUE(ship);
    EXPECT_EQ(ship->name, "Row 12");
    // Beyond 1000 units UpdateLocationKey would set the ship free from a station; loading a row
    // does not apply that limit here.
    EXPECT_EQ(std::sqrt(ship->position.GetLengthSquared()), 2000) << "a station keeps its stored place at any distance";
    EXPECT_EQ(SpaceShip::GetSpaceShip(kShipBase + 12, true).get(), ship.get());
    EXPECT_FALSE(SpaceShip::GetSpaceShip(kShipBase + 999, true));
    EXPECT_FALSE(SpaceShip::GetSpaceShip(kShipBase + 15, true)) << "state 3 builds no ship";

    // Character and group have the same number on purpose: the lists of ships must keep the two
    // kinds apart. Row 12 is registered already, and loading it again must keep that ship, since
    // others may hold it and have changed it.
    SpaceShip::LoadSpaceShipsOfPlayer(7, 7);
    std::vector<SharedPointer<SpaceShip>> ships = SpaceShip::GetSpaceShipsOfPlayer(7);
    ASSERT_EQ(ships.size(), 2u) << "the group's ship lives under its own key";
    EXPECT_EQ(ships[0].get(), ship.get());
    EXPECT_EQ(ships[1]->id, int64_t(kShipBase + 13));
    SpaceShip::LoadSpaceShipsOfPlayer(7, 7);
    EXPECT_EQ(SpaceShip::GetSpaceShipsOfPlayer(7).size(), 2u);
    EXPECT_TRUE(SpaceShip::GetSpaceShipsOfPlayer(8).empty());

    SpaceShip::SaveSpaceShipsOfPlayer(7, 7);
    // The player's two ships come first and the group's last. The row id is the ship id less
    // kShipBase, and a ship without a course is saved with the marker kNoCourseStart.
    ASSERT_EQ(store.saved.size(), 3u);
    EXPECT_EQ(store.saved[0].rowId, 12u);
    EXPECT_EQ(store.saved[0].courseStart, Database::kNoCourseStart);
    EXPECT_EQ(store.saved[1].state, ESpaceShipState::FreeSpace);
    EXPECT_EQ(store.saved[2].ownerKind, ESpaceShipOwnerType::Group);
}

// A party member is sent the loaded ships of one owner, each as its own ship packet.
TEST_F(ShipRegistry, APartyMemberIsSentTheLoadedShipsOfAnOwner) {
    const uint64_t station = FirstObject(SPACEOBJECT_SPACESTATION);
    Row(12, 7, ESpaceShipState::AtSpaceObject, {{0, 0, 0}, station}, {0, 0, 2000});
    Row(13, 7, ESpaceShipState::FreeSpace, kFreeSpaceLocationKey, {1, 1, 1});
    Row(14, 7, ESpaceShipState::AtSpaceObject, {{0, 0, 0}, station}, {0, 0, 5}, ESpaceShipOwnerType::Group);
    SpaceShip::LoadSpaceShipsOfPlayer(7, 7);
    SharedPointer<PlayerNetworkData_t> connection(new PlayerNetworkData_t);
    SharedPointer<Player_t> member(new Player_t(connection, 4243));
    member->characterId = 9;

    SpaceShipParties parties;
    // An owner without loaded ships adds nothing to the queue, or the count of packets below would
    // be off.
    parties.SendShipsOf(8, member); // no ships loaded
    parties.SendShipsOf(7, member);
    std::vector<SharedPointer<NetworkPacket>> want;
    // The expected packets are made in the order the registry lists the ships, and the queue is
    // compared in that order, so the sender has to follow it as well. Each ship is locked while
    // its packet is made from its fields.
    for (const SharedPointer<SpaceShip>& ship : SpaceShip::GetSpaceShipsOfPlayer(7)) {
        LOCK hold(ship->GetMutex());
        want.push_back(SharedPointer<NetworkPacket>(ship->CreateNetworkPacket(false)));
    }
    ASSERT_EQ(want.size(), 2u) << "the player's two ships, not the group's";
    LOCK hold(connection->sendLock);
    auto& sent = connection->sendQueues[2];
    ASSERT_EQ(sent.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(Payload(*sent[i]->packet), Payload(*want[i])) << i;
    for (auto& queue : connection->sendQueues)
        queue.clear();
}

TEST_F(ShipRegistry, NpcShipsCountFromTheBottomAndAreNeverSaved) {
    // Ids count up from the lowest signed value, so they stay negative and cannot meet ids made
    // from rows. Emptying the registry must also restart the count, as the exact ids expected here
    // do not allow for ships made by earlier tests.
    SharedPointer<SpaceShip> first = SpaceShip::CreateNpcSpaceShip(1, UniversePosition_t::FromVECTOR3({1, 2, 3}));
    // An unknown type is no obstacle: the ship is created and takes the next id.
    SharedPointer<SpaceShip> second = SpaceShip::CreateNpcSpaceShip(99, {});
    EXPECT_EQ(first->id, INT64_MIN + 1);
    EXPECT_EQ(second->id, INT64_MIN + 2);
    EXPECT_EQ(first->ownerType, SpaceShip::EOwnerType::Npc);
    EXPECT_EQ(first->name, "NPC Space Ship");
    EXPECT_EQ(first->modules.size(), 2u);
    EXPECT_EQ(SpaceShip::GetSpaceShip(uint64_t(first->id), false).get(), first.get());
    // A stored ship beside the two others shows that saving does run; with no saves at all, the
    // absence of the other ships would prove little.
    Row(3, 1, ESpaceShipState::FreeSpace, kFreeSpaceLocationKey, {9, 9, 9});
    ASSERT_TRUE(SpaceShip::GetSpaceShip(kShipBase + 3, true));
    SpaceShip::SaveAllSpaceShips();
    ASSERT_EQ(store.saved.size(), 1u);
    EXPECT_EQ(store.saved[0].rowId, 3u);
}

// The stop's save of every ship runs the ships' saves side by side: each is a commit that waits
// for the disk, and one after another those waits add up.
TEST_F(ShipRegistry, SavingEveryShipRunsTheSavesSideBySide) {
    constexpr uint64_t kShips = 8;
    for (uint64_t row = 20; row < 20 + kShips; ++row) {
        // Each ship has an owner of its own, so the saves belong to eight different owners.
        Row(row, row, ESpaceShipState::FreeSpace, kFreeSpaceLocationKey, {1, 1, double(row)});
        ASSERT_TRUE(SpaceShip::GetSpaceShip(kShipBase + row, true)) << row;
    }
    // Set once the ships are loaded. Two is enough to tell side by side from one after another,
    // without depending on how many threads there are.
    store.overlapWanted = 2;
    SpaceShip::SaveAllSpaceShips();
    EXPECT_GE(store.mostAtOnce, 2u) << "the saves came one after another";
    std::set<uint64_t> saved;
    for (const Database::ShipRecord_t& record : store.saved)
        saved.insert(record.rowId);
    // The set counts different rows and the list counts saves. Both being 8 means that none was
    // missed and none was saved twice.
    EXPECT_EQ(saved.size(), kShips);
    EXPECT_EQ(store.saved.size(), kShips) << "each ship once";
}

// A location's terrain is found only when it is loaded: nothing a lookup does loads one.
TEST_F(Ships, TerrainOfALocationIsTheLoadedTerrainOfItsObject) {
    const VECTOR3<int64_t> home{0, 0, 0};
    const uint64_t planet = FirstObject(SPACEOBJECT_PLANET);
    const uint64_t station = FirstObject(SPACEOBJECT_SPACESTATION);
    SharedPointer<Sector> sector = Universe::GetSector(home);
    // Casting to a reference throws if the object has no terrain, so a wrong index fails here and
    // not in some later call.
    auto& planetObject = dynamic_cast<SpaceObjectWithTerrain&>(*sector->GetObject(planet));

    EXPECT_FALSE(SpaceObjectWithTerrain::GetTerrainOfLocation({home, planet})) << "not loaded";
    const SharedPointer<Terrain> planetTerrain = planetObject.LoadTerrain();
    ASSERT_TRUE(planetTerrain);
    EXPECT_EQ(SpaceObjectWithTerrain::GetTerrainOfLocation({home, planet}), planetTerrain);
    // A star and a station without terrain, the first index past the sector's objects, and 2^32 -
    // 1, the last number before the ship ids begin. All are answered with null.
    for (const uint64_t empty : {FirstObject(SPACEOBJECT_STAR), station, uint64_t(sector->GetObjects().size()),
                                 (uint64_t(1) << 32) - 1})
        EXPECT_FALSE(SpaceObjectWithTerrain::GetTerrainOfLocation({home, empty})) << empty;
    EXPECT_FALSE(SpaceObjectWithTerrain::GetTerrainOfLocation(kFreeSpaceLocationKey));

    // A ship is found by its id whatever sector the key names, and never loaded.
    SharedPointer<SpaceShip> ship = SpaceShip::CreateNpcSpaceShip(1, {});
    // The id is negative, so as an unsigned number it lies above 2^63. That is far past kShipBase,
    // and the lookup takes it for a ship.
    const uint64_t shipId = uint64_t(ship->id);
    EXPECT_FALSE(SpaceObjectWithTerrain::GetTerrainOfLocation({home, shipId})) << "its terrain is not loaded";
    const SharedPointer<Terrain> shipTerrain = ship->LoadTerrain();
    ASSERT_TRUE(shipTerrain);
    EXPECT_EQ(SpaceObjectWithTerrain::GetTerrainOfLocation({{3, -2, 9}, shipId}), shipTerrain);
    EXPECT_FALSE(SpaceObjectWithTerrain::GetTerrainOfLocation({home, kShipBase + 77})) << "no such ship";

    // A sector not in memory is generated by the lookup; its planet's terrain is not loaded.
    EXPECT_FALSE(Universe::FindSector({7, 7, 7}));
    // Null is not free of side effects: FindSector only looks, whereas this lookup goes through
    // generation and leaves the sector in memory.
    EXPECT_FALSE(SpaceObjectWithTerrain::GetTerrainOfLocation({{7, 7, 7}, planet}));
    EXPECT_TRUE(Universe::FindSector({7, 7, 7}));
}

// The save event of a ship's interior goes on saving while the ship keeps its terrain in use,
// and ends once it could unload the terrain from the ship.
TEST_F(Ships, SaveEventOfAShipInteriorRepeatsUntilTheTerrainUnloads) {
    SharedPointer<SpaceShip> ship = SpaceShip::CreateNpcSpaceShip(1, {});
    // Emptied so that the events found below come from loading the terrain and from nothing before
    // it.
    hosts.events.events.clear();
    SharedPointer<TickEvent> save;
    {
        // LoadTerrain ties the use of the terrain to this object, and the use ends when the block
        // is left. Until then the save event may save but must not unload.
        guaranteed_execution inUse;
        SharedPointer<Terrain> terrain = ship->LoadTerrain(&inUse);
        ASSERT_TRUE(terrain);
        ASSERT_EQ(hosts.events.events.size(), 3u);
        // Loading queued three events and the first is the save. The pointer is kept because the
        // list is cleared next, and the test runs the event by hand instead of waiting for ticks.
        save = hosts.events.events[0];
        hosts.events.events.clear();
        for (int run = 0; run < 3; ++run) {
            save->DoTickAction();
            EXPECT_FALSE(save->IsFinished()) << run;
        }
        EXPECT_EQ(ship->GetLoadedTerrain(), terrain);
    }
    // Both the use and the local pointer are gone now, so this run can unload the terrain and
    // finish. Had the event finished earlier, nothing would be left to save changes made while the
    // terrain was in use.
    save->DoTickAction();
    EXPECT_TRUE(save->IsFinished());
    EXPECT_FALSE(ship->GetLoadedTerrain());
}

TEST_F(ShipRegistry, RowsAtAPlanetAreParkedOrSetFree) {
    const uint64_t planetIndex = FirstObject(SPACEOBJECT_PLANET);
    const Planet& planet = PlanetAt(planetIndex);
    const double r = planet.GetRadius();
    const SpaceLocationKey key = planet.GetLocationKey();
    struct Case { double distance; bool free; double want; };
    uint64_t rowId = 20;
    // At half the radius the ship would be inside the planet and is parked at r + r / 15. At 1.5 r
    // it keeps its place, and ten units past the outer limit it is set free.
    for (const Case& c : std::initializer_list<Case>{{0.5 * r, false, r + r / 15}, {1.5 * r, false, 1.5 * r},
                                                     {r + r / 15 * 20 + 10, true, 0}}) {
        Database::ShipRecord_t& row = Row(++rowId, 1, ESpaceShipState::AtSpaceObject, key, {c.distance, 0, 0});
        // Built straight from the row for time 30. Several ships are made for the same row id in
        // this test, which works because the registry is not asked.
        SharedPointer<SpaceShip> ship = SpaceShipBuilder::CreateSpaceShipFromRow(row, 30);
        ASSERT_TRUE(ship);
        EXPECT_EQ(ship->locationKey == kFreeSpaceLocationKey, c.free) << c.distance;
        if (!c.free) {
            EXPECT_NEAR(std::sqrt(ship->position.GetLengthSquared()), c.want, 0.01) << c.distance;
            continue;
        }
        // The ship was set free, so its position is absolute, while the row held an offset. Taking
        // off the planet's centre gives the row's distance again.
        const double back = std::sqrt(
            UniversePositionHighPrecision_t::Subtract(ship->position, planet.GetPositionHighPrecision(0)).GetLengthSquared());
        EXPECT_NEAR(back, c.distance, 0.01);

        // Stored in free space at that place, it stays free; within the vicinity it is anchored.
        Database::ShipRecord_t freeRow = row;
        // The copied row still names the planet as its location. The state decides how it is read:
        // in free space the position is absolute and the anchor is searched from it.
        freeRow.state = ESpaceShipState::FreeSpace;
        freeRow.position = ship->position.ToUniversePosition();
        EXPECT_EQ(SpaceShipBuilder::CreateSpaceShipFromRow(freeRow, 30)->locationKey, kFreeSpaceLocationKey);
        // Twice the radius is within the limit of 7/3 r, so the planet takes the ship although the
        // row says free space. Its absolute place at time 30 must not change by that.
        freeRow.position = UniversePosition_t::Add(planet.GetPosition(0), UniversePosition_t::FromVECTOR3({0, 0, 2 * r}));
        SharedPointer<SpaceShip> anchored = SpaceShipBuilder::CreateSpaceShipFromRow(freeRow, 30);
        EXPECT_EQ(anchored->locationKey, key);
        EXPECT_LT(UniversePositionHighPrecision_t::Subtract(anchored->GetPositionAt(30), freeRow.position.ToHighPrecision())
                      .GetLengthSquared(), 1e-4);
    }
}

// A row on a course flies it again: planned from its stored start time, departure and
// destination, the same course as planning it anew; a course to a vanished object places the ship
// at its departure with a WARNING.
TEST_F(ShipRegistry, RowsOnACourseArePlannedAgainFromTheirStartTime) {
    const uint64_t station = FirstObject(SPACEOBJECT_SPACESTATION);
    const SharedPointer<Sector> sector = Universe::GetSector({0, 0, 0});
    // An absolute place 300,000 units from the station, well outside the 1000 within which a
    // station would anchor the ship.
    const UniversePosition_t departure =
        UniversePosition_t::Add(sector->GetObject(station)->GetPosition(0), UniversePosition_t::FromVECTOR3({3e5, 0, 0}));
    // For a row on a course, location and position are the destination and the offset to arrive
    // at. The departure is kept apart in origin and originPosition.
    Database::ShipRecord_t& row = Row(40, 1, ESpaceShipState::OnCourse, {{0, 0, 0}, station}, {0, 0, 500});
    row.origin = kFreeSpaceLocationKey;
    row.originPosition = departure;
    row.courseStart = 100;
    row.orientation = {0, 1, 0};

    SharedPointer<SpaceShip> ship = SpaceShip::GetSpaceShip(kShipBase + 40, true);
    ASSERT_TRUE(ship);
    ASSERT_TRUE(ship->course);
    EXPECT_EQ(ship->course->startTime, 100);
    EXPECT_EQ(ship->course->target, sector->GetObject(station));
    EXPECT_EQ(ship->locationKey, (SpaceLocationKey{{0, 0, 0}, station}));
    EXPECT_EQ(ship->departureKey, kFreeSpaceLocationKey);
    EXPECT_EQ(ship->GetStateAt(101), ESpaceShipState::OnCourse);
    EXPECT_EQ(ship->GetPositionAt(100).ToUniversePosition(), departure);

    SpaceShip::Init_t init;
    init.id = int64_t(kShipBase + 41);
    init.position = departure.ToHighPrecision();
    // A stand-alone ship with another id at the same departure. Planning takes the place to start
    // from out of the ship, and the null departure object says that it starts in free space.
    const SpaceShip twin(std::move(init));
    std::unique_ptr<ShipCourse> again = PlanFlight(100, sector, nullptr, sector, sector->GetObject(station), twin,
                                                   ArrivalPoint_t{row.position, row.orientation});
    ASSERT_TRUE(again);
    // No course pieces are stored in the row, so planning must give the same result for the same
    // start time and places. Otherwise a ship would arrive at another time after a reload.
    EXPECT_EQ(again->endTime, ship->course->endTime);
    EXPECT_EQ(again->elements.size(), ship->course->elements.size());

    // Earlier tests may have logged the same kind of line, so only text added after this point is
    // searched.
    const size_t before = ShipErrorLog().size();
    // No object has index 2^30, so there is nothing to fly to. The ship is put at the departure
    // and loses its course, which is kinder than losing the ship.
    Row(42, 1, ESpaceShipState::OnCourse, {{0, 0, 0}, 1u << 30}, {0, 0, 500}).originPosition = departure;
    SharedPointer<SpaceShip> stranded = SpaceShip::GetSpaceShip(kShipBase + 42, true);
    ASSERT_TRUE(stranded);
    EXPECT_FALSE(stranded->course);
    EXPECT_EQ(stranded->position.ToUniversePosition(), departure);
    EXPECT_NE(ShipErrorLog().substr(before).find("The course of spaceship 4294967338 cannot be planned again"),
              std::string::npos);
}

// A player entering the world is told of its own ships, its group's and its party members', each
// once, however they are found; a stranger's ship beside it is not among them.
TEST_F(ShipRegistry, VisibleShipsOfAPlayerEnteringTheWorld) {
    // Each offset is 2^62 of a range of 2^64, a quarter of the way into the sector, so nothing
    // here lies near a sector's edge.
    const UniversePositionHighPrecision_t here = UniversePosition_t::FromSectorAndOffset({0, 0, 0}, {1ull << 62, 1ull << 62, 1ull << 62}).ToHighPrecision();
    // Registers a ship and also files it in the sector's cells. The two are separate, and
    // GetVisibleSpaceShips can find a ship by its owner or by its place.
    auto make = [&](uint64_t row, SpaceShip::EOwnerType kind, uint64_t owner) {
        SpaceShip::Init_t init;
        init.id = int64_t(kShipBase + row);
        init.ownerType = kind;
        init.ownerId = owner;
        init.position = here;
        SharedPointer<SpaceShip> ship = SpaceShip::RegisterSpaceShip(SharedPointer<SpaceShip>(new SpaceShip(std::move(init))));
        Universe::AddSpaceShipToSector(kFreeSpaceLocationKey, here, ship, {});
        return ship;
    };
    const SharedPointer<SpaceShip> own = make(1, SpaceShip::EOwnerType::Player, 7);
    const SharedPointer<SpaceShip> group = make(2, SpaceShip::EOwnerType::Group, 5);
    const SharedPointer<SpaceShip> party = make(3, SpaceShip::EOwnerType::Player, 9);
    make(4, SpaceShip::EOwnerType::Player, 11);
    make(5, SpaceShip::EOwnerType::Group, 6);
    // Without a place, ships can be found by owner only. With one, all five ships lie at the very
    // point searched, so the strangers must be left out and the three others must not appear a
    // second time.
    for (const bool placed : {false, true}) {
        std::vector<SharedPointer<SpaceShip>> seen;
        SpaceShip::GetVisibleSpaceShips(7, 5, {9}, placed ? std::optional(kFreeSpaceLocationKey) : std::nullopt,
                                        placed ? std::optional(here) : std::nullopt, seen);
        std::vector<const SpaceShip*> ids;
        for (const auto& ship : seen)
            ids.push_back(ship.get());
        // The order of the result is not promised, so pointers are sorted before comparing. A ship
        // found twice would make the list longer and fail.
        std::sort(ids.begin(), ids.end());
        std::vector<const SpaceShip*> want{own.get(), group.get(), party.get()};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(ids, want) << placed;
    }
    Universe::ResetForTests();
}

// Only a visiting player's ship (one with a home ship) owned by an online player stored elsewhere
// tells the home server of its name and modules.
TEST_F(ShipRegistry, UpdatesGoHomeOnlyForVisitingPlayersShips) {
    SharedPointer<PlayerNetworkData_t> connection(new PlayerNetworkData_t);
    SharedPointer<Player_t> visitor(new Player_t(connection, 4242));
    visitor->characterId = 7;
    visitor->loginState = ELoginState::InWorld;
    // The ship holds just its owner's id, so the player must be among the online players for the
    // update to find a connection.
    ASSERT_TRUE(OnlinePlayers::AddOnlinePlayerIfAbsent(visitor));
    struct Case {
        const char* what;
        uint64_t home;
        SpaceShip::EOwnerType kind;
        uint64_t owner;
        size_t sent;
    };
    // The first row meets every condition and each other row changes one: no home ship, a group as
    // owner, or an owner who is not online.
    const Case cases[] = {
        {"visiting player's ship", 12, SpaceShip::EOwnerType::Player, 7, 1},
        {"no home ship", SpaceShip::kNoHomeShip, SpaceShip::EOwnerType::Player, 7, 0},
        {"group ship", 12, SpaceShip::EOwnerType::Group, 7, 0},
        {"owner not online", 12, SpaceShip::EOwnerType::Player, 8, 0},
    };
    for (const Case& c : cases) {
        SpaceShip::Init_t init = ShipInit(int64_t(kShipBase + 30));
        init.homeShipId = c.home;
        init.ownerType = c.kind;
        init.ownerId = c.owner;
        init.name = "Visitor";
        const SpaceShip ship(std::move(init));
        // Packets of earlier rows are still in the queue, so the test counts what this one adds.
        size_t before = 0;
        {
            LOCK hold(connection->sendLock);
            before = connection->sendQueues[2].size();
        }
        {
            // Both locks are taken in blocks of their own: the send lock has to be free again
            // while the ship sends, as the packet goes into the queue it guards.
            LOCK hold(ship.GetMutex());
            ship.SendUpdateToHomeServer();
        }
        LOCK hold(connection->sendLock);
        ASSERT_EQ(connection->sendQueues[2].size() - before, c.sent) << c.what;
        if (c.sent) {
            auto& sent = static_cast<NetworkPacketAtomicPlayerActionSend&>(*connection->sendQueues[2].back()->packet);
            ASSERT_EQ(sent.parts.size(), 1u);
            const auto& update = static_cast<const PlayerActionUpdateSpaceship&>(*sent.parts[0]);
            // The update names the ship by its id on the home server, home row 12 plus kShipBase,
            // and not by the id kShipBase + 30 it has here.
            EXPECT_EQ(update.shipId, 12 + kShipBase);
            EXPECT_EQ(update.name, "Visitor");
            EXPECT_EQ(update.items, ship.SerializeItems());
        }
    }
    // The list of online players is static, so character 7 would otherwise still be online for the
    // tests that follow.
    OnlinePlayers::RemoveOnlinePlayer(*visitor);
    LOCK hold(connection->sendLock);
    for (auto& queue : connection->sendQueues)
        queue.clear();
}

// --- the starter ship --------------------------------------------------------------------------------

TEST_F(Ships, StarterShipIsParkedAndOutfitted) {
    const uint64_t planetIndex = FirstObject(SPACEOBJECT_PLANET);
    const double radius = PlanetAt(planetIndex).GetRadius();
    SpaceShipPlayers players;
    DatabaseWriteTransaction transaction; // idle: the ship code writes nothing itself
    std::optional<Database::StarterShip_t> ship =
        players.CreateStarterShip(transaction, 1, Database::StartPlace_t{{0, 0, 0}, planetIndex});
    ASSERT_TRUE(ship);
    // The place is stored as a sector part and an offset. Put together they give the offset from
    // the planet, whose length is the parking distance of 16/15 radius.
    const UniversePosition_t offset = UniversePosition_t::FromSectorAndOffset(ship->position.sectorPart, ship->position.offset);
    EXPECT_NEAR(std::sqrt(offset.GetLengthSquared()), radius * (1 + 400.0 / 6000), 0.01);
    // Just the header, 4 + 8 + 8 bytes: full health and no entries, since the default modules are
    // not written.
    EXPECT_EQ(ship->items.size(), 20u) << "the default modules at full health";
    EXPECT_FALSE(players.CreateStarterShip(transaction, 99, Database::StartPlace_t{{0, 0, 0}, planetIndex}));
    // The ship type is valid here, but a star has no parking place, so the caller gets no ship
    // rather than one at an undefined place.
    EXPECT_FALSE(players.CreateStarterShip(transaction, 1,
                                           Database::StartPlace_t{{0, 0, 0}, FirstObject(SPACEOBJECT_STAR)}));
    EXPECT_EQ(players.SpawnPointOf(1), (VECTOR3<double>{1.5, 1, 2.5}));
    EXPECT_FALSE(players.SpawnPointOf(99));
}

// --- the owner's ships along their courses -------------------------------------------------------

/// Records every arrival it is asked to run.
class RecordedArrivals final : public ShipArrivalHost {
public:
    // HandleArrival runs on the worker threads while the test thread counts. The test reads the
    // lists without the lock only after DrainArrivals.
    std::mutex lock;
    std::vector<std::pair<int64_t, uint64_t>> arrivals; // ship id, character id
    std::vector<SpaceLocationKey> places;
    void HandleArrival(const SharedPointer<SpaceShip>& ship, const SharedPointer<Player_t>& player,
                       const SpaceLocationKey& arrivedAt) override {
        std::lock_guard hold(lock);
        arrivals.emplace_back(ship->id, player->characterId);
        places.push_back(arrivedAt);
    }
    size_t Count() {
        std::lock_guard hold(lock);
        return arrivals.size();
    }
};

/// Ships of character 7 with courses, filed in the sector cells, and the player in the universe;
/// the workers run the queued arrivals.
class OwnShipCourses : public Ships {
protected:
    static void SetUpTestSuite() { SuiteWorkers::Start(); }
    static void TearDownTestSuite() { SuiteWorkers::Stop(); }
    ~OwnShipCourses() override {
        // The cells hold players and ships strongly.
        Universe::ResetForTests();
        InventoryTest::TakeSent(*player);
    }

    /// A registered ship of character 7 in free space at `From()`, flying `course`, filed where
    /// the registry files it.
    SharedPointer<SpaceShip> FlyingShip(uint64_t n, std::unique_ptr<ShipCourse> course) {
        // The order matters: register, set the course, then ask GetCellPlace and file the ship
        // there. Filed before the course was set, it could lie in a cell where the later updates
        // do not look for it when they move it.
        SpaceShip::Init_t init = ShipInit(int64_t(kShipBase + n));
        init.ownerId = 7;
        init.position = From().ToHighPrecision();
        SharedPointer<SpaceShip> ship = SpaceShip::RegisterSpaceShip(SharedPointer<SpaceShip>(new SpaceShip(std::move(init))));
        LOCK hold(ship->GetMutex());
        ship->SetCourse(std::move(course));
        const SpaceShip::CellPlace_t filed = ship->GetCellPlace();
        Universe::AddSpaceShipToSector(filed.key, filed.position, ship, {});
        return ship;
    }
    static UniversePosition_t From() {
        return UniversePosition_t::FromSectorAndOffset({0, 0, 0}, {uint64_t(1) << 62, uint64_t(1) << 62, uint64_t(1) << 62});
    }
    /// A line course from From() between the times, to `target` (free space when null).
    std::unique_ptr<ShipCourse> Course(double start, double end, const SpaceObject* target) {
        // For a target the end position is an offset from that object; without one it is absolute,
        // 10,000 units along x from the start.
        std::unique_ptr<ShipCourse> course =
            LineCourse(start, end, From(),
                       target ? UniversePosition_t::FromVECTOR3({0, 0, 500})
                              : UniversePosition_t::Add(From(), UniversePosition_t::FromVECTOR3({1e4, 0, 0})));
        // Set before the course is given to the ship, because SetCourse takes the new location key
        // from the target.
        course->target = target;
        course->targetSector = Universe::GetSector({0, 0, 0});
        // Fast enough to leave the fine cells around its departure within five seconds.
        course->elements[0]->speed = 1000;
        return course;
    }
    bool Filed(const SharedPointer<SpaceShip>& ship, const SpaceLocationKey& key, const UniversePositionHighPrecision_t& at) {
        // With a radius of 0 the search covers the innermost range around the place, so it tells
        // whether the ship is filed there and not merely near it.
        return Universe::GetNearbySpaceShips(key, at, 0).count(ship.get()) == 1;
    }
    bool InUniverse() { return Universe::GetSector({0, 0, 0})->cells.players.count(player.get()) != 0; }
    void Update(double t, const SharedPointer<PlayerShip>& except = {}) {
        // The update expects its caller to hold the player's lock. Ships are locked by it as
        // needed, so a test must not hold a ship's lock around this call.
        LOCK lock(player->GetMutex());
        players.UpdatePlayerShips(player, t, except);
    }
    /// Waits until the arrival jobs queued so far have run (one worker runs them in order).
    static void DrainArrivals() {
        std::atomic<bool> ran{false};
        // Queued behind the arrivals at the same priority, so with one worker its running shows
        // that they are done. With more workers it could overtake them.
        JobManager::AddNewJob(EQueuePriority::Background, SharedPointer<QueueJob>(new QueueJobLambda([&ran] { ran = true; })));
        ASSERT_TRUE(Eventually([&] { return ran.load(); }));
    }

    SpaceShipPlayers players;
    RecordedArrivals arrivals;
    ScopedHost<ShipArrivalHost> arrivalHost{arrivals};
    SharedPointer<Player_t> player = PlayerInWorld(7, {});
};

TEST_F(OwnShipCourses, ShipsFlyOnWithTheirOwnerAndTheShipAboardTakesThePlayerAlong) {
    const SpaceObject& station = *Universe::GetSector({0, 0, 0})->GetObject(FirstObject(SPACEOBJECT_SPACESTATION));
    // Four courses that differ in one respect each at the times used: this one runs from 50 to 60
    // to the station, the next has not begun, the third runs on to 500, and the last is excluded
    // from the updates at first.
    const SharedPointer<SpaceShip> aboard = FlyingShip(1, Course(50, 60, &station));
    const SharedPointer<SpaceShip> later = FlyingShip(2, Course(1000, 1010, &station));
    const SharedPointer<SpaceShip> other = FlyingShip(3, Course(40, 500, nullptr));
    const SharedPointer<SpaceShip> excepted = FlyingShip(4, Course(50, 60, nullptr));
    {
        LOCK lock(player->GetMutex());
        player->positionRecord->ship = SharedPointer<PlayerShip>(aboard);
    }
    Universe::AddPlayer(kFreeSpaceLocationKey, From().ToHighPrecision(), SharedPointer<NetworkPeer>(player));

    // Under way: each running ship is placed along its course; the player leaves space with the
    // ship it stands in only.
    Update(45, SharedPointer<PlayerShip>(excepted));
    // At 45 only the course that began at 40 is running, and the player is not aboard that ship.
    EXPECT_TRUE(InUniverse()) << "another of its ships went under way";
    Update(55, SharedPointer<PlayerShip>(excepted));
    for (const SharedPointer<SpaceShip>& ship : {aboard, other}) {
        LOCK hold(ship->GetMutex());
        ASSERT_TRUE(ship->course);
        EXPECT_TRUE(ship->course->underWay);
        // placedAt remembers where the ship was last filed, so that the next update can take it
        // out of the right cell. At 55 the ship aboard has flown five seconds at 1000 units a
        // second, 5000 units from its start.
        EXPECT_EQ(ship->course->placedAt, ship->GetPositionAt(55));
        EXPECT_TRUE(Filed(ship, kFreeSpaceLocationKey, ship->GetPositionAt(55)));
        EXPECT_FALSE(Filed(ship, kFreeSpaceLocationKey, From().ToHighPrecision()));
    }
    EXPECT_FALSE(InUniverse());
    for (const SharedPointer<SpaceShip>& untouched : {later, excepted}) {
        LOCK hold(untouched->GetMutex());
        ASSERT_TRUE(untouched->course) << untouched->id;
        EXPECT_FALSE(untouched->course->underWay) << "not started, or the one excepted";
        EXPECT_TRUE(Filed(untouched, kFreeSpaceLocationKey, From().ToHighPrecision()));
    }

    // Arrived: the course is settled where the position queries already put the ship, its arrival
    // runs once, and the player is in space again at the station.
    const UniversePositionHighPrecision_t arrivedAt = UniversePositionHighPrecision_t::FromVECTOR3({0, 0, 500});
    UniversePositionHighPrecision_t expected;
    {
        LOCK hold(aboard->GetMutex());
        // Taken before the update settles the course and compared afterwards: settling changes
        // key, position and course, but must not move the ship.
        expected = aboard->GetPositionAt(61);
    }
    Update(61, SharedPointer<PlayerShip>(excepted));
    // The second update finds no course any more. If settling left the course in place, the
    // arrival would be queued again.
    Update(62, SharedPointer<PlayerShip>(excepted));
    DrainArrivals();
    {
        LOCK hold(aboard->GetMutex());
        EXPECT_FALSE(aboard->course);
        EXPECT_EQ(aboard->locationKey, station.GetLocationKey());
        EXPECT_EQ(aboard->position, arrivedAt);
        EXPECT_EQ(aboard->GetStateAt(61), ESpaceShipState::AtSpaceObject);
        EXPECT_EQ(aboard->GetPositionAt(61), expected);
        EXPECT_TRUE(Filed(aboard, station.GetLocationKey(), arrivedAt));
    }
    EXPECT_EQ(arrivals.arrivals, (std::vector<std::pair<int64_t, uint64_t>>{{aboard->id, 7}}));
    EXPECT_EQ(arrivals.places, std::vector<SpaceLocationKey>{station.GetLocationKey()});
    EXPECT_TRUE(InUniverse());

    // A course into free space ends in free space: settled, no arrival, and the player aboard is
    // in space again where the ship stopped (else it would see nothing there ever after).
    Universe::RemovePlayer(*player);
    {
        LOCK lock(player->GetMutex());
        player->positionRecord->ship = SharedPointer<PlayerShip>(excepted);
    }
    // No ship is excepted now. This one's course ran from 50 to 60 without any update, so it is
    // settled at 61 without having been under way first. The course lasting until 500 goes on.
    Update(61);
    DrainArrivals();
    {
        LOCK hold(excepted->GetMutex());
        EXPECT_FALSE(excepted->course);
        EXPECT_EQ(excepted->GetStateAt(61), ESpaceShipState::FreeSpace);
        EXPECT_TRUE(Filed(excepted, kFreeSpaceLocationKey, excepted->position));
    }
    // Still the one arrival at the station: the end of a course without a target queues none.
    EXPECT_EQ(arrivals.Count(), 1u);
    EXPECT_TRUE(InUniverse());
}

// --- the arrival ---------------------------------------------------------------------------------

/// Records which visits the arrival counts (the object and its kind); knows no type, so no
/// achievement moves.
class RecordedVisits final : public AchievementVisitHost {
public:
    std::mutex lock;
    std::vector<std::pair<SpaceLocationKey, EVisitedObject>> visits;
    // Called before anything is counted, so the record shows which objects the arrival asked
    // about. Returning no type stops the achievement there.
    std::optional<uint64_t> VisitedObjectType(const SpaceLocationKey& location, EVisitedObject kind) override {
        std::lock_guard hold(lock);
        visits.emplace_back(location, kind);
        return std::nullopt;
    }
};

// The player aboard visits the planet or station its ship arrived at; a star counts nothing,
// nor does an arrival the player is no longer aboard for.
TEST_F(Ships, ArrivalCountsTheVisitOfThePlayerAboard) {
    RecordedVisits recorded;
    ScopedHost<AchievementVisitHost> visitHost{recorded};
    const SharedPointer<Sector> sector = Universe::GetSector({0, 0, 0});
    // Not registered: the arrival is handed the ship and compares it with the one in the player's
    // record.
    const SharedPointer<SpaceShip> ship(new SpaceShip(ShipInit(int64_t(kShipBase + 60))));
    const SharedPointer<Player_t> player = PlayerInWorld(7, {});
    {
        LOCK guard(player->GetMutex());
        player->positionRecord->ship = SharedPointer<PlayerShip>(ship);
    }
    const SpaceLocationKey planet = sector->GetObject(FirstObject(SPACEOBJECT_PLANET))->GetLocationKey();
    const SpaceLocationKey station = sector->GetObject(FirstObject(SPACEOBJECT_SPACESTATION))->GetLocationKey();
    const SpaceLocationKey star = sector->GetObject(FirstObject(SPACEOBJECT_STAR))->GetLocationKey();
    ShipArrival arrival;
    // The last key names no object in the sector. It must be passed over just like the star.
    for (const SpaceLocationKey& at : {planet, station, star, SpaceLocationKey{{0, 0, 0}, 1u << 30}})
        arrival.HandleArrival(ship, player, at);
    {
        // The player has left the ship between its arrival and the handling, which can happen
        // because arrivals run as queued jobs. The planet would count again if only the place were
        // looked at.
        LOCK guard(player->GetMutex());
        player->positionRecord->ship = {};
    }
    arrival.HandleArrival(ship, player, planet);
    // Two visits from five calls, in the order of the calls, so neither the star, the missing
    // object nor the arrival without the player left a trace.
    EXPECT_EQ(recorded.visits, (std::vector<std::pair<SpaceLocationKey, EVisitedObject>>{
                                   {planet, EVisitedObject::Planet}, {station, EVisitedObject::SpaceStation}}));
}

}  // namespace
