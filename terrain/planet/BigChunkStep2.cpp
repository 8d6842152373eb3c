// Step 2 of a planet big chunk: the paths from its points of interest to those of the neighbours
// that have not had this step yet, searched on the road grid of the 3 x 3 block and kept in
// ".paths", and the road pieces laid along them, the first entries of the big chunk's objects.
#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <map>
#include <numbers>
#include <optional>
#include <random>
#include <set>

#include "core/Host.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "terrain/BigChunk.h"
#include "terrain/Terrain.h"
#include "terrain/planet/BigChunkBlockMaps.h"
#include "terrain/planet/BigChunkPlacementHost.h"
#include "terrain/planet/BigChunkRegions.h"
#include "terrain/planet/BigChunkSideFiles.h"
#include "terrain/planet/BigChunkStepRandom.h"
#include "terrain/planet/GenerationHelpers.h"
#include "terrain/planet/PlanetTerrain.h"
#include "terrain/planet/RoadPathSearch.h"

namespace big_chunk_step2 {
namespace {

using Container_t = TerrainRecords::BigChunkContainer_t;
using ChunkKey_t = TerrainRecords::ChunkKey_t;
using Host_t = BigChunkPlacementHost;
using Position_t = VECTOR3<int64_t>;

constexpr int64_t kBlockCells = 3072;

/// The thread's answers about the objects the step meets, asked once per id.
class ObjectFacts {
public:
    ObjectFacts(LazyPlacementHost& host, QueueThreadMemory_t& memory) : host_(host), memory_(memory) {}
    bool IsOfType(uint64_t id, uint32_t type) {
        auto found = types_.find(id);
        if (found == types_.end())
            found = types_.emplace(id, host_->GetTypeID(memory_, id)).first;
        return found->second == type;
    }
    const Host_t::PoIRoads_t& RoadsOf(uint64_t id) {
        auto found = roads_.find(id);
        if (found == roads_.end())
            found = roads_.emplace(id, host_->GetPoIRoads(memory_, id).value_or(Host_t::PoIRoads_t{})).first;
        return found->second;
    }

private:
    LazyPlacementHost& host_;
    QueueThreadMemory_t& memory_;
    std::map<uint64_t, std::optional<uint32_t>> types_;
    std::map<uint64_t, Host_t::PoIRoads_t> roads_;
};

/// A uniform integer below `bound` from the high half of draw x bound, drawing again while the
/// low half falls in the part that would favour small values.
uint64_t UniformBelow64(XOrShift_RNG_64& rng, uint64_t bound) {
    const uint64_t threshold = (0 - bound) % bound;
    for (;;) {
        const unsigned __int128 product = (unsigned __int128)rng.Next() * bound;
        if (uint64_t(product) >= threshold)
            return uint64_t(product >> 64);
    }
}

double Length2(const VECTOR2<int64_t>& v) { return std::sqrt(double(v.x) * double(v.x) + double(v.y) * double(v.y)); }

/// The angle between two non-zero vectors.
double AngleBetween(double ax, double az, double bx, double bz) {
    const double cosine = (ax * bx + az * bz) / (std::sqrt(ax * ax + az * az) * std::sqrt(bx * bx + bz * bz));
    return std::acos(std::clamp(cosine, -1.0, 1.0));
}

/// Blocks the grid cells over the terrain cells of the box (x, z from `minX`, `minZ`, extent
/// `sizeX`, `sizeZ`) inside the block where the box's top `top` reaches the ground.
void BlockUnderBox(RoadGrid_t& grid, const HeightMap& heights, int64_t originX, int64_t originZ, int64_t minX,
                   int64_t minZ, int64_t sizeX, int64_t sizeZ, int64_t top) {
    const int64_t x0 = std::max(minX, originX), x1 = std::min(minX + sizeX, originX + kBlockCells);
    const int64_t z0 = std::max(minZ, originZ), z1 = std::min(minZ + sizeZ, originZ + kBlockCells);
    // Grid cell by grid cell: one column the top reaches blocks the cell, so the rest of its
    // columns, or all of them where the ground stands wholly above the top, are not read.
    constexpr int64_t kSide = RoadGrid_t::kCellsPerSide;
    for (int64_t gx = (x0 - originX) / kSide; originX + gx * kSide < x1; ++gx)
        for (int64_t gz = (z0 - originZ) / kSide; originZ + gz * kSide < z1; ++gz) {
            const int64_t ax = std::max(x0, originX + gx * kSide), bx = std::min(x1, originX + (gx + 1) * kSide);
            const int64_t az = std::max(z0, originZ + gz * kSide), bz = std::min(z1, originZ + (gz + 1) * kSide);
            if (heights.IsAllAtLeast(ax, az, bx - ax, bz - az, top + 1))
                continue;
            bool reached = false;
            for (int64_t x = ax; x < bx && !reached; ++x)
                for (int64_t z = az; z < bz && !reached; ++z)
                    reached = top >= int64_t(heights.GetHeight(x, z));
            if (reached)
                grid.Block(gx, gz);
        }
}

/// One search run of the step: the road grid, the pool of points of interest and their
/// connections. Private to the job.
class PathSearchRun {
public:
    PathSearchRun(PlanetTerrain& planet, PlanetTerrain::StepBlock_t around, PlanetTerrain::StepBlock_t wide,
                  QueueThreadMemory_t& memory, LazyPlacementHost& host, const BigChunkBlockMaps& maps)
        : planet_(planet), around_(around), wide_(wide), memory_(memory), host_(host), maps_(maps),
          facts_(host, memory), centre_(*PlanetBigChunks::Get(around[4])) {}

