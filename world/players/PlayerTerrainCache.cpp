// The terrains a player keeps (its terrain cache) and where what carries it places it in the
// universe.
#include "world/players/PlayerTerrainCache.h"

#include <iterator>
#include <vector>

#include "core/Host.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainPresence.h"
#include "world/players/Player.h"

namespace {
// The values of a position record's locationKind that GetVehicleTransform tells apart; any other
// value is treated like the free one.
constexpr uint32_t kLocationFree = 0;
constexpr uint32_t kLocationAboardShip = 1;
constexpr uint32_t kLocationAtObject = 2;
// The vehicle states that give a rider a placement. In any other state the player's own location
// kind decides.
constexpr uint32_t kVehicleStanding = 0;
constexpr uint32_t kVehicleInSpace = 2;

// A placement with a zero position, for cases where no exact position is given; `valid` and the
// location carry the answer.
PlayerPlacement_t UnplacedAtOrigin(bool valid, const SpaceLocationKey& location = kFreeSpaceLocationKey) {
    return {valid, UniversePositionHighPrecision_t::FromVECTOR3({0, 0, 0}), location};
}
} // namespace

// Looks at the terrain the player stands on first, as it need not be in the cache. A cached entry
// counts only if its terrain still reports the location asked for. Takes no lock itself:
// GetTerrainAt calls it under the player's.
SharedPointer<Terrain> Player_t::FindCachedTerrain(const SpaceLocationKey& location) const {
    if (const SharedPointer<Terrain>& current = positionRecord->terrain; current && TerrainGeometry::LocationOf(*current) == location)
        return current;
    auto cached = movement.terrainCache.find(location);
    if (cached != movement.terrainCache.end() && cached->second && TerrainGeometry::LocationOf(*cached->second) == location)
        return cached->second;
    return {};
}

SharedPointer<Terrain> GetTerrainAt(const SharedPointer<Player_t>& player, const SpaceLocationKey& location) {
    if (!player)
        return {};
    {
        // Shared is enough for the lookup, and the block ends before the load so that the lock is
        // released.
        SHAREDLOCK guard(player->GetMutex());
        if (SharedPointer<Terrain> found = player->FindCachedTerrain(location))
            return found;
    }
    // Loaded without the player's lock: loading may generate and read files for a long time.
    // Two callers may load the same terrain; the second finds it cached below.
    SharedPointer<Terrain> loaded = Host<PlayerUniverseHost>::Get().LoadTerrainAt(location);
    // A terrain reporting another location is refused, as it would be filed under a key that
    // FindCachedTerrain then rejects.
    if (!loaded || TerrainGeometry::LocationOf(*loaded) != location)
        return {};
    // The player holds it from elsewhere until it steps onto it.
    TerrainPresence::MarkPlayerLeaving(loaded, player);
    LOCK guard(player->GetMutex());
    // Another caller may have filed its terrain during the load. The first one filed wins and this
    // one is dropped, so both callers get the same terrain.
    if (SharedPointer<Terrain> found = player->FindCachedTerrain(location))
        return found;
    // Assignment, not insertion, so that an empty or outdated entry under this key is replaced.
    // The views kept for the old entry go with it.
    player->movement.terrainCache[location] = loaded;
    player->terrainState.cachedTerrainViews.erase(location);
    return loaded;
}

uint64_t GetRiddenVehicleId(const Player_t& player) {
    player.GetMutex().AssertHeld();
    return player.positionRecord->vehicleId;
}

// Changes only the player's side; the seat in the vehicle itself is freed through
// PlayerVehicleHost::RemoveRider.
void LeaveVehicleSeat(Player_t& player) {
    player.GetMutex().AssertHeld();
    player.SetInteractionObject(Player_t::kNone, 0);
    player.positionRecord->vehicleId = Player_t::kNone;
}

SharedPointer<PlayerShip> GetBoardedShip(const Player_t& player) {
    player.GetMutex().AssertHeld();
    return player.positionRecord->ship;
}

