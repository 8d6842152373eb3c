#include "terrain/planet/PlanetBiomeGrid.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <array>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <unordered_map>

#include "core/MathHelpers.h"
#include "core/JobManager.h"
#include "core/Random.h"
#include "terrain/planet/NoiseCaches.h"
#include "terrain/planet/RiverFlow.h"

namespace {

constexpr int32_t kUnassigned = -1;

/// The first output of MT19937-64 seeded through a seed sequence over the planet's seeds (1 for 0).
uint64_t FirstPlanetDraw(std::span<const uint32_t> seeds) {
    std::seed_seq sequence(seeds.begin(), seeds.end());
    std::mt19937_64 engine(sequence);
    const uint64_t first = engine();
    return first == 0 ? 1 : first;
}

/// Column `x`, at most one column outside 0 ... columns - 1, wrapped into it.
int64_t WrapColumn(int64_t x, int64_t columns) { return x < 0 ? x + columns : x >= columns ? x - columns : x; }

/// One resolution level's grid and the region growth over it.
class BiomeGrowth {
public:
    BiomeGrowth(const PlanetType& type, uint32_t temperature, std::span<const uint32_t> seeds, uint32_t size,
                uint32_t cellSize)
        : type_(type), temperature_(temperature), cellSize_(cellSize), columns_(int64_t(2 * size / cellSize)),
          surfaceRows_(columns_ / 2),
          rows_(surfaceRows_ + 2), grid_(size_t(columns_ * rows_), kUnassigned),
          rng_(FirstPlanetDraw(seeds)), registeredCount_(grid_.size(), kNoEntry),
          // Left unwritten: a cell's slots are read only after it was registered on.
          registered_(std::make_unique_for_overwrite<std::array<uint32_t, kMaxRegistered>[]>(grid_.size())) {}

    int64_t Columns() const { return columns_; }
    int64_t SurfaceRows() const { return surfaceRows_; }
    int32_t& At(int64_t x, int64_t z) { return grid_[size_t(x * rows_ + z)]; }
    std::vector<int32_t>& Grid() { return grid_; }
    uint64_t Next() { return rng_.Next(); }

    /// The first level: pole caps, seeds, growth. Returns the pole biome.
    int32_t GrowFirstLevel() {
        const uint32_t version = type_.GeneratorVersion;
        int32_t pole = 0;
        if (version == 0)
            pole = type_.PoleBiomes.empty() ? int32_t(Next() % type_.Biomes.size()) : type_.PoleBiomes[0];
        else
            pole = PickPoleBiome();
        const int64_t m = surfaceRows_, caps = version >= 1 ? m / 32 + 1 : 1;
        const uint32_t north = NewRegion(pole), south = NewRegion(pole);
        for (int64_t x = 0; x < columns_; ++x) {
            for (int64_t z = 0; z < caps; ++z) {
                At(x, z) = pole;
                At(x, m + 1 - z) = pole;
            }
            Register(north, x, caps);
            Register(south, x, m - caps + 1);
            for (int64_t z = caps + 1; z <= m - caps; ++z)
                AddEntry(Key(x, z));
        }

        const int64_t spacing = std::max<int64_t>(1, (version >= 1 ? 1024 : 2048) / int64_t(cellSize_));
        const int64_t tries = version >= 2 ? 256 : std::max<int64_t>(1, (columns_ / spacing) * m / spacing);
        std::vector<std::pair<int64_t, int64_t>> seeds;
        for (int64_t t = 0; t < tries; ++t) {
            const int64_t x = int64_t(Next() % uint64_t(columns_));
            const int64_t z = spacing + 1 + int64_t(Next() % uint64_t(m - 2 * spacing));
            bool near = false;
            for (const auto& [sx, sz] : seeds) {
                int64_t dx = x - sx;
                if (dx > columns_ / 2)
                    dx -= columns_;
                else if (dx < -columns_ / 2)
                    dx += columns_;
                near = near || (std::abs(dx) < spacing && std::abs(z - sz) < spacing);
            }
            if (near)
                continue;
            const int32_t biome = version >= 1 ? PickLatitudeBiome(z) : int32_t(Next() % type_.Biomes.size());
            const uint32_t region = NewRegion(biome);
            At(x, z) = biome;
            RemoveEntry(Key(x, z));
            RegisterOnNeighbours(region, x, z);
            DropIfIdle(region);
            seeds.emplace_back(x, z);
        }
        Grow();
        return pole;
    }

