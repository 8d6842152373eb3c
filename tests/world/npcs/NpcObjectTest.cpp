// The NPC object: level rule, group scaling, immunity, casts, interruption, taunt, followers and
// the small timers and flags other code reads.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Host.h"
#include "net/packets/CharacterInfoPackets.h"
#include "rules/Ability.h"
#include "rules/Buff.h"
#include "core/JobManager.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/Eventually.h"
#include "terrain/TerrainRecords.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/characters/TestCharacters.h"
#include "world/npcs/Npc.h"

namespace {

// Builds single NPCs from an NpcInit_t, sets their state directly and checks what their getters
// and small state changes make of it. MakePlayerFoe and AddFoe fill the threat list that group
// scaling and taunting read, and FixedInstanceScaling answers in place of the instances for
// encounter NPCs. Most tests need no running threads; the one on the quest registry starts the
// JobManager, because the clean-up of a released NPC runs as a job. The last test calls a static
// function and needs no NPC at all.
SharedPointer<NPC_t> MakeNpc(NpcInit_t init = {}) {
    // An id of 0 counts as not given, so tests that do not care about the id can leave it out.
    if (init.id == 0)
        init.id = 0x51;
    return SharedPointer<NPC_t>(new NPC_t(std::move(init)));
}

// Knows instance 9 alone, with a factor of 3. Any other id gets no value, which is how an instance
// that is gone looks to the NPC.
struct FixedInstanceScaling final : NpcInstanceHost {
    std::optional<double> GetEncounterScaling(uint64_t instanceId) override {
        // The type is spelled out because a plain 3.0 and std::nullopt have no common type for the
        // conditional operator.
        return instanceId == 9 ? std::optional<double>(3.0) : std::nullopt;
    }
    void NpcEvaded(uint64_t, uint64_t, uint64_t) override {}
    void NpcRemoved(uint64_t, uint64_t, uint64_t) override {}
    bool IsEncounterRunning(uint64_t) override { return false; }
    bool EngageEncounter(uint64_t, uint64_t) override { return false; }
    uint64_t GetEncounterCount(uint64_t) override { return 0; }
};

// A character on the NPC's threat list and among its combat partners.
// As entering combat leaves it: the opponent's handle in its threat entry, no partner handle.
void AddFoe(NPC_t& npc, const SharedPointer<TestCharacter>& foe, int64_t threatAmount) {
    // The key is the character's address, so a second call for the same foe replaces its entry
    // instead of adding to it.
    npc.threat[foe.get()] = {threatAmount, foe, 0};
}

// Fills in the context by hand so that the NPC sees a player; group scaling counts only such foes.
SharedPointer<TestCharacter> MakePlayerFoe(uint64_t id) {
    SharedPointer<TestCharacter> foe = MakeCharacter(BUFFCAUSER_PLAYER, id);
    foe->context.kind = kContextPlayer;
    foe->context.isPlayer = 1;
    foe->context.character = foe.get();
    return foe;
}

} // namespace

TEST(NpcObject, LevelRuleClampsTheObserversLevel) {
    struct Case {
        uint8_t minLevel, maxLevel;
        int8_t offset;
        int observerLevel; // -1: no observer
        uint8_t want;
    };
    // With an observer, its level is clamped to the range; without one the maximum counts. The
    // offset can lead out of the valid levels: 20 - 40 = -20 becomes 1, and 255 + 20 = 275 becomes
    // 255 instead of wrapping round in 8 bits.
    const Case cases[] = {
        {10, 20, 0, -1, 20}, {10, 20, 0, 5, 10}, {10, 20, 0, 15, 15},
        {30, 10, 0, -1, 30},   // the minimum wins over a lower maximum
        {10, 20, -40, -1, 1},  // never below 1
        {250, 255, 20, -1, 255}, // never above 255
        {0, 0, 0, -1, 1},
    };
    for (const Case& c : cases) {
        SharedPointer<NPC_t> npc = MakeNpc({.minLevel = c.minLevel, .maxLevel = c.maxLevel});
        npc->spawn.LevelOffset = c.offset;
        SharedPointer<TestCharacter> observer = MakeCharacter(BUFFCAUSER_PLAYER, 1);
        // The marker -1 would turn into 255 as uint8_t, so it is raised to 0. In that case the
        // observer is not passed on anyway.
        observer->level = uint8_t(std::max(c.observerLevel, 0));
        const Entity* asker = c.observerLevel < 0 ? nullptr : observer.get();
        EXPECT_EQ(npc->GetLevel(asker), c.want) << int(c.minLevel) << "/" << int(c.maxLevel) << "/" << c.observerLevel;
        // These NPCs have no master, so their own level and the reported one agree.
        EXPECT_EQ(npc->GetOwnLevel(asker), c.want);
    }
}

