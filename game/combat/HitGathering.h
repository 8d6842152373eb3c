#pragma once
// The phased locking the damage entry points share: the characters one phase locks, each once
// with its mutex, taken together by one multi-lock in address order and released before the
// next phase; never a wait for a lock while one is held.
#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/ThreadSafety.h"
#include "game/combat/CombatSurroundings.h"
#include "world/characters/CharacterBase.h"

namespace HitGathering {

using Characters = std::vector<SharedPointer<CharacterBase>>;

/// Characters within this distance of a hit's centre may be drawn in, and are locked with it.
inline constexpr double kGatherRadius = 50.0;

/// The characters one phase locks: each once, with its mutex.
struct LockSet_t {
    Characters all;
    std::vector<MutexBase*> mutexes;

    void Add(const SharedPointer<CharacterBase>& character) {
        if (!character || std::any_of(all.begin(), all.end(), [&](const auto& c) { return c == character; }))
            return;
        all.push_back(character);
        mutexes.push_back(&character->GetMutex());
    }
    /// The online players that fought `character`, whose kill credit a hit may touch. Under
    /// `character`'s lock.
    void AddInvolvedPlayers(const CharacterBase& character, CombatSurroundings& world) {
        for (const auto& [playerId, partyId] : character.involvedPlayers)
            Add(world.GetOnlinePlayer(playerId));
    }
    /// The mutexes, each once (several characters may share a stripe).
    std::vector<MutexBase*> Distinct() const {
        std::vector<MutexBase*> distinct = mutexes;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        return distinct;
    }
};

// The locks of a list are held through a multi-lock the thread-safety analysis cannot follow;
// the code under them states what it expects in its contracts.

/// Takes every mutex of the set with one multi-lock, waiting without limit; nothing when `skip`.
inline void LockAll(std::optional<MULTILOCK>& lock, const LockSet_t& set, bool skip = false) {
    if (skip)
        return;
    const std::vector<MutexBase*> distinct = set.Distinct();
    lock.emplace(std::span<MutexBase* const>(distinct));
}

/// Takes the locks of `a` and `b` (may be the same character) together.
inline void LockPair(std::optional<MULTILOCK>& lock, const SharedPointer<CharacterBase>& a,
                     const SharedPointer<CharacterBase>& b) {
    LockSet_t pair;
    pair.Add(a);
    pair.Add(b);
    LockAll(lock, pair);
}

inline void Release(std::optional<MULTILOCK>& lock) { lock.reset(); }

/// Whether a character gathered before the lock is still where the hit lands: in the world, on
/// `terrain`, in terrain instance `instanceId`. Under the character's lock.
inline bool StillThere(const CharacterBase& character, const SharedPointer<Terrain>& terrain,
                       uint64_t instanceId) {
    return character.IsInWorld() && character.GetTerrain() == terrain && character.GetTerrainInstanceID() == instanceId;
}

} // namespace HitGathering
