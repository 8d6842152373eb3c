/*
 * Builds one Lua state per plugin folder, with reduced libraries, a memory cap and a run limit,
 * and runs the folder's scripts in it. A call from the server names its target as
 * "plugin::function"; the manager turns that into a plugin id and a function name, and
 * LuaPlugin::Call creates a context, turns the arguments into handles and runs the script function
 * inside a protected call. Afterwards the context's queued effects are committed or handed to the
 * caller. Threads each hold their own plugin set, so states are not shared; what they share is the
 * name registry, the memory limit, the record of file outcomes and the record of limits already
 * logged. The name registry has to be filled before the first set is built, because plugins take
 * their ids from it.
 */
#include "scripting/LuaPluginManager.h"

#include <lua.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>

#include "core/File.h"
#include "core/JobManager.h"
#include "core/Log.h"
#include "core/NameKey.h"
#include "core/Random.h"
#include "scripting/LuaCommon.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaGameFunctions.h"
#include "scripting/LuaPatterns.h"

namespace {

constexpr const char* kPluginFolder = LuaPluginManager::kPluginFolder;
constexpr const char* kOnInitialization = "OnInitialization";

// Filled before any plugin set is built and only read afterwards, so readers take no lock.
std::map<std::string, uint64_t>& PluginNames() {
    // Keys are stored after NameKey_t::Lower, so a lookup has to pass its name through the same
    // function.
    static std::map<std::string, uint64_t> names;
    return names;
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

// --- memory and the sandbox ----------------------------------------------------------------

struct LuaPluginMemory_t {
    std::string plugin; // the plugin's name, for the log
    size_t limit = 0;
    // Never above `limit`: CappedAllocate relies on that when it subtracts the two unsigned
    // numbers.
    size_t used = 0;
};

namespace {

// Copied into each state's LuaPluginMemory_t when the state is created, so a later change reaches
// new states only. Atomic because threads build their sets independently.
std::atomic<size_t> g_memoryLimit{LuaPlugin::kDefaultMemoryLimit};

// The allocator of every plugin state. Refusing an allocation makes Lua raise a memory error
// inside the protected call that asked for it (after one emergency collection), so a script
// that asks for gigabytes fails alone instead of the process.
void* CappedAllocate(void* ud, void* block, size_t oldSize, size_t newSize) {
    auto& memory = *static_cast<LuaPluginMemory_t*>(ud);
    if (!block)
        oldSize = 0; // then it names the kind of object, not a size
    // Lua frees a block by asking for size 0. With a null block oldSize was set to 0 above, so the
    // count stays unchanged.
    if (newSize == 0) {
        std::free(block);
        memory.used -= oldSize;
        return nullptr;
    }
    // Compares the growth with the room left instead of adding sizes, which could wrap on a huge
    // request. With limit 100 and used 90, growing a block from 16 to 32 needs 16 but only 10 are
    // left, so it is refused and the old block stays valid. Shrinking is not held back by the cap.
    if (newSize > oldSize && newSize - oldSize > memory.limit - memory.used)
        return nullptr;
    // When realloc fails, the old block still exists and still counts, so `used` changes only on
    // success.
    void* grown = std::realloc(block, newSize);
    if (grown)
        memory.used = memory.used - oldSize + newSize;
    return grown;
}

// Recognises a plugin state by its allocator function. The user data of a state with another
// allocator would be a different type, so the cast happens only after the comparison.
LuaPluginMemory_t* PluginMemory(lua_State* L) {
    void* ud = nullptr;
    return lua_getallocf(L, &ud) == CappedAllocate ? static_cast<LuaPluginMemory_t*>(ud) : nullptr;
}

// The limits a plugin's calls can reach; each is logged once per plugin and process.
enum class EPluginLimit { Memory, RunTime };

// One ERROR line per plugin, limit and process: the plugin's copies on every thread hit the
// same limit, and a handler that keeps reaching it (a client can call one as often as it sends
// a message) would otherwise write a line per call. False for a state without the plugin
// allocator.
bool LogPluginLimitOnce(lua_State* L, EPluginLimit limit, const std::string& where) {
    // Function statics, so one set serves the states of all threads. The lock covers only the
    // insertion; the log line is written after it is released.
    static std::mutex lock;
    static std::set<std::pair<EPluginLimit, std::string>> logged; // (limit, plugin name); under lock
    LuaPluginMemory_t* memory = PluginMemory(L);
    if (!memory)
        return false;
    {
        std::lock_guard guard(lock);
        // A repeat still returns true: the caller takes that as "dealt with" and does not write
        // its general error line either.
        if (!logged.insert({limit, memory->plugin}).second)
            return true;
    }
    if (limit == EPluginLimit::Memory) {
        // Shifting by 20 turns bytes into MiB: 67108864 >> 20 is 64.
        Log(LOGFILE_ERROR, LOG_ERROR, "Plugin \"" + memory->plugin + "\" reached its memory limit of " +
                                          std::to_string(memory->limit >> 20) + " MiB " + where +
                                          "; further memory errors of this plugin are not logged.");
    } else {
        // The limit is kept in ticks, 10000 to the millisecond, so 5000000 ticks are reported as
        // 500 ms.
        Log(LOGFILE_ERROR, LOG_ERROR, "Plugin \"" + memory->plugin + "\" was stopped after running " +
                                          std::to_string(LuaContext::GetRunLimit().ticks / 10000) + " ms " + where +
                                          "; further stops of this plugin's calls are not logged.");
    }
    return true;
}

// `load` with the mode forced to text: a binary chunk is never checked by Lua's loader, and a
// patched one crashes the process. The other arguments pass unchanged (an explicit nil
// environment stays explicit).
int LoadTextOnly(lua_State* L) {
    // Pads only up to the mode argument. `load(s)` becomes `load(s, nil, "t")`, while a call with
    // four arguments keeps its fourth. Padding to four would pass a nil environment the script
    // never gave, and the chunk would lose its globals.
    if (lua_gettop(L) < 3)
        lua_settop(L, 3);
    lua_pushliteral(L, "t");
    lua_replace(L, 3);
    // The original loader, kept as upvalue 1 by WrapLoader, goes below the arguments, where
    // lua_callk expects the function.
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    // The count leaves out the function's own slot. After the call the stack holds just the
    // results, so returning its height passes them all on, including the nil and message of a
    // failed load.
    lua_callk(L, lua_gettop(L) - 1, LUA_MULTRET, 0, nullptr);
    return lua_gettop(L);
}

// Moves the global function `name` into the upvalue of a LoadTextOnly closure and stores the
// closure under the same name. A name that this Lua does not define (`loadstring` is missing from
// newer versions) is left alone.
void WrapLoader(lua_State* L, const char* name) {
    lua_getglobal(L, name);
    if (lua_isfunction(L, -1)) {
        lua_pushcclosure(L, LoadTextOnly, 1);
        lua_setglobal(L, name);
    } else {
        lua_pop(L, 1);
    }
}

// `print` of a plugin: its arguments as `tostring` writes them, tab-separated, as one INFO line of
// the error log (a server has no console to print to). The text is built in the script's own
// memory, under its cap; the line is cut at LuaContext::kMaxErrorText bytes.
int PrintToLog(lua_State* L) {
    // Taken before the buffer is set up, because the buffer may put values of its own on the stack
    // above the arguments.
    const int n = lua_gettop(L);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (int i = 1; i <= n; ++i) {
        if (i > 1)
            luaL_addchar(&buffer, '\t');
        // Honours `__tostring`, so script code can run and raise an error here. The function
        // therefore holds no C++ object whose destructor such a jump would skip.
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&buffer);
    }
    luaL_pushresult(&buffer);
    size_t length = 0;
    // `text` points into the Lua string on top of the stack; leaving that string there until the
    // return keeps the pointer valid while the line is logged.
    const char* text = lua_tolstring(L, -1, &length);
    LuaPluginMemory_t* memory = PluginMemory(L);
    const std::string_view line(text, std::min(length, LuaContext::kMaxErrorText));
    Log(LOGFILE_ERROR, LOG_INFO, "Plugin \"", memory ? std::string_view(memory->plugin) : std::string_view("?"),
        "\" printed: ", line);
    return 0;
}

// `setmetatable` of a plugin refuses a metatable with a "__gc" field. Lua runs finalizers with
// the debug hooks switched off, so the run limit could never stop one, and it runs them at any
// allocation of any later call and when the state is closed (a thread's end, the shutdown).
// Only the field's presence at this call matters: Lua marks a table for finalization here or
// never. The debug library, the other way to set a metatable, is not offered.
int SetMetatableWithoutFinalizer(lua_State* L) {
    // Other types go straight to the original function, which does its own argument checks.
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        // A raw read, so an `__index` on the metatable's own metatable neither runs script code
        // nor supplies a value that is not in the table itself.
        lua_rawget(L, 2);
        // Only nil counts as absent. A field set to false is refused as well, since a placeholder
        // would already get the table marked and a real finalizer could be put in later.
        const bool finalizer = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (finalizer)
            return luaL_error(L, "plugins cannot set a __gc finalizer");
    }
    // Hands the unchanged arguments to the original `setmetatable`, held as upvalue 1, and returns
    // whatever it returns.
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_callk(L, lua_gettop(L) - 1, LUA_MULTRET, 0, nullptr);
    return lua_gettop(L);
}

// Runs protected, so that a memory limit too small for the libraries fails the state, not the
// process.
int OpenSandboxLibraries(lua_State* L) {
    // Plugins see no files, processes or modules: only these four libraries.
    static constexpr std::pair<const char*, lua_CFunction> kLibraries[] = {
        {"_G", luaopen_base}, {"table", luaopen_table}, {"string", luaopen_string}, {"math", luaopen_math}};
    // This has to come first: the steps below replace or remove entries that these libraries put
    // into the globals. luaL_requiref also leaves the library table on the stack, hence the pop.
    for (const auto& [libraryName, open] : kLibraries) {
        luaL_requiref(L, libraryName, open, 1);
        lua_pop(L, 1);
    }
    // Nor bytecode, which Lua runs unchecked.
    for (const char* name : {"dofile", "loadfile"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    WrapLoader(L, "load");
    WrapLoader(L, "loadstring");
    // The original is fetched before the global is overwritten and moves into the wrapper's
    // upvalue, from where SetMetatableWithoutFinalizer calls it.
    lua_getglobal(L, "setmetatable");
    lua_pushcclosure(L, SetMetatableWithoutFinalizer, 1);
    lua_setglobal(L, "setmetatable");
    lua_pushcfunction(L, PrintToLog);
    lua_setglobal(L, "print");
    lua_getglobal(L, "string");
    // Assigning nil removes `string.dump`, which would turn a function into bytecode.
    lua_pushnil(L);
    lua_setfield(L, -2, "dump");
    lua_pop(L, 1);
    InstallBoundedPatterns(L);
    return 0;
}

// The setup of a plugin's state: the same libraries as a LuaSandboxState, plus the functions that
// reach the game. It runs in one protected call, so an error in any step fails the whole setup.
int OpenSandbox(lua_State* L) {
    OpenSandboxLibraries(L);
    LuaCommon::RegisterFunctions(L);
    Lua::RegisterFunctions(L);
    return 0;
}

// Adds the cap only to memory errors, because Lua's own text for them does not say how much was
// allowed.
std::string FileErrorText(lua_State* L, int status) {
    std::string text = LuaContext::ErrorText(L);
    if (LuaPluginMemory_t* memory = PluginMemory(L); memory && status == LUA_ERRMEM)
        text += " (the plugin's memory limit is " + std::to_string(memory->limit >> 20) + " MiB)";
    return text;
}

// What the first run of each plugin file in this process gave. Every thread builds its own
// plugin set; only the first run of a file is logged and may take the run limit, later sets
// skip a file that failed.
enum class EFileOutcome { Running, Ran, Failed };

// Entries are added and changed but never erased, so a thread that waits on `decided` may keep its
// map iterator while others insert.
struct FileOutcomes {
    std::mutex lock;
    std::condition_variable decided;
    std::map<std::string, EFileOutcome> byPath; // under lock
};

FileOutcomes& Outcomes() {
    static FileOutcomes outcomes;
    return outcomes;
}

// Publishes the first run's outcome, Failed when the run is left by an exception.
class FirstRun {
public:
    explicit FirstRun(std::string path) : path_(std::move(path)) {}
    // Does nothing after an explicit Publish. Without this fallback an exception during the first
    // run would leave the entry at Running, and other threads loading the same file would wait
    // forever.
    ~FirstRun() { Publish(EFileOutcome::Failed); }
    FirstRun(const FirstRun&) = delete;
    FirstRun& operator=(const FirstRun&) = delete;
    void Publish(EFileOutcome outcome) {
        // The first published outcome stands; the destructor's later Failed is ignored.
        if (done_)
            return;
        done_ = true;
        FileOutcomes& outcomes = Outcomes();
        {
            std::lock_guard guard(outcomes.lock);
            outcomes.byPath[path_] = outcome;
        }
        // Sent after the lock is released, so that woken threads can take it at once. All are
        // woken because several may wait, each for a different path.
        outcomes.decided.notify_all();
    }

private:
    std::string path_;
    bool done_ = false;
};

} // namespace

// The counter is a heap object because Lua keeps its address as the allocator's user data until
// lua_close. If creation or setup fails, state_ stays null and RunFile returns false.
LuaSandboxState::LuaSandboxState(std::string owner) : memory_(std::make_unique<LuaPluginMemory_t>()) {
    memory_->plugin = std::move(owner);
    memory_->limit = LuaPlugin::GetMemoryLimit();
    state_ = lua_newstate(CappedAllocate, memory_.get());
    if (!state_)
        return;
    LuaContext::InstallRunLimit(state_);
    // Pushing a plain C function allocates nothing, so it cannot raise a memory error out here.
    // The real work happens inside the protected call, where an error comes back as a status.
    lua_pushcfunction(state_, OpenSandboxLibraries);
    if (int status = lua_pcallk(state_, 0, 0, 0, 0, nullptr); status != LUA_OK) {
        Log(LOGFILE_ERROR, LOG_ERROR, "The script state of " + memory_->plugin +
                                          " could not be set up: " + FileErrorText(state_, status));
        lua_close(state_);
        state_ = nullptr;
        return;
    }
    lua_checkstack(state_, 1024);
}

// Closing frees the remaining blocks through CappedAllocate, which still writes to memory_. That
// works because members are destroyed only after this body has run.
LuaSandboxState::~LuaSandboxState() {
    if (state_)
        lua_close(state_);
}

size_t LuaSandboxState::MemoryInUse() const { return memory_->used; }

// Runs one text chunk under the run limit, without the per-file record that LuaPlugin::LoadFile
// keeps. The error text is not logged: lua_settop drops it and the caller learns only that the run
// failed.
bool LuaSandboxState::RunFile(const std::string& path) {
    if (!state_)
        return false;
    const int top = lua_gettop(state_);
    LuaContext::RunLimitScope limit(state_);
    int status = luaL_loadfilex(state_, path.c_str(), "t");
    if (status == LUA_OK)
        status = lua_pcallk(state_, 0, 0, 0, 0, nullptr);
    lua_settop(state_, top);
    return status == LUA_OK;
}

void LuaPlugin::SetMemoryLimit(size_t bytes) { g_memoryLimit.store(bytes); }
size_t LuaPlugin::GetMemoryLimit() { return g_memoryLimit.load(); }
size_t LuaPlugin::MemoryInUse() const { return memory_ ? memory_->used : 0; }

bool LuaPlugin::DefinesFunction(const std::string& function) const {
    // The check makes sure of the one slot that lua_getglobal fills. Functions written in C count
    // too, so a built-in such as `print` is reported as defined.
    if (state == nullptr || !lua_checkstack(state, 1))
        return false;
    lua_getglobal(state, function.c_str());
    const bool defined = lua_isfunction(state, -1);
    lua_pop(state, 1);
    return defined;
}

// --- calls into scripts --------------------------------------------------------------------

namespace {

// What the protected part of a call needs: it runs inside lua_pcall, so it holds no C++ object
// that a script error (a longjmp) would skip.
struct GlobalCall_t {
    const std::string* name;
    std::span<const LuaArgument_t> arguments;
    int results;
    // Set just before the function is called. A missing function also ends with LUA_OK, and this
    // flag is what tells the two apart.
    bool found = false;
};

// Pushes exactly one value for every kind, so the number of arguments on the stack equals the size
// of the span.
void PushArgument(lua_State* L, const LuaArgument_t& a) {
    switch (a.kind) {
    case LuaArgument_t::EKind::Handle:
        // Handle 0 stands for "no object" and arrives in the script as nil.
        if (a.handle == 0)
            lua_pushnil(L);
        else
            lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(a.handle)));
        break;
    case LuaArgument_t::EKind::Number: lua_pushnumber(L, a.number); break;
    // Pushed with its length, so zero bytes inside the text survive.
    case LuaArgument_t::EKind::Text: lua_pushlstring(L, a.text.data(), a.text.size()); break;
    case LuaArgument_t::EKind::NumberList: LuaContext::PushUInt32Array(L, a.numbers); break;
    case LuaArgument_t::EKind::HandleList:
        lua_createtable(L, int(a.handles.size()), 0);
        for (size_t i = 0; i < a.handles.size(); ++i) {
            // Unlike a single handle, a 0 in a list stays a light userdata with a null pointer and
            // does not become nil. The list therefore has no holes and keeps its length;
            // handles[0] is element 1 in Lua.
            lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(a.handles[i])));
            lua_rawseti(L, -2, lua_Integer(i + 1));
        }
        break;
    }
}

