#pragma once
// The client's requests about its weapon ability bars.
#include <cstdint>

#include "world/players/PlayerHandle.h"

class Ability;

/// Whether the player may use `ability` (Player_t::HasAbility). Takes the player's lock.
bool MayUseAbility(const SharedPointer<Player_t>& player, const Ability& ability);

/// The client's change of one slot of the current bar (ability id 0 clears it), taken as sent;
/// a player stored on another server sends it there. Nothing without a current bar. Takes the
/// player's lock.
void ChangeWeaponAbility(const SharedPointer<Player_t>& player, uint8_t slot, uint64_t abilityId, bool flag);
