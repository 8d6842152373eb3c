#include "core/ServerStop.h"

#include "core/Host.h"
#include "core/Mutex.h"
#include "core/Settings.h"

#include <algorithm>
#include <atomic>

namespace {

struct StopState {
    std::atomic<int32_t> state{STOP_STATE_RUNNING};
    MUTEX countdownLock;
    SharedPointer<TickEvent> countdown GUARDED_BY(countdownLock); // once set, emptied only by ResetStopState
};
StopState& StopStateOfServer() {
    static StopState s;
    return s;
}

} // namespace

int32_t GetStopState() { return StopStateOfServer().state.load(); }

void RequestStop(int32_t reason) {
    if (reason != STOP_REASON_UPDATE) ServerSettings::AutomaticUpdate().exchange(false);
    StopStateOfServer().state.exchange(reason == STOP_REASON_SHUTDOWN ? STOP_STATE_STOP : STOP_STATE_RESTART);
}

void ResetStopState() {
    StopState& s = StopStateOfServer();
    {
        LOCK guard(s.countdownLock);
        s.countdown = SharedPointer<TickEvent>();
    }
    s.state.exchange(STOP_STATE_RUNNING);
}

std::string ShutdownCountdownText(int64_t t, int32_t reason) {
    const std::string word = reason == STOP_REASON_SHUTDOWN ? "SERVER_SHUTDOWN_" : "SERVER_RESTART_";
    if (t == 120 || t == 180 || t == 240 || (t >= 300 && t <= 3600 && t % 300 == 0))
        return word + "MP|t=" + std::to_string(t / 60);
    if (t == 60) return word + "M";
    if (t == 30 || t == 15 || t == 10 || (t >= 2 && t <= 5)) return word + "SP|t=" + std::to_string(t);
    if (t == 1) return word + "S";
    return {};
}

void TickEventShutdown::DoTickAction() {
    // The scheduler has already counted this run: the runs left are the seconds left.
    const std::string text = ShutdownCountdownText(remainingRuns, reason);
    if (!text.empty()) Host<ShutdownAnnouncerHost>::Get().AnnounceShutdown(text);
}

void TickEventShutdown::Cancel() { RequestStop(reason); }

bool StartShutdownCountdown(uint32_t seconds, int32_t reason) {
    StopState& s = StopStateOfServer();
    LOCK guard(s.countdownLock);
    if (!s.countdown) {
        const int32_t runs = int32_t(std::min<uint32_t>(seconds, 2147483646u)) + 1;
        s.countdown = SharedPointer<TickEvent>(new TickEventShutdown(runs, reason));
        const TIME now = TIME::Now();
        TickEventScheduler::AddTickEventDelayed(s.countdown, SCHEDULER_SLOW, &now, 0);
    }
    return true;
}

ProcessorShare ComputeProcessorShare(uint32_t processors, uint64_t occupied) {
    const uint32_t p = std::max<uint32_t>(processors, 1);
    const uint32_t c = uint32_t(std::min<uint64_t>(occupied, p - 1));
    ProcessorShare share;
    share.usable = p - c;
    for (uint32_t bit = c; bit < p; ++bit) share.affinityMask |= uint64_t(1) << (bit % 64);
    return share;
}
