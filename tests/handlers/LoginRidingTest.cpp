// A character that left while riding a vehicle logs in again: the world information places the
// client by the vehicle, the universe hears of a rider, a rider in space or near a space object
// stands on no terrain, and the player takes its seat again (or forgets a vehicle that is gone).
#include "handlers/LoginHandlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <mutex>

#include "core/Host.h"
#include "core/JobManager.h"
#include "net/packets/LoginPackets.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "tests/support/Eventually.h"
#include "tests/support/NoPlayerShips.h"
#include "tests/support/TempFolder.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "tests/world/players/PlayerStoreTestSupport.h"
#include "universe/SpaceShip.h"
#include "universe/UniverseStandIns.h"
#include "universe/Vehicle.h"
#include "universe/VehicleType.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerTerrainCache.h"

namespace {

constexpr uint64_t kRiderId = 7;
constexpr uint64_t kOtherOwner = 8;
constexpr uint64_t kGoneVehicle = 99;
const SpaceLocationKey kStoredPlace{{1, 2, 3}, 4};
const SpaceLocationKey kVehiclePlace{{-5, 6, 7}, 2};
constexpr VECTOR3<double> kStoredPosition{1, 2, 3};

/// The rider as stored: on a planet's terrain, still naming the vehicle it sat in.
class RiderStore final : public EmptyPlayerStore {
public:
    uint64_t vehicleId = Player_t::kNone;
    SharedPointer<SpaceShip> aboard; ///< the ship the character stands in; none: on a planet
    SharedPointer<Party> party;      ///< the party the character is stored in; none: no party
    SharedPointer<SecondaryGroup_t> group; ///< the group beside the party; none: no group
    bool LoadPlayer(const SharedPointer<Player_t>& player, bool) override {
        LOCK lock(player->GetMutex());
        player->social.party = party;
        player->social.secondaryGroup = group;
        PlayerPosition_t& where = *player->positionRecord;
        if (aboard) {
            where.locationKind = 1;
            where.spaceLocation = aboard->SpaceObject::GetLocationKey();
            where.ship = SharedPointer<PlayerShip>(aboard);
            where.position = kStoredPosition;
            return true;
        }
        where.spaceLocation = kStoredPlace;
        where.position = kStoredPosition;
        where.movementDelta = {0.5f, 0.25f, 0.125f};
        player->SetInteractionObject(vehicleId, 0);
        return true;
    }
};

/// A universe without terrains that records who is placed in its sectors and which terrains
/// the login looks for.
class RecordingUniverse final : public PlayerUniverseHost {
public:
    std::vector<PlayerPlacement_t> placed;
    std::vector<SpaceLocationKey> terrainsAsked;
    SharedPointer<Terrain> LoadTerrainAt(const SpaceLocationKey& location) override {
        std::lock_guard guard(askedLock); // a worker may ask beside the login
        terrainsAsked.push_back(location);
        return {};
    }
    std::vector<SpaceLocationKey> TerrainsAsked() {
        std::lock_guard guard(askedLock);
        return terrainsAsked;
    }
    std::mutex askedLock;
    uint64_t GetUniverseTimeMs() const override { return 0; }
    void MovePlayer(const PlayerPlacement_t&, const PlayerPlacement_t&, const SharedPointer<Player_t>&) override {}
    void AddPlayer(const PlayerPlacement_t& at, const SharedPointer<Player_t>&) override { placed.push_back(at); }
    void RemovePlayer(const SharedPointer<Player_t>&) override {}
};

class LoginRiding : public InventoryTest::InventoryFixture {
protected:
    LoginRiding() {
        Vehicle::ResetRegistryForTests();
        data.Put("vehicles.xml", R"(<vehicles><vehicle ID="1"><seat/><seat/></vehicle></vehicles>)");
        EXPECT_TRUE(VehicleType::Initialize(data.Dir().string() + "/"));
    }
    ~LoginRiding() override {
        OnlinePlayers::RemoveOnlinePlayer(*player);
        Vehicle::ResetRegistryForTests();
    }

