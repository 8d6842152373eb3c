#pragma once
// The hooks an NPC's think step asks beyond the NPCs themselves (terrain instances and effects,
// quests, combat between characters), installed with their stand-ins for as long as this object lives.
#include "core/Host.h"
#include "quests/NpcRespawnQuests.h"
#include "terrain/instances/NpcTickInstances.h"
#include "world/characters/CharacterStandIns.h"

struct NpcTickHookStandIns {
    NoNpcTickInstances tickInstances;
    ScopedHost<NpcTickInstanceHost> tickInstanceHost{tickInstances};
    NoNpcKillObjectives killObjectives;
    ScopedHost<NpcKillObjectiveHost> killObjectiveHost{killObjectives};
    NoNpcQuestNeeds questNeeds;
    ScopedHost<NpcQuestNeedHost> questNeedHost{questNeeds};
    UnbuiltCombatState combat;
    ScopedHost<CombatStateHost> combatHost{combat};
};
