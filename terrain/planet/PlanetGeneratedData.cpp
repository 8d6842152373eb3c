#include "terrain/planet/PlanetGeneratedData.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <vector>

#include "core/MathHelpers.h"
#include "core/Random.h"
#include "terrain/TerrainRecords.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr uint16_t kUnsetBiome = 0xFFFF;
constexpr int64_t kMapSide = 1057; // fine biome map: cells X - 16 ... X + 1040
constexpr int64_t kCoarseSide = 131;
constexpr int64_t kFineSide = 515;

/// The planet's coarse biome of the 32-cell block holding cell (x, z).
uint16_t CoarseBiomeAt(const PlanetGenerationInputs_t& in, int64_t x, int64_t z) {
    const int64_t xb = PositiveModulo(x, 2 * in.size) / 32;
    const int64_t zb = (z >= 0 ? z : z - 31) / 32;
    const int64_t index = 1 + zb + xb * (in.size / 32 + 2);
    if (in.coarseBiomes.empty())
        return 0;
    if (index < 0 || uint64_t(index) >= in.coarseBiomes.size())
        return in.coarseBiomes[0];
    return in.coarseBiomes[size_t(index)];
}

/// The split point of an edge whose corners differ: drawn from the corner cell's seed after
/// `skips` steps.
int64_t DrawEdgeSplit(uint64_t seed, int skips) {
    XOrShift_RNG_64 rng(seed);
    rng.Discard(uint64_t(skips));
    return int64_t(rng.Next() % 28) + 2;
}

/// Sets interior cells that stick out of a region into it: each rule names five neighbours
/// (offsets along a, b) that share a biome and the cell plus two neighbours that share another.
template <class CellOf>
void SmoothGrownBlock(CellOf&& cell) {
    struct Rule_t {
        int surround[5][2];
        int same[2][2];
    };
    static constexpr Rule_t kRules[4] = {
        {{{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}}, {{0, -1}, {1, 0}}},
        {{{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}}, {{-1, 0}, {0, 1}}},
        {{{1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}}, {{0, -1}, {-1, 0}}},
        {{{1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}}, {{0, 1}, {1, 0}}},
    };
    for (int b = 1; b <= 31; ++b)
        for (int a = 1; a <= 31; ++a) {
            const uint16_t own = cell(a, b);
            for (const Rule_t& rule : kRules) {
                const uint16_t outer = cell(a + rule.surround[0][0], b + rule.surround[0][1]);
                if (outer == own)
                    continue;
                bool matches = true;
                for (const auto& offset : rule.surround)
                    matches = matches && cell(a + offset[0], b + offset[1]) == outer;
                for (const auto& offset : rule.same)
                    matches = matches && cell(a + offset[0], b + offset[1]) == own;
                if (matches) {
                    cell(a, b) = outer;
                    break;
                }
            }
        }
}

