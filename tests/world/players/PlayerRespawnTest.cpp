// Putting a player somewhere new: the respawn refusals and the vitals a respawn restores, and the
// flags and loading phase of a position correction.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/Host.h"
#include "core/TickEvent.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/MovementPackets.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/characters/TestCharacters.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/players/Player.h"
#include "world/players/PlayerTerrainCache.h"

namespace {

using InventoryTest::TakeSent;

// One player at a known place, {10, 50, 20}, with a known rotation, so that a test can tell a
// moved player from one left alone. Tests set the remaining state themselves, call the static
// `Player_t` functions and then read both the records and the packets queued for the player.
struct Relocation : ::testing::Test {
    RecordingTerrainPlayers terrainPlayers; // what the terrain shows the players around
    TempFolder folder;
    SharedPointer<Terrain> terrain = MakeTickedFlatTerrain(folder.Path("t/"));
    std::vector<SharedPointer<QueueJob>> jobs; // chunk loads the view asks for; not run
    // The limits make the restored amounts telling: the odd 1001 halves to 500, so the rounding
    // goes down, a quarter of 4000 food is 1000, and full breath is 60.
    SharedPointer<Player_t> player =
        PlayerInWorld(9, {.maxHealth = 1001, .maxMana = 1500, .maxFood = 4000, .maxBreath = 60});
    // Serves only as the key of a threat entry; it gets no terrain or position here.
    SharedPointer<Player_t> opponent{new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t))};

    Relocation() {
        RouteTerrainJobs(*terrain, [this](const SharedPointer<QueueJob>& job) { jobs.push_back(job); });
        LOCK lock(player->GetMutex());
        PlayerPosition_t& where = *player->positionRecord;
        where.terrain = SharedPointer<Terrain>(terrain);
        where.position = {10, 50, 20};
        where.rotation = {0.5f, 1.25f, 0.0f};
    }
    // Members are destroyed in reverse order, so `opponent` goes before `player`. The threat
    // entries keyed by its address are therefore cleared first, and the player's reference to the
    // terrain is given up while the fixture still holds its own.
    ~Relocation() override {
        LOCK lock(player->GetMutex());
        player->threat.clear();
        player->positionRecord->terrain.Release();
        TakeSent(*player);
    }
};

