// Placing a structure: its rotation, the fit of its column profiles onto the ground, the checks
// of its ground setting and its openings, and the placement record.
#include <algorithm>
#include <random>

#include "core/Random.h"
#include "terrain/objects/TerrainObjectStructure.h"
#include "terrain/planet/Biome.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PlacementGrid.h"
#include "terrain/planet/PlanetTerrain.h"

namespace {

/// One proposal of where to try the structure.
struct Candidate_t {
    // Serves as a yes or no: connection candidates carry 1 here, while the height to respect is
    // position.y.
    uint64_t fixedHeight = 0; ///< nonzero: the candidate's height must be respected
    uint64_t tag = 0;         ///< handed back when the candidate succeeds
    int32_t rotation = 0;
    uint64_t maxRequiredHeight = 0; ///< the highest base a fixed-height candidate may be raised to
    VECTOR3<int64_t> position{0, 0, 0};
};

/// What the planet under a placement tells about liquids.
struct Liquids_t {
    int64_t level = 0;
    const std::vector<const BiomeBase_t*>* biomes = nullptr;
    bool HasLiquid(uint16_t biome) const {
        return biomes != nullptr && biome < biomes->size() && (*biomes)[biome] != nullptr &&
               (*biomes)[biome]->LiquidBlock != 0;
    }
};

constexpr uint16_t kHeightMask = 0x7FFF;

} // namespace