/// The fine biome map M of a big chunk: cell (X - 16 + i, Z - 16 + j) at i * 1057 + j. The
/// biome-noise generator draws its splits further along each seed, seeds the growth frontier in
/// another order and smooths each grown block.
std::vector<uint16_t> BuildFineBiomeMap(const PlanetGenerationInputs_t& in, int64_t X, int64_t Z, bool biomeNoise) {
    const int edgeSkips = biomeNoise ? 6 : 0, blockSkips = biomeNoise ? 5 : 0;
    std::vector<uint16_t> map(size_t(kMapSide * kMapSide), kUnsetBiome);
    auto at = [&](int64_t i, int64_t j) -> uint16_t& { return map[size_t(i * kMapSide + j)]; };
    const int64_t period = 2 * in.size;
    for (int64_t i = 0; i <= 33; ++i)
        for (int64_t j = 0; j <= 33; ++j)
            at(32 * i, 32 * j) = CoarseBiomeAt(in, X - 16 + 32 * i, Z - 16 + 32 * j);

    // Edges: a split point drawn from the corner's cell where the corners differ.
    for (int64_t i = 0; i <= 32; ++i)
        for (int64_t j = 0; j <= 33; ++j) {
            const uint16_t a = at(32 * i, 32 * j), b = at(32 * i + 32, 32 * j);
            int64_t t = 31;
            if (a != b) {
                const int64_t x = X - 16 + 32 * i, z = Z - 16 + 32 * j;
                t = DrawEdgeSplit(uint64_t(2 * z + 32) | (uint64_t(PositiveModulo(x, period)) << 32) | 1, edgeSkips);
            }
            for (int64_t k = 1; k <= 31; ++k)
                at(32 * i + k, 32 * j) = k <= t ? a : b;
        }
    for (int64_t i = 0; i <= 33; ++i)
        for (int64_t j = 0; j <= 32; ++j) {
            const uint16_t a = at(32 * i, 32 * j), b = at(32 * i, 32 * j + 32);
            int64_t t = 31;
            if (a != b) {
                const int64_t x = X - 16 + 32 * i, z = Z - 16 + 32 * j;
                t = DrawEdgeSplit(uint64_t(2 * z + 32) | (uint64_t(PositiveModulo(x, period)) << 32), edgeSkips);
            }
            for (int64_t k = 1; k <= 31; ++k)
                at(32 * i, 32 * j + k) = k <= t ? a : b;
        }

    // Interiors: grown at random from the edges where the corners differ.
    struct Frontier_t {
        uint16_t biome;
        int8_t a, b;
    };
    std::vector<Frontier_t> frontier;
    // The 124 edge cells, then at most four entries per interior cell: never grows while it runs.
    frontier.reserve(124 + 4 * 31 * 31);
    for (int64_t i = 0; i <= 32; ++i)
        for (int64_t j = 0; j <= 32; ++j) {
            auto cell = [&](int64_t a, int64_t b) -> uint16_t& { return at(32 * i + a, 32 * j + b); };
            const uint16_t c = cell(0, 0);
            if (cell(32, 0) == c && cell(0, 32) == c && cell(32, 32) == c) {
                for (int64_t a = 1; a <= 31; ++a)
                    for (int64_t b = 1; b <= 31; ++b)
                        cell(a, b) = c;
                continue;
            }
            XOrShift_RNG_64 rng((uint64_t(PositiveModulo(X - 16 + 32 * i, period)) << 32) | uint64_t(Z + 32 * j));
            rng.Discard(uint64_t(blockSkips));
            frontier.clear();
            if (biomeNoise) {
                for (const int8_t e : {int8_t(0), int8_t(32)}) {
                    const int8_t inner = e == 0 ? 1 : 31;
                    for (int8_t k = 1; k <= 31; ++k) {
                        frontier.push_back({cell(k, e), k, inner});
                        frontier.push_back({cell(e, k), inner, k});
                    }
                }
            } else {
                for (int8_t k = 1; k <= 31; ++k)
                    frontier.push_back({cell(0, k), 1, k});
                for (int8_t k = 1; k <= 31; ++k)
                    frontier.push_back({cell(32, k), 31, k});
                for (int8_t k = 1; k <= 31; ++k)
                    frontier.push_back({cell(k, 0), k, 1});
                for (int8_t k = 1; k <= 31; ++k)
                    frontier.push_back({cell(k, 32), k, 31});
            }
            while (!frontier.empty()) {
                const size_t n = size_t(rng.Next() % frontier.size());
                const Frontier_t entry = frontier[n];
                if (cell(entry.a, entry.b) == kUnsetBiome) {
                    cell(entry.a, entry.b) = entry.biome;
                    const std::pair<int, int> around[4] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
                    for (const auto& [da, db] : around) {
                        const int a = entry.a + da, b = entry.b + db;
                        if (a >= 0 && a <= 32 && b >= 0 && b <= 32 && cell(a, b) == kUnsetBiome)
                            frontier.push_back({entry.biome, int8_t(a), int8_t(b)});
                    }
                }
                frontier[n] = frontier.back();
                frontier.pop_back();
            }
            if (biomeNoise)
                SmoothGrownBlock(cell);
        }
    return map;
}

