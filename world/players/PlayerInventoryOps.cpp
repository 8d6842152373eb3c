// The inventory block of a player: slot rules, taking, adding, placing, removing and counting
// stacks, writing recorded contents back, the client's view of changed slots, the set-item parts
// of a player stored elsewhere, and the set-up at world entry. Everything here runs under the
// player's lock.
#include <algorithm>

#include "core/Host.h"
#include "items/InstanceData.h"
#include "items/Item.h"
#include "net/NetworkPacket.h"
#include "net/packets/PacketFactory.h"
#include "world/players/QuestItemLimits.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerStore.h"
#include "world/players/PlayerTalents.h"

namespace {

using Inv = PlayerInventory_t;

/// Error code that ends an inventory update on the client.
constexpr uint32_t kCodeInventoryUpdateEnd = 1600;
/// Send queue of item packets and item error codes.
constexpr int kItemQueue = 2;
/// Queue on which character information reaches the party and the players near.
constexpr int kObserverQueue = 1;

// TakeItemFromSlot takes stacks from these bags alone, so a stack in any other bag has to be moved
// by other means.
bool IsGeneralBag(uint8_t bag) { return bag <= 4 || bag == 7; }

// Keeps what a slot held before the first change of an operation. Call it before the slot is
// touched; a later call for the same position changes nothing, so two merges into one slot still
// leave the contents from before the first. With null `originals` nothing is recorded. A recorded
// slot need not have changed, as callers record before they know whether the split or merge does
// anything.
void RememberOriginal(Player_t::InventoryOriginals* originals, InventoryPosition_t position,
                      const InventoryItem_t& stack) {
    if (originals && !originals->contains(position))
        originals->emplace(position, stack);
}

// The type tag is tested before the downcast, so a null item or one of another type gives null and
// callers need no check of their own.
const ItemArmor* ArmorOf(const Item* item) {
    return item && item->GetType() == Item::TypeArmor ? static_cast<const ItemArmor*>(item) : nullptr;
}
const ItemWeapon* WeaponOf(const Item* item) {
    return item && item->GetType() == Item::TypeWeapon ? static_cast<const ItemWeapon*>(item) : nullptr;
}
// A weapon without a weapon type counts as HandNone, which neither weapon slot accepts.
uint32_t HandOf(const ItemWeapon& weapon) {
    return weapon.weaponType ? weapon.weaponType->hand : ItemWeapon::WeaponType_t::HandNone;
}

// What each equipment slot takes, apart from the level.
bool EquipmentSlotAccepts(const Item* item, uint16_t slot, const Inv& bags) {
    using Hand = ItemWeapon::WeaponType_t;
    auto armourOfKind = [item](uint32_t kind) {
        const ItemArmor* armour = ArmorOf(item);
        return armour && armour->slot == kind;
    };
    switch (slot) {
    // For the first four slots the slot number is itself the armour kind: slot 2 takes armour
    // whose `slot` is 2.
    case 0:
    case 1:
    case 2:
    case 3:
        return armourOfKind(slot);
    case 4: {
        const ItemWeapon* weapon = WeaponOf(item);
        if (!weapon)
            return false;
        const uint32_t hand = HandOf(*weapon);
        // A two-handed weapon needs the off hand empty already; nothing is moved out of the way
        // for it. One-handed weapons go in whatever the off hand holds.
        return hand == Hand::HandMain || hand == Hand::HandEither ||
               (hand == Hand::HandBoth && bags.GetEquipment(Inv::kOffHandSlot).IsEmpty());
    }
    case 5: {
        const ItemWeapon* weapon = WeaponOf(item);
        if (!weapon || (HandOf(*weapon) != Hand::HandOff && HandOf(*weapon) != Hand::HandEither))
            return false;
        // The other half of the two-handed rule: an off-hand weapon fits beside an empty main hand
        // or a main-hand weapon that does not need both hands. Both slots have to enforce it, or
        // the order of equipping would decide whether the pair is possible.
        const InventoryItem_t& main = bags.GetEquipment(Inv::kMainHandSlot);
        if (main.IsEmpty())
            return true;
        const ItemWeapon* mainWeapon = WeaponOf(main.item.get());
        return mainWeapon && HandOf(*mainWeapon) != Hand::HandBoth;
    }
    case 6:
        return armourOfKind(ItemArmor::SlotNeck);
    case 7:
    case 8:
        return armourOfKind(ItemArmor::SlotFinger);
    case 9:
    case 10:
        return armourOfKind(ItemArmor::SlotTrinket);
    case 11:
        return item && item->GetType() == Item::TypeMatterManipulator;
    case 12:
        return item && item->GetType() == Item::TypeFlashlight;
    default:
        return false;
    }
}

// The upgrade sockets of `target`: an item upgrade whose slot list names socket `slot`, on an
// equipment stack whose required level is below the bound the upgrade lists for it.
bool UpgradeSocketAccepts(const Item* item, uint16_t slot, const InventoryItem_t& target) {
    if (!item || item->GetType() != Item::TypeItemUpgrade || !target.item)
        return false;
    // Sockets are not fields of the stack but records inside its serialized data, so they are
    // decoded here on each call. `slot` counts the upgrade records alone, in the order RecordsOf
    // gives them.
    const InventoryItem_t::DataList records = InventoryItem_t::DeserializeData(target.data);
    const auto sockets = InstanceData::RecordsOf<InventoryItemUpgrade>(records);
    // With two upgrade records, slots 0 and 1 exist and slot 2 is refused; a stack without such
    // records refuses every slot.
    if (slot >= sockets.size())
        return false;
    const auto& fitting = static_cast<const ItemUpgrade*>(item)->fittingSlots;
    auto it = fitting.find(sockets[slot]->slotName);
    // The bound is exclusive: with a bound of 20, a target requiring level 19 is accepted and one
    // requiring 20 is not.
    return it != fitting.end() && target.item->GetMinLevel(target) < it->second.second;
}

} // namespace

