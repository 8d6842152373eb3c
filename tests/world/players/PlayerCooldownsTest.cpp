/*
 * Exercises the player's cooldown table, whose entries are keyed by kind and id and hold a start
 * time and a list of charges. The gate looks at two of them, the ability's {1, 55} and its group's
 * {0, 0}, and then runs an action, offers a wait for queueing or does neither. Aborting a cast and
 * setting a cooldown through the entity write to the same table. Times count from one fixed base
 * that is passed in as the current time; just the abort test depends on the real clock.
 */
#include <gtest/gtest.h>

#include <optional>

#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "rules/Ability.h"
#include "rules/TickEventCastAbilityBase.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/players/Player.h"

namespace {

constexpr uint64_t kAbility = 55;
// The time the tests count from, read once the clock is set up.
TIME Base() {
    static const TIME base = TIME::Now();
    return base;
}

// A millisecond is 10000 units of TIME. The multiplication comes before the cast, so fractions
// survive: In(0.9) is 9000 units after the base.
TIME In(double ms) { return Base() + TIME(int64_t(ms * 10000)); }

struct Gate : ::testing::Test {
    SharedPointer<Player_t> player = PlayerInWorld(9, {});

    // One pass through the gate with kind 1, the ability and group 0; what happened.
    struct Outcome {
        // Set as soon as the action is called, so it is true for an action that then fails as
        // well.
        bool ran = false;
        std::optional<uint32_t> queued;
    };
    Outcome Try(bool actionSucceeds, uint32_t groupMs = 1000, uint64_t charges = 1, TIME now = Base()) {
        Outcome outcome;
        LOCK lock(player->GetMutex());
        // The whole pass runs under the player's lock, including both callbacks. They may
        // therefore touch the cooldowns directly.
        Player_t::TryStartCooldowns(
            player, now, 1, kAbility, 0,
            [&](Player_t::Cast_t&, Player_t::Cooldown_t& own) {
                outcome.ran = true;
                if (actionSucceeds)
                    own.charges.front() = {now + TIME::FromMilliseconds(500), 500};
                return actionSucceeds;
            },
            [&](uint32_t waitMs) { outcome.queued = waitMs; }, groupMs, charges);
        return outcome;
    }
    // Looking up a missing entry creates an empty one, so reading through this function can change
    // the table. The thread safety analysis is switched off, which leaves it to the caller to hold
    // the lock where one is needed.
    Player_t::Cast_t& Entry(uint32_t kind, uint64_t id) NO_THREAD_SAFETY_ANALYSIS {
        return player->combat.cooldowns[{kind, id}];
    }
    // The group's start and first charge, and the ability's first charge, `ms` from Base().
    void SetWaits(double startMs, double groupMs, double ownMs) NO_THREAD_SAFETY_ANALYSIS {
        // The group can block in two ways, by its start and by its charge, so both are set
        // separately.
        Entry(0, 0) = {In(startMs), {{{In(groupMs), 1000}}}};
        Entry(1, kAbility) = {Base(), {{{In(ownMs), 500}}}};
    }
};

// The longest of the three waits decides. Under a whole millisecond the action runs, below 200 ms
// the wait is offered for queueing, and from 200 ms on nothing happens: 0, 150 and 190 queue 190,
// while 200 on either entry is refused.
TEST_F(Gate, ReadyQueuedOrRefused) {
    struct Case {
        const char* what;
        double start, group, own;
        bool ran;
        std::optional<uint32_t> queued;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"all passed", -5, -5, -5, true, std::nullopt},
             {"0.9 ms left counts as ready", 0.9, 0.9, 0.9, true, std::nullopt},
             {"the longest wait is queued", 0, 150, 190, false, 190u},
             {"a busy group start counts too", 199, 0, 0, false, 199u},
             {"200 ms on the ability: nothing", 0, 150, 200, false, std::nullopt},
             {"200 ms on the group: nothing", 0, 200, 10, false, std::nullopt},
         }) {
        // Both entries are overwritten, so a start in one case does not reach the next. The queued
        // flag is not reset, and the 199 ms case still queues right after the 190 ms one: offering
        // a wait does not set the flag.
        SetWaits(c.start, c.group, c.own);
        const Outcome outcome = Try(true);
        EXPECT_EQ(outcome.ran, c.ran) << c.what;
        EXPECT_EQ(outcome.queued, c.queued) << c.what;
    }
}

