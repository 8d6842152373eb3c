#pragma once
// The choice of a planet's and a station's type from the generation tables of a sector version.
#include <cstdint>
#include <optional>

#include "terrain/planet/PlanetType.h"
#include "universe/SpaceObject.h"

/// A station type as the generation tables give it.
struct StationPick_t {
    uint64_t id = 0;
    StationType type;
};

/// Picks types for sector generation. Start-up installs it (server/Wiring.cpp); called under the
/// sector-map lock, so it must not take that lock itself.
class SpaceTypePickHost {
public:
    virtual ~SpaceTypePickHost() = default;
    /// The planet type of the version's weighted entries that `u` (in [0, 1]) falls on.
    virtual PlanetTypeKey_t PickPlanetType(uint64_t versionIndex, double u) = 0;
    /// The station type `u` falls on; none only when the version has no station types.
    virtual std::optional<StationPick_t> PickSpaceStationType(uint64_t versionIndex, double u) = 0;
    /// The weight PickPlanetType gives `type` in the version (0 when it never picks it).
    virtual double GetPlanetTypeWeight(uint64_t versionIndex, const PlanetTypeKey_t& type) = 0;
};

/// The picks from the planet-type loader's tables (PlanetTypeTables::Get), which are read-only
/// once start-up has loaded them: the version's keys in ascending order, each key's entries in
/// ascending id order, an entry taken when its weight reaches the remaining fraction.
class SpaceTypeTablePicks final : public SpaceTypePickHost {
public:
    explicit SpaceTypeTablePicks(const PlanetTypeTables& tables) : tables_(tables) {}
    /// Falls back to the last type of the last planet-type file ((0, 0), 0 without any).
    PlanetTypeKey_t PickPlanetType(uint64_t versionIndex, double u) override;
    /// Within the first key with station types only: a fraction beyond its weights takes its
    /// first station type; none when no key of the version has station types.
    std::optional<StationPick_t> PickSpaceStationType(uint64_t versionIndex, double u) override;
    double GetPlanetTypeWeight(uint64_t versionIndex, const PlanetTypeKey_t& type) override;

private:
    const PlanetTypeTables& tables_;
};

/// Every planet gets the empty type key (the defaults of an unknown type: 243 K, minimum level
/// 1) and no station is built: a universe without planet-type files, for tests and benchmarks.
class NoSpaceTypePicks final : public SpaceTypePickHost {
public:
    PlanetTypeKey_t PickPlanetType(uint64_t, double) override { return {}; }
    std::optional<StationPick_t> PickSpaceStationType(uint64_t, double) override { return std::nullopt; }
    double GetPlanetTypeWeight(uint64_t, const PlanetTypeKey_t& type) override {
        return type == PlanetTypeKey_t{} ? 1.0 : 0.0;
    }
};
