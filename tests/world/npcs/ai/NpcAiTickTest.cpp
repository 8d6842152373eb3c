// The NPC's think step: elapsed ticks, removal, conversations, countdowns, aggro build-up and
// decay, evading, corpses, respawn and death of old age, on a snapshot made by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>

#include "damage/AbilityDamageContext.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "world/npcs/NpcRespawnQuests.h"
#include "terrain/TerrainEffect.h"
#include "terrain/instances/NpcTickInstances.h"
#include "tests/world/characters/TestCharacters.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"
#include "tests/world/players/PlayerInWorld.h"
#include "game/combat/CharacterCombat.h"
#include "world/characters/CombatStateHost.h"
#include "world/npcs/ai/NpcLeader.h"
#include "world/players/Player.h"

namespace {

// An instance whose encounter answers what the test sets, and effects the test places.
struct FakeTickInstances final : NpcTickInstanceHost {
    // An index of kNone marks an NPC that is no encounter member: its quest ids are kept and no
    // state is returned. Any other index counts as one refresh and gets the state the test set, so
    // a test can tell which of the two ways a tick took.
    std::optional<NpcEncounterState_t> RefreshEncounterNpc(uint64_t, uint64_t encounterIndex, uint64_t,
                                                           const std::vector<uint64_t>& questIds) override {
        if (encounterIndex == NPC_t::kNone) {
            toldQuests = questIds;
            return std::nullopt;
        }
        ++refreshed;
        return encounter;
    }
    // Notes the effect before answering, so `asked` also holds those the NPC stands outside of.
    // The answer is yes for an effect listed in `inside`, and then only when asked with `overTick`
    // set.
    bool IsInArea(const Terrain&, const TerrainEffect& effect, const VECTOR3<double>&, const VECTOR3<double>&, TIME,
                  bool overTick) override {
        asked.push_back(&effect);
        return overTick && inside.count(&effect);
    }
    void ActOn(Terrain&, TerrainEffect& effect, const SharedPointer<Entity>& target, TIME, Lockable& held) override {
        EXPECT_TRUE(held.IsHeld()) << "the effect is handed the NPC's lock held";
        actedOn.emplace_back(&effect, target.get());
    }

    // What each encounter member is told next; the test sets it before a tick. Left empty, the NPC
    // hears of no state.
    std::optional<NpcEncounterState_t> encounter;
    int refreshed = 0;
    std::vector<uint64_t> toldQuests;
    // Effects are told apart by address here and in the two lists below, so the test must keep
    // them alive while it compares.
    std::set<const TerrainEffect*> inside;
    std::vector<const TerrainEffect*> asked;
    std::vector<std::pair<const TerrainEffect*, const Entity*>> actedOn;
};

// Quests whose single-kill objectives and player needs the test sets.
struct FakeQuests final : NpcKillObjectiveHost, NpcQuestNeedHost {
    // Quest and objective index together make the key, so the same objective number in another
    // quest does not match.
    bool IsSingleKillObjective(uint64_t quest, uint16_t objective) override {
        return singleKill.count({quest, objective}) != 0;
    }
    bool NeedsObjective(Player_t& player, uint64_t quest, uint16_t objective) override {
        return needed.count({player.characterId, quest, objective}) != 0;
    }
    bool HasActiveQuest(Player_t& player, uint64_t quest) override {
        return active.count({player.characterId, quest}) != 0;
    }
    // Three separate sets, so that a case can grant one condition and withhold the others.
    // `needed` and `active` start with the player's character id, so one player's need says
    // nothing about another's.
    std::set<std::pair<uint64_t, uint16_t>> singleKill;
    std::set<std::tuple<uint64_t, uint64_t, uint16_t>> needed;
    std::set<std::pair<uint64_t, uint64_t>> active;
};

// The first tick counts as 1 although its number is 100. After that the difference to the last
// tick is added: 110 - 100 = 10 makes 11, one more makes 12. The last case jumps by 0x300000 but
// adds just 0x100000, the bound on a single step.
TEST_F(NpcAiTick_f, ElapsedTicksCountFromTheLastTickWithinABound) {
    npc->Flags |= NPC_t::FlagBits::limitedLifetime;
    // The largest lifetime an int32_t holds, so that the big jump in the last case cannot bring
    // the NPC to its death of old age and disturb the counter.
    npc->life.Lifetime = 0x7FFFFFFF;
    struct Case {
        uint64_t tick;
        int32_t counter;
    } cases[] = {{100, 1}, {110, 11}, {111, 12}, {111 + 0x300000, 12 + 0x100000}};
    for (const Case& c : cases) {
        Tick(npc, c.tick);
        EXPECT_EQ(npc->life.GetTickCounter(), c.counter) << c.tick;
        // LastTickTime takes the full tick number even where the counted step was cut to the
        // bound, so the part cut off is not made up for on later ticks.
        EXPECT_EQ(npc->life.LastTickTime, c.tick);
    }
}

// Each case builds a fresh NPC, brings it into one state and runs one tick. Removal must show in
// two places, the registry and the chunk's own list, and an NPC that stays must still be in both.
TEST_F(NpcAiTick_f, RemovalConditionsTakeTheNpcOutOfItsChunkAndTheRegistry) {
    SharedPointer<Player_t> master = Player(40, {10, 0, 10});
    // Instance 3 has a running encounter and no other does. The last two cases differ in nothing
    // but the instance id, 3 against 4, so it is the running encounter that keeps an expired
    // temporary corpse in place.
    struct RunningEncounters final : NpcInstanceHost {
        std::optional<double> GetEncounterScaling(uint64_t) override { return std::nullopt; }
        void NpcEvaded(uint64_t, uint64_t, uint64_t) override {}
        void NpcRemoved(uint64_t, uint64_t, uint64_t) override {}
        bool IsEncounterRunning(uint64_t instance) override { return instance == 3; }
        bool EngageEncounter(uint64_t, uint64_t) override { return false; }
        uint64_t GetEncounterCount(uint64_t) override { return 0; }
    } encounters;
    ScopedHost<NpcInstanceHost> encounterHost{encounters};
    struct Case {
        const char* name;
        std::function<void(NPC_t&)> arrange;
        bool temporary;
        bool removed;
    } cases[] = {
        {"permanent removal asked", [](NPC_t& n) { n.life.DespawnPermanent = 1; }, false, true},
        {"temporary corpse, lifetime over", [](NPC_t& n) { n.HealthFraction = 0; n.life.Lifetime = 0; }, true, true},
        {"temporary attackable corpse", [](NPC_t& n) { n.HealthFraction = 0; n.Flags |= NPC_t::FlagBits::attackable; }, true, true},
        {"temporary corpse, lifetime left", [](NPC_t& n) { n.HealthFraction = 0; }, true, false},
        {"saved corpse", [](NPC_t& n) { n.HealthFraction = 0; n.life.Lifetime = 0; }, false, false},
        {"master elsewhere", [&](NPC_t& n) { n.Master = SharedPointer<Character_t>(master); master->positionRecord->terrain = {}; }, true, true},
        {"master out of combat when it must fight",
         [&](NPC_t& n) { n.Master = SharedPointer<Character_t>(master); n.spawn.MasterFlags = NPC_t::MasterFlagBits::removeOutOfCombat; },
         true, true},
        {"master dead when it must live",
         [&](NPC_t& n) {
             n.Master = SharedPointer<Character_t>(master);
             n.spawn.MasterFlags = NPC_t::MasterFlagBits::removeWithMaster;
             // The loop below calls this with the NPC's lock held, so the master's lock is taken
             // second. It covers the write to the master's health.
             LOCK lock(master->GetMutex());
             master->vitals->health = 0;
         },
         true, true},
        {"master alive and here", [&](NPC_t& n) { n.Master = SharedPointer<Character_t>(master); }, true, false},
        {"master busy with an object",
         [&](NPC_t& n) { n.Master = SharedPointer<Character_t>(master); master->positionRecord->interactionObjectId = 5; },
         true, true},
        {"lifetime of a follower over", [&](NPC_t& n) { n.Master = SharedPointer<Character_t>(master); n.life.Lifetime = 0; },
         true, true},
        {"temporary corpse, its instance's encounter running",
         [](NPC_t& n) { n.HealthFraction = 0; n.life.Lifetime = 0; n.TerrainInstanceID = 3; }, true, false},
        {"temporary corpse, another instance's encounter running",
         [](NPC_t& n) { n.HealthFraction = 0; n.life.Lifetime = 0; n.TerrainInstanceID = 4; }, true, true},
    };
    uint64_t id = 0x6200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One master serves all cases, and some of them take away its terrain, its health or its
        // free hands. All three are put back before each case, or a later one would be removed for
        // an earlier one's reason.
        master->positionRecord->terrain = terrain;
        master->positionRecord->interactionObjectId = NPC_t::kNone;
        {
            LOCK lock(master->GetMutex());
            master->vitals->health = 100;
        }
        // Ids count up from 0x6201, so no case meets the id of an NPC that an earlier case left in
        // the registry.
        SharedPointer<NPC_t> n = Make(++id, c.temporary);
        {
            LOCK lock(n->GetMutex());
            c.arrange(*n);
        }
        // The block above has ended, so the NPC's lock is free again when the tick starts.
        Tick(n, 1);
        EXPECT_EQ(!NPC_t::GetNPC(n->ID), c.removed);
        SHAREDLOCK guard(chunk.GetEntityMutex());
        EXPECT_EQ(chunk.npcs.count(n->ID) == 0, c.removed);
        // `made` holds the NPC until TearDown, so its link to the master is cut here instead of
        // lasting through the remaining cases.
        n->Master = {};
    }
}

