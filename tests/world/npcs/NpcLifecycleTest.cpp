// The road of an NPC: creation from its species and AI with their buffs, ids, temporary
// lifetimes, evade and removal from the world.
#include <gtest/gtest.h>

#include <array>

#include "terrain/TerrainChunk.h"
#include "terrain/TerrainRecords.h"
#include "tests/support/Eventually.h"
#include "tests/world/characters/TestCharacters.h"
#include "tests/world/npcs/NpcTestSupport.h"
#include "world/players/PlayerHandle.h"

namespace {
using NpcLifecycle_f = NpcWorld_f;
}

TEST_F(NpcLifecycle_f, ANewNpcTakesItsValuesBuffsAndTheNextId) {
    // The counter holds the last id given out, so 41 makes the next NPC 42.
    NPC_t::SetIdCounter(41);
    SharedPointer<NPC_t> npc = NPC_t::CreateNPC(terrain, nullptr, Wolf());
    ASSERT_TRUE(npc);
    EXPECT_EQ(npc->ID, 42u);
    EXPECT_EQ(NPC_t::GetIdCounter(), 42u);
    EXPECT_EQ(NPC_t::GetNPC(42), npc);
    EXPECT_EQ(npc->Flags, 2u) << "a saved NPC never has a limited lifetime";
    EXPECT_EQ(npc->Phases, (PhaseSet_t{NPC_t::kAllPhases}));
    EXPECT_EQ(npc->spawn.SpawnArg9, 1000u);
    EXPECT_EQ(npc->spawn.SpawnInfo, 8u);
    EXPECT_EQ(npc->movement.HomePosition, npc->Position);
    EXPECT_EQ(npc->movement.SpawnRotation.y, 1.25f);
    EXPECT_EQ(npc->baseScale, 1.5);
    EXPECT_EQ(npc->GetLevel(nullptr), 9);
    // The species' buff (unknown ids skipped) and the AI's, the latter under the NPC's own key.
    EXPECT_EQ(BuffIds(*npc), (std::set<uint64_t>{601, 602}));
    // Buffs are stored by who caused them. The AI's buff is under the NPC itself and the species'
    // under a shared causer, which lets the two be told apart later.
    EXPECT_EQ(npc->Buffs.count(BuffCauserKey_t{BUFFCAUSER_NPC, npc->ID}), 1u);
    EXPECT_EQ(npc->Buffs.count(kSharedBuffCauser), 1u);
    // Its script event runs later, as a job.
    EXPECT_TRUE(Eventually([&] {
        for (const auto& [id, name] : scripts.Events())
            if (id == 42 && name == "CreateNPC")
                return true;
        return false;
    }));

    // Phases that are given replace the all-phases default, and are also kept as the saved set.
    NpcCreation_t phased = Wolf();
    phased.phases = {5, 6};
    SharedPointer<NPC_t> second = NPC_t::CreateNPC(terrain, nullptr, phased);
    EXPECT_EQ(second->ID, 43u);
    EXPECT_EQ(second->Phases, (PhaseSet_t{5, 6}));
    EXPECT_EQ(second->SavedPhases, (PhaseSet_t{5, 6}));

    // An unknown species, or one whose model cannot be loaded: nothing, and no id is taken.
    NpcCreation_t ghost = Wolf();
    ghost.speciesId = 4;
    EXPECT_FALSE(NPC_t::CreateNPC(terrain, nullptr, ghost));
    ghost.speciesId = 77;
    EXPECT_FALSE(NPC_t::CreateNPC(terrain, nullptr, ghost));
    // The counter still stands at the second NPC's id, so both failures came before an id was
    // drawn.
    EXPECT_EQ(NPC_t::GetIdCounter(), 43u);

    // A duplicate id is built but the first NPC stays registered.
    NPC_t::SetIdCounter(41);
    SharedPointer<NPC_t> duplicate = NPC_t::CreateNPC(terrain, nullptr, Wolf());
    ASSERT_TRUE(duplicate);
    EXPECT_EQ(NPC_t::GetNPC(42), npc);
    // The duplicate never entered the registry, so only the two registered NPCs are taken out.
    for (const SharedPointer<NPC_t>& made : {npc, second})
        NPC_t::Unregister(*made);
}

