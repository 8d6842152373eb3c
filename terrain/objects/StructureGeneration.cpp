// Writing a placed structure: its blocks, replacements, ore, covers, foundations, terrain effects,
// models with their loot and plants, into one generation buffer or into a sparse block map.
#include <algorithm>
#include <atomic>
#include <random>

#include "core/Host.h"
#include "core/Random.h"
#include "items/BlockTables.h"
#include "items/InventoryItem.h"
#include "items/Item.h"
#include "terrain/BlockData.h"
#include "terrain/objects/StructureLootHost.h"
#include "terrain/objects/TerrainEffectTypeHost.h"
#include "terrain/objects/TerrainObjectStructure.h"
#include "terrain/planet/Biome.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainModel.h"
#include "terrain/VoxelModel.h"

namespace {

using LocalCell_t = TerrainRecords::LocalCell_t;

/// Every cell a structure writes carries this mark.
constexpr uint32_t kStructureMark = TerrainBlock::kStickyFlag;
// As a structure block value this means the cell keeps the block it already has: Generate adds
// just the mark to it, and GenerateSparse writes nothing. Its top three bits are 7, so KindOf
// never takes it for air or for a real block.
constexpr uint32_t kKeepCell = 0xFFFFFFFF;
// Set on the flags of each model that Generate or GenerateSparse places, whatever the stored flags
// hold.
constexpr uint64_t kModelPlacedFlag = 0x20000;
// Tells a plant from a model among the stored entries; it is tested only on entries whose item id
// is 0.
constexpr uint64_t kPlantFlag = 0x10000;
// Read from the stored flags of a model and handed on by Generate as two of the arguments of
// PlaceGeneratedModels.
constexpr uint64_t kReplaceableModel = uint64_t(1) << 33;

/// Numbers the effects of sparse generation across the process.
std::atomic<uint64_t> g_sparseEffectIds{0};

// The kind sits in the top three bits: 0x20000005 >> 29 is 1, a solid block. BlockItemOf maps
// kinds 1 to 5 to items, and cover and ore placement branch on the same number.
uint32_t KindOf(uint32_t value) { return value >> 29; }

/// The item of a block value: by its low 10 bits for solid blocks, 5 for liquids and covers,
/// 8 for the transparent kinds.
const Item* BlockItemOf(uint32_t value) {
    switch (KindOf(value)) {
    case 1: return reinterpret_cast<const Item*>(GetSolidBlock(value & 0x3FF));
    case 2: return reinterpret_cast<const Item*>(GetLiquidBlock(value & 31));
    case 3: return reinterpret_cast<const Item*>(GetTransparentBlock(value & 0xFF));
    case 4: return reinterpret_cast<const Item*>(GetSemiTransparentBlock(value & 0xFF));
    case 5: return reinterpret_cast<const Item*>(GetCoverBlock(value & 31));
    // Kinds 0, 6 and 7 have no item, so callers must test for null. kKeepCell falls here as well.
    default: return nullptr;
    }
}

/// The cell with the ore byte in bits 13-20, when it is a solid block that can hold ore.
uint32_t WithOre(uint32_t cell, uint8_t ore) {
    // Liquids, covers and the transparent kinds come back unchanged, so callers can pass whatever
    // they are about to write.
    if (KindOf(cell) != 1) return cell;
    const ItemBlockSolid* block = GetSolidBlock(cell & 0x3FF);
    if (block == nullptr || !block->canContainOre) return cell;
    // The old byte is cleared first, or the bits of two ores would mix. Ore 3 becomes 3 << 13 =
    // 0x6000, and the block id and the mark lie outside the byte and stay as they were.
    return (cell & ~(uint32_t(0xFF) << 13)) | (uint32_t(ore) << 13);
}

VECTOR3<int64_t> Add(const VECTOR3<int64_t>& a, const VECTOR3<int64_t>& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// A chunk is 128 cells along each axis, so the valid local coordinates are 0 to 127.
bool InChunk(int64_t v) { return v >= 0 && v <= 127; }
// Narrows without a check: -1 would turn into 255. Callers test with InChunk or an equal bound
// first.
LocalCell_t Local(int64_t x, int64_t y, int64_t z) { return {uint8_t(x), uint8_t(y), uint8_t(z)}; }

/// The unit vector of a face value (-x, +x, -y, +y, -z, +z; 6 and 7 none) turned by r.
VECTOR3<double> FaceVector(uint32_t face, uint32_t r) {
    if (face > 5) return {0, 0, 0};
    const VECTOR3<int64_t> u = DirectionVector(RotateDirection(FaceToDirection(face), r));
    return {double(u.x), double(u.y), double(u.z)};
}

/// The item-roll word of a loot stack: a level and a bonus tier from the model's engine.
uint16_t RollItemWord(std::mt19937_64& engine, uint32_t lowest, uint32_t highest) {
    // A highest level below the lowest is raised to it, so the range never runs backwards: 10 and
    // 4 give 10. Level is drawn before tier, and swapping the two draws would change the loot of
    // every seed.
    const uint64_t level = UniformIntInRange(engine, lowest, std::max(lowest, highest));
    const uint8_t tier = RollBonusTier(double(engine()) * 0x1p-64, 0);
    // Level 50 is written as bit 12 with the level field left at 0. Other levels are stored less
    // one from bit 6 up: level 7 with tier 2 gives (6 << 6) | 2 = 0x182.
    if (level == 50) return uint16_t((tier & 7) | 0x1000);
    return uint16_t((tier & 7) | (((level - 1) & 0x3F) << 6));
}

/// The model's engine, seeded by the target cell.
std::mt19937_64 ModelEngine(const VECTOR3<int64_t>& cell) {
    // The seed sequence works on 32-bit words, so each coordinate goes in as its high and low
    // half; negative coordinates pass through their unsigned form. Equal cells give equal engines,
    // so repeated generation of a model draws the same numbers.
    std::seed_seq sequence{uint32_t(uint64_t(cell.x) >> 32), uint32_t(cell.x), uint32_t(uint64_t(cell.y) >> 32),
                           uint32_t(cell.y), uint32_t(uint64_t(cell.z) >> 32), uint32_t(cell.z)};
    return std::mt19937_64(sequence);
}

/// The model's loot: each entry of its loot list rolled into a free slot chosen by the engine;
/// empty when no slot received an item.
std::vector<InventoryItem_t> RollModelLoot(const ItemModel& item, std::mt19937_64& engine, uint32_t lowest,
                                           uint32_t highest) {
    std::vector<InventoryItem_t> loot;
    if (item.storageSlotCount == 0 || !item.storageLoot) return loot;
    // Holds the indices of the slots still empty. Its last element is the one taken out, which
    // keeps removal cheap and prevents two entries from landing in the same slot.
    std::vector<uint16_t> free(item.storageSlotCount);
    for (uint16_t i = 0; i < item.storageSlotCount; ++i) free[i] = i;
    loot.resize(item.storageSlotCount);
    StructureLootHost& host = Host<StructureLootHost>::Get();
    bool any = false;
    // Captures the engine by reference, so item rolls made inside GenerateLoot advance the same
    // sequence that later picks the slots and seeds the next entries.
    const auto itemRoll = [&] { return RollItemWord(engine, lowest, highest); };
    const size_t entries = host.CountEntries(*item.storageLoot);
    // Ends early once the slots run out; the check also keeps free.size() - 1 below from wrapping
    // around at zero.
    for (size_t entry = 0; entry < entries && !free.empty(); ++entry) {
        uint64_t seed = engine();
        // The host is never handed a seed of 0; a drawn 0 is replaced by 1.
        if (seed == 0) seed = 1;
        InventoryItem_t stack;
        // An entry that yields nothing takes no slot, but the engine draw for its seed is already
        // spent.
        if (!host.GenerateLoot(*item.storageLoot, entry, seed, lowest, highest, itemRoll, stack)) continue;
        const size_t pick = size_t(UniformIntInRange(engine, 0, free.size() - 1));
        // The chosen index is swapped to the end, used and dropped. With {0, 1, 2, 3} and pick 1
        // the list becomes {0, 3, 2, 1}, slot 1 receives the stack and {0, 3, 2} remains.
        std::swap(free[pick], free.back());
        loot[free.back()] = std::move(stack);
        free.pop_back();
        any = true;
    }
    // Turns a full-size list of blank stacks into an empty one, so callers can tell a model
    // without loot by the size alone.
    if (!any) loot.clear();
    return loot;
}

} // namespace

namespace {

/// The structure rectangle [x0, x1) x [z0, z1) whose columns land in the target columns
/// [ax0, ax1) x [az0, az1) for a base at (bx, bz) and rotation r.
struct Rect_t {
    // Not clipped to the structure: the bounds may be negative or exceed its size, and users
    // intersect them with their own ranges.
    int64_t x0, x1, z0, z1;
};
Rect_t AreaInStructure(const VECTOR3<int64_t>& size, int64_t bx, int64_t bz, uint32_t r, int64_t ax0, int64_t ax1,
                       int64_t az0, int64_t az1) {
    const VECTOR3<int64_t> rotated = RotatedExtent(size, r);
    // The turn that undoes r: 1 gives 3, 3 gives 1, and 0 stays 0 thanks to the mask.
    const uint32_t back = (4 - r) & 3;
    // Two opposite corner columns are turned back into structure space. A quarter turn can swap
    // which of them is lower, hence the min and max below.
    const VECTOR3<int64_t> a = RotatePosition({ax0 - bx, 0, az0 - bz}, rotated, back);
    // The upper bound is exclusive, so the last column inside is turned, and 1 is added again
    // after the max. Without a turn, base 100 and target [0, 128) give corners -100 and 27, so the
    // range is [-100, 28).
    const VECTOR3<int64_t> b = RotatePosition({ax1 - 1 - bx, 0, az1 - 1 - bz}, rotated, back);
    return {std::min(a.x, b.x), std::max(a.x, b.x) + 1, std::min(a.z, b.z), std::max(a.z, b.z) + 1};
}

/// The steps 0 <= i < extent with position + i in [lo, hi).
std::pair<int64_t, int64_t> Steps(int64_t position, int64_t extent, int64_t lo, int64_t hi) {
    // Position 10 with extent 8 against [12, 15) gives the steps [2, 5), that is 12, 13 and 14.
    // Without overlap the first number is not below the second, and a loop over them does not run.
    return {std::max<int64_t>(0, lo - position), std::min<int64_t>(extent, hi - position)};
}

/// Calls `fill(x, z, level, value)` for each column under a foundation element inside `visible`
/// that `inside(x, z)` takes: filled up to below `level` with the element's value, else with the
/// structure's own block of that cell (marked); a column under no block or a kept cell is skipped.
template <class BlockAt, class Inside, class Fill>
void ForEachFoundationColumn(const std::map<std::string, StructureElement>& foundations, const VECTOR3<int64_t>& size,
                             const VECTOR3<int64_t>& base, uint32_t r, const Rect_t& visible, BlockAt&& blockAt,
                             Inside&& inside, Fill&& fill) {
    for (const auto& [name, e] : foundations) {
        const auto [i0, i1] = Steps(e.position.x, e.extent.x, visible.x0, visible.x1);
        const auto [j0, j1] = Steps(e.position.z, e.extent.z, visible.z0, visible.z1);
        for (int64_t i = i0; i < i1; ++i)
            for (int64_t j = j0; j < j1; ++j) {
                // The element's lowest layer is sampled: its y selects the structure's own block
                // and also sets the level below which filling ends.
                const VECTOR3<int64_t> s{e.position.x + i, e.position.y, e.position.z + j};
                const VECTOR3<int64_t> p = RotatePosition(s, size, r);
                const int64_t x = base.x + p.x, z = base.z + p.z;
                // The test is made on the turned target column, since the caller may refuse more
                // than the rectangle does, such as columns without a known height.
                if (!inside(x, z)) continue;
                uint32_t value = e.value;
                // A stored value of 0 means that the foundation continues the structure's own
                // block of this column instead of a fixed material.
                if (value == 0) {
                    const StructureBlock* own = blockAt(s);
                    if (own == nullptr || own->block == kKeepCell) continue;
                    value = own->block | kStructureMark;
                }
                fill(x, z, base.y + e.position.y, value);
            }
    }
}

} // namespace

// The position is in cells relative to the chunk. Steps 2 and 3 remove models where they write, so
// models and plants have to come last; placed earlier, they could be wiped by the structure's own
// blocks. Foundations follow the blocks and overwrite them where both reach a cell.
void TerrainObjectStructure::Generate(TerrainRecords::FullChunk_t& chunk, const ChunkHeightMap& heights,
                                      const VECTOR3<int64_t>& position, const VECTOR3<int64_t>&, uint64_t word,
                                      uint32_t, const CoverMaterialBlock_t* cover, const std::string& group) const {
    const uint32_t r = StructureRotation(word);
    // The foundation depth held in the word lifts the structure, so its row 0 lies that many cells
    // above the placed position.
    const VECTOR3<int64_t> base{position.x, position.y + StructureFoundationDepth(word), position.z};
    const Rect_t visible = AreaInStructure(size, base.x, base.z, r, 0, 128, 0, 128);

    // 1. The ore this structure's cells take.
    TerrainRecords::RolledContent_t own;
    bool rolled = false;
    // Three sources of ore are possible: a roll bounded by the structure's own column tops, a roll
    // of its own with a changed amount, or the chunk's shared roll. With UseStructureHeight set
    // but no tops for the group, the shared one is used.
    if (settings.UseStructureHeight) {
        const auto tops = columnTops.find(group);
        if (tops != columnTops.end() && chunk.terrain != nullptr) {
            const VECTOR3<int64_t> rotated = RotatedExtent(size, r);
            const auto height = [&](uint8_t x, uint8_t z) -> int32_t {
                // Turns the chunk column back into the structure to look up its top. A column the
                // structure has no top for reports INT32_MAX, which is above any real height.
                const VECTOR3<int64_t> p = RotatePosition({x - base.x, 0, z - base.z}, rotated, (4 - r) & 3);
                const auto top = tops->second.find({p.x, p.z});
                return top == tops->second.end() ? INT32_MAX : int32_t(base.y + top->second);
            };
            chunk.terrain->RollSectionContent(chunk, own, height, settings.AmountFactor);
            rolled = true;
        }
    } else if (settings.AmountFactor != 1.0 && chunk.terrain != nullptr) {
        chunk.terrain->RollSectionContent(chunk, own, {}, settings.AmountFactor);
        rolled = true;
    }
    const TerrainRecords::RolledContent_t* content = rolled ? &own : nullptr;
    // Returns null where the cell has no ore. The chunk's shared content is asked for on the first
    // lookup only, so a structure that writes no cell here never requests it. The pointer refers
    // into the map and is used at once.
    const auto ore = [&](LocalCell_t cell) -> const uint8_t* {
        if (content == nullptr) content = &chunk.GetRolledContent();
        if (content->empty()) return nullptr;
        const auto it = content->find(cell);
        return it == content->end() ? nullptr : &it->second;
    };
    auto& cells = chunk.cells;
    // Only a chunk that holds models has any to remove.
    const auto removeModels = [&chunk](LocalCell_t cell) {
        if (!chunk.modelIndex.empty()) chunk.RemoveModelsAt(cell, false);
    };
    // Does not check its arguments; each caller has to make sure that all three coordinates are in
    // the chunk.
    const auto at = [&](int64_t x, int64_t y, int64_t z) -> uint32_t& {
        return cells[TerrainRecords::FullChunk_t::IndexOf(Local(x, y, z))];
    };

    // 2. Blocks, with their covers.
    struct Top_t {
        // The topmost block met so far in the current column, waiting to learn whether something
        // lies above it.
        bool set = false;
        int64_t x = 0, y = 0, z = 0;
    } pending;
    const auto giveCover = [&] {
        if (!pending.set || cover == nullptr) return;
        pending.set = false;
        // The waiting block may be outside the chunk vertically. One at y = -1 covers layer 0
        // here, while one at 127 has its cover in the chunk above.
        if (pending.y + 1 < 0 || pending.y + 1 > 127) return;
        uint32_t& above = at(pending.x, pending.y + 1, pending.z);
        const uint32_t kind = KindOf(above);
        // Solid, transparent and semi-transparent cells keep their block; air, liquids and earlier
        // covers are replaced. The cover table is ordered by x first, then z.
        if (kind != 1 && kind != 3 && kind != 4) above = cover->blocks[size_t(pending.x * 128 + pending.z)] | kStructureMark;
    };
    if (const auto group_blocks = blocks.find(group); group_blocks != blocks.end())
        for (const auto& [origin, list] : group_blocks->second) {
            // Buckets are 16 x 16 columns, and the second coordinate of their origin, named y, is
            // a structure z. Buckets wholly outside the visible rectangle are passed over before
            // any block is turned.
            if (origin.x + 15 < visible.x0 || origin.x >= visible.x1 || origin.y + 15 < visible.z0 ||
                origin.y >= visible.z1)
                continue;
            for (size_t k = 0; k < list.size(); ++k) {
                const StructureBlock& b = list[k];
                const VECTOR3<int64_t> p = RotatePosition({origin.x + b.localX, b.y, origin.y + b.localZ}, size, r);
                const int64_t x = base.x + p.x, y = base.y + p.y, z = base.z + p.z;
                const uint32_t kind = KindOf(b.block);
                // Liquids and covers depend on their neighbours, so the cell and its six
                // neighbours are queued. The range reaches one cell beyond the chunk because a
                // block at x = -1 still has a neighbour at x = 0.
                if ((kind == 2 || kind == 5) && x >= -1 && x <= 128 && y >= -1 && y <= 128 && z >= -1 && z <= 128) {
                    static const int64_t kAround[7][3] = {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0},
                                                          {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
                    for (const auto& d : kAround)
                        if (InChunk(x + d[0]) && InChunk(y + d[1]) && InChunk(z + d[2]))
                            chunk.cellsToReexamine.insert(Local(x + d[0], y + d[1], z + d[2]));
                }
                // Height is left out of this test on purpose of the steps below: a block at y = -1
                // still clears models from layer 0 and can give it a cover.
                if (!InChunk(x) || !InChunk(z)) continue;
                if (InChunk(y)) {
                    uint32_t& cell = at(x, y, z);
                    if (b.block == kKeepCell) {
                        cell |= kStructureMark;
                    } else {
                        cell = b.block | kStructureMark;
                        // The lookup goes by the item of the structure's block, not by its raw
                        // value. It runs before the ore step, so ore is put into the replacement.
                        if (const Item* item = settings.blockReplacements.empty() ? nullptr : BlockItemOf(b.block)) {
                            const auto replacement = settings.blockReplacements.find(item->id);
                            if (replacement != settings.blockReplacements.end()) {
                                std::vector<BiomeBase_t::WeightedMaterial_t> list2;
                                for (const auto& m : replacement->second) list2.push_back({m.block, m.probability});
                                // The pick is keyed by the cell's position in the world; the chunk
                                // origin counts in units of two cells, hence the factor 2.
                                cell = PickWeightedMaterial(list2, chunk.origin.x * 2 + x, chunk.origin.y * 2 + y,
                                                            chunk.origin.z * 2 + z) |
                                       kStructureMark;
                            }
                        }
                        if (const uint8_t* o = ore(Local(x, y, z))) {
                            const bool last = k + 1 == list.size();
                            // Lists are sorted by x, z and then y, so a next entry in the same
                            // column lies higher up. That means this block is not the column's
                            // top, and it may take ore even without OnSurface. The check for the
                            // last entry keeps the read inside the list.
                            const bool sameColumn = !last && list[k + 1].localX == b.localX && list[k + 1].localZ == b.localZ;
                            if (settings.OnSurface || last || sameColumn) cell = WithOre(cell, *o);
                        }
                    }
                    // A kept cell keeps its models too; a written one, even when written as air,
                    // loses them.
                    if (b.block != kKeepCell) removeModels(Local(x, y, z));
                }
                // Models standing in the cell above are removed as well, also over a kept cell.
                // The bounds keep y + 1 within 0 to 127.
                if (y >= -1 && y < 127) removeModels(Local(x, y + 1, z));
                if (settings.allowCoverOnTop) {
                    // A change of column means the waiting block was the top of its column, so its
                    // cover is given before the new column replaces it.
                    if (pending.set && (pending.x != x || pending.z != z)) giveCover();
                    // Later entries of a column are higher, so each replaces the one below: blocks
                    // at 3, 4 and 5 leave a cover at 6 only. An air entry cancels the wait, so a
                    // column that ends in air gets no cover.
                    if (kind != 0) pending = {true, x, y, z};
                    else if (pending.set) pending.set = false;
                }
            }
        }
    // No further column follows the last one to trigger its cover, so it is given here.
    if (settings.allowCoverOnTop) giveCover();

    // 3. Foundations down to the ground.
    if (const auto* foundations = ElementsOf(group, Foundation))
        ForEachFoundationColumn(
            *foundations, size, base, r, visible, [&](const VECTOR3<int64_t>& cell) { return BlockAt(group, cell); },
            [](int64_t x, int64_t z) { return InChunk(x) && InChunk(z); },
            [&](int64_t x, int64_t z, int64_t level, uint32_t fill) {
                // Fills strictly between ground and element: height 40 and level 45 write cells 41
                // to 44. The range is cut to the chunk, and ground at or above level - 1 leaves
                // nothing to fill.
                const int64_t h = heights.GetHeight(uint64_t(x), uint64_t(z));
                for (int64_t y = std::max<int64_t>(h + 1, 0); y <= std::min<int64_t>(level - 1, 127); ++y) {
                    uint32_t value = fill;
                    if (const uint8_t* o = ore(Local(x, y, z))) value = WithOre(value, *o);
                    at(x, y, z) = value;
                    removeModels(Local(x, y, z));
                    // The layer above the chunk has no cells here, so the top row skips this
                    // removal.
                    if (y < 127) removeModels(Local(x, y + 1, z));
                }
            });

    // 4. Terrain effects at markers.
    if (const auto* markers = ElementsOf(group, Marker); markers != nullptr && !settings.effects.empty())
        for (const auto& [name, e] : *markers)
            for (const auto& [modifier, spots] : settings.effects) {
                // Effects are keyed by modifier and then by marker name; markers without an entry
                // spawn nothing.
                const auto spot = spots.find(name);
                if (spot == spots.end()) continue;
                const Box_t box = PlacedBox(base, r, e.position, e.extent);
                TerrainRecords::Cell_t cell{chunk.origin.x * 2 + box.corner.x, chunk.origin.y * 2 + box.corner.y,
                                            chunk.origin.z * 2 + box.corner.z};
                if (chunk.terrain != nullptr) cell = chunk.terrain->WrapCell(cell);
                TerrainEffectTypeHost::Placement_t placed;
                placed.effectId = TerrainEffect::kUnregisteredId;
                // A cell is half a unit wide, so the corner is halved and half of the box adds a
                // quarter of its cell count. Corner 10 with 4 cells gives centre 5 + 1 = 6 and
                // size 2, spanning 5 to 7.
                placed.centre = {cell.x * 0.5 + box.size.x * 0.25, cell.y * 0.5 + box.size.y * 0.25,
                                 cell.z * 0.5 + box.size.z * 0.25};
                placed.size = {box.size.x * 0.5, box.size.y * 0.5, box.size.z * 0.5};
                placed.direction = FaceVector(e.Face(), r);
                placed.start = TIME::Now();
                TerrainEffectTypeHost& types = Host<TerrainEffectTypeHost>::Get();
                // Only spawns flagged GenerateAlways whose type the host knows are made; the rest
                // are passed over without a word.
                for (const StructureEffectSpawn_t& effect : spot->second)
                    if (effect.GenerateAlways && types.HasType(effect.id))
                        chunk.AddTerrainEffectIfInside(types.MakeTerrainEffect(effect.id, placed));
            }

    // 5. Models and plants.
    const auto groupModels = models.find(group);
    if (groupModels == models.end()) return;
    // Without a terrain to ask, loot levels run over the full range from 1 to 50.
    const std::pair<uint16_t, uint16_t> levels =
        chunk.terrain != nullptr ? chunk.terrain->GetLevelRange() : std::pair<uint16_t, uint16_t>{1, 50};
    for (const auto& [position, m] : groupModels->second) {
        const VECTOR3<int64_t> p = RotatePosition({position.x, position.y, position.z}, size, r);
        if (m.item && m.model) {
            const auto& itemModel = static_cast<const ItemModel&>(*m.item);
            // The low two bits hold the model's own turn, to which the structure's is added modulo
            // 4: 3 and 2 give 1. Models that forbid rotation end at 0, whatever turn was stored.
            const uint64_t flags = (m.flags & ~uint64_t(3)) | kModelPlacedFlag |
                                   (itemModel.disableRotation ? 0 : ((m.flags + r) & 3));
            const VECTOR3<int64_t> target = Add(Add(base, p), ModelCorrection(m, flags, r));
            TerrainRecords::Cell_t cell{chunk.origin.x * 2 + target.x, chunk.origin.y * 2 + target.y,
                                        chunk.origin.z * 2 + target.z};
            // Wrapping comes before seeding, so a model reached from several chunks gets the same
            // engine and therefore the same loot in each of them.
            if (chunk.terrain != nullptr) cell = chunk.terrain->WrapCell(cell);
            std::mt19937_64 engine = ModelEngine(cell);
            const std::vector<InventoryItem_t> loot = RollModelLoot(itemModel, engine, levels.first, levels.second);
            const bool replaceable = (flags & kReplaceableModel) != 0;
            if (chunk.terrain != nullptr)
                chunk.terrain->PlaceGeneratedModels(chunk, {cell.x, cell.z, int32_t(cell.y), int32_t(position.index & 0xFF)},
                                                    m.model, m.item, flags, m.data, loot, false, replaceable,
                                                    replaceable, false);
        } else if (m.itemId == 0 && (m.flags & kPlantFlag) != 0) {
            // Bits 4 to 11 of the flags are the plant's number; an unknown plant is skipped whole.
            if (GetPlantItem(uint32_t((m.flags >> 4) & 0xFF)) == nullptr) continue;
            const int64_t x = base.x + p.x, y = base.y + p.y, z = base.z + p.z;
            if (!InChunk(x) || !InChunk(z)) continue;
            const uint32_t n = uint32_t((m.flags >> 24) & 0xFF);
            // A plant fills n + 1 cells upward, steps 0 to n. One based at y = -2 with n = 5
            // starts at step 2 and fills cells 0 to 3, so stacked chunks each write their own
            // part. The value packs n from bit 20, the low 12 flag bits from bit 8 and the step in
            // the low byte.
            for (int64_t i = std::max<int64_t>(0, -y); i <= n && y + i < 128; ++i)
                chunk.specialCells[Local(x, y + i, z)] = {
                    0xD0000000u | (n << 20) | uint32_t((m.flags & 0xFFF) << 8) | uint32_t(i & 0xFF), 1,
                    uint8_t(position.index & 0xFF)};
        }
    }
}

// Turning a position moves only the anchor cell, so the box has to be shifted back to where the
// turned model lies. Needs a model that is not null and an r of 0 to 3; without a turn nothing
// moves.
VECTOR3<int64_t> TerrainObjectStructure::ModelCorrection(const StructureModel& m, uint64_t flags, uint32_t r) const {
    // Takes the flags after the structure's turn has been added, because their lowest bit selects
    // which way round the box is measured.
    const VECTOR3<int64_t> s = TerrainRecords::GetModelCellBox(m.model->Extents, (flags & 1) != 0);
    // Each of these bits moves the corrected axis by one more cell. With r = 1 and s.x = 3 the z
    // shift is -2 when bit 37 is clear and -3 when it is set.
    const int64_t b37 = int64_t((flags >> 37) & 1), b38 = int64_t((flags >> 38) & 1);
    switch (r) {
    case 1: return {0, 0, 1 - b37 - s.x};
    case 2: return {1 - b37 - s.x, 0, 1 - b38 - s.z};
    case 3: return {1 - b38 - s.z, 0, 0};
    default: return {0, 0, 0};
    }
}

// The pointer refers into the structure's own list and is null when the group, the bucket or the
// cell is absent. ForEachFoundationColumn uses it to continue a column downward.
const StructureBlock* TerrainObjectStructure::BlockAt(const std::string& group, const VECTOR3<int64_t>& cell) const {
    const auto g = blocks.find(group);
    if (g == blocks.end()) return nullptr;
    // Masking rounds down for negative cells too: 37 gives bucket 32 and local 5, while -1 gives
    // bucket -16 and local 15.
    const auto bucket = g->second.find({cell.x - (cell.x & 15), cell.z - (cell.z & 15)});
    if (bucket == g->second.end()) return nullptr;
    const StructureBlock key{uint8_t(cell.x & 15), uint8_t(cell.z & 15), int16_t(uint16_t(cell.y)), 0};
    // Must match the order in which the lists are stored, x then z then y, or the binary search
    // misses blocks that exist. The block value takes no part in it.
    const auto less = [](const StructureBlock& a, const StructureBlock& b) {
        if (a.localX != b.localX) return a.localX < b.localX;
        if (a.localZ != b.localZ) return a.localZ < b.localZ;
        return a.y < b.y;
    };
    const auto it = std::lower_bound(bucket->second.begin(), bucket->second.end(), key, less);
    // The search stops at the first entry not below the key, which may be a later cell; it is a
    // match only if the key is not below it either.
    if (it == bucket->second.end() || less(key, *it)) return nullptr;
    return &*it;
}

// Follows the same path as Generate, but in world cells, into a map, and bounded by a box instead
// of a chunk. Ore and block replacements are not applied here. Cells whose surroundings may have
// changed go to the touched list, which can hold the same cell more than once.
void TerrainObjectStructure::GenerateSparse(const SparseTarget_t& target, const TerrainObjectGenerateInfo& placement,
                                            const HeightMapDynamic_t& heights, const CoverArray_t& cover,
                                            uint8_t lowestLevel, uint8_t highestLevel, const std::string& group,
                                            const VECTOR3<int64_t>& areaOrigin, const VECTOR3<int64_t>& areaSize,
                                            uint64_t owner, bool markIds) const {
    const uint64_t word = placement.instanceWord;
    const uint32_t r = StructureRotation(word);
    const VECTOR3<int64_t> base{placement.position.x, placement.position.y + StructureFoundationDepth(word),
                                placement.position.z};
    const auto inX = [&](int64_t x) { return x >= areaOrigin.x && x < areaOrigin.x + areaSize.x; };
    const auto inY = [&](int64_t y) { return y >= areaOrigin.y && y < areaOrigin.y + areaSize.y; };
    const auto inZ = [&](int64_t z) { return z >= areaOrigin.z && z < areaOrigin.z + areaSize.z; };
    // Looks up with find, so reading an absent cell yields 0 without adding it to the map.
    const auto valueAt = [&](const VECTOR3<int64_t>& cell) -> uint32_t {
        const auto it = target.blocks.find(cell);
        return it == target.blocks.end() ? 0 : it->second;
    };

    struct Top_t {
        bool set = false;
        int64_t x = 0, y = 0, z = 0;
    } pending;
    const auto giveCover = [&] {
        if (!pending.set) return;
        pending.set = false;
        if (!cover.Contains(pending.x, pending.z) || !inY(pending.y + 1)) return;
        const VECTOR3<int64_t> above{pending.x, pending.y + 1, pending.z};
        const uint32_t kind = KindOf(valueAt(above));
        // The same kinds give way as in Generate; an absent cell reads as kind 0 and takes the
        // cover. The cell is already on the touched list, put there by the block loop when it met
        // the block below.
        if (kind == 0 || kind == 2 || kind == 5 || kind == 6 || kind == 7)
            target.blocks[above] = cover.At(pending.x, pending.z) | kStructureMark;
    };
    if (const auto groupBlocks = blocks.find(group); groupBlocks != blocks.end())
        for (const auto& [origin, list] : groupBlocks->second)
            for (const StructureBlock& b : list) {
                const VECTOR3<int64_t> p = RotatePosition({origin.x + b.localX, b.y, origin.y + b.localZ}, size, r);
                const VECTOR3<int64_t> cell = Add(base, p);
                // Height is tested separately, since a block just under the area can still touch
                // and cover its lowest layer.
                if (!inX(cell.x) || !inZ(cell.z)) continue;
                // The map may have no value for a kept cell to mark, so unlike in Generate nothing
                // is stored for it.
                if (inY(cell.y) && b.block != kKeepCell) {
                    target.blocks[cell] = b.block | kStructureMark;
                    target.touched.push_back(cell);
                }
                if (inY(cell.y + 1)) target.touched.push_back({cell.x, cell.y + 1, cell.z});
                if (settings.allowCoverOnTop) {
                    if (pending.set && (pending.x != cell.x || pending.z != cell.z)) giveCover();
                    if (KindOf(b.block) != 0) pending = {true, cell.x, cell.y, cell.z};
                    else if (pending.set) pending.set = false;
                }
            }
    if (settings.allowCoverOnTop) giveCover();

    if (const auto* foundations = ElementsOf(group, Foundation))
        ForEachFoundationColumn(
            *foundations, size, base, r,
            AreaInStructure(size, base.x, base.z, r, areaOrigin.x, areaOrigin.x + areaSize.x, areaOrigin.z,
                            areaOrigin.z + areaSize.z),
            [&](const VECTOR3<int64_t>& cell) { return BlockAt(group, cell); },
            [&](int64_t x, int64_t z) { return inX(x) && inZ(z) && heights.HasHeight(x, z); },
            [&](int64_t x, int64_t z, int64_t level, uint32_t fill) {
                // The column filter has already made sure a height is known here. Height 12 and
                // level 16 in an area covering 10 to 17 fill cells 13 to 15; both ends are cut to
                // the area.
                const int64_t from = std::max(heights.GetHeight(x, z) + 1, areaOrigin.y);
                const int64_t to = std::min(level - 1, areaOrigin.y + areaSize.y - 1);
                for (int64_t y = from; y <= to; ++y) {
                    target.blocks[{x, y, z}] = fill;
                    target.touched.push_back({x, y, z});
                    if (inY(y + 1)) target.touched.push_back({x, y + 1, z});
                }
            });

    if (const auto* markers = ElementsOf(group, Marker); markers != nullptr && !settings.effects.empty())
        for (const auto& [name, e] : *markers)
            for (const auto& [modifier, spots] : settings.effects) {
                const auto spot = spots.find(name);
                if (spot == spots.end()) continue;
                const Box_t box = PlacedBox(base, r, e.position, e.extent);
                TerrainEffectTypeHost::Placement_t placed;
                placed.centre = {box.corner.x * 0.5 + box.size.x * 0.25, box.corner.y * 0.5 + box.size.y * 0.25,
                                 box.corner.z * 0.5 + box.size.z * 0.25};
                placed.size = {box.size.x * 0.5, box.size.y * 0.5, box.size.z * 0.5};
                placed.direction = FaceVector(e.Face(), r);
                // The owner given by the caller is stored with each effect; Generate leaves this
                // field at its default.
                placed.owner = owner;
                placed.start = TIME::Now();
                TerrainEffectTypeHost& types = Host<TerrainEffectTypeHost>::Get();
                for (const StructureEffectSpawn_t& effect : spot->second) {
                    if (!effect.GenerateAlways || !types.HasType(effect.id)) continue;
                    // Numbers are taken only after the checks, and atomically, so parallel
                    // generation does not hand out the same one twice.
                    uint64_t id = g_sparseEffectIds.fetch_add(1);
                    // Flips the top bit to keep marked ids apart from unmarked ones: 5 becomes
                    // 0x8000000000000005.
                    if (markIds) id ^= uint64_t(1) << 63;
                    placed.effectId = id;
                    // The host may return null; then nothing is added, though the number stays
                    // used.
                    if (SharedPointer<TerrainEffect> made = types.MakeTerrainEffect(effect.id, placed))
                        target.effects.push_back(std::move(made));
                }
            }

    const auto groupModels = models.find(group);
    if (groupModels == models.end()) return;
    // Models are added without a test against the area, while plants are tested by their column.
    for (const auto& [position, m] : groupModels->second) {
        const VECTOR3<int64_t> p = RotatePosition({position.x, position.y, position.z}, size, r);
        if (m.item && m.model) {
            const auto& itemModel = static_cast<const ItemModel&>(*m.item);
            const uint64_t flags = (m.flags & ~uint64_t(3)) | kModelPlacedFlag | ((m.flags + r) & 3);
            const VECTOR3<int64_t> cell = Add(Add(base, p), ModelCorrection(m, flags, r));
            std::mt19937_64 engine = ModelEngine(cell);
            TerrainRecords::ModelInfo_t info;
            // The order is x, z, y, and the last field is -1 in place of the index that Generate
            // passes on.
            info.position = {cell.x, cell.z, int32_t(cell.y), int32_t(0xFFFFFFFF)};
            info.desc = TerrainRecords::ModelDesc_t(m.model, m.item, flags, 0, m.data);
            info.desc.generatedItems = RollModelLoot(itemModel, engine, lowestLevel, highestLevel);
            target.models.push_back(std::move(info));
        } else if (m.itemId == 0 && (m.flags & kPlantFlag) != 0) {
            if (GetPlantItem(uint32_t((m.flags >> 4) & 0xFF)) == nullptr) continue;
            const VECTOR3<int64_t> cell = Add(base, p);
            if (!inX(cell.x) || !inZ(cell.z)) continue;
            const uint32_t n = uint32_t((m.flags >> 24) & 0xFF);
            // Each plant cell becomes a record of its own in the model list, where Generate fills
            // a map of special cells.
            for (int64_t i = std::max<int64_t>(0, -cell.y); i <= n && cell.y + i < 128; ++i) {
                TerrainRecords::ModelInfo_t info;
                info.position = {cell.x, cell.z, int32_t(cell.y + i), int32_t(0xFFFFFFFF)};
                // Packed as in Generate apart from the top bits. With n = 3, step 2 and low flags
                // 0x051, which is plant 5, the anchor is 0xC0305102.
                info.entry.anchor = 0xC0000000u | (n << 20) | uint32_t((m.flags & 0xFFF) << 8) | uint32_t(i & 0xFF);
                target.models.push_back(std::move(info));
            }
        }
    }
}
