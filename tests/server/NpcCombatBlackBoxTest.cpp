// Fights with an NPC on the real server over TLS. A new settler, on a server whose players start
// in the creative mode, beams from its ship into the hall of a space station in or next to its
// start sector (tests/support/StationVisit.h), where the copy of the game data of each test puts
// a raider (an NPC of the faction hostile to the settlers, with its species' AI) at the guard's
// marker, and fights it with the abilities that copy grants the settlers, and with the wisp they
// summon.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/RunningServerTest.h"
#include "tests/support/StationNpcs.h"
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

/// Abilities and buffs of the sample data the settlers are granted here.
constexpr uint64_t kFirebolt = 4; // 1500 ms cast, 14 to 20 fire damage and the "Burning" buff
constexpr uint64_t kBurning = 6;  // 3 to 5 fire damage once a second, four times
/// The settlers' summon ("Call Wisp": 1000 ms cast, one wisp whose AI bites), and how a summon
/// is shown: a temporary NPC's id, the spawn flags of an NPC.
constexpr uint64_t kCallWisp = 15, kBite = 7;
/// The burning ground the test's copy makes the wisp's bite lay where the wisp stands.
constexpr uint64_t kWispGround = 161;
constexpr uint64_t kTemporaryNpcBit = uint64_t(1) << 63;
constexpr uint16_t kSpawnedNpcFlags = 0x0403;
/// A damage record's flag of a critical hit.
constexpr uint32_t kCriticalHit = 0x400;
/// The melee raider of the sample data ("Dune brawler", its AI's one rule "Maul").
constexpr uint64_t kBrawler = 40, kBrawlerAi = 40;
constexpr uint64_t kMaul = 30;
constexpr uint64_t kRend = 13;   // a melee cut that leaves "Venom"
constexpr uint64_t kVenom = 11;  // a damage-over-time buff: half the cut's damage once a second
constexpr uint64_t kArcaneOrb = 11;  // 1000 ms cast, an orb that travels to its target
constexpr uint64_t kSiphonLife = 20; // a drain channelled in three ticks
/// The caster of the sample data ("Gloom weaver": "Siphon Life", "Mend", "Firebolt").
constexpr uint64_t kWeaver = 31, kWeaverAi = 30;
/// How far from the raider's marker the player lands: beyond the reach of a melee hit.
constexpr double kLandingDistance = 8.0;
/// A walk home ends within an NPC's home radius (5 units) of its marker.
constexpr double kHomeReach = 5.5;
/// The event (type 25) that tells a player it left combat.
constexpr uint32_t kLeftCombat = 701;

/// Replaces the first `from` in the data file `file` by `to`; false when it is not there.
bool Patch(const fs::path& file, const std::string& from, const std::string& to) {
    std::string text = StationVisit::ReadAll(file);
    const size_t at = text.find(from);
    if (at == std::string::npos)
        return false;
    text.replace(at, from.size(), to);
    StationVisit::WriteAll(file, text);
    return true;
}

/// The first begin-cast (type 40) of `ability` by `caster`: its target and flags.
struct BeginCast_t {
    uint64_t target = 0;
    uint8_t flags = 0;
};
std::optional<BeginCast_t> ReadBeginCast(const ReceivedPacket_t& packet, uint64_t ability, uint64_t caster) {
    const std::vector<uint8_t>& p = packet.payload;
    if (packet.type != 40 || p.size() < 37 || U64At(p, 0) != ability || U64At(p, 16) != caster)
        return std::nullopt;
    return BeginCast_t{U64At(p, 24), p[36]};
}

class NpcCombatBlackBox : public RunningServerTest {
protected:
    NpcCombatBlackBox() : RunningServerTest("tessaroth-npc-combat-") {}

    /// Starts the server on the station's world, with `species` of the raiders (AI `ai`) at the
    /// station and the settlers granted `abilities`.
    void StartWithRaider(uint64_t species, uint64_t ai, const std::vector<std::string>& abilities) {
        raiderSpecies = species;
        ASSERT_TRUE(StationVisit::PutRaiderAtStation(dir / "data", species, ai));
        ASSERT_TRUE(StationVisit::GrantSettlers(dir / "data", abilities));
        Start({"--seed", std::to_string(StationVisit::kStationSeed), "--gamemode", "2"});
    }
    /// The raider's species, by which the visitor tells it from the station's other NPCs.
    uint64_t raiderSpecies = 0;

