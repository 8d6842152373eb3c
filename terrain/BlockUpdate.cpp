// Block edits: one cell of a loaded terrain changed, permanently or for an override owner. Every
// phase copy the edit targets is checked before any is written, so a refusal leaves the cell as
// it was everywhere; the editor is then told the cell's true value so that its client can take
// back its own prediction.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/ByteWriter.h"
#include "core/Host.h"
#include "items/BlockTables.h"
#include "items/Item.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainPlayerHost.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSection.h"

namespace {

using Value = Terrain::BlockDataType;
using BlockEdit = Terrain::BlockEdit;

constexpr uint32_t kLevelBits = 0x1E0;
constexpr uint32_t kLiquidExtraUnit = 0x800;
/// Half a cell's margin that lets a character touch a block or model without being inside it.
constexpr double kTouchMargin = 1.0 / 2048;

bool IsLiquid(Value v) { return TerrainBlock::GetKind(v) == TerrainBlock::KindLiquid; }
bool IsCover(Value v) { return TerrainBlock::GetKind(v) == TerrainBlock::KindCover; }
bool IsAir(Value v) { return TerrainBlock::GetKind(v) == TerrainBlock::KindAir; }

/// Both liquids or both covers, of the same id.
bool SameLiquidOrCover(Value a, Value b) {
    return (IsLiquid(a) || IsCover(a)) && TerrainBlock::GetKind(a) == TerrainBlock::GetKind(b) &&
           (a & 31) == (b & 31);
}

/// The amount a liquid or cover cell holds: its level, plus the extra unit of a liquid.
int32_t CellAmount(Value v) {
    return int32_t(TerrainBlock::GetLevel(v)) + (IsLiquid(v) && (v & kLiquidExtraUnit) ? 1 : 0);
}

/// What one phase copy's check found, for the write that follows.
struct CheckedCopy_t {
    Terrain::PhaseChunkContainer_t* copy = nullptr;
    uint64_t index = 0;
};

} // namespace

bool TerrainRecords::GetBlockValueOfItem(const Item& item, uint64_t flags, BlockDataType& value, uint8_t& amount) {
    if (item.GetType() != Item::TypeBlock)
        return false;
    const auto& block = static_cast<const ItemBlock&>(item);
    const uint32_t id = block.blockId;
    const uint32_t requested = uint32_t(flags & BlockEdit::kAmountMask);
    switch (block.blockKind) {
    case ItemBlock::kKindSolid: {
        value = ItemBlock::kKindSolid | (id & 0x3FF);
        if (const auto* solid = dynamic_cast<const ItemBlockSolid*>(&block)) {
            if (solid->canContainOre)
                value |= (requested & 0xFF) << 13;
            if (solid->allowRotation) {
                const uint32_t face = uint32_t(flags >> BlockEdit::kFaceShift) & 7;
                if (face == 2 || face == 3)
                    value |= 0x400;
                else if (face == 4 || face == 5)
                    value |= 0x800;
            }
        }
        amount = 1;
        return true;
    }
    case ItemBlock::kKindTransparent:
        value = 0x60000200u | (id & 0xFF);
        amount = 1;
        return true;
    case ItemBlock::kKindSemiTransparent:
        value = 0x80000200u | (id & 0xFF);
        amount = 1;
        return true;
    case ItemBlock::kKindLiquid:
    case ItemBlock::kKindCover:
        if (requested == 0)
            return false;
        value = (block.blockKind == ItemBlock::kKindLiquid ? 0x40001400u : 0xA0000000u) |
                (((requested - 1) << 5) & kLevelBits) | (id & 31);
        amount = uint8_t(requested);
        return true;
    default:
        return false;
    }
}

bool TerrainRecords::CanContainOre(BlockDataType value) {
    if (TerrainBlock::GetKind(value) != TerrainBlock::KindSolid)
        return false;
    const ItemBlockSolid* block = GetSolidBlock(value & 0x3FF);
    return block && block->canContainOre;
}

TerrainPacket_t Terrain::BuildBlockChange(const Cell_t& cell, BlockDataType value, bool temporary) const {
    TerrainPacket_t packet;
    packet.type = temporary ? ETerrainPacket::UpdateBlockTemporary : ETerrainPacket::UpdateBlock;
    packet.elementCount = 1;
    packet.payload.reserve(60);
    Network::ByteWriter out(packet.payload);
    WriteOwnerLocation(out);
    out.Put(cell.x).Put(cell.y).Put(cell.z).Put(uint32_t(value));
    return packet;
}