void ComputeDefaultHeights(const PlanetGenerationInputs_t& in, int64_t X, int64_t Z, GeneratedData& out) {
    const PlanetNoiseSet& noise = *in.noise;
    const double S = double(in.size);
    const double step = 4096.0 / S;
    const double ground = double(in.type->GroundHeight);
    auto latitude = [&](int64_t z) { return std::clamp(double(z), 0.0, S) * 2.0 / S - 1.0; };
    auto angleOf = [&](int64_t x) { return (double(PositiveModulo(x, 2 * in.size)) / S) * kPi; };

    std::vector<double> coarse(size_t(3 * kCoarseSide * kCoarseSide));
    for (int64_t i = 0; i < kCoarseSide; ++i)
        for (int64_t j = 0; j < kCoarseSide; ++j) {
            const double a = angleOf(X - 8 + 8 * i), v = latitude(Z - 8 + 8 * j);
            const double r = FastSin(v * kPi / 2 + kPi / 2);
            double* p = &coarse[size_t(3 * (i * kCoarseSide + j))];
            p[0] = SampleWrappedNoise(noise.noiseA, a, step, v, r) - 35.0;
            p[1] = SampleWrappedNoise(noise.noiseB, a, step, v, 1.0);
            p[2] = SampleWrappedNoise(noise.noiseC, a, step, v, 1.0);
        }
    std::vector<double> fine(size_t(2 * kFineSide * kFineSide));
    for (int64_t i = 0; i < kFineSide; ++i)
        for (int64_t j = 0; j < kFineSide; ++j) {
            const double a = angleOf(X - 2 + 2 * i) + 10.0 * step, v = latitude(Z - 2 + 2 * j);
            const double r = FastSin(v * kPi / 2 + kPi / 2);
            double* p = &fine[size_t(2 * (i * kFineSide + j))];
            p[0] = SampleWrappedNoise(noise.noiseAFine, a, step, v, r);
            p[1] = SampleWrappedNoise(noise.noiseCFine, a, step, v, 1.0);
        }

    const double e = 1.0 - (2.0 / S) * 128.0, k = 1.0 / ((2.0 / S) * 128.0);
    for (int64_t z = Z - 1; z <= Z + 1024; ++z) {
        const size_t column = size_t(z - Z + 1);
        const double c = std::clamp(double(z) + 0.5, 0.0, S);
        if (c == 0.0 || c == S) {
            for (int64_t x = X - 1; x <= X + 1024; ++x)
                out.height[size_t(x - X + 1) * GeneratedData::kHeightSide + column] = uint16_t(std::max(1.0, ground - 35.0));
            continue;
        }
        const double v = c * 2.0 / S - 1.0;
        const double f = v < -e ? (v + e) * k + 1.0 : v > e ? 1.0 - (v - e) * k : 1.0;
        const int64_t cz = z - Z + 8, fz = z - Z + 2;
        const double tz = double(cz % 8) / 8.0, uz = double(fz % 2) / 2.0;
        for (int64_t x = X - 1; x <= X + 1024; ++x) {
            const int64_t cx = x - X + 8, fx = x - X + 2;
            const double tx = double(cx % 8) / 8.0, ux = double(fx % 2) / 2.0;
            auto coarseAt = [&](int which) {
                auto value = [&](int64_t i, int64_t j) { return coarse[size_t(3 * (i * kCoarseSide + j) + which)]; };
                const int64_t i = cx / 8, j = cz / 8;
                const double low = value(i, j) + (value(i + 1, j) - value(i, j)) * tx;
                const double high = value(i, j + 1) + (value(i + 1, j + 1) - value(i, j + 1)) * tx;
                return low + (high - low) * tz;
            };
            auto fineAt = [&](int which) {
                auto value = [&](int64_t i, int64_t j) { return fine[size_t(2 * (i * kFineSide + j) + which)]; };
                const int64_t i = fx / 2, j = fz / 2;
                const double low = value(i, j) + (value(i + 1, j) - value(i, j)) * ux;
                const double high = value(i, j + 1) + (value(i + 1, j + 1) - value(i, j + 1)) * ux;
                return low + (high - low) * uz;
            };
            const double a0 = coarseAt(0), a1 = coarseAt(1), a2 = coarseAt(2);
            const double b0 = fineAt(0), b1 = fineAt(1);
            const double h0 = a0 + b0, h1 = a2 + b1;
            const double h6 = h1 > 0 ? h1 : 0.75 * h1;
            const double m = std::max(6.0, (std::atan(a1 - 15.0) + kPi / 2) * 366.0563691113593 - 17.0);
            const double p = std::min(m, 250.0), q = std::max(0.0, (m - 250.0) * 0.1);
            const double s = std::max(15.0, std::min(m, 200.0));
            double H = std::round(ground + ((3.0 * p * h6 * h6 * h6 * h6 + s * h1 + q + h0) + 35.0) * f - 35.0);
            H = std::max(H, 1.0);
            if (H >= 3839.0)
                H = 4095.0 - 256.0 * std::pow(0.99610136947, std::trunc(std::min(H, 1e6) - 3839.0));
            out.height[size_t(x - X + 1) * GeneratedData::kHeightSide + column] = uint16_t(std::trunc(H));
        }
    }
}

} // namespace

