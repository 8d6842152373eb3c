#pragma once
// The food channel: a player's channel whose ticks restore health, mana and hunger.
#include <cstdint>

#include "game/combat/ChannelEvents.h"
#include "world/players/ItemChannelHost.h"

class Item;

/// One food channel (cast id -1): each tick restores its amounts; a restore the player can no
/// longer take (out of the world, dead) ends it early. Walking never ends it.
class TickEventItemDamageChanneled final : public TickEventChannel {
public:
    TickEventItemDamageChanneled(int32_t ticks, int32_t intervalMs, const SharedPointer<Player_t>& owner,
                                 const RestoreAmounts_t& amounts, SharedPointer<const Item> item);

    void DoTickAction() override;
    bool AllowsMovement(TIME) const override { return true; }

    const RestoreAmounts_t amounts;
    const SharedPointer<const Item> item;
};

/// The item channels of the combat rules.
class ItemChannels final : public ItemChannelHost {
public:
    SharedPointer<TickEvent> CreateItemChannel(const SharedPointer<Player_t>& owner, const RestoreAmounts_t& amounts,
                                               const SharedPointer<const Item>& item, int32_t ticks,
                                               int32_t intervalMs) override;
};
