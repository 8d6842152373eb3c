#pragma once
// What the damage evaluation needs of the players and of the spaceships, which sit above it.
// The composition root installs the implementations; tests install fakes.
#include <cstdint>
#include <set>
#include <string>

#include "core/Collision.h"
#include "core/PhaseSet.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "rules/NpcAbilityTarget.h"

class Ability;
class CharacterBase;
class Entity;
class Terrain;

/// The player side of a character, for the damage evaluation. Called with the character's lock
/// held by the caller (the evaluation runs under the locks of the characters it reads).
class DamageCharacterHost {
public:
    virtual ~DamageCharacterHost() = default;
    /// How far a ray travels through `terrain` from `ray`'s origin, at most `length`, before a
    /// cell stops it (physics' block boxes, `holdChunkLocks` as physics takes it), seen as
    /// `viewer` sees the models when it is a player (may be empty). Takes the terrain's chunk
    /// locks only.
    virtual double SweepThroughTerrain(const SharedPointer<CharacterBase>& viewer, Terrain& terrain,
                                       const CollisionRay<double>& ray, double length, TIME time,
                                       const PhaseSet_t& phases, uint64_t instanceId,
                                       bool holdChunkLocks) = 0;
    /// For a player that may use `ability` through a weapon type: true with its name in
    /// `weaponType`. False for other characters.
    virtual bool GetAbilityWeaponType(const CharacterBase& character, const Ability& ability,
                                      std::string& weaponType) = 0;
    /// The rank a player has learned in a talent of its main-hand weapon type (0 without weapon,
    /// talent set or rank, and for other characters).
    virtual uint8_t GetTalentRank(const CharacterBase& character, uint64_t talentId) = 0;
    /// Fills the role, ranged flag, follower state and master test of `facts` for a target rule
    /// (`caster` may be null); the kind and buffs are filled by the caller.
    virtual void FillTargetFacts(const CharacterBase& candidate, const CharacterBase* caster,
                                 NpcAbility_t::CandidateFacts_t& facts) = 0;
};

/// What a target rule reads of `candidate` at `time`: its kind and buff stacks, and what the
/// installed `DamageCharacterHost` fills in (`caster` may be null).
NpcAbility_t::CandidateFacts_t TargetFactsOf(const CharacterBase& candidate, const CharacterBase* caster, TIME time);

/// The spaceship questions of the damage evaluation. Ships are entities; every call takes the
/// ship's own lock as needed. Safe for concurrent use.
class ShipQueryHost {
public:
    virtual ~ShipQueryHost() = default;
    /// The ship's position at universe time `universeTime`.
    virtual UniversePositionHighPrecision_t GetPosition(const Entity& ship, uint64_t universeTime) = 0;
    /// Current health over maximum health: 1 undamaged, 0 destroyed.
    virtual double GetHealthFraction(const Entity& ship) = 0;
    /// 0 when the two ships are friends; any other value when they are not.
    virtual uint32_t GetHostility(const Entity& ship, const Entity& other) = 0;
    /// The ship's reaction to a beam coming at it along `direction`; runs on the tick
    /// scheduler's thread.
    virtual void EvadeBeam(const SharedPointer<Entity>& ship, const UniversePositionHighPrecision_t& beamPosition,
                           const VECTOR3<double>& direction, const SpaceLocationKey& location, TIME time) = 0;
};
