// The build of an underground landscape's shape from its template and seed: regions of base
// biomes grown on a coarse grid with transitions along their borders, spread over a fine grid
// with jittered borders, heights from the biomes' formulas every second cell, a noisy disc for
// the outline, and floors shifted so that the lowest ground layer ends at 0.
#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <unordered_map>

#include "core/CellularNoise2D.h"
#include "core/Random.h"
#include "formulas/CompiledFormula.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/objects/UndergroundLandscape.h"
#include "terrain/planet/BiomeHeight.h"
#include "terrain/planet/BiomeIdentifiers.h"
#include "terrain/planet/Perlin.h"
#include "terrain/planet/PerlinNoise.h"

namespace {

// Stands for an unfilled cell in both grids and, in distances_, for a category that has no border
// distance, so a biome index must never reach it.
constexpr uint16_t kUnset = 0xFFFF;
// The number of fine cells in the blending window of SampleHeights, which reaches 8 cells to each
// side: 17 * 17 = 289.
constexpr double kWindowCells = 289.0;

/// The state of key `key` (1 for 0) after `steps` xorshift steps.
uint64_t KeyedState(uint64_t key, uint64_t steps) {
    // The result depends on the key alone, so whatever is drawn from a position's key is the same
    // for every seed and in any order of filling.
    XOrShift_RNG_64 state(key);
    state.Discard(steps);
    return state.GetState();
}

// Lets a CellularNoise2D stand behind the HeightCellularNoise interface, through whose pointer the
// evaluation context holds it. Construction draws from the engine, so the engine's state at that
// moment decides the noise.
class LandscapeCellular final : public HeightCellularNoise {
public:
    LandscapeCellular(std::mt19937& engine, uint64_t cells, uint64_t octaves) : noise_(engine, cells, octaves) {}
    double Get(double u, double v) const override { return noise_.Get(u, v); }

private:
    CellularNoise2D noise_;
};

/// One landscape biome's noises and its evaluation context, kept for the whole build.
struct BiomeNoises_t {
    std::vector<std::unique_ptr<PerlinNoise2D>> perlin; ///< coarse and fine per definition, may be null
    std::vector<std::unique_ptr<LandscapeCellular>> cellular;
    std::unique_ptr<Biome_t::Context2D_t> context;
};

/// A square grid of uint16 values, first index outer.
struct Grid_t {
    int64_t side = 0;
    std::vector<uint16_t> values;
    Grid_t(int64_t side, uint16_t fill) : side(side), values(size_t(side * side), fill) {}
    // Neither accessor checks its indices, so code that looks at neighbours asks Inside first or
    // keeps its loops within the grid.
    uint16_t& operator()(int64_t i, int64_t j) { return values[size_t(i * side + j)]; }
    uint16_t operator()(int64_t i, int64_t j) const { return values[size_t(i * side + j)]; }
    bool Inside(int64_t i, int64_t j) const { return i >= 0 && j >= 0 && i < side && j < side; }
};

// Holds the working state of one build. Each step in Run reads what earlier ones left in the
// members, so their order is fixed. The grids here have x as the outer index, while the cache's
// arrays are indexed z * n_ + x.
class ShapeBuild_t {
public:
    // The sizes build on each other in member order. For a size of 100, g_ = 4 squares of 32
    // cells, w_ = 6 coarse nodes, f_ = 161 fine cells (0 to 160, the last being node 5) and h_ =
    // 53 height samples per side. The spare nodes leave room for the 16-cell shift and the windows
    // around samples.
    ShapeBuild_t(const TerrainObjectUndergroundLandscape& landscape, uint64_t seed, LandscapeCache_t& cache)
        : table_(landscape.table), seed_(seed), cache_(cache), n_(cache.size),
          g_((n_ + 31) / 32), w_(g_ + 2), f_(32 * g_ + 33), h_((n_ + 1) / 2 + 3), coarse_(w_, kUnset),
          fine_(f_, kUnset) {}

