#include "game/scriptapi/ScriptFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Random.h"
#include "game/combat/AbilitySummons.h"
#include "game/scriptapi/ScriptFrame.h"
#include "game/scriptapi/ScriptOptions.h"
#include "scripting/LuaPluginManager.h"
#include "terrain/ChunkObjects.h"
#include "terrain/TerrainHandle.h"
#include "terrain/VoxelModel.h"
#include "world/npcs/Npc.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/PlayerCharacterRecords.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerRecordAccess.h"

// The call only checks its arguments and queues the work: followers are made after the call has
// committed, with no script lock held, because the position search and the spawn take chunk locks
// and the master's lock themselves.

namespace {
namespace follower_fns {

// The most followers one call makes when no category limits them: a huge "Count" must not keep a
// worker placing followers.
constexpr uint64_t kMaxFollowersPerCall = 64;
// The search starts this far from the master.
constexpr double kFollowerStartDistance = 0.5;

struct FollowerRequest_t {
    std::map<std::string, std::string> options;
    SharedPointer<Character_t> master;
    SharedPointer<CharacterBase> character; // for the callback; may be empty
    TIME callTime;
    uint64_t pluginId = 0;
    uint64_t seed = 0;
};

std::string Option(const FollowerRequest_t& request, const std::string& key, const std::string& fallback = {}) {
    auto found = request.options.find(key);
    return found == request.options.end() ? fallback : found->second;
}


// A decimal number with a fraction at the start of the text; 0 when it starts with none.
double LeadingDouble(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end == text.c_str() || !std::isfinite(value) ? 0.0 : value;
}

// "Category", then Category0, Category1, ... up to the first number that is missing.
std::vector<std::string> Categories(const FollowerRequest_t& request) {
    std::vector<std::string> list;
    if (auto first = request.options.find("Category"); first != request.options.end())
        list.push_back(first->second);
    for (size_t n = 0;; ++n) {
        auto next = request.options.find("Category" + std::to_string(n));
        if (next == request.options.end())
            break;
        list.push_back(next->second);
    }
    return list;
}

uint64_t StrengthBits(const std::string& text) {
    if (text == "Elite")
        return 4;
    if (text == "Boss")
        return 8;
    if (text == "Weak")
        return 12;
    return 0;
}

int32_t Dependency(const std::string& text) {
    if (text == "None")
        return 0;
    if (text == "Combat")
        return 1;
    return 2;
}

void RunCallback(const FollowerRequest_t& request, const SharedPointer<ChunkNpc>& made) {
    const std::string reference = Option(request, "Lua");
    if (reference.empty())
        return;
    const SharedPointer<NPC_t> npc{made};
    const SharedPointer<CharacterBase> follower(npc);
    if (!follower)
        return;
    // Only the loaded plugins of this thread, and only a global that is a function (Call checks).
    const auto [pluginId, function] = LuaPluginManager::ParseFunctionName(reference, request.pluginId);
    LuaPlugin* plugin = LuaPluginManager::ForThisThread().FindPlugin(pluginId);
    if (!plugin)
        return;
    const std::string text = Option(request, "LuaArg");
    plugin->Call(function, request.seed ? request.seed : 1, request.callTime, 0, [&](LuaContext& context) {
        std::vector<LuaArgument_t> arguments{
            LuaArgument_t::Handle(context.AddObject(SharedPointer<LuaContext::Object_t>(new Lua::CharacterObject(follower)))),
            LuaArgument_t::Text(text)};
        if (request.character)
            arguments.push_back(LuaArgument_t::Handle(
                context.AddObject(SharedPointer<LuaContext::Object_t>(new Lua::CharacterObject(request.character)))));
        return arguments;
    });
}

void SpawnFollowers(const FollowerRequest_t& request) {
    const bool cloneLook = Lua::ParseOptionBool(Option(request, "CloneLook"));
    const std::vector<std::string> categories = Categories(request);
    SummonCaster_t from;
    from.caster = request.master;
    TIME now;
    uint64_t count = 0;
    {
        LOCK lock(request.master->GetMutex());
        from.terrain = request.master->GetTerrain();
        from.position = request.master->GetPosition();
        from.phases = request.master->GetPhases();
        from.instanceId = request.master->GetTerrainInstanceID();
        from.speciesId = request.master->GetSpeciesID();
        if (const SharedPointer<Player_t> player = CharacterAsPlayer(request.master)) {
            const std::array<uint64_t, 2> look = SpeciesOf(*player).modelVariation;
            from.variation = {look[0], look[1]};
        } else if (const SharedPointer<NPC_t> npc{request.master}) {
            npc->GetMutex().AssertHeld(); // the master's lock, taken above through its base
            from.variation = npc->ModelVariation.Get();
        }
        now = TIME::Now();
        // More followers than the smallest limit of their categories would only push each
        // other out again.
        count = std::min(Lua::LeadingUnsigned(Option(request, "Count", "1")), kMaxFollowersPerCall);
        for (const std::string& category : categories)
            count = std::min(count, request.master->GetAttribute(category));
    }
    if (!from.terrain || count == 0)
        return;
    SummonModel_t model;
    model.species = Species::GetSpecies(cloneLook ? from.speciesId : Lua::LeadingUnsigned(Option(request, "NpcID")));
    if (!model.species)
        return;
    model.model = model.species->GetModel();
    if (!model.model)
        return;
    model.halfExtents = model.model->Extents;

    Ability::Spawn_t entry;
    entry.flags = (cloneLook ? AbilitySummons::kCloneLook : 0) | StrengthBits(Option(request, "Strength"));
    entry.cloneName = cloneLook ? Option(request, "CloneName") : std::string();
    entry.ai = Lua::LeadingUnsigned(Option(request, "AI"));
    entry.duration = Lua::LeadingUnsigned(Option(request, "Duration"));
    entry.healthFactor = request.options.contains("HealthFactor") ? LeadingDouble(Option(request, "HealthFactor")) : 1.0;
    entry.dependency = Dependency(Option(request, "Dependency"));
    entry.categories = categories;
    XOrShift_RNG_64 looks(uint64_t(now.ticks));
    std::vector<TerrainRecords::SpawnExclusion_t> placed;
    for (uint64_t n = 0; n < count; ++n) {
        const TerrainRecords::SpawnLocation_t at = AbilitySummons::FindSummonSpot(
            from, model, kFollowerStartDistance, AbilitySummons::kPlayerSummonSearch, placed, now);
        placed.push_back({at.Position, model.Spacing()});
        SharedPointer<ChunkNpc> made = AbilitySummons::SpawnSummon({}, entry, model, from, at, looks, now);
        if (made)
            RunCallback(request, made);
    }
}

int SpawnFollowerBody(ScriptFrame& f) {
    if (f.Count() < 2 || !f.IsHandle(1) || !f.IsText(2))
        return f.Fail();
    std::optional<std::string> text = f.Text(2);
    if (!text)
        return f.Fail();
    FollowerRequest_t request;
    request.options = Lua::ParseOptionText(*text);
    SharedPointer<CharacterBase> master = f.Character(1);
    request.master = SharedPointer<Character_t>(master);
    if (!request.master || !f.LockCharacter(*master))
        return f.Fail();
    if (f.Count() >= 3) {
        SharedPointer<CharacterBase> character = f.Character(3);
        if (character && f.LockCharacter(*character))
            request.character = character;
    }
    request.callTime = f.Context().callTime;
    request.pluginId = f.Context().owner;
    request.seed = f.Context().NextRandom();
    f.After([request] { SpawnFollowers(request); });
    return f.PushBoolean(true);
}

} // namespace follower_fns
} // namespace

int Lua::SpawnFollower(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, follower_fns::SpawnFollowerBody); }