TEST_F(Gate, TheQueuedFlagBlocksQueueingUntilAStartSucceeds) {
    // A wait of 100 ms would be queued if the flag were clear, so the empty result below is due to
    // the flag.
    SetWaits(0, 100, 0);
    {
        LOCK lock(player->GetMutex());
        player->combat.abilityQueued = 1;
    }
    EXPECT_FALSE(Try(true).queued.has_value());
    SetWaits(-1, -1, -1);
    EXPECT_TRUE(Try(true).ran);
    LOCK lock(player->GetMutex());
    EXPECT_EQ(player->combat.abilityQueued, 0u) << "cleared by the start";
}

TEST_F(Gate, StartsTheGroupAndRollsBackAFailedAction) {
    EXPECT_TRUE(Try(true, 1500, 2).ran) << "no entries yet: ready";
    {
        LOCK lock(player->GetMutex());
        const Player_t::Cast_t& group = Entry(0, 0);
        EXPECT_EQ(group.start, Base());
        ASSERT_EQ(group.cooldown.charges.size(), 1u);
        EXPECT_EQ(group.cooldown.charges[0].readyAt, In(1500));
        // The second charge comes from the charge count passed to the gate; the action itself
        // writes just the front one.
        EXPECT_EQ(Entry(1, kAbility).cooldown.charges.size(), 2u) << "the charge count";
    }
    // A failing action that leaves the group's cooldown alone gets the group back exactly.
    SetWaits(-10, -20, -30);
    // A copy, not a reference: the gate works on the entry itself, and the comparison needs the
    // values from before. Start and charge differ (-10 and -20), so a mix-up of the two would be
    // noticed.
    const Player_t::Cast_t before = Entry(0, 0);
    EXPECT_TRUE(Try(false, 1500).ran);
    LOCK lock(player->GetMutex());
    EXPECT_EQ(Entry(0, 0).start, before.start);
    EXPECT_EQ(Entry(0, 0).cooldown.charges[0].readyAt, before.cooldown.charges[0].readyAt);
}

// Growing from 2 to 3 puts a ready charge in front: base, 50, 80. Shrinking to 1 cuts from the end
// and leaves the ready one. A count of 0 is treated as 1, and the largest 64 bit number ends at
// kMaxCharges.
TEST(ChargeCount, GrowsInFrontShrinksAtTheEndAndStaysBounded) {
    Player_t::Cooldown_t cooldown{{{In(50), 50}, {In(80), 80}}};
    Player_t::SetChargeCount(cooldown, 3, Base());
    ASSERT_EQ(cooldown.charges.size(), 3u);
    EXPECT_EQ(cooldown.charges[0].readyAt, Base());
    EXPECT_EQ(cooldown.charges[1].readyAt, In(50));
    Player_t::SetChargeCount(cooldown, 1, Base());
    ASSERT_EQ(cooldown.charges.size(), 1u);
    EXPECT_EQ(cooldown.charges[0].readyAt, Base());
    Player_t::SetChargeCount(cooldown, 0, Base());
    EXPECT_EQ(cooldown.charges.size(), 1u) << "never empty";
    Player_t::SetChargeCount(cooldown, ~uint64_t(0), Base());
    EXPECT_EQ(cooldown.charges.size(), Player_t::kMaxCharges) << "no vector of billions";
}

// An ability cast as the player runs it; completing it is not what these tests look at.
struct TestCast final : TickEventCastAbilityBase {
    using TickEventCastAbilityBase::TickEventCastAbilityBase;
    void Cancel() override {}
    void DoTickAction() override {}
    int32_t GetType() const override { return TICKEVENT_CAST_ABILITY; }
};

