// The model-variation queue of a phase copy and its processing: the variation values of the
// models at queued cells are recomputed from the cells around them, and with them the models'
// collision boxes and the column index of the cells they cover.
#include <algorithm>
#include <cmath>

#include "core/JobManager.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/Matrix4x4f.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainRecords.h"
#include "items/Item.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainSection.h"

namespace {

using Cell_t = Terrain::Cell_t;
using ChunkKey_t = Terrain::ChunkKey_t;
using ModelDesc_t = Terrain::ModelDesc_t;
using FaceCell_t = ModelVariationSlot::FaceCell_t;
using Face_t = ModelVariationSlot::Face_t;

// Brings the selected variations and collision boxes of placed models in line with the cells
// around them. Changed cells wait in one queue per phase copy, and a change to a model that
// reaches into other chunks queues its cells there too. ProcessModelVariationQueue drains the
// queues of one chunk under the load and block stripes and hands each cell to
// ProcessModelVariationUpdate. That reads the cells touching a model through ReadFaceCell,
// evaluates the item's slots for three views and places the resulting boxes with
// GetModelTransform. A false result from a read travels back up and keeps the cell queued for a
// delayed retry.
constexpr uint32_t kColumnAnchorBit = 0x80000000u;
constexpr char kSelectType[] = "Select";

const ItemModel* ModelItemOf(const ModelDesc_t& desc) {
    if (!desc.item || desc.item->GetType() != Item::TypeModel)
        return nullptr;
    return static_cast<const ItemModel*>(desc.item.get());
}

/// What the selected variations of one view add up to.
struct ViewAccumulator {
    // One variation that refuses collision turns this off for the whole view, and no later one
    // turns it on again.
    bool collision = true;
    // Set by a box or mesh type equal to kSelectType. Such a box is not stored, so this flag is
    // the only trace it leaves.
    bool selectOnly = false;
    bool useMesh = false;
    std::string meshType;
    // A set, so that a mesh named by several slots contributes its boxes once.
    std::set<std::string> meshNames;
    std::vector<ModelDesc_t::CollisionBox_t> boxes;
    bool harvestable = true;
};

// A turn can swap which corner is the lower one, so the limits are taken again per axis. A half
// turn about y maps (0,0,0) and (1,1,2) to (0,0,0) and (-1,1,-2), which gives second (-1,0,-2) and
// first (0,1,0). Note the order: first holds the maxima, second the minima. Two corners are enough
// only because GetModelTransform turns by whole quarters.
ModelDesc_t::CollisionBox_t TransformedBox(const Matrix4x4f& m, const VECTOR3<float>& a, const VECTOR3<float>& b,
                                           const std::string& type) {
    const VECTOR3<float> p = m.TransformPoint(a), q = m.TransformPoint(b);
    ModelDesc_t::CollisionBox_t box;
    box.second = {std::min(p.x, q.x), std::min(p.y, q.y), std::min(p.z, q.z)};
    box.first = {std::max(p.x, q.x), std::max(p.y, q.y), std::max(p.z, q.z)};
    box.name = type;
    return box;
}

/// Merges one selected variation into the view being built: its boxes placed by `m`, or its
/// refusal of collision or harvesting.
void ApplyModelVariation(ViewAccumulator& view, const ModelVariation& variation, const Matrix4x4f& m) {
    if (variation.collisionEnabled) {
        for (const ModelVariation::Mesh_t& mesh : variation.meshes)
            view.meshNames.insert(mesh.Name);
        for (const ModelVariation::CollisionBox_t& box : variation.boxes) {
            if (box.Type == kSelectType)
                view.selectOnly = true;
            else
                view.boxes.push_back(TransformedBox(m, box.Start, box.End, box.Type));
        }
        // Mesh boxes are not built here, because later slots may still add mesh names. If several
        // variations ask for them, the type of the last one in slot order is used.
        if (variation.useMeshBoundingBoxes) {
            view.useMesh = true;
            view.meshType = variation.meshBoundingBoxesType;
        }
    } else {
        view.collision = false;
    }
    // Tested outside the collision branch, so a variation without collision can still refuse
    // harvesting.
    if (!variation.harvestable)
        view.harvestable = false;
}

} // namespace

