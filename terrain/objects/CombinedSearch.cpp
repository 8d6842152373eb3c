// The depth-first search with backtracking that grows combined structures. Attachments are
// tested against layered child grids: a frame's grids are children of the frame below, so a
// frame costs no copy of its ancestors' entries, and a failed frame is dropped whole.
#include "terrain/objects/CombinedSearch.h"

#include <deque>
#include <limits>

#include "terrain/NpcSpawning.h"
#include "terrain/objects/TerrainObject.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/planet/PlacementGrid.h"

namespace {

// A point of a placed object that something may attach to. objectIndex counts in the list the
// object came from, the parent's records or the connector's; connectionIndex counts in what
// GetConnections returned for it.
struct ConnectionMatch_t {
    ConnectionPoint_t point;
    uint64_t objectIndex = 0;
    uint64_t connectionIndex = 0;
};
using MatchList_t = std::vector<ConnectionMatch_t>;

// One way to fill a group. rule points into the search's base and matches into a map local to
// ExpandPart, so copies of the lists share them and must not outlive that call.
struct AttachCandidate_t {
    double weight = 1.0;
    std::shared_ptr<InternalObject_t> part;
    const ObjectConnection_t* rule = nullptr;
    const MatchList_t* matches = nullptr;
};
using CandidateLists_t = std::map<std::string, std::vector<AttachCandidate_t>>;
using Objects_t = std::vector<TerrainObjectGenerateInfo>;

/// What AttachGroup has in reach from the expansion that calls it.
struct Expansion_t {
    const CombinedSearch_t& search;
    bool outside;
    uint64_t partKey;
    uint64_t groupCount;
    bool pending;
    // Refers to the caller's budget, so units spent stay spent when frames are dropped.
    uint64_t& pool;
};

const HeightMap* HeightsFor(const CombinedSearch_t& search, bool outside) {
    return outside ? search.outsideHeights : search.insideHeights;
}

PlacementGrid_t ChildGrid(const CombinedSearch_t& search, const PlacementGrid_t& parent) {
    if (search.counters)
        ++search.counters->childGrids;
    return PlacementGrid_t::ChildOf(parent);
}

// Registers each box under its kindBits, while AnyBoxIntersects asks with the collisionMask.
// Objects whose type is not found add nothing.
void AddBoxes(const CombinedSearch_t& search, PlacementGrid_t& grid, const Objects_t& objects) {
    static const PlacementGrid_t::Tags_t kAnyTag{~uint64_t(0)};
    for (const TerrainObjectGenerateInfo& object : objects)
        if (const TerrainObject* type = search.types->Find(object.objectId))
            for (const TerrainObject::AABB_t& box : type->GetAABBs(object.position, object.size, object.instanceWord))
                grid.Add(box.position, box.size, box.kindBits, kAnyTag);
}

bool AnyBoxIntersects(const CombinedSearch_t& search, const PlacementGrid_t& grid, const Objects_t& objects) {
    for (const TerrainObjectGenerateInfo& object : objects)
        if (const TerrainObject* type = search.types->Find(object.objectId))
            for (const TerrainObject::AABB_t& box : type->GetAABBs(object.position, object.size, object.instanceWord))
                if (grid.Intersects(box.position, box.size, box.collisionMask, {}))
                    return true;
    return false;
}

OpenConnection_t OpenAt(const ConnectionPoint_t& point, std::vector<std::string> names) {
    return {std::move(names), point.size, point.position, point.top, point.direction};
}

/// Asks `type` to attach to `open`; the objects it places, and the index and offset it chose.
bool TryAttach(const CombinedSearch_t& search, const TerrainObject& type, bool outside, PlacementGrid_t& grid,
               const std::vector<OpenConnection_t>& open, uint64_t& chosen, uint64_t& offset, Objects_t& objects) {
    TerrainObject::TryGenerateArgs_t args;
    args.terrain = search.terrain;
    args.types = search.types;
    args.heights = HeightsFor(search, outside);
    args.biomes = search.biomes;
    args.position = {0, 0, 0};
    // Refused attempts draw a seed too, so adding or reordering attempts changes all later draws.
    args.seed = uint64_t((*search.random)());
    args.mode = 0;
    args.grid = &grid;
    args.openConnections = &open;
    args.chosenConnection = &chosen;
    args.attachmentOffset = &offset;
    args.checkPlacement = search.checkPlacement;
    args.secondFlag = false;
    // AttachGroup uses chosen as an index, so a value outside open counts as a refusal.
    return type.TryGenerate(args, objects) && chosen < open.size();
}

/// ⌊9v / 10⌋ without overflow.
uint64_t NineTenths(uint64_t v) { return v / 10 * 9 + v % 10 * 9 / 10; }

// Fills one group: draws candidates until one attaches, behind a connector if its rule names one,
// and its subtree expands through ExpandPart. gridB lacks the boxes of the parent part, gridL
// holds them. What joins the parent directly is tested against gridB, so that the parent's own
// boxes do not block it; a part behind a connector is tested against gridL and thus kept off the
// parent.
bool AttachGroup(const Expansion_t& e, std::vector<AttachCandidate_t>& candidates, PlacementGrid_t& gridB,
                 PlacementGrid_t& gridL, Objects_t& out, Objects_t& parentPlaced, CombinedConnectionData_t& bookkeeping,
                 uint64_t& counter, uint64_t depth) {
    const CombinedSearch_t& s = e.search;
    const uint64_t remaining = e.groupCount - depth;
    uint64_t v = e.pool;
    if (v == 0)
        return false;
    // Splits the pool among the groups still to fill. With 10 units and 3 groups this one takes 3
    // and leaves 7; with 2 units and 3 groups it takes 1 and leaves 1.
    if (remaining == 1) {
        e.pool = 0;
    } else if (v < remaining) {
        e.pool = v - 1;
        v = 1;
    } else {
        const uint64_t share = v / remaining;
        e.pool = v - share;
        v = share;
    }

    double total = 0.0;
    bool neverTried = true;
    while (!candidates.empty()) {
        // The loop relies on the draw removing its pick from the list, hence the copy. The list
        // belongs to the caller, so a frame that is resumed goes on with the untried candidates.
        const AttachCandidate_t candidate =
            s.hooks.weight ? GetRandomElementFromVectorWeighted(candidates, *s.random, total,
                                                                [](const AttachCandidate_t& c) { return c.weight; })
                           : NpcSpawning::GetRandomElementFromVector(candidates, *s.random);
        const uint64_t partID = candidate.part->ID;
        if (s.hooks.canAttach && !s.hooks.canAttach(bookkeeping, e.partKey, partID, e.groupCount))
            continue;
        if (v == 0)
            return false;
        // Holds a tenth back for later candidates: of 25 units this one gets 22 and 3 remain. The
        // minimum matters for v = 1, where nine tenths round down to 0 and ExpandPart would refuse
        // at once.
        uint64_t share = candidates.empty() ? v : std::max<uint64_t>(1, NineTenths(v));
        v -= share;
        const ObjectConnection_t& rule = *candidate.rule;
        const HeightMap* heights = HeightsFor(s, e.outside);

        // A connector between the parent and the part, when the rule names one.
        Objects_t connectorObjects;
        MatchList_t connectorMatches;
        const bool withConnector = rule.objectId != 0;
        if (withConnector) {
            const TerrainObject* connector = s.types->Find(rule.objectId);
            std::vector<OpenConnection_t> open;
            for (const ConnectionMatch_t& match : *candidate.matches)
                open.push_back(OpenAt(match.point, {rule.fromName}));
            uint64_t chosen = 0, offset = 0;
            if (connector == nullptr || !TryAttach(s, *connector, e.outside, gridB, open, chosen, offset, connectorObjects) ||
                AnyBoxIntersects(s, gridB, connectorObjects)) {
                v += share;
                continue;
            }
            const ConnectionMatch_t& anchor = (*candidate.matches)[chosen];
            TerrainObjectGenerateInfo& joined = parentPlaced[anchor.objectIndex];
            const TerrainObject* joinedType = s.types->Find(joined.objectId);
            if (joinedType == nullptr || !joinedType->AcceptsPlacement(s.terrain, s.types, heights, s.biomes,
                                                                       anchor.connectionIndex, offset, joined)) {
                // Nothing was expanded yet, so the whole share is returned.
                v += share;
                continue;
            }
            // Points named toName on the connector's objects replace the parent's points as places
            // for the part.
            for (size_t i = 0; i < connectorObjects.size(); ++i)
                if (const TerrainObject* type = s.types->Find(connectorObjects[i].objectId)) {
                    const std::vector<ConnectionPoint_t> points =
                        type->GetConnections(s.terrain, connectorObjects[i], heights, s.biomes);
                    for (size_t j = 0; j < points.size(); ++j)
                        if (points[j].name == rule.toName)
                            connectorMatches.push_back({points[j], i, j});
                }
        }

        // Once outside, everything further down stays outside, because the flag is passed on to
        // ExpandPart.
        const bool partOutside = rule.ToOutside || e.outside;
        const TerrainObject* partType = s.types->Find(partID);
        const MatchList_t& source = withConnector ? connectorMatches : *candidate.matches;
        const auto names = candidate.part->connections.find(rule.toCategory);
        if (partType == nullptr || names == candidate.part->connections.end() || source.empty()) {
            v += share;
            continue;
        }
        std::vector<OpenConnection_t> open;
        for (const ConnectionMatch_t& match : source)
            open.push_back(OpenAt(match.point, names->second));
        PlacementGrid_t& testGrid = withConnector ? gridL : gridB;
        Objects_t partObjects;
        uint64_t chosen = 0, offset = 0;
        if (!TryAttach(s, *partType, partOutside, testGrid, open, chosen, offset, partObjects) ||
            AnyBoxIntersects(s, testGrid, partObjects)) {
            v += share;
            continue;
        }
        {
            const ConnectionMatch_t& anchor = source[chosen];
            // objectIndex is valid only in the list that source was built from.
            TerrainObjectGenerateInfo& joined = (withConnector ? connectorObjects : parentPlaced)[anchor.objectIndex];
            if (const TerrainObject* joinedType = s.types->Find(joined.objectId))
                (void)joinedType->AcceptsPlacement(s.terrain, s.types, heights, s.biomes, anchor.connectionIndex, offset,
                                                   joined);
        }

        // Holds the parent and the connector but not the part: ExpandPart receives the part's
        // objects separately and adds their boxes itself. As a child grid it can be dropped on
        // failure without touching gridL.
        PlacementGrid_t below = ChildGrid(s, gridL);
        if (withConnector)
            AddBoxes(s, below, connectorObjects);
        const uint64_t newKey = ++counter;
        CombinedSearchHooks_t::Undo_t undo;
        // The new part is recorded before the expansion, whose hooks read the bookkeeping; undo
        // takes it back if the expansion fails.
        if (s.hooks.step)
            undo = s.hooks.step(bookkeeping, e.partKey, newKey, partID, e.groupCount);
        neverTried = false;
        Objects_t fresh;
        if (ExpandPart(s, partOutside, candidate.part, partObjects, below, fresh, share, newKey, counter, bookkeeping,
                       e.pending || remaining > 1)) {
            if (remaining > 1) {
                // Siblings served later must keep clear of this branch.
                AddBoxes(s, gridB, connectorObjects);
                AddBoxes(s, gridB, partObjects);
                AddBoxes(s, gridB, fresh);
            }
            out.insert(out.end(), connectorObjects.begin(), connectorObjects.end());
            out.insert(out.end(), partObjects.begin(), partObjects.end());
            out.insert(out.end(), fresh.begin(), fresh.end());
            PlacementGrid_t::MergeIntoParent(&below, &gridL);
            // Units left over go back to the pool for the groups served later.
            e.pool += v + share;
            return true;
        }
        if (undo)
            undo(bookkeeping, e.partKey, newKey, partID, e.groupCount);
        v += share;
    }
    e.pool += v;
    // Units are otherwise used up only in expansions. Without this charge, a group that never gets
    // that far could be retried for free while other groups backtrack.
    if (neverTried && e.pool > 0)
        --e.pool;
    return false;
}

/// Forward Fisher-Yates over the group names with the search's draws.
void ShuffleGroups(std::vector<std::string>& order, std::mt19937_64& random) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (uint64_t i = 1; i < order.size(); ++i) {
        const uint64_t n = i + 1;
        // Redraws values from an incomplete last block, so that x % n favours no index. For n = 2
        // every draw is kept; for n = 3 only the largest 64-bit value is redrawn.
        uint64_t x = uint64_t(random());
        while (!(x / n < kMax / n || kMax % n == i))
            x = uint64_t(random());
        const uint64_t j = x % n;
        if (j != i)
            std::swap(order[i], order[j]);
    }
}

