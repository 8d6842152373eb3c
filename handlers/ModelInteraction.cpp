// The use of a placed model by a player and the refresh of its quest view of a model.
#include "handlers/ModelInteraction.h"

#include <algorithm>
#include <cmath>

#include "core/Host.h"
#include "core/Mutex.h"
#include "core/PhaseSet.h"
#include "core/Random.h"
#include "core/TickEvent.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "net/PacketTypes.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/PacketFactory.h"
#include "net/packets/PacketHandlers.h"
#include "handlers/RelayedRequests.h"
#include "rules/Ability.h"
#include "scripting/LuaPluginManager.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainBlocks.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainPresence.h"
#include "terrain/planet/ChunkContainerPlanet.h"
#include "terrain/planet/GeneratedPoI.h"
#include "universe/SpaceShip.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Markers.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerAchievements.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerQuestEvents.h"
#include "world/players/QuestModelInteraction.h"
#include "world/players/QuestModelInteractionHost.h"

namespace {

// Stands for "no model" in the player's usedModelPosition; UseModel compares against it to see
// whether a storage is still open.
constexpr TerrainModelPosition_t kNoModel{-1, -1, -1, -1};
constexpr int kModelAnswerQueue = 2;
constexpr int kModelCastQueue = 0;
constexpr uint32_t kModelCastId = 0xFFFFFFFF;
constexpr uint8_t kStorageBag = 107;
constexpr uint8_t kHarvestBag = 105;
constexpr uint64_t kStateMadeFromBlock = 0x10000;
constexpr uint64_t kStateActive = 0x4;
// The growth stage sits in bits 8 to 15 of the model state, and the mask applies after the shift:
// a state of 0x300 is stage 3.
constexpr uint32_t kGrowthShift = 8;
constexpr uint64_t kGrowthMask = 0xFF;
// Bit 34 lies beyond a 32-bit int, so the shift has to start from a 64-bit one.
constexpr uint64_t kTeleporterActivated = 1ull << 34;
constexpr int32_t kShipTerrain = 1;
constexpr uint32_t kInteractionSpaceship = 1;
constexpr uint32_t kInteractionTeleporter = 2;
constexpr const char* kShipStatusDisplay = "ShipStatusDisplay";
const std::string kTeleporterEvent = "VillageTeleporterActivated";

// What the handler copies of the player before it lets the lock go.
struct UserPlace_t {
    // The shared pointer keeps the terrain alive while the player's lock is released, even if the
    // player leaves it meanwhile.
    SharedPointer<Terrain> terrain;
    PhaseSet_t phases;
    uint64_t instanceId = 0;
    // Filled by UseModel alone, for the reach check; RefreshQuestView leaves it at zero and so
    // must not call WithinReach.
    VECTOR3<double> position{};
};

// A model is used from within the reach the movement check keeps a used model in: ten cells
// around the player's cell, horizontally and vertically.
bool WithinReach(const Terrain& terrain, const VECTOR3<double>& player, const TerrainModelPosition_t& model) {
    // A cell is half a world unit wide, hence the factor 2. The floor matters below zero: x = -0.3
    // gives -0.6 and cell -1, where a plain cast would give cell 0.
    const VECTOR2<int64_t> cell{int64_t(std::floor(2.0 * player.x)), int64_t(std::floor(2.0 * player.z))};
    const VECTOR2<int64_t> d = terrain.GetCellDifference2D(cell, {model.x, model.z});
    const int64_t dy = int64_t(std::floor(2.0 * player.y)) - model.y;
    // The y of the 2D difference holds the z axis. The comparison is strict: with a reach of ten
    // cells, an offset of (6, 8) gives 100 and is refused, while (6, 7) gives 85 and passes.
    return d.x * d.x + d.y * d.y < kModelReachCells * kModelReachCells &&
           std::llabs(dy) < kModelReachCells;
}

// Null when the model has no item or its item is not an ItemModel. The pointer is borrowed from
// `found`, so `found` has to outlive its use.
const ItemModel* ModelDefinition(const Terrain::ModelInfo_t& found) {
    return dynamic_cast<const ItemModel*>(found.desc.item.get());
}

// The storage of a ship's terrain is its owner's, unless it keeps a list for each player.
bool MayOpenStorage(const Terrain& terrain, const Terrain::ModelInfo_t& found, uint64_t characterId) {
    if (terrain.GetTerrainType() != kShipTerrain || (found.desc.state & Terrain::ModelDesc_t::kStateStorageLocked))
        return true;
    // A ship that can't be found refuses the storage, since its owner can't be checked.
    const SharedPointer<SpaceShip> ship = SpaceShip::GetSpaceShip(terrain.ownerId, false);
    if (!ship)
        return false;
    // UseModel calls this with the player's lock held, so the ship's lock is taken inside the
    // player's. MayUseShipModel nests them the same way; keep that order, as the reverse elsewhere
    // could deadlock.
    LOCK guard(ship->GetMutex());
    return ship->IsOwnedByPlayer(characterId);
}

void SendBeginCast(const SharedPointer<Player_t>& player, uint64_t abilityId, uint32_t castTime, uint64_t target,
                   uint8_t kind) {
    const SharedPointer<NetworkPeer> peer = PlayerAsPeer(player);
    NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketBeginCast(GetPlayerAddressedIds(player.get()),
                                                                                peer, kModelCastId, abilityId, castTime,
                                                                                0, player->characterId, target, kind)),
                        peer, kModelCastQueue);
}

