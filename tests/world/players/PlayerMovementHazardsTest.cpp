// What a stored movement step does to the player itself: deadly cells, hard landings, damaging
// liquids, air and exertion, the wear of a death, the terrain effects it walks through and the
// hang glider that shapes its falls.
#include "items/Item.h"
#include "world/players/PlayerMovementHazards.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "items/InstanceData.h"
#include "items/ItemDefinitions.h"
#include "net/packets/CombatPackets.h"
#include "terrain/TerrainEffect.h"
#include "terrain/planet/PlanetTerrain.h"
#include "tests/physics/TestTerrain.h"
#include "net/packets/MovementPackets.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/world/characters/TestCharacters.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/players/Player.h"

namespace {

using InventoryTest::TakeSent;

constexpr uint8_t kMagma = 2; // the sample liquid that burns (Fire, 20)
constexpr uint8_t kBrine = 1; // the sample liquid that does not
// The player starts with full health, so the loss a hazard causes can be read directly as the
// distance from 1000.
constexpr TestVitals_t kHealthy{.maxHealth = 1000, .maxBreath = 10, .health = 1000, .breath = 10};

// Feeds hand-made steps straight into the hazard code, with no movement physics in between. The
// folder is declared before the terrain that is built on a path inside it, so the terrain handle
// is released first. The time stays at 1000 seconds unless a test passes another one.
struct Hazards : ::testing::Test {
    TempFolder folder{"tessaroth-hazards-"};
    SharedPointer<Terrain> terrain{new PhysicsTestTerrain(folder.Path("t") + "/")};
    SharedPointer<Player_t> player = PlayerInWorld(7, kHealthy);
    TIME now = TIME::FromSeconds(1000);