// The lookup of the global runs protected too: a metatable on the globals whose __index raises
// an error must fail this call, not the server.
int RunGlobal(lua_State* L) {
    // The pointer is read before the stack is cleared. It refers to the caller's frame, which
    // outlives the protected call.
    auto& call = *static_cast<GlobalCall_t*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    lua_pushglobaltable(L);
    lua_pushlstring(L, call.name->data(), call.name->size());
    lua_gettable(L, 1);
    // Returning no values is not an error: lua_pcallk fills the requested results with nil, and
    // CallGlobalFunction removes them.
    if (!lua_isfunction(L, -1))
        return 0;
    call.found = true;
    // Raises a script error when there is no room, before the first argument is pushed.
    luaL_checkstack(L, int(call.arguments.size()) + LUA_MINSTACK, "too many arguments");
    for (const LuaArgument_t& a : call.arguments)
        PushArgument(L, a);
    lua_callk(L, int(call.arguments.size()), call.results, 0, nullptr);
    // `results` has to be a fixed count. LUA_MULTRET is -1 and would be returned here as a number
    // of values.
    return call.results;
}

} // namespace

// On true the function's `results` values lie on top of the stack, and the caller has to read and
// remove them. A missing function gives false without a log line, which lets callers offer
// optional handlers.
bool Lua::CallGlobalFunction(lua_State* L, LuaContext& context, const std::string& name, int results,
                             std::span<const LuaArgument_t> arguments) {
    LuaContext::CurrentScope current(context);
    LuaContext::RunLimitScope limit(L);
    GlobalCall_t call{&name, arguments, results};
    // Neither push allocates. The function name needs a Lua string, so RunGlobal creates it inside
    // the protected call.
    lua_pushcfunction(L, RunGlobal);
    lua_pushlightuserdata(L, &call);
    int status = lua_pcallk(L, 1, results, 0, 0, nullptr);
    if (status == LUA_OK) {
        if (call.found)
            return true;
        // With results 1, for example, a missing function has left one nil here.
        lua_pop(L, results);
        return false;
    }
    const std::string where = "calling function \"" + name + "\"";
    // A limit error writes its special line once per plugin and is then dropped silently. For a
    // state without the plugin allocator LogPluginLimitOnce returns false, and the error goes to
    // LogCallError like any other.
    if ((status == LUA_ERRMEM && LogPluginLimitOnce(L, EPluginLimit::Memory, where)) ||
        (limit.Stopped() && LogPluginLimitOnce(L, EPluginLimit::RunTime, where))) {
        lua_pop(L, 1);
        return false;
    }
    LuaContext::LogCallError(L, name);
    return false;
}