TEST_F(NpcLifecycle_f, TemporaryNpcsTakeTheirMasterAndLifetime) {
    // Temporary NPCs count separately and carry a marker bit in their id. From 0, the first one
    // gets the marker bit with 1.
    NPC_t::SetTemporaryIdCounter(0);
    SharedPointer<TestCharacter> master = MakeCharacter(BUFFCAUSER_PLAYER, 9);
    struct Case {
        uint64_t durationMs;
        uint32_t dependency;
        bool withMaster, outOfCombat;
        uint32_t lifetime;
        bool limited;
        uint8_t masterFlags;
    };
    // Durations count in whole steps of 100 ms: 250 gives 2. Less than one step, as with 99 or 0,
    // means no limit and a lifetime of 1200. The huge duration is cut to 2147483647. In the master
    // flags, 0x01 stands for leaving with the master and 0x02 for leaving out of combat;
    // dependency 0 adds 0x0C, 1 adds 0x04 and 2 adds nothing. The first case is thus 0x0C + 0x01 =
    // 0x0D.
    const Case cases[] = {
        {250, 0, true, false, 2, true, 0x0D},
        {99, 1, false, true, 1200, false, 0x06},
        {0, 2, false, false, 1200, false, 0x00},
        {uint64_t(1) << 40, 0, false, false, 2147483647u, true, 0x0C},
    };
    uint64_t expectedId = ChunkNpc::kTemporaryIdBit | 1;
    for (const Case& c : cases) {
        NpcCreation_t creation = Wolf();
        creation.phases = {5};
        creation.parameter = 7;
        // Built anew in each round, because the creation call takes it by move.
        NpcTemporaryCreation_t temporary;
        temporary.master = master;
        temporary.durationMs = c.durationMs;
        temporary.dependency = c.dependency;
        temporary.despawnWithMaster = c.withMaster;
        temporary.despawnOutOfCombat = c.outOfCombat;
        temporary.pairs = {{1, 2}};
        temporary.questAreas[5] = {{1, 2, 3}};
        SharedPointer<NPC_t> npc = NPC_t::CreateTemporaryNPC(terrain, nullptr, creation, std::move(temporary));
        ASSERT_TRUE(npc);
        EXPECT_EQ(npc->ID, expectedId++);
        EXPECT_TRUE(npc->IsTemporary());
        EXPECT_EQ(npc->life.Lifetime, c.lifetime) << c.durationMs;
        EXPECT_EQ(npc->HasLimitedLifetime(), c.limited) << c.durationMs;
        EXPECT_EQ(npc->spawn.MasterFlags, c.masterFlags) << c.durationMs;
        EXPECT_EQ(npc->Master.get(), master.get());
        // The phase set {5} given above is ignored here, whereas an NPC made by CreateNPC keeps
        // the phases it is given.
        EXPECT_EQ(npc->Phases, (PhaseSet_t{NPC_t::kAllPhases})) << "temporary NPCs are in every phase";
        EXPECT_EQ(npc->spawn.SpawnArg9, 7u);
        EXPECT_EQ(npc->pairs.size(), 1u);
        EXPECT_EQ(npc->questAreas.count(5), 1u);
        NPC_t::Unregister(*npc);
    }
}