    Hazards() {
        // The item manager is shared by the whole process, so it is emptied before loading and
        // again in the destructor; items of one test must not reach the next.
        ItemManager::Reset();
        ItemManager::Initialize1(std::string(TESSAROTH_SOURCE_DIR) + "/data/");
        LOCK lock(player->GetMutex());
        player->positionRecord->terrain = terrain;
    }
    ~Hazards() override {
        TakeSent(*player);
        ItemManager::Reset();
    }
    void Settle(const MovementHazardStep_t& step) {
        LOCK lock(player->GetMutex());
        // The lock goes in by reference, because settling may have to release it. Callers should
        // not count on it still being held afterwards.
        SettleMovementHazards(player, lock, terrain, step, now);
    }
    // Builds a step from the liquids touched: the key is the liquid, the value tells whether the
    // head is under it. The head starts outside breathable air, so a test has to grant air
    // explicitly.
    MovementHazardStep_t Step(std::map<uint8_t, bool> liquids = {}) {
        MovementHazardStep_t step;
        step.contact.liquidContacts = std::move(liquids);
        step.contact.headInBreathableAir = false;
        return step;
    }
    uint32_t Health() {
        LOCK lock(player->GetMutex());
        return player->vitals->health;
    }
    void Heal() {
        LOCK lock(player->GetMutex());
        // Damage adds up on the one player a test uses. Without this, a case that follows a deadly
        // one would start from 0 health.
        player->vitals->health = player->vitals->maxHealth;
    }
    void SetMode(uint32_t mode) {
        LOCK lock(player->GetMutex());
        player->gameMode = mode;
    }
    // The damage reports (type 24) the player was sent since the last call.
    std::vector<NetworkPacketDamage*> Reports(std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount>& sent) {
        // The returned raw pointers point at packets owned by the caller's array, so it must stay
        // alive as long as they are read. Taking the packets also empties the queues, which keeps
        // the counts of successive cases apart.
        sent = TakeSent(*player);
        std::vector<NetworkPacketDamage*> out;
        for (const auto& queue : sent)
            for (NetworkPacketDamage* p : SentOf<NetworkPacketDamage>(queue))
                out.push_back(p);
        return out;
    }
};

// At 18.5 the loss is 6.5 × 1000 / 13 = 500. At 25 it is exactly 1000, and at 40 it would be 2153,
// yet health stops at 0 instead of wrapping around. At 12.01 the result is 0.77, whose whole part
// is 0. A speed that is not a number does no harm.
TEST_F(Hazards, HardLandingsHurtFromTwelveOn) {
    struct Case {
        double impact;
        uint32_t mode;
        uint32_t health;
    };
    // (v - 12) × 1000 / 13, its whole part; the game mode does not shield a fall.
    for (const Case& c : std::initializer_list<Case>{{11.9, 0, 1000}, {12.0, 0, 1000}, {12.01, 0, 1000},
                                                     {18.5, 0, 500}, {18.5, 2, 500}, {25.0, 0, 0}, {40.0, 0, 0},
                                                     {std::nan(""), 0, 1000}}) {
        Heal();
        SetMode(c.mode);
        MovementHazardStep_t step = Step();
        step.impactSpeed = c.impact;
        Settle(step);
        EXPECT_EQ(Health(), c.health) << c.impact << " in mode " << c.mode;
        std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount> sent;
        const std::vector<NetworkPacketDamage*> reports = Reports(sent);
        // A loss that comes out as 0 is not reported either, so 12.01 sends nothing, just like
        // 11.9.
        ASSERT_EQ(reports.size(), c.health < 1000 ? 1u : 0u) << c.impact;
        if (!reports.empty()) {
            EXPECT_EQ(reports[0]->element.flags, 7u);
        }
    }
}

TEST_F(Hazards, DeadlyCellsKillOutsideTheShieldedModes) {
    for (uint32_t mode : {0u, 1u, 2u, 4u, 5u}) {
        Heal();
        SetMode(mode);
        // One step carries three hazards at once, so a single report shows that only the deadly
        // cell was settled.
        MovementHazardStep_t step = Step({{kMagma, false}});
        step.contact.touchedDamagingCell = true;
        step.impactSpeed = 18.5; // a deadly cell leaves no room for the fall's or the liquid's damage
        Settle(step);
        const bool shielded = mode == 2 || mode == 4 || mode == 5;
        // In mode 2 a fall at 18.5 alone costs 500, as the landing test shows. Here the health
        // stays at 1000, so touching a deadly cell skips the fall even when the mode shields the
        // player from the cell.
        EXPECT_EQ(Health(), shielded ? 1000u : 0u) << mode;
        std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount> sent;
        EXPECT_EQ(Reports(sent).size(), shielded ? 0u : 1u) << mode;
    }
}

TEST_F(Hazards, DamagingLiquidsActAtEvery32ndStep) {
    // Touching two liquids in one step counts once, for the burning one. If brine counted too, 32
    // would already be reached at the 16th step and the health would drop inside this loop.
    for (int i = 1; i <= 31; ++i)
        Settle(Step({{kMagma, false}, {kBrine, false}}));
    EXPECT_EQ(Health(), 1000u);
    Settle(Step({{kBrine, false}})); // a harmless liquid does not count
    EXPECT_EQ(Health(), 1000u);
    // The count stands at 31 after the loop, the brine step leaves it there, and this step makes
    // it 32. The steps need not follow each other without a gap.
    Settle(Step({{kMagma, false}}));
    EXPECT_EQ(Health(), 980u) << "level 1: the liquid's own 20";
    std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount> sent;
    const std::vector<NetworkPacketDamage*> reports = Reports(sent);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]->element.flags, 8u);
    EXPECT_EQ(reports[0]->element.sourceId, 8u) << "the liquid's item";

    // The count starts again; at level 11 the damage is 20 × 1.1^10.
    {
        LOCK lock(player->GetMutex());
        // The level is raised between two hits, so the next hit has to use the level of that
        // moment and not one remembered from the first.
        player->experienceRecord->level = 11;
    }
    for (int i = 1; i <= 31; ++i)
        Settle(Step({{kMagma, false}}));
    EXPECT_EQ(Health(), 980u);
    Settle(Step({{kMagma, false}}));
    // 1.1^10 is about 2.594, so the hit is 51.87, cut to 51, and 980 becomes 929. The cast has to
    // cut in the same place as the damage code, before the subtraction.
    EXPECT_EQ(Health(), 980u - uint32_t(20.0 * std::pow(1.1, 10)));

    // The shielded modes neither take the damage nor count toward it.
    SetMode(2);
    // 40 steps are more than the 32 a hit takes, so a mode that did not shield the player would
    // show a loss here.
    for (int i = 1; i <= 40; ++i)
        Settle(Step({{kMagma, false}}));
    EXPECT_EQ(Health(), 980u - uint32_t(20.0 * std::pow(1.1, 10)));
}