TEST(NpcObject, GroupScalingCountsPlayersOrTakesTheInstancesFigure) {
    struct Case {
        int players;
        double want;
    };
    // Players two to five add 0.85 each and every further one adds 1: five give 1 + 4 * 0.85 =
    // 4.4, six give 5.4. An empty list counts like a single player.
    for (const Case& c : {Case{0, 1.0}, {1, 1.0}, {2, 1.85}, {3, 2.7}, {5, 4.4}, {6, 5.4}, {7, 6.4}}) {
        SharedPointer<NPC_t> npc = MakeNpc();
        // Keeps the foes alive for as long as the threat list refers to them by address.
        std::vector<SharedPointer<TestCharacter>> foes;
        for (int i = 0; i < c.players; ++i) {
            foes.push_back(MakePlayerFoe(100 + i));
            AddFoe(*npc, foes.back(), 10);
        }
        // An NPC on the list does not count.
        SharedPointer<TestCharacter> npcFoe = MakeCharacter(BUFFCAUSER_NPC, 99);
        // With two players the list now has three entries, yet the factor has to remain 1.85.
        AddFoe(*npc, npcFoe, 10);
        EXPECT_NEAR(npc->GetGroupScalingFactor(), c.want, 1e-12) << c.players;
        // The argument decides whether group scaling enters the multiplier; with false it stays at
        // 1 for any number of players.
        EXPECT_NEAR(npc->GetDamageMultiplier(true), c.want, 1e-12);
        EXPECT_EQ(npc->GetDamageMultiplier(false), 1.0);
    }

    FixedInstanceScaling instances;
    // The host stays installed until the end of the scope. instances is declared first, so it is
    // still there when the installation is undone.
    ScopedHost<NpcInstanceHost> installed(instances);
    SharedPointer<NPC_t> encounterNpc = MakeNpc({.flags = NPC_t::FlagBits::encounter | NPC_t::FlagBits::weak,
                                                 .terrainInstanceId = 9});
    // The threat list is empty, so counting players would give 1; the 3 can only come from the
    // instance.
    EXPECT_EQ(encounterNpc->GetGroupScalingFactor(), 3.0);
    EXPECT_EQ(encounterNpc->GetDamageMultiplier(true), 1.5); // weak NPCs deal half
    // Without the encounter bit, or in an instance that is gone, the players count.
    EXPECT_EQ(MakeNpc({.terrainInstanceId = 9})->GetGroupScalingFactor(), 1.0);
    EXPECT_EQ(MakeNpc({.flags = NPC_t::FlagBits::encounter, .terrainInstanceId = 8})->GetGroupScalingFactor(), 1.0);
}

TEST(NpcObject, CrowdControlImmunityCoversEveryEffectTheBuffCarries) {
    struct Case {
        std::vector<std::string> keys;
        uint32_t immunity;
        bool allowImmunity;
        bool want;
    };
    // The mask has to cover each crowd control effect of the buff. Stun and Fear need 1 and 4
    // together, so with 1 alone the Fear part still gets through and the buff is not refused. Root
    // falls under 1 and Silence under 2.
    const Case cases[] = {
        {{"Stun", "Fear"}, 1 | 4, true, true},
        {{"Stun", "Fear"}, 1, true, false},
        {{"Root"}, 1, true, true},
        {{"Root"}, 8, true, false}, // the movement bit plays no part
        {{"Silence"}, 2, true, true},
        {{"Silence"}, 1 | 4 | 8, true, false},
        {{"Speed"}, 15, true, false}, // no crowd control at all
        {{"Stun"}, 1, false, false},  // not subject to immunity
    };
    for (const Case& c : cases) {
        // The immunity mask is read from the AI, so the NPC needs one here.
        SharedPointer<AI_Base> ai(new AI_Base);
        ai->immunity = c.immunity;
        SharedPointer<NPC_t> npc = MakeNpc();
        npc->AI = ai;
        SharedPointer<Buff> buff = MakeDefinition(7);
        buff->allowImmunity = c.allowImmunity;
        for (const std::string& key : c.keys)
            buff->modifiers[key] = BuffModifier_t{};
        EXPECT_EQ(npc->IsImmuneToBuff(*buff), c.want) << ::testing::PrintToString(c.keys) << " " << c.immunity;
    }
}

