#pragma once
// What an NPC's ability does when its cast completes or it is used without cast time, and the
// channels it then runs, on the NPC's combat record (`NpcCombatState_t`): the damage entries
// reach characters through AbilityHits in jobs of their own (never inside the tick's locks;
// delayed hits and travelling damage are AbilityHits' own events), channelled entries become
// channel records that the AI tick advances, and calls for help, summons, terrain effects and
// script hooks run in a job after the tick. Called from the NPC's tick worker with the tick's
// locks (the NPC's among them) held.
#include <cstdint>

#include "core/SharedPointer.h"
#include "core/Time.h"

class Ability;
class CharacterBase;
class NetworkPacket;
class NPC_t;

namespace NpcAbilityApplication {

/// Applies `ability` for the NPC aimed at `faceTarget` (the NPC itself for a self ability) as
/// use `castId` under cooldown key `cooldownId`, with `haste` on channel times. Returns the
/// begin-cast packet (type 40) of the channels it started, to send near the NPC once the locks
/// are released; empty when it started none. Under the NPC's lock.
SharedPointer<NetworkPacket> ApplyAbility(const SharedPointer<NPC_t>& self, const SharedPointer<const Ability>& ability,
                                          uint64_t cooldownId, uint64_t castId,
                                          const SharedPointer<CharacterBase>& faceTarget, TIME now, double haste);

/// One AI tick of the NPC's channels (their timers already counted down): each channel whose
/// tick is due hands its entry to a job, loses a tick and ends after its last; a channel whose
/// caster or aim left the NPC's terrain is dropped instead. Under the NPC's lock.
void TickChannels(const SharedPointer<NPC_t>& self, TIME now);

} // namespace NpcAbilityApplication
