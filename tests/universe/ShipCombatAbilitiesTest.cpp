// Ship abilities between real ships in a small sector: an NPC ship's combat step, the effects of
// ship ability entries with their projectiles, a ship's channels, and a player's use of its ship's
// abilities.
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Host.h"
#include "core/Matrix.h"
#include "core/Mutex.h"
#include "core/TickEvent.h"
#include "items/ItemDefinitions.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/LoginPackets.h"
#include "rules/Ability.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempFolder.h"
#include "tests/universe/CellObserver.h"
#include "tests/universe/ShipTerrainFiles.h"
#include "tests/universe/SuiteWorkers.h"
#include "tests/universe/UniverseTestHosts.h"
#include "tests/world/players/PlayerInWorld.h"
#include "universe/ShipAbilities.h"
#include "universe/ShipAbilityEffects.h"
#include "universe/ShipAbilityScripts.h"
#include "universe/ShipAbilityUse.h"
#include "universe/ShipChannelEvents.h"
#include "universe/SectorCells.h"
#include "universe/ShipQueryHost.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipType.h"
#include "world/npcs/definitions/DefinitionHosts.h"
#include "world/players/PlayerCharacterRecords.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerRecordAccess.h"

namespace ship_combat_ability_tests {

constexpr __int128 kMiddle = __int128(1) << 62; // the middle of sector (0, 0, 0)
constexpr __int128 kUnit = 256;

UniversePositionHighPrecision_t At(double x, double z = 0) {
    return UniversePosition_t{kMiddle + __int128(x * 256), kMiddle, kMiddle + __int128(z * 256)}.ToHighPrecision();
}

// Script hooks that answer as the test says.
class AnsweringScripts final : public ShipAbilityScriptHost {
public:
    bool answer = true;
    int calls = 0;
    bool CallShipAbilityScript(const std::string&, uint64_t, uint64_t, TIME, const Ability&,
                               const SharedPointer<SpaceShip>&, const SharedPointer<SpaceShip>&) override {
        ++calls;
        return answer;
    }
};

// The sectors tick on the running scheduler; here their ships keep still and no item lies in space,
// so that only the test moves the ships' combat on.
class StillSectors final : public SectorShipTickHost, public SpaceDroppedItemHost {
public:
    bool DoShipTick(const SharedPointer<SpaceShip>&, const std::vector<TickedShip_t>&, const std::vector<TickedShip_t>&,
                    TIME, double, uint64_t) override {
        return true;
    }
    void UnloadShip(const SharedPointer<SpaceShip>&) override {}
    void DroppedItemTick(const SharedPointer<DroppedItem_t>&, const std::vector<TickedShip_t>&, double) override {}
    void SendDroppedItemPosition(const SharedPointer<NetworkPeer>&, const DroppedItem_t&) override {}
};

// Types 1 (a settler's ship, faction 1, both weapons) and 2 (a hostile raider with both weapons,
// no faction), and 3 (a settler's ship without weapons). The two module items of the sample data
// grant "Pulse Torpedo" and "Ion Stream", defined here for the tests.
class ShipCombatAbilities : public ::testing::Test {
protected:
    // The hosts the combat events call stay for the whole suite: an event a test left filed may
    // still run (or be cancelled) while the next test starts.
    struct SuiteHosts_t {
        LootListReader lootReader;
        SpaceShipQueries queries;
        SpaceShipAbilityRules rules;
        AnsweringScripts scripts;
        StillSectors sectors;
        ScopedHost<LootListHost> lootHost{lootReader};
        ScopedHost<ShipQueryHost> queryHost{queries};
        ScopedHost<ShipAbilityHost> rulesHost{rules};
        ScopedHost<ShipAbilityScriptHost> scriptHost{scripts};
        ScopedHost<SectorShipTickHost> sectorHost{sectors};
        ScopedHost<SpaceDroppedItemHost> itemHost{sectors};
    };
    static inline SuiteHosts_t* suite = nullptr;

