#pragma once
// What an NPC corpse asks of the quests before it respawns: which of its quest objectives a
// player may still need it for, so that it does not keep such a player waiting for the respawn
// delay that grows with the players around it.
#include <cstdint>

class Player_t;

/// The quest definitions. Installed by the composition root; safe for concurrent calls.
class NpcKillObjectiveHost {
public:
    virtual ~NpcKillObjectiveHost() = default;
    /// Whether objective `objective` of generated quest `generatedId` counts a single kill;
    /// false when the generated quest, its definition or the objective does not exist.
    virtual bool IsSingleKillObjective(uint64_t generatedId, uint16_t objective) = 0;
};

/// A player's quests. Installed by the composition root; the caller holds the player's lock.
class NpcQuestNeedHost {
public:
    virtual ~NpcQuestNeedHost() = default;
    /// Whether the player accepted quest `generatedId`, it is open, objective `objective` is
    /// active for the player and its progress is below the amount it needs.
    virtual bool NeedsObjective(Player_t& player, uint64_t generatedId, uint16_t objective) = 0;
    /// Whether the player accepted quest `generatedId` and it is active.
    virtual bool HasActiveQuest(Player_t& player, uint64_t generatedId) = 0;
};
