// A thousand searches over a rough fixture world (pillars, steps, low roofs, liquids, closed
// sides), hashed together with every probe their goal tests saw: the routes, their smoothing and
// height profiles, and the order in which nodes are taken must not change when the search is made
// faster. The pinned hash was taken from the search before its rework.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "terrain/TerrainChunk.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "tests/world/npcs/pathfinding/PathTestSupport.h"

using namespace Pathfinding;
using namespace PathTest;

namespace {

constexpr int64_t kCells = 128; // one loaded chunk

/// Runs of FNV-1a over the values fed to it.
struct TraceHash {
    uint64_t value = 0xcbf29ce484222325ull;
    void Add(uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            value ^= (v >> (8 * i)) & 0xFF;
            value *= 0x100000001b3ull;
        }
    }
    void Add(double v) { Add(std::bit_cast<uint64_t>(v)); }
};

/// Steps from the start, counted by the step cost.
struct TraceRecord {
    int steps = 0;
};

/// The columns of the chunk roughened: pillars too high to climb, raised floors of several
/// heights, low roofs with a second span above, liquids and closed model sides.
void Roughen(TestGround& terrain) {
    std::mt19937_64 random(20261217);
    for (int64_t x = 0; x < kCells; ++x)
        for (int64_t z = 0; z < kCells; ++z) {
            const uint64_t roll = random() % 100;
            if (roll < 12) {
                SpansAt(terrain, x, z) = {{kFloor + 64, kOpenTop}};
            } else if (roll < 20) {
                static constexpr uint32_t kRaise[] = {8, 16, 24, 48, 80};
                SpansAt(terrain, x, z) = {{kFloor + kRaise[random() % 5], kOpenTop}};
            } else if (roll < 23) {
                SpansAt(terrain, x, z) = {{kFloor, kFloor + 40}, {kFloor + 60, kOpenTop}};
            } else if (roll < 27) {
                const uint32_t id = uint32_t(random() % 3);
                EntriesAt(terrain, x, z) = {{kFloor, kFloor + 4 + uint32_t(random() % 24), (id << 12) | 1, {}}};
            } else if (roll < 32) {
                static constexpr uint32_t kFlags[] = {0x10, 0x20, 0x40, 0x80, 0x2, 0x30, 0x110, 0xC0};
                EntriesAt(terrain, x, z) = {{kFloor, kFloor + 64, 0, {{kFlags[random() % 8]}}}};
            }
        }
}

/// Height of the lowest floor of column (x, z), world units.
double FloorAt(TestGround& terrain, int64_t x, int64_t z) { return double(SpansAt(terrain, x, z).front().low) / 32; }

} // namespace

TEST(PathSearchTrace, ThousandSearchesKeepTheirRoutesAndProbes) {
    TestGround terrain{"path-trace-test-terrain/"};
    terrain.Load(0, 0);
    Roughen(terrain);

    std::mt19937_64 random(7);
    TraceHash hash;
    size_t found = 0, profiled = 0;
    for (int n = 0; n < 1000; ++n) {
        const auto pick = [&](size_t count) { return size_t(random() % count); };
        static const Vec kExtents[] = {kSmallWalker, {0.3, 0.5, 0.3}, {0.125, 0.6, 0.125}};
        const Vec extents = kExtents[pick(3)];
        const int64_t sx = int64_t(8 + pick(kCells - 16)), sz = int64_t(8 + pick(kCells - 16));
        const int64_t gx = std::clamp<int64_t>(sx + int64_t(pick(41)) - 20, 0, kCells - 1);
        const int64_t gz = std::clamp<int64_t>(sz + int64_t(pick(41)) - 20, 0, kCells - 1);
        const Vec start{double(sx) * 0.5 + 0.25, FloorAt(terrain, sx, sz), double(sz) * 0.5 + 0.25};
        const Vec goal{double(gx) * 0.5 + 0.25, FloorAt(terrain, gx, gz), double(gz) * 0.5 + 0.25};

        PathSearchRequest_t<TraceRecord, uint64_t> request;
        request.start = start;
        request.goal = goal;
        request.extents = extents;
        request.noResult = 0;
        static const int16_t kHover[] = {-1, -1, 8, 48};
        request.hoverHeight = kHover[pick(4)];
        const size_t altitude = pick(3);
        request.altitude = altitude == 0 ? NAN : goal.y + double(altitude - 1);
        static const uint64_t kExtra[] = {0, 3, 20};
        request.extraNodes = kExtra[pick(3)];
        if (pick(4) == 0)
            request.maxStepUp = request.maxStepDown = 4096;
        static const uint8_t kLiquid[] = {kLiquidEnter | kLiquidSwim, kLiquidEnter, 0};
        const uint8_t liquid = kLiquid[pick(3)];
        request.liquidRule = [liquid](const ItemBlockLiquid*) { return liquid; };
        if (pick(2) == 0)
            request.stepCost = [](const Terrain*, Vec&, const TerrainRecords::Cell_t& cell, const VECTOR2<uint8_t>&,
                                  const RegionRayCast&, const TerrainRecords::PhaseChunkContainer_t*,
                                  const TraceRecord& current, TraceRecord& next) {
                next.steps = current.steps + 1;
                if ((cell.x * 17 + cell.z) % 29 == 0)
                    return 0.0;
                return (cell.x * 31 + cell.z) % 11 == 0 ? 1.5 : 1.0;
            };
        // Key 2 in the goal's box; key 1 (validated) near the goal on some columns; the probes
        // feed the hash in the order they are asked.
        request.goalTest = [&hash](const Terrain* t, Vec& g, Validator_t& validator,
                                   const TerrainRecords::Cell_t& probe, const VECTOR2<uint8_t>& size,
                                   const RegionRayCast& ray, const TerrainRecords::PhaseChunkContainer_t* phase,
                                   const TraceRecord& record, double walked) -> uint64_t {
            hash.Add(uint64_t(probe.x));
            hash.Add(uint64_t(probe.y));
            hash.Add(uint64_t(probe.z));
            hash.Add(walked);
            const bool none = false;
            if (ScriptBoxGoalTest(t, g, validator, probe, size, ray, phase, none, walked))
                return 2;
            const double dx = double(probe.x) * 0.5 - g.x, dz = double(probe.z) * 0.5 - g.z;
            if (dx * dx + dz * dz < 9.0 && (probe.x + probe.z) % 7 == 0) {
                validator = [steps = record.steps](bool last) { return last || steps % 2 == 0; };
                return 1;
            }
            return 0;
        };
        const std::vector<Vec> route = GetShortestPath(terrain, request);
        hash.Add(uint64_t(route.size()));
        for (const Vec& p : route) {
            hash.Add(p.x);
            hash.Add(p.y);
            hash.Add(p.z);
        }
        found += !route.empty();
        // Without a height profile every point but the goal's lies at a footprint centre; a
        // profile's points lie between.
        const double quarter = double(GetWalkerSize(extents).width) * 0.25;
        for (size_t i = 0; i + 1 < route.size(); ++i)
            if (std::fmod(route[i].x - quarter, 0.5) != 0 || std::fmod(route[i].z - quarter, 0.5) != 0) {
                ++profiled;
                break;
            }
    }
    // The trace covers found and missing routes and height profiles.
    EXPECT_GT(found, 500u);
    EXPECT_LT(found, 1000u);
    EXPECT_GT(profiled, 50u);
    EXPECT_EQ(hash.value, 0xbc0b0a396c2730b2ull) << std::hex << hash.value;
}