    // Returns false for an empty table or size, a missing formula or a height that can't be
    // computed. In the last case cache_.biomes is already filled while heights and density are
    // not, so the cache holds only part of a shape.
    bool Run() {
        if (n_ <= 0 || table_.biomes.empty() || table_.listedCount == 0)
            return false;
        // BiomeHeight dereferences the formula without a check, so all entries are tested before
        // any work starts.
        for (const UndergroundBiomeTable_t::Entry_t& entry : table_.biomes)
            if (!entry.heightFormula)
                return false;
        SetUpNoises();
        // Transitions replace biomes of the grown regions, and the category distances and mixed
        // flags must describe the grid after that replacement. The fine grid and heights then rely
        // on all of it.
        GrowRegions();
        LayTransitions();
        MeasureCategories();
        FlagMixedCells();
        FillFineGrid();
        if (!SampleHeights())
            return false;
        InterpolateHeights();
        CutOutline();
        ShiftFloors();
        return true;
    }

private:
    // Draws the eight Perlin tables and then eight seeds from one engine, in that order, and
    // builds one BiomeNoises_t per table entry. The engine takes only the low 32 bits of the seed,
    // whereas GrowRegions uses all 64.
    void SetUpNoises() {
        std::mt19937 e1{uint32_t(seed_)};
        for (int i = 0; i < 8; ++i)
            tables_.push_back(std::make_unique<Perlin3D>(e1));
        // These are drawn before the loop because the cellular layers reseed e1, after which it no
        // longer continues the sequence that made the tables.
        std::array<uint32_t, 8> seeds{};
        for (uint32_t& s : seeds)
            s = uint32_t(e1());
        for (const UndergroundBiomeTable_t::Entry_t& entry : table_.biomes) {
            BiomeNoises_t& noises = noises_.emplace_back();
            noises.context = std::make_unique<Biome_t::Context2D_t>();
            const std::vector<BiomeNoiseLayer>& layers = entry.biome->GetFullBiome().NoiseLayers;
            for (const BiomeNoiseLayer& layer : layers) {
                Biome_t::Context2D_t::LayerNoise_t slot;
                // Layers whose seeds agree in the low three bits share a table, across biomes too.
                const Perlin3D* table = tables_[layer.Seed & 7].get();
                const int64_t o = int64_t(layer.Octaves);
                if (layer.Type == BiomeNoiseLayer::kTypePerlin && layer.WaveLength > 0) {
                    const double lambda = double(layer.WaveLength), f = 1024.0 / lambda;
                    // Decides how many octaves go to the fine noise. Wavelengths of 8 and above
                    // give r <= 0, so everything is coarse. With wavelength 4 and 4 octaves, r =
                    // 1: the coarse noise has 3 octaves from frequency 256 / 16 = 16, the fine one
                    // has 1 at 256 / 2 = 128 with amplitude 1/8.
                    const int64_t r = 3 - int64_t(std::trunc(std::log2(lambda)));
                    const auto make = [&](int64_t octaves, double frequency, double amplitude) {
                        noises.perlin.push_back(
                            std::make_unique<PerlinNoise2D>(table, int32_t(octaves), frequency, amplitude));
                        // The slot gets a raw pointer while noises.perlin keeps the ownership.
                        // Growth of the vectors moves only the unique_ptrs, so the pointer stays
                        // valid as long as noises_ lives.
                        return noises.perlin.back().get();
                    };
                    if (r <= 0) {
                        slot.Coarse = make(o, f / std::ldexp(1.0, int(o)), 1.0);
                    } else if (r < o) {
                        slot.Coarse = make(o - r, f / std::ldexp(1.0, int(o)), 1.0);
                        slot.Fine = make(r, f / std::ldexp(1.0, int(r)), 1.0 / std::ldexp(1.0, int(o - r)));
                    } else {
                        slot.Fine = make(o, f / std::ldexp(1.0, int(o)), 1.0);
                    }
                    // Each layer adds exactly one entry to CellularNoise and one to LayerNoise,
                    // whatever its type, so that both stay indexed like NoiseLayers. Leaving out
                    // the null would shift the later layers.
                    noises.context->CellularNoise.push_back(nullptr);
                } else if (layer.Type == BiomeNoiseLayer::kTypeCellular) {
                    // Reseeding for every layer makes a cellular noise depend only on its seed
                    // slot, cell count and octaves, not on how many layers came before it.
                    e1.seed(seeds[layer.Seed & 7]);
                    const double span = std::ldexp(1.0, int(std::max<int64_t>(o - 1, 0))) * double(layer.WaveLength);
                    // The longest octave's wavelength sets the cell count. Three octaves of
                    // wavelength 100 span 4 * 100 = 400, so floor(1024 / 400) = 2 cells; a span
                    // above 1024 would give 0 and is raised to 1.
                    const uint64_t cells = std::max<uint64_t>(1, uint64_t(std::floor(1024.0 / span)));
                    noises.cellular.push_back(std::make_unique<LandscapeCellular>(e1, cells, uint64_t(o)));
                    noises.context->CellularNoise.push_back(noises.cellular.back().get());
                } else {
                    noises.context->CellularNoise.push_back(nullptr);
                }
                noises.context->LayerNoise.push_back(slot);
            }
            // SampleHeights visits h_ different coordinates along each axis.
            noises.context->CacheRows = noises.context->CacheColumns = uint64_t(h_);
        }
    }

    // --- regions on the coarse grid ---
    struct Region_t {
        uint16_t biome = 0;
        uint64_t id = 0;
        // May hold a cell more than once, and cells that another region has taken since;
        // GrowRegions discards those when it draws them.
        std::vector<std::pair<int64_t, int64_t>> frontier;
    };
    // Packs x into the high and z into the low 32 bits, so (2, 3) becomes 0x200000003 and no two
    // cells of the grid share a key.
    static uint64_t CellKey(int64_t x, int64_t z) { return uint64_t(uint32_t(x)) << 32 | uint32_t(z); }

    // Records a claim on each unfilled neighbour twice: in the region's frontier, from which cells
    // are drawn, and in the table, which lists the ids of all claimants of a cell. A region that
    // touches a cell from two sides is listed twice and so has twice the chance to win it.
    void AddFrontier(Region_t& region, int64_t x, int64_t z,
                     std::unordered_map<uint64_t, std::vector<uint64_t>>& table) {
        for (const auto& [nx, nz] : {std::pair{x - 1, z}, {x + 1, z}, {x, z - 1}, {x, z + 1}}) {
            if (!coarse_.Inside(nx, nz) || coarse_(nx, nz) != kUnset)
                continue;
            region.frontier.push_back({nx, nz});
            table[CellKey(nx, nz)].push_back(region.id);
        }
    }