TEST(NpcObject, CastProgressOfTheRunningCastAndOfChannels) {
    // An NPC that casts nothing answers with ability 0 and a progress of NaN, which has to be
    // tested with isnan because NaN equals nothing, not even itself.
    SharedPointer<NPC_t> npc = MakeNpc();
    NpcCastProgress_t none = npc->GetCastProgress(5, false);
    EXPECT_EQ(none.abilityId, 0u);
    EXPECT_EQ(none.kind, 0u);
    EXPECT_TRUE(std::isnan(none.progress));

    SharedPointer<Ability> ability(new Ability);
    ability->id = 5;
    npc->combat.CastAbility = ability;
    npc->combat.CastAbilityID = 5;
    npc->combat.CastTime = 2000;
    npc->combat.CastRemaining = 500;
    NpcCastProgress_t cast = npc->GetCastProgress(5, false);
    EXPECT_EQ(cast.abilityId, 5u);
    EXPECT_EQ(cast.kind, 0u);
    EXPECT_EQ(cast.remainingMs, 500);
    // 500 of 2000 are left, so (2000 - 500) / 2000 = 0.75 is done.
    EXPECT_DOUBLE_EQ(cast.progress, 0.75);
    // The running cast is reported only for its own id and with the flag off.
    EXPECT_FALSE(npc->GetCastProgress(5, true).IsSet());
    EXPECT_FALSE(npc->GetCastProgress(6, false).IsSet());

    // Two channels of ability 6: the larger time left and the smaller done part.
    npc->combat.CastAbility.Reset();
    // Four ticks of 1000 make 4000 in all. Time left is the current tick plus the full ones after
    // it: 1000 + 3 * 1000 here, 500 + 1 * 1000 in the next channel. The shared ability object has
    // id 5, but the lookup goes by the 6 stored in the channel.
    npc->combat.Channels.push_back({ability, 6, 1000, 4, 4, 1000, 0, 1, 1.0, 0, {}, 0, {}, {}, {}, {}, 0}); // nothing done yet: 4000 left
    npc->combat.Channels.push_back({ability, 6, 1000, 4, 2, 500, 0, 2, 1.0, 0, {}, 0, {}, {}, {}, {}, 0});  // 1500 of 4000 left
    NpcCastProgress_t channel = npc->GetCastProgress(6, false);
    // A channel reports kind 4 where a cast reports 0.
    EXPECT_EQ(channel.kind, 4u);
    EXPECT_EQ(channel.remainingMs, 4000);
    EXPECT_DOUBLE_EQ(channel.progress, 0.0);
    // With no cast running, the current cast is taken from the channels, and these alone also make
    // IsCasting true.
    NpcCastProgress_t current = npc->GetCurrentCast();
    EXPECT_EQ(current.abilityId, 6u);
    EXPECT_EQ(current.remainingMs, 4000);
    EXPECT_TRUE(npc->combat.IsCasting());
}