// Combat between characters as the stand-in keeps it, with every call recorded: who entered
// combat with whom, and the delayed hits that reached the damage core.
struct RecordingCombat final : CombatStateHost {
    // Records the pair in the order given, so a test can check who started the fight, and then
    // passes the call on so that the combat really exists for the code that ends it.
    void EnterCombatWith(const SharedPointer<CharacterBase>& a, const SharedPointer<CharacterBase>& b) override {
        entered.emplace_back(a.get(), b.get());
        state.EnterCombatWith(a, b);
    }
    // Called from a job on another thread, so the values go through the promise and not a plain
    // field. A promise can be set once: a second hit reaching the same recorder would throw.
    void ApplyDelayedHit(const DelayedHit_t& hit) override {
        applied.set_value({hit.source.get(), hit.aim.get(), hit.damageIndex, hit.hits ? hit.hits->size() : 0,
                           hit.terrain.get()});
    }
    // Plain addresses and counts, enough to compare with what the test queued; they keep nothing
    // alive.
    struct Applied_t {
        const CharacterBase* source;
        const CharacterBase* aim;
        uint16_t damageIndex;
        size_t hits;
        const Terrain* terrain;
    };
    CharacterCombat state;
    std::vector<std::pair<const CharacterBase*, const CharacterBase*>> entered;
    std::promise<Applied_t> applied;
    // Declared last, so it is built after the members its calls write to and destroyed before
    // them.
    ScopedHost<CombatStateHost> host{*this};
};

// How many times `player` heard that its last combat relation ended.
size_t LeftCombatEvents(Player_t& player) {
    size_t n = 0;
    for (const auto& queue : InventoryTest::TakeSent(player))
        for (const NetworkPacketEventSend* event : SentOf<NetworkPacketEventSend>(queue))
            n += event->eventId == NetworkPacketEventSend::kLeaveCombat;
    return n;
}

// One tick takes 50 ms off each countdown. The global cooldown goes 30, -20, 0: it may pass zero
// once, keeping the overshoot, and is then set to 0. The others stop at 0, as the cast does with
// 40 - 50.
TEST_F(NpcAiTick_f, CountdownsRunDownAndTheGlobalCooldownDipsBelowZeroOnce) {
    npc->combat.GlobalCooldown = 30;
    npc->combat.AbilityCooldowns[7] = 70;
    npc->combat.CastRemaining = 40;
    npc->combat.PendingHits.resize(2);
    npc->combat.PendingHits[0].delayMs = 120;
    npc->combat.PendingHits[1].delayMs = 30;
    Tick(npc, 1);
    EXPECT_EQ(npc->combat.GlobalCooldown, -20);
    EXPECT_EQ(npc->combat.AbilityCooldowns[7], 20);
    EXPECT_EQ(npc->combat.CastRemaining, 0);
    EXPECT_EQ(npc->combat.PendingHits[0].delayMs, 70);
    // The second hit is read at its old index, so the test relies on a hit that has counted down
    // to 0 still lying in the list after this tick.
    EXPECT_EQ(npc->combat.PendingHits[1].delayMs, 0);
    Tick(npc, 2);
    EXPECT_EQ(npc->combat.GlobalCooldown, 0);
    EXPECT_EQ(npc->combat.AbilityCooldowns[7], 0);
    EXPECT_EQ(npc->combat.PendingHits[0].delayMs, 20);
    EXPECT_EQ(npc->life.AITickCount, 2u);
}

