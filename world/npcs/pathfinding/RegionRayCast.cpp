#include "world/npcs/pathfinding/RegionRayCast.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

#include "terrain/BlockCursor.h"
#include "terrain/CellRegion.h"
#include "terrain/TerrainBlocks.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainRecords.h"

namespace Pathfinding {

namespace {

constexpr uint32_t kRayModelCapacity = 256;

/// The model records of one cast, kept per thread between casts; a cast made from inside a
/// callback gets records of its own.
class RayModelRecords {
public:
    RayModelRecords() {
        thread_local std::unique_ptr<TerrainRecords::ModelInfo_t[]> kept;
        thread_local bool keptInUse = false;
        if (!keptInUse) {
            if (!kept)
                kept.reset(new TerrainRecords::ModelInfo_t[kRayModelCapacity]);
            records_ = kept.get();
            inUse_ = &keptInUse;
            keptInUse = true;
        } else {
            own_.reset(new TerrainRecords::ModelInfo_t[kRayModelCapacity]);
            records_ = own_.get();
        }
    }
    ~RayModelRecords() {
        if (inUse_)
            *inUse_ = false;
    }
    RayModelRecords(const RayModelRecords&) = delete;
    RayModelRecords& operator=(const RayModelRecords&) = delete;
    TerrainRecords::ModelInfo_t* Get() { return records_; }

private:
    TerrainRecords::ModelInfo_t* records_ = nullptr;
    bool* inUse_ = nullptr;
    std::unique_ptr<TerrainRecords::ModelInfo_t[]> own_;
};

} // namespace

double RegionRayCast::operator()(const CollisionRay<double>& ray, double tMin, double tMax,
                                 const BlockBoxCallback_t& blockBoxes, TerrainRecords::Cell_t& hitCell,
                                 uint8_t& hitFlag, TerrainRecords::BlockDataType& hitBlock) const {
    // The box of the examined segment, in cells (upper bound exclusive).
    int64_t lo[3], hi[3];
    const double origin[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double direction[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    for (int axis = 0; axis < 3; ++axis) {
        const double a = direction[axis] * tMin;
        const double b = direction[axis] * tMax;
        const double low = origin[axis] + std::max(a, 0.0) + std::min(b, 0.0);
        const double high = origin[axis] + std::min(a, 0.0) + std::max(b, 0.0);
        // No terrain lies this far out; the bound keeps the conversions to integers defined (and
        // turns away NaN).
        constexpr double kLimit = 4.0e15;
        if (!(std::fabs(low) < kLimit && std::fabs(high) < kLimit))
            return -1.0;
        lo[axis] = int64_t(std::floor(2 * low));
        hi[axis] = std::max(lo[axis] + 1, int64_t(std::ceil(2 * high)));
    }
    // Clipped on x and z to the region's columns: from the first chunk's origin to the end of the
    // last chunk.
    const VECTOR2<int64_t> firstCell{first_.x * 2, first_.y * 2};
    const VECTOR2<int64_t> lastCell{last_.x * 2, last_.y * 2};
    const VECTOR2<int64_t> fromFirst = TerrainGeometry::CellDifference2D(terrain_, firstCell, {lo[0], lo[2]});
    const VECTOR2<int64_t> fromLast = TerrainGeometry::CellDifference2D(terrain_, lastCell, {hi[0], hi[2]});
    lo[0] = firstCell.x + std::max<int64_t>(0, fromFirst.x);
    lo[2] = firstCell.y + std::max<int64_t>(0, fromFirst.y);
    hi[0] = lastCell.x + std::min<int64_t>(128, fromLast.x);
    hi[2] = lastCell.y + std::min<int64_t>(128, fromLast.y);
    if (lo[0] >= hi[0] || lo[2] >= hi[2])
        return -1.0;

    double best = tMax;
    RayModelRecords models;
    std::vector<CollisionAABB> boxes;
    TerrainRecords::BlockCursor_t cursor;
    cursor.phases = phases_;
    cursor.instanceId = instanceId_;
    cursor.load = false;
    std::deque<CellRegion_t> queue{{{lo[0], lo[1], lo[2]}, {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}}};
    while (!queue.empty()) {
        const CellRegion_t box = queue.front();
        queue.pop_front();
        if (!box.IsSingleCell()) {
            // A coarse box: dropped when the ray misses it, else halved along its largest size.
            double t;
            uint8_t face;
            if (!box.Box().IntersectRay(ray, tMin, tMax, t, face))
                continue;
            const auto [firstHalf, secondHalf] = box.Halve();
            queue.push_back(firstHalf);
            queue.push_back(secondHalf);
            continue;
        }
        const TerrainRecords::Cell_t& cell = box.lower;
        const TerrainModelPosition_t position = box.ProbePosition();
        TerrainRecords::BlockDataType block = 0;
        uint32_t count = kRayModelCapacity;
        // The search holds the region's block stripes: the cell is read without a lock of its own.
        const TerrainRecords::EGetBlockResult result = TerrainBlocks::GetBlock(
            terrain_, position, &block, models.Get(), &count, nullptr, EChunkLock::None, cursor);
        if (result == TerrainRecords::EGetBlockResult::NotLoaded)
            continue;
        const uint32_t modelCount =
            result == TerrainRecords::EGetBlockResult::BlockWithModels ? std::min(count, kRayModelCapacity) : 0;
        for (uint32_t m = 0; m < std::max<uint32_t>(modelCount, 1); ++m) {
            boxes.clear();
            blockBoxes(&terrain_, cell, block, modelCount ? &models.Get()[m] : nullptr, player_, time_, boxes);
            for (const CollisionAABB& obstacle : boxes) {
                double t;
                uint8_t face;
                if (obstacle.IntersectRay(ray, tMin, tMax, t, face) && t < best) {
                    best = t;
                    hitCell = cell;
                    hitFlag = face;
                    hitBlock = block;
                }
            }
        }
    }
    return best > 0 ? best : 0.0;
}

} // namespace Pathfinding
