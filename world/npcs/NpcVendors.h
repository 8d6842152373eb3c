#pragma once
#include "world/players/VendorHost.h"

// Stand-in (subsystem 21): NPCs exist and their AI definitions keep the stock they sell (`AI_Base::soldItems`), but no NPC has a vendor list built from it yet, so none sells anything and every purchase is refused; waits for the NPCs' vendor lists.
class NoVendors final : public VendorHost {
public:
    std::optional<VendorEntry_t> GetVendorEntry(uint64_t, uint64_t) override { return std::nullopt; }
};
