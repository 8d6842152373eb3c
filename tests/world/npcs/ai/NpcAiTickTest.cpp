// The NPC's think step: elapsed ticks, removal, conversations, countdowns, aggro build-up and
// decay, evading, corpses, respawn and death of old age, on a snapshot made by hand.
#include <gtest/gtest.h>

#include "net/packets/CombatPackets.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"

namespace {

TEST_F(NpcAiTick_f, ElapsedTicksCountFromTheLastTickWithinABound) {
    npc->Flags |= NPC_t::FlagBits::limitedLifetime;
    npc->Lifetime = 0x7FFFFFFF;
    struct Case {
        uint64_t tick;
        int32_t counter;
    } cases[] = {{100, 1}, {110, 11}, {111, 12}, {111 + 0x300000, 12 + 0x100000}};
    for (const Case& c : cases) {
        Tick(npc, c.tick);
        EXPECT_EQ(npc->GetTickCounter(), c.counter) << c.tick;
        EXPECT_EQ(npc->LastTickTime, c.tick);
    }
}

TEST_F(NpcAiTick_f, RemovalConditionsTakeTheNpcOutOfItsChunkAndTheRegistry) {
    SharedPointer<Player_t> master = Player(40, {10, 0, 10});
    struct Case {
        const char* name;
        std::function<void(NPC_t&)> arrange;
        bool temporary;
        bool removed;
    } cases[] = {
        {"permanent removal asked", [](NPC_t& n) { n.DespawnPermanent = 1; }, false, true},
        {"temporary corpse, lifetime over", [](NPC_t& n) { n.HealthFraction = 0; n.Lifetime = 0; }, true, true},
        {"temporary attackable corpse", [](NPC_t& n) { n.HealthFraction = 0; n.Flags |= NPC_t::FlagBits::attackable; }, true, true},
        {"temporary corpse, lifetime left", [](NPC_t& n) { n.HealthFraction = 0; }, true, false},
        {"saved corpse", [](NPC_t& n) { n.HealthFraction = 0; n.Lifetime = 0; }, false, false},
        {"master elsewhere", [&](NPC_t& n) { n.Master = SharedPointer<Character_t>(master); master->positionRecord->terrain = {}; }, true, true},
        {"master out of combat when it must fight",
         [&](NPC_t& n) { n.Master = SharedPointer<Character_t>(master); n.MasterFlags = NPC_t::MasterFlagBits::removeOutOfCombat; },
         true, true},
        {"master dead when it must live",
         [&](NPC_t& n) {
             n.Master = SharedPointer<Character_t>(master);
             n.MasterFlags = NPC_t::MasterFlagBits::removeWithMaster;
             LOCK lock(master->GetMutex());
             master->vitals->health = 0;
         },
         true, true},
        {"master alive and here", [&](NPC_t& n) { n.Master = SharedPointer<Character_t>(master); }, true, false},
    };
    uint64_t id = 0x6200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        master->positionRecord->terrain = terrain;
        {
            LOCK lock(master->GetMutex());
            master->vitals->health = 100;
        }
        SharedPointer<NPC_t> n = Make(++id, c.temporary);
        {
            LOCK lock(n->GetMutex());
            c.arrange(*n);
        }
        Tick(n, 1);
        EXPECT_EQ(!NPC_t::GetNPC(n->ID), c.removed);
        SHAREDLOCK guard(chunk.GetEntityMutex());
        EXPECT_EQ(chunk.npcs.count(n->ID) == 0, c.removed);
        n->Master = {};
    }
}

TEST_F(NpcAiTick_f, CountdownsRunDownAndTheGlobalCooldownDipsBelowZeroOnce) {
    npc->GlobalCooldown = 30;
    npc->AbilityCooldowns[7] = 70;
    npc->CastRemaining = 40;
    Tick(npc, 1);
    EXPECT_EQ(npc->GlobalCooldown, -20);
    EXPECT_EQ(npc->AbilityCooldowns[7], 20);
    EXPECT_EQ(npc->CastRemaining, 0);
    Tick(npc, 2);
    EXPECT_EQ(npc->GlobalCooldown, 0);
    EXPECT_EQ(npc->AbilityCooldowns[7], 0);
    EXPECT_EQ(npc->AITickCount, 2u);
}

