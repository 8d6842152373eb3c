/*
 * Picks the lock stripe for an instance id and works out a run's free places and whether a party
 * may enter.
 */
#include "terrain/instances/TerrainInstance.h"

#include <array>

#include "core/Mutex.h"

MUTEX& TerrainInstance::GetMutex(uint64_t id) {
    static std::array<MUTEX, 64> stripes;
    return stripes[id & 63];
}

uint64_t TerrainInstance::GetFreePlaces() const {
    if (placeCount > kFullGroup || noFollowers)
        return 0;
    return placeCount > players.size() ? placeCount - players.size() : 0;
}

bool TerrainInstance::Admits(uint64_t partyId) const {
    if (players.size() >= maxPlayers)
        return false;
    // An occupied run without a party admits nobody.
    return players.empty() || (partyID != kNoParty && partyID == partyId);
}
