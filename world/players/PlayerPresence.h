#pragma once
// A player's presence in the world and its play time: the nested despawns and play-clock
// starts, the seconds played, and the regeneration and hunger ticks that run while it plays.
// Held by the player as one record (`Player_t::presence`) and guarded by the player's lock;
// the operations are Player_t's (world/players/PlayerPresence.cpp, PlayerWorldEntry.cpp).
#include <cstdint>
#include <map>

#include "core/SharedPointer.h"
#include "core/Time.h"

class TickEvent;

/// The presence record of a player. Despawns and spawns nest: the player is spawned while no
/// despawn is outstanding, and the play clock runs while it is started more often than stopped.
struct PlayerPresence_t {
    uint32_t despawnCount = 0;   // despawns outstanding
    uint8_t despawnFlag = 0;     // the value the first outstanding despawn gave
    uint32_t playClockCount = 0; // starts of the play clock not yet stopped; it runs while above 0
    TIME playClockStart;         // the running clock's time up to here is in `playTime`
    uint64_t playTime = 0;       // seconds played, as stored, plus what AccumulatePlayTime added
    bool spawnedThisSession = false; // the client reported a spawn since it logged in
    // A quest-phase change waits for the client to ask for its own character information, which
    // then refreshes the client's copy of the character (UpdatePendingQuestPhases,
    // world/players/PlayerQuestRefresh.h).
    bool phaseUpdatePending = false;
    bool otherAccount = false;   // loaded by another account's game master: adds to no total
    std::map<uint64_t, uint64_t> accountPlayTimes; // character id → stored seconds of the account
    SharedPointer<TickEvent> regenerationTick;
    SharedPointer<TickEvent> hungerTick;
};
