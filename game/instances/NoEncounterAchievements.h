#pragma once
// What an engagement's participants hear from the achievements until achievements can listen
// to an encounter's own events.
#include <string_view>
#include <vector>

#include "game/instances/EncounterRuntime.h"

/// Safe for concurrent use; every answer is fixed.
class NoEncounterAchievements final : public EncounterAchievementHost {
public:
    // Stand-in (subsystem 20): achievement objectives cannot yet listen to an encounter's defeat
    // event or its "EncounterUpdate" sub-event, so a participant brings no handlers and the
    // updates move nothing; waits for encounter events in the achievement objectives.
    std::vector<uint64_t> CollectHandlers(Player_t&, std::string_view) override { return {}; }
    void RaiseSubEvent(Player_t&, const std::vector<uint64_t>&, std::string_view, const ScriptCheck_t&) override {}
};