TEST_F(NpcLifecycle_f, EvadeKeepsTheGrantedBuffsAndResetsCombatAndOverrides) {
    // The two AIs differ in whether the species' buffs count: 70 leaves them on and 71 turns them
    // off, which decides which buffs survive the evade.
    for (uint64_t aiId : {70, 71}) {
        SharedPointer<NPC_t> npc = NPC_t::CreateNPC(terrain, nullptr, Wolf(aiId));
        ASSERT_TRUE(npc);
        LOCK lock(npc->GetMutex());
        SharedPointer<Entity> entity(npc);
        SharedPointer<TestCharacter> player = MakeCharacter(BUFFCAUSER_PLAYER, 9);
        // The player's key holds two buffs. This one belongs to neither species nor AI and must go
        // in both rounds; the next one is judged by its buff id, not by who cast it.
        SharedPointer<CharacterBuff> mark = ScheduleBuffTick(Buff::GetBuff(603), entity, player, TIME::Now(), 0.0,
                                                             1.0, 0, {~uint64_t(0), ~uint64_t(0)}, 5);
        Entity::AddBuff(entity, BuffCauserKey_t{BUFFCAUSER_PLAYER, 9}, mark);
        // The species' buff, as another caster left it: kept only while the species' buffs count.
        Entity::AddBuff(entity, BuffCauserKey_t{BUFFCAUSER_PLAYER, 9},
                        ScheduleBuffTick(Buff::GetBuff(601), entity, player, TIME::Now(), 0.0, 1.0, 0,
                                         {~uint64_t(0), ~uint64_t(0)}, 5));
        npc->HealthFraction = 0.3;
        npc->threat[player.get()].threat = 50;
        // Being in combat depends on this list as well as on threat, so the evade must clear both
        // before the NPC counts as idle.
        npc->involvedPlayers[9] = ~uint64_t(0); // the player that hit it
        npc->combat.AbilityCooldowns[4] = 100;
        npc->loot.PersonalLoot[9].emplace_back();
        npc->combat.IdSetA = {1};
        // Species and AI are switched and marked as overridden, as a temporary change would leave
        // them. The evade uses those marks to return to species 3 and the AI the NPC was created
        // with.
        npc->SpeciesID.Set(4);
        npc->overrides.LookOverridden = 1;
        npc->AIID.Set(71);
        npc->overrides.AIOverridden = 1;
        // Cleared so that the value of 1 checked after the evade can come only from the evade
        // itself.
        npc->views.Changed = 0;
        npc->Despawning = 1;

        NPC_t::ClearOnEvade(npc);
        EXPECT_EQ(npc->HealthFraction, 1.0);
        EXPECT_EQ(npc->life.Countdown, 300);
        EXPECT_TRUE(npc->threat.empty());
        EXPECT_FALSE(npc->IsInCombat()) << "those who fought it are forgotten: it is idle again and walks home";
        EXPECT_TRUE(npc->combat.AbilityCooldowns.empty());
        EXPECT_TRUE(npc->loot.PersonalLoot.empty());
        // The loot is not just emptied: its generation moves on, so loot from before the evade can
        // be told from loot of the next fight.
        EXPECT_EQ(npc->loot.LootGeneration, 1u);
        EXPECT_TRUE(npc->combat.IdSetA.empty());
        EXPECT_EQ(npc->SpeciesID.Get(), 3u);
        EXPECT_EQ(npc->AIID.Get(), aiId);
        EXPECT_EQ(npc->AI->id, aiId);
        EXPECT_EQ(npc->views.Changed, 1) << "the species came back";
        EXPECT_EQ(npc->Despawning, 0);
        // The player's mark goes; with the species' buffs turned off by the AI, so does the fur.
        EXPECT_EQ(npc->Buffs.count(BuffCauserKey_t{BUFFCAUSER_PLAYER, 9}), aiId == 70 ? 1u : 0u);
        EXPECT_EQ(BuffIds(*npc), aiId == 70 ? (std::set<uint64_t>{601, 602}) : (std::set<uint64_t>{602})) << aiId;
        NPC_t::Unregister(*npc);
    }
}