TEST_F(NpcAiTick_f, ConversationPartnersWhoWalkOffOrLeaveAreLetGo) {
    SharedPointer<Player_t> near = Player(1, {10, 0, 39.9});
    SharedPointer<Player_t> far = Player(2, {10, 0, 40.1});
    SharedPointer<Player_t> other = Player(3, {10, 0, 12});
    for (const SharedPointer<Player_t>& p : {near, far, other}) {
        npc->ConversationPartners[p->characterId] = p;
        p->npcPartnerId = npc->ID;
    }
    other->npcPartnerId = 0x9999; // turned to another NPC meanwhile: kept talking to it
    Tick(npc, 1, {near, far, other});
    EXPECT_EQ(npc->ConversationPartners.count(1), 1u);
    EXPECT_EQ(npc->ConversationPartners.count(2), 0u);
    EXPECT_EQ(far->npcPartnerId, NPC_t::kNone);
    EXPECT_EQ(npc->ConversationPartners.count(3), 0u);
    EXPECT_EQ(other->npcPartnerId, 0x9999u);
    EXPECT_EQ(npc->MoveVector, (VECTOR3<double>{0, 0, 0})) << "an NPC in a conversation stands still";
    EXPECT_EQ(npc->MoveSpeed, double(0.8f));

    Tick(npc, 2); // no player left in the chunk: nobody is kept
    EXPECT_TRUE(npc->ConversationPartners.empty());
    EXPECT_EQ(near->npcPartnerId, NPC_t::kNone);
}

TEST_F(NpcAiTick_f, AnNpcThatFoughtEvadesToItsDefaultHealth) {
    SharedPointer<Player_t> foe = Player(1, {12, 0, 10});
    npc->HealthFraction = 0.4;
    npc->threat[foe.get()] = {5};
    npc->combatPartners[foe.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(foe));
    foe->combatPartners[npc.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(npc));
    Tick(npc, 1, {foe});
    EXPECT_EQ(npc->HealthFraction, 1.0);
    EXPECT_TRUE(npc->threat.empty());
    EXPECT_TRUE(foe->combatPartners.empty());
    EXPECT_EQ(npc->WasInCombat, 0);
    EXPECT_EQ(npc->Countdown, 300);
}

TEST_F(NpcAiTick_f, AnEvadeIsAnnouncedToTheChunksPlayersAndPutsAnEncounterNpcHome) {
    SharedPointer<Player_t> foe = Player(1, {12, 0, 10});
    SharedPointer<Player_t> viewer = Player(2, {30, 0, 30});
    ShareNpcPhases(*viewer, *npc);
    NpcTickTerrain_t::AddViewer(chunk, viewer);
    npc->EncounterIndex = 4;
    npc->SpawnRotation = {0, 1.5f, 0};
    struct Case {
        double health;
        uint64_t sequence;
    } cases[] = {{0.4, 0}, {0.7, 1}};
    for (const Case& c : cases) {
        npc->Position = {14, 0, 12};
        npc->HealthFraction = c.health;
        npc->threat[foe.get()] = {5};
        npc->combatPartners[foe.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(foe));
        Tick(npc, c.sequence + 1, {foe, viewer});
        const std::vector<SharedPointer<NetworkPacket>> sent = InventoryTest::TakeSent(*viewer)[2];
        ASSERT_EQ(sent.size(), 1u);
        auto* health = dynamic_cast<NetworkPacketDamage*>(sent[0].get());
        ASSERT_NE(health, nullptr);
        EXPECT_EQ(health->element.flags, 70u | 0x100u) << "kind 70, the health no corpse's: flag set";
        EXPECT_EQ(health->element.sourceId, npc->ID);
        EXPECT_EQ(health->element.health, 1.0);
        EXPECT_EQ(health->element.sequence, c.sequence);
        EXPECT_EQ(npc->Position, (VECTOR3<double>{10, 0, 10})) << "an encounter NPC goes home";
        EXPECT_EQ(npc->MovementState.facing, (VECTOR3<float>{0, 1.5f, 0}));
        ASSERT_EQ(recorder.packets.size(), 1u) << "its position follows";
        EXPECT_EQ(recorder.packets[0].player, viewer.get());
        recorder.packets.clear();
    }
}

