// A new player aboard its ship, parked at its start planet, asks the real server over TLS for the
// chunks of a stretch of that planet: the answers carry the planet's generated content (the cave
// packets, type 7, and the generated-object packets, type 6, with roads, structures, trees, caves
// and script objects of the sample data), and a restarted server, resuming from the big chunks'
// side files, answers the same requests with the same bytes. A player who comes down onto the
// planet receives the records of its generated dungeons and villages (types 116 and 120). The
// world's data is the sample data with one start planet left to draw (SurfaceVisit::FixStartPlanet),
// so every run meets the same planet.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/PreparedSurfaceWorld.h"
#include "tests/support/RunningServerTest.h"
#include "tests/support/SurfaceVisit.h"

namespace planet_content_black_box {

/// Where a ship packet (type 45) says the ship is: the sector and the object index it is parked at.
struct ShipPlace_t {
    int64_t sector[3] = {0, 0, 0};
    uint64_t object = 0;
};
std::optional<ShipPlace_t> OwnShip(const std::vector<uint8_t>& p, uint64_t characterId) {
    if (p.size() < 69 || U64At(p, 8) != characterId || (p[16] & 7) != 0)
        return std::nullopt;
    ShipPlace_t place;
    place.object = U64At(p, 29);
    for (size_t i = 0; i < 3; ++i)
        place.sector[i] = int64_t(U64At(p, 45 + 8 * i));
    return place;
}

/// Type 8: the chunk x, z (counted in chunks; the request names its first unit) of the terrain at `place`.
std::vector<uint8_t> ChunkRequest(const ShipPlace_t& place, int64_t x, int64_t z) {
    return Wire().I64(64 * x).I64(64 * z).I64(place.sector[0]).I64(place.sector[1]).I64(place.sector[2]).U64(place.object).bytes;
}

/// The ids of the objects of a generated-object packet (type 6): after the location (32 bytes) and
/// the section's position (24), records of 32 bytes, each followed by its data when flag bit 25 says so.
std::vector<uint64_t> ObjectIds(const std::vector<uint8_t>& p) {
    std::vector<uint64_t> ids;
    size_t at = 56;
    while (at + 32 <= p.size()) {
        ids.push_back(U64At(p, at + 6));
        const uint32_t flags = uint32_t(U64At(p, at + 24)); // the record's last four bytes
        at += 32;
        if (flags & (1u << 25)) {
            if (at + 8 > p.size())
                break;
            at += 8 + size_t(U64At(p, at));
        }
    }
    return ids;
}

class PlanetContentBlackBox : public RunningServerTest {
protected:
    PlanetContentBlackBox() : RunningServerTest("tessaroth-planet-content-") {}
    void SetUp() override { ASSERT_TRUE(SurfaceVisit::FixStartPlanet(dir)) << "the sample data has its expected shape"; }
    /// The server of a planet that generated content may take a while to stop under the
    /// sanitizers on a loaded machine: it waits for generation jobs in flight and saves every
    /// loaded chunk. It must still end cleanly.
    void StopGenerous() { Stop(kPlanetStopLimit); }
    void TearDown() override {
        StopGenerous();
        RunningServerTest::TearDown();
    }
    /// Expects the ship parked at the one start planet the test data leaves.
    static void ExpectTheFixedStartPlanet(const ShipPlace_t& ship) {
        EXPECT_EQ(ship.sector[0], SurfaceVisit::kFixedStartSector[0]) << "the one start planet of the test data";
        EXPECT_EQ(ship.sector[1], SurfaceVisit::kFixedStartSector[1]);
        EXPECT_EQ(ship.sector[2], SurfaceVisit::kFixedStartSector[2]);
        EXPECT_EQ(ship.object, SurfaceVisit::kFixedStartObject);
    }

    /// The world of kSeed, whose data leaves one start planet (see SetUp).
    /// `creative`: players start in the creative game mode, which beams anywhere and flies.
    void StartWithSeed(bool creative = false) {
        std::vector<std::string> arguments{"--seed", std::to_string(kSeed)};
        if (creative)
            arguments.insert(arguments.end(), {"--gamemode", "2"});
        Start(arguments);
    }