TEST(NpcObject, InterruptionSetsAtLeastEightSecondsOfCooldown) {
    struct Case {
        bool interruptable;
        int32_t cooldownBefore;
        int32_t cooldownAfter;
        bool interrupted;
    };
    // The cooldown becomes the larger of its old value and 8000: 3000 is raised, 12000 stays. A
    // cast that cannot be interrupted gives no packet and keeps its cooldown, ability and target.
    for (const Case& c : {Case{true, 3000, 8000, true}, {true, 12000, 12000, true}, {false, 3000, 3000, false}}) {
        SharedPointer<NPC_t> npc = MakeNpc();
        SharedPointer<Ability> ability(new Ability);
        ability->id = 5;
        ability->name = "Bolt";
        ability->interruptable = c.interruptable;
        npc->combat.CastAbility = ability;
        npc->combat.CastAbilityID = 5;
        npc->combat.CastTargetID = 77;
        npc->combat.AbilityCooldowns[5] = c.cooldownBefore;
        // InterruptCast is called with the NPC's mutex held, and the lock lasts through the checks
        // of the fields it changed.
        LOCK lock(npc->GetMutex());
        SharedPointer<NetworkPacket> packet = npc->InterruptCast(npc, TIME::Now());
        EXPECT_EQ(bool(packet), c.interrupted);
        EXPECT_EQ(npc->combat.AbilityCooldowns[5], c.cooldownAfter);
        EXPECT_EQ(bool(npc->combat.CastAbility), !c.interrupted);
        EXPECT_EQ(npc->combat.CastTargetID, c.interrupted ? 0u : 77u);
        if (packet) {
            auto* event = static_cast<NetworkPacketCharacterEvent*>(packet.get());
            EXPECT_EQ(event->eventCode, 8);
            // The event names the interrupted NPC, not the 77 it was casting at.
            EXPECT_EQ(event->value, npc->ID);
        }
    }
}

TEST(NpcObject, TauntRaisesTheAttackerAboveTheTopOfTheList) {
    SharedPointer<NPC_t> npc = MakeNpc({.flags = 2 | NPC_t::FlagBits::attackable});
    SharedPointer<TestCharacter> top = MakePlayerFoe(10), attacker = MakePlayerFoe(11);
    AddFoe(*npc, top, 1000);
    AddFoe(*npc, attacker, 200);
    npc->Taunt(attacker);
    // The new threat is set from the top of the list, 5 percent above its 1000; the attacker's own
    // 200 is not added.
    EXPECT_EQ(npc->threat[attacker.get()].threat, 1050);
    EXPECT_EQ(npc->combat.TargetID, 11u);
    // The current target's threat reads -1, whatever it holds.
    EXPECT_EQ(npc->GetThreat(*attacker), -1);
    EXPECT_EQ(npc->GetThreat(*top), 1000);
    EXPECT_EQ(npc->GetCombatTarget().get(), attacker.get());

    SharedPointer<NPC_t> other = MakeNpc({.flags = 2 | NPC_t::FlagBits::attackable});
    AddFoe(*other, top, 1000);
    other->Taunt(top);
    // A taunter who already leads the list still gains, from 1000 to 1100.
    EXPECT_EQ(other->threat[top.get()].threat, 1100);

    // A friendly NPC is not taunted.
    SharedPointer<NPC_t> friendly = MakeNpc({.flags = 0});
    friendly->Taunt(attacker);
    // Not even an empty entry may be left behind for the attacker.
    EXPECT_TRUE(friendly->threat.empty());
    EXPECT_EQ(friendly->combat.TargetID, 0u);
}

TEST(NpcObject, AFollowerAnswersThroughItsMasterButKeepsItsOwnIdentity) {
    SharedPointer<TestCharacter> master = MakeCharacter(BUFFCAUSER_PLAYER, 500);
    master->level = 33;
    master->context.kind = kContextPlayer;
    master->context.factionId = 4;
    // Level range 1 to 2 and phase 3 differ from the master's on purpose: an answer from the
    // follower's own data would show at once.
    SharedPointer<NPC_t> follower = MakeNpc({.id = 0x77, .master = master, .speciesId = 12, .phases = {3},
                                             .healthFraction = 0.5, .position = {1, 2, 3}, .minLevel = 1,
                                             .maxLevel = 2});
    EXPECT_EQ(follower->GetLevel(nullptr), 33);
    // Compares addresses: follower and master share one mutex, so locking either locks both.
    EXPECT_EQ(&follower->GetMutex(), &master->GetMutex());
    EXPECT_EQ(&follower->GetPhases(), &master->GetPhases());
    EXPECT_EQ(follower->GetCharacterContext().factionId, 4u);
    EXPECT_EQ(follower->GetGroupScalingFactor(), 1.0);
    EXPECT_EQ(follower->GetControllingEntity(), master.get());
    EXPECT_EQ(follower->GetID(), 0x77u);
    EXPECT_EQ(follower->GetSpeciesID(), 12u);
    EXPECT_EQ(follower->GetPosition(), (VECTOR3<double>{1, 2, 3}));
    EXPECT_EQ(follower->GetHealthFraction(), 0.5);

    // An NPC without master is its own lock (by the low seven bits of its id) and controller.
    SharedPointer<NPC_t> alone = MakeNpc({.id = 5});
    // Ids 5 and 133 have the same low seven bits, so two unrelated NPCs share a mutex and holding
    // one's lock also keeps others out of the other.
    EXPECT_EQ(&alone->GetMutex(), &MakeNpc({.id = 5 + 128})->GetMutex());
    EXPECT_EQ(alone->GetControllingEntity(), alone.get());
    EXPECT_TRUE(alone->IsInAllPhases()); // no phase given: every phase
}

