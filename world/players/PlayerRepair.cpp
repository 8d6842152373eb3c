/*
 * Restores the durability of worn stacks, either by using up material items or by charging
 * currency at the vendor the player deals with. The current durability is a record inside a
 * stack's instance data, so a repair reads that record, works out the new value and writes the
 * data back. The requests gather the touched positions in a set while they hold the player's lock,
 * report them to a visitor's home server under that lock, and send the inventory update once it is
 * released.
 */
#include "world/players/PlayerRepair.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "core/Host.h"
#include "core/MathHelpers.h"
#include "core/Mutex.h"
#include "items/InstanceData.h"
#include "items/Item.h"
#include "net/NetworkPacket.h"
#include "net/packets/PacketFactory.h"
#include "terrain/ModelStorageHost.h"
#include "terrain/TerrainHandle.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "world/characters/Entity.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/NpcDealingsHost.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"
#include "world/players/ShipModules.h"

namespace {

using Inv = PlayerInventory_t;
using ChangedSlots = Player_t::ChangedSlots;

// Scales both a definition's durability and a material's repair amount, so the two can be
// compared: a definition of 100 gives a maximum of 5000 points, and a material of 2 restores 100.
constexpr uint64_t kPointsPerUnit = 50;
constexpr int kRepairQueue = 2;
constexpr double kVendorFactorOwnType = 3.0;
constexpr double kVendorFactorOtherType = 5.0;
const std::string kRepairCurrency;

// Multiplies, but stops at the largest uint64_t instead of wrapping. The division finds the
// overflow before the product is formed, and a b of 0 skips it and gives 0.
uint64_t Saturated(uint64_t a, uint64_t b) {
    return b != 0 && a > std::numeric_limits<uint64_t>::max() / b ? std::numeric_limits<uint64_t>::max() : a * b;
}

/// The amount of repair type `type` one item of `material` gives; 0 when it gives none.
uint64_t RepairAmount(const InventoryItem_t& material, const std::string& type) {
    if (material.IsEmpty() || material.count == 0 || !material.item)
        return 0;
    auto found = material.item->repairs.find(type);
    return found == material.item->repairs.end() ? 0 : found->second;
}

/// Uses as many items of `material` as the missing points need (all it has at most).
bool MaterialStep(InventoryItem_t& material, const std::string& type, uint64_t& durability, uint64_t max) {
    const uint64_t amount = RepairAmount(material, type);
    // Returning false leaves material and durability untouched, so callers record a position only
    // when items were taken. The test also keeps `each` above 0 for the division and `max -
    // durability` from wrapping.
    if (amount == 0 || durability >= max)
        return false;
    const uint64_t each = Saturated(amount, kPointsPerUnit);
    // Rounded up, so the last item may give more than is missing. With 250 points missing and 100
    // from each item, 3 are used and the stack is full; if the material has only 2, both go and
    // 200 points are added.
    const uint64_t needed = DivideRoundUp(max - durability, each);
    const uint16_t used = uint16_t(std::min<uint64_t>(needed, material.count));
    // The plain product is formed only when the saturated one is below the missing points, so
    // neither it nor the sum can overflow.
    durability = max - durability <= Saturated(used, each) ? max : durability + used * each;
    material.Split(used);
    return true;
}

/// The vendor the player deals with, looked up under the player's lock; empty when the player is
/// not in the world or deals with none.
NpcDealingsHost::Npc_t InteractionVendor(const SharedPointer<Player_t>& player) {
    // Only the id is copied under the lock. The host is asked after the lock is released, and
    // RepairAtVendor then takes the player's and the NPC's locks together.
    uint64_t npcId = 0;
    {
        LOCK lock(player->GetMutex());
        if (player->loginState.load() != ELoginState::InWorld)
            return {};
        npcId = player->npcPartnerId;
    }
    return Host<NpcDealingsHost>::Get().FindNpc(npcId);
}

bool IsWorn(const InventoryItem_t& stack) {
    // A maximum of 0 stands for no definition or no durability. Such a stack does not count as
    // worn, which also keeps the equipment sort from dividing by 0.
    const uint64_t max = PlayerRepair::MaxDurability(stack);
    return max != 0 && PlayerRepair::CurrentDurability(stack) < max;
}

/// A visitor's home server hears of the changed slots in one batch, after the new balance of a
/// paid repair or the ship whose module was repaired.
void SendSetItems(const SharedPointer<Player_t>& player, const ChangedSlots& changed, uint64_t* balance,
                  const ShipModuleUpdate_t* ship = nullptr) REQUIRES_SHARED(player->GetMutex()) {
    if (player->homeId == Player_t::kNone)
        return;
    AtomicPlayerActionParts parts;
    if (balance)
        parts.push_back(std::make_unique<PlayerActionSetCurrencyAmount>(kRepairCurrency, *balance));
    if (ship)
        parts.push_back(std::make_unique<PlayerActionUpdateSpaceship>(ship->shipKey, ship->name, ship->items));
    player->MakeSetItemActions(parts, changed);
    if (!parts.empty())
        SendAtomicPlayerAction(player, std::move(parts));
}

/// RepairItemAtVendor and RepairAllAtVendor: `only` names the one position, or none for all.
void RepairAtVendor(const SharedPointer<Player_t>& player, const InventoryPosition_t* only, bool vendorTypesOnly) {
    // Without a vendor, or with one that has no repair types, nothing below is done except the
    // inventory update at the end, which then carries an empty set.
    const NpcDealingsHost::Npc_t vendor = InteractionVendor(player);
    ChangedSlots changed;
    if (vendor.npc) {
        MULTILOCK both(player->GetMutex(), vendor.npc->GetMutex());
        // The vendor's repair service is the repair types of its AI definition.
        const std::set<std::string>* types = vendor.ai ? &vendor.ai->repairs : nullptr;
        if (types && !types->empty()) {
            Inv& bags = *player->inventory;
            std::vector<InventoryPosition_t> worn;
            uint64_t total = 0;
            // The first pass only collects and prices the worn stacks, because the balance has to
            // cover the whole sum before the first one is changed.
            auto consider = [&](uint8_t bag, uint16_t slot) {
                const InventoryItem_t& stack = bags.bags[bag].slots[slot];
                if (!stack.item || !IsWorn(stack))
                    return;
                const std::vector<std::string>& own = stack.item->GetRepairWith();
                // With vendorTypesOnly a stack needs at least one repair type in common with the
                // vendor. A request for one position passes false, so a stack of other types is
                // repaired as well, at the higher factor.
                if (vendorTypesOnly &&
                    std::none_of(own.begin(), own.end(), [&](const std::string& t) { return types->contains(t); }))
                    return;
                worn.push_back({bag, slot});
                total += PlayerRepair::VendorRepairPrice(stack, *types);
            };
            // With `only` set, the same loops pick out the one position. A slot beyond the bag's
            // count matches nothing and is never used as an index.
            for (uint8_t bag = 0; bag < 8; ++bag)
                for (uint16_t slot = 0; slot < std::min<uint16_t>(bags.bags[bag].slotCount, Inv::kSlotsPerCarriedBag);
                     ++slot)
                    if (!only || (only->x == bag && only->y == slot))
                        consider(bag, slot);
            uint64_t& balance = bags.currencies[kRepairCurrency];
            // All or nothing: with a balance of 90 and prices of 60 and 40, neither stack is
            // repaired. An empty list totals 0 and passes, and the balance is then sent unchanged.
            if (balance >= total) {
                for (const InventoryPosition_t& at : worn) {
                    InventoryItem_t& stack = bags.bags[at.x].slots[at.y];
                    PlayerRepair::WriteDurability(stack, PlayerRepair::MaxDurability(stack));
                    changed.insert(at);
                }
                // The balance is a reference into the inventory's currencies, so this is the
                // payment itself; the check above keeps it from going below 0.
                balance -= total;
                NetworkPacket::Send(CreateCurrencyPacket(player, balance, kRepairCurrency),
                                    SharedPointer<NetworkPeer>(player), kRepairQueue);
                uint64_t left = balance;
                SendSetItems(player, changed, &left);
            }
        }
    }
    // Sent on every path, also with an empty set, after the block above has released both locks.
    Player_t::SendInventoryUpdate(player, changed, false);
}

} // namespace

