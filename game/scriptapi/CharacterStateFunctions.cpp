#include "game/scriptapi/ScriptFunctions.h"

#include "game/scriptapi/ScriptFrame.h"
#include "world/characters/CharacterBase.h"
#include "world/npcs/definitions/Species.h"

// Reads of one character's state. They only read: the character is locked through the context
// (level 1) and nothing is queued. The type and a species' attributes never change, so those two
// take no lock.

namespace {

// One character argument, locked; empty when the count, the handle or the lock is wrong.
SharedPointer<CharacterBase> LockedOnlyCharacter(ScriptFrame& f) {
    if (f.Count() != 1)
        return {};
    SharedPointer<CharacterBase> character = f.Character(1);
    if (!character || !f.LockCharacter(*character))
        return {};
    return character;
}

const char* CharacterTypeText(uint32_t type) {
    switch (type) {
    case 0: return "Npc";
    case 1: return "Player";
    case 2: return "Vehicle";
    default: return "Unknown";
    }
}

} // namespace

int Lua::IsDead(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) {
        SharedPointer<CharacterBase> character = LockedOnlyCharacter(f);
        return character ? f.PushBoolean(character->IsDead()) : f.Fail();
    });
}

int Lua::IsInCombat(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) {
        SharedPointer<CharacterBase> character = LockedOnlyCharacter(f);
        return character ? f.PushBoolean(character->IsInCombat()) : f.Fail();
    });
}

int Lua::GetCurrentTarget(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) {
        SharedPointer<CharacterBase> character = LockedOnlyCharacter(f);
        if (!character)
            return f.Fail();
        // A new handle every time; the target itself is not locked here.
        return f.PushCharacter(character->GetCombatTarget());
    });
}

int Lua::GetHealth(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) {
        SharedPointer<CharacterBase> character = LockedOnlyCharacter(f);
        return character ? f.PushNumber(character->GetHealthFraction()) : f.Fail();
    });
}

int Lua::GetLevel(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) {
        if (f.Count() < 1)
            return f.Fail();
        SharedPointer<CharacterBase> character = f.Character(1);
        if (!character || !f.LockCharacter(*character))
            return f.Fail();
        if (f.Count() >= 2 && f.IsHandle(2)) {
            // The level as this observer sees it: an NPC's follows the observer's.
            SharedPointer<CharacterBase> observer = f.Character(2);
            if (!observer || !f.LockCharacter(*observer))
                return f.Fail();
            return f.PushNumber(character->GetOwnLevel(observer.get()));
        }
        return f.PushNumber(character->GetLevel(nullptr));
    });
}

int Lua::GetAttribute(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) {
        if (f.Count() != 2)
            return f.Fail();
        SharedPointer<LuaContext::SpeciesObject> species = f.Handle<LuaContext::SpeciesObject>(1);
        if (!species || !species->species)
            return f.Fail();
        std::optional<std::string> name = f.Text(2);
        if (!name)
            return f.Fail();
        const auto& attributes = species->species->luaAttributes;
        auto found = attributes.find(*name);
        return found == attributes.end() ? f.PushNil() : f.PushText(found->second);
    });
}

int Lua::GetCharacterType(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) {
        if (f.Count() != 1)
            return f.Fail();
        SharedPointer<CharacterBase> character = f.Character(1);
        return character ? f.PushText(CharacterTypeText(character->GetCharacterType())) : f.Fail();
    });
}
