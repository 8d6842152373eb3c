#pragma once
// A player's bags: what the item code keeps per player. Held by the player as one state record
// and guarded by the player's lock; the item moves come with the inventory operations.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Vector.h"
#include "items/InventoryPosition.h"
#include "items/InventoryItem.h"

/// A player's inventory block: the carried bags (general bags 0 to 4 and 7, bag holders 5,
/// equipment 6, buyback list 8), the cargo holds (bags 200 to 204), the exchange offer, the
/// stack under use and the currencies. Held by the player and guarded by its lock.
struct PlayerInventory_t {
    static constexpr uint8_t kCarriedBags = 9;
    static constexpr uint16_t kSlotsPerCarriedBag = 32;
    static constexpr uint8_t kFirstStoreBag = 200;
    static constexpr uint8_t kStoreBags = 5;
    static constexpr uint16_t kSlotsPerStoreBag = 120;
    /// The equipment: bag 6, slots 0 to 12, the main hand in slot 4 and the off hand in slot 5.
    static constexpr uint8_t kEquipmentBag = 6;
    static constexpr uint16_t kEquipmentSlots = 13;
    static constexpr uint16_t kMainHandSlot = 4;
    static constexpr uint16_t kOffHandSlot = 5;
    /// The general bags in the order every search visits them.
    static constexpr std::array<uint8_t, 6> kSearchOrder{7, 0, 1, 2, 3, 4};
    /// Positions an item operation changed, in bag and slot order.
    using ChangedSlots = std::set<InventoryPosition_t>;
    /// The content each position had before an operation's first change of it.
    using Originals = std::map<InventoryPosition_t, InventoryItem_t>;

    struct CarriedBag_t {
        uint8_t slotCount = 0; // addressable slots, set by the bag item in the bag's slot
        std::array<InventoryItem_t, kSlotsPerCarriedBag> slots;
    };

    std::array<CarriedBag_t, kCarriedBags> bags;
    std::vector<std::vector<InventoryItem_t>> storeBags{kStoreBags, std::vector<InventoryItem_t>(kSlotsPerStoreBag)};
    std::map<std::string, uint64_t> currencies; // currency name → amount; "" the default currency

    static constexpr uint8_t kBagHolders = 5;
    static constexpr uint8_t kBuybackBag = 8;
    static constexpr uint8_t kOfferSlots = 6;
    uint8_t cargoHoldCount = 0; // holds in use: bags 200 up to 199 plus this count
    /// The bag slots offered to the exchange partner (bag 150, slots 0 to 5); empty when unused.
    std::array<std::optional<InventoryPosition_t>, kOfferSlots> offer;
    /// The slot whose stack is being used; no removal but the use's own completion touches it.
    std::optional<InventoryPosition_t> pendingUse;
    uint8_t offerAccepted = 0;
    uint64_t exchangePartner = ~uint64_t(0);

    /// True when `position` is offered in the exchange.
    bool IsOffered(InventoryPosition_t position) const {
        for (const auto& entry : offer)
            if (entry && *entry == position)
                return true;
        return false;
    }
    /// True when the stack at `position` may not leave its slot: offered or under use.
    bool IsHeld(InventoryPosition_t position) const { return IsOffered(position) || pendingUse == position; }
    /// True for a cargo-hold slot of a hold in use.
    bool IsCargoSlot(uint8_t bag, uint16_t slot) const {
        return bag >= kFirstStoreBag && bag < kFirstStoreBag + cargoHoldCount && bag < kFirstStoreBag + kStoreBags &&
               slot < kSlotsPerStoreBag;
    }

    /// The stack at (bag, slot): bags 0 to 8 below their slot count, bags 200 to 204 below
    /// slot 120; null for any other address.
    InventoryItem_t* GetSlot(uint8_t bag, uint16_t slot);
    const InventoryItem_t* GetSlot(uint8_t bag, uint16_t slot) const {
        return const_cast<PlayerInventory_t*>(this)->GetSlot(bag, slot);
    }
    /// The stack in an equipment slot (0 to 12, whatever the bag's slot count says).
    const InventoryItem_t& GetEquipment(uint16_t slot) const { return bags[kEquipmentBag].slots[slot]; }
};