// --- queueing ---

void Terrain::PhaseChunkContainer_t::AddToModelVariationQueue(const Terrain& terrain, const Cell_t& cell) {
    // Wrapping comes first so that one cell reached through different unwrapped coordinates gives
    // the same set entry and is queued once.
    const Cell_t wrapped = terrain.WrapCell(cell);
    const VECTOR2<int64_t> column = terrain.WrapCell2D(wrapped.x, wrapped.z);
    // Cells of other chunks are dropped silently, so a caller has to offer such a cell to a copy
    // of the right chunk. The height is not checked here but when the queue is drained.
    if (TerrainRecords::ChunkKeyOfWrappedColumn(column.x, column.y) != key)
        return;
    // The set mirrors the queue. A cell stays in it until its update succeeds or the cell proves
    // invalid, and adding it again in the meantime does nothing.
    if (variationQueued.insert(wrapped).second)
        variationQueue.push_back(wrapped);
}

namespace {

// Runs `step` holding the block stripe of `key` exclusively: at once when this thread holds it
// already (the edit that called) or can take it without waiting, otherwise as a job that waits
// for it.
template <class Step>
void WithBlockStripe(const SharedPointer<Terrain>& terrain, const Terrain::ChunkKey_t& key, Step step) {
    // The step may run after this function has returned. It must therefore capture by value and
    // look its chunk up again rather than keep a pointer to it.
    SharedMutex& stripe = terrain->chunkBlockMutexes[TerrainRecords::GetChunkStripe(key)];
    if (stripe.IsHeldByCurrentThread()) {
        step();
        return;
    }
    // The wait is zero because the caller may hold another chunk's stripe, as the nested use below
    // does. Two threads each waiting for the stripe the other holds would never finish.
    if (LOCK tried(stripe, 0); tried) {
        step();
        return;
    }
    JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new QueueJobLambda([terrain, key, step] {
                              LOCK wait(terrain->chunkBlockMutexes[TerrainRecords::GetChunkStripe(key)]);
                              step();
                          })));
}

} // namespace

