#pragma once
// The terrain path search: a walkable route for a box-shaped walker from its position towards a
// goal over the free spans of the loaded chunks of one terrain.
//
// The graph is built lazily from the chunks' column index: a node is the walker's square
// footprint standing at one floor height, an edge a move of one cell along x or z. A best-first
// search ordered by cost so far, straight distance to the goal and distance from the start-goal
// line asks the caller's goal test at every node it takes, keeps up to four routes per distinct
// goal-test answer, shortens each route by straight walks over the graph, gives it a height
// profile, and finally lets the caller's validators choose among the routes.
//
// The search runs on the calling thread and holds the block stripes of every chunk of its region
// shared (one multi-lock); the callbacks run under those holds and must not need these stripes
// exclusively. It reads each column once into its own copy, so between two nodes it can let the
// stripes go for a moment once it has held them for a millisecond (SearchRegion::Pause): a
// long search does not keep a writer of its region waiting. It never loads a chunk. A thread keeps
// the search's working storage (kept columns, nodes, open list) from one search to the next. Instances: PathInstances.cpp compiles the
// one of the script function and the encounters (bool, bool); the NPC path job instantiates it
// with its request record and a 64-bit or (64-bit, double) result key.
#include <cassert>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"
#include "items/BlockTables.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainColumnIndex.h"
#include "world/npcs/pathfinding/HeightProfile.h"
#include "world/npcs/pathfinding/PathTypes.h"
#include "world/npcs/pathfinding/RegionRayCast.h"
#include "world/npcs/pathfinding/SearchRegion.h"

class ItemBlockLiquid;
class Player_t;

namespace Pathfinding {

/// Called once at the end for a stored route: true exactly for the last route of all; returns
/// false to reject the route.
using Validator_t = std::function<bool(bool last)>;

/// What the walker may do in a liquid (null for an id that no liquid uses): bit 0 enter it, bit 1
/// swim in it.
using LiquidRule_t = std::function<uint8_t(const ItemBlockLiquid* liquid)>;
inline constexpr uint8_t kLiquidEnter = 1;
inline constexpr uint8_t kLiquidSwim = 2;

/// The goal test, asked at every node taken: (terrain, the goal (a copy it may change), the
/// validator to store (empty on entry), the probe cell (x, height in cells, z), the walker's size
/// in cells, the region's ray cast, the phase copy of the probe's chunk or null, the node's
/// request record, the length walked to the node). Returns the request's `noResult` for no goal.
template <class RequestData, class ResultKey>
using GoalTest_t = std::function<ResultKey(const Terrain*, VECTOR3<double>& goal, Validator_t& validator,
                                           const TerrainRecords::Cell_t& probe, const VECTOR2<uint8_t>& size,
                                           const RegionRayCast& rayCast, const TerrainRecords::PhaseChunkContainer_t* phase,
                                           const RequestData& requestData, double walkedLength)>;

/// The cost factor of a step (0 forbids it): (terrain, the search's goal, the new node's cell (x,
/// floor in cells, z), the walker's size in cells, the ray cast, the new node's phase copy or
/// null, the current node's request record, the new node's record (default-made, to fill)).
template <class RequestData>
using StepCost_t = std::function<double(const Terrain*, VECTOR3<double>& goal, const TerrainRecords::Cell_t& cell,
                                        const VECTOR2<uint8_t>& size, const RegionRayCast& rayCast,
                                        const TerrainRecords::PhaseChunkContainer_t* phase, const RequestData& current,
                                        RequestData& next)>;

/// One search's arguments.
template <class RequestData, class ResultKey>
struct PathSearchRequest_t {
    VECTOR3<double> start; ///< walker position: centre of the box's bottom face (world units)
    VECTOR3<double> goal;
    /// Preferred absolute height (world units) of a walker that may leave the floor (swimming);
    /// NaN for none.
    double altitude = std::numeric_limits<double>::quiet_NaN();
    VECTOR3<double> extents; ///< the walker's half-extents (world units)
    /// Handed to the ray cast only; null for none. The caller keeps it alive for the call.
    const SharedPointer<Player_t>* player = nullptr;
    TIME time;                      ///< handed to the ray cast only
    TerrainRecords::PhaseSet_t phases;
    uint64_t instanceId = TerrainRecords::kOpenWorld;
    RequestData requestData{}; ///< moved into the start node
    std::remove_const_t<ResultKey> noResult{};
    /// Once a route exists, how many further nodes without a result may be taken.
    uint64_t extraNodes = 0;
    GoalTest_t<RequestData, ResultKey> goalTest;
    StepCost_t<RequestData> stepCost; ///< empty: every factor is 1.0
    uint16_t maxStepUp = 16;          ///< largest rise of the floor in one step (sixteenths)
    uint16_t maxStepDown = 64;        ///< largest drop (sixteenths)
    /// Height above the floor (sixteenths) at which the walker prefers to move; negative switches
    /// the height profile off.
    int16_t hoverHeight = -1;
    LiquidRule_t liquidRule;
};

/// The record kept per node.
template <class RequestData>
struct PathNode {
    static constexpr uint8_t kNeighboursKnown = 1;
    static constexpr uint8_t kVisited = 2; ///< generated by an expansion of the search proper
    // Made for every neighbour an expansion looks at: each field starts as given below, and the
    // lists' unused room is left as it is instead of the whole record being zeroed first, as a
    // value-made record without a constructor of its own would be.
    PathNode() {}
    uint32_t floor = 0;   ///< bottom of the free span the footprint stands in (sixteenths)
    uint32_t ceiling = 0; ///< its top, inclusive
    /// 1 + the place of the node's neighbour set in its search's list once the set is made
    /// (kNeighboursKnown), 0 before: few nodes need one, and every node is moved about.
    uint32_t neighbourSet = 0;
    uint8_t flags = 0;
    RequestData requestData{}; // beside the small fields: a small record fills their padding
    // Most nodes have no closed sides and no liquids: two of each kept inline keep the node
    // small, which matters more to a search over thousands of nodes than the rare spill.
    InlineList<SideBlock_t, 2> sideBlocks;
    NodeKey_t parent{};
    double weightedCost = 0;
    double walkedLength = 0;
    double costFactor = 1.0;
    InlineList<HeightRange_t, 2> liquidSpans;
};

/// The side blocks that one contact record of a column entry gives a footprint column at offset
/// (i, j) of a footprint `width` cells wide, in the order of the record's flag bits.
template <size_t N>
void AddContactSideBlocks(InlineList<SideBlock_t, N>& out, uint32_t flags, uint32_t from, uint32_t to, uint32_t i,
                          uint32_t j, uint32_t width) {
    struct Rule_t {
        uint32_t flag;
        uint8_t onEdge;
        uint8_t inside;
        int edge; // 0: i == 0, 1: i == width - 1, 2: j == 0, 3: j == width - 1, 4: never
    };
    static constexpr Rule_t kRules[] = {
        {0x10, 0x1, 0xF, 0},    {0x20, 0x2, 0xF, 1},    {0x40, 0x4, 0xF, 2},    {0x80, 0x8, 0xF, 3},
        {0x100, 0x10, 0xF0, 0}, {0x200, 0x20, 0xF0, 1}, {0x400, 0x40, 0xF0, 2}, {0x800, 0x80, 0xF0, 3},
        {0x2, 0xF0, 0xF0, 4},
    };
    for (const Rule_t& rule : kRules) {
        if (!(flags & rule.flag))
            continue;
        bool onEdge = false;
        switch (rule.edge) {
        case 0: onEdge = i == 0; break;
        case 1: onEdge = i == width - 1; break;
        case 2: onEdge = j == 0; break;
        case 3: onEdge = j == width - 1; break;
        default: break;
        }
        out.push_back({from, to, onEdge ? rule.onEdge : rule.inside});
    }
}

/// An empty player reference for searches without a player (never destroyed).
const SharedPointer<Player_t>& NoPlayer();

/// The four directions of an expansion, in the order the search passes them.
inline constexpr VECTOR3<int64_t> kExpansionDirections[4] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}};

