#pragma once
// What follows for a world NPC from a hit that healed it far enough, killed it or left it alive:
// the encounter of its terrain instance, the achievements and quests that count its defeat, and
// the loot it leaves each player entitled to it. Called by the consequences of a hit under the
// damage call's locks (the NPC's and those of every player in `players`).
#include <cstdint>
#include <map>

#include "core/Random.h"
#include "core/SharedPointer.h"
#include "world/characters/CharacterBase.h"

class NPC_t;
class Player_t;

namespace NpcDefeat {

using Players_t = std::map<uint64_t, SharedPointer<Player_t>>;

/// Character event code of a corpse that holds loot for the player (0: none).
constexpr uint8_t kLootWaiting = 27;
/// The send queue of the loot notice.
constexpr int kLootNoticeQueue = 2;

/// An encounter NPC healed from below its "HealToEndCombatAt" fraction to at least it counts as
/// defeated for its encounter.
void HealedTo(NPC_t& npc, double before, double after);
/// The NPC died: its encounter hears of it; with credit (never for a controlled NPC) the
/// "DefeatNPC:" achievements of `formerOpponents`, the quest credit and the loot of each player of
/// its involved-player map found in `players` follow, and each such player is told whether the
/// corpse holds loot for it (event 27, else 0, on queue 2).
void Died(const SharedPointer<NPC_t>& npc, const CharacterBase::ThreatMap& formerOpponents, const Players_t& players,
          XOrShift_RNG_64& rng);
/// The living NPC was hit: its quest-drop objectives count it for those players.
void Hit(const SharedPointer<NPC_t>& npc, const Players_t& players);

} // namespace NpcDefeat
