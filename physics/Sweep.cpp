/*
 * Answers ray and spawn-box queries against the terrain's half-unit cells. A sweep turns its ray
 * segment into a block of cells and halves each region the ray meets, through a first-in,
 * first-out work list, until single cells remain whose boxes compete for the nearest hit.
 * IsWayClear is such a sweep along a unit direction. TestSpawnPoint casts no ray: it gathers the
 * shapes around the body once, then tests overlaps against that list. Sweeps borrow their scratch
 * memory from the thread, while spawn tests use local lists.
 */
#include <array>
#include <cmath>
#include <memory>

#include "physics/Physics.h"
#include "terrain/BlockCursor.h"
#include "terrain/CellRegion.h"
#include "terrain/TerrainBlocks.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainRecords.h"

namespace Physics {

namespace {

constexpr uint32_t kModelCapacity = 256;
constexpr size_t kRingSize = 128;

/// First in, first out: the first 128 pending regions in a fixed ring, the rest in an overflow
/// queue (a vector read from `overflowHead_`, so that its room is kept from sweep to sweep).
class WorkList {
public:
    bool Empty() const { return count_ == 0; }
    void Clear() {
        head_ = count_ = 0;
        overflow_.clear();
        overflowHead_ = 0;
    }
    // The ring takes a region only while the overflow is empty; otherwise a newer region would
    // overtake those already waiting there.
    void Push(const CellRegion_t& r) {
        if (count_ < kRingSize && overflowHead_ == overflow_.size())
            ring_[(head_ + count_++) % kRingSize] = r;
        else
            overflow_.push_back(r);
    }
    // The list must not be empty, or count_ would wrap below zero. While regions wait in the
    // overflow the ring is full, so each Pop frees one slot and refills it with the oldest waiting
    // region, which keeps the order.
    CellRegion_t Pop() {
        const CellRegion_t r = ring_[head_];
        head_ = (head_ + 1) % kRingSize;
        --count_;
        if (overflowHead_ < overflow_.size()) {
            ring_[(head_ + count_++) % kRingSize] = overflow_[overflowHead_++];
            // Clearing once everything has been read resets the read position but keeps the
            // vector's capacity.
            if (overflowHead_ == overflow_.size()) {
                overflow_.clear();
                overflowHead_ = 0;
            }
        }
        return r;
    }

private:
    std::array<CellRegion_t, kRingSize> ring_{};
    size_t head_ = 0;
    size_t count_ = 0;
    std::vector<CellRegion_t> overflow_;
    size_t overflowHead_ = 0;
};

/// The per-thread model records and box list of a sweep, kept between sweeps.
struct SweepWorkspace_t {
    std::unique_ptr<TerrainRecords::ModelInfo_t[]> models{new TerrainRecords::ModelInfo_t[kModelCapacity]};
    std::vector<CollisionAABB> boxes;
    WorkList work;
    bool inUse = false;
};

// Lends the thread's workspace to one sweep. A sweep started on the same thread while another
// runs, for instance from a block callback, finds it in use and gets a workspace of its own, so
// the outer sweep's list and boxes stay intact.
class SweepLease {
public:
    SweepLease() {
        thread_local SweepWorkspace_t shared;
        if (!shared.inUse) {
            ws_ = &shared;
        } else {
            own_ = std::make_unique<SweepWorkspace_t>();
            ws_ = own_.get();
        }
        ws_->inUse = true;
    }
    // Runs before own_ is destroyed, so ws_ is still valid in both cases.
    ~SweepLease() { ws_->inUse = false; }
    SweepWorkspace_t& operator*() { return *ws_; }

private:
    SweepWorkspace_t* ws_ = nullptr;
    std::unique_ptr<SweepWorkspace_t> own_;
};

bool Finite(const VECTOR3<double>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

double SweepThroughTerrain(Terrain& terrain, const CollisionRay<double>& ray, double tMin, double tMax,
                           CellBoxes_t blockCallback, TerrainRecords::Cell_t& hitCell, uint8_t& hitFace,
                           TerrainRecords::BlockDataType& hitBlock, const SharedPointer<Player_t>& player, TIME time,
                           const TerrainRecords::PhaseSet_t& phases, uint64_t instanceId, bool holdChunkLocks,
                           ChunkLockHolder_t* lockHolder) {
    // Starts at tMax and only ever shrinks, so an unchanged value means that nothing was hit.
    double best = tMax;
    // The start region: the cells the segment from tMin to tMax crosses.
    CellRegion_t start{};
    bool valid = Finite(ray.origin) && Finite(ray.direction) && std::isfinite(tMin) && std::isfinite(tMax);
    for (int axis = 0; axis < 3 && valid; ++axis) {
        const double o = axis == 0 ? ray.origin.x : axis == 1 ? ray.origin.y : ray.origin.z;
        const double d = axis == 0 ? ray.direction.x : axis == 1 ? ray.direction.y : ray.direction.z;
        // Both ends start at the origin and are moved by the segment's ends. With origin 1.2,
        // direction 1 and range 1 to 2, lo becomes 2.2 and hi 3.2, giving lower 4, upper 7 and a
        // size of 3 cells.
        double lo = o, hi = o;
        (tMin * d > 0 ? lo : hi) += tMin * d;
        (tMax * d < 0 ? lo : hi) += tMax * d;
        // Written as a negated comparison so that a NaN from overflowing products is refused too.
        // It must precede the casts, which are undefined for values outside 64 bits.
        if (!(std::fabs(lo) <= kMaxCoordinate && std::fabs(hi) <= kMaxCoordinate)) {
            valid = false;
            break;
        }
        const int64_t lower = int64_t(std::floor(2 * lo));
        // Keeps at least one cell per axis: a ray running exactly along coordinate 1.0 has floor
        // and ceil both at 2, which would leave an empty region.
        const int64_t upper = std::max(lower + 1, int64_t(std::ceil(2 * hi)));
        (axis == 0 ? start.lower.x : axis == 1 ? start.lower.y : start.lower.z) = lower;
        (axis == 0 ? start.size.x : axis == 1 ? start.size.y : start.size.z) = upper - lower;
    }
    if (!valid)
        return std::isfinite(best) && best > 0 ? best : 0;

    SweepLease lease;
    SweepWorkspace_t& ws = *lease;
    TerrainRecords::BlockCursor_t cursor;
    cursor.phases = phases;
    cursor.instanceId = instanceId;
    // With loading off, a missing chunk is reported as NotLoaded and skipped below.
    cursor.load = false;
    const bool hold = holdChunkLocks && lockHolder;

    WorkList& work = ws.work;
    work.Clear();
    work.Push(start);
    while (!work.Empty()) {
        const CellRegion_t region = work.Pop();
        if (!region.IsSingleCell()) {
            double t;
            uint8_t face;
            // Tested against the full range, not against the best hit so far. Regions come off the
            // list in halving order rather than along the ray, so the first hit need not be the
            // nearest and the list is worked through to its end.
            if (!region.Box().IntersectRay(ray, tMin, tMax, t, face))
                continue;
            const auto [first, second] = region.Halve();
            work.Push(first);
            work.Push(second);
            continue;
        }
        const TerrainRecords::Cell_t& cell = region.lower;
        const TerrainModelPosition_t position = region.ProbePosition();
        TerrainRecords::BlockDataType block = 0;
        // Goes in as the room in the model array and is read back as the number of models, hence
        // the clamp to the capacity below.
        uint32_t count = kModelCapacity;
        TerrainRecords::EGetBlockResult result;
        if (hold) {
            // Wrapping first makes cells on both sides of the terrain's seam compare by the chunk
            // they really belong to.
            const VECTOR2<int64_t> column = TerrainGeometry::WrapCell2D(terrain, cell.x, cell.z);
            const TerrainRecords::ChunkKey_t key = TerrainRecords::ChunkKeyOfWrappedColumn(column.x, column.y);
            // An empty lock asks again even when the key matches, which covers a previous read
            // that obtained none.
            if (!lockHolder->lock || !(lockHolder->key == key)) {
                // The old lock is released before the next is requested, so the sweep does not
                // hold two chunks at once. The cursor's section is dropped with it.
                lockHolder->lock.reset();
                lockHolder->key = key;
                cursor.section = nullptr;
                result = TerrainBlocks::GetBlock(terrain, position, &block, ws.models.get(), &count, &lockHolder->lock,
                                                 EChunkLock::BlockShared, cursor);
            } else {
                result = TerrainBlocks::GetBlock(terrain, position, &block, ws.models.get(), &count, nullptr,
                                                 EChunkLock::None, cursor);
            }
        } else {
            result = TerrainBlocks::GetBlock(terrain, position, &block, ws.models.get(), &count, nullptr,
                                             EChunkLock::BlockShared, cursor);
        }
        if (result == TerrainRecords::EGetBlockResult::NotLoaded)
            continue;
        const uint32_t models =
            result == TerrainRecords::EGetBlockResult::BlockWithModels ? std::min(count, kModelCapacity) : 0;
        // Runs once with a null model when the cell has none, so that plain blocks reach the
        // callback too.
        for (uint32_t m = 0; m < std::max<uint32_t>(models, 1); ++m) {
            ws.boxes.clear();
            blockCallback(&terrain, cell, block, models ? &ws.models[m] : nullptr, player, time, ws.boxes);
            for (const CollisionAABB& box : ws.boxes) {
                double t;
                uint8_t face;
                // The strict comparison lets the first of several equally near boxes keep the hit,
                // and a box met exactly at tMax does not count.
                if (box.IntersectRay(ray, tMin, tMax, t, face) && t < best) {
                    best = t;
                    hitCell = cell;
                    hitFace = face;
                    hitBlock = block;
                }
            }
        }
    }
    return best > 0 ? best : 0;
}

bool IsWayClear(Terrain& terrain, const VECTOR3<double>& from, const VECTOR3<double>& to,
                const SharedPointer<Player_t>& player, TIME time, const TerrainRecords::PhaseSet_t& phases,
                uint64_t instanceId) {
    const VECTOR3<double> d = TerrainGeometry::PositionDifference(terrain, from, to);
    const double length = d.GetLength();
    if (length == 0)
        return true;
    TerrainRecords::Cell_t cell{};
    uint8_t face = 0;
    TerrainRecords::BlockDataType block = 0;
    // A unit direction makes the ray parameter a distance. From (0,0,0) to (3,0,4) the length is 5
    // and the direction (0.6,0,0.8); a box met after 2 units returns 2, which differs from 5, so
    // the way is not clear.
    const CollisionRay<double> ray(from, d * (1.0 / length));
    // Exact equality is sound here because a sweep without a hit returns the very tMax it was
    // given.
    return SweepThroughTerrain(terrain, ray, 0, length, CollectBlockBoxes, cell, face, block, player, time, phases,
                               instanceId, false, nullptr) == length;
}

State_t TestSpawnPoint(Terrain& terrain, const CollisionAABB& body, const VECTOR3<double>& probeHalfExtents,
                       const VECTOR3<double>& probeOffset, const SharedPointer<Player_t>& player, TIME time,
                       const TerrainRecords::PhaseSet_t& phases, uint64_t instanceId) {
    State_t answer;
    const VECTOR3<double>& c = body.centre;
    const VECTOR3<double>& h = body.halfExtents;
    // Checked before the cell bounds are formed, since those casts need finite values of bounded
    // size.
    const bool usable = Finite(c) && Finite(h) && Finite(probeHalfExtents) && Finite(probeOffset) &&
                        std::fabs(c.x) + std::fabs(h.x) <= kMaxCoordinate &&
                        std::fabs(c.y) + std::fabs(h.y) <= kMaxCoordinate &&
                        std::fabs(c.z) + std::fabs(h.z) <= kMaxCoordinate;
    if (!usable) {
        answer.blocked = true;
        return answer;
    }
    std::vector<CollisionEntry> entries;
    std::vector<LiquidVolume_t> liquids;
    entries.reserve(256);
    liquids.reserve(256);
    // The margins make the gathered cells cover the lowered ground test as well as the body. For
    // centre 1 and half-extent 0.3 on x, the bounds are floor(1.15) = 1 and ceil(2.85) = 3.
    const TerrainRecords::Cell_t min{int64_t(std::floor(2 * (c.x - h.x - 0.125))),
                                     int64_t(std::floor(2 * (c.y - h.y - 0.5))),
                                     int64_t(std::floor(2 * (c.z - h.z - 0.125)))};
    const TerrainRecords::Cell_t max{int64_t(std::ceil(2 * (c.x + h.x + 0.125))),
                                     int64_t(std::ceil(2 * (c.y + h.y + 2))),
                                     int64_t(std::ceil(2 * (c.z + h.z + 0.125)))};
    auto visitor = [&](TerrainRecords::EGetBlockResult result, const TerrainRecords::Cell_t& cell,
                       const TerrainRecords::BlockDataType* block, const TerrainRecords::ModelInfo_t* model) {
        if (result == TerrainRecords::EGetBlockResult::NotLoaded || !block) {
            // The entry carries no name, so anySolid treats the whole cell as solid.
            CollisionEntry& e = entries.emplace_back();
            e.box = CellBox(cell);
            e.modelPosition = CellPosition(cell);
            return;
        }
        CollectBlockShapes(&terrain, cell, *block, model, player, time, entries);
        CollectLiquidVolumes(&terrain, cell, *block, model, player, time, liquids);
    };
    TerrainBlocks::ForEachBlockInBox(terrain, min, max, true, phases, instanceId, visitor);

    auto anySolid = [&](const CollisionAABB& box) {
        for (const CollisionEntry& e : entries)
            if (e.name.empty() && CollisionAABB::Overlaps(e.box, box))
                return true;
        return false;
    };
    if (anySolid(body)) {
        answer.blocked = true;
        return answer;
    }
    // The body itself is already known to be free, so an overlap after lowering it comes from
    // something just beneath. A floor 0.05 below counts, one 0.1 below does not.
    answer.onGround = anySolid({{c.x, c.y - 0.0625, c.z}, h});
    const CollisionAABB probe{c + probeOffset, probeHalfExtents};
    for (const LiquidVolume_t& l : liquids)
        if (CollisionAABB::Overlaps(l.box, probe)) {
            answer.inLiquid = true;
            break;
        }
    return answer;
}

} // namespace Physics
