#pragma once
// Using the item in an inventory slot (request type 23): food, potions, ability books and the
// on-use buffs of other items, and restoring health, mana and hunger.
#include <cstdint>
#include <optional>

#include "world/players/ItemChannelHost.h"
#include "world/players/PlayerHandle.h"

struct ItemRegeneration_t;

/// Uses the stack at (bag, slot) by its definition's kind. Every outcome is told to the client
/// (changed slots, errors 703, 1200, 800); refusals are otherwise silent. Takes the player's
/// lock; the caller holds none.
void UseItem(const SharedPointer<Player_t>& player, uint8_t bag, uint16_t slot);

/// What food or a potion restores at `level`: percent amounts scale with the level's base
/// (1000 health, 1500 mana per 1.1f^(level - 1)), hunger percent of 4000.
RestoreAmounts_t ComputeRestoreAmounts(const ItemRegeneration_t& regeneration, uint32_t level);

/// Adds the amounts up to the maxima, shows the healing (a negative damage event) to the player,
/// its party and the players near it and, on run 10 of a food channel, gives the food's on-use
/// buff. False, changing nothing, when the player is out of the world or dead. Takes the
/// player's lock; the caller holds none.
bool RestoreResources(const SharedPointer<Player_t>& player, const RestoreAmounts_t& amounts, uint64_t itemId,
                      std::optional<uint64_t> runCount);
