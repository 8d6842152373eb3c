/*
 * Turns one cell's block value and optional model record into boxes and shape records, in world
 * units where a cell is 0.5 wide. Both shape collectors end in CollectShapes, which takes one
 * source per cell in a fixed order: solid full block, then model, then partial block.
 * CollectBlockBoxes follows the same order for bare boxes. Breathable air is tested apart from
 * that choice, so a cell can give a model shape and an air shape. A model's state is settled
 * before its shapes are gathered, because it selects the collision boxes that count.
 */
#include "physics/BlockShapes.h"

#include <type_traits>

#include "core/Host.h"
#include "items/BlockTables.h"
#include "items/Item.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainModel.h"

namespace Physics {

namespace {

uint32_t Kind(TerrainRecords::BlockDataType v) { return v >> 29; }
uint32_t LowBits(TerrainRecords::BlockDataType v) { return v & 31; }
bool IsSolidFullCell(TerrainRecords::BlockDataType v) {
    const uint32_t kind = Kind(v);
    return kind == 1 || kind == 3 || kind == 4 || (kind == 6 && LowBits(v) == 0);
}
// Needs bits 9 and 12 together; with one of them alone the cell stays a liquid volume. Neither bit
// overlaps the level in bits 5-8.
bool IsSolidLiquid(TerrainRecords::BlockDataType v) { return Kind(v) == 2 && (v & 0x1200) == 0x1200; }
bool IsPartialCell(TerrainRecords::BlockDataType v) { return Kind(v) == 5 || IsSolidLiquid(v); }
// The kind test is needed because IsEmptySpace is also false for every kind other than 0. Value
// 0x400 passes, value 0 does not.
bool IsBreathableAir(TerrainRecords::BlockDataType v) { return Kind(v) == 0 && !IsEmptySpace(v); }

/// A box level/32 units high on the cell's floor.
CollisionAABB PartialBox(const TerrainRecords::Cell_t& cell, TerrainRecords::BlockDataType v) {
    // The centre sits one half-height above the floor, so the bottom stays on the floor at every
    // level. For 0xA0000063 the stored level is 3, so half is 4/64 = 0.0625 and the box is 0.125
    // high. Stored level 15 gives half 0.25, the same box as CellBox.
    const double half = double(((v >> 5) & 15) + 1) / 64.0;
    return {{double(cell.x) * 0.5 + 0.25, double(cell.y) * 0.5 + half, double(cell.z) * 0.5 + 0.25},
            {0.25, half, 0.25}};
}

uint64_t MediumOf(const ItemBlock* item) { return item ? item->groundType : 0; }

/// The movement medium of the block definition a value names.
uint64_t BlockMedium(TerrainRecords::BlockDataType v) {
    // The width of the block index depends on the kind: ten bits for kind 1, eight for 3 and 4,
    // five for 2 and 5. Kind 6 has no table here, so even its solid cells report medium 0.
    switch (Kind(v)) {
    case 1:
        return MediumOf(GetSolidBlock(v & 1023));
    case 2:
        return MediumOf(GetLiquidBlock(v & 31));
    case 3:
        return MediumOf(GetTransparentBlock(v & 255));
    case 4:
        return MediumOf(GetSemiTransparentBlock(v & 255));
    case 5:
        return MediumOf(GetCoverBlock(v & 31));
    default:
        return 0;
    }
}

uint64_t ModelMedium(const TerrainRecords::ModelInfo_t& model) {
    // The type is checked before the downcast; a missing item or one of another type counts as
    // medium 0.
    const Item* item = model.desc.item.get();
    return item && item->GetType() == Item::TypeModel ? static_cast<const ItemModel*>(item)->groundType : 0;
}

/// A model box in the frame of the visited cell: the model's origin is the cell's column plus
/// the wrapped column difference to the model, at the model's own height.
CollisionAABB ModelBox(const Terrain& terrain, const TerrainRecords::Cell_t& cell, const TerrainRecords::ModelInfo_t& model,
                       const TerrainRecords::ModelDesc_t::CollisionBox_t& b) {
    // The difference is added to the query's own cell, which keeps the box beside the mover even
    // when the model's stored column lies across the terrain's wrap. With cell.x 100 and a
    // difference of -2 the origin is at column 98, x = 49.0.
    const VECTOR2<int64_t> diff =
        TerrainGeometry::CellDifference2D(terrain, {cell.x, cell.z}, {model.position.x, model.position.z});
    const VECTOR3<double> origin{double(cell.x + diff.x) * 0.5, double(model.position.y) * 0.5,
                                 double(cell.z + diff.y) * 0.5};
    const VECTOR3<double> first{b.first.x, b.first.y, b.first.z};
    const VECTOR3<double> second{b.second.x, b.second.y, b.second.z};
    // The half-extents are first minus second, so they are positive only where first holds the
    // greater coordinate. Offsets 1.0 and 0.5 give centre 0.75 and half-extent 0.25.
    return {{origin.x + (first.x + second.x) / 2, origin.y + (first.y + second.y) / 2,
             origin.z + (first.z + second.z) / 2},
            {(first.x - second.x) / 2, (first.y - second.y) / 2, (first.z - second.z) / 2}};
}

// A model with a negative cellReference is passed over, and the cell then falls through to its
// partial block test.
bool HasCollidingModel(const TerrainRecords::ModelInfo_t* model) { return model && model->cellReference >= 0; }

/// The shape records of a cell, models shown in `state`; `withQuests` copies a model's quest map
/// into its records.
template <class Entry>
void CollectShapes(const Terrain& terrain, const TerrainRecords::Cell_t& cell, TerrainRecords::BlockDataType block,
                   const TerrainRecords::ModelInfo_t* model, uint32_t state, std::vector<Entry>& out) {
    auto append = [&](const CollisionAABB& box, uint64_t medium, const std::string& name,
                      const TerrainModelPosition_t& position, const TerrainRecords::QuestInfo_t* quests) -> Entry& {
        Entry& e = out.emplace_back();
        e.box = box;
        e.medium = medium;
        e.distance = 0.0;
        e.name = name;
        e.modelPosition = position;
        e.block = block;
        // Only the player entry has a questInfo field, so this must be compiled out for the plain
        // one. Block and air shapes pass null and keep an empty map.
        if constexpr (std::is_same_v<Entry, PlayerCollisionEntry>) {
            if (quests)
                e.questInfo = *quests;
        }
        return e;
    };
    static const std::string kNoName;
    if (IsSolidFullCell(block)) {
        append(CellBox(cell), BlockMedium(block), kNoName, CellPosition(cell), nullptr);
    } else if (HasCollidingModel(model)) {
        const uint64_t medium = ModelMedium(*model);
        const TerrainRecords::QuestInfo_t& quests = TerrainRecords::GetModelQuestInfoOrEmpty(model->desc);
        // Without custom collision the model fills its whole cell. With it, an empty box list
        // yields no shape, and the partial block is still not consulted. Named boxes are kept
        // here, unlike in CollectBlockBoxes.
        if (model->desc.customCollision[state]) {
            for (const auto& b : model->desc.collisionBoxes[state])
                append(ModelBox(terrain, cell, *model, b), medium, b.name, model->position, &quests);
        } else {
            append(CellBox(cell), medium, kNoName, model->position, &quests);
        }
    } else if (IsPartialCell(block)) {
        append(PartialBox(cell, block), BlockMedium(block), kNoName, CellPosition(cell), nullptr);
    }
    if (IsBreathableAir(block)) {
        static const std::string kBreathableAir = "BreathableAir";
        append(CellBox(cell), 0, kBreathableAir, CellPosition(cell), nullptr);
    }
}

} // namespace

uint32_t GetModelStateSeenBy(const SharedPointer<Player_t>& player, const Terrain& terrain,
                             const TerrainRecords::ModelInfo_t& model, TIME time) {
    // Answered before the host is asked, since the host takes the player by reference. The result
    // indexes a model's customCollision and collisionBoxes.
    if (!player)
        return 0;
    const bool questView = Host<QuestModelViewHost>::Get().SeesQuestView(
        *player, terrain, model, TerrainRecords::GetModelQuestInfoOrEmpty(model.desc), time, false);
    return questView ? 2 : 0;
}

void CollectBlockBoxes(const Terrain* terrain, const TerrainRecords::Cell_t& cell, const TerrainRecords::BlockDataType& block,
                       const TerrainRecords::ModelInfo_t* model, const SharedPointer<Player_t>& player, TIME time,
                       std::vector<CollisionAABB>& out) {
    if (IsSolidFullCell(block)) {
        out.push_back(CellBox(cell));
    } else if (HasCollidingModel(model)) {
        const uint32_t state = GetModelStateSeenBy(player, *terrain, *model, time);
        if (!model->desc.customCollision[state]) {
            out.push_back(CellBox(cell));
        } else {
            // A model with one unnamed box and one named "Ladder" blocks a ray with the first
            // alone. If all its boxes are named, the cell adds nothing.
            for (const auto& b : model->desc.collisionBoxes[state])
                if (b.name.empty())
                    out.push_back(ModelBox(*terrain, cell, *model, b));
        }
    } else if (IsPartialCell(block)) {
        out.push_back(PartialBox(cell, block));
    }
}

void CollectBlockShapes(const Terrain* terrain, const TerrainRecords::Cell_t& cell, const TerrainRecords::BlockDataType& block,
                        const TerrainRecords::ModelInfo_t* model, const SharedPointer<Player_t>& /*player*/, TIME /*time*/,
                        std::vector<CollisionEntry>& out) {
    CollectShapes(*terrain, cell, block, model, 0, out);
}

void CollectPlayerBlockShapes(const Terrain* terrain, const TerrainRecords::Cell_t& cell,
                              const TerrainRecords::BlockDataType& block, const TerrainRecords::ModelInfo_t* model,
                              const SharedPointer<Player_t>& player, TIME time,
                              std::vector<PlayerCollisionEntry>& out) {
    // Mirrors the branch order of CollectShapes: the state matters only when the model branch is
    // taken, so other cells skip the quest lookup. The two conditions must change together; the
    // first also guards the dereference of a null model.
    const uint32_t state =
        HasCollidingModel(model) && !IsSolidFullCell(block) ? GetModelStateSeenBy(player, *terrain, *model, time) : 0;
    CollectShapes(*terrain, cell, block, model, state, out);
}

void CollectLiquidVolumes(const Terrain* /*terrain*/, const TerrainRecords::Cell_t& cell,
                          const TerrainRecords::BlockDataType& block, const TerrainRecords::ModelInfo_t* /*model*/,
                          const SharedPointer<Player_t>& /*player*/, TIME /*time*/, std::vector<LiquidVolume_t>& out) {
    if (Kind(block) == 2 && !IsSolidLiquid(block))
        out.push_back({PartialBox(cell, block), BlockMedium(block), block});
}

void CollectDamagingBlockBoxes(const Terrain* /*terrain*/, const TerrainRecords::Cell_t& cell,
                               const TerrainRecords::BlockDataType& block, const TerrainRecords::ModelInfo_t* /*model*/,
                               const SharedPointer<Player_t>& /*player*/, TIME /*time*/,
                               std::vector<CollisionAABB>& out) {
    if (Kind(block) == 6 && LowBits(block) == 1)
        out.push_back(CellBox(cell));
}

void AddQuestModelContact(const Terrain& terrain, const PlayerCollisionEntry& entry, QuestContacts_t& contacts) {
    if (entry.questInfo.empty())
        return;
    // Wrapping gives a model one key however it was reached. Several boxes of the same model carry
    // the same quest map, and the repeated inserts then change nothing.
    const TerrainRecords::Cell_t cell =
        TerrainGeometry::WrapCell(terrain, {entry.modelPosition.x, entry.modelPosition.y, entry.modelPosition.z});
    for (const auto& [questId, objectives] : entry.questInfo)
        contacts[questId].try_emplace(cell, objectives);
}

} // namespace Physics
