/*
 * Drives SetTalentPoints against two small weapon types and checks both the ranks that remain
 * stored and the packets waiting in send queue 2. TalentTrees has to be alive before a request is
 * made: its constructor fills the static talent and weapon type tables from XML, its destructor
 * clears them, and its aboard flag is the answer the rules get when they ask about the player's
 * ship. The table test uses a new player for each case, so no ranks or packets carry over. The
 * last test adds a visiting player, whose accepted request queues a second packet.
 */
#include <gtest/gtest.h>

#include "core/Host.h"
#include "items/Item.h"
#include "items/LoaderInternal.h"
#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/ItemPackets.h"
#include "rules/Talent.h"
#include "tests/support/TempFolder.h"
#include "world/players/Player.h"
#include "world/players/PlayerTalents.h"

namespace {

// Two weapon types with their talents as the loaders make them, and the answer to whether the
// player stands aboard its own ship.
struct TalentTrees final : OwnShipPresenceHost {
    TalentTrees() {
        folder.Put("talents.xml", R"(<talents>
            <talent ID="1" Name="Alpha" NumRanks="2"/>
            <talent ID="2" Name="Beta" NumRanks="3"/>
            <talent ID="3" Name="Gamma" MinTalentPoints="3">
              <dependsOn Name="Beta"/><conflictsWith Name="Delta"/><conflictsWith Name="Ghost"/></talent>
            <talent ID="4" Name="Delta" MinTalentPoints="3"/>
            <talent ID="5" Name="Echo"/>
          </talents>)");
        folder.Put("weapontypes.xml", R"(<WeaponTypes>
            <weaponType Name="Blade" MainStat="Strength" Hand="OneHanded">
              <talent Name="Alpha"/><talent Name="Beta"/><talent Name="Gamma"/><talent Name="Delta"/></weaponType>
            <weaponType Name="Bow" MainStat="Agility" Hand="TwoHanded"><talent Name="Echo"/></weaponType>
          </WeaponTypes>)");
        // Talents come first because the weapon types refer to them by name.
        EXPECT_TRUE(Talent::Initialize(folder.Dir().string() + "/"));
        ItemWeapon::LoadWeaponTypes(folder.Dir().string() + "/");
    }
    ~TalentTrees() override {
        // Both tables are static and outlive this object, so without the reset they would still be
        // filled when the next test in the process starts.
        ItemLoader::ResetEquipmentTypes();
        Talent::ClearAll();
    }
    bool IsAboardOwnShip(const Player_t&) override { return aboard; }

    TempFolder folder{"tessaroth-talent-trees-"};
    bool aboard = false;
    ScopedHost<OwnShipPresenceHost> host{*this};
};

using Ranks = std::map<uint64_t, uint8_t>;

TEST(PlayerTalentPoints, RequestsAreAcceptedOrRefusedAsAWhole) {
    TalentTrees trees;
    struct Case {
        const char* what;
        uint32_t level; // 0: no weapon experience with the type
        Ranks held;
        Ranks requested;
        bool aboard;
        bool accepted;
    };
    // A request is the full set of ranks wanted, not a difference. Gamma needs 3 points and a
    // complete Beta: Beta 3 plus Gamma 1 passes, while Alpha 1 plus Beta 2 also makes 3 points but
    // leaves Beta at 2 of 3 and is refused. Only Gamma names Delta as a conflict, yet holding both
    // is refused.
    const Case cases[] = {
        {"weapon level 9", 9, {}, {{1, 1}}, false, false},
        {"no weapon experience", 0, {}, {{1, 1}}, false, false},
        {"level 10 gives one point", 10, {}, {{1, 1}}, false, true},
        {"two points at level 10", 10, {}, {{1, 2}}, false, false},
        {"a talent of another weapon type", 20, {}, {{5, 1}}, false, false},
        {"a rank above the talent's last", 20, {}, {{1, 3}}, false, false},
        {"tier not reached", 20, {}, {{2, 2}, {3, 1}}, false, false},
        {"tier reached and dependency complete", 20, {}, {{2, 3}, {3, 1}}, false, true},
        {"dependency below its last rank", 20, {}, {{1, 1}, {2, 2}, {3, 1}}, false, false},
        {"conflicting talent", 20, {}, {{2, 3}, {3, 1}, {4, 1}}, false, false},
        {"lowering on a planet", 20, {{1, 2}}, {{1, 1}}, false, false},
        {"lowering aboard the own ship", 20, {{1, 2}}, {{1, 1}}, true, true},
        {"rank 0 entries are kept", 20, {}, {{1, 1}, {2, 0}}, false, true},
        {"raising keeps what is held", 20, {{1, 1}}, {{1, 2}, {2, 1}}, false, true},
    };
    for (const Case& c : cases) {
        SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
        player->characterId = 9;
        trees.aboard = c.aboard;
        // Level 0 leaves the weapon type out of the map altogether instead of storing a zero.
        if (c.level)
            player->abilityState->weaponLevels["Blade"] = c.level;
        // The held ranks are written directly, so no rule is applied to the starting state.
        player->abilityState->talentPoints["Blade"] = c.held;
        SetTalentPoints(player, "Blade", c.requested);
        EXPECT_EQ(player->abilityState->talentPoints["Blade"], c.accepted ? c.requested : c.held) << c.what;
        std::vector<std::pair<uint64_t, uint8_t>> sent;
        {
            LOCK guard(player->connection->sendLock);
            auto& queue = player->connection->sendQueues[2];
            // A refusal is silent: the ranks stay as they were and no packet is queued.
            ASSERT_EQ(queue.size(), c.accepted ? 1u : 0u) << c.what;
            if (c.accepted) {
                auto* packet = dynamic_cast<NetworkPacketTalentPoints*>(queue.front()->packet.get());
                ASSERT_NE(packet, nullptr) << c.what;
                // Blade is the first weapon type in the XML, hence index 0; 9 is the character id
                // set above.
                EXPECT_EQ(packet->headerValues, (std::array<uint64_t, 2>{0, 9})) << c.what;
            }
        }
        ClearSendQueues(*player);
    }
}

TEST(PlayerTalentPoints, AVisitorsRanksTravelHome) {
    TalentTrees trees;
    SharedPointer<Player_t> visitor(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t), 0x77));
    visitor->characterId = 5;
    visitor->abilityState->weaponLevels["Bow"] = 12;
    SetTalentPoints(visitor, "Bow", {{5, 1}});
    EXPECT_EQ(visitor->abilityState->talentPoints["Bow"], (Ranks{{5, 1}}));
    {
        LOCK guard(visitor->connection->sendLock);
        auto& queue = visitor->connection->sendQueues[2];
        // Order matters here: the answer to the player is at the front and the part for the home
        // server behind it.
        ASSERT_EQ(queue.size(), 2u) << "the answer and the atomic part for the home server";
        auto* answer = dynamic_cast<NetworkPacketTalentPoints*>(queue.front()->packet.get());
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->headerValues[0], 1u) << "the index of the weapon type";
        EXPECT_EQ(queue.back()->packet->header.type, 115);
    }
    // The part sent home is counted as one action still pending.
    EXPECT_EQ(visitor->pendingAtomicActions.load(), 1u);
    ClearSendQueues(*visitor);
}

} // namespace
