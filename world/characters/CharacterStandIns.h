#pragma once
// What start-up installs for the character rules' hosts whose subsystems are not built yet.
#include "world/characters/AbilityCastHosts.h"
#include "world/characters/CastCompletionHost.h"
#include "world/characters/CharacterBase.h"
#include "world/characters/CombatStateHost.h"

// Stand-in (subsystem 6): damage resolution is not built; buff damage passes its admission tests and is not dealt, and the timed damage entries of buffs fire nothing (the ability damage they would evaluate exists; nothing applies its descriptors yet).
class NoBuffDamage final : public CombatHost {
public:
    void ApplyBuffDamage(const BuffDamage_t&) override {}
    void FireBuffAbilityDamage(const SharedPointer<CharacterBase>&, const SharedPointer<CharacterBase>&, uint64_t,
                               uint16_t, TIME) override {}
};

// Stand-in (subsystem 23): the quest definitions with their generated quests' areas are not loaded; no generated quest has areas, so a character bound to quest areas is never inside them.
class NoQuestAreas final : public QuestAreaHost {
public:
    bool FindQuestArea(uint64_t, uint16_t, QuestArea_t&) override { return false; }
};

// Stand-in (subsystem 6): the ability a quest interaction names ends with the interaction's cast and is not cast at the NPC. The players' cast completion exists (TickEventCastAbility, world/players/PlayerAbilityUse.h), but what it applies (the damage entries and their buffs) goes to the characters' ability damage, which is not built (NoAbilityDamage); waits for it.
class NoPlayerCastCompletion final : public PlayerCastCompletionHost {
public:
    void CompleteCast(const SharedPointer<CharacterBase>&, const SharedPointer<CharacterBase>&,
                      const SharedPointer<const Ability>&) override {}
};

// Stand-in (subsystem 6): damage resolution is not built, so a completed player cast deals none of its damage entries and starts none of its channels (mana is still spent and the cast ends normally); waits for the ability damage of the characters' combat.
class NoAbilityDamage final : public AbilityDamageHost {
public:
    void ApplyAbilityDamage(const SharedPointer<CharacterBase>&, const SharedPointer<CharacterBase>&,
                            const SharedPointer<const Ability>&, uint16_t, TIME, bool) override {}
    uint32_t StartChanneledDamage(const SharedPointer<CharacterBase>&, const SharedPointer<CharacterBase>&,
                                  const SharedPointer<const Ability>&, uint16_t, TIME) override {
        return 0;
    }
};

// Stand-in (subsystem 21): the NPCs an ability spawns are not created yet; a completed cast spawns nothing; waits for the NPCs' ability spawns.
class NoAbilitySpawns final : public AbilitySpawnHost {
public:
    void SpawnAbilityNpcs(const SharedPointer<CharacterBase>&, const SharedPointer<const Ability>&) override {}
};

// Stand-in (subsystem 9): the plugins' calls take one or two characters; none yet hands a script an ability with its caster and target and reads its flag back, so an ability's "onUse" test and use functions are not called and count as not found: an ability with a "TestFunc" is refused at its start (reply 3), one with a "Func" and no cast time as well; waits for the script calls of abilities.
class NoAbilityScripts final : public AbilityScriptHost {
public:
    bool CallAbilityScript(const std::string&, uint64_t, uint64_t, TIME, const Ability&,
                           const SharedPointer<CharacterBase>&, const SharedPointer<CharacterBase>&) override {
        return false;
    }
};

// Stand-in (subsystem 6): entering combat only lists the two characters (as opponents in each other's threat lists, or as partners when the first is friendly toward the second): no player hears of it and no kill objective is recorded. A delayed hit is dropped: damage resolution is not built. Waits for the characters' entry into combat and the damage core.
class UnbuiltCombatState final : public CombatStateHost {
public:
    void EnterCombatWith(const SharedPointer<CharacterBase>& a, const SharedPointer<CharacterBase>& b) override {
        if (!a || !b || a.get() == b.get())
            return;
        if (a->GetAttitudeToward(b.get()).attitude != ATTITUDE_FRIENDLY) {
            a->threat.try_emplace(b.get(), CharacterBase::ThreatEntry_t{0, b});
            b->threat.try_emplace(a.get(), CharacterBase::ThreatEntry_t{0, a});
        } else {
            a->combatPartners.try_emplace(b.get(), WeakPointer<CharacterBase>(b));
            b->combatPartners.try_emplace(a.get(), WeakPointer<CharacterBase>(a));
        }
    }
    void ApplyDelayedHit(const DelayedHit_t&) override {}
};