bool Player_t::CargoHoldsOpen() const {
    // The holds are those of the player's ship: reached only while the player stands aboard it.
    return Host<OwnShipPresenceHost>::Get().IsAboardOwnShip(*this);
}

// The play time is that of the moment of the call, so take a new value for each operation rather
// than keeping one.
InventoryOwner_t Player_t::GetInventoryOwner() const { return {characterId, GetPlayTime()}; }

// Tells whether a position takes this kind of item, not whether there is room: a slot's present
// stack, holds and offers are for the caller to check. `target` matters for upgrade sockets alone,
// where it is the stack being upgraded. `item` may be null; the general bags then still answer
// true.
bool Player_t::CanPlaceItem(const Item* item, uint8_t bag, uint16_t slot, const InventoryItem_t& stack,
                            const InventoryItem_t& target) const {
    const Inv& bags = *inventory;
    if (bag <= 7) {
        // The bag's current size counts, not just the width of its array: a carried bag whose
        // holder is empty has size 0 and takes nothing.
        if (slot >= std::min<uint16_t>(bags.bags[bag].slotCount, Inv::kSlotsPerCarriedBag))
            return false;
        if (bag == Inv::kBagHolders)
            return item && item->GetType() == Item::TypeBag;
        if (bag == Inv::kEquipmentBag) {
            // The level asked is that of this very stack. A level 10 player may wear a stack
            // requiring 10 but not one requiring 11.
            if (!item || item->GetMinLevel(stack) > experienceRecord->level)
                return false;
            return EquipmentSlotAccepts(item, slot, bags);
        }
        return true;
    }
    // The cargo holds take any stack, as the general bags do: without this no move could put a
    // stack into a hold.
    if (bag >= Inv::kFirstStoreBag && bag < Inv::kFirstStoreBag + Inv::kStoreBags)
        return slot < Inv::kSlotsPerStoreBag;
    switch (bag) {
    case kModelStorageBag:
        // Bound stacks stay out of a model storage; the flags of the moved stack decide, not the
        // item type alone.
        return !(item && item->IsBound(stack.flags));
    case kModuleSlotsBag:
        return true;
    case kUpgradeSocketsBag:
        return UpgradeSocketAccepts(item, slot, target);
    default:
        return false;
    }
}

// Splits `count` pieces off a stack and returns them; a negative count takes the whole stack. A
// refused position, a count of 0 or an empty slot gives an empty stack, which callers must test
// for.
InventoryItem_t Player_t::TakeItemFromSlot(uint8_t bag, uint16_t slot, int count, ChangedSlots& changed,
                                           InventoryOriginals* originals) {
    if (count == 0 || bag >= 8 || slot >= Inv::kSlotsPerCarriedBag)
        return {};
    Inv& bags = *inventory;
    const InventoryPosition_t position{bag, slot};
    // A held stack cannot be taken at all, not even in part. Slots past the bag's current size are
    // refused too, although the array has them.
    if (bags.IsHeld(position) || !IsGeneralBag(bag) || slot >= bags.bags[bag].slotCount)
        return {};
    InventoryItem_t& stack = bags.bags[bag].slots[slot];
    RememberOriginal(originals, position, stack);
    // Split takes a 16-bit count, so a larger request is capped instead of wrapping: 70000 becomes
    // 65535, where a plain cast would give 4464.
    InventoryItem_t taken = stack.Split(count < 0 ? stack.count : uint16_t(std::min(count, 0xFFFF)));
    // Positions enter `changed` when something really moved, which keeps SendInventoryUpdate from
    // sending slots that stayed the same.
    if (!taken.IsEmpty())
        changed.insert(position);
    return taken;
}