// A quest objective takes the use as a timed interaction: the cast starts and the use ends here.
bool StartQuestInteraction(const SharedPointer<Player_t>& player, const UserPlace_t& place,
                           const Terrain::ModelInfo_t& found) REQUIRES(player->GetMutex()) {
    // A running cast is not replaced. The answer is false rather than an error, so UseModel goes
    // on with the model's ordinary use.
    if (player->combat.currentCast)
        return false;
    // There are three outcomes: no value means no objective wants this model, 0 means an objective
    // with the plain cast, and another value names the ability to cast. An id the loader does not
    // know also ends up as the plain cast.
    const std::optional<uint64_t> abilityId =
        Host<QuestModelInteractionHost>::Get().FindModelInteraction(*player, *place.terrain, found, place.instanceId);
    if (!abilityId)
        return false;
    const SharedPointer<const Ability> ability = *abilityId ? AbilityLoader::GetAbility(*abilityId) : nullptr;
    uint32_t castTime = TickEventQuestModelInteraction::kPlainCastTimeMs;
    if (ability) {
        castTime = ability->castTime;
        SendBeginCast(player, ability->GetId(), castTime, player->characterId, 0);
    } else {
        SendBeginCast(player, TickEventQuestModelInteraction::kPlainCastAbility, castTime, UINT64_MAX, 1);
    }
    SharedPointer<TickEvent> cast(
        new TickEventQuestModelInteraction(castTime, ability, player, place.terrain, found.position));
    // Set before the event is scheduled and still under the player's lock, so that a second use
    // finds the cast and starts no other.
    player->combat.currentCast = cast;
    const TIME now = TIME::Now();
    TickEventScheduler::AddTickEventDelayed(cast, SCHEDULER_FAST, &now, 0);
    return true;
}