    // Scatters seed cells and then lets the regions compete for the rest until no claim is left,
    // which leaves no coarse cell unset. The order and number of the random draws are part of the
    // result: an added or moved draw changes every landscape.
    void GrowRegions() {
        XOrShift_RNG_64 x(seed_);
        std::vector<Region_t> regions;
        std::unordered_map<uint64_t, std::vector<uint64_t>> table;
        std::vector<std::pair<int64_t, int64_t>> accepted;
        // A width of 34 gives (4 * 34) >> 3 = 17 attempts, and widths below 8 give 0, raised to 1.
        // The first attempt can't be crowded, so at least one region exists.
        const int64_t attempts = std::max<int64_t>(1, ((w_ >> 3) * w_) >> 3);
        uint64_t nextId = 0;
        for (int64_t attempt = 0; attempt < attempts; ++attempt) {
            const int64_t px = int64_t(RandomIntInRange(x, 0, uint64_t(w_ - 1)));
            const int64_t pz = int64_t(RandomIntInRange(x, 0, uint64_t(w_ - 1)));
            // A seed is rejected only if it is closer than 8 cells on both axes; being 8 apart on
            // one axis is enough.
            const bool crowded = std::any_of(accepted.begin(), accepted.end(), [&](const auto& s) {
                return std::abs(s.first - px) < 8 && std::abs(s.second - pz) < 8;
            });
            if (crowded)
                continue;
            accepted.push_back({px, pz});
            Region_t region;
            region.id = nextId++;
            // Only the first listedCount entries are grown as regions; entries after them can
            // enter the grid only through transitions.
            region.biome = uint16_t(RandomIntInRange(x, 0, uint64_t(table_.listedCount - 1)));
            coarse_(px, pz) = region.biome;
            // Earlier seeds may have claimed this cell. The table must hold unfilled cells only,
            // since the growth loop runs until it is empty.
            table.erase(CellKey(px, pz));
            AddFrontier(region, px, pz, table);
            if (!region.frontier.empty())
                regions.push_back(std::move(region));
        }
        while (!table.empty() && !regions.empty()) {
            // The drawn region only picks which cell is settled next. The owner is drawn among all
            // claims on that cell, so another region may receive it.
            const size_t i = size_t(RandomIntInRange(x, 0, regions.size() - 1));
            const size_t j = size_t(RandomIntInRange(x, 0, regions[i].frontier.size() - 1));
            const auto [cx, cz] = regions[i].frontier[j];
            if (coarse_(cx, cz) == kUnset) {
                const auto entry = table.find(CellKey(cx, cz));
                if (entry != table.end() && !entry->second.empty()) {
                    const uint64_t k = RandomIntInRange(x, 0, entry->second.size() - 1);
                    const uint64_t id = entry->second[size_t(k)];
                    // Erased before AddFrontier so that the cell's claims vanish as it is filled.
                    // The id has been copied out already, because the entry is invalid from here
                    // on.
                    table.erase(entry);
                    const auto q = std::find_if(regions.begin(), regions.end(),
                                                [&](const Region_t& r) { return r.id == id; });
                    if (q != regions.end()) {
                        coarse_(cx, cz) = q->biome;
                        AddFrontier(*q, cx, cz, table);
                    }
                }
            }
            // The winner may be this same region, whose frontier has then just grown. The index j
            // still holds, since cells are only appended, and the drawn cell is removed whether or
            // not it was still free.
            std::vector<std::pair<int64_t, int64_t>>& frontier = regions[i].frontier;
            frontier[j] = frontier.back();
            frontier.pop_back();
            if (frontier.empty()) {
                // Regions are removed by moving the last one into the gap, so their indices
                // change; that is why claims carry ids and not indices.
                if (i + 1 != regions.size())
                    regions[i] = std::move(regions.back());
                regions.pop_back();
            }
        }
    }