    static void SetUpTestSuite() {
        SuiteWorkers::Start();
        suite = new SuiteHosts_t;
        TickEventScheduler::CreateSchedulers({});
        ItemManager::Initialize1(TESSAROTH_SOURCE_DIR "/data/");
    }
    static void TearDownTestSuite() {
        TickEventScheduler::DestroySchedulers();
        ItemManager::Reset();
        delete suite;
        suite = nullptr;
        SuiteWorkers::Stop();
    }

    ShipCombatAbilities() {
        SpaceShip::ResetRegistryForTests();
        data.Put("small.shipterr", SmallShipTerrain());
        data.Put("spaceships.xml", R"(<spaceships>
            <spaceship ID="1" FileName="small.shipterr" Health="1000" Faction="1" Attitude="Friendly">
              <moduleSlot Name="Weapon" DefaultItemID="880"/><moduleSlot Name="Weapon" DefaultItemID="881"/></spaceship>
            <spaceship ID="2" FileName="small.shipterr" Health="1000" Attitude="Hostile">
              <moduleSlot Name="Weapon" DefaultItemID="880"/><moduleSlot Name="Weapon" DefaultItemID="881"/></spaceship>
            <spaceship ID="3" FileName="small.shipterr" Health="1000" Faction="1" Attitude="Friendly"/>
          </spaceships>)");
        data.Put("abilities.xml", R"(<abilities>
            <spaceshipAbility ID="95" Name="Pulse Torpedo" Cooldown="3000" Range="300">
              <target Type="Hostile"/>
              <damage><damage Time="Instant" Type="Beam" Attitude="Hostile" BeamLength="300" BeamRadius="2"
                              DelayMs="300" Amount="40"/></damage></spaceshipAbility>
            <spaceshipAbility ID="96" Name="Ion Stream" Cooldown="8000" Range="250" CastTime="2000">
              <target Type="Hostile"/>
              <damage><damage Time="Channeled" Type="Single" Attitude="Hostile" Duration="3000" NumTicks="3"
                              Amount="10"/></damage></spaceshipAbility>
          </abilities>)");
        SpaceShipType::Initialize(data.Dir().string() + "/");
        AbilityLoader::Initialize(data.Dir().string() + "/");
        scripts.answer = true;
        scripts.calls = 0;
        torpedo = AbilityLoader::GetAbility(95);
        stream = AbilityLoader::GetAbility(96);
    }
    ~ShipCombatAbilities() override {
        Forget();
        Universe::ResetForTests();
        for (const SharedPointer<CellObserver>& observer : observers)
            observer->ClearReceived();
        SpaceShip::ResetRegistryForTests();
        SpaceShipType::ClearForTests();
        AbilityLoader::ClearAll();
    }