// The loot step: the first change hands the loot over; the copies of the model take its result.
void TakeLoot(const SharedPointer<Player_t>& player, const UserPlace_t& place, const Terrain::ModelInfo_t& found,
              uint32_t requestId) {
    // Runs without the player's lock, which UseModel lets go first. The slots are gathered in a
    // set, so one touched by several loot records is sent once.
    std::set<InventoryPosition_t> changed;
    bool done = false;
    std::vector<uint8_t> result;
    place.terrain->ChangeModelState(
        found.position, found.desc, true,
        [&](Terrain::ModelDesc_t& model) {
            // ChangeModelState may run this callback for more than one copy of the model. Only the
            // first run hands out loot; the later ones take over its bytes and parse them again,
            // so that the copies agree and nothing is handed out twice.
            if (done) {
                model.SetRawData(result);
                model.ParseAdditionalModelData();
                return;
            }
            // Records of its own: a copy handed out by a block lookup may share them.
            model.ParseAdditionalModelData();
            for (const SharedPointer<AdditionalModelData_t>& record : model.additionalModelData)
                if (record->type == AdditionalModelData_t::kTypeLoot)
                    static_cast<AdditionalModelDataLoot_t&>(*record).GetLoot(changed, player, place.terrain,
                                                                              found.position, place.instanceId,
                                                                              requestId);
            // GetLoot works on the parsed records, so the raw bytes are rebuilt from them before
            // they are saved for the other copies.
            model.RebuildRawData();
            result = model.rawData;
            done = true;
        },
        place.instanceId, true);
    if (!changed.empty())
        Player_t::SendInventoryUpdate(player, changed, true);
}

// Adds `stack` to the collected stacks (merged up to the item's stack size) and to the bags;
// false when it did not fit whole.
bool Collect(Player_t& player, InventoryItem_t stack, std::vector<InventoryItem_t>& collected,
             Player_t::ChangedSlots& changed, Player_t::InventoryOriginals& originals) REQUIRES(player.GetMutex()) {
    // A copy goes to the bags, because placing counts it down to what did not fit, while `stack`
    // keeps the full count for the collected list. On false, a part may already lie in the bags;
    // Harvest puts them back from `originals`.
    InventoryItem_t placed = stack;
    player.PlaceItemInInventory(placed, changed, &originals);
    if (placed.count != 0)
        return false;
    // A stack with an unknown item counts as unstackable.
    const uint16_t maxStack = stack.item ? stack.item->GetMaxStackSize() : 1;
    for (InventoryItem_t& held : collected) {
        if (held.id != stack.id || held.flags != stack.flags || held.data != stack.data || held.count >= maxStack)
            continue;
        // Fills up a matching stack and carries on with the rest. With a stack size of 20, 15 held
        // and 8 new, 5 move over, the held stack reaches 20 and the remaining 3 look further or
        // become a stack of their own.
        const uint16_t moved = std::min<uint16_t>(stack.count, uint16_t(maxStack - held.count));
        held.count = uint16_t(held.count + moved);
        stack.count = uint16_t(stack.count - moved);
        if (stack.count == 0)
            return true;
    }
    collected.push_back(std::move(stack));
    return true;
}

InventoryItem_t MakeStack(uint64_t itemId, uint16_t count) {
    InventoryItem_t stack;
    stack.id = itemId;
    stack.count = count;
    // The item is null for an id without a definition; Harvest tests for that before it collects
    // loot.
    stack.item = ItemManager::GetItem(itemId);
    return stack;
}