void ComputeDefaultGeneratedData(const PlanetGenerationInputs_t& in, const TerrainRecords::ChunkKey_t& origin,
                                 GeneratedData& out) {
    const int64_t X = 2 * origin.x, Z = 2 * origin.y;
    ComputeDefaultHeights(in, X, Z, out);

    const PlanetType& type = *in.type;
    const int32_t ground = type.GroundHeight;
    auto uniform = [&](int64_t coarseZ) {
        const BiomeSample polar{-35, uint32_t(in.temperatureOffset), 0.0};
        const uint16_t biome = WalkBiomeTransitions(type, CoarseBiomeAt(in, 0, coarseZ), polar);
        std::fill(out.biome.begin(), out.biome.end(), biome);
    };
    if (origin.y < 0) {
        // The first entry of the map: block z -1 of column 0.
        uniform(-32);
        return;
    }
    if (origin.y >= in.size / 2) {
        uniform(in.size);
        return;
    }

    const std::vector<uint16_t> map = BuildFineBiomeMap(in, X, Z, false);
    const PlanetNoiseSet& noise = *in.noise;
    const double S = double(in.size);
    for (int64_t x = 0; x < 1024; ++x) {
        const double w = noise.noiseE.GetPeriodic((double(X + x) / S) * kPi, 128.0 / S);
        for (int64_t z = 0; z < 1024; ++z) {
            const int32_t height = out.Height(x, z);
            const int16_t d = int16_t(height - ground);
            double theta = ((double(Z + z) + 0.5) / S) * kPi + w;
            if (theta < 0)
                theta += 2 * kPi;
            const double table = noise.noiseTable2D.empty() ? 0.0 : noise.noiseTable2D[size_t(x * 1024 + z)];
            const int64_t T =
                int64_t(std::trunc(70.0 * std::max(0.0, FastSin(theta)) - std::max(0.0, (d + (table * 50.0 - 100.0)) * 0.2)));
            const int64_t warm = T + in.temperatureOffset;
            int32_t slope = 0;
            for (const auto& [dx, dz] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}})
                slope = std::max(slope, std::abs(int32_t(out.Height(x + dx, z + dz)) - height));
            const BiomeSample sample{d, uint32_t(warm >= 0 ? warm : 0), double(slope)};
            out.biome[size_t(x) * GeneratedData::kSide + size_t(z)] =
                WalkBiomeTransitions(type, map[size_t((x + 16) * kMapSide + z + 16)], sample);
        }
    }
}

