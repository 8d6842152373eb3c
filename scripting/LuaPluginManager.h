#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "scripting/LuaContext.h"

struct lua_State;
class LuaContext;
class LuaVariable;
class NetworkPeer;

/// One argument of a call into a script, as the script receives it.
struct LuaArgument_t {
    enum class EKind { Handle, Number, Text, NumberList, HandleList };
    EKind kind = EKind::Handle;
    uint64_t handle = 0; // an object handle of the call's context; 0 reaches the script as nil
    double number = 0;
    std::string_view text;
    std::span<const uint32_t> numbers;
    std::span<const uint64_t> handles; // a table of object handles, 1..n

    static LuaArgument_t Handle(uint64_t h) { return {EKind::Handle, h, 0, {}, {}, {}}; }
    static LuaArgument_t Number(double x) { return {EKind::Number, 0, x, {}, {}, {}}; }
    static LuaArgument_t Text(std::string_view t) { return {EKind::Text, 0, 0, t, {}, {}}; }
    static LuaArgument_t NumberList(std::span<const uint32_t> n) { return {EKind::NumberList, 0, 0, {}, n, {}}; }
    static LuaArgument_t HandleList(std::span<const uint64_t> h) { return {EKind::HandleList, 0, 0, {}, {}, h}; }
};

namespace Lua {

class EncounterObject;

/// Runs the global `name` of `state` with the arguments, `context` being the thread's current
/// script context meanwhile. True when the global was a function and ran without error; the
/// `results` values are then on the stack. A script error is logged to the error log.
bool CallGlobalFunction(lua_State* state, LuaContext& context, const std::string& name, int results,
                        std::span<const LuaArgument_t> arguments = {});

} // namespace Lua

/// What a script result reads as: a flag is true only for the boolean true; a number is the
/// value when it is a number or a numeric text, else 0.
bool ReadLuaFlag(lua_State* state, int index);
double ReadLuaNumber(lua_State* state, int index);

/// What one plugin's interpreter state holds and may hold: the allocator's record.
struct LuaPluginMemory_t;

/// An interpreter state set up as a plugin's is, for scripts that are no plugin (the scripts
/// of terrain objects): the allocator capped at LuaPlugin::GetMemoryLimit, the run limit, the
/// base, table, string and math libraries with text-only `load` and without `dofile`,
/// `loadfile` and `string.dump`, and 1024 stack slots; no game functions. Used by one thread
/// at a time.
class LuaSandboxState {
public:
    /// `owner` names the state in the error log. When the state cannot be set up (the limit is
    /// too small) Get() is null and the error is logged.
    explicit LuaSandboxState(std::string owner);
    /// Closes the state.
    ~LuaSandboxState();
    LuaSandboxState(const LuaSandboxState&) = delete;
    LuaSandboxState& operator=(const LuaSandboxState&) = delete;

    lua_State* Get() const { return state_; }
    /// Bytes the state holds now.
    size_t MemoryInUse() const;
    /// Loads the file as source text and runs it once, protected and under the run limit. False
    /// when it does not load or fails; the error is popped, not logged.
    bool RunFile(const std::string& path);

private:
    std::unique_ptr<LuaPluginMemory_t> memory_; // outlives state_
    lua_State* state_ = nullptr;
};

/// One script plugin: a folder of "plugins/server" whose scripts ran in an interpreter state of
/// its own. Owned by its plugin set; used only by the thread that owns the set.
class LuaPluginBase {
public:
    LuaPluginBase(std::string name, uint64_t id);
    /// Closes the interpreter state.
    virtual ~LuaPluginBase();
    LuaPluginBase(const LuaPluginBase&) = delete;
    LuaPluginBase& operator=(const LuaPluginBase&) = delete;

    int32_t fileCount = 0;     // script files tried at load time, failed ones included
    const std::string name;    // the folder's name as listed
    const uint64_t pluginId;   // LuaPluginManager::GetPluginID of the name
    lua_State* state = nullptr; // owned

protected:
    std::unique_ptr<LuaPluginMemory_t> memory_; // the allocator's record; outlives `state`
};

class LuaPlugin final : public LuaPluginBase {
public:
    /// A plugin with a fresh interpreter state whose memory is capped at the memory limit: the
    /// base, table, string and math libraries, 1024 stack slots reserved, the generic and the
    /// game script functions registered. Only source text runs: `load` takes text alone,
    /// `string.dump`, `dofile` and `loadfile` do not exist. When the state cannot be set up
    /// (the limit is too small) `state` stays null and the error goes to the initialization log.
    LuaPlugin(std::string name, uint64_t id);

