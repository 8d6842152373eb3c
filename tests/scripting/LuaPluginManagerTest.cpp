#include "scripting/LuaPluginManager.h"

#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "net/NetworkPeer.h"
#include "scripting/LuaVariable.h"
#include "tests/scripting/LuaTestSupport.h"

namespace {

// A "plugins/server" folder built per test.
class PluginFolder : public ::testing::Test {
protected:
    void SetUp() override { LogFolder(); }
    void TearDown() override { LuaPluginManager::SetPluginNames({}); }

    void Put(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(root.Path(path)).parent_path());
        root.Put(path, text);
    }
    std::string Root() const { return root.Dir().string(); }
    // What the scripts of a plugin left in their global "trail".
    static std::string Trail(LuaPlugin& plugin) {
        lua_getglobal(plugin.state, "trail");
        std::string trail = lua_tostring(plugin.state, -1) ? lua_tostring(plugin.state, -1) : "";
        lua_pop(plugin.state, 1);
        return trail;
    }

    TempFolder root;
};

TEST_F(PluginFolder, MissingFolderGivesAnEmptySet) {
    LuaPluginManager set(Root() + "/absent");
    EXPECT_TRUE(set.Plugins().empty());
    EXPECT_FALSE(set.CallPluginFunction("Anything", 0, 1, TIME(0)));
}

TEST_F(PluginFolder, LoadsScriptFilesInListingOrderAndOnlyLuaFiles) {
    Put("beta/a.lua", "trail = (trail or '') .. 'a '");
    Put("beta/sub/deep/b.lua", "trail = (trail or '') .. 'deep '");
    Put("beta/c.lua", "trail = (trail or '') .. 'c '");
    Put("beta/Main.LUA", "trail = (trail or '') .. 'upper '");
    Put("beta/.lua", "trail = (trail or '') .. 'dot '");
    Put("beta/notes.txt", "not a script");
    Put("alpha/readme.txt", "only text");
    Put("loose.lua", "trail = 'loose'");
    LuaPluginManager set(Root());
    ASSERT_EQ(set.Plugins().size(), 1u) << "alpha holds no script, so beta is kept";
    LuaPlugin* beta = set.FindPlugin(0);
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta->name, "beta");
    EXPECT_EQ(beta->fileCount, 4);
    // Folders first, then files, each in byte order.
    EXPECT_EQ(Trail(*beta), "deep dot a c ");
}

// A link back up the plugin's own tree must not make start-up recurse until the stack runs out.
TEST_F(PluginFolder, AFolderLinkingBackUpTheTreeEndsTheWalk) {
    Put("beta/a.lua", "trail = (trail or '') .. 'a '");
    std::filesystem::create_directory_symlink(".", root.Path("beta/loop"));
    LuaPluginManager set(Root());
    LuaPlugin* beta = set.FindPlugin(0);
    ASSERT_NE(beta, nullptr);
    EXPECT_GE(beta->fileCount, 1);
    EXPECT_LE(beta->fileCount, 17) << "one file per folder level, up to the depth limit";
}

TEST_F(PluginFolder, UnregisteredNamesShareIdZeroAndOnlyTheFirstStays) {
    Put("alpha/main.lua", "trail = 'alpha'");
    Put("beta/main.lua", "trail = 'beta'");
    {
        LuaPluginManager set(Root());
        ASSERT_EQ(set.Plugins().size(), 1u);
        EXPECT_EQ(set.FindPlugin(0)->name, "alpha");
    }
    LuaPluginManager::SetPluginNames({{"Alpha", uint64_t(1) << 32}, {"BETA", uint64_t(2) << 32}});
    LuaPluginManager set(Root());
    ASSERT_EQ(set.Plugins().size(), 2u);
    EXPECT_EQ(set.FindPlugin(uint64_t(2) << 32)->name, "beta");
    EXPECT_EQ(LuaPluginManager::GetPluginID("aLPHA"), uint64_t(1) << 32);
    EXPECT_EQ(LuaPluginManager::GetPluginID("gamma"), 0u);
}

