// The setup of the black boxes on the fixed start planet's surface (they run after it, see
// PlanetSurfaceTimeouts.cmake): creative players of the real server, over TLS, land at the
// places of PreparedSurfaceWorld::kPlaces all at once, one each, so that the big chunks there go
// through every generation step on the server's workers together (the chunks the black boxes
// ask for around those places lie in the same big chunks). The server stops cleanly and its
// saved world is kept for the black boxes to start from.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/PreparedSurfaceWorld.h"
#include "tests/support/RunningServerTest.h"
#include "tests/support/SurfaceVisit.h"

namespace prepared_surface_world {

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
    // A new character for each place, all at once: from aboard its ship it asks for the place's
    // chunk until it answers (the big chunks there are generated meanwhile), then beams over it
    // and lands.
    constexpr size_t kCount = ::PreparedSurfaceWorld::kPlaces.size();
    std::vector<std::string> failed(kCount);
    std::vector<std::thread> landings;
    for (size_t at = 0; at < kCount; ++at)
        landings.emplace_back([this, at, &failed] {
            const std::array<double, 2>& place = ::PreparedSurfaceWorld::kPlaces[at];
            const std::string where = std::to_string(place[0]) + ", " + std::to_string(place[1]) + ": ";
            TestClient client;
            if (!client.Connect(port))
                return void(failed[at] = where + "no connection");
            const std::string name = "Pathfinder" + std::string(1, char('A' + at));
            const uint64_t id = LogInAndCreate(client, name, name);
            if (id == 0)
                return void(failed[at] = where + "no character");
            std::string why;
            const auto ignore = [](const ReceivedPacket_t&) {};
            if (!SurfaceVisit::LandOnStartPlanet(client, id, place, why, kServerWaitMs, ignore))
                failed[at] = where + why;
        });
    for (std::thread& landing : landings)
        landing.join();
    for (const std::string& why : failed)
        EXPECT_EQ(why, "") << "each player landed";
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
