#pragma once
// The NPC object with the definitions it rests on (species, AI, factions, loot tables).
#include "world/npcs/Npc.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "world/npcs/definitions/Faction.h"
#include "world/npcs/definitions/LootTable.h"
#include "world/npcs/definitions/Species.h"