TEST(NpcObject, TimersFlagsAndTheStateOfAFreshNpc) {
    SharedPointer<NPC_t> npc = MakeNpc({.flags = NPC_t::FlagBits::transient | NPC_t::FlagBits::nameShown | 0x40001});
    EXPECT_EQ(npc->Flags, NPC_t::FlagBits::nameShown | 0x40001); // the transient bit goes at construction
    // The name flag remains in Flags but is left out of the visible set.
    EXPECT_EQ(npc->VisibleFlags, 0x40001u);
    EXPECT_EQ(npc->movement.MovementState.facing.y, 0.0f);

    npc->HealthFraction = std::nan("");
    // Comparisons with NaN are false, so an NPC without a usable health value does not count as
    // dead.
    EXPECT_FALSE(npc->IsDead());
    npc->HealthFraction = 0.0;
    EXPECT_TRUE(npc->IsDead());

    // A temporary NPC's removal is always final.
    SharedPointer<NPC_t> temporary = MakeNpc({.id = ChunkNpc::kTemporaryIdBit | 3});
    // The request for a removal that is not final is overruled by the temporary bit in the id; the
    // ordinary NPC below accepts it.
    temporary->SetDespawnPermanent(false);
    EXPECT_EQ(temporary->life.DespawnPermanent, 1);
    npc->SetDespawnPermanent(false);
    EXPECT_EQ(npc->life.DespawnPermanent, 0);

    struct Delay {
        uint32_t players, want;
    };
    // Each player takes 384 off the 9600, down to a floor of 2400. 18 players give 9600 - 6912 =
    // 2688; 19 would give 2304 and are held at 2400.
    for (const Delay& d : {Delay{0, 9600}, {1, 9216}, {18, 2688}, {19, 2400}, {40, 2400}})
        EXPECT_EQ(npc->life.GetRespawnDelay(d.players), d.want) << d.players;

    npc->life.TickCounter.reset();
    npc->life.AdvanceTickCounter(5, 3);
    EXPECT_EQ(npc->life.GetTickCounter(), 8);
    // The counter stands at 8, so this sum would exceed int32_t. It has to stop at the maximum, as
    // signed overflow is undefined.
    npc->life.AdvanceTickCounter(0, INT32_MAX);
    EXPECT_EQ(npc->life.GetTickCounter(), INT32_MAX);
    npc->life.Lifetime = 10;
    EXPECT_TRUE(npc->life.IsLifetimeOver());
    // A negative counter is read as 0.
    npc->life.TickCounter = -4;
    EXPECT_EQ(npc->life.GetTickCounter(), 0);

    // Facing: a timed override wins while its time runs.
    npc->SetRotation({0, 1.5, 0});
    // The override does not replace the 1.5 set before, which shows again as soon as the time is
    // used up.
    npc->SetRotation({0, 2.5, 0}, 300);
    EXPECT_EQ(npc->GetRotation().y, 2.5);
    npc->movement.FacingOverrideTime = 0;
    EXPECT_EQ(npc->GetRotation().y, 1.5);

    npc->movement.MovementState.velocity.y = 1.0f;
    // x 3 and z 4 give a horizontal speed of 5. The vertical step of 4, less the velocity of 1,
    // leaves 3 to travel, and the velocity itself is not touched.
    npc->SetMovementDelta({3, 4, 4});
    EXPECT_EQ(npc->movement.MovementState.horizontalSpeed, 5.0f);
    EXPECT_EQ(npc->movement.VerticalTravel, 3.0f);
    EXPECT_EQ(npc->movement.MovementState.velocity.y, 1.0f);

    EXPECT_EQ(npc->GetCooldown(1, 0, TIME::Now()), 0u);
    // The result is unsigned, so a global cooldown below zero must be cut to 0 or it would read as
    // a huge wait.
    npc->combat.GlobalCooldown = -20;
    EXPECT_EQ(npc->GetCooldown(1, 0, TIME::Now()), 0u);
    // The cooldown belongs to the pair 9 and 1; asking for 9 with 2 finds none.
    EXPECT_TRUE(npc->SetCooldown(npc, 9, 1, TIME::Now(), 1500, 0));
    EXPECT_EQ(npc->GetCooldown(9, 1, TIME::Now()), 1500u);
    EXPECT_EQ(npc->GetCooldown(9, 2, TIME::Now()), 0u);
}

