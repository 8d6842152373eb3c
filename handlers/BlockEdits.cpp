#include "handlers/BlockEdits.h"

#include <cmath>
#include <random>
#include <string_view>

#include "core/Host.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/Time.h"
#include "handlers/RelayedRequests.h"
#include "items/BlockTables.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "net/packets/PacketHandlers.h"
#include "net/packets/TerrainPackets.h"
#include "records/ClientText.h"
#include "terrain/DroppedItemHost.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainBlocks.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainEdits.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainTypes.h"
#include "terrain/VoxelModel.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"

namespace {

using Cell = TerrainRecords::Cell_t;
using Edit = TerrainRecords::BlockEdit;

constexpr uint8_t kPlacingBag = 7;
constexpr uint8_t kEmptyHand = 255;
constexpr uint64_t kRandomOrientation = 1ull << 21;
constexpr uint64_t kModelStateIndexBits = 0x3FFull << 22;
// The state bits a client may not set: the server's plant, loot, data and viewer bits (16-20)
// and everything from bit 32 up, but for the footprint shifts of an item that allows them.
constexpr uint64_t kServerStateBits = (0x1Full << 16) | 0xFFFFFFFF00000000ull;
constexpr uint64_t kShiftBits = (1ull << 37) | (1ull << 38);

/// The working state of one type-19 request.
struct BlockEditWork_t {
    SharedPointer<Player_t> player;
    SharedPointer<Terrain> terrain;
    TerrainRecords::PhaseSet_t phases;
    uint64_t instanceId = TerrainRecords::kOpenWorld;
    bool creative = false;
    bool privileged = false;
    Cell playerCell{};
    SharedPointer<const Item> hand;
    /// The voxel model of a model item in hand, loaded once a request; empty for other items.
    SharedPointer<VoxelModel_t> model;
    InventoryItem_t taken;
    Player_t::ChangedSlots changed;
    uint8_t amount = 0;
    std::mt19937_64 engine;
};

/// The cell a position (world units, cells being half a unit) lies in.
Cell CellOfPosition(const VECTOR3<double>& at) {
    return {int64_t(std::floor(2 * at.x)), int64_t(std::floor(2 * at.y)), int64_t(std::floor(2 * at.z))};
}

/// The block item of a block value, by its kind's table; null for air and unknown ids.
const Item* BlockItemOfValue(TerrainRecords::BlockDataType v) {
    switch (v >> 29) {
    case 1: return GetSolidBlock(v & 1023);
    case 2: return GetLiquidBlock(v & 31);
    case 3: return GetTransparentBlock(v & 255);
    case 4: return GetSemiTransparentBlock(v & 255);
    case 5: return GetCoverBlock(v & 31);
    default: return nullptr;
    }
}

/// What digging a cell of value `v` yields in survival (`survival` false: the one item a
/// creative player is given): liquid and cover by their amount, a solid block keeping its flag
/// byte. Empty for a value without block item.
InventoryItem_t YieldOfValue(TerrainRecords::BlockDataType v, bool survival) {
    const Item* block = BlockItemOfValue(v);
    if (!block)
        return {};
    uint16_t count = 1;
    if (survival && TerrainRecords::IsBlockKind2(v))
        count = uint16_t(((v >> 5) & 15) + ((v >> 11) & 1) + 1);
    else if (survival && TerrainRecords::IsBlockKind5(v))
        count = uint16_t(((v >> 5) & 15) + 1);
    const uint16_t flags = TerrainRecords::IsBlockKind1(v) ? uint16_t((v >> 13) & 255) : 0;
    return InventoryItem_t(block->id, {}, flags, count, ItemManager::GetItem(block->id));
}

/// Whether the player's bags 7 and 0 to 4 hold a stack like `stack` (id, flags and bytes).
bool HasStackLike(Player_t& player, const InventoryItem_t& stack) REQUIRES(player.GetMutex()) {
    const Player_t::ItemFilter same = [&stack](const InventoryItem_t& s) {
        return s.id == stack.id && s.flags == stack.flags && s.data == stack.data;
    };
    return player.CountItemsWithFlags(same, 1, Player_t::SearchBags) != 0;
}

/// A creative edit never uses items up; it gives one item of what it removed when the player has
/// none like it.
void GiveCreativeItem(BlockEditWork_t& work, InventoryItem_t stack) {
    if (stack.IsEmpty())
        return;
    LOCK guard(work.player->GetMutex());
    if (HasStackLike(*work.player, stack))
        return;
    work.player->PlaceItemInInventory(stack, work.changed, nullptr);
}

/// Gives a survival player what an edit of `cell` removed: into the bags, the rest dropped on the
/// cell's floor. False, with the bags as they were, when the stack fits neither: the caller undoes
/// the edit, so that nothing is lost.
bool GiveYield(BlockEditWork_t& work, InventoryItem_t stack, const Cell& cell) {
    Player_t::InventoryOriginals originals;
    Player_t::ChangedSlots changed;
    {
        LOCK guard(work.player->GetMutex());
        work.player->PlaceItemInInventory(stack, changed, &originals);
    }
    if (!stack.IsEmpty() && stack.count != 0) {
        const VECTOR3<double> floor{double(cell.x) * 0.5 + 0.25, double(cell.y) * 0.5, double(cell.z) * 0.5 + 0.25};
        if (!Host<DroppedItemHost>::Get().DropItemStack(work.terrain, stack, floor, {0, 0, 0}, work.phases,
                                                        work.instanceId)) {
            LOCK guard(work.player->GetMutex());
            work.player->ApplyInventoryChanges(originals);
            return false;
        }
    }
    work.changed.insert(changed.begin(), changed.end());
    return true;
}

/// The editor's state both requests take under the player's lock: false when the player stands
/// on no terrain or may not edit now (dead, not in the world, busy with an interaction).
bool TakeEditorState(Player_t& player, BlockEditWork_t& work) REQUIRES(player.GetMutex()) {
    work.terrain = player.positionRecord->terrain;
    if (!work.terrain || player.IsDead() || player.loginState.load() != ELoginState::InWorld ||
        player.HasInteractionObject() || player.HasInteractionBlock())
        return false;
    work.phases = player.GetPhases();
    work.privileged = player.gameMode == 5 || ((player.gameMode == 1 || player.gameMode == 2) &&
                                               TerrainGeometry::TypeOf(*work.terrain) == TerrainTypes::kPlanet);
    work.playerCell = CellOfPosition(player.GetPosition());
    return true;
}

/// Whether the player holds the loaded, complete chunk of the cell (it was sent it and did not
/// release it). Loads nothing.
bool HoldsChunkOfCell(BlockEditWork_t& work, int64_t x, int64_t z) {
    TerrainRecords::LockSlot_t lock;
    TerrainRecords::ChunkContainer_t* chunk = TerrainChunkAccess::GetChunkAtCell(
        *work.terrain, x, z,
        {.requireComplete = true, .lock = EChunkLock::EntityShared, .lockSlot = &lock, .instanceId = work.instanceId});
    return chunk && chunk->terrainReceivers.count(WeakPointer<Player_t>(work.player).OwnerKey()) != 0;
}

/// The reach and held-chunk rules of one position (for a model, of the corners of its footprint).
bool MayEditAt(BlockEditWork_t& work, const Cell& cell, uint32_t reachCells, const Cell& footprint = {1, 1, 1}) {
    const Cell d = TerrainGeometry::CellDifference(*work.terrain, work.playerCell, cell);
    const double reach = double(reachCells);
    if (double(d.x) * double(d.x) + double(d.y) * double(d.y) + double(d.z) * double(d.z) > reach * reach)
        return false;
    const int64_t lastX = cell.x + std::max<int64_t>(footprint.x, 1) - 1;
    const int64_t lastZ = cell.z + std::max<int64_t>(footprint.z, 1) - 1;
    for (const auto& [x, z] : {std::pair{cell.x, cell.z}, {lastX, cell.z}, {cell.x, lastZ}, {lastX, lastZ}})
        if (!HoldsChunkOfCell(work, x, z))
            return false;
    return true;
}

/// Picks up the model at the position or, where none is removed, digs the block.
void PickUpOrDig(BlockEditWork_t& work, TerrainModelPosition_t position) {
    const Cell cell{position.x, position.y, position.z};
    // The model as it is, so that a pick-up whose item fits nowhere can be put back.
    TerrainRecords::ModelInfo_t before;
    const bool haveBefore =
        !work.creative && TerrainBlocks::FindModelAt(*work.terrain, position, work.phases, work.instanceId, before);
    TerrainModelPosition_t removal = position;
    TerrainRecords::QuestInfo_t noQuests;
    const auto [removed, itemId] = TerrainEdits::SetModel(*work.terrain, removal, {}, {}, 0, 0, work.privileged, {},
                                                          work.instanceId, false, noQuests);
    if (removed) {
        InventoryItem_t stack(itemId, {}, 0, 1, ItemManager::GetItem(itemId));
        if (work.creative) {
            GiveCreativeItem(work, std::move(stack));
            return;
        }
        if (GiveYield(work, std::move(stack), cell) || !haveBefore)
            return;
        TerrainModelPosition_t back = before.position;
        TerrainRecords::QuestInfo_t quests = before.desc.questInfo.value_or(TerrainRecords::QuestInfo_t{});
        TerrainEdits::SetModel(*work.terrain, back, before.desc.model, before.desc.item, before.desc.state, itemId,
                               true, before.desc.rawData, work.instanceId, false, quests);
        return;
    }
    uint64_t flags = Edit::kTestCharacters | Edit::kStrict;
    if (work.privileged)
        flags |= Edit::kChangeSticky;
    uint8_t used = 0;
    const auto [dug, v] = TerrainEdits::UpdateBlock(*work.terrain, work.player, cell, nullptr, flags, nullptr,
                                                    TerrainRecords::kEveryPhaseCopy, work.instanceId, used,
                                                    TerrainRecords::kPermanentEdit);
    if (!dug)
        return;
    InventoryItem_t yield = YieldOfValue(v, !work.creative);
    if (yield.IsEmpty())
        return;
    if (work.creative) {
        GiveCreativeItem(work, std::move(yield));
        return;
    }
    if (GiveYield(work, std::move(yield), cell))
        return;
    uint8_t restored = 0;
    TerrainEdits::UpdateBlock(*work.terrain, {}, cell, nullptr, Edit::kChangeSticky, &v,
                              TerrainRecords::kEveryPhaseCopy, work.instanceId, restored,
                              TerrainRecords::kPermanentEdit);
}

void PlaceModel(BlockEditWork_t& work, TerrainModelPosition_t position, uint64_t placement, size_t index, size_t n,
                uint32_t reachCells) {
    const auto& item = static_cast<const ItemModel&>(*work.hand);
    const SharedPointer<VoxelModel_t>& model = work.model;
    if (!model)
        return;
    if (index == 0) {
        work.engine.seed(uint64_t(TIME::Now().ticks));
        work.engine.discard(5);
    }
    uint64_t state = placement & ~kServerStateBits;
    if (item.allowShiftedPlacement)
        state |= placement & kShiftBits;
    if ((state & kRandomOrientation) && n > 1)
        state = (state & ~(kRandomOrientation | 3ull)) | (work.engine() & 3);
    state |= work.engine() & kModelStateIndexBits;
    Cell footprint = TerrainRecords::GetModelCellBox(model->Extents, state & 1);
    footprint.x += int64_t((state >> 37) & 1);
    footprint.z += int64_t((state >> 38) & 1);
    if (!MayEditAt(work, {position.x, position.y, position.z}, reachCells, footprint))
        return;
    if (!work.creative && work.taken.count == 0)
        return;
    TerrainRecords::QuestInfo_t noQuests;
    if (TerrainEdits::SetModel(*work.terrain, position, model, work.hand, state, item.id, work.privileged, {},
                               work.instanceId, true, noQuests)
            .first &&
        !work.creative)
        work.taken.Split(1);
}

/// The plant's height in cells, drawn by the weights of its height list (1 for an empty list).
uint16_t DrawPlantHeight(const ItemPlant& plant, std::mt19937& engine) {
    const uint64_t low = engine();
    const uint64_t high = engine();
    double u = double(low | (high << 32)) / 18446744073709551616.0;
    const auto& heights = plant.heightDistribution;
    if (heights.empty())
        return 1;
    for (const auto& [weight, height] : heights) {
        if (weight > u)
            return height;
        u -= weight;
    }
    return heights.back().second;
}

void PlacePlant(BlockEditWork_t& work, TerrainModelPosition_t position) {
    if (!work.creative && work.taken.count == 0)
        return;
    const auto& plant = static_cast<const ItemPlant&>(*work.hand);
    std::mt19937 engine(uint32_t(TIME::Now().ticks / 10));
    const uint16_t height = DrawPlantHeight(plant, engine);
    const uint64_t state = (engine() & 15) | (uint64_t(plant.plantId & 255) << 4) | (1ull << 16) |
                           (uint64_t((height - 1) & 255) << 24);
    TerrainRecords::QuestInfo_t noQuests;
    if (TerrainEdits::SetModel(*work.terrain, position, {}, {}, state, plant.id, work.privileged, {}, work.instanceId,
                               true, noQuests)
            .first &&
        !work.creative)
        work.taken.Split(1);
}

void PlaceBlock(BlockEditWork_t& work, const Cell& cell, uint64_t placement) {
    const auto* block = work.hand->GetType() == Item::TypeBlock ? static_cast<const ItemBlock*>(work.hand.get()) : nullptr;
    uint8_t count = 1;
    if (block && (block->blockKind == ItemBlock::kKindLiquid || block->blockKind == ItemBlock::kKindCover)) {
        uint32_t amount = uint32_t((placement >> 20) & 15) + 1;
        if (!work.creative)
            amount = std::min<uint32_t>(amount, work.taken.count);
        work.amount = uint8_t(amount);
        count = uint8_t(amount);
    }
    if (!work.creative && (work.taken.count < count || count == 0))
        return;
    // The client's bits 8-31 only: the control bits above them are this handler's to give.
    uint64_t flags = (placement & 0xFFFFFF00ull) | work.amount | Edit::kTestCharacters;
    if (!work.creative)
        flags |= Edit::kStrict;
    if (work.privileged)
        flags |= Edit::kChangeSticky;
    const auto [placed, before] = TerrainEdits::UpdateBlock(*work.terrain, work.player, cell, work.hand.get(), flags,
                                                            nullptr, TerrainRecords::kEveryPhaseCopy, work.instanceId,
                                                            count, TerrainRecords::kPermanentEdit);
    if (!placed)
        return;
    if (!work.creative)
        work.taken.Split(count);
    else
        GiveCreativeItem(work, YieldOfValue(before, false));
}

/// Steps 1 to 11 of the request's start: false refuses it (nothing was taken then).
bool StartBlockEdit(NetworkPacketUpdateBlockReceive& packet, BlockEditWork_t& work, size_t n) {
    Player_t& player = *work.player;
    LOCK guard(player.GetMutex());
    if (RelayedToOtherServer(packet))
        return false;
    if (!TakeEditorState(player, work) ||
        TerrainGeometry::LocationOf(*work.terrain) != SpaceLocationKey{packet.sector, packet.objectIndex} ||
        player.GetTerrainInstanceID() != Player_t::kNone || player.gameMode == 4)
        return false;
    work.instanceId = TerrainRecords::kOpenWorld;
    work.creative = player.gameMode == 2 || player.gameMode == 5;
    if (packet.slot == kEmptyHand)
        return true;
    Player_t::InventoryOriginals originals;
    work.taken = player.TakeItemFromSlot(kPlacingBag, packet.slot, work.creative ? 1 : int(n), work.changed, &originals);
    if (!work.taken.IsEmpty()) {
        const uint32_t type = work.taken.item ? work.taken.item->GetType() : Item::TypeDefault;
        if (type == Item::TypeBlock || type == Item::TypeModel || type == Item::TypePlant || type == Item::TypeOre) {
            work.hand = work.taken.item;
        } else {
            player.AddItem(work.taken, work.changed, kPlacingBag, packet.slot, true, nullptr);
            return true;
        }
    }
    if (work.hand && work.hand->GetType() == Item::TypeBlock) {
        const auto& block = static_cast<const ItemBlock&>(*work.hand);
        if (block.blockKind == ItemBlock::kKindSolid) {
            work.amount = uint8_t(work.taken.flags & 0xFF);
        } else if (!work.creative &&
                   (block.blockKind == ItemBlock::kKindLiquid || block.blockKind == ItemBlock::kKindCover)) {
            InventoryItem_t rest = player.TakeItemFromSlot(kPlacingBag, packet.slot, -1, work.changed, &originals);
            const uint64_t wanted = (((packet.placement >> 20) & 15) + 1) * n;
            work.taken.Merge(rest, uint16_t(std::min<uint64_t>(wanted, UINT16_MAX)));
            if (!rest.IsEmpty() && rest.count != 0)
                player.AddItem(rest, work.changed, kPlacingBag, packet.slot, true, nullptr);
        }
    }
    if (work.creative) {
        player.ApplyInventoryChanges(originals);
        work.taken = InventoryItem_t{};
    }
    return true;
}

/// Gives the rest of the taken stack back to its slot and sends the changed slots once.
void FinishBlockEdit(BlockEditWork_t& work, uint8_t slot) {
    {
        LOCK guard(work.player->GetMutex());
        if (!work.taken.IsEmpty() && work.taken.count != 0) {
            work.player->AddItem(work.taken, work.changed, kPlacingBag, slot, true, nullptr);
            if (!work.taken.IsEmpty() && work.taken.count != 0)
                Log(LOGFILE_ERROR, LOG_WARNING, "Block edit of character ", work.player->characterId, ": ",
                    work.taken.count, " items of ", work.taken.id, " found no room back in the bags.");
        }
        // A visitor's bags are stored by its home server, which hears of the changed slots.
        if (work.player->homeId != Player_t::kNone) {
            AtomicPlayerActionParts parts;
            work.player->MakeSetItemActions(parts, work.changed);
            SendAtomicPlayerAction(work.player, std::move(parts));
        }
    }
    Player_t::SendInventoryUpdate(work.player, work.changed, false);
}

} // namespace