TEST_F(NpcAiTick_f, ConversationPartnersWhoWalkOffOrLeaveAreLetGo) {
    // The NPC stands at z = 10, so the two are 29.9 and 30.1 away, just inside and just outside
    // the 30 units at which a conversation ends.
    SharedPointer<Player_t> near = Player(1, {10, 0, 39.9});
    SharedPointer<Player_t> far = Player(2, {10, 0, 40.1});
    SharedPointer<Player_t> other = Player(3, {10, 0, 12});
    for (const SharedPointer<Player_t>& p : {near, far, other}) {
        npc->conversation.ConversationPartners[p->characterId] = p;
        p->npcPartnerId = npc->ID;
    }
    // Set after the loop, which had pointed every player at this NPC. This player is near enough
    // to stay, so its changed partner is the sole reason to drop it, and the new partner id must
    // not be overwritten.
    other->npcPartnerId = 0x9999; // turned to another NPC meanwhile: kept talking to it
    Tick(npc, 1, {near, far, other});
    EXPECT_EQ(npc->conversation.ConversationPartners.count(1), 1u);
    EXPECT_EQ(npc->conversation.ConversationPartners.count(2), 0u);
    EXPECT_EQ(far->npcPartnerId, NPC_t::kNone);
    EXPECT_EQ(npc->conversation.ConversationPartners.count(3), 0u);
    EXPECT_EQ(other->npcPartnerId, 0x9999u);
    EXPECT_EQ(npc->movement.MoveVector, (VECTOR3<double>{0, 0, 0})) << "an NPC in a conversation stands still";
    // The speed starts as a float: 0.8f widened to double is not equal to the double 0.8, so the
    // expected value has to be widened the same way for an exact comparison.
    EXPECT_EQ(npc->movement.MoveSpeed, double(0.8f));

    // `near` has not moved, but the snapshot of this tick lists no players. Presence is judged by
    // the snapshot, not by the player's own position.
    Tick(npc, 2); // no player left in the chunk: nobody is kept
    EXPECT_TRUE(npc->conversation.ConversationPartners.empty());
    EXPECT_EQ(near->npcPartnerId, NPC_t::kNone);
}

// The relation is set on both sides, threat and partner on the NPC and a partner entry on the
// player, because the evade has to clear both. The countdown of 300 ticks at 50 ms each is 15
// seconds.
TEST_F(NpcAiTick_f, AnNpcThatFoughtEvadesToItsDefaultHealth) {
    SharedPointer<Player_t> foe = Player(1, {12, 0, 10});
    npc->HealthFraction = 0.4;
    npc->threat[foe.get()].threat = 5;
    npc->combatPartners[foe.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(foe));
    foe->combatPartners[npc.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(npc));
    Tick(npc, 1, {foe});
    EXPECT_EQ(npc->HealthFraction, 1.0);
    EXPECT_TRUE(npc->threat.empty());
    EXPECT_TRUE(foe->combatPartners.empty());
    EXPECT_EQ(npc->combat.WasInCombat, 0);
    EXPECT_EQ(npc->life.Countdown, 300);
}

// Covers the two ways to be tied to an NPC. `foe` is an opponent, with threat on both sides.
// `friend_` is in the NPC's threat table and among its partners as well, so going through both
// lists could tell it twice that combat ended.
TEST_F(NpcAiTick_f, TheCombatPassEndsCombatWithEachOpponentAndPartnerOnce) {
    SharedPointer<Player_t> foe = Player(1, {12, 0, 10}), friend_ = Player(2, {14, 0, 10});
    npc->HealthFraction = 0.4;
    npc->threat[foe.get()] = {5, SharedPointer<CharacterBase>(foe)};
    npc->threat[friend_.get()] = {0, SharedPointer<CharacterBase>(friend_)};
    npc->combatPartners[friend_.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(friend_));
    foe->threat[npc.get()] = {0, SharedPointer<CharacterBase>(npc)};
    friend_->combatPartners[npc.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(npc));
    Tick(npc, 1, {foe, friend_});
    EXPECT_TRUE(npc->threat.empty());
    EXPECT_TRUE(npc->combatPartners.empty());
    for (const SharedPointer<Player_t>& p : {foe, friend_}) {
        LOCK lock(p->GetMutex());
        EXPECT_FALSE(p->IsInCombat()) << p->characterId << " ended on its side too";
        // Exactly one event each: none would leave the player's client in combat, two would mean
        // that `friend_` was handled once per list.
        EXPECT_EQ(LeftCombatEvents(*p), 1u) << p->characterId;
    }
    EXPECT_EQ(npc->life.Countdown, 300) << "combat dropped, it evades";
}

// Each tick re-checks the NPC's friendly partners before its combat pass: one that walked off
// is let go, and the NPC, no longer in combat, stays idle; one within reach keeps it fighting,
// so the combat pass ends that and the NPC evades.
TEST_F(NpcAiTick_f, PartnersOutOfReachAreLetGoBeforeTheCombatPass) {
    struct Case {
        double z;
        // 300 where the NPC was still in combat when the combat pass ran and so evaded, 0 where
        // the partner had already been let go. The partners stand 4 and 51 units away.
        int32_t countdown;
    } cases[] = {{14, 300}, {61, 0}};
    uint64_t tick = 0, id = 0;
    for (const Case& c : cases) {
        SharedPointer<Player_t> partner = Player(++id, {10, 0, c.z});
        // The first case ends in an evade, so its countdown and combat mark are cleared, or the
        // second case could show 300 left over from it.
        npc->life.Countdown = 0;
        npc->combat.WasInCombat = 0;
        npc->combatPartners[partner.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(partner));
        partner->combatPartners[npc.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(npc));
        Tick(npc, ++tick, {partner});
        EXPECT_TRUE(npc->combatPartners.empty()) << c.z;
        EXPECT_EQ(npc->life.Countdown, c.countdown) << c.z;
        LOCK lock(partner->GetMutex());
        // Both cases end with the partner out of combat on its own side too; they differ in which
        // step ended it, and the NPC's countdown tells that.
        EXPECT_FALSE(partner->IsInCombat()) << c.z;
    }
}

