// The state file of a terrain instance byte for byte: what a dungeon and a scenario run write,
// which stage states are kept, how damaged and cut files read back, and the backup rule.
#include "game/instances/InstanceStateFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/HexBytes.h"
#include "tests/support/TempFolder.h"

namespace {

using Stage_t = TerrainInstance::StageStates_t;

// A run with one encounter record per name.
std::unique_ptr<TerrainInstance> MakeRun(std::initializer_list<const char*> encounterNames) {
    auto run = std::make_unique<TerrainInstance>();
    uint64_t index = 0;
    for (const char* name : encounterNames)
        run->encounters.emplace_back(*run, std::make_shared<const TerrainInstance::Encounter_t>(index++, name));
    return run;
}

// A scenario of `stages` stages whose finished states are those of a non-zero first byte (or
// empty).
InstanceStateFile::ScenarioView_t Scenario(uint64_t stages) {
    return {stages, [](uint64_t, uint64_t, std::span<const uint8_t> state) { return state.empty() || state[0] != 0; }};
}

TEST(InstanceStateFile, DungeonRunWritesItsEncounterRecords) {
    auto run = MakeRun({"Gate", "Hall"});
    run->encounters[0].completed = true;
    run->encounters[0].started = true;
    run->encounters[0].lastPullTime = 0x0102;
    run->encounters[0].engageTime = 0x0304;
    run->encounters[0].engageCount = 3;
    run->encounters[1].started = true;
    run->scenarioTime = 0x50;
    const std::vector<uint8_t> bytes = InstanceStateFile::Encode(*run, {});
    EXPECT_EQ(bytes, Hex("00000001"
                         "0000000000000003 0000000000000102 0000000000000304 0000000000000003"
                         "0000000000000002 0000000000000000 0000000000000000 0000000000000000"
                         "0000000000000000 0000000000000050"));
    EXPECT_EQ(bytes.size(), 84u);

    auto back = MakeRun({"Gate", "Hall"});
    InstanceStateFile::Decode(bytes, *back);
    EXPECT_TRUE(back->encounters[0].completed);
    EXPECT_TRUE(back->encounters[0].started);
    EXPECT_EQ(back->encounters[0].engageCount, 3u);
    EXPECT_EQ(back->encounters[0].engageTime, 0x0304u);
    EXPECT_FALSE(back->encounters[1].completed);
    EXPECT_TRUE(back->encounters[1].started);
    EXPECT_EQ(back->scenarioTime, 0x50u);
    EXPECT_TRUE(back->stages.empty());
}

TEST(InstanceStateFile, ScenarioKeepsOnlyFinishedStatesOfKnownStages) {
    auto run = MakeRun({});
    run->scenarioTime = 1000;
    run->stages = {Stage_t{{7, {1, 2}}, {3, {0, 9}}, {5, {}}}, Stage_t{{1, {4}}}};
    // Without a resolved objective nothing of the stages is written: 20 bytes.
    EXPECT_EQ(InstanceStateFile::Encode(*run, {}), Hex("00000001 0000000000000000 00000000000003E8"));

    // Two stages on file, the objective knows one: the second is written empty. Key 3 is not
    // finished; the empty state of key 5 is written as key and length only, keys ascending.
    const std::vector<uint8_t> bytes = InstanceStateFile::Encode(*run, Scenario(1));
    EXPECT_EQ(bytes, Hex("00000001 0000000000000002 00000000000003E8"
                         "0000000000000002 0000000000000005 0000000000000000"
                         "0000000000000007 0000000000000002 0102"
                         "0000000000000000"));
    auto back = MakeRun({});
    InstanceStateFile::Decode(bytes, *back);
    ASSERT_EQ(back->stages.size(), 2u);
    EXPECT_EQ(back->stages[0], (Stage_t{{5, {}}, {7, {1, 2}}}));
    EXPECT_TRUE(back->stages[1].empty());
}

TEST(InstanceStateFile, CutFilesKeepWhatWasWhole) {
    auto run = MakeRun({"Gate"});
    run->encounters[0].completed = true;
    run->encounters[0].engageCount = 2;
    run->scenarioTime = 77;
    run->stages = {Stage_t{{7, {1, 2, 3}}}, Stage_t{{8, {5}}}};
    const std::vector<uint8_t> whole = InstanceStateFile::Encode(*run, Scenario(2));
    // Offsets: version 0, record 4, stage count 36, time 44, stage 0 at 52 (count, key 60,
    // length 68, state 76..79), stage 1 at 79 (count, key 87, length 95, state 103).
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        auto back = MakeRun({"Gate"});
        InstanceStateFile::Decode(std::span(whole).first(cut), *back);
        SCOPED_TRACE(cut);
        EXPECT_EQ(back->encounters[0].completed, cut >= 36);
        EXPECT_EQ(back->scenarioTime, cut >= 52 ? 77u : 0u);
        const size_t stages = cut >= 87 ? 2 : cut >= 60 ? 1 : 0;
        ASSERT_EQ(back->stages.size(), stages);
        if (cut >= 76) {
            EXPECT_EQ(back->stages[0].at(7), std::vector<uint8_t>(whole.begin() + 76, whole.begin() + std::min<size_t>(cut, 79)));
        } else if (stages == 1) {
            EXPECT_TRUE(back->stages[0].empty());
        }
    }
}