// Accepts only the boolean true. A script that returns 1 or "yes", both true in a Lua condition,
// gets false.
bool ReadLuaFlag(lua_State* L, int index) { return lua_type(L, index) == LUA_TBOOLEAN && lua_toboolean(L, index); }

// Numeric strings convert as usual in Lua, so "12" gives 12. Anything else gives 0, which looks
// the same as a returned 0.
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

// If setup fails, the plugin object remains with a null state: it still counts its files, but its
// calls return false. The null also keeps the base destructor from closing the state twice.
LuaPlugin::LuaPlugin(std::string n, uint64_t id) : LuaPluginBase(std::move(n), id) {
    memory_ = std::make_unique<LuaPluginMemory_t>();
    memory_->plugin = name;
    memory_->limit = GetMemoryLimit();
    state = lua_newstate(CappedAllocate, memory_.get());
    if (!state)
        return;
    LuaContext::InstallRunLimit(state);
    lua_pushcfunction(state, OpenSandbox);
    if (int status = lua_pcallk(state, 0, 0, 0, 0, nullptr); status != LUA_OK) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR,
            "Plugin \"" + name + "\" could not be set up: " + FileErrorText(state, status));
        lua_close(state);
        state = nullptr;
        return;
    }
    lua_checkstack(state, 1024);
}

