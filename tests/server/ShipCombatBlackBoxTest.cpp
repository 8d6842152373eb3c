// A fight in space on the real server over TLS. A new pilot flies its shuttle to the nearest
// other planet of its start sector; once it is there it watches space, so raider convoys come
// into its part of space and the client learns of the raiders from their ship packets; there it
// also sees its ship's packet with the name it gives it. The pilot flies at a raider, which stops
// it short of the raider in free space (a second player's ship waits at a planet of that sector
// meanwhile: a sector whose only player ship is under way lets its convoys go, so the raider is
// one of that sector), and fires its torpedo: it sees its launch, the impact and the damage; the
// raider turns on it, the client sees it move (type 81) and the records of its hits on the
// shuttle; the pilot fires until the raider is destroyed, and the salvage it leaves drifts to the
// shuttle and into the pilot's bags.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/RunningServerTest.h"
#include "tests/support/ShipPackets.h"
#include "tests/support/SpaceRoutes.h"

namespace ship_combat_black_box {

constexpr uint64_t kSeed = 4242;
constexpr uint64_t kFirstNpcShipId = uint64_t(1) << 63;
constexpr uint64_t kRaiderType = 2;
/// The shuttle's torpedo (a projectile of 300 ms, 40 to 60 damage, 4 s cooldown).
constexpr uint64_t kTorpedo = 95;
constexpr uint8_t kShipAbilityUse = 2;
/// The raider's hull in this test's copy of the data: a few torpedoes, not sixteen, and more
/// than the first one takes even as a critical hit (twice its 60), so the raider fights back.
constexpr int kRaiderHull = 125;
/// What a raider leaves: salvage (loottables.xml) or one of its modules.
const std::set<uint64_t> kSalvage = {870, 871, 501, 880, 881};
constexpr uint8_t kReceivedBag = 105;
constexpr uint8_t kPileRemovedEvent = 12; // character event (type 43)
constexpr size_t kDamageElement = 70;
constexpr size_t kAnimationElement = 122;
/// How many keepers are made at most in search of one that starts in the pilot's sector. A new
/// character starts in one of the eight sectors round the origin, drawn from the clock: after 40
/// tries one run in 200 still had none and took the slow way (a flight into another sector);
/// after 80 one in 40,000 does.
constexpr int kKeeperTries = 80;

using ShipPackets::ReadShip;
using ShipPackets::ShipSeen_t;

struct DamageElement_t {
    uint64_t target = 0, caster = 0, source = 0;
    double health = 0;
    int64_t amount = 0;
};
std::optional<DamageElement_t> FirstDamageElement(const std::vector<uint8_t>& p) {
    if (p.size() < kDamageElement)
        return std::nullopt;
    return DamageElement_t{U64At(p, 0), U64At(p, 8), U64At(p, 16), std::bit_cast<double>(U64At(p, 24)),
                           int64_t(U64At(p, 32))};
}

struct AnimationElement_t {
    uint64_t reference = 0, source = 0;
    uint16_t flags = 0;
    uint64_t projectileId = 0;
};
std::optional<AnimationElement_t> FirstAnimationElement(const std::vector<uint8_t>& p) {
    if (p.size() < kAnimationElement)
        return std::nullopt;
    return AnimationElement_t{U64At(p, 0), U64At(p, 8), uint16_t(p[16] << 8 | p[17]), U64At(p, 114)};
}

/// The mover a position in space (type 81) is about: after its three sector coordinates.
uint64_t MoverOf(const std::vector<uint8_t>& p) { return p.size() >= 32 ? U64At(p, 24) : 0; }

/// Rewrites the first match of `pattern` in the data file `file` of the server's folder.
bool EditData(const fs::path& file, const std::string& pattern, const std::string& replacement) {
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    const std::string before = text.str();
    const std::string after =
        std::regex_replace(before, std::regex(pattern), replacement, std::regex_constants::format_first_only);
    if (after == before)
        return false;
    std::ofstream(file, std::ios::trunc) << after;
    return true;
}

class ShipCombatBlackBox : public RunningServerTest {
protected:
    ShipCombatBlackBox() : RunningServerTest("tessaroth-ship-combat-") {}