    // A ship in free space at `x` units along the sector's x axis, registered and filed.
    SharedPointer<SpaceShip> Ship(uint64_t n, uint64_t type, SpaceShip::EOwnerType owner, double x) {
        SpaceShip::Init_t init;
        init.id = int64_t(SpaceShip::kFirstShipId + n);
        init.typeId = type;
        init.ownerType = owner;
        init.ownerId = owner == SpaceShip::EOwnerType::Player ? 7 : 0;
        init.position = At(x);
        SharedPointer<SpaceShip> ship = SpaceShip::RegisterSpaceShip(SharedPointer<SpaceShip>(new SpaceShip(std::move(init))));
        Universe::AddSpaceShipToSector(kFreeSpaceLocationKey, At(x), ship, {});
        made.push_back(ship);
        return ship;
    }
    // A pilot whose packets the test reads.
    SharedPointer<Player_t> Pilot() {
        pilots.push_back(PlayerInWorld(7, {}));
        return pilots.back();
    }
    // Ends what the ships made so far hold of each other (opponents, effects under way, casts and
    // channels), what their pilots were sent, and the sector they are in.
    void Forget() {
        for (const SharedPointer<SpaceShip>& ship : made) {
            LOCK hold(ship->GetMutex());
            ship->combat.opponents.clear();
            ShipAbilityState& state = *ship->abilities;
            if (state.castEvent)
                state.castEvent->Finish();
            for (const SharedPointer<TickEvent>& channel : state.channels)
                channel->Finish();
            state = ShipAbilityState();
        }
        made.clear();
        for (const SharedPointer<Player_t>& pilot : pilots)
            InventoryTest::TakeSent(*pilot);
        pilots.clear();
        SpaceShip::ResetRegistryForTests();
        Universe::ResetForTests();
    }
    // Turns `ship` to face `at` (its nose is +z when unturned).
    static void Face(SpaceShip& ship, const SpaceShip& at) {
        const VECTOR3<double> d = UniversePositionHighPrecision_t::Subtract(at.position, ship.position).ToVECTOR3();
        ship.rotation = {0, std::atan2(d.x, d.z), 0};
    }
    // An observer of the cells around the ships, watching before they come.
    SharedPointer<CellObserver> Watch() {
        observers.push_back(SharedPointer<CellObserver>(new CellObserver));
        Universe::AddPlayer(kFreeSpaceLocationKey, At(0), SharedPointer<NetworkPeer>(observers.back()));
        return observers.back();
    }
    // How many packets of `type` the observer got on send queue 0.
    static size_t Count(const CellObserver& observer, int32_t type) {
        const std::vector<int32_t> got = observer.Received(0);
        return size_t(std::count(got.begin(), got.end(), type));
    }
    static double Hull(const SpaceShip& ship) {
        LOCK hold(ship.GetMutex());
        return ship.health;
    }
    static void Fight(const SharedPointer<SpaceShip>& a, const SharedPointer<SpaceShip>& b) {
        MULTILOCK both(a->GetMutex(), b->GetMutex());
        a->combat.opponents[uint64_t(b->id)] = {b, 0};
        b->combat.opponents[uint64_t(a->id)] = {a, 0};
        a->combat.targetId = uint64_t(b->id);
    }
    // One combat step of `npc` against `target` at distance² `d2` with the steering's flags.
    static bool Step(const SharedPointer<SpaceShip>& npc, const SharedPointer<SpaceShip>& target, bool inRange,
                     bool aligned, bool breakOff = false, double d2 = 100.0 * 100.0) {
        MULTILOCK pair(npc->GetMutex(), target->GetMutex());
        NpcCombatStep_t step = ShipAbilities::BeginNpcCombatStep(npc, target, pair, d2, TIME::Now(), 5000.0);
        return ShipAbilities::FinishNpcCombatStep(step, inRange, aligned, true, breakOff);
    }
    // The timers of one ship tick, then a step in range and aligned.
    static void Tick(const SharedPointer<SpaceShip>& npc, const SharedPointer<SpaceShip>& target) {
        {
            LOCK hold(npc->GetMutex());
            npc->abilities->RunDownTimers(50);
        }
        Step(npc, target, true, true);
    }

