// One damage entry of an ability from admission to the damage core: the refusals, the
// bystanders a hit gathers, delayed hits and the legs of moving damage, a caller that holds the
// locks, and two abilities hitting overlapping groups from two threads.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "game/combat/DamageResolution.h"
#include "tests/game/combat/AbilityHitsFixture.h"

namespace {

using Refusal_f = AbilityHits_f;

TEST_F(Refusal_f, AnAbilityThatMayNotActChangesNothing) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        uint64_t ability;
        uint16_t index;
        std::function<void(AbilityHitOptions_t&)> options;
        bool acts;
        bool refusedBeforeGathering = true;
    };
    auto none = [](AbilityHitOptions_t&) {};
    auto deadCaster = [&] { player->dead = true; };
    auto deadTarget = [&] { npc->dead = true; };
    auto silenced = [&] { GiveBuff(player, 1); };
    auto guarded = [&] { GiveBuff(npc, 2); };
    const std::vector<Case> cases{
        {"an index beyond the entries", [] {}, 1, 1, none, false},
        {"a dead caster", deadCaster, 1, 0, none, false},
        {"a dead caster allowed to act", deadCaster, 1, 0, [](auto& o) { o.allowDeadCauser = true; }, true},
        {"a dead target", deadTarget, 1, 0, none, false},
        {"a dead target allowed", deadTarget, 1, 0, [](auto& o) { o.allowDeadTarget = true; }, true},
        {"an ability for the dead on the living, even allowed", [] {}, 2, 0,
         [](auto& o) { o.allowDeadTarget = true; }, false},
        {"a silenced caster", silenced, 1, 0, none, false},
        {"a silenced caster's free cast", silenced, 1, 0, [](auto& o) { o.freeCast = true; }, true},
        {"a target on no terrain", [&] { npc->terrain = nullptr; }, 1, 0, none, false},
        {"a hostile ability at a friend", [&] { npc->context.defaultAttitude = ATTITUDE_FRIENDLY; }, 1, 0, none,
         false},
        {"a healing ability at a friend", [&] { npc->context.defaultAttitude = ATTITUDE_FRIENDLY; }, 7, 0, none, true},
        {"a target closed to interaction", [&] { npc->context.flags = ContextFlags::noInteraction; }, 1, 0, none,
         false},
        {"a guarded target with the AI hints honoured", guarded, 1, 0, [](auto& o) { o.checkAI = true; }, false,
         false},
        {"a guarded target without", guarded, 1, 0, none, true},
    };
    for (const Case& c : cases) {
        Reset();
        c.arrange();
        AbilityHitOptions_t options;
        c.options(options);
        EXPECT_EQ(Use(c.ability, npc, options, c.index), c.acts) << c.what;
        EXPECT_EQ(Hit().size(), c.acts ? 1u : 0u) << c.what;
        if (!c.acts && c.refusedBeforeGathering) {
            EXPECT_EQ(surroundings.gatherings.load(), 0) << c.what << ": refused before anyone is gathered";
        }
    }
}

using Bystanders_f = AbilityHits_f;

TEST_F(Bystanders_f, AnAreaHitsTheFoesWithinItsRadiusOnceTheyAreLocked) {
    auto near = Npc(10, {0, 0, 8});          // 3 from the centre
    auto far = Npc(11, {0, 0, 20});          // beyond the radius
    auto friendly = Npc(12, {1, 0, 5}, ATTITUDE_FRIENDLY);
    auto leaving = Npc(13, {0, 0, 6});       // walks away between the gathering and the lock
    auto dying = Npc(14, {0, 0, 4});
    surroundings.around.insert(surroundings.around.end(), {near, far, friendly, leaving, dying});
    surroundings.afterGathering = [&] {
        leaving->removed = true;
        dying->dead = true;
        dying->healthFraction = 0;
    };
    ASSERT_TRUE(Use(5, npc));
    std::vector<uint64_t> hit = Hit();
    std::sort(hit.begin(), hit.end());
    EXPECT_EQ(hit, (std::vector<uint64_t>{2, 10}));
    EXPECT_EQ(leaving->healthFraction, 1.0);
}

