// Fights with an NPC on the real server over TLS. A new settler, on a server whose players start
// in the creative mode, beams from its ship into the hall of the space station of its start
// sector, where the copy of the game data of each test puts a raider (an NPC of the faction
// hostile to the settlers) at the guard's marker, and fights it with the abilities that copy
// grants the settlers.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/RunningServerTest.h"
#include "tests/support/StationVisit.h"

namespace npc_combat_black_box {

// One element of a damage record (type 24), as the client reads it.
struct DamageElement_t {
    uint64_t target = 0, caster = 0, source = 0;
    double health = 0;
    int64_t amount = 0;
    uint32_t flags = 0;
};
std::optional<DamageElement_t> FirstDamageElement(const ReceivedPacket_t& packet) {
    const std::vector<uint8_t>& p = packet.payload;
    if (packet.type != 24 || p.size() < 70)
        return std::nullopt;
    return DamageElement_t{U64At(p, 0), U64At(p, 8), U64At(p, 16), std::bit_cast<double>(U64At(p, 24)),
                           int64_t(U64At(p, 32)), uint32_t(U64At(p, 44) & 0xFFFFFFFF)};
}

/// An NPC on the ground as the chunks in view show it (type 34).
constexpr uint16_t kNpcInView = 0x0C03;
/// Abilities and buffs of the sample data the settlers are granted here.
constexpr uint64_t kFirebolt = 4; // 1500 ms cast, 14 to 20 fire damage and the "Burning" buff
constexpr uint64_t kBurning = 6;  // 3 to 5 fire damage once a second, four times
/// The melee raider of the sample data ("Dune brawler", its AI's one rule "Maul").
constexpr uint64_t kBrawler = 40, kBrawlerAi = 40;
constexpr uint64_t kMaul = 30;
/// How far from the raider's marker the player lands: beyond the reach of a melee hit.
constexpr double kLandingDistance = 8.0;

class NpcCombatBlackBox : public RunningServerTest {
protected:
    NpcCombatBlackBox() : RunningServerTest("tessaroth-npc-combat-") {}

    /// Starts the server on the station's world, with `species` of the raiders (AI `ai`) at the
    /// station and the settlers granted `abilities`.
    void StartWithRaider(uint64_t species, uint64_t ai, const std::vector<std::string>& abilities) {
        ASSERT_TRUE(StationVisit::PutRaiderAtStation(dir / "data", species, ai));
        ASSERT_TRUE(StationVisit::GrantSettlers(dir / "data", abilities));
        ASSERT_NE(port, 0) << "no free port";
        server = std::make_unique<ServerProcess>(dir);
        server->Start({"--port", std::to_string(port), "--disable_auto_update", "--no_notification", "--seed",
                       std::to_string(StationVisit::kStationSeed), "--gamemode", "2"});
        bool failed = true;
        ASSERT_TRUE(server->WaitForStartup(failed));
        ASSERT_FALSE(failed) << ReadText(dir / "startup-log.txt");
    }