    std::vector<BigChunkPath> Run() {
        std::vector<bool> pending = PendingBigChunks();
        grid_ = std::make_unique<RoadGrid_t>();
        FillGrid(pending);
        BlockCavesAndCopyPaths();
        BlockAccessAreas();
        for (size_t k = 0; k < 9; ++k)
            if (pending[k])
                if (const BigPlanetChunk_t* big = PlanetBigChunks::Get(around_[k]))
                    pool_.insert(pool_.end(), big->pois.begin(), big->pois.end());
        Connect();
        return std::move(found_);
    }

private:
    /// Which big chunks of the block have not had this step; a corner only when an edge beside it has not.
    std::vector<bool> PendingBigChunks() const {
        std::vector<bool> pending(9, false);
        for (size_t k = 0; k < 9; ++k) {
            const BigPlanetChunk_t* big = PlanetBigChunks::Get(around_[k]);
            pending[k] = big && big->stage.load() < kStagePaths;
        }
        // Corner k lies beside edges a and b.
        constexpr std::array<std::array<size_t, 3>, 4> kCorners{{{0, 1, 3}, {2, 1, 5}, {6, 7, 3}, {8, 7, 5}}};
        for (const auto& [corner, a, b] : kCorners)
            if (pending[corner] && !pending[a] && !pending[b])
                pending[corner] = false;
        return pending;
    }

    void FillGrid(const std::vector<bool>& pending) {
        const int64_t halfSize = int64_t(planet_.GetSize()) / 2;
        for (size_t k = 0; k < 9; ++k) {
            const int64_t ix = int64_t(k % 3), iz = int64_t(k / 3);
            if (!pending[k] || !maps_.data[k])
                continue;
            // A big chunk beyond a pole has no ground to lead a road over.
            const int64_t z = around_[k]->key.y;
            if (z < 0 || z >= halfSize)
                continue;
            FillRoadGridCells(*grid_, ix * 128, iz * 128, *maps_.data[k], planet_.GetBiomeBases());
        }
    }