TEST_F(Bystanders_f, WithoutStartingCombatOnlyFoesAlreadyFoughtAreHit) {
    auto fought = Npc(10, {0, 0, 7});
    auto fresh = Npc(11, {0, 0, 3});
    surroundings.around.insert(surroundings.around.end(), {fought, fresh});
    {
        MULTILOCK both(player->GetMutex(), fought->GetMutex());
        CharacterBase::EnterCombatWith(player, fought);
    }
    AbilityHitOptions_t options;
    options.allowStartCombat = false;
    ASSERT_TRUE(Use(5, npc, options));
    std::vector<uint64_t> hit = Hit();
    std::sort(hit.begin(), hit.end());
    EXPECT_EQ(hit, (std::vector<uint64_t>{2, 10})) << "the aimed-at NPC and the one already fought";
}

using Timed_f = AbilityHits_f;

TEST_F(Timed_f, ADelayedHitLandsEmptyNowAndWholeAfterItsDelay) {
    ASSERT_TRUE(Use(3, npc));
    ASSERT_EQ(surroundings.filed.size(), 1u);
    EXPECT_EQ(surroundings.filed[0].event->GetType(), TICKEVENT_DELAYED_DAMAGE);
    EXPECT_EQ(surroundings.filed[0].event->interval, 500);
    EXPECT_EQ(surroundings.filed[0].at, kNow);
    EXPECT_TRUE(Hit().empty());
    ASSERT_EQ(viewers.DamageAbout(npc.get()).size(), 1u);
    EXPECT_EQ(viewers.DamageAbout(npc.get())[0].amount, 0) << "the record of now carries no damage";
    EXPECT_EQ(npc->healthFraction, 1.0);

    ASSERT_TRUE(surroundings.RunNext());
    EXPECT_LT(npc->healthFraction, 1.0);
    const auto records = viewers.DamageAbout(npc.get());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_GT(records[1].amount, 0);
    EXPECT_TRUE(records[1].flags & NetworkPacketDamage::kRegularHit);
    EXPECT_FALSE(records[1].flags & 0x8000) << "a given hit is not split or marked as landing at once";
    EXPECT_TRUE(surroundings.filed.empty()) << "the delayed hit is not delayed again";
}

TEST_F(Timed_f, AProjectileLaunchesThenLandsWithOneId) {
    ASSERT_TRUE(Use(4, npc));
    EXPECT_TRUE(Hit().empty()) << "nothing lands at the launch";
    ASSERT_EQ(surroundings.filed.size(), 1u);
    EXPECT_EQ(surroundings.filed[0].event->GetType(), TICKEVENT_MOVING_DAMAGE);
    EXPECT_EQ(surroundings.filed[0].event->interval, 300) << "5 units at 60 ms each";
    ASSERT_EQ(surroundings.animations.size(), 1u);
    const auto launch = surroundings.animations[0].element;
    EXPECT_EQ(launch.reference, 2u);
    EXPECT_EQ(launch.sourceId, 4u);
    EXPECT_EQ(launch.flags, 0x4 | NetworkPacketDamageAnimation::kTargetNpc);
    EXPECT_FLOAT_EQ(launch.radius, 2.0f);

    ASSERT_TRUE(surroundings.RunNext());
    ASSERT_EQ(surroundings.animations.size(), 2u);
    const auto arrival = surroundings.animations[1].element;
    EXPECT_EQ(arrival.flags, 0x44);
    EXPECT_EQ(arrival.projectileId, launch.projectileId);
    EXPECT_EQ(Hit(), std::vector<uint64_t>{2});
    EXPECT_LT(npc->healthFraction, 1.0);
    EXPECT_TRUE(surroundings.filed.empty());
}

