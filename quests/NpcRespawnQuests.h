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

// Stand-in (subsystem 23): no quest definitions or generated quests are loaded yet, so no
// objective counts a single kill; waits for the quest definitions.
class NoNpcKillObjectives final : public NpcKillObjectiveHost {
public:
    bool IsSingleKillObjective(uint64_t, uint16_t) override { return false; }
};

// Stand-in (subsystem 24): players keep the accepted quests of their record, but not yet the
// local quest source id that keys this server's quests among them nor the objectives' progress
// rules, so no player needs a corpse for a quest; waits for the quest runtime.
class NoNpcQuestNeeds final : public NpcQuestNeedHost {
public:
    bool NeedsObjective(Player_t&, uint64_t, uint16_t) override { return false; }
    bool HasActiveQuest(Player_t&, uint64_t) override { return false; }
};
