// A kill through the combat rules as the server installs them grants the killer experience: the
// gain lands in its level record and the killer is told it (type 42).
#include <gtest/gtest.h>

#include <limits>

#include "core/Host.h"

#include "game/combat/CombatInstall.h"
#include "net/packets/ItemPackets.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"
#include "tests/world/npcs/ai/NpcHits.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/PlayerCharacterRecords.h"
#include "world/players/PlayerExperience.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"

namespace {

// Kills an NPC with one infinite hit and follows the gain to two places, the packet on the
// killer's queue 4 and its level record, which have to agree. The experience host is installed for
// the length of the test, the killer is listed as online before the hit, and its record and send
// queues are reset first so that what is found afterwards comes from the kill.
class NpcKillExperience_f : public NpcAiTick_f {
protected:
    void Kill(const SharedPointer<Player_t>& player, const SharedPointer<NPC_t>& n) {
        HitNpc(player, n, std::numeric_limits<double>::infinity(), terrain);
    }
};

TEST_F(NpcKillExperience_f, AKillGrantsTheKillerExperienceAndTellsIt) {
    SubsystemHosts<InstallCombat> combat;
    PlayerExperience experience;
    ScopedHost<PlayerExperienceHost> experienceHost{experience};
    const SharedPointer<Player_t> killer = Player(77, {11, 0, 10});
    ShareNpcPhases(*killer, *npc);
    OnlinePlayers::AddOnlinePlayer(killer); // the kill's credit finds its players online
    {
        LOCK lock(npc->GetMutex());
        npc->AI = SharedPointer<AI_Base>(new AI_Base);
        npc->VisibleFlags = (npc->VisibleFlags & ~NPC_t::FlagBits::attitudeMask) | 2; // hostile to all
    }
    {
        LOCK lock(PlayerMutex(*killer));
        ExperienceOf(*killer) = PlayerExperience_t{1, 0, 0};
    }
    InventoryTest::TakeSent(*killer);
    Kill(killer, npc);
    {
        LOCK lock(npc->GetMutex());
        ASSERT_TRUE(npc->IsDead());
    }
    // Done before the packets are checked: a failed ASSERT returns from the test at once and would
    // skip a removal placed after it.
    OnlinePlayers::RemoveOnlinePlayer(*killer);
    const auto sent = InventoryTest::TakeSent(*killer);
    const auto told = SentOf<NetworkPacketExperience>(sent[4]);
    ASSERT_EQ(told.size(), 1u) << "the killer is told its gain";
    const uint32_t gained = told[0]->values[0];
    EXPECT_GT(gained, 0u);
    EXPECT_EQ(told[0]->amount, npc->ID) << "the killed NPC is the gain's source";
    LOCK lock(PlayerMutex(*killer));
    const PlayerExperience_t& after = ExperienceOf(*killer);
    // The record started at level 1 without experience, so it equals the told gain unless the gain
    // was enough for a new level. In that case the remaining experience may differ, and the higher
    // level is accepted as proof.
    EXPECT_TRUE(after.level > 1 || after.experience == gained) << "the gain is in the level record";
}

} // namespace