// The rows share one player, so each writes every vital and flag it depends on before the call.
// Death decides first: a dead player respawns whatever the other conditions are, while a living
// one can be refused.
TEST_F(Relocation, RespawnRefusalsAndRestoredVitals) {
    // An empty `refusal` means the respawn goes through. Mana has no wanted value of its own
    // because it is expected to stay as the row set it.
    struct Case {
        const char* what;
        uint32_t health, food, breath, mana;
        bool inCombat, forbidden;
        std::optional<uint32_t> refusal;
        uint32_t wantHealth, wantFood, wantBreath;
    };
    // The "alive in combat" row is forbidden as well, so its 1200 shows that combat is reported
    // ahead of the ban, which alone gives 1201. Food is raised to a quarter, never lowered: 10
    // becomes 1000, but 3000 stays 3000.
    for (const Case& c : std::initializer_list<Case>{
             {"dead: half health, full breath, a quarter of food", 0, 10, 0, 77, false, false, std::nullopt, 500, 1000, 60},
             {"dead with more food keeps it", 0, 3000, 5, 77, false, false, std::nullopt, 500, 3000, 60},
             {"dead in combat and forbidden still respawns", 0, 10, 0, 77, true, true, std::nullopt, 500, 1000, 60},
             {"alive in combat", 300, 10, 5, 77, true, true, 1200u, 300, 10, 5},
             {"alive and forbidden", 300, 10, 5, 77, false, true, 1201u, 300, 10, 5},
             {"alive, allowed: moved, vitals unchanged", 300, 10, 5, 77, false, false, std::nullopt, 300, 10, 5},
         }) {
        {
            // This lock lives in its own block, so it is released again before `Respawn` is
            // called.
            LOCK lock(player->GetMutex());
            PlayerVitals_t& v = *player->vitals;
            v.health = c.health;
            v.food = c.food;
            v.breath = c.breath;
            v.mana = c.mana;
            // Threat from an earlier row would make the later living rows count as in combat and
            // be refused with 1200.
            player->threat.clear();
            // A single threat entry is enough to put the player in combat.
            if (c.inCombat)
                player->threat[opponent.get()].threat = 1;
            // Removes the ban an earlier row may have added; otherwise the last row, which must be
            // allowed, would be refused.
            player->buffs->buffs.clear();
            // Riding keeps the place: the spawn search is not what this table is about.
            player->SetInteractionObject(70, 1);
            // The ban is an ordinary buff: its "CanRespawn" modifier of -1 is what turns a living
            // player's respawn into refusal 1201.
            if (c.forbidden) {
                SharedPointer<Buff> definition = MakeDefinition(40);
                definition->modifiers = {{"CanRespawn", {0, -1.0f}}};
                Entity::AddBuff(SharedPointer<Entity>(player), kSharedBuffCauser,
                                MakeBuff(definition, SharedPointer<Entity>(player), 0, TIME::Now()));
            }
        }
        Player_t::Respawn(player);
        // Taking the packets also empties the queues, so the counts below belong to this row
        // alone. Movement is looked for in queue 0, refusals and vitals reports in queue 2.
        const auto sent = TakeSent(*player);
        const auto refusals = SentOf<NetworkPacketErrorCode>(sent[2]);
        // An assertion that ends the test, because `front()` below must not be called on an empty
        // list.
        ASSERT_EQ(refusals.size(), c.refusal ? 1u : 0u) << c.what;
        if (c.refusal) {
            EXPECT_EQ(refusals.front()->errorCode, *c.refusal) << c.what;
        }
        // An allowed respawn sends a movement packet even to a rider whose place does not change;
        // a refused one sends none.
        EXPECT_EQ(SentOf<NetworkPacketPlayerMovement>(sent[0]).size(), c.refusal ? 0u : 1u) << c.what;
        const auto reports = SentOf<NetworkPacketDamage>(sent[2]);
        // Only a respawn from death reports vitals. The living player of the last row is allowed
        // to respawn but gets no such report.
        ASSERT_EQ(reports.size(), c.health == 0 ? 1u : 0u) << c.what;
        if (c.health == 0) {
            EXPECT_EQ(reports.front()->element.flags, 6u) << c.what;
            EXPECT_EQ(reports.front()->element.casterId, Player_t::kNone) << c.what;
            EXPECT_EQ(reports.front()->element.health, double(c.wantHealth)) << c.what;
        }
        LOCK lock(player->GetMutex());
        EXPECT_EQ(player->vitals->health, c.wantHealth) << c.what;
        EXPECT_EQ(player->vitals->food, c.wantFood) << c.what;
        EXPECT_EQ(player->vitals->breath, c.wantBreath) << c.what;
        EXPECT_EQ(player->vitals->mana, c.mana) << c.what << ": the pool is left alone";
        EXPECT_EQ(player->positionRecord->position, (VECTOR3<double>{10, 50, 20})) << c.what << ": a rider stays";
        EXPECT_EQ(player->positionRecord->rotation, (VECTOR3<float>{0.5f, 1.25f, 0.0f})) << c.what;
    }
}

// The respawn raises "Player.Spawn" on the player's buffs: a buff that loses a stack at a spawn
// loses it, and its new state follows the vitals report to the player.
TEST_F(Relocation, ARespawnRaisesTheSpawnEventOnTheBuffs) {
    SharedPointer<Buff> definition = MakeDefinition(41);
    // With this trigger one spawn takes one stack, so the three stacks given below become 2 and
    // the buff survives to be checked.
    definition->removalTriggers["Player.Spawn"] = {~uint64_t(0), 1.0, 1};
    SharedPointer<CharacterBuff> buff;
    {
        LOCK lock(player->GetMutex());
        player->vitals->health = 0;
        player->SetInteractionObject(70, 1); // a rider keeps its place: no spawn search
        // The pointer is kept outside the block because the stacks are read from this same object
        // after the respawn.
        buff = MakeBuff(definition, SharedPointer<Entity>(player), 600000, TIME::Now(), 3);
        Entity::AddBuff(SharedPointer<Entity>(player), kSharedBuffCauser, buff);
    }
    Player_t::Respawn(player);
    const auto sent = TakeSent(*player);
    // Exactly two packets, checked before indexing. Their order is part of the expectation: the
    // vitals report at 0, the buff state at 1.
    ASSERT_EQ(sent[2].size(), 2u);
    EXPECT_TRUE(dynamic_cast<NetworkPacketDamage*>(sent[2][0].get())) << "the vitals first";
    auto* buffs = dynamic_cast<NetworkPacketBuff*>(sent[2][1].get());
    ASSERT_TRUE(buffs);
    EXPECT_EQ(buffs->elementCount, 1u);
    LOCK lock(player->GetMutex());
    EXPECT_EQ(buff->GetStacks(TIME::Now()), 2u);
    player->buffs->buffs.clear();
}