// Queues the cell itself, then finds the models covering it and queues, in each other chunk they
// reach into, the columns they cover there. Without the second part, the copies of a model kept by
// those chunks would not learn of the change.
void Terrain::PhaseChunkContainer_t::AddToModelVariationQueueModifiedTerrain(const SharedPointer<Terrain>& terrain,
                                                                           const Cell_t& cell) {
    AddToModelVariationQueue(*terrain, cell);
    const Cell_t wrapped = terrain->WrapCell(cell);
    // Keeps the section index below in range. Sections are 128 cells high, so a height of 300
    // falls into section 2, while a negative height would become a huge index.
    if (wrapped.y < 0 || wrapped.y >= kMaxHeight)
        return;
    const VECTOR2<int64_t> column = terrain->WrapCell2D(wrapped.x, wrapped.z);
    const ChunkKey_t changedKey = TerrainRecords::ChunkKeyOfWrappedColumn(column.x, column.y);
    const ChunkContainer_t* own = sections[size_t(wrapped.y >> 7)].chunk;
    // The instance is taken from this copy's chunk, so the lookups in the steps stay within the
    // same instance. Without a chunk, the open world is used.
    const uint64_t instanceId = own ? own->instanceId : kOpenWorld;
    WithBlockStripe(terrain, changedKey, [terrain, wrapped, changedKey, instanceId]() {
        ChunkContainer_t* changed = terrain->GetChunk(changedKey, {.instanceId = instanceId});
        if (!changed)
            return;
        const LocalCell_t local = TerrainRecords::LocalCellOf(wrapped);
        // All phase copies of the changed chunk are searched, not just the one this was called on,
        // since each has its own model index.
        for (auto& [index, copy] : changed->phaseCopies) {
            const Section_t& section = copy.sections[size_t(wrapped.y >> 7)];
            const CellLookup_t value = LookupCellExact(section, local);
            if (!value.value || !(*value.value & TerrainBlock::kModelFlag))
                continue;
            auto [begin, end] = section.modelIndex.equal_range(local);
            for (auto it = begin; it != end; ++it) {
                const ModelDesc_t desc = terrain->GetModelDescForEntry(it->second, copy, wrapped);
                if (!desc.item)
                    continue;
                const TerrainModelPosition_t anchor =
                    terrain->GetModelPositionOfCell(it->second.anchor, it->second.modelIndexByte, wrapped);
                const VECTOR3<int64_t> footprint = desc.GetFootprint();
                for (int64_t i = 0; i < footprint.x; ++i)
                    for (int64_t j = 0; j < footprint.z; ++j) {
                        const VECTOR2<int64_t> at = terrain->WrapCell2D(anchor.x + i, anchor.z + j);
                        const ChunkKey_t key = TerrainRecords::ChunkKeyOfWrappedColumn(at.x, at.y);
                        // Only columns outside the changed chunk are wanted. With chunk columns 0
                        // to 127, an anchor at x 126 and a footprint 4 wide, columns 126 and 127
                        // are skipped, and 128 and 129 are queued in the next chunk at the
                        // anchor's height.
                        if (key == changedKey)
                            continue;
                        const Cell_t target{at.x, anchor.y, at.y};
                        WithBlockStripe(terrain, key, [terrain, key, target, instanceId]() {
                            ChunkContainer_t* other = terrain->GetChunk(key, {.instanceId = instanceId});
                            // A chunk that is not there has no queue to fill, so nothing is
                            // recorded for it.
                            if (!other)
                                return;
                            for (auto& [n, neighbour] : other->phaseCopies)
                                neighbour.AddToModelVariationQueue(*terrain, target);
                            terrain->QueueModelVariationJob(*other);
                        });
                    }
            }
        }
    });
}

// --- draining a chunk's queues ---