namespace {

constexpr int64_t kBlocksPerSide = 34; // blocks of M, 32 cells each, counted from M's corner
constexpr double kNeighbourhoodCells = 289.0;

/// Lets a height formula read a cellular noise of the noise set: at the even cells the samples
/// stand on, through the noise's shared tile.
class NoiseSetCellular final : public HeightCellularNoise {
public:
    NoiseSetCellular(const CellularNoise2D& noise, const CellularTileCache* tile) : noise_(noise), tile_(tile) {}
    double Get(double u, double v) const override {
        // The formulas pass a cell's place in the tile, cell / 1024, which scales back exactly.
        const double x = u * 1024.0, z = v * 1024.0;
        if (tile_ && x >= 0.0 && x < 1024.0 && z >= 0.0 && z < 1024.0) {
            const uint32_t cellX = uint32_t(x), cellZ = uint32_t(z);
            if (double(cellX) == x && double(cellZ) == z && ((cellX | cellZ) & 1u) == 0)
                return tile_->At(noise_, cellX, cellZ);
        }
        return noise_.Get(u, v);
    }

private:
    const CellularNoise2D& noise_;
    const CellularTileCache* tile_;
};

/// One biome's evaluation state for a whole computation: its context keeps the coarse noise
/// cache across every sample of the big chunk.
struct BiomeNoiseEvaluator_t {
    const PlanetTypeBiome* entry = nullptr;
    /// By layer, null where the layer is not cellular, as the noise set lists them.
    std::vector<std::unique_ptr<NoiseSetCellular>> cellular;
    Biome_t::Context_t context;
    /// The corner weights (w00, w10, w01, w11) of each category of the biome for the coarse
    /// block (weightsXb, weightsZb): the samples of a block, 16 x 16, share them.
    std::vector<std::array<double, 4>> weights;
    int64_t weightsXb = std::numeric_limits<int64_t>::min(), weightsZb = 0;
};

class BiomeNoiseHeights {
public:
    BiomeNoiseHeights(const PlanetGenerationInputs_t& in, int64_t X, int64_t Z, const std::vector<uint16_t>& map)
        : in_(in), X_(X), Z_(Z), map_(map) {
        FlagBorderBlocks();
        CollectCraters();
    }

    /// The height value of the sample at cell (x, z).
    double SampleValue(int64_t x, int64_t z) {
        const double d = DistanceAt(x, z);
        const int64_t mi = x - (X_ - 16), mj = z - (Z_ - 16);
        counts_.clear();
        if (!border_[size_t((mi / 32) * kBlocksPerSide + mj / 32)]) {
            const uint16_t biome = map_[size_t(mi * kMapSide + mj)];
            counts_.push_back({biome, uint32_t(kNeighbourhoodCells)});
            return Evaluate(biome, x, z, d);
        }
        // Counted in a table by biome id rather than in a tree: a border sample counts 289 cells,
        // and the samples of every big chunk a request loads pass here. The samples come along z
        // two cells apart, so the window of the sample before slides: two columns of 17 cells
        // leave it and two come in.
        if (windowValid_ && mi == windowMi_ && mj == windowMj_ + 2) {
            for (int64_t i = mi - 8; i <= mi + 8; ++i) {
                const uint16_t* row = &map_[size_t(i * kMapSide)];
                Uncount(row[mj - 10]);
                Uncount(row[mj - 9]);
                Count(row[mj + 7]);
                Count(row[mj + 8]);
            }
        } else {
            ClearWindow();
            for (int64_t i = mi - 8; i <= mi + 8; ++i)
                for (int64_t j = mj - 8; j <= mj + 8; ++j)
                    Count(map_[size_t(i * kMapSide + j)]);
            windowValid_ = true;
        }
        windowMi_ = mi;
        windowMj_ = mj;
        for (const uint16_t biome : windowBiomes_)
            counts_.push_back({biome, tally_[biome]});
        std::sort(counts_.begin(), counts_.end());
        double value = 0.0;
        for (const auto& [biome, count] : counts_)
            value += double(count) / kNeighbourhoodCells * Evaluate(biome, x, z, d);
        return value;
    }

private:
    void Count(uint16_t biome) {
        if (tally_[biome]++ == 0)
            windowBiomes_.push_back(biome);
    }
    void Uncount(uint16_t biome) {
        if (--tally_[biome] == 0)
            windowBiomes_.erase(std::find(windowBiomes_.begin(), windowBiomes_.end(), biome));
    }
    void ClearWindow() {
        for (const uint16_t biome : windowBiomes_)
            tally_[biome] = 0;
        windowBiomes_.clear();
        windowValid_ = false;
    }

    double DistanceAt(int64_t x, int64_t z) const {
        if (in_.type->GeneratorVersion == 1 || in_.distanceNoise.size() < 256 * 256)
            return 0.0;
        const size_t row = size_t(PositiveModulo(z >> 1, 256)), column = size_t(PositiveModulo(x >> 1, 256));
        return double(in_.distanceNoise[row * 256 + column]) / 32768.0;
    }