uint64_t PlayerRepair::MaxDurability(const InventoryItem_t& stack) {
    return stack.item ? Saturated(stack.item->GetMaxDurability(stack.flags), kPointsPerUnit) : 0;
}

uint64_t PlayerRepair::CurrentDurability(const InventoryItem_t& stack) {
    const InventoryItem_t::DataList records = InventoryItem_t::DeserializeData(stack.data);
    const std::vector<const InventoryItemDurability*> durability = InstanceData::RecordsOf<InventoryItemDurability>(records);
    // The pointers refer to objects that `records` owns, so that list has to stay alive until the
    // value is read.
    return durability.empty() ? MaxDurability(stack) : durability.back()->durability;
}

void PlayerRepair::WriteDurability(InventoryItem_t& stack, uint64_t value) {
    InventoryItem_t::DataList records = InventoryItem_t::DeserializeData(stack.data);
    // The old durability records go first, so exactly one remains however many the data held.
    // Records of other types stay, in their order.
    std::erase_if(records, [](const std::unique_ptr<InventoryItem_t::Data_t>& record) {
        return record->GetType() == InventoryItemDurability::kType;
    });
    records.push_back(std::make_unique<InventoryItemDurability>(value));
    stack = InventoryItem_t(stack.id, InventoryItem_t::SerializeData(records), stack.flags, stack.count, stack.item);
}

