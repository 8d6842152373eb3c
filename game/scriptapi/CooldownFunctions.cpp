/*
 * Answers script calls about casts, cooldowns, talent values and threat. The functions at the end
 * hand a body to ScriptFrame::Run together with the way a failure looks to the script. A body
 * checks its arguments and resolves its handles first; one that works on a character then locks it
 * through the frame, and only after that touches its state. Cooldown reads and writes use the
 * frame's callTime, so everything in one call sees the same moment.
 */
#include "game/scriptapi/ScriptFunctions.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "game/scriptapi/ScriptFrame.h"
#include "rules/Ability.h"
#include "rules/Talent.h"
#include "world/characters/CharacterBase.h"
#include "world/npcs/Npc.h"
#include "world/players/Player.h"

// Reads and changes of casts, cooldowns and threat act at once under the call's character locks;
// talent definitions never change and are read without a lock.

namespace {

constexpr int32_t kAbilityCooldown = 1; // the cooldown of one ability (0 is the global one)
constexpr uint32_t kChannelKind = 4;

// The result is empty both when the handle gives no object and when the object holds no ability,
// so callers need a single test for the two cases.
SharedPointer<const Ability> AbilityAt(const ScriptFrame& f, int index) {
    SharedPointer<LuaContext::AbilityObject> object = f.Handle<LuaContext::AbilityObject>(index);
    return object ? object->ability : SharedPointer<const Ability>();
}

// Milliseconds as the runtime's unsigned conversion reads them: rounded to the nearest integer,
// halves to the even neighbour; out-of-range values saturate, NaN gives 0.
uint32_t RoundedMilliseconds(double value) {
    // Tested first because rounding would pass NaN on to the integer conversion. In the default
    // rounding mode 2.5 gives 2 and 3.5 gives 4.
    if (std::isnan(value))
        return 0;
    return SaturateToUInt32(std::nearbyint(value));
}

int GetCastProgressBody(ScriptFrame& f) {
    if (f.Count() < 2)
        return f.Fail();
    SharedPointer<CharacterBase> character = f.Character(1);
    SharedPointer<const Ability> ability = AbilityAt(f, 2);
    if (!character || !ability || !f.LockCharacter(*character))
        return f.Fail();
    // Only NPCs report casts; players and vehicles answer nothing.
    const auto* npc = dynamic_cast<const NPC_t*>(character.get());
    if (!npc)
        return f.Fail();
    npc->GetMutex().AssertHeld(); // held by the call's context until it commits
    const NpcCastProgress_t cast = npc->GetCastProgress(ability->id, false);
    // An ability that is not being cast takes the same path as a bad argument, so the script
    // cannot tell the two apart.
    if (!cast.IsSet())
        return f.Fail();
    f.PushNumber(cast.progress);
    f.PushNumber(double(cast.remainingMs));
    f.PushBoolean(cast.kind == kChannelKind);
    // The count tells Lua how many of the pushed values are results; it must match the three
    // pushes above, whose order is the order the script receives.
    return 3;
}

int GetCooldownBody(ScriptFrame& f) {
    if (f.Count() < 2)
        return f.Fail();
    SharedPointer<CharacterBase> character = f.Character(1);
    SharedPointer<const Ability> ability = AbilityAt(f, 2);
    if (!character || !ability || !f.LockCharacter(*character))
        return f.Fail();
    return f.PushNumber(double(character->GetCooldown(ability->id, kAbilityCooldown, f.Context().callTime)));
}

// Starts from the cooldown in the ability's definition and lets the character's values, then its
// buffs, adjust it under the same keys. No running cooldown is read. The ability is the first
// argument here, the reverse of GetCooldownBody.
int GetAbilityCooldownBody(ScriptFrame& f) {
    if (f.Count() < 2)
        return f.Fail();
    SharedPointer<const Ability> ability = AbilityAt(f, 1);
    SharedPointer<CharacterBase> character = f.Character(2);
    if (!character || !ability || !f.LockCharacter(*character))
        return f.Fail();
    std::vector<std::string> keys{"Ability:" + ability->name + ":GetCooldown"};
    std::string weaponType;
    if (const auto* player = dynamic_cast<const Player_t*>(character.get())) {
        player->GetMutex().AssertHeld(); // held by the call's context until it commits
        // weaponType starts empty and is looked at only once HasAbility has said yes, so the
        // weapon key joins the list only for an ability that came back with a weapon type. It has
        // to be added before the keys are used below.
        if (player->HasAbility(*ability, weaponType) && !weaponType.empty())
            keys.push_back("WeaponType:" + weaponType + ":Abilities:GetCooldown");
    }
    const SharedPointer<Entity> self(character);
    const double base = character->GetValue(keys, double(ability->cooldown));
    return f.PushNumber(character->ModifyValueWithBuffs(self, self, keys, base, f.Context().callTime));
}

int SetCooldownBody(ScriptFrame& f) {
    if (f.Count() < 3)
        return f.Fail();
    // Read before anything is locked or changed, so a bad amount leaves the cooldown as it was.
    const std::optional<double> milliseconds = f.Number(3);
    if (!milliseconds)
        return f.Fail();
    SharedPointer<CharacterBase> character = f.Character(1);
    SharedPointer<const Ability> ability = AbilityAt(f, 2);
    if (!character || !ability || !f.LockCharacter(*character))
        return f.Fail();
    character->SetCooldown(SharedPointer<Entity>(character), ability->id, kAbilityCooldown, f.Context().callTime,
                           RoundedMilliseconds(*milliseconds), ability->charges);
    return f.PushBoolean(true);
}

int GetTalentValueBody(ScriptFrame& f) {
    if (f.Count() != 3)
        return f.Fail();
    SharedPointer<LuaContext::TalentObject> talent = f.Handle<LuaContext::TalentObject>(1);
    const std::optional<int64_t> rank = f.Integer(2);
    if (!talent || !talent->talent || !rank || !f.IsText(3))
        return f.Fail();
    const std::optional<std::string> name = f.Text(3);
    if (!name)
        return f.Fail();
    // Only the rank's low 8 bits count: rank 258 reads rank 2.
    auto values = talent->talent->rankValues.find(uint8_t(uint64_t(*rank)));
    // An unknown rank, like an unknown value name below, is a valid question with the answer 0;
    // only bad arguments go through Fail.
    if (values == talent->talent->rankValues.end())
        return f.PushNumber(0.0);
    auto value = values->second.find(*name);
    return f.PushNumber(value == values->second.end() ? 0.0 : double(value->second));
}

int AddThreatBody(ScriptFrame& f) {
    if (f.Count() != 3)
        return f.Fail();
    SharedPointer<NPC_t> npc = f.Npc(1);
    SharedPointer<CharacterBase> other = f.Character(2);
    const std::optional<int64_t> amount = f.Integer(3);
    if (!npc || !other || !amount || !f.LockCharacter(*npc) || !f.LockCharacter(*other))
        return f.Fail();
    npc->GetMutex().AssertHeld(); // taken through the frame
    const Attitude_t attitude = GetAttitude(npc->GetCharacterContext(), other->GetCharacterContext());
    if (attitude.attitude == ATTITUDE_FRIENDLY || !attitude.interactionAllowed)
        return f.PushBoolean(false);
    // The entry is looked up after this step, so one made on entering combat is found. This
    // function adds no entry itself and answers false without one. Combat is entered whatever the
    // amount, even for 0 or a negative one.
    CharacterBase::EnterCombatWith(SharedPointer<CharacterBase>(npc), other);
    auto entry = npc->threat.find(other.get());
    if (entry == npc->threat.end())
        return f.PushBoolean(false);
    int64_t& threat = entry->second.threat;
    if (*amount >= 0) {
        // Saturates: threat that wrapped round would put the strongest foe last.
        threat = threat > std::numeric_limits<int64_t>::max() - *amount ? std::numeric_limits<int64_t>::max()
                                                                         : threat + *amount;
    } else {
        // Negating as unsigned also works for the smallest int64_t, whose positive counterpart
        // does not fit the signed type. The result stops at 0: threat 100 with amount -30 becomes
        // 70, with -150 it becomes 0.
        const uint64_t magnitude = uint64_t(0) - uint64_t(*amount);
        threat = threat <= 0 || magnitude >= uint64_t(threat) ? 0 : threat - int64_t(magnitude);
    }
    return f.PushBoolean(true);
}

} // namespace

int Lua::GetCastProgress(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, GetCastProgressBody); }
int Lua::GetCooldown(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Zero, GetCooldownBody); }
int Lua::GetAbilityCooldown(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Zero, GetAbilityCooldownBody); }
int Lua::SetCooldown(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, SetCooldownBody); }
int Lua::GetTalentValue(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Zero, GetTalentValueBody); }
int Lua::AddThreat(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, AddThreatBody); }