// Tries the named slot first and, with `placeRest`, hands what is left to PlaceItemInInventory.
// `stack` is both input and result: what found no place is still in it afterwards, and the caller
// must deal with it. A bag number of 8 or more skips the first step, which amounts to placing the
// stack anywhere.
void Player_t::AddItem(InventoryItem_t& stack, ChangedSlots& changed, uint8_t bag, uint16_t slot, bool placeRest,
                       InventoryOriginals* originals) {
    if (stack.IsEmpty() || !stack.item)
        return;
    Inv& bags = *inventory;
    const InventoryPosition_t position{bag, slot};
    if (bag < 8 && slot < std::min<uint16_t>(bags.bags[bag].slotCount, Inv::kSlotsPerCarriedBag) &&
        !bags.IsOffered(position)) {
        InventoryItem_t& target = bags.bags[bag].slots[slot];
        if (CanPlaceItem(stack.item.get(), bag, slot, stack, target)) {
            RememberOriginal(originals, position, target);
            if (target.Merge(stack, stack.item->GetMaxStackSize()))
                changed.insert(position);
        }
    }
    if (placeRest)
        PlaceItemInInventory(stack, changed, originals);
}

// Spreads `stack` over the inventory, one target slot per round. The order of preference is bag
// holders for bags, then equipment, then a partial stack, then an empty slot. It reports no
// failure: a stack that is not empty on return means there was no room for the rest.
void Player_t::PlaceItemInInventory(InventoryItem_t& stack, ChangedSlots& changed, InventoryOriginals* originals,
                                    const InventoryItem_t* excluded) {
    Inv& bags = *inventory;
    const InventoryOwner_t owner = GetInventoryOwner();
    // `excluded` is compared by address, so it must point at a slot of this inventory, not at a
    // copy of its contents. Offered slots are left alone as well.
    auto usable = [&](InventoryPosition_t position, const InventoryItem_t& slot) {
        return &slot != excluded && !bags.IsOffered(position);
    };
    // Both conditions are tested anew each round because Merge takes from `stack`; the `item`
    // reference below is good for one round only.
    while (!stack.IsEmpty() && stack.item) {
        const Item& item = *stack.item;
        const uint16_t max = item.GetMaxStackSize();
        if (item.GetType() == Item::TypeBag) {
            for (uint16_t i = 0; i < Inv::kBagHolders; ++i) {
                InventoryItem_t& holder = bags.bags[Inv::kBagHolders].slots[i];
                if (!usable({Inv::kBagHolders, i}, holder))
                    continue;
                RememberOriginal(originals, {Inv::kBagHolders, i}, holder);
                if (holder.Merge(stack, max)) {
                    changed.insert({Inv::kBagHolders, i});
                    return;
                }
            }
        }
        InventoryItem_t* target = nullptr;
        InventoryPosition_t at{};
        // A stack that is unbound, tradeable and still bindable skips this step and goes to the
        // bags. Any other stack may land directly in the first empty equipment slot that
        // CanPlaceItem allows.
        if (item.IsBound(stack.flags) || !item.IsTradeable(stack.flags) || !item.IsBindable(stack.flags)) {
            const uint16_t slots = std::min<uint16_t>(bags.bags[Inv::kEquipmentBag].slotCount, Inv::kEquipmentSlots);
            for (uint16_t i = 0; i < slots && !target; ++i) {
                InventoryItem_t& slot = bags.bags[Inv::kEquipmentBag].slots[i];
                if (slot.IsEmpty() && usable({Inv::kEquipmentBag, i}, slot) &&
                    CanPlaceItem(&item, Inv::kEquipmentBag, i, stack, slot))
                    target = &slot, at = {Inv::kEquipmentBag, i};
            }
        }
        if (!target) {
            // The fullest partial stack of the same kind; expired refunds are stripped from both
            // stacks on the way, so that they do not keep equal stacks apart.
            for (uint8_t bag : Inv::kSearchOrder)
                for (uint16_t i = 0; i < std::min<uint16_t>(bags.bags[bag].slotCount, Inv::kSlotsPerCarriedBag); ++i) {
                    InventoryItem_t& slot = bags.bags[bag].slots[i];
                    // The cheap comparisons come first, so data is cleaned and compared just for
                    // slots that match in id and flags and have room left.
                    if (!usable({bag, i}, slot) || slot.id != stack.id || slot.flags != stack.flags || slot.count >= max)
                        continue;
                    slot.RemoveInvalidData(owner);
                    stack.RemoveInvalidData(owner);
                    // With a maximum of 20 and partial stacks of 12 and 17, the 17 is chosen. The
                    // comparison is strict, so of two equal stacks the one earlier in the search
                    // order wins.
                    if (slot.data == stack.data && (!target || slot.count > target->count))
                        target = &slot, at = {bag, i};
                }
        }
        // An empty slot is used once no partial stack fits, so free slots are not spent while an
        // existing stack could be filled up.
        if (!target)
            for (uint8_t bag : Inv::kSearchOrder)
                for (uint16_t i = 0; i < std::min<uint16_t>(bags.bags[bag].slotCount, Inv::kSlotsPerCarriedBag) && !target;
                     ++i) {
                    InventoryItem_t& slot = bags.bags[bag].slots[i];
                    if (slot.IsEmpty() && usable({bag, i}, slot))
                        target = &slot, at = {bag, i};
                }
        if (!target)
            return;
        RememberOriginal(originals, at, *target);
        // A merge that moves nothing must end the call: the next round would pick the same slot
        // again and never finish.
        if (!target->Merge(stack, max))
            return;
        changed.insert(at);
    }
}