// Calls the hand-on step directly, without a tick, so no countdown runs: the hit at 0 is due and
// the one at 50 waits with its delay unchanged. The waiting hit was at index 0 and must still be
// the one left there.
TEST_F(NpcAiTick_f, DueHitsLeaveForAJobOfTheirOwnAndTheRestWait) {
    RecordingCombat combat;
    SharedPointer<Player_t> aim = Player(1, {12, 0, 10});
    std::future<RecordingCombat::Applied_t> applied = combat.applied.get_future();
    {
        LOCK lock(npc->GetMutex());
        npc->combat.PendingHits.resize(2);
        npc->combat.PendingHits[0].delayMs = 50;
        npc->combat.PendingHits[1].delayMs = 0;
        npc->combat.PendingHits[1].damageIndex = 3;
        npc->combat.PendingHits[1].aim = SharedPointer<CharacterBase>(aim);
        npc->combat.PendingHits[1].hits = std::make_shared<std::vector<AbilityDamage_DamageDesc_t>>(2);
        // Called with the NPC's lock held. The block ends right after, so the lock is free while
        // the test waits for the job.
        NpcAiTick::HandOnDuePendingHits(npc, TIME(5000));
        ASSERT_EQ(npc->combat.PendingHits.size(), 1u);
        EXPECT_EQ(npc->combat.PendingHits[0].delayMs, 50);
    }
    // The bound turns a lost job into a failure. Without this check, get() below would block for
    // good if the hit never arrived.
    ASSERT_EQ(applied.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const RecordingCombat::Applied_t hit = applied.get();
    EXPECT_EQ(hit.source, npc.get());
    EXPECT_EQ(hit.aim, aim.get());
    EXPECT_EQ(hit.damageIndex, 3u);
    EXPECT_EQ(hit.hits, 2u);
    EXPECT_EQ(hit.terrain, terrain.get());
}

// `foe` gives the NPC a fight to drop, while `viewer` is the one registered with the chunk to
// receive packets. Two rounds show that each evade sends its own packet and that the sequence
// number goes up, 0 and then 1.
TEST_F(NpcAiTick_f, AnEvadeIsAnnouncedToTheChunksPlayersAndPutsAnEncounterNpcHome) {
    SharedPointer<Player_t> foe = Player(1, {12, 0, 10});
    SharedPointer<Player_t> viewer = Player(2, {30, 0, 30});
    ShareNpcPhases(*viewer, *npc);
    NpcTickTerrain_t::AddViewer(chunk, viewer);
    npc->spawn.EncounterIndex = 4;
    npc->movement.SpawnRotation = {0, 1.5f, 0};
    struct Case {
        double health;
        uint64_t sequence;
    } cases[] = {{0.4, 0}, {0.7, 1}};
    for (const Case& c : cases) {
        // Moves the NPC away from its home at {10, 0, 10}, where the first round put it back, so
        // that each round proves a return.
        npc->Position = {14, 0, 12};
        npc->HealthFraction = c.health;
        npc->threat[foe.get()].threat = 5;
        npc->combatPartners[foe.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(foe));
        Tick(npc, c.sequence + 1, {foe, viewer});
        // The packets are taken out of the queue here, which is why the second round again expects
        // exactly one.
        const std::vector<SharedPointer<NetworkPacket>> sent = InventoryTest::TakeSent(*viewer)[2];
        ASSERT_EQ(sent.size(), 1u);
        auto* health = dynamic_cast<NetworkPacketDamage*>(sent[0].get());
        ASSERT_NE(health, nullptr);
        EXPECT_EQ(health->element.flags, 70u | 0x100u) << "kind 70, the health no corpse's: flag set";
        EXPECT_EQ(health->element.sourceId, npc->ID);
        EXPECT_EQ(health->element.health, 1.0);
        EXPECT_EQ(health->element.sequence, c.sequence);
        EXPECT_EQ(npc->Position, (VECTOR3<double>{10, 0, 10})) << "an encounter NPC goes home";
        // The facing comes from SpawnRotation set above, so going home restores the direction as
        // well as the place.
        EXPECT_EQ(npc->movement.MovementState.facing, (VECTOR3<float>{0, 1.5f, 0}));
        ASSERT_EQ(recorder.packets.size(), 1u) << "its position follows";
        EXPECT_EQ(recorder.packets[0].player, viewer.get());
        recorder.packets.clear();
    }
}

// With fixedRespawn the limit is the plain delay of 20, whatever the number of players. From
// counter 0 at tick 2, tick 11 gives 9, tick 12 reaches the lifetime of 10 and hides the corpse,
// tick 21 gives 19 and tick 22 respawns it.
TEST_F(NpcAiTick_f, CorpsesCountFromDeathVanishAtTheirLifetimeAndRespawnAtTheLimit) {
    npc->life.Lifetime = 10;
    npc->life.RespawnDelay = 20;
    npc->Flags |= NPC_t::FlagBits::fixedRespawn;
    SharedPointer<Player_t> viewer = Player(1, {100, 0, 100});
    {
        LOCK guard(chunk.GetEntityMutex());
        chunk.characterReceivers.emplace(WeakPointer<Player_t>(viewer).OwnerKey(), WeakPointer<Player_t>(viewer));
    }
    npc->HealthFraction = 0;
    // An empty counter stands for a corpse whose time has not begun. The first tick picks the
    // start: -6000 with loot, which at 50 ms a tick gives 300 more seconds, and then counts
    // itself.
    npc->life.TickCounter.reset();
    npc->loot.PersonalLoot[1].push_back(InventoryItem_t(100, {}, 0, 1, {}));
    Tick(npc, 1);
    EXPECT_EQ(*npc->life.TickCounter, -6000 + 1) << "a corpse with loot starts earlier";
    npc->loot.PersonalLoot.clear();
    Tick(npc, 2);
    EXPECT_EQ(*npc->life.TickCounter, 0) << "looted empty: counts from 0";
    for (uint64_t t = 3; t <= 11; ++t)
        Tick(npc, t);
    EXPECT_EQ(*npc->life.TickCounter, 9);
    EXPECT_TRUE(recorder.events.empty());
    Tick(npc, 12);
    ASSERT_EQ(recorder.events.size(), 1u) << "the corpse vanishes at its lifetime";
    EXPECT_EQ(recorder.events[0].code, 5);
    EXPECT_EQ(recorder.events[0].ids, std::vector<uint64_t>{npc->ID});
    for (uint64_t t = 13; t <= 21; ++t)
        Tick(npc, t);
    // Still a corpse after it vanished: between ticks 12 and 22 the NPC is hidden but not yet
    // alive.
    EXPECT_EQ(npc->HealthFraction, 0.0);
    Tick(npc, 22);
    EXPECT_EQ(npc->HealthFraction, 1.0) << "respawned at the limit";
    EXPECT_FALSE(npc->life.TickCounter.has_value());
    EXPECT_EQ(npc->life.Countdown, 300);
    LOCK guard(chunk.GetEntityMutex());
    chunk.characterReceivers.clear();
}

// The reach is 15.5 units from the NPC at z = 10. At 25.4 the player is 15.4 away and holds the
// respawn off; at 25.6 it is 15.6 away and the same counter lets the NPC live again.
TEST_F(NpcAiTick_f, APlayerCloseToADueCorpsePutsItsRespawnOff) {
    npc->life.Lifetime = 10;
    npc->life.RespawnDelay = 20;
    npc->HealthFraction = 0;
    npc->life.TickCounter = 3000; // past any scaled limit
    SharedPointer<Player_t> close = Player(1, {10, 0, 25.4}); // within 0.5 + 15
    Tick(npc, 1, {close});
    EXPECT_EQ(npc->HealthFraction, 0.0);
    EXPECT_EQ(*npc->life.TickCounter, 10) << "set back to its lifetime";
    close->SetPosition({10, 0, 25.6});
    // The first tick set the counter back to 10, so it is raised past the limit again. Otherwise
    // the corpse would stay for want of time and the distance would prove nothing.
    npc->life.TickCounter = 3000;
    Tick(npc, 2, {close});
    EXPECT_EQ(npc->HealthFraction, 1.0);
}

// The counter goes from 4 to 5, the lifetime, and the NPC dies in that tick. Its partner is 2
// units away and in the snapshot, so it is the death that ends the conversation. The corpse keeps
// no loot and loses the limited lifetime.
TEST_F(NpcAiTick_f, AnNpcDiesOfOldAgeAndLetsItsPartnersGo) {
    npc->Flags |= NPC_t::FlagBits::limitedLifetime;
    npc->life.Lifetime = 5;
    npc->life.TickCounter = 4;
    SharedPointer<Player_t> partner = Player(1, {10, 0, 12});
    npc->conversation.ConversationPartners[1] = partner;
    partner->npcPartnerId = npc->ID;
    npc->loot.PersonalLoot[1].push_back(InventoryItem_t(100, {}, 0, 1, {}));
    Tick(npc, 1, {partner});
    EXPECT_EQ(npc->HealthFraction, 0.0);
    EXPECT_TRUE(npc->loot.PersonalLoot.empty());
    EXPECT_TRUE(npc->conversation.ConversationPartners.empty());
    EXPECT_EQ(partner->npcPartnerId, NPC_t::kNone);
    EXPECT_FALSE(npc->HasLimitedLifetime());
}

// The amount per tick is 0.35 * (1 - d / 11)^4, with d the distance beyond the half width of 0.5.
// At 6 units d is 5.5, so 0.5^4 leaves 1/16. At 11.5 d is 11 and nothing is left. Height counts
// one and a half times: 2 units up count as 3, d is 2.5, and about 0.125 is added.
TEST_F(NpcAiTick_f, HostilePlayersInReachBuildAwarenessAndThoseGoneLetItFade) {
    npc->Flags = npc->VisibleFlags = 2; // hostile to everyone
    struct Case {
        const char* name;
        VECTOR3<double> at;
        double afterOneTick;
    } cases[] = {
        {"within its half width", {10.4, 0, 10}, 0.35},
        {"at the outer edge", {10 + 11.5, 0, 10}, 0.0},
        {"beyond the outer edge", {10 + 11.6, 0, 10}, 0.0},
        {"5.5 beyond its half width", {10 + 6.0, 0, 10}, 0.35 / 16},
        {"2 units higher counts as 3", {10, 2, 10}, 0.35 * std::pow(1 - 2.5 / 11, 4)},
    };
    uint64_t tick = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedPointer<Player_t> foe = Player(10 + tick, c.at);
        // Awareness is kept per player, and the players of earlier cases would still be in the
        // table, fading.
        npc->combat.Awareness.clear();
        Tick(npc, ++tick, {foe});
        // Looks the player up with find, since operator[] would add an entry of 0 and hide whether
        // the tick had made one.
        auto found = npc->combat.Awareness.find(foe.get());
        EXPECT_NEAR(found == npc->combat.Awareness.end() ? 0.0 : found->second, c.afterOneTick, 1e-9);
    }

    sight.blocked = true; // behind a wall: nothing builds up
    SharedPointer<Player_t> hidden = Player(29, {10.2, 0, 10});
    npc->combat.Awareness.clear();
    Tick(npc, ++tick, {hidden});
    EXPECT_TRUE(npc->combat.Awareness.empty());
    sight.blocked = false;

    SharedPointer<Player_t> close = Player(30, {10.2, 0, 10});
    // Two ticks at full strength give 0.35 + 0.35 = 0.70. The third would make 1.05 and so crosses
    // the threshold of 1.
    Tick(npc, ++tick, {close});
    Tick(npc, ++tick, {close});
    EXPECT_NEAR(npc->combat.Awareness[close.get()], 0.70, 1e-9);
    // Put in place just before the tick that starts the fight, so `entered` holds that one call
    // and nothing earlier.
    RecordingCombat combat;
    Tick(npc, ++tick, {close}); // over 1: into combat, which ends at once while no combat pass exists
    EXPECT_TRUE(npc->combat.Awareness.empty());
    EXPECT_EQ(combat.entered, (std::vector<std::pair<const CharacterBase*, const CharacterBase*>>{{npc.get(), close.get()}}));
    EXPECT_TRUE(close->threat.empty()) << "as opponents, ended again by the combat pass";
    EXPECT_EQ(LeftCombatEvents(*close), 1u);
    EXPECT_EQ(npc->life.Countdown, 300) << "it fought, so it evades";

    // Ends the pause that followed the evade, so the awareness set next fades under ordinary
    // conditions.
    npc->life.Countdown = 0;
    npc->combat.Awareness[close.get()] = 0.9;
    SharedPointer<Player_t> away = Player(31, {10, 0, 60}); // keeps a player in the chunk, out of reach
    // Each tick without the player takes 0.05 off: 0.9 - 17 * 0.05 = 0.05. The 18th uses up the
    // rest, and the entry goes away instead of staying at 0.
    for (int i = 0; i < 17; ++i)
        Tick(npc, ++tick, {away});
    EXPECT_NEAR(npc->combat.Awareness[close.get()], 0.05, 1e-9);
    Tick(npc, ++tick, {away});
    EXPECT_EQ(npc->combat.Awareness.count(close.get()), 0u);
}

