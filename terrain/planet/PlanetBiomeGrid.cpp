#include "terrain/planet/PlanetBiomeGrid.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <unordered_map>

#include "core/MathHelpers.h"
#include "core/Random.h"

namespace {

constexpr int32_t kUnassigned = -1;

/// One resolution level's grid and the region growth over it.
class BiomeGrowth {
public:
    BiomeGrowth(const PlanetType& type, uint32_t temperature, std::span<const uint32_t> seeds, uint32_t size,
                uint32_t cellSize)
        : type_(type), temperature_(temperature), cellSize_(cellSize), columns_(int64_t(2 * size / cellSize)),
          surfaceRows_(columns_ / 2),
          rows_(surfaceRows_ + 2), grid_(size_t(columns_ * rows_), kUnassigned), rng_(FirstDraw(seeds)) {}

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
                lookup_.try_emplace(Key(x, z));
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
            lookup_.erase(Key(x, z));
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
                        uniform = previous.At(PositiveModulo(x + dx, pc), z + dz) == own;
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
                    lookup_.try_emplace(Key(x, z));
                    continue;
                }
                const uint32_t region = NewRegion(At(x, z));
                RegisterOnNeighbours(region, x, z);
                DropIfIdle(region);
            }
        Grow();
    }

private:
    struct Region_t {
        int32_t biome = 0;
        std::vector<uint64_t> frontier;
    };

    static uint64_t FirstDraw(std::span<const uint32_t> seeds) {
        std::seed_seq sequence(seeds.begin(), seeds.end());
        std::mt19937_64 engine(sequence);
        const uint64_t first = engine();
        return first == 0 ? 1 : first;
    }
    static uint64_t Key(int64_t x, int64_t z) { return uint64_t(uint32_t(x)) | uint64_t(uint32_t(z)) << 32; }
    static int64_t KeyX(uint64_t key) { return int64_t(uint32_t(key)); }
    static int64_t KeyZ(uint64_t key) { return int64_t(uint32_t(key >> 32)); }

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
        const uint64_t key = Key(x, z);
        lookup_[key].push_back(region);
        regions_[region].frontier.push_back(key);
    }
    /// Registers on the unassigned of (x - 1, z), (x + 1, z), (x, z - 1), (x, z + 1), x wrapping.
    void RegisterOnNeighbours(uint32_t region, int64_t x, int64_t z) {
        const std::pair<int64_t, int64_t> around[4] = {{PositiveModulo(x - 1, columns_), z},
                                                       {PositiveModulo(x + 1, columns_), z},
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
        return list.empty() ? int32_t(draw % type_.SelectableBiomeCount) : list[size_t(draw % list.size())];
    }
    void Grow() {
        while (!lookup_.empty() && !active_.empty()) {
            const size_t position = size_t(Next() % active_.size());
            Region_t& drawn = regions_[active_[position]];
            const size_t i = size_t(Next() % drawn.frontier.size());
            const uint64_t cell = drawn.frontier[i];
            const int64_t x = KeyX(cell), z = KeyZ(cell);
            if (At(x, z) == kUnassigned) {
                const auto entry = lookup_.find(cell);
                const std::vector<uint32_t> registered = std::move(entry->second);
                lookup_.erase(entry);
                const uint32_t claimer = registered[size_t(Next() % registered.size())];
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
    /// Unassigned cells (and the pole rows' frontier cells) with the regions registered on them.
    std::unordered_map<uint64_t, std::vector<uint32_t>> lookup_;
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

bool HasSpawnBiome(const PlanetType& type, uint32_t size, std::span<const uint16_t> grid) {
    const int64_t columns = int64_t(2 * size / 32), surfaceRows = int64_t(size / 32), rows = surfaceRows + 2;
    for (int64_t x = 0; x < columns; ++x)
        for (int64_t z = 1; z <= surfaceRows; ++z) {
            const size_t at = size_t(x * rows + z);
            const uint16_t biome = at < grid.size() ? grid[at] : 0xFFFF;
            if (biome < type.Biomes.size() && type.Biomes[biome].Biome && type.Biomes[biome].Biome->AllowPlayerSpawning)
                return true;
        }
    return false;
}
