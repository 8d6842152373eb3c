#pragma once
// What the scenario start request (type 95) asks of the quest runtime.
#include <cstdint>

#include "core/SharedPointer.h"

class Player_t;

/// Installed by InstallQuests; safe for concurrent use from any worker thread.
class ScenarioStartHost {
public:
    virtual ~ScenarioStartHost() = default;
    /// The player's request to enter the scenario of objective `objectiveIndex` of its accepted
    /// generated quest `questId`: checks, the choice and record of the run, the entry with the
    /// progress answer, the move into the run and the played character. Refusals answer 2000,
    /// 1800 or 1801; the other ends are silent. Takes the player's lock itself; the caller holds
    /// none.
    virtual void StartScenario(const SharedPointer<Player_t>& player, uint64_t questId, uint16_t objectiveIndex) = 0;
};