// Loads files in the order FileList_t gives them, all into the same state, so a file sees the
// globals of those loaded before it. Nested folders count as part of the plugin.
void LuaPlugin::LoadFolder(const std::string& folder, int depth) {
    constexpr int kMaxFolderDepth = 16;
    for (const FileList_t::FileDesc_t& entry : FileList_t(folder).files) {
        if (entry.name == "." || entry.name == "..")
            continue;
        std::string path = folder + "/" + entry.name;
        if (entry.isDirectory) {
            // Keeps a directory link that points back up from recursing without end. Files in a
            // folder at depth 16 are still loaded; its subfolders are skipped without a message.
            if (depth < kMaxFolderDepth)
                LoadFolder(path, depth + 1);
        } else {
            LoadFile(path);
        }
    }
}

void LuaPlugin::LoadFile(const std::string& path) {
    // The length test has to come first: for a two-character path, size() - 4 would wrap and
    // compare would throw. The comparison is case-sensitive, so "A.LUA" is not loaded.
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".lua") != 0)
        return;
    // Counted before the state is tested, so a plugin whose state failed still has files and is
    // kept in its set.
    ++fileCount;
    if (!state)
        return;
    FileOutcomes& outcomes = Outcomes();
    // Holds a value only in the thread that runs this file first in the process.
    std::optional<FirstRun> firstRun;
    {
        std::unique_lock guard(outcomes.lock);
        // Insertion and test happen in one step under the lock, so exactly one thread gets `first`
        // for a path.
        const auto [entry, first] = outcomes.byPath.try_emplace(path, EFileOutcome::Running);
        if (!first) {
            const auto decided = entry;
            // Waiting releases the lock, and the first thread needs it to publish. After Ran this
            // thread goes on and runs the file in its own state; after Failed it skips the file.
            outcomes.decided.wait(guard, [&decided] { return decided->second != EFileOutcome::Running; });
            if (entry->second == EFileOutcome::Failed)
                return;
        }
        if (first)
            firstRun.emplace(path);
    }
    // Opened after the wait, so that the scope covers only this thread's own loading and running.
    LuaContext::RunLimitScope limit(state);
    int status = luaL_loadfilex(state, path.c_str(), "t");
    if (status == LUA_OK)
        status = lua_pcallk(state, 0, LUA_MULTRET, 0, 0, nullptr);
    if (status != LUA_OK) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Error in file \"" + path + "\": " + FileErrorText(state, status));
        lua_pop(state, 1);
    }
    lua_settop(state, 0); // what the chunk returned is not kept
    // A later set's run has no FirstRun, so its result never changes the recorded outcome.
    if (firstRun)
        firstRun->Publish(status == LUA_OK ? EFileOutcome::Ran : EFileOutcome::Failed);
}

