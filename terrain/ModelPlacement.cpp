// Placed models put into a loaded terrain, replaced or removed (SetModel), their state changed
// (ChangeModelState, ToggleModelActive), and the model change the chunk's holders are sent.
// A placement or removal checks every cell and phase copy first and puts back the model flags it
// set when a later cell refuses, so a refusal leaves cells, index entries and maps as they were.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "core/ByteWriter.h"
#include "core/Host.h"
#include "core/Log.h"
#include "items/BlockTables.h"
#include "items/Item.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainPlayerHost.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSection.h"

namespace {

using ModelDescP = Terrain::ModelDesc_t;
constexpr uint32_t kPlacementColumnAnchor = 0x80000000u;
constexpr uint64_t kPlacementColumnBit = 1ull << 16;
constexpr uint64_t kPlacementTeleporterBit = 1ull << 34;

/// The anchor of a model's index entry at `cell`.
uint32_t PlacementAnchor(bool column, uint64_t state, const Terrain::Cell_t& cell, const TerrainModelPosition_t& origin) {
    if (column)
        return kPlacementColumnAnchor | uint32_t(((state >> 24) & 255) << 20) | uint32_t((state & 0xFFF) << 8) |
               uint32_t((cell.y - origin.y) & 255);
    return uint32_t(((cell.x - origin.x) & 255) << 16) | uint32_t(((cell.y - origin.y) & 255) << 8) |
           uint32_t((cell.z - origin.z) & 255);
}

/// Whether two models carry the same quest information (the stacks of an entry are not sent, so
/// they do not tell models apart).
bool SameQuestInfo(const std::optional<Terrain::QuestInfo_t>& a, const std::optional<Terrain::QuestInfo_t>& b) {
    const Terrain::QuestInfo_t empty;
    const Terrain::QuestInfo_t& x = a ? *a : empty;
    const Terrain::QuestInfo_t& y = b ? *b : empty;
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& p, const auto& q) {
        return p.first == q.first &&
               std::equal(p.second.begin(), p.second.end(), q.second.begin(), q.second.end(), [](const auto& i, const auto& j) {
                   return i.first == j.first && i.second.value == j.second.value && i.second.text == j.second.text;
               });
    });
}

/// Whether two model records describe the same placed model.
bool SamePlacedModel(const ModelDescP& a, const ModelDescP& b) {
    return a.state == b.state && a.model == b.model && a.rawData == b.rawData && SameQuestInfo(a.questInfo, b.questInfo);
}

/// The plant item's id named by a column anchor (its plant id in bits 12-19).
uint64_t PlantItemIdOfAnchor(uint32_t anchor) {
    const ItemPlant* plant = GetPlantItem((anchor >> 12) & 255);
    return plant ? plant->id : 0;
}

/// Every chunk key of the cell columns from `low` to `high` (both included), wrapped, once.
std::vector<Terrain::ChunkKey_t> PlacementChunkKeys(const Terrain& terrain, int64_t lowX, int64_t lowZ, int64_t highX,
                                                    int64_t highZ) {
    std::set<Terrain::ChunkKey_t> keys;
    for (int64_t x = lowX; x <= highX; ++x)
        for (int64_t z = lowZ; z <= highZ; ++z)
            keys.insert(terrain.GetChunkKeyOfCell(x, z));
    return {keys.begin(), keys.end()};
}

/// The complete chunk of a cell column, without loading it (the caller holds its stripes).
Terrain::ChunkContainer_t* PlacementChunkAt(Terrain& terrain, int64_t x, int64_t z, uint64_t instanceId) {
    return terrain.GetChunkAtCell(x, z, {.requireComplete = true, .instanceId = instanceId});
}

/// The distinct chunks of the cell columns from (x, z) on, `sizeX` by `sizeZ` of them, in the
/// order first met; none when one of them is not loaded.
std::optional<std::vector<Terrain::ChunkContainer_t*>> PlacementColumnChunks(Terrain& terrain, int64_t x, int64_t z,
                                                                             int64_t sizeX, int64_t sizeZ,
                                                                             uint64_t instanceId) {
    std::vector<Terrain::ChunkContainer_t*> chunks;
    for (int64_t cx = x; cx < x + sizeX; ++cx)
        for (int64_t cz = z; cz < z + sizeZ; ++cz) {
            Terrain::ChunkContainer_t* chunk = PlacementChunkAt(terrain, cx, cz, instanceId);
            if (!chunk)
                return std::nullopt;
            if (std::find(chunks.begin(), chunks.end(), chunk) == chunks.end())
                chunks.push_back(chunk);
        }
    return chunks;
}