TEST_F(Hazards, AirAndExertion) {
    struct Case {
        const char* name;
        std::map<uint8_t, bool> liquids;
        uint32_t mode;
        bool breathableVolume;
        uint8_t cannotBreathe;
    };
    // The cases run on the same player and expect 1, 0, 1, 0, 0 in turn. Their order therefore
    // also checks that the flag is cleared again once the player can breathe.
    for (const Case& c : std::initializer_list<Case>{
             {"head under a harmless liquid", {{kBrine, true}}, 0, false, 1},
             {"feet in a liquid", {{kBrine, false}}, 0, false, 0},
             {"head under a damaging liquid", {{kMagma, true}}, 0, false, 1},
             {"creative mode", {{kBrine, true}}, 2, false, 0},
             {"no liquid, not a planet", {}, 0, false, 0},
         }) {
        SetMode(c.mode);
        MovementHazardStep_t step = Step(c.liquids);
        step.contact.headInBreathableAir = c.breathableVolume;
        Settle(step);
        LOCK lock(player->GetMutex());
        EXPECT_EQ(player->movement.cannotBreathe, c.cannotBreathe) << c.name;
    }
    struct Exertion {
        uint8_t mode;
        bool moving;
        uint8_t exertion;
    };
    // Exertion needs both mode 0x20 and actual movement. The first case sets it and the second,
    // standing still in the same mode, must clear it.
    for (const Exertion& e : std::initializer_list<Exertion>{{0x20, true, 1}, {0x20, false, 0}, {0x10, true, 0}, {0, true, 0}}) {
        MovementHazardStep_t step = Step();
        step.movementMode = e.mode;
        step.moving = e.moving;
        Settle(step);
        LOCK lock(player->GetMutex());
        EXPECT_EQ(player->movement.exertion, e.exertion) << int(e.mode) << e.moving;
    }
}

// On a planet the air is the planet type's: outside a breathable volume it runs out only where
// the type has none.
TEST_F(Hazards, AirlessPlanets) {
    TerrainStandIns standIns;
    Biome_t biome;
    biome.MinTemperature = 0;
    biome.MaxTemperature = 1000;
    for (bool atmosphere : {true, false}) {
        // The parameters take the address of this definition, and its entry that of the biome.
        // Both are declared before the planet, so they are still there when its handle is
        // released.
        PlanetTypeDefinition definition;
        PlanetTypeBiome entry;
        entry.Biome = &biome;
        entry.Weight = 1;
        definition.Generation.Biomes.push_back(entry);
        definition.Generation.SelectableBiomeCount = 1;
        definition.Generation.HasAtmosphere = atmosphere;
        PlanetTerrainParams_t params;
        params.seeds = {1, 2, 3, 4};
        params.terrainSize = 16384;
        // 300 lies within the biome's range of 0 to 1000, so the only biome on offer suits this
        // planet.
        params.temperature = 300;
        // Each planet gets its own folder, so the second does not find files of the first.
        params.folder = folder.Path(atmosphere ? "air" : "vacuum") + "/";
        params.location = {{1, 2, 3}, 4};
        params.index = 4;
        params.type = &definition;
        const SharedPointer<Terrain> planet = PlanetTerrain::Create(params);
        ASSERT_TRUE(planet);
        for (bool inVolume : {false, true}) {
            MovementHazardStep_t step = Step();
            step.contact.headInBreathableAir = inVolume;
            LOCK lock(player->GetMutex());
            // The planet is only passed as an argument, while the player's position record still
            // names the fixture's terrain. The air is thus judged by the terrain handed in.
            SettleMovementHazards(player, lock, planet, step, now);
            // Settling can return with the lock released, so it is taken again before the player's
            // movement is read.
            lock.Relock();
            // Of the four combinations only one leaves the player without air: no atmosphere and
            // no breathable volume around the head.
            EXPECT_EQ(player->movement.cannotBreathe, !atmosphere && !inVolume ? 1 : 0)
                << "atmosphere " << atmosphere << ", breathable volume " << inVolume;
        }
    }
}

