#pragma once
// The hooks an NPC's think step asks beyond the NPCs themselves (terrain instances and effects,
// quests and the credit for a kill, combat between characters), installed with their stand-ins for as long as this object lives.
#include "core/Host.h"
#include "game/combat/CharacterCombat.h"
#include "game/instances/NoTerrainInstances.h"
#include "game/quests/NoQuestRuntime.h"

struct NpcTickHookStandIns {
    NoTerrainInstances instances;
    ScopedHost<NpcTickInstanceHost> tickInstanceHost{instances};
    ScopedHost<NpcEncounterCreditHost> encounterCreditHost{instances};
    NoQuestRuntime quests;
    ScopedHost<NpcKillObjectiveHost> killObjectiveHost{quests};
    ScopedHost<NpcQuestNeedHost> questNeedHost{quests};
    ScopedHost<NpcKillCreditHost> killCreditHost{quests};
    CharacterCombat combat;
    ScopedHost<CombatStateHost> combatHost{combat};
};