    UniverseTestHosts hosts;
    TempFolder data;
    SpaceShipAbilityRules& rules = suite->rules;
    AnsweringScripts& scripts = suite->scripts;
    std::vector<SharedPointer<CellObserver>> observers;
    std::vector<SharedPointer<SpaceShip>> made;
    std::vector<SharedPointer<Player_t>> pilots;
    SharedPointer<const Ability> torpedo, stream;
};

// --- the NPC ship's combat step -------------------------------------------------------------------

TEST_F(ShipCombatAbilities, CombatStepFiresCastsOrDropsItsChoice) {
    struct Case {
        const char* what;
        bool streamCooling; // the channelled ability still cools down
        bool inRange, aligned;
        int32_t globalCooldown;
        uint64_t cooledAbility; // 0: none got its cooldown
        bool casting;
        size_t projectiles;
    };
    const Case cases[] = {
        {"both ready: the longer cooldown is cast", false, true, true, 1000, 96, true, 0},
        {"the torpedo alone is ready: fired at once", true, true, true, 1000, 95, false, 1},
        {"out of range: the choice is dropped and made again a tick later", false, false, true, 50, 0, false, 0},
        {"not aligned: the same", false, true, false, 50, 0, false, 0},
    };
    for (const Case& c : cases) {
        SharedPointer<SpaceShip> npc = Ship(1, 2, SpaceShip::EOwnerType::Npc, 0);
        SharedPointer<SpaceShip> player = Ship(2, 1, SpaceShip::EOwnerType::Player, 100);
        Fight(npc, player);
        if (c.streamCooling)
            npc->abilities->abilityCooldowns[96] = 4000;
        EXPECT_TRUE(Step(npc, player, c.inRange, c.aligned)) << c.what;
        const ShipAbilityState& state = *npc->abilities;
        EXPECT_EQ(state.globalCooldown, c.globalCooldown) << c.what;
        if (c.cooledAbility != 0)
            EXPECT_EQ(state.abilityCooldowns.at(c.cooledAbility), int32_t(AbilityLoader::GetAbility(c.cooledAbility)->cooldown))
                << c.what;
        else
            EXPECT_LE(state.abilityCooldowns.at(95), 0) << c.what;
        EXPECT_EQ(bool(state.castAbility), c.casting) << c.what;
        EXPECT_EQ(state.castTimeLeft, c.casting ? 2000 : 0) << c.what;
        EXPECT_EQ(state.projectiles.size(), c.projectiles) << c.what;
        Forget();
    }
}

TEST_F(ShipCombatAbilities, ACastFiresWhenItsTimeRunsOutUnlessBrokenOff) {
    SharedPointer<SpaceShip> npc = Ship(1, 2, SpaceShip::EOwnerType::Npc, 0);
    SharedPointer<SpaceShip> player = Ship(2, 1, SpaceShip::EOwnerType::Player, 100);
    Fight(npc, player);
    npc->abilities->abilityCooldowns[95] = 60000; // only the stream is ready
    ASSERT_TRUE(Step(npc, player, true, true));
    ASSERT_TRUE(npc->abilities->castAbility);
    // Forty ticks of 50 ms: the cast time has run out and the stream starts three periodic hits.
    for (int i = 0; i < 40; ++i)
        Tick(npc, player);
    EXPECT_FALSE(npc->abilities->castAbility);
    ASSERT_EQ(npc->abilities->periodicEffects.size(), 1u);
    EXPECT_EQ(npc->abilities->periodicEffects[0].repeatsLeft, 3);
    EXPECT_EQ(npc->abilities->periodicEffects[0].interval, 1000);
    EXPECT_TRUE(npc->abilities->HasPendingAbility());
    // Losing range or alignment breaks the channel off.
    Step(npc, player, false, true, true);
    EXPECT_TRUE(npc->abilities->periodicEffects.empty());

    // A cast broken off before its time never fires.
    npc->abilities->abilityCooldowns.clear();
    npc->abilities->abilityCooldowns[95] = 60000;
    npc->abilities->globalCooldown = 0;
    ASSERT_TRUE(Step(npc, player, true, true));
    ASSERT_TRUE(npc->abilities->castAbility);
    Step(npc, player, false, true, true);
    EXPECT_FALSE(npc->abilities->castAbility);
    for (int i = 0; i < 40; ++i)
        Tick(npc, player);
    EXPECT_TRUE(npc->abilities->periodicEffects.empty());
}

// One periodic entry of `duration` ms and `ticks` ticks (a formula), as an NPC ship ability.
SharedPointer<const Ability> PeriodicAbility(const std::string& duration, const std::string& ticks) {
    SharedPointer<Ability> ability(new Ability);
    ability->id = 0x0000000500000001;
    ability->kind = Ability::EKind::SpaceShip;
    ability->targetType = Ability::ETargetType::Hostile;
    std::vector<std::unique_ptr<AbilityDamage>> entries;
    auto entry = std::make_unique<AbilityDamageSingle>();
    entry->type = AbilityDamage::EType::Single;
    entry->time = AbilityDamage::ETime::Channeled;
    entry->durationFormula = AbilityDamage::CompileFormula(duration, false);
    entry->tickCountFormula = AbilityDamage::CompileFormula(ticks, false);
    entries.push_back(std::move(entry));
    ability->AdoptDamage(std::move(entries));
    return ability;
}

TEST_F(ShipCombatAbilities, PeriodicEffectsApplyTheirTicksAndRefuseBadCounts) {
    struct Case {
        const char* duration;
        const char* ticks;
        size_t effects; // started by the use
        int32_t interval;
        int applications; // within 60 ticks (3 s)
        bool done;        // and then gone
    };
    const Case cases[] = {
        {"3000", "0", 0, 0, 0, true},
        {"3000", "0.5", 0, 0, 0, true},
        {"3000", "1", 1, 3000, 1, true},
        {"3000", "3", 1, 1000, 3, true},
        // Applications at least 1 ms apart: one a tick, not all of them in the first one.
        {"2", "3", 1, 1, 3, true},
        {"3000", "10000", 1, 1, 60, false},
        {"3000", "10001", 0, 0, 0, true},
        {"3000", "4294967296", 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.duration) + " ms / " + c.ticks;
        SharedPointer<SpaceShip> npc = Ship(1, 2, SpaceShip::EOwnerType::Npc, 0);
        SharedPointer<SpaceShip> player = Ship(2, 1, SpaceShip::EOwnerType::Player, 100);
        Fight(npc, player);
        npc->abilities->abilityCooldowns = {{95, 600000}, {96, 600000}};
        {
            MULTILOCK pair(npc->GetMutex(), player->GetMutex());
            NpcCombatStep_t step = ShipAbilities::BeginNpcCombatStep(npc, player, pair, 1e4, TIME::Now(), 5000.0);
            ShipAbilities::UseNpcAbility(step, PeriodicAbility(c.duration, c.ticks));
        }
        ASSERT_EQ(npc->abilities->periodicEffects.size(), c.effects) << what;
        if (c.effects == 0)
            continue;
        EXPECT_EQ(npc->abilities->periodicEffects[0].interval, c.interval) << what;
        // Count the applications tick by tick: each one lowers the repeats left by one.
        int applied = 0;
        for (int tick = 0; tick < 60 && !npc->abilities->periodicEffects.empty(); ++tick) {
            const int32_t before = npc->abilities->periodicEffects[0].repeatsLeft;
            Tick(npc, player);
            applied += npc->abilities->periodicEffects.empty() ? before
                                                               : before - npc->abilities->periodicEffects[0].repeatsLeft;
        }
        EXPECT_EQ(applied, c.applications) << what;
        EXPECT_EQ(npc->abilities->periodicEffects.empty(), c.done) << what;
        Forget();
    }
}

TEST_F(ShipCombatAbilities, AFiredTorpedoFliesAndStrikesWithTwoAnimations) {
    // Watching before the ships come: it is sent only what the ships do.
    const SharedPointer<CellObserver> observer = Watch();
    SharedPointer<SpaceShip> npc = Ship(1, 2, SpaceShip::EOwnerType::Npc, 0);
    SharedPointer<SpaceShip> player = Ship(2, 1, SpaceShip::EOwnerType::Player, 100);
    Face(*npc, *player);
    Fight(npc, player);
    npc->abilities->abilityCooldowns[96] = 60000;
    ASSERT_TRUE(Step(npc, player, true, true));
    ASSERT_EQ(npc->abilities->projectiles.size(), 1u);
    EXPECT_EQ(npc->abilities->projectiles[0].travelTime, 300);
    EXPECT_EQ(Count(*observer, NetworkPacketDamageAnimation::kType), 1u);
    EXPECT_EQ(Hull(*player), 1.0) << "nothing struck at the launch";
    // Six ticks of 50 ms: the torpedo arrives, the impact is shown, the hull hit and the record gone.
    for (int i = 0; i < 5; ++i)
        Tick(npc, player);
    EXPECT_EQ(npc->abilities->projectiles.size(), 1u) << "still under way after 250 ms";
    Tick(npc, player);
    EXPECT_TRUE(npc->abilities->projectiles.empty());
    EXPECT_EQ(Count(*observer, NetworkPacketDamageAnimation::kType), 2u);
    EXPECT_LT(Hull(*player), 1.0);
}

// --- ship ability entries from the combat events ------------------------------------------------------

TEST_F(ShipCombatAbilities, AnEntryIsDroppedForABadIndexADestroyedShipOrAFriendlyTarget) {
    // Watching before the ships come: it is sent only what the ships do.
    const SharedPointer<CellObserver> observer = Watch();
    SharedPointer<SpaceShip> npc = Ship(1, 2, SpaceShip::EOwnerType::Npc, 0);
    SharedPointer<SpaceShip> player = Ship(2, 1, SpaceShip::EOwnerType::Player, 100);
    SharedPointer<SpaceShip> friendly = Ship(3, 1, SpaceShip::EOwnerType::Player, 50);
    SharedPointer<SpaceShip> otherNpc = Ship(4, 2, SpaceShip::EOwnerType::Npc, 20);
    const TIME due = TIME::Now();
    ShipHitList_t none;
    EXPECT_FALSE(rules.ApplyAbilityDamageEntry(npc, player, torpedo, 1, none, due, 5000, 0)) << "no entry 1";
    EXPECT_FALSE(rules.ApplyAbilityDamageEntry(friendly, player, torpedo, 0, none, due, 5000, 0)) << "one faction";
    EXPECT_FALSE(rules.ApplyAbilityDamageEntry(otherNpc, npc, torpedo, 0, none, due, 5000, 0))
        << "two faction-less NPC ships";
    npc->health = 0;
    EXPECT_FALSE(rules.ApplyAbilityDamageEntry(npc, player, torpedo, 0, none, due, 5000, 0)) << "destroyed";
    npc->health = 1;
    EXPECT_TRUE(rules.ApplyAbilityDamageEntry(npc, player, torpedo, 0, none, due, 5000, 0));
    EXPECT_TRUE(Eventually([&] { return Count(*observer, NetworkPacketDamageAnimation::kType) == 2; }))
        << "launched and struck";
}

TEST_F(ShipCombatAbilities, AProjectileEntryAnimatesItsLaunchAndItsImpact) {
    // Watching before the ships come: it is sent only what the ships do.
    const SharedPointer<CellObserver> observer = Watch();
    SharedPointer<SpaceShip> npc = Ship(1, 2, SpaceShip::EOwnerType::Npc, 0);
    SharedPointer<SpaceShip> player = Ship(2, 1, SpaceShip::EOwnerType::Player, 100);
    Face(*player, *npc);
    ShipHitList_t none;
    ASSERT_TRUE(rules.ApplyAbilityDamageEntry(npc, player, torpedo, 0, none, TIME::Now(), 5000, 0));
    // The launch at once, the impact and the hit when the projectile has flown its 300 ms.
    EXPECT_EQ(Count(*observer, NetworkPacketDamageAnimation::kType), 1u);
    EXPECT_EQ(Hull(*npc), 1.0);
    EXPECT_TRUE(Eventually([&] { return Count(*observer, NetworkPacketDamageAnimation::kType) == 2; }));
    EXPECT_TRUE(Eventually([&] { return Hull(*npc) < 1.0; }));
    // The hit's record comes after the hull has changed and is the last the hit sends: once it
    // is here nothing more comes to the observer, whose queue the fixture then empties (a packet
    // queued later would hold the observer, and the observer its queue, for good).
    EXPECT_TRUE(Eventually([&] { return Count(*observer, NetworkPacketDamage::kType) == 1; })) << "the hit";
}

// --- a ship's channels ------------------------------------------------------------------------------------

TEST_F(ShipCombatAbilities, ACastOfAChannelRunsItsTicksAndClosesTheBarAtTheEnd) {
    SharedPointer<SpaceShip> caster = Ship(2, 1, SpaceShip::EOwnerType::Player, 100);
    SharedPointer<SpaceShip> target = Ship(1, 2, SpaceShip::EOwnerType::Npc, 0);
    SharedPointer<Player_t> pilot = Pilot();
    SharedPointer<TickEventCastAbilitySpaceShip> cast(
        new TickEventCastAbilitySpaceShip(0, stream, caster, SharedPointer<Entity>(target), pilot, 0));
    caster->abilities->castEvent = SharedPointer<TickEvent>(cast);
    cast->due = TIME::Now();
    cast->DoTickAction();
    EXPECT_FALSE(caster->abilities->castEvent);
    {
        LOCK hold(caster->GetMutex());
        ASSERT_EQ(caster->abilities->channels.size(), 1u);
        EXPECT_EQ(caster->abilities->channels[0]->remainingRuns, 3);
        EXPECT_EQ(caster->abilities->channels[0]->interval, 1000);
    }
    // The cast's end first, then the channel bar (kind 244) of 3000 ms.
    auto sent = InventoryTest::TakeSent(*pilot);
    const auto aborts = SentOf<NetworkPacketAbortCast>(sent[0]);
    const auto begins = SentOf<NetworkPacketBeginCast>(sent[0]);
    ASSERT_EQ(aborts.size(), 1u);
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0]->castFlags, 244);
    EXPECT_EQ(begins[0]->duration, 3000u);
    EXPECT_EQ(sent[0].front().get(), static_cast<NetworkPacket*>(aborts[0]));
    // After its three ticks the channel leaves the list and the bar is closed.
    EXPECT_TRUE(Eventually([&] {
        LOCK hold(caster->GetMutex());
        return caster->abilities->channels.empty();
    }));
    EXPECT_TRUE(Eventually([&] {
        auto later = InventoryTest::TakeSent(*pilot);
        return !SentOf<NetworkPacketAbortCast>(later[0]).empty();
    }));
}