// Gathers candidates, from the open connections when there are any and otherwise one from the
// requested position and mode, then tries them in random order until `fits` accepts one. The
// record joins `result` before the first try and stays there on failure, so the return value alone
// tells whether the structure was placed.
bool TerrainObjectStructure::TryGenerate(const TryGenerateArgs_t& args,
                                         std::vector<TerrainObjectGenerateInfo>& result) const {
    if (!HasProfiles() || args.heights == nullptr) return false;
    // Footprints under 2500 columns get the hint 8, others 1: 49 by 51 is 2499 and gets 8, 50 by
    // 50 gets 1.
    if (args.attemptHint != nullptr) *args.attemptHint = size.x * size.z < 2500 ? 8 : 1;

    std::vector<Candidate_t> candidates;
    if (args.openConnections != nullptr && !args.openConnections->empty()) {
        if (const auto* connections = ElementsOf("", Connection))
                for (const auto& [name, e] : *connections) {
                    std::vector<ConnectionPlacement_t> placements;
                    ListConnectionPlacements(*args.openConnections, size, name, e.position, e.extent,
                                             FaceToDirection(e.Face()), placements);
                    for (const ConnectionPlacement_t& p : placements)
                        candidates.push_back({1, p.openIndex, int32_t(p.rotation), uint64_t(p.top), p.origin});
                }
        if (candidates.empty()) return false;
    }

    // One engine serves the rotation, the order of candidates and the underground depth, so adding
    // or moving a draw changes the outcome for a given seed.
    std::mt19937_64 engine(args.seed);
    result.emplace_back();
    const size_t recordIndex = result.size() - 1;
    result[recordIndex].objectId = ID;

    if (candidates.empty()) {
        Candidate_t c;
        switch (args.mode) {
        case 1: c.rotation = 2; break;
        case 2: c.rotation = 0; break;
        case 3: c.rotation = 3; break;
        case 4: c.rotation = 1; break;
        default: c.rotation = int32_t(UniformIntInRange(engine, 0, 3)); break;
        }
        c.position = args.position;
        // Here the position is the wanted centre, moved to the low corner by half the turned size:
        // 7 by 4 at rotation 1 spans 4 by 7 and moves by 2 and 3.
        if (args.secondFlag) {
            const int64_t w = (c.rotation & 1) != 0 ? size.z : size.x, d = (c.rotation & 1) != 0 ? size.x : size.z;
            c.position = {c.position.x - w / 2, c.position.y - size.y / 2, c.position.z - d / 2};
        }
        candidates.push_back(c);
    }

    Liquids_t liquids;
    if (const auto* planet = dynamic_cast<const PlanetTerrain*>(args.terrain)) {
        // The planet's ground height is where its liquids stand.
        liquids.level = planet->GetPlanetType().GroundHeight;
        liquids.biomes = &planet->GetBiomeBases();
    }
    const HeightMap& map = *args.heights;
    const uint32_t g = settings.ground;
    const bool liquid = g == StructureSettings_t::Liquid || g == StructureSettings_t::LiquidUnderground;
    const bool deepen = g == StructureSettings_t::Ground || g == StructureSettings_t::Unrestricted;
    const bool strict = args.checkPlacement;

    // Finds the base height for one candidate and fills the record. Each try assigns the rotation
    // word afresh, which drops the foundation bits a rejected candidate may have left.
    const auto fits = [&](const Candidate_t& c, bool othersRemain) {
        TerrainObjectGenerateInfo& record = result[recordIndex];
        const uint32_t r = uint32_t(c.rotation) & 3;
        if (args.chosenConnection != nullptr) *args.chosenConnection = c.tag;
        if (args.attachmentOffset != nullptr) *args.attachmentOffset = 0;
        record.instanceWord = r;
        const int64_t w = (r & 1) != 0 ? size.z : size.x, d = (r & 1) != 0 ? size.x : size.z;
        const int64_t x0 = c.position.x, y0 = c.position.y, z0 = c.position.z;

        int64_t minGround = 0xFFFF, maxGround = 0;
        uint16_t required = 0, allowed = 4095;
        // `required` only rises and `allowed` only falls, so a later row cannot rescue a failed
        // one and the scan may stop early.
        const auto rowCheck = [&] {
            if (strict && g != StructureSettings_t::Unrestricted && required > allowed) return false;
            if (c.fixedHeight != 0 && g != StructureSettings_t::Unrestricted && g != StructureSettings_t::Underground &&
                (required > c.maxRequiredHeight || int64_t(allowed) < y0))
                return false;
            return true;
        };
        const auto need = [&](int64_t v) {
            if (v > int64_t(required)) required = uint16_t(v);
        };
        // A negative limit wraps around to a large one; an unconstrained column (minSurface
        // INT32_MIN) gives a limit beyond 16 bits, which limits nothing.
        const auto limit = [&](int64_t v) {
            if (v <= 0xFFFF) allowed = std::min(allowed, uint16_t(v));
        };

        if (g == StructureSettings_t::Unrestricted && c.fixedHeight != 0) {
            if (!map.ContainsArea(x0, z0, w, d)) return false;
        } else {
            // Runs one column beyond the footprint on each side, since on the Ground setting a
            // ring column with a surface rule also bounds the height. The indices belong to the
            // unturned structure.
            for (int64_t i = -1; i <= size.x; ++i) {
                for (int64_t j = -1; j <= size.z; ++j) {
                    const VECTOR3<int64_t> rp = RotatePosition({i, 0, j}, size, r);
                    const StructureColumnProfile& p = Profile(r, rp.x, rp.z);
                    const bool inside = i >= 0 && i < size.x && j >= 0 && j < size.z;
                    if (!inside && (p.surfaceRule == 0 || g != StructureSettings_t::Ground)) continue;
                    const int64_t x = x0 + rp.x, z = z0 + rp.z;
                    if (!map.ContainsCell(x, z)) return false;
                    if (inside) {
                        // An empty column is tolerated only outside layer 2, when the structure
                        // has foundations but not in this column. It then sets no bound on the
                        // height.
                        if (map.IsEmptyAt(x, z)) {
                            if (p.foundation != 0 || map.GetLayer() == 2 || !hasFoundations) return false;
                            continue;
                        }
                        const int64_t h = map.GetHeight(x, z) & kHeightMask;
                        int64_t column = h;
                        if (liquid) {
                            // The liquid settings fit the structure to the cell above the liquid
                            // level instead of the ground. With level 100 the column is 101, and
                            // on Liquid a ground height of 102 rejects the place.
                            column = liquids.level + 1;
                            if (g == StructureSettings_t::Liquid && column < h) return false;
                        }
                        minGround = std::min(minGround, column);
                        // Turns the profile into bounds on the base: a column at 120 with
                        // maxSurface 3 and minSurface 1 asks for a base from 118 to 120.
                        need(column - p.maxSurface + 1);
                        limit(column - p.minSurface + 1);
                        maxGround = std::max(maxGround, h);
                    } else {
                        const int64_t h = map.GetHeight(x, z) & kHeightMask;
                        need(h - p.maxSurface + 1);
                        limit(h - p.minSurface + 1);
                    }
                }
                if (!rowCheck()) return false;
            }
            if (!rowCheck()) return false;
            // No column gave a height: there is no ground to stand on.
            if (minGround == 0xFFFF && maxGround == 0) return false;
        }

        int64_t y = 0;
        if (c.fixedHeight != 0) {
            // Underground and Unrestricted keep the candidate's height; the other settings raise
            // it to what the ground needs, so y0 64 with a required 66 gives 66.
            y = g == StructureSettings_t::Unrestricted || g == StructureSettings_t::Underground
                    ? y0
                    : std::max<int64_t>(required, y0);
        } else if (g == StructureSettings_t::Underground) {
            // Keeps the unsigned range below from wrapping. With size.y 10 and lowest ground 50, y
            // is drawn from 0 to 39, so y + 11 stays at or below 50.
            if (minGround < size.y + 1) return false;
            y = int64_t(UniformIntInRange(engine, 0, uint64_t(minGround - (size.y + 1))));
        } else {
            y = required;
        }
        // Counts the cells between the lowest column and the base: base 70 over ground 65 leaves
        // 66 to 69, so 4. When the scan was skipped, minGround is still 0xFFFF and any base up to
        // that gives a negative count, meaning no foundation.
        const int64_t foundation = hasFoundations ? y - minGround - 1 : 0;

        if (strict && g == StructureSettings_t::Liquid && y < maxGround) return false;
        if (g == StructureSettings_t::Underground && (strict || c.fixedHeight != 0) && y + size.y + 1 > minGround)
            return false;

        if (strict && g == StructureSettings_t::Ground) {
            if (const auto* openings = ElementsOf("", Opening))
                for (const auto& [name, e] : *openings) {
                    const VECTOR3<int64_t> u = DirectionVector(RotateDirection(FaceToDirection(e.Face()), r));
                    if (e.extent.x < 1) return false;
                    bool reached = false;
                    // One cell of the opening suffices, but cells looked at before it still reject
                    // the place when the column in front is off the map or under liquid.
                    for (int64_t i = 0; i < e.extent.x && !reached; ++i)
                        for (int64_t j = 0; j < e.extent.z && !reached; ++j) {
                            const VECTOR3<int64_t> rp =
                                RotatePosition({e.position.x + i, e.position.y, e.position.z + j}, size, r);
                            const int64_t x = x0 + rp.x + u.x, z = z0 + rp.z + u.z, level = y + rp.y + u.y;
                            if (!map.ContainsCell(x, z)) return false;
                            const int64_t h = map.GetHeight(x, z) & kHeightMask;
                            if (h < liquids.level && args.biomes != nullptr &&
                                liquids.HasLiquid(args.biomes->GetBiome(x, z)))
                                return false;
                            // The element's value is the extra height allowed up to the opening:
                            // ground 63 with value 1 reaches level 65 but not 66.
                            reached = h + 1 + int64_t(e.value) >= level;
                        }
                    if (!reached) return false;
                }
        }

        int64_t height = size.y + 1, recordedY = y;
        if (foundation > 0 && deepen) {
            height += foundation;
            // The record starts at the foot of the foundation and keeps the depth in bits 16 to
            // 31, so the base can be recovered: base 70 with depth 4 is recorded at 66.
            recordedY = y - foundation;
            record.instanceWord |= uint64_t(uint16_t(foundation)) << 16;
        }
        if (settings.allowCoverOnTop) height += 1;
        record.position = {x0, recordedY, z0};
        record.size = {w, height, d};

        // Consulted only while another candidate is left; the last one, and so a placement without
        // connections, gets no overlap test here. The record must be filled first, as GetAABBs
        // works from it.
        if (othersRemain && args.grid != nullptr)
            for (const AABB_t& box : GetAABBs(record.position, record.size, record.instanceWord))
                if (args.grid->Intersects(box.position, box.size, box.collisionMask, {})) return false;
        return true;
    };

    while (!candidates.empty()) {
        const size_t pick = size_t(UniformIntInRange(engine, 0, candidates.size() - 1));
        std::swap(candidates[pick], candidates.back());
        const Candidate_t c = candidates.back();
        // Removed before the try, so the emptiness test below tells whether others remain and no
        // candidate is tried twice.
        candidates.pop_back();
        if (fits(c, !candidates.empty())) return true;
    }
    return false;
}
