/*
 * Loads small XML definition files and script names from a test folder into a generator and checks
 * which object IDs exist afterwards, and of which kind. Structure tasks and deferred actions are
 * queued before a load: tasks reserve their IDs and are run by the load, and the deferred actions
 * follow once the file has been read. The later tests fill a second generator from a finished one
 * and compare pointers to see what is shared and what is cloned. Log watchers are created before
 * the load they observe.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

#include "terrain/objects/TerrainObjectReaders.h"
#include "tests/terrain/objects/ObjectLoaderSupport.h"

namespace {

// GoogleTest builds a new fixture for each test, so `generator` and `folder` carry nothing over
// from one test to the next.
class TerrainObjectLoader : public ::testing::Test, public ObjectLoader_f {};

// An absent file and an empty one count as having no definitions, not as errors. Both logs are
// joined, so a line in either one fails the test.
TEST_F(TerrainObjectLoader, MissingFileLoadsNothingAndLogsNothing) {
    LogWatch startup(LOGFILE_STARTUP), init(LOGFILE_INITIALIZATION);
    generator.LoadFromFile(folder.Path("nothing.xml"), Folder(), Options(4));
    EXPECT_TRUE(generator.Objects().empty());
    folder.Put("empty.xml", "");
    generator.LoadFromFile(folder.Path("empty.xml"), Folder(), Options(4));
    EXPECT_TRUE(generator.Objects().empty());
    EXPECT_EQ(startup.Lines() + init.Lines(), "");
}

TEST_F(TerrainObjectLoader, ScriptObjectsAndTheFileNameRule) {
    folder.Put("terrainobjects/a.lua", "");
    folder.Put("terrainobjects/sub/b.lua", "");
    // The link sits inside the script folder but points to a file above it. Creating it does not
    // need the target to exist yet. ID 19 uses this name, which looks harmless as text and is
    // still refused.
    std::filesystem::create_symlink(folder.Path("terrainobjects.xml"), folder.Path("terrainobjects/out.lua"));
    // Numbers are read leniently: "0x10" is 16, "12abc" is 12, and the parameters "word" and the
    // empty one become 0. Of two filename elements the last counts, and a backslash is turned into
    // a slash. The type is not: "Lua" with a capital is refused, as are a type left out, an ID of
    // 0 and names that climb or start at a root.
    Load(R"(
        <o ID="0x10" Type="lua"><filename>first.lua</filename><filename>a.lua</filename>
           <parameter>1</parameter><parameter>word</parameter><parameter>2.5</parameter><parameter/>
           <generationData AverageSize="12" Centered="yes"/><other/></o>
        <o ID="12abc" Type="lua"><filename>sub\b.lua</filename></o>
        <o ID="13" Type="lua"><filename>../a.lua</filename></o>
        <o ID="14" Type="lua"><filename>sub/..x.lua</filename></o>
        <o ID="15" Type="lua"><filename>/a.lua</filename></o>
        <o ID="16" Type="lua"><filename>\a.lua</filename></o>
        <o ID="17" Type="lua"><filename></filename></o>
        <o ID="18" Type="lua"/>
        <o ID="19" Type="lua"><filename>out.lua</filename></o>
        <o ID="21" Type="Lua"><filename>a.lua</filename></o>
        <o ID="22"><filename>a.lua</filename></o>
        <o ID="0" Type="lua"><filename>a.lua</filename></o>
    )");
    const auto* lua = Get<TerrainObjectLua>(16);
    ASSERT_NE(lua, nullptr);
    EXPECT_EQ(lua->scriptPath, Folder() + "a.lua");
    EXPECT_EQ(lua->parameters, (std::vector<double>{1, 0, 2.5, 0}));
    EXPECT_EQ(lua->GetGenerationInfo(), (TerrainObject::GenerationInfo_t{12, true}));
    ASSERT_NE(Get<TerrainObjectLua>(12), nullptr) << "digits followed by letters";
    EXPECT_EQ(Get<TerrainObjectLua>(12)->scriptPath, Folder() + "sub/b.lua");
    EXPECT_EQ(Get<TerrainObjectLua>(12)->GetGenerationInfo(), (TerrainObject::GenerationInfo_t{0, false}));
    // The whole set of IDs is compared, so a definition accepted by mistake fails the test even
    // though no line asks for it by number.
    std::set<uint64_t> ids;
    for (const auto& [id, object] : generator.Objects()) ids.insert(id);
    EXPECT_EQ(ids, (std::set<uint64_t>{12, 16})) << "every other definition is refused";
    // The explicit length of 7 keeps the zero byte inside the string. Read as a C string it would
    // end at "a.lua", a file that exists, so the resolver has to refuse the name as a whole.
    EXPECT_EQ(ResolveTerrainObjectFile(Folder(), std::string("a.lua\0x", 7)), "");
    EXPECT_EQ(ResolveTerrainObjectFile(Folder(), "sub/b.lua"), Folder() + "sub/b.lua");
}

TEST_F(TerrainObjectLoader, FirstDefinitionOfAnIdWinsAcrossKindsStructuresIncluded) {
    folder.Put("terrainobjects/a.lua", "");
    folder.Put("terrainobjects/b.lua", "");
    // A structure reserves its ID while reading; later definitions of that ID are discarded,
    // and a structure after another kind's ID adds nothing.
    generator.AddStructureTask(5, [] {
        return SharedPointer<const TerrainObject>(new TerrainObjectCave(5, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}));
    });
    Load(R"(
        <o ID="5" Type="lua"><filename>a.lua</filename></o>
        <o ID="6" Type="lua"><filename>a.lua</filename></o>
        <o ID="6" Type="lua"><filename>b.lua</filename></o>
        <o ID="7" ID="8" Type="lua"><filename>a.lua</filename></o>
    )");
    // Checking the kind matters: an object under ID 5 would exist in either case, but only the
    // cave shows that the structure's reservation beat the Lua definition in the file.
    EXPECT_NE(Get<TerrainObjectCave>(5), nullptr);
    ASSERT_NE(Get<TerrainObjectLua>(6), nullptr);
    EXPECT_EQ(Get<TerrainObjectLua>(6)->scriptPath, Folder() + "a.lua");
    EXPECT_EQ(generator.Find(7), nullptr) << "the last ID attribute counts";
    EXPECT_NE(generator.Find(8), nullptr);
    // This task builds nothing, so if adding it replaced or reserved the entry, the Lua object of
    // ID 6 would be gone in the next check.
    generator.AddStructureTask(6, [] { return SharedPointer<const TerrainObject>(); });
    EXPECT_NE(Get<TerrainObjectLua>(6), nullptr) << "a present ID takes no structure task";
}

// Structure tasks run exactly once each, on as many threads as the platform reports (none
// started for 0 or 1), and a task that throws or builds nothing leaves no entry behind.
TEST_F(TerrainObjectLoader, StructureTasksOnInjectedProcessorCounts) {
    for (uint32_t threads : {0u, 1u, 4u}) {
        // A new generator for each thread count, so that IDs present from the previous round do
        // not turn the tasks away.
        TerrainObjectGenerator loaded;
        std::atomic<int> runs{0};
        std::set<std::thread::id> runners;
        MUTEX runnersLock;
        for (uint64_t id = 1; id <= 40; ++id) {
            loaded.AddStructureTask(id, [id, &runs, &runners, &runnersLock]() -> SharedPointer<const TerrainObject> {
                ++runs;
                {
                    // Several threads may insert at once and std::set does not allow that
                    // unguarded. The lock ends with the inner block, before the throw and the
                    // construction, so the builds themselves can overlap.
                    LOCK lock(runnersLock);
                    runners.insert(std::this_thread::get_id());
                }
                // IDs 7 and 9 are the two ways to fail, an exception and an empty pointer. Both
                // end in the same log line, and 40 - 2 = 38 objects remain.
                if (id == 7) throw std::runtime_error("broken file");
                if (id == 9) return {};
                return SharedPointer<const TerrainObject>(new TerrainObjectCave(id, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}));
            });
        }
        folder.Put("terrainobjects.xml", "<terrainobjects/>");
        LogWatch log(LOGFILE_STARTUP);
        loaded.LoadFromFile(folder.Path("terrainobjects.xml"), Folder(), Options(threads));
        EXPECT_EQ(runs.load(), 40) << threads;
        EXPECT_EQ(loaded.Objects().size(), 38u) << threads;
        EXPECT_EQ(loaded.Find(7), nullptr);
        EXPECT_EQ(loaded.Find(9), nullptr);
        for (const auto& [id, object] : loaded.Objects()) EXPECT_EQ(object->ID, id);
        // Only 0 and 1 have a certain answer: the calling thread does all the work. With 4
        // threads, how many of them get a task depends on scheduling, so it is not asserted.
        if (threads <= 1) {
            EXPECT_EQ(runners, (std::set<std::thread::id>{std::this_thread::get_id()}));
        }
        // The errors are expected in ID order, whichever thread finished first, so logging must
        // not simply follow the order of completion.
        EXPECT_EQ(log.Lines(), "[ERROR]: Terrain object ID=7: The structure could not be built.\n"
                               "[ERROR]: Terrain object ID=9: The structure could not be built.\n");
    }
}

TEST_F(TerrainObjectLoader, DeferredActionsRunOnceInOrderAfterTheWholeFile) {
    std::vector<int> order;
    generator.AddDeferredAction([&] { order.push_back(1); });
    generator.AddDeferredAction([&] { order.push_back(2); });
    Load("");
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // A second load with nothing queued in between. Were the list kept, `order` would grow to 1,
    // 2, 1, 2.
    Load("");
    EXPECT_EQ(order, (std::vector<int>{1, 2})) << "the list is discarded after it ran";
}

// A thread that gets its context without a source must not read a file that may have changed
// since start-up: it copies the start-up objects.
TEST_F(TerrainObjectLoader, LoadWithoutASourceCopiesTheStartUpGenerator) {
    generator.AddStructureTask(3, [] {
        return SharedPointer<const TerrainObject>(new TerrainObjectCave(3, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}));
    });
    Load("");
    // The destructor resets the global pointer even when an ASSERT below leaves the test early.
    // Otherwise it would keep pointing at this fixture's generator after its destruction, and a
    // later test could read it.
    struct StartUp_t {
        explicit StartUp_t(const TerrainObjectGenerator& g) { TerrainObjectGenerator::SetStartUpGenerator(&g); }
        ~StartUp_t() { TerrainObjectGenerator::SetStartUpGenerator(nullptr); }
    } startUp(generator);
    TerrainObjectGenerator copy;
    TerrainObjectGenerator::Load(copy, nullptr);
    ASSERT_EQ(copy.Objects().size(), 1u);
    // Equal pointers prove that the object is shared; a structure built a second time would have
    // another address.
    EXPECT_EQ(copy.Find(3), generator.Find(3));
}

TEST_F(TerrainObjectLoader, CopySharesEverythingButScriptObjects) {
    folder.Put("terrainobjects/a.lua", "");
    generator.AddStructureTask(3, [] {
        return SharedPointer<const TerrainObject>(new TerrainObjectCave(3, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}));
    });
    Load(R"(<o ID="1" Type="lua"><filename>a.lua</filename><parameter>4</parameter></o>
            <o ID="2" Type="lua"><filename>a.lua</filename></o>)");
    TerrainObjectGenerator copy;
    TerrainObjectGenerator::Load(copy, &generator);
    ASSERT_EQ(copy.Objects().size(), 3u);
    EXPECT_EQ(copy.Find(3), generator.Find(3));
    // IDs 1 and 2 are the Lua objects: each copy has its own address but equal parameters, with
    // one parameter for ID 1 and none for ID 2.
    for (uint64_t id : {1, 2}) {
        const auto* mine = dynamic_cast<const TerrainObjectLua*>(copy.Find(id));
        ASSERT_NE(mine, nullptr);
        EXPECT_NE(copy.Find(id), generator.Find(id));
        EXPECT_EQ(mine->parameters, Get<TerrainObjectLua>(id)->parameters);
    }
}

} // namespace