SpaceLocationKey GetSpaceLocation(const Player_t& player) {
    player.GetMutex().AssertHeld();
    return player.positionRecord->spaceLocation;
}

bool UsesStatusDisplay(const Player_t& player) {
    player.GetMutex().AssertHeld();
    // The position with -1 in all four fields means no display; a difference in any one field
    // counts as using it.
    return player.movement.secondModelPosition != TerrainModelPosition_t{-1, -1, -1, -1};
}

// Empties the terrain cache except for `keep`, in two steps: entries are collected under the
// player's lock, then the player is removed from those terrains without it.
void Player_t::ReleaseTerrains(const SharedPointer<Player_t>& player, const SharedPointer<Terrain>& keep) {
    std::vector<SharedPointer<Terrain>> released;
    {
        LOCK lock(player->GetMutex());
        const SharedPointer<Terrain>& current = player->positionRecord->terrain;
        auto& cache = player->movement.terrainCache;
        bool keepCached = false;
        for (auto& [location, terrain] : cache) {
            // The current terrain is not released, since the player still stands on it. Its cache
            // entry is erased below all the same, because the position record holds it. This also
            // applies when `keep` is the current terrain.
            if (!terrain || terrain == current)
                continue;
            if (terrain == keep)
                keepCached = true;
            else
                released.push_back(std::move(terrain));
        }
        // The terrain to keep stays filed under its own location; everything else goes.
        std::erase_if(cache, [&](const auto& entry) { return !keepCached || !keep || entry.second != keep; });
        // Views are kept only for locations still in the cache, so none outlives its terrain's
        // entry.
        auto& views = player->terrainState.cachedTerrainViews;
        for (auto view = views.begin(); view != views.end();)
            view = cache.contains(view->first) ? std::next(view) : views.erase(view);
    }
    // Leaving a terrain takes its locks: never under the player's.
    for (const SharedPointer<Terrain>& terrain : released)
        TerrainPresence::RemovePlayer(terrain, player);
}

// Finds where the player is in the universe, by what carries it: a vehicle with a placement comes
// first, then the location kind of the position record.
Player_t::VehicleTransform_t Player_t::GetVehicleTransform() const {
    const PlayerPosition_t& where = *positionRecord;
    if (where.vehicleId != kNone) {
        // A vehicle that no longer exists, or is in another state, does not end the search: the
        // switch below answers instead.
        if (std::optional<VehiclePlacement_t> vehicle = Host<PlayerVehicleHost>::Get().FindVehicle(where.vehicleId)) {
            if (vehicle->state == kVehicleStanding)
                return {true, vehicle->position, vehicle->location};
            // In space the vehicle's own location is ignored and the free-space key is reported.
            if (vehicle->state == kVehicleInSpace)
                return {true, vehicle->position, kFreeSpaceLocationKey};
        }
    }
    switch (where.locationKind) {
    case kLocationFree:
        return UnplacedAtOrigin(false);
    case kLocationAtObject:
        return UnplacedAtOrigin(true, where.spaceLocation);
    case kLocationAboardShip: {
        // Aboard without a ship object still counts as placed, at the origin of free space.
        if (!where.ship)
            return UnplacedAtOrigin(true);
        const PlayerShip& ship = *where.ship;
        LOCK shipGuard(ship.GetMutex());
        // Only the end of the course is compared, so a course yet to start counts too. For a
        // window of 1000 to 5000, the player is unplaced at 500 and at 5000, and takes the ship's
        // place from 5001.
        const uint64_t now = Host<PlayerUniverseHost>::Get().GetUniverseTimeMs();
        // A ship on its course (or about to start it) carries the player through no location.
        if (std::optional<std::pair<uint64_t, uint64_t>> course = ship.GetCourseWindow(); course && now <= course->second)
            return UnplacedAtOrigin(false);
        return {true, ship.GetUniversePosition(), ship.GetLocationKey()};
    }
    default:
        return UnplacedAtOrigin(false);
    }
}