// Takes the item's repair types in their order; for each one `further` is used up before the bags,
// and a later type is reached only while points are still missing. Materials shrink as the loops
// run, while `stack` is written once at the end. Only material positions enter `changed`, so the
// caller adds the position of the repaired stack itself.
bool PlayerRepair::RepairWithMaterials(const SharedPointer<Player_t>& player, ChangedSlots& changed,
                                       InventoryItem_t& stack, InventoryPosition_t position,
                                       std::vector<InventoryItem_t>* further, const std::function<void(size_t)>& used) {
    player->GetMutex().AssertHeld();
    const uint64_t max = MaxDurability(stack);
    if (max == 0)
        return false;
    const uint64_t before = CurrentDurability(stack);
    // A full stack ends here without a message, as one without durability does above; the error
    // code below is for a worn stack only.
    if (before >= max)
        return false;
    uint64_t durability = before;
    Inv& bags = *player->inventory;
    for (const std::string& type : stack.item->GetRepairWith()) {
        if (durability >= max)
            break;
        // Once the stack is full MaterialStep returns false, so the remaining entries are passed
        // over, neither used nor reported.
        if (further)
            for (size_t i = 0; i < further->size(); ++i)
                if (MaterialStep((*further)[i], type, durability, max) && used)
                    used(i);
        for (uint8_t bag : Inv::kSearchOrder) {
            for (uint16_t slot = 0;
                 slot < std::min<uint16_t>(bags.bags[bag].slotCount, Inv::kSlotsPerCarriedBag) && durability < max;
                 ++slot) {
                const InventoryPosition_t at{bag, slot};
                // The exchange and a running use keep their stacks.
                if (at == position || bags.IsHeld(at))
                    continue;
                if (MaterialStep(bags.bags[bag].slots[slot], type, durability, max))
                    changed.insert(at);
            }
        }
    }
    // Any material taken raises the durability by at least one point, so an equal value means that
    // no material was touched and `changed` gained nothing.
    if (durability == before) {
        SendErrorCode(SharedPointer<NetworkPeer>(player), kNothingToRepairWith, kRepairQueue);
        return false;
    }
    WriteDurability(stack, durability);
    return true;
}

