// Finding free ground for a character near a requested position.
#include "terrain/TerrainSpawnSearch.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <utility>

#include "core/Host.h"
#include "core/Log.h"
#include "items/BlockTables.h"
#include "items/Item.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainColumnIndex.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSection.h"

namespace {

constexpr double kSpawnSearchFirstRadius = 0.5;
constexpr double kSpawnSearchRadiusStep = 30.0;
constexpr double kSpawnSearchLastRadius = 115.0;
// Far enough inside 64 bits that every cell and chunk key the search forms stays exact.
constexpr double kSpawnSearchMaxCoordinate = 1099511627776.0; // 2^40
constexpr double kSpawnSearchMaxHalfExtent = 2048.0;          // the height of the world
constexpr int64_t kSpawnSearchMaxFootprint = 128;             // cells across, a chunk's width
constexpr uint32_t kSpawnSearchTopLevel = 0xFFFF;             // a span that is open to the sky

bool SpawnSearchFinite(const VECTOR3<double>& v, double limit) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::fabs(v.x) <= limit &&
           std::fabs(v.y) <= limit && std::fabs(v.z) <= limit;
}

/// A footprint column of a candidate corner: the phase copy that holds it and its local column.
struct SpawnFootprintColumn_t {
    Terrain::PhaseChunkContainer_t* copy = nullptr;
    uint16_t x = 0;
    uint16_t z = 0;
};

/// A gathered chunk of the searched area (both null when it is missing).
struct SpawnAreaChunk_t {
    Terrain::ChunkContainer_t* chunk = nullptr;
    Terrain::PhaseChunkContainer_t* copy = nullptr;
};

/// Whether a cell would hurt a character standing in it: a hazard cell (kind 6, id 1) or a
/// liquid whose block definition deals damage.
bool IsSpawnHazardCell(Terrain::BlockDataType value) {
    const uint32_t kind = TerrainBlock::GetKind(value);
    if (kind == TerrainBlock::KindSpecial)
        return TerrainBlock::GetLowBits(value) == 1;
    if (kind == TerrainBlock::KindLiquid) {
        const ItemBlockLiquid* liquid = GetLiquidBlock(value & 31);
        return liquid && liquid->damageAmount != 0;
    }
    return false;
}

/// One search of the area around `p` for each radius: the area's chunks, their stripes, the
/// candidate places on the column spans and the choice of the nearest.
class SpawnAreaSearch {
public:
    struct Input_t {
        const VECTOR3<double>& position; // as requested (its y is the height kept)
        double minDistance;
        VECTOR2<double> referencePoint;
        uint16_t flags;
        const Terrain::PhaseSet_t& phases;
        uint64_t instanceId;
        std::span<const Terrain::SpawnExclusion_t> exclusions;
        uint32_t extraCells;
        Terrain::Cell_t boxCells;
    };

    SpawnAreaSearch(Terrain& terrain, const Input_t& input, const VECTOR3<double>& p)
        : terrain_(terrain), in_(input), p_(p),
          need_((uint64_t(input.extraCells) + uint64_t(input.boxCells.y)) * 16) {}

    /// The first pass over the chunks present; when it finds nothing and chunks were missing,
    /// a second one after making them exist.
    std::optional<Terrain::SpawnLocation_t> SearchRadius(double radius) {
        SetArea(radius);
        std::optional<Terrain::SpawnLocation_t> best = Pass();
        if (best || complete_)
            return best;
        MakeChunksExist();
        return Pass();
    }

private:
    void SetArea(double radius) {
        radius_ = radius;
        keys_ = terrain_.GetChunkKeysAround(p_.x, p_.z, radius, nz_);
        nx_ = int64_t(keys_.size()) / nz_;
    }