    /// Copies the caves and paths of the 5 x 5 block under the data stripes; the caves block the
    /// grid and the paths fill the connection table.
    void BlockCavesAndCopyPaths() {
        const ChunkKey_t& centre = around_[4]->key;
        std::vector<CaveSegment> segments;
        std::vector<BigChunkPath> paths;
        // The grid covers units -512 ... +1024 from the centre's origin on both axes; a segment's
        // box (its centre 64 units below to 192 units above its x and z, its radii under 64
        // units, a cell of margin) can reach it only from x and z between -768.5 and +1152.25.
        // Only those segments of the 5 x 5 block are copied and boxed: the outer ring's mostly
        // lie beyond. The window below is a little wider.
        const int64_t size = int64_t(planet_.GetSize());
        auto mayReachGrid = [&](const CaveSegment& segment) {
            int64_t dx = (segment.x - centre.x) % size;
            if (dx < 0)
                dx += size;
            if (dx > size / 2)
                dx -= size;
            const int64_t dz = segment.z - centre.y;
            return dx > -800 && dx < 1184 && dz > -800 && dz < 1184;
        };
        {
            PlanetBigChunks& data = planet_.GetBigChunkData();
            MULTILOCK guard(data.AllDataStripes());
            for (int64_t dx = -1024; dx <= 1024; dx += 512)
                for (int64_t dz = -1024; dz <= 1024; dz += 512) {
                    const ChunkKey_t key = planet_.WrapBigChunkKey({centre.x + dx, centre.y + dz});
                    if (const auto found = data.caves.find(key); found != data.caves.end())
                        for (const CaveGroup& group : found->second)
                            for (const CaveSegment& segment : group.segments)
                                if (mayReachGrid(segment))
                                    segments.push_back(segment);
                    if (const auto found = data.pathsByBigChunk.find(key); found != data.pathsByBigChunk.end())
                        paths.insert(paths.end(), found->second.begin(), found->second.end());
                }
        }
        const VECTOR3<double> reference{double(centre.x), 0.0, double(centre.y)};
        for (const CaveSegment& segment : segments) {
            const std::array<int64_t, 6> box = segment.GetCellBox(planet_, reference);
            BlockUnderBox(*grid_, maps_.heights, maps_.originX, maps_.originZ, box[0], box[2], box[3], box[5],
                          box[1] + box[4] - 1);
        }
        for (const BigChunkPath& path : paths)
            if (path.size() >= 2) {
                connections_[path.front().position].insert(path.back().position);
                connections_[path.back().position].insert(path.front().position);
            }
    }

    /// The ways down into underground points of interest block the grid where they meet the ground.
    void BlockAccessAreas() {
        if (wide_.size() != 25)
            return;
        const ChunkKey_t& centre = around_[4]->key;
        for (size_t k = 0; k < 9; ++k) {
            const BigPlanetChunk_t* big = PlanetBigChunks::Get(around_[k]);
            if (!big || big->pois.empty())
                continue;
            const int64_t ix = int64_t(k % 3), iz = int64_t(k / 3);
            std::optional<BigChunkBlockMaps> local;
            std::mt19937 engine = MakeBigChunkEngine(planet_.GetSeedWords(), around_[k]->key);
            for (const BigChunkPoI& poi : big->pois) {
                if (!facts_.IsOfType(poi.objectId, Host_t::kPoITypeCode))
                    continue;
                if (!local) {
                    std::array<Container_t*, 9> block{};
                    for (int64_t dz = 0; dz < 3; ++dz)
                        for (int64_t dx = 0; dx < 3; ++dx)
                            block[size_t(dz * 3 + dx)] = wide_[size_t((ix + dx) * 5 + iz + dz)];
                    if (!block[4])
                        break;
                    local.emplace(PlanetBigChunks::Block_t(block));
                }
                const uint32_t seed = uint32_t(engine());
                for (const Host_t::Box_t& box : host_->GetAccessPoint(memory_, poi.objectId, local->heights, poi.position, seed)) {
                    const VECTOR2<int64_t> corner{centre.x * 2, centre.y * 2};
                    const VECTOR2<int64_t> d = planet_.GetCellDifference2D(corner, {box.position.x, box.position.z});
                    BlockUnderBox(*grid_, maps_.heights, maps_.originX, maps_.originZ, corner.x + d.x, corner.y + d.y,
                                  box.size.x, box.size.z, box.position.y + box.size.y);
                }
            }
        }
    }

