// The live encounter record: how rosters of pulled, defeated, removed and optional NPCs decide
// defeat and reset, engagements and their tickets, and the defeat check of a definition.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/Host.h"
#include "terrain/instances/EncounterData.h"

namespace {

struct RecordingRuntime final : EncounterRuntimeHost {
    std::vector<EncounterEngagement_t> engagements;
    std::vector<uint64_t> checks; // the engagement numbers a defeat check was queued for
    void Engaged(const EncounterEngagement_t& e) override { engagements.push_back(e); }
    void QueueDefeatCheck(uint64_t, const std::shared_ptr<const TerrainInstance::Encounter_t>&,
                          uint64_t engageCount) override {
        checks.push_back(engageCount);
    }
};

struct Want {
    bool engaged, completed, resetPending;
};

// Runs a script of operations on a fresh record: "add N" pulls NPC N, "opt N" pulls an NPC that
// need not be defeated, "reg N" registers one, "kill N" defeats it, "evade N" removes it from
// the fight, "gone N" takes it out of the world, "pass" records that the defeat check held for
// the current engagement, "status" re-evaluates.
TerrainInstance::EncounterData_t Play(const std::string& script, bool withCheck) {
    auto definition = std::make_shared<TerrainInstance::Encounter_t>(0, "Hall");
    if (withCheck)
        definition->hooks.checkCompleted = [](auto&, auto&, uint64_t, TIME) { return true; };
    TerrainInstance::EncounterData_t record(9, definition);
    std::istringstream in(script);
    std::string op;
    uint64_t id = 0;
    while (in >> op) {
        if (op == "pass") {
            record.passedConditions.insert(record.engageCount);
            continue;
        }
        if (op == "status") {
            record.UpdateStatus();
            continue;
        }
        in >> id;
        const EncounterNpc_t npc{id, {}, op != "opt"};
        if (op == "add" || op == "opt")
            record.AddNPC(npc, 1000);
        else if (op == "reg")
            record.RegisterNPC(npc);
        else if (op == "kill")
            record.NPCDefeated(npc);
        else if (op == "evade")
            record.RemoveNPC(id);
        else if (op == "gone")
            record.ForgetNPC(id);
    }
    return record;
}

TEST(EncounterData, RosterDecidesDefeatAndReset) {
    struct Case {
        const char* script;
        Want want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"add 1 reg 2", {true, false, false}},
             {"add 1 add 2 kill 2", {true, false, false}},
             {"add 1 add 2 kill 2 kill 1", {false, true, false}}, // any order completes
             {"add 1 add 2 kill 1 kill 2", {false, true, false}},
             {"add 1 opt 2 kill 1", {false, true, false}},         // the optional one need not fall
             {"opt 1 status", {false, true, false}},               // an empty roster is defeated at once
             {"add 1 reg 2 kill 1", {true, false, false}},          // a registered NPC must fall too
             {"add 1 add 2 evade 1", {true, false, true}},          // reset waits for the last active NPC
             {"add 1 add 2 evade 1 evade 2", {false, false, false}},
             {"add 1 add 2 kill 1 evade 2", {false, false, false}}, // a reset, not a completion
             {"add 1 add 2 gone 2 kill 1", {false, true, false}},   // gone from the world: off the roster
             {"add 1 kill 1 add 2", {false, true, false}},          // completed: a later pull changes nothing
         }) {
        RecordingRuntime runtime;
        ScopedHost<EncounterRuntimeHost> host(runtime);
        const auto record = Play(c.script, false);
        EXPECT_EQ(record.IsEngaged(), c.want.engaged) << c.script;
        EXPECT_EQ(record.IsCompleted(), c.want.completed) << c.script;
        EXPECT_EQ(record.IsResetPending(), c.want.resetPending) << c.script;
    }
}

TEST(EncounterData, EngagementsIssueTwoTicketsEachAndResetsClearTheDefeated) {
    RecordingRuntime runtime;
    ScopedHost<EncounterRuntimeHost> host(runtime);
    auto record = Play("add 1 add 2 kill 1 evade 2 add 2", false);
    ASSERT_EQ(runtime.engagements.size(), 2u);
    EXPECT_EQ(runtime.engagements[0].count, 1u);
    EXPECT_EQ(runtime.engagements[0].ticketA, 1u);
    EXPECT_EQ(runtime.engagements[0].ticketB, 2u);
    EXPECT_EQ(runtime.engagements[1].count, 2u);
    EXPECT_EQ(runtime.engagements[1].ticketA, 3u);
    EXPECT_EQ(runtime.engagements[1].ticketB, 4u);
    EXPECT_EQ(runtime.engagements[1].instanceId, 9u);
    EXPECT_TRUE(record.defeatedNPCs.empty()) << "the reset forgot the first engagement's kill";
    EXPECT_FALSE(record.IsTurnOf(2));
    EXPECT_TRUE(record.IsTurnOf(1));
    record.FinishTurn();
    EXPECT_TRUE(record.IsTurnOf(2));
    record.Engage(2000); // already engaged: no third engagement
    EXPECT_EQ(runtime.engagements.size(), 2u);
}

TEST(EncounterData, DefeatCheckHoldsOnlyForItsOwnEngagement) {
    RecordingRuntime runtime;
    ScopedHost<EncounterRuntimeHost> host(runtime);
    auto waiting = Play("add 1 kill 1 status", true);
    EXPECT_TRUE(waiting.IsEngaged());
    EXPECT_FALSE(waiting.IsCompleted());
    EXPECT_EQ(runtime.checks, (std::vector<uint64_t>{1, 1})) << "one check per status update while it has not held";

    RecordingRuntime second;
    ScopedHost<EncounterRuntimeHost> again(second);
    EXPECT_TRUE(Play("add 1 kill 1 pass status", true).IsCompleted());

    // A check that held for engagement 1 is dropped once engagement 2 runs.
    RecordingRuntime third;
    ScopedHost<EncounterRuntimeHost> late(third);
    auto record = Play("add 1 pass evade 1 add 1 kill 1", true);
    EXPECT_EQ(record.engageCount, 2u);
    EXPECT_FALSE(record.IsCompleted());
    EXPECT_TRUE(record.passedConditions.empty());
}

} // namespace