TEST(NpcObject, PerPlayerTargetsFollowTheLastRecordOfEachPlayer) {
    SharedPointer<Terrain> terrain = MakeFlatTerrain(false);
    SharedPointer<TestCharacter> player = MakePlayerFoe(20), stranger = MakePlayerFoe(21);
    EXPECT_FALSE(MakeNpc()->IsValidTarget()); // no terrain
    EXPECT_TRUE(MakeNpc({.terrain = terrain})->IsValidTarget());

    // With this flag the NPC is nobody's target until a player's records make it one.
    SharedPointer<NPC_t> npc = MakeNpc({.terrain = terrain, .flags = NPC_t::FlagBits::perPlayerTarget});
    EXPECT_FALSE(npc->IsValidTarget());
    EXPECT_FALSE(npc->IsValidTargetFor(player.get()));
    {
        LOCK states(npc->PlayerStates->mutex);
        // The last record decides: the first has 0 in its second field, the last has 1, and the
        // player gets a target.
        npc->PlayerStates->entries[player.get()] = {{ATTITUDE_HOSTILE, 0, 0, 1}, {ATTITUDE_HOSTILE, 1, 0, 1}};
        npc->PlayerStates->entries[stranger.get()] = {{ATTITUDE_HOSTILE, 1, 0, 0}}; // no interaction record
    }
    // One player with a valid record is enough for the general question, while the stranger is
    // still refused below.
    EXPECT_TRUE(npc->IsValidTarget());
    EXPECT_TRUE(npc->IsValidTargetFor(player.get()));
    EXPECT_FALSE(npc->IsValidTargetFor(stranger.get()));
    EXPECT_FALSE(npc->IsValidTargetFor(nullptr));
    // The context hands the per-player records on once there are any.
    EXPECT_EQ(npc->GetCharacterContext().personalAttitudes.get(), npc->PlayerStates.get());

    // Dead, despawning, or healed up to where its AI ends combat: no target for anyone.
    SharedPointer<AI_Base> ai(new AI_Base);
    ai->healToEndCombatAt = 0.9;
    // 0.95 lies above the 0.9 at which the AI ends combat.
    SharedPointer<NPC_t> healed = MakeNpc({.terrain = terrain, .healthFraction = 0.95});
    healed->AI = ai;
    EXPECT_FALSE(healed->IsValidTarget());
    EXPECT_NE(healed->GetCharacterContext().flags & ContextFlags::noInteraction, 0u);
    SharedPointer<NPC_t> leaving = MakeNpc({.terrain = terrain});
    leaving->MarkDespawning();
    EXPECT_FALSE(leaving->IsValidTargetFor(player.get()));
}