    /// Enters with `characterId` and gives the place of the character's parked ship.
    static std::optional<ShipPlace_t> EnterAboard(TestClient& client, uint64_t characterId) {
        EXPECT_TRUE(client.SendPacket(16, EnterWorld(characterId)));
        std::optional<ShipPlace_t> own;
        ReceivedPacket_t packet;
        while (client.Receive(packet, kServerWaitMs) == EReceive::Packet) {
            if (packet.type == 45)
                if (std::optional<ShipPlace_t> ship = OwnShip(packet.payload, characterId))
                    own = ship;
            if (packet.type == 13 && ErrorCodeOf(packet) == 23u)
                break;
        }
        ReceivedPacket_t movement;
        EXPECT_EQ(client.ReceiveType(80, movement, kServerWaitMs), EReceive::Packet);
        return own;
    }
    /// Asks for the chunks of the square and collects, per packet type, the payloads of the
    /// generated content until every chunk has answered (type 8). The planet under the ship joins
    /// the player's terrains in the background after the entry, and a request before that goes
    /// unanswered: the first chunk is asked again until its answer comes.
    static std::map<int32_t, std::set<std::vector<uint8_t>>> AskSquare(TestClient& client, const ShipPlace_t& place) {
        std::map<int32_t, std::set<std::vector<uint8_t>>> seen;
        ReceivedPacket_t packet;
        auto take = [&](const ReceivedPacket_t& p) {
            if (p.type == 6 || p.type == 7 || p.type == 8)
                seen[p.type].insert(p.payload);
        };
        const auto giveUp =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(SurfaceVisit::kFirstChunkWaits * kServerWaitMs);
        while (seen[8].empty() && std::chrono::steady_clock::now() < giveUp) {
            EXPECT_TRUE(client.SendPacket(8, ChunkRequest(place, kFirstX, kFirstZ)));
            const auto retry = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (seen[8].empty() && std::chrono::steady_clock::now() < retry &&
                   client.Receive(packet, 1000) != EReceive::Closed)
                take(packet);
        }
        EXPECT_FALSE(seen[8].empty()) << "the first chunk answered";
        for (int64_t x = kFirstX; x < kFirstX + kSide; ++x)
            for (int64_t z = kFirstZ; z < kFirstZ + kSide; ++z)
                EXPECT_TRUE(client.SendPacket(8, ChunkRequest(place, x, z)));
        while (seen[8].size() < size_t(kSide * kSide) && client.Receive(packet, 4 * kServerWaitMs) == EReceive::Packet)
            take(packet);
        // What the last chunk answer brings after it, until none of it has come for a while: the
        // server keeps sending other packets (time, movement) all along.
        auto quiet = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < quiet) {
            const EReceive got = client.Receive(packet, 1000);
            if (got == EReceive::Closed)
                break;
            if (got == EReceive::Packet && (packet.type == 6 || packet.type == 7 || packet.type == 8)) {
                take(packet);
                quiet = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            }
        }
        EXPECT_EQ(seen[8].size(), size_t(kSide * kSide)) << "every chunk answered";
        return seen;
    }

    // The 8 x 8 chunks of the big chunk (512, 1024) of the start planet (world units).
    static constexpr int64_t kFirstX = 8, kFirstZ = 16, kSide = 8;
    static constexpr uint64_t kSeed = SurfaceVisit::kSurfaceSeed;
    // Where the creative player lands. The player's own chunk lays the dungeon's big chunk out
    // (or finds it laid out in the prepared world), so the dungeon's record is made or sent
    // while the player comes or stands there, whatever the generation ahead of the players
    // reaches meanwhile.
    static constexpr std::array<double, 2> kVaultPlace = SurfaceVisit::kVaultPlace;
};

TEST_F(PlanetContentBlackBox, TheChunksOfTheStartPlanetCarryItsContentTheSameAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(StartWithSeed());
    uint64_t id = 0;
    std::map<int32_t, std::set<std::vector<uint8_t>>> first;
    {
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        id = LogInAndCreate(client, "Surveyor", "Surveyor");
        ASSERT_NE(id, 0u);
        const std::optional<ShipPlace_t> ship = EnterAboard(client, id);
        ASSERT_TRUE(ship) << "a new character's ship is parked at its start planet";
        ExpectTheFixedStartPlanet(*ship);
        first = AskSquare(client, *ship);
    }
    std::set<uint64_t> ids;
    for (const std::vector<uint8_t>& payload : first[6])
        for (uint64_t object : ObjectIds(payload))
            ids.insert(object);
    std::string listed;
    for (uint64_t object : ids)
        listed += std::to_string(object) + " ";
    EXPECT_FALSE(first[7].empty()) << "the cave packets";
    auto any = [&](std::initializer_list<uint64_t> kinds) {
        return std::any_of(kinds.begin(), kinds.end(), [&](uint64_t k) { return ids.count(k) != 0; });
    };
    EXPECT_TRUE(any({120})) << "a road; objects seen: " << listed;
    EXPECT_TRUE(any({130, 131, 132, 150, 152})) << "a structure; objects seen: " << listed;
    EXPECT_TRUE(any({110, 111, 112, 113})) << "a tree; objects seen: " << listed;
    EXPECT_TRUE(any({122})) << "a cave object; objects seen: " << listed;
    EXPECT_TRUE(any({100})) << "a script object; objects seen: " << listed;
    EXPECT_TRUE(any({121})) << "a field; objects seen: " << listed;

    StopGenerous();
    ASSERT_NO_FATAL_FAILURE(StartWithSeed());
    TestClient again;
    ASSERT_TRUE(again.Connect(port));
    LogIn(again, "Surveyor");
    const std::optional<ShipPlace_t> ship = EnterAboard(again, id);
    ASSERT_TRUE(ship);
    EXPECT_EQ(AskSquare(again, *ship), first) << "the same requests give the same bytes";
}

