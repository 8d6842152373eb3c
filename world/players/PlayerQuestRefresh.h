#pragma once
// The client's copy of the character's quests, refreshed when their phases change.
#include "world/players/PlayerHandle.h"

/// Runs Player_t::UpdateQuestPhases once when a quest-phase change waits for it
/// (`presence.phaseUpdatePending`, then cleared); nothing otherwise. The caller holds the
/// player's lock (checked when it runs: the class is only declared here).
void UpdatePendingQuestPhases(const SharedPointer<Player_t>& player);
