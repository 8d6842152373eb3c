#include "game/scriptapi/ScriptFunctions.h"

#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "game/combat/AbilityHits.h"
#include "game/scriptapi/ScriptFrame.h"
#include "game/scriptapi/ScriptOptions.h"
#include "rules/Ability.h"
#include "world/characters/CharacterBase.h"

// A script's hit waits, by default, until the call has committed: the damage operation then takes
// both characters' locks itself. Asked to hit at once, it tries under the locks the call already
// holds and falls back to waiting when the hit would need a lock the call does not have.

namespace {

// A base-10 integer at the start of the text (leading white space and a sign allowed), cut to its
// low 16 bits; 0 when there are no digits.
int16_t LeadingInteger16(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + uint64_t(text[i] - '0'); // only the low 16 bits count: wrapping is harmless
    return int16_t(uint16_t(negative ? uint64_t(0) - value : value));
}

bool BoolOption(const std::map<std::string, std::string>& options, const char* key, bool fallback) {
    auto found = options.find(key);
    return found == options.end() ? fallback : Lua::ParseOptionBool(found->second);
}

AbilityHitOptions_t ReadHitOptions(const std::map<std::string, std::string>& options) {
    AbilityHitOptions_t hit;
    hit.allowStartCombat = BoolOption(options, "AllowStartCombat", true);
    hit.checkAI = BoolOption(options, "CheckAI", false);
    auto offset = options.find("LevelOffset");
    hit.levelOffset = offset == options.end() ? 0 : LeadingInteger16(offset->second);
    hit.ignoreStats = BoolOption(options, "IgnoreStats", offset != options.end());
    hit.allowDeadCauser = BoolOption(options, "AllowDeadCauser", false);
    hit.allowDeadTarget = BoolOption(options, "AllowDeadTarget", false);
    return hit;
}

int ApplyAbilityDamageBody(ScriptFrame& f) {
    if (f.Count() < 3 || !f.IsHandle(1) || !f.IsHandle(2) || !f.IsHandle(3))
        return f.Fail();
    if (f.Count() >= 4 && !f.IsNumber(4))
        return f.Fail();
    if (f.Count() >= 5 && !f.IsText(5))
        return f.Fail();
    // The damage entry: the low 16 bits of the index, so -1 names entry 65535 (which hits nothing).
    const uint16_t index = f.Count() >= 4 ? uint16_t(uint32_t(*f.Integer32(4))) : 0;
    std::string text;
    if (f.Count() >= 5) {
        std::optional<std::string> read = f.Text(5);
        if (!read)
            return f.Fail();
        text = std::move(*read);
    }
    const std::map<std::string, std::string> options = Lua::ParseOptionText(text);
    SharedPointer<LuaContext::AbilityObject> ability = f.Handle<LuaContext::AbilityObject>(1);
    SharedPointer<CharacterBase> causer = f.Character(2);
    SharedPointer<CharacterBase> target = f.Character(3);
    if (!ability || !ability->ability || !causer || !target)
        return f.Fail();
    AbilityHitOptions_t hit = ReadHitOptions(options);
    const TIME time = f.Context().callTime;
    if (BoolOption(options, "Immediately", false)) {
        if (f.LockCharacter(*causer) && f.LockCharacter(*target)) {
            CharacterBase::ApplyDamageNoLock_t record;
            hit.noLock = &record;
            AbilityHits::ApplyAbilityDamage(target, causer, ability->ability, index, {}, time, hit);
            hit.noLock = nullptr;
            for (std::function<void()>& action : record.actions)
                f.After(std::move(action));
            if (!record.lockNeeded)
                return f.PushBoolean(true);
        }
    }
    f.After([target, causer, definition = ability->ability, index, time, hit]() {
        AbilityHits::ApplyAbilityDamage(target, causer, definition, index, {}, time, hit);
    });
    return f.PushBoolean(true);
}

} // namespace

int Lua::ApplyAbilityDamage(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, ApplyAbilityDamageBody); }