// The harvest step: the model item (by its seed chance) and the harvest loot go to the bags;
// when all of it fits the plant starts growing again, otherwise the bags stay as they were.
void Harvest(const SharedPointer<Player_t>& player, const UserPlace_t& place, const Terrain::ModelInfo_t& found,
             const ItemModel& definition) {
    // Both flags outlive a single callback run. `done` limits the rolls and the bag changes to the
    // first copy of the model, and `full` tells the later copies whether the harvest counted.
    bool done = false, full = false;
    std::vector<InventoryItem_t> collected;
    Player_t::ChangedSlots changed;
    place.terrain->ChangeModelState(
        found.position, found.desc, true,
        [&](Terrain::ModelDesc_t& model) {
            if (!done) {
                done = true;
                // The player's lock is taken inside the terrain change, so the caller must have
                // released it; UseModel does so just before the call.
                LOCK guard(player->GetMutex());
                XOrShift_RNG_64 rng;
                // The top 53 bits scaled by 2^-53 give an evenly spaced value from 0 up to but not
                // including 1, which a double holds exactly. A seed chance of 1 therefore always
                // succeeds.
                const auto roll = [&rng] { return double(rng.Next() >> 11) * 0x1.0p-53; };
                Player_t::InventoryOriginals originals;
                if (std::clamp(definition.seedChance, 0.0, 1.0) >= roll() && definition.id != 0)
                    full = !Collect(*player, MakeStack(definition.id, 1), collected, changed, originals);
                for (const auto& [itemId, options] : definition.harvestLoot) {
                    if (full)
                        break;
                    // One roll decides among all counts of an item, so at most one of them is
                    // given. With probabilities 0.5 and 0.3, a roll of 0.6 misses the first, drops
                    // to 0.1 and takes the second; a roll of 0.9 drops to 0.4, misses both and
                    // gives nothing.
                    double r = roll();
                    for (const auto& [count, probability] : options) {
                        // Written as a negation so that a NaN probability is skipped too. A
                        // skipped option leaves `r` as it was.
                        if (count == 0 || !(probability > 0.0))
                            continue;
                        if (r <= probability) {
                            // Loot without an item definition is passed over and does not count as
                            // a full bag.
                            if (InventoryItem_t stack = MakeStack(itemId, count); stack.item)
                                full = !Collect(*player, std::move(stack), collected, changed, originals);
                            break;
                        }
                        r -= probability;
                    }
                }
                if (full) {
                    // Undoes every stack placed so far, including a partly placed one. Both lists
                    // are emptied as well, so that the sends after the change announce nothing.
                    player->ApplyInventoryChanges(originals);
                    changed.clear();
                    collected.clear();
                }
            }
            if (!full)
                model.state &= ~(kGrowthMask << kGrowthShift);
        },
        place.instanceId, true);
    // The packets go out only after the change, when the player's lock taken in the callback is
    // free again.
    for (const InventoryItem_t& stack : collected)
        Player_t::SendItemPacket(player, stack, kHarvestBag, 0);
    if (!changed.empty())
        Player_t::SendInventoryUpdate(player, changed, true);
}

// The storage's contents as the player sees them, each used slot with its index.
void SendStorage(const SharedPointer<Player_t>& player, const Terrain::ModelInfo_t& found) {
    // GetLootFor hands back a reference that may point into this copy, so the copy has to live
    // until the loop ends.
    Terrain::ModelDesc_t copy = found.desc;
    const std::vector<InventoryItem_t>& stacks = copy.GetLootFor(player->characterId);
    // Slots past 255 are not sent. Empty slots are skipped without renumbering: with slots 0 and 2
    // used, the indexes sent are 0 and 2.
    for (size_t slot = 0; slot < stacks.size() && slot <= UINT8_MAX; ++slot)
        if (stacks[slot].id != 0)
            Player_t::SendItemPacket(player, stacks[slot], kStorageBag, uint16_t(slot));
}

// The point of interest (a village) whose teleporter entries hold the model, from the points of
// interest its chunk keeps; only a planet's chunks keep any.
SharedPointer<GeneratedPoI> FindTeleporterPoI(Terrain& terrain, const TerrainModelPosition_t& at, uint64_t instanceId) {
    // GetChunk fills this slot with a shared lock on the chunk's blocks, which covers the search
    // below. The result is a shared pointer, so it stays usable after the lock ends with this
    // function.
    Terrain::LockSlot_t lock;
    Terrain::ChunkContainer_t* chunk =
        terrain.GetChunk(terrain.GetChunkKeyOfCell(at.x, at.z),
                         {.requireComplete = true, .lock = EChunkLock::BlockShared, .lockSlot = &lock,
                          .instanceId = instanceId});
    const auto* content = chunk ? dynamic_cast<const ChunkContainerPlanet_t*>(chunk->content.get()) : nullptr;
    return content ? content->FindPoI({at.x, int64_t(at.y), at.z}) : SharedPointer<GeneratedPoI>();
}

