#include "game/scriptapi/PlaceObjects.h"
#include "game/scriptapi/ScriptFunctions.h"

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/Time.h"
#include "game/instances/InstanceRegistry.h"
#include "game/scriptapi/ScriptFrame.h"
#include "game/scriptapi/ScriptOptions.h"
#include "rules/Ability.h"
#include "scripting/LuaPluginManager.h"
#include "terrain/ChunkSpawning.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainHosts.h"
#include "terrain/instances/EncounterData.h"
#include "terrain/instances/TerrainInstance.h"
#include "world/npcs/Npc.h"
#include "world/npcs/definitions/Species.h"

// A script's NPC is made only while the call holds no lock of its own: the spawn takes the
// chunk's lock, and an encounter add takes the instance's lock again afterwards. So the call is
// committed first; a position that is not known yet (a deferred vector) waits for an after-action.

namespace {

constexpr uint64_t kEncounterSpawnFlags = NPC_t::FlagBits::encounter | NPC_t::FlagBits::scriptEncounter;
constexpr uint32_t kMasterDependency = 2;

SharedPointer<LuaContext::Object_t> WrapCharacter(const SharedPointer<CharacterBase>& character) {
    return SharedPointer<LuaContext::Object_t>(new Lua::CharacterObject(character));
}

SharedPointer<TerrainInstance> EncounterInstance(const Lua::EncounterObject& encounter) {
    const auto* instance = std::any_cast<SharedPointer<TerrainInstance>>(&encounter.instance);
    return instance ? *instance : SharedPointer<TerrainInstance>();
}

SharedPointer<Terrain> TerrainOf(const LuaContext::TerrainObject& object) {
    const auto* wrapper = dynamic_cast<const LuaContext::TerrainObjectOf<Terrain>*>(&object);
    return wrapper ? wrapper->terrain : SharedPointer<Terrain>();
}

uint64_t AttitudeBits(const std::map<std::string, std::string>& options, const Species& species) {
    auto found = options.find("Attitude");
    if (found == options.end())
        return uint64_t(species.GetAttitude()) & NPC_t::FlagBits::attitudeMask;
    if (found->second == "Friendly")
        return 0;
    if (found->second == "Neutral")
        return 1;
    return 2;
}

uint64_t StrengthBits(const std::map<std::string, std::string>& options) {
    auto found = options.find("Strength");
    if (found == options.end())
        return 0;
    if (found->second == "Weak")
        return 12;
    if (found->second == "Elite")
        return 4;
    if (found->second == "Boss")
        return 8;
    return 0;
}


// A position or rotation argument: a table of exactly three values, or a deferred vector.
struct Vector_t {
    std::optional<VECTOR3<double>> now;
    SharedPointer<LuaContext::DeferredDouble3Object> deferred;