void Terrain::ProcessModelVariationQueue(const ChunkKey_t& key, uint64_t instanceId) {
    // The chunk's own load stripe is waited for, since nothing can be done without it, and it is
    // taken before any other lock here. The block stripes follow only when the set of neighbours
    // is settled.
    LOCK load(chunkLoadMutexes[TerrainRecords::GetChunkStripe(key)]);
    // Neighbours whose load stripe another job holds stay out: their cells are not read, and
    // the models that need them wait for a later run. Not waiting keeps two neighbouring jobs
    // from waiting on each other.
    std::vector<std::unique_ptr<LOCK>> neighbourLoads;
    std::vector<ChunkKey_t> held{key};
    std::vector<MutexBase*> blockStripes{&chunkBlockMutexes[TerrainRecords::GetChunkStripe(key)]};
    for (int64_t dx = -128; dx <= 128; dx += 128)
        for (int64_t dz = -128; dz <= 128; dz += 128) {
            if (dx == 0 && dz == 0)
                continue;
            // Twice the key is the chunk's first cell column, and a chunk is 128 columns wide. For
            // key.x 64 the three steps start at columns 0, 128 and 256. Wrapping the result finds
            // the neighbour across the world's edge.
            const VECTOR2<int64_t> column = WrapCell2D(2 * key.x + dx, 2 * key.y + dz);
            const ChunkKey_t neighbour = TerrainRecords::ChunkKeyOfWrappedColumn(column.x, column.y);
            auto lock = std::make_unique<LOCK>(chunkLoadMutexes[TerrainRecords::GetChunkStripe(neighbour)], 0);
            if (!*lock)
                continue;
            neighbourLoads.push_back(std::move(lock));
            held.push_back(neighbour);
            blockStripes.push_back(&chunkBlockMutexes[TerrainRecords::GetChunkStripe(neighbour)]);
        }
    // ReadFaceCell looks keys up by binary search, which needs them sorted. Wrapping can also lead
    // two steps to the same chunk, hence the removal of duplicates.
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    MULTILOCK blocks(blockStripes);

    ChunkContainer_t* chunk = GetChunk(key, {.instanceId = instanceId});
    if (!chunk)
        return;
    // While the chunk is incomplete its queues are left as they are, and the check at the end
    // schedules another run if they hold anything.
    if (chunk->state.load() == ChunkContainer_t::kStateComplete) {
        for (auto& [index, copy] : chunk->phaseCopies) {
            // One phase from each non-empty list of the copy's group stands for that list. The set
            // is used to pick the matching phase copy in the chunks that are read.
            PhaseSet_t phases;
            for (const std::vector<int64_t>& list : copy.group)
                if (!list.empty())
                    phases.insert(list.front());
            // The count is fixed before the loop. Cells put back at the end are thus not tried
            // again in this run, which would otherwise spin on a neighbour that stays unavailable.
            for (size_t n = copy.variationQueue.size(); n > 0; --n) {
                const Cell_t cell = copy.variationQueue.front();
                copy.variationQueue.pop_front();
                // Must come before the section lookup, which indexes by height. An invalid cell
                // leaves the set as well, or it could never be queued again.
                if (!IsValidCell(cell)) {
                    copy.variationQueued.erase(cell);
                    continue;
                }
                Section_t& section = copy.sections[size_t(cell.y >> 7)];
                if (ProcessModelVariationUpdate(cell, copy, section, phases, held, instanceId))
                    copy.variationQueued.erase(cell);
                else
                    copy.variationQueue.push_back(cell);
            }
        }
    }
    shapeRevision.fetch_add(1);
    bool left = false;
    for (const auto& [index, copy] : chunk->phaseCopies)
        left = left || !copy.variationQueue.empty();
    // Cleared before the retry is queued, because clearing it afterwards would wipe out a mark set
    // for that retry.
    chunk->modelVariationQueued.exchange(0);
    // Cells put back wait for a neighbour that another job held or that is not loaded: tried
    // again later, so that nothing else has to happen near them first.
    if (left)
        QueueModelVariationJob(*chunk, kVariationRetryDelayMs);
}

// --- one cell ---

bool Terrain::ReadFaceCell(FaceCell_t& face, const Cell_t& cell, const PhaseSet_t& phases,
                           std::span<const ChunkKey_t> heldKeys, uint64_t instanceId) {
    const VECTOR2<int64_t> column = WrapCell2D(cell.x, cell.z);
    const ChunkKey_t key = TerrainRecords::ChunkKeyOfWrappedColumn(column.x, column.y);
    // False means "cannot be known now", not "empty". Only chunks in heldKeys may be read, as
    // their stripes are what protects the access, and the caller keeps the cell queued.
    if (!std::binary_search(heldKeys.begin(), heldKeys.end(), key))
        return false;
    BlockDataType value = TerrainBlock::kAir;
    const Section_t* section = nullptr;
    // Below the floor a fixed value applies, and at or above kMaxHeight the cell counts as air.
    // Neither case needs a loaded chunk, though the column's key must still be among the held
    // ones.
    if (cell.y < 0) {
        value = BelowFloorValue();
    } else if (cell.y < kMaxHeight) {
        // The block stripes of the held chunks are taken: read without a further lock.
        ChunkContainer_t* chunk = GetChunk(key, {.requireComplete = true, .instanceId = instanceId});
        PhaseChunkContainer_t* copy = chunk ? chunk->GetPhaseCopy(phases) : nullptr;
        if (!copy)
            return false;
        section = &copy->sections[size_t(cell.y >> 7)];
        const CellLookup_t found = LookupCellExact(*section,
                                                                   TerrainRecords::LocalCellOf({column.x, cell.y, column.y}));
        if (!found.value)
            return false;
        value = *found.value;
    }
    if (section && (value & TerrainBlock::kModelFlag)) {
        const Cell_t wrapped{column.x, cell.y, column.y};
        uint32_t models = 0;
        auto [begin, end] = section->modelIndex.equal_range(TerrainRecords::LocalCellOf(wrapped));
        for (auto it = begin; it != end; ++it) {
            // Entries with the top bit of the anchor set are passed over before the anchor is
            // decoded as a model position.
            if (it->second.anchor & kColumnAnchorBit)
                continue;
            const TerrainModelPosition_t position =
                GetModelPositionOfCell(it->second.anchor, it->second.modelIndexByte, wrapped);
            auto model = section->copy->modelsSnapshot.find(position);
            if (model == section->copy->modelsSnapshot.end() || !model->second.model)
                continue;
            const ItemModel* item = ModelItemOf(model->second);
            if (!item)
                continue;
            ++models;
            face.kind = 3;
            face.x = position.x;
            face.y = position.y;
            face.z = position.z;
            face.name = item->modelType;
        }
        // With two or more models in one cell no single name or position would be right, so the
        // face goes back to its default and the read still succeeds. With none resolved, the cell
        // is classed by its block kind below.
        if (models > 1)
            face = FaceCell_t{};
        if (models > 0)
            return true;
    }
    const uint32_t kind = TerrainBlock::GetKind(value);
    face = FaceCell_t{};
    face.kind = kind == TerrainBlock::KindSolid                                       ? 1
                : (kind == TerrainBlock::KindAir || kind == TerrainBlock::KindSpecial) ? 2
                                                                                       : 0;
    return true;
}