    /// Creates every chunk of the area that is not present and complete: on this thread when
    /// it is a generation worker (which must not wait for jobs of its own queues) or the area is
    /// one chunk, otherwise as jobs that run in parallel and are waited for in order.
    void MakeChunksExist() {
        const int32_t queue = GetQueueThreadMemory().queue;
        const bool here = queue == int32_t(EQueuePriority::Background) ||
                          queue == int32_t(EQueuePriority::Generation) || keys_.size() == 1;
        // A terrain made outside a SharedPointer has no handle a job could hold.
        const SharedPointer<Terrain> self = terrain_.self.Lock();
        std::vector<SharedPointer<QueueJob>> jobs;
        for (const Terrain::ChunkKey_t& key : keys_) {
            if (terrain_.GetChunk(key, {.requireComplete = true, .instanceId = in_.instanceId}))
                continue;
            if (here || !self) {
                terrain_.GetChunk(key, {.load = true, .requireComplete = true, .instanceId = in_.instanceId});
                continue;
            }
            SharedPointer<QueueJob> job(new GenerateChunkJob(self, key, in_.instanceId));
            JobManager::AddNewJob(EQueuePriority::Background, job);
            jobs.push_back(std::move(job));
        }
        for (const SharedPointer<QueueJob>& job : jobs)
            if (JobManager::WaitForJob(job) == EJobWait::MustHelp)
                JobManager::WaitForJobAndHelp(job);
    }

    /// One pass over the area under the block stripes of its chunks, held shared.
    std::optional<Terrain::SpawnLocation_t> Pass() {
        std::vector<uint32_t> stripeIndexes;
        for (const Terrain::ChunkKey_t& key : keys_)
            stripeIndexes.push_back(TerrainRecords::GetChunkStripe(key));
        std::sort(stripeIndexes.begin(), stripeIndexes.end());
        stripeIndexes.erase(std::unique(stripeIndexes.begin(), stripeIndexes.end()), stripeIndexes.end());
        std::vector<SharedMutex*> stripes;
        for (uint32_t index : stripeIndexes)
            stripes.push_back(&terrain_.chunkBlockMutexes[index]);
        SHAREDMULTILOCK lock{std::span<SharedMutex* const>(stripes)};

        complete_ = true;
        lastChunk_.reset();
        area_.assign(keys_.size(), {});
        for (size_t i = 0; i < keys_.size(); ++i) {
            Terrain::ChunkContainer_t* chunk =
                terrain_.GetChunk(keys_[i], {.requireComplete = true, .instanceId = in_.instanceId});
            Terrain::PhaseChunkContainer_t* copy = chunk ? chunk->FindPhaseChunkContainer(in_.phases) : nullptr;
            if (!copy) {
                complete_ = false;
                continue;
            }
            area_[i] = {chunk, copy};
        }

        candidates_.clear();
        const int64_t cx0 = int64_t(std::floor(2 * (p_.x - radius_)));
        const int64_t cx1 = int64_t(std::floor(2 * (p_.x + radius_)));
        const int64_t cz0 = int64_t(std::floor(2 * (p_.z - radius_)));
        const int64_t cz1 = int64_t(std::floor(2 * (p_.z + radius_)));
        for (int64_t cx = cx0; cx <= cx1; ++cx)
            for (int64_t cz = cz0; cz <= cz1; ++cz)
                AddCandidates(cx, cz);
        return Select();
    }

    /// Finds the footprint columns of the corner in the gathered chunks; false when one lies
    /// outside the area or in a missing chunk.
    bool LocateFootprint(int64_t cx, int64_t cz) {
        footprint_.clear();
        const VECTOR2<int64_t> origin{keys_.front().x * 2, keys_.front().y * 2};
        for (int64_t ox = 0; ox < in_.boxCells.x; ++ox)
            for (int64_t oz = 0; oz < in_.boxCells.z; ++oz) {
                const VECTOR2<int64_t> column = terrain_.WrapCell2D(cx + ox, cz + oz);
                const VECTOR2<int64_t> chunkCells{(column.x >> 7) * 128, (column.y >> 7) * 128};
                // Neighbouring columns mostly share their chunk: its table entry is looked up once.
                if (!lastChunk_ || !(lastChunk_->first == chunkCells)) {
                    const VECTOR2<int64_t> offset = terrain_.GetCellDifference2D(origin, chunkCells);
                    const int64_t ix = offset.x / 128;
                    const int64_t iz = offset.y / 128;
                    const bool inside = ix >= 0 && iz >= 0 && ix < nx_ && iz < nz_;
                    lastChunk_.emplace(chunkCells, inside ? area_[size_t(ix * nz_ + iz)].copy : nullptr);
                }
                Terrain::PhaseChunkContainer_t* copy = lastChunk_->second;
                if (!copy)
                    return false;
                footprint_.push_back(
                    {copy, uint16_t(column.x - chunkCells.x), uint16_t(column.y - chunkCells.y)});
            }
        return !footprint_.empty();
    }