/// The state a multi-group frame works on. Its grids are children of the frame below.
struct FrameState_t {
    PlacementGrid_t gridB, gridL;
    Objects_t out, placed;
    CombinedConnectionData_t bookkeeping;
    uint64_t counter = 0;
    CandidateLists_t candidates;
};
// category is the group to fill next, state the result of the groups before it. The frame is kept
// so that its other candidates can be tried when a later group fails.
struct SearchFrame_t {
    std::string category;
    FrameState_t state;
};

} // namespace

// Grows everything that hangs on one placed part: gathers its connection points by name, lists
// candidates per category and fills each group through AttachGroup, which calls back here for the
// new part. grid must not yet hold the boxes of placed; on success it holds them and those of the
// whole subtree, and out has gained the new records without those in placed. On failure grid and
// out are unchanged, but budget may have shrunk.
bool ExpandPart(const CombinedSearch_t& search, bool outside, const std::shared_ptr<InternalObject_t>& part,
                std::vector<TerrainObjectGenerateInfo>& placed, PlacementGrid_t& grid,
                std::vector<TerrainObjectGenerateInfo>& out, uint64_t& budget, uint64_t partKey, uint64_t& counter,
                CombinedConnectionData_t& bookkeeping, bool pending) {
    if (budget == 0)
        return false;
    if (search.counters)
        ++search.counters->expansions;
    const HeightMap* heights = HeightsFor(search, outside);

    std::map<std::string, MatchList_t> matches;
    for (size_t i = 0; i < placed.size(); ++i)
        if (const TerrainObject* type = search.types->Find(placed[i].objectId)) {
            const std::vector<ConnectionPoint_t> points = type->GetConnections(search.terrain, placed[i], heights, search.biomes);
            for (size_t j = 0; j < points.size(); ++j)
                matches[points[j].name].push_back({points[j], i, j});
        }

    const TerrainObjectCombinedBase& base = *search.base;
    CandidateLists_t candidates;
    uint64_t count = 0;
    for (const auto& [category, names] : part->connections) {
        const auto rules = base.byFromCategory.find(category);
        if (rules == base.byFromCategory.end())
            continue;
        // Counts only categories that some rule starts from; others may stay open. If two count
        // but only one finds candidates, 1 < 2 makes the part a dead end below.
        ++count;
        for (const std::string& name : names) {
            const auto match = matches.find(name);
            if (match == matches.end())
                continue;
            for (const ObjectConnection_t& rule : rules->second) {
                const auto parts = base.byCategory.find(rule.toCategory);
                if (parts == base.byCategory.end())
                    continue;
                for (const auto& candidate : parts->second) {
                    const double weight =
                        search.hooks.weight ? search.hooks.weight(bookkeeping, partKey, candidate->ID) : 1.0;
                    candidates[category].push_back({weight, candidate, &rule, &match->second});
                }
            }
        }
    }

    const uint64_t groups = candidates.size();
    if (groups < count) {
        // A group without any candidate: a dead end.
        if (budget > 0)
            --budget;
        return false;
    }
    // The part is a leaf. isComplete gets its key while other groups still wait, and no value when
    // nothing else is open, so the hook can refuse to end the structure here.
    if (groups == 0) {
        if (search.hooks.isComplete &&
            !search.hooks.isComplete(bookkeeping, pending ? std::optional<uint64_t>(partKey) : std::nullopt))
            return false;
        AddBoxes(search, grid, placed);
        return true;
    }

    PlacementGrid_t own = ChildGrid(search, grid);
    AddBoxes(search, own, placed);
    const Expansion_t expansion{search, outside, partKey, groups, pending, budget};
    // A single group needs no frames: AttachGroup works on the caller's data directly, and adds
    // nothing to grid because no sibling follows.
    if (groups == 1) {
        if (!AttachGroup(expansion, candidates.begin()->second, grid, own, out, placed, bookkeeping, counter, 0))
            return false;
        PlacementGrid_t::MergeIntoParent(&own, &grid);
        return true;
    }

    std::vector<std::string> order;
    for (const auto& [category, list] : candidates)
        order.push_back(category);
    ShuffleGroups(order, *search.random);

    // A deque keeps every frame in place while frames above it are pushed: their grids are
    // parents of the grids above.
    std::deque<SearchFrame_t> frames;
    // Starts from copies, so the caller's records, bookkeeping and counter change only once every
    // group is filled.
    frames.push_back({order[0], FrameState_t{ChildGrid(search, grid), ChildGrid(search, own), out, placed, bookkeeping,
                                             counter, candidates}});
    while (!frames.empty()) {
        SearchFrame_t& top = frames.back();
        std::vector<AttachCandidate_t>& list = top.state.candidates[top.category];
        // The last candidate had attached but a later group failed, so the search goes back one
        // group.
        if (list.empty()) {
            frames.pop_back();
            continue;
        }
        // A trial state: it is dropped if the group fails, while the picks drawn from list stay
        // removed from the frame.
        FrameState_t next{ChildGrid(search, top.state.gridB), ChildGrid(search, top.state.gridL), top.state.out,
                          top.state.placed, top.state.bookkeeping, top.state.counter, top.state.candidates};
        if (!AttachGroup(expansion, list, next.gridB, next.gridL, next.out, next.placed, next.bookkeeping, next.counter,
                         frames.size() - 1)) {
            // With an empty pool AttachGroup refuses at once, so the frames unwind one by one and
            // the search ends.
            frames.pop_back();
            continue;
        }
        // With 3 groups, the third frame's success fills the last one.
        if (frames.size() == groups) {
            PlacementGrid_t::MergeIntoParent(&next.gridB, &grid);
            // Has to come before own is merged into grid, or own would pass on only the boxes it
            // held before.
            PlacementGrid_t::MergeIntoParent(&next.gridL, &own);
            out = std::move(next.out);
            placed = std::move(next.placed);
            bookkeeping = std::move(next.bookkeeping);
            counter = next.counter;
            PlacementGrid_t::MergeIntoParent(&own, &grid);
            return true;
        }
        frames.push_back({order[frames.size()], std::move(next)});
    }
    return false;
}