namespace {

// The value of `usedModelPosition` that is taken to mean that no storage is open.
constexpr TerrainModelPosition_t kNoOpenStorage{-1, -1, -1, -1};

// A stack in the storage the player has open is repaired there, with materials from the bags: the
// terrain changes every copy of the model and shows the slot to the storage's viewers.
void RepairInModelStorage(const SharedPointer<Player_t>& player, uint16_t slot) {
    SharedPointer<Terrain> terrain;
    TerrainModelPosition_t block;
    std::set<uint64_t> phases;
    uint64_t characterId = 0;
    {
        // What ChangeStorage needs is copied here and the lock is then dropped, because the
        // callback below takes the player's lock itself.
        LOCK lock(player->GetMutex());
        if (player->loginState.load() != ELoginState::InWorld)
            return;
        terrain = player->positionRecord->terrain;
        block = player->movement.usedModelPosition;
        phases = player->GetPhases();
        characterId = player->characterId;
    }
    ChangedSlots changed;
    if (terrain && !(block == kNoOpenStorage))
        Host<ModelStorageHost>::Get().ChangeStorage(
            terrain, block, phases, Player_t::kNone, characterId,
            [&](std::vector<InventoryItem_t>& slots, std::vector<uint16_t>& shown) {
                LOCK lock(player->GetMutex());
                // The requested slot is checked against the storage's size before it serves as an
                // index. It is listed as shown only after a repair that succeeded.
                if (slot >= slots.size() ||
                    !PlayerRepair::RepairWithMaterials(player, changed, slots[slot], {Player_t::kModelStorageBag, slot}))
                    return false;
                shown.push_back(slot);
                return true;
            });
    {
        // SendSetItems requires the lock, so it is taken again. `changed` holds just the bag
        // positions of the used materials here, as the repaired stack lies in the storage.
        LOCK lock(player->GetMutex());
        SendSetItems(player, changed, nullptr);
    }
    Player_t::SendInventoryUpdate(player, changed, false);
}

// A module of the ship the player stands in, at the ship's status display, repaired with materials
// from the bags under the ship's lock (the host checks place, display and owner); the ship as the
// repair left it, none when nothing was repaired. Under the player's lock.
std::optional<ShipModuleUpdate_t> RepairShipModule(const SharedPointer<Player_t>& player, uint16_t slot,
                                                   ChangedSlots& changed) {
    ShipModuleUpdate_t update;
    InventoryItem_t shown;
    const bool repaired = Host<ShipModuleHost>::Get().ChangeModules(
        *player,
        [&](ShipModuleMap& modules) {
            InventoryItem_t* module = ShipModuleAt(modules, slot).second;
            if (!module || !module->item ||
                !PlayerRepair::RepairWithMaterials(player, changed, *module, {Player_t::kModuleSlotsBag, slot}))
                return false;
            // Copied inside the callback, where the module map is at hand, so that the packet can
            // be built after ChangeModules has returned.
            shown = *module;
            return true;
        },
        update);
    if (!repaired)
        return std::nullopt;
    // The module's own position is not in `changed`, which lists the used materials, so the client
    // is shown the module by a packet of its own.
    Player_t::SendItemPacket(player, shown, Player_t::kModuleSlotsBag, slot);
    return update;
}

} // namespace

void PlayerRepair::RepairItem(const SharedPointer<Player_t>& player, uint8_t bag, uint16_t slot) {
    // A stack in a storage is handled before any lock is taken here, since RepairInModelStorage
    // manages the player's lock itself.
    if (bag == Player_t::kModelStorageBag)
        return RepairInModelStorage(player, slot);
    ChangedSlots changed;
    {
        LOCK lock(player->GetMutex());
        if (player->loginState.load() != ELoginState::InWorld)
            return;
        Inv& bags = *player->inventory;
        // Stays null when the bag or slot is out of range or the cargo holds are not open. Unless
        // the request is for a ship module, nothing is then repaired and the update goes out
        // empty.
        InventoryItem_t* stack = nullptr;
        if (bag < 8 && slot < std::min<uint16_t>(bags.bags[bag].slotCount, Inv::kSlotsPerCarriedBag))
            stack = &bags.bags[bag].slots[slot];
        else if (bags.IsCargoSlot(bag, slot) && player->CargoHoldsOpen())
            stack = &bags.storeBags[bag - Inv::kFirstStoreBag][slot];
        if (stack && RepairWithMaterials(player, changed, *stack, {bag, slot}))
            changed.insert({bag, slot});
        std::optional<ShipModuleUpdate_t> ship;
        if (bag == Player_t::kModuleSlotsBag)
            ship = RepairShipModule(player, slot, changed);
        SendSetItems(player, changed, nullptr, ship ? &*ship : nullptr);
    }
    Player_t::SendInventoryUpdate(player, changed, false);
}

