#include "game/quests/generation/QuestPlacementSearch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <thread>
#include <tuple>

#include "core/JobManager.h"
#include "core/Log.h"
#include "core/Random.h"
#include "game/quests/generation/QuestGenerationState.h"
#include "game/quests/generation/QuestPlacementChecks.h"
#include "terrain/Terrain.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/QuestHubs.h"

namespace {

constexpr uint32_t kRingBounds[] = {256, 512, 768, 1024, 1536, 2048};
constexpr uint32_t kLastRing = 4294967295u;
constexpr uint64_t kNone = ~uint64_t(0);

int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

void AddGuidePoints(const QuestGenerationState_t& state, const QuestDistanceRequirement_t& r,
                    PlacementSearchScan_t& scan) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    auto add = [&](int64_t x, int64_t z) {
        if (r.min > 0)
            scan.clearance.push_back({x, z, r.min});
        if (r.max < kInfinity)
            scan.limits.push_back({x, z, r.max});
    };
    const VECTOR2<int64_t> origin = state.gridOrigin;
    auto centreOf = [&](const TerrainObjectGenerateInfo& o) {
        return state.terrain->GetCellDifference2D(origin, {o.position.x + o.size.x / 2, o.position.z + o.size.z / 2});
    };
    const uint32_t type = uint32_t(r.type);
    if (type <= 4) {
        static constexpr uint8_t kKinds[] = {0, 2, 1, 3, 4};
        const GeneratedQuestPart_t* part = FindReferencedPart(state, kKinds[type], r.index, r.questId);
        if (!part)
            return;
        const auto& e = part->entity;
        const VECTOR2<int64_t> p = state.terrain->GetCellDifference2D(
            origin, {e.position.x + int64_t(e.size.x) / 2, e.position.z + int64_t(e.size.z) / 2});
        add(p.x, p.y);
        return;
    }
    switch (r.type) {
    case EQuestDistanceType::QuestHub:
    case EQuestDistanceType::QuestHubTerrainObject:
        for (const QuestGenerationHub_t& hub : state.hubs) {
            if ((!r.hubNames.empty() && !r.hubNames.contains(hub.name)) || !hub.hub)
                continue;
            bool first = true;
            hub.hub->ForEachRecord(state.hubRecords, state.hubExtraRecords,
                                   [&](const TerrainObjectGenerateInfo& o, uint64_t, uint8_t) {
                                       if (!first)
                                           return;
                                       if (r.type == EQuestDistanceType::QuestHubTerrainObject && o.objectId != r.questId)
                                           return;
                                       const VECTOR2<int64_t> p = centreOf(o);
                                       add(p.x, p.y);
                                       first = false;
                                   });
        }
        break;
    case EQuestDistanceType::PointOfInterest:
        for (const QuestBigChunk_t& bigChunk : state.bigChunks)
            for (const QuestPoIRecord_t& poi : bigChunk.pois)
                if ((r.ids.empty() || r.ids.contains(poi.objectId)) && poi.objectCount > 0 &&
                    poi.firstObject < bigChunk.objects.size()) {
                    const VECTOR2<int64_t> p = centreOf(bigChunk.objects[poi.firstObject]);
                    add(p.x, p.y);
                    return;
                }
        break;
    case EQuestDistanceType::TerrainObject:
        for (const QuestBigChunk_t& bigChunk : state.bigChunks)
            for (const TerrainObjectGenerateInfo& o : bigChunk.objects)
                if (r.ids.empty() || r.ids.contains(o.objectId)) {
                    const VECTOR2<int64_t> p = centreOf(o);
                    add(p.x, p.y);
                    return;
                }
        break;
    default:
        break;
    }
}

/// One element of the flattened try order.
struct FlatCandidate_t {
    uint64_t seed = 0;
    size_t area = 0;
    uint32_t cell = 0;
};

