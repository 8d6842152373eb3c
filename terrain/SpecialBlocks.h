#pragma once
// Special blocks: small rules attached to cells of a terrain that watch their cell and react when
// it changes (a tree's logs and the leaves they hold). The terrain keeps them in one map by
// (cell, instance id) under its specialBlocksMutex; the world tick gives the rules of its active
// cells a tick, and new rules reach a cell through one insertion protocol that lets the rules
// already there react (used by the world tick and by chunk initialisation alike).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/FunctionRef.h"
#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "terrain/TerrainRecords.h"

class Terrain;

namespace TerrainRecords {

/// The rules of one cell, in insertion order.
using SpecialBlockList_t = std::vector<std::unique_ptr<SpecialBlock_t>>;
/// A key of the terrain's special-block map: the cell and the terrain instance id.
using SpecialBlockKey_t = VECTOR2<Cell_t, uint64_t>;
/// New rules for cells, in the order they are to be inserted.
using SpecialBlockWork_t = std::vector<std::pair<Cell_t, std::unique_ptr<SpecialBlock_t>>>;

/// What an insertion or a tick of a rule asks for: new rules for other cells and a code
/// (SpecialBlock_t::kInsert..., SpecialBlock_t::kTick...).
struct SpecialBlockResult {
    SpecialBlockWork_t work;
    int code = 0;
};

/// A rule attached to a cell. Owned by the terrain's special-block map (or by a work list on its
/// way there); every call runs under the terrain's specialBlocksMutex.
class SpecialBlock_t {
public:
    /// Kinds (GetType).
    static constexpr int kLeaves = 0;
    static constexpr int kRemoveLogNotice = 1;
    static constexpr int kLog = 2;
    /// Codes of OnInsert: the new rule is dropped, or appended to the cell's list.
    static constexpr int kInsertDrop = 0;
    static constexpr int kInsertKeep = 1;
    /// Codes of DoTick: nothing; the cell stays active for the next tick; the rule goes away.
    static constexpr int kTickNothing = 0;
    static constexpr int kTickKeepActive = 1;
    static constexpr int kTickRemove = 2;

    virtual ~SpecialBlock_t() = default;
    /// The kind of the rule.
    virtual int GetType() const = 0;
    /// Called before the rule joins the rules already at `cell` (`list`), which it may change.
    virtual SpecialBlockResult OnInsert(const Cell_t& cell, SpecialBlockList_t& list) = 0;
    /// The rule's world tick: `value` holds the cell's current value and may be changed.
    virtual SpecialBlockResult DoTick(const SharedPointer<Terrain>& terrain, const SpecialBlockKey_t& key,
                                      uint64_t random, uint64_t worldTick, uint64_t lastWorldTick,
                                      uint32_t& value) = 0;
};

/// A tree's log cell: the leaf cells it holds and the value the log had when the tree was made.
class SpecialBlockTreeLog final : public SpecialBlock_t {
public:
    SpecialBlockTreeLog(std::vector<Cell_t> leaves, uint32_t logValue) : leaves(std::move(leaves)), logValue(logValue) {}
    int GetType() const override { return kLog; }
    /// Replaces a log already at the cell; the replaced log's leaves are told it is gone.
    SpecialBlockResult OnInsert(const Cell_t& cell, SpecialBlockList_t& list) override;
    /// A log whose cell no longer holds the log value tells its leaves and goes away.
    SpecialBlockResult DoTick(const SharedPointer<Terrain>& terrain, const SpecialBlockKey_t& key, uint64_t random,
                              uint64_t worldTick, uint64_t lastWorldTick, uint32_t& value) override;

    std::vector<Cell_t> leaves;
    uint32_t logValue = 0;
};

/// A tree's leaf cell: the log cells that hold it and the value of the leaves when the tree was
/// made. Leaves no log holds decay at random (kLeafDecayChance per world tick).
class SpecialBlockTreeLeaves final : public SpecialBlock_t {
public:
    static constexpr double kLeafDecayChance = 0.125;
    SpecialBlockTreeLeaves(std::vector<Cell_t> logs, uint32_t leavesValue) : logs(std::move(logs)), leavesValue(leavesValue) {}
    int GetType() const override { return kLeaves; }
    /// Consumes notices of gone logs waiting at the cell; joins its logs to leaves already there.
    SpecialBlockResult OnInsert(const Cell_t& cell, SpecialBlockList_t& list) override;
    SpecialBlockResult DoTick(const SharedPointer<Terrain>& terrain, const SpecialBlockKey_t& key, uint64_t random,
                              uint64_t worldTick, uint64_t lastWorldTick, uint32_t& value) override;

