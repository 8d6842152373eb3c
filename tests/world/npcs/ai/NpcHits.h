#pragma once
// A player's plain hit on an NPC through the combat rules, as the kill and loot tests deal it.
#include <vector>

#include "core/Mutex.h"
#include "damage/AbilityDamageContext.h"
#include "game/combat/DamageResolution.h"
#include "terrain/TerrainHandle.h"
#include "world/characters/DamageCall.h"
#include "world/npcs/Npc.h"
#include "world/players/PlayerHandle.h"

/// Hits `n` with `amount` of physical damage from `player` on `terrain` at 5 s (infinity kills).
inline void HitNpc(const SharedPointer<Player_t>& player, const SharedPointer<NPC_t>& n, double amount,
                   const SharedPointer<Terrain>& terrain) {
    const SharedPointer<CharacterBase> self(PlayerAsCharacter(player)), target(n);
    AbilityDamage_DamageDesc_t d;
    d.target = target;
    d.damageType = "Physical";
    d.amount = amount;
    d.directHit = true;
    d.modifierMask = 0;
    const std::vector descs{d};
    ApplyDamageCall_t call;
    call.descs = &descs;
    call.attacker = self;
    call.primaryTarget = target;
    call.sourceFlags = 0x8204;
    call.terrain = terrain;
    call.time = TIME(5000);
    call.seed = 7;
    MULTILOCK both(self->GetMutex(), target->GetMutex());
    call.lock = &both;
    DamageCore::Apply(call);
}