std::pair<bool, Terrain::BlockDataType> Terrain::UpdateBlock(const SharedPointer<Player_t>& player, const Cell_t& cell,
                                                             const Item* item, uint64_t flags,
                                                             const BlockDataType* value, uint64_t copyIndex,
                                                             uint64_t instanceId, uint8_t& amountUsed, uint64_t owner) {
    constexpr std::pair<bool, BlockDataType> kRefused{false, 0};
    if (!IsValidCell(cell))
        return kRefused;
    const bool temporary = owner != kPermanentEdit;
    // A withdrawal names its owner; without one the marker itself would be stored as the cell.
    if (value && *value == kWithdrawOverride && !temporary)
        return kRefused;
    const bool fromItem = value == nullptr;
    const bool oreItem = item && item->GetType() == Item::TypeOre;
    BlockDataType v = value ? *value : 0;
    uint8_t itemAmount = 0;
    bool itemGaveAmount = false;
    if (item && !oreItem) {
        if (!TerrainRecords::GetBlockValueOfItem(*item, flags, v, itemAmount))
            return kRefused;
        itemGaveAmount = true;
    }
    // An ore item changes only the ore bits of the solid block already there.
    const uint32_t oreId = oreItem ? static_cast<const ItemOre*>(item)->oreId : 0;

    const Cell_t wrapped = WrapCell(cell);
    const LocalCell_t local = TerrainRecords::LocalCellOf(wrapped);
    const size_t sectionIndex = size_t(wrapped.y >> 7);
    const uint8_t brick = TerrainRecords::BrickIndexOf(local);
    const uint32_t cellIndex = GetCellIndexInBrick(local);

    // The correction: once the cell was read, a refusal tells the editor the cell's true value
    // (sent after the chunk's stripes are released).
    bool cellRead = false;
    BlockDataType correctionValue = 0;
    BlockDataType result = 0;
    BlockChange_t firstRecord{};
    std::map<uint64_t, TerrainPacket_t> changed; // copy index -> its packet
    std::vector<WeakPointer<Player_t>> receivers;
    auto edit = [&]() -> bool {
        constexpr bool refuse = false;
        LockSlot_t lock;
        ChunkContainer_t* chunk = GetChunkAtCell(cell.x, cell.z,
                                                 {.load = true,
                                                  .requireComplete = true,
                                                  .lock = EChunkLock::BlockExclusiveEntityShared,
                                                  .lockSlot = &lock,
                                                  .instanceId = instanceId});
        if (!chunk)
            return refuse;
        std::vector<CheckedCopy_t> copies;
        if (copyIndex == kEveryPhaseCopy) {
            for (auto& [index, copy] : chunk->phaseCopies)
                copies.push_back({&copy, index});
        } else if (auto found = chunk->phaseCopies.find(copyIndex); found != chunk->phaseCopies.end()) {
            copies.push_back({&found->second, copyIndex});
        }
        if (copies.empty())
            return refuse;

        // The check pass: every copy, before anything is written.
        int32_t height = IsCover(v) ? int32_t(TerrainBlock::GetLevel(v)) : 16;
        const bool strict = flags & BlockEdit::kStrict;
        for (const CheckedCopy_t& checked : copies) {
            const Section_t& section = checked.copy->sections[sectionIndex];
            const CellLookup_t found = LookupCellExact(section, local);
            if (!found.value)
                return refuse;
            const BlockDataType current = *found.value;
            cellRead = true;
            correctionValue = current;
            if ((current & TerrainBlock::kStickyFlag) && !(flags & BlockEdit::kChangeSticky))
                return refuse;
            if (strict && (current & TerrainBlock::kModelFlag))
                return refuse;
            if (flags & (BlockEdit::kStrict | BlockEdit::kLiquidCoverRules)) {
                if (IsLiquid(v)) {
                    const bool fits = IsAir(current) || (IsCover(current) && !strict) ||
                                      (IsLiquid(current) && ((current & 31) == (v & 31) || !strict));
                    if (!fits)
                        return refuse;
                } else if (IsCover(v)) {
                    const bool fits = IsAir(current) || (IsLiquid(current) && !strict) ||
                                      (IsCover(current) && ((current & 31) == (v & 31) || !strict));
                    if (!fits)
                        return refuse;
                }
            }
            if (fromItem && SameLiquidOrCover(v, current)) {
                // Signed: a liquid with its extra unit may hold 17, which leaves nothing to add.
                const int32_t held = CellAmount(current);
                const int32_t offered = int32_t(TerrainBlock::GetLevel(v));
                const int32_t moved = std::min(offered, 16 - held);
                if (moved <= 0)
                    return refuse;
                amountUsed = uint8_t(moved);
                itemAmount = uint8_t(moved);
                v = (v & ~kLevelBits) | ((uint32_t(moved - 1) << 5) & kLevelBits);
                height = std::max(height, held + moved);
            } else if (strict && !IsAir(v) && !IsAir(current) && !IsLiquid(current)) {
                return refuse;
            }
            const uint32_t kind = TerrainBlock::GetKind(current);
            if ((flags & BlockEdit::kNotFull) &&
                (kind == TerrainBlock::KindSolid || kind == TerrainBlock::KindTransparent ||
                 kind == TerrainBlock::KindSemiTransparent || (IsCover(current) && TerrainBlock::GetLevel(current) == 16)))
                return refuse;
            if ((flags & BlockEdit::kNotLiquid) && IsLiquid(current))
                return refuse;
            // The ore rule is part of the check, so that no copy is written before a refusal.
            if (oreItem && !TerrainRecords::CanContainOre(current))
                return refuse;
        }

        if ((flags & BlockEdit::kTestCharacters) && !IsAir(v) && !IsLiquid(v)) {
            const VECTOR3<double> centre{wrapped.x * 0.5 + 0.25, wrapped.y * 0.5 + height / 64.0,
                                         wrapped.z * 0.5 + 0.25};
            const VECTOR3<double> half{0.25, height / 64.0, 0.25};
            if (BoxHoldsCharacter(*chunk, centre, half))
                return refuse;
        }

        // The write pass.
        bool first = true;
        for (const CheckedCopy_t& checked : copies) {
            Section_t& section = checked.copy->sections[sectionIndex];
            uint32_t* cells = MakeBrickDense(section, brick);
            uint32_t& stored = cells[cellIndex];
            const BlockDataType old = stored;
            WriteEditedCell(section, local, stored, v, owner, fromItem, oreItem ? int32_t(oreId) : -1);
            // An edit never changes whether a model covers the cell, nor takes a cell's stickiness;
            // a value brought back is the cell's own, stickiness and all, so that a sticky edit
            // withdrawn (a structure a fight raised) leaves no sticky ground behind.
            const bool bringsBack = v == kRestorePreEditValue || (v == kWithdrawOverride && temporary);
            const BlockDataType kept = bringsBack ? TerrainBlock::kModelFlag
                                                  : (TerrainBlock::kModelFlag | TerrainBlock::kStickyFlag);
            stored = (stored & ~TerrainBlock::kModelFlag) | (old & kept);
            result = old;
            const BlockChange_t record{stored, uint8_t(local.x + 1), uint8_t(local.y + 1), uint8_t(local.z + 1), 1, 1, 1};
            if (first)
                firstRecord = record, first = false;
            if (stored == old)
                continue;
            if (!temporary)
                section.phaseOnlyChanges.push_back(record);
            section.allChanges.push_back(record);
            section.cellsToReexamine.insert(local);
            checked.copy->UpdateColumnIndexFromSection(*this, section, local, uint16_t(wrapped.y), stored);
            changed.emplace(checked.index, BuildBlockChange(cell, stored, temporary));
        }
        if (itemGaveAmount)
            amountUsed = itemAmount;

        if (!changed.empty())
            for (const auto& receiver : chunk->terrainReceivers)
                receivers.push_back(receiver.second);
        return true;
    };
    if (!edit()) {
        if (cellRead && player)
            Host<TerrainPlayerHost>::Get().Send(WeakPointer<Player_t>(player),
                                                BuildBlockChange(cell, correctionValue, temporary),
                                                kBlockCorrectionQueue);
        return kRefused;
    }
    // The holders that see a changed copy are told, each in the copy it sees, once the chunk's
    // stripes are released: a holder's lock is never taken under them, since an NPC's tick takes
    // the stripes under its own lock while an ability of a player holds that player and waits
    // for the NPC. (The players' host is reached only through a player: a terrain nobody stands
    // on needs none.)
    if (!receivers.empty()) {
        TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
        std::vector<std::pair<WeakPointer<Player_t>, PhaseSet_t>> holders;
        for (const WeakPointer<Player_t>& weak : receivers)
            host.WithLivePlayer(weak, [&](const SharedPointer<Player_t>& holder) {
                LOCK guard(host.GetMutex(*holder));
                holders.emplace_back(weak, host.GetPhases(*holder));
            });
        std::vector<std::pair<const WeakPointer<Player_t>*, uint64_t>> seen; // a holder, the copy it sees
        {
            LockSlot_t lock;
            ChunkContainer_t* chunk = GetChunkAtCell(
                cell.x, cell.z,
                {.requireComplete = true, .lock = EChunkLock::BlockShared, .lockSlot = &lock, .instanceId = instanceId});
            if (chunk)
                for (const auto& [weak, phases] : holders)
                    if (const PhaseChunkContainer_t* copy = chunk->GetPhaseCopy(phases))
                        seen.emplace_back(&weak, copy->copyIndex);
        }
        for (const auto& [weak, copyIndex] : seen)
            if (auto packet = changed.find(copyIndex); packet != changed.end()) {
                TerrainPacket_t copy = packet->second;
                host.Send(*weak, std::move(copy), kBlockChangeQueue);
            }
    }
    shapeRevision.fetch_add(1);
    MarkNeighboursOfEdit(cell, firstRecord, temporary, instanceId);
    return {true, result};
}