    SharedPointer<Vehicle> Park(uint64_t id, uint64_t owner, uint32_t state, const SpaceLocationKey& at,
                                const UniversePositionHighPrecision_t& position) {
        return Vehicle::RegisterVehicle(SharedPointer<Vehicle>(new Vehicle(id, VehicleType::GetVehicleType(1), owner,
                                                                           position, {0.25, 1.5, -0.75}, {}, at.x, at.y,
                                                                           state, {}, {}, {})));
    }

    // The login of the stored rider; the world information it sent.
    SharedPointer<NetworkPacketWorldInfo> LogIn(uint64_t vehicleId) {
        store.vehicleId = vehicleId;
        player->characterId = Player_t::kNone;
        player->loginState = ELoginState::AccountLoggedIn;
        uint32_t retries = 0;
        EXPECT_TRUE(LoginCharacter(player, kRiderId, {}, "en", 31, retries, {}));
        SharedPointer<NetworkPacketWorldInfo> info;
        const auto sent = InventoryTest::TakeSent(*player);
        for (const SharedPointer<NetworkPacket>& packet : sent[2])
            if (dynamic_cast<NetworkPacketWorldInfo*>(packet.get()))
                info = SharedPointer<NetworkPacketWorldInfo>(packet);
        return info;
    }