    void LayTransitions() {
        // All lookups read this copy, so a transition laid in one cell can't trigger another in
        // its neighbour and the scan order has no effect.
        const Grid_t before = coarse_;
        for (int64_t X = 0; X < w_; ++X)
            for (int64_t Z = 0; Z < w_; ++Z) {
                const uint16_t b = before(X, Z);
                const auto rules = table_.transitions.find(b);
                if (rules == table_.transitions.end())
                    continue;
                const UndergroundBiomeTable_t::TransitionsFrom_t& from = rules->second;
                // Looks for a rule for this very neighbour first, then for the one that fits any.
                // A rule whose own biome is kAnyBiome names no replacement and is passed over, so
                // the general rule can still apply.
                const auto ruleFor = [&](uint16_t n) -> const UndergroundBiomeTable_t::Transition_t* {
                    for (const uint16_t key : {n, UndergroundBiomeTable_t::kAnyBiome}) {
                        const auto found = from.to.find(key);
                        if (found != from.to.end() && found->second.biome != UndergroundBiomeTable_t::kAnyBiome)
                            return &found->second;
                    }
                    return nullptr;
                };
                bool met = false;
                // Searches square rings outwards and stops after the first ring with a neighbour
                // that has a rule, even if that rule's size is too small to reach it. A larger
                // rule farther out is then not considered.
                for (int64_t r = 1; r <= int64_t(from.largestSize) && !met; ++r) {
                    uint16_t best = kUnset;
                    uint32_t bestPriority = 0, bestSize = 0xFFFFFFFF;
                    // Near the grid's edge the clipped ring runs again over nearer cells. This
                    // changes nothing, as a rule found there would have ended the search in an
                    // earlier ring.
                    const int64_t dxLo = std::max(-r, -X), dxHi = std::min(r, w_ - 1 - X);
                    const int64_t dzLo = std::max(-r, -Z), dzHi = std::min(r, w_ - 1 - Z);
                    const auto visit = [&](int64_t dx, int64_t dz) {
                        const uint16_t n = before(X + dx, Z + dz);
                        if (n == b)
                            return;
                        // In the first ring diagonals count as distance 1, so a rule of size 1
                        // also covers corners. Beyond that the reach is round: size 2 covers
                        // offset (2, 0) with 4 <= 4 but not (2, 1) with 5.
                        const int64_t d2 = r == 1 ? 1 : dx * dx + dz * dz;
                        const UndergroundBiomeTable_t::Transition_t* rule = ruleFor(n);
                        if (rule == nullptr)
                            return;
                        met = true;
                        const int64_t size = rule->Size;
                        if (size * size >= d2 &&
                            (rule->Priority > bestPriority || (rule->Priority == bestPriority && size < bestSize))) {
                            best = rule->biome;
                            bestPriority = rule->Priority;
                            bestSize = uint32_t(size);
                        }
                    };
                    for (int64_t dx = dxLo; dx <= dxHi; ++dx) {
                        if (dx == dxLo || dx == dxHi) {
                            for (int64_t dz = dzLo; dz <= dzHi; ++dz)
                                visit(dx, dz);
                        } else {
                            visit(dx, dzLo);
                            if (dzHi != dzLo)
                                visit(dx, dzHi);
                        }
                    }
                    if (best != kUnset)
                        coarse_(X, Z) = best;
                }
            }
    }

    const std::vector<uint64_t>& CategoriesOf(uint16_t biome) const {
        static const std::vector<uint64_t> kNone;
        return biome < table_.biomes.size() ? table_.biomes[biome].categories : kNone;
    }
    static bool Has(const std::vector<uint64_t>& list, uint64_t c) {
        return std::find(list.begin(), list.end(), c) != list.end();
    }

    // Finds, for each coarse cell and each category of its biome, the distance to the nearest cell
    // that borders on one without the category. A straight step costs 2 and a diagonal one 3,
    // which approximates the ratio of their lengths. CategoryWeight turns the result into a ratio.
    void MeasureCategories() {
        offsets_.assign(size_t(w_ * w_), 0);
        size_t total = 0;
        for (int64_t X = 0; X < w_; ++X)
            for (int64_t Z = 0; Z < w_; ++Z) {
                // Cells have different numbers of categories, so distances_ is one flat array:
                // category k of a cell lies at the cell's offset plus k, in the order of the
                // biome's list.
                offsets_[size_t(X * w_ + Z)] = total;
                total += CategoriesOf(coarse_(X, Z)).size();
            }
        distances_.assign(total, kUnset);
        static constexpr int64_t kAround[8][3] = {{-1, -1, 3}, {-1, 0, 2}, {-1, 1, 3}, {0, -1, 2},
                                                  {0, 1, 2},   {1, -1, 3}, {1, 0, 2},  {1, 1, 3}};
        std::deque<std::pair<int64_t, int64_t>> queue;
        for (int64_t X = 0; X < w_; ++X)
            for (int64_t Z = 0; Z < w_; ++Z) {
                const std::vector<uint64_t>& own = CategoriesOf(coarse_(X, Z));
                bool border = false;
                for (size_t k = 0; k < own.size(); ++k) {
                    bool edge = false;
                    // Positions outside the grid don't count as lacking the category, so the
                    // grid's edge forms no border.
                    for (const auto& d : kAround)
                        if (coarse_.Inside(X + d[0], Z + d[1]) && !Has(CategoriesOf(coarse_(X + d[0], Z + d[1])), own[k]))
                            edge = true;
                    if (edge) {
                        distances_[offsets_[size_t(X * w_ + Z)] + k] = 0;
                        border = true;
                    }
                }
                if (border)
                    for (const auto& d : kAround)
                        if (coarse_.Inside(X + d[0], Z + d[1]))
                            queue.push_back({X + d[0], Z + d[1]});
            }
        // Relaxes cells until nothing falls any more. A cell whose value dropped queues its
        // neighbours again, and since values only fall, the loop ends. Two diagonal steps from a
        // border cell give 6.
        while (!queue.empty()) {
            const auto [X, Z] = queue.front();
            queue.pop_front();
            const std::vector<uint64_t>& own = CategoriesOf(coarse_(X, Z));
            bool dropped = false;
            for (size_t k = 0; k < own.size(); ++k) {
                uint32_t value = distances_[offsets_[size_t(X * w_ + Z)] + k];
                for (const auto& d : kAround) {
                    if (!coarse_.Inside(X + d[0], Z + d[1]))
                        continue;
                    // Neighbours without the category yield kUnset and are skipped, so distances
                    // only spread through cells that have it. A category that meets no border
                    // keeps kUnset.
                    const uint32_t there = Distance(X + d[0], Z + d[1], own[k]);
                    if (there != kUnset)
                        value = std::min<uint32_t>(value, there + uint32_t(d[2]));
                }
                uint16_t& stored = distances_[offsets_[size_t(X * w_ + Z)] + k];
                if (value < stored) {
                    stored = uint16_t(value);
                    dropped = true;
                }
            }
            if (dropped)
                for (const auto& d : kAround)
                    if (coarse_.Inside(X + d[0], Z + d[1]))
                        queue.push_back({X + d[0], Z + d[1]});
        }
    }

