/*
 * Connects the script interpreter to the game: it registers the installed script functions in a
 * new state, wraps looked-up definitions as script objects, and reads identity or script data from
 * wrapped game objects. Two process-wide tables feed it, the function table and the object
 * extensions, both installed before script calls run and held by pointer, not copied. Calls on a
 * wrapper check its type code before casting. Those that read or change mutable state then lock
 * through the call's context, and they give an empty result, zero or no callback when the wrapper
 * or the lock does not fit.
 */
#include "scripting/LuaGameFunctions.h"
#include "scripting/TerrainEffectTypeLookup.h"
#include "scripting/LuaObjectExtensions.h"
#include "core/Host.h"

#include <array>
#include <atomic>
#include <utility>

#include <lua.hpp>

#include "rules/RuleDefinitions.h"
#include "rules/Talent.h"
#include "universe/SpaceShip.h"
#include "world/characters/CharacterBase.h"
#include "world/npcs/definitions/Species.h"

namespace {

// Written once at start-up, before any plugin state exists; read by every thread that makes one.
std::atomic<const Lua::GameFunction_t*> g_functions{nullptr};
std::atomic<size_t> g_functionCount{0};

} // namespace

void Lua::InstallGameFunctions(std::span<const GameFunction_t> table) {
    // The count drops to zero first, so a reader that loads it during the swap registers nothing.
    // The new size goes in last with release order: whoever reads it with acquire also sees the
    // pointer stored before it.
    g_functionCount.store(0, std::memory_order_release);
    g_functions.store(table.data(), std::memory_order_release);
    g_functionCount.store(table.size(), std::memory_order_release);
}

// Loads the count before the pointer, the reverse of the order they are stored in. Each
// lua_setglobal pops the closure just pushed, so the stack ends at its old height; if a name
// occurs twice, the later entry wins.
void Lua::RegisterFunctions(lua_State* L) {
    const size_t count = g_functionCount.load(std::memory_order_acquire);
    const GameFunction_t* table = g_functions.load(std::memory_order_acquire);
    for (size_t i = 0; table && i < count; ++i) {
        lua_pushcclosure(L, table[i].function, 0);
        lua_setglobal(L, table[i].name);
    }
}

// Each wrapper hands its own type code to the base, the tag that code holding a plain Object_t
// tests before a static_cast, and shares ownership of its definition.
LuaContext::BuffObject::BuffObject(SharedPointer<const Buff> b) : Object_t(kTypeCode), buff(std::move(b)) {}
LuaContext::BuffObject::~BuffObject() = default;
LuaContext::AbilityObject::AbilityObject(SharedPointer<const Ability> a) : Object_t(kTypeCode), ability(std::move(a)) {}
LuaContext::AbilityObject::~AbilityObject() = default;
LuaContext::TalentObject::TalentObject(SharedPointer<const Talent> t) : Object_t(kTypeCode), talent(std::move(t)) {}
LuaContext::TalentObject::~TalentObject() = default;
LuaContext::SpeciesObject::SpeciesObject(SharedPointer<const Species> s) : Object_t(kTypeCode), species(std::move(s)) {}
LuaContext::SpeciesObject::~SpeciesObject() = default;

// Each successful call makes a separate wrapper, so two lookups of one name share the definition
// but not the wrapper.
SharedPointer<LuaContext::Object_t> Lua::FindBuff(const std::string& name) {
    SharedPointer<const Buff> buff = Buff::GetBuffByName(name);
    return buff ? SharedPointer<LuaContext::Object_t>(new LuaContext::BuffObject(std::move(buff)))
                : SharedPointer<LuaContext::Object_t>();
}

SharedPointer<LuaContext::Object_t> Lua::FindAbility(const std::string& name) {
    SharedPointer<const Ability> ability = AbilityLoader::GetAbilityByName(name);
    return ability ? SharedPointer<LuaContext::Object_t>(new LuaContext::AbilityObject(std::move(ability)))
                   : SharedPointer<LuaContext::Object_t>();
}

// The host returns a finished wrapper, so nothing is wrapped here.
SharedPointer<LuaContext::Object_t> Lua::FindTerrainEffectType(uint64_t id) {
    return Host<TerrainEffectTypeLookupHost>::Get().FindTerrainEffectType(id);
}
SharedPointer<LuaContext::Object_t> Lua::FindSpecies(uint64_t id) {
    SharedPointer<const Species> species = Species::GetSpecies(id);
    return species ? SharedPointer<LuaContext::Object_t>(new LuaContext::SpeciesObject(std::move(species)))
                   : SharedPointer<LuaContext::Object_t>();
}