void TerrainRecords::WriteEditedCell(Section_t& section, LocalCell_t local, uint32_t& stored, BlockDataType v, uint64_t owner,
                                     bool fromItem, int32_t oreId) {
    // A loaded edit's box holds the oldest value of its cells: later edits record none of their own.
    const Section_t::LoadedEditBox_t* loaded = section.FindLoadedEditBox(local);
    if (v == Terrain::kRestorePreEditValue) {
        if (auto found = section.preEditValues.find(local); found != section.preEditValues.end()) {
            stored = found->second;
            section.preEditValues.erase(found);
        }
        if (loaded)
            stored = loaded->ValueAt(local);
        // Restored to its first value, the cell has no temporary edits left to withdraw.
        section.temporaryOverrides.erase(local);
        return;
    }
    if (!loaded)
        section.preEditValues.try_emplace(local, stored);
    if (v == Terrain::kWithdrawOverride && owner != Terrain::kPermanentEdit) {
        auto list = section.temporaryOverrides.find(local);
        if (list == section.temporaryOverrides.end())
            return;
        std::vector<Section_t::TemporaryOverride_t>& entries = list->second;
        auto mine = std::find_if(entries.begin() + 1, entries.end(),
                                 [owner](const Section_t::TemporaryOverride_t& e) { return e.owner == owner; });
        if (mine == entries.end())
            return;
        entries.erase(mine);
        stored = entries.back().value;
        if (entries.size() == 1)
            section.temporaryOverrides.erase(list);
        return;
    }
    if (oreId >= 0)
        v = (stored & ~(0xFFu << 13)) | (uint32_t(oreId & 0xFF) << 13);
    BlockDataType next = v;
    if (fromItem && SameLiquidOrCover(v, stored)) {
        const uint32_t sum = std::min<uint32_t>(((stored >> 5) & 15) + ((v >> 5) & 15) + 2, 16);
        next = (stored & ~(kLevelBits | 0x600u | 0x1000u)) | (v & (0x200u | 0x400u | 0x1000u)) | ((sum - 1) << 5);
    }
    if (owner != Terrain::kPermanentEdit) {
        std::vector<Section_t::TemporaryOverride_t>& entries = section.temporaryOverrides[local];
        if (entries.empty())
            entries.push_back({stored, Terrain::kPermanentEdit});
        entries.push_back({next, owner});
    } else {
        section.temporaryOverrides.erase(local);
    }
    stored = next;
}