    /// The distance of category `c` at a coarse cell; kUnset when the cell's biome lacks it.
    uint32_t Distance(int64_t X, int64_t Z, uint64_t c) const {
        const std::vector<uint64_t>& own = CategoriesOf(coarse_(X, Z));
        for (size_t k = 0; k < own.size(); ++k)
            if (own[k] == c)
                return distances_[offsets_[size_t(X * w_ + Z)] + k];
        return kUnset;
    }

    void FlagMixedCells() {
        mixed_.assign(size_t(w_ * w_), false);
        for (int64_t X = 1; X <= w_ - 2; ++X)
            for (int64_t Z = 1; Z <= w_ - 2; ++Z) {
                bool differs = false;
                for (int64_t dx = -1; dx <= 1; ++dx)
                    for (int64_t dz = -1; dz <= 1; ++dz)
                        differs = differs || coarse_(X + dx, Z + dz) != coarse_(X, Z);
                // The whole block is flagged and not just its centre, because a sample's window
                // can reach past the next node: offset 30 within a square plus 8 is 38. An
                // unflagged cell thus promises a window of one biome.
                if (differs)
                    for (int64_t dx = -1; dx <= 1; ++dx)
                        for (int64_t dz = -1; dz <= 1; ++dz)
                            mixed_[size_t((X + dx) * w_ + Z + dz)] = true;
            }
    }

    // --- the fine grid ---
    void FillFineGrid() {
        // Nodes come first, then edges, then squares: FillEdge reads the two nodes at its ends,
        // and FillSquare grows inwards from the finished edges.
        for (int64_t X = 0; X <= g_ + 1; ++X)
            for (int64_t Z = 0; Z <= g_ + 1; ++Z)
                fine_(32 * X, 32 * Z) = coarse_(X, Z);
        for (int64_t s = 0; s <= 32 * g_; s += 32)
            for (int64_t f = 0; f <= 32 * (g_ + 1); f += 32) {
                // The lowest bit tells the two directions apart, so the edges at the same (s, f)
                // get different keys and break at independent places.
                FillEdge(s, f, true, (uint64_t(s) << 32) | uint64_t(2 * f + 1));
                FillEdge(s, f, false, (uint64_t(s) << 32) | uint64_t(2 * f));
            }
        for (int64_t a = 0; a <= 32 * g_; a += 32)
            for (int64_t c = 0; c <= 32 * g_; c += 32)
                FillSquare(a, c);
        cache_.biomes.assign(size_t(n_ * n_), nullptr);
        for (int64_t x = 0; x < n_; ++x)
            for (int64_t z = 0; z < n_; ++z) {
                // The landscape starts 16 fine cells into the grid, half a square; SampleHeights
                // uses the same shift, with px = qx - 16.
                const uint16_t biome = fine_(x + 16, z + 16);
                cache_.biomes[size_t(z * n_ + x)] = biome < table_.biomes.size() ? table_.biomes[biome].biome.get() : nullptr;
            }
    }

    void FillEdge(int64_t s, int64_t f, bool firstAxis, uint64_t key) {
        const auto cell = [&](int64_t t) -> uint16_t& { return firstAxis ? fine_(s + t, f) : fine_(f, s + t); };
        const uint16_t p = cell(0), q = cell(32);
        int64_t k = 31;
        // The break falls at 2 to 29, so each end's biome keeps at least two of the 31 cells
        // between the nodes. With equal ends k stays 31 and the whole edge is p.
        if (p != q)
            k = int64_t(KeyedState(key, 6) % 28 + 2);
        for (int64_t t = 1; t <= 31; ++t)
            cell(t) = t <= k ? p : q;
    }