    /// A later level from the grid of the level before, `ratio` times coarser.
    void GrowLaterLevel(BiomeGrowth& previous, int64_t ratio, int32_t pole) {
        const int64_t m = surfaceRows_;
        for (int64_t x = 0; x < columns_; ++x) {
            At(x, 0) = pole;
            At(x, m + 1) = pole;
        }
        const int64_t pc = previous.columns_;
        for (int64_t x = 0; x < pc; ++x)
            for (int64_t z = 1; z <= previous.surfaceRows_; ++z) {
                const int32_t own = previous.At(x, z);
                bool uniform = true;
                for (int64_t dx = -1; dx <= 1 && uniform; ++dx)
                    for (int64_t dz = -1; dz <= 1 && uniform; ++dz)
                        uniform = previous.At(WrapColumn(x + dx, pc), z + dz) == own;
                const int32_t value = uniform ? own : kUnassigned;
                for (int64_t i = 0; i < ratio; ++i)
                    for (int64_t j = 0; j < ratio; ++j)
                        At(ratio * x + i, ratio * (z - 1) + 1 + j) = value;
            }
        const uint32_t north = NewRegion(pole), south = NewRegion(pole);
        for (int64_t x = 0; x < columns_; ++x) {
            Register(north, x, 1);
            Register(south, x, m);
        }
        for (int64_t x = 0; x < columns_; ++x)
            for (int64_t z = 0; z <= m + 1; ++z) {
                if (At(x, z) == kUnassigned) {
                    AddEntry(Key(x, z));
                    continue;
                }
                // A region that would register nowhere would leave the list at once: none is made.
                if (HasUnassignedNeighbour(x, z))
                    RegisterOnNeighbours(NewRegion(At(x, z)), x, z);
            }
        Grow();
    }

private:
    struct Region_t {
        int32_t biome = 0;
        std::vector<uint32_t> frontier;
    };
    /// At most five regions register on one cell: one pole region, and one for each of the four
    /// neighbours, each assigned (and registering around itself) once per level.
    static constexpr size_t kMaxRegistered = 5;
    static constexpr uint8_t kNoEntry = 0xFF;

    uint32_t Key(int64_t x, int64_t z) const { return uint32_t(x * rows_ + z); }
    /// An entry of the lookup (possibly with no region yet) for `key`, unless there is one.
    void AddEntry(uint32_t key) {
        if (registeredCount_[key] == kNoEntry) {
            registeredCount_[key] = 0;
            ++entries_;
        }
    }
    void RemoveEntry(uint32_t key) {
        if (registeredCount_[key] != kNoEntry) {
            registeredCount_[key] = kNoEntry;
            --entries_;
        }
    }
    bool HasUnassignedNeighbour(int64_t x, int64_t z) {
        return At(WrapColumn(x - 1, columns_), z) == kUnassigned || At(WrapColumn(x + 1, columns_), z) == kUnassigned ||
               (z - 1 >= 0 && At(x, z - 1) == kUnassigned) || (z + 1 < rows_ && At(x, z + 1) == kUnassigned);
    }