TEST(InstanceStateFile, CountsAndLengthsBeyondTheBytesLeftAreNotTrusted) {
    // A stage count of 2^64 - 1 over one stage, then a state count and a length far beyond the
    // file: one stage, one state holding the bytes that are there.
    std::vector<uint8_t> bytes = Hex("00000001 FFFFFFFFFFFFFFFF 0000000000000009"
                                     "FFFFFFFFFFFFFFFF 0000000000000004 FFFFFFFFFFFFFFF0 AABB");
    auto run = MakeRun({});
    InstanceStateFile::Decode(bytes, *run);
    ASSERT_EQ(run->stages.size(), 1u);
    EXPECT_EQ(run->stages[0], (Stage_t{{4, {0xAA, 0xBB}}}));
    EXPECT_EQ(run->scenarioTime, 9u);

    // Surplus encounter records of a file made for more encounters are read as the stage block:
    // a run with no encounters reads the record's flags word as its stage count.
    auto fewer = MakeRun({});
    InstanceStateFile::Decode(Hex("00000001 0000000000000000 0000000000000005"), *fewer);
    EXPECT_EQ(fewer->scenarioTime, 5u);
    // A version 0 file carries encounter records only.
    auto old = MakeRun({"Gate"});
    InstanceStateFile::Decode(Hex("00000000 0000000000000001 00 00 00 00 00 00 00 00 0000000000000000 0000000000000000"
                                  "0000000000000001 0000000000000009"),
                              *old);
    EXPECT_TRUE(old->encounters[0].completed);
    EXPECT_EQ(old->scenarioTime, 0u);
    // The first state of a key wins.
    auto twice = MakeRun({});
    InstanceStateFile::Decode(Hex("00000001 0000000000000001 0000000000000000 0000000000000002"
                                  "0000000000000004 0000000000000001 01 0000000000000004 0000000000000001 02"),
                              *twice);
    EXPECT_EQ(twice->stages.at(0), (Stage_t{{4, {1}}}));
}

TEST(InstanceStateFile, SavesUnderTheBackupRule) {
    TempFolder folder;
    const std::string dir = folder.Dir().string() + "/";
    auto run = MakeRun({"Gate"});
    run->encounters[0].engageCount = 1;
    ASSERT_TRUE(InstanceStateFile::Write(dir, *run, {}));
    const std::string first = folder.Get("encounters.dat");
    EXPECT_EQ(first.size(), 4u + 32u + 16u);
    EXPECT_FALSE(std::filesystem::exists(folder.Path("encounters.dat.backup")));

    // A save that was interrupted left the previous save as the backup: reading restores it.
    folder.Put("encounters.dat.backup", first);
    folder.Put("encounters.dat", "half");
    auto back = MakeRun({"Gate"});
    InstanceStateFile::Read(dir, *back);
    EXPECT_EQ(back->encounters[0].engageCount, 1u);
    EXPECT_EQ(folder.Get("encounters.dat"), first);
    EXPECT_FALSE(std::filesystem::exists(folder.Path("encounters.dat.backup")));

    // A save that cannot create its file fails and leaves nothing behind.
    EXPECT_FALSE(InstanceStateFile::Write(folder.Path("missing") + "/", *run, {}));
    EXPECT_FALSE(std::filesystem::exists(folder.Path("missing")));

    // A missing file leaves a fresh run.
    auto fresh = MakeRun({"Gate"});
    InstanceStateFile::Read(folder.Path("nothing") + "/", *fresh);
    EXPECT_EQ(fresh->encounters[0].engageCount, 0u);
    EXPECT_TRUE(fresh->stages.empty());
}

} // namespace