// Health 0 makes a respawn visible, since it would leave 500, and both forced flags would make a
// correction count a loading phase. The checks at the end cover both halves at once, because
// neither may change anything.
TEST_F(Relocation, NothingHappensOutsideTheWorldOrWithoutATerrain) {
    {
        LOCK lock(player->GetMutex());
        player->vitals->health = 0;
    }
    player->loginState = ELoginState::LeavingWorld;
    Player_t::Respawn(player);
    Player_t::CorrectPosition(player, {1, 2, 3}, {}, TerrainRecords::kOpenWorld, true, true);
    // Back in the world, so that in the second half the missing terrain is the only reason left
    // for doing nothing.
    player->loginState = ELoginState::InWorld;
    {
        LOCK lock(player->GetMutex());
        player->positionRecord->terrain.Release();
    }
    Player_t::Respawn(player);
    Player_t::CorrectPosition(player, {1, 2, 3}, {}, TerrainRecords::kOpenWorld, true, true);
    LOCK lock(player->GetMutex());
    EXPECT_EQ(player->vitals->health, 0u);
    EXPECT_EQ(player->positionRecord->position, (VECTOR3<double>{10, 50, 20}));
    EXPECT_EQ(player->movement.loadingCount, 0u);
    lock.Unlock();
    EXPECT_TRUE(InventoryTest::NothingSent(*player));
}

// In the wanted flags 8 goes with loading, 16 with a refresh and 32 with a substitute that stays
// in use. A correction within one instance loads only when forced; a change of instance loads by
// itself.
TEST_F(Relocation, CorrectionFlagsAndLoadingPhase) {
    constexpr uint64_t kInstance = 5;
    struct Case {
        const char* what;
        uint64_t from, to;
        uint32_t substituteMode;
        bool forceLoading, forceRefresh;
        uint8_t wantFlags;
        uint32_t wantSubstituteMode;
    };
    // The last row, traced: from instance 5 to the open world in substitute mode 1, the mode falls
    // to 0, the flags are 16 + 8 = 24 and `refreshAll` becomes 1. The forced refresh has the same
    // flags but leaves `refreshAll` at 0.
    for (const Case& c : std::initializer_list<Case>{
             {"same instance, nothing forced", TerrainRecords::kOpenWorld, TerrainRecords::kOpenWorld, 0, false, false,
              0, 0},
             {"same instance in substitute mode", kInstance, kInstance, 1, false, false, 32, 1},
             {"a forced refresh loads", TerrainRecords::kOpenWorld, TerrainRecords::kOpenWorld, 0, false, true, 16 + 8,
              0},
             {"forced loading", TerrainRecords::kOpenWorld, TerrainRecords::kOpenWorld, 0, true, false, 8, 0},
             {"another instance loads", TerrainRecords::kOpenWorld, kInstance, 0, false, false, 8, 0},
             {"into another instance the substitute stays", TerrainRecords::kOpenWorld, kInstance, 1, false, false,
              32 + 8, 1},
             {"back to the open world drops the substitute", kInstance, TerrainRecords::kOpenWorld, 1, false, false,
              16 + 8, 0},
         }) {
        {
            LOCK lock(player->GetMutex());
            // Rows that load leave a count of 1 behind, so the counters start from 0 again for
            // every row.
            player->movement.loadingCount = 0;
            player->movement.refreshAll = 0;
            player->movement.substituteMode = c.substituteMode;
            player->terrainState.useRequestedChunks = true;
            // Health 1 marks the substitute vitals, as the player's own record still has 0. The
            // switch comes before the writes below, so that they land in the position record then
            // in use.
            if (c.substituteMode) {
                player->vitals.UseSubstitute().health = 1;
                player->positionRecord.UseSubstitute();
            }
            player->positionRecord->terrainInstanceId = c.from;
            // Motion other than zero, so that the zeros checked after the correction show it was
            // stopped.
            player->positionRecord->movementDelta = {1, 2, 3};
            player->positionRecord->horizontalSpeed = 4;
            player->SendSpawnPackets(player);
        }
        // Throws away whatever the setup queued; the one movement packet counted below then comes
        // from the correction.
        TakeSent(*player);
        Player_t::CorrectPosition(player, {30, 60, 40}, {0, 2.5f, 0}, c.to, c.forceLoading, c.forceRefresh);
        const auto sent = TakeSent(*player);
        const auto movement = SentOf<NetworkPacketPlayerMovement>(sent[0]);
        ASSERT_EQ(movement.size(), 1u) << c.what;
        EXPECT_EQ(movement.front()->flags, c.wantFlags) << c.what;
        EXPECT_EQ(movement.front()->value64, c.to) << c.what;
        EXPECT_EQ(movement.front()->position, (VECTOR3<double>{30, 60, 40})) << c.what;
        LOCK lock(player->GetMutex());
        // One condition drives three checks: when loading, the count is 1, requested chunks are
        // switched off and the play clock stands still; otherwise 0, on and running.
        const bool loading = (c.wantFlags & Player_t::kCorrectionLoading) != 0;
        EXPECT_EQ(player->movement.loadingCount, loading ? 1u : 0u) << c.what;
        EXPECT_EQ(player->terrainState.useRequestedChunks, !loading) << c.what;
        EXPECT_EQ(player->presence.playClockCount, loading ? 0u : 1u) << c.what << ": loading stops the play clock";
        EXPECT_EQ(player->movement.substituteMode, c.wantSubstituteMode) << c.what;
        // True only in the last row, which enters with mode 1 and must end with 0.
        const bool dropped = c.substituteMode && !c.wantSubstituteMode;
        EXPECT_EQ(player->movement.refreshAll, dropped ? 1 : 0) << c.what;
        if (dropped) {
            EXPECT_FALSE(player->vitals.HasSubstitute()) << c.what;
            EXPECT_EQ(player->vitals->health, 0u) << c.what << ": the own record again";
        }
        // Read before the switch back to the primary records, so in rows that keep the substitute
        // these checks look at the substitute's position.
        const PlayerPosition_t& where = *player->positionRecord;
        EXPECT_EQ(where.position, (VECTOR3<double>{30, 60, 40})) << c.what;
        EXPECT_EQ(where.terrainInstanceId, c.to) << c.what;
        EXPECT_EQ(where.movementDelta, (VECTOR3<float>{0, 0, 0})) << c.what;
        EXPECT_EQ(where.horizontalSpeed, 0.0) << c.what;
        EXPECT_EQ(where.rotation, (VECTOR3<float>{0, 2.5f, 0})) << c.what;
        // Without this, a row without substitute mode would begin on the substitute records of the
        // row before it.
        player->vitals.UsePrimary();
        player->positionRecord.UsePrimary();
        // Rows that loaded have no running clock, so there is nothing to flush for them.
        if (player->presence.playClockCount)
            Player_t::FlushPlayTime(player);
    }
}