    static std::span<const Terrain::ColumnSpan_t> SpansOf(const SpawnFootprintColumn_t& column) {
        // The whole height of the column: every span lies in 0 to 0xFFFF.
        return column.copy->walkableSpans[size_t(column.x) * 128 + column.z];
    }

    /// The open spans that every footprint column shares, into `shared_`: each span of the
    /// longer list cut to the first span of the shorter one that overlaps it, or dropped.
    bool IntersectFootprintSpans() {
        const std::span<const Terrain::ColumnSpan_t> first = SpansOf(footprint_.front());
        shared_.assign(first.begin(), first.end());
        for (size_t i = 1; i < footprint_.size() && !shared_.empty(); ++i) {
            const std::span<const Terrain::ColumnSpan_t> other = SpansOf(footprint_[i]);
            const bool otherLonger = other.size() > shared_.size();
            const std::span<const Terrain::ColumnSpan_t> scanned = otherLonger ? other : std::span<const Terrain::ColumnSpan_t>(shared_);
            const std::span<const Terrain::ColumnSpan_t> against = otherLonger ? std::span<const Terrain::ColumnSpan_t>(shared_) : other;
            scratch_.clear();
            for (const Terrain::ColumnSpan_t& s : scanned)
                for (const Terrain::ColumnSpan_t& t : against) {
                    const uint32_t low = std::max(s.low, t.low);
                    const uint32_t high = std::min(s.high, t.high);
                    if (low <= high) {
                        scratch_.push_back({low, high});
                        break;
                    }
                }
            shared_.swap(scratch_);
        }
        return !shared_.empty();
    }

    bool SpanHasHazard(const Terrain::ColumnSpan_t& span) const {
        const uint64_t first = span.low / 16 + uint64_t(in_.extraCells);
        const uint64_t end = std::min<uint64_t>(first + uint64_t(in_.boxCells.y), Terrain::kMaxHeight);
        for (const SpawnFootprintColumn_t& column : footprint_)
            for (uint64_t y = first; y < end; ++y) {
                const Terrain::Section_t& section = column.copy->sections[size_t(y >> 7)];
                const Terrain::CellLookup_t cell = TerrainRecords::LookupCellExact(
                    section, {uint8_t(column.x), uint8_t(y & 127), uint8_t(column.z)});
                if (cell.value && IsSpawnHazardCell(*cell.value))
                    return true;
            }
        return false;
    }

    /// One more than the highest liquid level of the span's footprint columns, or its low.
    uint64_t GroundAboveLiquid(const Terrain::ColumnSpan_t& span) const {
        uint64_t base = span.low;
        for (const SpawnFootprintColumn_t& column : footprint_)
            for (const Terrain::ColumnEntry_t& entry :
                 column.copy->liquidSpans[size_t(column.x) * 128 + column.z])
                if ((entry.liquidMarker & 1) && entry.high >= span.low && entry.low <= span.high)
                    base = std::max<uint64_t>(base, uint64_t(entry.high) + 1);
        return base;
    }