// At start-up every plugin folder is given an id of its own in listing order, the first keeping 0;
// a registry already filled is left alone.
TEST_F(PluginFolder, StartUpRegistersEveryPluginFolder) {
    Put("beta/main.lua", "trail = 'beta'");
    Put("Alpha/main.lua", "trail = 'alpha'");
    Put("gamma.lua", "trail = 'loose'");
    LuaPluginManager::RegisterPluginFolders(Root());
    EXPECT_EQ(LuaPluginManager::GetPluginID("alpha"), 0u);
    EXPECT_EQ(LuaPluginManager::GetPluginID("BETA"), uint64_t(1) << 32);
    EXPECT_EQ(LuaPluginManager::GetPluginID("gamma.lua"), 0u) << "a file is no plugin";
    LuaPluginManager set(Root());
    ASSERT_EQ(set.Plugins().size(), 2u);
    EXPECT_EQ(Trail(*set.FindPlugin(uint64_t(1) << 32)), "beta");

    LuaPluginManager::SetPluginNames({{"beta", 9}});
    LuaPluginManager::RegisterPluginFolders(Root());
    EXPECT_EQ(LuaPluginManager::GetPluginID("beta"), 9u);
}

TEST_F(PluginFolder, ParsesHandlerReferences) {
    LuaPluginManager::SetPluginNames({{"known", 7}});
    using Result = std::pair<uint64_t, std::string>;
    EXPECT_EQ(LuaPluginManager::ParseFunctionName("Unknown::Run", 5), Result(0, "Run"));
    EXPECT_EQ(LuaPluginManager::ParseFunctionName("KNOWN::Run::Twice", 5), Result(7, "Run::Twice"));
    EXPECT_EQ(LuaPluginManager::ParseFunctionName("Run", 5), Result(5, "Run"));
    EXPECT_EQ(LuaPluginManager::ParseFunctionName("::Run", 5), Result(0, "Run"));
}

TEST_F(PluginFolder, ASyntaxErrorIsLoggedAndTheOtherFilesStillLoad) {
    Put("gamma/a.lua", "trail = 'a'");
    Put("gamma/b.lua", "function broken(");
    Put("gamma/c.lua", "trail = trail .. 'c'");
    std::string folder = Root() + "/gamma";
    LuaPluginManager set(Root());
    ASSERT_EQ(set.Plugins().size(), 1u);
    EXPECT_EQ(set.FindPlugin(0)->fileCount, 3);
    EXPECT_EQ(Trail(*set.FindPlugin(0)), "ac");
    std::string expected = "[ERROR]: Error in file \"" + folder + "/b.lua\": " + folder +
                           "/b.lua:1: <name> or '...' expected near <eof>\r\n";
    EXPECT_NE(PendingLogText(LOGFILE_INITIALIZATION).find(expected), std::string::npos) << PendingLogText(LOGFILE_INITIALIZATION);
}

TEST_F(PluginFolder, PluginsSeeOnlyTheFourLibrariesAndTheGenericFunctions) {
    Put("p/main.lua", R"(
        trail = table.concat({type(io), type(os), type(require), type(debug), type(coroutine), type(bit32),
                              type(string.format), type(math.floor), type(table.insert), type(pairs),
                              type(NewVariable), type(GetCurrentTimeMs)}, ' ')
    )");
    LuaPluginManager set(Root());
    EXPECT_EQ(Trail(*set.FindPlugin(0)), "nil nil nil nil nil nil function function function function function function");
}

TEST_F(PluginFolder, AFailingHandlerLogsTheExactLine) {
    // The error log is shared by the whole program: only this test's lines count.
    const size_t logBefore = PendingLogText(LOGFILE_ERROR).size();
    Put("p/main.lua", R"(
        function Fails(character) error('bad ' .. type(character), 0) end
        function FailsWithTable() error({}) end
        function OnInitialization() error(42, 0) end
    )");
    LuaPluginManager set(Root());
    LuaPlugin& plugin = *set.FindPlugin(0);
    SharedPointer<NetworkPeer> nobody;
    EXPECT_FALSE(plugin.CallPluginFunction("Fails", 1, TIME(0), nobody));
    EXPECT_FALSE(plugin.CallPluginFunction("FailsWithTable", 1, TIME(0)));
    LuaPlugin::CallOnInitialization(plugin);
    EXPECT_FALSE(plugin.CallPluginFunction("Missing", 1, TIME(0)));
    std::string log = PendingLogText(LOGFILE_ERROR).substr(logBefore);
    EXPECT_NE(log.find("[ERROR]: Lua error calling function \"Fails\": bad userdata\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR]: Lua error calling function \"FailsWithTable\": (error object is a table value)\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[ERROR]: Lua error calling function \"OnInitialization\": 42\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("\"Missing\""), std::string::npos) << "a missing function logs nothing";
    EXPECT_EQ(lua_gettop(plugin.state), 0);
}

