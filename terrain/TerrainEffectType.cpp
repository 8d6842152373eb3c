/*
 * Keeps the process-wide map from id to effect type: start-up fills it through Register, and
 * GetType then searches it without a lock.
 */
#include "terrain/TerrainEffectType.h"

#include "rules/PositioningRules.h"

namespace {
// Written only during start-up, before any thread reads it.
TerrainEffectType::Catalogue_t& Catalogue() {
    static TerrainEffectType::Catalogue_t catalogue;
    return catalogue;
}
} // namespace

TerrainEffectType::TerrainEffectType() : positioning(std::make_unique<PositioningRules_t>()) {}
// Defined here because unique_ptr can delete PositioningRules_t only where that type is complete.
TerrainEffectType::~TerrainEffectType() = default;

SharedPointer<const TerrainEffectType> TerrainEffectType::GetType(uint64_t id) {
    const Catalogue_t& catalogue = Catalogue();
    auto found = catalogue.find(id);
    return found == catalogue.end() ? SharedPointer<const TerrainEffectType>() : found->second;
}

bool TerrainEffectType::Register(SharedPointer<const TerrainEffectType> type) {
    if (!type)
        return false;
    const uint64_t key = type->id;
    // With id 7 registered twice, the second call returns false and GetType(7) still gives the
    // first type.
    return Catalogue().emplace(key, std::move(type)).second;
}

void TerrainEffectType::ClearForTest() { Catalogue().clear(); }