    /// A new settler that beamed into the station's hall, `away` units from the raider's marker
    /// towards the hall's middle, and rests there; the raider as the player was first shown it.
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
        const auto station = StationVisit::FindStation(home.sector, StationVisit::kStationSeed);
        if (!station)
            return ADD_FAILURE() << "no station in or around the start sector", std::nullopt;
        const std::optional<std::array<double, 3>> guard = StationVisit::GuardPlace(dir / "data");
        if (!guard)
            return ADD_FAILURE() << "no guard marker in the station's file", std::nullopt;
        // The station's other NPCs stand in the hall as well: the raider is told by its species.
        StationNpcs::NpcOfSpecies raider(raiderSpecies, visit.player);
        const auto seen = [&](const ReceivedPacket_t& packet) { raider.Take(client, packet); };
        const std::array<double, 3> place{(*guard)[0], (*guard)[1], (*guard)[2] + away};
        const std::optional<StationVisit::Aboard_t> aboard =
            StationVisit::BeamTo(client, station->first, station->second, place, why, kServerWaitMs, seen);
        if (!aboard)
            return ADD_FAILURE() << why, std::nullopt;
        visit.at = *aboard;
        ReceivedPacket_t packet;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!raider.Found() && std::chrono::steady_clock::now() < until &&
               client.Receive(packet, 1000) != EReceive::Closed)
            seen(packet);
        if (!raider.Found())
            return ADD_FAILURE() << "the raider was never shown: " << raider.Seen(), std::nullopt;
        visit.raider = *raider.Found();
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
    // Where it stands, or a step from it: an NPC that saw the player may have set out already.
    EXPECT_LT(std::hypot(visit->raider.position[0] - (*marker)[0], visit->raider.position[2] - (*marker)[2]), 1.0);
    EXPECT_EQ(visit->raider.position[1], (*marker)[1]) << "on the hall's floor";
    EXPECT_NEAR(visit->at.at[2] - (*marker)[2], kLandingDistance, 1.0) << "landed where the beam named";
}

