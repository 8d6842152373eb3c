#pragma once
// What the NPCs of the world sell: an NPC's vendor list is the stock of its AI definition
// ("soldItems" in data/ai.xml), so every NPC of one definition sells the same. The player's item
// moves read it through VendorHost; the vendor repairs read the definition's repair types through
// NpcDealingsHost.
#include <optional>

#include "world/players/VendorHost.h"

class AI_Base;

/// Entry `index` of the vendor list of the NPCs of definition `ai`: the sold stack's id, data and
/// flags with its definition (empty when the item id is unknown) and the materials one item
/// costs; none past the list's end.
std::optional<VendorEntry_t> VendorEntryOf(const AI_Base& ai, uint64_t index);

/// Installed by the NPCs' installer. Safe for concurrent use; holds nothing.
class WorldVendors final : public VendorHost {
public:
    /// The NPC is found in the registry and its definition read under its own lock; an NPC that
    /// is not in the world sells nothing.
    std::optional<VendorEntry_t> GetVendorEntry(uint64_t npcId, uint64_t index) override;
};