TEST_F(NpcLifecycle_f, OnlyAnEncounterNpcOfAnInstanceTellsTheInstanceOfItsEvadeAndRemoval) {
    // Keeps each call as instance, encounter and NPC id, in that order, so a swapped argument
    // would show as well as a missing call.
    struct RecordingInstances final : NpcInstanceHost {
        std::optional<double> GetEncounterScaling(uint64_t) override { return std::nullopt; }
        void NpcEvaded(uint64_t instance, uint64_t encounter, uint64_t npc) override {
            evaded.push_back({instance, encounter, npc});
        }
        void NpcRemoved(uint64_t instance, uint64_t encounter, uint64_t npc) override {
            removed.push_back({instance, encounter, npc});
        }
        bool IsEncounterRunning(uint64_t) override { return false; }
        bool EngageEncounter(uint64_t, uint64_t) override { return false; }
        uint64_t GetEncounterCount(uint64_t) override { return 0; }
        std::vector<std::array<uint64_t, 3>> evaded, removed;
    };
    struct Case {
        uint64_t instanceId, encounterIndex, flags;
        bool heard;
    };
    const uint64_t encounter = NPC_t::FlagBits::encounter;
    // The first case meets all conditions, and each of the others takes away exactly one of them,
    // so every condition is shown to be needed.
    const Case cases[] = {
        {6, 2, encounter, true},
        {NPC_t::kNone, 2, encounter, false}, // in no instance
        {6, 2, 0, false},                    // not an encounter NPC
        {6, NPC_t::kNone, encounter, false}, // in no encounter of it
    };
    for (const Case& c : cases) {
        RecordingInstances instances;
        ScopedHost<NpcInstanceHost> installed(instances);
        NpcCreation_t creation = Wolf();
        creation.instanceId = c.instanceId;
        creation.instanceValue = c.encounterIndex;
        creation.flags |= c.flags;
        SharedPointer<NPC_t> npc = NPC_t::CreateNPC(terrain, nullptr, creation);
        ASSERT_TRUE(npc);
        LOCK lock(npc->GetMutex());
        NPC_t::ClearOnEvade(npc);
        // The permanent form is used because these NPCs are not temporary and an ordinary removal
        // would leave them in the world.
        NPC_t::RemoveFromWorld(npc, lock, true);
        const std::vector<std::array<uint64_t, 3>> want =
            c.heard ? std::vector<std::array<uint64_t, 3>>{{c.instanceId, c.encounterIndex, npc->ID}}
                    : std::vector<std::array<uint64_t, 3>>{};
        EXPECT_EQ(instances.evaded, want) << c.instanceId << "/" << c.encounterIndex << "/" << c.flags;
        EXPECT_EQ(instances.removed, want) << c.instanceId << "/" << c.encounterIndex << "/" << c.flags;
        NPC_t::Unregister(*npc);
    }
}