// Works in rounds: the piece with the smallest share of its durability left gets one whole
// material item, then the order is worked out again. A piece leaves the list when it is full or
// when no material fits it. Every other round uses up an item, so the loop ends.
void PlayerRepair::RepairEquipmentWithMaterials(const SharedPointer<Player_t>& player) {
    struct Worn_t {
        uint16_t slot;
        uint64_t max, current;
    };
    ChangedSlots changed;
    {
        LOCK lock(player->GetMutex());
        Inv& bags = *player->inventory;
        std::vector<Worn_t> worn;
        for (uint16_t slot = 0; slot < Inv::kEquipmentSlots; ++slot) {
            const InventoryItem_t& stack = bags.GetEquipment(slot);
            if (stack.item && IsWorn(stack))
                worn.push_back({slot, MaxDurability(stack), CurrentDurability(stack)});
        }
        if (worn.empty())
            return;
        while (!worn.empty()) {
            // With pieces at 1000 and 2500 of 5000 and items worth 1000 points, the first piece
            // gets two items (shares 0.4, then 0.6) before the second, at 0.5, has its turn. The
            // sort is stable, so equal shares keep the order they had.
            std::stable_sort(worn.begin(), worn.end(), [](const Worn_t& a, const Worn_t& b) {
                return double(a.current) / double(a.max) < double(b.current) / double(b.max);
            });
            Worn_t& first = worn.front();
            InventoryItem_t& piece = bags.bags[Inv::kEquipmentBag].slots[first.slot];
            uint64_t durability = CurrentDurability(piece);
            bool repaired = false;
            for (const std::string& type : piece.item->GetRepairWith()) {
                if (durability >= first.max || repaired)
                    break;
                for (uint8_t bag : Inv::kSearchOrder) {
                    for (uint16_t slot = 0;
                         slot < std::min<uint16_t>(bags.bags[bag].slotCount, Inv::kSlotsPerCarriedBag) && !repaired;
                         ++slot) {
                        InventoryItem_t& material = bags.bags[bag].slots[slot];
                        const uint64_t amount = RepairAmount(material, type);
                        if (amount == 0 || bags.IsHeld({bag, slot}))
                            continue;
                        // One whole item, even when it gives more than is missing.
                        const uint64_t points = Saturated(amount, kPointsPerUnit);
                        durability = first.max - durability <= points ? first.max : durability + points;
                        material.Split(1);
                        changed.insert({bag, slot});
                        repaired = true;
                    }
                    if (repaired)
                        break;
                }
            }
            // No searched bag holds a usable material for this piece. Materials only shrink during
            // the loop, so a later round could not help it either.
            if (!repaired) {
                worn.erase(worn.begin());
                continue;
            }
            WriteDurability(piece, durability);
            changed.insert({Inv::kEquipmentBag, first.slot});
            // Keeps the list in step with the stack for the next sort. The erase comes last
            // because `first` refers to the front element.
            first.current = durability;
            if (durability >= first.max)
                worn.erase(worn.begin());
        }
        // Something was worn but no material fitted. This return skips the inventory update, as
        // does the one above for nothing worn.
        if (changed.empty()) {
            SendErrorCode(SharedPointer<NetworkPeer>(player), kNothingToRepairWith, kRepairQueue);
            return;
        }
        SendSetItems(player, changed, nullptr);
    }
    Player_t::SendInventoryUpdate(player, changed, false);
}

uint64_t PlayerRepair::VendorRepairPrice(const InventoryItem_t& stack, const std::set<std::string>& vendorTypes) {
    const uint64_t max = MaxDurability(stack);
    const uint64_t current = CurrentDurability(stack);
    if (!stack.item || max == 0 || current >= max)
        return 0;
    const std::vector<std::string>& own = stack.item->GetRepairWith();
    const bool handled = std::any_of(own.begin(), own.end(), [&](const std::string& t) { return vendorTypes.contains(t); });
    const double value = double(stack.item->GetPrimaryValue(stack.flags));
    // With a quarter of the durability missing, an item of value 10 costs 7.5, rounded up to 8, at
    // a vendor that handles one of its types, and 12.5, rounded up to 13, at another.
    const double price =
        std::ceil(double(max - current) / double(max) * value * (handled ? kVendorFactorOwnType : kVendorFactorOtherType));
    // As a double the literal is 2 to the power of 64. Converting a price that large to uint64_t
    // would be undefined, so it is capped first.
    return price >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max() : uint64_t(price);
}

void PlayerRepair::RepairItemAtVendor(const SharedPointer<Player_t>& player, uint8_t bag, uint16_t slot) {
    const InventoryPosition_t at{bag, slot};
    // RepairAtVendor searches bags 0 to 7 only. The client still gets an inventory update, with an
    // empty set.
    if (bag >= 8) {
        Player_t::SendInventoryUpdate(player, {}, false);
        return;
    }
    RepairAtVendor(player, &at, false);
}

void PlayerRepair::RepairAllAtVendor(const SharedPointer<Player_t>& player, bool vendorTypesOnly) {
    RepairAtVendor(player, nullptr, vendorTypesOnly);
}