// The three flags of the state stand, in order, for an encounter being fought, won and reset. A
// corpse's counter stays at 100 in the first, moves on to 101 in the second, and in the third the
// corpse evades, which brings it back to life.
TEST_F(NpcAiTick_f, AnEncounterFreezesItsCorpsesAndResetsOrReleasesItsNpcs) {
    FakeTickInstances instances;
    ScopedHost<NpcTickInstanceHost> host{instances};
    struct Case {
        const char* name;
        NpcEncounterState_t state;
        bool dead;
        uint64_t flags;
        int32_t counterAfter;  // of a corpse counting from 100
        bool despawning;
        bool despawnPermanent;
        bool evaded;
    } cases[] = {
        {"fought: the corpse lies", {true, false, false}, true, 0, 100, false, false, false},
        {"won: the corpse counts on", {false, true, false}, true, 0, 101, false, false, false},
        {"won, removed for good with it", {false, true, false}, true, NPC_t::FlagBits::scriptEncounter, 101, false, true, false},
        {"reset: the corpse evades", {false, false, true}, true, 0, 0, true, false, true},
        {"reset while alive", {false, false, true}, false, 0, 0, true, false, false},
    };
    uint64_t id = 0x6300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedPointer<NPC_t> n = Make(++id);
        n->TerrainInstanceID = 9;
        // Index 0 is a real member. What marks an NPC as none is kNone, which the quest giver
        // below still has because it sets no index.
        n->spawn.EncounterIndex = 0;
        n->Flags |= NPC_t::FlagBits::encounter | c.flags;
        n->HealthFraction = c.dead ? 0.0 : 1.0;
        n->life.TickCounter = 100;
        instances.encounter = c.state;
        instances.refreshed = 0;
        Tick(n, 1);
        EXPECT_EQ(instances.refreshed, 1);
        // An evading corpse is alive again and a living NPC has no corpse time, so the counter is
        // compared just for corpses that stay dead.
        if (c.dead && !c.evaded) {
            EXPECT_EQ(n->life.GetTickCounter(), c.counterAfter);
        }
        // Of the two reset cases, the living NPC alone still shows the mark after the tick.
        EXPECT_EQ(n->Despawning != 0, c.despawning && !c.evaded) << "an evade clears it again";
        EXPECT_EQ(n->life.DespawnPermanent != 0, c.despawnPermanent);
        EXPECT_EQ(n->HealthFraction == 1.0 && n->life.Countdown == 300, c.evaded);
    }

    // An NPC of an instance that is no encounter member tells the instance of its quests.
    SharedPointer<NPC_t> quester = Make(++id);
    quester->TerrainInstanceID = 9;
    quester->QuestInfo[77][0].value = 0x04;
    quester->QuestInfo[78][1].value = 0x01;
    Tick(quester, 1);
    // Quest ids are reported without regard to the objective's index or flags: 77 has 0x04 at
    // objective 0 and 78 has 0x01 at objective 1.
    EXPECT_EQ(instances.toldQuests, (std::vector<uint64_t>{77, 78}));
}