// A completed cast of a single-target damage ability at the raider: the player gets its cast bar
// (type 40), the damage record of the hit (type 24) and the event that the raider became its
// opponent (type 43, code 23); the hit's "Burning" then lowers the raider's health tick by tick
// (records of a buff's ability, kind 0xA).
// The player's wisp (the settlers' summon) fights beside it and hits with its master's critical
// chance, a tenth at the player's level with no rating; the test's copy makes the wisp's bite
// give it a buff that multiplies its critical chance tenfold, so that every bite after the first
// is critical with its master's chance and none would be with a chance of its own (none). The
// copy's bite also lays a burning ground where the wisp stands, whose amounts name no side: it
// burns the raider, and spares the wisp that owns it.
TEST_F(NpcCombatBlackBox, AFireboltHurtsTheRaiderAndItsBurningTicks) {
    // The caster is sent its own cast bar only for an ability its client does not predict.
    ASSERT_TRUE(Patch(dir / "data" / "abilities.xml", R"(Name="Firebolt" CastTime="1500")",
                      R"(Name="Firebolt" CastTime="1500" AllowClientPrediction="false")"));
    ASSERT_TRUE(Patch(dir / "data" / "abilities.xml", R"(DamageType="Physical" MinAmount="3" MaxAmount="6"/></damage>)",
                      R"(DamageType="Physical" MinAmount="3" MaxAmount="6" SelfBuff="Keen Eye"/></damage>)"
                      R"(<terrainEffect ID="161"/>)"));
    ASSERT_TRUE(Patch(dir / "data" / "terraineffects.xml", "</terrainEffects>",
                      R"(<effect ID="161" Type="Damage" Size="16,4,16" Duration="3000" DespawnAfterCombat="0">)"
                      R"(<damage Amount="1" Type="Fire"/><damage Amount="1" Type="Fire" Time="1000" Interval="1000" Repeat="2"/>)"
                      R"(</effect></terrainEffects>)"));
    ASSERT_TRUE(Patch(dir / "data" / "buffs.xml", "</buffs>",
                      R"(<buff ID="42" Name="Keen Eye" Type="Default" Duration="60000">)"
                      R"(<modifier Name="DamageOut:CriticalHitChance" Value="900" IsPercent="1"/></buff></buffs>)"));
    ASSERT_NO_FATAL_FAILURE(StartWithRaider(kBrawler, kBrawlerAi, {"Firebolt"}));
    TestClient client;
    const std::optional<Visit_t> visit = VisitStation(client, "Burner", kLandingDistance);
    ASSERT_TRUE(visit);
    const uint64_t raider = visit->raider.characterId, player = visit->player;
    // Type 36: the ability, the target, target kind 1 (an NPC).
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kFirebolt).U64(raider).U8(1).bytes));

    std::optional<DamageElement_t> hit;
    std::optional<BeginCast_t> bar;
    bool opponent = false;
    std::vector<double> burning;
    std::optional<uint64_t> wisp;
    std::vector<uint32_t> bites; // the flags of the wisp's hits of the raider
    std::set<uint64_t> grounds;         // the wisp's burning grounds shown (type 94), by id
    std::map<uint64_t, int> groundHits; // the hits of those grounds, by target
    std::string refusals;               // codes of type 13, for a failure's message
    const auto take = [&](const ReceivedPacket_t& packet) {
        if (packet.type == 13)
            refusals += " " + std::to_string(ErrorCodeOf(packet).value_or(0));
        // The wisp: a new temporary NPC.
        if (packet.type == 34 && !wisp)
            for (const tools::CharacterPosition_t& e : tools::DecodeCharacterPositions(packet.payload))
                if ((e.characterId & kTemporaryNpcBit) != 0 && e.flags == kSpawnedNpcFlags)
                    wisp = e.characterId;
        if (packet.type == 94 && packet.payload.size() >= 96 && U64At(packet.payload, 88) == kWispGround)
            grounds.insert(U64At(packet.payload, 80));
        if (std::optional<BeginCast_t> b = ReadBeginCast(packet, kFirebolt, player))
            bar = b;
        if (packet.type == 43 && packet.payload.size() >= 9 && packet.payload[0] == 23 && U64At(packet.payload, 1) == raider)
            opponent = true;
        const std::optional<DamageElement_t> e = FirstDamageElement(packet);
        if (e && e->target == raider) {
            if (e->source == kFirebolt && (e->flags & 0xF) == 4) {
                EXPECT_TRUE(bar) << "the cast bar comes before the hit";
                hit = e;
            }
            else if (e->source == kBurning && (e->flags & 0xF) == 0xA && (burning.empty() || e->health < burning.back()))
                burning.push_back(e->health);
            else if (wisp && e->caster == *wisp && e->source == kBite)
                bites.push_back(e->flags);
        }
        if (e && grounds.contains(e->source))
            ++groundHits[e->target];
    };
    ReadFor(client, 20, [&](const ReceivedPacket_t& packet) {
        take(packet);
        return hit && opponent;
    });
    // Once the raider fights the player, the player calls its wisp (type 36: the ability, the
    // player itself, target kind 0), which fights beside it.
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kCallWisp).U64(player).U8(0).bytes));
    ReadFor(client, 20, [&](const ReceivedPacket_t& packet) {
        take(packet);
        return wisp && burning.size() >= 3 && bites.size() >= 3 && groundHits[raider] >= 2;
    });
    ASSERT_TRUE(bar) << "the cast bar";
    EXPECT_EQ(bar->target, raider);
    ASSERT_TRUE(hit) << "no record of the hit";
    EXPECT_EQ(hit->caster, player);
    EXPECT_GT(hit->amount, 0);
    // A critical hit (flag 0x400) deals twice as much.
    EXPECT_LE(hit->amount, (hit->flags & 0x400) ? 40 : 20) << "at most the bolt's amount at level 1";
    EXPECT_NE(hit->flags & 0x800, 0u) << "aimed at the raider";
    EXPECT_GT(hit->health, 0.0);
    EXPECT_LT(hit->health, 1.0) << "the raider's health fraction fell";
    EXPECT_TRUE(opponent) << "the raider became the player's opponent";
    EXPECT_GE(burning.size(), 3u) << "the burn lowers the raider's health tick by tick";
    if (!burning.empty()) {
        EXPECT_LT(burning.front(), hit->health);
    }
    ASSERT_TRUE(wisp) << "the wisp is shown; refusals:" << refusals;
    ASSERT_GE(bites.size(), 3u) << "the wisp bites the raider its master fights";
    for (size_t i = 1; i < bites.size(); ++i)
        EXPECT_NE(bites[i] & kCriticalHit, 0u) << "bite " << i << " of the wisp is critical: flags " << bites[i];
    // The wisp's ground, whose amounts name no side, reaches those its owner fights: the raider
    // beside the wisp, not the wisp itself.
    EXPECT_GE(groundHits[raider], 2) << grounds.size() << " grounds of the wisp shown";
    EXPECT_EQ(groundHits[*wisp], 0) << "the wisp is spared by its own ground";
}

