// Damage a buff deals its carrier, tick by tick, through the damage core with everyone around
// the carrier locked.
#include <cmath>
#include <list>
#include <map>
#include <numbers>
#include <set>
#include <vector>

#include "game/combat/EffectDamage.h"
#include "rules/AbilityDamage.h"
#include "terrain/TerrainEffectType.h"
#include "tests/game/combat/AbilityHitsFixture.h"

namespace {

// The characters' buff damage reaches the damage core as the server wires it.
struct BuffDamageToCore final : QuietCharacterHosts {
    bool ApplyBuffDamage(const BuffDamage_t& damage) override { return EffectDamage::ApplyBuffDamage(damage); }
};

struct BuffDamage_f : AbilityHits_f {
    BuffDamage_f() {
        EXPECT_TRUE(LoadBuffs(R"(<buff ID="5" Name="Bleeding" Type="CumulativeDamage" TimeBetweenTicks="1000"
                                       DistinctCausers="1"><damage Type="Physical" Amount="10" Ticks="0-1"/></buff>)"));
        bleeding = Buff::GetBuff(5);
    }
    // The damage-over-time buff from the player on the NPC with two ticks of 30 and 20.
    SharedPointer<TickEventCumulativeDamageBuff> Bleed() {
        const SharedPointer<Entity> carrier(npc), causer(player);
        const BuffCauserKey_t key = Entity::GetCauserKey(causer, *bleeding);
        SharedPointer<TickEventCumulativeDamageBuff> event(
            new TickEventCumulativeDamageBuff(1000, carrier, causer, key, bleeding, kNow));
        event->AddDamage({{{"Physical", 30}}, {{"Physical", 20}}});
        auto* buff = new CharacterBuffWithEvent(bleeding, causer, false);
        SharedPointer<CharacterBuff> shared(buff);
        buff->event = event;
        LOCK lock(npc->GetMutex());
        Entity::AddBuff(carrier, key, shared);
        return event;
    }
    std::vector<NetworkPacketDamage::Element_t> Records() const { return viewers.DamageAbout(npc.get()); }

    BuffDamageToCore core;
    ScopedHost<CombatHost> coreHost{core};
    SharedPointer<const Buff> bleeding;
};

TEST_F(BuffDamage_f, ADamageBuffLowersItsCarriersHealthTickByTick) {
    auto event = Bleed();
    event->DoTickAction();
    const double afterOne = npc->healthFraction;
    EXPECT_LT(afterOne, 1.0);
    event->DoTickAction();
    EXPECT_LT(npc->healthFraction, afterOne);
    const auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records) {
        EXPECT_EQ(r.flags & 0xF, 5u) << "a buff's own damage";
        EXPECT_EQ(r.sourceId, 5u);
        EXPECT_EQ(r.casterId, 1u);
        EXPECT_TRUE(r.flags & NetworkPacketDamage::kMarked);
    }
    EXPECT_GT(records[0].amount, records[1].amount);
}

TEST_F(BuffDamage_f, ABuffRemovedBetweenTicksDealsNoMore) {
    auto event = Bleed();
    event->DoTickAction();
    {
        LOCK lock(npc->GetMutex());
        Entity::RemoveBuff(SharedPointer<Entity>(npc), Entity::GetCauserKey(SharedPointer<Entity>(player), *bleeding), 5);
    }
    event->DoTickAction();
    EXPECT_EQ(Records().size(), 1u);
}

TEST_F(BuffDamage_f, TheRequiredBuffMustComeFromTheCauser) {
    Bleed();
    const SharedPointer<CharacterBase> target(npc), causer(player);
    struct Case {
        const char* what;
        SharedPointer<CharacterBase> causer;
        bool require;
        bool deals;
    };
    const auto other = Npc(20, {0, 0, 9});
    for (const Case& c : {Case{"its causer", causer, true, true}, Case{"no causer: the shared key", {}, true, false},
                          Case{"another causer", SharedPointer<CharacterBase>(other), true, false},
                          Case{"no causer, not required", {}, false, true}}) {
        viewers.delivered.clear();
        EXPECT_EQ(CharacterBase::ApplyBuffDamage(target, c.causer, 4.0, ~uint64_t(0), "Physical", bleeding, c.require),
                  c.deals)
            << c.what;
        EXPECT_EQ(Records().size(), c.deals ? 1u : 0u) << c.what;
    }
}

TEST_F(BuffDamage_f, AHitOnACarrierThatLeftBeforeTheLockIsSkipped) {
    Bleed();
    surroundings.afterGathering = [&] { npc->removed = true; };
    EXPECT_FALSE(CharacterBase::ApplyBuffDamage(SharedPointer<CharacterBase>(npc), SharedPointer<CharacterBase>(player),
                                                4.0, ~uint64_t(0), "Physical", bleeding, true));
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(npc->healthFraction, 1.0);
}

// An ability damage part a terrain effect fires from its own place (its conditional damage), the
// effect's owner as caster and no target, as the effect kinds reach it through the host.
struct EffectPart_f : AbilityHits_f {
    static constexpr uint64_t kEffectType = 0x7A0201, kEffectId = (uint64_t(1) << 63) | 77;
    EffectPart_f() {
        EXPECT_TRUE(LoadAbilities(std::string(kAbilities) + R"(
            <ability ID="30" Name="Backlash"><target Type="Self"/>
              <damage><damage Type="Self" Attitude="Friendly" Time="Instant" Amount="-20" DelayMs="500"/></damage></ability>)"));
        auto* type = new TerrainEffectType;
        type->id = kEffectType;
        TerrainEffectType::Register(SharedPointer<const TerrainEffectType>(type));
    }
    ~EffectPart_f() override { TerrainEffectType::ClearForTest(); }
    const AbilityDamage& Part(uint64_t abilityId) { return *AbilityLoader::GetAbility(abilityId)->damage.at(0); }
    void Fire(uint64_t abilityId, const VECTOR3<double>& at, const SharedPointer<CharacterBase>& owner) {
        TerrainEffectDamage host;
        host.ApplyTerrainEffectDamage(kEffectType, kEffectId, at, {0, 0, 1}, owner, Part(abilityId), kNow);
    }
};

TEST_F(EffectPart_f, APartFiredAtTheEffectsPlaceHitsWhoStandsThereAsTheOwners) {
    const auto far = Npc(10, {0, 0, 20});
    surroundings.around.push_back(far);
    Fire(5, {0, 0, 5}, SharedPointer<CharacterBase>(player)); // the nova, radius 8, around the NPC
    EXPECT_EQ(Hit(), std::vector<uint64_t>{2}) << "the NPC at the effect, not the one 15 units away nor the owner";
    const auto records = viewers.DamageAbout(npc.get());
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].sourceId, kEffectId);
    EXPECT_EQ(records[0].flags & 0xF, 0xBu) << "a terrain effect's ability damage";
    EXPECT_EQ(records[0].casterId, 1u);
    EXPECT_LT(npc->healthFraction, 1.0);