TEST_F(Hazards, ADeathWearsTheEquipmentAndEndsItsFights) {
    SharedPointer<ItemDefault> durable(new ItemDefault);
    durable->id = 900;
    durable->durability = 100; // 5000 units when whole
    auto npc = MakeCharacter(BUFFCAUSER_NPC, 50);
    npc->terrain = terrain;
    npc->context.kind = kContextNpc;
    npc->context.defaultAttitude = ATTITUDE_HOSTILE;
    {
        LOCK lock(player->GetMutex());
        player->InitializeInventory(true);
        *player->GetInventorySlot(6, 0) = InventoryItem_t(900, {}, 0, 1, SharedPointer<const Item>(durable));
        // The item in slot 0 has no durability record and counts as whole, 5000 units. This one
        // has 300 left, less than the 500 a death takes, so a plain unsigned subtraction would
        // wrap around to a huge value.
        InventoryItem_t::DataList records;
        records.push_back(std::make_unique<InventoryItemDurability>(300));
        *player->GetInventorySlot(6, 1) =
            InventoryItem_t(900, InventoryItem_t::SerializeData(records), 0, 1, SharedPointer<const Item>(durable));
        // The fight is entered on both sides by hand. The keys are raw pointers and the partners
        // weak ones, so neither side keeps the other alive.
        player->threat[npc.get()].threat = 1;
        player->combatPartners[npc.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(npc));
        npc->threat[player.get()].threat = 1;
        npc->combatPartners[player.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(player));
    }
    MovementHazardStep_t step = Step();
    // (30 - 12) × 1000 / 13 is 1384, more than the full 1000, so this landing kills.
    step.impactSpeed = 30;
    Settle(step);
    ASSERT_EQ(Health(), 0u);
    LOCK lock(player->GetMutex());
    // Reads the durability record of a slot and must run under the player's lock. With no record
    // it gives the largest value, not 0, because 0 is a result the test expects and a missing
    // record must not pass for it.
    const auto durabilityOf = [&](uint16_t slot) {
        for (const auto& record : player->GetInventorySlot(6, slot)->GetData())
            if (record->GetType() == InventoryItemDurability::kType)
                return static_cast<const InventoryItemDurability&>(*record).durability;
        return uint64_t(~0);
    };
    EXPECT_EQ(durabilityOf(0), 4500u) << "a tenth of 5000 gone";
    EXPECT_EQ(durabilityOf(1), 0u) << "never below 0";
    EXPECT_FALSE(player->IsInCombat()) << "a dead player is no target";
}

/// An effect that records each time it acts on a moving player.
class RecordingEffect final : public TerrainEffect {
public:
    RecordingEffect(uint64_t id, bool contactOnly) : TerrainEffect(id), contactOnly(contactOnly) {}
    bool ActsOnContactOnly() const override { return contactOnly; }
    // Notes the span it was asked to act for and then runs the test's hook. The caller's lock is
    // released meanwhile, so the hook can lock the player itself, and it is held again on return
    // as the caller expects.
    void ApplyToMovingPlayer(const SharedPointer<Terrain>&, const SharedPointer<Player_t>&, TIME from, TIME to,
                             Lockable& lock) override {
        lock.Unlock(); // as an effect that reaches other locks does
        spans.emplace_back(from, to);
        if (duringApply)
            duringApply();
        lock.Relock();
    }
    bool contactOnly;
    std::vector<std::pair<TIME, TIME>> spans;
    std::function<void()> duringApply;
};