// Once hit, the melee raider turns on the player: it closes in (its places, type 34, come
// nearer) and its own hits reach the player as damage records, shown as its casts at the player
// too (type 40; an instant strike is dealt by a job of its own, which may overtake the cast's
// notice), the next one only after the ability's cooldown.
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
    std::vector<std::chrono::steady_clock::time_point> mauls;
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
            maul = e;
            mauls.push_back(std::chrono::steady_clock::now());
        }
        return mauls.size() >= 2;
    });
    EXPECT_LT(nearest, 4.0) << "the raider closed in on the player";
    ASSERT_TRUE(maul) << "no hit of the raider reached the player";
    EXPECT_TRUE(announced) << "the raider's strikes are shown as its casts at the player";
    EXPECT_GT(maul->amount, 0);
    EXPECT_GT(maul->health, 0.0) << "the player stands";
    // "Maul" waits 1500 ms between uses.
    ASSERT_GE(mauls.size(), 2u) << "the raider strikes again";
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(mauls[1] - mauls[0]).count(), 1200)
        << "the second strike waited for the cooldown";
}

// A raider lured too far from its place gives up: the player runs from it down a hall longer than
// the leash (the test's data widens the station's hall), the raider follows it 40 units from its
// marker, the player is told it left combat (event 701), and the raider walks back home.
TEST_F(NpcCombatBlackBox, ARaiderLuredBeyondItsLeashGivesUpAndWalksHome) {
    ASSERT_TRUE(StationVisit::WidenStationHall(dir / "data"));
    ASSERT_NO_FATAL_FAILURE(StartWithRaider(kBrawler, kBrawlerAi, {"Firebolt"}));
    TestClient client;
    const std::optional<Visit_t> visit = VisitStation(client, "Runner", kLandingDistance);
    ASSERT_TRUE(visit);
    const uint64_t raider = visit->raider.characterId;
    const std::optional<std::array<double, 3>> home = StationVisit::GuardPlace(dir / "data");
    ASSERT_TRUE(home);
    const auto fromHome = [&](const std::array<double, 3>& p) { return std::hypot(p[0] - (*home)[0], p[2] - (*home)[2]); };
    std::array<double, 3> last = visit->raider.position;
    double farthest = 0.0;
    // Where the raider was when the player was told it left combat (an event, type 25).
    std::optional<double> leftAt;
    const auto watch = [&](const ReceivedPacket_t& packet) {
        if (packet.type == 34)
            for (const tools::CharacterPosition_t& e : tools::DecodeCharacterPositions(packet.payload))
                if (e.characterId == raider) {
                    last = e.position;
                    farthest = std::max(farthest, fromHome(e.position));
                }
        const std::vector<uint8_t>& p = packet.payload;
        if (packet.type == 25 && p.size() == 4 && (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]) == kLeftCombat)
            leftAt = fromHome(last);
    };
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kFirebolt).U64(raider).U8(1).bytes));
    // Once the raider has set out after the player, the player runs down the hall, step by step:
    // each report claims a far place and asks for a step along +z; the server replays the step
    // and answers with where the player is (the first far claim in a row is let pass).
    ReadFor(client, 30, [&](const ReceivedPacket_t& packet) {
        watch(packet);
        return farthest > 2.0;
    });
    ASSERT_GT(farthest, 2.0) << "the raider set out after the player";
    ClientMovement::Place_t at = visit->at.at;
    uint32_t sequence = visit->at.sequence;
    constexpr double kHallEnd = 60.0;
    const auto runUntil = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int step = 0; at[2] < kHallEnd && std::chrono::steady_clock::now() < runUntil; ++step) {
        const tools::PositionReport_t report{.position = ClientMovement::FarFrom(at), .movement = {0.0f, 0.0f, 0.2f},
                                             .sequence = sequence, .speedCap = 10.0f};
        ASSERT_TRUE(client.SendPacket(9, tools::EncodePositionReport(report)));
        if (step == 0)
            continue;
        ReceivedPacket_t movement;
        ASSERT_TRUE(StationVisit::Await(client, 80, movement, kServerWaitMs, watch)) << "no answer to a step";
        const std::optional<tools::PlayerMovement_t> m = tools::DecodePlayerMovement(movement.payload);
        ASSERT_TRUE(m);
        at = m->position;
        sequence = m->sequence;
    }
    ASSERT_GE(at[2], kHallEnd) << "the player reached the far end of the hall";
    // Standing there, it waits for the raider to give up and walk back within its home radius.
    ASSERT_TRUE(ClientMovement::ReportAt(client, at, sequence));
    ReadFor(client, 90, [&](const ReceivedPacket_t& packet) {
        watch(packet);
        return leftAt && fromHome(last) < kHomeReach;
    });
    ASSERT_TRUE(leftAt) << "the player was told it left combat with the raider";
    EXPECT_GT(*leftAt, 35.0) << "when the raider had followed it to the end of its leash";
    EXPECT_GT(farthest, 39.0);
    EXPECT_LT(fromHome(last), kHomeReach) << "the raider walked back to its marker";
}