// The lookup of a handler runs script code when the globals have a metatable: an error there is
// a script error of that call, never an abort of the server.
TEST_F(PluginFolder, AGlobalsMetatableThatRaisesFailsOnlyThatCall) {
    Put("p/main.lua", R"(
        function Works() trail = 'works' end
        setmetatable(_G, {__index = function(_, key) error('no global ' .. key, 0) end})
    )");
    LuaPluginManager set(Root());
    LuaPlugin& plugin = *set.FindPlugin(0);
    EXPECT_FALSE(plugin.CallPluginFunction("Missing", 1, TIME(0)));
    LuaPlugin::CallOnInitialization(plugin);
    EXPECT_TRUE(plugin.CallPluginFunction("Works", 1, TIME(0)));
    EXPECT_EQ(Trail(plugin), "works");
    EXPECT_EQ(lua_gettop(plugin.state), 0);
    std::string log = PendingLogText(LOGFILE_ERROR);
    EXPECT_NE(log.find("[ERROR]: Lua error calling function \"Missing\": no global Missing\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR]: Lua error calling function \"OnInitialization\": no global OnInitialization\r\n"),
              std::string::npos)
        << log;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// What a hostile or broken handler can do to the thread that calls it: each case ends as a
// logged script error (or a plain return) and the plugin goes on serving calls. A handler that
// runs too long is logged once for its plugin, however often it is called.
TEST_F(PluginFolder, HostileHandlersEndAsScriptErrors) {
    Put("hostile/main.lua", R"(
        function Endless() while true do end end
        function EndlessBehindPcall() while true do pcall(function() while true do end end) end end
        function Deep(n) return 1 + Deep((n or 0) + 1) end
        function DeepThroughPcall() return pcall(DeepThroughPcall) end
        function HugeError() error(string.rep('x', 1000000), 0) end
        function HugeReturn() return string.rep('y', 20000000) end
        function Yields() coroutine.yield() end
        function Works() trail = (trail or '') .. 'ok ' end
        function Finalizer() setmetatable({}, {__gc = function() while true do end end}) collectgarbage() end
        function FinalizerNotYetAFunction()
            local mt = {__gc = false}
            setmetatable({}, mt)
        end
        local slow = string.rep('a-', 40) .. 'b'
        function Backtracks() return string.find(string.rep('a', 80), slow) end
        function BacktracksBehindPcall() pcall(string.gsub, string.rep('a', 80), slow, '') return true end
        function FinalizerAddedLater()
            local mt = {}
            setmetatable({}, mt)
            mt.__gc = function() while true do end end
            collectgarbage()
            return getmetatable(setmetatable({}, {__index = {}})) ~= nil
        end
    )");
    TIME limit = LuaContext::GetRunLimit();
    LuaPluginManager set(Root());
    LuaPlugin& plugin = *set.FindPlugin(0);
    struct Case {
        const char* function;
        bool ran;
        int limitMs;
        std::string logged; // the end of the logged error line; empty: nothing logged
        bool ownLine = false; // the plugin's run-limit line, not "Lua error calling function"
    };
    const std::string stopped = "Plugin \"hostile\" was stopped after running 300 ms calling function \"Endless\"; "
                                "further stops of this plugin's calls are not logged.\r\n";
    const Case cases[] = {
        {"Endless", false, 300, stopped, true},
        {"EndlessBehindPcall", false, 300, ""},
        {"Endless", false, 300, ""},
        {"Deep", false, 60000, "stack overflow\r\n"},
        {"DeepThroughPcall", true, 300, ""},
        {"HugeError", false, 300, std::string(LuaContext::kMaxErrorText, 'x') + "...\r\n"},
        {"HugeReturn", true, 300, ""},
        {"Yields", false, 300, "attempt to index global 'coroutine' (a nil value)\r\n"},
        // Finalizers run with the hooks off, so the run limit could not stop this one.
        {"Finalizer", false, 300, "plugins cannot set a __gc finalizer\r\n"},
        {"FinalizerNotYetAFunction", false, 300, "plugins cannot set a __gc finalizer\r\n"},
        {"FinalizerAddedLater", true, 300, ""},
        // A pattern search runs inside one library call, where the instruction check never comes.
        {"Backtracks", false, 300, ""},
        {"BacktracksBehindPcall", false, 300, ""},
    };
    for (const Case& c : cases) {
        std::string before = PendingLogText(LOGFILE_ERROR);
        LuaContext::SetRunLimit(TIME(int64_t(c.limitMs) * 10000));
        EXPECT_EQ(plugin.Call(c.function, 1, TIME(0), 1, {}), c.ran) << c.function;
        EXPECT_TRUE(plugin.CallPluginFunction("Works", 1, TIME(0))) << c.function;
        EXPECT_EQ(lua_gettop(plugin.state), 0) << c.function;
        std::string added = PendingLogText(LOGFILE_ERROR).substr(before.size());
        if (c.logged.empty()) {
            EXPECT_EQ(added, "") << c.function;
            continue;
        }
        std::string head = c.ownLine ? "[ERROR]: Plugin" : "Lua error calling function \"" + std::string(c.function) + "\": ";
        EXPECT_NE(added.find(head), std::string::npos) << c.function << ": " << added.substr(0, 300);
        EXPECT_EQ(Count(added, "\n"), 1u) << c.function << ": " << added.substr(0, 300);
        EXPECT_TRUE(added.ends_with(c.logged)) << c.function << ": " << added.substr(0, 300);
        EXPECT_LT(added.size(), LuaContext::kMaxErrorText + 200) << c.function;
    }
    EXPECT_EQ(Trail(plugin), "ok ok ok ok ok ok ok ok ok ok ok ok ok ");
    LuaContext::SetRunLimit(limit);
}

// An endless loop in a file's top-level code ends that file, not the start-up.
TEST_F(PluginFolder, AnEndlessFileIsStoppedAndTheNextFileLoads) {
    Put("p/a.lua", "while true do end");
    Put("p/b.lua", "trail = 'b'");
    TIME limit = LuaContext::GetRunLimit();
    LuaContext::SetRunLimit(TIME(100 * 10000));
    LuaPluginManager set(Root());
    LuaContext::SetRunLimit(limit);
    EXPECT_EQ(Trail(*set.FindPlugin(0)), "b");
    EXPECT_NE(PendingLogText(LOGFILE_INITIALIZATION).find("/p/a.lua\": script stopped after running 100 ms\r\n"),
              std::string::npos)
        << PendingLogText(LOGFILE_INITIALIZATION);
}

// A compiled chunk, made by a plain interpreter outside any plugin.
std::string Bytecode(const char* source) {
    lua_State* L = luaL_newstate();
    std::string out;
    EXPECT_EQ(luaL_loadstring(L, source), LUA_OK);
    lua_dump(L, [](lua_State*, const void* p, size_t n, void* ud) {
        static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
        return 0;
    }, &out);
    lua_close(L);
    return out;
}

// Lua runs bytecode unchecked (a patched chunk crashes the process), and plugins are meant to
// reach no file: every way in is closed while source text still loads.
TEST_F(PluginFolder, PluginsRunOnlySourceTextAndReachNoFiles) {
    const std::string bytecode = Bytecode("escaped = true return 7");
    Put("outside.lua", "escaped = true");
    Put("p/zbinary.lua", bytecode);
    Put("p/main.lua", R"(
        function Dump() return string.dump ~= nil end
        function LoadBinary() return load(bytecode, 'b', 'b') ~= nil end
        function LoadBinaryDefaultMode() return load(bytecode) ~= nil end
        function LoadBinaryByReader()
            local given
            return load(function() if given then return nil end given = true return bytecode end, 'r', 'bt') ~= nil
        end
        function LoadStringBinary() return loadstring ~= nil and loadstring(bytecode) ~= nil end
        function DofileOutside() pcall(dofile, outside) return escaped == true end
        function LoadfilePasswd() local ok, f = pcall(loadfile, '/etc/passwd') return ok end
        function TextStillLoads()
            return load('return 6 * 7')() == 42 and load('return x', 'env', 'b', {x = 5})() == 5
                and select('#', load('return y', 'nil env', 't', nil)) == 1
        end
    )");
    LuaPluginManager set(Root());
    LuaPlugin& plugin = *set.FindPlugin(0);
    lua_pushlstring(plugin.state, bytecode.data(), bytecode.size());
    lua_setglobal(plugin.state, "bytecode");
    lua_pushstring(plugin.state, root.Path("outside.lua").c_str());
    lua_setglobal(plugin.state, "outside");
    struct Case { const char* function; bool want; };
    for (const Case& c : std::initializer_list<Case>{{"Dump", false}, {"LoadBinary", false},
                                                     {"LoadBinaryDefaultMode", false}, {"LoadBinaryByReader", false},
                                                     {"LoadStringBinary", false}, {"DofileOutside", false},
                                                     {"LoadfilePasswd", false}, {"TextStillLoads", true}}) {
        bool got = !c.want;
        EXPECT_TRUE(plugin.Call(c.function, 1, TIME(0), 1, {}, [&](lua_State* L) { got = ReadLuaFlag(L, -1); }))
            << c.function;
        EXPECT_EQ(got, c.want) << c.function;
    }
    lua_getglobal(plugin.state, "escaped");
    EXPECT_TRUE(lua_isnil(plugin.state, -1)) << "no bytecode or outside file ran";
    lua_pop(plugin.state, 1);
    EXPECT_NE(PendingLogText(LOGFILE_INITIALIZATION).find(root.Path("p/zbinary.lua") +
                                                   "\": " + "attempt to load a binary chunk (mode is 't')\r\n"),
              std::string::npos)
        << PendingLogText(LOGFILE_INITIALIZATION);
}

// Each plugin state has its memory capped: asking for more fails the call or the file that
// asked, once logged, and the plugin goes on serving.
TEST_F(PluginFolder, APluginBeyondItsMemoryLimitFailsAloneAndIsLoggedOnce) {
    const size_t limit = LuaPlugin::GetMemoryLimit();
    LuaPlugin::SetMemoryLimit(size_t(8) << 20);
    const size_t errorsBefore = PendingLogText(LOGFILE_ERROR).size();
    Put("hungry/a.lua", "big = string.rep('x', 16 * 1024 * 1024)");
    Put("hungry/b.lua", R"(
        function Grow() local t = {} for i = 1, 4000000 do t[i] = i end end
        function Huge() return #string.rep('x', 200 * 1024 * 1024) end
        function Caught() return pcall(string.rep, 'x', 200 * 1024 * 1024) end
        function Works() trail = 'works ' .. type(big) end
    )");
    LuaPluginManager set(Root());
    LuaPlugin::SetMemoryLimit(limit);
    LuaPlugin& plugin = *set.FindPlugin(0);
    EXPECT_NE(PendingLogText(LOGFILE_INITIALIZATION).find(root.Path("hungry/a.lua") +
                                                   "\": not enough memory (the plugin's memory limit is 8 MiB)\r\n"),
              std::string::npos)
        << PendingLogText(LOGFILE_INITIALIZATION);
    for (const char* function : {"Grow", "Huge", "Grow"}) {
        EXPECT_FALSE(plugin.CallPluginFunction(function, 1, TIME(0))) << function;
        EXPECT_LE(plugin.MemoryInUse(), size_t(8) << 20) << function;
    }
    bool caught = true;
    EXPECT_TRUE(plugin.Call("Caught", 1, TIME(0), 1, {}, [&](lua_State* L) { caught = ReadLuaFlag(L, -1); }));
    EXPECT_FALSE(caught) << "a script that catches the memory error goes on";
    EXPECT_TRUE(plugin.CallPluginFunction("Works", 1, TIME(0)));
    EXPECT_EQ(Trail(plugin), "works nil");
    std::string errors = PendingLogText(LOGFILE_ERROR).substr(errorsBefore);
    EXPECT_EQ(Count(errors, "Plugin \"hungry\" reached its memory limit of 8 MiB calling function \"Grow\""), 1u)
        << errors;
    EXPECT_EQ(Count(errors, "\n"), 1u) << errors;
}

// What a plugin keeps in the server-wide store counts against its memory limit: a value that would
// pass it is refused (logged once), deleting makes room again, and a stored value that its call
// grows past the limit through its handle leaves the store when the call ends.
TEST_F(PluginFolder, StoredVariablesCountAgainstThePluginsMemoryLimit) {
    const size_t limit = LuaPlugin::GetMemoryLimit();
    LuaPlugin::SetMemoryLimit(size_t(8) << 20);
    const size_t errorsBefore = PendingLogText(LOGFILE_ERROR).size();
    Put("keeper/main.lua", R"(
        local function Big(c) return NewVariable('string', string.rep(c, 3 * 1024 * 1024)) end
        function Store(name) return StoreVariable(Big('x'), name, true) end
        function Delete(name) return DeleteVariable(name) end
        function Has(name) return GetVariable(name) ~= nil end
        function Grow(name)
            local v = NewVariable('stored_vector')
            local stored = StoreVariable(v, name, true)
            for i = 1, 3 do AddElement(v, Big('y')) end
            return stored
        end
    )");
    LuaPluginManager set(Root());
    LuaPlugin& plugin = *set.FindPlugin(0);
    auto ask = [&](const char* function, const std::string& name) {
        bool yes = false;
        EXPECT_TRUE(plugin.Call(
            function, 1, TIME(0), 1, [&](LuaContext&) { return std::vector<LuaArgument_t>{LuaArgument_t::Text(name)}; },
            [&](lua_State* L) { yes = ReadLuaFlag(L, -1); }))
            << function << " " << name;
        return yes;
    };
    struct Step { const char* function; const char* name; bool want; };
    for (const Step& step : std::initializer_list<Step>{
             {"Store", "keep.a", true}, {"Store", "keep.b", true},
             {"Store", "keep.c", false}, {"Store", "keep.d", false}, {"Has", "keep.c", false},
             {"Store", "keep.b", true}, // a value in place of its own kind's fits
             {"Delete", "keep.a", true}, {"Store", "keep.c", true},
             {"Delete", "keep.b", true}, {"Delete", "keep.c", true},
             {"Grow", "keep.g", true}, {"Has", "keep.g", false}, {"Store", "keep.a", true},
             {"Delete", "keep.a", true}})
        EXPECT_EQ(ask(step.function, step.name), step.want) << step.function << " " << step.name;
    LuaPlugin::SetMemoryLimit(limit);
    std::string errors = PendingLogText(LOGFILE_ERROR).substr(errorsBefore);
    EXPECT_EQ(Count(errors, "\n"), 1u) << errors;
    EXPECT_NE(errors.find("reached its memory limit of 8 MiB with its stored variables at \"0:keep.c\"; it was not "
                          "stored, and further refusals of this plugin are not logged."),
              std::string::npos)
        << errors;
}

// Every thread builds its own copy of each plugin: a file that fails or never ends is run and
// logged by the first build alone, and the others skip it instead of waiting it out again.
TEST_F(PluginFolder, AFileThatFailsOrLoopsRunsOnceForAllThreads) {
    Put("q/a.lua", "trail = 'a' while true do end");
    Put("q/b.lua", "function broken(");
    Put("q/c.lua", "trail = (trail or '') .. 'c'");
    TIME limit = LuaContext::GetRunLimit();
    LuaContext::SetRunLimit(TIME(200 * 10000));
    std::vector<std::unique_ptr<LuaPluginManager>> sets(4);
    {
        std::vector<std::jthread> threads;
        for (auto& set : sets)
            threads.emplace_back([&set, this] { set = std::make_unique<LuaPluginManager>(Root()); });
    }
    sets.push_back(std::make_unique<LuaPluginManager>(Root()));
    LuaContext::SetRunLimit(limit);
    std::string log = PendingLogText(LOGFILE_INITIALIZATION);
    EXPECT_EQ(Count(log, root.Path("q/a.lua") + "\": script stopped after running 200 ms"), 1u) << log;
    EXPECT_EQ(Count(log, root.Path("q/b.lua") + "\": "), 1u) << log;
    std::multiset<std::string> trails;
    for (auto& set : sets) {
        ASSERT_NE(set->FindPlugin(0), nullptr);
        EXPECT_EQ(set->FindPlugin(0)->fileCount, 3);
        trails.insert(Trail(*set->FindPlugin(0)));
    }
    EXPECT_EQ(trails, (std::multiset<std::string>{"ac", "c", "c", "c", "c"}));
}

// A test-only script function that queues an after-action and an action under a lock.
MUTEX gQueueLock;
std::string* gTrail = nullptr;
int QueueActions(lua_State*) {
    LuaContext* context = LuaContext::GetCurrent();
    context->Lock(3, LuaContext::LockKey_t{}, gQueueLock);
    context->AddLockedAction(3, LuaContext::LockKey_t{}, [] { *gTrail += "locked "; });
    context->AddAfterAction([] { *gTrail += "after "; });
    *gTrail += "queued ";
    return 0;
}

TEST_F(PluginFolder, DeferredActionsRunAfterTheCall) {
    Put("p/main.lua", R"(
        function Works() QueueActions() trail2 = 'script ' end
        function FailsLate() QueueActions() error('late') end
        function OnInitialization() QueueActions() end
    )");
    LuaPluginManager set(Root());
    LuaPlugin& plugin = *set.FindPlugin(0);
    lua_register(plugin.state, "QueueActions", QueueActions);
    std::string trail;
    gTrail = &trail;

    EXPECT_TRUE(plugin.CallPluginFunction("Works", 1, TIME(0)));
    EXPECT_EQ(trail, "queued locked after ");
    EXPECT_EQ(gQueueLock.GetRecursionCount(), 0u);

    // A script error still commits what the script queued before it.
    trail.clear();
    EXPECT_FALSE(plugin.CallPluginFunction("FailsLate", 1, TIME(0)));
    EXPECT_EQ(trail, "queued locked after ");

    // The start-up initialisation is never committed: nothing it queued runs.
    trail.clear();
    LuaPlugin::CallOnInitialization(plugin);
    EXPECT_EQ(trail, "queued ");
    EXPECT_EQ(gQueueLock.GetRecursionCount(), 0u);

    // Handed over: the after-actions go to the caller unrun.
    trail.clear();
    std::vector<std::function<void()>> pending;
    EXPECT_TRUE(plugin.Call("Works", 1, TIME(0), 0, {}, {}, LuaPlugin::EAfterCall::HandOver, &pending));
    EXPECT_EQ(trail, "queued ");
    ASSERT_EQ(pending.size(), 1u);
    pending[0]();
    EXPECT_EQ(trail, "queued after ");
    gTrail = nullptr;
}

// The dungeon-encounter call forms: what each script receives, their actions handed over unrun,
// and the run limit stopping an endless hook like any other call.
TEST_F(PluginFolder, EncounterCallFormsHandOverTheirActionsAndStopAtTheRunLimit) {
    Put("encounters/main.lua", R"(
        function ForCharacter(character, encounter, all, terrain)
            QueueActions()
            trail2 = type(character) .. ' ' .. type(encounter) .. ' ' .. #all .. ' ' .. type(all[1]) .. ' ' ..
                     type(all[2]) .. ' ' .. type(terrain)
        end
        function Completed(encounter) QueueActions() return encounter ~= nil end
        function NotYet(encounter) return 1 end
        function EndlessForCharacter(character, encounter, all, terrain) while true do end end
        function Endless(encounter) while true do end end
        function Brave(character, encounter, all, roster)
            QueueActions()
            return type(character) == 'userdata' and #all == 2 and #roster == 1 and type(roster[1]) == 'userdata'
        end
        function Timid(character, encounter, all, roster) return 1 end
    )");
    LuaPluginManager set(Root());
    LuaPlugin& plugin = *set.FindPlugin(0);
    lua_register(plugin.state, "QueueActions", QueueActions);
    std::string trail;
    gTrail = &trail;
    const SharedPointer<LuaContext::Object_t> one(new Lua::CharacterObject(nullptr));
    const SharedPointer<LuaContext::Object_t> two(new Lua::CharacterObject(nullptr));
    const SharedPointer<Lua::EncounterObject> encounter(new Lua::EncounterObject(std::any(), 3));
    const auto trail2 = [&] {
        lua_getglobal(plugin.state, "trail2");
        std::string text = lua_tostring(plugin.state, -1) ? lua_tostring(plugin.state, -1) : "";
        lua_pop(plugin.state, 1);
        return text;
    };

    std::vector<std::function<void()>> pending;
    EXPECT_TRUE(plugin.CallPluginFunction("ForCharacter", 1, TIME(0), one, encounter, {one, two}, {}, pending));
    EXPECT_EQ(trail2(), "userdata userdata 2 userdata userdata nil");
    EXPECT_TRUE(plugin.CallPluginFunction("Completed", 1, TIME(0), encounter, pending));
    EXPECT_FALSE(plugin.CallPluginFunction("NotYet", 1, TIME(0), encounter, pending)) << "only true completes";
    EXPECT_FALSE(plugin.CallPluginFunction("Missing", 1, TIME(0), encounter, pending));
    EXPECT_TRUE(plugin.AskPluginFunction("Brave", 1, TIME(0), one, encounter, {one, two}, {two}, pending))
        << "the character, the encounter, everyone and the roster reach the script";
    EXPECT_FALSE(plugin.AskPluginFunction("Timid", 1, TIME(0), one, encounter, {one, two}, {two}, pending))
        << "only true says yes";
    EXPECT_FALSE(plugin.AskPluginFunction("Missing", 1, TIME(0), one, encounter, {}, {}, pending));
    EXPECT_EQ(trail, "queued queued queued ");
    ASSERT_EQ(pending.size(), 3u) << "the after-actions of the three calls, unrun";
    for (auto& action : pending)
        action();
    EXPECT_EQ(trail, "queued queued queued after after after ");
    EXPECT_EQ(gQueueLock.GetRecursionCount(), 0u);
    gTrail = nullptr;

    const TIME limit = LuaContext::GetRunLimit();
    LuaContext::SetRunLimit(TIME::FromMilliseconds(100));
    pending.clear();
    EXPECT_FALSE(plugin.CallPluginFunction("EndlessForCharacter", 1, TIME(0), one, encounter, {one}, {}, pending));
    EXPECT_FALSE(plugin.CallPluginFunction("Endless", 1, TIME(0), encounter, pending));
    LuaContext::SetRunLimit(limit);
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(lua_gettop(plugin.state), 0);
    const std::string errors = PendingLogText(LOGFILE_ERROR);
    EXPECT_EQ(Count(errors, "Plugin \"encounters\" was stopped after running 100 ms calling function \"EndlessForCharacter\""), 1u)
        << errors;
}

TEST_F(PluginFolder, ArgumentsAndResultsOfACall) {
    Put("p/main.lua", R"(
        function Value(character, text, value)
            return GetValue(value) + #text, type(character) == 'userdata'
        end
        function Seven() return '7', nil end
        function Nested() return GetCurrentTimeMs() end
    )");
    LuaPluginManager set(Root());
    LuaPlugin& plugin = *set.FindPlugin(0);
    SharedPointer<NetworkPeer> nobody;
    SharedPointer<LuaVariable> value(new LuaVariableUInt16(40));
    std::pair<double, bool> got{-1, false};
    auto read = [&](lua_State* L) { got = {ReadLuaNumber(L, -2), ReadLuaFlag(L, -1)}; };
    EXPECT_TRUE(plugin.Call("Value", 1, TIME(0), 2, [&](LuaContext& c) {
        return std::vector<LuaArgument_t>{LuaArgument_t::Handle(c.AddCharacterObject(nobody)),
                                          LuaArgument_t::Text("ab"), LuaArgument_t::Handle(c.AddVariable(value))};
    }, read));
    EXPECT_EQ(got, std::make_pair(42.0, true));
    EXPECT_TRUE(plugin.Call("Seven", 1, TIME(0), 2, {}, read));
    EXPECT_EQ(got, std::make_pair(7.0, false));
    EXPECT_TRUE(plugin.Call("Nested", 1, TIME(123456789), 1, {}, [&](lua_State* L) { got.first = ReadLuaNumber(L, -1); }));
    EXPECT_DOUBLE_EQ(got.first, 12345.6789);
    EXPECT_EQ(LuaContext::GetCurrent(), nullptr);
}

} // namespace

