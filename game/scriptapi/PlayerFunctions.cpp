#include "game/scriptapi/ScriptFunctions.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <lua.hpp>

#include "game/scriptapi/ScriptFrame.h"
#include "scripting/LuaPluginManager.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "universe/SpaceShip.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/Universe.h"
#include "universe/Vehicle.h"
#include "universe/VehicleType.h"
#include "world/characters/CharacterBase.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/PlayerHandle.h"

// The online players, a player's vehicles and its spaceships. The walks over the players copy the
// registry under its own lock and then lock one player at a time through the context, after
// committing everything the call holds from level 1 up, so that they never take a character's
// lock out of order.

namespace {

constexpr std::string_view kScopeGlobal = "Global";
constexpr std::string_view kFilterBuff = "Buff";
constexpr std::string_view kNearest = "nearest";

// The buff definition of a "Buff" filter's handle; empty for anything else.
SharedPointer<const Buff> FilterBuff(ScriptFrame& f, int index) {
    SharedPointer<LuaContext::BuffObject> buff = f.Handle<LuaContext::BuffObject>(index);
    return buff ? buff->buff : SharedPointer<const Buff>();
}

// One argument passed on to a ForPlayersDo callback, copied out of the caller's state so that it
// can be pushed on another plugin's state.
struct PassedOn_t {
    int type = LUA_TNIL;
    bool boolean = false;
    void* handle = nullptr;
    double number = 0;
    std::string text;
    std::vector<double> table; // only the values survive, as numbers
};

struct CallbackCall_t {
    const std::string* function = nullptr;
    uint64_t playerHandle = 0;
    const std::vector<PassedOn_t>* arguments = nullptr;
};

// Runs protected on the callee's state: its global, the player, the passed-on arguments, the call.
int RunCallback(lua_State* L) {
    const auto& call = *static_cast<const CallbackCall_t*>(lua_touserdata(L, 1));
    lua_getglobal(L, call.function->c_str());
    if (!lua_isfunction(L, -1))
        return 0;
    lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(call.playerHandle)));
    for (const PassedOn_t& a : *call.arguments) {
        switch (a.type) {
        case LUA_TNIL: lua_pushnil(L); break;
        case LUA_TBOOLEAN: lua_pushboolean(L, a.boolean ? 1 : 0); break;
        case LUA_TLIGHTUSERDATA: lua_pushlightuserdata(L, a.handle); break;
        case LUA_TNUMBER: lua_pushnumber(L, a.number); break;
        case LUA_TSTRING: lua_pushlstring(L, a.text.data(), a.text.size()); break;
        case LUA_TTABLE: LuaContext::PushDoubleArray(L, a.table); break;
        }
    }
    lua_callk(L, int(call.arguments->size()) + 1, 0, 0, nullptr);
    return 0;
}

// The arguments from `first` on, as the callee receives them; functions, full userdata and
// threads are left out.
std::vector<PassedOn_t> CopyPassedOn(ScriptFrame& f, int first) {
    lua_State* L = f.State();
    std::vector<PassedOn_t> out;
    for (int i = first; i <= f.Count(); ++i) {
        PassedOn_t a;
        a.type = lua_type(L, i);
        switch (a.type) {
        case LUA_TNIL: break;
        case LUA_TBOOLEAN: a.boolean = lua_toboolean(L, i) != 0; break;
        case LUA_TLIGHTUSERDATA: a.handle = lua_touserdata(L, i); break;
        case LUA_TNUMBER: a.number = lua_tonumber(L, i); break;
        case LUA_TSTRING: {
            size_t length = 0;
            const char* text = lua_tolstring(L, i, &length); // a string: no conversion, no allocation
            a.text.assign(text, length);
            break;
        }
        case LUA_TTABLE: a.table = LuaContext::ReadArray(L, i); break;
        default: continue;
        }
        out.push_back(std::move(a));
    }
    return out;
}

// The players of the registry, in ascending character id, as the call's first step of a walk:
// everything held from level 1 up is committed and released first. Empty optional when the scope
// is not "Global" or the commit fails.
std::optional<std::map<uint64_t, SharedPointer<Player_t>>> PlayersToWalk(ScriptFrame& f, const std::string& scope) {
    if (scope != kScopeGlobal || !f.CommitFrom(kLockLevelCharacter))
        return std::nullopt;
    return OnlinePlayers::GetOnlinePlayers();
}