    // A block of M is a border block when the coarse blocks around its corner differ; its
    // neighbours are flagged too, so every sample whose 17 x 17 cells can meet two biomes blends.
    void FlagBorderBlocks() {
        border_.assign(size_t(kBlocksPerSide * kBlocksPerSide), false);
        for (int64_t i = 1; i <= 32; ++i)
            for (int64_t j = 1; j <= 32; ++j) {
                const int64_t x = X_ - 16 + 32 * i, z = Z_ - 16 + 32 * j;
                const uint16_t first = CoarseBiomeAt(in_, x, z);
                bool mixed = false;
                for (int64_t di = -1; di <= 1 && !mixed; ++di)
                    for (int64_t dj = -1; dj <= 1 && !mixed; ++dj)
                        mixed = CoarseBiomeAt(in_, x + 32 * di, z + 32 * dj) != first;
                if (!mixed)
                    continue;
                for (int64_t di = -1; di <= 1; ++di)
                    for (int64_t dj = -1; dj <= 1; ++dj)
                        border_[size_t((i + di) * kBlocksPerSide + j + dj)] = true;
            }
    }

    void CollectCraters() {
        const double S = double(in_.size), period = 2.0 * S;
        const double cx = double(X_ + 512), cz = double(Z_ + 512);
        for (const PlanetCrater& crater : in_.noise->craters) {
            // The short way round x, as the terrain measures cell differences.
            double dx = std::fmod(crater.X - cx, period);
            if (dx < 0)
                dx += period;
            if (dx > S)
                dx -= period;
            const double reach = (crater.Radius + 512.0 + 32.0 + 5.0) * 1.41;
            if (std::abs(dx) <= reach && std::abs(crater.Z - cz) <= reach)
                craters_.push_back(crater);
        }
    }

    BiomeNoiseEvaluator_t* EvaluatorOf(uint16_t biome) {
        if (biome < evaluatorOfBiome_.size() && evaluatorOfBiome_[biome])
            return evaluatorOfBiome_[biome];
        const PlanetType& type = *in_.type;
        if (biome >= type.Biomes.size() || !type.Biomes[biome].HeightFormula)
            return nullptr;
        return AddEvaluator(biome);
    }

    // Out of line: it runs once per biome of the big chunk, and inlined into Evaluate, which runs
    // for every sample, its temporaries made that frame many times larger (under the address
    // sanitizer each call then poisons and clears all of it).
    [[gnu::noinline]] BiomeNoiseEvaluator_t* AddEvaluator(uint16_t biome) {
        const PlanetType& type = *in_.type;
        BiomeNoiseEvaluator_t& e = evaluators_.try_emplace(biome).first->second;
        if (evaluatorOfBiome_.size() <= biome)
            evaluatorOfBiome_.resize(size_t(biome) + 1, nullptr);
        evaluatorOfBiome_[biome] = &e;
        e.entry = &type.Biomes[biome];
        Biome_t::Context_t& c = e.context;
        if (const auto perlins = in_.noise->biomePerlinNoises.find(e.entry->Biome);
            perlins != in_.noise->biomePerlinNoises.end())
            for (const auto& [coarse, fine] : perlins->second)
                c.LayerNoise.push_back({coarse ? &*coarse : nullptr, fine ? &*fine : nullptr});
        if (const auto cells = in_.noise->biomeCellularNoises.find(e.entry->Biome);
            cells != in_.noise->biomeCellularNoises.end()) {
            for (const auto& noise : cells->second) {
                const auto tile = noise ? in_.noise->cellularTiles.find(noise.get()) : in_.noise->cellularTiles.end();
                e.cellular.push_back(noise ? std::make_unique<NoiseSetCellular>(
                                                 *noise, tile != in_.noise->cellularTiles.end() ? &tile->second : nullptr)
                                           : nullptr);
                c.CellularNoise.push_back(e.cellular.back().get());
            }
        }
        c.Craters = craters_;
        c.HalfCircumference = uint32_t(in_.size);
        c.OriginX = X_;
        c.OriginZ = Z_;
        c.SetSize(double(in_.size));
        return &e;
    }