    /// The memory each plugin state may hold (bytes; 64 MiB unless set), read when a state is
    /// made. An allocation beyond it fails as a script memory error of the running call, which
    /// logs once per plugin and process at ERROR in the error log.
    static void SetMemoryLimit(size_t bytes);
    static size_t GetMemoryLimit();
    static constexpr size_t kDefaultMemoryLimit = size_t(64) << 20;
    /// Bytes the state holds now.
    size_t MemoryInUse() const;
    /// Whether the plugin's scripts left a global function of this name; false without a state.
    bool DefinesFunction(const std::string& function) const;

    /// Runs every script file below `folder`, entries in listing order, folders walked recursively.
    /// Loads every ".lua" file below `folder`. Sub-folders deeper than a fixed limit are passed
    /// over, so a symbolic link that points back up the tree ends instead of recursing forever.
    void LoadFolder(const std::string& folder, int depth = 0);
    /// Runs one script file (text only) when its path ends in ".lua". A file that fails to load
    /// or run logs "Error in file "path": text" to the initialization log; it counts either way.
    /// The first run of a path in this process decides for every plugin set: a later set skips
    /// a file whose first run failed (or ran out of time or memory) and waits while the first
    /// run of a path is still going on, so a bad file is logged once and delays the start once.
    void LoadFile(const std::string& path);

    /// Runs the plugin's global "OnInitialization" once in a context that is never committed.
    static void CallOnInitialization(LuaPlugin& plugin);

    /// What a call leaves behind once the script has returned: commit the context and run the
    /// after-actions, or hand the after-actions, unrun, to the caller's pending list.
    enum class EAfterCall { Commit, HandOver };

    /// The common course of every call: a context with the seed, the call time and this plugin
    /// as owner; `prepare` registers held objects and wraps the arguments; the global runs with
    /// `results` results, which `read` takes (only after a successful call); then the context is
    /// committed or handed over. True when the function existed and ran without error.
    bool Call(const std::string& function, uint64_t seed, TIME callTime, int results,
              const std::function<std::vector<LuaArgument_t>(LuaContext&)>& prepare,
              const std::function<void(lua_State*)>& read = {}, EAfterCall after = EAfterCall::Commit,
              std::vector<std::function<void()>>* pending = nullptr);

    /// "ReceiveNetworkPacket": the character, the message text and the variable. True when it ran.
    bool CallPluginFunction(const std::string& function, uint64_t seed, TIME callTime,
                            const SharedPointer<NetworkPeer>& character, const std::string& text,
                            const SharedPointer<LuaVariable>& value);
    /// The end of a model interaction and the NPC broadcasts: one character. True when it ran.
    bool CallPluginFunction(const std::string& function, uint64_t seed, TIME callTime,
                            const SharedPointer<NetworkPeer>& character);
    /// The start of a model interaction: one character, and the script's yes or no: false when
    /// the function is missing, fails or returns no true.
    bool AskPluginFunction(const std::string& function, uint64_t seed, TIME callTime,
                           const SharedPointer<NetworkPeer>& character);
    /// NPC dialog options: the character and the other character (wrapped by its caller, see
    /// Lua::CharacterObject). True when it ran.
    bool CallPluginFunction(const std::string& function, uint64_t seed, TIME callTime,
                            const SharedPointer<NetworkPeer>& character,
                            const SharedPointer<LuaContext::Object_t>& other);
    /// Timed script actions: no arguments. True when it ran without error.
    bool CallPluginFunction(const std::string& function, uint64_t seed, TIME callTime);
    /// A scenario's "Server" handler: an object and a number. True when it ran without error.
    bool CallObjectFunction(const std::string& function, uint64_t seed, TIME callTime,
                            const SharedPointer<LuaContext::Object_t>& object, double number);
    /// Dungeon encounters, one character: the character, the encounter, the table of all the
    /// encounter's characters and the terrain. The actions the script queues are handed, unrun,
    /// to `pending`. True when it ran.
    bool CallPluginFunction(const std::string& function, uint64_t seed, TIME callTime,
                            const SharedPointer<LuaContext::Object_t>& character,
                            const SharedPointer<Lua::EncounterObject>& encounter,
                            const std::vector<SharedPointer<LuaContext::Object_t>>& characters,
                            const SharedPointer<LuaContext::Object_t>& terrain,
                            std::vector<std::function<void()>>& pending);
    /// Dungeon encounters, a question about one character: the character, the encounter, the
    /// table of the encounter's characters and the table of its roster NPCs. The queued actions
    /// are handed to `pending`. The script's flag result: false when the function is missing,
    /// fails or returns no true.
    bool AskPluginFunction(const std::string& function, uint64_t seed, TIME callTime,
                           const SharedPointer<LuaContext::Object_t>& character,
                           const SharedPointer<Lua::EncounterObject>& encounter,
                           const std::vector<SharedPointer<LuaContext::Object_t>>& characters,
                           const std::vector<SharedPointer<LuaContext::Object_t>>& roster,
                           std::vector<std::function<void()>>& pending);
    /// Dungeon encounters, the encounter alone; the queued actions are handed to `pending`. The
    /// script's flag result: false when the function is missing, fails or returns no true.
    bool CallPluginFunction(const std::string& function, uint64_t seed, TIME callTime,
                            const SharedPointer<Lua::EncounterObject>& encounter,
                            std::vector<std::function<void()>>& pending);
};