// The lock key of a space object or ship: 0, its index, then its sector coordinates.
LuaContext::LockKey_t SpaceKey(const SpaceLocationKey& location) {
    return LuaContext::LockKey_t{0, location.y, location.x.x, location.x.y, location.x.z};
}

// Where a terrain lies in space at universe time t: the centre of the space object that owns it,
// or the position of the ship whose interior it is (the ship locked at level 2). None when the
// owner cannot be found.
std::optional<UniversePositionHighPrecision_t> PlaceOfTerrain(ScriptFrame& f, const Terrain& terrain, double t,
                                                              uint64_t timeMs) {
    const SpaceLocationKey& owner = TerrainGeometry::LocationOf(terrain);
    if (owner.y <= 0xFFFFFFFFull) {
        SharedPointer<Sector> sector = Universe::GetSector(owner.x);
        if (!sector || owner.y >= sector->GetObjects().size())
            return std::nullopt;
        return sector->GetObject(owner.y)->GetPositionHighPrecision(timeMs);
    }
    if (owner.x.x != 0 || owner.x.y != 0 || owner.x.z != 0)
        return std::nullopt;
    SharedPointer<SpaceShip> ship = SpaceShip::GetSpaceShip(owner.y, true);
    if (!ship || !f.Lock(kLockLevelSpace, SpaceKey(ship->GetLocationKey()), ship->GetMutex()))
        return std::nullopt;
    return ship->GetPositionAt(t);
}

} // namespace

int Lua::GetNumPlayers(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Zero, [](ScriptFrame& f) {
        if (f.Count() < 2 || !f.IsText(1) || !f.IsText(2))
            return f.Fail();
        std::optional<std::string> scope = f.Text(1);
        std::optional<std::string> filter = f.Text(2);
        if (!scope || !filter)
            return f.Fail();
        auto players = PlayersToWalk(f, *scope);
        if (!players)
            return f.Fail();
        if (*filter == "All")
            return f.PushNumber(double(players->size()));
        const bool byBuff = *filter == kFilterBuff;
        SharedPointer<const Buff> buff = byBuff && f.Count() >= 3 ? FilterBuff(f, 3) : SharedPointer<const Buff>();
        uint64_t count = 0;
        for (const auto& [id, player] : *players) {
            const CharacterBase& character = PlayerAsCharacter(*player);
            if (f.LockCharacter(character)) {
                if (!byBuff || (buff && Entity::HasBuff(SharedPointer<Entity>(PlayerAsCharacter(player)), buff)))
                    ++count;
            }
            f.Context().Unlock(kLockLevelCharacter, ScriptFrame::CharacterKey(character));
        }
        return f.PushNumber(double(count));
    });
}

int Lua::ForPlayersDo(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) {
        if (f.Count() < 2 || !f.IsText(1) || !f.IsText(2))
            return f.Fail();
        std::optional<std::string> scope = f.Text(1);
        std::optional<std::string> filter = f.Text(2);
        if (!scope || !filter)
            return f.Fail();
        auto players = PlayersToWalk(f, *scope);
        if (!players)
            return f.Fail();
        const bool byBuff = *filter == kFilterBuff;
        SharedPointer<const Buff> buff = byBuff && f.Count() >= 3 ? FilterBuff(f, 3) : SharedPointer<const Buff>();
        const int referenceAt = byBuff ? 4 : 3;
        // The callee: a loaded plugin's global, found in this thread's plugin set only.
        LuaPlugin* callee = nullptr;
        std::string function;
        std::vector<PassedOn_t> passedOn;
        if (f.Count() >= referenceAt && f.IsText(referenceAt)) {
            std::optional<std::string> reference = f.Text(referenceAt);
            if (!reference)
                return f.Fail();
            auto [pluginId, name] = LuaPluginManager::ParseFunctionName(*reference, f.Context().owner);
            callee = LuaPluginManager::ForThisThread().FindPlugin(pluginId);
            function = std::move(name);
            passedOn = CopyPassedOn(f, referenceAt + 1);
        }
        LuaContext& context = f.Context();
        for (const auto& [id, player] : *players) {
            const CharacterBase& character = PlayerAsCharacter(*player);
            const LuaContext::LockKey_t key = ScriptFrame::CharacterKey(character);
            if (!f.LockCharacter(character)) {
                context.Unlock(kLockLevelCharacter, key);
                break;
            }
            const bool selected =
                !byBuff || (buff && Entity::HasBuff(SharedPointer<Entity>(PlayerAsCharacter(player)), buff));
            if (selected && callee && callee->state) {
                const uint64_t handle = context.AddCharacterObject(PlayerAsCharacter(player));
                CallbackCall_t call{&function, handle, &passedOn};
                const uint64_t owner = context.owner;
                context.owner = callee->pluginId;
                lua_State* C = callee->state;
                lua_pushcfunction(C, RunCallback);
                lua_pushlightuserdata(C, &call);
                // A failing callback does not stop the walk; its error is dropped unlogged.
                if (lua_pcallk(C, 1, 0, 0, 0, nullptr) != LUA_OK)
                    lua_pop(C, 1);
                context.owner = owner;
            }
            // The changes the callback queued under this player run now.
            context.Unlock(kLockLevelCharacter, key);
        }
        return 0;
    });
}