TEST(NpcObject, LootIsForTaggersOnly) {
    SharedPointer<NPC_t> npc = MakeNpc();
    // Maps the taggers to their group, with all bits set for no group. Player 1 qualifies by a
    // personal item, 2 through group 40; 3 and 4 have only empty lists or zero rolls, and 5 has an
    // item but is missing here.
    npc->involvedPlayers = {{1, ~uint64_t(0)}, {2, 40}, {3, 41}, {4, ~uint64_t(0)}};
    npc->loot.PersonalLoot[1].emplace_back();
    npc->loot.PersonalLoot[5].emplace_back(); // not a tagger
    npc->loot.GroupLoot[40].push_back({});
    npc->loot.GroupLoot[41] = {};             // emptied
    npc->loot.LootTableRolls[4]["Gold"] = 0;  // nothing rolled
    npc->loot.LootTableRolls[3]["Gold"] = 0;
    struct Case {
        uint64_t character;
        bool want;
    };
    for (const Case& c : {Case{1, true}, {2, true}, {3, false}, {4, false}, {5, false}})
        EXPECT_EQ(npc->HasLootFor(c.character), c.want) << c.character;
    // A roll above zero is enough by itself: player 4 has neither a personal item nor a group.
    npc->loot.LootTableRolls[4]["Gold"] = 2;
    EXPECT_TRUE(npc->HasLootFor(4));
}

TEST(NpcObject, QuestObjectiveRegistryForgetsAnNpcAfterItIsGone) {
    CoreTestHosts hosts;
    // The clean-up at the end needs a running worker.
    ASSERT_TRUE(JobManager::Start(1));
    TerrainRecords::QuestInfo_t quests;
    // Only the objective with 0x04 is entered in the registry, so the visit below reports index 0
    // and not 1.
    quests[700][0].value = 0x04;
    quests[700][1].value = 0x01; // not entered
    SharedPointer<NPC_t> npc = MakeNpc({.id = 0x901, .questInfo = quests});
    NPC_t::RegisterQuestObjectives(npc);
    NPC_t::RegisterQuestObjectives(npc); // once only
    EXPECT_EQ(NPC_t::GetQuestObjectiveRegistryCount(700), 1u);
    std::vector<std::pair<uint16_t, uint64_t>> seen;
    NPC_t::ForEachQuestObjectiveNPC(700, [&](uint16_t index, NPC_t& visited) {
        // The visitor runs with the NPC's mutex already held.
        EXPECT_TRUE(visited.GetMutex().IsHeldByCurrentThread());
        seen.emplace_back(index, visited.ID);
    });
    EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, uint64_t>>{{0, 0x901}}));

    // Gives up the test's only handle. The entry can vanish only if the registry does not keep the
    // NPC alive itself.
    npc.Reset(); // its clean-up runs later, as a job
    // The job runs on another thread, so the count is polled instead of read once.
    EXPECT_TRUE(Eventually([] { return NPC_t::GetQuestObjectiveRegistryCount(700) == 0; }));
    JobManager::Stop();
}

TEST(NpcMovement, StepSpeedLimitBrakesLandsAndLooksAhead) {
    const VECTOR3<float> still{0, 0, 0}, east{1, 0, 0}, north{0, 0, 1};
    const VECTOR3<double> none{0, 0, 0}, nextEast{1, 0, 0};
    // Braking allows sqrt(2 * 8 * 1) = 4. A next segment straight ahead counts as half a unit
    // more, sqrt(2 * 8 * 1.5), about 4.9. At distance 0.01 the formula gives 0.4, which a next
    // segment raises to 1.25. Falling 5 at gravity 10 takes one second, so distance 1 needs speed
    // 1, and distance 6 would need 6 and is capped at 5.
    struct Case {
        const char* name;
        double acceleration, maxSpeed, distance, height;
        VECTOR3<float> last;
        VECTOR3<double> next;
        double limit;
    } cases[] = {
        {"no braking: the maximum", 0, 5, 3, 0, still, none, 5},
        {"a lower waypoint: land on it", 0, 5, 1, -5, still, none, 1},
        {"a lower waypoint farther than the fall carries", 0, 5, 6, -5, still, none, 5},
        {"braking", 8, 5, 1, 0, still, none, 4},
        {"a next segment ahead lengthens the way", 8, 5, 1, 0, east, nextEast, std::sqrt(3.0 / 8) * 8},
        {"a next segment aside does not", 8, 5, 1, 0, north, nextEast, 4},
        {"a next segment keeps a floor", 8, 5, 0.01, 0, north, nextEast, 1.25},
        {"no floor without one", 8, 5, 0.01, 0, north, none, 0.4},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(NPC_t::GetMovementSpeedLimit(c.acceleration, c.maxSpeed, c.distance, c.height, c.last, -10.0, c.next),
                    c.limit, 1e-9)
            << c.name;
}
