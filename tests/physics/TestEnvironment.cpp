#include <gtest/gtest.h>

#include "items/BlockTables.h"
#include "items/ItemDefinitions.h"

namespace {

// The sample items give the blocks their ground types ("stone" for solid block 1, "soil" for
// solid block 0, "ice" for solid block 2, "liquid" for liquid block 1), registered once for the
// whole program, as the server does at start-up.
class SampleItems : public ::testing::Environment {
public:
    void SetUp() override {
        ItemManager::Initialize1(std::string(TESSAROTH_SOURCE_DIR) + "/data/");
        ItemManager::FinishInitialization();
    }
};

[[maybe_unused]] ::testing::Environment* const sampleItems = ::testing::AddGlobalTestEnvironment(new SampleItems);

} // namespace
