#pragma once
// The universe as the players' terrain cache and placement reach it (installed at start-up).
#include "world/players/PlayerAchievements.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerTerrainCache.h"

class UniverseForPlayers final : public PlayerUniverseHost {
public:
    /// A sector object's terrain, loading the sector and the terrain when they are not; empty
    /// for an index past the sector's objects, an object without a terrain or a ship's location.
    SharedPointer<Terrain> LoadTerrainAt(const SpaceLocationKey& location) override;
    uint64_t GetUniverseTimeMs() const override;
    void MovePlayer(const PlayerPlacement_t& from, const PlayerPlacement_t& to,
                    const SharedPointer<Player_t>& player) override;
    void AddPlayer(const PlayerPlacement_t& at, const SharedPointer<Player_t>& player) override;
    void RemovePlayer(const SharedPointer<Player_t>& player) override;
};

/// The start planets of arriving visitors: Universe::GetStartPlanet over the current planet-type
/// set. Keeps no state.
class UniverseStartPlanets final : public StartPlanetHost {
public:
    std::optional<Database::StartPlace_t> FindStartPlanet(const std::unordered_set<uint64_t>& planetTypeIds) override;
};

/// The type of a visited planet or station, read from its sector (generated when not in memory).
/// Keeps no state.
class UniverseVisitedObjects final : public AchievementVisitHost {
public:
    std::optional<uint64_t> VisitedObjectType(const SpaceLocationKey& location, EVisitedObject kind) override;
};