template <class Table>
auto FootprintStripes(Table& table, const std::vector<Terrain::ChunkKey_t>& keys) {
    using Stripe = std::remove_reference_t<decltype(table[0])>;
    std::set<Stripe*> set;
    for (const Terrain::ChunkKey_t& key : keys)
        set.insert(&table[TerrainRecords::GetChunkStripe(key)]);
    return std::vector<Stripe*>(set.begin(), set.end());
}
template <class Stripe> std::vector<MutexBase*> AsMutexBases(const std::vector<Stripe*>& v) { return {v.begin(), v.end()}; }

/// The stripes of the keys' chunks, held in the terrain's lock order: load stripes, block stripes,
/// entity stripes shared.
struct FootprintLocks_t {
    FootprintLocks_t(Terrain& terrain, const std::vector<Terrain::ChunkKey_t>& keys)
        : load(AsMutexBases(FootprintStripes(terrain.chunkLoadMutexes, keys))),
          blocks(AsMutexBases(FootprintStripes(terrain.chunkBlockMutexes, keys))),
          entities(FootprintStripes(terrain.chunkEntityMutexes, keys)) {}
    MULTILOCK load;
    MULTILOCK blocks;
    SHAREDMULTILOCK entities;
};

} // namespace

TerrainPacket_t Terrain::BuildModelUpdate(const TerrainModelPosition_t& position, uint64_t itemId, uint64_t viewerState,
                                          bool present, const QuestInfo_t& quests,
                                          std::span<const uint8_t> data) const {
    TerrainPacket_t packet;
    packet.type = ETerrainPacket::UpdateModel;
    Network::ByteWriter out(packet.payload);
    WriteOwnerLocation(out);
    out.Put(position.x).Put(position.index).Put(position.y).Put(position.z);
    out.Put(itemId).Put(viewerState).Put(uint8_t(present ? 1 : 0));
    uint64_t entries = 0;
    for (const auto& [questId, objectives] : quests)
        entries += objectives.size();
    out.Put(entries);
    for (const auto& [questId, objectives] : quests)
        for (const auto& [objective, info] : objectives)
            out.Put(questId).Put(objective).Put(info.value).Text(info.text);
    out.Bytes(data);
    return packet;
}

void Terrain::SendModelUpdate(const std::vector<ChunkContainer_t*>& chunks, const TerrainModelPosition_t& position,
                              const ModelDesc_t& model, uint64_t itemId, bool present, bool viewFlag) {
    std::set<const void*> told;
    for (ChunkContainer_t* chunk : chunks)
        for (const auto& receiver : chunk->terrainReceivers) {
            // (Named, not bound: the lambda below refers to it.)
            const WeakPointer<Player_t>& weak = receiver.second;
            if (!told.insert(receiver.first).second)
                continue;
            // Reached through a player only: a terrain nobody watches needs no players' host.
            TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
            host.WithLivePlayer(weak, [&](const SharedPointer<Player_t>& viewer) {
                uint64_t word = 0;
                {
                    LOCK guard(host.GetMutex(*viewer));
                    word = GetModelStateForPlayer(model, position, *viewer, viewFlag);
                }
                host.Send(weak,
                          BuildModelUpdate(position, itemId, word, present, GetModelQuestInfoOrEmpty(model), model.rawData),
                          kModelChangeQueue);
            });
        }
}