// The key a village teleporter is known by to quests and achievements: the terrain's sector
// coordinates and object index, then the point of interest's key, each big-endian.
std::string TeleporterKey(const SpaceLocationKey& location, uint64_t poiKey) {
    std::string key = PlayerAchievements::VisitKey(location);
    // Adds eight bytes, highest first: a key of 0x0102 becomes six zero bytes, then 1 and 2. The
    // result can hold zero bytes, so it must be passed on as a std::string with its length, never
    // as a C string.
    for (int shift = 56; shift >= 0; shift -= 8)
        key.push_back(char(uint8_t(poiKey >> shift)));
    return key;
}

// Where a teleporter's marker leads: the middle of its village's ground, or without a village
// the teleporter's own cell (world units).
VECTOR3<double> TeleporterTarget(const GeneratedPoI* poi, const TerrainModelPosition_t& at) {
    if (poi) {
        const GeneratedPoI::Area_t area = poi->GetArea();
        // An area without boxes falls through to the model's own cell. Of several boxes only the
        // first counts.
        if (!area.boxes.empty()) {
            const GeneratedPoI::Box_t& box = area.boxes.front();
            const VECTOR3<int64_t> corner = area.origin + box.minimum;
            const VECTOR3<int64_t> size = box.maximum - box.minimum;
            // Box values are in cells and the result in world units, hence the outer division by
            // 2. A corner at x = 100 with a width of 40 gives (100 + 20) / 2 = 60. The height is
            // the bottom of the box, not its middle.
            return {(double(corner.x) + double(size.x) / 2.0) / 2.0, double(corner.y) / 2.0,
                    (double(corner.z) + double(size.z) / 2.0) / 2.0};
        }
    }
    return {double(at.x) / 2.0, double(at.y) / 2.0, double(at.z) / 2.0};
}

// The teleporter step: the model shows itself activated and the player gets its marker; then the
// quests and achievements of the player hear which village's teleporter it was.
void ActivateTeleporter(const SharedPointer<Player_t>& player, const UserPlace_t& place,
                        const Terrain::ModelInfo_t& found) {
    const TerrainModelPosition_t& at = found.position;
    // Looked up before the change, because the search takes a chunk lock of its own and the
    // callback already needs the result for the marker.
    const SharedPointer<GeneratedPoI> poi = FindTeleporterPoI(*place.terrain, at, place.instanceId);
    const SpaceLocationKey location = place.terrain->ownerLocation;
    bool done = false;
    place.terrain->ChangeModelState(
        at, found.desc, true,
        [&](Terrain::ModelDesc_t& model) {
            // Set ahead of the `done` test, so that each copy of the model shows the activation
            // while the marker is added just once.
            model.state |= kTeleporterActivated;
            if (done)
                return;
            done = true;
            LOCK guard(player->GetMutex());
            // A teleporter outside any village still gets its marker, with 0 for the village's
            // object, key and angle.
            MarkerManager::AddTeleporter(player, location, TeleporterTarget(poi.get(), at), std::string(),
                                         {at.x, int64_t(at.y), at.z}, poi ? poi->objectId : 0, poi ? poi->key : 0,
                                         poi ? poi->teleportAngle : 0.0f);
        },
        place.instanceId, true);
    // The quests and achievements hear of it once the terrain's stripes are let go: what a
    // completed objective sets off may need the terrain.
    if (!done || !poi)
        return;
    // Reached only if the callback ran and a village was found; a lone teleporter raises no event,
    // as its key would lack the village part.
    const std::string key = TeleporterKey(location, poi->key);
    LOCK guard(player->GetMutex());
    // Both calls add to the same parts, so what the event changes goes out as a single action. It
    // is sent only when something was added and the player has a home id.
    AtomicPlayerActionParts parts;
    Host<PlayerQuestEventHost>::Get().NamedEvent(player, kTeleporterEvent, key, parts);
    PlayerAchievements::RaiseEvent(player, kTeleporterEvent, key, 0.0, {}, 0, &parts);
    if (player->homeId != Player_t::kNone && !parts.empty())
        SendAtomicPlayerAction(player, std::move(parts));
}

