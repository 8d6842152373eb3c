#pragma once
// The hooks an NPC's think step asks beyond the NPCs themselves (terrain instances and effects,
// quests and the credit for a kill, combat between characters), installed with their stand-ins for as long as this object lives.
#include "core/Host.h"
#include "game/combat/CharacterCombat.h"
#include "tests/world/npcs/NoInstanceEncounters.h"
#include "game/quests/QuestProgressRuntime.h"
#include "world/npcs/ai/NpcCombatPassHost.h"

/// A combat pass that ends combat with every opponent and partner, each locked together with
/// the NPC, so that a test of the tick around combat sees the NPC leave it at once.
struct EndsCombatAtOnce final : NpcCombatPassHost {
    ECombatPass RunCombatPass(const SharedPointer<NPC_t>& self, Lockable& held, const NpcCombatTick_t&) override
        REQUIRES(self->GetMutex()) {
        self->combat.WasInCombat = 1;
        const std::vector<SharedPointer<CharacterBase>> others = self->GetCombatRelations();
        held.Unlock();
        const SharedPointer<CharacterBase> own(self);
        for (const SharedPointer<CharacterBase>& other : others) {
            std::vector<MutexBase*> locks = self->LocksWith(*other);
            MULTILOCK both{std::span<MutexBase* const>(locks)};
            CharacterBase::EndCombatWith(other, own);
        }
        held.Relock();
        self->threat.clear();
        self->combatPartners.clear();
        return ECombatPass::DroppedAll;
    }
};

struct NpcTickHookStandIns {
    NoInstanceEncounters instances;
    ScopedHost<NpcTickInstanceHost> tickInstanceHost{instances};
    ScopedHost<NpcEncounterCreditHost> encounterCreditHost{instances};
    QuestProgressRuntime questProgress;
    ScopedHost<NpcKillObjectiveHost> killObjectiveHost{questProgress};
    ScopedHost<NpcQuestNeedHost> questNeedHost{questProgress};
    ScopedHost<NpcKillCreditHost> killCreditHost{questProgress};
    ScopedHost<QuestEncounterHost> encounterQuestHost{questProgress};
    CharacterCombat combat;
    ScopedHost<CombatStateHost> combatHost{combat};
    EndsCombatAtOnce pass;
    ScopedHost<NpcCombatPassHost> passHost{pass};
};