// A vehicle numbering its positions from 700.
struct NumberingVehicle final : PlayerVehicleHost {
    // No placement is offered for any vehicle; the rider's place in the test comes from its own
    // position record.
    std::optional<VehiclePlacement_t> FindVehicle(uint64_t) const override { return std::nullopt; }
    SharedPointer<Entity> FindVehicleEntity(uint64_t) const override { return {}; }
    void LoadVehiclesOfPlayer(uint64_t) override {}
    void SaveVehicle(uint64_t) override {}
    void RemoveRider(uint64_t, const SharedPointer<Player_t>&) override {}
    // Answers only for id 70, the object the test seats the player on. Another id gets nothing and
    // leaves `next` as it was, so a `next` of 701 means that exactly one number, 700, was handed
    // out for that vehicle.
    std::optional<uint32_t> TakePositionSequence(uint64_t id) override {
        return id == 70 ? std::optional<uint32_t>(next++) : std::nullopt;
    }
    uint32_t next = 700;
};

TEST_F(Relocation, ARiderRespawnsWhereItSitsNumberedByItsVehicle) {
    NumberingVehicle vehicle;
    // Declared after `vehicle` and so destroyed before it: the host object outlives its
    // installation.
    ScopedHost<PlayerVehicleHost> installed{vehicle};
    {
        LOCK lock(player->GetMutex());
        player->vitals->health = 0;
        // Far from the vehicle's 700, so it is plain which of the two counters the respawn used.
        player->movement.positionSequence = 12;
        player->SetInteractionObject(70, 1);
    }
    Player_t::Respawn(player);
    EXPECT_EQ(vehicle.next, 701u) << "the position took the vehicle's number";
    LOCK lock(player->GetMutex());
    EXPECT_EQ(player->movement.positionSequence, 12u) << "the player's own sequence is not taken";
    EXPECT_EQ(player->positionRecord->position, (VECTOR3<double>{10, 50, 20})) << "a rider keeps its place";
}

TEST_F(Relocation, ARiderIsNotCorrected) {
    {
        LOCK lock(player->GetMutex());
        player->SetInteractionObject(70, 1);
    }
    // Another instance, forced loading and a forced refresh would each start a loading phase for a
    // player on foot; a rider gets neither the move, nor the loading, nor a packet.
    Player_t::CorrectPosition(player, {1, 2, 3}, {}, 5, true, true);
    LOCK lock(player->GetMutex());
    EXPECT_EQ(player->positionRecord->position, (VECTOR3<double>{10, 50, 20}));
    EXPECT_EQ(player->movement.loadingCount, 0u);
    lock.Unlock();
    EXPECT_TRUE(InventoryTest::NothingSent(*player));
}

} // namespace
