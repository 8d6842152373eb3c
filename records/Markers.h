#pragma once
// The map markers of a character as the marker code keeps them and the store reads and writes
// them: the markers a player sets on a planet's map (kind 0), those of the village teleporters the
// player activated (kind 1), and the planets a character has marked as favourites.
#include <cstdint>
#include <map>
#include <string>

#include "core/Vector.h"

namespace Database {

/// The marker kinds.
inline constexpr uint8_t kPlayerMarker = 0;
inline constexpr uint8_t kTeleporterMarker = 1;

/// One marker as the marker code keeps it; `rowId` is the marker's id.
struct MarkerEntry_t {
    uint64_t rowId = 0;
    std::string text;
    VECTOR3<double> position{};
    uint8_t kind = kPlayerMarker;
    VECTOR3<int64_t> blockPosition{};  // a teleporter's block
    uint64_t value7 = 0;               // two values and a 32-bit one a teleporter's marker keeps
    uint64_t value8 = 0;
    float value9 = 0;
    bool operator==(const MarkerEntry_t&) const = default;
};
/// A character's markers on one planet, by row id.
using Markers_t = std::map<uint64_t, MarkerEntry_t>;
/// A character's markers, planet by planet.
using PlanetMarkers_t = std::map<SpaceLocationKey, Markers_t>;

/// A character's entry for one planet: its text, its flag bits (4: the character has explored
/// the planet) and the row that stores it (0 until it has one).
struct FavoritePlanet_t {
    std::string text;
    uint8_t flags = 0;
    uint64_t rowId = 0;
    bool operator==(const FavoritePlanet_t&) const = default;
};
/// A character's favourite planets by planet key.
using FavoritePlanets_t = std::map<SpaceLocationKey, FavoritePlanet_t>;

}  // namespace Database