void CollectBlockEditPosition(NetworkPacketUpdateBlockReceive& packet) { packet.positions.push_back(packet.position); }

bool AcceptBlockEditCount(NetworkPacketUpdateBlockReceive& packet, const BlockEditLimits_t& limits) {
    const uint64_t count = packet.GetReceivedElementCount();
    if (count == 0 || count > limits.maxPositions)
        return false;
    packet.positions.reserve(size_t(count));
    return true;
}

void HandleBlockEditRequest(NetworkPacketUpdateBlockReceive& packet, const BlockEditLimits_t& limits) {
    BlockEditWork_t work;
    work.player = SharedPointer<Player_t>(packet.GetPlayer());
    const size_t n = packet.positions.size();
    if (!work.player || n == 0 || n > limits.maxPositions)
        return;
    if (!StartBlockEdit(packet, work, n))
        return;
    const bool emptyHand = packet.slot == kEmptyHand;
    if (work.hand && work.hand->GetType() == Item::TypeModel) {
        const std::string& fileName = static_cast<const ItemModel&>(*work.hand).fileName;
        if (!fileName.empty())
            work.model = VoxelModel_t::Load(fileName);
    }
    if (emptyHand || work.hand) {
        for (size_t i = 0; i < n; ++i) {
            const TerrainModelPosition_t& p = packet.positions[i];
            const Cell cell{p.x, p.y, p.z};
            if (emptyHand) {
                if (MayEditAt(work, cell, limits.reachCells))
                    PickUpOrDig(work, p);
                continue;
            }
            switch (work.hand->GetType()) {
            case Item::TypeModel: PlaceModel(work, p, packet.placement, i, n, limits.reachCells); break;
            case Item::TypePlant:
                if (MayEditAt(work, cell, limits.reachCells))
                    PlacePlant(work, p);
                break;
            default:
                if (MayEditAt(work, cell, limits.reachCells))
                    PlaceBlock(work, cell, packet.placement);
                break;
            }
        }
    }
    FinishBlockEdit(work, packet.slot);
}

