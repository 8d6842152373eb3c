#include "core/GlobalObjects.h"

#include <cassert>

namespace GlobalLocks {

constinit std::array<SharedMutex, 256> players;
constinit std::array<SharedMutex, 128> npcs;
constinit std::array<SharedMutex, 128> npcTargeting;
constinit std::array<SharedMutex, 128> vehicles;
constinit std::array<SharedMutex, 128> spaceShips;
constinit std::array<SharedMutex, 128> droppedItems;
constinit std::array<SharedMutex, 128> terrainEffects;
constinit std::array<MUTEX, 64> parties;
constinit std::array<MUTEX, 64> terrainInstances;
constinit std::array<SharedMutex, 64> sectors;
constinit SharedMutex defaultEntity;

bool HoldsPlayerLock() {
    for (const SharedMutex& entry : players)
        if (entry.IsHeldByCurrentThread())
            return true;
    return false;
}

void AssertNoPlayerLockHeld() {
    assert(!HoldsPlayerLock() && "a player's lock is held where a chunk lock may be waited for");
}

} // namespace GlobalLocks
