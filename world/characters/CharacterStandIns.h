#pragma once
// What start-up installs for the character rules' hosts whose subsystems are not built yet.
#include "world/characters/CastCompletionHost.h"
#include "world/characters/CharacterBase.h"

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

// Stand-in (subsystem 6): players cannot cast abilities here yet (their casts and the completion that applies an ability's damage and buffs come with the characters' combat), so the ability a quest interaction names ends with the interaction's cast and is not cast at the NPC; waits for the players' ability casts.
class NoPlayerCastCompletion final : public PlayerCastCompletionHost {
public:
    void CompleteCast(const SharedPointer<CharacterBase>&, const SharedPointer<CharacterBase>&,
                      const SharedPointer<const Ability>&) override {}
};
