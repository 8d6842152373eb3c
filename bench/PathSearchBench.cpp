// The terrain path search over 3 x 3 loaded chunks whose columns carry 20 % pillars (one column
// each, too high to climb): 1,000 random pairs 10 to 60 units apart for walkers 1 and 2 cells
// wide (nodes taken per second, p50 and p99 per search, the longest wait of a writer for a stripe
// of the middle chunk while they run, which is the longest hold of the region's stripes), an
// unreachable goal 128 units away on the full region, and beside them a plain binary-heap A* over
// the same columns as the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <queue>
#include <random>
#include <thread>
#include <vector>

#include "bench/Percentile.h"
#include "bench/SmokeRun.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainColumnIndex.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/world/npcs/pathfinding/PathTestSupport.h"

namespace path_search_bench {

namespace {

const CoreTestHosts coreHosts;
const TerrainStandIns standIns;

using PathTest::Vec;
constexpr int64_t kCells = 384; // 3 chunks of 128 cells per axis
constexpr uint32_t kPillarTop = 192;

/// The loaded region and its pillars, made once.
struct PillarWorld {
    TestGround terrain{"path-search-bench-terrain/"};
    std::vector<uint8_t> pillar = std::vector<uint8_t>(kCells * kCells, 0);

    PillarWorld() {
        for (int64_t x = 0; x < kCells; x += 128)
            for (int64_t z = 0; z < kCells; z += 128)
                terrain.Load(x, z);
        std::mt19937_64 random(20261215);
        for (int64_t x = 0; x < kCells; ++x)
            for (int64_t z = 0; z < kCells; ++z)
                if (random() % 5 == 0)
                    SetPillar(x, z, true);
        // Generation lays a chunk's column index out in one flat table; the pillars, set column
        // by column, are folded back into that layout so that the searches read the chunks as
        // the server holds them.
        for (int64_t x = 0; x < kCells; x += 128)
            for (int64_t z = 0; z < kCells; z += 128) {
                ColumnTable<TerrainRecords::ColumnSpan_t>& table = PathTest::CopyAt(terrain, x, z).walkableSpans;
                std::vector<TerrainRecords::ColumnSpan_t> items;
                std::vector<uint32_t> columnOf;
                for (uint32_t column = 0; column < table.size(); ++column)
                    for (const TerrainRecords::ColumnSpan_t& span : table[column]) {
                        items.push_back(span);
                        columnOf.push_back(column);
                    }
                table.AssignAll(std::move(items), columnOf);
            }
    }
    /// Raises column (x, z) into a pillar or lowers it to the floor, in the terrain and in the
    /// map the plain A* reads, so that both search the same columns.
    void SetPillar(int64_t x, int64_t z, bool raised) {
        pillar[size_t(x * kCells + z)] = raised;
        PathTest::SpansAt(terrain, x, z) = {{raised ? kPillarTop : PathTest::kFloor, PathTest::kOpenTop}};
    }
    /// The state of column (x, z), to put back with Restore.
    struct Column_t {
        int64_t x, z;
        uint8_t pillar;
        std::vector<TerrainRecords::ColumnSpan_t> spans;
    };
    Column_t Save(int64_t x, int64_t z) {
        return {x, z, pillar[size_t(x * kCells + z)], PathTest::SpansAt(terrain, x, z)};
    }
    void Restore(const Column_t& c) {
        pillar[size_t(c.x * kCells + c.z)] = c.pillar;
        PathTest::SpansAt(terrain, c.x, c.z) = c.spans;
    }
    bool Fits(int64_t x, int64_t z, int64_t width) const {
        if (x < 0 || z < 0 || x + width > kCells || z + width > kCells)
            return false;
        for (int64_t i = 0; i < width; ++i)
            for (int64_t j = 0; j < width; ++j)
                if (pillar[size_t((x + i) * kCells + z + j)])
                    return false;
        return true;
    }
};

PillarWorld& World() {
    static PillarWorld world;
    return world;
}

struct Pair_t {
    int64_t sx, sz, gx, gz; // footprint corner cells
};

/// 1,000 pairs whose footprints stand free, 10 to 60 units apart.
std::vector<Pair_t> MakePairs(int64_t width) {
    std::mt19937_64 random(uint64_t(77 + width));
    std::vector<Pair_t> pairs;
    // Ten in the smoke run.
    const size_t count = size_t(bench::Size(1000, 10));
    while (pairs.size() < count) {
        const auto cell = [&] { return int64_t(16 + random() % uint64_t(kCells - 32)); };
        Pair_t p{cell(), cell(), cell(), cell()};
        const double distance = std::hypot(double(p.gx - p.sx), double(p.gz - p.sz)) * 0.5;
        if (distance < 10 || distance > 60 || !World().Fits(p.sx, p.sz, width) || !World().Fits(p.gx, p.gz, width))
            continue;
        pairs.push_back(p);
    }
    return pairs;
}

Vec FootprintCentre(int64_t x, int64_t z, int64_t width) {
    return {double(x) * 0.5 + double(width) * 0.25, 4.0, double(z) * 0.5 + double(width) * 0.25};
}

/// Runs `search` on every pair once per benchmark iteration, timing each call; sets the nodes
/// per second (from the count `nodes` that `search` keeps) and the p50 and p99 per call.
/// Returns the times of the last iteration's calls, in microseconds.
template <class Search>
std::vector<double> TimePairs(benchmark::State& state, const std::vector<Pair_t>& pairs, const uint64_t& nodes,
                              Search&& search) {
    std::vector<double> micros;
    double seconds = 0;
    for (auto _ : state) {
        micros.clear();
        for (const Pair_t& p : pairs) {
            const auto begin = std::chrono::steady_clock::now();
            search(p);
            const double us =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
            micros.push_back(us);
            seconds += us / 1e6;
        }
    }
    state.counters["nodes_per_s"] = double(nodes) / seconds;
    state.counters["p50_us"] = Percentile(micros, 50);
    state.counters["p99_us"] = Percentile(micros, 99);
    return micros;
}

/// One search of the script instance, counting the nodes its goal test was asked about.
std::vector<Vec> Search(const Vec& start, const Vec& goal, int64_t width, uint64_t& nodes) {
    const double e = width == 1 ? 0.125 : 0.5;
    Pathfinding::BoolPathRequest_t request = PathTest::ScriptRequest(start, goal, {e, 0.125, e});
    request.goalTest = [&nodes](const Terrain* t, Vec& g, Pathfinding::Validator_t& v,
                                const TerrainRecords::Cell_t& probe, const VECTOR2<uint8_t>& size,
                                const Pathfinding::RegionRayCast& ray,
                                const TerrainRecords::PhaseChunkContainer_t* phase, const bool& data, double walked) {
        ++nodes;
        return Pathfinding::ScriptBoxGoalTest(t, g, v, probe, size, ray, phase, data, walked);
    };
    return Pathfinding::GetShortestPath(World().terrain, request);
}

/// A writer beside the searches: takes the block stripe of the middle chunk (which nearly every
/// search's region holds) exclusively, again and again with short breaks, and keeps its longest
/// wait, the longest time the searches held that stripe at a stretch.
class StripeWriter {
public:
    StripeWriter() : thread_([this] { Run(); }) {}
    ~StripeWriter() { Stop(); }
    /// Stops the writer; returns its longest wait in microseconds.
    double Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return longest_;
    }

private:
    void Run() {
        SharedMutex& stripe = TerrainChunkAccess::BlockStripeOf(World().terrain, {64, 64});
        while (!stop_) {
            const auto begin = std::chrono::steady_clock::now();
            stripe.Lock();
            const double waited =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
            stripe.Unlock();
            longest_ = std::max(longest_, waited);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    std::atomic<bool> stop_{false};
    double longest_ = 0;
    std::thread thread_;
};

void BM_PathSearchPillars(benchmark::State& state) {
    const int64_t width = state.range(0);
    const std::vector<Pair_t> pairs = MakePairs(width);
    uint64_t nodes = 0, found = 0;
    StripeWriter writer;
    const std::vector<double> micros = TimePairs(state, pairs, nodes, [&](const Pair_t& p) {
        found += !Search(FootprintCentre(p.sx, p.sz, width), FootprintCentre(p.gx, p.gz, width), width, nodes).empty();
    });
    state.counters["longest_hold_us"] = writer.Stop();
    state.counters["longest_search_us"] = Percentile(micros, 100);
    state.counters["found_share"] = double(found) / double(pairs.size() * state.iterations());
}
BENCHMARK(BM_PathSearchPillars)->Arg(1)->Arg(2)->Iterations(bench::Iterations(1))->Unit(benchmark::kMillisecond);

void BM_PathSearchUnreachable128(benchmark::State& state) {
    // The goal stands in a closed pen 128 units from the start: the search runs until its bounds
    // stop it. The columns changed here are put back afterwards: the other benchmarks search the
    // pillars alone, whatever order they run in.
    PillarWorld& world = World();
    std::vector<PillarWorld::Column_t> changed;
    const auto set = [&](int64_t x, int64_t z, bool raised) {
        changed.push_back(world.Save(x, z));
        world.SetPillar(x, z, raised);
    };
    const int64_t gx = 320, gz = 192;
    for (int64_t i = -2; i <= 2; ++i)
        for (auto [x, z] : {std::pair{gx + i, gz - 2}, {gx + i, gz + 2}, {gx - 2, gz + i}, {gx + 2, gz + i}})
            set(x, z, true);
    const Vec goal = FootprintCentre(gx, gz, 1);
    const Vec start{goal.x - 128, 4.0, goal.z};
    set(int64_t(2 * start.x), int64_t(2 * start.z), false);
    uint64_t nodes = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(Search(start, goal, 1, nodes));
    state.counters["nodes"] = double(nodes) / double(state.iterations());
    for (auto c = changed.rbegin(); c != changed.rend(); ++c)
        world.Restore(*c);
}
BENCHMARK(BM_PathSearchUnreachable128)->Unit(benchmark::kMillisecond);

/// A plain A* over the same columns: 4 neighbours, half a unit a step, straight-line distance
/// as the estimate, a binary heap, the footprint free on every column.
bool AStar(const PillarWorld& world, const Pair_t& p, int64_t width, uint64_t& popped, std::vector<float>& cost,
           std::vector<uint8_t>& closed) {
    std::fill(cost.begin(), cost.end(), INFINITY);
    std::fill(closed.begin(), closed.end(), 0);
    struct Open_t {
        float f;
        int32_t x, z;
        bool operator>(const Open_t& o) const { return f > o.f; }
    };
    std::priority_queue<Open_t, std::vector<Open_t>, std::greater<>> open;
    auto estimate = [&](int64_t x, int64_t z) {
        return float(std::hypot(double(x - p.gx), double(z - p.gz)) * 0.5);
    };
    cost[size_t(p.sx * kCells + p.sz)] = 0;
    open.push({estimate(p.sx, p.sz), int32_t(p.sx), int32_t(p.sz)});
    static constexpr int kSteps[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
    while (!open.empty()) {
        const Open_t o = open.top();
        open.pop();
        const size_t at = size_t(o.x) * kCells + size_t(o.z);
        if (closed[at])
            continue;
        closed[at] = 1;
        ++popped;
        if (o.x == p.gx && o.z == p.gz)
            return true;
        for (const auto& s : kSteps) {
            const int64_t nx = o.x + s[0], nz = o.z + s[1];
            if (!world.Fits(nx, nz, width))
                continue;
            const size_t n = size_t(nx * kCells + nz);
            const float g = cost[at] + 0.5f;
            if (g < cost[n]) {
                cost[n] = g;
                open.push({g + estimate(nx, nz), int32_t(nx), int32_t(nz)});
            }
        }
    }
    return false;
}

void BM_AStarFloorPillars(benchmark::State& state) {
    const int64_t width = state.range(0);
    const std::vector<Pair_t> pairs = MakePairs(width);
    std::vector<float> cost(kCells * kCells);
    std::vector<uint8_t> closed(kCells * kCells);
    uint64_t popped = 0;
    TimePairs(state, pairs, popped,
              [&](const Pair_t& p) { benchmark::DoNotOptimize(AStar(World(), p, width, popped, cost, closed)); });
}
BENCHMARK(BM_AStarFloorPillars)->Arg(1)->Arg(2)->Iterations(bench::Iterations(1))->Unit(benchmark::kMillisecond);

} // namespace

} // namespace path_search_bench