    uint32_t NewRegion(int32_t biome) {
        regions_.push_back({biome, {}});
        active_.push_back(uint32_t(regions_.size() - 1));
        return uint32_t(regions_.size() - 1);
    }
    /// A region appended last that registered nowhere leaves the list again.
    void DropIfIdle(uint32_t region) {
        if (regions_[region].frontier.empty() && !active_.empty() && active_.back() == region)
            active_.pop_back();
    }
    void Register(uint32_t region, int64_t x, int64_t z) {
        const uint32_t key = Key(x, z);
        AddEntry(key);
        uint8_t& count = registeredCount_[key];
        if (count >= kMaxRegistered)
            std::abort(); // cannot happen: see kMaxRegistered
        registered_[key][count++] = region;
        regions_[region].frontier.push_back(key);
    }
    /// Registers on the unassigned of (x - 1, z), (x + 1, z), (x, z - 1), (x, z + 1), x wrapping.
    void RegisterOnNeighbours(uint32_t region, int64_t x, int64_t z) {
        const std::pair<int64_t, int64_t> around[4] = {{WrapColumn(x - 1, columns_), z},
                                                       {WrapColumn(x + 1, columns_), z},
                                                       {x, z - 1},
                                                       {x, z + 1}};
        for (const auto& [nx, nz] : around)
            if (nz >= 0 && nz < rows_ && At(nx, nz) == kUnassigned)
                Register(region, nx, nz);
    }
    int32_t PickPoleBiome() {
        const uint32_t t = temperature_;
        auto inRange = [&](uint16_t index) {
            const Biome_t* biome = index < type_.Biomes.size() ? type_.Biomes[index].Biome : nullptr;
            return biome && biome->MinTemperature <= t && t <= biome->MaxTemperature;
        };
        std::vector<int32_t> candidates;
        for (uint16_t index : type_.PoleBiomes)
            if (inRange(index))
                candidates.push_back(index);
        if (candidates.empty() && type_.PoleBiomes.empty())
            for (size_t index = 0; index < type_.Biomes.size(); ++index)
                if (inRange(uint16_t(index)))
                    candidates.push_back(int32_t(index));
        const uint64_t draw = Next();
        if (!candidates.empty())
            return candidates[size_t(draw % candidates.size())];
        if (type_.PoleBiomes.empty())
            return int32_t(draw % type_.Biomes.size());
        return type_.PoleBiomes[size_t(draw % type_.PoleBiomes.size())];
    }
    int32_t PickLatitudeBiome(int64_t z) {
        const double warmth = double(temperature_) +
                              70.0 * std::max(0.0, FastSin(std::numbers::pi * double(z) / double(surfaceRows_)));
        const int64_t t = std::max<int64_t>(0, int64_t(std::trunc(warmth)));
        std::vector<int32_t> list;
        const size_t selectable = std::min<size_t>(type_.SelectableBiomeCount, type_.Biomes.size());
        for (size_t index = 0; index < selectable; ++index) {
            const PlanetTypeBiome& entry = type_.Biomes[index];
            if (entry.Biome && int64_t(entry.Biome->MinTemperature) <= t && t <= int64_t(entry.Biome->MaxTemperature))
                list.insert(list.end(), std::max<size_t>(1, entry.Weight), int32_t(index));
        }
        const uint64_t draw = Next();
        // A count beyond the list (a type the loader let through) picks among the entries that exist.
        return list.empty() ? int32_t(draw % std::max<size_t>(1, selectable)) : list[size_t(draw % list.size())];
    }
    void Grow() {
        while (entries_ > 0 && !active_.empty()) {
            const size_t position = size_t(Next() % active_.size());
            Region_t& drawn = regions_[active_[position]];
            const size_t i = size_t(Next() % drawn.frontier.size());
            const uint32_t cell = drawn.frontier[i];
            const int64_t x = int64_t(cell) / rows_, z = int64_t(cell) % rows_;
            if (At(x, z) == kUnassigned) {
                const uint8_t count = registeredCount_[cell];
                RemoveEntry(cell);
                const uint32_t claimer = registered_[cell][size_t(Next() % count)];
                At(x, z) = regions_[claimer].biome;
                RegisterOnNeighbours(claimer, x, z);
            }
            // After the registrations above, so that an entry just appended can take place i.
            drawn.frontier[i] = drawn.frontier.back();
            drawn.frontier.pop_back();
            if (drawn.frontier.empty()) {
                active_[position] = active_.back();
                active_.pop_back();
            }
        }
    }

    const PlanetType& type_;
    const uint32_t temperature_;
    const uint32_t cellSize_;
    const int64_t columns_, surfaceRows_, rows_;
    std::vector<int32_t> grid_;
    XOrShift_RNG_64 rng_;
    /// Every region made at this level, by identity; `active_` lists those still growing.
    std::vector<Region_t> regions_;
    std::vector<uint32_t> active_;
    /// Per cell, how many regions registered on it (kNoEntry: no entry) and which: an entry per
    /// unassigned cell and per pole region frontier cell, flat over the grid.
    std::vector<uint8_t> registeredCount_;
    std::unique_ptr<std::array<uint32_t, kMaxRegistered>[]> registered_;
    size_t entries_ = 0;
};

} // namespace

std::vector<uint32_t> GetBiomeGridLevels(uint32_t size) {
    std::vector<uint32_t> levels{size / 256};
    while (levels.back() % 2 == 0 && (levels.back() / 2) % 32 == 0)
        levels.push_back(levels.back() / 2);
    if (levels.back() != 32)
        levels.push_back(32);
    return levels;
}