    TempFolder data{"tessaroth-login-riding-"};
    RiderStore store;
    ScopedHost<PlayerStore> storeHost{store};
    RecordingUniverse universe;
    ScopedHost<PlayerUniverseHost> universeHost{universe};
    NoRiderCasts casts;
    ScopedHost<VehicleRiderCastHost> castHost{casts};
};

// Each way a character may have left riding, as the login finds it again.
TEST_F(LoginRiding, TheRiderIsPlacedByItsVehicleAndSeatedAgain) {
    const UniversePositionHighPrecision_t inSpace =
        UniversePositionHighPrecision_t::FromSectorAndOffset({-3, 0, 9}, {uint64_t(1) << 40, 5, 1ull << 62});
    // (10, 4, 20) in terrain units of 1/256 of the fixed-point offset.
    const UniversePositionHighPrecision_t onGround =
        UniversePositionHighPrecision_t::FromSectorAndOffset({0, 0, 0}, {2560, 1024, 5120});
    struct Case {
        const char* what;
        uint64_t vehicleId;       // the interaction object stored
        uint64_t owner;           // of the vehicle parked under that id (none: no vehicle)
        uint32_t state;
        UniversePositionHighPrecision_t position;
        uint16_t flags;           // the world information's vehicle bits
        bool placed;              // entered into the universe's sectors
        bool terrainSought;
        uint64_t seatedIn;        // the interaction object afterwards
        uint32_t seat;
    };
    using Info = NetworkPacketWorldInfo;
    for (const Case& c : std::initializer_list<Case>{
             {"rides nothing", Player_t::kNone, Player_t::kNone, 0, {}, 0, false, true, Player_t::kNone, 0},
             {"vehicle gone", kGoneVehicle, Player_t::kNone, 0, {}, Info::kInVehicle, false, true, Player_t::kNone, 0},
             {"driver near a planet", 12, kRiderId, Vehicle::NearSpaceObject, inSpace,
              Info::kInVehicle | Info::kVehicleInLocation, true, false, 12, 0},
             {"passenger on the ground", 13, kOtherOwner, Vehicle::OnTerrain, onGround, Info::kInVehicle, true, true, 13, 1},
             {"driver in space", 14, kRiderId, Vehicle::FreeSpace, inSpace, Info::kInVehicle | Info::kVehicleInSpace, true,
              false, 14, 0}}) {
        SCOPED_TRACE(c.what);
        universe.placed.clear();
        universe.terrainsAsked.clear();
        const SpaceLocationKey vehicleKey = c.state == Vehicle::FreeSpace ? kFreeSpaceLocationKey : kVehiclePlace;
        SharedPointer<Vehicle> vehicle;
        if (c.owner != Player_t::kNone)
            vehicle = Park(c.vehicleId, c.owner, c.state, vehicleKey, c.position);

        const SharedPointer<NetworkPacketWorldInfo> info = LogIn(c.vehicleId);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->flags & 7, c.flags);
        EXPECT_EQ(info->storedObjectIndex, kStoredPlace.y);
        const bool byVehicle = c.flags & (Info::kVehicleInSpace | Info::kVehicleInLocation);
        const SpaceLocationKey current = byVehicle ? vehicleKey : kStoredPlace;
        EXPECT_EQ(info->currentKeySector, current.x);
        EXPECT_EQ(info->currentObjectIndex, current.y);
        EXPECT_EQ(info->currentSector, byVehicle ? c.position.GetSectorCoordinates() : kStoredPlace.x);
        EXPECT_EQ(info->offsetInSector, byVehicle ? c.position.GetSectorOffset() : VECTOR3<uint64_t>{});
        const VECTOR3<float> turn = byVehicle ? VECTOR3<float>{0.25f, 1.5f, -0.75f} : VECTOR3<float>{0.5f, 0.25f, 0.125f};
        EXPECT_EQ(info->rotation, turn);
        // A rider on the ground starts where its vehicle stands.
        EXPECT_EQ(info->position, c.state == Vehicle::OnTerrain && vehicle ? onGround.ToVECTOR3() : kStoredPosition);

        ASSERT_EQ(universe.placed.size(), c.placed ? 1u : 0u);
        if (c.placed) {
            EXPECT_EQ(universe.placed[0], (PlayerPlacement_t{true, c.position, vehicleKey}));
        }
        EXPECT_EQ(universe.terrainsAsked, c.terrainSought ? std::vector<SpaceLocationKey>{kStoredPlace}
                                                          : std::vector<SpaceLocationKey>{});
        {
            LOCK lock(player->GetMutex());
            EXPECT_EQ(player->GetInteractionObjectID(), c.seatedIn);
            EXPECT_EQ(player->positionRecord->interactionKind, c.seat);
            EXPECT_EQ(player->positionRecord->vehicleId, c.seatedIn);
        }
        if (vehicle) {
            LOCK stripe(vehicle->GetMutex());
            ASSERT_EQ(vehicle->riders.size(), 1u);
            EXPECT_EQ(vehicle->riders.begin()->first, c.seat);
            EXPECT_EQ(vehicle->riders.begin()->second.get(), player.get());
            vehicle->riders.clear();
        }
        // The next case logs in afresh.
        OnlinePlayers::RemoveOnlinePlayer(*player);
        LOCK lock(player->GetMutex());
        player->SetInteractionObject(Player_t::kNone, 0);
        player->positionRecord->vehicleId = Player_t::kNone;
        InventoryTest::TakeSent(*player);
    }
}