TEST_F(NpcLifecycle_f, RemovalTakesATemporaryNpcOutOfItsChunkOnce) {
    SharedMutex entityStripe, blockStripe;
    TerrainRecords::ChunkContainer_t chunk(entityStripe, blockStripe);
    SharedPointer<TestCharacter> master = MakeCharacter(BUFFCAUSER_PLAYER, 9);
    NpcTemporaryCreation_t temporary;
    temporary.master = master;
    SharedPointer<NPC_t> follower = NPC_t::CreateTemporaryNPC(terrain, &chunk, Wolf(), std::move(temporary));
    SharedPointer<NPC_t> saved = NPC_t::CreateNPC(terrain, &chunk, Wolf());
    ASSERT_TRUE(follower && saved);
    master->followers["Wolves"] = {follower->ID};
    // The pointer is null, so the weak pointer made from it has already expired when the removal
    // goes through the receivers.
    SharedPointer<Player_t> viewer; // a receiver whose player is gone still hears of it
    {
        // The chunk's NPC table and receiver list are filled under the entity mutex, the same one
        // taken below to read the table.
        LOCK guard(chunk.GetEntityMutex());
        chunk.npcs[follower->ID] = follower;
        chunk.npcs[saved->ID] = saved;
        chunk.characterReceivers[&chunk] = WeakPointer<Player_t>(viewer);
    }

    // An ordinary NPC stays unless the removal is permanent.
    NPC_t::RemoveFromWorld(saved);
    EXPECT_FALSE(saved->IsRemovedFromWorld());
    EXPECT_EQ(NPC_t::GetNPC(saved->ID), saved);

    NPC_t::RemoveFromWorld(follower);
    EXPECT_TRUE(follower->IsRemovedFromWorld());
    EXPECT_FALSE(follower->GetTerrain());
    EXPECT_FALSE(NPC_t::GetNPC(follower->ID));
    // The master drops the id too, so it does not go on listing a follower that can no longer be
    // found.
    EXPECT_TRUE(master->followers["Wolves"].empty());
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].code, 5);
    EXPECT_EQ(recorder.events[0].ids, (std::vector<uint64_t>{follower->ID}));
    {
        LOCK guard(chunk.GetEntityMutex());
        EXPECT_EQ(chunk.npcs.count(follower->ID), 0u);
    }
    NPC_t::RemoveFromWorld(follower); // a second removal does nothing
    EXPECT_EQ(recorder.events.size(), 1u);
    // The removal has to take the chunk's stripe itself, and must have let go of it again by the
    // time it returns.
    EXPECT_FALSE(entityStripe.IsHeldByCurrentThread());

    LOCK lock(saved->GetMutex());
    NPC_t::RemoveFromWorld(saved, lock, true);
    EXPECT_FALSE(lock.IsHeld()) << "the caller's lock is given up for the chunk stripe";
    EXPECT_TRUE(saved->IsRemovedFromWorld());
    EXPECT_FALSE(NPC_t::GetNPC(saved->ID));
}

// A player who leaves while the NPC fights it holds the terrain whose chunk holds the NPC; the
// NPC's opponents, channels and hits in flight hold the player. The NPC leaving the world with
// its chunk (an unload, or the release at the server's stop) lets the player go.
TEST_F(NpcLifecycle_f, AnNpcLeavingWithItsChunkLetsGoOfThePlayerItFights) {
    SharedMutex entityStripe, blockStripe;
    TerrainRecords::ChunkContainer_t chunk(entityStripe, blockStripe);
    SharedPointer<NPC_t> npc = NPC_t::CreateNPC(terrain, &chunk, Wolf());
    ASSERT_TRUE(npc);
    SharedPointer<Player_t> player = MakeWorldPlayer(31, {10, 20, 32});
    // A weak pointer does not keep the player alive, so it can show at the end whether the NPC
    // still did.
    const WeakPointer<Player_t> left(player);
    {
        MULTILOCK both(npc->GetMutex(), player->GetMutex());
        CharacterBase::InsertThreatEntry(*npc, player);
        // The player's own threat list refers back to the NPC. That direction is left in place,
        // because it does not hold the player.
        CharacterBase::InsertThreatEntry(*player, npc);
        npc->combatPartners.try_emplace(player.get(), WeakPointer<CharacterBase>(player));
        NpcChannel_t channel;
        channel.aim = player;
        npc->combat.Channels.push_back(channel);
        npc->combat.Channels2.push_back(channel);
        NpcPendingHit_t hit;
        hit.aim = player;
        npc->combat.PendingHits.push_back(hit);
    }
    {
        LOCK guard(npc->GetMutex());
        // Called under the NPC's lock. Opponents, partners, channels and pending hits must all be
        // emptied, since a single strong reference left in one of them would keep the player
        // alive.
        npc->DetachFromChunk();
        EXPECT_TRUE(npc->threat.empty());
        EXPECT_TRUE(npc->combatPartners.empty());
        EXPECT_TRUE(npc->combat.Channels.empty() && npc->combat.Channels2.empty() && npc->combat.PendingHits.empty());
    }
    player = {};
    EXPECT_TRUE(left.Expired()) << "the player is freed once its session lets go of it";
    NPC_t::Unregister(*npc);
}

