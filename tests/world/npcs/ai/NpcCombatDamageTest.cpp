// A player's hits on an NPC through the combat rules as the server installs them: the NPC's
// health fraction falls, both enter combat (the player hears of its new opponent), and the hit
// that kills it leaves it dead, out of the player's fights; an orb launched at the NPC is shown
// to the players who see it and lands on it after its travel, and a damage-over-time buff lowers
// its health tick by tick on the fast scheduler.
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <vector>

#include "core/Mutex.h"
#include "core/ServerState.h"
#include "core/TickEvent.h"
#include "game/combat/DamageResolution.h"
#include "net/packets/CombatPackets.h"
#include "damage/AbilityDamageContext.h"
#include "game/combat/CombatInstall.h"
#include "items/InstanceData.h"
#include "items/Item.h"
#include "net/packets/ItemPackets.h"
#include "terrain/TerrainHandle.h"
#include "world/players/Player.h"
#include "world/players/PlayerPeers.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/MovementPackets.h"
#include "game/combat/AbilityHits.h"
#include "rules/Ability.h"
#include "rules/Buff.h"
#include "tests/support/Eventually.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/support/TempFolder.h"
#include "world/characters/AbilityCastHosts.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"
#include "world/characters/DamageCall.h"

namespace {

using NpcCombatDamage_f = NpcAiTick_f;

// Two hits go through one helper: a finite one that must leave the NPC alive, and an infinite one
// that must kill it. The state between them shows combat starting on both sides, and the state
// after them shows it ending.
TEST_F(NpcCombatDamage_f, APlayersHitsLowerTheNpcsHealthUntilItDies) {
    SubsystemHosts<InstallCombat> combat;
    const SharedPointer<Player_t> player = Player(77, {11, 0, 10});
    const SharedPointer<CharacterBase> self(PlayerAsCharacter(player)), target(npc);
    {
        // The attitude bits are cleared before the new value is put in, so whatever attitude the
        // fixture gave the NPC can't mix with it. The NPC's other visible flags stay as they were.
        LOCK lock(npc->GetMutex());
        npc->VisibleFlags = (npc->VisibleFlags & ~NPC_t::FlagBits::attitudeMask) | 2; // hostile to all
    }
    auto hit = [&](double amount) {
        AbilityDamage_DamageDesc_t d;
        d.target = target;
        d.damageType = "Physical";
        d.amount = amount;
        d.directHit = true;
        // The call keeps only the address of this vector, so it has to be a named local that
        // outlives Apply.
        const std::vector descs{d};
        ApplyDamageCall_t call;
        call.descs = &descs;
        call.attacker = self;
        call.primaryTarget = target;
        call.sourceFlags = 0x8204;
        call.terrain = terrain;
        call.time = TIME(5000);
        // Apply changes both characters, so both mutexes are held across it, and the call carries
        // a pointer to that held lock. The lock ends with the helper, which lets the checks below
        // take the same mutexes again.
        MULTILOCK both(self->GetMutex(), target->GetMutex());
        call.lock = &both;
        DamageCore::Apply(call);
    };
    hit(50.0);
    {
        // The threat tables are keyed by raw character pointer, and each side must list the other.
        // Health is a fraction, so strictly between 0 and 1 means hurt but alive.
        MULTILOCK both(self->GetMutex(), target->GetMutex());
        EXPECT_GT(npc->HealthFraction, 0.0);
        EXPECT_LT(npc->HealthFraction, 1.0);
        EXPECT_TRUE(npc->threat.contains(self.get()));
        EXPECT_TRUE(self->threat.contains(npc.get()));
    }
    bool heard = false;
    for (const auto& packets : InventoryTest::TakeSent(*player))
        for (const auto& packet : packets)
            if (auto* event = dynamic_cast<NetworkPacketCharacterEvent*>(packet.get()))
                heard = heard || event->eventCode == NetworkPacketCharacterEvent::kNewCombatOpponent;
    EXPECT_TRUE(heard) << "event 23 with the NPC";

    // The player watches the NPC's chunk: the killing hit shows it stopped where it fell.
    {
        // The receiver is added only after the first hit, so the position checked below belongs to
        // the kill. The chunk's map gets a weak pointer, which doesn't keep the player alive.
        LOCK guard(chunk.GetEntityMutex());
        chunk.characterReceivers.emplace(WeakPointer<Player_t>(player).OwnerKey(), WeakPointer<Player_t>(player));
    }
    // Read before the killing hit because the death itself advances the counter: if it stands at 7
    // here, the position packet must carry 8.
    uint32_t sequenceBefore = 0;
    {
        LOCK lock(npc->GetMutex());
        sequenceBefore = npc->life.AITickCount;
    }
    // Infinite damage kills whatever the NPC's maximum health or any finite reduction may be.
    hit(std::numeric_limits<double>::infinity());
    {
        MULTILOCK both(self->GetMutex(), target->GetMutex());
        EXPECT_TRUE(npc->IsDead());
        EXPECT_FALSE(self->threat.contains(npc.get())) << "the dead NPC's fights ended";
    }
    std::vector<NetworkPacketCharacterPositionEx::Element_t> stops;
    {
        // The elements are copied out under the recorder's lock, so the checks that follow need
        // neither the lock nor the recorded packets.
        std::lock_guard guard(recorder.sentLock);
        for (const auto& sent : recorder.packets) {
            if (sent.player != player.get())
                continue;
            if (auto* position = dynamic_cast<const NetworkPacketCharacterPositionEx*>(sent.packet)) {
                EXPECT_EQ(sent.queue, 1);
                stops.push_back(position->element);
            }
        }
    }
    // An assertion that stops the test, since the checks below index the first element.
    ASSERT_EQ(stops.size(), 1u) << "one position of the dead NPC";
    EXPECT_EQ(stops[0].characterId, npc->GetID());
    EXPECT_EQ(stops[0].movementFlags, 0x0403);
    EXPECT_EQ(stops[0].positionSequence, sequenceBefore + 1) << "the sequence advances before it is sent";
    EXPECT_EQ(stops[0].direction, (VECTOR3<float>{0, 0, 0}));
}

// The sample data's travelling orb and the hit that leaves its damage-over-time buff.
constexpr const char* kBuffs = R"(<buffs><buff ID="11" Name="Venom" Type="CumulativeDamage" TimeBetweenTicks="200"
    DistinctCausers="1" AllowImmunity="0"><damage Type="Nature" Amount="{Input:GetDamage()} * 0.5" Ticks="0-2"/></buff></buffs>)";