// A bolt strong enough to kill the raider, which carries loot: the raider dies, the player is
// told that the corpse holds loot for it (type 43, code 27), and a second bolt at the corpse is
// refused (the cast ends at once, type 123, reason 3).
TEST_F(NpcCombatBlackBox, AKilledRaiderHoldsLootForItsKillerAndIsNoTargetAnyMore) {
    const fs::path data = dir / "data";
    ASSERT_TRUE(Patch(data / "abilities.xml", R"(DamageType="Fire" MinAmount="14" MaxAmount="20")",
                      R"(DamageType="Fire" MinAmount="5000" MaxAmount="5000")"));
    ASSERT_TRUE(Patch(data / "characters.xml", R"(AI="40" Attitude="Hostile" Movement="Walking">)",
                      R"(AI="40" Attitude="Hostile" Movement="Walking"><loot><lootTable ID="Wildlife.Scraps">)"
                      R"(<amount Num="1" Probability="1"/></lootTable></loot>)"));
    ASSERT_NO_FATAL_FAILURE(StartWithRaider(kBrawler, kBrawlerAi, {"Firebolt"}));
    TestClient client;
    const std::optional<Visit_t> visit = VisitStation(client, "Slayer", kLandingDistance);
    ASSERT_TRUE(visit);
    const uint64_t raider = visit->raider.characterId;
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kFirebolt).U64(raider).U8(1).bytes));

    std::optional<DamageElement_t> kill;
    bool lootNotice = false;
    ReadFor(client, 30, [&](const ReceivedPacket_t& packet) {
        if (std::optional<DamageElement_t> e = FirstDamageElement(packet);
            e && e->target == raider && e->source == kFirebolt && (e->flags & 0xF) == 4)
            kill = e;
        if (packet.type == 43 && packet.payload.size() >= 9 && U64At(packet.payload, 1) == raider) {
            EXPECT_EQ(packet.payload[0] == 27 || packet.payload[0] == 23, true) << int(packet.payload[0]);
            lootNotice = lootNotice || packet.payload[0] == 27;
        }
        return kill && lootNotice;
    });
    ASSERT_TRUE(kill) << "no record of the killing hit";
    EXPECT_EQ(kill->health, 0.0) << "the raider is dead";
    EXPECT_TRUE(lootNotice) << "the killer is told the corpse holds its loot";

    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kFirebolt).U64(raider).U8(1).bytes));
    std::optional<uint8_t> reason;
    std::optional<uint32_t> error;
    bool hitAgain = false;
    ReadFor(client, 20, [&](const ReceivedPacket_t& packet) {
        // The end of the cast at the corpse; an end of the first bolt may still be under way.
        if (packet.type == 123 && packet.payload.size() == 5 && packet.payload[4] != 0)
            reason = packet.payload[4];
        if (std::optional<uint32_t> code = ErrorCodeOf(packet))
            error = code;
        if (std::optional<DamageElement_t> e = FirstDamageElement(packet);
            e && e->target == raider && e->source == kFirebolt)
            hitAgain = true;
        return reason.has_value() && error.has_value();
    });
    ASSERT_TRUE(reason) << "the cast at the corpse is ended";
    EXPECT_EQ(*reason, 3u) << "refused";
    EXPECT_EQ(error, std::optional<uint32_t>(701u)) << "the target is dead";
    EXPECT_FALSE(hitAgain);
}