TEST_F(NpcAiTick_f, EffectsAroundALivingNpcInItsPhasesActOnItWhileItStandsInside) {
    FakeTickInstances instances;
    ScopedHost<NpcTickInstanceHost> host{instances};
    npc->Phases = {4};
    auto effect = [](uint64_t id, PhaseSet_t phases) {
        SharedPointer<TerrainEffect> made(new TerrainEffect(id));
        made->phases = std::move(phases);
        return made;
    };
    // The NPC is in phase 4. `outside` shares it and adds another, which is enough to be asked.
    // `elsewhere` is listed as inside too, so its phase alone keeps it from acting.
    SharedPointer<TerrainEffect> within = effect(1, {4}), outside = effect(2, {4, 5}), elsewhere = effect(3, {5});
    instances.inside = {within.get(), elsewhere.get()};
    Tick(npc, 1, {}, {within, outside, elsewhere});
    EXPECT_EQ(instances.asked, (std::vector<const TerrainEffect*>{within.get(), outside.get()}))
        << "an effect in other phases is not asked";
    ASSERT_EQ(instances.actedOn.size(), 1u);
    EXPECT_EQ(instances.actedOn[0].first, within.get());
    EXPECT_EQ(instances.actedOn[0].second, static_cast<const Entity*>(npc.get()));

    // Cleared so that empty lists after the second tick speak for the corpse. The effect passed in
    // is the one that has just acted on the living NPC.
    instances.asked.clear();
    instances.actedOn.clear();
    npc->HealthFraction = 0;
    Tick(npc, 2, {}, {within});
    EXPECT_TRUE(instances.asked.empty()) << "a corpse is touched by nothing";
    EXPECT_TRUE(instances.actedOn.empty());
}