// The spot-limited use of a model with an interaction definition, its first step under the
// player's lock: the player claims a free spot of the model and stands at it. False (the player
// told) when every spot is taken.
bool ClaimSpot(const SharedPointer<Player_t>& player, const UserPlace_t& place, const Terrain::ModelInfo_t& found,
               const ItemModel& definition, const ItemModel::Interaction_t& kind, uint32_t& spot)
    REQUIRES(player->GetMutex()) {
    // The answer is signed: below 0 no spot was free, otherwise it is the spot's index. Hence the
    // test before the cast to unsigned.
    const int64_t claimed = TerrainPresence::ClaimInteractionSpot(place.terrain, found.position, player,
                                                                  definition.interactionSpots, found.desc.item,
                                                                  place.instanceId);
    if (claimed < 0) {
        SendErrorCode(PlayerAsPeer(player), kModelNoInteractionSpot, kModelAnswerQueue);
        return false;
    }
    spot = uint32_t(claimed);
    player->movement.piloting = kind.type == kInteractionSpaceship;
    // From here on the player holds the spot. UseModel turns away a player with an interaction
    // block, which keeps one player from claiming a second spot.
    player->SetInteractionBlock(found.position, spot);
    return true;
}

// Its second step, after the player's lock is let go: the terrain announces the interaction, once
// the start script (which decides without the player's lock) agrees.
void BeginAtSpot(const SharedPointer<Player_t>& player, const UserPlace_t& place, const Terrain::ModelInfo_t& found,
                 const ItemModel& definition, const ItemModel::Interaction_t& kind, uint32_t spot)
    EXCLUDES(player->GetMutex()) {
    // Without a start script there is nobody to ask, and the interaction is announced at once.
    if (kind.startLua.empty()) {
        TerrainPresence::BeginModelInteraction(place.terrain, found.position, player, uint64_t(spot), place.instanceId);
        return;
    }
    XOrShift_RNG_64 rng;
    const uint64_t plugin = ModelScriptPlugin(definition.id);
    if (LuaPluginManager::ForThisThread().AskPluginFunction(kind.startLua, plugin, rng.Next(), TIME::Now(),
                                                            PlayerAsPeer(player))) {
        TerrainPresence::BeginModelInteraction(place.terrain, found.position, player, uint64_t(spot), place.instanceId);
        return;
    }
    // Refused: the spot goes back while the player still holds it here.
    LOCK lock(player->GetMutex());
    // The script ran without the player's lock, so the player may have left this model or moved on
    // to another one meanwhile. Then the spot is no longer this call's to return.
    if (player->positionRecord->interactionBlock != found.position)
        return;
    const SharedPointer<const Item> item = TerrainPresence::StopInteractingWithModel(
        place.terrain, found.position, player, spot, false, place.instanceId);
    // No item back means the terrain ended no interaction, so the player's state is left alone and
    // no end script runs.
    if (!item)
        return;
    player->ClearInteraction();
    player->movement.piloting = false;
    // Released early because the end script, like the start script, runs without the player's
    // lock.
    lock.Unlock();
    if (!kind.endLua.empty())
        LuaPluginManager::ForThisThread().CallPluginFunction(kind.endLua, plugin, rng.Next(), TIME::Now(),
                                                             PlayerAsPeer(player));
}

// Stricter than MayOpenStorage: the player has to be on a ship, the terrain has to be a ship's,
// and the player has to own that ship. A terrain of another type is refused here, where the
// storage check lets it pass.
bool MayUseShipModel(const SharedPointer<Player_t>& player, const Terrain& terrain) REQUIRES(player->GetMutex()) {
    const SharedPointer<PlayerShip>& current = player->positionRecord->ship;
    if (!current)
        return false;
    const SharedPointer<SpaceShip> ship = SpaceShip::GetSpaceShip(terrain.ownerId, false);
    if (!ship || terrain.GetTerrainType() != kShipTerrain)
        return false;
    LOCK guard(ship->GetMutex());
    return ship->IsOwnedByPlayer(player->characterId);
}