// An orb that travels: the players who see the place are shown its launch at the raider and its
// landing (type 91, one projectile id), and its damage reaches the raider after the flight.
TEST_F(NpcCombatBlackBox, AnOrbIsLaunchedAtTheRaiderAndHurtsItWhenItLands) {
    ASSERT_NO_FATAL_FAILURE(StartWithRaider(kBrawler, kBrawlerAi, {"Arcane Orb"}));
    TestClient client;
    const std::optional<Visit_t> visit = VisitStation(client, "Orbiter", kLandingDistance);
    ASSERT_TRUE(visit);
    const uint64_t raider = visit->raider.characterId;
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kArcaneOrb).U64(raider).U8(1).bytes));

    // An animation element: reference, source, flags, ..., projectile id.
    struct Shown_t {
        uint64_t reference = 0, source = 0, projectile = 0;
        uint16_t flags = 0;
    };
    std::vector<Shown_t> shown;
    std::optional<DamageElement_t> hit;
    bool hitAfterLanding = false;
    ReadFor(client, 30, [&](const ReceivedPacket_t& packet) {
        const std::vector<uint8_t>& p = packet.payload;
        if (packet.type == 91 && p.size() >= 122 && U64At(p, 8) == kArcaneOrb)
            shown.push_back({U64At(p, 0), U64At(p, 8), U64At(p, 114), uint16_t(p[16] << 8 | p[17])});
        // The hit where the orb landed (not the record of its launch).
        if (std::optional<DamageElement_t> e = FirstDamageElement(packet);
            e && e->target == raider && e->source == kArcaneOrb && (e->flags & 0xF) == 4 && (e->flags & 0x10000)) {
            hit = e;
            hitAfterLanding = shown.size() >= 2;
        }
        return hit.has_value();
    });
    ASSERT_GE(shown.size(), 2u) << "the launch and the landing";
    EXPECT_EQ(shown[0].reference, raider) << "launched at the raider";
    EXPECT_EQ(shown[0].flags & 0x40, 0) << "a launch";
    EXPECT_NE(shown[1].flags & 0x40, 0) << "a landing";
    EXPECT_NE(shown[0].projectile, 0u);
    EXPECT_EQ(shown[1].projectile, shown[0].projectile);
    ASSERT_TRUE(hit) << "no record of the orb's hit";
    EXPECT_TRUE(hitAfterLanding) << "the damage comes with the landing";
    EXPECT_GT(hit->amount, 0);
    EXPECT_EQ(hit->caster, visit->player);
}