// Builds the matrix from model space to the model's place: the pivot goes to the origin, then the
// quarter turns are applied, then the shift. The turn must come between the two translations, or
// the model would swing around the wrong point. desc.model must not be null; the caller here
// checks that first.
Matrix4x4f TerrainRecords::GetModelTransform(const ModelDesc_t& desc) {
    const VoxelModel_t& model = *desc.model;
    const uint32_t r = uint32_t(desc.state & 3);
    const VECTOR3<double>& o = model.Offset;
    // The extents become whole cells, two to a unit, and c / 2 is that size in units. With
    // Extents.x 0.6, c is 3, so an Offset.x of 0.5 becomes 1.5 - 0.5 = 1.0 after a half turn.
    // Rounding up keeps the turned model aligned to the cells it occupies.
    const double c = std::ceil(4 * model.Extents.x), d = std::ceil(4 * model.Extents.z);
    VECTOR3<double> shift = r == 0   ? o
                            : r == 1 ? VECTOR3<double>{o.z, o.y, o.x}
                            : r == 2 ? VECTOR3<double>{c / 2 - o.x, o.y, d / 2 - o.z}
                                     : VECTOR3<double>{d / 2 - o.z, o.y, c / 2 - o.x};
    // These quarter-unit shifts are added after the offset was turned, so they run along the
    // terrain's axes whatever the rotation.
    if (desc.state & (1ull << 37))
        shift.x += 0.25;
    if (desc.state & (1ull << 38))
        shift.z += 0.25;
    const Matrix4x4f toPivot = Matrix4x4f::Translation({float(-model.Pivot.x), float(-model.Pivot.y), float(-model.Pivot.z)});
    const Matrix4x4f turn = Matrix4x4f::RotationY(r);
    const Matrix4x4f place = Matrix4x4f::Translation({float(shift.x), float(shift.y), float(shift.z)});
    return Matrix4x4f::Multiply(place, Matrix4x4f::Multiply(turn, toPivot));
}

