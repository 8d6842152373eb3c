#pragma once
// What an NPC's ability does when its cast completes or it is used without cast time, and the
// channels it then runs, on the NPC's combat record (`NpcCombatState_t`): the damage entries are
// asked for their hits during the tick and the hits land in jobs of their own after it
// (NpcAbilityHits); a hit that lands later waits in PendingHits, hits in flight in Channels2,
// channelled entries become channel records in Channels, all three advanced by the AI tick; calls
// for help, summons, terrain effects and script hooks run in a job after the tick. Called from
// the NPC's tick worker with the tick's locks (the NPC's among them) held.
#include <cstdint>

#include "core/SharedPointer.h"
#include "core/Time.h"

class Ability;
class CharacterBase;
class Lockable;
class NetworkPacket;
class NPC_t;

namespace NpcAbilityApplication {

/// Applies `ability` for the NPC aimed at `faceTarget` (the NPC itself for a self ability) as
/// use `castId` under cooldown key `cooldownId`, with `haste` on channel times. Returns the
/// begin-cast packet (type 40) of the channels it started, to send near the NPC once the locks
/// are released; empty when it started none. Under the tick's locks `held` (the NPC's among
/// them), which are let go while the entries gather and search and are held again on return.
SharedPointer<NetworkPacket> ApplyAbility(const SharedPointer<NPC_t>& self, Lockable& held,
                                          const SharedPointer<const Ability>& ability,
                                          uint64_t cooldownId, uint64_t castId,
                                          const SharedPointer<CharacterBase>& faceTarget, TIME now, double haste);

/// One AI tick of the NPC's channels and hits in flight (their timers already counted down):
/// each due record asks its entry for the hits of this tick and hands them to a job; a channel
/// loses a tick and ends after its last, a flight ends or travels on as a new record; a channel
/// whose caster or aim left the NPC's terrain is dropped instead. Under the tick's locks `held`,
/// let go and held again as in ApplyAbility.
void TickChannels(const SharedPointer<NPC_t>& self, Lockable& held, TIME now);

} // namespace NpcAbilityApplication