/// The nodes of one search by key, found through the region's kept column of the key: each
/// column lists the nodes standing in it. A node stays at its address until the table is
/// cleared, however many are added. Used by one search at a time on its thread; Clear keeps its
/// storage for the next.
template <class Node>
class NodeTable {
public:
    explicit NodeTable(SearchRegion& region) : region_(region) { entries_.reserve(kKeptEntries); }
    NodeTable(const NodeTable&) = delete;
    NodeTable& operator=(const NodeTable&) = delete;
    ~NodeTable() {
        Clear();
        for (Node* block : blocks_)
            std::allocator<Node>().deallocate(block, kBlock);
    }
    /// Destroys every node; keeps the storage of a usual search.
    void Clear() {
        const size_t count = entries_.size();
        for (size_t b = 0; b * kBlock < count; ++b)
            std::destroy_n(blocks_[b], std::min(kBlock, count - b * kBlock));
        entries_.clear();
        while (blocks_.size() > kKeptBlocks) {
            std::allocator<Node>().deallocate(blocks_.back(), kBlock);
            blocks_.pop_back();
        }
        if (entries_.capacity() > kKeptEntries) {
            entries_ = {};
            entries_.reserve(kKeptEntries);
        }
    }

    /// The place of the node of `key` in `column` (the region's kept column of the key): 1 + its
    /// index in the order of insertion, or 0 when the key has no node.
    uint32_t Slot(const RegionColumn_t& column, const NodeKey_t& key) const {
        for (uint32_t i = column.firstNode; i != 0; i = entries_[i - 1].next)
            if (entries_[i - 1].key.y == key.y)
                return i;
        return 0;
    }
    /// The node and the key at a place that Slot or Insert gave.
    Node& NodeAt(uint32_t slot) const { return blocks_[(slot - 1) / kBlock][(slot - 1) % kBlock]; }
    const NodeKey_t& KeyAt(uint32_t slot) const { return entries_[slot - 1].key; }
    /// Asks the memory for the node and the key at `slot` ahead of their use.
    void Prefetch(uint32_t slot) const {
        __builtin_prefetch(&entries_[slot - 1]);
        __builtin_prefetch(&NodeAt(slot));
    }
    /// Whether the node at `slot` carries Node::kVisited, read without touching the node.
    bool Visited(uint32_t slot) const { return entries_[slot - 1].visited; }
    /// Sets Node::kVisited on the node at `slot`.
    void SetVisited(uint32_t slot) {
        entries_[slot - 1].visited = true;
        NodeAt(slot).flags |= Node::kVisited;
    }
    /// The node of `key` in `column` (the region's kept column of the key), or null.
    Node* Find(const RegionColumn_t& column, const NodeKey_t& key) const {
        const uint32_t slot = Slot(column, key);
        return slot ? &NodeAt(slot) : nullptr;
    }
    /// The node of `key`, or null.
    Node* Find(const NodeKey_t& key) const {
        const RegionColumn_t* column = region_.Column(key.x, key.z);
        return column ? Find(*column, key) : nullptr;
    }
    /// The node of `key`, which the caller knows to be there.
    Node& At(const NodeKey_t& key) const {
        Node* node = Find(key);
        assert(node && "a node key without its node");
        return *node;
    }
    /// Stores `node` under `key`, which has no node yet, in `column` (the region's kept column of
    /// the key). Returns its place.
    uint32_t Insert(RegionColumn_t& column, const NodeKey_t& key, Node&& node) {
        const size_t index = entries_.size();
        if (index / kBlock == blocks_.size())
            blocks_.push_back(std::allocator<Node>().allocate(kBlock));
        Node* stored = std::construct_at(blocks_[index / kBlock] + index % kBlock, std::move(node));
        entries_.push_back({key, column.firstNode, (stored->flags & Node::kVisited) != 0});
        column.firstNode = uint32_t(index + 1);
        return column.firstNode;
    }
    /// Stores a default-made node (not visited) under `key` as Insert does, to be filled in
    /// place. Returns its place.
    uint32_t Emplace(RegionColumn_t& column, const NodeKey_t& key) {
        const size_t index = entries_.size();
        if (index / kBlock == blocks_.size())
            blocks_.push_back(std::allocator<Node>().allocate(kBlock));
        std::construct_at(blocks_[index / kBlock] + index % kBlock);
        entries_.push_back({key, column.firstNode, false});
        column.firstNode = uint32_t(index + 1);
        return column.firstNode;
    }
    /// Takes back the node stored last, which `column` (the region's kept column of its key)
    /// lists first.
    void RemoveLast(RegionColumn_t& column) {
        const size_t index = entries_.size() - 1;
        assert(column.firstNode == index + 1 && "the last node stands first in its column");
        column.firstNode = entries_.back().next;
        entries_.pop_back();
        std::destroy_at(blocks_[index / kBlock] + index % kBlock);
    }

private:
    static constexpr size_t kBlock = 256;
    static constexpr size_t kKeptBlocks = 16;
    static constexpr size_t kKeptEntries = kBlock * kKeptBlocks;
    // The node of an entry is at the same index in blocks_: 32 bytes an entry.
    struct Entry_t {
        NodeKey_t key;
        uint32_t next; // 1 + index of the next node of the same column, 0 for none
        bool visited;  // the node's kVisited, kept here too: the expansion asks for it often
    };
    static_assert(sizeof(Entry_t) == 32);

    SearchRegion& region_;
    std::vector<Entry_t> entries_;
    std::vector<Node*> blocks_;
};

/// One call's search state and its operations (node expansion, route smoothing, the search).
/// Lives for one GetShortestPath call on its thread.
template <class RequestData, class ResultKey>
class PathSearch {
public:
    using Node_t = PathNode<RequestData>;
    using Key_t = std::remove_const_t<ResultKey>;
    /// Expansion output in key order: key -> (node, corridor distance); a key keeps its first
    /// entry.
    using Candidates_t = std::vector<std::pair<NodeKey_t, std::pair<Node_t, double>>>;

    static constexpr double kCorridorRadius = 40.0;
    static constexpr uint32_t kShallowLiquid = 10;
    static constexpr size_t kRoutesPerKey = 4;
    /// How often the search looks at how long it has held the region's stripes (nodes taken).
    static constexpr uint64_t kNodesPerHoldCheck = 16;