std::vector<uint16_t> GrowPlanetBiomeGrid(const PlanetType& type, uint32_t size, uint32_t temperature,
                                          std::span<const uint32_t> seeds) {
    const std::vector<uint32_t> levels = GetBiomeGridLevels(size);
    std::unique_ptr<BiomeGrowth> level = std::make_unique<BiomeGrowth>(type, temperature, seeds, size, levels[0]);
    const int32_t pole = level->GrowFirstLevel();
    for (size_t i = 1; i < levels.size(); ++i) {
        auto next = std::make_unique<BiomeGrowth>(type, temperature, seeds, size, levels[i]);
        next->GrowLaterLevel(*level, int64_t(levels[i - 1] / levels[i]), pole);
        level = std::move(next);
    }
    std::vector<uint16_t> grid(level->Grid().size());
    for (size_t i = 0; i < grid.size(); ++i)
        grid[i] = uint16_t(level->Grid()[i]);
    return grid;
}

bool IsSpawnBiome(const PlanetType& type, uint16_t biome) {
    return biome < type.Biomes.size() && type.Biomes[biome].Biome && type.Biomes[biome].Biome->AllowPlayerSpawning;
}

bool HasSpawnBiome(const PlanetType& type, uint32_t size, std::span<const uint16_t> grid) {
    const int64_t columns = int64_t(2 * size / 32), surfaceRows = int64_t(size / 32), rows = surfaceRows + 2;
    for (int64_t x = 0; x < columns; ++x)
        for (int64_t z = 1; z <= surfaceRows; ++z) {
            const size_t at = size_t(x * rows + z);
            if (IsSpawnBiome(type, at < grid.size() ? grid[at] : 0xFFFF))
                return true;
        }
    return false;
}

// --- the refinement passes ---

namespace {

constexpr uint16_t kNoDistance = 0xFFFF;

/// Dial's queue for chamfer distances: a cell waits under the distance it was lowered to, and
/// a step costs 2 or 3, so the keys waiting lie within four of the lowest and four buckets taken
/// round in key order suffice. A cell lowered twice waits twice; the stale entry is skipped.
class ChamferQueue {
public:
    void Push(uint32_t cell, uint32_t key) {
        buckets_[key & 3].push_back(cell);
        ++size_;
    }
    /// Takes the cells in key order from key 0; `visit(cell, key)` may push under key + 2 and
    /// key + 3 only (the first pushes may use keys 0 to 3).
    template <class Visit>
    void Drain(Visit visit) {
        for (uint32_t key = 0; size_ > 0; ++key) {
            std::vector<uint32_t>& bucket = buckets_[key & 3];
            while (!bucket.empty()) {
                const uint32_t cell = bucket.back();
                bucket.pop_back();
                --size_;
                visit(cell, key);
            }
        }
    }

private:
    std::vector<uint32_t> buckets_[4];
    size_t size_ = 0;
};

/// The grid's shape and the eight neighbours of a surface cell.
struct GridShape_t {
    int64_t columns = 0, surfaceRows = 0, rows = 0;
    /// Cell (x wrapped, z); x is mostly within a turn of the grid, which needs no division.
    size_t Index(int64_t x, int64_t z) const {
        const int64_t wrapped = x >= 0 && x < columns ? x
                                : x < 0 && x >= -columns ? x + columns
                                : x >= columns && x < 2 * columns ? x - columns
                                                                  : PositiveModulo(x, columns);
        return size_t(wrapped * rows + z);
    }
    /// Calls `visit(index, cost)` for each of the eight neighbours of surface cell `index`, the
    /// pole rows included, x wrapping: above, below, then the left and the right column, a
    /// straight step costing 2 and a diagonal one 3. No division: the passes call it for every
    /// cell they settle.
    template <class Visit>
    void ForEachAround(size_t index, Visit visit) const {
        const size_t column = size_t(rows), last = size_t((columns - 1) * rows);
        const size_t left = index >= column ? index - column : index + last;
        const size_t right = index < last ? index + column : index - last;
        visit(index - 1, 2u);
        visit(index + 1, 2u);
        visit(left - 1, 3u);
        visit(left, 2u);
        visit(left + 1, 3u);
        visit(right - 1, 3u);
        visit(right, 2u);
        visit(right + 1, 3u);
    }
};

/// Runs `jobCount` runs of `body(index)` as generation jobs and waits for each in creation order,
/// running every run no worker has taken yet itself.
template <class Body>
void RunGenerationPass(size_t jobCount, Body run) {
    // The jobs share one body, kept alive by each job object for as long as that lives.
    const auto body = std::make_shared<Body>(std::move(run));
    std::vector<SharedPointer<QueueJob>> jobs;
    for (size_t i = 0; i < jobCount; ++i) {
        jobs.push_back(SharedPointer<QueueJob>(new QueueJobLambda([body, i] { (*body)(i); })));
        JobManager::AddNewJob(EQueuePriority::Generation, jobs.back());
    }
    // Never a passive wait: the grid is built on the first use of a planet's generation state,
    // maybe on a thread of a lower queue while every generation worker waits for that state.
    for (const SharedPointer<QueueJob>& job : jobs)
        JobManager::WaitForJobAndHelp(job);
}

/// The state the parallel passes share; jobs hold it by shared handle.
struct RefineState_t {
    const PlanetType& type;
    GridShape_t shape;
    size_t jobCount = 1;
    std::vector<uint16_t> copy;
    std::vector<uint16_t>* grid = nullptr;
    std::atomic<int64_t> nextColumn{0};

