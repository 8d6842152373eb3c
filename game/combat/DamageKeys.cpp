/*
 * Builds the text keys under which modifiers are looked up for one hit, and matches a buff's
 * modifiers to them. A source description is turned into four lists by the Build methods, with
 * KeyWriter overwriting the strings left from the hit before. The critical list depends on the
 * source alone, the hit and threat lists also need the critical roll and the amount, and the
 * incoming list needs the value after the attacker's modifiers, so a caller builds them in that
 * order. A selector then holds a reference to one finished list, and Select passes each modifier
 * it finds to the sink.
 */
#include "game/combat/DamageKeys.h"

#include <charconv>

#include "game/combat/CombatKinds.h"
#include "rules/Buff.h"

namespace {

// Writes the keys of one list over the strings it already holds, so that their buffers are
// used again; the list is cut to the keys written when the writer goes.
class KeyWriter {
public:
    explicit KeyWriter(std::vector<std::string>& list) : list_(list) {}
    ~KeyWriter() { list_.resize(used_); }
    KeyWriter(const KeyWriter&) = delete;
    KeyWriter& operator=(const KeyWriter&) = delete;

    template <class... Parts> void Add(const Parts&... parts) {
        // Grows by one empty string when the old ones are used up: a list that held 4 keys and now
        // gets 6 reuses 4 and adds 2.
        if (used_ == list_.size())
            list_.emplace_back();
        std::string& key = list_[used_++];
        key.clear();
        (key.append(std::string_view(parts)), ...);
    }

private:
    std::vector<std::string>& list_;
    size_t used_ = 0;
};

// The damage index as the keys write it: decimal, no leading zeros.
struct IndexText {
    // The largest index, 65535, takes 5 of the 8 characters, so to_chars cannot run out of room
    // and its error code is not looked at.
    explicit IndexText(uint16_t index) { length = size_t(std::to_chars(digits, digits + sizeof digits, index).ptr - digits); }
    // The view points into this object, which must stay alive and in place while the view is used.
    operator std::string_view() const { return {digits, length}; }
    char digits[8];
    size_t length;
};

std::string_view HitWord(bool critical) { return critical ? "CriticalHit" : "NormalHit"; }

// Kind and known flag must both hold, so a source that could not be looked up yields no key with
// an empty name in it.
bool IsAbility(const DamageKeySource_t& s) { return s.kind == CombatKinds::kSourceAbility && s.abilityKnown; }
bool IsBuffAbility(const DamageKeySource_t& s) { return s.kind == CombatKinds::kSourceBuffAbility && s.buffKnown; }
bool IsBuffDamage(const DamageKeySource_t& s) { return s.kind == CombatKinds::kSourceBuff && s.buffKnown; }

} // namespace

void DamageKeyLists_t::BuildCritical(const DamageKeySource_t& s) {
    KeyWriter out(critical);
    const IndexText n(s.damageIndex);
    if (IsAbility(s)) {
        out.Add("Ability:", s.abilityName, ":CriticalHitChance");
        // Index 2 of an ability named X gives Ability:X:Damage[2]:CriticalHitChance, next to the
        // key that covers the whole ability.
        out.Add("Ability:", s.abilityName, ":Damage[", n, "]:CriticalHitChance");
        if (s.playerAttacker)
            out.Add("WeaponType:", s.weaponType, ":Abilities:CriticalHitChance");
    }
    if (IsBuffAbility(s)) {
        out.Add("Buff:", s.buffName, ":Ability:CriticalHitChance");
        out.Add("Buff:", s.buffName, ":Ability:Damage[", n, "]:CriticalHitChance");
    }
    out.Add("DamageOut.Type:", s.damageType, ":CriticalHitChance");
    out.Add("DamageOut:CriticalHitChance");
}

namespace {

// The hit and threat lists share their keys of the source; the threat list writes them behind
// "Threat:".
void AddSourceHitKeys(KeyWriter& out, std::string_view prefix, const DamageKeySource_t& s, std::string_view n,
                      std::string_view h) {
    const std::string_view a = s.abilityName, b = s.buffName, t = s.damageType, w = s.weaponType;
    if (IsAbility(s)) {
        out.Add(prefix, "Ability:", a, ":Hit");
        out.Add(prefix, "Ability:", a, ":Damage[", n, "]:Hit");
        out.Add(prefix, "Ability:", a, ":", h);
        out.Add(prefix, "Ability:", a, ":Damage[", n, "]:", h);
        if (s.playerAttacker) {
            out.Add(prefix, "WeaponType:", w, ":Abilities:Hit");
            out.Add(prefix, "WeaponType:", w, ":Abilities:DamageType:", t, ":Hit");
            out.Add(prefix, "WeaponType:", w, ":Abilities:", h);
            out.Add(prefix, "WeaponType:", w, ":Abilities:DamageType:", t, ":", h);
        }
    }
    if (IsBuffAbility(s)) {
        out.Add(prefix, "Buff:", b, ":Ability:Hit");
        out.Add(prefix, "Buff:", b, ":Ability:Damage[", n, "]:Hit");
        out.Add(prefix, "Buff:", b, ":Ability:", h);
        out.Add(prefix, "Buff:", b, ":Ability:Damage[", n, "]:", h);
    }
    // A buff's own damage gets a Hit key here but none with the critical word.
    if (IsBuffDamage(s))
        out.Add(prefix, "Buff:", b, ":Hit");
    out.Add(prefix, "DamageOut.Type:", t, ":Hit");
    out.Add(prefix, "DamageOut.Type:", t, ":", h);
}

} // namespace