    /// The search of `request` (see GetShortestPath). The region is opened (and locked) here.
    PathSearch(Terrain& terrain, PathSearchRequest_t<RequestData, ResultKey>& request, const VECTOR3<double>& d,
               const WalkerSize_t& size)
        : terrain_(terrain), q_(request), d_(d), d0_(d.GetLength()), size_(size),
          region_(OpenRegion(scratch_->region, terrain, request, d, size)),
          rayCast_(terrain, region_.First(), region_.Last(), request.phases, request.instanceId,
                   request.player ? *request.player : NoPlayer(), request.time),
          nodes_(scratch_->nodes), open_(scratch_->open), fresh_(scratch_->fresh), freshNodes_(scratch_->freshNodes),
          common_(scratch_->common), merged_(scratch_->merged), knownScratch_(scratch_->known), gaps_(scratch_->gaps),
          walkQueue_(scratch_->walkQueue), walkGaps_(scratch_->walkGaps), walkAround_(scratch_->walkAround) {}

    std::vector<VECTOR3<double>> Run();

    /// Expands `node` (at `key`) in the given directions into `out` (the node expansion). Reads
    /// the region's column index only; calls the step cost and the liquid rule.
    void ExpandPathNode(const VECTOR3<int64_t>* directions, size_t count, Candidates_t& out, const NodeKey_t& key,
                        const Node_t& node) {
        Generate(directions, count, key, node,
                 [](const RegionColumn_t&, const NodeKey_t&, uint32_t&) { return EKnown::Build; });
        for (const Fresh_t& fresh : fresh_)
            out.emplace_back(fresh.key, std::pair<Node_t, double>(std::move(freshNodes_[fresh.node]), fresh.corridor));
    }

private:
    struct RouteEntry_t {
        NodeKey_t key;
        HeightMap_t heights;
    };
    struct Candidate_t {
        std::vector<VECTOR3<double>> route;
        Validator_t validator;
    };
    static constexpr uint32_t kStored = UINT32_MAX;
    /// A record the expansion made, in fresh_ in key order; the record itself in freshNodes_, so
    /// that ordering moves no record.
    struct Fresh_t {
        NodeKey_t key;
        RegionColumn_t* column; ///< the region's kept column of the key
        uint32_t slot;          ///< the key's place in nodes_ when the expansion looked, 0 for none
        uint32_t node;          ///< index in freshNodes_, or kStored for a record made in nodes_ at `slot`
        double corridor;
    };

    static SearchRegion& OpenRegion(SearchRegion& region, Terrain& terrain,
                                    const PathSearchRequest_t<RequestData, ResultKey>& request, const VECTOR3<double>& d,
                                    const WalkerSize_t& size) {
        const VECTOR3<double>& s = request.start;
        const VECTOR3<double> e{s.x + d.x, s.y + d.y, s.z + d.z};
        const double w = size.width;
        const int64_t loX = int64_t(std::floor(2 * std::min(s.x, e.x) - w - 80));
        const int64_t loZ = int64_t(std::floor(2 * std::min(s.z, e.z) - w - 80));
        const int64_t hiX = int64_t(std::ceil(2 * std::max(s.x, e.x) + w + 80));
        const int64_t hiZ = int64_t(std::ceil(2 * std::max(s.z, e.z) + w + 80));
        region.Open(terrain, loX, loZ, hiX, hiZ, request.phases, request.instanceId);
        return region;
    }

    /// |goal - position of a footprint at `cell`|.
    double DistanceToGoal(const TerrainRecords::Cell_t& cell) const {
        return TerrainGeometry::PositionDifference(terrain_, FootprintPosition(cell, size_.width), q_.goal).GetLength();
    }
    /// The same for a cell of `column` (its kept column), kept with the column: the expansion
    /// that opens a node and the step that takes it ask for the same one.
    double DistanceToGoal(RegionColumn_t& column, const TerrainRecords::Cell_t& cell) const {
        if (column.goalCell != cell.y) {
            if (cell.y < 0 || cell.y > INT32_MAX)
                return DistanceToGoal(cell);
            column.goalDistance = DistanceToGoal(cell);
            column.goalCell = int32_t(cell.y);
        }
        return column.goalDistance;
    }
    bool StepAllowed(int64_t from, int64_t to) const { return IsStepAllowed(from, to, q_.maxStepUp, q_.maxStepDown); }
    /// The neighbour set of a node (empty before EnsureNeighbours made it).
    const NeighbourSet& NeighboursOf(const Node_t& node) const {
        static const NeighbourSet kNone{};
        return node.neighbourSet ? neighbourSets_[node.neighbourSet - 1] : kNone;
    }
    /// Generates a node's neighbours for the smoothing or a route's goal node: stored first record
    /// wins, nothing put into `open`.
    Node_t& EnsureNeighbours(const NodeKey_t& key) { return EnsureNeighbours(key, nodes_.At(key)); }
    /// The same for the node of `key` when the caller holds it already.
    Node_t& EnsureNeighbours(const NodeKey_t& key, Node_t& node);
    /// What the expansion does with a candidate whose span, height and step allow it.
    enum class EKnown : uint8_t {
        Build,    ///< its record is made and goes to the output
        Store,    ///< its key has no record: the record is made in the node table itself, and goes to the output
        TestOnly, ///< its key has a record: it is only tested (step cost, liquids), its key kept when it passes
        Skip,     ///< nothing more
    };
    /// The node expansion: `known` (given the kept column and the key of a candidate, and a place
    /// to leave the key's slot in nodes_) tells what becomes of each candidate; records go to
    /// fresh_ and freshNodes_, keys that only passed to knownScratch_ (all three emptied first).
    template <class Known>
    void Generate(const VECTOR3<int64_t>* directions, size_t count, const NodeKey_t& key, const Node_t& node,
                  const Known& known);
    /// Reads the column entries of the footprint at (x, z) over [low, high]: whether the liquids
    /// there let the walker in, and into `candidate` when given, the closed sides and the liquid
    /// spans it may swim in. `first` is the region's kept column (x, z).
    bool ReadFootprintEntries(int64_t x, int64_t z, uint32_t low, uint32_t high, Node_t* candidate,
                              const RegionColumn_t& first);
    /// The part of that for the footprint column at offset (i, j), kept column `column`.
    bool ReadColumnEntries(const RegionColumn_t& column, uint32_t i, uint32_t j, uint32_t low, uint32_t high,
                           Node_t* candidate);
    bool PlaceStart();
    void Expand(const NodeKey_t& key, Node_t& node);
    std::vector<VECTOR3<double>> BuildRoute(const NodeKey_t& key, Node_t& node, const VECTOR3<double>& goalCopy);
    bool StraightWalk(const RouteEntry_t& from, const RouteEntry_t& to, bool toIsGoalEnd, HeightMap_t& heights);
    void Smooth(std::vector<RouteEntry_t>& route, bool& goalDirect);
    std::vector<VECTOR3<double>> RoutePoints(const std::vector<RouteEntry_t>& route) const;