    bool MayTakeRoad(const BigChunkPoI& poi) {
        return facts_.IsOfType(poi.objectId, Host_t::kPoITypeCode) &&
               connections_[poi.position].size() < facts_.RoadsOf(poi.objectId).maxCount;
    }

    VECTOR2<int64_t> Difference(const Position_t& from, const Position_t& to) const {
        return planet_.GetCellDifference2D({from.x, from.z}, {to.x, to.z});
    }

    /// Whether some connection of `from` leaves it within 45 degrees of `direction`.
    bool HasConnectionToward(const Position_t& from, double dx, double dz) {
        for (const Position_t& other : connections_[from]) {
            const VECTOR2<int64_t> c = Difference(from, other);
            if ((c.x != 0 || c.y != 0) && AngleBetween(double(c.x), double(c.y), dx, dz) < std::numbers::pi / 4)
                return true;
        }
        return false;
    }

    void Connect() {
        const ChunkKey_t& centre = around_[4]->key;
        const VECTOR2<int64_t> gridOrigin{centre.x * 2 - 1024, centre.y * 2 - 1024};
        // From the planet's seed and the big chunk, not the clock: the roads laid along a path
        // follow its smoothing, and one world seed should give the same roads on every run.
        std::mt19937 engine = MakeBigChunkEngine(planet_.GetSeedWords(), centre);
        const uint64_t low = uint32_t(engine());
        XOrShift_RNG_64 rng(low | uint64_t(uint32_t(engine())) << 32);
        const RoadSkipLimit_t skipLimit = [&rng] { return 15 + UniformBelow64(rng, 26); };
        for (const BigChunkPoI& p : centre_.pois) {
            if (!facts_.IsOfType(p.objectId, Host_t::kPoITypeCode))
                continue;
            const Host_t::PoIRoads_t roads = facts_.RoadsOf(p.objectId);
            while (connections_[p.position].size() < roads.maxCount && ConnectOnce(p, roads, gridOrigin, skipLimit)) {
            }
        }
    }

    /// Joins `p` to the nearest candidate a road can reach; false when none is joined.
    bool ConnectOnce(const BigChunkPoI& p, const Host_t::PoIRoads_t& roads, const VECTOR2<int64_t>& gridOrigin,
                     const RoadSkipLimit_t& skipLimit) {
        struct Candidate_t {
            double distance;
            size_t index;
        };
        std::vector<Candidate_t> candidates;
        for (size_t i = 0; i < pool_.size(); ++i) {
            const BigChunkPoI& q = pool_[i];
            if ((q.position.x == p.position.x && q.position.z == p.position.z) || !MayTakeRoad(q))
                continue;
            candidates.push_back({Length2(Difference(p.position, q.position)), i});
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate_t& a, const Candidate_t& b) { return a.distance < b.distance; });
        for (const Candidate_t& candidate : candidates) {
            const BigChunkPoI& q = pool_[candidate.index];
            const VECTOR2<int64_t> d = Difference(p.position, q.position);
            const double dx = double(d.x) / candidate.distance, dz = double(d.y) / candidate.distance;
            if (connections_[p.position].contains(q.position) || roads.roadIds.empty())
                continue;
            bool shadowed = false;
            for (const BigChunkPoI& r : pool_) {
                const VECTOR2<int64_t> toR = Difference(p.position, r.position);
                if ((toR.x != 0 || toR.y != 0) && Length2(toR) < candidate.distance &&
                    AngleBetween(double(toR.x), double(toR.y), dx, dz) < std::numbers::pi / 8) {
                    shadowed = true;
                    break;
                }
            }
            if (shadowed || HasConnectionToward(p.position, dx, dz) || HasConnectionToward(q.position, -dx, -dz))
                continue;
            BigChunkPath path;
            if (!FindRoadPath(planet_, planet_.GetGroundHeight(), p.position, q.position, roads.roadIds.front(),
                              gridOrigin, *grid_, path, skipLimit))
                continue;
            connections_[p.position].insert(q.position);
            connections_[q.position].insert(p.position);
            found_.push_back(std::move(path));
            return true;
        }
        return false;
    }