    std::vector<Cell_t> logs;
    uint32_t leavesValue = 0;
};

/// The notice, for the leaves at the cell where it is inserted, that the log at `logCell` is gone.
/// It waits in the cell's list when no leaves are there yet.
class SpecialBlockTreeLeavesRemoveLog final : public SpecialBlock_t {
public:
    explicit SpecialBlockTreeLeavesRemoveLog(const Cell_t& logCell) : logCell(logCell) {}
    int GetType() const override { return kRemoveLogNotice; }
    SpecialBlockResult OnInsert(const Cell_t& cell, SpecialBlockList_t& list) override;
    SpecialBlockResult DoTick(const SharedPointer<Terrain>&, const SpecialBlockKey_t&, uint64_t, uint64_t, uint64_t,
                              uint32_t&) override {
        return {};
    }

    Cell_t logCell;
};

/// What the special-block steps of one chunk's world tick share (terrain/WorldTick.h makes it
/// from the chunk's pass).
struct SpecialBlockTick_t {
    uint64_t instanceId = kOpenWorld;
    uint64_t random = 0;        // the tick's random value
    uint64_t worldTick = 0;     // the terrain's world tick count
    uint64_t lastWorldTick = 0; // the chunk's
    /// Queues a new value for a cell of every phase copy of the chunk (the world tick's block
    /// update queue); called under the special-block lock, so it takes no terrain lock.
    FunctionRef<void(const Cell_t& cell, uint32_t value)> queueUpdate;
};

} // namespace TerrainRecords

namespace SpecialBlocks {

/// The most work items one world tick inserts (together with what earlier ticks carried over);
/// the rest waits for the next tick.
inline constexpr size_t kInsertionsPerTick = 4096;

/// Inserts the rules of `work` at their cells of instance `instanceId`, in order, each through
/// its OnInsert, appending the new work the insertions produce; `activated` (when given) receives
/// every cell that got an item. At most `budget` items are inserted: the rest is carried in the
/// terrain's backlog for the next world tick, with one WARNING; its cells are activated when it
/// is inserted only when `activated` was given (a generated chunk's hand-over activates none). A
/// cell whose list ends empty is
/// dropped from the map. Returns the number inserted. Takes specialBlocksMutex.
size_t InsertSpecialBlocks(Terrain& terrain, TerrainRecords::SpecialBlockWork_t work, uint64_t instanceId,
                           std::set<TerrainRecords::Cell_t>* activated, size_t budget);

/// Once per world tick, after its chunks: inserts the backlog that earlier insertions left, in
/// order, with what is left of the budget of tick `worldTick`, then queues the activation of the
/// cells that got work. Takes specialBlocksMutex.
void DrainBacklog(Terrain& terrain, uint64_t worldTick);

/// The special-block step of the world tick for the active cell `cell`, whose value the tick read
/// as `value`: each rule of the cell ticks against that value, changed values are queued through
/// `tick.queueUpdate`, the rules' new work is inserted (within the tick's budget, behind any
/// backlog) and its cells are activated by a job. True when a rule asks to keep the cell active.
/// The caller steps a cell once per chunk pass (WorldTick::RunSpecialBlockStep). Takes
/// specialBlocksMutex (waiting); the caller may hold the chunk's block stripes.
bool DoSpecialBlockStep(Terrain& terrain, const TerrainRecords::SpecialBlockTick_t& tick,
                        const TerrainRecords::Cell_t& cell, uint32_t value);

/// Puts a valid cell into the active set of its section in every phase copy of its chunk (the
/// chunk loaded or generated first). False for an invalid cell. Takes the chunk's block stripe;
/// the caller holds no stripe of this terrain.
bool ActivateCell(Terrain& terrain, const TerrainRecords::Cell_t& cell, uint64_t instanceId);

/// Drops the rules of the cells of chunk `key` (world units) in instance `instanceId`, with the
/// backlog's items for those cells, when the chunk is unloaded: only a loaded chunk's world tick
/// reads its cells' rules, and the chunk's generation hands them over anew when it is loaded
/// again, so kept they would only pile up with every chunk and every run a terrain ever loaded.
/// Returns how many cells lost their rules. Takes specialBlocksMutex; the caller may hold the
/// chunk's stripes.
size_t DropChunkBlocks(Terrain& terrain, const TerrainRecords::ChunkKey_t& key, uint64_t instanceId);

/// The number of cells with rules, and of work items waiting for a later tick (tests, logs).
size_t CountCells(Terrain& terrain);
size_t CountBacklog(Terrain& terrain);

} // namespace SpecialBlocks