LuaContext::LockKey_t Lua::CharacterLockKey(const CharacterBase& character) {
    const uint32_t type = character.GetCharacterType();
    // Types other than 0 and 2 all map to 0: a vehicle (type 2) with id 42 gives ForCharacter(2,
    // 42), a player (type 1) ForCharacter(0, 42).
    const int64_t kind = type == 0 ? 1 : type == 2 ? 2 : 0;
    return LuaContext::LockKey_t::ForCharacter(kind, *character.GetIDPointer());
}

namespace {

// The result is borrowed from the wrapper and is null for another kind of wrapper or an empty one.
const CharacterBase* WrappedCharacter(const LuaContext::Object_t& object) {
    if (object.typeCode != Lua::CharacterObject::kTypeCode)
        return nullptr;
    return static_cast<const Lua::CharacterObject&>(object).character.get();
}

// Character locks are level 1; spaceships and other space objects level 2.
constexpr int32_t kCharacterLevel = 1;
constexpr int32_t kSpaceLevel = 2;

// The caller must hold the entity's lock, or two threads could both find the slot empty and fill
// it.
LuaScriptData_t& ScriptDataOf(Entity& entity) {
    if (!entity.scriptData)
        entity.scriptData = ForeignSlot<EntityScriptData>(new EntityScriptData, [](EntityScriptData* d) { delete d; });
    return entity.scriptData->data;
}

} // namespace

uint64_t Lua::GetCharacterSpecies(LuaContext& context, LuaContext::Object_t& object) {
    const CharacterBase* base = WrappedCharacter(object);
    // A dynamic_cast of null gives null, so the test below also covers a wrapper that holds no
    // character.
    const auto* character = dynamic_cast<const Character_t*>(base);
    // The lock must be held before the species id is read; a refused lock gives 0, like an unknown
    // species.
    if (!character || !context.Lock(kCharacterLevel, CharacterLockKey(*character), character->GetMutex()))
        return 0;
    SharedPointer<const Species> species = Species::GetSpecies(character->GetSpeciesID());
    if (!species)
        return 0;
    return context.AddObject(SharedPointer<LuaContext::Object_t>(new LuaContext::SpeciesObject(std::move(species))));
}

std::string Lua::GetCharacterIdText(LuaContext::Object_t& object) {
    const CharacterBase* character = WrappedCharacter(object);
    if (!character)
        return {};
    const char* type = "Unknown";
    switch (character->GetCharacterType()) {
    case 0: type = "Npc"; break;
    case 1: type = "Player"; break;
    case 2: type = "Vehicle"; break;
    }
    // For example, type 1 with id 42 gives "Player:42".
    return std::string(type) + ":" + std::to_string(*character->GetIDPointer());
}

std::optional<uint64_t> Lua::GetCharacterId(LuaContext::Object_t& object) {
    const CharacterBase* character = WrappedCharacter(object);
    return character ? std::optional<uint64_t>(*character->GetIDPointer()) : std::nullopt;
}

namespace {
std::atomic<const Lua::ObjectExtensions_t*> objectExtensions{nullptr};
} // namespace

void Lua::InstallObjectExtensions(const ObjectExtensions_t* extensions) { objectExtensions.store(extensions); }

LuaScriptData_t& Lua::EntityScriptDataOf(Entity& entity) { return ScriptDataOf(entity); }

std::string Lua::GetModelTypeName(LuaContext::Object_t& object) {
    // Loaded once, so the null test and the call use the same record even if another is installed
    // meanwhile.
    const ObjectExtensions_t* extensions = objectExtensions.load();
    if (!extensions || !extensions->modelTypeName)
        return {};
    return extensions->modelTypeName(object).value_or(std::string());
}

void Lua::AccessScriptData(LuaContext& context, LuaContext::Object_t& object,
                           const std::function<void(LuaScriptData_t&)>& access) {
    if (object.typeCode == CharacterObject::kTypeCode) {
        const SharedPointer<CharacterBase>& character = static_cast<CharacterObject&>(object).character;
        if (character && context.Lock(kCharacterLevel, CharacterLockKey(*character), character->GetMutex()))
            access(ScriptDataOf(*character));
        // Returns even when the lock was refused, so a character never falls through to the
        // extensions.
        return;
    }
    if (object.typeCode == LuaContext::SpaceShipObject::kTypeCode) {
        const SharedPointer<SpaceShip>& ship = static_cast<LuaContext::SpaceShipObject&>(object).ship;
        if (!ship)
            return;
        // The location key is read before locking because the lock key is built from it.
        const SpaceLocationKey key = ship->GetLocationKey();
        if (context.Lock(kSpaceLevel, LuaContext::LockKey_t{0, key.y, key.x.x, key.x.y, key.x.z}, ship->GetMutex()))
            access(ScriptDataOf(*ship));
        return;
    }
    // Encounters, scenarios and combat entities: their wrappers belong to the script API.
    const ObjectExtensions_t* extensions = objectExtensions.load();
    if (extensions && extensions->accessScriptData)
        extensions->accessScriptData(context, object, access);
}
