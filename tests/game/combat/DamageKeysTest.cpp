// The value keys of a hit, by source, damage type, weapon and critical state, in their exact
// text and order, and the selectors that match buff modifiers to them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/combat/DamageKeys.h"
#include "rules/Buff.h"

namespace {

using Keys = std::vector<std::string>;

// Kind 4 puts the source in the "Ability:" key group. The index is left at its default, which the
// expected lists show as "Damage[0]". The weapon keys follow from the player flag and not from a
// filled weapon type: an empty type still yields "WeaponType::Abilities" keys for a player.
DamageKeySource_t Ability(std::string_view name, bool player, std::string_view weapon = "") {
    DamageKeySource_t s;
    s.kind = 4;
    s.abilityName = name;
    s.abilityKnown = true;
    s.playerAttacker = player;
    s.weaponType = weapon;
    s.damageType = "Holy";
    return s;
}

// Kind 5 is a buff's own damage and yields "Buff:<name>:Hit" keys; kind 0xa is an ability that
// belongs to a buff and yields "Buff:<name>:Ability" keys with a damage index. The player flag
// stays unset, and no weapon keys are expected for either kind.
DamageKeySource_t BuffSource(uint8_t kind, std::string_view name) {
    DamageKeySource_t s;
    s.kind = kind;
    s.buffName = name;
    s.buffKnown = true;
    s.damageType = "Fire";
    return s;
}

// The negative amount makes this a heal. That swaps the general "DamageOut" keys for "HealingOut",
// while the typed "DamageOut.Type:Holy" keys stay as they are for damage. Within a group the plain
// ":Hit" keys come before those of the critical state, and the order is compared along with the
// text.
TEST(DamageKeys, ACriticalHealByAPlayersWeaponAbility) {
    DamageKeyLists_t lists;
    const DamageKeySource_t mend = Ability("Mend", true, "Staff");
    lists.BuildHitAndThreat(mend, true, -40.0);
    EXPECT_EQ(lists.hit, (Keys{"Ability:Mend:Hit", "Ability:Mend:Damage[0]:Hit", "Ability:Mend:CriticalHit",
                               "Ability:Mend:Damage[0]:CriticalHit", "WeaponType:Staff:Abilities:Hit",
                               "WeaponType:Staff:Abilities:DamageType:Holy:Hit",
                               "WeaponType:Staff:Abilities:CriticalHit",
                               "WeaponType:Staff:Abilities:DamageType:Holy:CriticalHit", "DamageOut.Type:Holy:Hit",
                               "DamageOut.Type:Holy:CriticalHit", "HealingOut:Hit", "HealingOut:CriticalHit"}));
    // A heal adds no threat of its own.
    EXPECT_EQ(lists.threat,
              (Keys{"Threat:Ability:Mend:Hit", "Threat:Ability:Mend:Damage[0]:Hit", "Threat:Ability:Mend:CriticalHit",
                    "Threat:Ability:Mend:Damage[0]:CriticalHit", "Threat:WeaponType:Staff:Abilities:Hit",
                    "Threat:WeaponType:Staff:Abilities:DamageType:Holy:Hit",
                    "Threat:WeaponType:Staff:Abilities:CriticalHit",
                    "Threat:WeaponType:Staff:Abilities:DamageType:Holy:CriticalHit",
                    "Threat:DamageOut.Type:Holy:Hit", "Threat:DamageOut.Type:Holy:CriticalHit"}));
    // The chance keys depend on the source alone: no amount and no critical state is passed. So
    // even a heal asks for "DamageOut:CriticalHitChance", and there is no healing variant. The
    // weapon group adds one key here, without the damage type variant it has in the hit list.
    lists.BuildCritical(mend);
    EXPECT_EQ(lists.critical, (Keys{"Ability:Mend:CriticalHitChance", "Ability:Mend:Damage[0]:CriticalHitChance",
                                    "WeaponType:Staff:Abilities:CriticalHitChance",
                                    "DamageOut.Type:Holy:CriticalHitChance", "DamageOut:CriticalHitChance"}));
    // On the target's side the whole family changes for a heal, typed keys included:
    // "HealingIn.Type:Holy" stands where damage would give "DamageIn.Type:Holy". The weapon adds
    // nothing to this list, and the ability group also has a nameless key,
    // "HealingIn.Ability:Hit", that matches whichever ability it was.
    lists.BuildIncoming(mend, true, -40.0);
    EXPECT_EQ(lists.incoming,
              (Keys{"HealingIn.Type:Holy:Hit", "HealingIn:Hit", "HealingIn.Type:Holy:CriticalHit", "HealingIn:CriticalHit",
                    "HealingIn.Ability:Hit", "HealingIn.Ability:Mend:Hit", "HealingIn.Ability:Mend:Damage[0]:Hit",
                    "HealingIn.Ability:CriticalHit", "HealingIn.Ability:Mend:CriticalHit",
                    "HealingIn.Ability:Mend:Damage[0]:CriticalHit"}));
}

// These cases are all built as regular hits, so the state keys end in ":NormalHit". They differ in
// the kind of source, in whether the source is known, and in the sign of the amount.
TEST(DamageKeys, ByKindOfSourceAndAmount) {
    struct Case {
        const char* what;
        DamageKeySource_t source;
        // Above 0 the amount gives damage keys on both sides plus the general "Threat:Hit" and
        // "Threat:NormalHit". At exactly 0 the outgoing keys are still those of damage, the
        // general threat keys drop out and the incoming keys turn to healing.
        double amount;
        Keys hit, threat, critical, incoming;
    };
    // No player attacks here, so the weapon group is missing from the hit, threat and critical
    // lists.
    DamageKeySource_t npcStrike = Ability("Strike", false);
    npcStrike.damageType = "Slash Wide"; // a type with a space is used unchanged
    // A two-digit index is written out in decimal, as "Damage[12]".
    npcStrike.damageIndex = 12;
    DamageKeySource_t noWeapon = Ability("Kick", true); // a player's ability from no weapon
    noWeapon.damageType = "Physical";
    // The name, the player flag and the kind are all filled in, so it is the cleared known flag
    // alone that removes the ability keys. The weapon keys go with them, and what remains is the
    // group of the damage type and the general keys.
    DamageKeySource_t unknown = Ability("Gone", true);
    unknown.abilityKnown = false; // an unknown id adds no key of its group
    unknown.damageType = "Physical";
    const std::vector<Case> cases{
        {"an NPC's ability at index 12",
         npcStrike,
         25.0,
         {"Ability:Strike:Hit", "Ability:Strike:Damage[12]:Hit", "Ability:Strike:NormalHit",
          "Ability:Strike:Damage[12]:NormalHit", "DamageOut.Type:Slash Wide:Hit", "DamageOut.Type:Slash Wide:NormalHit",
          "DamageOut:Hit", "DamageOut:NormalHit"},
         {"Threat:Ability:Strike:Hit", "Threat:Ability:Strike:Damage[12]:Hit", "Threat:Ability:Strike:NormalHit",
          "Threat:Ability:Strike:Damage[12]:NormalHit", "Threat:DamageOut.Type:Slash Wide:Hit",
          "Threat:DamageOut.Type:Slash Wide:NormalHit", "Threat:Hit", "Threat:NormalHit"},
         {"Ability:Strike:CriticalHitChance", "Ability:Strike:Damage[12]:CriticalHitChance",
          "DamageOut.Type:Slash Wide:CriticalHitChance", "DamageOut:CriticalHitChance"},
         {"DamageIn.Type:Slash Wide:Hit", "DamageIn:Hit", "DamageIn.Type:Slash Wide:NormalHit", "DamageIn:NormalHit",
          "DamageIn.Ability:Hit", "DamageIn.Ability:Strike:Hit", "DamageIn.Ability:Strike:Damage[12]:Hit",
          "DamageIn.Ability:NormalHit", "DamageIn.Ability:Strike:NormalHit",
          "DamageIn.Ability:Strike:Damage[12]:NormalHit"}},
        {"a player's ability through no weapon: the weapon keys with an empty type",
         noWeapon,
         0.0,
         {"Ability:Kick:Hit", "Ability:Kick:Damage[0]:Hit", "Ability:Kick:NormalHit",
          "Ability:Kick:Damage[0]:NormalHit", "WeaponType::Abilities:Hit",
          "WeaponType::Abilities:DamageType:Physical:Hit", "WeaponType::Abilities:NormalHit",
          "WeaponType::Abilities:DamageType:Physical:NormalHit", "DamageOut.Type:Physical:Hit",
          "DamageOut.Type:Physical:NormalHit", "DamageOut:Hit", "DamageOut:NormalHit"},
         // A hit of exactly 0 is no heal, but it makes no threat either.
         {"Threat:Ability:Kick:Hit", "Threat:Ability:Kick:Damage[0]:Hit", "Threat:Ability:Kick:NormalHit",
          "Threat:Ability:Kick:Damage[0]:NormalHit", "Threat:WeaponType::Abilities:Hit",
          "Threat:WeaponType::Abilities:DamageType:Physical:Hit", "Threat:WeaponType::Abilities:NormalHit",
          "Threat:WeaponType::Abilities:DamageType:Physical:NormalHit", "Threat:DamageOut.Type:Physical:Hit",
          "Threat:DamageOut.Type:Physical:NormalHit"},
         {"Ability:Kick:CriticalHitChance", "Ability:Kick:Damage[0]:CriticalHitChance",
          "WeaponType::Abilities:CriticalHitChance", "DamageOut.Type:Physical:CriticalHitChance",
          "DamageOut:CriticalHitChance"},
         // ... and its incoming keys are of the healing family.
         {"HealingIn.Type:Physical:Hit", "HealingIn:Hit", "HealingIn.Type:Physical:NormalHit", "HealingIn:NormalHit",
          "HealingIn.Ability:Hit", "HealingIn.Ability:Kick:Hit", "HealingIn.Ability:Kick:Damage[0]:Hit",
          "HealingIn.Ability:NormalHit", "HealingIn.Ability:Kick:NormalHit",
          "HealingIn.Ability:Kick:Damage[0]:NormalHit"}},
        {"a buff's own damage: no critical keys of its own",
         BuffSource(5, "Burning"),
         6.0,
         {"Buff:Burning:Hit", "DamageOut.Type:Fire:Hit", "DamageOut.Type:Fire:NormalHit", "DamageOut:Hit",
          "DamageOut:NormalHit"},
         {"Threat:Buff:Burning:Hit", "Threat:DamageOut.Type:Fire:Hit", "Threat:DamageOut.Type:Fire:NormalHit",
          "Threat:Hit", "Threat:NormalHit"},
         {"DamageOut.Type:Fire:CriticalHitChance", "DamageOut:CriticalHitChance"},
         {"DamageIn.Type:Fire:Hit", "DamageIn:Hit", "DamageIn.Type:Fire:NormalHit", "DamageIn:NormalHit",
          "DamageIn.Buff:Hit", "DamageIn.Buff:Burning:Hit"}},
        {"an ability that belongs to a buff",
         BuffSource(0xa, "Aura"),
         3.0,
         {"Buff:Aura:Ability:Hit", "Buff:Aura:Ability:Damage[0]:Hit", "Buff:Aura:Ability:NormalHit",
          "Buff:Aura:Ability:Damage[0]:NormalHit", "DamageOut.Type:Fire:Hit", "DamageOut.Type:Fire:NormalHit",
          "DamageOut:Hit", "DamageOut:NormalHit"},
         {"Threat:Buff:Aura:Ability:Hit", "Threat:Buff:Aura:Ability:Damage[0]:Hit",
          "Threat:Buff:Aura:Ability:NormalHit", "Threat:Buff:Aura:Ability:Damage[0]:NormalHit",
          "Threat:DamageOut.Type:Fire:Hit", "Threat:DamageOut.Type:Fire:NormalHit", "Threat:Hit", "Threat:NormalHit"},
         {"Buff:Aura:Ability:CriticalHitChance", "Buff:Aura:Ability:Damage[0]:CriticalHitChance",
          "DamageOut.Type:Fire:CriticalHitChance", "DamageOut:CriticalHitChance"},
         {"DamageIn.Type:Fire:Hit", "DamageIn:Hit", "DamageIn.Type:Fire:NormalHit", "DamageIn:NormalHit",
          "DamageIn.Buff:Ability:Hit", "DamageIn.Buff:Aura:Ability:Hit", "DamageIn.Buff:Aura:Ability:Damage[0]:Hit",
          "DamageIn.Buff:Ability:NormalHit", "DamageIn.Buff:Aura:Ability:NormalHit",
          "DamageIn.Buff:Aura:Ability:Damage[0]:NormalHit"}},
        {"an unknown ability",
         unknown,
         5.0,
         {"DamageOut.Type:Physical:Hit", "DamageOut.Type:Physical:NormalHit", "DamageOut:Hit", "DamageOut:NormalHit"},
         {"Threat:DamageOut.Type:Physical:Hit", "Threat:DamageOut.Type:Physical:NormalHit", "Threat:Hit",
          "Threat:NormalHit"},
         {"DamageOut.Type:Physical:CriticalHitChance", "DamageOut:CriticalHitChance"},
         {"DamageIn.Type:Physical:Hit", "DamageIn:Hit", "DamageIn.Type:Physical:NormalHit", "DamageIn:NormalHit"}},
    };
    // One object for every case, as a thread keeps it: a longer list before must not leak keys.
    DamageKeyLists_t lists;
    // The order of the cases matters for the reuse: the weaponless ability fills the hit list with
    // 12 keys and the buff after it wants 5, so a list that was not emptied first would show 7
    // stale ones.
    for (const Case& c : cases) {
        // Each build call fills its own lists and leaves the others alone: this one writes hit and
        // threat, the next critical, the last incoming. That is why the four can be compared
        // together after all three calls.
        lists.BuildHitAndThreat(c.source, false, c.amount);
        lists.BuildCritical(c.source);
        lists.BuildIncoming(c.source, false, c.amount);
        EXPECT_EQ(lists.hit, c.hit) << c.what;
        EXPECT_EQ(lists.threat, c.threat) << c.what;
        EXPECT_EQ(lists.critical, c.critical) << c.what;
        EXPECT_EQ(lists.incoming, c.incoming) << c.what;
    }
}

// Collects what a selector offers, as amounts of the table's entries.
std::vector<float> Offered(const DamageModifierSelector& selector, const Buff& definition, uint64_t dataWord,
                           double value) {
    // The lambda captures nothing; the vector reaches it through the untyped state pointer, which
    // has to be cast back to exactly this type. Entries are appended as they are offered, so the
    // result shows order and repeats as well as which entries matched.
    std::vector<float> out;
    selector.Select(
        definition, dataWord, value,
        [](void* state, const BuffModifier_t& entry) { static_cast<std::vector<float>*>(state)->push_back(entry.amount); },
        &out);
    return out;
}

// The amounts 1 to 8 are all different, so an offered amount names its table entry. Entries 1 to 5
// are the ones bound to the buff's own ability and 6 to 8 are matched by key text.
TEST(DamageKeys, SelectorsOfferTheAbilitysOwnEntriesFirstThenTheListInOrder) {
    StackableBuff definition;
    definition.modifiers = {{"DamageOut.BuffAbility", {0, 1}}, {"HealingOut.BuffAbility", {0, 2}},
                            {"DamageIn.BuffAbility", {0, 3}},  {"HealingIn.BuffAbility", {0, 4}},
                            {"Threat.BuffAbility", {0, 5}},    {"DamageOut:Hit", {0, 6}},
                            {"DamageIn:Hit", {0, 7}},          {"Threat:Hit", {0, 8}}};
    const Keys out{"DamageOut:Hit", "Unknown", "DamageOut:Hit"}; // listed twice: matched twice
    const Keys in{"DamageIn:Hit"};
    const Keys threat{"Threat:Hit"};
    struct Case {
        const char* what;
        DamageModifierSelector selector;
        // The buff's data word has to equal the ability id given to the selector before a
        // ".BuffAbility" entry is offered. With ability 7 a word of 7 matches and a word of 8 does
        // not; id 0 is refused even when the word is 0 too.
        uint64_t dataWord;
        // The sign picks the family of the ".BuffAbility" entry: 5 offers amount 1, -5 offers
        // amount 2, and 0 offers both. Entries matched by key are offered whatever the sign, and
        // the threat selector ignores it altogether.
        double value;
        std::vector<float> want;
    };
    const std::vector<Case> cases{
        {"outgoing damage of the buff's ability", SelectOutgoingModifiers(out, 7), 7, 5.0, {1, 6, 6}},
        {"outgoing at 0: both families", SelectOutgoingModifiers(out, 7), 7, 0.0, {1, 2, 6, 6}},
        {"outgoing healing", SelectOutgoingModifiers(out, 7), 7, -5.0, {2, 6, 6}},
        {"another ability's buff", SelectOutgoingModifiers(out, 7), 8, 5.0, {6, 6}},
        {"no ability (id 0) never matches a buff of word 0", SelectOutgoingModifiers(out, 0), 0, 5.0, {6, 6}},
        {"incoming damage", SelectIncomingModifiers(in, 7), 7, 5.0, {3, 7}},
        {"incoming healing", SelectIncomingModifiers(in, 7), 7, -5.0, {4, 7}},
        {"threat at any value", SelectThreatModifiers(threat, 7), 7, -5.0, {5, 8}},
    };
    // In the first case the word 7 equals the ability and 5 is damage, so amount 1 comes first.
    // Then the key list is walked: "DamageOut:Hit" gives 6, "Unknown" has no entry and is skipped,
    // and the repeated key gives 6 again.
    for (const Case& c : cases)
        EXPECT_EQ(Offered(c.selector, definition, c.dataWord, c.value), c.want) << c.what;
}

} // namespace