    struct Walker_t { // a straight walk's place: its node and where the ray entered it
        NodeKey_t key;
        double x, z;
    };
    /// What a search works in besides its results: the region with its kept columns, the nodes,
    /// the open list and the lists of the expansion and the straight walks. A thread keeps one
    /// between its searches, cleared and not given back, so that a search allocates next to
    /// nothing; a search begun inside another's callback has one of its own.
    struct Scratch_t {
        SearchRegion region;
        NodeTable<Node_t> nodes{region};
        OpenList open; // entries' slots are those of nodes
        std::vector<Fresh_t> fresh;
        std::vector<Node_t> freshNodes; // an expansion's records, never moved by a growing list
        std::vector<TerrainRecords::ColumnSpan_t> common, merged;
        std::vector<NodeKey_t> known;
        std::vector<HeightRange_t> gaps;
        std::vector<Walker_t> walkQueue;
        std::vector<HeightRange_t> walkGaps;
        std::vector<NodeKey_t> walkAround;
        Scratch_t() {
            open.reserve(4096);
            fresh.reserve(16);
            freshNodes.reserve(16);
        }
        /// Ready for the next search: the region closed (its stripes released), no node kept.
        void Clear() {
            region.Close();
            nodes.Clear();
            open.clear();
            freshNodes.clear();
        }
    };
    /// The thread's kept scratch while no other search of this kind uses it, else one of its own.
    class ScratchLease {
    public:
        ScratchLease() {
            thread_local std::unique_ptr<Scratch_t> kept;
            thread_local bool keptInUse = false;
            if (!keptInUse) {
                if (!kept)
                    kept = std::make_unique<Scratch_t>();
                scratch_ = kept.get();
                inUse_ = &keptInUse;
                keptInUse = true;
            } else {
                own_ = std::make_unique<Scratch_t>();
                scratch_ = own_.get();
            }
        }
        ~ScratchLease() {
            scratch_->Clear();
            if (inUse_)
                *inUse_ = false;
        }
        ScratchLease(const ScratchLease&) = delete;
        ScratchLease& operator=(const ScratchLease&) = delete;
        Scratch_t* operator->() const { return scratch_; }

    private:
        Scratch_t* scratch_ = nullptr;
        bool* inUse_ = nullptr;
        std::unique_ptr<Scratch_t> own_;
    };

    ScratchLease scratch_; // first: the others refer into it, and it closes the region last
    Terrain& terrain_;
    PathSearchRequest_t<RequestData, ResultKey>& q_;
    const VECTOR3<double> d_;
    const double d0_;
    const WalkerSize_t size_;
    SearchRegion& region_;
    RegionRayCast rayCast_;
    NodeKey_t startKey_{};
    NodeTable<Node_t>& nodes_;
    OpenList& open_;
    uint32_t sequence_ = 0;
    std::map<Key_t, std::vector<Candidate_t>> results_;
    std::vector<Fresh_t>& fresh_;
    std::vector<Node_t>& freshNodes_;
    std::vector<TerrainRecords::ColumnSpan_t>& common_; // expansion scratch
    std::vector<TerrainRecords::ColumnSpan_t>& merged_;
    std::vector<NodeKey_t>& knownScratch_;
    std::vector<HeightRange_t>& gaps_;
    std::vector<Walker_t>& walkQueue_; // straight walk scratch
    std::vector<HeightRange_t>& walkGaps_;
    std::vector<NodeKey_t>& walkAround_;
    std::deque<NeighbourSet> neighbourSets_; // never moved: a set stays where it was made
};

/// Finds a route for `request`: the list of world positions to walk through, the walker's start
/// excluded unless the route is that one point. Empty when the goal lies more than 128 world
/// units away (nothing locked then), when start, goal or extents are not finite or the walker has
/// no width or no height, when a footprint cell of the start lies in a chunk that is not loaded,
/// when no placement around the start has room, when no goal is reached, or when every route is
/// rejected by its validator. Moves `request.requestData` into the start node. Holds the region's block
/// stripes shared while it runs, letting them go for a moment between nodes about every
/// millisecond (see the file comment); an exception from a callback leaves with them released.
template <class RequestData, class ResultKey>
std::vector<VECTOR3<double>> GetShortestPath(Terrain& terrain, PathSearchRequest_t<RequestData, ResultKey>& request) {
    const auto finite = [](const VECTOR3<double>& v) {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    };
    if (!finite(request.start) || !finite(request.goal) || !finite(request.extents))
        return {};
    const VECTOR3<double> d = TerrainGeometry::PositionDifference(terrain, request.start, request.goal);
    if (!(d.GetLengthSquared() <= 16384.0))
        return {};
    const WalkerSize_t size = GetWalkerSize(request.extents);
    // A walker without a footprint or a height would fit everywhere, even inside the floor.
    if (size.width == 0 || size.height == 0)
        return {};
    PathSearch<RequestData, ResultKey> search(terrain, request, d, size);
    return search.Run();
}

// --- implementation ---

template <class RequestData, class ResultKey>
bool PathSearch<RequestData, ResultKey>::ReadFootprintEntries(int64_t x, int64_t z, uint32_t low, uint32_t high,
                                                              Node_t* candidate, const RegionColumn_t& first) {
    const uint32_t width = size_.width;
    if (width == 1) // the usual walker: one column, mostly without entries
        return first.entryCount == 0 || ReadColumnEntries(first, 0, 0, low, high, candidate);
    for (uint32_t i = 0; i < width; ++i)
        for (uint32_t j = 0; j < width; ++j) {
            const RegionColumn_t* column = i == 0 && j == 0 ? &first : region_.Column(x + i, z + j);
            if (column && !ReadColumnEntries(*column, i, j, low, high, candidate))
                return false;
        }
    return true;
}

template <class RequestData, class ResultKey>
bool PathSearch<RequestData, ResultKey>::ReadColumnEntries(const RegionColumn_t& column, uint32_t i, uint32_t j,
                                                           uint32_t low, uint32_t high, Node_t* candidate) {
    for (const RegionEntry_t& entry : InLevelRange(column.Entries(), low, high)) {
        if (candidate)
            for (const uint32_t flags : entry.Flags())
                AddContactSideBlocks(candidate->sideBlocks, flags, entry.low, entry.high, i, j, size_.width);
        if (!(entry.liquidMarker & 1))
            continue;
        // An id beyond the liquid table names no liquid the walker knows: it stays out.
        const uint32_t liquidId = (entry.liquidMarker >> 12) & 0xFF;
        const uint8_t rule =
            liquidId < kLiquidBlockCount && q_.liquidRule ? q_.liquidRule(GetLiquidBlock(liquidId)) : 0;
        if (!(rule & kLiquidEnter))
            return false;
        if (rule & kLiquidSwim) {
            if (candidate)
                candidate->liquidSpans.push_back({entry.low, entry.high});
        } else if (int64_t(entry.high) - int64_t(low) + 1 > int64_t(kShallowLiquid)) {
            return false;
        }
    }
    return true;
}