namespace {

using Cell_t = Terrain::Cell_t;
using ChunkContainer_t = Terrain::ChunkContainer_t;
using Section_t = Terrain::Section_t;
using LocalCell_t = Terrain::LocalCell_t;

// What a removal takes away, read from the origin cell.
struct Removal_t {
    ModelDescP model;
    bool column = false; // a plant column, not a block model
};

// Reads the model to remove at the position's origin under the origin chunk's block stripe: its
// record, its item id and its extent. False (a refusal) when no copy holds it there or its
// storage is not empty (unless `force`).
bool ReadRemovedModel(Terrain& terrain, const TerrainModelPosition_t& position, const Cell_t& origin, uint64_t instanceId,
                      bool force, Removal_t& removed, uint64_t& resultItemId, Cell_t& extent) {
    Terrain::LockSlot_t lock;
    ChunkContainer_t* chunk = terrain.GetChunkToEditCell(origin, lock, instanceId);
    if (!chunk)
        return false;
    const Cell_t wrapped = terrain.WrapCell(origin);
    const LocalCell_t local = TerrainRecords::LocalCellOf(wrapped);
    for (auto& [index, copy] : chunk->phaseCopies) {
        const Section_t& section = copy.sections[size_t(wrapped.y >> 7)];
        const Terrain::CellLookup_t cell = LookupCellExact(section, local);
        if (!cell.value || !(*cell.value & TerrainBlock::kModelFlag))
            continue;
        const Terrain::ModelIndexEntry_t* entry = FindModelIndexEntry(section, local, position.index);
        if (!entry)
            return false;
        if (entry->anchor & kPlacementColumnAnchor) {
            removed.column = true;
            removed.model = terrain.GetModelDescOfCell(entry->anchor, entry->modelIndexByte, copy.modelsSnapshot, wrapped);
            resultItemId = PlantItemIdOfAnchor(entry->anchor);
            extent = {1, int64_t(TerrainBlock::GetColumnHeight(entry->anchor)), 1};
        } else {
            auto stored = copy.modelsSnapshot.find(position);
            if (stored == copy.modelsSnapshot.end())
                return false;
            removed.model = stored->second;
            resultItemId = removed.model.item ? removed.model.item->id : 0;
            extent = removed.model.GetFootprint();
        }
        return removed.model.IsStorageEmpty(force);
    }
    return false;
}

// Every chunk the model or its border touches is loaded before its stripes are taken. False
// when one cannot be.
bool LoadFootprintChunks(Terrain& terrain, const Cell_t& origin, const Cell_t& extent, uint64_t instanceId) {
    for (int64_t x = origin.x - 1; x <= origin.x + extent.x; ++x)
        for (int64_t z = origin.z - 1; z <= origin.z + extent.z; ++z)
            if (terrain.IsValidColumn(x, z) &&
                !terrain.GetChunkAtCell(x, z, {.load = true, .requireComplete = true, .instanceId = instanceId}))
                return false;
    return true;
}

// Visits every cell of the model's box with its chunk and wrapped cell; an invalid cell or a
// missing chunk ends the walk with false, as does a visit that answers false. The caller holds
// the footprint's stripes.
template <class Visit>
bool ForEachModelCell(Terrain& terrain, const Cell_t& origin, const Cell_t& extent, uint64_t instanceId, Visit&& visit) {
    for (int64_t x = origin.x; x < origin.x + extent.x; ++x)
        for (int64_t y = origin.y; y < origin.y + extent.y; ++y)
            for (int64_t z = origin.z; z < origin.z + extent.z; ++z) {
                const Cell_t cell{x, y, z};
                ChunkContainer_t* chunk = terrain.IsValidCell(cell) ? PlacementChunkAt(terrain, x, z, instanceId) : nullptr;
                if (!chunk || !visit(cell, *chunk, terrain.WrapCell(cell)))
                    return false;
            }
    return true;
}

// Choosing the index: the lowest one free on every cell of the box in every copy (a cell may
// hold the same model at the same origin already). False when none is. The caller holds the
// footprint's stripes.
bool ChooseFreeIndex(Terrain& terrain, TerrainModelPosition_t& position, const Cell_t& origin, const Cell_t& extent,
                     uint64_t instanceId, bool column, const SharedPointer<const Item>& itemModel) {
    std::array<bool, 256> used{};
    const bool free = ForEachModelCell(terrain, origin, extent, instanceId,
                                       [&](const Cell_t&, ChunkContainer_t& chunk, const Cell_t& wrapped) {
        for (auto& [index, copy] : chunk.phaseCopies) {
            const Section_t& section = copy.sections[size_t(wrapped.y >> 7)];
            auto range = section.modelIndex.equal_range(TerrainRecords::LocalCellOf(wrapped));
            for (auto it = range.first; it != range.second; ++it) {
                const Terrain::ModelIndexEntry_t& entry = it->second;
                if (column || (entry.anchor & kPlacementColumnAnchor))
                    return false;
                const TerrainModelPosition_t other = terrain.GetModelPositionOfCell(entry.anchor, entry.modelIndexByte, wrapped);
                auto stored = copy.modelsSnapshot.find(other);
                const bool sameModel = stored != copy.modelsSnapshot.end() && stored->second.item == itemModel &&
                                       other.x == position.x && other.y == position.y && other.z == position.z;
                if (!sameModel)
                    return false;
                used[entry.modelIndexByte] = true;
            }
        }
        return true;
    });
    if (!free)
        return false;
    auto unused = std::find(used.begin(), used.end(), false);
    if (unused == used.end())
        return false;
    position.index = int32_t(unused - used.begin());
    return true;
}

// Test characters: whether a character of the chunks stands in the model's box. The caller
// holds the chunks' entity stripes.
bool AnyCharacterInBox(Terrain& terrain, const std::vector<ChunkContainer_t*>& chunks, const Cell_t& origin,
                       const Cell_t& extent) {
    const Cell_t w = terrain.WrapCell(origin);
    const VECTOR3<double> half{extent.x * 0.25, extent.y * 0.25, extent.z * 0.25};
    const VECTOR3<double> centre{w.x * 0.5 + half.x, w.y * 0.5 + half.y, w.z * 0.5 + half.z};
    for (ChunkContainer_t* chunk : chunks)
        if (terrain.BoxHoldsCharacter(*chunk, centre, half))
            return true;
    return false;
}

// A cell of the model's box marked in one copy of its chunk.
struct Marked_t {
    Cell_t cell; // unwrapped, as the anchor measures it
    Section_t* section;
    LocalCell_t local;
    Cell_t wrapped;
    Terrain::PhaseChunkContainer_t* copy;
    ChunkContainer_t* chunk;
    size_t sectionIndex;
};

// Whether `entry`, in a copy's section, is one of the model being removed.
bool IsRemovedEntry(const Terrain& terrain, const TerrainModelPosition_t& position, const Removal_t& removed,
                    uint64_t resultItemId, bool force, const Terrain::PhaseChunkContainer_t& copy,
                    const Terrain::ModelIndexEntry_t& entry, const Cell_t& wrapped) {
    if (int32_t(entry.modelIndexByte) != position.index)
        return false;
    if (entry.anchor & kPlacementColumnAnchor)
        return removed.column && PlantItemIdOfAnchor(entry.anchor) == resultItemId;
    if (removed.column)
        return false;
    if (terrain.GetModelPositionOfCell(entry.anchor, entry.modelIndexByte, wrapped).x != position.x)
        return false;
    auto stored = copy.modelsSnapshot.find(position);
    return stored != copy.modelsSnapshot.end() && SamePlacedModel(stored->second, removed.model) &&
           stored->second.IsStorageEmpty(force);
}

// Mark the cells: every cell of the box, in every copy, takes the model flag (a removal clears
// it where the model was the cell's only one), each noted in `marked`. False on a refusal: a
// sticky cell (unless `force`), or a removal that finds a cell without the model. The caller
// holds the footprint's stripes.
bool MarkCells(Terrain& terrain, const TerrainModelPosition_t& position, const Cell_t& origin, const Cell_t& extent,
               uint64_t instanceId, bool removing, bool force, const Removal_t& removed, uint64_t resultItemId,
               std::vector<Marked_t>& marked) {
    return ForEachModelCell(terrain, origin, extent, instanceId,
                            [&](const Cell_t& cell, ChunkContainer_t& chunkRef, const Cell_t& wrapped) {
        ChunkContainer_t* chunk = &chunkRef;
        const LocalCell_t local = TerrainRecords::LocalCellOf(wrapped);
        const size_t sectionIndex = size_t(wrapped.y >> 7);
        for (auto& [index, copy] : chunk->phaseCopies) {
            Section_t& section = copy.sections[sectionIndex];
            uint32_t& stored = MakeBrickDense(section, TerrainRecords::BrickIndexOf(local))[GetCellIndexInBrick(local)];
            if ((stored & TerrainBlock::kStickyFlag) && !force)
                return false;
            if (removing) {
                auto range = section.modelIndex.equal_range(local);
                size_t entries = 0;
                bool mine = false;
                for (auto it = range.first; it != range.second; ++it, ++entries)
                    mine = mine || IsRemovedEntry(terrain, position, removed, resultItemId, force, copy, it->second, wrapped);
                if (!mine)
                    return false;
                marked.push_back({cell, &section, local, wrapped, &copy, chunk, sectionIndex});
                if ((stored & TerrainBlock::kModelFlag) && entries == 1)
                    stored &= ~TerrainBlock::kModelFlag;
            } else {
                marked.push_back({cell, &section, local, wrapped, &copy, chunk, sectionIndex});
                stored |= TerrainBlock::kModelFlag;
            }
        }
        return true;
    });
}

// On a refusal while marking: the model flags go back (a removal sets them again, a placement
// clears them where no entry remains).
void UndoMarks(const std::vector<Marked_t>& marked, bool removing) {
    for (const Marked_t& m : marked) {
        uint32_t& stored = MakeBrickDense(*m.section, TerrainRecords::BrickIndexOf(m.local))[GetCellIndexInBrick(m.local)];
        if (removing)
            stored |= TerrainBlock::kModelFlag;
        else if (!m.section->modelIndex.count(m.local))
            stored &= ~TerrainBlock::kModelFlag;
    }
}

// Write the entries: the index entries, the column index and the change records of every marked
// cell. The caller holds the footprint's stripes.
void WriteEntries(Terrain& terrain, const std::vector<Marked_t>& marked, const TerrainModelPosition_t& position,
                  bool column, uint64_t state, bool removing) {
    for (const Marked_t& m : marked) {
        const uint32_t anchor = PlacementAnchor(column, state, m.cell, position);
        auto write = [&](Terrain::ModelIndex_t& index) {
            auto range = index.equal_range(m.local);
            for (auto it = range.first; it != range.second; ++it)
                if (int32_t(it->second.modelIndexByte) == position.index) {
                    if (removing)
                        index.erase(it);
                    else
                        it->second = {anchor, 1, uint8_t(position.index)};
                    return;
                }
            if (!removing)
                index.emplace(m.local, Terrain::ModelIndexEntry_t{anchor, 1, uint8_t(position.index)});
        };
        write(m.section->modelIndex);
        write(m.section->modelIndexAll);
        write(m.chunk->baseSlices[m.sectionIndex].modelIndex);
        uint32_t& stored = MakeBrickDense(*m.section, TerrainRecords::BrickIndexOf(m.local))[GetCellIndexInBrick(m.local)];
        m.copy->UpdateColumnIndexFromSection(terrain, *m.section, m.local, uint16_t(m.wrapped.y), stored);
        const Terrain::BlockChange_t record{stored, uint8_t(m.local.x + 1), uint8_t(m.local.y + 1), uint8_t(m.local.z + 1),
                                            1, 1, 1};
        m.section->allChanges.push_back(record);
        m.section->phaseOnlyChanges.push_back(record);
    }
}

// Store the model: its record in every copy of every chunk it covers and in each chunk's own
// map; a removal erases them. The caller holds the footprint's stripes.
void StoreModelRecords(const std::vector<ChunkContainer_t*>& chunks, const TerrainModelPosition_t& position,
                       const ModelDescP& desc, bool removing) {
    for (ChunkContainer_t* chunk : chunks) {
        for (auto& [index, copy] : chunk->phaseCopies)
            for (Terrain::ModelMap_t* map : {&copy.modelsSnapshot, &copy.models}) {
                if (removing)
                    map->erase(position);
                else
                    (*map)[position] = desc;
            }
        if (removing)
            chunk->models.erase(position);
        else
            chunk->models[position] = desc;
    }
}

// The cells around the model are queued for the variation update of the models there, and each
// chunk's variation job is started. The caller holds the footprint's stripes.
void QueueVariationsAround(Terrain& terrain, const Cell_t& origin, const Cell_t& extent, uint64_t instanceId) {
    std::vector<ChunkContainer_t*> around;
    for (int64_t x = origin.x - 1; x <= origin.x + extent.x; ++x)
        for (int64_t z = origin.z - 1; z <= origin.z + extent.z; ++z) {
            ChunkContainer_t* chunk = terrain.IsValidColumn(x, z) ? PlacementChunkAt(terrain, x, z, instanceId) : nullptr;
            if (!chunk)
                continue;
            if (std::find(around.begin(), around.end(), chunk) == around.end())
                around.push_back(chunk);
            for (int64_t y = std::max<int64_t>(origin.y - 1, 0); y <= std::min<int64_t>(origin.y + extent.y, Terrain::kMaxHeight - 1);
                 ++y) {
                const Cell_t wrapped = terrain.WrapCell({x, y, z});
                for (auto& [index, copy] : chunk->phaseCopies)
                    if (copy.sections[size_t(y >> 7)].modelIndex.count(TerrainRecords::LocalCellOf(wrapped)))
                        copy.AddToModelVariationQueue(terrain, wrapped);
            }
        }
    for (ChunkContainer_t* chunk : around)
        terrain.QueueModelVariationJob(*chunk);
}

} // namespace