TEST_F(NpcAiTick_f, CorpsesCountFromDeathVanishAtTheirLifetimeAndRespawnAtTheLimit) {
    npc->Lifetime = 10;
    npc->RespawnDelay = 20;
    npc->Flags |= NPC_t::FlagBits::fixedRespawn;
    SharedPointer<Player_t> viewer = Player(1, {100, 0, 100});
    {
        LOCK guard(chunk.GetEntityMutex());
        chunk.characterReceivers.emplace(WeakPointer<Player_t>(viewer).OwnerKey(), WeakPointer<Player_t>(viewer));
    }
    npc->HealthFraction = 0;
    npc->TickCounter.reset();
    npc->PersonalLoot[1].push_back(InventoryItem_t(100, {}, 0, 1, {}));
    Tick(npc, 1);
    EXPECT_EQ(*npc->TickCounter, -6000 + 1) << "a corpse with loot starts earlier";
    npc->PersonalLoot.clear();
    Tick(npc, 2);
    EXPECT_EQ(*npc->TickCounter, 0) << "looted empty: counts from 0";
    for (uint64_t t = 3; t <= 11; ++t)
        Tick(npc, t);
    EXPECT_EQ(*npc->TickCounter, 9);
    EXPECT_TRUE(recorder.events.empty());
    Tick(npc, 12);
    ASSERT_EQ(recorder.events.size(), 1u) << "the corpse vanishes at its lifetime";
    EXPECT_EQ(recorder.events[0].code, 5);
    EXPECT_EQ(recorder.events[0].ids, std::vector<uint64_t>{npc->ID});
    for (uint64_t t = 13; t <= 21; ++t)
        Tick(npc, t);
    EXPECT_EQ(npc->HealthFraction, 0.0);
    Tick(npc, 22);
    EXPECT_EQ(npc->HealthFraction, 1.0) << "respawned at the limit";
    EXPECT_FALSE(npc->TickCounter.has_value());
    EXPECT_EQ(npc->Countdown, 300);
    LOCK guard(chunk.GetEntityMutex());
    chunk.characterReceivers.clear();
}

TEST_F(NpcAiTick_f, APlayerCloseToADueCorpsePutsItsRespawnOff) {
    npc->Lifetime = 10;
    npc->RespawnDelay = 20;
    npc->HealthFraction = 0;
    npc->TickCounter = 3000; // past any scaled limit
    SharedPointer<Player_t> close = Player(1, {10, 0, 25.4}); // within 0.5 + 15
    Tick(npc, 1, {close});
    EXPECT_EQ(npc->HealthFraction, 0.0);
    EXPECT_EQ(*npc->TickCounter, 10) << "set back to its lifetime";
    close->SetPosition({10, 0, 25.6});
    npc->TickCounter = 3000;
    Tick(npc, 2, {close});
    EXPECT_EQ(npc->HealthFraction, 1.0);
}

TEST_F(NpcAiTick_f, AnNpcDiesOfOldAgeAndLetsItsPartnersGo) {
    npc->Flags |= NPC_t::FlagBits::limitedLifetime;
    npc->Lifetime = 5;
    npc->TickCounter = 4;
    SharedPointer<Player_t> partner = Player(1, {10, 0, 12});
    npc->ConversationPartners[1] = partner;
    partner->npcPartnerId = npc->ID;
    npc->PersonalLoot[1].push_back(InventoryItem_t(100, {}, 0, 1, {}));
    Tick(npc, 1, {partner});
    EXPECT_EQ(npc->HealthFraction, 0.0);
    EXPECT_TRUE(npc->PersonalLoot.empty());
    EXPECT_TRUE(npc->ConversationPartners.empty());
    EXPECT_EQ(partner->npcPartnerId, NPC_t::kNone);
    EXPECT_FALSE(npc->HasLimitedLifetime());
}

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
        npc->Awareness.clear();
        Tick(npc, ++tick, {foe});
        auto found = npc->Awareness.find(foe.get());
        EXPECT_NEAR(found == npc->Awareness.end() ? 0.0 : found->second, c.afterOneTick, 1e-9);
    }

    sight.blocked = true; // behind a wall: nothing builds up
    SharedPointer<Player_t> hidden = Player(29, {10.2, 0, 10});
    npc->Awareness.clear();
    Tick(npc, ++tick, {hidden});
    EXPECT_TRUE(npc->Awareness.empty());
    sight.blocked = false;

    SharedPointer<Player_t> close = Player(30, {10.2, 0, 10});
    Tick(npc, ++tick, {close});
    Tick(npc, ++tick, {close});
    EXPECT_NEAR(npc->Awareness[close.get()], 0.70, 1e-9);
    Tick(npc, ++tick, {close}); // over 1: into combat, which ends at once while no combat pass exists
    EXPECT_TRUE(npc->Awareness.empty());
    EXPECT_EQ(npc->Countdown, 300) << "it fought, so it evades";

    npc->Countdown = 0;
    npc->Awareness[close.get()] = 0.9;
    SharedPointer<Player_t> away = Player(31, {10, 0, 60}); // keeps a player in the chunk, out of reach
    for (int i = 0; i < 17; ++i)
        Tick(npc, ++tick, {away});
    EXPECT_NEAR(npc->Awareness[close.get()], 0.05, 1e-9);
    Tick(npc, ++tick, {away});
    EXPECT_EQ(npc->Awareness.count(close.get()), 0u);
}

} // namespace