// A drain channelled at the raider: the channel bar opens (a begin-cast at the raider with the
// channel flag), one record per tick reaches the player and the bar closes when the ticks have
// run (type 123, reason 0). Cast again once its cooldown is over, the channel ends at once when
// the player steps.
TEST_F(NpcCombatBlackBox, ADrainChannelledAtTheRaiderTicksAndEndsWithItsTimeOrAStep) {
    // The caster is sent its own channel bar only for an ability its client does not predict.
    ASSERT_TRUE(Patch(dir / "data" / "abilities.xml", R"(Name="Siphon Life" Cooldown="8000")",
                      R"(Name="Siphon Life" Cooldown="8000" AllowClientPrediction="false")"));
    // Ticks two seconds apart: time enough for a step to end the channel on a loaded machine.
    ASSERT_TRUE(Patch(dir / "data" / "abilities.xml", R"(Time="Channeled" Duration="3000" NumTicks="3")",
                      R"(Time="Channeled" Duration="6000" NumTicks="3")"));
    ASSERT_NO_FATAL_FAILURE(StartWithRaider(kBrawler, kBrawlerAi, {"Siphon Life"}));
    TestClient client;
    const std::optional<Visit_t> visit = VisitStation(client, "Drainer", kLandingDistance);
    ASSERT_TRUE(visit);
    const uint64_t raider = visit->raider.characterId, player = visit->player;
    // Where the server has the player, and the sequence its next report takes: a correction
    // (type 80) may come at any time, and a report with an old sequence is not taken.
    ClientMovement::Place_t at = visit->at.at;
    uint32_t sequence = visit->at.sequence;
    const auto follow = [&](const ReceivedPacket_t& packet) {
        if (packet.type == 80)
            if (const std::optional<tools::PlayerMovement_t> m = tools::DecodePlayerMovement(packet.payload)) {
                at = m->position;
                sequence = m->sequence;
            }
    };
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kSiphonLife).U64(raider).U8(1).bytes));

    std::optional<BeginCast_t> bar;
    int ticks = 0;
    std::optional<uint8_t> end;
    ReadFor(client, 30, [&](const ReceivedPacket_t& packet) {
        follow(packet);
        if (std::optional<BeginCast_t> b = ReadBeginCast(packet, kSiphonLife, player))
            bar = b;
        if (std::optional<DamageElement_t> e = FirstDamageElement(packet);
            e && e->target == raider && e->source == kSiphonLife && (e->flags & 0xF) == 4) {
            EXPECT_TRUE(bar) << "ticks come once the channel runs";
            ++ticks;
        }
        if (packet.type == 123 && packet.payload.size() == 5 && bar)
            end = packet.payload[4];
        // The records and the end travel on different send queues: the last tick may come after it.
        return end && ticks >= 3;
    });
    ASSERT_TRUE(bar) << "the channel bar opens";
    EXPECT_EQ(bar->target, raider);
    EXPECT_NE(bar->flags & 0x04, 0) << "a channel";
    EXPECT_EQ(ticks, 3) << "one record per tick";
    ASSERT_TRUE(end) << "the channel bar closes";
    EXPECT_EQ(*end, 0u);

    // Once the cooldown has run out, again; this time the player steps forward mid-channel.
    bool begun = false;
    const auto cooldownOver = std::chrono::steady_clock::now() + std::chrono::seconds(9);
    ReadFor(client, 12, [&](const ReceivedPacket_t& packet) {
        follow(packet);
        return std::chrono::steady_clock::now() > cooldownOver;
    });
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kSiphonLife).U64(raider).U8(1).bytes));
    ReadFor(client, 20, [&](const ReceivedPacket_t& packet) {
        follow(packet);
        begun = begun || ReadBeginCast(packet, kSiphonLife, player).has_value();
        return begun;
    });
    ASSERT_TRUE(begun) << "the second channel opens";
    // Steps forward, each from where the server last had the player, until the bar closes.
    int secondTicks = 0;
    std::optional<uint8_t> stepEnd;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stepEnd && std::chrono::steady_clock::now() < giveUp) {
        const tools::PositionReport_t report{.position = at, .movement = {0.0f, 0.0f, 1.0f},
                                             .sequence = sequence, .speedCap = ClientMovement::kRunSpeedCap};
        ASSERT_TRUE(client.SendPacket(9, tools::EncodePositionReport(report)));
        ReceivedPacket_t packet;
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (!stepEnd && std::chrono::steady_clock::now() < next && client.Receive(packet, 100) == EReceive::Packet) {
            follow(packet);
            if (std::optional<DamageElement_t> e = FirstDamageElement(packet);
                e && e->target == raider && e->source == kSiphonLife && (e->flags & 0xF) == 4)
                ++secondTicks;
            if (packet.type == 123 && packet.payload.size() == 5)
                stepEnd = packet.payload[4];
        }
    }
    ASSERT_TRUE(stepEnd) << "the step closes the channel bar";
    EXPECT_EQ(*stepEnd, 0u);
    EXPECT_LT(secondTicks, 3) << "the channel ended early";
}

