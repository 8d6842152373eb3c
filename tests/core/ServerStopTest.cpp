/*
 * Checks the countdown texts, the stop state, the processor share and one real two-second
 * countdown. The texts and the share come from plain calls, but the stop state belongs to the
 * whole process, so the tests that change it use a fixture that resets it before and after. The
 * last test joins the parts: the scheduler hands texts to an announcer, and the end of the
 * countdown requests the stop.
 */
#include "core/Host.h"
#include "core/ServerStop.h"
#include "core/Settings.h"

#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

TEST(ServerStop, CountdownTexts) {
    struct Case { int64_t t; int32_t reason; const char* want; };
    // Only listed steps have a text; 65 or 90 gives an empty one. From 120 up the number is in
    // minutes, 240 / 60 = 4, and exactly 60 or 1 has a text of its own without a number. Reasons 1
    // and 2 both announce a restart.
    for (const Case& c : std::initializer_list<Case>{
             {3600, 2, "SERVER_RESTART_MP|t=60"}, {3300, 0, "SERVER_SHUTDOWN_MP|t=55"},
             {600, 1, "SERVER_RESTART_MP|t=10"},  {300, 0, "SERVER_SHUTDOWN_MP|t=5"},
             {240, 0, "SERVER_SHUTDOWN_MP|t=4"},  {180, 0, "SERVER_SHUTDOWN_MP|t=3"},
             {120, 0, "SERVER_SHUTDOWN_MP|t=2"},  {60, 0, "SERVER_SHUTDOWN_M"},
             {60, 1, "SERVER_RESTART_M"},          {30, 0, "SERVER_SHUTDOWN_SP|t=30"},
             {15, 0, "SERVER_SHUTDOWN_SP|t=15"},  {10, 2, "SERVER_RESTART_SP|t=10"},
             {5, 0, "SERVER_SHUTDOWN_SP|t=5"},    {2, 0, "SERVER_SHUTDOWN_SP|t=2"},
             {1, 0, "SERVER_SHUTDOWN_S"},          {1, 1, "SERVER_RESTART_S"},
             {0, 0, ""}, {65, 0, ""}, {90, 0, ""}, {3900, 0, ""}, {20, 0, ""}, {6, 0, ""}, {420, 0, ""}})
        EXPECT_EQ(ShutdownCountdownText(c.t, c.reason), c.want) << c.t << " reason " << c.reason;
}

TEST(ServerStop, SixtyFiveSecondCountdownAnnouncesTheDocumentedSteps) {
    std::vector<int64_t> announced;
    for (int64_t t = 65; t >= 0; --t)
        if (!ShutdownCountdownText(t, 0).empty()) announced.push_back(t);
    EXPECT_EQ(announced, (std::vector<int64_t>{60, 30, 15, 10, 5, 4, 3, 2, 1}));
}

namespace {

// Tests that request a stop or start a countdown, each from a running process without one.
class ServerStopState : public ::testing::Test {
protected:
    void SetUp() override { ResetStopState(); }
    void TearDown() override { ResetStopState(); }
};

} // namespace

TEST_F(ServerStopState, StopRequestsAndTheAutomaticUpdateFlag) {
    // Starts out true, so the false below can only come from the shutdown request.
    ServerSettings::AutomaticUpdate() = true;
    EXPECT_EQ(GetStopState(), STOP_STATE_RUNNING);
    RequestStop(STOP_REASON_UPDATE);
    EXPECT_EQ(GetStopState(), STOP_STATE_RESTART);
    EXPECT_TRUE(ServerSettings::AutomaticUpdate()) << "an update stop keeps the update";
    RequestStop(STOP_REASON_SHUTDOWN);
    EXPECT_EQ(GetStopState(), STOP_STATE_STOP);
    EXPECT_FALSE(ServerSettings::AutomaticUpdate());
    RequestStop(STOP_REASON_RESTART);
    EXPECT_EQ(GetStopState(), STOP_STATE_RESTART) << "a later request rewrites the state";
}

TEST(ServerStop, ProcessorShareLeavesTheHighestProcessorsFree) {
    struct Case { uint32_t processors; uint64_t occupied; uint32_t usable; uint64_t mask; };
    // For {8, 6}, 8 - 6 = 2 processors are usable and the mask has the top two of eight bits,
    // 0xC0. One always remains, even when the occupied count is so large that subtracting it would
    // wrap. With 64 processors the mask cannot be built by shifting 1 by 64, which is undefined.
    for (const Case& c : std::initializer_list<Case>{{8, 6, 2, 0xC0}, {8, 0, 8, 0xFF}, {8, 8, 1, 0x80},
                                                     {8, ~uint64_t(0), 1, 0x80}, {1, 5, 1, 0x1},
                                                     {64, 0, 64, ~uint64_t(0)}}) {
        const ProcessorShare share = ComputeProcessorShare(c.processors, c.occupied);
        EXPECT_EQ(share.usable, c.usable) << c.processors << "/" << c.occupied;
        EXPECT_EQ(share.affinityMask, c.mask) << c.processors << "/" << c.occupied;
    }
}

TEST_F(ServerStopState, CountdownAnnouncesOnTheSlowSchedulerThenStopsAndRunsOnlyOnce) {
    struct RecordingAnnouncer final : ShutdownAnnouncerHost {
        void AnnounceShutdown(const std::string& text) override {
            std::lock_guard guard(lock);
            texts.push_back(text);
        }
        std::mutex lock;
        std::vector<std::string> texts;
    } announcer;
    // Declared after the announcer, so it is destroyed first and the host never outlives its
    // target.
    const ScopedHost<ShutdownAnnouncerHost> host(announcer);
    std::mutex& lock = announcer.lock;
    std::vector<std::string>& texts = announcer.texts;
    TickEventScheduler::CreateSchedulers({});
    ASSERT_TRUE(StartShutdownCountdown(2, STOP_REASON_RESTART));
    EXPECT_TRUE(StartShutdownCountdown(0, STOP_REASON_SHUTDOWN)) << "ignored while a countdown exists";
    // Waits at most 300 * 50 ms = 15 seconds, so a countdown that never ends fails the test
    // instead of hanging it.
    for (int i = 0; i < 300 && GetStopState() == STOP_STATE_RUNNING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Ends the schedulers while the announcer they call is still alive.
    TickEventScheduler::DestroySchedulers();
    EXPECT_EQ(GetStopState(), STOP_STATE_RESTART) << "the first countdown's reason decides";
    std::lock_guard guard(lock);
    EXPECT_EQ(texts, (std::vector<std::string>{"SERVER_RESTART_SP|t=2", "SERVER_RESTART_S"}));
}