TEST_F(Hazards, TerrainEffectsActForOneStepOfExposure) {
    const TIME step{156250};
    // Three kinds side by side: effect 1 acts at every step, effects 2 and 3 on contact only. The
    // ids are also the keys of the player's contacts below.
    auto always = SharedPointer<RecordingEffect>(new RecordingEffect(1, false));
    auto onContact = SharedPointer<RecordingEffect>(new RecordingEffect(2, true));
    auto staleContact = SharedPointer<RecordingEffect>(new RecordingEffect(3, true));
    const std::vector<SharedPointer<TerrainEffect>> effects{SharedPointer<TerrainEffect>(always),
                                                            SharedPointer<TerrainEffect>(onContact),
                                                            SharedPointer<TerrainEffect>(staleContact)};
    const VECTOR3<double> here{1, 2, 3};
    // Held through the whole test, since the contacts are read between the calls. The effects
    // release and retake this same lock while they act.
    LOCK lock(player->GetMutex());
    // The recorded position has to match the one passed to the call. A difference means that
    // something else has moved the player, and the remaining effects are then skipped.
    player->positionRecord->position = here;
    auto& contacts = player->terrainState.terrainEffectContacts;
    // The two contacts sit on either side of the limit: 99 ms old still counts as fresh, 100 ms is
    // already stale.
    contacts[2] = {.lastContact = now - TIME::FromMilliseconds(99), .exposure = TIME{10}}; // fresh
    contacts[3] = {.lastContact = now - TIME::FromMilliseconds(100), .exposure = TIME{20}}; // stale
    const TIME second = TIME::FromSeconds(1);
    // The effect began one second ago, so its own time is now exactly one second and its first
    // span ends there.
    always->start = now - second;

    ApplyTerrainEffectsForStep(player, lock, terrain, effects, here, now);
    EXPECT_EQ(always->spans, (std::vector<std::pair<TIME, TIME>>{{second - step, second}}))
        << "an effect acting at every step acts over its own time, a step's worth on entering";
    EXPECT_TRUE(onContact->spans.empty()) << "a fresh contact does not act through movement";
    // A stale contact acts through movement and carries on from its stored exposure: from 20 to 20
    // plus one step, which is then stored as the new exposure.
    EXPECT_EQ(staleContact->spans, (std::vector<std::pair<TIME, TIME>>{{TIME{20}, TIME{20} + step}}));
    EXPECT_EQ(contacts[2].exposure, TIME{10});
    EXPECT_EQ(contacts[3].exposure, TIME{20} + step);

    EXPECT_TRUE(contacts[1].everyStep);

    // An effect acting at every step: while the player keeps stepping in it, each step takes on
    // where the previous one ended, whatever the pace of the steps; after a pause it starts
    // afresh. A contact with it ends once it is stale.
    const std::vector<SharedPointer<TerrainEffect>> alone{SharedPointer<TerrainEffect>(always)};
    // Runs one step and returns only the spans of that step, since the earlier ones are cleared
    // first. It relies on the lock taken at the top of the test.
    const auto stepAt = [&](TIME at, const std::vector<SharedPointer<TerrainEffect>>& those) {
        always->spans.clear();
        ApplyTerrainEffectsForStep(player, lock, terrain, those, here, at);
        return always->spans;
    };
    const TIME ms50 = TIME::FromMilliseconds(50), ms99 = TIME::FromMilliseconds(99);
    EXPECT_EQ(stepAt(now + ms50, alone), (std::vector<std::pair<TIME, TIME>>{{second, second + ms50}}));
    // The gap to the previous step is 99 ms, just under the limit, so the span starts where the
    // last one ended and is as long as the gap, not one fixed step.
    EXPECT_EQ(stepAt(now + ms50 + ms99, alone),
              (std::vector<std::pair<TIME, TIME>>{{second + ms50, second + ms50 + ms99}}));
    // The last step was at 149 ms, so 251 ms have passed and the stay is broken. The effect's own
    // time is now 1000 + 400 = 1400 ms, and the span is again a single step ending there.
    const TIME later = now + TIME::FromMilliseconds(400), at = TIME::FromMilliseconds(1400);
    EXPECT_EQ(stepAt(later, alone), (std::vector<std::pair<TIME, TIME>>{{at - step, at}})) << "after a pause";
    // An empty list means that the player is in no effect any more. 100 ms after the last step the
    // entry of effect 1 is stale and is removed.
    EXPECT_TRUE(stepAt(later + TIME::FromMilliseconds(100), {}).empty());
    EXPECT_FALSE(contacts.contains(1)) << "the stay in it ended";
    // One that has not begun yet does not act before its start.
    always->start = later + TIME::FromSeconds(1);
    // At this moment the effect's own time would be -800 ms, so there is nothing to act on.
    EXPECT_TRUE(stepAt(later + TIME::FromMilliseconds(200), alone).empty());
    // The start and the exposure go back to their values from the first pass, so the last checks
    // compare against known numbers.
    always->start = now - second;
    contacts[3].exposure = TIME{20} + step;

    // Another job moves the player while the first effect acts: the rest no longer apply.
    always->duringApply = [&] {
        LOCK other(player->GetMutex());
        player->positionRecord->position = {5, 5, 5};
    };
    ApplyTerrainEffectsForStep(player, lock, terrain, effects, here, now);
    // The one span is left from the first pass, since stepAt clears only those of effect 1. A
    // second one would mean that the effect acted on a player who had already been moved.
    EXPECT_EQ(staleContact->spans.size(), 1u);
    EXPECT_EQ(contacts[3].exposure, TIME{20} + step);
}