// Aboard a ship parked at a planet, the login loads the ship's interior to stand on and, in the
// background, the planet outside into the player's terrain cache; aboard a ship in free space
// there is no outside to load. The free-space login comes first: a load it queued would run
// before the planet's on the one worker.
TEST_F(LoginRiding, AboardAParkedShipThePlanetOutsideIsLoadedToo) {
    // World entry finds the ship the character stands in through the ships' host.
    struct Aboard final : NoPlayerShips {
        SharedPointer<PlayerShip> ship;
        SharedPointer<PlayerShip> LoadSpaceShip(uint64_t) override { return ship; }
    } ships;
    ScopedHost<PlayerShipsHost> shipsHost{ships};
    ASSERT_TRUE(JobManager::Start(1));
    constexpr uint64_t kShipIndex = (uint64_t(1) << 32) + 9;
    SpaceLocationKey shipKey{};
    for (const SpaceLocationKey parkedAt : {kFreeSpaceLocationKey, kStoredPlace}) {
        SpaceShip::Init_t init;
        init.id = int64_t(kShipIndex);
        init.location = parkedAt;
        store.aboard = SharedPointer<SpaceShip>(new SpaceShip(std::move(init)));
        ships.ship = SharedPointer<PlayerShip>(store.aboard);
        shipKey = store.aboard->SpaceObject::GetLocationKey();
        ASSERT_EQ(shipKey.y, kShipIndex);
        const SharedPointer<NetworkPacketWorldInfo> info = LogIn(Player_t::kNone);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->currentObjectIndex, parkedAt.y);
        OnlinePlayers::RemoveOnlinePlayer(*player);
        InventoryTest::TakeSent(*player);
    }
    const std::vector<SpaceLocationKey> want{shipKey, shipKey, kStoredPlace};
    std::vector<SpaceLocationKey> asked;
    EXPECT_TRUE(Eventually([&] {
        asked = universe.TerrainsAsked();
        return asked.size() >= want.size();
    }));
    JobManager::Stop();
    EXPECT_EQ(universe.TerrainsAsked(), want) << "both interiors, then the planet outside the parked one";
}

// World entry tells the client of its own ships, of its group's and of the ships of the party's
// members who are online, each once; an offline member's ship, a stranger's and another group's
// are left out.
TEST_F(LoginRiding, TheOwnTheGroupsAndTheOnlinePartyMembersShipsAreAnnounced) {
    constexpr uint64_t kShipBase = uint64_t(1) << 32;
    constexpr uint64_t kOnlineMate = 70, kOfflineMate = 71, kStranger = 72, kGroup = 73, kOtherGroup = 74;
    using Owner = SpaceShip::EOwnerType;
    struct Made { uint64_t row; Owner kind; uint64_t owner; };
    std::vector<SharedPointer<SpaceShip>> made;
    for (const Made& m : std::initializer_list<Made>{{1, Owner::Player, kRiderId},
                                                     {2, Owner::Player, kOnlineMate},
                                                     {3, Owner::Player, kOfflineMate},
                                                     {4, Owner::Player, kStranger},
                                                     {5, Owner::Group, kGroup},
                                                     {6, Owner::Group, kOtherGroup},
                                                     {7, Owner::Player, kGroup}}) {
        SpaceShip::Init_t init;
        init.id = int64_t(kShipBase + m.row);
        init.ownerType = m.kind;
        init.ownerId = m.owner;
        made.push_back(SpaceShip::RegisterSpaceShip(SharedPointer<SpaceShip>(new SpaceShip(std::move(init)))));
    }
    SharedPointer<Player_t> mate = MakeTestPlayer(kOnlineMate);
    store.party = SharedPointer<Party>(new Party(900));
    {
        LOCK hold(store.party->GetMutex());
        store.party->members[kRiderId].slot = 0;
        store.party->members[kOnlineMate] = {mate, Party::ERank::Member, false, 1};
        store.party->members[kOfflineMate].slot = 2;
    }
    store.group = SharedPointer<SecondaryGroup_t>(new SecondaryGroup_t{kGroup});
    store.vehicleId = Player_t::kNone;
    player->characterId = Player_t::kNone;
    player->loginState = ELoginState::AccountLoggedIn;
    uint32_t retries = 0;
    ASSERT_TRUE(LoginCharacter(player, kRiderId, {}, "en", 31, retries, {}));
    std::vector<uint64_t> announced;
    const auto sent = InventoryTest::TakeSent(*player);
    for (const SharedPointer<NetworkPacket>& packet : sent[2])
        if (auto* ship = dynamic_cast<NetworkPacketSpaceShip*>(packet.get()))
            announced.push_back(ship->shipId);
    EXPECT_EQ(announced, (std::vector<uint64_t>{kShipBase + 1, kShipBase + 2, kShipBase + 5}));
    for (const SharedPointer<SpaceShip>& ship : made)
        SpaceShip::UnregisterSpaceShip(*ship);
}

} // namespace