    /// A new settler that beamed into the station's hall, `away` units from the raider's marker
    /// towards the hall's middle, and rests there; the raider as the player was shown it.
    struct Visit_t {
        uint64_t player = 0;
        StationVisit::Aboard_t at;
        tools::CharacterPosition_t raider;
    };
    std::optional<Visit_t> VisitStation(TestClient& client, const char* account, double away) {
        std::string why;
        if (!client.Connect(port))
            return ADD_FAILURE() << "no connection", std::nullopt;
        Visit_t visit;
        // A first character of the account takes id 1, which the station's NPC has as well: the
        // fighter is the second, so that records and events name the one or the other.
        if (LogInAndCreate(client, account, std::string(account) + "Alt") == 0)
            return ADD_FAILURE() << "no first character", std::nullopt;
        ReceivedPacket_t created;
        if (!client.SendPacket(18, CreateCharacter(account, kSampleSpecies)) ||
            client.ReceiveType(17, created, kServerWaitMs) != EReceive::Packet || created.payload.size() < 8)
            return ADD_FAILURE() << "no second character", std::nullopt;
        visit.player = U64At(created.payload, 0);
        StationVisit::Aboard_t home;
        if (!StationVisit::EnterAboard(client, visit.player, home, why, kServerWaitMs))
            return ADD_FAILURE() << why, std::nullopt;
        const std::optional<uint64_t> station = StationVisit::FindStation(home.sector, StationVisit::kStationSeed);
        if (!station)
            return ADD_FAILURE() << "no station in the start sector", std::nullopt;
        const std::optional<std::array<double, 3>> guard = StationVisit::GuardPlace(dir / "data");
        if (!guard)
            return ADD_FAILURE() << "no guard marker in the station's file", std::nullopt;
        std::optional<tools::CharacterPosition_t> raider;
        const auto seen = [&](const ReceivedPacket_t& packet) {
            // A character in view (type 34) whose flags mark an NPC standing on the ground.
            if (packet.type == 34)
                for (const tools::CharacterPosition_t& e : tools::DecodeCharacterPositions(packet.payload))
                    if (e.flags == kNpcInView)
                        raider = e;
        };
        const std::array<double, 3> place{(*guard)[0], (*guard)[1], (*guard)[2] + away};
        const std::optional<StationVisit::Aboard_t> aboard =
            StationVisit::BeamTo(client, home.sector, *station, place, why, kServerWaitMs, seen);
        if (!aboard)
            return ADD_FAILURE() << why, std::nullopt;
        visit.at = *aboard;
        ReceivedPacket_t packet;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!raider && std::chrono::steady_clock::now() < until && client.Receive(packet, 1000) != EReceive::Closed)
            seen(packet);
        if (!raider)
            return ADD_FAILURE() << "the raider was never shown", std::nullopt;
        visit.raider = *raider;
        return visit;
    }
};

/// Reads the packets that arrive within `seconds`, handing each to `take` until it answers true.
bool ReadFor(TestClient& client, int seconds, const std::function<bool(const ReceivedPacket_t&)>& take) {
    ReceivedPacket_t packet;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until)
        if (client.Receive(packet, 1000) == EReceive::Packet && take(packet))
            return true;
    return false;
}

// The raider stands at its marker in the station's hall and the visitor is shown it there; the
// server that loaded the station with its NPC stops cleanly (the fixture's stop).
TEST_F(NpcCombatBlackBox, AVisitorOfTheStationIsShownTheRaiderAtItsMarker) {
    ASSERT_NO_FATAL_FAILURE(StartWithRaider(kBrawler, kBrawlerAi, {}));
    TestClient client;
    const std::optional<Visit_t> visit = VisitStation(client, "Visitor", kLandingDistance);
    ASSERT_TRUE(visit);
    const std::optional<std::array<double, 3>> marker = StationVisit::GuardPlace(dir / "data");
    ASSERT_TRUE(marker);
    EXPECT_EQ(visit->raider.position, *marker);
    EXPECT_NEAR(visit->at.at[2] - (*marker)[2], kLandingDistance, 1.0) << "landed where the beam named";
}