std::pair<bool, uint64_t> Terrain::SetModel(TerrainModelPosition_t& position, const SharedPointer<VoxelModel_t>& model,
                                            const SharedPointer<const Item>& itemModel, uint64_t state, uint64_t itemId,
                                            bool force, const std::vector<uint8_t>& data, uint64_t instanceId,
                                            bool testCharacters, QuestInfo_t& quests) {
    constexpr std::pair<bool, uint64_t> kRefused{false, 0};
    const Cell_t origin{position.x, position.y, position.z};
    if (!IsValidCell(origin))
        return kRefused;
    const bool removing = !model && itemId == 0;
    const bool choosing = position.index >= 256 || position.index < 0;
    if (removing && choosing)
        return kRefused;
    ModelDesc_t desc(model, itemModel, state, std::move(quests), ModelDesc_t::kSourceOwn, data);
    const bool column = !model;
    Cell_t extent = column ? Cell_t{1, int64_t((state >> 24) & 255) + 1, 1} : desc.GetFootprint();

    Removal_t removed;
    uint64_t resultItemId = column ? itemId : (itemModel ? itemModel->id : 0);
    if (removing && !ReadRemovedModel(*this, position, origin, instanceId, force, removed, resultItemId, extent))
        return kRefused;
    if (extent.x <= 0 || extent.y <= 0 || extent.z <= 0 || extent.x > 256 || extent.y > 256 || extent.z > 256)
        return kRefused;

    if (!LoadFootprintChunks(*this, origin, extent, instanceId))
        return kRefused;
    const std::vector<ChunkKey_t> keys =
        PlacementChunkKeys(*this, origin.x - 1, origin.z - 1, origin.x + extent.x, origin.z + extent.z);
    std::optional<FootprintLocks_t> locks;
    locks.emplace(*this, keys);
    std::optional<LOCK> interaction;
    interaction.emplace(interactionMutex);

    if (choosing && !ChooseFreeIndex(*this, position, origin, extent, instanceId, column, itemModel))
        return kRefused;
    if (AnyInteractionSpotTaken(position, instanceId))
        return kRefused;
    // The chunks the model's columns lie in.
    const std::optional<std::vector<ChunkContainer_t*>> columnChunks =
        PlacementColumnChunks(*this, origin.x, origin.z, extent.x, extent.z, instanceId);
    if (!columnChunks)
        return kRefused;
    const std::vector<ChunkContainer_t*>& chunks = *columnChunks;
    if (!removing && testCharacters && AnyCharacterInBox(*this, chunks, origin, extent))
        return kRefused;

    std::vector<Marked_t> marked;
    if (!MarkCells(*this, position, origin, extent, instanceId, removing, force, removed, resultItemId, marked)) {
        UndoMarks(marked, removing);
        return kRefused;
    }
    WriteEntries(*this, marked, position, column, state, removing);
    // A removal has no model of its own: what it took away tells whether records exist.
    if (removing ? !removed.column : !column)
        StoreModelRecords(chunks, position, desc, removing);
    QueueVariationsAround(*this, origin, extent, instanceId);

    shapeRevision.fetch_add(1);
    SendModelUpdate(chunks, position, removing ? removed.model : desc, resultItemId, !removing, true);

    const bool teleporter =
        removing && (removed.model.state & kPlacementTeleporterBit) && !(removed.model.state & kPlacementColumnBit);
    interaction.reset();
    locks.reset();
    if (teleporter)
        Host<TeleporterMarkerHost>::Get().RemoveTeleporter(ownerLocation, ownerId, WrapCell(origin));
    return {true, resultItemId};
}

