// How one damage call changes the characters it hits: the target check, the critical roll,
// level scaling, the modifiers of attacker, target and buffs, health by kind of character, threat,
// carried buffs and the damage record of each target.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/Random.h"
#include "game/combat/DamageResolution.h"
#include "tests/game/combat/CombatFixture.h"

namespace {

// As an amount this kills outright, past the immortality floor's finite cases; the record then
// tells the health taken instead of the infinite amount.
constexpr double kInf = std::numeric_limits<double>::infinity();
// The maximum health of a level-10 NPC of health factor 1, no rank and no group.
constexpr double kNpcHealth10 = 1120.0;

// A buff carrying the additive modifiers `entries` on `carrier`, running from long before the
// fixture's time.
void GiveBuff(const SharedPointer<TestCharacter>& carrier, uint64_t id, BuffModifierTable entries) {
    // The table is filled before the buff goes on, and the buff is added under the carrier's
    // mutex. That lock ends with this function, so the caller can go on to resolve a hit, which
    // takes the carrier's mutex itself.
    SharedPointer<Buff> definition = MakeDefinition(id);
    definition->modifiers = std::move(entries);
    LOCK lock(carrier->GetMutex());
    const SharedPointer<Entity> entity(carrier);
    Entity::AddBuff(entity, kSharedBuffCauser,
                    MakeBuff(definition, entity, 100000000, Combat_f::kNow - TIME::FromMilliseconds(1000)));
}

using DamageResolution_f = Combat_f;

// 112 is a tenth of the 1120 maximum, so the fraction ends at 0.9. Attacker and target share level
// 10, which keeps level scaling at a factor of 1, and with no modifiers set the recorded amount is
// the one sent.
TEST_F(DamageResolution_f, AHitOnAnNpcLowersItsHealthFractionAndRecordsTheHit) {
    const std::vector descs{Hit(npc, 112.0)};
    ApplyDamageCall_t call = Call(descs);
    call.sourceFlags = 0x8204;
    call.sourceId = 0; // no ability known: the ability keys are left out
    Resolve(call);

    EXPECT_NEAR(npc->healthFraction, 1.0 - 112.0 / kNpcHealth10, 1e-12);
    const std::vector<NetworkPacketDamage::Element_t> records = viewers.DamageAbout(npc.get());
    ASSERT_EQ(records.size(), 1u) << "one record, delivered once to the NPC's observers";
    const NetworkPacketDamage::Element_t& e = records[0];
    EXPECT_EQ(e.targetId, 2u);
    EXPECT_EQ(e.casterId, 1u);
    EXPECT_EQ(e.secondId, 2u);
    EXPECT_EQ(e.amount, 112);
    EXPECT_DOUBLE_EQ(e.health, npc->healthFraction);
    // The record takes the counter's value before it is raised: the first hit is number 0 and
    // leaves the NPC's counter at 1.
    EXPECT_EQ(e.sequence, 0u);
    EXPECT_EQ(npc->damageSequence, 1u);
    // Source word, target NPC, primary target NPC, marked, a regular hit, attacker level 10.
    EXPECT_EQ(e.flags, 0x8204u | 0x40 | 0x1000 | 0x800 | 0x10000 | (10u << 24));
    // The player entered combat with the NPC: each holds a threat entry for the other.
    EXPECT_TRUE(npc->threat.contains(player.get()));
    EXPECT_TRUE(player->threat.contains(npc.get()));
    EXPECT_EQ(npc->involvedPlayers.count(1), 1u);
    EXPECT_EQ(npc->GetThreat(*player), 112) << "threat of the hit's final amount (level scaling base 1)";
}

// Health is kept as a fraction for NPCs and vehicles and in whole points for players, and the
// floor of an immortal differs with it: 0.001 of the maximum for an NPC, 1 point for a player,
// none for a vehicle.
TEST_F(DamageResolution_f, HealthByKindOfCharacter) {
    auto vehicle = MakeCharacter(BUFFCAUSER_VEHICLE, 3);
    vehicle->level = 10; // the attacker's level: no level difference
    auto other = MakeCharacter(BUFFCAUSER_PLAYER, 4);
    other->level = 10;
    struct Case {
        const char* what;
        SharedPointer<TestCharacter> target;
        double amount;
        double wantHealth; // fraction, or a player's points
        // The record tells the amount of the hit and not the health it moved: -5000 on a full NPC
        // and 1e9 on an immortal one are reported whole. Two cases differ: an infinite amount is
        // reported as the 1120 points taken, and a hit that leaves health alone as 0, though it
        // still has a record.
        int64_t wantAmount;
        bool immortal = false;
        bool noHealthChange = false;
        double vehicleMax = 1000.0;
    };
    const std::vector<Case> cases{
        {"NPC", npc, 224.0, 1.0 - 224.0 / kNpcHealth10, 224},
        {"NPC healed past full", npc, -5000.0, 1.0, -5000},
        {"immortal NPC keeps a thousandth", npc, 1e9, 0.001, 1000000000, true},
        {"infinite amount kills outright", npc, kInf, 0.0, 1120},
        {"no health change", npc, 300.0, 1.0, 0, false, true},
        {"vehicle", vehicle, 100.0, 0.9, 100},
        {"vehicle: no immortality floor", vehicle, 5000.0, 0.0, 5000, true},
        {"vehicle of maximum 0: killed, not NaN", vehicle, 10.0, 0.0, 10, false, false, 0.0},
        {"vehicle of maximum 0 healed: still no health", vehicle, -10.0, 0.0, -10, false, false, 0.0},
        {"player", other, 300.0, 700.0, 300},
        {"immortal player keeps 1", other, 5000.0, 1.0, 5000, true},
        {"player, infinite", other, kInf, 0.0, 1000},
    };
    // The cases share their characters, so health, the dead flag, immortality and the vitals are
    // set anew in each round. Without that the infinite hit would leave a dead NPC, which the next
    // ordinary hit does not count.
    for (const Case& c : cases) {
        c.target->healthFraction = 1.0;
        c.target->dead = false;
        c.target->ownKey = c.immortal ? "Immortality" : "";
        c.target->ownValue = 1.0;
        characters.vitals[other.get()] = {1000, 1000, 0, 0, 0};
        characters.vehicleMaxHealth = c.vehicleMax;
        viewers.delivered.clear();
        AbilityDamage_DamageDesc_t d = Hit(c.target, c.amount);
        d.applyToBuffOnly = c.noHealthChange;
        const std::vector descs{d};
        ApplyDamageCall_t call = Call(descs);
        call.primaryTarget = c.target;
        {
            // The target changes from case to case, so its own mutex is taken here; the fixture's
            // Resolve would lock the NPC whatever the target.
            MULTILOCK both(player->GetMutex(), c.target->GetMutex());
            call.lock = &both;
            resolution.ApplyDamage(call);
        }
        // A player's result is read from the vitals, where 300 off 1000 points leaves 700; the
        // fraction serves for the other two kinds.
        const double health =
            c.target == other ? double(characters.vitals[other.get()].health) : c.target->healthFraction;
        EXPECT_NEAR(health, c.wantHealth, 1e-12) << c.what;
        EXPECT_FALSE(std::isnan(c.target->healthFraction)) << c.what;
        // The vehicle and the other player have no viewers here; the NPC's record tells the amount.
        if (c.target == npc) {
            const auto records = viewers.DamageAbout(npc.get());
            ASSERT_EQ(records.size(), 1u) << c.what;
            EXPECT_EQ(records[0].amount, c.wantAmount) << c.what;
        }
        player->threat.clear();
        npc->threat.clear();
    }
}

// Whether a target counted is seen by its record: a refused target leaves none and its health
// stays put. The allowed hit on a dead NPC shows why health alone would not do, as the fraction is
// 0 before and after.
TEST_F(DamageResolution_f, WhichTargetsCount) {
    struct Case {
        const char* what;
        bool dead;
        double revive;
        bool allowDead;
        bool removed;
        bool counts;
        double wantFraction;
    };
    const std::vector<Case> cases{
        {"revive of the dead heals that share of the maximum", true, 0.5, false, false, true, 0.5},
        {"revive of the living", false, 0.5, false, false, false, 1.0},
        {"ordinary hit on the dead", true, 0.0, false, false, false, 0.0},
        {"ordinary hit on the dead that the call allows", true, 0.0, true, false, true, 0.0},
        {"target out of the world", false, 0.0, false, true, false, 1.0},
    };
    for (const Case& c : cases) {
        npc->dead = c.dead;
        npc->healthFraction = c.dead ? 0.0 : 1.0;
        npc->removed = c.removed;
        viewers.delivered.clear();
        // A revive is sent with amount 0, so the share alone moves the health: from 0 to 0.5 of
        // the maximum. The ordinary hits carry 50.
        AbilityDamage_DamageDesc_t d = Hit(npc, c.revive != 0 ? 0.0 : 50.0);
        d.reviveShare = c.revive;
        const std::vector descs{d};
        ApplyDamageCall_t call = Call(descs);
        call.allowDeadTarget = c.allowDead;
        Resolve(call);
        EXPECT_EQ(viewers.DamageAbout(npc.get()).size(), c.counts ? 1u : 0u) << c.what;
        EXPECT_NEAR(npc->healthFraction, c.wantFraction, 1e-12) << c.what;
        player->threat.clear();
        npc->threat.clear();
    }
}

// The first case meets all the conditions for the move and each later one breaks a single
// condition, so a failure points at the check concerned. The revive itself does not depend on
// them.
TEST_F(DamageResolution_f, ARevivedPlayerRisesWhereItsReviverStandsWhenBothAreFree) {
    struct Case {
        const char* what;
        bool callTerrain, sameTerrain, sameInstance, revivedInteracts, reviverInteracts, moves;
    };
    const std::vector<Case> cases{
        {"beside each other", true, true, true, false, false, true},
        {"a call without terrain", false, true, true, false, false, false},
        {"on another terrain", true, false, true, false, false, false},
        {"in another instance", true, true, false, false, false, false},
        {"the revived bound to an object", true, true, true, true, false, false},
        {"the reviver bound to an object", true, true, true, false, true, false},
    };
    const SharedPointer<Terrain> elsewhere = TestGround(terrainFolder.Path("u") + "/").Handle();
    // This place and facing differ from the reviver's in position and rotation, so a move cannot
    // be mistaken for staying put.
    const VECTOR3<double> fell{40, 5, 40}, fellFacing{0, 0.5, 0};
    player->position = {10, 2, 12};
    player->rotation = {0.1, 2.0, 0.0};
    player->terrain = testTerrain;
    player->instanceId = 3;
    for (const Case& c : cases) {
        auto ally = MakeCharacter(BUFFCAUSER_PLAYER, 7);
        ally->level = 10;
        ally->context = Context(kContextPlayer, 1, ally.get());
        // Dead at 0 of 1000 points: the share of 0.5 below brings the player back with 500.
        characters.vitals[ally.get()] = {0, 1000, 0, 0, 0};
        ally->dead = true;
        ally->position = fell;
        ally->rotation = fellFacing;
        ally->terrain = c.sameTerrain ? testTerrain : elsewhere;
        ally->instanceId = c.sameInstance ? 3 : 4;
        ally->interacting = c.revivedInteracts;
        player->interacting = c.reviverInteracts;
        AbilityDamage_DamageDesc_t d = Hit(ally, 0.0);
        d.reviveShare = 0.5;
        const std::vector descs{d};
        ApplyDamageCall_t call = Call(descs);
        call.primaryTarget = ally;
        if (c.callTerrain)
            call.terrain = testTerrain;
        {
            // The revived player is the target in this call, so its mutex is taken beside the
            // reviver's, and not that of the NPC.
            MULTILOCK both(player->GetMutex(), ally->GetMutex());
            call.lock = &both;
            DamageCore::Apply(call);
        }
        EXPECT_EQ(characters.vitals[ally.get()].health, 500u) << c.what << ": revived in every case";
        EXPECT_EQ(ally->position, c.moves ? player->position : fell) << c.what;
        EXPECT_EQ(ally->rotation, c.moves ? player->rotation : fellFacing) << c.what;
        // The ally lives for one round. Threat and partner entries hold the characters they name,
        // so both sides are emptied before the next ally takes its place.
        ally->threat.clear();
        ally->combatPartners.clear();
        player->threat.clear();
        player->combatPartners.clear();
    }
    player->interacting = false;
}

TEST_F(DamageResolution_f, TheCriticalRollAtChanceZeroOneAndBetween) {
    // The call's first draw is the roll: u in [0, 100).
    XOrShift_RNG_64 same(12345);
    // The generator starts from the seed that the fixture's Call sets, so this draw equals the one
    // made inside the call. Scaling by 2^-64 and then by 100 turns it into a percentage.
    const double u = double(same.Next()) * 0x1p-64 * 100.0;
    struct Case {
        double chance; // as a fraction
        bool critical;
    };
    // The roll is critical when it lies below the chance. The chance is a fraction and u a
    // percentage, hence the division by 100; a step of 1e-9 to either side of the roll flips the
    // result. Each call is seeded again, so u holds for all four cases.
    for (const Case c : {Case{0.0, false}, Case{1.0, true}, Case{u / 100.0 + 1e-9, true},
                         Case{u / 100.0 - 1e-9, false}}) {
        npc->healthFraction = 1.0;
        viewers.delivered.clear();
        AbilityDamage_DamageDesc_t d = Hit(npc, 100.0);
        d.criticalHitChance = c.chance;
        const std::vector descs{d};
        Resolve(Call(descs));
        const auto records = viewers.DamageAbout(npc.get());
        ASSERT_EQ(records.size(), 1u);
        // Bit 0x400 of the record's flags tells a critical hit.
        EXPECT_EQ((records[0].flags & 0x400) != 0, c.critical) << c.chance;
        EXPECT_EQ(records[0].amount, c.critical ? 200 : 100) << "a critical hit doubles the amount";
    }
}

TEST_F(DamageResolution_f, LevelScalingAboveAndBelowTheAttacker) {
    struct Case {
        int npcLevel;
        int16_t offset;
        double factor;
    };
    // Seen from the attacker, the first three levels of difference count 0.9 each and those beyond
    // count 0.75. For a target five levels below, the powers are negative and the hit grows to
    // about 2.44 times; five levels above, it shrinks to about 0.41.
    const double below = std::pow(0.9, -3) * std::pow(0.75, -2);
    // The offset shifts the attacker's level 10 and the sum is held between 1 and 255: -50 gives
    // 1, nine levels down, and 300 gives 255, which is 245 up. Each level counts 1.04. The lethal
    // offset of 300 stands last because the loop restores the health but not the dead flag.
    for (const Case c : {Case{10, 0, 1.0}, Case{13, 0, std::pow(0.9, 3)}, Case{15, 0, std::pow(0.9, 3) * 0.75 * 0.75},
                         Case{5, 0, below}, Case{10, -50, std::pow(1.04, -9)}, Case{10, 300, std::pow(1.04, 245)}}) {
        npc->level = uint8_t(c.npcLevel);
        npc->healthFraction = 1.0;
        viewers.delivered.clear();
        const std::vector descs{Hit(npc, 10.0)};
        ApplyDamageCall_t call = Call(descs);
        call.levelOffset = c.offset;
        Resolve(call);
        // The maximum depends on the NPC's level, so the same damage is a different fraction in
        // each case.
        const double maxHealth = double(CharacterBase::GetBaseHealthForLevel(uint8_t(c.npcLevel)));
        EXPECT_NEAR(npc->healthFraction, std::max(0.0, 1.0 - 10.0 * c.factor / maxHealth), 1e-9)
            << "level " << c.npcLevel << " offset " << c.offset;
        player->threat.clear();
        npc->threat.clear();
    }
}

TEST_F(DamageResolution_f, ModifiersOfAttackerTargetAndBuffsThroughEachSelector) {
    // The ability has to be loaded before the call: keys such as "Ability:Smite:Hit" are made from
    // its name, and the call carries just the id 7.
    LoadAbilities(R"(<ability ID="7" Name="Smite"><damage><damage Type="Single" Amount="1"/></damage></ability>)");
    player->ownModifiers["Ability:Smite:Hit"] = 5.0;              // the attacker's own modifier on a hit key
    GiveBuff(player, 901, {{"DamageOut:Hit", {0, 10.0f}}, {"Threat:Hit", {0, 7.0f}}}); // outgoing and threat
    GiveBuff(npc, 902, {{"DamageIn.Ability:Smite:Hit", {0, 20.0f}}});                   // incoming
    const std::vector descs{Hit(npc, 100.0)};
    ApplyDamageCall_t call = Call(descs);
    call.sourceId = 7;
    call.sourceFlags = 0x204;
    Resolve(call);
    const auto records = viewers.DamageAbout(npc.get());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].amount, 100 + 5 + 10 + 20);
    EXPECT_NEAR(npc->healthFraction, 1.0 - 135.0 / kNpcHealth10, 1e-12);
    // The threat starts from the final amount of 135, and the 7 of the "Threat:Hit" entry comes on
    // top, without touching the damage.
    EXPECT_EQ(npc->GetThreat(*player), 135 + 7);

    // The same hit without the attacker-side bits: only the target's buffs act.
    npc->healthFraction = 1.0;
    viewers.delivered.clear();
    AbilityDamage_DamageDesc_t d = Hit(npc, 100.0);
    // Clearing 0xE takes away bits 1 to 3 of the mask. The attacker's own 5 and the outgoing 10
    // drop out while the incoming 20 stays, which makes 120.
    d.modifierMask &= ~uint64_t(0xE);
    const std::vector bare{d};
    call.descs = &bare;
    // Resolve takes the call by value and sets the lock in its copy, so this call can be used
    // again without pointing at a lock that is gone.
    Resolve(call);
    EXPECT_EQ(viewers.DamageAbout(npc.get()).at(0).amount, 120);
}