void DamageKeyLists_t::BuildHitAndThreat(const DamageKeySource_t& s, bool isCritical, double amount) {
    const IndexText n(s.damageIndex);
    const std::string_view h = HitWord(isCritical);
    {
        // The block ends the writer of the hit list, which trims it, before the threat list is
        // begun.
        KeyWriter out(hit);
        AddSourceHitKeys(out, "", s, n, h);
        // Zero counts as damage here, yet the threat list below needs an amount above 0: amount 0
        // gives DamageOut:Hit but no Threat:Hit.
        const std::string_view family = amount < 0 ? "HealingOut:" : "DamageOut:";
        out.Add(family, "Hit");
        out.Add(family, h);
    }
    KeyWriter out(threat);
    AddSourceHitKeys(out, "Threat:", s, n, h);
    if (amount > 0) {
        out.Add("Threat:Hit");
        out.Add("Threat:", h);
    }
}

void DamageKeyLists_t::BuildIncoming(const DamageKeySource_t& s, bool isCritical, double value) {
    KeyWriter out(incoming);
    const IndexText n(s.damageIndex);
    const std::string_view h = HitWord(isCritical);
    // Zero falls to healing here, unlike in the hit list, so a hit brought down to exactly 0 is
    // looked up under HealingIn.
    const std::string_view f = value > 0 ? "DamageIn" : "HealingIn";
    const std::string_view a = s.abilityName, b = s.buffName, t = s.damageType;
    out.Add(f, ".Type:", t, ":Hit");
    out.Add(f, ":Hit");
    out.Add(f, ".Type:", t, ":", h);
    out.Add(f, ":", h);
    if (IsAbility(s)) {
        out.Add(f, ".Ability:Hit");
        out.Add(f, ".Ability:", a, ":Hit");
        out.Add(f, ".Ability:", a, ":Damage[", n, "]:Hit");
        out.Add(f, ".Ability:", h);
        out.Add(f, ".Ability:", a, ":", h);
        out.Add(f, ".Ability:", a, ":Damage[", n, "]:", h);
    }
    if (IsBuffAbility(s)) {
        out.Add(f, ".Buff:Ability:Hit");
        out.Add(f, ".Buff:", b, ":Ability:Hit");
        out.Add(f, ".Buff:", b, ":Ability:Damage[", n, "]:Hit");
        out.Add(f, ".Buff:Ability:", h);
        out.Add(f, ".Buff:", b, ":Ability:", h);
        out.Add(f, ".Buff:", b, ":Ability:Damage[", n, "]:", h);
    }
    if (IsBuffDamage(s)) {
        out.Add(f, ".Buff:Hit");
        out.Add(f, ".Buff:", b, ":Hit");
    }
}

void DamageKeyLists_t::Clear() {
    critical.clear();
    hit.clear();
    threat.clear();
    incoming.clear();
}

void DamageModifierSelector::Select(const Buff& definition, uint64_t dataWord, double base, Sink sink,
                                    void* state) const {
    if (definition.modifiers.empty())
        return;
    auto offer = [&](const std::string& key) {
        auto found = definition.modifiers.find(key);
        if (found != definition.modifiers.end())
            sink(state, found->second);
    };
    // An id of 0 means the hit has no ability; without the first test it would match buffs whose
    // word is also 0.
    if (abilityId_ != 0 && dataWord == abilityId_) {
        // Static, so that the map lookups need no new string per call.
        static const std::string kDamageOut = "DamageOut.BuffAbility", kHealingOut = "HealingOut.BuffAbility",
                                 kDamageIn = "DamageIn.BuffAbility", kHealingIn = "HealingIn.BuffAbility",
                                 kThreat = "Threat.BuffAbility";
        switch (family_) {
        case EFamily::Outgoing:
            // At a base of exactly 0 both tests hold and both entries are offered, damage first.
            if (base >= 0)
                offer(kDamageOut);
            if (base <= 0)
                offer(kHealingOut);
            break;
        case EFamily::Incoming:
            if (base >= 0)
                offer(kDamageIn);
            if (base <= 0)
                offer(kHealingIn);
            break;
        case EFamily::Threat:
            offer(kThreat);
            break;
        }
    }
    for (const std::string& key : keys_)
        offer(key);
}

DamageModifierSelector SelectOutgoingModifiers(const std::vector<std::string>& hitKeys, uint64_t abilityId) {
    return {DamageModifierSelector::EFamily::Outgoing, hitKeys, abilityId};
}

DamageModifierSelector SelectIncomingModifiers(const std::vector<std::string>& incomingKeys, uint64_t abilityId) {
    return {DamageModifierSelector::EFamily::Incoming, incomingKeys, abilityId};
}

DamageModifierSelector SelectThreatModifiers(const std::vector<std::string>& threatKeys, uint64_t abilityId) {
    return {DamageModifierSelector::EFamily::Threat, threatKeys, abilityId};
}
