#pragma once
// Quest items: a use advances the use-item objectives of the quests the stack names, at once or
// after a cast whose completion counts it.
#include <cstdint>

#include "core/SharedPointer.h"

class LOCK;
class Item;
class Player_t;

namespace PlayerQuestItemUse {

/// Uses the quest item at (bag, slot): for each quest the stack names that the player holds open,
/// the objectives of the quest's entry for the item are asked in order and the first that takes
/// the use counts it (possibly taking the item), or starts a cast whose completion does. Error
/// 2001 when none took it and one was elsewhere. Expects the player's lock held through `lock`,
/// which it lets go to schedule a cast. A slot it changes is sent by a job of its own.
void Use(const SharedPointer<Player_t>& player, LOCK& lock, uint8_t bag, uint16_t slot,
         const SharedPointer<const Item>& item);

} // namespace PlayerQuestItemUse