// --- a player's use of its ship's abilities -------------------------------------------------------------

struct UseAnswer_t {
    std::vector<uint32_t> errors;
    std::vector<uint8_t> beginKinds;
};

UseAnswer_t Answers(Player_t& pilot) {
    UseAnswer_t out;
    auto sent = InventoryTest::TakeSent(pilot);
    for (const auto& queue : sent) {
        for (auto* error : SentOf<NetworkPacketErrorCode>(queue))
            out.errors.push_back(error->errorCode);
        for (auto* begin : SentOf<NetworkPacketBeginCast>(queue))
            out.beginKinds.push_back(begin->castFlags);
    }
    return out;
}

TEST_F(ShipCombatAbilities, PlayerUseRefusalsInTheirOrder) {
    SpaceShipAbilityUse use;
    struct Case {
        const char* what;
        double ownHealth, targetHealth;
        uint64_t ownType;
        bool atFriend;
        uint32_t error;
    };
    const Case cases[] = {
        {"own ship destroyed, also with the target destroyed", 0, 0, 1, false, 800},
        {"target destroyed", 1, 0, 1, false, 701},
        {"no module grants it", 1, 1, 3, false, 704},
        {"a hostile ability at a ship of the same faction", 1, 1, 1, true, 702},
    };
    for (const Case& c : cases) {
        SharedPointer<SpaceShip> own = Ship(2, c.ownType, SpaceShip::EOwnerType::Player, 100);
        SharedPointer<SpaceShip> npc = Ship(1, 2, SpaceShip::EOwnerType::Npc, 0);
        SharedPointer<SpaceShip> friendly = Ship(3, 1, SpaceShip::EOwnerType::Player, 50);
        SharedPointer<SpaceShip> target = c.atFriend ? friendly : npc;
        own->health = c.ownHealth;
        target->health = c.targetHealth;
        SharedPointer<Player_t> pilot = Pilot();
        PositionOf(*pilot).ship = SharedPointer<PlayerShip>(own);
        use.TargetOfAbility(pilot, 95, uint64_t(target->id), 12, 0);
        const UseAnswer_t answer = Answers(*pilot);
        EXPECT_EQ(answer.errors, std::vector<uint32_t>{c.error}) << c.what;
        EXPECT_TRUE(answer.beginKinds.empty()) << c.what;
        EXPECT_FALSE(own->abilities->castEvent) << c.what;
        Forget();
    }
}