// A completed cast of a single-target damage ability at the raider: the player gets the damage
// record of the hit (type 24) and the event that the raider became its opponent (type 43, code
// 23); the hit's "Burning" then lowers the raider's health tick by tick (records of a buff's
// ability, kind 0xA).
TEST_F(NpcCombatBlackBox, AFireboltHurtsTheRaiderAndItsBurningTicks) {
    ASSERT_NO_FATAL_FAILURE(StartWithRaider(kBrawler, kBrawlerAi, {"Firebolt"}));
    TestClient client;
    const std::optional<Visit_t> visit = VisitStation(client, "Burner", kLandingDistance);
    ASSERT_TRUE(visit);
    const uint64_t raider = visit->raider.characterId, player = visit->player;
    // Type 36: the ability, the target, target kind 1 (an NPC).
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kFirebolt).U64(raider).U8(1).bytes));

    std::optional<DamageElement_t> hit;
    bool opponent = false;
    std::vector<double> burning;
    ReadFor(client, 20, [&](const ReceivedPacket_t& packet) {
        if (packet.type == 43 && packet.payload.size() >= 9 && packet.payload[0] == 23 && U64At(packet.payload, 1) == raider)
            opponent = true;
        if (std::optional<DamageElement_t> e = FirstDamageElement(packet); e && e->target == raider) {
            if (e->source == kFirebolt && (e->flags & 0xF) == 4)
                hit = e;
            else if (e->source == kBurning && (e->flags & 0xF) == 0xA && (burning.empty() || e->health < burning.back()))
                burning.push_back(e->health);
        }
        return hit && opponent && burning.size() >= 3;
    });
    ASSERT_TRUE(hit) << "no record of the hit";
    EXPECT_EQ(hit->caster, player);
    EXPECT_GT(hit->amount, 0);
    EXPECT_LE(hit->amount, 20) << "at most the bolt's amount at level 1";
    EXPECT_NE(hit->flags & 0x800, 0u) << "aimed at the raider";
    EXPECT_GT(hit->health, 0.0);
    EXPECT_LT(hit->health, 1.0) << "the raider's health fraction fell";
    EXPECT_TRUE(opponent) << "the raider became the player's opponent";
    EXPECT_GE(burning.size(), 3u) << "the burn lowers the raider's health tick by tick";
    if (!burning.empty()) {
        EXPECT_LT(burning.front(), hit->health);
    }
}

// Once hit, the melee raider turns on the player: it closes in (its places, type 34, come
// nearer) and its own hits reach the player as damage records, each announced by its cast
// (type 40, the raider casting at the player) before the record comes.
TEST_F(NpcCombatBlackBox, TheHitRaiderClosesInAndHitsBack) {
    ASSERT_NO_FATAL_FAILURE(StartWithRaider(kBrawler, kBrawlerAi, {"Firebolt"}));
    TestClient client;
    const std::optional<Visit_t> visit = VisitStation(client, "Bait", kLandingDistance);
    ASSERT_TRUE(visit);
    const uint64_t raider = visit->raider.characterId, player = visit->player;
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kFirebolt).U64(raider).U8(1).bytes));

    const auto distance = [&](const std::array<double, 3>& p) {
        return std::hypot(p[0] - visit->at.at[0], p[2] - visit->at.at[2]);
    };
    double nearest = distance(visit->raider.position);
    bool announced = false;
    std::optional<DamageElement_t> maul;
    ReadFor(client, 40, [&](const ReceivedPacket_t& packet) {
        const std::vector<uint8_t>& p = packet.payload;
        // Nothing else on the station has the raider's id: the player's is another.
        if (packet.type == 34)
            for (const tools::CharacterPosition_t& e : tools::DecodeCharacterPositions(p))
                if (e.characterId == raider)
                    nearest = std::min(nearest, distance(e.position));
        // A begin-cast: the ability, the times, the caster, the target.
        if (packet.type == 40 && p.size() >= 32 && U64At(p, 0) == kMaul && U64At(p, 16) == raider &&
            U64At(p, 24) == player)
            announced = true;
        if (std::optional<DamageElement_t> e = FirstDamageElement(packet);
            e && e->caster == raider && e->target == player && e->source == kMaul) {
            EXPECT_TRUE(announced) << "the raider's cast is shown before its hit";
            maul = e;
        }
        return bool(maul);
    });
    EXPECT_LT(nearest, 4.0) << "the raider closed in on the player";
    ASSERT_TRUE(maul) << "no hit of the raider reached the player";
    EXPECT_GT(maul->amount, 0);
    EXPECT_GT(maul->health, 0.0) << "the player stands";
}

} // namespace npc_combat_black_box
