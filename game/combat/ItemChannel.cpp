/*
 * Spreads an item's restore amounts over the ticks of a channel: the factory turns down an empty
 * schedule, and each tick passes the owner and the running tick count to RestoreResources until
 * the ticks run out or a restore fails.
 */
#include "game/combat/ItemChannel.h"

#include <utility>

#include "items/Item.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerItemUse.h"

namespace {
constexpr int32_t kItemChannelCastId = -1;
}

TickEventItemDamageChanneled::TickEventItemDamageChanneled(int32_t ticks, int32_t intervalMs,
                                                           const SharedPointer<Player_t>& owner,
                                                           const RestoreAmounts_t& amounts_,
                                                           SharedPointer<const Item> item_)
    : TickEventChannel(ticks, intervalMs, owner, kItemChannelCastId), amounts(amounts_), item(std::move(item_)) {}

void TickEventItemDamageChanneled::DoTickAction() {
    const SharedPointer<Player_t> owner = owner_.Lock();
    // Tested left to right, so RestoreResources is reached only with a live owner and an item; its
    // refusal ends the channel just as a missing owner does.
    if (!owner || !item || !RestoreResources(owner, amounts, item->id, runCount))
        Finish();
}

SharedPointer<TickEvent> ItemChannels::CreateItemChannel(const SharedPointer<Player_t>& owner,
                                                         const RestoreAmounts_t& amounts,
                                                         const SharedPointer<const Item>& item, int32_t ticks,
                                                         int32_t intervalMs) {
    // Callers get an empty pointer, not a channel, for a tick count or interval of zero or less.
    if (ticks <= 0 || intervalMs <= 0)
        return {};
    return SharedPointer<TickEvent>(new TickEventItemDamageChanneled(ticks, intervalMs, owner, amounts, item));
}