// A creative player beams over the sample dungeon's big chunk: it is put on a standing place
// near where it asked, and flying straight down from there does not move it (the generated
// ground holds it); the chunks around where it stands carry generated objects. While it is on
// the planet it receives the records of the points of interest generated there: the sample
// dungeon ("Sunken vault", its encounter "Warden") as type 116, and the villages laid out
// meanwhile as type 120, each carrying the bytes of the record the planet keeps in its globals
// file.
TEST_F(PlanetContentBlackBox, ACreativePlayerFliesDownOntoTheGeneratedGround) {
    // From the world the setup test laid out: the dungeon's big chunk and those around went
    // through their steps there, and the records saved are sent to a player joining the planet.
    PreparedSurfaceWorld::StartFromIt(dir);
    ASSERT_NO_FATAL_FAILURE(StartWithSeed(true));
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Lander", "Lander");
    ASSERT_NE(id, 0u);
    std::string why;
    std::map<int32_t, std::set<std::vector<uint8_t>>> records;
    auto keep = [&](const ReceivedPacket_t& p) {
        if (p.type == 116 || p.type == 120)
            records[p.type].insert(p.payload);
    };
    const std::optional<StationVisit::Aboard_t> landed =
        SurfaceVisit::LandOnStartPlanet(client, id, kVaultPlace, why, kServerWaitMs, keep);
    ASSERT_TRUE(landed) << why;
    EXPECT_NEAR(landed->at[0], kVaultPlace[0], 2.0) << "where it was sent";
    EXPECT_NEAR(landed->at[2], kVaultPlace[1], 2.0);
    EXPECT_GT(landed->at[1], 0.0) << "on ground, not below the planet";
    EXPECT_LT(landed->at[1], SurfaceVisit::kHighAbove - 10) << "it came down from where it hovered";

    const ShipPlace_t place{{landed->sector.x, landed->sector.y, landed->sector.z}, landed->object};
    const int64_t cx = int64_t(std::floor(landed->at[0] / 64)), cz = int64_t(std::floor(landed->at[2] / 64));
    for (int64_t x = cx - 1; x <= cx + 1; ++x)
        for (int64_t z = cz - 1; z <= cz + 1; ++z)
            EXPECT_TRUE(client.SendPacket(8, ChunkRequest(place, x, z)));
    std::set<std::vector<uint8_t>> answers;
    std::set<uint64_t> objects;
    ReceivedPacket_t packet;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
    while (answers.size() < 8 && std::chrono::steady_clock::now() < giveUp &&
           client.Receive(packet, kServerWaitMs) == EReceive::Packet) {
        if (packet.type == 8)
            answers.insert(packet.payload);
        if (packet.type == 6)
            for (uint64_t object : ObjectIds(packet.payload))
                objects.insert(object);
        keep(packet);
    }
    EXPECT_GE(answers.size(), 8u) << "the chunks around answered (the one it stands in was sent before)";
    EXPECT_FALSE(objects.empty()) << "generated objects around where it stands";

    auto contains = [](const std::vector<uint8_t>& bytes, const std::string& text) {
        return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
    };
    // A record reaches the players on the planet once it is made. The villages' records are
    // not waited for: which village is laid out depends on the order the big chunks around are
    // generated in (a road laid first may take a village's place), and that order follows the
    // machine's load. Those that came are checked against the globals file below.
    const auto generated = std::chrono::steady_clock::now() + 5 * std::chrono::milliseconds(kServerWaitMs);
    while (records[116].empty() && std::chrono::steady_clock::now() < generated) {
        const EReceive got = client.Receive(packet, 1000);
        ASSERT_NE(got, EReceive::Closed);
        if (got == EReceive::Packet)
            keep(packet);
    }
    ASSERT_FALSE(records[116].empty()) << "a dungeon's record";
    EXPECT_TRUE(std::any_of(records[116].begin(), records[116].end(), [&](const std::vector<uint8_t>& p) {
        return contains(p, std::string("Sunken vault\0", 13)) && contains(p, std::string("Warden\0", 7));
    })) << "the sample dungeon with its encounter";

    // What came is what the planet keeps: each payload is a record's body in its globals file.
    StopGenerous();
    const std::array<int64_t, 3>& sector = SurfaceVisit::kFixedStartSector;
    const std::string kept = ReadText(dir / "saves" / "default" /
                                      ("Sector_" + std::to_string(sector[0]) + "_" + std::to_string(sector[1]) + "_" +
                                       std::to_string(sector[2])) /
                                      ("Planet_" + std::to_string(SurfaceVisit::kFixedStartObject)) / ".globals");
    for (const auto& [type, payloads] : records)
        for (const std::vector<uint8_t>& payload : payloads)
            EXPECT_NE(kept.find(std::string(payload.begin(), payload.end())), std::string::npos)
                << "type " << type << ": the record's bytes as the planet keeps them";
}

} // namespace planet_content_black_box
