// The sample quest file on the real server: a fresh world reads every sample quest without an
// error, and the unique quest that needs no place in the world is generated at the first
// start-up and stored once, not again at the next one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/RunningServerTest.h"

namespace {

constexpr uint64_t kUniqueSampleQuest = 1;

class SampleQuestsBlackBox : public RunningServerTest {
protected:
    SampleQuestsBlackBox() : RunningServerTest("quest-samples-") {}
    fs::path World() const { return dir / "saves" / "default"; }
    // The store's numbers are big-endian.
    static uint64_t U64In(const std::string& bytes, size_t at) {
        uint64_t value = 0;
        for (size_t i = 0; i < 8 && at + i < bytes.size(); ++i)
            value = value << 8 | uint8_t(bytes[at + i]);
        return value;
    }
};

TEST_F(SampleQuestsBlackBox, SampleQuestsLoadAndTheUniqueOneIsGeneratedOnce) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Stop();
    const std::string initialization = ReadText(World() / "initialization-log.txt");
    EXPECT_EQ(initialization.find("[ERROR]"), std::string::npos) << initialization;
    EXPECT_EQ(initialization.find("Quest ID"), std::string::npos) << "no sample quest draws a remark: " << initialization;
    const std::string startup = ReadText(dir / "startup-log.txt");
    EXPECT_EQ(startup.find("[ERROR]"), std::string::npos) << startup;

    // Count, then the first record: version (4 bytes), length, generated id, quest id.
    const std::string stored = ReadText(World() / "quests.dat");
    EXPECT_EQ(U64In(stored, 0), 1u) << "one generated quest";
    EXPECT_EQ(U64In(stored, 8 + 4 + 8 + 8), kUniqueSampleQuest);

    ASSERT_NO_FATAL_FAILURE(Start());
    Stop();
    EXPECT_EQ(ReadText(World() / "quests.dat"), stored) << "the unique quest stays the one generated before";
}

} // namespace
