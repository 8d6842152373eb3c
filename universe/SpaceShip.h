#pragma once
// A spaceship as the universe sees it: where it is, who owns it and whether it has abilities to
// use. Its course, movement, combat and terrain are the spaceship subsystem's.
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "universe/SpaceObject.h"

class XOrShift_RNG_64;

/// Owned by the spaceship registry, held by SharedPointer; its fields are guarded by the ship's
/// stripe lock (one of 128 by the low 7 bits of its id), except the atomic away flag.
class SpaceShip : public SpaceObjectWithTerrain {
public:
    /// Ship ids start at 2^32 (the location index of a ship); NPC ships have ids of 2^63 or more.
    static constexpr uint64_t kFirstShipId = uint64_t(1) << 32;

    enum class EOwnerKind : uint8_t { Player = 0, Npc = 1, Other = 2 };

    explicit SpaceShip(const SpaceObjectInit_t& init) : SpaceObjectWithTerrain(init) {}

    int32_t GetSpaceObjectType() const override { return SPACEOBJECT_SPACESHIP; }
    bool IsStationary() const override { return false; }

    /// Whether the ship has an ability to use: one it holds, pending uses or queued abilities.
    bool HasPendingAbility() const {
        return heldAbility != 0 || pendingAbilityUses > 0 || !queuedAbilities.empty();
    }

    /// Loads "data/spaceships.xml".
    static bool Initialize();
    /// Saves every loaded spaceship.
    static void SaveAll();
    /// A place in orbit of the planet or space station with index `objectIndex` in `sector`,
    /// drawn from `generator`: its offset from the object and the orientation there (Euler
    /// angles). False, writing neither, when the sector has no planet or station at that index.
    static bool PickOrbitPosition(XOrShift_RNG_64& generator, const VECTOR3<int64_t>& sector, uint64_t objectIndex,
                                  UniversePosition_t& offset, VECTOR3<double>& orientation);

    EOwnerKind ownerKind = EOwnerKind::Player;
    uint64_t ownerId = 0;
    uint64_t typeId = 0;
    /// The universe seconds of the current transit, start and end.
    std::optional<std::pair<double, double>> transit;
    SpaceLocationKey startKey = kFreeSpaceLocationKey;
    UniversePositionHighPrecision_t position;
    double health = 1.0;       ///< fraction of the full hull
    double cruiseSpeed = 0.0;  ///< units per second
    uint64_t heldAbility = 0;  ///< the ability to use next, 0 for none
    uint32_t pendingAbilityUses = 0;
    std::vector<uint64_t> queuedAbilities;
    /// Set while the ship is with its owner on another game server.
    std::atomic<uint8_t> away{0};
};