namespace {

/// Walks the records of model data bytes: (kind, body) for each whole record; false at the first
/// record whose length field or body does not fit.
template <class Visit> bool ForEachModelDataRecord(std::span<const uint8_t> data, Visit visit) {
    size_t at = 0;
    while (at < data.size()) {
        if (data.size() - at < 9)
            return false;
        const uint8_t kind = data[at];
        uint64_t length = 0;
        for (size_t i = 0; i < 8; ++i)
            length = (length << 8) | data[at + 1 + i];
        if (length > data.size() - at - 9)
            return false;
        visit(kind, data.subspan(at + 9, size_t(length)));
        at += 9 + size_t(length);
    }
    return true;
}

} // namespace

bool IsAcceptableClientModelData(std::span<const uint8_t> data, const ModelTextLimits_t& limits) {
    if (data.size() > limits.maxDataBytes)
        return false;
    bool acceptable = true;
    const bool whole = ForEachModelDataRecord(data, [&](uint8_t kind, std::span<const uint8_t> body) {
        if (kind != 0 || body.empty() || body.size() + 9 > limits.maxRecordBytes) {
            acceptable = false;
            return;
        }
        // The text runs from behind the record's own kind byte to its zero byte.
        const std::span<const uint8_t> rest = body.subspan(1);
        size_t end = 0;
        while (end < rest.size() && rest[end] != 0)
            ++end;
        if (end == rest.size() ||
            !Database::IsValidClientText(std::string_view(reinterpret_cast<const char*>(rest.data()), end)))
            acceptable = false;
    });
    return whole && acceptable;
}

