/*
 * Checks how a player's talent points are cut back when the weapon level no longer pays for them.
 * The fixture writes a small talent tree and one weapon type, and `Trim` sets a level and the held
 * points, runs `Player_t::TrimTalentPoints` and returns what is left. In all cases the budget is
 * the level less 9, and points go from the upper tier before the lower one unless another talent
 * depends on them.
 */
#include <gtest/gtest.h>

#include <map>
#include <numeric>

#include "items/Item.h"
#include "items/LoaderInternal.h"
#include "net/packets/ItemPackets.h"
#include "rules/Talent.h"
#include "tests/support/TempFolder.h"
#include "tests/world/players/SentPackets.h"
#include "world/players/Player.h"

namespace {

using Ranks = std::map<uint64_t, uint8_t>;

// One weapon type "Blade": Alpha and Beta in the first tier, Gamma (needing Beta) and Delta
// three points up, and the pair Eta and Theta, which need each other.
class TalentTrimming : public ::testing::Test {
protected:
    // Talents are loaded first, since the weapon type lists them by name.
    TalentTrimming() {
        folder.Put("talents.xml", R"(<talents>
            <talent ID="1" Name="Alpha" NumRanks="255"/>
            <talent ID="2" Name="Beta" NumRanks="255"/>
            <talent ID="3" Name="Gamma" MinTalentPoints="3"><dependsOn Name="Beta"/></talent>
            <talent ID="4" Name="Delta" MinTalentPoints="3"/>
            <talent ID="5" Name="Eta" MinTalentPoints="3"><dependsOn Name="Theta"/></talent>
            <talent ID="6" Name="Theta" MinTalentPoints="3"><dependsOn Name="Eta"/></talent>
          </talents>)");
        folder.Put("weapontypes.xml", R"(<WeaponTypes>
            <weaponType Name="Blade" MainStat="Strength" Hand="OneHanded">
              <talent Name="Alpha"/><talent Name="Beta"/><talent Name="Gamma"/><talent Name="Delta"/>
              <talent Name="Eta"/><talent Name="Theta"/></weaponType>
          </WeaponTypes>)");
        EXPECT_TRUE(Talent::Initialize(folder.Dir().string() + "/"));
        ItemWeapon::LoadWeaponTypes(folder.Dir().string() + "/");
        player = SharedPointer<Player_t>(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
        // The same 9 is expected in the header of the talent-point packets that `Trim` counts.
        player->characterId = 9;
    }
    ~TalentTrimming() override {
        InventoryTest::TakeSent(*player);
        ItemLoader::ResetEquipmentTypes();
        Talent::ClearAll();
    }
    // The points left after trimming `held` at `level`; `sent` counts the talent-point answers.
    Ranks Trim(uint32_t level, const Ranks& held, size_t* sent = nullptr) {
        LOCK lock(player->GetMutex());
        player->abilityState->weaponLevels["Blade"] = level;
        // Both values are overwritten, so a call does not depend on what an earlier one left.
        player->abilityState->talentPoints["Blade"] = held;
        Player_t::TrimTalentPoints(player, "Blade");
        const auto queues = InventoryTest::TakeSent(*player);
        if (sent) {
            *sent = 0;
            // Counts only packets whose header is {0, 9}; one with another header would show up as
            // a missing answer.
            for (const auto& packet : queues[2])
                if (auto* points = dynamic_cast<NetworkPacketTalentPoints*>(packet.get()))
                    *sent += points->headerValues == std::array<uint64_t, 2>{0, 9} ? 1 : 0;
        }
        return player->abilityState->talentPoints["Blade"];
    }
    // Sums in 64 bits from the start, so 200 + 100 gives 300 although each rank is held in 8 bits.
    static uint64_t Total(const Ranks& ranks) {
        return std::accumulate(ranks.begin(), ranks.end(), uint64_t(0), [](uint64_t s, auto& e) { return s + e.second; });
    }

    TempFolder folder{"tessaroth-talent-trim-"};
    SharedPointer<Player_t> player;
};

// Level 12 pays for 3 points: of Beta 3 and Gamma 1, Gamma goes because Beta is its prerequisite.
// Level 13 pays for 4 of 5, so Delta drops from 2 to 1 while the 3 points below still meet its
// threshold. Level 10 pays for 1, yet all 5 stay: Eta and Theta hold each other, and Alpha's 3
// points carry their tier.
TEST_F(TalentTrimming, TrimsToTheBudgetByTheTierAndPrerequisiteRules) {
    struct Case {
        const char* what;
        uint32_t level;
        Ranks held, want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"within the budget nothing changes", 20, {{1, 2}, {2, 3}, {3, 1}}, {{1, 2}, {2, 3}, {3, 1}}},
             {"level 9 removes every point", 9, {{1, 2}, {2, 3}, {3, 1}}, {}},
             {"the upper tier goes first, never the prerequisite", 12, {{2, 3}, {3, 1}}, {{2, 3}}},
             {"a tier above its threshold is kept while it can be", 13, {{1, 1}, {2, 2}, {4, 2}}, {{1, 1}, {2, 2}, {4, 1}}},
             {"only prerequisites and lower tiers left: stops above the budget", 10,
              {{1, 3}, {5, 1}, {6, 1}}, {{1, 3}, {5, 1}, {6, 1}}},
         }) {
        size_t sent = 0;
        EXPECT_EQ(Trim(c.level, c.held, &sent), c.want) << c.what;
        EXPECT_EQ(sent, 1u) << c.what << ": the points are sent, changed or not";
    }
}

TEST_F(TalentTrimming, PointsAboveTwoHundredFiftyFiveAreCountedInFull) {
    // 300 points wrap to 44 in eight bits, below the budget of 50.
    const Ranks trimmed = Trim(59, {{1, 200}, {2, 100}});
    // Level 59 pays for 59 - 9 = 50 points, so 250 of the 300 must go.
    EXPECT_EQ(Total(trimmed), 50u);
}

TEST_F(TalentTrimming, TheSameDataLosesTheSamePoints) {
    const Ranks held{{1, 6}, {2, 5}, {4, 4}};
    // 15 points are held and level 15 pays for 6. Which talents lose the other 9 is left open; the
    // test asks only that the choice repeats.
    const Ranks first = Trim(15, held);
    EXPECT_EQ(Total(first), 6u);
    EXPECT_EQ(Trim(15, held), first);
    EXPECT_EQ(Trim(15, first), first) << "trimming again changes nothing";
}

// Each half lacks one thing: "Blade" is a known type but has no level record, "Axe" has a level
// but no weapon type. `Trim` is not used, as it would create the level record. Unlike a trim that
// finds nothing to remove, these calls send no packet.
TEST_F(TalentTrimming, NothingWithoutAWeaponRecordOrWeaponType) {
    LOCK lock(player->GetMutex());
    player->abilityState->talentPoints["Blade"] = {{1, 4}};
    Player_t::TrimTalentPoints(player, "Blade");
    EXPECT_EQ(player->abilityState->talentPoints["Blade"], (Ranks{{1, 4}}));
    player->abilityState->weaponLevels["Axe"] = 1;
    player->abilityState->talentPoints["Axe"] = {{1, 4}};
    Player_t::TrimTalentPoints(player, "Axe");
    EXPECT_EQ(player->abilityState->talentPoints["Axe"], (Ranks{{1, 4}}));
    EXPECT_TRUE(InventoryTest::NothingSent(*player));
}

} // namespace
