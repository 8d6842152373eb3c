#pragma once
#include "terrain/TerrainHosts.h"
#include "terrain/objects/EncounterHooks.h"

// Stand-in (subsystem 26): no terrain instance is live, so every chunk belongs to the open
// world's rules; waits for the terrain instances.
class NoTerrainInstances final : public TerrainInstanceHost {
public:
    std::optional<TerrainInstanceInfo_t> GetInstance(uint64_t) const override { return std::nullopt; }
};

// Stand-in (subsystem 26): no terrain instance is live, so none has players to forget; waits for
// the terrain instances and their player sets.
class NoInstancePlayers final : public InstancePlayersHost {
public:
    void RemoveInstancePlayer(uint64_t, uint64_t) override {}
};

// Stand-in (subsystem 26): no terrain instance is live, so no dungeon run has encounters or
// participants and encounter hooks return at once; waits for the terrain instances with their
// encounter records, players and allied NPCs.
class NoEncounterInstances final : public EncounterInstanceHost {
public:
    uint64_t GetEncounterCount(const SharedPointer<TerrainInstance>&) override { return 0; }
    Participants_t CopyParticipants(const SharedPointer<TerrainInstance>&) override { return {}; }
};