TEST(NpcCellClaims, OneNpcPerCellUnlessForcedAndReleasedByNpc) {
    TerrainRecords::PhaseChunkContainer_t copy;
    SharedPointer<NPC_t> a(new NPC_t(NpcInit_t{.id = 1})), b(new NPC_t(NpcInit_t{.id = 2}));
    const TerrainRecords::PhaseChunkContainer_t::CellClaimKey_t here{1, 2, 3}, there{4, 5, 6};
    EXPECT_TRUE(copy.ClaimCell(here, a, false));
    EXPECT_TRUE(copy.ClaimCell(here, a, false)) << "its own claim again";
    EXPECT_FALSE(copy.ClaimCell(here, b, false));
    // A forced claim does not push out the earlier claimant: both NPCs are listed for the cell
    // afterwards.
    EXPECT_TRUE(copy.ClaimCell(here, b, true));
    EXPECT_EQ(copy.GetCellClaimants(here), (std::vector<uint64_t>{1, 2}));
    // An NPC holds one cell at a time, so claiming a new one gives up the old one, while the other
    // claimant of that cell stays.
    EXPECT_TRUE(copy.ClaimCell(there, a, true)) << "a's earlier cell loses it";
    EXPECT_EQ(copy.GetCellClaimants(here), (std::vector<uint64_t>{2}));
    copy.ReleaseCellClaim(2);
    // Releasing a claim that no longer exists changes nothing, so callers may release twice.
    copy.ReleaseCellClaim(2);
    EXPECT_TRUE(copy.GetCellClaimants(here).empty());
    EXPECT_EQ(copy.GetCellClaimants(there), (std::vector<uint64_t>{1}));
}

TEST_F(NpcLifecycle_f, SetAiSwitchesTheDefinitionAndMarksOnlyAChangeOfId) {
    SharedPointer<NPC_t> npc = NPC_t::CreateNPC(terrain, nullptr, Wolf(70));
    ASSERT_TRUE(npc);
    LOCK guard(npc->GetMutex());
    npc->views.Changed = 0;
    // With the pointer emptied, finding the definition again below proves that it is read even
    // when the id stays the same.
    npc->AI.Reset();
    NPC_t::SetAI(npc, 70, false);
    EXPECT_EQ(npc->views.Changed, 0) << "the same id is no change";
    EXPECT_EQ(npc->AI, AI_Base::GetAI(70)) << "but the definition is read again";
    // The last argument marks the AI as an override. A later call with false clears the mark
    // again, as the end of the test shows.
    NPC_t::SetAI(npc, 71, true);
    EXPECT_EQ(npc->views.Changed, 1);
    EXPECT_EQ(npc->AIID.Get(), 71u);
    EXPECT_EQ(npc->AI, AI_Base::GetAI(71));
    EXPECT_EQ(npc->overrides.AIOverridden, 1) << "a quest's AI is taken back on evade";
    NPC_t::SetAI(npc, 4040, false);
    EXPECT_EQ(npc->AI, AI_Base::GetAI(0)) << "an unknown id gives the default AI";
    EXPECT_EQ(npc->overrides.AIOverridden, 0);
    NPC_t::Unregister(*npc);
}

TEST(NpcAttitudeCodes, ClampKeepsFriendlyAndNeutralAndMakesTheRestHostile) {
    // Anything other than 0 and 1 becomes 2, negative codes included, so an unexpected code makes
    // an NPC hostile and never friendly.
    for (auto [code, clamped] : {std::pair{0, 0u}, {1, 1u}, {2, 2u}, {-1, 2u}, {7, 2u}})
        EXPECT_EQ(ClampAttitude(code), clamped) << code;
}
