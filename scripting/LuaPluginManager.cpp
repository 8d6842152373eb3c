#include "scripting/LuaPluginManager.h"

#include <lua.hpp>

#include "core/File.h"
#include "core/JobManager.h"
#include "core/Log.h"
#include "core/Random.h"
#include "core/TextEncoding.h"
#include "scripting/LuaCommon.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaGameFunctions.h"

namespace {

constexpr const char* kPluginFolder = "plugins/server";
constexpr const char* kOnInitialization = "OnInitialization";

// Filled before any plugin set is built and only read afterwards, so readers take no lock.
std::map<std::string, uint64_t>& PluginNames() {
    static std::map<std::string, uint64_t> names;
    return names;
}

std::string LowerCase(const std::string& text) {
    std::u16string units = Utf8ToUtf16(text);
    for (char16_t& unit : units)
        unit = ToLowerUtf16(unit);
    return Utf16ToUtf8(units);
}

bool IsSubfolder(const FileList_t::FileDesc_t& entry) {
    return entry.isDirectory && entry.name != "." && entry.name != "..";
}

// A seed drawn from a new clock-seeded generator: callers without a generator of their own.
uint64_t ClockSeed() {
    XOrShift_RNG_64 rng;
    return rng.Next();
}

} // namespace

// --- calls into scripts --------------------------------------------------------------------

namespace {

// What the protected part of a call needs: it runs inside lua_pcall, so it holds no C++ object
// that a script error (a longjmp) would skip.
struct GlobalCall_t {
    const std::string* name;
    std::span<const LuaArgument_t> arguments;
    int results;
    bool found = false;
};

void PushArgument(lua_State* L, const LuaArgument_t& a) {
    switch (a.kind) {
    case LuaArgument_t::EKind::Handle:
        if (a.handle == 0)
            lua_pushnil(L);
        else
            lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(a.handle)));
        break;
    case LuaArgument_t::EKind::Number: lua_pushnumber(L, a.number); break;
    case LuaArgument_t::EKind::Text: lua_pushlstring(L, a.text.data(), a.text.size()); break;
    case LuaArgument_t::EKind::NumberList: LuaContext::PushUInt32Array(L, a.numbers); break;
    }
}

// The lookup of the global runs protected too: a metatable on the globals whose __index raises
// an error must fail this call, not the server.
int RunGlobal(lua_State* L) {
    auto& call = *static_cast<GlobalCall_t*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    lua_pushglobaltable(L);
    lua_pushlstring(L, call.name->data(), call.name->size());
    lua_gettable(L, 1);
    if (!lua_isfunction(L, -1))
        return 0;
    call.found = true;
    luaL_checkstack(L, int(call.arguments.size()) + LUA_MINSTACK, "too many arguments");
    for (const LuaArgument_t& a : call.arguments)
        PushArgument(L, a);
    lua_callk(L, int(call.arguments.size()), call.results, 0, nullptr);
    return call.results;
}

} // namespace

bool Lua::CallGlobalFunction(lua_State* L, LuaContext& context, const std::string& name, int results,
                             std::span<const LuaArgument_t> arguments) {
    LuaContext::CurrentScope current(context);
    LuaContext::RunLimitScope limit(L);
    GlobalCall_t call{&name, arguments, results};
    lua_pushcfunction(L, RunGlobal);
    lua_pushlightuserdata(L, &call);
    if (lua_pcallk(L, 1, results, 0, 0, nullptr) == LUA_OK) {
        if (call.found)
            return true;
        lua_pop(L, results);
        return false;
    }
    LuaContext::LogCallError(L, name);
    return false;
}

bool ReadLuaFlag(lua_State* L, int index) { return lua_type(L, index) == LUA_TBOOLEAN && lua_toboolean(L, index); }

double ReadLuaNumber(lua_State* L, int index) {
    int isNumber = 0;
    double x = lua_tonumberx(L, index, &isNumber);
    return isNumber ? x : 0;
}

// --- plugins -------------------------------------------------------------------------------

LuaPluginBase::LuaPluginBase(std::string n, uint64_t id) : name(std::move(n)), pluginId(id) {}

LuaPluginBase::~LuaPluginBase() {
    if (state)
        lua_close(state);
}