// Calls the two threat functions directly, without a tick. Mirroring takes the master's opponents
// and leaves out the NPC itself as well as the NPC's own entry for the master. Joining keeps what
// the NPC has and adds what is missing, here `a` with 7.
TEST_F(NpcAiTick_f, AFollowerTakesItsLeadersThreat) {
    SharedPointer<Player_t> master = Player(40, {10, 0, 10});
    SharedPointer<Player_t> a = Player(41, {12, 0, 10}), b = Player(42, {12, 0, 12});
    auto amount = [](int64_t threat) { return CharacterBase::ThreatEntry_t{threat, {}}; };
    master->threat = {{a.get(), amount(7)}, {b.get(), amount(3)}, {npc.get(), amount(9)}};
    npc->threat = {{b.get(), amount(50)}, {master.get(), amount(2)}};
    using Threat = std::map<const CharacterBase*, CharacterBase::ThreatEntry_t>;
    auto amounts = [](const Threat& threat) {
        std::map<const CharacterBase*, int64_t> out;
        for (const auto& [who, entry] : threat)
            out[who] = entry.threat;
        return out;
    };
    using Amounts = std::map<const CharacterBase*, int64_t>;
    EXPECT_EQ(amounts(MirrorMasterThreat(*npc, *master, false)), (Amounts{{a.get(), 7}, {b.get(), 3}}));
    EXPECT_EQ(amounts(MirrorMasterThreat(*npc, *master, true)), (Amounts{{a.get(), 0}, {b.get(), 50}}))
        << "its own amounts, 0 where it has none";
    JoinLeaderThreat(*npc, *master);
    EXPECT_EQ(amounts(npc->threat), (Amounts{{a.get(), 7}, {b.get(), 50}, {master.get(), 2}}))
        << "a nearest player's fights are joined, the amounts it has kept";
    // TearDown clears the threat tables of NPCs but not those of players, so the master's is
    // emptied here.
    npc->threat.clear();
    master->threat.clear();
}

// Both cases start hurt and without any opponent, and both end healed with one health packet sent.
// The countdown tells them apart: the follower stays at 0 and goes on at once, while the one that
// fights on its own evades with 300.
TEST_F(NpcAiTick_f, AFollowerWhoseFightIsOverHealsBackAndSaysSo) {
    SharedPointer<Player_t> master = Player(40, {10, 0, 10});
    SharedPointer<Player_t> viewer = Player(2, {30, 0, 30});
    ShareNpcPhases(*viewer, *npc);
    NpcTickTerrain_t::AddViewer(chunk, viewer);
    struct Case {
        const char* name;
        uint8_t masterFlags;
        bool healed;
    } cases[] = {{"follows its master", 0, true}, {"fights on its own", NPC_t::MasterFlagBits::ownCombat, false}};
    uint64_t tick = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            LOCK lock(npc->GetMutex());
            npc->Master = SharedPointer<Character_t>(master);
            npc->spawn.MasterFlags = c.masterFlags;
            npc->HealthFraction = 0.5;
            npc->combat.AbilityCooldowns[3] = 4000;
            npc->movement.FailedPathSearches = 2;
        }
        Tick(npc, ++tick, {master, viewer});
        // The lock taken in the block above was freed before the tick; this one covers the checks
        // and the clean-up at the end of the round.
        LOCK lock(npc->GetMutex());
        EXPECT_EQ(npc->HealthFraction, 1.0);
        EXPECT_TRUE(npc->combat.AbilityCooldowns.empty());
        EXPECT_EQ(npc->life.Countdown, c.healed ? 0 : 300) << "healing back is no evade";
        const std::vector<SharedPointer<NetworkPacket>> sent = InventoryTest::TakeSent(*viewer)[2];
        ASSERT_EQ(sent.size(), 1u);
        auto* health = dynamic_cast<NetworkPacketDamage*>(sent[0].get());
        ASSERT_NE(health, nullptr);
        EXPECT_EQ(health->element.flags, 70u | 0x100u);
        recorder.packets.clear();
        npc->Master = {};
        npc->life.Countdown = 0;
    }
}

// The NPC's own flags stay as made, and hostility comes from a change for this one player. The
// third case gives the same attitude of 2 as the second and adds an interactable value of 0, which
// is enough to stop the build-up.
TEST_F(NpcAiTick_f, AnNpcHostileToOnePlayerOnlyStillAggroes) {
    SharedPointer<Player_t> foe = Player(1, {10.4, 0, 10});
    ShareNpcPhases(*foe, *npc);
    struct Case {
        const char* name;
        std::optional<uint64_t> attitude;
        std::optional<uint8_t> interactable;
        double awareness;
    } cases[] = {
        {"friendly to all", std::nullopt, std::nullopt, 0.0},
        {"hostile to that player", 2, std::nullopt, 0.35},
        {"hostile, but that player may not target it", 2, uint8_t(0), 0.0},
    };
    uint64_t tick = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            LOCK lock(npc->GetMutex());
            // What the round before built up would otherwise fade instead of vanishing, and the
            // third case expects exactly 0.
            npc->combat.Awareness.clear();
            if (c.attitude || c.interactable)
                NPC_t::AddPlayerChange(npc, foe, 0, {}, {}, std::nullopt, c.attitude, c.interactable, false,
                                       std::string("case") + std::to_string(tick));
        }
        Tick(npc, ++tick, {foe});
        LOCK lock(npc->GetMutex());
        auto found = npc->combat.Awareness.find(foe.get());
        EXPECT_NEAR(found == npc->combat.Awareness.end() ? 0.0 : found->second, c.awareness, 1e-9);
    }
}