    void FillSquare(int64_t a, int64_t c) {
        const uint16_t corner = fine_(a, c);
        // Equal corners imply uniform edges, as FillEdge only uses the values at its ends.
        if (fine_(a, c + 32) == corner && fine_(a + 32, c) == corner && fine_(a + 32, c + 32) == corner) {
            for (int64_t i = 1; i <= 31; ++i)
                for (int64_t j = 1; j <= 31; ++j)
                    fine_(a + i, c + j) = corner;
            return;
        }
        XOrShift_RNG_64 state(KeyedState((uint64_t(a) << 32) | uint64_t(c), 5));
        struct Entry_t {
            uint16_t value;
            int64_t i, j;
        };
        // Starts with the inner cells next to the four edges, each carrying the biome of the edge
        // cell beside it. A cell may be listed several times with different values, and the first
        // one drawn decides.
        std::vector<Entry_t> list;
        for (const int64_t e : {0, 32})
            for (int64_t t = 1; t <= 31; ++t) {
                list.push_back({fine_(a + t, c + e), t, e == 0 ? 1 : 31});
                list.push_back({fine_(a + e, c + t), e == 0 ? 1 : 31, t});
            }
        while (!list.empty()) {
            const size_t p = size_t(state.Next() % list.size());
            // Copied, since the pushes below may reallocate the list.
            const Entry_t entry = list[p];
            uint16_t& cell = fine_(a + entry.i, c + entry.j);
            if (cell == kUnset) {
                cell = entry.value;
                for (const auto& [ni, nj] : {std::pair{entry.i - 1, entry.j}, {entry.i + 1, entry.j},
                                            {entry.i, entry.j - 1}, {entry.i, entry.j + 1}})
                    if (fine_(a + ni, c + nj) == kUnset)
                        list.push_back({entry.value, ni, nj});
            }
            list[p] = list.back();
            list.pop_back();
        }
        // Majority smoothing.
        std::vector<std::pair<int64_t, int64_t>> stack;
        for (int64_t j = 1; j <= 31; ++j)
            for (int64_t i = 1; i <= 31; ++i)
                stack.push_back({i, j});
        // A cell takes the biome that at least three of its four direct neighbours share, and its
        // inner neighbours are then checked again. Every change lowers the number of unequal
        // neighbour pairs, by at least 2, so this comes to an end.
        while (!stack.empty()) {
            const auto [i, j] = stack.back();
            stack.pop_back();
            const uint16_t around[4] = {fine_(a + i - 1, c + j), fine_(a + i + 1, c + j), fine_(a + i, c + j - 1),
                                        fine_(a + i, c + j + 1)};
            for (const uint16_t v : around) {
                if (std::count(std::begin(around), std::end(around), v) < 3)
                    continue;
                uint16_t& cell = fine_(a + i, c + j);
                if (v != cell) {
                    cell = v;
                    if (i > 1) stack.push_back({i - 1, j});
                    if (i < 31) stack.push_back({i + 1, j});
                    if (j > 1) stack.push_back({i, j - 1});
                    if (j < 31) stack.push_back({i, j + 1});
                }
                break;
            }
        }
        // Corner smoothing, one pass: an L of five equal neighbours takes a cell whose other
        // side agrees with it.
        struct Pattern_t {
            int64_t l[5][2];
            int64_t same[2][2];
        };
        static constexpr Pattern_t kPatterns[4] = {
            {{{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}}, {{0, -1}, {1, 0}}},
            {{{1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}}, {{0, -1}, {-1, 0}}},
            {{{1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}}, {{0, 1}, {1, 0}}},
            {{{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}}, {{-1, 0}, {0, 1}}},
        };
        for (int64_t j = 1; j <= 31; ++j)
            for (int64_t i = 1; i <= 31; ++i) {
                // Reads the grid as it is now, including cells changed earlier in this pass, so
                // the loop order and the pattern order affect the result. Edge cells are read but
                // never written, which keeps adjoining squares in agreement.
                const auto n = [&](int64_t di, int64_t dj) { return fine_(a + i + di, c + j + dj); };
                uint16_t& cell = fine_(a + i, c + j);
                for (const Pattern_t& pattern : kPatterns) {
                    const uint16_t p = n(pattern.l[0][0], pattern.l[0][1]);
                    bool run = true;
                    for (const auto& l : pattern.l)
                        run = run && n(l[0], l[1]) == p;
                    if (!run || cell == p || n(pattern.same[0][0], pattern.same[0][1]) != cell ||
                        n(pattern.same[1][0], pattern.same[1][1]) != cell)
                        continue;
                    cell = p;
                    break;
                }
            }
    }

    // --- heights ---
    double CategoryWeight(uint64_t c, int64_t cx, int64_t cz, double fx, double fz) const {
        const auto v = [&](int64_t X, int64_t Z) {
            const uint32_t d = Distance(X, Z, c);
            // Distance returns kUnset in two cases that must be told apart: a biome without the
            // category counts as 0, while a category that meets no border keeps the huge value and
            // is clamped to 1.
            return d == kUnset && !Has(CategoriesOf(coarse_(X, Z)), c) ? 0.0 : double(d);
        };
        const double row0 = v(cx, cz) + (v(cx + 1, cz) - v(cx, cz)) * fx;
        const double row1 = v(cx, cz + 1) + (v(cx + 1, cz + 1) - v(cx, cz + 1)) * fx;
        return std::clamp((row0 + (row1 - row0) * fz) / 64.0, 0.0, 1.0);
    }