LuaPlugin::LuaPlugin(std::string n, uint64_t id) : LuaPluginBase(std::move(n), id) {
    state = luaL_newstate();
    if (!state)
        return;
    // Plugins see no files, processes or modules: only these four libraries.
    static constexpr std::pair<const char*, lua_CFunction> kLibraries[] = {
        {"_G", luaopen_base}, {"table", luaopen_table}, {"string", luaopen_string}, {"math", luaopen_math}};
    for (const auto& [libraryName, open] : kLibraries) {
        luaL_requiref(state, libraryName, open, 1);
        lua_pop(state, 1);
    }
    lua_checkstack(state, 1024);
    LuaContext::InstallRunLimit(state);
    LuaCommon::RegisterFunctions(state);
    Lua::RegisterFunctions(state);
}

void LuaPlugin::LoadFolder(const std::string& folder, int depth) {
    constexpr int kMaxFolderDepth = 16;
    for (const FileList_t::FileDesc_t& entry : FileList_t(folder).files) {
        if (entry.name == "." || entry.name == "..")
            continue;
        std::string path = folder + "/" + entry.name;
        if (entry.isDirectory) {
            if (depth < kMaxFolderDepth)
                LoadFolder(path, depth + 1);
        } else {
            LoadFile(path);
        }
    }
}

void LuaPlugin::LoadFile(const std::string& path) {
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".lua") != 0)
        return;
    if (state) {
        LuaContext::RunLimitScope limit(state);
        if (luaL_loadfilex(state, path.c_str(), nullptr) != LUA_OK ||
            lua_pcallk(state, 0, LUA_MULTRET, 0, 0, nullptr) != LUA_OK) {
            Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Error in file \"" + path + "\": " + LuaContext::ErrorText(state));
            lua_pop(state, 1);
        }
        lua_settop(state, 0); // what the chunk returned is not kept
    }
    ++fileCount;
}

void LuaPlugin::CallOnInitialization(LuaPlugin& plugin) {
    if (!plugin.state)
        return;
    TIME now = TIME::Now();
    LuaContext context(ClockSeed(), now, plugin.pluginId);
    // Never committed: what the initialisation queued is dropped and its locks released.
    Lua::CallGlobalFunction(plugin.state, context, kOnInitialization, 0);
}

bool LuaPlugin::Call(const std::string& function, uint64_t seed, TIME callTime, int results,
                     const std::function<std::vector<LuaArgument_t>(LuaContext&)>& prepare,
                     const std::function<void(lua_State*)>& read, EAfterCall after,
                     std::vector<std::function<void()>>* pending) {
    if (!state)
        return false;
    LuaContext context(seed, callTime, pluginId);
    std::vector<LuaArgument_t> arguments;
    if (prepare)
        arguments = prepare(context);
    int top = lua_gettop(state);
    bool ran = Lua::CallGlobalFunction(state, context, function, results, arguments);
    if (ran && read)
        read(state);
    lua_settop(state, top);
    if (after == EAfterCall::HandOver && pending) {
        context.HandOverAfterActions(*pending);
    } else {
        context.Commit();
        context.RunAfterActions();
    }
    return ran;
}

bool LuaPlugin::CallPluginFunction(const std::string& function, uint64_t seed, TIME callTime,
                                   const SharedPointer<NetworkPeer>& character, const std::string& text,
                                   const SharedPointer<LuaVariable>& value) {
    return Call(function, seed, callTime, 0, [&](LuaContext& context) {
        return std::vector<LuaArgument_t>{LuaArgument_t::Handle(context.AddCharacterObject(character)),
                                          LuaArgument_t::Text(text),
                                          LuaArgument_t::Handle(value ? context.AddVariable(value) : 0)};
    });
}

bool LuaPlugin::CallPluginFunction(const std::string& function, uint64_t seed, TIME callTime,
                                   const SharedPointer<NetworkPeer>& character) {
    return Call(function, seed, callTime, 0, [&](LuaContext& context) {
        return std::vector<LuaArgument_t>{LuaArgument_t::Handle(context.AddCharacterObject(character))};
    });
}

bool LuaPlugin::CallPluginFunction(const std::string& function, uint64_t seed, TIME callTime,
                                   const SharedPointer<NetworkPeer>& character,
                                   const SharedPointer<LuaContext::Object_t>& other) {
    return Call(function, seed, callTime, 0, [&](LuaContext& context) {
        uint64_t first = context.AddCharacterObject(character);
        return std::vector<LuaArgument_t>{LuaArgument_t::Handle(first),
                                          LuaArgument_t::Handle(other ? context.AddObject(other) : 0)};
    });
}