    VECTOR3<double> Value() const {
        return now ? *now : VECTOR3<double>{deferred->value[0], deferred->value[1], deferred->value[2]};
    }
};

std::optional<Vector_t> VectorAt(const ScriptFrame& f, int index) {
    if (f.IsTable(index)) {
        const std::vector<double> values = *f.Array(index);
        if (values.size() != 3)
            return std::nullopt;
        return Vector_t{VECTOR3<double>{values[0], values[1], values[2]}, {}};
    }
    SharedPointer<LuaContext::Object_t> object = f.Object(index);
    SharedPointer<LuaContext::DeferredDouble3Object> deferred(object);
    if (!deferred)
        return std::nullopt;
    return Vector_t{std::nullopt, deferred};
}

// One spawn with everything it needs, kept whole when it waits for the commit.
struct SpawnRequest_t {
    SharedPointer<Terrain> terrain;
    SharedPointer<const Species> species;
    Vector_t position;
    Vector_t rotation;
    uint64_t flags = 0;
    uint64_t aiId = 0;
    uint64_t instanceId = TerrainRecords::kOpenWorld;
    SharedPointer<TerrainInstance> instance; // empty for a terrain spawn
    uint64_t encounterIndex = NPC_t::kNone;
    TIME callTime;
    std::map<std::string, std::string> options;
    uint64_t pluginId = 0;
    uint64_t seed = 0;
    SharedPointer<CharacterBase> character; // handed to the spawn callback; may be empty
};

SharedPointer<NPC_t> Spawn(const SpawnRequest_t& request) {
    NpcCreation_t npc;
    npc.speciesId = request.species->ID;
    npc.position = request.position.Value();
    npc.facing = request.rotation.Value().y;
    npc.flags = request.flags;
    npc.aiId = request.aiId;
    npc.instanceValue = request.encounterIndex;
    npc.dependency = kMasterDependency;
    return SharedPointer<NPC_t>(ChunkSpawning::SpawnTemporaryNPC(request.terrain, std::move(npc), {},
                                                                 request.instanceId, {}, request.callTime, {}, {}, {}));
}

// The encounter takes the new NPC (and counts it for its defeat unless it was spawned optional).
// The caller holds the instance's lock.
void JoinEncounter(TerrainInstance& instance, uint64_t index, const SharedPointer<NPC_t>& npc, uint64_t flags) {
    if (index >= instance.encounters.size())
        return;
    const bool eligible = !(flags & NPC_t::FlagBits::optionalDefeat);
    instance.encounters[index].AddNPC(EncounterNpc_t{npc->ID, WeakPointer<NPC_t>(npc), eligible},
                                      uint64_t(WallClockSeconds()));
}

// Whether the encounter is engaged once asked to engage; a completed one takes no adds, even while
// its last engagement has not been concluded yet. The caller holds the instance's lock.
bool EngageEncounter(TerrainInstance& instance, uint64_t index) {
    if (index >= instance.encounters.size())
        return false;
    TerrainInstance::EncounterData_t& record = instance.encounters[index];
    record.Engage(uint64_t(WallClockSeconds()));
    return record.IsEngaged() && !record.IsCompleted();
}

// The handler the option "Lua" names, in the loaded plugins of this thread only, called with the
// new NPC, the "LuaArg" text and the held character when it is a function.
void RunSpawnCallback(const SpawnRequest_t& request, const SharedPointer<NPC_t>& npc, uint64_t seed) {
    auto reference = request.options.find("Lua");
    if (reference == request.options.end())
        return;
    const auto [pluginId, function] = LuaPluginManager::ParseFunctionName(reference->second, request.pluginId);
    LuaPlugin* plugin = LuaPluginManager::ForThisThread().FindPlugin(pluginId);
    if (!plugin)
        return;
    auto argument = request.options.find("LuaArg");
    const std::string text = argument == request.options.end() ? std::string() : argument->second;
    plugin->Call(function, seed, request.callTime, 0, [&](LuaContext& context) {
        uint64_t characterHandle = 0;
        if (request.character)
            characterHandle = context.AddObject(WrapCharacter(request.character));
        std::vector<LuaArgument_t> arguments{
            LuaArgument_t::Handle(context.AddObject(WrapCharacter(SharedPointer<CharacterBase>(npc)))),
            LuaArgument_t::Text(text)};
        if (request.character)
            arguments.push_back(LuaArgument_t::Handle(characterHandle));
        return arguments;
    });
}

// The spawn queued for after the commit: no context exists then, so an encounter's instance is
// locked directly.
void RunQueuedSpawn(const SpawnRequest_t& request) {
    if (request.instance) {
        LOCK hold(TerrainInstance::GetMutex(request.instance->id));
        if (!EngageEncounter(*request.instance, request.encounterIndex))
            return;
    }
    SharedPointer<NPC_t> npc = Spawn(request);
    if (!npc)
        return;
    if (request.instance) {
        LOCK hold(TerrainInstance::GetMutex(request.instance->id));
        JoinEncounter(*request.instance, request.encounterIndex, npc, request.flags);
    }
    RunSpawnCallback(request, npc, request.seed);
}

// Commits the call, then spawns now when both vectors are known, else queues the spawn.
void SpawnOrQueue(ScriptFrame& f, SpawnRequest_t& request) {
    const bool committed = f.CommitFrom(INT32_MIN);
    if (committed && request.position.now && request.rotation.now) {
        SharedPointer<NPC_t> npc = Spawn(request);
        if (!npc)
            return;
        if (request.instance) {
            const LuaContext::LockKey_t key{0, request.instance->id, 0, 0, 0};
            if (f.Lock(kLockLevelInstance, key, TerrainInstance::GetMutex(request.instance->id)))
                JoinEncounter(*request.instance, request.encounterIndex, npc, request.flags);
        }
        RunSpawnCallback(request, npc, f.Context().NextRandom());
        return;
    }
    request.seed = f.Context().NextRandom();
    f.After([request]() { RunQueuedSpawn(request); });
}

int SpawnNPCBody(ScriptFrame& f) {
    if (f.Count() < 4 || !f.IsHandle(1) || !f.IsHandle(4))
        return f.Fail();
    std::optional<Vector_t> position = VectorAt(f, 2);
    std::optional<Vector_t> rotation = VectorAt(f, 3);
    if (!position || !rotation)
        return f.Fail();
    SpawnRequest_t request;
    if (f.Count() >= 5 && f.IsText(5)) {
        std::optional<std::string> text = f.Text(5);
        if (!text)
            return f.Fail();
        request.options = Lua::ParseOptionText(*text);
    }
    SharedPointer<LuaContext::SpeciesObject> species = f.Handle<LuaContext::SpeciesObject>(1);
    SharedPointer<LuaContext::Object_t> place = f.Object(4);
    if (!species || !species->species || !place)
        return f.Fail();
    if (f.Count() >= 6) {
        // A character that cannot be held is left out of the callback, not a failure.
        SharedPointer<CharacterBase> character = f.Character(6);
        if (character && f.LockCharacter(*character))
            request.character = character;
    }
    request.species = species->species;
    request.position = std::move(*position);
    request.rotation = std::move(*rotation);
    request.callTime = f.Context().callTime;
    request.pluginId = f.Context().owner;
    auto ai = request.options.find("AI");
    request.aiId = ai == request.options.end() ? request.species->aiID : Lua::LeadingUnsigned(ai->second);
    const uint64_t attitude = AttitudeBits(request.options, *request.species);
    if (SharedPointer<Lua::EncounterObject> encounter{place}) {
        SharedPointer<TerrainInstance> instance = EncounterInstance(*encounter);
        if (!instance)
            return f.Fail();
        const LuaContext::LockKey_t key{0, instance->id, 0, 0, 0};
        if (!f.Lock(kLockLevelInstance, key, TerrainInstance::GetMutex(instance->id)) ||
            encounter->index >= instance->encounters.size())
            return f.Fail();
        request.terrain = InstanceRegistry::FindTerrain(instance->location);
        if (!request.terrain)
            return f.Fail();
        request.flags = attitude | kEncounterSpawnFlags | StrengthBits(request.options);
        auto defeat = request.options.find("RequireDefeat");
        if (defeat != request.options.end() && !Lua::ParseOptionBool(defeat->second))
            request.flags |= NPC_t::FlagBits::optionalDefeat;
        request.instance = instance;
        request.instanceId = instance->id;
        request.encounterIndex = encounter->index;
        if (!EngageEncounter(*instance, encounter->index))
            return f.Fail();
    } else if (SharedPointer<LuaContext::TerrainObject> terrain{place}) {
        request.terrain = TerrainOf(*terrain);
        request.instanceId = terrain->instanceId;
        if (!request.terrain)
            return f.Fail();
        request.flags = attitude | StrengthBits(request.options);
    } else {
        return f.Fail();
    }
    SpawnOrQueue(f, request);
    return f.PushBoolean(true);
}

} // namespace

int Lua::SpawnNPC(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, SpawnNPCBody); }
