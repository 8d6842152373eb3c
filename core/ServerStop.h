#pragma once
#include "core/TickEvent.h"

#include <cstdint>
#include <functional>
#include <string>

/// What the process does when its main loop ends.
enum EStopState : int32_t {
    STOP_STATE_RUNNING = 0,
    STOP_STATE_STOP = 1,
    STOP_STATE_RESTART = 2, ///< stop, then start the updater program with "--restart"
};

/// Why a stop was requested.
enum EStopReason : int32_t {
    STOP_REASON_SHUTDOWN = 0,
    STOP_REASON_RESTART = 1,
    STOP_REASON_UPDATE = 2,
};

/// The current stop state (atomic; any thread).
int32_t GetStopState();

/// Requests a stop: unless `reason` is an update, automatic update is switched off; the stop
/// state becomes STOP for a shutdown and RESTART otherwise. Any thread; later requests only
/// rewrite the state.
void RequestStop(int32_t reason);

/// Back to a running process with no countdown, as at process start. For tests,
/// each of which starts from a fresh stop state; not while a countdown is filed in a running
/// scheduler.
void ResetStopState();

/// The announcement of a countdown with `t` seconds left, a message key for the client, or an
/// empty text when nothing is announced at `t`.
std::string ShutdownCountdownText(int64_t t, int32_t reason);

/// The one-second tick of a shutdown countdown: announces the time left and, when its runs
/// are used up, requests the stop.
class TickEventShutdown : public TickEvent {
public:
    TickEventShutdown(int32_t runs, int32_t reason) : TickEvent(runs, EFirstRun::AtOnce, 1000), reason(reason) {}
    void DoTickAction() override;
    /// Requests the stop with the countdown's reason.
    void Cancel() override;
    int32_t GetType() const override { return TICKEVENT_SHUTDOWN; }

    const int32_t reason;
};

/// Starts the one countdown of the process: the stop comes `seconds` seconds from now, with
/// announcements on the way; it runs on the slow scheduler. While a countdown exists (also after
/// it ended) further requests change nothing. Always returns true.
bool StartShutdownCountdown(uint32_t seconds, int32_t reason);

/// The host that tells every online player a countdown text (the players live above this
/// library). Start-up installs it (server/Wiring.cpp); its calls come from the slow scheduler.
class ShutdownAnnouncerHost {
public:
    virtual ~ShutdownAnnouncerHost() = default;
    /// Sends `text` ("SERVER_SHUTDOWN_..." or "SERVER_RESTART_...") to every online player.
    virtual void AnnounceShutdown(const std::string& text) = 0;
};

/// The processors reduced performance leaves the server when other server processes on the
/// machine occupy `occupied` of `processors`: it keeps at least one, the highest-numbered.
struct ProcessorShare {
    uint32_t usable = 0;
    uint64_t affinityMask = 0; ///< bit i = processor i (positions modulo 64)
};
ProcessorShare ComputeProcessorShare(uint32_t processors, uint64_t occupied);
