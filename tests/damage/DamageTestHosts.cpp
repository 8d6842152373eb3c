// Every test of this program runs with the damage evaluation's hosts installed.
#include "tests/damage/DamageTestHosts.h"

#include <gtest/gtest.h>

#include <memory>

#include "damage/CharacterDamageVariables.h"
#include "items/ItemDefinitions.h"
#include "physics/BlockShapes.h"
#include "physics/Physics.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainModel.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/world/characters/QuietHosts.h"
#include "universe/ShipQueryHost.h"
#include "world/players/PlayerHandle.h"

namespace {

// Every player sees every model as placed, as the server's stand-in answers.
struct NoQuestViewsForDamage final : Physics::QuestModelViewHost {
    bool SeesQuestView(const Player_t&, const Terrain&, const TerrainRecords::ModelInfo_t&,
                       const TerrainRecords::QuestInfo_t&, TIME,
                       bool) const override {
        return false;
    }
};

// The terrain program's hosts and the sample items, which make block 1 solid stone, for the
// rays through the physics tests' terrain.
class DamageHostsEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        terrainHosts = std::make_unique<TerrainProgramHosts>();
        Host<Physics::QuestModelViewHost>::Install(&questViews);
        Host<PlayerEntityHost>::Install(&characters);
        Host<NpcObserverHost>::Install(&characters);
        Host<NpcHost>::Install(&characters);
        Host<QuestAreaHost>::Install(&characters);
        Host<CombatHost>::Install(&characters);
        Host<AbilityDamageVariableHost>::Install(&variables);
        Host<DamageCharacterHost>::Install(&DamageTestView());
        Host<ShipQueryHost>::Install(&ships);
        ItemManager::Initialize1(std::string(TESSAROTH_SOURCE_DIR) + "/data/");
        ItemManager::FinishInitialization();
    }
    void TearDown() override { terrainHosts.reset(); }

private:
    std::unique_ptr<TerrainProgramHosts> terrainHosts;
    NoQuestViewsForDamage questViews;
    QuietCharacterHosts characters;
    CharacterDamageVariables variables;
    SpaceShipQueries ships;
};
::testing::Environment* const kDamageHosts = ::testing::AddGlobalTestEnvironment(new DamageHostsEnvironment);

} // namespace

FakeDamageView& DamageTestView() {
    static FakeDamageView view;
    return view;
}