    /// The 16-bit weight of category `id` in the weight list of coarse map entry `entry`.
    double BlockWeight(int64_t entry, uint64_t id) const {
        if (entry < 0 || uint64_t(entry) >= in_.coarseBiomes.size() || uint64_t(entry) >= in_.blockWeightOffsets.size())
            return 0.0;
        const uint16_t blockBiome = in_.coarseBiomes[size_t(entry)];
        if (blockBiome >= in_.type->Biomes.size())
            return 0.0;
        const std::vector<uint32_t>& ids = in_.type->Biomes[blockBiome].CategoryIds;
        const auto at = std::find(ids.begin(), ids.end(), id);
        if (at == ids.end())
            return 0.0;
        const uint64_t index = uint64_t(in_.blockWeightOffsets[size_t(entry)]) + uint64_t(at - ids.begin());
        return index < in_.blockWeights.size() ? double(in_.blockWeights[size_t(index)]) : 0.0;
    }

    double Evaluate(uint16_t biome, int64_t x, int64_t z, double distance) {
        BiomeNoiseEvaluator_t* e = EvaluatorOf(biome);
        if (!e)
            return 0.0;
        Biome_t::Context_t& c = e->context;
        // The four coarse blocks from the sample's block onwards, weighted by the place in it.
        const int64_t period = 2 * in_.size, perColumn = in_.size / 32 + 2;
        const int64_t wx = PositiveModulo(x, period), xb = wx / 32, zb = (z >= 0 ? z : z - 31) / 32;
        const double tx = (double(wx - 32 * xb) + 0.5) / 32.0, tz = (double(z - 32 * zb) + 0.5) / 32.0;
        // A block row past either end of a column reads the column's last row, never the next column.
        auto entryOf = [&](int64_t bx, int64_t bz) {
            return 1 + std::clamp<int64_t>(bz, -1, perColumn - 2) + PositiveModulo(bx, period / 32) * perColumn;
        };
        const std::vector<uint32_t>& ids = e->entry->CategoryIds;
        if (e->weightsXb != xb || e->weightsZb != zb) {
            e->weights.resize(ids.size());
            for (size_t k = 0; k < ids.size(); ++k)
                e->weights[k] = {BlockWeight(entryOf(xb, zb), ids[k]), BlockWeight(entryOf(xb + 1, zb), ids[k]),
                                 BlockWeight(entryOf(xb, zb + 1), ids[k]), BlockWeight(entryOf(xb + 1, zb + 1), ids[k])};
            e->weightsXb = xb;
            e->weightsZb = zb;
        }
        c.CategoryRatios.Clear();
        for (size_t k = 0; k < ids.size(); ++k) {
            const uint32_t id = ids[k];
            const auto [w00, w10, w01, w11] = e->weights[k];
            const double low = w00 + (w10 - w00) * tx, high = w01 + (w11 - w01) * tx;
            c.CategoryRatios.Insert(id, std::clamp((low + (high - low) * tz) / 64.0 - distance, 0.0, 1.0));
        }
        c.BiomeCounts.Clear();
        for (const auto& [counted, count] : counts_)
            c.BiomeCounts.Insert(counted, count);
        c.X = x - X_;
        c.Z = z - Z_;
        return e->entry->HeightFormula->Evaluate(&c);
    }

    const PlanetGenerationInputs_t& in_;
    const int64_t X_, Z_;
    const std::vector<uint16_t>& map_;
    std::vector<bool> border_;
    std::vector<HeightCrater> craters_;
    std::map<uint16_t, BiomeNoiseEvaluator_t> evaluators_;
    /// The evaluators by biome id, null where none is made yet (a map node does not move).
    std::vector<BiomeNoiseEvaluator_t*> evaluatorOfBiome_;
    /// The biomes of the sample's neighbourhood in ascending id order, with their cell counts.
    std::vector<std::pair<uint16_t, uint32_t>> counts_;
    /// Cell counts by biome id of the window of the last border sample (windowMi_, windowMj_
    /// in map cells), whose biomes windowBiomes_ lists; all 0 elsewhere.
    std::vector<uint32_t> tally_ = std::vector<uint32_t>(size_t(65536), 0);
    std::vector<uint16_t> windowBiomes_;
    bool windowValid_ = false;
    int64_t windowMi_ = 0, windowMj_ = 0;
};

} // namespace

