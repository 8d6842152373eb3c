#pragma once
// What the damage entry points read of the world around a hit and where they file and send what
// a hit leaves for later: the characters near a place, the online players by id, the fast
// scheduler and the players who see a place. The world answers it (WorldCombatSurroundings);
// tests answer it for their small characters.
#include <cstdint>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"

class CharacterBase;
class CombatCharacters;
class NetworkPacket;
class Terrain;
class TickEvent;

/// Safe for concurrent calls. No call may be made while the caller holds a character's lock,
/// except GetOnlinePlayer and Characters.
class CombatSurroundings {
public:
    virtual ~CombatSurroundings() = default;
    /// Appends the players and NPCs of `terrain` in terrain instance `instanceId` within `radius`
    /// of `position` to `characters` (each character's GetMutex is its lock). Takes one chunk
    /// stripe and one character lock at a time.
    virtual void CollectCharactersInRadius(Terrain& terrain, const VECTOR3<double>& position, double radius,
                                           uint64_t instanceId,
                                           std::vector<SharedPointer<CharacterBase>>& characters) = 0;
    /// The online player with that character id; empty when none is online. Takes only the
    /// online registry's own lock.
    virtual SharedPointer<CharacterBase> GetOnlinePlayer(uint64_t characterId) = 0;
    /// Files a one-run timed damage event on the fast scheduler, due one interval after `at`.
    virtual void FileTimedDamage(const SharedPointer<TickEvent>& event, TIME at) = 0;
    /// Sends `packet` on queue 1 to the players who see `position` of `terrain` in `instanceId`.
    virtual void SendToNearbyPlayers(Terrain& terrain, const VECTOR3<double>& position, uint64_t instanceId,
                                     const SharedPointer<NetworkPacket>& packet) = 0;
    /// What the combat rules read of the concrete characters.
    virtual CombatCharacters& Characters() = 0;
};

/// The world's surroundings: terrain area queries, the online registry, the fast scheduler.
class WorldCombatSurroundings final : public CombatSurroundings {
public:
    explicit WorldCombatSurroundings(CombatCharacters& characters) : characters_(characters) {}
    void CollectCharactersInRadius(Terrain& terrain, const VECTOR3<double>& position, double radius,
                                   uint64_t instanceId, std::vector<SharedPointer<CharacterBase>>& characters) override;
    SharedPointer<CharacterBase> GetOnlinePlayer(uint64_t characterId) override;
    void FileTimedDamage(const SharedPointer<TickEvent>& event, TIME at) override;
    void SendToNearbyPlayers(Terrain& terrain, const VECTOR3<double>& position, uint64_t instanceId,
                             const SharedPointer<NetworkPacket>& packet) override;
    CombatCharacters& Characters() override { return characters_; }

private:
    CombatCharacters& characters_;
};