    Reset();
    player->dead = true;
    Fire(5, {0, 0, 5}, SharedPointer<CharacterBase>(player));
    EXPECT_TRUE(Hit().empty()) << "a dead owner fires nothing";
    Fire(5, {0, 0, 5}, {});
    EXPECT_TRUE(Hit().empty()) << "nor does an effect without owner";
}

// A part on its owner with a delay (a mending backlash): the hit waits as an event of its own,
// then lands once.
TEST_F(EffectPart_f, AHitThatLandsLaterIsItsOwnEvent) {
    const auto health = [&] { return characters.vitals[player.get()].health; };
    characters.vitals[player.get()].health = 500;
    Fire(30, {0, 0, 5}, SharedPointer<CharacterBase>(player));
    EXPECT_EQ(health(), 500u) << "nothing lands at once";
    ASSERT_EQ(surroundings.filed.size(), 1u);
    EXPECT_EQ(surroundings.filed[0].event->interval, 500);
    ASSERT_TRUE(surroundings.RunNext());
    EXPECT_GT(health(), 500u);
    EXPECT_TRUE(surroundings.filed.empty()) << "the landed hit files nothing more";
}

// A part that travels from the effect's place (a ripple running out from it): the launch is shown,
// each leg is an event of its own that deals what it passed, and the arrival closes it with the
// launch's projectile id.
TEST_F(EffectPart_f, AMovingPartTravelsLegByLegFromTheEffectAndArrivesOnce) {
    for (uint64_t id = 10; id < 13; ++id)
        surroundings.around.push_back(Npc(id, {0, 0, 6.5 + double(id - 10) * 1.5}));
    Fire(6, {0, 0, 5}, SharedPointer<CharacterBase>(player));
    ASSERT_EQ(surroundings.animations.size(), 1u) << "the launch";
    const auto launch = surroundings.animations[0].element;
    EXPECT_EQ(launch.reference, ~uint64_t(0));
    EXPECT_EQ(launch.sourceId, kEffectId);
    EXPECT_EQ(launch.flags, 0xBu);
    EXPECT_FLOAT_EQ(launch.radius, 6.0f);
    EXPECT_EQ(surroundings.animations[0].place, (VECTOR3<double>{0, 0, 5}));

    std::set<const TickEvent*> seen;
    int legs = 0;
    do {
        for (const FakeSurroundings::Filed_t& f : surroundings.filed)
            if (seen.insert(f.event.get()).second) {
                EXPECT_EQ(f.event->GetType(), TICKEVENT_LAMBDA);
                ++legs;
            }
    } while (surroundings.RunNext());
    EXPECT_GE(legs, 2) << "the zone travels in more than one leg";
    ASSERT_EQ(surroundings.animations.size(), 2u) << "one launch, one arrival";
    const auto arrival = surroundings.animations[1].element;
    EXPECT_EQ(arrival.flags, 0x4Bu);
    EXPECT_EQ(arrival.projectileId, launch.projectileId);
    EXPECT_EQ(arrival.angles, (VECTOR3<float>{0, 0, 0}));

    std::map<uint64_t, int> damaged;
    for (const auto& [about, packet] : viewers.delivered)
        if (auto* damage = dynamic_cast<NetworkPacketDamage*>(packet.get()); damage && damage->element.amount > 0) {
            ++damaged[damage->element.targetId];
            EXPECT_EQ(damage->element.flags & 0xF, 0xBu) << "a leg's hit";
            EXPECT_EQ(damage->element.sourceId, kEffectId);
        }
    EXPECT_EQ(damaged, (std::map<uint64_t, int>{{2, 1}, {10, 1}, {11, 1}, {12, 1}}))
        << "each damaged once as the zone passes, the owner never";
}