// Tries the possible uses in a fixed order, and the first that applies ends the call: quest
// interaction, loot, harvest, switching the model, storage or status display, teleporter, and last
// a spot at the model. The player's lock is dropped for the model lookup, taken again for the
// decisions, and dropped once more before the steps that change the model or run scripts.
void UseModel(const SharedPointer<Player_t>& player, const TerrainModelPosition_t& position, uint32_t requestId) {
    UserPlace_t place;
    LOCK lock(player->GetMutex());
    // A player who is dead, not playing here or already busy with an object or a block is ignored
    // without an answer.
    if (player->IsDead() || !player->IsPlayingHere() || player->HasInteractionObject() || player->HasInteractionBlock())
        return;
    place.terrain = player->GetTerrain();
    place.phases = player->GetPhases();
    place.instanceId = player->GetTerrainInstanceID();
    place.position = player->GetPosition();
    lock.Unlock();
    if (!place.terrain)
        return;
    // The lookup sees only what the player's phases and instance show.
    Terrain::ModelInfo_t found;
    // The reach is measured to the position of the model found, which is also the one every later
    // step works on, rather than to the position asked for.
    if (!TerrainBlocks::FindModelAt(*place.terrain, position, place.phases, place.instanceId, found) ||
        !WithinReach(*place.terrain, place.position, found.position))
        return;
    lock.Relock();
    // Comes before the tests on the model's state and definition, so that an objective can also
    // use a model made from a block.
    if (StartQuestInteraction(player, place, found))
        return;
    const ItemModel* definition = ModelDefinition(found);
    if ((found.desc.state & kStateMadeFromBlock) || !definition)
        return;
    for (const SharedPointer<AdditionalModelData_t>& record : found.desc.additionalModelData)
        if (record->type == AdditionalModelData_t::kTypeLoot && record->MayBeLootedBy(player->characterId)) {
            // TakeLoot does its work without the player's lock. Leaving the loop here is final:
            // one lootable record is enough, as TakeLoot goes through all of them itself.
            lock.Unlock();
            return TakeLoot(player, place, found, requestId);
        }
    QuestModelInteractionHost& quests = Host<QuestModelInteractionHost>::Get();
    // A view other than 0 means that a quest changes how this player sees the model; the
    // harvestable flag is then read for the quest view instead of the placed one.
    const uint8_t view = quests.QuestModelInteraction(*player, place.terrain->ownerLocation, found, TIME::Now(), true);
    const bool harvestable = found.desc.harvestable[view ? Terrain::ModelDesc_t::kViewQuest : Terrain::ModelDesc_t::kViewPlaced];
    const uint64_t stage = (found.desc.state >> kGrowthShift) & kGrowthMask;
    // Ripe means the last stage: with 4 growth stages that is stage 3. The test for more than one
    // stage keeps models that do not grow from passing as ripe at stage 0.
    if (harvestable && definition->growthStages > 1 && stage == uint64_t(definition->growthStages - 1)) {
        lock.Unlock();
        return Harvest(player, place, found, *definition);
    }
    if (definition->activationFlags & ItemModel::kActivationByPlayers) {
        lock.Unlock();
        place.terrain->ToggleModelActive(found.position, found.desc, place.instanceId);
        return;
    }
    // Models without an interaction definition can still be a storage or a ship status display;
    // others are ignored.
    const ItemModel::Interaction_t* kind = ItemModel::GetInteraction(definition->modelType);
    if (!kind) {
        if (definition->storageSlotCount != 0) {
            // A reference into the player's own state, so it may be used only while the lock is
            // held. Using the storage that is already open does nothing.
            TerrainModelPosition_t& open = player->movement.usedModelPosition;
            if (open == found.position || !MayOpenStorage(*place.terrain, found, player->characterId))
                return;
            // A player has one storage open at a time, so the entry for the previous one leaves
            // the terrain's position map before `open` is overwritten; afterwards its position
            // would be lost.
            if (open != kNoModel)
                place.terrain->RemovePlayerFromPositionMap(open, player.get(), place.instanceId);
            open = found.position;
            place.terrain->AddPlayerToPositionMap(found.position, player.get(), WeakPointer<Player_t>(player),
                                                  place.instanceId);
            lock.Unlock();
            SendStorage(player, found);
        } else if (definition->modelType == kShipStatusDisplay) {
            // The display is only remembered here; GetModelInteractionState reports it as
            // statusDisplay.
            player->movement.secondModelPosition = found.position;
        }
        return;
    }
    // Teleporters need no spot, so they branch off before one is claimed.
    if (kind->type == kInteractionTeleporter) {
        lock.Unlock();
        return ActivateTeleporter(player, place, found);
    }
    // Tested before the claim, so that a refused player never occupies a spot.
    if (kind->type == kInteractionSpaceship && !MayUseShipModel(player, *place.terrain)) {
        SendErrorCode(PlayerAsPeer(player), kModelSpaceshipRefused, kModelAnswerQueue);
        return;
    }
    uint32_t spot = 0;
    // ClaimSpot has already told the player about the failure.
    if (!ClaimSpot(player, place, found, *definition, *kind, spot))
        return;
    // BeginAtSpot may run a script and takes the lock itself if the script refuses.
    lock.Unlock();
    BeginAtSpot(player, place, found, *definition, *kind, spot);
}