    // Evaluates one biome's formula at one sample. The context outlives the call, so everything
    // that varies by sample is set again before Evaluate. An index outside the table or a result
    // that isn't finite gives nullopt, which makes the whole build fail.
    std::optional<double> BiomeHeight(uint16_t biome, int64_t px, int64_t pz, int64_t cx, int64_t cz, double fx,
                                      double fz, const SmallMap<uint16_t, uint32_t>& histogram) {
        if (biome >= table_.biomes.size())
            return std::nullopt;
        Biome_t::Context2D_t& context = *noises_[biome].context;
        context.CategoryRatios = {};
        for (const uint64_t c : table_.biomes[biome].categories)
            context.CategoryRatios.Insert(c, CategoryWeight(c, cx, cz, fx, fz));
        context.BiomeCounts = histogram;
        context.X = px;
        context.Z = pz;
        const Biome_t::HeightFormula2D_t& formula = *table_.biomes[biome].heightFormula;
        const double value = formula.Evaluate(&context);
        if (!std::isfinite(value))
            return std::nullopt;
        return value;
    }

    bool SampleHeights() {
        half_.assign(size_t(h_ * h_), 0.0);
        for (int64_t i = 0; i < h_; ++i)
            for (int64_t k = 0; k < h_; ++k) {
                // Samples lie on every second cell, starting at -2. For i = 10, px = 18 and qx =
                // 34, so cx = 1 and fx = 2.5 / 32.
                const int64_t px = 2 * i - 2, pz = 2 * k - 2, qx = 2 * i + 14, qz = 2 * k + 14;
                const int64_t cx = qx / 32, cz = qz / 32;
                const double fx = (double(qx - 32 * cx) + 0.5) / 32, fz = (double(qz - 32 * cz) + 0.5) / 32;
                SmallMap<uint16_t, uint32_t> histogram;
                double sample = 0;
                if (mixed_[size_t(cx * w_ + cz)]) {
                    for (int64_t a = qx - 8; a <= qx + 8; ++a)
                        for (int64_t b = qz - 8; b <= qz + 8; ++b)
                            ++histogram.GetOrInsert(fine_(a, b));
                    std::vector<std::pair<uint16_t, uint32_t>> counts;
                    for (const auto& entry : histogram.InlineEntries())
                        counts.push_back({entry.key, entry.value});
                    // InlineEntries doesn't list entries that overflowed, so the window is scanned
                    // again for biomes still absent from counts, and their totals are looked up
                    // with Find.
                    if (histogram.OverflowCount() > 0)
                        for (int64_t a = qx - 8; a <= qx + 8; ++a)
                            for (int64_t b = qz - 8; b <= qz + 8; ++b) {
                                const uint16_t v = fine_(a, b);
                                if (std::none_of(counts.begin(), counts.end(), [&](const auto& e) { return e.first == v; }))
                                    counts.push_back({v, *histogram.Find(v)});
                            }
                    // Fixes the order of summation by biome, so the rounding of the sum doesn't
                    // depend on which biome the window met first.
                    std::sort(counts.begin(), counts.end());
                    for (const auto& [biome, count] : counts) {
                        const std::optional<double> height = BiomeHeight(biome, px, pz, cx, cz, fx, fz, histogram);
                        if (!height)
                            return false;
                        // Each biome's height counts by its share of the window: 200 cells at
                        // height 10 and 89 at height 30 give 4670 / 289, about 16.2.
                        sample += double(count) / kWindowCells * *height;
                    }
                } else {
                    const uint16_t biome = fine_(qx, qz);
                    // Enters the full window count without scanning, so the formula sees the same
                    // total of 289 as in the mixed case.
                    histogram.Insert(biome, 289);
                    const std::optional<double> height = BiomeHeight(biome, px, pz, cx, cz, fx, fz, histogram);
                    if (!height)
                        return false;
                    sample = *height;
                }
                half_[size_t(i * h_ + k)] = sample;
            }
        return true;
    }

    void InterpolateHeights() {
        cache_.heights.assign(size_t(n_ * n_), 0);
        const auto h = [&](int64_t i, int64_t k) { return half_[size_t(i * h_ + k)]; };
        for (int64_t x = 0; x < n_; ++x)
            for (int64_t z = 0; z < n_; ++z) {
                // Sample index 1 belongs to cell 0, hence the shift by 2. Even cells take their
                // sample unchanged; x = 3 gives a = 5 and lies halfway between samples 2 and 3,
                // which were taken at cells 2 and 4.
                const int64_t a = x + 2, b = z + 2;
                const double t = double(a & 1) * 0.5, u = double(b & 1) * 0.5;
                const double e0 = h(a >> 1, b >> 1) + (h((a >> 1) + 1, b >> 1) - h(a >> 1, b >> 1)) * t;
                const double e1 =
                    h(a >> 1, (b >> 1) + 1) + (h((a >> 1) + 1, (b >> 1) + 1) - h(a >> 1, (b >> 1) + 1)) * t;
                const double v = e0 + (e1 - e0) * u;
                // Stored with 512 added and the fraction cut off, so -0.25 becomes 511. The range
                // 0 to 1024 leaves bit 0x8000 clear, which ShiftFloors tests to recognise open
                // columns.
                cache_.heights[size_t(z * n_ + x)] = uint16_t(int64_t(std::clamp(v, -512.0, 512.0) + 512));
            }
    }

