#pragma once
// Damage entries parsed from their elements and a small scene of characters around an area's
// centre, for the tests of the damage evaluation.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "damage/AbilityDamageEvaluation.h"
#include "rules/Ability.h"
#include "tests/damage/DamageTestHosts.h"
#include "tests/rules/RulesTestSupport.h"
#include "tests/world/characters/TestCharacters.h"

// One damage entry parsed from its element, owned by an ability named "Blast" (index 0), so
// that value keys name "Ability:Blast:Damage[0]:...".
struct ParsedEntry {
    explicit ParsedEntry(const std::string& attributes, const std::string& children = "") {
        pugi::xml_document document;
        const std::string text = "<damage " + attributes + ">" + children + "</damage>";
        EXPECT_TRUE(document.load_string(text.c_str()));
        AbilityDamage::Parse(document.first_child(), entry, "Blast");
        EXPECT_TRUE(entry) << text;
        ability.name = "Blast";
        ability.id = 77;
        entry->ability = &ability;
        entry->index = 0;
    }
    const AbilityDamage& operator*() const { return *entry; }
    const AbilityDamageMultiTarget& Area() const { return dynamic_cast<const AbilityDamageMultiTarget&>(*entry); }

    Ability ability;
    std::unique_ptr<AbilityDamage> entry;
};

// A caster (a player of faction 1) and the characters around the area's centre at the origin;
// friends share the caster's faction, foes have faction 2.
struct Scene : RulesData_f {
    Scene() {
        DamageTestView() = FakeDamageView();
        caster = MakeCharacter(BUFFCAUSER_PLAYER, 1);
        caster->context = PlayerContext(1);
        caster->position = {0, 0, -3};
    }
    static CharacterContext_t PlayerContext(uint64_t faction) {
        CharacterContext_t context;
        context.kind = kContextPlayer;
        context.isPlayer = 1;
        context.factionId = faction;
        return context;
    }
    SharedPointer<TestCharacter> Add(const VECTOR3<double>& position, bool foe = true) {
        auto character = MakeCharacter(BUFFCAUSER_PLAYER, 100 + characters.size());
        character->context = PlayerContext(foe ? 2 : 1);
        character->position = position;
        characters.push_back(character);
        candidates.push_back(character);
        return character;
    }
    AbilityDamage::Context_t MakeContext(const SharedPointer<CharacterBase>& target = {},
                                         const SharedPointer<Terrain>& terrain = {}) const {
        return AbilityDamage::Context_t(caster, target, terrain, TIME(1000), UniversePositionHighPrecision_t::FromVECTOR3(caster->position),
                                        UniversePositionHighPrecision_t::FromVECTOR3(centre), {0, 0, 1});
    }
    // The characters of one call, in the order hit.
    std::vector<const CharacterBase*> Hit(const std::vector<AbilityDamage_DamageDesc_t>& hits) const {
        std::vector<const CharacterBase*> out;
        for (const auto& d : hits)
            out.push_back(d.target.get());
        return out;
    }
    // The stacks of the caster's own buff of `definition` now (0 when it has none).
    uint32_t CasterStacks(const SharedPointer<const Buff>& definition) const {
        LOCK lock(caster->GetMutex());
        SharedPointer<CharacterBuff> buff = Entity::FindBuff(caster, caster, definition);
        return buff ? buff->GetStacks(TIME::Now()) : 0u;
    }
    // A buff definition on `carrier` with one modifier (an amount unless `percent`).
    void GiveBuff(const SharedPointer<TestCharacter>& carrier, uint64_t id, const std::string& key, float amount,
                  bool percent = false) {
        SharedPointer<Buff> definition = MakeDefinition(id);
        if (!key.empty())
            definition->modifiers[key] = {uint8_t(percent ? modifierPercent : 0), amount};
        definitions.push_back(definition);
        carrier->buffs[kSharedBuffCauser][id] = MakeBuff(definition, carrier, 60000, TIME(0));
    }

    VECTOR3<double> centre{0, 0, 0};
    SharedPointer<TestCharacter> caster;
    std::vector<SharedPointer<TestCharacter>> characters;
    std::vector<SharedPointer<CharacterBase>> candidates;
    std::vector<SharedPointer<Buff>> definitions;
};

