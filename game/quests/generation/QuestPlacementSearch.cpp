#include "game/quests/generation/QuestPlacementSearch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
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
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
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
        return TerrainGeometry::CellDifference2D(*state.terrain, origin,
                                                 {o.position.x + o.size.x / 2, o.position.z + o.size.z / 2});
    };
    const uint32_t type = uint32_t(r.type);
    if (type <= 4) {
        static constexpr uint8_t kKinds[] = {0, 2, 1, 3, 4};
        const GeneratedQuestPart_t* part = FindReferencedPart(state, kKinds[type], r.index, r.questId);
        if (!part)
            return;
        const auto& e = part->entity;
        const VECTOR2<int64_t> p = TerrainGeometry::CellDifference2D(
            *state.terrain, origin, {e.position.x + int64_t(e.size.x) / 2, e.position.z + int64_t(e.size.z) / 2});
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

/// The shared state of one parallel search; every job holds it until it returns. Workers try
/// candidates ahead of the sequential order, but a verdict counts only as the sequential mode
/// would have reached it: a success needs the claim, which waits until every lower candidate
/// failed; a stop or an escaped error ends the search only once every lower candidate failed; a
/// candidate refused the claim because a lower one asked first is tried again; and a claim holder
/// that fails releases the claim, after which every higher candidate is tried again on the state
/// the holder left. Everything below is guarded by `lock`.
struct ParallelSearch_t {
    enum EStatus : uint8_t { Untried = 0, Running = 1, Failed = 2 };
    /// How a candidate ended the search (Stop, Error) before the lower ones were known.
    struct Terminal_t {
        bool error = false;
        std::string what;
    };

    QuestGenerationState_t* state = nullptr;
    QuestPlacementGenerator_t generator;
    std::vector<FlatCandidate_t> list;

    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint8_t> status;
    uint64_t epoch = 0;          ///< raised when a claim holder fails: verdicts above it are stale
    uint64_t holder = kNone;     ///< the candidate holding the claim
    std::set<uint64_t> requests; ///< candidates waiting for the claim
    uint64_t limit = kNone;      ///< the lowest candidate that stopped or threw
    std::map<uint64_t, Terminal_t> terminals;
    uint64_t winner = kNone;
    uint64_t running = 0;
    bool done = false;

    /// Whether every candidate below `i` has failed.
    bool LowerFailed(uint64_t i) const {
        for (uint64_t j = 0; j < i && j < status.size(); ++j)
            if (status[j] != Failed)
                return false;
        return true;
    }
    /// Ends the search when its outcome is known: every candidate below the limit failed.
    void CheckDone() {
        if (!done && LowerFailed(std::min<uint64_t>(limit, list.size())))
            done = true;
        if (done)
            changed.notify_all();
    }

    /// The next candidate to try: the lowest untried one below the limit and below any request
    /// for the claim; none while the claim is held. False when the search is over.
    bool Take(uint64_t& i, uint64_t& startEpoch) {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            if (done)
                return false;
            if (holder == kNone) {
                const uint64_t bound = std::min({limit, uint64_t(list.size()), requests.empty() ? kNone : *requests.begin()});
                for (uint64_t j = 0; j < bound; ++j)
                    if (status[j] == Untried) {
                        status[j] = Running;
                        ++running;
                        i = j;
                        startEpoch = epoch;
                        return true;
                    }
                if (running == 0) {
                    CheckDone();
                    if (done)
                        return false;
                }
            }
            changed.wait(guard);
        }
    }

    /// The claim of candidate i: once every lower candidate failed, no other holds it and every
    /// other worker finished its call. Refused when a lower candidate asks for it, when the
    /// search is over or when the call began before the state it read was changed.
    bool Claim(uint64_t i, uint64_t startEpoch) {
        std::unique_lock<std::mutex> guard(lock);
        requests.insert(i);
        changed.notify_all();
        for (;;) {
            if (done || epoch != startEpoch || *requests.begin() < i || i >= limit) {
                requests.erase(i);
                changed.notify_all();
                return false;
            }
            if (holder == kNone && LowerFailed(i))
                break;
            changed.wait(guard);
        }
        holder = i;
        changed.wait(guard, [&] { return running == 1; });
        return true;
    }

    /// Files the verdict of candidate i's call.
    void Finish(uint64_t i, uint64_t startEpoch, bool ok, bool stop, bool held, bool refused, const char* error) {
        std::lock_guard<std::mutex> guard(lock);
        --running;
        requests.erase(i);
        if (held) {
            holder = kNone;
            if (ok) {
                winner = i;
                done = true;
            } else {
                // The holder may have changed the shared state: the verdicts above it are stale.
                status[i] = Failed;
                ++epoch;
                for (uint64_t j = i + 1; j < status.size(); ++j)
                    status[j] = Untried;
                terminals.erase(terminals.upper_bound(i), terminals.end());
                limit = terminals.empty() ? kNone : terminals.begin()->first;
                if (error || stop) {
                    terminals[i] = {error != nullptr, error ? error : ""};
                    limit = std::min(limit, i);
                }
            }
        } else if (refused || epoch != startEpoch) {
            status[i] = Untried; // to be tried again when its turn comes
        } else if (error || stop) {
            status[i] = Failed;
            terminals[i] = {error != nullptr, error ? error : ""};
            limit = std::min(limit, i);
        } else {
            status[i] = Failed;
        }
        CheckDone();
        changed.notify_all();
    }

    void Worker() {
        uint64_t i = 0, startEpoch = 0;
        while (Take(i, startEpoch)) {
            const FlatCandidate_t& c = list[i];
            bool stop = false, held = false, refused = false, ok = false;
            auto claimFn = [&] {
                if (!held && !refused) {
                    held = Claim(i, startEpoch);
                    refused = !held;
                }
                return held;
            };
            std::string what;
            bool threw = false;
            try {
                ok = generator(c.seed, c.cell, stop, QuestPlacementClaim_t(claimFn), *state->areas[c.area]);
                if (ok && !held)
                    ok = claimFn();
            } catch (const std::exception& e) {
                threw = true;
                what = e.what();
            } catch (...) {
                threw = true;
                what = "unknown exception";
            }
            Finish(i, startEpoch, ok && held, stop, held, refused && !threw, threw ? what.c_str() : nullptr);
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
    const VECTOR2<int64_t> ref = TerrainGeometry::CellDifference2D(
        *state.terrain, origin, {state.reference.position.x, state.reference.position.z});
    const int64_t refX = ref.x, refZ = ref.y;
    for (size_t a = 0; a < state.areas.size(); ++a) {
        QuestAreaGrid_t& area = *state.areas[a];
        if (!area.heights)
            continue;
        const HeightMap::Bounds_t bounds = area.heights->GetBounds();
        // The area may lie across the planet's seam from the origin: its corner is reached the
        // short way round, never by a plain difference narrowed to 16 bits.
        const VECTOR2<int64_t> corner =
            TerrainGeometry::CellDifference2D(*state.terrain, origin, {bounds.minX, bounds.minZ});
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
    search->status.assign(search->list.size(), ParallelSearch_t::Untried);
    const uint32_t n = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
    for (uint32_t k = 1; k < n; ++k)
        JobManager::AddNewJob(EQueuePriority::Generation,
                              SharedPointer<QueueJob>(new QueueJobLambda([search] { search->Worker(); })));
    search->Worker();
    uint64_t last = kNone;
    bool found = false;
    {
        std::unique_lock<std::mutex> guard(search->lock);
        search->changed.wait(guard, [&] { return search->done && search->running == 0; });
        if (search->winner != kNone) {
            last = search->winner;
            found = true;
        } else if (search->limit != kNone) {
            last = search->limit;
            const ParallelSearch_t::Terminal_t& terminal = search->terminals.at(last);
            if (terminal.error)
                LogEscaped(terminal.what.c_str());
        }
    }
    order.list.clear();
    ReplayOrderDraws(order, last, state.engine);
    return found;
}
