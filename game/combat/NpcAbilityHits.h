#pragma once
// The hits of an NPC's ability as they land: each batch in a job of its own after the AI tick,
// with the NPC, its aim, the characters hit and a player master locked together, handed to the
// damage core as hits of an ability. A job owns its record and runs once; its hits land even
// when the NPC died or left in the meantime.
#include <cstdint>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/UniversePosition.h"
#include "damage/AbilityDamageContext.h"

class Ability;
class CharacterBase;
class NetworkPacket;
class Terrain;

/// One batch of an NPC's hits, as the tick hands it on.
struct NpcHitJob_t {
    SharedPointer<CharacterBase> npc;
    SharedPointer<Terrain> terrain;
    TIME now;
    uint16_t damageIndex = 0;
    SharedPointer<const Ability> ability;
    std::vector<AbilityDamage_DamageDesc_t> hits;
    SharedPointer<CharacterBase> aim;
    uint64_t terrainInstanceID = ~uint64_t(0);
    /// The NPC's master when that is a player: locked with the hit, and answering the damage
    /// multiplier in the NPC's place.
    SharedPointer<CharacterBase> masterPlayer;
    // A channel tick's or an arriving flight's batch only.
    uint32_t reported = 0; // what the entry's query reported beside its travel time
    uint32_t elapsed = 0;  // the flight's travel so far; 0 for a channel tick
    UniversePositionHighPrecision_t aimPosition;
    SharedPointer<NetworkPacket> animation; // shown near the aim position first; may be empty
    DeferredActions_t actions;              // run first, in order
    bool apply = true;                      // false: the entry's chance failed, nothing lands
};

namespace NpcAbilityHits {

/// Source words of an NPC's hits: an ability's hit, used now rather than arriving (0x200), and
/// landing at once (0x8000).
inline constexpr uint16_t kHitSource = 0x4, kUsedNow = 0x200, kLandsNow = 0x8000;

/// The hits of `job` through the damage core with source word `sourceWord`, the entry's buffs
/// and the NPC as attacker, under one multi-lock of the NPC, the aim, every character hit and a
/// player master (waiting without limit). Hits on characters no longer in the world are left
/// out. The caller holds no character lock.
void ApplyHits(const NpcHitJob_t& job, uint16_t sourceWord);

/// A delayed single hit whose time has come: its hits as hits of the ability (source word 4).
/// The caller holds no character lock.
void ApplyPendingHit(const NpcHitJob_t& job);

/// The source word of a channel tick's or an arriving flight's hits: 4 for a flight or a query
/// that reported a value, else 0x8004 (landing at once), with 0x200 more for a channel tick.
uint16_t ChannelSourceWord(uint32_t reported, uint32_t elapsed);

/// A batch of hits after the tick: runs the actions in order, shows the animation to the
/// players who see the aim position, then, when the hits are to land, applies them (ApplyHits)
/// with `sourceWord`. The caller holds no character lock.
void ApplyBatch(NpcHitJob_t& job, uint16_t sourceWord);

/// A channel tick or an arriving flight: ApplyBatch with ChannelSourceWord.
void ApplyChannelHits(NpcHitJob_t& job);

/// Queues ApplyBatch of `job` with `sourceWord` as a job of priority 0.
void QueueBatch(NpcHitJob_t job, uint16_t sourceWord);

/// Queues ApplyChannelHits of `job` as a job of priority 0.
void QueueChannelHits(NpcHitJob_t job);

} // namespace NpcAbilityHits