bool Terrain::BoxHoldsCharacter(ChunkContainer_t& chunk, const VECTOR3<double>& centre, const VECTOR3<double>& half) {
    // Its caller took the stripe through a lock slot, under a name the analysis cannot match.
    chunk.GetEntityMutex().AssertHeldShared();
    const TIME now = clock();
    auto overlaps = [&](const VECTOR3<double>& position, const VECTOR3<double>& e) {
        const VECTOR3<double> characterCentre{position.x, position.y + e.y, position.z};
        const VECTOR3<double> d = GetPositionDifference(centre, characterCentre);
        return std::fabs(d.x) < e.x - kTouchMargin + half.x && std::fabs(d.y) < e.y - kTouchMargin + half.y &&
               std::fabs(d.z) < e.z - kTouchMargin + half.z;
    };
    for (const auto& [key, weak] : chunk.terrainReceivers) {
        TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
        bool hit = false;
        host.WithLivePlayer(weak, [&](const SharedPointer<Player_t>& p) {
            LOCK guard(host.GetMutex(*p));
            hit = overlaps(host.GetPosition(*p), host.GetScaledExtents(p, now));
        });
        if (hit)
            return true;
    }
    for (const auto& [id, npc] : chunk.npcs) {
        LOCK guard(npc->GetMutex());
        if (!npc->IsPresent())
            continue;
        if (overlaps(npc->GetPosition(), npc->GetScaledExtents(now)))
            return true;
    }
    return false;
}