// Recomputes each model indexed at the cell. True means the cell is finished, also when there is
// no model to update; false means a surrounding cell could not be read and the whole cell must be
// tried again.
bool Terrain::ProcessModelVariationUpdate(const Cell_t& cell, PhaseChunkContainer_t& copy, Section_t& section,
                                          const PhaseSet_t& phases, std::span<const ChunkKey_t> heldKeys,
                                          uint64_t instanceId) {
    const LocalCell_t local = TerrainRecords::LocalCellOf(cell);
    std::vector<ModelIndexEntry_t> entries;
    auto [begin, end] = section.modelIndex.equal_range(local);
    for (auto it = begin; it != end; ++it)
        if (!(it->second.anchor & kColumnAnchorBit))
            entries.push_back(it->second);
    if (entries.empty())
        return true;

    std::vector<ColumnModel_t> updated;
    for (const ModelIndexEntry_t& entry : entries) {
        const TerrainModelPosition_t position = GetModelPositionOfCell(entry.anchor, entry.modelIndexByte, cell);
        auto found = copy.modelsSnapshot.find(position);
        if (found == copy.modelsSnapshot.end() || !found->second.model)
            continue;
        ModelDesc_t& desc = found->second;
        const ItemModel* item = ModelItemOf(desc);
        if (!item)
            continue;

        const uint32_t r = uint32_t(desc.state & 3);
        const VECTOR3<int64_t> e = desc.GetFootprint();
        const Cell_t size = TerrainRecords::GetModelCellBox(desc.model->Extents, false);
        ModelVariationSlot::Context_t context;
        context.extentX = size.x;
        context.extentY = size.y;
        context.extentZ = size.z;
        const Cell_t o{position.x, position.y, position.z};
        // These tables translate terrain sides into the model's own sides by rotation. At r = 1
        // the cells at low x are the model's Front and those at high x its Back, so the slots see
        // the same faces however the model is turned.
        Face_t* const sideLow[4] = {&context.Left, &context.Front, &context.Right, &context.Back};
        Face_t* const sideHigh[4] = {&context.Right, &context.Back, &context.Left, &context.Front};
        Face_t* const endLow[4] = {&context.Front, &context.Right, &context.Back, &context.Left};
        Face_t* const endHigh[4] = {&context.Back, &context.Left, &context.Front, &context.Right};
        // Mirroring makes the keys count in the model's direction. At r = 1 with e.z = 3, the cell
        // at z 0 is filed under 2 and the one at z 2 under 0. Heights are not mirrored, as models
        // turn only about the vertical axis.
        const bool mirrorX = r >= 2, mirrorZ = r == 1 || r == 2;
        auto keyX = [&](int64_t x) { return mirrorX ? e.x - 1 - x : x; };
        auto keyZ = [&](int64_t z) { return mirrorZ ? e.z - 1 - z : z; };
        auto read = [&](Face_t& faceMap, ModelVariationSlot::FaceKey_t key, const Cell_t& at) {
            return ReadFaceCell(faceMap[key], at, phases, heldKeys, instanceId);
        };
        // Reads the layer of cells just outside the footprint, without edges or corners. The faces
        // go into a local context, so a failed read returns before anything of this model has been
        // changed.
        for (int64_t y = 0; y < e.y; ++y)
            for (int64_t z = 0; z < e.z; ++z)
                if (!read(*sideLow[r], {keyZ(z), y}, {o.x - 1, o.y + y, o.z + z}) ||
                    !read(*sideHigh[r], {keyZ(z), y}, {o.x + e.x, o.y + y, o.z + z}))
                    return false;
        for (int64_t x = 0; x < e.x; ++x)
            for (int64_t z = 0; z < e.z; ++z)
                if (!read(context.Bottom, {keyX(x), keyZ(z)}, {o.x + x, o.y - 1, o.z + z}) ||
                    !read(context.Top, {keyX(x), keyZ(z)}, {o.x + x, o.y + e.y, o.z + z}))
                    return false;
        for (int64_t x = 0; x < e.x; ++x)
            for (int64_t y = 0; y < e.y; ++y)
                if (!read(*endLow[r], {keyX(x), y}, {o.x + x, o.y + y, o.z - 1}) ||
                    !read(*endHigh[r], {keyX(x), y}, {o.x + x, o.y + y, o.z + e.z}))
                    return false;

        // The state packs several fields. A state of 0x2D, for example, gives rotation 1, active
        // 1, facing 1, placement 2 and growth 0.
        context.active = uint8_t((desc.state >> 2) & 1);
        context.facing = uint8_t((desc.state >> 3) & 1);
        context.placement = uint8_t((desc.state >> 4) & 7);
        context.growth = uint8_t((desc.state >> 8) & 0xFF);
        context.quest = 0;
        // The modulo brings the ten stored bits into the item's range: 1000 with three states
        // gives 1. A count of zero is caught first, as it would divide by zero.
        context.randomState = item->randomStateCount ? ((desc.state >> 22) & 0x3FF) % item->randomStateCount : 0;
        std::array<ModelVariationSlot::Context_t, 3> views{context, context, context};
        views[ModelDesc_t::kViewToggled].active ^= 1;
        views[ModelDesc_t::kViewQuest].quest = 1;

        // Slot values lie end to end: slots of 3 and 2 bits start at 0 and 3, and the next at 5. A
        // slot without a Value keeps its stored bits but still advances the offset. The reading
        // loop below must step the same way.
        uint64_t offset = 0;
        for (const ModelVariationSlot& slot : item->variationSlots) {
            if (slot.Value)
                for (size_t i = 0; i < 3; ++i)
                    slot.SetBits(desc.variations[i], offset, slot.Value->Evaluate(&views[i]));
            offset += slot.Bits;
        }

        const Matrix4x4f m = GetModelTransform(desc);
        for (size_t i = 0; i < 3; ++i) {
            // Reset before the two skips, so a view that does not apply to this model ends without
            // boxes or custom collision and harvestable, rather than with results of an earlier
            // run.
            desc.customCollision[i] = false;
            desc.collisionBoxes[i].clear();
            desc.harvestable[i] = true;
            if (i == ModelDesc_t::kViewToggled && item->activationFlags == 0)
                continue;
            if (i == ModelDesc_t::kViewQuest && (!desc.questInfo || desc.questInfo->empty()))
                continue;
            ViewAccumulator view;
            offset = 0;
            for (const ModelVariationSlot& slot : item->variationSlots) {
                auto variation = slot.variations.find(slot.GetBits(desc.variations[i], offset));
                offset += slot.Bits;
                // A stored value that has no variation in the slot contributes nothing to the
                // view.
                if (variation != slot.variations.end())
                    ApplyModelVariation(view, variation->second, m);
            }
            if (view.useMesh) {
                if (view.meshType == kSelectType) {
                    view.selectOnly = true;
                } else {
                    for (const std::string& name : view.meshNames) {
                        auto part = desc.model->NamedParts.find(name);
                        if (part == desc.model->NamedParts.end())
                            continue;
                        // Box corners are whole 1/128 units and the maximum is inclusive, hence
                        // the added one: a box from 0 to 127 spans 0 to 1.0.
                        for (const auto& [id, boxes] : part->second.boxes)
                            for (const VoxelModel_t::Box_t& b : boxes)
                                view.boxes.push_back(TransformedBox(
                                    m, {float(b.min.x) / 128, float(b.min.y) / 128, float(b.min.z) / 128},
                                    {float(b.max.x + 1) / 128, float(b.max.y + 1) / 128, float(b.max.z + 1) / 128},
                                    view.meshType));
                    }
                }
            }
            // Distinguishes an empty box list that is meant from one that merely says nothing. The
            // flag stays false only if there are no boxes, collision was not refused and no Select
            // type occurred.
            desc.customCollision[i] = !(view.boxes.empty() && view.collision && !view.selectOnly);
            // One refusal outweighs the boxes that other slots supplied.
            if (!view.collision)
                view.boxes.clear();
            desc.collisionBoxes[i] = std::move(view.boxes);
            desc.harvestable[i] = view.harvestable;
        }
        // Holds a pointer into modelsSnapshot, to be used only within this call.
        updated.push_back({&desc, o});
    }

    // The column levels are updated once, after all models of the cell, from their new boxes. If
    // the cell has no value, this step is skipped and the cell still counts as done.
    const CellLookup_t value = LookupCellExact(section, local);
    if (value.value)
        copy.UpdateColumnLevels(*this, uint16_t(local.x), uint16_t(cell.y), uint16_t(local.z), *value.value, updated);
    return true;
}