    RefineState_t(const PlanetType& type, const GridShape_t& shape, size_t jobCount)
        : type(type), shape(shape), jobCount(jobCount) {}
    const PlanetTypeBiome* Entry(uint16_t biome) const { return biome < type.Biomes.size() ? &type.Biomes[biome] : nullptr; }
    int32_t RiverMode(uint16_t biome) const {
        const PlanetTypeBiome* entry = Entry(biome);
        return entry ? entry->RiverMode : 0;
    }
    /// The columns the calling job takes, one at a time.
    template <class Column>
    void ForEachColumn(Column column) {
        for (int64_t x = nextColumn.fetch_add(1); x < shape.columns; x = nextColumn.fetch_add(1))
            column(x);
    }
};

void PaintRivers(const std::shared_ptr<RefineState_t>& state, std::span<const uint32_t> seeds) {
    const GridShape_t& g = state->shape;
    const std::vector<int16_t> sea = ComputeSinkDistances(state->type, g.columns, g.surfaceRows, state->copy);
    RiverFlowGrid flow(uint32_t(g.columns), uint32_t(g.surfaceRows));
    for (int64_t x = 0; x < g.columns; ++x)
        for (int64_t z = 0; z < g.rows; ++z) {
            const size_t index = g.Index(x, z);
            const int32_t mode = state->RiverMode(state->copy[index]);
            if (mode == 1 || mode == 2) {
                flow.heights[index] = mode == 1 ? -1.2676506e30f : 1.2676506e30f;
                continue;
            }
            const int16_t d = sea[index];
            const uint8_t n = NoiseCaches::RiverNoise[size_t((z & 255) * 256 + (x & 255))];
            flow.heights[index] = float(double(d) / 64.0 + double(n) * 3.0 / 64.0);
            flow.sources[index] = d > 64 ? 1 : 0;
        }
    flow.SimulateFlow(FirstPlanetDraw(seeds));
    std::vector<uint16_t>& grid = *state->grid;
    for (int64_t x = 0; x < g.columns; ++x)
        for (int64_t z = 0; z < g.rows; ++z) {
            const PlanetTypeBiome* entry = state->Entry(state->copy[g.Index(x, z)]);
            if (!(flow.Flow(g.Index(x, z)).water > 0) || !entry || entry->RiverBiome >= state->type.Biomes.size())
                continue;
            const int64_t h = entry->RiverWidth;
            for (int64_t dx = -h; dx <= h; ++dx)
                for (int64_t dz = std::max(-z, -h); dz <= std::min(h, g.surfaceRows + 1 - z); ++dz) {
                    const size_t target = g.Index(x + dx, z + dz);
                    const PlanetTypeBiome* own = state->Entry(state->copy[target]);
                    if (own && own->RiverBiome < state->type.Biomes.size())
                        grid[target] = own->RiverBiome;
                }
        }
}

void ApplyTransitions(const std::shared_ptr<RefineState_t>& state) {
    state->nextColumn = 0;
    RunGenerationPass(state->jobCount, [state](size_t) {
        const GridShape_t& g = state->shape;
        const PlanetType& type = state->type;
        state->ForEachColumn([&](int64_t x) {
            for (int64_t z = 1; z <= g.surfaceRows; ++z) {
                const uint16_t own = state->copy[g.Index(x, z)];
                const auto set = type.TransitionRules.find(own);
                if (set == type.TransitionRules.end())
                    continue;
                const BiomeTransitionRule* best = nullptr;
                uint8_t bestPriority = 0;
                int64_t bestSize = INT64_MAX;
                bool found = false;
                for (int64_t k = 1; k <= set->second.MaxSize && !found; ++k) {
                    const int64_t low = std::max(-z, -k), high = std::min(k, g.surfaceRows + 1 - z);
                    for (int64_t dx = -k; dx <= k; ++dx)
                        for (int64_t dz = low; dz <= high; ++dz) {
                            if (std::abs(dx) != k && dz != low && dz != high)
                                continue;
                            const uint16_t other = state->copy[g.Index(x + dx, z + dz)];
                            if (other == own)
                                continue;
                            const BiomeTransitionRule* rule = nullptr;
                            const auto specific = set->second.rules.find(other);
                            if (specific != set->second.rules.end() && specific->second.TransitionBiome != -1)
                                rule = &specific->second;
                            else if (const auto any = set->second.rules.find(BiomeTransitionRuleSet::kAnyNeighbour);
                                     any != set->second.rules.end())
                                rule = &any->second;
                            if (!rule)
                                continue;
                            found = true;
                            const int64_t reach = k == 1 ? 1 : dx * dx + dz * dz;
                            if (int64_t(rule->Size) * rule->Size >= reach &&
                                (rule->Priority > bestPriority || (rule->Priority == bestPriority && rule->Size < bestSize))) {
                                best = rule;
                                bestPriority = rule->Priority;
                                bestSize = rule->Size;
                            }
                        }
                }
                // A rule without a transition biome (or one the type lacks) changes nothing.
                if (best && best->TransitionBiome >= 0 && size_t(best->TransitionBiome) < type.Biomes.size())
                    (*state->grid)[g.Index(x, z)] = uint16_t(best->TransitionBiome);
            }
        });
    });
}

} // namespace