    void StartWithSeed() {
        ASSERT_NE(port, 0) << "no free port";
        server = std::make_unique<ServerProcess>(dir);
        ASSERT_TRUE(EditData(dir / "data" / "spaceships.xml", R"re((Name="Rust raider"[^>]*Health=")800")re",
                             "$01" + std::to_string(kRaiderHull) + "\""));
        // Every keeper is an account of its own, all from this one address.
        const fs::path world = dir / "saves" / "default";
        fs::create_directories(world);
        std::ofstream(world / "config.xml") << "<Server><NewAccountsPerAddressPerHour>" << 1 + kKeeperTries
                                            << "</NewAccountsPerAddressPerHour></Server>";
        server->Start({"--port", std::to_string(port), "--disable_auto_update", "--no_notification", "--seed",
                       std::to_string(kSeed)});
        bool failed = true;
        ASSERT_TRUE(server->WaitForStartup(failed));
        ASSERT_FALSE(failed) << ReadText(dir / "startup-log.txt");
    }

    /// The client's side of standing aboard: once a second it runs `everyRound` and reports where
    /// the server last placed it, and it hands every packet (and, once a round, none: type -1) to
    /// `seen` until that answers true or `limit` passes.
    struct Aboard_t {
        ClientMovement::Place_t at{};
        uint32_t sequence = 0;
    };
    static bool WatchUntil(TestClient& client, Aboard_t& aboard, std::chrono::seconds limit,
                           const std::function<bool(const ReceivedPacket_t&)>& seen,
                           const std::function<void()>& everyRound = {}) {
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        ReceivedPacket_t packet;
        while (std::chrono::steady_clock::now() < giveUp) {
            if (everyRound)
                everyRound();
            // What the round changed is judged without a packet too (type -1).
            if (seen(ReceivedPacket_t{}))
                return true;
            if (!ClientMovement::ReportAt(client, aboard.at, aboard.sequence))
                return false;
            const auto nextReport = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (std::chrono::steady_clock::now() < nextReport && client.Receive(packet, 200) == EReceive::Packet) {
                if (packet.type == 80)
                    if (const std::optional<tools::PlayerMovement_t> m = tools::DecodePlayerMovement(packet.payload)) {
                        aboard.sequence = m->sequence;
                        aboard.at = m->position;
                    }
                if (seen(packet))
                    return true;
            }
        }
        return false;
    }

    /// Enters the world with `characterId` and spawns aboard its ship, parked where the character
    /// starts: `own` gets the ship as the entry shows it, `aboard` the place the server gives.
    /// Fails with the step that had no answer; `who` names the player in the messages.
    static void EnterAboard(TestClient& client, uint64_t characterId, const char* who, ShipSeen_t& own,
                            Aboard_t& aboard) {
        ReceivedPacket_t movement;
        const std::optional<ShipSeen_t> seen = ShipPackets::EnterSeeingOwnShip(client, characterId, movement, kServerWaitMs);
        ASSERT_TRUE(seen && seen->state == 0) << "the entry shows the " << who << " its parked ship";
        const std::optional<tools::PlayerMovement_t> placed = ShipPackets::SpawnAboard(client, movement, kServerWaitMs);
        ASSERT_TRUE(placed) << "the " << who << " spawned aboard: its chunk and the spawn event answered";
        own = *seen;
        aboard = {placed->position, placed->sequence};
    }

    static bool FlyTo(TestClient& client, const SpaceLocationKey& to) { return client.SendPacket(38, ShipPackets::FlyTo(to)); }
};