template <class RequestData, class ResultKey>
template <class Known>
void PathSearch<RequestData, ResultKey>::Generate(const VECTOR3<int64_t>* directions, size_t count,
                                                  const NodeKey_t& key, const Node_t& node, const Known& known) {
    using TerrainRecords::ColumnSpan_t;
    std::vector<Fresh_t>& out = fresh_;
    std::vector<NodeKey_t>& knownOut = knownScratch_;
    out.clear();
    freshNodes_.clear();
    knownOut.clear();
    const uint32_t width = size_.width;
    std::vector<ColumnSpan_t>& common = common_;
    std::vector<ColumnSpan_t>& merged = merged_;
    const double dd = d_.GetLengthSquared();
    // The kept columns of the neighbours are asked for together: read one by one, each would
    // wait for the memory in turn.
    for (size_t n = 0; n < count; ++n)
        region_.PrefetchColumn(key.x + directions[n].x, key.z + directions[n].z);
    for (size_t n = 0; n < count; ++n) {
        const int64_t dx = directions[n].x;
        const int64_t dz = directions[n].z;
        // A footprint standing on a column outside the region or of an absent chunk gives nothing.
        RegionColumn_t* target = region_.Column(key.x + dx, key.z + dz);
        if (!target)
            continue;
        // Corridor: the distance of the shifted footprint from the start-goal segment, kept with
        // the column: the four neighbours of a column ask for the same one.
        const int64_t cellY = key.y / 16;
        if (target->corridorCell != cellY) {
            const VECTOR3<double> p = FootprintPosition({key.x + dx, cellY, key.z + dz}, size_.width);
            const VECTOR3<double> v = TerrainGeometry::PositionDifference(terrain_, q_.start, p);
            const double t = dd == 0 ? 0 : v.Dot(d_) / dd;
            VECTOR3<double> off;
            if (dd == 0 || t < 0)
                off = v;
            else if (t <= 1)
                off = {t * d_.x - v.x, t * d_.y - v.y, t * d_.z - v.z};
            else
                off = {d_.x - v.x, d_.y - v.y, d_.z - v.z};
            target->corridor = off.GetLength();
            target->corridorCell = int32_t(cellY); // key.y is a 32-bit height: below 2^28 cells
        }
        const double corridor = target->corridor;
        if (corridor > kCorridorRadius)
            continue;

        // The free spans that every column of the shifted footprint shares: the first column's
        // as they are kept, then their intersection with each further column's.
        bool usable = true;
        std::span<const ColumnSpan_t> shared;
        bool copied = false;
        if (width == 1) {
            shared = InLevelRange(target->Spans(), node.floor, node.ceiling);
            usable = !shared.empty();
        } else {
            for (uint32_t i = 0; i < width && usable; ++i)
                for (uint32_t j = 0; j < width && usable; ++j) {
                    const RegionColumn_t* column =
                        i == 0 && j == 0 ? target : region_.Column(key.x + dx + i, key.z + dz + j);
                    if (!column) {
                        usable = false;
                        break;
                    }
                    const std::span<const ColumnSpan_t> spans = InLevelRange(column->Spans(), node.floor, node.ceiling);
                    if (spans.empty()) {
                        usable = false;
                        break;
                    }
                    if (i == 0 && j == 0) {
                        shared = spans;
                        continue;
                    }
                    if (!copied) {
                        common.assign(shared.begin(), shared.end());
                        copied = true;
                    }
                    const bool walkColumn = spans.size() > common.size();
                    const std::span<const ColumnSpan_t> walked = walkColumn ? spans : std::span<const ColumnSpan_t>(common);
                    const std::span<const ColumnSpan_t> other = walkColumn ? std::span<const ColumnSpan_t>(common) : spans;
                    merged.clear();
                    for (const ColumnSpan_t& w : walked)
                        for (const ColumnSpan_t& o : other)
                            if (o.high >= w.low && o.low <= w.high) {
                                merged.push_back({std::max(w.low, o.low), std::min(w.high, o.high)});
                                break;
                            }
                    common.swap(merged);
                    shared = common;
                    if (common.empty())
                        usable = false;
                }
        }
        if (!usable)
            continue;

        for (const ColumnSpan_t& s : shared) {
            const uint32_t lo = std::max(node.floor, s.low);
            const uint32_t hi = std::min(node.ceiling, s.high);
            if (lo > hi || uint64_t(hi - lo) + 1 < size_.height || !StepAllowed(key.y, s.low))
                continue;
            const NodeKey_t candidateKey{key.x + dx, int64_t(s.low), key.z + dz};
            const TerrainRecords::Cell_t cell{candidateKey.x, int64_t(s.low / 16), candidateKey.z};
            const auto stepCost = [&](RequestData& next) {
                if (!q_.stepCost)
                    return 1.0;
                return q_.stepCost(&terrain_, q_.goal, cell, size_.cells, rayCast_, region_.PhaseOf(*target),
                                   node.requestData, next);
            };
            uint32_t slot = 0;
            const EKnown knownAs = known(*target, candidateKey, slot);
            if (knownAs == EKnown::Skip)
                continue;
            if (knownAs == EKnown::TestOnly) {
                // Only whether the step is possible matters: the key has its record.
                RequestData next{};
                if (stepCost(next) == 0.0 ||
                    !ReadFootprintEntries(candidateKey.x, candidateKey.z, s.low, s.high, nullptr, *target))
                    continue;
                knownOut.push_back(candidateKey);
                continue;
            }
            // A new key's record is made where it is kept: the search proper keeps every record it
            // makes of a new key, and a record moved there afterwards would be written twice.
            const bool store = knownAs == EKnown::Store;
            if (store)
                slot = nodes_.Emplace(*target, candidateKey);
            Node_t& candidate = store ? nodes_.NodeAt(slot) : freshNodes_.emplace_back();
            const auto drop = [&] {
                if (store)
                    nodes_.RemoveLast(*target);
                else
                    freshNodes_.pop_back();
            };
            candidate.floor = s.low;
            candidate.ceiling = s.high;
            candidate.parent = key;
            const double factor = stepCost(candidate.requestData);
            const double climb = std::fabs(double(int64_t(key.y) - int64_t(s.low))) * 0.03125;
            candidate.costFactor = factor;
            candidate.weightedCost = node.weightedCost + 0.5 * factor + climb;
            candidate.walkedLength = node.walkedLength + 0.5 + climb;
            // Closed sides of models and the liquids the footprint stands in.
            // A one-cell walker on a column without entries, the usual case, reads nothing.
            const bool nothingToRead = width == 1 && target->entryCount == 0;
            if (factor == 0.0 ||
                (!nothingToRead &&
                 !ReadFootprintEntries(candidateKey.x, candidateKey.z, s.low, s.high, &candidate, *target))) {
                drop();
                continue;
            }
            // Key order by insertion from the back: the list holds a handful.
            size_t at = out.size();
            while (at > 0 && candidateKey < out[at - 1].key)
                --at;
            if (at > 0 && out[at - 1].key == candidateKey) {
                drop();
                continue;
            }
            out.push_back({candidateKey, target, slot, store ? kStored : uint32_t(freshNodes_.size() - 1), corridor});
            for (size_t i = out.size() - 1; i > at; --i) // mostly none to pass: no call for it
                std::swap(out[i], out[i - 1]);
        }
    }
}