    PlanetTerrain& planet_;
    PlanetTerrain::StepBlock_t around_, wide_;
    QueueThreadMemory_t& memory_;
    LazyPlacementHost& host_;
    const BigChunkBlockMaps& maps_;
    ObjectFacts facts_;
    const BigPlanetChunk_t& centre_;
    std::unique_ptr<RoadGrid_t> grid_;
    std::vector<BigChunkPoI> pool_;
    std::map<Position_t, std::set<Position_t>> connections_;
    std::vector<BigChunkPath> found_;
};

/// Whether a point (x, z cells) lies in the block or within one big chunk of it.
bool IsWithinBlock(const BigChunkBlockMaps& maps, const VECTOR2<double>& point) {
    const double x = point.x - double(maps.originX), z = point.y - double(maps.originZ);
    return x >= -1024.0 && x <= double(kBlockCells + 1024) && z >= -1024.0 && z <= double(kBlockCells + 1024);
}

/// The road pieces along `paths`: each segment's smooth curve sampled about once per cell, each
/// sample offered to its road object.
std::vector<TerrainObjectGenerateInfo> LayRoads(PlanetTerrain& planet, PlanetTerrain::StepBlock_t around,
                                                QueueThreadMemory_t& memory, LazyPlacementHost& host,
                                                const BigChunkBlockMaps& maps, const std::vector<BigChunkPath>& paths) {
    ObjectFacts facts(host, memory);
    std::vector<TerrainObjectGenerateInfo> objects;
    uint64_t segmentsOutside = 0;
    for (const BigChunkPath& path : paths) {
        for (size_t k = 0; k + 1 < path.size(); ++k) {
            std::array<VECTOR2<double>, 4> points{};
            const int count = GetPathSegmentControlPoints(path, planet, k, points);
            if (count == 0 || !IsWithinBlock(maps, points[0]) || !IsWithinBlock(maps, points[size_t(count - 1)])) {
                // Only a damaged ".paths" leads a segment out of the block; sampled, such a
                // segment would cost time and memory without end and yield no piece.
                if (count != 0)
                    ++segmentsOutside;
                continue;
            }
            const BezierCurve2D curve(std::span<const VECTOR2<double>>(points.data(), size_t(count)));
            const uint64_t roadId = path[k].roadId;
            const bool isRoad = facts.IsOfType(roadId, Host_t::kRoadTypeCode);
            // Halved intervals in breadth-first order until each spans at most one cell.
            std::deque<std::pair<double, double>> intervals{{0.0, 1.0}};
            while (!intervals.empty()) {
                const auto [t0, t1] = intervals.front();
                intervals.pop_front();
                const VECTOR2<double> p0 = curve.Evaluate(t0), p1 = curve.Evaluate(t1);
                const double dx = p1.x - p0.x, dz = p1.y - p0.y;
                if (std::sqrt(dx * dx + dz * dz) > 1.0) {
                    const double middle = (t0 + t1) * 0.5;
                    intervals.emplace_back(t0, middle);
                    intervals.emplace_back(middle, t1);
                    continue;
                }
                const int64_t x = int64_t(std::floor(p0.x)), z = int64_t(std::floor(p0.y));
                if (p0 == p1 || !maps.heights.ContainsCell(x, z) || !isRoad)
                    continue;
                const uint16_t height = maps.heights.GetHeight(x, z);
                const float angle = float(std::atan2(dz, dx));
                Host_t::Attempt_t attempt;
                attempt.terrain = &planet;
                attempt.heights = &maps.heights;
                attempt.biomes = &maps.biomes;
                attempt.position = {x, height, z};
                attempt.seed = host->PackRoadSeed(p0.x, p0.y, angle);
                attempt.block = around;
                RunObjectAttempt(roadId, "a road piece", [&] { host->TryGenerate(memory, roadId, attempt, objects); });
            }
        }
    }
    if (segmentsOutside != 0)
        Log(LOGFILE_ERROR, LOG_WARNING, "Big chunk (", around[4]->key.x, ", ", around[4]->key.y, "): ", segmentsOutside,
            " path segments leave the 3 x 3 block and get no road.");
    return objects;
}

} // namespace
} // namespace big_chunk_step2