std::vector<int16_t> ComputeSinkDistances(const PlanetType& type, int64_t columns, int64_t surfaceRows,
                                          std::span<const uint16_t> grid) {
    const GridShape_t g{columns, surfaceRows, surfaceRows + 2};
    std::vector<int16_t> sea(grid.size(), -1);
    if (columns <= 0 || surfaceRows <= 0 || grid.size() != size_t(columns * g.rows))
        return sea;
    auto sink = [&](size_t index) { return grid[index] < type.Biomes.size() && type.Biomes[grid[index]].RiverMode == 1; };
    bool anySink = false;
    for (int64_t x = 0; x < columns; ++x)
        for (int64_t z = 1; z <= surfaceRows; ++z) {
            const size_t index = size_t(x * g.rows + z);
            if (sink(index))
                anySink = true;
            else
                sea[index] = INT16_MAX;
        }
    // The waves start at the coasts of surface sinks: with none, no land learns its distance, not
    // even from the pole rows.
    if (!anySink)
        return sea;
    ChamferQueue queue;
    for (int64_t x = 0; x < columns; ++x)
        for (int64_t z = 1; z <= surfaceRows; ++z) {
            const size_t index = size_t(x * g.rows + z);
            if (sea[index] < 0)
                continue;
            uint32_t step = UINT32_MAX;
            g.ForEachAround(index, [&](size_t around, uint32_t cost) {
                if (sea[around] < 0)
                    step = std::min(step, cost);
            });
            if (step != UINT32_MAX) {
                sea[index] = int16_t(step - 1);
                queue.Push(uint32_t(index), step);
            }
        }
    // Keys are the distance plus one, so that the sinks' -1 counts from 0. The sinks and the pole
    // rows hold -1 and are never lowered.
    queue.Drain([&](uint32_t cell, uint32_t key) {
        if (uint32_t(sea[cell] + 1) != key)
            return;
        g.ForEachAround(cell, [&](size_t around, uint32_t cost) {
            const int32_t lowered = int32_t(sea[cell]) + int32_t(cost);
            if (lowered < sea[around] && lowered < INT16_MAX) {
                sea[around] = int16_t(lowered);
                queue.Push(uint32_t(around), uint32_t(lowered + 1));
            }
        });
    });
    return sea;
}

namespace {

/// What the category passes share: the grid, the table being filled, and per biome the first
/// place of each category in its list. Jobs hold it by shared handle; each job fills the entries
/// of its own category only.
struct CategoryPass_t {
    GridShape_t shape;
    std::span<const uint16_t> grid;
    size_t categoryCount = 0, biomeCount = 0;
    /// Per biome and category (dense), the category's first place in the biome's list or -1.
    std::vector<int32_t> places;
    /// Per biome, (place, dense category) of each category's first place in the list.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> firstPlaces;
    std::vector<uint32_t> offsets;
    std::vector<uint16_t> distances;
    /// Per category, the surface cells on the border of its area.
    std::vector<std::vector<uint32_t>> borders;
    /// Per category, whether every cell of the grid (pole rows included) has it.
    std::vector<bool> everywhere;