/// The try order of every ring; a ring without guide points in the engine's random order.
struct TryOrder_t {
    std::vector<FlatCandidate_t> list;
    /// Per random ring: its first flat index and its size (the draws it costs).
    std::vector<std::pair<size_t, size_t>> randomRings;
};

TryOrder_t FlattenRings(PlacementSearchScan_t& scan, std::mt19937_64& engine) {
    TryOrder_t order;
    const bool guided = scan.HasGuidePoints();
    for (PlacementSearchRing_t& ring : scan.rings) {
        std::vector<PlacementSearchCandidate_t>& c = ring.candidates;
        if (guided) {
            for (const PlacementSearchCandidate_t& k : c)
                order.list.push_back({k.seed, k.area, k.Packed()});
            continue;
        }
        order.randomRings.emplace_back(order.list.size(), c.size());
        while (!c.empty()) {
            const size_t i = size_t(UniformIntInRange(engine, 0, c.size() - 1));
            order.list.push_back({c[i].seed, c[i].area, c[i].Packed()});
            c[i] = c.back();
            c.pop_back();
        }
    }
    return order;
}

/// Advances `engine` by the random-order draws the sequential mode makes when it tries the flat
/// candidates up to and including `last` (all of them for kNone).
void ReplayOrderDraws(const TryOrder_t& order, uint64_t last, std::mt19937_64& engine) {
    for (const auto& [first, size] : order.randomRings) {
        size_t picks = size;
        if (last != kNone)
            picks = last < first ? 0 : std::min<size_t>(size, size_t(last - first + 1));
        for (size_t n = size; picks > 0; --picks, --n)
            UniformIntInRange(engine, 0, n - 1);
    }
}

void LogEscaped(const char* what) {
    Log(LOGFILE_ERROR, LOG_ERROR, "Quest placement search: a generator failed: ", what);
}

/// The shared state of one parallel search; every job holds it until it returns.
struct ParallelSearch_t {
    QuestGenerationState_t* state = nullptr;
    QuestPlacementGenerator_t generator;
    std::vector<FlatCandidate_t> list;
    std::atomic<uint64_t> next{0};
    std::atomic<uint64_t> limit{kNone};
    std::atomic<uint64_t> running{0};
    std::atomic<uint64_t> claim{kNone};  ///< the lowest index that asked for the claim
    std::atomic<uint64_t> winner{kNone};
    std::atomic<bool> found{false};
    std::atomic<bool> claimed{false};
    std::atomic<bool> failed{false};
    std::atomic<uint64_t> stopAt{kNone};   ///< the lowest candidate whose generator said stop
    std::atomic<uint64_t> failedAt{kNone}; ///< the lowest candidate whose generator threw
    std::unique_ptr<std::atomic<bool>[]> finished;