// Runs the optional "OnInitialization" global. A plugin without that function is passed over
// silently.
void LuaPlugin::CallOnInitialization(LuaPlugin& plugin) {
    if (!plugin.state)
        return;
    TIME now = TIME::Now();
    LuaContext context(ClockSeed(), now, plugin.pluginId);
    // Never committed: what the initialisation queued is dropped and its locks released.
    Lua::CallGlobalFunction(plugin.state, context, kOnInitialization, 0);
}

// Common path of the plugin call overloads: `prepare` turns objects into handles of this call's
// context, the function runs, and `read` takes its results from the stack. Returns whether the
// function existed and ended without an error; what it answered reaches the caller only through
// `read`.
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
    // The results exist only until the lua_settop below, so they have to be read here, and only
    // after a successful run.
    if (ran && read)
        read(state);
    lua_settop(state, top);
    // Handing over leaves the after-actions to the caller and commits nothing here. Otherwise the
    // commit comes first and the after-actions follow. Neither branch looks at `ran`, so what a
    // script queued before an error takes the same way.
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

// False covers several cases alike: no such function, an error in it, or an answer other than the
// boolean true.
bool LuaPlugin::AskPluginFunction(const std::string& function, uint64_t seed, TIME callTime,
                                  const SharedPointer<NetworkPeer>& character) {
    bool agreed = false;
    const bool ran = Call(
        function, seed, callTime, 1,
        [&](LuaContext& context) {
            return std::vector<LuaArgument_t>{LuaArgument_t::Handle(context.AddCharacterObject(character))};
        },
        [&](lua_State* L) { agreed = ReadLuaFlag(L, -1); });
    return ran && agreed;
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

bool LuaPlugin::CallPluginFunction(const std::string& function, uint64_t seed, TIME callTime,
                                   const SharedPointer<LuaContext::Object_t>& character,
                                   const SharedPointer<Lua::EncounterObject>& encounter,
                                   const std::vector<SharedPointer<LuaContext::Object_t>>& characters,
                                   const SharedPointer<LuaContext::Object_t>& terrain,
                                   std::vector<std::function<void()>>& pending) {
    // Filled by the prepare step and alive until Call returns.
    std::vector<uint64_t> handles;
    return Call(
        function, seed, callTime, 0,
        [&](LuaContext& context) {
            // A null entry becomes 0 instead of being left out, so {a, null, b} gives three
            // elements and positions still match `characters`.
            for (const auto& c : characters) handles.push_back(c ? context.AddObject(c) : 0);
            return std::vector<LuaArgument_t>{
                LuaArgument_t::Handle(character ? context.AddObject(character) : 0),
                LuaArgument_t::Handle(encounter ? context.AddObject(encounter) : 0), LuaArgument_t::HandleList(handles),
                LuaArgument_t::Handle(terrain ? context.AddObject(terrain) : 0)};
        },
        {}, EAfterCall::HandOver, &pending);
}

bool LuaPlugin::AskPluginFunction(const std::string& function, uint64_t seed, TIME callTime,
                                  const SharedPointer<LuaContext::Object_t>& character,
                                  const SharedPointer<Lua::EncounterObject>& encounter,
                                  const std::vector<SharedPointer<LuaContext::Object_t>>& characters,
                                  const std::vector<SharedPointer<LuaContext::Object_t>>& roster,
                                  std::vector<std::function<void()>>& pending) {
    std::vector<uint64_t> all, npcs;
    bool yes = false;
    const bool ran = Call(
        function, seed, callTime, 1,
        [&](LuaContext& context) {
            for (const auto& c : characters) all.push_back(c ? context.AddObject(c) : 0);
            for (const auto& n : roster) npcs.push_back(n ? context.AddObject(n) : 0);
            return std::vector<LuaArgument_t>{
                LuaArgument_t::Handle(character ? context.AddObject(character) : 0),
                LuaArgument_t::Handle(encounter ? context.AddObject(encounter) : 0), LuaArgument_t::HandleList(all),
                LuaArgument_t::HandleList(npcs)};
        },
        [&](lua_State* L) { yes = ReadLuaFlag(L, -1); }, EAfterCall::HandOver, &pending);
    return ran && yes;
}

// Returns the script's own answer, not merely whether it ran: a function that runs but returns
// nothing gives false here, unlike in the other CallPluginFunction overloads.
bool LuaPlugin::CallPluginFunction(const std::string& function, uint64_t seed, TIME callTime,
                                   const SharedPointer<Lua::EncounterObject>& encounter,
                                   std::vector<std::function<void()>>& pending) {
    bool completed = false;
    const bool ran = Call(
        function, seed, callTime, 1,
        [&](LuaContext& context) {
            return std::vector<LuaArgument_t>{LuaArgument_t::Handle(encounter ? context.AddObject(encounter) : 0)};
        },
        [&](lua_State* L) { completed = ReadLuaFlag(L, -1); }, EAfterCall::HandOver, &pending);
    return ran && completed;
}

bool LuaPlugin::CallObjectFunction(const std::string& function, uint64_t seed, TIME callTime,
                                   const SharedPointer<LuaContext::Object_t>& object, double number) {
    return Call(
        function, seed, callTime, 0,
        [&](LuaContext& context) {
            return std::vector<LuaArgument_t>{LuaArgument_t::Handle(object ? context.AddObject(object) : 0),
                                              LuaArgument_t::Number(number)};
        },
        {}, EAfterCall::Commit, nullptr);
}

// --- plugin sets ---------------------------------------------------------------------------

LuaPluginManagerBase::LuaPluginManagerBase() : LuaPluginManagerBase(kPluginFolder) {}

// Names must be registered before this runs. An unregistered name gets id 0, and since a set keeps
// one plugin per id, only the first of several such folders would stay.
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

// Null when the set has no such plugin. The set keeps ownership, so the pointer is good only as
// long as the set.
LuaPlugin* LuaPluginManagerBase::FindPlugin(uint64_t id) const {
    auto found = plugins_.find(id);
    return found == plugins_.end() ? nullptr : found->second.get();
}

uint64_t LuaPluginManager::GetPluginID(const std::string& name) {
    const auto& names = PluginNames();
    if (names.empty())
        return 0;
    auto found = names.find(NameKey_t::Lower(name));
    return found == names.end() ? 0 : found->second;
}

std::string LuaPluginManager::GetPluginName(uint64_t id) {
    // Only the upper 32 bits identify the plugin, so 0x200000005 finds the one registered as
    // 0x200000000. The name comes back in its lowered form, and an unknown id gives an empty
    // string.
    for (const auto& [name, registered] : PluginNames())
        if (registered >> 32 == id >> 32)
            return name;
    return {};
}

// Replaces the whole registry. Of two names that differ only in case, the later one in the map's
// order wins.
void LuaPluginManager::SetPluginNames(const std::map<std::string, uint64_t>& names) {
    auto& registry = PluginNames();
    registry.clear();
    for (const auto& [name, id] : names)
        registry[NameKey_t::Lower(name)] = id;
}

void LuaPluginManager::RegisterPluginFolders(const std::string& folder) {
    // Names that are already registered stay, so a second call, or one after SetPluginNames,
    // changes nothing.
    if (!PluginNames().empty())
        return;
    std::map<std::string, uint64_t> names;
    uint64_t index = 0;
    // The index goes into the upper 32 bits: the third folder gets 2 << 32, or 0x200000000. Ids
    // thus follow the listing order. For names that differ only in case the first keeps its id,
    // though the index still advances for the second.
    for (const FileList_t::FileDesc_t& entry : FileList_t(folder.empty() ? kPluginFolder : folder).files)
        if (IsSubfolder(entry))
            names.try_emplace(NameKey_t::Lower(entry.name), index++ << 32);
    SetPluginNames(names);
}

// Splits at the first "::". "Quests::Start" gives the id of "Quests" and "Start"; "Start" alone
// gives `defaultId`; "a::b::c" gives plugin "a" and function "b::c".
std::pair<uint64_t, std::string> LuaPluginManager::ParseFunctionName(const std::string& reference,
                                                                      uint64_t defaultId) {
    size_t separator = reference.find("::");
    if (separator == std::string::npos)
        return {defaultId, reference};
    return {GetPluginID(reference.substr(0, separator)), reference.substr(separator + 2)};
}

// The first call on a thread builds the whole set, which runs the plugins' scripts there; later
// calls return the same set. No lock is needed because the slot belongs to the thread's own
// memory.
LuaPluginManager& LuaPluginManager::ForThisThread() {
    QueueThreadMemory_t& memory = GetQueueThreadMemory();
    if (!memory.pluginManager)
        memory.pluginManager =
            ForeignSlot<LuaPluginManager>(new LuaPluginManager(), [](LuaPluginManager* p) { delete p; });
    return *memory.pluginManager;
}

// False does not tell an unknown plugin from a missing or failed function.
bool LuaPluginManager::CallPluginFunction(const std::string& reference, uint64_t defaultId, uint64_t seed,
                                          TIME callTime, const SharedPointer<NetworkPeer>& character) {
    auto [id, function] = ParseFunctionName(reference, defaultId);
    LuaPlugin* plugin = FindPlugin(id);
    return plugin && plugin->CallPluginFunction(function, seed, callTime, character);
}

bool LuaPluginManager::AskPluginFunction(const std::string& reference, uint64_t defaultId, uint64_t seed,
                                         TIME callTime, const SharedPointer<NetworkPeer>& character) {
    auto [id, function] = ParseFunctionName(reference, defaultId);
    LuaPlugin* plugin = FindPlugin(id);
    return plugin && plugin->AskPluginFunction(function, seed, callTime, character);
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

bool LuaPluginManager::CallObjectFunction(const std::string& reference, uint64_t defaultId, uint64_t seed,
                                          TIME callTime, const SharedPointer<LuaContext::Object_t>& object,
                                          double number) {
    auto [id, function] = ParseFunctionName(reference, defaultId);
    LuaPlugin* plugin = FindPlugin(id);
    return plugin && plugin->CallObjectFunction(function, seed, callTime, object, number);
}

// Reaches the plugins of the set it is called on, not those of other threads. They share one call
// time, but each gets its own seed from a single generator. Results are ignored, so a plugin
// without the function is simply passed over.
void LuaPluginManager::Broadcast(const std::string& function, const SharedPointer<NetworkPeer>& npc) {
    TIME now = TIME::Now();
    XOrShift_RNG_64 rng;
    for (auto& [id, plugin] : Plugins())
        plugin->CallPluginFunction(function, rng.Next(), now, npc);
}
