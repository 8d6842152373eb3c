#pragma once
// The "Player.Spawn" buff event: raised when a player first spawns into the world and at each
// respawn, so the buffs that react to a spawn do so alike on both ways.
#include "core/SharedPointer.h"
#include "world/characters/Entity.h"

class Player_t;

/// The spawn event of `player` now, at its level and with no cap on what the buffs give.
Entity::BuffEvent_t PlayerSpawnEvent(const SharedPointer<Player_t>& player);