void HandleModelTextRequest(NetworkPacketUpdateModelReceive& packet, const ModelTextLimits_t& limits) {
    SharedPointer<Player_t> player(packet.GetPlayer());
    if (!player || !IsAcceptableClientModelData(packet.data, limits))
        return;
    BlockEditWork_t work;
    work.player = player;
    {
        LOCK guard(player->GetMutex());
        if (!TakeEditorState(*player, work))
            return;
        work.instanceId = player->GetTerrainInstanceID();
    }
    const TerrainModelPosition_t& position = packet.position;
    if (!MayEditAt(work, {position.x, position.y, position.z}, limits.reachCells))
        return;
    TerrainRecords::ModelInfo_t found;
    if (!TerrainBlocks::FindModelAt(*work.terrain, position, work.phases, work.instanceId, found))
        return;
    if ((found.desc.state & TerrainRecords::ModelDesc_t::kStateStorageLocked) && !work.privileged)
        return;
    const std::span<const uint8_t> texts(packet.data);
    TerrainEdits::ChangeModelState(
        *work.terrain, found.position, found.desc, false,
        [texts](TerrainRecords::ModelDesc_t& model) {
            // The player's texts first, then the records that stay the server's (loot).
            std::vector<uint8_t> bytes(texts.begin(), texts.end());
            const std::vector<uint8_t> old = model.rawData;
            size_t at = 0;
            ForEachModelDataRecord(old, [&](uint8_t kind, std::span<const uint8_t> body) {
                if (kind != 0)
                    bytes.insert(bytes.end(), old.begin() + std::ptrdiff_t(at), old.begin() + std::ptrdiff_t(at + 9 + body.size()));
                at += 9 + body.size();
            });
            if (bytes == model.rawData)
                return;
            model.SetRawData(std::move(bytes));
            model.ParseAdditionalModelData();
        },
        work.instanceId, true);
}

void RegisterBlockEditHandlers() {
    using Handler = MultiPacketHandler<NetworkPacketUpdateBlockReceive>;
    static constexpr auto limitsOfSettings = [] {
        const ServerConfig& config = ServerSettings::Config();
        return BlockEditLimits_t{.maxPositions = config.editPositionsPerRequest, .reachCells = config.editReachCells};
    };
    Handler::before = [](NetworkPacketUpdateBlockReceive& packet) {
        return AcceptBlockEditCount(packet, limitsOfSettings());
    };
    Handler::perElement = CollectBlockEditPosition;
    Handler::after = [](NetworkPacketUpdateBlockReceive& packet) { HandleBlockEditRequest(packet, limitsOfSettings()); };
    PacketHandler<NetworkPacketUpdateModelReceive>::handle = [](NetworkPacketUpdateModelReceive& packet) {
        const ServerConfig& config = ServerSettings::Config();
        HandleModelTextRequest(packet, {.maxRecordBytes = config.modelTextRecordBytes,
                                        .maxDataBytes = config.modelTextBytes,
                                        .reachCells = config.editReachCells});
    };
}