TEST_F(Timed_f, AMovingZoneTravelsLegByLegAndArrivesOnce) {
    for (uint64_t id = 10; id < 14; ++id)
        surroundings.around.push_back(Npc(id, {0, 0, 5.0 + double(id - 10) * 1.5}));
    ASSERT_TRUE(Use(6, npc));
    std::set<const TickEvent*> seen;
    std::vector<uint32_t> elapsed;
    do {
        for (const FakeSurroundings::Filed_t& f : surroundings.filed)
            if (auto* leg = dynamic_cast<TickEventMovingDamage*>(f.event.get()); leg && seen.insert(leg).second)
                elapsed.push_back(leg->leg.elapsed);
    } while (surroundings.RunNext());
    EXPECT_EQ(elapsed, (std::vector<uint32_t>{100, 150, 200, 250}));
    ASSERT_EQ(surroundings.animations.size(), 2u) << "a launch and one arrival";
    EXPECT_EQ(surroundings.animations[0].element.projectileId, surroundings.animations[1].element.projectileId);
    std::map<uint64_t, int> damaged;
    for (const auto& [about, packet] : viewers.delivered)
        if (auto* damage = dynamic_cast<NetworkPacketDamage*>(packet.get()); damage && damage->element.amount > 0)
            ++damaged[damage->element.targetId];
    EXPECT_EQ(damaged, (std::map<uint64_t, int>{{2, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}}))
        << "each damaged once as the zone passes";
}

TEST_F(Timed_f, AProjectileWhoseTargetLeftLandsWhereItWasAimed) {
    auto there = Npc(10, {0.5, 0, 5}); // stands where the target stood
    surroundings.around.push_back(there);
    ASSERT_TRUE(Use(4, npc));
    npc->removed = true;
    ASSERT_TRUE(surroundings.RunNext());
    EXPECT_EQ(Hit(), std::vector<uint64_t>{10}) << "only the one at the stored position";
    EXPECT_EQ(npc->healthFraction, 1.0);
    ASSERT_EQ(surroundings.animations.size(), 2u);
    EXPECT_EQ(surroundings.animations[1].place, (VECTOR3<double>{0, 0, 5}));
    EXPECT_TRUE(surroundings.filed.empty()) << "its event ends";
}

TEST_F(Timed_f, AProjectileWhoseCasterLeftLandsAndHurtsNobody) {
    ASSERT_TRUE(Use(4, npc));
    player->removed = true;
    ASSERT_TRUE(surroundings.RunNext());
    EXPECT_TRUE(Hit().empty());
    EXPECT_EQ(surroundings.animations.size(), 2u) << "the clients still see it land";
    EXPECT_TRUE(surroundings.filed.empty());
}

TEST_F(Timed_f, ACancelledLegActsOnNobody) {
    ASSERT_TRUE(Use(4, npc));
    SharedPointer<TickEvent> leg = surroundings.filed[0].event;
    leg->Cancel();
    leg->DoTickAction();
    EXPECT_TRUE(Hit().empty());
    EXPECT_TRUE(leg->IsFinished());
}

using NoLock_f = AbilityHits_f;

TEST_F(NoLock_f, ACallerHoldingTheLocksRunsTheDeferredWorkOnce) {
    CharacterBase::ApplyDamageNoLock_t record;
    AbilityHitOptions_t options;
    options.noLock = &record;
    {
        MULTILOCK both(player->GetMutex(), npc->GetMutex());
        ASSERT_TRUE(Use(4, npc, options));
        ASSERT_TRUE(Use(1, npc, options));
    }
    EXPECT_EQ(surroundings.gatherings.load(), 0) << "nobody is gathered under the caller's locks";
    EXPECT_TRUE(surroundings.animations.empty());
    EXPECT_TRUE(Hit().empty());
    EXPECT_FALSE(record.actions.empty());
    for (const auto& action : record.actions)
        action();
    EXPECT_EQ(surroundings.animations.size(), 1u);
    EXPECT_EQ(Hit(), std::vector<uint64_t>{2});

    CharacterBase::ApplyDamageNoLock_t needy;
    needy.lockNeeded = true;
    options.noLock = &needy;
    EXPECT_FALSE(Use(1, npc, options)) << "a lock it needs sends the caller back to the locked form";
    needy.ignoreLockNeeded = true;
    EXPECT_TRUE(Use(1, npc, options));
}