bool Terrain::ChangeModelState(const TerrainModelPosition_t& position, const ModelDesc_t& model, bool load,
                               FunctionRef<void(ModelDesc_t&)> change, uint64_t instanceId, bool viewFlag) {
    if (model.state & kPlacementColumnBit)
        return false;
    const Cell_t e = model.GetFootprint();
    const Cell_t origin{position.x, position.y, position.z};
    if (load)
        for (int64_t x = origin.x - 1; x <= origin.x + e.x; ++x)
            for (int64_t z = origin.z - 1; z <= origin.z + e.z; ++z)
                if (IsValidColumn(x, z))
                    GetChunkAtCell(x, z, {.load = true, .requireComplete = true, .instanceId = instanceId});
    const std::vector<ChunkKey_t> keys = PlacementChunkKeys(*this, origin.x - 1, origin.z - 1, origin.x + e.x, origin.z + e.z);
    FootprintLocks_t locks(*this, keys);
    const std::optional<std::vector<ChunkContainer_t*>> columnChunks = PlacementColumnChunks(
        *this, origin.x, origin.z, std::max<int64_t>(e.x, 1), std::max<int64_t>(e.z, 1), instanceId);
    if (!columnChunks)
        return false;
    const std::vector<ChunkContainer_t*>& chunks = *columnChunks;
    bool changed = false;
    const ModelDesc_t* last = nullptr;
    for (ChunkContainer_t* chunk : chunks) {
        for (auto& [index, copy] : chunk->phaseCopies)
            for (ModelMap_t* map : {&copy.modelsSnapshot, &copy.models}) {
                auto found = map->find(position);
                if (found == map->end() || found->second.item != model.item ||
                    (found->second.state & 3) != (model.state & 3))
                    continue;
                ModelDesc_t& stored = found->second;
                const uint64_t before = stored.state;
                const std::vector<uint8_t> data = stored.rawData;
                change(stored);
                changed = changed || stored.state != before || stored.rawData != data;
                last = &stored;
            }
        if (auto own = chunk->models.find(position); own != chunk->models.end())
            change(own->second);
    }
    // The cells in and around the model, for the variation update.
    for (int64_t x = origin.x - 1; x <= origin.x + e.x; ++x)
        for (int64_t z = origin.z - 1; z <= origin.z + e.z; ++z) {
            ChunkContainer_t* chunk = IsValidColumn(x, z) ? PlacementChunkAt(*this, x, z, instanceId) : nullptr;
            if (!chunk)
                continue;
            for (int64_t y = std::max<int64_t>(origin.y - 1, 0); y <= std::min<int64_t>(origin.y + e.y, kMaxHeight - 1); ++y)
                for (auto& [index, copy] : chunk->phaseCopies)
                    copy.AddToModelVariationQueue(*this, {x, y, z});
            QueueModelVariationJob(*chunk);
        }
    shapeRevision.fetch_add(1);
    if (changed || (last && (last->state & kPlacementTeleporterBit))) {
        ModelDesc_t sent(model.model, model.item, last ? last->state : model.state,
                         GetModelQuestInfoOrEmpty(model), ModelDesc_t::kSourceOwn, last ? last->rawData : model.rawData);
        SendModelUpdate(chunks, position, sent, model.item ? model.item->id : 0, true, viewFlag);
    }
    return true;
}

void TerrainRecords::ToggleModel(ModelDesc_t& model) {
    const auto* item = model.item && model.item->GetType() == Item::TypeModel
                           ? static_cast<const ItemModel*>(model.item.get())
                           : nullptr;
    if (item && (item->activationFlags & ItemModel::kActivationChangesRandomState)) {
        const uint64_t count = item->randomStateCount;
        if (count == 0)
            return;
        const uint64_t next = ((((model.state >> 22) & 0x3FF) + 1) % count) & 0x3FF;
        model.state = (model.state & ~(0x3FFull << 22)) | (next << 22);
        return;
    }
    model.state ^= 1ull << 2;
}

bool Terrain::ToggleModelActive(const TerrainModelPosition_t& position, const ModelDesc_t& model, uint64_t instanceId) {
    return ChangeModelState(position, model, true, [](ModelDesc_t& stored) { ToggleModel(stored); }, instanceId, true);
}