TEST_F(EffectPart_f, ACancelledLegDealsNothing) {
    Fire(6, {0, 0, 5}, SharedPointer<CharacterBase>(player));
    ASSERT_EQ(surroundings.filed.size(), 1u);
    const SharedPointer<TickEvent> leg = surroundings.filed[0].event;
    surroundings.filed.clear();
    leg->Cancel();
    leg->DoTickAction();
    EXPECT_TRUE(Hit().empty());
    EXPECT_TRUE(surroundings.filed.empty()) << "no further leg";
    EXPECT_EQ(surroundings.animations.size(), 1u) << "only the launch";
}

// An amount an effect deals a character it covers is shown at the effect's place, facing as the
// effect does; an effect with no facing shows none, never NaN.
TEST_F(EffectPart_f, AnEffectsAmountIsShownAtItsPlaceWithItsFacing) {
    constexpr float kQuarter = float(std::numbers::pi / 2);
    struct Case {
        VECTOR3<double> direction;
        VECTOR3<float> angles;
    };
    for (const Case& c : {Case{{0, 0, 1}, {0, -kQuarter, 0}}, Case{{2, 0, 0}, {kQuarter, -kQuarter, 0}},
                          Case{{0, 1, 0}, {0, 0, 0}}, Case{{0, 0, 0}, {0, 0, 0}},
                          Case{{std::nan(""), 0, 0}, {0, 0, 0}}}) {
        surroundings.animations.clear();
        TerrainEffectDamageAmount_t amount;
        amount.owner = SharedPointer<CharacterBase>(player);
        amount.amount = 3;
        amount.damageType = "Fire";
        amount.effectId = kEffectId;
        amount.position = {1, 0, 5};
        amount.direction = c.direction;
        amount.attitude = 1;
        amount.index = 2;
        TerrainEffectDamage host;
        ASSERT_TRUE(host.ApplyTerrainEffectDamageAmount(SharedPointer<CharacterBase>(npc), amount, {}));
        ASSERT_EQ(surroundings.animations.size(), 1u);
        const auto& a = surroundings.animations[0];
        EXPECT_EQ(a.place, (VECTOR3<double>{1, 0, 5}));
        EXPECT_EQ(a.element.flags, 0x200Bu) << "the entry's index and a terrain effect's kind";
        EXPECT_EQ(a.element.sourceId, kEffectId);
        EXPECT_EQ(a.element.reference, ~uint64_t(0));
        EXPECT_EQ(a.element.radius, 0.0f);
        EXPECT_NEAR(a.element.angles.x, c.angles.x, 1e-6);
        EXPECT_NEAR(a.element.angles.y, c.angles.y, 1e-6);
        EXPECT_EQ(a.element.angles.z, 0.0f);
    }
    TerrainEffectDamageAmount_t friendsOnly;
    friendsOnly.owner = SharedPointer<CharacterBase>(player);
    friendsOnly.amount = 3;
    friendsOnly.attitude = 0;
    surroundings.animations.clear();
    EXPECT_FALSE(TerrainEffectDamage().ApplyTerrainEffectDamageAmount(SharedPointer<CharacterBase>(npc), friendsOnly, {}));
    EXPECT_TRUE(surroundings.animations.empty()) << "a skipped character is shown nothing";
}


