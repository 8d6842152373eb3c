// What a resolved call does once its locks are released: the dead leave combat, each target's
// packets reach its viewers once, the summary element of a call that marked nothing, kill
// experience, and a call deferred into its caller's record that runs once.
#include <vector>

#include "tests/game/combat/CombatFixture.h"

namespace {

using DamageApplication_f = Combat_f;

TEST_F(DamageApplication_f, AKilledNpcLeavesCombatAndItsFightersEarnExperience) {
    const std::vector first{Hit(npc, 10.0)};
    Resolve(Call(first));
    ASSERT_TRUE(player->threat.contains(npc.get()));
    EXPECT_TRUE(characters.deathPositions.empty()) << "a living NPC keeps moving";
    // An infinite amount empties whatever health is left, here 1 - 10/1120 of the maximum after
    // the first hit, so the lethal call does not depend on how much the NPC still has.
    const std::vector lethal{Hit(npc, std::numeric_limits<double>::infinity())};
    Resolve(Call(lethal));
    EXPECT_TRUE(npc->dead);
    EXPECT_FALSE(player->threat.contains(npc.get())) << "the player's fight with the dead NPC ended";
    EXPECT_TRUE(npc->threat.empty());
    EXPECT_EQ(characters.experience,
              (std::vector<std::pair<uint64_t, const CharacterBase*>>{{1, npc.get()}}));
    EXPECT_EQ(viewers.DamageAbout(npc.get()).size(), 2u) << "one record per hit, delivered once each";
    EXPECT_EQ(player->leftCombatReports, 1);
    EXPECT_EQ(characters.deathPositions, std::vector<const CharacterBase*>{npc.get()})
        << "its viewers see it stop where it fell, once";
}

TEST_F(DamageApplication_f, KillExperienceByLevelAndRank) {
    struct Case {
        uint8_t npcLevel, playerLevel;
        uint64_t strength;
        uint64_t want;
    };
    // The wants fit one base of about 387.8 for level 10 against level 10, cut down to whole
    // points after the strength factor: 0x04 doubles it (775), 0x08 quadruples it (1551) and 0x0C
    // halves it (193). A player ten levels above the NPC earns 0.
    for (const Case c : {Case{10, 10, 0, 387}, Case{10, 20, 0, 0}, Case{25, 10, 0, 1313}, Case{10, 10, 0x0C, 193},
                         Case{10, 10, 0x08, 1551}, Case{10, 10, 0x04, 775}})
        EXPECT_EQ(DamageResolution::GetKillExperience(c.npcLevel, c.playerLevel, c.strength), c.want)
            << int(c.npcLevel) << " by " << int(c.playerLevel) << " strength " << c.strength;
}

TEST_F(DamageApplication_f, TheSummaryElementOnlyWhenNothingWasMarked) {
    struct Case {
        uint16_t sourceFlags;
        bool marked;
        size_t summaries;
    };
    auto bystander = MakeCharacter(BUFFCAUSER_NPC, 6);
    bystander->level = 10;
    // The summary needs bit 0x200 in the source flags and no marked descriptor. The second case
    // lacks the bit, the third has a marked hit, so just the first yields an element.
    for (const Case c : {Case{0x0204, false, 1}, Case{0x0004, false, 0}, Case{0x0204, true, 0}}) {
        viewers.delivered.clear();
        AbilityDamage_DamageDesc_t d = Hit(bystander, 5.0);
        d.directHit = c.marked;
        const std::vector descs{d};
        ApplyDamageCall_t call = Call(descs);
        call.sourceFlags = c.sourceFlags;
        std::vector<NetworkPacketDamage::Element_t> about;
        {
            MULTILOCK all({&player->GetMutex(), &npc->GetMutex(), &bystander->GetMutex()});
            call.lock = &all;
            // The summary needs the call's terrain; any terrain handle will do for the delivery.
            call.terrain = testTerrain;
            resolution.ApplyDamage(call);
        }
        // The hit falls on the bystander while the summary is about the primary target, so reading
        // the NPC's elements counts summaries alone.
        about = viewers.DamageAbout(npc.get());
        ASSERT_EQ(about.size(), c.summaries) << c.sourceFlags << (c.marked ? " marked" : "");
        if (!about.empty()) {
            EXPECT_EQ(about[0].amount, 0);
            EXPECT_EQ(about[0].targetId, 2u);
            EXPECT_EQ(about[0].secondId, 2u);
            // 0x0A04 is the source word 0x0204 with the mark 0x800 added, although no descriptor
            // was marked.
            EXPECT_EQ(about[0].flags, 0x0A04u | 0x1040u) << "player caster, NPC primary target";
        }
    }
}

TEST_F(DamageApplication_f, ADeferredCallAppliesNothingUntilItsOwnerRunsIt) {
    CharacterBase::ApplyDamageNoLock_t deferred;
    const std::vector descs{Hit(npc, 50.0)};
    ApplyDamageCall_t call = Call(descs);
    // The call keeps a pointer to this record, so the record has to outlive both the call and the
    // running of its actions.
    call.noLock = &deferred;
    {
        MULTILOCK both(player->GetMutex(), npc->GetMutex());
        resolution.ApplyDamage(call);
    }
    EXPECT_NEAR(npc->healthFraction, 1.0 - 50.0 / 1120.0, 1e-12) << "resolved under the owner's locks";
    EXPECT_TRUE(viewers.delivered.empty()) << "nothing delivered before the owner runs the record";
    ASSERT_EQ(deferred.actions.size(), 1u);
    // The actions run after the block above has given up both mutexes.
    for (const auto& action : deferred.actions)
        action();
    EXPECT_EQ(viewers.DamageAbout(npc.get()).size(), 1u);
}

} // namespace