// Works in two passes: CountItems first notes how much to take from which position, then
// TakeItemFromSlot does the taking. The result can be several stacks, one per slot touched, and
// may add up to less than `count`, so callers that need the full number must add up the pieces.
std::vector<InventoryItem_t> Player_t::RemoveItem(uint64_t itemId, uint16_t count, ChangedSlots& changed,
                                                  InventoryOriginals* originals) {
    ItemReservations reserved;
    CountItems([itemId](const InventoryItem_t& stack) { return stack.id == itemId; }, count, reserved,
               SearchBags | SearchEquipment, 0, {}, {});
    std::vector<InventoryItem_t> removed;
    for (const auto& [position, keys] : reserved) {
        auto it = keys.find(0);
        if (it == keys.end() || it->second == 0)
            continue;
        InventoryItem_t taken = TakeItemFromSlot(position.x, position.y, it->second, changed, originals);
        if (!taken.IsEmpty())
            removed.push_back(std::move(taken));
    }
    return removed;
}

// Returns how many pieces of `stack` the player may still take. The second value is true when the
// item's unique limit set that number and false when nothing limits it. A quest record takes
// precedence: the first one found decides through QuestItemLimits, and the unique limit is then
// not looked at.
std::pair<uint16_t, bool> Player_t::GetNumItemsToBeStored(const InventoryItem_t& stack) const {
    const InventoryItem_t::DataList records = InventoryItem_t::DeserializeData(stack.data);
    for (const auto& record : records) {
        if (record->GetType() == InventoryItemQuestID::kType) {
            const auto& quest = static_cast<const InventoryItemQuestID&>(*record);
            return Host<QuestItemLimits>::Get().GetNumQuestItemsToBeStored(*this, quest.questId, quest.sourceId,
                                                                           std::nullopt, stack);
        }
        if (record->GetType() == InventoryItemQuestIDAndObjective::kType) {
            const auto& quest = static_cast<const InventoryItemQuestIDAndObjective&>(*record);
            return Host<QuestItemLimits>::Get().GetNumQuestItemsToBeStored(*this, quest.questId, quest.sourceId,
                                                                           quest.objective, stack);
        }
    }
    if (stack.item && stack.item->unique != 0) {
        const uint64_t limit = stack.item->unique;
        const uint64_t id = stack.id, uniqueId = stack.item->uniqueId;
        // Different items can share one limit through a common `uniqueId`. An id of 0 means no
        // sharing; without that test all items lacking one would count together.
        const uint64_t held = CountItemsWithFlags(
            [id, uniqueId](const InventoryItem_t& s) {
                return s.id == id || (uniqueId != 0 && s.item && s.item->uniqueId == uniqueId);
            },
            limit, SearchBags | SearchEquipment);
        // With a limit of 5 and 3 held, 2 more fit. With 7 held, the inner minimum makes it 5 - 5
        // = 0, where 5 - 7 in unsigned arithmetic would become a huge number.
        return {uint16_t(std::min<uint64_t>(limit - std::min(held, limit), 0xFFFF)), true};
    }
    return {0xFFFF, false};
}

