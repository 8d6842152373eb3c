#pragma once
// The timed event that calls a plugin's own function at a fixed interval (DoInInterval).
#include <atomic>
#include <cstdint>
#include <string>

#include "core/TickEvent.h"

/// Calls a script function on a thread of the fast scheduler, with that thread's plugin states,
/// once per interval until its runs are used up or a run finds no plugin or no function, or the
/// function fails. Each plugin holds at most kMaxLivePerPlugin of them at a time: an event counts
/// from its creation until its last run, or until it is destroyed unrun. Held by SharedPointer;
/// run by one scheduler thread at a time.
class TickEventLua final : public TickEvent {
public:
    static constexpr uint32_t kMaxLivePerPlugin = 1024;
    /// Shorter intervals are raised to this: a script on the scheduler that NPC ticks share must
    /// not run every bucket.
    static constexpr int32_t kMinIntervalMs = 50;

    /// Reserves one of the plugin's places; empty (nothing made) when it holds the maximum.
    static SharedPointer<TickEventLua> Make(int32_t remainingRuns, int32_t intervalMs, std::string function,
                                            uint64_t pluginId);
    ~TickEventLua() override;

    void Cancel() override {}
    /// Resolves the function in this thread's loaded plugins and calls it in a context of its
    /// own whose call time is the due time; commits it and runs its after-actions.
    void DoTickAction() override;
    int32_t GetType() const override { return TICKEVENT_LUA; }

    /// The plugin's live events now.
    static uint32_t LiveCount(uint64_t pluginId);

    const std::string function;
    const uint64_t pluginId;

private:
    // Gives the plugin's place back, once.
    void Release();
    std::atomic<bool> released_{false};

    TickEventLua(int32_t remainingRuns, int32_t intervalMs, std::string function, uint64_t pluginId);
};