// A view of the fake characters that two threads may share.
class SharedCharacters final : public CombatCharacters {
public:
    explicit SharedCharacters(CombatCharacters& inner) : inner_(inner) {}
#define TESSAROTH_FORWARD(call) \
    std::lock_guard<std::mutex> guard(mutex_); \
    return inner_.call
    bool GetNpcFacts(const CharacterBase& c, NpcFacts_t& f) override { TESSAROTH_FORWARD(GetNpcFacts(c, f)); }
    bool GetVehicleMaxHealth(const CharacterBase& c, double& m) override { TESSAROTH_FORWARD(GetVehicleMaxHealth(c, m)); }
    void SetHealthFraction(CharacterBase& c, double f) override { TESSAROTH_FORWARD(SetHealthFraction(c, f)); }
    bool GetPlayerVitals(const CharacterBase& c, PlayerVitals_t& v) override { TESSAROTH_FORWARD(GetPlayerVitals(c, v)); }
    void SetPlayerHealth(CharacterBase& c, uint32_t h) override { TESSAROTH_FORWARD(SetPlayerHealth(c, h)); }
    void SetPlayerPosition(CharacterBase& c, const VECTOR3<double>& p) override {
        TESSAROTH_FORWARD(SetPlayerPosition(c, p));
    }
    double GetDamageMultiplier(const CharacterBase& c, bool h, uint64_t s) override {
        TESSAROTH_FORWARD(GetDamageMultiplier(c, h, s));
    }
    bool GetAbilityWeaponType(const CharacterBase& c, const Ability& a, std::string& w) override {
        TESSAROTH_FORWARD(GetAbilityWeaponType(c, a, w));
    }
    uint64_t GetPartyId(const CharacterBase& c) override { TESSAROTH_FORWARD(GetPartyId(c)); }
    bool GetPartyLootGroup(const CharacterBase& c, CharacterBase::LootGroupDesc_t& g) override {
        TESSAROTH_FORWARD(GetPartyLootGroup(c, g));
    }
    void Taunt(const SharedPointer<CharacterBase>& n, const SharedPointer<CharacterBase>& a) override {
        TESSAROTH_FORWARD(Taunt(n, a));
    }
    SharedPointer<NetworkPacket> InterruptCast(const SharedPointer<CharacterBase>& c, TIME t) override {
        TESSAROTH_FORWARD(InterruptCast(c, t));
    }
    void SendToPlayer(const SharedPointer<CharacterBase>& c, const SharedPointer<NetworkPacket>& p, int q) override {
        TESSAROTH_FORWARD(SendToPlayer(c, p, q));
    }
    void GrantKillExperience(uint64_t id, const SharedPointer<CharacterBase>& n, uint64_t f) override {
        TESSAROTH_FORWARD(GrantKillExperience(id, n, f));
    }
    void RecheckCombat(const SharedPointer<CharacterBase>& c) override { TESSAROTH_FORWARD(RecheckCombat(c)); }
    void SendDeathPosition(const SharedPointer<CharacterBase>& n, const SharedPointer<Terrain>& t, Lockable& l) override {
        TESSAROTH_FORWARD(SendDeathPosition(n, t, l));
    }
    void PlaceSpawnedEffects(const SharedPointer<Terrain>& t, uint64_t i, const SharedPointer<CharacterBase>& c,
                             const std::vector<AbilityDamage::TerrainEffect_t>& e, const VECTOR3<double>& p, double f,
                             const PhaseSet_t& ph, TIME time) override {
        TESSAROTH_FORWARD(PlaceSpawnedEffects(t, i, c, e, p, f, ph, time));
    }
    void WearEquipment(const SharedPointer<CharacterBase>& c, WearRule_t l,
                       std::set<std::pair<uint16_t, uint16_t>>& s) override {
        TESSAROTH_FORWARD(WearEquipment(c, l, s));
    }
    void SendInventoryUpdate(const SharedPointer<CharacterBase>& c,
                             const std::set<std::pair<uint16_t, uint16_t>>& s) override {
        TESSAROTH_FORWARD(SendInventoryUpdate(c, s));
    }
    void NpcHealed(const SharedPointer<CharacterBase>& n, double b, double a) override {
        TESSAROTH_FORWARD(NpcHealed(n, b, a));
    }
    void NpcDied(const SharedPointer<CharacterBase>& n, const CharacterBase::ThreatMap& t, const Players_t& p,
                 XOrShift_RNG_64& r) override {
        TESSAROTH_FORWARD(NpcDied(n, t, p, r));
    }
    void NpcHit(const SharedPointer<CharacterBase>& n, const Players_t& p) override { TESSAROTH_FORWARD(NpcHit(n, p)); }
#undef TESSAROTH_FORWARD

private:
    CombatCharacters& inner_;
    std::mutex mutex_;
};

