#pragma once
// A player flying a ship uses one of the ship's abilities against a ship (or itself): the request's
// checks and error answers, the cooldown gate, the cast it schedules and its announcement.
// Installed as PlayerShipAbilityHost by InstallUniverse.
#include <cstdint>

#include "core/Random.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "world/players/PlayerAbilityUse.h"

class Ability;
class SpaceShip;

/// Safe for concurrent use; every call takes the locks it needs.
class SpaceShipAbilityUse final : public PlayerShipAbilityHost {
public:
    /// Error codes of a ship ability request.
    enum EShipAbilityError : uint32_t {
        kTargetShipMissing = 700,
        kTargetShipDestroyed = 701,
        kTargetUnsuitable = 702,
        kNoModuleGrantsAbility = 704,
        kOwnShipDestroyed = 800,
    };

    /// Uses ship ability `abilityId` of the ship `player` is aboard at ship `targetId` (the ship
    /// itself for a Self ability), `mountIndex` being the caster's mount point: refusals are
    /// answered with their error code (800 without the request's id), an unknown ability or
    /// target, a player without ship, a cast in progress or a closed cooldown gate end silently;
    /// otherwise the cast is scheduled and announced. Takes the player's lock, then the ship
    /// registry's, then both ships' stripe locks, never together.
    void TargetOfAbility(const SharedPointer<Player_t>& player, uint64_t abilityId, uint64_t targetId,
                         uint32_t castId, uint8_t mountIndex) override;

    /// Runs the ability's script hooks in order, each with the next draw of `rng` as its seed;
    /// true when every one of them returned true (also without hooks). No lock held.
    static bool RunAbilityScriptHooks(const Ability& ability, XOrShift_RNG_64& rng, TIME time,
                                      const SharedPointer<SpaceShip>& caster, const SharedPointer<SpaceShip>& target);
};
