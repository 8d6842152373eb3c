// The load driver on the real server: a handful of players from their own loopback addresses
// arrive, enter the world, load their chunk, move, chat and invite, and every one gets answers.
#include <gtest/gtest.h>

#include "tests/support/RunningServerTest.h"
#include "tools/LoadDriver.h"

namespace {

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
    EXPECT_GE(report.moving, 1u) << "position reports were answered";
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
