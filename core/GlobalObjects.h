#pragma once
#include "core/Mutex.h"

#include <array>
#include <cstdint>

// The shared lock stripes of objects that carry no lock of their own. Each table is one
// process-wide instance, constant-initialised before any code runs. An object's entry is
// chosen by the low bits of its 32-bit key, so objects whose keys share those bits share a lock.
// Lock order: a player's entry before the locks of the objects it touches; the database lock is
// always taken last. Players and terrains: a terrain's chunk locks (terrain/Terrain.h) come before
// every player's entry. The NPC tick and the chunk answers hold chunk stripes while they take
// players' locks, so a thread that holds a player's entry never waits for a chunk stripe (it may
// try one with timeout 0), and it lets the entry go before it saves or retires another player.
// Two players' entries are held together only through a multi-lock: players share entries by
// the order they were made in, not by who they are. A network I/O thread waits for none of these
// locks: it tries them with timeout 0 and comes back on its next pass.
namespace GlobalLocks {

/// Players: entries 0 to 127 for inventory operations, 128 to 255 for the player itself.
extern std::array<SharedMutex, 256> players;
extern std::array<SharedMutex, 128> npcs;
extern std::array<SharedMutex, 128> npcTargeting;
extern std::array<SharedMutex, 128> vehicles;
extern std::array<SharedMutex, 128> spaceShips;
extern std::array<SharedMutex, 128> droppedItems;
extern std::array<SharedMutex, 128> terrainEffects;
extern std::array<MUTEX, 64> parties;
extern std::array<MUTEX, 64> terrainInstances;
extern std::array<SharedMutex, 64> sectors;
/// The one lock of every entity class without its own (planets, stars, stations, ...).
extern SharedMutex defaultEntity;

/// Whether the calling thread holds any entry of `players` exclusively: a thread that may wait
/// for a chunk stripe asserts that it does not (AssertNoPlayerLockHeld). Shared holds are not
/// seen.
bool HoldsPlayerLock();
/// In debug builds, stops the process when the calling thread holds an entry of `players`
/// exclusively; release builds check nothing.
void AssertNoPlayerLockHeld();

/// Entry of the player's own lock in `players`.
constexpr uint32_t PlayerLockIndex(uint32_t key) { return 128 + (key & 0x7F); }
/// Entry of the player's inventory lock in `players`.
constexpr uint32_t PlayerInventoryLockIndex(uint32_t key) { return key & 0x7F; }
/// Entry in the 128-entry tables (NPCs, targeting, vehicles, ships, dropped items, effects).
constexpr uint32_t Stripe128(uint32_t key) { return key & 0x7F; }
/// Entry in the 64-entry `MUTEX` tables (parties, terrain instances).
constexpr uint32_t Stripe64(uint32_t key) { return key & 0x3F; }
/// Entry of a sector in `sectors`, from the low two bits of each coordinate.
constexpr uint32_t SectorLockIndex(int64_t x, int64_t y, int64_t z) {
    return uint32_t((x & 3) * 16 + (y & 3) * 4 + (z & 3));
}

} // namespace GlobalLocks

/// The standard Base64 alphabet (RFC 4648), used by the mail client.
inline constexpr const char* kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
