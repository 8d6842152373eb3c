#pragma once
// What an NPC sells: the vendor list of the NPC a player deals with, as the vendor trade of the
// player's item moves reads it. Reached through a host (core/Host.h) that the composition root
// (server/Wiring.cpp) installs; tests install fakes with ScopedHost.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"

class Item;

/// One entry of a vendor list: the stack it sells (without count) and the materials one item
/// costs besides its price, (item id, count) each.
struct VendorEntry_t {
    uint64_t itemId = 0;
    std::vector<uint8_t> data;
    uint16_t flags = 0;
    SharedPointer<const Item> item; // may be empty
    std::vector<std::pair<uint64_t, uint16_t>> materials;
};

/// The vendor lists of NPCs. Safe for concurrent use; each call takes the NPC's own lock while
/// it reads the list, never a player's.
class VendorHost {
public:
    virtual ~VendorHost() = default;
    /// A copy of entry `index` of the vendor list of NPC `npcId`; none when no such NPC is in
    /// the world, it sells nothing, or the list is shorter.
    virtual std::optional<VendorEntry_t> GetVendorEntry(uint64_t npcId, uint64_t index) = 0;
};