    void AddCandidates(int64_t cx, int64_t cz) {
        if (!LocateFootprint(cx, cz) || !IntersectFootprintSpans())
            return;
        const uint16_t flags = in_.flags;
        const double height = double(in_.boxCells.y);
        const double x = double(cx) / 2 + double(in_.boxCells.x) / 4;
        const double z = double(cz) / 2 + double(in_.boxCells.z) / 4;
        auto lowAt = [&](uint64_t base) { return 0.0001 + double(base) / 32 + double(in_.extraCells) / 2; };
        auto add = [&](double y) { candidates_.push_back(terrain_.WrapPosition({x, y, z})); };
        for (const Terrain::ColumnSpan_t& span : shared_) {
            const uint64_t length = uint64_t(span.high) - span.low + 1;
            const bool open = span.high == kSpawnSearchTopLevel;
            if (length >= need_ ? !(open || (flags & SpawnSearchFlags::AllowEnclosedSpace)) : !open)
                continue;
            if ((flags & SpawnSearchFlags::AvoidHazards) && SpanHasHazard(span))
                continue;
            const bool aboveLiquid = flags & SpawnSearchFlags::StandAboveLiquid;
            const bool keepHeight = flags & SpawnSearchFlags::KeepHeight;
            const bool keepOnGround = flags & SpawnSearchFlags::KeepHeightOnGround;
            const uint64_t base = aboveLiquid || (keepHeight && !keepOnGround) ? GroundAboveLiquid(span) : span.low;
            const bool fitsAboveBase = base <= span.high && uint64_t(span.high) - base + 1 >= need_;
            const double top = double(uint64_t(span.high) + 1) / 32 - height / 2;
            auto kept = [&](uint64_t ground) { return std::min(top, std::max(in_.position.y, lowAt(ground))); };
            if (aboveLiquid) {
                if (fitsAboveBase)
                    add(keepHeight ? kept(base) : lowAt(base));
            } else if (keepOnGround) {
                add(kept(span.low));
            } else if (keepHeight) {
                if (base != span.low)
                    add(lowAt(base));
                if (fitsAboveBase)
                    add(kept(base));
            } else {
                add(lowAt(span.low));
            }
        }
    }

    /// What the chunk contents of the area say about a candidate: kNoOpinion from all of them,
    /// kRefused from one, or the place one of them gives.
    Terrain::SpawnLocation_t AskChunkContents(const VECTOR3<double>& c) const {
        const Terrain::Cell_t cell{int64_t(std::floor(2 * c.x - double(in_.boxCells.x) / 2)),
                                   int64_t(std::floor(2 * c.y)),
                                   int64_t(std::floor(2 * c.z - double(in_.boxCells.z) / 2))};
        const bool useSpawnPoints = in_.flags & SpawnSearchFlags::UseSpawnPoints;
        for (const SpawnAreaChunk_t& entry : area_) {
            if (!entry.copy || !entry.chunk->content)
                continue;
            const Terrain::SpawnLocation_t answer =
                entry.chunk->content->FindNearestPoI(terrain_, cell, in_.boxCells, *entry.copy, useSpawnPoints, true);
            if (answer.Angle != Terrain::ChunkContainerBase_t::kNoOpinion)
                return answer;
        }
        return {c, Terrain::ChunkContainerBase_t::kNoOpinion};
    }

    /// The nearest candidate to `p` that keeps its distances; the earlier one on a tie.
    std::optional<Terrain::SpawnLocation_t> Select() const {
        std::optional<Terrain::SpawnLocation_t> best;
        double bestDistance = std::numeric_limits<double>::infinity();
        for (const VECTOR3<double>& generated : candidates_) {
            Terrain::SpawnLocation_t c{generated, 0};
            bool placed = false;
            if (!(in_.flags & SpawnSearchFlags::IgnoreChunkContent)) {
                const Terrain::SpawnLocation_t answer = AskChunkContents(generated);
                if (answer.Angle == Terrain::ChunkContainerBase_t::kRefused)
                    continue;
                if (answer.Angle != Terrain::ChunkContainerBase_t::kNoOpinion) {
                    c = answer;
                    placed = true;
                }
            }
            const double distance = terrain_.GetPositionDifference(c.Position, p_).GetLength();
            if (!(distance < bestDistance))
                continue;
            if (!placed) {
                const VECTOR3<double> away = terrain_.GetPositionDifference(
                    {c.Position.x, 0, c.Position.z}, {in_.referencePoint.x, 0, in_.referencePoint.y});
                if (away.GetLength() < in_.minDistance)
                    continue;
            }
            const bool excluded =
                std::any_of(in_.exclusions.begin(), in_.exclusions.end(), [&](const Terrain::SpawnExclusion_t& e) {
                    const VECTOR3<double> d = terrain_.GetPositionDifference(generated, e.centre);
                    return d.x * d.x + d.z * d.z < e.radius * e.radius;
                });
            if (excluded)
                continue;
            bestDistance = distance;
            best = c;
        }
        return best;
    }

