// The kill achievements with real players and NPCs: an NPC killed through the combat rules as the
// server installs them moves its killer's "DefeatNPC:" objective for the NPC's species and tells
// the killer (type 84); a player who did not fight it gains nothing.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/Mutex.h"
#include "game/combat/CombatInstall.h"
#include "net/packets/ItemPackets.h"
#include "rules/Achievement.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"
#include "tests/world/npcs/ai/NpcHits.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerRecords.h"

namespace {

// Deals lethal hits through HitNpc and reads the outcome from two sides: the packets taken from a
// player's send queues and the achievement progress kept behind the player's lock. The fixture
// gives NPCs an AI and a hostile attitude, kills them and reduces a progress packet to three
// numbers. The achievement table lives outside the fixture, so the test fills it from XML and
// TearDown empties it. Order matters: phases are shared before the first hit, and packets left
// from the setup are taken out first, or they could be counted as the kill's.
class NpcDefeatAchievement_f : public NpcAiTick_f {
protected:
    void TearDown() override {
        NpcAiTick_f::TearDown();
        Achievement::ClearAll();
    }
    SharedPointer<NPC_t> Hostile(uint64_t id) {
        // Make runs just for an id other than the fixture's own NPC; passing npc->ID prepares the
        // existing one instead of placing a second NPC under the same id.
        SharedPointer<NPC_t> n = id == npc->ID ? npc : Make(id);
        LOCK lock(n->GetMutex());
        n->AI = SharedPointer<AI_Base>(new AI_Base);
        // The attitude bits are cleared before 2 is set, since an old attitude would otherwise mix
        // with the new one. The other flags stay as they are.
        n->VisibleFlags = (n->VisibleFlags & ~NPC_t::FlagBits::attitudeMask) | 2; // hostile to all
        return n;
    }
    void Kill(const SharedPointer<Player_t>& player, const SharedPointer<NPC_t>& n) {
        HitNpc(player, n, std::numeric_limits<double>::infinity(), terrain);
    }
    // The (achievement id, completion time, last objective's progress) of each type-84 packet the
    // player was sent.
    static std::vector<std::array<uint64_t, 3>> ProgressHeard(Player_t& player) {
        std::vector<std::array<uint64_t, 3>> heard;
        const auto queues = InventoryTest::TakeSent(player);
        for (const SharedPointer<NetworkPacket>& packet : queues[2])
            if (auto* progress = dynamic_cast<NetworkPacketAchievementProgress*>(packet.get()))
                heard.push_back({progress->headerValues[1], progress->headerValues[2], progress->values[1]});
        return heard;
    }
};

TEST_F(NpcDefeatAchievement_f, KillsOfASpeciesMoveTheKillersObjective) {
    SubsystemHosts<InstallCombat> combat;
    const std::string species = std::to_string(npc->GetSpeciesID());
    // Achievement 7 takes two kills of the species. Achievement 8 names the species id with 999
    // appended, for example DefeatNPC:3999 for species 3, so a comparison of the leading digits
    // alone would move it too.
    folder.Put("achievements.xml", "<achievements><category><achievement ID=\"7\"><objective Count=\"2\">"
                                   "<event Name=\"DefeatNPC:" + species + "\"/></objective></achievement>"
                                   "<achievement ID=\"8\"><objective><event Name=\"DefeatNPC:" + species +
                                   "999\"/></objective></achievement></category></achievements>");
    ASSERT_TRUE(Achievement::Initialize(folder.Dir().string() + "/"));
    const SharedPointer<Player_t> killer = Player(77, {11, 0, 10});
    const SharedPointer<Player_t> bystander = Player(78, {11, 0, 11});
    const SharedPointer<NPC_t> second = Hostile(0x6101);
    Hostile(npc->ID);
    // The bystander shares the phases as well, so being out of phase can't be the reason why it
    // gains nothing.
    for (const SharedPointer<NPC_t>& n : {npc, second}) {
        ShareNpcPhases(*killer, *n);
        ShareNpcPhases(*bystander, *n);
    }
    InventoryTest::TakeSent(*killer);

    Kill(killer, npc);
    {
        LOCK lock(npc->GetMutex());
        ASSERT_TRUE(npc->IsDead());
    }
    std::vector<std::array<uint64_t, 3>> heard = ProgressHeard(*killer);
    ASSERT_EQ(heard.size(), 1u) << "one objective of one achievement moved";
    // Achievement 7, completion time 0 because it is not earned yet, and a progress of 1 out of 2.
    EXPECT_EQ(heard[0], (std::array<uint64_t, 3>{7, 0, 1}));

    Kill(killer, second);
    heard = ProgressHeard(*killer);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0][0], 7u);
    EXPECT_NE(heard[0][1], 0u) << "the second kill earns it";
    EXPECT_EQ(heard[0][2], 2u);
    {
        LOCK lock(PlayerAsPeer(*killer).GetMutex());
        EXPECT_FALSE(ProgressOf(*killer).achievements.contains(8)) << "another species";
    }
    {
        LOCK lock(PlayerAsPeer(*bystander).GetMutex());
        EXPECT_TRUE(ProgressOf(*bystander).achievements.empty()) << "it did not fight";
    }
    EXPECT_TRUE(ProgressHeard(*bystander).empty());
}

} // namespace
