/*
 * Maps a fraction onto weighted table entries: an entry whose weight is below what is left of `u`
 * is passed over and its weight subtracted, so the next comparison sees only the remainder. The
 * tables are ordered maps, so the same version and fraction give the same type on every run.
 */
#include "universe/SpaceTypePicks.h"

namespace {

/// The weight tables' keys of generator version `v`: (v, a, b) for every planet-type file (a, b).
template <class Map>
auto VersionKeys(const Map& map, uint64_t v) {
    // Tuples compare version first, so the half-open range runs from the version's lowest key up
    // to the next version's; it is empty for a version without entries.
    return std::make_pair(map.lower_bound({v, 0u, 0u}), map.lower_bound({v + 1, 0u, 0u}));
}

}  // namespace

PlanetTypeKey_t SpaceTypeTablePicks::PickPlanetType(uint64_t versionIndex, double u) {
    auto [begin, end] = VersionKeys(tables_.PlanetTypeWeights, versionIndex);
    for (auto key = begin; key != end; ++key) {
        for (const auto& [id, weight] : key->second) {
            // With weights 0.2 and 0.5 and u = 0.6, the first entry leaves 0.4 and the second is
            // taken.
            if (weight >= u)
                return {{std::get<1>(key->first), std::get<2>(key->first)}, id};
            u -= weight;
        }
    }
    // Reached when the weights sum to less than `u` or the version has none.
    if (tables_.PlanetTypeTable.empty() || tables_.PlanetTypeTable.rbegin()->second.empty())
        return {};
    const auto& last = *tables_.PlanetTypeTable.rbegin();
    return {last.first, last.second.rbegin()->first};
}

std::optional<StationPick_t> SpaceTypeTablePicks::PickSpaceStationType(uint64_t versionIndex, double u) {
    auto [begin, end] = VersionKeys(tables_.StationTypeTable, versionIndex);
    for (auto stations = begin; stations != end; ++stations) {
        if (stations->second.empty())
            continue;
        for (const auto& [id, type] : stations->second) {
            if (type.Probability >= u)
                return StationPick_t{id, type};
            u -= type.Probability;
        }
        // Returning here keeps later keys of the version out of the choice, whatever is left of
        // `u`.
        const auto& first = *stations->second.begin();
        return StationPick_t{first.first, first.second};
    }
    return std::nullopt;
}

double SpaceTypeTablePicks::GetPlanetTypeWeight(uint64_t versionIndex, const PlanetTypeKey_t& type) {
    auto weights = tables_.PlanetTypeWeights.find({versionIndex, type.file.first, type.file.second});
    if (weights == tables_.PlanetTypeWeights.end())
        return 0.0;
    auto found = weights->second.find(type.id);
    return found == weights->second.end() ? 0.0 : found->second;
}