int Lua::GetPlayers(lua_State* L) {
    // Registered under its name for the scripts that call it; it has nothing to give.
    return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame&) { return 0; });
}

int Lua::GetPlayerVehicle(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) {
        if (f.Count() != 2 || !f.IsText(2))
            return f.Fail();
        SharedPointer<Player_t> player = f.Player(1);
        if (!player || !f.LockCharacter(PlayerAsCharacter(*player)))
            return f.Fail();
        std::optional<std::string> name = f.Text(2);
        if (!name)
            return f.Fail();
        // In ascending id: the last match is the one with the highest id.
        SharedPointer<Vehicle> found;
        for (const SharedPointer<Vehicle>& vehicle :
             Vehicle::GetVehiclesOfPlayer(*PlayerAsCharacter(*player).GetIDPointer()))
            if (vehicle->type && vehicle->type->typeName == *name)
                found = vehicle;
        return found ? f.PushCharacter(SharedPointer<CharacterBase>(found)) : f.Fail();
    });
}

int Lua::GetPlayerSpaceship(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) {
        if (f.Count() < 1 || f.Count() > 2)
            return f.Fail();
        SharedPointer<Player_t> player = f.Player(1);
        if (!player)
            return f.Fail();
        std::vector<SharedPointer<SpaceShip>> ships =
            SpaceShip::GetSpaceShipsOfPlayer(*PlayerAsCharacter(*player).GetIDPointer());
        if (ships.empty())
            return f.Fail();
        auto push = [&f](const SharedPointer<SpaceShip>& ship) {
            return f.PushObject(SharedPointer<LuaContext::Object_t>(new LuaContext::SpaceShipObject(ship)));
        };
        if (f.Count() == 1)
            return push(ships.front());
        if (f.IsNumber(2)) {
            const int64_t at = *f.Integer(2);
            if (at < 0 || uint64_t(at) >= ships.size())
                return f.Fail();
            return push(ships[size_t(at)]);
        }
        if (!f.IsText(2))
            return f.Fail();
        std::optional<std::string> selector = f.Text(2);
        if (!selector || *selector != kNearest)
            return f.Fail();
        // Measured from the player's place in space: the centre of the space object its terrain
        // belongs to, or the position of the ship whose interior it stands in.
        const double t = f.Context().GetUniverseTime();
        const uint64_t timeMs = uint64_t(std::max(0.0, t * 1000.0));
        UniversePositionHighPrecision_t from{};
        if (f.LockCharacter(PlayerAsCharacter(*player))) {
            if (SharedPointer<Terrain> terrain = PlayerAsCharacter(*player).GetTerrain())
                from = PlaceOfTerrain(f, *terrain, t, timeMs).value_or(from);
        }
        double best = std::numeric_limits<double>::infinity();
        SharedPointer<SpaceShip> nearest;
        for (const SharedPointer<SpaceShip>& ship : ships) {
            const LuaContext::LockKey_t key = SpaceKey(ship->GetLocationKey());
            if (!f.Lock(kLockLevelSpace, key, ship->GetMutex()))
                continue;
            const UniversePositionHighPrecision_t d = UniversePositionHighPrecision_t::Subtract(ship->GetPositionAt(t), from);
            f.Context().Unlock(kLockLevelSpace, key);
            // Strictly nearer replaces: on a tie the earlier ship stays.
            const double distance = d.GetLengthSquared();
            if (distance < best) {
                best = distance;
                nearest = ship;
            }
        }
        return nearest ? push(nearest) : f.Fail();
    });
}
