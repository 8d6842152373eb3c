#pragma once
#include "world/players/VendorHost.h"

// Stand-in (subsystem 21): no NPC exists, so none sells anything and every purchase is refused; waits for the NPCs and their vendor lists.
class NoVendors final : public VendorHost {
public:
    std::optional<VendorEntry_t> GetVendorEntry(uint64_t, uint64_t) override { return std::nullopt; }
};