TEST_F(DamageResolution_f, BuffsTheHitCarriesTakeTheirAmountFactor) {
    SharedPointer<Buff> burning = MakeDefinition(950, 10);
    // The stored value stays well under this limit: 80 times the factor 0.5 is 40.
    burning->maxStoredValue = 1000.0;
    SharedPointer<Buff> fury = MakeDefinition(951, 10);
    AbilityDamage_DamageDesc_t d = Hit(npc, 80.0);
    d.buffDamageFactor = 0.5;
    const std::vector descs{d};
    ApplyDamageCall_t call = Call(descs);
    call.targetBuff = burning;
    call.targetBuffStacks = 3;
    call.attackerBuff = fury;
    call.attackerBuffStacks = 2;
    Resolve(call);
    LOCK lock(npc->GetMutex());
    // A buff is looked up by carrier and caster. The player is the caster of both buffs, and for
    // the second one the carrier as well.
    const SharedPointer<CharacterBuff> onTarget = Entity::FindBuff(SharedPointer<Entity>(npc), SharedPointer<Entity>(player), burning);
    ASSERT_TRUE(onTarget);
    EXPECT_EQ(onTarget->GetStacks(kNow), 3u);
    EXPECT_DOUBLE_EQ(onTarget->GetStoredValue(), 40.0);
    const SharedPointer<CharacterBuff> onAttacker =
        Entity::FindBuff(SharedPointer<Entity>(player), SharedPointer<Entity>(player), fury);
    ASSERT_TRUE(onAttacker);
    EXPECT_EQ(onAttacker->GetStacks(kNow), 2u);
    // The target's buff packet reached its observers with the damage record.
    bool buffPacket = false;
    for (const auto& [about, packet] : viewers.delivered)
        buffPacket = buffPacket || (about == npc.get() && dynamic_cast<NetworkPacketBuff*>(packet.get()));
    EXPECT_TRUE(buffPacket);
}