    Terrain& terrain_;
    const Input_t& in_;
    const VECTOR3<double> p_;
    const uint64_t need_;
    double radius_ = 0;
    int64_t nx_ = 0;
    int64_t nz_ = 0;
    std::vector<Terrain::ChunkKey_t> keys_; // x outer, z inner, wrapped
    std::vector<SpawnAreaChunk_t> area_;    // index x x nz + z
    bool complete_ = true;
    // The chunk cell origin of the last footprint column located, with its phase copy (null
    // when it lies outside the area or its chunk is missing).
    std::optional<std::pair<VECTOR2<int64_t>, Terrain::PhaseChunkContainer_t*>> lastChunk_;
    std::vector<SpawnFootprintColumn_t> footprint_;
    std::vector<Terrain::ColumnSpan_t> shared_;
    std::vector<Terrain::ColumnSpan_t> scratch_;
    std::vector<VECTOR3<double>> candidates_;
};

} // namespace

void GenerateChunkJob::DoJob() {
    terrain->GetChunk(key, {.load = true, .requireComplete = true, .instanceId = instanceId});
}

std::vector<double> GetSpawnSearchRadii(double minDistance) {
    std::vector<double> radii;
    if (std::isnan(minDistance))
        return radii;
    double radius = minDistance > kSpawnSearchFirstRadius ? minDistance : kSpawnSearchFirstRadius;
    if (radius > kSpawnSearchLastRadius)
        return radii;
    for (;;) {
        radii.push_back(radius);
        if (radius + kSpawnSearchRadiusStep <= kSpawnSearchLastRadius)
            radius += kSpawnSearchRadiusStep;
        else if (radius != kSpawnSearchLastRadius)
            radius = kSpawnSearchLastRadius;
        else
            return radii;
    }
}

