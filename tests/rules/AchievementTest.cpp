// The achievements of a small data file: what loads and what is skipped, and how events move a
// player's progress records (ranges, texts, counts, distinct keys, amounts, completion), plain and
// compound.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "rules/Achievement.h"
#include "tests/rules/RulesTestSupport.h"

namespace {

using Changed = Achievement::Changed_t;

// Whole seconds of the system clock, the unit that the completion stamps are compared in.
uint64_t Now() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty progress map.
// Within one test all events add to the same map, so the order of the calls matters.
struct Achievements_f : RulesData_f, ::testing::Test {
    Achievement::ProgressMap_t progress;
    // The result lists what moved as pairs of achievement id and objective index, empty when
    // nothing did. The argument order differs from HandleEvent, which takes the progress map
    // third. An amount of 0 counts as one occurrence.
    Changed Raise(std::string_view name, std::string_view key = {}, double value = 0, std::string_view text = {},
                  uint64_t amount = 0) {
        return Achievement::HandleEvent(name, key, progress, value, text, amount);
    }
    // Uses find rather than operator[], so asking for progress does not create a record. An id
    // with no record gives 0; an id with a record must still be loaded, because the achievement is
    // dereferenced.
    uint64_t Progress(uint64_t id, uint64_t o) {
        auto record = progress.find(id);
        return record == progress.end() ? 0
                                        : Achievement::GetObjectiveProgress(record->second, *Achievement::GetAchievement(id), o);
    }
};

// Achievements count only inside categories, at any depth; a malformed one is skipped with an
// ERROR that names it while the rest load; the all-events flag needs a count of 1.
TEST_F(Achievements_f, TheLoaderReadsCategoriesAndSkipsMalformedAchievements) {
    LogWatch log(LOGFILE_STARTUP);
    ASSERT_TRUE(LoadAchievements(R"(
        <achievement ID="1"><objective><event Name="PlanetVisited"/></objective></achievement>
        <category>
          <achievement ID="2"><objective Count="2" Events="All"><event Name="PlanetVisited"/><event/>
                                                         <event Name="QuestCompleted"/></objective></achievement>
          <achievement ID="5"><objective><event Name="Player.Jumped"/></objective></achievement>
          <achievement ID="6"><objective><event Name="DefeatEncounter:7" Condition="{Unknown}"/></objective></achievement>
          <achievement ID="0"><objective><event Name="PlanetVisited"/></objective></achievement>
          <category><achievement ID="0x10"><objective Events="Any"><event Name="DefeatNPC:11"/></objective>
                                           <objective><event Name="Character.Level"/></objective></achievement></category>
        </category>)"));
    EXPECT_FALSE(Achievement::GetAchievement(1)) << "directly under the root";
    ASSERT_TRUE(Achievement::GetAchievement(2));
    ASSERT_TRUE(Achievement::GetAchievement(16)) << "a category inside a category, a hexadecimal id";
    EXPECT_FALSE(Achievement::GetAchievement(5)) << "an event no game code raises";
    EXPECT_FALSE(Achievement::GetAchievement(6)) << "a condition that does not compile";
    const Achievement& two = *Achievement::GetAchievement(2);
    ASSERT_EQ(two.objectives.size(), 1u);
    EXPECT_EQ(two.objectives[0].count, 2u);
    EXPECT_EQ(two.objectives[0].eventCount, 2u) << "the event without a name is dropped";
    EXPECT_FALSE(two.objectives[0].allEvents) << "\"All\" with a count of 2";
    const Achievement& sixteen = *Achievement::GetAchievement(16);
    ASSERT_EQ(sixteen.objectives.size(), 2u);
    EXPECT_FALSE(sixteen.objectives[0].allEvents);
    EXPECT_TRUE(sixteen.objectives[1].allEvents) << "\"All\" is the default";
    ASSERT_NE(Achievement::FindHandlers("PlanetVisited"), nullptr);
    // Achievement 1 names the same event but was skipped, so it left no handler behind. An event
    // without handlers gives a null pointer and not an empty list, as the next line shows.
    EXPECT_EQ(Achievement::FindHandlers("PlanetVisited")->size(), 1u);
    EXPECT_EQ(Achievement::FindHandlers("Player.Jumped"), nullptr);
    // The text is searched for single messages instead of compared whole, so further lines in the
    // log do not break the test.
    const std::string lines = log.Lines();
    EXPECT_NE(lines.find("[ERROR]: Achievement 5: no game event is named \"Player.Jumped\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("[ERROR]: Achievement 6: the condition \"{Unknown}\" does not compile"), std::string::npos)
        << lines;
}

TEST_F(Achievements_f, AMissingFileIsAnErrorAndLoadsNothing) {
    LogWatch log(LOGFILE_STARTUP);
    // Nothing was loaded in this test before, so the folder holds no achievements file.
    EXPECT_FALSE(Achievement::Initialize(Folder()));
    EXPECT_NE(log.Lines().find("[ERROR]: Could not load achievements."), std::string::npos);
}

// An event moves an objective only when its value lies in the range and its text matches.
TEST_F(Achievements_f, EventsMatchByValueRangeAndText) {
    // The counts of 9 are far above what the cases add. An objective that reached its count would
    // stop moving, and later cases would then fail for the wrong reason.
    ASSERT_TRUE(LoadAchievements(R"(<category>
        <achievement ID="1"><objective Count="9"><event Name="Character.Level" MinValue="10" MaxValue="20"/></objective></achievement>
        <achievement ID="2"><objective Count="9"><event Name="QuestCompleted" StringValue="Harvest"/></objective></achievement>
        </category>)"));
    struct Case {
        const char* name;
        double value;
        const char* text;
        Changed want;
    };
    // Both ends of the range are included: 10 and 20 count, 9.5 and 20.5 do not. An event without
    // a StringValue accepts any text, while one with it refuses even an empty text. The name has
    // to match whole, so "QuestCompleted:4" does not reach the handler of "QuestCompleted".
    for (const Case& c : std::initializer_list<Case>{{"Character.Level", 10, "", {{1, 0}}},
                                                     {"Character.Level", 20, "any", {{1, 0}}},
                                                     {"Character.Level", 9.5, "", {}},
                                                     {"Character.Level", 20.5, "", {}},
                                                     {"QuestCompleted", 0, "Harvest", {{2, 0}}},
                                                     {"QuestCompleted", 0, "Mining", {}},
                                                     {"QuestCompleted", 0, "", {}},
                                                     {"QuestCompleted:4", 0, "Harvest", {}}})
        EXPECT_EQ(Raise(c.name, {}, c.value, c.text), c.want) << c.name << " " << c.value << " " << c.text;
    // Two of the four level events counted. They carry no key, so they are not taken for repeats
    // of each other.
    EXPECT_EQ(Progress(1, 0), 2u);
    EXPECT_EQ(Progress(2, 0), 1u);
}

// A count is reached by any mix of the objective's events and then nothing moves; keys count once
// each, an empty key every time; an amount adds no more than the objective lacks.
TEST_F(Achievements_f, ObjectivesCountOccurrencesDistinctKeysAndAmounts) {
    // The first objective has two events and the default of "All", but its count is 3, so any mix
    // of the two may fill it.
    ASSERT_TRUE(LoadAchievements(R"(<category>
        <achievement ID="1"><objective Count="3"><event Name="PlanetVisited"/><event Name="SpaceStationVisited"/></objective></achievement>
        <achievement ID="2"><objective Count="7"><event Name="QuestCompleted"/></objective></achievement>
        </category>)"));
    // Keys are remembered for each event separately. Planet A, station A and planet B make 3, the
    // second planet A adds nothing, and planet C arrives after the count is full.
    EXPECT_EQ(Raise("PlanetVisited", "A"), (Changed{{1, 0}}));
    EXPECT_EQ(Raise("PlanetVisited", "A"), Changed{}) << "the same planet again";
    EXPECT_EQ(Raise("SpaceStationVisited", "A"), (Changed{{1, 0}})) << "another event keeps its own keys";
    EXPECT_EQ(Raise("PlanetVisited", "B"), (Changed{{1, 0}}));
    EXPECT_EQ(Progress(1, 0), 3u);
    EXPECT_EQ(Raise("PlanetVisited", "C"), Changed{}) << "the count is reached";
    EXPECT_EQ(Progress(1, 0), 3u);
    // Objective 0, event 0: planets A and B. The refused planet C was not recorded either, so a
    // full objective stores no further keys.
    EXPECT_EQ(progress[1].GetEventCount(0, 0), 2u);

    EXPECT_EQ(Raise("QuestCompleted"), (Changed{{2, 0}}));
    EXPECT_EQ(Raise("QuestCompleted"), (Changed{{2, 0}})) << "an empty key counts every time";
    // Two single events and an amount of 3 make 5 of 7, so the later amount of 5 can add only 2.
    EXPECT_EQ(Raise("QuestCompleted", {}, 0, {}, 3), (Changed{{2, 0}}));
    EXPECT_EQ(Progress(2, 0), 5u);
    EXPECT_EQ(Raise("QuestCompleted", {}, 0, {}, 5), (Changed{{2, 0}}));
    EXPECT_EQ(Progress(2, 0), 7u) << "an amount of 5 adds the 2 that lack";
    // Reaching the count of its only objective has stamped the achievement as complete.
    EXPECT_NE(progress[2].value, 0u);
}

// "All" over three events completes only once each has happened; "Any" with the first; the
// completion is stamped when the last objective completes and never changes afterwards.
TEST_F(Achievements_f, AllEventsAnyEventAndTheCompletionStamp) {
    ASSERT_TRUE(LoadAchievements(R"(<category>
        <achievement ID="1"><objective><event Name="DefeatNPC:1"/><event Name="DefeatNPC:2"/><event Name="DefeatNPC:3"/></objective></achievement>
        <achievement ID="2"><objective Events="Any"><event Name="DefeatNPC:1"/><event Name="DefeatNPC:2"/></objective>
                            <objective Count="2"><event Name="Character.Level"/></objective></achievement>
        </category>)"));
    // One event serves handlers in several achievements, and the result names each objective that
    // moved.
    EXPECT_EQ(Raise("DefeatNPC:1"), (Changed{{1, 0}, {2, 0}}));
    EXPECT_EQ(Raise("DefeatNPC:1"), Changed{}) << "each event counts once under \"All\"";
    // Under "All" the first events are recorded, as the returned pairs show, but the progress
    // stays 0 until the last one arrives. It then jumps to 3, one for each event.
    EXPECT_EQ(Progress(1, 0), 0u) << "not all events have happened";
    EXPECT_EQ(Raise("DefeatNPC:2"), (Changed{{1, 0}})) << "\"Any\" is complete already";
    EXPECT_EQ(progress[1].value, 0u);
    // Taken before the event that completes the achievement, so the stamp must lie between this
    // moment and the one read afterwards. Both limits allow equality because all three often fall
    // in the same second.
    const uint64_t before = Now();
    EXPECT_EQ(Raise("DefeatNPC:3"), (Changed{{1, 0}}));
    EXPECT_EQ(Progress(1, 0), 3u);
    EXPECT_GE(progress[1].value, before);
    EXPECT_LE(progress[1].value, Now());

    // The first event filled the "Any" objective, but the second objective still needs two level
    // events, so there is no stamp yet.
    EXPECT_EQ(progress[2].value, 0u) << "one objective of two";
    Raise("Character.Level");
    EXPECT_EQ(progress[2].value, 0u);
    Raise("Character.Level");
    ASSERT_NE(progress[2].value, 0u);
    progress[2].value = 12345; // as loaded with the character
    // The indexes are objective and event. Eight zero bytes put the stored count of the level
    // event back to 0, so the two raises below fill the objective once more. Without the reset
    // they would move nothing, and the test could not show that a second completion keeps the old
    // stamp.
    progress[2].groups[1][0] = std::vector<uint8_t>(8, 0); // progress lost, stamp kept
    Raise("Character.Level");
    Raise("Character.Level");
    EXPECT_EQ(progress[2].value, 12345u) << "a stamp never changes";
}

// A compound event moves its objective only when its conditions allow: a formula over the
// conditions, or every condition at its count; a filter decides on the conditions' scripts.
TEST_F(Achievements_f, CompoundEventsFollowTheirConditions) {
    // The formula of achievement 1 asks for condition 0 alone, so its other two need not be met.
    // Achievement 2 asks for condition 7 where only 0 to 2 exist, which holds it back for good.
    // Achievement 3 has no formula, so its condition has to reach its own count of 2.
    ASSERT_TRUE(LoadAchievements(R"(<category>
        <achievement ID="1"><objective><event Name="DefeatEncounter:5" Condition="{GetCondition(0)}">
            <condition Name="EncounterUpdate" MaxValue="10"/><condition Name="EncounterUpdate" Count="2"/>
            <condition Name="EncounterTimePassed"/></event></objective></achievement>
        <achievement ID="2"><objective><event Name="DefeatEncounter:5" Condition="{GetCondition(7)}">
            <condition Name="EncounterUpdate"/><condition Name="EncounterUpdate"/><condition Name="EncounterUpdate"/></event></objective></achievement>
        <achievement ID="3"><objective><event Name="DefeatEncounter:5">
            <condition Name="EncounterUpdate" Count="2" Lua="return true"/></event></objective></achievement>
        </category>)"));
    // Handlers with conditions are left out here because HandleEvent brings no sub-events to judge
    // them by. They move only through BeginConditionalEvent and Finish.
    EXPECT_EQ(Raise("DefeatEncounter:5", "K"), Changed{}) << "a plain event passes conditional handlers by";

    // Runs one compound event from start to end: Begin collects the handlers that may move, the
    // sub-events are fed to each of them, and Finish decides and writes to the progress map. That
    // map is kept between calls, so what one call completes is closed to the next.
    auto compound = [&](std::vector<std::pair<std::string, double>> subEvents, bool filter) {
        std::vector<Achievement::PendingEvent_t> pending =
            Achievement::BeginConditionalEvent("DefeatEncounter:5", "K", progress, 0, {});
        Changed changed;
        for (Achievement::PendingEvent_t& event : pending) {
            // Finish judges the conditions by what was added before it, so all sub-events go in
            // first. The filter receives the script text of a condition and answers whether the
            // sub-event may count for it.
            for (const auto& [key, value] : subEvents)
                event.AddConditionEvent("EncounterUpdate", key, value, {},
                                        filter ? [](const std::string& script, uint64_t) { return script == "return true"; }
                                               : std::function<bool(const std::string&, uint64_t)>{});
            // Only now can the progress change; a pending event whose conditions are unmet returns
            // no pairs.
            for (auto& pair : event.Finish(progress))
                changed.push_back(pair);
        }
        return changed;
    };
    EXPECT_EQ(compound({{"a", 50}}, false), Changed{}) << "condition 0 refuses the value 50; 3 needs two keys";
    EXPECT_EQ(compound({{"a", 5}, {"a", 5}}, false), (Changed{{1, 0}}))
        << "condition 0 at 1 of 1 lets 1 through; 7 of three conditions blocks 2; one distinct key is not two";
    EXPECT_EQ(compound({{"a", 5}, {"b", 5}}, true), (Changed{{3, 0}}))
        << "1 holds the key already; the filter passes 3's script";
    // Achievements 1 and 3 have reached their count of 1, so Begin no longer offers them.
    // Achievement 2 is still offered although its formula has not let it through, because Begin
    // does not judge conditions.
    EXPECT_EQ(Achievement::BeginConditionalEvent("DefeatEncounter:5", "K", progress, 0, {}).size(), 1u)
        << "only 2 can still move";
}

} // namespace