TEST(HangGlider, TheFirstGliderInUseCountsAndLandingPutsAllAway) {
    SharedPointer<ItemHangGlider> slow(new ItemHangGlider), fast(new ItemHangGlider);
    // The slower glider stands before the faster one in the list, so the test can tell the first
    // in use from the one with the highest or the last entry.
    slow->maxFallingSpeed = 0.5;
    fast->maxFallingSpeed = 3.0;
    SharedPointer<ItemDefault> other(new ItemDefault);
    PlayerMovement_t movement;
    EXPECT_EQ(FindHangGlider(movement), nullptr);
    for (const SharedPointer<const Item>& item :
         {SharedPointer<const Item>(other), SharedPointer<const Item>(slow), SharedPointer<const Item>(fast)})
        movement.itemsInUse.push_back({item, {}, {}});
    EXPECT_EQ(FindHangGlider(movement), slow.get());

    // Neither on the ground nor in a liquid: the player is still in the air and keeps everything
    // in use.
    Physics::State_t air;
    PutAwayHangGliders(movement, air);
    EXPECT_EQ(movement.itemsInUse.size(), 3u);
    // Going through pointers to the two flags runs the same checks for each kind of landing. Each
    // round works on its own copy, because putting gliders away removes them from the list.
    for (auto landed : {&Physics::State_t::onGround, &Physics::State_t::inLiquid}) {
        PlayerMovement_t copy;
        copy.itemsInUse = movement.itemsInUse;
        Physics::State_t after;
        after.*landed = true;
        PutAwayHangGliders(copy, after);
        ASSERT_EQ(copy.itemsInUse.size(), 1u);
        EXPECT_EQ(copy.itemsInUse[0].item.get(), other.get());
    }
}