/// The script plugins of one thread, by id. Destroying the set destroys every plugin.
class LuaPluginManagerBase {
public:
    /// Builds a plugin from each folder under "plugins/server". Never fails: a missing or
    /// unreadable folder gives an empty set.
    LuaPluginManagerBase();
    /// The same from another folder.
    explicit LuaPluginManagerBase(const std::string& folder);
    virtual ~LuaPluginManagerBase();

    /// The plugin with exactly this id, or null.
    LuaPlugin* FindPlugin(uint64_t id) const;
    /// The plugins in ascending id order.
    std::map<uint64_t, std::unique_ptr<LuaPlugin>>& Plugins() { return plugins_; }

private:
    std::map<uint64_t, std::unique_ptr<LuaPlugin>> plugins_;
};

/// The plugin set a thread keeps in its QueueThreadMemory_t.
class LuaPluginManager final : public LuaPluginManagerBase {
public:
    using LuaPluginManagerBase::LuaPluginManagerBase;

    /// Where the plugin folders are, from the working folder.
    static constexpr const char* kPluginFolder = "plugins/server";

    /// The id under which a plugin of this name (compared in lower case) is known; 0 when none is.
    static uint64_t GetPluginID(const std::string& name);
    /// The registered (lower-cased) name of the plugin whose id has the upper 32 bits of `id`;
    /// empty when the registry holds none.
    static std::string GetPluginName(uint64_t id);
    /// Replaces the plugin-name registry (lower-cased name -> id). Only before plugin sets are
    /// built and script calls run; read-only afterwards.
    static void SetPluginNames(const std::map<std::string, uint64_t>& names);
    /// Fills an empty plugin-name registry from the plugin folders below `folder` ("plugins/server"
    /// unless given), in listing order: the i-th folder (from 0) is known as i << 32, so that the
    /// high 32 bits of a definition id name it and every folder is kept. Start-up only, before
    /// plugin sets are built; a registry already filled is left as it is.
    static void RegisterPluginFolders(const std::string& folder = {});
    /// A handler reference ("plugin::function", or a function name alone for `defaultId`) as
    /// (plugin id, function name).
    static std::pair<uint64_t, std::string> ParseFunctionName(const std::string& reference, uint64_t defaultId);

    /// The calling thread's plugin set.
    static LuaPluginManager& ForThisThread();

    /// Resolves `reference` in this set and calls it with one character. True when it ran.
    bool CallPluginFunction(const std::string& reference, uint64_t defaultId, uint64_t seed, TIME callTime,
                            const SharedPointer<NetworkPeer>& character);
    /// Resolves `reference` in this set and asks it with one character (LuaPlugin::AskPluginFunction):
    /// false also when the plugin is not in the set.
    bool AskPluginFunction(const std::string& reference, uint64_t defaultId, uint64_t seed, TIME callTime,
                           const SharedPointer<NetworkPeer>& character);
    /// Resolves `reference` and calls it with two characters. True when it ran.
    bool CallPluginFunction(const std::string& reference, uint64_t defaultId, uint64_t seed, TIME callTime,
                            const SharedPointer<NetworkPeer>& character,
                            const SharedPointer<LuaContext::Object_t>& other);
    /// Resolves `reference` and calls it without arguments. True when it ran without error.
    bool CallPluginFunction(const std::string& reference, uint64_t defaultId, uint64_t seed, TIME callTime);
    /// Resolves `reference` and calls it with an object and a number (LuaPlugin::CallObjectFunction);
    /// false when the plugin is not in the set.
    bool CallObjectFunction(const std::string& reference, uint64_t defaultId, uint64_t seed, TIME callTime,
                            const SharedPointer<LuaContext::Object_t>& object, double number);
    /// Runs `function` with the NPC in every plugin, in ascending id order, each with the next
    /// draw of one clock-seeded generator; plugins without the function are skipped.
    void Broadcast(const std::string& function, const SharedPointer<NetworkPeer>& npc);
};