    /// The claim of candidate i: granted once every lower candidate has been tried without
    /// success or stop, and every other worker has finished its current call.
    bool Claim(uint64_t i) {
        uint64_t seen = claim.load();
        while (i < seen && !claim.compare_exchange_weak(seen, i)) {
        }
        uint64_t lowestOpen = 0;
        for (;;) {
            if (claim.load() < i || limit.load() <= i || failed.load())
                return false;
            while (lowestOpen < i && finished[lowestOpen].load())
                ++lowestOpen;
            if (lowestOpen == i && claim.load() == i)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        claimed.store(true);
        while (running.load() > 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }

    static void Lower(std::atomic<uint64_t>& value, uint64_t to) {
        uint64_t seen = value.load();
        while (seen > to && !value.compare_exchange_weak(seen, to)) {
        }
    }

    void Fail(uint64_t i, const char* what) {
        LogEscaped(what);
        Lower(failedAt, i);
        failed.store(true);
        limit.store(0);
    }

    void Worker() {
        for (;;) {
            const uint64_t i = next.fetch_add(1);
            if (i >= list.size())
                return;
            running.fetch_add(1);
            struct Done_t {
                ParallelSearch_t& s;
                uint64_t i;
                ~Done_t() {
                    s.finished[i].store(true);
                    s.running.fetch_sub(1);
                }
            } done{*this, i};
            if (found.load() || i >= limit.load() || claimed.load() || failed.load() || claim.load() < i)
                return;
            const FlatCandidate_t& c = list[i];
            bool stop = false;
            bool holds = false;
            auto claimFn = [&] { return holds = holds || Claim(i); };
            bool ok = false;
            try {
                ok = generator(c.seed, c.cell, stop, QuestPlacementClaim_t(claimFn), *state->areas[c.area]);
                if (ok && !holds)
                    ok = claimFn();
            } catch (const std::exception& e) {
                Fail(i, e.what());
                return;
            } catch (...) {
                Fail(i, "unknown exception");
                return;
            }
            if (ok) {
                winner.store(i);
                found.store(true);
                return;
            }
            if (holds) // the claim holder failed after all: nobody else may commit now
                return;
            if (stop) {
                Lower(stopAt, i);
                Lower(limit, i);
                return;
            }
        }
    }
};

} // namespace

uint16_t PlacementSearchStride(std::span<const QuestDistanceRequirement_t> requirements) {
    for (const QuestDistanceRequirement_t& r : requirements)
        if (r.max < 200)
            return r.max < 100 ? 1 : 2;
    return 4;
}

PlacementSearchScan_t ScanQuestPlacement(QuestGenerationState_t& state, const QuestAreaFilter_t& areaFilter,
                                         const QuestCategoryFunction_t& category,
                                         std::span<const QuestDistanceRequirement_t> requirements,
                                         const std::set<uint64_t>& idsA, const std::set<uint64_t>& idsB) {
    PlacementSearchScan_t scan;
    scan.stride = requirements.empty() ? 4 : PlacementSearchStride(requirements);
    for (const QuestDistanceRequirement_t& r : requirements)
        AddGuidePoints(state, r, scan);
    if (!scan.HasGuidePoints() && !state.referencePoints.empty())
        for (uint32_t bound : kRingBounds)
            scan.rings.push_back({bound, {}});
    scan.rings.push_back({kLastRing, {}});

    const int64_t step = std::max<int64_t>(1, state.gridStep);
    const VECTOR2<int64_t> origin = state.gridOrigin;
    const VECTOR2<int64_t> ref =
        state.terrain->GetCellDifference2D(origin, {state.reference.position.x, state.reference.position.z});
    const int64_t refX = ref.x, refZ = ref.y;
    for (size_t a = 0; a < state.areas.size(); ++a) {
        QuestAreaGrid_t& area = *state.areas[a];
        if (!area.heights)
            continue;
        const HeightMap::Bounds_t bounds = area.heights->GetBounds();
        // The area may lie across the planet's seam from the origin: its corner is reached the
        // short way round, never by a plain difference narrowed to 16 bits.
        const VECTOR2<int64_t> corner = state.terrain->GetCellDifference2D(origin, {bounds.minX, bounds.minZ});
        const int64_t x0 = corner.x, x1 = corner.x + (bounds.maxX - bounds.minX);
        const int64_t z0 = corner.y, z1 = corner.y + (bounds.maxZ - bounds.minZ);
        if (x0 < 0 || z0 < 0 || x1 > 0xFFFF * step || z1 > 0xFFFF * step)
            continue; // cell indices are 16-bit and never negative
        for (int64_t x = (x0 + step - 1) / step; x * step < x1; x += scan.stride)
            for (int64_t z = (z0 + step - 1) / step; z * step < z1; z += scan.stride) {
                const QuestAreaCell_t* cell = area.Cell(uint16_t(x), uint16_t(z));
                const uint64_t seed = state.engine();
                if (!cell)
                    continue;
                const uint16_t mask = category ? category(cell->areaId, seed) : 0;
                if (!cell->levels.AcceptsRange(idsA, idsB, mask, uint16_t(cell->firstLevel + 1),
                                               uint16_t(cell->secondLevel + 1)) ||
                    (areaFilter && !areaFilter(cell->areaId)))
                    continue;
                const int64_t X = step * x, Z = step * z;
                double score = 0;
                for (const PlacementSearchPoint_t& p : scan.limits)
                    score += double(Abs(X - p.x) + Abs(Z - p.z));
                for (const PlacementSearchPoint_t& p : scan.clearance) {
                    const int64_t d = Abs(X - p.x) + Abs(Z - p.z);
                    if (double(d) < 3.0 * p.distance)
                        score -= double(d);
                }
                const uint64_t ringDistance = uint64_t(Abs(X - refX) + Abs(Z - refZ));
                for (PlacementSearchRing_t& ring : scan.rings)
                    if (ring.bound >= ringDistance) {
                        ring.candidates.push_back({score, seed, a, uint16_t(x), uint16_t(z)});
                        break;
                    }
            }
    }
    if (scan.HasGuidePoints())
        for (PlacementSearchRing_t& ring : scan.rings)
            std::sort(ring.candidates.begin(), ring.candidates.end(),
                      [](const PlacementSearchCandidate_t& a, const PlacementSearchCandidate_t& b) {
                          return std::tie(a.score, a.x, a.z, a.area, a.seed) < std::tie(b.score, b.x, b.z, b.area, b.seed);
                      });
    return scan;
}

bool SearchQuestPlacement(QuestGenerationState_t& state, const QuestAreaFilter_t& areaFilter,
                          const QuestCategoryFunction_t& category,
                          std::span<const QuestDistanceRequirement_t> requirements,
                          const QuestPlacementGenerator_t& generator, const std::set<uint64_t>& idsA,
                          const std::set<uint64_t>& idsB, bool parallel, uint32_t threads) {
    PlacementSearchScan_t scan = ScanQuestPlacement(state, areaFilter, category, requirements, idsA, idsB);
    // The try order is drawn from a copy; the real engine then takes exactly the draws the
    // sequential mode made up to its last try, so the world does not depend on the mode.
    std::mt19937_64 orderEngine = state.engine;
    TryOrder_t order = FlattenRings(scan, orderEngine);

    if (!parallel) {
        auto claim = [] { return true; };
        for (uint64_t i = 0; i < order.list.size(); ++i) {
            const FlatCandidate_t& c = order.list[i];
            bool stop = false;
            bool ok = false;
            try {
                ok = generator(c.seed, c.cell, stop, QuestPlacementClaim_t(claim), *state.areas[c.area]);
            } catch (const std::exception& e) {
                LogEscaped(e.what());
                ReplayOrderDraws(order, i, state.engine);
                return false;
            } catch (...) {
                LogEscaped("unknown exception");
                ReplayOrderDraws(order, i, state.engine);
                return false;
            }
            if (ok || stop) {
                ReplayOrderDraws(order, i, state.engine);
                return ok;
            }
        }
        ReplayOrderDraws(order, kNone, state.engine);
        return false;
    }

    auto search = std::make_shared<ParallelSearch_t>();
    search->state = &state;
    search->generator = generator;
    search->list = std::move(order.list);
    search->finished = std::make_unique<std::atomic<bool>[]>(search->list.size() + 1);
    const uint32_t n = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
    for (uint32_t k = 1; k < n; ++k)
        JobManager::AddNewJob(EQueuePriority::Generation,
                              SharedPointer<QueueJob>(new QueueJobLambda([search] { search->Worker(); })));
    search->Worker();
    search->limit.store(0);
    while (search->running.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint64_t last = kNone;
    if (search->failed.load())
        last = search->failedAt.load();
    else if (search->found.load())
        last = search->winner.load();
    else
        last = search->stopAt.load();
    order.list.clear();
    ReplayOrderDraws(order, last, state.engine);
    return search->found.load() && !search->failed.load();
}