// Falls replayed through the movement check: a hard landing hurts; a hang glider slows the fall
// and is put away when the player lands.
struct Falling : ::testing::Test {
    TempFolder folder{"tessaroth-falling-"};
    // Declared before the terrain and so destroyed after it, which keeps these helpers in place
    // for as long as the fixture holds the terrain.
    TerrainStandIns terrainHosts;
    RecordingTerrainPlayers terrainPlayers;
    SharedPointer<Terrain> terrain{new PhysicsTestTerrain(folder.Path("t") + "/")};
    SharedPointer<Player_t> player = PlayerInWorld(7, kHealthy);
    TIME clock = TIME::FromSeconds(1000);

    Falling() {
        terrain->SetSelf(terrain);
        // Jobs the terrain would queue are dropped, so nothing runs beside the test.
        terrain->addJob = [](const SharedPointer<QueueJob>&) {};
        static_cast<PhysicsTestTerrain&>(*terrain).Load(16, 16);
        LOCK lock(player->GetMutex());
        PlayerPosition_t& where = *player->positionRecord;
        where.terrain = terrain;
        where.position = {8.25, PhysicsTestTerrain::kFloorTop + 10.0, 8.25};
        where.currentChunkKey = {0, 0};
        // The fall ends when the contact says the player is on the ground, so it must start
        // without one.
        player->movement.terrainMovement.contact = {};
    }
    ~Falling() override { TakeSent(*player); }

    // Reports standing still until the player lands (at most `limit` reports); the steps it took.
    int FallToTheGround(int limit) {
        // Gives limit + 1 when the player never lands, so a caller's check against the limit fails
        // instead of taking the last step for a landing.
        for (int steps = 1; steps <= limit; ++steps) {
            SharedPointer<NetworkPacketPlayerPositionReceive> r(
                new NetworkPacketPlayerPositionReceive(SharedPointer<NetworkPeer>(player), ReceivedHeader(9, 0)));
            // Time advances by 1/64 second for each report, so 640 reports cover 10 seconds of
            // falling.
            clock += TIME::FromSeconds(1.0 / 64.0);
            r->receiveTime = clock;
            r->speed = 100.0f;
            {
                LOCK lock(player->GetMutex());
                // The report repeats the position and sequence number the player has at that
                // moment. The downward movement thus comes from the movement check and not from
                // the report. The inner block gives up the lock before the report is handled.
                r->position = player->positionRecord->position;
                r->positionCounter = player->movement.movementSequence;
            }
            Player_t::SetPlayerPosition(player, *r);
            TakeSent(*player);
            LOCK lock(player->GetMutex());
            if (player->movement.terrainMovement.contact.onGround)
                return steps;
        }
        return limit + 1;
    }
    uint32_t Health() {
        LOCK lock(player->GetMutex());
        return player->vitals->health;
    }
};

TEST_F(Falling, AHardLandingHurts) {
    EXPECT_LE(FallToTheGround(640), 640);
    // Ten units of free fall at gravity 10 land at about 14 units a second.
    EXPECT_LT(Health(), 1000u);
    // The exact landing speed is about 14.14, which costs some 165 health. The bound of 700 leaves
    // room for the stepwise fall, up to a speed of about 15.9.
    EXPECT_GT(Health(), 700u);
}

TEST_F(Falling, AGliderLandsGentlyAndIsPutAway) {
    SharedPointer<ItemHangGlider> glider(new ItemHangGlider);
    glider->maxFallingSpeed = 2.0;
    {
        LOCK lock(player->GetMutex());
        player->movement.itemsInUse.push_back({SharedPointer<const Item>(glider), {}, {}});
    }
    const int steps = FallToTheGround(2000);
    EXPECT_LE(steps, 2000);
    // At two units a second the ten units take about 5 seconds, or 320 steps. A free fall takes
    // about 1.4 seconds, some 90 steps, so 256 clearly separates the two.
    EXPECT_GT(steps, 64 * 4) << "ten units at no more than about two a second";
    // Landing at about 2 units a second is far below the 12 from which a fall hurts.
    EXPECT_EQ(Health(), 1000u);
    LOCK lock(player->GetMutex());
    EXPECT_TRUE(player->movement.itemsInUse.empty());
}

} // namespace
