// What a generation buffer collects besides its cells: the rolled ore and the terrain effects.
#include "terrain/Terrain.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainGeneration.h"

Terrain::FullChunk_t::FullChunk_t() : cells(kCellCount, 0) {}
Terrain::FullChunk_t::~FullChunk_t() = default;
Terrain::FullChunk_t::FullChunk_t(FullChunk_t&&) noexcept = default;
Terrain::FullChunk_t& Terrain::FullChunk_t::operator=(FullChunk_t&&) noexcept = default;

// Rolls on the first call and keeps the result. The pointer is set before rolling, so a nested
// call gets the object being filled instead of rolling again. Without a terrain the content is
// empty, and that is kept too.
const TerrainRecords::RolledContent_t& Terrain::FullChunk_t::GetRolledContent() {
    if (!rolledContent) {
        rolledContent = std::make_unique<RolledContent_t>();
        if (terrain != nullptr) terrain->RollSectionContent(*this, *rolledContent, {}, 1.0);
    }
    return *rolledContent;
}

bool Terrain::FullChunk_t::AddTerrainEffectIfInside(const SharedPointer<TerrainEffect>& effect) {
    if (!effect) return false;
    const VECTOR3<double> p = effect->GetPosition();
    // Half-open, so an effect on a border belongs to one section: origin 64 takes 64.0 but not
    // 128.0.
    const auto inside = [](double v, int64_t lo) { return v >= double(lo) && v < double(lo + 64); };
    if (!inside(p.x, origin.x) || !inside(p.y, origin.y) || !inside(p.z, origin.z)) return false;
    terrainEffects.push_back(effect);
    return true;
}