// The orb's delay grows with distance: at 5 units it is 5 * 40 = 200 ms, long enough to see the
// launch and the landing apart. Rend has no delay, and it names Venom as the buff it leaves.
constexpr const char* kAbilities = R"(<abilities>
  <ability ID="11" Name="Arcane Orb"><target Type="Hostile"/><damage><damage Type="Surrounding" Attitude="Hostile"
    Time="Instant" Radius="1.5" Amount="40" DelayMs="{AbilityTarget:Distance()} * 40"/></damage></ability>
  <ability ID="13" Name="Rend"><target Type="Hostile"/><damage><damage Type="Single" Attitude="Hostile"
    Time="Instant" Amount="60" Buff="Venom"/></damage></ability></abilities>)";

TEST_F(NpcCombatDamage_f, AnOrbLandsOnTheNpcAfterItsTravelAndItsVenomTicks) {
    SubsystemHosts<InstallCombat> combat;
    TempFolder rules{"tessaroth-orb-rules-"};
    rules.Put("buffs.xml", kBuffs);
    rules.Put("abilities.xml", kAbilities);
    ASSERT_TRUE(Buff::Initialize(rules.Dir().string() + "/"));
    ASSERT_TRUE(AbilityLoader::Initialize(rules.Dir().string() + "/"));
    // Cleared before the schedulers are created, so a stop request left by an earlier test in the
    // same process doesn't carry over to them.
    ServerState::stopFlag.store(0);
    TickEventScheduler::CreateSchedulers([] {});

    const SharedPointer<Player_t> player = Player(77, {15, 0, 10}); // 5 units from the NPC
    const SharedPointer<CharacterBase> self(PlayerAsCharacter(player)), target(npc);
    {
        LOCK lock(npc->GetMutex());
        npc->VisibleFlags = (npc->VisibleFlags & ~NPC_t::FlagBits::attitudeMask) | 2; // hostile to all
    }
    {
        // The player must be a receiver before the cast, because the launch animation is expected
        // as soon as the call returns.
        LOCK guard(chunk.GetEntityMutex());
        chunk.characterReceivers.emplace(WeakPointer<Player_t>(player).OwnerKey(), WeakPointer<Player_t>(player));
    }
    // Locks for each read, since the orb's landing and the venom's ticks change the health while
    // the test is polling.
    auto health = [&] {
        LOCK lock(npc->GetMutex());
        return npc->HealthFraction;
    };
    // Returns copies taken under the recorder's lock, in the order they were sent, so index 0 is
    // the launch and index 1 the landing.
    auto animations = [&] {
        std::vector<NetworkPacketDamageAnimation::Element_t> seen;
        std::lock_guard guard(recorder.sentLock);
        for (const auto& sent : recorder.packets)
            if (auto* animation = dynamic_cast<const NetworkPacketDamageAnimation*>(sent.packet))
                seen.push_back(animation->element);
        return seen;
    };

    AbilityDamageHost& casts = Host<AbilityDamageHost>::Get();
    // Neither character's mutex is held here, unlike the direct calls to DamageCore::Apply, which
    // are handed a lock already taken.
    casts.ApplyAbilityDamage(target, self, AbilityLoader::GetAbility(11), 0, TIME::Now(), false);
    ASSERT_EQ(animations().size(), 1u) << "the launch is shown at once";
    EXPECT_EQ(animations()[0].reference, npc->GetID());
    EXPECT_TRUE(Eventually([&] { return health() < 1.0; })) << "the orb lands on the NPC";
    // Polled separately from the health, as the landing's animation need not be recorded at the
    // moment the health falls.
    EXPECT_TRUE(Eventually([&] { return animations().size() == 2; }));
    // The shared projectile id ties the landing to the launch.
    EXPECT_EQ(animations()[1].projectileId, animations()[0].projectileId);

    const double afterOrb = health();
    casts.ApplyAbilityDamage(target, self, AbilityLoader::GetAbility(13), 0, TIME::Now(), false);
    // Read without polling: Rend's own 60 damage has no delay, so it must already show when the
    // call returns. Later drops are then the venom's.
    const double afterRend = health();
    EXPECT_LT(afterRend, afterOrb);
    EXPECT_TRUE(Eventually([&] { return health() < afterRend; })) << "the venom's first tick";
    const double afterTick = health();
    EXPECT_TRUE(Eventually([&] { return health() < afterTick; })) << "and the next";

    // The schedulers go first, so no pending tick can run while the buff and ability definitions
    // are being cleared.
    TickEventScheduler::DestroySchedulers();
    Buff::ClearAll();
    AbilityLoader::ClearAll();
    LOCK lock(self->GetMutex());
    // No death is expected to end this fight, so the player's records of it are emptied by hand.
    self->threat.clear();
    self->combatPartners.clear();
}

} // namespace