// Writes recorded stacks back into their slots, for instance those kept by RememberOriginal. The
// stacks are moved out of `changes`, so the map should not be applied twice. Positions outside the
// carried bags are skipped, and the client is told nothing here: that takes a SendInventoryUpdate
// for the same positions.
void Player_t::ApplyInventoryChanges(InventoryOriginals& changes) {
    for (auto& [position, stack] : changes)
        if (position.x < Inv::kCarriedBags && position.y < Inv::kSlotsPerCarriedBag)
            inventory->bags[position.x].slots[position.y].MoveAssign(stack);
}

// Brings the client up to date after an operation: one item packet per changed slot, then the
// character information for observers if needed, then the closing code. Call it once the slots
// have their final contents, since it sends what they hold now. It does nothing when no slot
// changed or the player is not in the world.
void Player_t::SendInventoryUpdate(const SharedPointer<Player_t>& player, const ChangedSlots& changed,
                                   bool equipmentCheck) {
    if (changed.empty() || !player)
        return;
    LOCK lock(player->GetMutex());
    if (!player->IsInWorld())
        return;
    bool equipmentChanged = false;
    const Inv& bags = *player->inventory;
    const SharedPointer<NetworkPeer> peer(player);
    for (const InventoryPosition_t& position : changed) {
        // Equipment slots 0 to 10 hold armour, weapons, neck, finger and trinket items. A change
        // to slot 11 or 12, the matter manipulator and the flashlight, does not by itself bring
        // observers new information.
        if (equipmentCheck && position.x == Inv::kEquipmentBag && position.y <= 10)
            equipmentChanged = true;
        // Stays null for a position in none of the bags below, and such a position is passed over.
        // An empty stack is different: it is sent, which is how the client learns that a slot was
        // cleared.
        const InventoryItem_t* stack = nullptr;
        InventoryItem_t none;
        if (position.x < Inv::kCarriedBags && position.y < Inv::kSlotsPerCarriedBag) {
            stack = &bags.bags[position.x].slots[position.y];
        } else if (position.x == kExchangeOfferBag && position.y < Inv::kOfferSlots) {
            // An offer slot stores the position of a carried stack rather than a stack, so the
            // offered contents are read from the bag. A slot without an entry is sent as empty.
            const auto& entry = bags.offer[position.y];
            stack = entry ? &bags.bags[entry->x].slots[entry->y] : &none;
        } else if (position.x >= Inv::kFirstStoreBag && position.x < Inv::kFirstStoreBag + Inv::kStoreBags &&
                   position.y < Inv::kSlotsPerStoreBag) {
            stack = &bags.storeBags[position.x - Inv::kFirstStoreBag][position.y];
        }
        if (stack)
            SendItemPacket(player, *stack, position.x, position.y);
    }
    // Kept in a variable of its own so that the recalculation runs each time; inside the
    // condition, `||` could skip it when the equipment had changed.
    const bool statsChanged = RecalculateStats(player);
    if (statsChanged || equipmentChanged) {
        SharedPointer<NetworkPacket> info = CreatePlayerInfoPacket(player);
        SendNetworkPacketsToPartyAndNearby(player, info, kObserverQueue, lock);
    }
    // Goes out last and on the same queue as the item packets, so that it closes the update after
    // them.
    SendErrorCode(peer, kCodeInventoryUpdateEnd, kItemQueue);
}

void Player_t::SendItemPacket(const SharedPointer<Player_t>& player, const InventoryItem_t& stack, uint8_t bag,
                              uint16_t slot) {
    SharedPointer<NetworkPeer> peer(player);
    SharedPointer<NetworkPacket> packet(new NetworkPacketItem(GetPlayerAddressedIds(player.get()), peer, stack.id,
                                                              stack.data, stack.flags, stack.count, slot, bag, -1));
    NetworkPacket::Send(packet, peer, kItemQueue);
}

