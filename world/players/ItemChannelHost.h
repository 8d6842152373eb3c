#pragma once
// The food channel a player's item use starts: a channel like the ability channels of the
// combat rules, which implement it (game/combat/ItemChannel.h).
#include <cstdint>

#include "core/SharedPointer.h"

class Item;
class Player_t;
class TickEvent;

/// What one tick of a food channel restores.
struct RestoreAmounts_t {
    uint64_t health = 0;
    uint64_t mana = 0;
    uint64_t hunger = 0;
};

/// Makes item channels. Installed by the composition root; called under the owner's lock.
class ItemChannelHost {
public:
    virtual ~ItemChannelHost() = default;
    /// A channel of `ticks` runs, one every `intervalMs` from one interval after it is scheduled,
    /// each restoring `amounts` to `owner` (RestoreResources with its run count). Not scheduled.
    virtual SharedPointer<TickEvent> CreateItemChannel(const SharedPointer<Player_t>& owner,
                                                       const RestoreAmounts_t& amounts,
                                                       const SharedPointer<const Item>& item, int32_t ticks,
                                                       int32_t intervalMs) = 0;
};