void ComputeBiomeNoiseGeneratedData(const PlanetGenerationInputs_t& in, const TerrainRecords::ChunkKey_t& origin,
                                    GeneratedData& out) {
    const int64_t X = 2 * origin.x, Z = 2 * origin.y;
    const double ground = double(in.type->GroundHeight);
    const uint16_t flat = uint16_t(std::clamp(ground - 35.0, 1.0, 4080.0));
    if (origin.y < 0 || origin.y >= in.size / 2) {
        const uint16_t biome = CoarseBiomeAt(in, 0, origin.y < 0 ? -32 : in.size);
        std::fill(out.biome.begin(), out.biome.end(), biome);
        std::fill(out.height.begin(), out.height.end(), flat);
        return;
    }

    const std::vector<uint16_t> map = BuildFineBiomeMap(in, X, Z, true);
    for (int64_t x = 0; x < 1024; ++x)
        for (int64_t z = 0; z < 1024; ++z)
            out.biome[size_t(x) * GeneratedData::kSide + size_t(z)] = map[size_t((x + 16) * kMapSide + z + 16)];

    BiomeNoiseHeights heights(in, X, Z, map);
    std::vector<double> samples(size_t(kFineSide * kFineSide));
    for (int64_t i = 0; i < kFineSide; ++i)
        for (int64_t j = 0; j < kFineSide; ++j)
            samples[size_t(i * kFineSide + j)] = heights.SampleValue(X - 2 + 2 * i, Z - 2 + 2 * j);

    const double S = double(in.size);
    const double e = 1.0 - (2.0 / S) * 128.0, k = 1.0 / ((2.0 / S) * 120.0);
    // The polar fade of each z, worked out once; the heights are then written row by row in
    // memory order (each one depends on its own samples only).
    std::array<double, GeneratedData::kHeightSide> fade;
    for (int64_t j = 0; j < int64_t(GeneratedData::kHeightSide); ++j) {
        const double v = std::clamp(double(Z - 1 + j) + 0.5, 0.0, S) * 2.0 / S - 1.0;
        fade[size_t(j)] = std::clamp(v < -e ? (v + e) * k + 1.0 : v > e ? 1.0 - (v - e) * k : 1.0, 0.0, 1.0);
    }
    for (int64_t i = 0; i < int64_t(GeneratedData::kHeightSide); ++i) {
        const int64_t fx = i + 1;
        const double ux = double(fx % 2) / 2.0;
        const int64_t a = fx / 2;
        const double* row0 = &samples[size_t(a * kFineSide)];
        const double* row1 = &samples[size_t((a + 1) * kFineSide)];
        uint16_t* heights = &out.height[size_t(i) * GeneratedData::kHeightSide];
        for (int64_t j = 0; j < int64_t(GeneratedData::kHeightSide); ++j) {
            const int64_t fz = j + 1, b = fz / 2;
            const double uz = double(fz % 2) / 2.0;
            const double low = row0[b] + (row1[b] - row0[b]) * ux;
            const double high = row0[b + 1] + (row1[b + 1] - row0[b + 1]) * ux;
            const double sample = low + (high - low) * uz;
            // A formula that yields no number (0 / 0, overflow) leaves the ground flat.
            const double H =
                std::isfinite(sample) ? std::clamp((sample + 35.0) * fade[size_t(j)] - 35.0 + ground, 1.0, 4080.0) : flat;
            heights[j] = uint16_t(std::trunc(H));
        }
    }
}

void ComputeGeneratedData(const PlanetGenerationInputs_t& in, const TerrainRecords::ChunkKey_t& origin,
                          GeneratedData& out) {
    if (in.type->GeneratorVersion == 0)
        ComputeDefaultGeneratedData(in, origin, out);
    else
        ComputeBiomeNoiseGeneratedData(in, origin, out);
}
