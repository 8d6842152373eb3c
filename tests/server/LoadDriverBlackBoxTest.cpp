// The load driver on the real server: a handful of players from their own loopback addresses
// arrive, enter the world, load their chunk, move, chat and invite, and every one gets answers.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "database/engine/DatabaseTransaction.h"
#include "database/schema/Database.h"
#include "database/tables/WorldTables.h"
#include "tests/support/RunningServerTest.h"
#include "tools/LoadDriver.h"

namespace load_driver_black_box {
namespace {

/// The bound the README gives a stop with players in their ships (its "Running the server").
constexpr std::chrono::seconds kStopWithPlayersLimit{30};

class LoadDriverBlackBox : public RunningServerTest {
protected:
    LoadDriverBlackBox() : RunningServerTest("tessaroth-load-") {}
};

TEST_F(LoadDriverBlackBox, EveryPlayerEntersAndIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(Start());
    tools::LoadOptions_t options;
    options.port = port;
    options.serverPid = server->Pid();
    options.worldFolder = (dir / "saves").string();
    options.players = 4;
    options.threads = 2;
    options.arrivalSeconds = 1;
    options.movingSeconds = 5;
    options.movingAfterEntry = true; // entering takes long under the sanitizers
    options.answerWaitMs = kServerWaitMs;
    const tools::LoadReport_t report = tools::RunLoad(options);
    std::string failures;
    for (const std::string& f : report.failures)
        failures += f + "\n";
    EXPECT_EQ(report.entered, 4u) << failures;
    EXPECT_EQ(report.failed, 0u);
    EXPECT_EQ(report.login.count, 4u);
    EXPECT_EQ(report.worldEntry.count, 4u);
    EXPECT_EQ(report.chunk.count, 4u);
    // How many of them have a probe answered within the few seconds depends on the machine's load.
    EXPECT_EQ(report.moving, 4u) << "every player's position reports were answered";
    EXPECT_GT(report.moveAnswer.count, 0u);
    EXPECT_GT(report.reportsSent, 0u);
    EXPECT_GT(report.chatHeard, 0u);
    EXPECT_GT(report.partyChanges, 0u) << "the invitations reached the players";
    EXPECT_GT(report.server.threads, 0u);
    EXPECT_GT(report.server.rssBytes, 0u);
    EXPECT_GT(report.serverCoresMoving, 0.0);

    const std::string json = tools::FormatLoadJson(report);
    EXPECT_EQ(json.find('\n'), std::string::npos);
    EXPECT_NE(json.find("\"entered\":4,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"move_answer\":{\"count\":"), std::string::npos) << json;
}

/// Players in their ships when the server is told to stop: it ends within the bound the README
/// gives, and the next start finds every one of them saved by that stop.
TEST_F(LoadDriverBlackBox, StopWithPlayersConnectedSavesThemAllWithinTheBound) {
    constexpr uint32_t kPlayers = 8;
    ASSERT_NO_FATAL_FAILURE(Start());
    tools::LoadOptions_t options;
    options.port = port;
    options.serverPid = server->Pid();
    options.players = kPlayers;
    options.threads = 2;
    options.arrivalSeconds = 1;
    options.movingSeconds = 1;
    options.movingAfterEntry = true;
    options.reportsPerSecond = 2;
    options.answerWaitMs = kServerWaitMs;
    uint64_t askedAt = 0;
    int exitCode = -1;
    options.whileConnected = [&] {
        askedAt = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_TRUE(platform::RequestProcessStop(server->Pid()));
        exitCode = server->Wait(kStopWithPlayersLimit);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    };
    const tools::LoadReport_t report = tools::RunLoad(options);
    std::string failures;
    for (const std::string& f : report.failures)
        failures += f + "\n";
    ASSERT_EQ(report.entered, kPlayers) << failures;
    ASSERT_EQ(exitCode, 0) << "stopped within " << kStopWithPlayersLimit.count() << " s, cleanly\n" << Logs();
    server.reset();

    namespace Players = Database::Columns::Players;
    std::map<std::string, uint64_t> savedAt;
    {
        Database::WorldTables_t tables;
        std::string error;
        ASSERT_TRUE(Database::Initialize(tables, (dir / "saves" / "default").string() + "/", nullptr, error)) << error;
        DatabaseTransaction read;
        for (const auto* row : tables.players->FindRows<>(read))
            savedAt[std::get<Players::Name>(row->columns).GetText()] = std::get<Players::LastSaveTime>(row->columns);
    }
    for (uint32_t n = 0; n < kPlayers; ++n) {
        const std::string name = options.namePrefix + std::to_string(n);
        ASSERT_TRUE(savedAt.contains(name)) << name;
        // A character made and never saved in the world holds all ones; a save before the stop
        // an earlier time.
        EXPECT_GE(savedAt[name], askedAt) << name;
        EXPECT_NE(savedAt[name], ~uint64_t(0)) << name;
    }
}

TEST(LoadDriver, PlayersComeFromTheirOwnLoopbackAddresses) {
    struct Case {
        uint32_t n;
        const char* address;
    };
    for (const Case& c : {Case{0, "127.2.1.1"}, Case{253, "127.2.1.254"}, Case{254, "127.2.2.1"},
                          Case{254 * 254, "127.3.1.1"}})
        EXPECT_EQ(tools::PlayerAddress(c.n), c.address) << c.n;
}

} // namespace

}  // namespace load_driver_black_box
