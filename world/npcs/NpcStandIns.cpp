/*
 * Answers faction lookups from the faction definitions; an unknown id leaves comparableId as it
 * was.
 */
#include "world/npcs/NpcStandIns.h"

#include "world/npcs/definitions/Faction.h"

bool NoNpcs::FindFaction(uint64_t factionId, uint64_t& comparableId) {
    const Faction_t* faction = GetFaction(factionId);
    if (!faction)
        return false;
    comparableId = faction->ID;
    return true;
}