// A buff the attacker's evaluation of the hit fires is put on it with the buffs the hit carries,
// under the call's locks, not left to run after them.
TEST_F(DamageResolution_f, ABuffTheAttackersHitFiresIsOnItWithinTheCall) {
    SharedPointer<Buff> rally = MakeDefinition(952, 10);
    player->firing = rally;
    player->firingKey = "DamageOut:Hit";
    const std::vector descs{Hit(npc, 80.0)};
    ApplyDamageCall_t call = Call(descs);
    CharacterBase::ApplyDamageNoLock_t record;
    // With a record given, the application of the results waits in it, which lets the test look at
    // the buff between the resolution and that later step.
    call.noLock = &record;
    const SharedPointer<Entity> self(player);
    // Reads the player's buffs, so the caller has to hold the player's mutex; both uses below do.
    // A missing buff counts as 0 stacks.
    auto stacks = [&] {
        const SharedPointer<CharacterBuff> buff = Entity::FindBuff(self, self, rally);
        return buff ? buff->GetStacks(kNow) : 0u;
    };
    {
        MULTILOCK both(player->GetMutex(), npc->GetMutex());
        DamageCore::Apply(call);
        EXPECT_EQ(stacks(), 1u) << "applied before the call's deferred work runs";
    }
    ASSERT_EQ(record.actions.size(), 1u) << "the application of the results";
    record.actions.front()();
    // The mutex is taken again after the action has run, not around it.
    LOCK lock(player->GetMutex());
    EXPECT_EQ(stacks(), 1u) << "and only once";
    player->GetBuffs().clear();
}