// Viewers two threads may deliver to; they count the damage records.
struct CountingViewers final : QuietCharacterHosts {
    void SendToPartyAndNearby(const SharedPointer<Entity>&, const SharedPointer<NetworkPacket>& p, Lockable&) override {
        Count(p);
    }
    void SendToNpcObservers(const SharedPointer<Entity>&, const SharedPointer<NetworkPacket>& p, Lockable&) override {
        Count(p);
    }
    void Count(const SharedPointer<NetworkPacket>& p) {
        if (dynamic_cast<NetworkPacketDamage*>(p.get()))
            ++records;
    }
    std::atomic<int> records{0};
};

using Concurrency_f = AbilityHits_f;

TEST_F(Concurrency_f, TwoAreasOverOverlappingGroupsFromTwoThreadsFinish) {
    SharedCharacters shared(characters);
    DamageResolution sharedResolution(shared);
    ResolutionHosts sharedHosts(sharedResolution);
    ScopedHost<CombatStateHost> state(sharedHosts);
    ScopedHost<DamageResolutionHost> core(sharedHosts);
    CountingViewers counting;
    ScopedHost<PlayerEntityHost> playerViewers(counting);
    ScopedHost<NpcObserverHost> npcViewers(counting);
    FakeSurroundings world(shared);
    ScopedHost<CombatSurroundings> worldHost(world);

    auto second = MakeCharacter(BUFFCAUSER_PLAYER, 40);
    second->terrain = testTerrain;
    second->context = Context(kContextPlayer, 1, second.get());
    second->level = 10;
    characters.vitals[second.get()] = {1000, 1000, 50, 80, 100};
    std::vector<SharedPointer<TestCharacter>> group;
    for (uint64_t id = 10; id < 16; ++id)
        group.push_back(Npc(id, {double(id % 3), 0, 4.0 + double(id % 4)}));
    world.around = {player, second};
    world.around.insert(world.around.end(), group.begin(), group.end());

    constexpr int kUses = 40;
    const SharedPointer<const Ability> nova = AbilityLoader::GetAbility(5);
    auto attack = [&](const SharedPointer<CharacterBase>& caster, const SharedPointer<CharacterBase>& aim) {
        for (int i = 0; i < kUses; ++i)
            EXPECT_TRUE(AbilityHits::ApplyAbilityDamage(aim, caster, nova, 0, {}, kNow, {}));
    };
    std::thread one(attack, SharedPointer<CharacterBase>(player), SharedPointer<CharacterBase>(group.front()));
    std::thread two(attack, SharedPointer<CharacterBase>(second), SharedPointer<CharacterBase>(group.back()));
    one.join();
    two.join();
    EXPECT_EQ(counting.records.load(), 2 * kUses * int(group.size())) << "every use hit the whole group";
    second->threat.clear();
    second->combatPartners.clear();
}

} // namespace
