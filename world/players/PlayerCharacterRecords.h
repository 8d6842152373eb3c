#pragma once
// The records of a player's character that its class holds in two copies beside the others
// (world/players/Player.h): name, species, position, vitals and experience. Code that reads or
// writes one of them reaches it through world/players/PlayerRecordAccess.h.
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>

#include "core/SharedPointer.h"
#include "core/TerrainModelPosition.h"
#include "core/Time.h"
#include "core/Vector.h"

class PlayerShip;
class Terrain;
struct SocialServerLogin_t;

/// The character name and a flag byte.
struct PlayerNameRecord_t {
    std::string name;
    uint8_t flag = 0;
};

/// The species, the value taken from the species definition at world entry, the model variation.
struct PlayerSpeciesRecord_t {
    uint64_t speciesId = 0;
    uint64_t speciesValue = 0;
    std::array<uint64_t, 2> modelVariation{};
};

/// Where a player is. The interaction block uses the layout of a model position, all -1 when none.
struct PlayerPosition_t {
    static constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
    /// The presence record of a character on the social server (world/players/SocialServerLogin.h).
    using SocialServerLogin_t = ::SocialServerLogin_t;

    PlayerPosition_t();
    ~PlayerPosition_t();
    PlayerPosition_t(const PlayerPosition_t&);
    PlayerPosition_t& operator=(const PlayerPosition_t&);

    TIME positionTime;                 // the construction time minus 100 s
    VECTOR3<double> position{};
    VECTOR3<float> movementDelta{};
    VECTOR3<float> rotation{};         // the second angle is the facing angle about the vertical axis
    double horizontalSpeed = 0.0;
    uint64_t interactionObjectId = kNone;
    uint32_t interactionKind = 0;
    TerrainModelPosition_t interactionBlock{-1, -1, -1, -1};
    SharedPointer<Terrain> terrain;
    uint64_t terrainInstanceId = kNone;
    SpaceLocationKey spaceLocation{};  // the sector and space object the position is relative to
    uint32_t locationKind = 0;         // 1 inside a spaceship, 2 elsewhere
    uint8_t flag0 = 0;
    std::array<uint8_t, 2> flags16{};
    uint8_t flag1 = 0;
    uint32_t flags32 = 1;
    double verticalTravel = 0.0;
    std::array<int64_t, 2> currentChunkKey{-1, -1};
    // What carries the player (world/players/PlayerTerrainCache.h): the ship it is aboard (with
    // its aboard flag) and the vehicle it sits in (all ones: none).
    SharedPointer<PlayerShip> ship;
    uint32_t aboardShip = 0;
    uint64_t vehicleId = kNone;
};

/// Vitals, then the stat ratings by stat name.
struct PlayerVitals_t {
    uint32_t maxFood = 0;
    uint32_t maxMana = 0;
    uint32_t maxHealth = 0;
    uint32_t maxBreath = 0;
    uint32_t mana = 0;
    uint32_t food = 0;
    uint32_t health = 0;
    uint32_t breath = 0;
    uint64_t value = 0;
    std::unordered_map<std::string, uint32_t> stats;
    uint32_t mainStat = 0; // the wielded weapon type's main stat over the equipment; 0 without a weapon
};

/// The player's own level and experience.
struct PlayerExperience_t {
    uint8_t level = 0;
    uint32_t experience = 0;
    uint32_t restedExperience = 0;
};