    void CutOutline() {
        std::mt19937 e2{uint32_t(seed_)};
        const Perlin2D table(e2);
        const double c = double(n_) / 2;
        const PerlinNoise2D noise(&table, 10, 1.0 / c, 1.0);
        cache_.density.assign(size_t(n_ * n_), 0.0);
        for (int64_t x = 0; x < n_; ++x)
            for (int64_t z = 0; z < n_; ++z) {
                uint16_t& height = cache_.heights[size_t(z * n_ + x)];
                const uint16_t kept = height;
                // Every column starts out as closed and gets its height back only with a positive
                // density, so open columns and positive densities coincide.
                height = kNoLandscapeColumn;
                const double u = (double(x) - c) / c, v = (double(z) - c) / c;
                const double r = std::sqrt(u * u + v * v);
                if (r > 1)
                    continue;
                const double e = std::cos(r * std::numbers::pi / 2);
                const double value = noise.Get(double(x) - c + double(n_) / 4, double(z) - c + double(n_) / 4);
                // The cosine falls from 1 at the centre to 0 at the rim, and noise below 0.5 eats
                // into it. At r = 0.8 it is about 0.31: noise of 0.4 leaves 0.21 and the column
                // stays, noise of 0.1 gives -0.09 and cuts it. Higher noise can't lift the density
                // above the cosine.
                const double d = std::min(e, value - 0.5 + e);
                if (d > 0) {
                    cache_.density[size_t(z * n_ + x)] = d;
                    height = kept;
                }
            }
    }

    // Takes two passes, since the lowest layer end over all open columns must be known before any
    // floor can be moved.
    void ShiftFloors() {
        uint16_t low = 0xFFFF;
        const auto open = [&](int64_t x, int64_t z) {
            return x >= 0 && z >= 0 && x < n_ && z < n_ && (cache_.heights[size_t(z * n_ + x)] & 0x8000) == 0;
        };
        for (int64_t x = 0; x < n_; ++x)
            for (int64_t z = 0; z < n_; ++z) {
                if (!open(x, z))
                    continue;
                const size_t at = size_t(z * n_ + x);
                const int64_t h = cache_.heights[at];
                int64_t slope = 0, drop = 0;
                for (const auto& [nx, nz] : {std::pair{x - 1, z}, {x + 1, z}, {x, z - 1}, {x, z + 1}}) {
                    if (!open(nx, nz))
                        continue;
                    const int64_t other = cache_.heights[size_t(nz * n_ + nx)];
                    // The slope is the largest height difference to an open neighbour in either
                    // direction, the drop only the largest descent. Closed neighbours are left
                    // out, as their marker is no height.
                    slope = std::max(slope, std::abs(h - other));
                    drop = std::max(drop, h - other);
                }
                const BiomeIdentifierSingle* record = cache_.biomes[at];
                if (record == nullptr)
                    continue;
                // Keyed by the column's index, so the layers drawn for a column don't depend on
                // the columns visited before it.
                XOrShift_RNG_64 state(KeyedState(uint64_t(z * n_ + x), 5));
                LayerThicknesses layers;
                record->GetFullBiome().ComputeLayerThicknesses(state, int16_t(h - 512), uint32_t(slope), uint32_t(drop),
                                                               layers);
                const int32_t v = int32_t(h) - int32_t(layers.Total);
                if (v < int32_t(low))
                    low = uint16_t(v);
            }
        cache_.maxTop = 0;
        // Adding this to a formula height gives the shifted floor. With low = 518 it is -6: a
        // formula height of 18 was stored as 530 and becomes 12, which equals 18 - 6.
        cache_.baseOffset = 512 - int32_t(low);
        for (int64_t x = 0; x < n_; ++x)
            for (int64_t z = 0; z < n_; ++z) {
                const size_t at = size_t(z * n_ + x);
                if (!(cache_.density[at] > 0))
                    continue;
                cache_.heights[at] = uint16_t(cache_.heights[at] - low);
                const int32_t top = int32_t(cache_.Cavity(at) + cache_.heights[at] + 2);
                cache_.maxTop = std::max(cache_.maxTop, top);
            }
    }

    const UndergroundBiomeTable_t& table_;
    const uint64_t seed_;
    LandscapeCache_t& cache_;
    // Declared in the order in which they depend on each other, and ahead of the grids; C++
    // initialises members in declaration order, so reordering them would use sizes before they are
    // set.
    const int64_t n_, g_, w_, f_, h_;
    Grid_t coarse_, fine_;
    std::vector<std::unique_ptr<Perlin3D>> tables_;
    // Parallel to table_.biomes, with one entry per biome in the same order; BiomeHeight uses one
    // index for both.
    std::vector<BiomeNoises_t> noises_;
    std::vector<size_t> offsets_;
    std::vector<uint16_t> distances_;
    std::vector<bool> mixed_;
    std::vector<double> half_;
};

} // namespace

// Expects cache.size to be set and fills in the biomes, heights, density, maxTop and baseOffset.
// After a false result these must not be used as a shape.
bool BuildLandscapeShape(const TerrainObjectUndergroundLandscape& landscape, uint64_t seed, LandscapeCache_t& cache) {
    return ShapeBuild_t(landscape, seed, cache).Run();
}