    int32_t PlaceOf(size_t index, uint32_t category) const {
        const uint16_t biome = grid[index];
        return biome < biomeCount ? places[size_t(biome) * categoryCount + category] : -1;
    }
    bool IsPoleRow(size_t index) const {
        const int64_t z = int64_t(index) % shape.rows;
        return z == 0 || z == shape.rows - 1;
    }

    /// The chamfer distances of a category with a border, from its borders and from the pole
    /// cells that have it. The search runs over one distance per cell, 0 (never lowered) where
    /// the cell lacks the category and in the pole rows, then fills the category's entries.
    void Relax(uint32_t category) {
        std::vector<uint16_t> own(grid.size(), 0);
        for (size_t index = 0; index < grid.size(); ++index)
            if (const int32_t place = PlaceOf(index, category); place >= 0)
                own[index] = distances[offsets[index] + size_t(place)];
        ChamferQueue queue;
        for (const uint32_t cell : borders[category])
            queue.Push(cell, 0);
        for (int64_t x = 0; x < shape.columns; ++x)
            for (const int64_t z : {int64_t(1), shape.surfaceRows}) {
                const size_t index = size_t(x * shape.rows + z);
                if (PlaceOf(index, category) < 0)
                    continue;
                uint32_t step = kNoDistance;
                shape.ForEachAround(index, [&](size_t around, uint32_t cost) {
                    if (IsPoleRow(around) && PlaceOf(around, category) >= 0)
                        step = std::min(step, cost);
                });
                if (step < own[index]) {
                    own[index] = uint16_t(step);
                    queue.Push(uint32_t(index), step);
                }
            }
        queue.Drain([&](uint32_t cell, uint32_t key) {
            if (own[cell] != key)
                return;
            shape.ForEachAround(cell, [&](size_t around, uint32_t cost) {
                if (key + cost < own[around]) {
                    own[around] = uint16_t(key + cost);
                    queue.Push(uint32_t(around), key + cost);
                }
            });
        });
        for (size_t index = 0; index < grid.size(); ++index)
            if (const int32_t place = PlaceOf(index, category); place >= 0)
                distances[offsets[index] + size_t(place)] = own[index];
    }

    /// A category every cell has has no border and only the pole rows to count from: each row
    /// crossed costs at least 2, so the straight way to the nearer pole is the shortest.
    void MeasureFromPoles(uint32_t category) {
        for (int64_t x = 0; x < shape.columns; ++x)
            for (int64_t z = 1; z <= shape.surfaceRows; ++z) {
                const size_t index = size_t(x * shape.rows + z);
                distances[offsets[index] + size_t(PlaceOf(index, category))] =
                    uint16_t(std::min<int64_t>(kNoDistance, 2 * std::min(z, shape.surfaceRows + 1 - z)));
            }
    }
};

} // namespace

