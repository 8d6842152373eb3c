#include "game/scriptapi/TickEventLua.h"

#include <map>

#include "core/Mutex.h"

#include "platform/Clock.h"
#include "scripting/LuaPluginManager.h"

namespace {

// Live events per plugin. Taken only around a counter, never while a script runs.
MUTEX liveLock;
std::map<uint64_t, uint32_t> live GUARDED_BY(liveLock);

uint64_t XorShift(uint64_t x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

} // namespace

SharedPointer<TickEventLua> TickEventLua::Make(int32_t remainingRuns, int32_t intervalMs, std::string function,
                                               uint64_t pluginId) {
    {
        LOCK hold(liveLock);
        uint32_t& count = live[pluginId];
        if (count >= kMaxLivePerPlugin)
            return {};
        ++count;
    }
    return SharedPointer<TickEventLua>(new TickEventLua(remainingRuns, intervalMs, std::move(function), pluginId));
}

TickEventLua::TickEventLua(int32_t remainingRuns, int32_t intervalMs, std::string f, uint64_t id)
    : TickEvent(remainingRuns, EFirstRun::AfterInterval, intervalMs < kMinIntervalMs ? kMinIntervalMs : intervalMs),
      function(std::move(f)), pluginId(id) {}

TickEventLua::~TickEventLua() { Release(); }

void TickEventLua::Release() {
    if (released_.exchange(true))
        return;
    LOCK hold(liveLock);
    auto found = live.find(pluginId);
    if (found != live.end() && --found->second == 0)
        live.erase(found);
}

uint32_t TickEventLua::LiveCount(uint64_t pluginId) {
    LOCK hold(liveLock);
    auto found = live.find(pluginId);
    return found == live.end() ? 0 : found->second;
}

void TickEventLua::DoTickAction() {
    const uint64_t seed = XorShift(uint64_t(platform::QueryPerformanceCounter()));
    const auto [id, name] = LuaPluginManager::ParseFunctionName(function, pluginId);
    LuaPlugin* plugin = LuaPluginManager::ForThisThread().FindPlugin(id);
    // CallPluginFunction commits the context and runs its after-actions; a global that is no
    // function, or a script error, fails the call and ends the event.
    if (!plugin || !plugin->CallPluginFunction(name, seed, due))
        Finish();
    // The scheduler keeps an ended event until its bucket is replaced, which may take long on a
    // quiet server: the place is free as soon as the last run is over.
    if (remainingRuns == 0 || IsFinished())
        Release();
}