TEST_F(DamageResolution_f, APartysHitTagsItsLootGroupAndDrawsInTheMateStandingBy) {
    auto mate = MakeCharacter(BUFFCAUSER_PLAYER, 8);
    mate->context = Context(kContextPlayer, 1, mate.get());
    characters.parties = {{player.get(), 5}, {mate.get(), 5}};
    CharacterBase::LootGroupDesc_t settings;
    settings.lootMethod = 2;
    settings.lootQuality = 3;
    settings.lootMaster = 9;
    characters.lootGroups[5] = settings;
    const std::vector descs{Hit(npc, 10.0)};
    ApplyDamageCall_t call = Call(descs);
    // The mate is no target of any descriptor; it comes into the fight through this list and its
    // party 5, which is also the attacker's.
    const SharedPointer<CharacterBase> standingBy[] = {mate};
    call.nearby = standingBy;
    {
        // Entering combat changes the mate's threat too, so its mutex is held along with the other
        // two.
        MULTILOCK all({&player->GetMutex(), &npc->GetMutex(), &mate->GetMutex()});
        call.lock = &all;
        DamageCore::Apply(call);
    }
    // Player id to party id: the attacker 1 and the mate 8, both of party 5.
    EXPECT_EQ(npc->involvedPlayers, (CharacterBase::InvolvedPlayers{{1, 5}, {8, 5}}));
    ASSERT_EQ(npc->involvedParties.count(5), 1u);
    const CharacterBase::LootGroupDesc_t& group = npc->involvedParties.at(5);
    // The members come from the players drawn in, as the settings stored for the party named none.
    EXPECT_EQ(group.members, (std::set<uint64_t>{1, 8}));
    EXPECT_EQ(group.lootMethod, 2u);
    EXPECT_EQ(group.lootQuality, 3u);
    EXPECT_EQ(group.lootMaster, 9u);
    EXPECT_TRUE(npc->threat.contains(mate.get())) << "the mate entered combat with the NPC";
    mate->threat.clear();
}