void Terrain::MarkNeighboursOfEdit(const Cell_t& cell, const BlockChange_t& record, bool temporary,
                                   uint64_t instanceId) {
    const Cell_t wrappedCell = WrapCell(cell);
    const ChunkKey_t editedKey = TerrainRecords::ChunkKeyOfWrappedColumn(wrappedCell.x, wrappedCell.z);
    std::set<Cell_t> seenSections{{editedKey.x, (wrappedCell.y >> 7) * 64, editedKey.y}};
    std::set<ChunkKey_t> queuedChunks;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dz = -1; dz <= 1; ++dz) {
                const Cell_t n{cell.x + dx, cell.y + dy, cell.z + dz};
                LockSlot_t lock;
                ChunkContainer_t* chunk = GetChunkToEditCell(n, lock, instanceId);
                if (!chunk)
                    continue;
                const Cell_t wn = WrapCell(n);
                const LocalCell_t local = TerrainRecords::LocalCellOf(wn);
                const size_t sectionIndex = size_t(wn.y >> 7);
                const Cell_t origin{chunk->key.x, int64_t(sectionIndex) * 64, chunk->key.y};
                const bool seen = seenSections.count(origin) != 0;
                // The record rebased into n's section: across a lower border it lies just past
                // the section's last cell (129), across an upper border just before its first (0).
                BlockChange_t rebased = record;
                auto rebase = [](uint8_t& coordinate, int step, int64_t editedLocal) {
                    if (step < 0 && editedLocal == 0)
                        coordinate = 129;
                    else if (step > 0 && editedLocal == 127)
                        coordinate = 0;
                };
                rebase(rebased.x, dx, wrappedCell.x & 127);
                rebase(rebased.y, dy, wrappedCell.y & 127);
                rebase(rebased.z, dz, wrappedCell.z & 127);
                const bool face = std::abs(dx) + std::abs(dy) + std::abs(dz) == 1;
                for (auto& [index, copy] : chunk->phaseCopies) {
                    Section_t& section = copy.sections[sectionIndex];
                    if (face)
                        section.cellsToReexamine.insert(local);
                    // Only a model standing at n can see the edited cell through its faces.
                    if (section.modelIndex.count(local)) {
                        if (const SharedPointer<Terrain> terrain = self.Lock())
                            copy.AddToModelVariationQueueModifiedTerrain(terrain, wn);
                        else
                            copy.AddToModelVariationQueue(*this, wn);
                    }
                    if (!seen) {
                        if (!temporary)
                            section.phaseOnlyChanges.push_back(rebased);
                        section.allChanges.push_back(rebased);
                    }
                }
                if (queuedChunks.insert(chunk->key).second)
                    QueueModelVariationJob(*chunk);
                if (!seen)
                    seenSections.insert(origin);
            }
}