// Who an effect's amount reaches. Without an owner (a dungeon's burning ground) the effect sides
// with the dungeon: players and their pets are its foes, NPCs clients see as neutral or hostile
// its friends, and vehicles are never reached. With an owner the attitude toward it decides, and
// the pets of players stay out of a wild NPC's effects.
TEST_F(EffectPart_f, AnEffectsAmountReachesOnlyTheSideItsEntryNames) {
    const auto pet = Npc(20, {0, 0, 3});
    pet->context.flags = ContextFlags::attackable;
    characters.npcs[pet.get()].controller = player;
    const auto tamer = Npc(21, {0, 0, 4});
    characters.npcs[tamer.get()].flags = ContextFlags::attackable;
    const auto tamed = Npc(22, {0, 0, 4}); // led by an attackable NPC: protected as well
    tamed->context.flags = ContextFlags::attackable;
    characters.npcs[tamed.get()].controller = tamer;
    const auto monster = Npc(23, {0, 0, 4});
    characters.npcs[monster.get()].publishedFlags = ATTITUDE_HOSTILE;
    characters.npcs[npc.get()].publishedFlags = ATTITUDE_HOSTILE;
    const auto villager = Npc(24, {0, 0, 4}, ATTITUDE_FRIENDLY);
    const auto bandit = Npc(25, {0, 0, 4}); // a wild NPC led by a plain one: still wild
    characters.npcs[bandit.get()].controller = monster;
    const auto tamerPet = Npc(26, {0, 0, 4}); // led by the attackable tamer: not wild
    characters.npcs[tamerPet.get()].controller = tamer;
    const auto shy = Npc(27, {0, 0, 4});
    shy->context.flags = ContextFlags::noPlayerInteraction;
    const auto car = MakeCharacter(BUFFCAUSER_VEHICLE, 30);
    car->terrain = testTerrain;
    car->position = {0, 0, 4};

    struct Case {
        const char* what;
        SharedPointer<TestCharacter> target;
        SharedPointer<TestCharacter> owner;
        int32_t attitude;
        bool reached;
    };
    const SharedPointer<TestCharacter> none;
    for (const Case& c : std::initializer_list<Case>{
             {"no owner, no attitude: a player", player, none, 2, true},
             {"no owner: a player's pet", pet, none, 2, true},
             {"no owner: an NPC led by an attackable one", tamed, none, 2, true},
             {"no owner: an NPC clients see hostile", monster, none, 2, false},
             {"no owner: an NPC clients see friendly", villager, none, 2, true},
             {"no owner: a vehicle", car, none, 2, false},
             {"no owner, for friends: a vehicle", car, none, 0, false},
             {"no owner, for friends: a player", player, none, 0, false},
             {"no owner, for friends: an NPC clients see hostile", monster, none, 0, true},
             {"no owner, hostile: the hostile NPC", npc, none, 1, false},
             {"player's effect: a hostile NPC", npc, player, 2, true},
             {"player's effect: its owner", player, player, 2, false},
             {"player's effect for friends: its owner", player, player, 0, true},
             {"player's effect: a friendly NPC", villager, player, 1, false},
             {"player's effect: an NPC closed to players", shy, player, 2, false},
             {"wild NPC's effect: a player's pet", pet, monster, 2, false},
             {"wild NPC's effect: a pet led by an attackable NPC", tamed, monster, 2, false},
             {"a wild NPC's follower's effect: a player's pet", pet, bandit, 2, false},
             {"a tamed NPC's effect: a player's pet", pet, tamerPet, 2, true},
             {"player's effect: a player's pet", pet, player, 2, true},
         }) {
        surroundings.animations.clear();
        TerrainEffectDamageAmount_t amount;
        amount.owner = c.owner;
        amount.amount = 3;
        amount.damageType = "Fire";
        amount.effectId = kEffectId;
        amount.position = {0, 0, 4};
        amount.attitude = c.attitude;
        EXPECT_EQ(TerrainEffectDamage().ApplyTerrainEffectDamageAmount(c.target, amount, {}), c.reached) << c.what;
        EXPECT_EQ(surroundings.animations.size(), c.reached ? 1u : 0u) << c.what;
    }
}

} // namespace