// Minus 100 percent turns the player's factor of 1 into 0, so 0.35 * 0 adds nothing. The player
// stands within the half width, where the full amount would be due, and gets it once the buff is
// gone.
TEST_F(NpcAiTick_f, APlayerWithoutInitialThreatGoesUnnoticed) {
    npc->Flags = npc->VisibleFlags = 2;
    SharedPointer<Player_t> foe = Player(1, {10.4, 0, 10});
    SharedPointer<Buff> hidden = MakeDefinition(901);
    hidden->modifiers = {{"InitialThreat", {modifierPercent, -100}}};
    {
        LOCK lock(foe->GetMutex());
        SharedPointer<Entity> carrier(foe);
        Entity::AddBuff(carrier, kSharedBuffCauser, MakeBuff(hidden, carrier, 0, TIME(0)));
    }
    Tick(npc, 1, {foe});
    EXPECT_TRUE(npc->combat.Awareness.empty());
    {
        LOCK lock(foe->GetMutex());
        foe->GetBuffs().clear();
    }
    Tick(npc, 2, {foe});
    EXPECT_NEAR(npc->combat.Awareness[foe.get()], 0.35, 1e-9) << "without the buff it counts with 1";
}

// The limit falls from 9600 with nobody around to 9216 with one player, 384 less. Taking 384 off
// for each of 19 players would leave 2304, yet 2400 is expected, so the limit does not sink below
// that.
TEST_F(NpcAiTick_f, ARespawnWaitsLongerTheFewerPlayersAreAround) {
    struct Case {
        size_t players;
        int32_t limit;
    } cases[] = {{0, 9600}, {1, 9216}, {19, 2400}};
    uint64_t id = 0x6400, playerId = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.players);
        std::vector<SharedPointer<Player_t>> around;
        for (size_t i = 0; i < c.players; ++i)
            around.push_back(Player(++playerId, {40 + double(i), 0, 50})); // beyond the crowd reach
        SharedPointer<NPC_t> n = Make(++id);
        n->HealthFraction = 0;
        // Two short of the limit, so the first tick leaves the corpse one short and the second
        // reaches it. This pins the limit to the exact tick.
        n->life.TickCounter = c.limit - 2;
        Tick(n, 1, around);
        EXPECT_EQ(n->HealthFraction, 0.0);
        Tick(n, 2, around);
        EXPECT_EQ(n->HealthFraction, 1.0) << "respawned at the limit";
    }
}

// The first and fifth cases respawn although the hunter stands 5 units away, close enough to put
// an ordinary respawn off. In the others the counter, 31 after the tick, falls short of the longer
// limit for a single player, so the corpse stays.
TEST_F(NpcAiTick_f, APlayerWhoNeedsACorpseForAQuestHasItBackAfterThePlainDelay) {
    FakeQuests quests;
    ScopedHost<NpcKillObjectiveHost> definitions{quests};
    ScopedHost<NpcQuestNeedHost> needs{quests};
    struct Case {
        const char* name;
        // With 0x04 the objective must be a single kill that the player still needs. With 0x1001
        // an active quest is enough, so those cases leave the other two conditions false.
        uint16_t flags;
        bool singleKill;
        bool needed;
        bool active;
        double distance;
        bool respawned;
    } cases[] = {
        {"needs a single kill of it", 0x04, true, true, false, 5, true},
        {"the objective counts many kills", 0x04, false, true, false, 5, false},
        {"does not need it", 0x04, true, false, false, 5, false},
        {"needs it, 33 units away", 0x04, true, true, false, 33, false},
        {"always protected, quest active", 0x1001, false, false, true, 5, true},
        {"always protected, quest not active", 0x1001, false, false, false, 5, false},
    };
    uint64_t id = 0x6500, playerId = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedPointer<Player_t> hunter = Player(++playerId, {10, 0, 10 + c.distance});
        // Assigned into the same object, so the two hosts above keep pointing at it while the sets
        // of the last case are emptied.
        quests = FakeQuests{};
        if (c.singleKill)
            quests.singleKill.insert({55, 2});
        if (c.needed)
            quests.needed.insert({hunter->characterId, 55, 2});
        if (c.active)
            quests.active.insert({hunter->characterId, 55});
        SharedPointer<NPC_t> n = Make(++id);
        // Quest 55, objective 2: the same pair the sets above are filled with, or no condition
        // would match.
        n->QuestInfo[55][2].value = c.flags;
        n->HealthFraction = 0;
        n->life.Lifetime = 10;
        n->life.RespawnDelay = 20;
        n->life.TickCounter = 30; // past the plain delay, short of the one a single player scales it to
        Tick(n, 1, {hunter});
        EXPECT_EQ(n->HealthFraction == 1.0, c.respawned);
    }
}

// Spoils what a life can change, namely flags, species, loot and the players involved, and expects
// a respawn to undo it all. The player is about 70 units away, too far to put the respawn off.
TEST_F(NpcAiTick_f, ARespawnRevivesTheNpcAsItWasMade) {
    SharedPointer<Player_t> tagger = Player(7, {60, 0, 60});
    npc->Flags |= NPC_t::FlagBits::fixedRespawn | NPC_t::FlagBits::limitedLifetime | NPC_t::FlagBits::nameShown | 2;
    npc->VisibleFlags = 0;
    npc->SpeciesID.Set(77);
    npc->HealthFraction = 0;
    // Already at the delay, and fixedRespawn makes that delay the limit, so the next tick respawns
    // the NPC.
    npc->life.TickCounter = int32_t(npc->life.RespawnDelay);
    npc->loot.PersonalLoot[7].push_back(InventoryItem_t(100, {}, 0, 1, {}));
    npc->involvedPlayers[7] = NPC_t::kNone;
    const uint64_t generation = npc->loot.LootGeneration;
    npc->views.Changed = 0;
    Tick(npc, 1, {tagger});
    EXPECT_EQ(npc->HealthFraction, 1.0);
    EXPECT_FALSE(npc->life.TickCounter.has_value());
    EXPECT_FALSE(npc->HasLimitedLifetime());
    // Exactly 2 is expected, so none of the other bits set above may show through to clients.
    EXPECT_EQ(npc->VisibleFlags, 2u) << "the flags clients see, from its own";
    EXPECT_EQ(npc->SpeciesID.Get(), npc->SpeciesID.Original());
    EXPECT_TRUE(npc->loot.PersonalLoot.empty());
    EXPECT_TRUE(npc->involvedPlayers.empty());
    // The number has to go up, not merely differ, so loot of the new life can be told from that of
    // the old one.
    EXPECT_GT(npc->loot.LootGeneration, generation);
    EXPECT_EQ(npc->life.Countdown, 300) << "no aggro for 15 seconds";
}

} // namespace