bool LuaPlugin::CallPluginFunction(const std::string& function, uint64_t seed, TIME callTime) {
    return Call(function, seed, callTime, 0, {});
}

// --- plugin sets ---------------------------------------------------------------------------

LuaPluginManagerBase::LuaPluginManagerBase() : LuaPluginManagerBase(kPluginFolder) {}

LuaPluginManagerBase::LuaPluginManagerBase(const std::string& folder) {
    for (const FileList_t::FileDesc_t& entry : FileList_t(folder).files) {
        if (!IsSubfolder(entry))
            continue;
        auto plugin = std::make_unique<LuaPlugin>(entry.name, LuaPluginManager::GetPluginID(entry.name));
        plugin->LoadFolder(folder + "/" + entry.name);
        // A set keeps one plugin per id; a discarded plugin's scripts have run all the same.
        if (plugin->fileCount != 0 && !plugins_.contains(plugin->pluginId))
            plugins_.emplace(plugin->pluginId, std::move(plugin));
    }
}

LuaPluginManagerBase::~LuaPluginManagerBase() = default;

LuaPlugin* LuaPluginManagerBase::FindPlugin(uint64_t id) const {
    auto found = plugins_.find(id);
    return found == plugins_.end() ? nullptr : found->second.get();
}

uint64_t LuaPluginManager::GetPluginID(const std::string& name) {
    const auto& names = PluginNames();
    if (names.empty())
        return 0;
    auto found = names.find(LowerCase(name));
    return found == names.end() ? 0 : found->second;
}

void LuaPluginManager::SetPluginNames(const std::map<std::string, uint64_t>& names) {
    auto& registry = PluginNames();
    registry.clear();
    for (const auto& [name, id] : names)
        registry[LowerCase(name)] = id;
}

std::pair<uint64_t, std::string> LuaPluginManager::ParseFunctionName(const std::string& reference,
                                                                      uint64_t defaultId) {
    size_t separator = reference.find("::");
    if (separator == std::string::npos)
        return {defaultId, reference};
    return {GetPluginID(reference.substr(0, separator)), reference.substr(separator + 2)};
}

LuaPluginManager& LuaPluginManager::ForThisThread() {
    QueueThreadMemory_t& memory = GetQueueThreadMemory();
    if (!memory.pluginManager)
        memory.pluginManager =
            ForeignSlot<LuaPluginManager>(new LuaPluginManager(), [](LuaPluginManager* p) { delete p; });
    return *memory.pluginManager;
}

bool LuaPluginManager::CallPluginFunction(const std::string& reference, uint64_t defaultId, uint64_t seed,
                                          TIME callTime, const SharedPointer<NetworkPeer>& character) {
    auto [id, function] = ParseFunctionName(reference, defaultId);
    LuaPlugin* plugin = FindPlugin(id);
    return plugin && plugin->CallPluginFunction(function, seed, callTime, character);
}

bool LuaPluginManager::CallPluginFunction(const std::string& reference, uint64_t defaultId, uint64_t seed,
                                          TIME callTime, const SharedPointer<NetworkPeer>& character,
                                          const SharedPointer<LuaContext::Object_t>& other) {
    auto [id, function] = ParseFunctionName(reference, defaultId);
    LuaPlugin* plugin = FindPlugin(id);
    return plugin && plugin->CallPluginFunction(function, seed, callTime, character, other);
}

bool LuaPluginManager::CallPluginFunction(const std::string& reference, uint64_t defaultId, uint64_t seed,
                                          TIME callTime) {
    auto [id, function] = ParseFunctionName(reference, defaultId);
    LuaPlugin* plugin = FindPlugin(id);
    return plugin && plugin->CallPluginFunction(function, seed, callTime);
}

void LuaPluginManager::Broadcast(const std::string& function, const SharedPointer<NetworkPeer>& npc) {
    TIME now = TIME::Now();
    XOrShift_RNG_64 rng;
    for (auto& [id, plugin] : Plugins())
        plugin->CallPluginFunction(function, rng.Next(), now, npc);
}
