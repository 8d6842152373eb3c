/*
 * Runs the encounter script functions against two fake hosts and checks which functions are
 * called, in what order and with which seeds. The instance host supplies the encounter count and
 * the participants, while the script host resolves names, records the calls and queues actions for
 * the runner to apply afterwards. The fixture installs both hosts for the length of a test, and
 * the runner finds them there rather than through its arguments. The last test reaches the same
 * functions through hooks built from a dungeon's XML.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/Host.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/instances/TerrainInstance.h"
#include "terrain/objects/EncounterHooks.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "tests/support/TestLogs.h"
#include "tests/terrain/objects/ObjectLoaderSupport.h"

namespace {

// Two players (ids 1, 2) and one allied NPC (id 3); two encounter records.
struct FakeEncounterInstance final : EncounterInstanceHost {
    // A live instance accepts indices 0 and 1. A null one reports no encounters, which puts every
    // index out of range.
    uint64_t GetEncounterCount(const SharedPointer<TerrainInstance>& instance) override { return instance ? 2 : 0; }
    // Players come first and allies second. The values must be stored as int, because
    // CallCharacterFunction reads them back with any_cast<int>, which throws on another type.
    Participants_t CopyParticipants(const SharedPointer<TerrainInstance>&) override {
        ++copies;
        return {{std::any(1), std::any(2)}, {std::any(3)}};
    }
    int copies = 0;
};

// Records every call as "plugin:function(character)@seed" and queues what the test asks.
struct FakeEncounterScripts final : EncounterScriptHost {
    // A bare name goes to the default plugin. "other::n" becomes plugin 0x900000000 and "n", and a
    // different prefix gives plugin 0, which HasPlugin refuses.
    std::pair<uint64_t, std::string> ParseFunctionName(const std::string& reference, uint64_t defaultPlugin) override {
        const size_t split = reference.find("::");
        if (split == std::string::npos) return {defaultPlugin, reference};
        return {reference.substr(0, split) == "other" ? 0x900000000ull : 0, reference.substr(split + 2)};
    }
    bool HasPlugin(uint64_t id) override { return id == 0x500000000ull || id == 0x900000000ull; }
    void CallCharacterFunction(uint64_t plugin, const std::string& function, uint64_t seed, TIME,
                               const EncounterInstanceHost::Character_t& character, const SharedPointer<TerrainInstance>&, uint64_t index,
                               const std::vector<EncounterInstanceHost::Character_t>& characters, const SharedPointer<Terrain>&,
                               Actions_t& actions) override {
        EXPECT_EQ(characters.size(), 3u);
        calls.push_back(Call(plugin, function, std::to_string(std::any_cast<int>(character))));
        seeds.push_back(seed);
        indices.push_back(index);
        // The name is captured by value because the action runs after this call has returned.
        actions.push_back([this, function] { log.push_back("action " + function); });
    }
    // The counting actions are queued before the logging one, so a cap on the number of actions
    // cuts off the log entry first. The result is true only for the function "done".
    bool CallEncounterFunction(uint64_t plugin, const std::string& function, uint64_t seed, TIME,
                               const SharedPointer<TerrainInstance>&, uint64_t, Actions_t& actions) override {
        calls.push_back(Call(plugin, function, ""));
        seeds.push_back(seed);
        for (size_t i = 0; i < queue; ++i) actions.push_back([this] { ++applied; });
        if (throwing) {
            actions.push_back([] { throw std::runtime_error("bad action"); });
            actions.push_back([this] { log.push_back("after the throw"); });
        }
        actions.push_back([this, function] { log.push_back("action " + function); });
        return function == "done";
    }
    static std::string Call(uint64_t plugin, const std::string& function, const std::string& character) {
        return std::to_string(plugin >> 32) + ":" + function + "(" + character + ")";
    }
    std::vector<std::string> calls, log;
    // Both kinds of call add a seed, but only character calls add an index, so four calls can
    // leave three indices.
    std::vector<uint64_t> seeds, indices;
    size_t queue = 0, applied = 0;
    bool throwing = false;
};

// The error log of this program, where the hooks report; opened once.
std::string EncounterErrorLog() {
    // The static initialiser runs on the first call only, so later reads see the same file with
    // its earlier lines still in it.
    static const std::string path = [] {
        const std::string p = TestLogFolder().Path("error-log.txt");
        CreateLogFile(LOGFILE_ERROR, p);
        return p;
    }();
    // Lines may still be buffered, and reading without a flush could miss them.
    FlushLogFiles();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class EncounterHooks : public ::testing::Test {
protected:
    EncounterHooks() { (void)TestLogFolder(); }
    FakeEncounterInstance instances;
    FakeEncounterScripts scripts;
    // Members are destroyed in reverse order, so the scoped hosts go before the fakes they refer
    // to.
    ScopedHost<EncounterInstanceHost> instanceHost{instances};
    ScopedHost<EncounterScriptHost> scriptHost{scripts};
    SharedPointer<TerrainInstance> instance{new TerrainInstance};
    static constexpr uint64_t kDungeon = 0x500000007ull; // plugin 5, object 7
};

TEST_F(EncounterHooks, UpdateCallsPlayersThenAlliesThenTheEncounterThenTheActions) {
    RunEncounterUpdateScripts("p", "other::n", "u", kDungeon, instance, nullptr, 1, TIME(), 99);
    EXPECT_EQ(scripts.calls, (std::vector<std::string>{"5:p(1)", "5:p(2)", "9:n(3)", "5:u()"}));
    EXPECT_EQ(scripts.log, (std::vector<std::string>{"action p", "action p", "action n", "action u"}));
    EXPECT_EQ(instances.copies, 1);
    EXPECT_EQ(scripts.indices, (std::vector<uint64_t>{1, 1, 1}));
    // One xorshift step per call, from the one start state.
    uint64_t s = 99;
    // The state is carried from call to call, so even the first call gets a stepped value and not
    // 99 itself.
    for (uint64_t seed : scripts.seeds) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        EXPECT_EQ(seed, s);
    }
}

TEST_F(EncounterHooks, OnlyTheNamesGivenRunAndMissingPluginsAreSkipped) {
    RunEncounterUpdateScripts("", "", "u", kDungeon, instance, nullptr, 0, TIME(), 1);
    EXPECT_EQ(scripts.calls, (std::vector<std::string>{"5:u()"}));
    scripts.calls.clear();
    RunEncounterUpdateScripts("nowhere::p", "", "nowhere::u", kDungeon, instance, nullptr, 0, TIME(), 1);
    EXPECT_TRUE(scripts.calls.empty());
    RunEncounterScript("s", 0x700000001ull, instance, nullptr, 0, TIME(), 1);
    EXPECT_TRUE(scripts.calls.empty()) << "plugin 7 is not registered";
    RunEncounterScript("", kDungeon, instance, nullptr, 0, TIME(), 1);
    EXPECT_TRUE(scripts.calls.empty());
}

TEST_F(EncounterHooks, BadInstanceOrIndexDoesNothing) {
    EXPECT_FALSE(RunEncounterCheckScript("done", kDungeon, instance, nullptr, 2, TIME(), 1));
    EXPECT_FALSE(RunEncounterCheckScript("done", kDungeon, nullptr, nullptr, 0, TIME(), 1));
    RunEncounterUpdateScripts("p", "n", "u", kDungeon, instance, nullptr, 2, TIME(), 1);
    EXPECT_TRUE(scripts.calls.empty());
    // The index and the instance are checked before the participants are copied.
    EXPECT_EQ(instances.copies, 0);
    EXPECT_TRUE(RunEncounterCheckScript("done", kDungeon, instance, nullptr, 1, TIME(), 1));
    // Without "::" the word "other" is a function name in the dungeon's own plugin. It is called
    // and returns false, while the next line gets false because its plugin is not registered.
    EXPECT_FALSE(RunEncounterCheckScript("other", kDungeon, instance, nullptr, 1, TIME(), 1));
    EXPECT_FALSE(RunEncounterCheckScript("nowhere::done", kDungeon, instance, nullptr, 1, TIME(), 1));
}

TEST_F(EncounterHooks, ActionsAreCappedAndAThrowingOneIsLogged) {
    // The first read also opens the log, so it must come before the runs. Its size lets the test
    // look only at lines added since.
    const size_t before = EncounterErrorLog().size();
    // The script adds one logging action of its own, so the run queues 4096 + 10 + 1 = 4107, the
    // count in the warning.
    scripts.queue = kMaxEncounterActions + 10;
    RunEncounterScript("s", kDungeon, instance, nullptr, 0, TIME(), 1);
    EXPECT_EQ(scripts.applied, kMaxEncounterActions);
    EXPECT_TRUE(scripts.log.empty()) << "the actions past the cap are dropped";
    scripts.queue = 1;
    scripts.throwing = true;
    RunEncounterScript("s", kDungeon, instance, nullptr, 0, TIME(), 1);
    EXPECT_EQ(scripts.log, (std::vector<std::string>{"after the throw", "action s"}));
    const std::string lines = EncounterErrorLog().substr(before);
    // The ID is kDungeon in decimal: 5 * 4294967296 + 7.
    EXPECT_NE(lines.find("[WARNING]: Dungeon ID=21474836487: Encounter scripts queued 4107 actions in one run; only the first 4096 are applied."), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("[ERROR]: Dungeon ID=21474836487: An encounter action failed: bad action"), std::string::npos)
        << lines;
}

TEST_F(EncounterHooks, DungeonEncountersGetTheHooksTheirNamesAskFor) {
    ObjectLoader_f loader;
    loader.Load(R"(<o ID="0x500000007" Type="dungeon"><encounter Name="a"><checkCompleted Lua="done"/></encounter>
        <encounter Name="b"><updateAlliedNPC Lua="n"/><start Lua="s"/></encounter></o>)");
    const auto* dungeon = loader.Get<TerrainObjectDungeon>(kDungeon);
    ASSERT_NE(dungeon, nullptr);
    const auto& a = dungeon->encounters.at("a").hooks;
    EXPECT_FALSE(a.update || a.start || a.end);
    ASSERT_TRUE(a.checkCompleted);
    // The hook takes no plugin or function name. It carries "done" from the XML and the plugin
    // from the dungeon's ID, as the recorded "5:done()" shows.
    EXPECT_TRUE(a.checkCompleted(instance, nullptr, 0, TIME()));
    const auto& b = dungeon->encounters.at("b").hooks;
    ASSERT_TRUE(b.update && b.start);
    EXPECT_FALSE(b.end || b.checkCompleted);
    b.update(instance, nullptr, 0, TIME());
    EXPECT_EQ(scripts.calls, (std::vector<std::string>{"5:done()", "5:n(3)"}));
}

} // namespace