template <class RequestData, class ResultKey>
bool PathSearch<RequestData, ResultKey>::PlaceStart() {
    const uint32_t width = size_.width;
    const uint32_t height = size_.height;
    const double startFloorValue = std::floor(32 * q_.start.y);
    if (!(std::fabs(startFloorValue) < 1e12))
        return false;
    const int64_t startFloor = int64_t(startFloorValue);
    const int64_t probeLow = std::max<int64_t>(startFloor, 0);
    const int64_t probeHigh = startFloor + int64_t(height) - 1;
    struct Placement_t {
        int64_t x, z, from, to;
    };
    std::optional<Placement_t> best;
    static constexpr int kDirections[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (const auto& direction : kDirections) {
        const double reach = q_.extents.x - 1.0 / 2048;
        const int64_t cornerX = int64_t(std::floor(2 * (q_.start.x + direction[0] * reach)));
        const int64_t cornerZ = int64_t(std::floor(2 * (q_.start.z + direction[1] * reach)));
        const int64_t originX = cornerX - (direction[0] > 0 ? int64_t(width) - 1 : 0);
        const int64_t originZ = cornerZ - (direction[1] > 0 ? int64_t(width) - 1 : 0);
        int64_t from = 0, to = 65535;
        for (uint32_t i = 0; i < width; ++i)
            for (uint32_t j = 0; j < width; ++j) {
                const RegionColumn_t* column = region_.Column(originX + i, originZ + j);
                if (!column)
                    return false;
                if (probeHigh < probeLow || probeLow > int64_t(UINT32_MAX))
                    continue;
                const std::span<const TerrainRecords::ColumnSpan_t> spans = InLevelRange(
                    column->Spans(), uint32_t(probeLow), uint32_t(std::min<int64_t>(probeHigh, UINT32_MAX)));
                if (spans.size() == 1) {
                    from = std::max<int64_t>(from, spans[0].low);
                    to = std::min<int64_t>(to, spans[0].high);
                }
            }
        const int64_t middle = startFloor + int64_t(height / 2);
        if (to - from + 1 < int64_t(height) || from > middle || middle > to)
            continue;
        if (!best || std::llabs(from - startFloor) < std::llabs(best->from - startFloor))
            best = Placement_t{originX, originZ, from, to};
    }
    if (!best)
        return false;
    startKey_ = {best->x, best->from, best->z};
    Node_t start;
    start.floor = uint32_t(best->from);
    start.ceiling = uint32_t(best->to);
    start.costFactor = 1.0;
    start.flags = Node_t::kVisited;
    start.requestData = std::move(q_.requestData);
    open_.push({0.0, sequence_++, nodes_.Insert(*region_.Column(best->x, best->z), startKey_, std::move(start))});
    return true;
}

template <class RequestData, class ResultKey>
typename PathSearch<RequestData, ResultKey>::Node_t&
PathSearch<RequestData, ResultKey>::EnsureNeighbours(const NodeKey_t& key, Node_t& node) {
    if (node.flags & Node_t::kNeighboursKnown)
        return node;
    Generate(kExpansionDirections, 4, key, node, [this](const RegionColumn_t& column, const NodeKey_t& k, uint32_t&) {
        return nodes_.Find(column, k) ? EKnown::TestOnly : EKnown::Build;
    });
    NeighbourSet& neighbours = neighbourSets_.emplace_back();
    node.neighbourSet = uint32_t(neighbourSets_.size());
    for (const Fresh_t& fresh : fresh_) {
        nodes_.Insert(*fresh.column, fresh.key, std::move(freshNodes_[fresh.node]));
        neighbours.Insert(fresh.key);
    }
    for (const NodeKey_t& neighbour : knownScratch_)
        neighbours.Insert(neighbour);
    node.flags |= Node_t::kNeighboursKnown;
    return node;
}

template <class RequestData, class ResultKey>
void PathSearch<RequestData, ResultKey>::Expand(const NodeKey_t& key, Node_t& node) {
    // A key taken into the search already changes nothing here. The node's neighbour set is
    // left to EnsureNeighbours, which makes the same set from the same kept columns once a
    // route's smoothing asks for it: few nodes ever need theirs.
    Generate(kExpansionDirections, 4, key, node,
             [this](const RegionColumn_t& column, const NodeKey_t& k, uint32_t& slot) {
                 slot = nodes_.Slot(column, k);
                 return slot == 0 ? EKnown::Store : nodes_.Visited(slot) ? EKnown::Skip : EKnown::Build;
             });
    std::vector<HeightRange_t>& gaps = gaps_;
    for (const Fresh_t& entry : fresh_) {
        const NodeKey_t& neighbour = entry.key;
        const double corridor = entry.corridor;
        // The first record of a key stays (a new key's was made in the table by the expansion);
        // the opening and the priority are those of this step.
        RegionColumn_t& column = *entry.column;
        const uint32_t slot = entry.slot;
        const Node_t& candidate = entry.node == kStored ? nodes_.NodeAt(slot) : freshNodes_[entry.node];
        if (!nodes_.Visited(slot)) {
            nodes_.SetVisited(slot);
            // The opening between the two footprints, less the sides closed on the way.
            const int64_t sx = neighbour.x - key.x, sz = neighbour.z - key.z;
            const uint8_t faced = sx < 0 ? SideLowX : sx > 0 ? SideHighX : sz < 0 ? SideLowZ : SideHighZ;
            const uint8_t back = sx > 0 ? SideLowX : sx < 0 ? SideHighX : sz > 0 ? SideLowZ : SideHighZ;
            const auto push = [&] {
                const double priority = corridor + candidate.weightedCost +
                                        DistanceToGoal(column, {neighbour.x, neighbour.y / 16, neighbour.z});
                open_.push({priority, sequence_++, slot});
            };
            if (node.sideBlocks.empty() && candidate.sideBlocks.empty()) {
                // Nothing closed on either side, the usual step: the opening is the node's span.
                if (node.floor <= node.ceiling && uint64_t(node.ceiling - node.floor) + 1 >= size_.height &&
                    StepAllowed(key.y, node.floor))
                    push();
                continue;
            }
            gaps.assign(1, {node.floor, node.ceiling});
            for (const SideBlock_t& block : node.sideBlocks)
                if (block.sides & faced)
                    SubtractSpan(gaps, block.from, block.to);
            for (const SideBlock_t& block : candidate.sideBlocks)
                if (block.sides & back)
                    SubtractSpan(gaps, block.from, block.to);
            for (auto gap = gaps.rbegin(); gap != gaps.rend(); ++gap) {
                const uint32_t lo = std::max(node.floor, gap->from);
                const uint32_t hi = std::min(node.ceiling, gap->to);
                if (lo <= hi && uint64_t(hi - lo) + 1 >= size_.height && StepAllowed(key.y, lo)) {
                    push();
                    break;
                }
            }
        }
    }
}

template <class RequestData, class ResultKey>
std::vector<VECTOR3<double>> PathSearch<RequestData, ResultKey>::Run() {
    if (!PlaceStart())
        return {};
    const uint32_t height = size_.height;
    const double expansionLimit = 2.5 * d0_ + 80;
    uint64_t missCount = 0;
    std::vector<int64_t> offsets;
    uint64_t taken = 0;
    while (!open_.empty()) {
        // Between nodes nothing points into a chunk: a writer waiting for one of the region's
        // stripes gets a turn once they have been held for a while.
        if (++taken % kNodesPerHoldCheck == 0)
            region_.Pause();
        const NodeKey_t key = nodes_.KeyAt(open_.top().slot);
        Node_t& node = nodes_.NodeAt(open_.top().slot);
        open_.pop();
        if (!open_.empty()) // the next node's records load while this one is worked on
            nodes_.Prefetch(open_.top().slot);

        // The heights at which the goal test probes the node: hovering, raised in each liquid
        // it may swim in towards the wanted altitude, and its floor.
        offsets.clear();
        if (q_.hoverHeight > 0) {
            const int64_t v = StandHeight(node.floor, node.ceiling, height, uint32_t(q_.hoverHeight), q_.altitude);
            if (v - key.y >= 16)
                offsets.push_back(v - key.y);
        }
        if (!std::isnan(q_.altitude) && q_.altitude > 0)
            for (const HeightRange_t& liquid : node.liquidSpans) {
                // A liquid range lower than the walker offers no place to probe.
                const int64_t top = std::min<int64_t>(node.ceiling, int64_t(liquid.to) + int64_t(3 * height / 4));
                if (top - int64_t(height) + 1 < int64_t(liquid.from))
                    continue;
                const int64_t v = StandHeight(liquid.from, uint32_t(top), height,
                                              uint32_t(std::max<int16_t>(q_.hoverHeight, 0)), q_.altitude);
                if (v - key.y >= 16)
                    offsets.push_back(v - key.y);
            }
        offsets.push_back(0);
        auto probe = [&](int64_t offset) { return TerrainRecords::Cell_t{key.x, (key.y + offset) / 16, key.z}; };
        RegionColumn_t* column = region_.Column(key.x, key.z);
        const double bound =
            node.walkedLength + (column ? DistanceToGoal(*column, probe(offsets[0])) : DistanceToGoal(probe(offsets[0])));
        const TerrainRecords::PhaseChunkContainer_t* phase = column ? region_.PhaseOf(*column) : nullptr;

        for (size_t n = 0; n < offsets.size(); ++n) {
            VECTOR3<double> goalCopy = q_.goal;
            Validator_t validator;
            const Key_t r = q_.goalTest(&terrain_, goalCopy, validator, probe(offsets[n]), size_.cells, rayCast_, phase,
                                        node.requestData, node.walkedLength);
            if (r == q_.noResult) {
                if (!results_.empty() && n + 1 == offsets.size())
                    ++missCount;
                continue;
            }
            auto found = results_.find(r);
            if (found != results_.end() && found->second.size() >= kRoutesPerKey)
                continue;
            missCount = 0;
            std::vector<VECTOR3<double>> route = BuildRoute(key, node, goalCopy);
            results_[r].push_back({std::move(route), std::move(validator)});
            break;
        }
        if (!results_.empty() && missCount >= q_.extraNodes)
            break;
        if (bound < expansionLimit)
            Expand(key, node);
    }

    // The greatest key first; each key's routes in the order found.
    for (auto it = results_.rbegin(); it != results_.rend(); ++it) {
        const bool smallestKey = std::next(it) == results_.rend();
        for (size_t n = 0; n < it->second.size(); ++n) {
            Candidate_t& candidate = it->second[n];
            if (!candidate.validator || candidate.validator(smallestKey && n + 1 == it->second.size()))
                return std::move(candidate.route);
        }
    }
    return {};
}

template <class RequestData, class ResultKey>
std::vector<VECTOR3<double>> PathSearch<RequestData, ResultKey>::BuildRoute(const NodeKey_t& key, Node_t& node,
                                                                            const VECTOR3<double>& goalCopy) {
    std::vector<RouteEntry_t> route;
    for (NodeKey_t k = key; !(k == startKey_); k = nodes_.At(k).parent)
        route.push_back({k, {}});
    if (route.empty())
        route.push_back({startKey_, {}});
    EnsureNeighbours(key);
    bool ordinaryGoal = NeighboursOf(node).size() >= 4;
    for (const NodeKey_t& neighbour : NeighboursOf(node))
        if (nodes_.At(neighbour).costFactor != 1.0)
            ordinaryGoal = false;
    bool goalDirect = false;
    Smooth(route, goalDirect);
    std::vector<VECTOR3<double>> points = RoutePoints(route);
    if (goalDirect && ordinaryGoal && !points.empty())
        points.back() = goalCopy;
    if (points.size() > 1)
        points.erase(points.begin());
    return points;
}

template <class RequestData, class ResultKey>
void PathSearch<RequestData, ResultKey>::Smooth(std::vector<RouteEntry_t>& route, bool& goalDirect) {
    // Each entry in turn walks as far back along the route as straight walks reach, and the
    // entries it passes over go. Done in place, without an erase per entry passed: `anchor` is
    // the entry walking, `next` the first after it still kept, and the entries done with are
    // moved down to the front as they are left.
    HeightMap_t heights;
    const size_t size = route.size();
    size_t kept = 0, anchor = 0, next = 1;
    while (next + 1 < size) {
        heights.clear();
        if (StraightWalk(route[next + 1], route[anchor], kept == 0, heights)) {
            // The segment that now ends at the anchor is the one just walked.
            route[anchor].heights = std::move(heights);
            if (kept == 0)
                goalDirect = true;
            ++next;
            continue;
        }
        if (kept != anchor)
            route[kept] = std::move(route[anchor]);
        ++kept;
        anchor = next++;
    }
    // The anchor and the entries after it, which no walk passed over.
    for (size_t i = anchor; i < size; i = i == anchor ? next : i + 1) {
        if (kept != i)
            route[kept] = std::move(route[i]);
        ++kept;
    }
    route.resize(kept);
}

template <class RequestData, class ResultKey>
bool PathSearch<RequestData, ResultKey>::StraightWalk(const RouteEntry_t& from, const RouteEntry_t& to,
                                                      bool toIsGoalEnd, HeightMap_t& heights) {
    const double sX = double(from.key.x), sZ = double(from.key.z);
    double tX = double(to.key.x), tZ = double(to.key.z);
    if (toIsGoalEnd) {
        // The goal's footprint corner, in cells.
        tX = 2 * ((q_.start.x + d_.x) - q_.extents.x);
        tZ = 2 * ((q_.start.z + d_.z) - q_.extents.z);
    }
    const double deltaX = tX - sX, deltaZ = tZ - sZ;
    const double len = std::sqrt(deltaX * deltaX + deltaZ * deltaZ);
    if (!(len >= 1))
        return false;
    const double dirX = deltaX / len, dirZ = deltaZ / len;
    const bool alongAxis = deltaX == 0 || deltaZ == 0;
    const int64_t sx = deltaX > 0 ? 1 : deltaX < 0 ? -1 : 0;
    const int64_t sz = deltaZ > 0 ? 1 : deltaZ < 0 ? -1 : 0;
    // The sides a diagonal crossing passes through (see the expansion's side bits): the taken
    // footprint's sides towards the step, the x neighbour's back and z-facing sides, the z
    // neighbour's back and x-facing sides, and the diagonal one's two back sides.
    const uint8_t towardX = sx > 0 ? SideHighX : SideLowX, backX = sx > 0 ? SideLowX : SideHighX;
    const uint8_t towardZ = sz > 0 ? SideHighZ : SideLowZ, backZ = sz > 0 ? SideLowZ : SideHighZ;
    const double diagonalReach = size_.width * 1.41421356237;

    // A first-in first-out queue in a kept list: the walks of one smoothing are many and short.
    std::vector<Walker_t>& queue = walkQueue_;
    queue.assign(1, {from.key, sX, sZ});
    std::vector<HeightRange_t>& gaps = walkGaps_;
    std::vector<NodeKey_t>& around = walkAround_;
    for (size_t head = 0; head < queue.size();) {
        const Walker_t taken = queue[head++];
        if (taken.key == to.key)
            return true;
        const double ox = taken.x - sX, oz = taken.z - sZ;
        if (ox * ox + oz * oz >= len * len)
            continue;
        // The next cell boundary along the ray, per axis.
        const double nextX = dirX > 0 ? std::floor(taken.x) + 1 : std::ceil(taken.x) - 1;
        const double nextZ = dirZ > 0 ? std::floor(taken.z) + 1 : std::ceil(taken.z) - 1;
        const double tx = dirX != 0 ? (nextX - taken.x) / dirX : 0;
        const double tz = dirZ != 0 ? (nextZ - taken.z) / dirZ : 0;
        if (tx == 0 && tz == 0)
            return false;
        bool stepX = dirX != 0 && (dirZ == 0 || std::fabs(tx) <= std::fabs(tz));
        bool stepZ = dirZ != 0 && (dirX == 0 || std::fabs(tz) <= std::fabs(tx));
        const double t = stepX ? std::fabs(tx) : std::fabs(tz);
        double px = taken.x + dirX * t, pz = taken.z + dirZ * t;
        if (stepX)
            px = nextX;
        if (stepZ)
            pz = nextZ;
        if (stepX && !stepZ && dirZ != 0 && (dirZ > 0 ? pz >= nextZ : pz <= nextZ)) {
            stepZ = true;
            pz = nextZ;
        }
        if (stepZ && !stepX && dirX != 0 && (dirX > 0 ? px >= nextX : px <= nextX)) {
            stepX = true;
            px = nextX;
        }
        const int64_t cellX = taken.key.x + (stepX ? sx : 0);
        const int64_t cellZ = taken.key.z + (stepZ ? sz : 0);

        Node_t& a = EnsureNeighbours(taken.key);
        if (alongAxis) {
            for (const NodeKey_t& neighbour : NeighboursOf(a))
                if (neighbour.x == cellX && neighbour.z == cellZ)
                    queue.push_back({neighbour, px, pz});
            continue;
        }
        if (a.costFactor != 1.0)
            continue;
        gaps.assign(1, {a.floor, a.ceiling});
        auto subtract = [&gaps](const Node_t& n, uint8_t mask) {
            for (const SideBlock_t& block : n.sideBlocks)
                if (block.sides & mask)
                    SubtractSpan(gaps, block.from, block.to);
        };
        subtract(a, towardX | towardZ);
        const double q = ((px - sX) * deltaX + (pz - sZ) * deltaZ) / len;
        // Copies: generating neighbours below may add keys to `a`'s set.
        around.assign(NeighboursOf(a).begin(), NeighboursOf(a).end());
        for (const NodeKey_t& xKey : around) {
            if (xKey.x != taken.key.x + sx || xKey.z != taken.key.z)
                continue;
            Node_t& xNode = nodes_.At(xKey);
            if (xNode.costFactor != 1.0)
                continue;
            const Node_t& x = EnsureNeighbours(xKey, xNode);
            subtract(x, backX | towardZ);
            for (const NodeKey_t& zKey : around) {
                if (zKey.x != taken.key.x || zKey.z != taken.key.z + sz)
                    continue;
                Node_t& zNode = nodes_.At(zKey);
                if (zNode.costFactor != 1.0)
                    continue;
                const Node_t& z = EnsureNeighbours(zKey, zNode);
                subtract(z, backZ | towardX);
                for (const NodeKey_t& dKey : NeighboursOf(x)) {
                    if (dKey.x != taken.key.x + sx || dKey.z != taken.key.z + sz || !NeighboursOf(z).Contains(dKey))
                        continue;
                    const Node_t& diagonal = nodes_.At(dKey);
                    if (diagonal.costFactor != 1.0)
                        continue;
                    subtract(diagonal, backX | backZ);
                    bool queued = false;
                    for (auto gap = gaps.rbegin(); gap != gaps.rend(); ++gap) {
                        const uint32_t lo = std::max({x.floor, z.floor, gap->from, diagonal.floor});
                        const uint32_t hi = std::min({x.ceiling, z.ceiling, gap->to, diagonal.ceiling});
                        if (lo > hi || uint64_t(hi - lo) + 1 < size_.height || !StepAllowed(taken.key.y, lo))
                            continue;
                        if (q_.hoverHeight >= 0) {
                            heights[std::clamp(q - diagonalReach, 0.0, len)].push_back({lo, hi});
                            heights[std::clamp(q + diagonalReach, 0.0, len)].push_back({lo, hi});
                        }
                        if (!queued) {
                            queued = true;
                            const NodeKey_t& next = stepX && !stepZ ? xKey : stepZ && !stepX ? zKey : dKey;
                            queue.push_back({next, px, pz});
                        }
                        if (dKey == to.key)
                            return true;
                    }
                }
            }
        }
    }
    return false;
}

template <class RequestData, class ResultKey>
std::vector<VECTOR3<double>>
PathSearch<RequestData, ResultKey>::RoutePoints(const std::vector<RouteEntry_t>& route) const {
    std::vector<VECTOR3<double>> points;
    const double quarter = size_.width * 0.25;
    VECTOR2<double> p0{double(startKey_.x), double(startKey_.z)};
    for (auto entry = route.rbegin(); entry != route.rend(); ++entry) {
        const VECTOR2<double> p1{double(entry->key.x), double(entry->key.z)};
        std::vector<std::pair<double, uint32_t>> states;
        if (q_.hoverHeight >= 0 && !entry->heights.empty())
            states = ProfileSegment(entry->heights, size_.height, uint32_t(q_.hoverHeight));
        if (states.empty()) {
            points.push_back({p1.x * 0.5 + quarter, double(entry->key.y) / 32, p1.y * 0.5 + quarter});
        } else {
            const double segment = std::sqrt((p1.x - p0.x) * (p1.x - p0.x) + (p1.y - p0.y) * (p1.y - p0.y));
            for (const auto& [t, y] : states) {
                const double f = segment > 0 ? t / segment : 0;
                points.push_back({(p0.x + (p1.x - p0.x) * f) * 0.5 + quarter, double(y) / 32,
                                  (p0.y + (p1.y - p0.y) * f) * 0.5 + quarter});
            }
        }
        p0 = p1;
    }
    return points;
}

} // namespace Pathfinding