TEST_F(ShipCombatAbilities, PlayerUseStartsOneCastAndPassesTheCooldownGate) {
    SpaceShipAbilityUse use;
    SharedPointer<SpaceShip> own = Ship(2, 1, SpaceShip::EOwnerType::Player, 100);
    SharedPointer<SpaceShip> npc = Ship(1, 2, SpaceShip::EOwnerType::Npc, 0);
    SharedPointer<Player_t> pilot = Pilot();
    PositionOf(*pilot).ship = SharedPointer<PlayerShip>(own);

    // Unknown ability or target, or no ship: no answer at all.
    use.TargetOfAbility(pilot, 4242, uint64_t(npc->id), 1, 0);
    use.TargetOfAbility(pilot, 95, SpaceShip::kFirstShipId + 99, 1, 0);
    EXPECT_TRUE(InventoryTest::NothingSent(*pilot));

    // The stream's cast starts: announced (kind 240) and filed as the ship's cast.
    use.TargetOfAbility(pilot, 96, uint64_t(npc->id), 2, 0);
    EXPECT_EQ(Answers(*pilot).beginKinds, std::vector<uint8_t>{240});
    EXPECT_TRUE(own->abilities->castEvent);
    // A second request during the cast gets no answer.
    use.TargetOfAbility(pilot, 95, uint64_t(npc->id), 3, 0);
    EXPECT_TRUE(InventoryTest::NothingSent(*pilot));

    // Without a cast, the global cooldown the first use started still closes the gate silently.
    {
        // Stopped, not only forgotten: a cast that still ran would hit the NPC ship later and
        // make the two partners after the test let them go.
        LOCK hold(own->GetMutex());
        own->abilities->castEvent->Finish();
        own->abilities->castEvent.Release();
    }
    use.TargetOfAbility(pilot, 95, uint64_t(npc->id), 4, 0);
    EXPECT_TRUE(InventoryTest::NothingSent(*pilot));
    EXPECT_FALSE(own->abilities->castEvent);

    // A refusing script hook: the cast runs, but no one is shown its start.
    {
        LOCK hold(own->GetMutex());
        own->abilities->cooldowns.clear();
    }
    SharedPointer<Ability> hooked(new Ability(*torpedo));
    hooked->scriptCalls.push_back({"Plugin::OnFire", "", "", ""});
    scripts.answer = false;
    XOrShift_RNG_64 rng(1);
    EXPECT_TRUE(SpaceShipAbilityUse::RunAbilityScriptHooks(*torpedo, rng, TIME::Now(), own, npc));
    EXPECT_FALSE(SpaceShipAbilityUse::RunAbilityScriptHooks(*hooked, rng, TIME::Now(), own, npc));
    EXPECT_EQ(scripts.calls, 1);
}

} // namespace ship_combat_ability_tests