namespace {

// An NPC's killing hit on a player costs each worn piece with durability a tenth of its full
// durability (never below 0), and the player is sent the worn slots once the locks are released.
TEST_F(NpcCombatDamage_f, AnNpcsKillingHitWearsThePlayersEquipment) {
    SubsystemHosts<InstallCombat> combat;
    PlayerEntities entities; // what is said about a player reaches its party and the players near it
    // Declared after the entities it refers to, so it is destroyed before them.
    ScopedHost<PlayerEntityHost> entityHost{entities};
    const SharedPointer<Player_t> player = Player(77, {11, 0, 10});
    const SharedPointer<CharacterBase> self(PlayerAsCharacter(player)), attacker(npc);
    SharedPointer<ItemDefault> durable(new ItemDefault);
    durable->id = 900;
    durable->durability = 100; // 5000 units when whole
    {
        LOCK lock(npc->GetMutex());
        npc->VisibleFlags = (npc->VisibleFlags & ~NPC_t::FlagBits::attitudeMask) | 2;
    }
    {
        LOCK lock(PlayerAsPeer(*player).GetMutex());
        player->InitializeInventory(true);
        player->vitals->maxHealth = 1000;
        player->vitals->health = 1000;
        *player->GetInventorySlot(6, 0) = InventoryItem_t(900, {}, 0, 1, SharedPointer<const Item>(durable));
        // The piece in slot 0 has no durability record and counts as whole, so the hit takes 500
        // of 5000 and leaves 4500. This one starts at 300, less than the 500 to be taken, and must
        // stop at 0 instead of wrapping round.
        InventoryItem_t::DataList records;
        records.push_back(std::make_unique<InventoryItemDurability>(300));
        *player->GetInventorySlot(6, 12) =
            InventoryItem_t(900, InventoryItem_t::SerializeData(records), 0, 1, SharedPointer<const Item>(durable));
    }
    // The result is dropped on purpose: packets queued during setup must not be counted among
    // those the killing hit causes.
    InventoryTest::TakeSent(*player);
    AbilityDamage_DamageDesc_t d;
    d.target = self;
    d.damageType = "Physical";
    d.amount = std::numeric_limits<double>::infinity();
    d.directHit = true;
    const std::vector descs{d};
    ApplyDamageCall_t call;
    call.descs = &descs;
    call.attacker = attacker;
    call.primaryTarget = self;
    call.terrain = terrain;
    call.time = TIME(5000);
    {
        // The scope has to close before the packets are collected, because the worn slots are sent
        // only once this lock is released.
        MULTILOCK both(self->GetMutex(), attacker->GetMutex());
        call.lock = &both;
        DamageCore::Apply(call);
    }
    std::vector<std::pair<uint16_t, uint64_t>> sentSlots; // (slot, item) of the equipment bag
    for (const auto& packets : InventoryTest::TakeSent(*player))
        for (const auto& packet : packets)
            if (auto* item = dynamic_cast<NetworkPacketItem*>(packet.get()); item && item->bag == 6)
                sentSlots.emplace_back(item->slot, item->itemId);
    // The whole list is compared, so a slot sent twice, a missing one or a different order fails.
    EXPECT_EQ(sentSlots, (std::vector<std::pair<uint16_t, uint64_t>>{{0, 900}, {12, 900}}));
    LOCK lock(PlayerAsPeer(*player).GetMutex());
    ASSERT_TRUE(self->IsDead());
    // The caller must hold the player's lock. With no durability record the result is the largest
    // 64-bit value, so a missing record can't pass for a piece worn down to 0.
    const auto durabilityOf = [&](uint16_t slot) {
        for (const auto& record : player->GetInventorySlot(6, slot)->GetData())
            if (record->GetType() == InventoryItemDurability::kType)
                return static_cast<const InventoryItemDurability&>(*record).durability;
        return ~uint64_t(0);
    };
    EXPECT_EQ(durabilityOf(0), 4500u) << "a tenth of 5000 gone";
    EXPECT_EQ(durabilityOf(12), 0u) << "never below 0";
}

} // namespace