// The caster raider, once hit, fights with its own rules: the player is shown its cast (type 40,
// the raider casting at the player) before the cast's first damage record reaches it.
TEST_F(NpcCombatBlackBox, TheCasterRaidersCastIsShownBeforeItsDamage) {
    ASSERT_NO_FATAL_FAILURE(StartWithRaider(kWeaver, kWeaverAi, {"Firebolt"}));
    TestClient client;
    const std::optional<Visit_t> visit = VisitStation(client, "Target", kLandingDistance);
    ASSERT_TRUE(visit);
    const uint64_t raider = visit->raider.characterId, player = visit->player;
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kFirebolt).U64(raider).U8(1).bytes));

    std::vector<uint64_t> announced; // the abilities whose casts at the player were shown
    std::optional<DamageElement_t> hit;
    ReadFor(client, 40, [&](const ReceivedPacket_t& packet) {
        const std::vector<uint8_t>& p = packet.payload;
        if (packet.type == 40 && p.size() >= 37 && U64At(p, 16) == raider && U64At(p, 24) == player)
            announced.push_back(U64At(p, 0));
        if (std::optional<DamageElement_t> e = FirstDamageElement(packet);
            e && e->caster == raider && e->target == player && e->amount > 0)
            hit = e;
        return hit.has_value();
    });
    ASSERT_TRUE(hit) << "no damage of the caster reached the player";
    EXPECT_TRUE(hit->source == kSiphonLife || hit->source == kFirebolt) << hit->source;
    EXPECT_NE(std::find(announced.begin(), announced.end(), hit->source), announced.end())
        << "the cast of ability " << hit->source << " was shown before its damage";
}

// A damage-over-time buff: once the raider has closed in, a cut leaves "Venom" on it, whose own
// damage lowers the raider's health once a second (records from the buff, not from the cut).
TEST_F(NpcCombatBlackBox, TheVenomOfACutHurtsTheRaiderTickByTick) {
    ASSERT_NO_FATAL_FAILURE(StartWithRaider(kBrawler, kBrawlerAi, {"Firebolt", "Rend"}));
    TestClient client;
    const std::optional<Visit_t> visit = VisitStation(client, "Cutter", kLandingDistance);
    ASSERT_TRUE(visit);
    const uint64_t raider = visit->raider.characterId;
    // The bolt draws the raider near: once its own melee blow lands, the player is within reach of
    // a cut too (the cut reaches farther).
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kFirebolt).U64(raider).U8(1).bytes));
    const bool near = ReadFor(client, 40, [&](const ReceivedPacket_t& packet) {
        const std::optional<DamageElement_t> e = FirstDamageElement(packet);
        return e && e->caster == raider && e->source == kMaul;
    });
    ASSERT_TRUE(near) << "the raider never came within a melee blow's reach";

    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kRend).U64(raider).U8(1).bytes));
    std::optional<DamageElement_t> cut;
    std::vector<DamageElement_t> venom;
    ReadFor(client, 20, [&](const ReceivedPacket_t& packet) {
        if (std::optional<DamageElement_t> e = FirstDamageElement(packet); e && e->target == raider) {
            if (e->source == kRend && (e->flags & 0xF) == 4)
                cut = e;
            else if (e->source == kVenom && cut)
                venom.push_back(*e);
        }
        return venom.size() >= 2;
    });
    ASSERT_TRUE(cut) << "no record of the cut";
    EXPECT_GT(cut->amount, 0);
    ASSERT_GE(venom.size(), 2u) << "the venom ticks";
    EXPECT_NE(venom[0].flags & 0xF, 4u) << "the buff's own damage, not an ability's";
    EXPECT_GT(venom[0].amount, 0);
    EXPECT_EQ(venom[0].caster, visit->player) << "the cut's author causes the venom";
    EXPECT_LT(venom[0].health, cut->health);
    EXPECT_LT(venom[1].health, venom[0].health) << "each tick lowers the raider's health";
}

} // namespace npc_combat_black_box
