#pragma once
// The client's notice that something of a scenario happened (client event 900), as the quest
// runtime hears it: the scenario objectives of the player's accepted quests look at the terrain
// instance the player is in.
#include "core/SharedPointer.h"

class Player_t;

/// Safe from any worker thread.
class ScenarioNoticeHost {
public:
    virtual ~ScenarioNoticeHost() = default;
    /// Offers the notice to every objective of the player's accepted quests with the player's
    /// current terrain instance; a visiting player's resulting changes go to its home server.
    /// Takes the player's lock; the caller holds none.
    virtual void ScenarioNotice(const SharedPointer<Player_t>& player) = 0;
};
