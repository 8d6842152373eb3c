#include <gtest/gtest.h>

#include <memory>

#include "items/BlockTables.h"
#include "items/ItemDefinitions.h"
#include "physics/BlockShapes.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainModel.h"
#include "tests/support/TerrainStandIns.h"

namespace {

// The sample items give the blocks their ground types ("stone" for solid block 1, "soil" for
// solid block 0, "ice" for solid block 2, "sand" for solid block 3, "liquid" for liquid block 1,
// "snow" for cover block 1; "ladder" for the rope ladder model), registered once for the whole
// program, as the server does at start-up.
class SampleItems : public ::testing::Environment {
public:
    void SetUp() override {
        standIns = std::make_unique<StandIns>();
        ItemManager::Initialize1(std::string(TESSAROTH_SOURCE_DIR) + "/data/");
        ItemManager::FinishInitialization();
    }
    void TearDown() override { standIns.reset(); }

private:
    // The terrain program's hosts and the server's stand-in for the players' quest views.
    struct StandIns {
        TerrainProgramHosts hosts;
        // Every player sees every model as placed, as the server's stand-in answers.
        struct NoQuestViews final : Physics::QuestModelViewHost {
            bool SeesQuestView(const Player_t&, const Terrain&, const TerrainRecords::ModelInfo_t&,
                               const TerrainRecords::QuestInfo_t&,
                               TIME, bool) const override {
                return false;
            }
        } questViews;
        ScopedHost<Physics::QuestModelViewHost> questViewHost{questViews};
    };
    std::unique_ptr<StandIns> standIns;
};

[[maybe_unused]] ::testing::Environment* const sampleItems = ::testing::AddGlobalTestEnvironment(new SampleItems);

} // namespace