TEST_F(DamageResolution_f, OnlyMarkedDescriptorsCarryTheMarkAndANanAmountIsNoHit) {
    auto second = MakeCharacter(BUFFCAUSER_NPC, 5);
    second->level = 10;
    second->context = npc->context;
    AbilityDamage_DamageDesc_t aside = Hit(second, 10.0);
    aside.directHit = false;
    AbilityDamage_DamageDesc_t broken = Hit(npc, std::numeric_limits<double>::quiet_NaN());
    // The NaN descriptor comes first and aims at the same NPC as the good one, so this also shows
    // that it neither ends the call nor spoils the health: the fraction is exactly that of the hit
    // of 10.
    const std::vector descs{broken, Hit(npc, 10.0), aside};
    ApplyDamageCall_t call = Call(descs);
    {
        MULTILOCK all({&player->GetMutex(), &npc->GetMutex(), &second->GetMutex()});
        call.lock = &all;
        resolution.ApplyDamage(call);
    }
    const auto aimed = viewers.DamageAbout(npc.get());
    const auto beside = viewers.DamageAbout(second.get());
    ASSERT_EQ(aimed.size(), 1u) << "the NaN descriptor left no record";
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_NE(aimed[0].flags & 0x800, 0u);
    EXPECT_EQ(beside[0].flags & 0x800, 0u);
    EXPECT_NEAR(npc->healthFraction, 1.0 - 10.0 / kNpcHealth10, 1e-12);
    // The fixture's destructor empties just the player and its own NPC, so a character made in a
    // test has its entries dropped by hand.
    second->threat.clear();
    second->combatPartners.clear();
}

} // namespace
