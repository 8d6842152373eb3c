#pragma once
// The scenario tick of a terrain instance: the run's stages advance through the actions of its
// objective (ScenarioActions.h), its players hear of every change, the actions' texts are spoken
// on time, the objective completes for every player inside, and the scenario's "Server" script
// handler is called every tick.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"

class Lockable;
class ScenarioActionBase;
class ScenarioObjectiveBase;
class TerrainInstance;

/// How the tick calls a scenario's "Server" handler. Installed by InstallInstances; safe for
/// concurrent use.
class ScenarioScriptHost {
public:
    virtual ~ScenarioScriptHost() = default;
    /// Calls the objective's "Server" handler in the calling thread's plugins with the run's
    /// scenario handle and `scenarioTime`; nothing when the plugin or function is missing. The
    /// caller holds no lock.
    virtual void CallServerHandler(const SharedPointer<TerrainInstance>& instance,
                                   const ScenarioObjectiveBase& objective, uint64_t scenarioTime) = 0;
};

/// The calling thread's plugins, with the scenario handle of the run (Lua::ScenarioInfoObject).
class ScenarioServerHandler final : public ScenarioScriptHost {
public:
    void CallServerHandler(const SharedPointer<TerrainInstance>& instance, const ScenarioObjectiveBase& objective,
                           uint64_t scenarioTime) override;
};

namespace ScenarioTick {

/// The clock step of one tick, milliseconds.
inline constexpr uint64_t kTickMs = 50;

/// One scenario tick of `instance`, whose stripe the caller holds in `stripe`: the clock moves
/// 50 ms; with the objective resolved (ScenarioActionsHost::FindScenario) the current stage's
/// actions tick and start, a finished stage makes way for the next in the same tick, and the
/// last one completes the objective for every player inside (each leaves the run and loses its
/// records). The stripe is released before the "Server" handler runs and is not held on
/// return, except when the objective does not resolve.
void DoScenarioTick(const SharedPointer<TerrainInstance>& instance, Lockable& stripe);

/// A text an action scheduled when it started, with what the timed event needs to find its run
/// and its action again.
struct PendingText_t {
    uint64_t instanceId = 0;
    std::string speaker;
    std::string textId;
    uint64_t speakerIndex = 0;
    uint32_t speakerKind = 0;
    uint32_t mode = 0;
    uint64_t questDefinitionId = 0;
    uint64_t stage = 0;
    uint64_t actionKey = 0;
    const ScenarioActionBase* action = nullptr;
    /// Set once the action's state is stored; shared by the action's texts and the tick.
    std::shared_ptr<std::atomic<bool>> started;
};

/// The text key of a scenario line: "Quest.<definition id>.Text.<text id>".
std::string TextKey(uint64_t questDefinitionId, std::string_view textId);

/// Speaks a pending text to the run's players by its speaker. False when there was nothing to
/// speak for (the run has no such stage or action any more, its state silences it, or the
/// speaker is missing); true when it ran to its end, also when the index named no speaker.
/// Takes the run's stripe; any thread.
bool SendScenarioText(const PendingText_t& text);

/// How a started action's texts are filed: `delayMs` after now. The default files a one-run
/// event on the fast scheduler; tests set their own (an empty function restores the default).
using TextScheduler_t = std::function<void(std::shared_ptr<const PendingText_t> text, uint32_t delayMs)>;
void SetTextScheduler(TextScheduler_t scheduler);

} // namespace ScenarioTick