void PlanetTerrain::GenerateBigChunkContainerStep2(StepBlock_t around, StepBlock_t wide, QueueThreadMemory_t& memory,
                                                   uint8_t flags) {
    using namespace big_chunk_step2;
    BigPlanetChunk_t* big = around.size() == 9 ? PlanetBigChunks::Get(around[4]) : nullptr;
    if (!big)
        return;
    PlanetBigChunks& data = GetBigChunkData();
    const ChunkKey_t origin = around[4]->key;
    const std::string objectsFile = data.GetSideFilePath(origin, BigChunkSideFiles::kObjectsSuffix);
    const std::string pathsFile = data.GetSideFilePath(origin, BigChunkSideFiles::kPathsSuffix);

    // Known paths are read whatever the stage, so that the layouts of later steps see them.
    std::optional<std::vector<BigChunkPath>> paths;
    if (!big->pathsLoaded) {
        BigChunkSideFiles::PathsRead_t read = BigChunkSideFiles::ReadPaths(pathsFile);
        if (read.present && read.complete) {
            big->pathsLoaded = 1;
            paths = read.paths;
            MULTILOCK guard(data.AllDataStripes());
            data.pathsByBigChunk[origin].swap(read.paths);
        }
    }
    if (big->stage.load() >= kStagePaths || !(flags & 0x40))
        return;

    LazyPlacementHost host;
    const BigChunkBlockMaps maps(around);
    const bool searched = !big->pathsLoaded;
    if (searched) {
        paths = PathSearchRun(*this, around, wide, memory, host, maps).Run();
        BigChunkSideFiles::WritePaths(*paths, pathsFile);
    } else if (!paths) {
        // Read by an earlier call that stopped before the roads: they are laid from the paths kept.
        MULTILOCK guard(data.AllDataStripes());
        const auto kept = data.pathsByBigChunk.find(origin);
        paths = kept == data.pathsByBigChunk.end() ? std::vector<BigChunkPath>{} : kept->second;
    }

    std::vector<TerrainObjectGenerateInfo> objects = LayRoads(*this, around, memory, host, maps, *paths);
    BigChunkSideFiles::WriteObjects(*this, origin, objects, {}, objectsFile, BigChunkSideFiles::kWrittenByStep2);
    for (const TerrainObjectGenerateInfo& record : objects)
        for (const Host_t::Box_t& box : host->GetAABBs(memory, record))
            AddBigChunkRegion(*this, around, box.position, box.size, box.kindBits, kCommonLayer, kCommonLayer);
    {
        MULTILOCK guard(data.AllDataStripes());
        if (searched)
            data.pathsByBigChunk[origin].swap(*paths);
        data.bigChunkObjects[origin].swap(objects);
    }
    big->pathsLoaded = 1;
    big->RaiseStep(kStagePaths);
}
