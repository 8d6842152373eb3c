// What follows from a resolved hit: the target's buffs strike back, a player's equipment wears,
// an NPC's encounter and defeat hear of the hit, a revived character joins its reviver's fights,
// and a dead player's buffs end and leave the buff registry.
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/JobManager.h"
#include "game/combat/DamageResolution.h"
#include "rules/Buff.h"
#include "tests/game/combat/CombatFixture.h"
#include "tests/support/Eventually.h"

namespace {

constexpr double kKill = std::numeric_limits<double>::infinity();

/// Records the buff damage that strike-back triggers deal once their jobs run.
class RecordingBuffDamage final : public CombatHost {
public:
    bool ApplyBuffDamage(const BuffDamage_t& damage) override {
        std::lock_guard guard(lock);
        dealt.push_back({damage.target.get(), damage.causer.get(), damage.amount, damage.flags,
                         std::string(damage.damageType), damage.buff ? damage.buff->id : 0});
        return true;
    }
    void FireBuffAbilityDamage(const SharedPointer<CharacterBase>&, const SharedPointer<CharacterBase>&, uint64_t,
                               uint16_t, TIME) override {}
    struct Dealt_t {
        const CharacterBase* target;
        const CharacterBase* causer;
        double amount;
        uint64_t flags;
        std::string type;
        uint64_t buffId;
    };
    std::vector<Dealt_t> Taken() {
        std::lock_guard guard(lock);
        return dealt;
    }
    std::mutex lock;
    std::vector<Dealt_t> dealt;
};

struct HitConsequences_f : Combat_f {
    void SetUp() override {
        ASSERT_TRUE(JobManager::Start(1));
        player->terrain = testTerrain;
        npc->terrain = testTerrain;
    }
    void TearDown() override {
        JobManager::Stop();
        player->terrain.Release();
        npc->terrain.Release();
    }
    /// Puts a buff of the loaded definition `id` on `carrier`, kept under the shared causer key.
    void Give(const SharedPointer<TestCharacter>& carrier, uint64_t id) {
        const SharedPointer<const Buff> definition = Buff::GetBuff(id);
        ASSERT_TRUE(definition) << id;
        LOCK lock(carrier->GetMutex());
        const SharedPointer<Entity> entity(carrier);
        Entity::AddBuff(entity, kSharedBuffCauser, MakeBuff(definition, entity, 100000000, kNow - TIME::FromMilliseconds(1000)));
    }
    /// A call from `from` at `to` with one descriptor of `amount`.
    void HitWith(const SharedPointer<TestCharacter>& from, const SharedPointer<TestCharacter>& to, double amount,
                 uint64_t eventMask = ~uint64_t(0)) {
        AbilityDamage_DamageDesc_t d = Hit(to, amount);
        d.triggerFlags = eventMask;
        const std::vector descs{d};
        ApplyDamageCall_t call = Call(descs);
        call.attacker = from;
        call.primaryTarget = to;
        Resolve(call);
    }
    RecordingBuffDamage buffDamage;
    ScopedHost<CombatHost> buffDamageHost{buffDamage};
};

// Each trigger fires on the hits of its kind (a zero amount counts as damage) and its mask, hits
// the attacker or the carrier, and drops the attacker's multiplier when its amount reads the hit.
TEST_F(HitConsequences_f, StrikeBackTriggersFireOnTheirKindOfHit) {
    ASSERT_TRUE(LoadBuffs(R"(
      <buff ID="701" Type="Default" Name="Thorns"><damageOnHit Amount="7" Target="Attacker" Type="Fire" TriggerMask="0x4"/></buff>
      <buff ID="702" Type="Default" Name="Echo"><damageOnHit Amount="{Input:GetDamage()} * 0" Type="Frost"/></buff>
      <buff ID="703" Type="Default" Name="Bloom"><damageOnHeal MinAmount="3" MaxAmount="3" Target="Attacker" Type="Life"/></buff>
      <buff ID="704" Type="Default" Name="Never"><damageOnHit Amount="9" Probability="0"/></buff>)"));
    for (uint64_t id : {701, 702, 703, 704})
        Give(npc, id);
    struct Case {
        double amount;
        uint64_t mask;
        std::vector<std::string> types; // the triggered damage types, in buff order
    };
    for (const Case& c : std::initializer_list<Case>{{50.0, ~uint64_t(0), {"Fire", "Frost"}},
                                                     {0.0, 0x4, {"Fire", "Frost"}},
                                                     {50.0, 0x1, {"Frost"}},
                                                     {-20.0, ~uint64_t(0), {"Life"}}}) {
        buffDamage.dealt.clear();
        HitWith(player, npc, c.amount, c.mask);
        ASSERT_TRUE(Eventually([&] { return buffDamage.Taken().size() >= c.types.size(); })) << c.amount;
        const std::vector<RecordingBuffDamage::Dealt_t> dealt = buffDamage.Taken();
        ASSERT_EQ(dealt.size(), c.types.size()) << c.amount << " mask " << c.mask;
        for (size_t i = 0; i < dealt.size(); ++i) {
            const RecordingBuffDamage::Dealt_t& d = dealt[i];
            EXPECT_EQ(d.type, c.types[i]);
            // Shared buffs have no caster of their own: the carrier deals the damage.
            EXPECT_EQ(d.causer, npc.get());
            if (d.type == "Frost") {
                EXPECT_EQ(d.target, npc.get()) << "a trigger without target hits the carrier";
                EXPECT_EQ(d.flags, ~uint64_t(0x2)) << "its amount reads the hit";
                EXPECT_EQ(d.amount, 0.0);
            } else {
                EXPECT_EQ(d.target, player.get()) << d.type << " hits the attacker";
                EXPECT_EQ(d.flags, ~uint64_t(0));
                EXPECT_EQ(d.amount, d.type == "Fire" ? 7.0 : 3.0);
            }
        }
    }
}

// A caster-only trigger answers its own caster's hits alone: not another player's, not an NPC
// that shares the caster's id, not a hit without attacker; kept without caster it never fires.
TEST_F(HitConsequences_f, CasterOnlyTriggerAnswersItsCasterAlone) {
    ASSERT_TRUE(LoadBuffs(R"(
      <buff ID="711" Type="Default" Name="Vow" DistinctCausers="1"><damageOnHit Amount="6" Target="Attacker" Type="Fire" CasterOnly="1"/></buff>
      <buff ID="712" Type="Default" Name="Oath"><damageOnHit Amount="4" Type="Frost" CasterOnly="true"/></buff>)"));
    {
        LOCK lock(npc->GetMutex());
        const SharedPointer<Entity> carrier(npc);
        const SharedPointer<Entity> caster(player);
        Entity::AddBuffFromCaster(carrier, caster, MakeBuff(Buff::GetBuff(711), carrier, 100000000, kNow, 1, caster));
    }
    Give(npc, 712);
    const auto hitBy = [&](const SharedPointer<TestCharacter>& attacker) {
        const std::vector descs{Hit(npc, 30.0)};
        ApplyDamageCall_t call = Call(descs);
        call.attacker = attacker;
        std::vector<MutexBase*> held{&npc->GetMutex()};
        if (attacker)
            held.push_back(&attacker->GetMutex());
        MULTILOCK locks{std::span<MutexBase* const>(held)};
        call.lock = &locks;
        DamageCore::Apply(call);
    };
    const SharedPointer<TestCharacter> stranger = MakeCharacter(BUFFCAUSER_PLAYER, 3);
    const SharedPointer<TestCharacter> namesake = MakeCharacter(BUFFCAUSER_NPC, 1);
    for (const SharedPointer<TestCharacter>& other : {stranger, namesake}) {
        other->context = Context(kContextPlayer, 9, other.get());
        other->level = 10;
        characters.vitals[other.get()] = {1000, 1000, 0, 0, 0};
    }
    hitBy(stranger);
    hitBy(namesake);
    hitBy({});
    // The one worker runs the queued strike-backs in order: anything the hits above set off is
    // recorded before the caster's own.
    hitBy(player);
    ASSERT_TRUE(Eventually([&] { return !buffDamage.Taken().empty(); }));
    const std::vector<RecordingBuffDamage::Dealt_t> dealt = buffDamage.Taken();
    ASSERT_EQ(dealt.size(), 1u);
    EXPECT_EQ(dealt[0].buffId, 711u);
    EXPECT_EQ(dealt[0].target, player.get());
    EXPECT_EQ(dealt[0].causer, player.get());
    EXPECT_EQ(dealt[0].amount, 6.0);
}

// Damage wears a hit player's worn items by the share of its maximum health; a death by an NPC
// costs a tenth of the full durability, one by a player only the ordinary wear; healing wears
// nothing.
TEST_F(HitConsequences_f, EquipmentWearsByTheHitAndByADeathAnNpcDealt) {
    struct Case {
        bool npcAttacks;
        double amount;
        uint64_t lowest, highest; // the wear of a piece of full durability 1000
        bool dies;
    };
    for (const Case& c : std::initializer_list<Case>{{true, 250.0, 2, 3, false},
                                                     {true, 1000.0, 100, 100, true},
                                                     {false, 1000.0, 10, 10, true},
                                                     {true, -300.0, 0, 0, false}}) {
        characters.vitals[player.get()] = {1000, 1000, 50, 80, 100};
        player->dead = false;
        characters.worn[player.get()] = {{0, {1000, 1000}}, {12, {1000, 1000}}};
        // A player fights another player only when hostile; the NPC always is.
        npc->context.defaultAttitude = ATTITUDE_HOSTILE;
        const SharedPointer<TestCharacter> attacker = c.npcAttacks ? npc : MakeCharacter(BUFFCAUSER_PLAYER, 3);
        if (!c.npcAttacks) {
            attacker->context = Context(kContextPlayer, 9, attacker.get());
            attacker->level = 10;
            characters.vitals[attacker.get()] = {1000, 1000, 0, 0, 0};
        }
        AbilityDamage_DamageDesc_t d = Hit(player, c.amount);
        d.modifierMask = 0; // the amount as it stands
        const std::vector descs{d};
        ApplyDamageCall_t call = Call(descs);
        call.attacker = attacker;
        call.primaryTarget = player;
        {
            MULTILOCK both(player->GetMutex(), attacker->GetMutex());
            call.lock = &both;
            DamageCore::Apply(call);
        }
        EXPECT_EQ(player->dead, c.dies) << c.amount;
        // The worn slots are sent to the player once the call's locks are released.
        const std::set<std::pair<uint16_t, uint16_t>> slots{{6, 0}, {6, 12}};
        EXPECT_EQ(characters.inventoryUpdates.size(), c.amount > 0 ? 1u : 0u) << c.amount;
        if (!characters.inventoryUpdates.empty()) {
            EXPECT_EQ(characters.inventoryUpdates[0].first, player.get());
            EXPECT_EQ(characters.inventoryUpdates[0].second, slots);
        }
        characters.inventoryUpdates.clear();
        for (const auto& [slot, item] : characters.worn[player.get()]) {
            EXPECT_GE(1000 - item.current, c.lowest) << c.amount << " slot " << slot;
            EXPECT_LE(1000 - item.current, c.highest) << c.amount << " slot " << slot;
        }
        player->threat.clear();
        attacker->threat.clear();
        npc->threat.clear();
    }
}

// An NPC's encounter hears how far a hit healed it; a killing hit hands its threat over to the
// defeat, a hit that leaves it alive counts for the quests instead.
TEST_F(HitConsequences_f, AnNpcsDefeatAndItsHitsReachTheEncounterAndTheCredit) {
    HitWith(player, npc, 112.0);
    ASSERT_EQ(characters.healed.size(), 1u);
    EXPECT_EQ(characters.healed[0].before, 1.0);
    EXPECT_LT(characters.healed[0].after, 1.0);
    EXPECT_EQ(characters.hitAlive, (std::vector<const CharacterBase*>{npc.get()}));
    EXPECT_TRUE(characters.died.empty());

    HitWith(player, npc, kKill);
    ASSERT_EQ(characters.died.size(), 1u);
    EXPECT_EQ(characters.died[0], std::make_pair(static_cast<const CharacterBase*>(npc.get()), size_t(1)))
        << "the NPC's threat map, with the player, goes to its defeat";
    EXPECT_TRUE(npc->threat.empty());
    EXPECT_EQ(characters.hitAlive.size(), 1u) << "the killing hit is no hit of a living NPC";

    // A dead NPC hit again (a hit that allows dead targets) is not defeated twice.
    AbilityDamage_DamageDesc_t again = Hit(npc, 10.0);
    const std::vector descs{again};
    ApplyDamageCall_t call = Call(descs);
    call.allowDeadTarget = true;
    Resolve(call);
    EXPECT_EQ(characters.died.size(), 1u);
}

// A revived player joins its reviver's fights against the characters standing by.
TEST_F(HitConsequences_f, ARevivedPlayerJoinsItsRevitersFights) {
    const SharedPointer<TestCharacter> healer = MakeCharacter(BUFFCAUSER_PLAYER, 3);
    healer->context = Context(kContextPlayer, 1, healer.get());
    healer->level = 10;
    characters.vitals[healer.get()] = {1000, 1000, 0, 0, 0};
    characters.vitals[player.get()] = {0, 1000, 0, 0, 0};
    player->dead = true;
    {
        MULTILOCK both(healer->GetMutex(), npc->GetMutex());
        CharacterBase::EnterCombatWith(healer, npc);
    }
    AbilityDamage_DamageDesc_t d = Hit(player, -1.0);
    d.reviveShare = 0.5;
    const std::vector descs{d};
    const std::vector<SharedPointer<CharacterBase>> nearby{npc};
    ApplyDamageCall_t call = Call(descs);
    call.attacker = healer;
    call.primaryTarget = player;
    call.nearby = nearby;
    {
        std::vector<MutexBase*> locks{&healer->GetMutex(), &player->GetMutex(), &npc->GetMutex()};
        MULTILOCK all{std::span<MutexBase* const>(locks)};
        call.lock = &all;
        DamageCore::Apply(call);
    }
    EXPECT_FALSE(player->dead);
    EXPECT_TRUE(player->threat.contains(npc.get())) << "the revived player fights the healer's opponent";
    for (const SharedPointer<TestCharacter>& c : {healer, npc})
        c->threat.clear();
}

// A killed player loses its buffs but those that persist through death, and each one it loses
// leaves the registry of buffs with a target limit.
TEST_F(HitConsequences_f, ADeadPlayersBuffsEndAndLeaveTheBuffRegistry) {
    ASSERT_TRUE(LoadBuffs(R"(
      <buff ID="711" Type="Default" Name="Capped" MaxTargets="3"/>
      <buff ID="712" Type="Default" Name="Kept" PersistsThroughDeath="true"/>)"));
    Give(player, 711);
    Give(player, 712);
    const std::string share = Buff::GetBuff(711)->maxTargetsShareId;
    ASSERT_EQ(Entity::GetBuffRegistryCount(kSharedBuffCauser, share), 1u);

    npc->context.defaultAttitude = ATTITUDE_HOSTILE;
    AbilityDamage_DamageDesc_t d = Hit(player, kKill);
    const std::vector descs{d};
    ApplyDamageCall_t call = Call(descs);
    call.attacker = npc;
    call.primaryTarget = player;
    Resolve(call);

    ASSERT_TRUE(player->dead);
    EXPECT_EQ(Entity::GetBuffRegistryCount(kSharedBuffCauser, share), 0u) << "no stale registry entry";
    LOCK lock(player->GetMutex());
    const SharedPointer<Entity> entity(player);
    EXPECT_FALSE(Entity::HasBuff(entity, Buff::GetBuff(711)));
    EXPECT_TRUE(Entity::HasBuff(entity, Buff::GetBuff(712)));
    EXPECT_EQ(characters.rechecked, (std::vector<const CharacterBase*>{player.get()}));
}

// An ability hit on a character the attacker fights reaches the attacker's achievements; a
// buff's hit, an unknown ability and a delayed hit do not.
TEST_F(HitConsequences_f, AnAbilityHitReachesTheAttackersAchievements) {
    ASSERT_TRUE(LoadAbilities(R"(<ability ID="7" Name="Smite"><damage><damage Type="Single" Amount="1"/></damage></ability>)"));
    struct Case {
        uint16_t sourceFlags;
        uint64_t sourceId;
        bool delayed;
        size_t events;
    };
    for (const Case& c : std::initializer_list<Case>{{0x8204, 7, false, 1},
                                                     {0x8205, 7, false, 0},
                                                     {0x8204, 8, false, 0},
                                                     {0x8204, 7, true, 0}}) {
        player->achievementEvents.clear();
        AbilityDamage_DamageDesc_t d = Hit(npc, 10.0);
        d.delayed = c.delayed;
        const std::vector descs{d};
        ApplyDamageCall_t call = Call(descs);
        call.sourceFlags = c.sourceFlags;
        call.sourceId = c.sourceId;
        Resolve(call);
        EXPECT_EQ(player->achievementEvents.size(), c.events) << c.sourceFlags << " " << c.sourceId;
        if (c.events) {
            EXPECT_EQ(player->achievementEvents[0], "HitByAbility:Smite");
        }
    }
}

} // namespace