TEST_F(ShipCombatBlackBox, APilotFliesAtARaiderFightsItAndTakesItsSalvage) {
    ASSERT_NO_FATAL_FAILURE(StartWithSeed());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Pilot", "Pia");
    ASSERT_NE(id, 0u);

    // Entered and spawned aboard, seeing its own ship parked at the start planet.
    ShipSeen_t own;
    Aboard_t aboard;
    ASSERT_NO_FATAL_FAILURE(EnterAboard(client, id, "pilot", own, aboard));
    const uint64_t shuttle = own.shipId;

    // To the nearest other planet; the raiders that come into the space around it are told.
    const std::optional<uint64_t> planet = SpaceRoutes::NearestOtherPlanet(own.location, kSeed);
    ASSERT_TRUE(planet);
    const SpaceLocationKey destination{own.location.x, *planet};
    ASSERT_TRUE(FlyTo(client, destination));

    // The keeper: a second player whose ship waits in the pilot's sector while the pilot flies
    // on. New characters start at random in the sectors round the origin, and a flight into
    // another sector takes minutes: keepers are made until one starts in the pilot's sector and
    // flies to the planet nearest to it; should none of them, the last flies to the pilot's.
    std::unique_ptr<TestClient> keeperClient;
    ShipSeen_t keeperStart;
    Aboard_t keeperAboard;
    for (int n = 0; !keeperClient; ++n) {
        auto candidate = std::make_unique<TestClient>();
        ASSERT_TRUE(candidate->Connect(port));
        const uint64_t keeperId = LogInAndCreate(*candidate, "Keeper" + std::to_string(n), "Kai" + std::to_string(n));
        ASSERT_NE(keeperId, 0u);
        ASSERT_NO_FATAL_FAILURE(EnterAboard(*candidate, keeperId, "keeper", keeperStart, keeperAboard));
        if (keeperStart.location.x == own.location.x || n + 1 == kKeeperTries)
            keeperClient = std::move(candidate);
    }
    TestClient& keeper = *keeperClient;
    const uint64_t keeperShip = keeperStart.shipId;
    std::optional<uint64_t> keeperPlanet;
    if (keeperStart.location.x == own.location.x)
        keeperPlanet = SpaceRoutes::NearestOtherPlanet(keeperStart.location, kSeed);
    const SpaceLocationKey keeperDestination =
        keeperPlanet ? SpaceLocationKey{own.location.x, *keeperPlanet} : destination;
    ASSERT_TRUE(FlyTo(keeper, keeperDestination));
    bool keeperParked = false;
    const auto keeperRound = [&] {
        if (!ClientMovement::ReportAt(keeper, keeperAboard.at, keeperAboard.sequence))
            return;
        ReceivedPacket_t p;
        while (keeper.Receive(p, 0) == EReceive::Packet) {
            if (p.type == 80)
                if (const std::optional<tools::PlayerMovement_t> m = tools::DecodePlayerMovement(p.payload)) {
                    keeperAboard.sequence = m->sequence;
                    keeperAboard.at = m->position;
                }
            if (p.type == 45)
                if (const std::optional<ShipSeen_t> ship = ReadShip(p.payload);
                    ship && ship->shipId == keeperShip && ship->state == 0 && ship->location == keeperDestination)
                    keeperParked = true;
        }
    };

    std::optional<ShipSeen_t> raider;
    bool arrived = false;
    ASSERT_TRUE(WatchUntil(client, aboard, std::chrono::minutes(5), [&](const ReceivedPacket_t& p) {
        const std::optional<ShipSeen_t> ship = p.type == 45 ? ReadShip(p.payload) : std::nullopt;
        if (ship && ship->shipId == shuttle && ship->state == 0)
            arrived = true;
        // A raider of the planet's sector, where the keeper's ship waits: the space around the
        // planet may reach into other sectors.
        if (ship && ship->shipId >= kFirstNpcShipId && ship->typeId == kRaiderType && ship->sector == own.location.x &&
            !raider)
            raider = ship;
        return arrived && raider && keeperParked;
    }, keeperRound)) << "arrived: " << arrived << ", a raider seen: " << bool(raider) << ", the keeper parked "
                     << keeperParked;

    // In space the pilot sees its ship renamed.
    const std::string name = "Ember Wing";
    ASSERT_TRUE(client.SendPacket(21, ChatLine("/renameSpaceship " + name)));
    EXPECT_TRUE(WatchUntil(client, aboard, std::chrono::minutes(1), [&](const ReceivedPacket_t& p) {
        return p.type == 45 && p.payload.size() >= 8 && U64At(p.payload, 0) == shuttle &&
               std::search(p.payload.begin(), p.payload.end(), name.begin(), name.end()) != p.payload.end();
    }, keeperRound)) << "the renamed ship's packet";

    // At the raider: the flight stops short of it in free space.
    ASSERT_TRUE(FlyTo(client, {raider->location.x, raider->shipId}));
    bool underWay = false, parked = false, raiderStill = false;
    ASSERT_TRUE(WatchUntil(client, aboard, std::chrono::minutes(4), [&](const ReceivedPacket_t& p) {
        if (p.type != 45)
            return false;
        const std::optional<ShipSeen_t> ship = ReadShip(p.payload);
        raiderStill = raiderStill || (ship && ship->shipId == raider->shipId);
        if (ship && ship->shipId == shuttle) {
            underWay = underWay || ship->state == 1;
            parked = underWay && ship->state == 2;
        }
        return parked;
    }, keeperRound)) << "under way: " << underWay;

    // The first torpedo: the cast begins at once, the projectile flies and strikes the raider.
    // The raider, hit, turns on the shuttle: it moves, and its hits on the shuttle are recorded.
    uint32_t castId = 100;
    ASSERT_TRUE(
        client.SendPacket(36, Wire().U64(kTorpedo).U64(raider->shipId).U8(kShipAbilityUse).bytes, false, castId));
    bool begun = false, hitRaider = false, hitShuttle = false;
    int raiderMoves = 0;
    std::vector<uint32_t> refusals;
    std::optional<AnimationElement_t> launch, impact;
    const auto fight = [&](const ReceivedPacket_t& p) {
        if (p.type == 13 && p.replyId == int32_t(castId))
            refusals.push_back(ErrorCodeOf(p).value_or(0));
        if (p.type == 40 && p.payload.size() >= 24 && U64At(p.payload, 0) == kTorpedo)
            begun = begun || U64At(p.payload, 16) == shuttle;
        if (p.type == 91)
            if (std::optional<AnimationElement_t> a = FirstAnimationElement(p.payload); a && a->source == kTorpedo) {
                if ((a->flags & 0x7F) == 0x34 && a->reference == raider->shipId && !launch)
                    launch = a;
                if ((a->flags & 0x7F) == 0x44 && launch && a->projectileId == launch->projectileId)
                    impact = a;
            }
        if (p.type == 81 && MoverOf(p.payload) == raider->shipId)
            ++raiderMoves;
        if (p.type == 24)
            if (std::optional<DamageElement_t> e = FirstDamageElement(p.payload)) {
                hitRaider = hitRaider ||
                            (e->target == raider->shipId && e->caster == shuttle && e->source == kTorpedo && e->amount > 0);
                hitShuttle = hitShuttle || (e->target == shuttle && e->caster == raider->shipId && e->amount > 0);
            }
        return begun && impact && hitRaider && raiderMoves >= 2 && hitShuttle;
    };
    EXPECT_TRUE(WatchUntil(client, aboard, std::chrono::minutes(2), fight, keeperRound))
        << "begun " << begun << ", launch " << bool(launch) << ", impact " << bool(impact) << ", raider hit "
        << hitRaider << ", raider moves " << raiderMoves << ", shuttle hit " << hitShuttle << ", refusals "
        << ::testing::PrintToString(refusals) << ", the raider shown at the arrival " << raiderStill;

    // Torpedoes every cooldown until the raider's hull is gone; its salvage is then a pile in
    // space that drifts to the shuttle and goes into the pilot's bags.
    bool destroyed = false, salvaged = false, pileGone = false;
    std::optional<uint64_t> pile;
    int round = 0;
    const auto fireEveryCooldown = [&] {
        keeperRound();
        if (!destroyed && round++ % 5 == 0)
            client.SendPacket(36, Wire().U64(kTorpedo).U64(raider->shipId).U8(kShipAbilityUse).bytes, false,
                              ++castId);
    };
    ASSERT_TRUE(WatchUntil(client, aboard, std::chrono::minutes(3), [&](const ReceivedPacket_t& p) {
        if (p.type == 24)
            if (std::optional<DamageElement_t> e = FirstDamageElement(p.payload);
                e && e->target == raider->shipId && e->health == 0.0)
                destroyed = true;
        if (destroyed && p.type == 81 && !pile)
            if (const uint64_t mover = MoverOf(p.payload); mover != raider->shipId && mover != shuttle && mover != 0)
                pile = mover;
        if (pile && p.type == 43 && p.payload.size() >= 9 && p.payload[0] == kPileRemovedEvent &&
            U64At(p.payload, 1) == *pile)
            pileGone = true;
        if (pile && p.type == 20)
            if (const std::optional<tools::ItemPacket_t> item = tools::DecodeItemPacket(p.payload);
                item && item->bag == kReceivedBag && kSalvage.count(item->id))
                salvaged = true;
        return salvaged && pileGone;
    }, fireEveryCooldown)) << "destroyed " << destroyed << ", a pile seen " << bool(pile) << ", salvaged "
                           << salvaged << ", the pile gone " << pileGone;
}

} // namespace ship_combat_black_box
