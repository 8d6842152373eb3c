#pragma once
// What the credit for a defeated or hit NPC asks of the quests and of the terrain instances: the
// quest items and progress its kill or hit gives the players who fought it, and the encounter an
// instance NPC belongs to (the quest item an encounter's loot adds: world/players/QuestEncounterHost.h). Installed by
// the composition root; safe for concurrent calls.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Random.h"
#include "core/SharedPointer.h"

class NPC_t;
class Player_t;
class AtomicPlayerActionPart;
using AtomicPlayerActionParts = std::vector<std::unique_ptr<AtomicPlayerActionPart>>;
struct InventoryItem_t;

/// The quest runtime's share of a kill. Every call expects the locks of the NPC and of the
/// players it names held by the caller; progress sends its own atomic actions when it ends.
class NpcKillCreditHost {
public:
    /// The players a damage call holds, by character id.
    using Players_t = std::map<uint64_t, SharedPointer<Player_t>>;

    virtual ~NpcKillCreditHost() = default;
    /// The kill of `npc` for the players of its involved-player map found in `players`: the
    /// quest items of its quest-drop table (rolled with `rng`) join their quest-item loot on the
    /// NPC, its quest-drop objectives, the NPC objectives of its generated quests and the species
    /// objectives count the kill (each at most once per player).
    virtual void NpcKilled(const SharedPointer<NPC_t>& npc, const Players_t& players, XOrShift_RNG_64& rng) = 0;
    /// A hit on the living `npc`: its quest-drop objectives count the confrontation for the
    /// players of its involved-player map found in `players`.
    virtual void NpcHit(const SharedPointer<NPC_t>& npc, const Players_t& players) = 0;
};

/// The encounters of terrain instances as a defeated NPC reaches them. Each call takes the
/// instance's lock stripe; the caller holds the NPC's lock.
class NpcEncounterCreditHost {
public:
    /// What the death of an encounter NPC left.
    struct Death_t {
        bool credit = false;  // the encounter gives credit for its NPCs
        std::string lootKey;  // the instance's name, ":" and the encounter's loot record; empty without one
        uint32_t difficulty = 0; // the instance's difficulty value
        uint8_t rank = 0;        // the instance's rank byte
    };

    virtual ~NpcEncounterCreditHost() = default;
    /// Encounter `encounterIndex` of instance `instanceId` counts NPC `npcId` as defeated;
    /// nothing when the instance cannot be found or the index lies outside its encounters.
    virtual void CountDefeated(uint64_t instanceId, uint64_t encounterIndex, uint64_t npcId) = 0;
    /// NPC `npcId` of encounter `encounterIndex` died: with `leaves` it leaves the encounter's
    /// NPCs in play (an NPC the encounter needs defeated marks it failed until it resets) and the
    /// encounter re-evaluates its status; otherwise it counts as defeated. None when the instance
    /// cannot be found or the index lies outside its encounters.
    virtual std::optional<Death_t> NpcDied(uint64_t instanceId, uint64_t encounterIndex, uint64_t npcId,
                                           bool leaves) = 0;
};