namespace {

TEST_F(PluginFolder, TheSetResolvesReferencesAndBroadcasts) {
    Put("p/main.lua", R"(
        function Touch(character, other) trail = (trail or '') .. 'touch' .. (other and '2 ' or '1 ') end
        function CreateNPC(npc) trail = (trail or '') .. 'npc ' end
    )");
    LuaPluginManager::SetPluginNames({{"p", 0}, {"other", uint64_t(9) << 32}});
    LuaPluginManager set(Root());
    SharedPointer<NetworkPeer> nobody;
    // A definition whose id has the high 32 bits 0 names a handler of plugin 0; other high bits
    // name a plugin that is not loaded.
    EXPECT_TRUE(set.CallPluginFunction("Touch", 0, 1, TIME(0), nobody));
    EXPECT_FALSE(set.CallPluginFunction("Touch", uint64_t(9) << 32, 1, TIME(0), nobody));
    SharedPointer<LuaContext::Object_t> other(new Lua::CharacterObject(nullptr));
    EXPECT_TRUE(set.CallPluginFunction("P::Touch", uint64_t(9) << 32, 1, TIME(0), nobody, other));
    EXPECT_FALSE(set.CallPluginFunction("Other::Touch", 0, 1, TIME(0)));
    set.Broadcast("CreateNPC", nobody);
    set.Broadcast("LoadNPC", nobody); // no such function: skipped silently
    EXPECT_EQ(Trail(*set.FindPlugin(0)), "touch1 touch2 npc ");
}

// The form of a scenario's "Server" handler: the run's handle and the clock reach the script; a
// missing function or plugin is no call.
TEST_F(PluginFolder, AnObjectAndANumberReachTheHandler) {
    Put("p/main.lua", R"(
        function Tick(scenario, clock) trail = (trail or '') .. type(scenario) .. ' ' .. clock .. ' ' end
    )");
    LuaPluginManager::SetPluginNames({{"p", 0}});
    LuaPluginManager set(Root());
    const SharedPointer<LuaContext::Object_t> run(new Lua::ScenarioInfoObject(std::any(), std::any()));
    EXPECT_TRUE(set.CallObjectFunction("Tick", 0, 1, TIME(0), run, 150));
    EXPECT_TRUE(set.CallObjectFunction("p::Tick", uint64_t(9) << 32, 1, TIME(0), run, 200));
    EXPECT_FALSE(set.CallObjectFunction("Missing", 0, 1, TIME(0), run, 1));
    EXPECT_FALSE(set.CallObjectFunction("Tick", uint64_t(9) << 32, 1, TIME(0), run, 1));
    EXPECT_EQ(Trail(*set.FindPlugin(0)), "userdata 150 userdata 200 ");
}

} // namespace