// Walks the full width of the arrays, not the current bag sizes, so stacks beyond a shrunken bag's
// size are sent too. Empty slots are left out, so this cannot clear a slot the client believes
// filled; SendInventoryUpdate can.
void Player_t::SendInventory(const SharedPointer<Player_t>& player) {
    LOCK lock(player->GetMutex());
    const Inv& bags = *player->inventory;
    for (uint8_t bag = 0; bag < Inv::kCarriedBags; ++bag)
        for (uint16_t slot = 0; slot < Inv::kSlotsPerCarriedBag; ++slot)
            if (bags.bags[bag].slots[slot].id != 0)
                SendItemPacket(player, bags.bags[bag].slots[slot], bag, slot);
}

// Each part carries the slot's whole content, not a difference, so call this after all changes are
// made. Positions for which GetSlot gives no stack are skipped.
void Player_t::MakeSetItemActions(AtomicPlayerActionParts& parts, const ChangedSlots& changed) const {
    for (const InventoryPosition_t& position : changed)
        if (const InventoryItem_t* stack = inventory->GetSlot(position.x, position.y))
            parts.push_back(std::make_unique<PlayerActionSetItem>(position.x, position.y, *stack));
}

// Holder slot i sets the size of bag i; without a bag item in it the size is 0. Stacks already in
// the bag are not moved when it shrinks: they stay in the array but are out of reach of the
// methods that check `slotCount`.
void Player_t::UpdateBagSize(uint8_t index) {
    if (index > 4)
        return;
    const InventoryItem_t& holder = inventory->bags[Inv::kBagHolders].slots[index];
    const Item* item = holder.item.get();
    inventory->bags[index].slotCount =
        item && item->GetType() == Item::TypeBag
            ? uint8_t(std::min<uint32_t>(static_cast<const ItemBag*>(item)->slotCount, Inv::kSlotsPerCarriedBag))
            : 0;
}

void Player_t::InitializeInventory(bool keepContents) {
    Inv& bags = *inventory;
    // A player with a home elsewhere is neither cleared nor loaded from the local store here; just
    // the sizes and listeners are set up for it.
    const bool ownState = homeId == kNone;
    for (Inv::CarriedBag_t& bag : bags.bags) {
        bag.slotCount = 0;
        if (!keepContents && ownState)
            for (InventoryItem_t& stack : bag.slots)
                stack = InventoryItem_t{};
    }
    // `kBagHolders` serves both as the index of the holder bag and as its number of slots, one for
    // each bag that can be resized.
    bags.bags[Inv::kBagHolders].slotCount = Inv::kBagHolders;
    bags.bags[Inv::kEquipmentBag].slotCount = Inv::kEquipmentSlots;
    // This bag has no holder, so its size is fixed here and UpdateBagSize leaves it alone.
    bags.bags[7].slotCount = 10;
    bags.bags[Inv::kBuybackBag].slotCount = Inv::kSlotsPerCarriedBag;
    if (!keepContents && ownState)
        Host<PlayerStore>::Get().LoadInventoryItems(*this);
    // Has to follow the loading, because the sizes come from the bags now in the holders. The
    // direct call is needed besides the listener, which reacts to later assignments and not to
    // what is already there.
    for (uint8_t index = 0; index < Inv::kBagHolders; ++index) {
        UpdateBagSize(index);
        // The slot belongs to this player for its whole life; the listener runs on the slot's
        // every assignment, which happens under the player's lock once the player is reachable,
        // and without it while the player is built and loaded, which the analysis cannot tell
        // apart.
        bags.bags[Inv::kBagHolders].slots[index].SetListener(
            [this, index](InventoryItem_t&) NO_THREAD_SAFETY_ANALYSIS { UpdateBagSize(index); });
    }
    // The weapon slots hold the player weakly: a listener must not keep its own owner alive.
    InventoryItem_t* weaponSlots = bags.bags[Inv::kEquipmentBag].slots.data();
    // As the bag holders' listeners, these run with or without the player's lock.
    weaponSlots[Inv::kMainHandSlot].SetListener(
        [weak = WeakFromThis()](InventoryItem_t&) NO_THREAD_SAFETY_ANALYSIS {
            // If the player is already being destroyed, the lock gives null and the assignment has
            // no further effect.
            if (SharedPointer<Player_t> self = weak.Lock())
                SendWeaponExperience(self, self, false);
        });
    weaponSlots[Inv::kOffHandSlot].SetListener(
        [weak = WeakFromThis()](InventoryItem_t&) NO_THREAD_SAFETY_ANALYSIS {
            if (SharedPointer<Player_t> self = weak.Lock())
                UpdateWeaponAbilities(self, self, false, false);
        });
}