// The same sequence of copying, unlocking, looking up and relocking as UseModel, but without a
// reach check or a test for a busy or dead player, since nothing is used. The view returned by the
// host is not needed here.
void RefreshQuestView(const SharedPointer<Player_t>& player, const TerrainModelPosition_t& position) {
    UserPlace_t place;
    LOCK lock(player->GetMutex());
    if (!player->IsPlayingHere())
        return;
    place.terrain = player->GetTerrain();
    place.phases = player->GetPhases();
    place.instanceId = player->GetTerrainInstanceID();
    lock.Unlock();
    Terrain::ModelInfo_t found;
    if (!place.terrain || !TerrainBlocks::FindModelAt(*place.terrain, position, place.phases, place.instanceId, found))
        return;
    lock.Relock();
    Host<QuestModelInteractionHost>::Get().QuestModelInteraction(*player, place.terrain->ownerLocation, found, TIME(),
                                                                 true);
}

} // namespace

ModelInteractionState_t GetModelInteractionState(const Player_t& player) {
    // The caller must hold the player's lock, so that the fields read below belong to the same
    // moment.
    player.GetMutex().AssertHeld();
    ModelInteractionState_t state;
    const PlayerPosition_t& where = *player.positionRecord;
    state.interactionBlock = where.interactionBlock;
    // The spot index set through SetInteractionBlock is read from the position record's
    // interactionKind.
    state.spot = where.interactionKind;
    state.spaceship = player.movement.piloting;
    state.openStorage = player.movement.usedModelPosition;
    state.statusDisplay = player.movement.secondModelPosition;
    return state;
}

// Splits the two requests by packet type; another type or a missing player is ignored. The request
// id matters only for a use, where it is passed on as far as the loot.
void InteractWithModel(const SharedPointer<Player_t>& player, const TerrainModelPosition_t& position, uint16_t type,
                       uint32_t requestId) {
    if (!player)
        return;
    if (type == Network::ReceivedType::InteractModel)
        UseModel(player, position, requestId);
    else if (type == Network::ReceivedType::RefreshModelQuestView)
        RefreshQuestView(player, position);
}

void RegisterModelInteractionHandlers() {
    // Both packet types arrive through this one handler, so the header's type is passed along for
    // InteractWithModel to tell them apart.
    PacketHandler<NetworkPacketInteractModel>::handle = [](NetworkPacketInteractModel& packet) {
        const SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
        // A packet relayed to another server is finished here; handling it as well would carry out
        // the use twice.
        if (!player || RelayedToOtherServer(packet))
            return;
        InteractWithModel(player, packet.model, uint16_t(packet.header.type), uint32_t(packet.header.packetId));
    };
}