TerrainRecords::SpawnLocation_t TerrainSpawnSearch::FindSpawnPosition(
    Terrain& terrain, const VECTOR3<double>& position, double angle, double minDistance,
    const VECTOR2<double>& referencePoint, uint16_t flags, const SharedPointer<Player_t>& player, TIME time,
    const TerrainRecords::PhaseSet_t& phases, uint64_t instanceId,
    std::span<const TerrainRecords::SpawnExclusion_t> exclusions, uint32_t extraCells,
    const TerrainRecords::Cell_t& boxCells, const VECTOR3<double>& halfExtents, const VECTOR3<double>& testVectorA,
    const VECTOR3<double>& testVectorB) {
    using TerrainRecords::Cell_t, TerrainRecords::ChunkContainer_t, TerrainRecords::ChunkContainerBase_t,
        TerrainRecords::LockSlot_t, TerrainRecords::PhaseChunkContainer_t, TerrainRecords::SpawnLocation_t,
        TerrainRecords::kMaxHeight;
    // Values that cannot be turned into cells and chunk keys never reach the arithmetic below.
    const bool usable =
        SpawnSearchFinite(position, kSpawnSearchMaxCoordinate) &&
        SpawnSearchFinite(halfExtents, kSpawnSearchMaxHalfExtent) && halfExtents.x >= 0 && halfExtents.y >= 0 &&
        halfExtents.z >= 0 && std::isfinite(referencePoint.x) && std::isfinite(referencePoint.y) &&
        std::fabs(referencePoint.x) <= kSpawnSearchMaxCoordinate &&
        std::fabs(referencePoint.y) <= kSpawnSearchMaxCoordinate && !std::isnan(minDistance) && boxCells.x >= 0 &&
        boxCells.x <= kSpawnSearchMaxFootprint && boxCells.z >= 0 && boxCells.z <= kSpawnSearchMaxFootprint &&
        boxCells.y >= 0 && boxCells.y <= kMaxHeight;
    if (!usable) {
        static LogOncePerCause warnings(60);
        warnings.Log(LOGFILE_ERROR, LOG_WARNING, "unusable spawn search",
                     LogText("Spawn search on the terrain of owner ", terrain.ownerId, ": position (", position.x, ", ",
                             position.y, ", ", position.z, "), box (", boxCells.x, ", ", boxCells.y, ", ",
                             boxCells.z, "), half-extents (", halfExtents.x, ", ", halfExtents.y, ", ",
                             halfExtents.z, ") or distance ", minDistance,
                             " is not finite or out of range; the requested position is kept."));
        return {position, angle};
    }

    std::vector<SpawnLocation_t> found;
    if (flags & SpawnSearchFlags::UseSpawnPoints)
        found = terrain.GetSpawnPoints();
    if (found.empty() && minDistance == 0) {
        bool testDirectly = true;
        if (flags & SpawnSearchFlags::AskChunkContentFirst) {
            testDirectly = false;
            LockSlot_t lock;
            ChunkContainer_t* chunk = terrain.GetChunk(terrain.GetChunkKey(position.x, position.z), {.load = true,
                                                                                    .requireComplete = true,
                                                                                    .lock = EChunkLock::BlockShared,
                                                                                    .lockSlot = &lock,
                                                                                    .instanceId = instanceId});
            PhaseChunkContainer_t* copy = chunk ? chunk->FindPhaseChunkContainer(phases) : nullptr;
            if (copy && chunk->content) {
                const VECTOR3<double> w = terrain.WrapPosition(position);
                const Cell_t cell{std::llround(2 * w.x), std::llround(2 * w.y), std::llround(2 * w.z)};
                const SpawnLocation_t answer = chunk->content->FindNearestPoI(
                    terrain, cell, boxCells, *copy, flags & SpawnSearchFlags::UseSpawnPoints,
                    flags & SpawnSearchFlags::ChunkContentOption);
                if (answer.Angle == ChunkContainerBase_t::kNoOpinion)
                    testDirectly = true;
                else if (answer.Angle != ChunkContainerBase_t::kRefused)
                    found.push_back(answer);
            }
        }
        if (testDirectly) {
            const VECTOR3<double> p = terrain.WrapPosition(position);
            const SpawnPointTestHost::Answer_t answer = Host<SpawnPointTestHost>::Get().TestSpawnPoint(
                terrain, {p.x, p.y + halfExtents.y, p.z}, halfExtents, testVectorA, testVectorB, player, time, phases,
                instanceId);
            if (answer.onGround && !answer.blocked)
                found.push_back({p, angle});
        }
    }
    if (!found.empty()) {
        auto nearness = [&](const SpawnLocation_t& l) {
            return terrain.GetPositionDifference(l.Position, position).GetLengthSquared();
        };
        // The nearest; the earlier one on a tie.
        return *std::min_element(found.begin(), found.end(), [&](const SpawnLocation_t& a, const SpawnLocation_t& b) {
            return nearness(a) < nearness(b);
        });
    }

    const VECTOR3<double> p = terrain.WrapPosition(position);
    const SpawnAreaSearch::Input_t input{position, minDistance, referencePoint, flags, phases,
                                         instanceId, exclusions,  extraCells,     boxCells};
    SpawnAreaSearch search(terrain, input, p);
    for (double radius : GetSpawnSearchRadii(minDistance))
        if (std::optional<SpawnLocation_t> best = search.SearchRadius(radius))
            return *best;
    return {p, angle};
}