TEST_F(Gate, AbortMakesTheAbilityReadyAndRestartsTheEntries) {
    SharedPointer<Ability> ability(new Ability);
    ability->id = kAbility;
    SharedPointer<TickEvent> cast(new TestCast(2000, ability));
    SharedPointer<TickEvent> channel(new TestCast(0, ability));
    // Held to the end of the test, since AbortCast and the entries are used under the player's
    // lock.
    LOCK lock(player->GetMutex());
    EXPECT_FALSE(AbortCast(player, false)) << "nothing runs: nothing to say";

    player->combat.channelledTicks = {channel};
    // The channel is finished and taken off the list, yet no packet is returned.
    EXPECT_FALSE(AbortCast(player, true));
    EXPECT_TRUE(channel->IsFinished());
    EXPECT_TRUE(player->combat.channelledTicks.empty());

    // The waits are set ahead of the base, so that the reset done by the abort can be seen in the
    // entries.
    SetWaits(500, 500, 3000);
    player->combat.currentCast = cast;
    player->combat.abilityQueued = 1;
    // AbortCast is given no time, so the clock is read before and after it; the new start must lie
    // between the two readings.
    const TIME before = TIME::Now();
    SharedPointer<NetworkPacket> notice = AbortCast(player, false);
    auto* event = dynamic_cast<NetworkPacketCharacterEvent*>(notice.get());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->eventCode, NetworkPacketCharacterEvent::kCastInterrupted);
    // 9 is the id with which the fixture creates the player.
    EXPECT_EQ(event->value, 9u);
    EXPECT_TRUE(cast->IsFinished());
    EXPECT_FALSE(player->combat.currentCast);
    EXPECT_EQ(player->combat.abilityQueued, 0u);
    const TIME now = TIME::Now();
    EXPECT_LE(Entry(1, kAbility).cooldown.charges[0].readyAt, now) << "the ability is ready at once";
    EXPECT_LE(Entry(0, 0).start, now);
    EXPECT_GE(Entry(0, 0).start, before) << "every entry restarts now";

    // An instant cast (interval 1 ms) is not aborted.
    SharedPointer<TickEvent> instant(new TestCast(0, ability));
    player->combat.currentCast = instant;
    EXPECT_FALSE(AbortCast(player, false));
    EXPECT_FALSE(instant->IsFinished());
}

// What scripts and hooks set through the entity: a new cooldown keeps its spare charges ready, a
// running one restarts its first charge, and each change is told to the player.
TEST_F(Gate, SetCooldownStartsAndReportsACooldown) {
    LOCK lock(player->GetMutex());
    Entity& entity = *player;
    const SharedPointer<Entity> self(player);
    // Empties the queues first, so that the reports counted below come from this test's own calls.
    InventoryTest::TakeSent(*player);
    EXPECT_EQ(entity.GetCooldown(kAbility, 1, Base()), 0u) << "no cooldown yet";

    EXPECT_TRUE(entity.SetCooldown(self, kAbility, 1, Base(), 1500, 1));
    EXPECT_EQ(entity.GetCooldown(kAbility, 1, Base()), 1500u);
    EXPECT_EQ(entity.GetCooldown(kAbility, 1, In(1499.5)), 0u) << "less than a whole millisecond left";
    EXPECT_EQ(entity.GetCooldown(kAbility, 0, Base()), 0u) << "another kind is another cooldown";
    const auto sent = InventoryTest::TakeSent(*player);
    ASSERT_EQ(sent[1].size(), 1u);
    auto* report = dynamic_cast<NetworkPacketAbilityCooldown*>(sent[1][0].get());
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->elementCount, 1u);
    EXPECT_EQ(report->element.abilityId, kAbility);
    EXPECT_EQ(report->element.times, (std::array<uint32_t, 2>{1500, 1500}));
    EXPECT_EQ(report->element.kind, 1u);

    // Three charges of 5 s: two stay ready, so the ability is ready until both are used.
    EXPECT_TRUE(entity.SetCooldown(self, 7, 1, Base(), 5000, 3));
    const auto& charges = Entry(1, 7).cooldown.charges;
    ASSERT_EQ(charges.size(), 3u);
    EXPECT_EQ(charges[0].readyAt, Base());
    EXPECT_EQ(charges[1].readyAt, Base());
    EXPECT_EQ(charges[2].readyAt, In(5000));
    EXPECT_EQ(entity.GetCooldown(7, 1, Base()), 0u);
    entity.SetCooldown(self, 7, 1, In(1), 5000, 3);
    EXPECT_EQ(entity.GetCooldown(7, 1, In(1)), 0u);
    // The first call left two charges ready, the second used one and this one uses the last. They
    // are ready again at 5000, 5001 and 5002, and the earliest minus the current 2 gives 4998.
    entity.SetCooldown(self, 7, 1, In(2), 5000, 3);
    EXPECT_EQ(entity.GetCooldown(7, 1, In(2)), 4998u) << "every charge used: the earliest counts";

    // Without a duration every charge is ready; a huge count is held at the bound.
    entity.SetCooldown(self, 8, 1, Base(), 0, 0);
    // A count of 0 still leaves one charge, as in SetChargeCount.
    EXPECT_EQ(Entry(1, 8).cooldown.charges.size(), 1u);
    entity.SetCooldown(self, 9, 1, Base(), 0, ~uint64_t(0));
    EXPECT_EQ(Entry(1, 9).cooldown.charges.size(), size_t(Player_t::kMaxCharges));
    // Three changes to ability 7 and one each to 8 and 9. The report for the first ability was
    // already taken from the queue above.
    EXPECT_EQ(InventoryTest::TakeSent(*player)[1].size(), 5u) << "one report per change";
}

} // namespace
