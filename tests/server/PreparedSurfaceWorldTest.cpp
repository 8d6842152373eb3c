// The setup of the black boxes on the fixed start planet's surface (they run after it, see
// PlanetSurfaceTimeouts.cmake): creative players of the real server, over TLS, land at the
// places of PreparedSurfaceWorld::kPlaces all at once, one each, so that the big chunks there go
// through every generation step on the server's workers together (the chunks the black boxes
// ask for around those places lie in the same big chunks); then one of them lands at the portal
// of the dungeon nearest to the content place, where the portal black boxes go. The server
// stops cleanly and its saved world is kept for the black boxes to start from.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/PreparedSurfaceWorld.h"
#include "tests/support/RunningServerTest.h"
#include "tests/support/SurfaceVisit.h"

namespace prepared_surface_world {

/// Keeps the dungeon's record of a type-116 packet.
void KeepDungeon(const ReceivedPacket_t& packet, std::vector<SurfaceVisit::DungeonRecord_t>& dungeons) {
    if (packet.type == 116)
        if (std::optional<SurfaceVisit::DungeonRecord_t> record = SurfaceVisit::DecodeDungeonRecord(packet.payload))
            dungeons.push_back(*record);
}

class PreparedSurfaceWorld : public RunningServerTest {
protected:
    PreparedSurfaceWorld() : RunningServerTest("tessaroth-prepared-world-") {}
    void TearDown() override {
        Stop(kPlanetStopLimit);
        RunningServerTest::TearDown();
    }
};

TEST_F(PreparedSurfaceWorld, TheFixedStartPlanetIsLaidOutWhereTheSurfaceBlackBoxesLand) {
    const fs::path kept = ::PreparedSurfaceWorld::Folder();
    fs::remove_all(kept); // a world of an earlier run may come from other data or code
    ASSERT_TRUE(SurfaceVisit::FixStartPlanet(dir)) << "the sample data has its expected shape";
    ASSERT_NO_FATAL_FAILURE(Start({"--seed", std::to_string(SurfaceVisit::kSurfaceSeed), "--gamemode", "2"}));
    // A new character for each place: from aboard its ship it asks for the place's chunk until
    // it answers (the big chunks there are generated meanwhile), then beams over it and lands.
    // The dungeons' records each is told of are kept.
    constexpr size_t kCount = ::PreparedSurfaceWorld::kPlaces.size();
    std::vector<std::unique_ptr<TestClient>> clients;
    std::vector<std::optional<StationVisit::Aboard_t>> landed(kCount);
    std::vector<std::vector<SurfaceVisit::DungeonRecord_t>> dungeons(kCount);
    std::vector<std::string> failed(kCount);
    std::vector<std::thread> landings;
    for (size_t at = 0; at < kCount; ++at) {
        clients.push_back(std::make_unique<TestClient>());
        landings.emplace_back([this, at, &clients, &landed, &dungeons, &failed] {
            const std::array<double, 2>& place = ::PreparedSurfaceWorld::kPlaces[at];
            const std::string where = std::to_string(place[0]) + ", " + std::to_string(place[1]) + ": ";
            TestClient& client = *clients[at];
            if (!client.Connect(port))
                return void(failed[at] = where + "no connection");
            const std::string name = "Pathfinder" + std::string(1, char('A' + at));
            const uint64_t id = LogInAndCreate(client, name, name);
            if (id == 0)
                return void(failed[at] = where + "no character");
            std::string why;
            landed[at] = SurfaceVisit::LandOnStartPlanet(client, id, place, why, kServerWaitMs,
                                                         [&](const ReceivedPacket_t& p) { KeepDungeon(p, dungeons[at]); });
            if (!landed[at])
                failed[at] = where + why;
        });
    }
    for (std::thread& landing : landings)
        landing.join();
    for (const std::string& why : failed)
        EXPECT_EQ(why, "") << "each player landed";
    ASSERT_FALSE(HasFailure());

    // The portal black boxes land at the content place and go to the dungeon whose portal lies
    // nearest: its ground, generated now, is laid out around it too. The landing there may lay
    // out a dungeon nearer still, which is then visited in turn.
    TestClient& walker = *clients[0];
    StationVisit::Aboard_t at = *landed[0];
    std::vector<SurfaceVisit::DungeonRecord_t> known;
    for (const auto& told : dungeons)
        known.insert(known.end(), told.begin(), told.end());
    std::set<std::array<double, 3>> visited;
    for (;;) {
        std::optional<std::array<double, 3>> nearest;
        for (const SurfaceVisit::DungeonRecord_t& d : known)
            if (d.sector == SurfaceVisit::kFixedStartSector && d.object == SurfaceVisit::kFixedStartObject &&
                (!nearest || std::hypot(d.portal[0] - landed[0]->at[0], d.portal[2] - landed[0]->at[2]) <
                                 std::hypot((*nearest)[0] - landed[0]->at[0], (*nearest)[2] - landed[0]->at[2])))
                nearest = d.portal;
        ASSERT_TRUE(nearest) << known.size() << " dungeon records, none of the start planet";
        if (!visited.insert(*nearest).second)
            break;
        std::string why;
        const auto keep = [&](const ReceivedPacket_t& p) { KeepDungeon(p, known); };
        const std::optional<StationVisit::Aboard_t> over = StationVisit::BeamTo(
            walker, at.sector, at.object, {(*nearest)[0], SurfaceVisit::kHighAbove, (*nearest)[2]}, why, kServerWaitMs, keep);
        ASSERT_TRUE(over) << "over the portal at " << (*nearest)[0] << ", " << (*nearest)[2] << ": " << why;
        const std::optional<StationVisit::Aboard_t> down = SurfaceVisit::Descend(walker, *over, why, kServerWaitMs, keep);
        ASSERT_TRUE(down) << "down to the portal at " << (*nearest)[0] << ", " << (*nearest)[2] << ": " << why;
        at = *down;
    }
    Stop(kPlanetStopLimit);
    ASSERT_FALSE(HasFailure());
    // Kept under a new name first, so that a black box never meets half a world.
    const fs::path partial = kept.string() + ".partial";
    fs::remove_all(partial);
    fs::create_directories(partial);
    fs::copy(dir / "saves", partial / "saves", fs::copy_options::recursive);
    fs::remove(partial / "saves" / "default" / "lock");
    ASSERT_TRUE(SurfaceVisit::WriteText(partial / "stamp", ::PreparedSurfaceWorld::Stamp()));
    std::error_code error;
    fs::rename(partial, kept, error);
    ASSERT_FALSE(error) << "the world kept at " << kept << ": " << error.message();
}

} // namespace prepared_surface_world