BiomeGridTables_t ComputeBiomeCategoryTables(const PlanetType& type, int64_t columns, int64_t surfaceRows,
                                             std::span<const uint16_t> grid) {
    auto pass = std::make_shared<CategoryPass_t>();
    CategoryPass_t& p = *pass;
    p.shape = GridShape_t{columns, surfaceRows, surfaceRows + 2};
    if (columns <= 0 || surfaceRows <= 0 || grid.size() != size_t(columns * p.shape.rows))
        return {};
    p.grid = grid;
    p.biomeCount = type.Biomes.size();
    std::unordered_map<uint32_t, uint32_t> dense;
    for (const PlanetTypeBiome& entry : type.Biomes)
        for (const uint32_t id : entry.CategoryIds)
            dense.try_emplace(id, uint32_t(dense.size()));
    p.categoryCount = dense.size();
    p.places.assign(p.biomeCount * p.categoryCount, -1);
    p.firstPlaces.resize(p.biomeCount);
    for (size_t biome = 0; biome < p.biomeCount; ++biome) {
        const std::vector<uint32_t>& ids = type.Biomes[biome].CategoryIds;
        for (size_t place = 0; place < ids.size(); ++place) {
            int32_t& first = p.places[biome * p.categoryCount + dense.at(ids[place])];
            if (first < 0) {
                first = int32_t(place);
                p.firstPlaces[biome].emplace_back(uint32_t(place), dense.at(ids[place]));
            }
        }
    }

    p.offsets.resize(grid.size());
    std::vector<uint64_t> cellsOfBiome(p.biomeCount, 0);
    uint64_t total = 0;
    for (size_t i = 0; i < grid.size(); ++i) {
        p.offsets[i] = uint32_t(total);
        if (grid[i] < p.biomeCount) {
            total += type.Biomes[grid[i]].CategoryIds.size();
            ++cellsOfBiome[grid[i]];
        }
    }
    p.everywhere.assign(p.categoryCount, false);
    for (uint32_t category = 0; category < p.categoryCount; ++category) {
        uint64_t having = 0;
        for (size_t biome = 0; biome < p.biomeCount; ++biome)
            if (p.places[biome * p.categoryCount + category] >= 0)
                having += cellsOfBiome[biome];
        p.everywhere[category] = having == grid.size();
    }

    // The pole rows and a category listed twice keep 0 in every entry; a surface cell's first
    // entry of a category starts at 0 on the border of the category's area, unreached elsewhere.
    p.distances.assign(size_t(total), 0);
    p.borders.resize(p.categoryCount);
    const GridShape_t& g = p.shape;
    for (int64_t x = 0; x < g.columns; ++x)
        for (int64_t z = 1; z <= g.surfaceRows; ++z) {
            const size_t index = size_t(x * g.rows + z);
            const uint16_t biome = grid[index];
            if (biome >= p.biomeCount || p.firstPlaces[biome].empty())
                continue;
            bool uniform = true;
            g.ForEachAround(index, [&](size_t around, uint32_t) { uniform = uniform && grid[around] == biome; });
            for (const auto& [place, firstCategory] : p.firstPlaces[biome]) {
                const uint32_t category = firstCategory;
                bool inside = uniform;
                if (!uniform) {
                    inside = true;
                    g.ForEachAround(index, [&](size_t around, uint32_t) {
                        inside = inside && p.PlaceOf(around, category) >= 0;
                    });
                }
                p.distances[p.offsets[index] + place] = inside ? kNoDistance : 0;
                if (!inside)
                    p.borders[category].push_back(uint32_t(index));
            }
        }

    std::vector<uint32_t> bordered, everywhere;
    for (uint32_t category = 0; category < p.categoryCount; ++category)
        (p.everywhere[category] ? everywhere : bordered).push_back(category);
    RunGenerationPass(bordered.size(), [pass, bordered](size_t job) { pass->Relax(bordered[job]); });

    // A category every cell has has no border: its distances from the poles are only found when
    // some cell of the first or last surface row is looked at for another category's sake, that
    // is when such a cell neighbours a cell where another category's distance is known.
    bool reached = false;
    if (!everywhere.empty())
        for (int64_t x = 0; x < g.columns && !reached; ++x)
            for (const int64_t z : {int64_t(1), g.surfaceRows})
                g.ForEachAround(size_t(x * g.rows + z), [&](size_t around, uint32_t) {
                    if (p.IsPoleRow(around) || grid[around] >= p.biomeCount)
                        return;
                    for (const auto& [place, category] : p.firstPlaces[grid[around]])
                        reached = reached ||
                                  (!p.everywhere[category] && p.distances[p.offsets[around] + place] != kNoDistance);
                });
    if (reached)
        for (const uint32_t category : everywhere)
            p.MeasureFromPoles(category);

    BiomeGridTables_t tables;
    tables.categoryOffsets = std::move(p.offsets);
    tables.categoryDistances = std::move(p.distances);
    return tables;
}

BiomeGridTables_t RefinePlanetBiomeGrid(const PlanetType& type, uint32_t size, std::span<const uint32_t> seeds,
                                        std::vector<uint16_t>& grid) {
    GridShape_t shape;
    shape.columns = int64_t(2 * size / 32);
    shape.surfaceRows = int64_t(size / 32);
    shape.rows = shape.surfaceRows + 2;
    if (type.GeneratorVersion == 0 || grid.size() != size_t(shape.columns * shape.rows))
        return {};
    const size_t jobCount = std::max<size_t>(1, std::thread::hardware_concurrency());
    auto state = std::make_shared<RefineState_t>(type, shape, jobCount);
    state->grid = &grid;
    if (type.GeneratorVersion >= 2) {
        state->copy = grid;
        PaintRivers(state, seeds);
    }
    state->copy = grid;
    ApplyTransitions(state);
    return ComputeBiomeCategoryTables(type, shape.columns, shape.surfaceRows, grid);
}
