// The hunger and regeneration ticks of a player, and self damage: food, breath, starvation and
// drowning, regeneration in and out of combat, the vitals report and when the ticks end.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "items/Item.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/ItemPackets.h"
#include "items/InstanceData.h"
#include "rules/Buff.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/characters/CharacterBuff.h"
#include "world/players/Player.h"
#include "world/players/PlayerTicks.h"

namespace {

using InventoryTest::TakeSent;

// A plain copy of the three vitals, so that expectations compare values without holding the
// player's lock.
struct Vitals_t {
    uint32_t food, health, breath;
};

// One living player with id 9, the id the reports must name as their target. Health starts full,
// food at half and mana at 0, so a test can see a loss of food or health and a gain of mana
// without preparing anything.
struct PlayerTicks : ::testing::Test {
    SharedPointer<Player_t> player = PlayerInWorld(9, {.maxHealth = 1000, .maxMana = 1500, .maxFood = 4000,
                                                       .maxBreath = 60, .health = 1000, .mana = 0, .food = 2000,
                                                       .breath = 60});

    // Drains what a test left queued, so a test need not read every packet it caused.
    ~PlayerTicks() override { TakeSent(*player); }

    // Reads the three values under one lock, so they belong to the same moment and no tick can
    // fall between them.
    Vitals_t Now() {
        LOCK lock(player->GetMutex());
        return {player->vitals->food, player->vitals->health, player->vitals->breath};
    }
    // The vitals reports the player was sent since the last call.
    std::vector<NetworkPacketDamage::Element_t> Reports() {
        // The elements are copied out because the packets belong to `sent` and go away with it
        // when this returns. TakeSent empties the queues, so a second call returns just what was
        // sent in between. The reports are looked for in queue 2.
        std::vector<NetworkPacketDamage::Element_t> out;
        const auto sent = TakeSent(*player);
        for (const NetworkPacketDamage* report : SentOf<NetworkPacketDamage>(sent[2]))
            out.push_back(report->element);
        return out;
    }
};

// A key joins when its period, counted in runs, divides the run number, with the shortest period
// first. Run 10 is a multiple of 5 and 10 but not of 20, so it gets two extra keys. The runs 1, 2,
// 3, 4, 7 and 599 are multiples of none of the periods and keep the base key alone.
TEST(HungerIntervalKeys, LongerIntervalsJoinWhenTheirPeriodDividesTheRunCount) {
    const std::vector<std::string> base{"Character.OnInterval"};
    for (uint64_t run : {1, 2, 3, 4, 7, 599})
        EXPECT_EQ(HungerIntervalKeys(run), base) << run;
    EXPECT_EQ(HungerIntervalKeys(10), (std::vector<std::string>{"Character.OnInterval", "Character.OnInterval5s",
                                                                "Character.OnInterval10s"}));
    EXPECT_EQ(HungerIntervalKeys(60),
              (std::vector<std::string>{"Character.OnInterval", "Character.OnInterval5s", "Character.OnInterval10s",
                                        "Character.OnInterval20s", "Character.OnInterval30s",
                                        "Character.OnInterval1m"}));
    // Since 60 divides 600, the six keys of run 60 come back here. With the ten-minute key last,
    // two more periods must lie between one and ten minutes.
    EXPECT_EQ(HungerIntervalKeys(600).size(), 9u);
    EXPECT_EQ(HungerIntervalKeys(600).back(), "Character.OnInterval10m");
}

// A worn mask that brings the maximum breath from 60 down to `maxBreath`.
InventoryItem_t BreathLowering(uint32_t maxBreath) {
    // Static because the mask keeps a pointer to its armour type and outlives this call.
    static const ItemArmor::ArmorType_t cloth{"Cloth", "Intellect", 1.0, {}, true, true};
    auto* mask = new ItemArmor;
    mask->id = 700;
    mask->armorType = &cloth;
    mask->slot = ItemArmor::SlotHead;
    ItemEquipable::Modifier_t lower;
    lower.isPercent = true;
    // The modifier is a percentage change of the bare 60. For a maximum of 3 this gives 3 × 100 /
    // 60 - 100 = -95, and 5 per cent of 60 is 3 again.
    lower.value = float(maxBreath) * 100.0f / 60.0f - 100.0f;
    mask->modifiers["Breath"] = lower;
    // From here the shared pointer owns the mask, and the returned stack is built with it.
    const SharedPointer<const Item> item(static_cast<const Item*>(mask));
    return InventoryItem_t(item->id, {}, 0, 1, item);
}

// One player goes through all the cases, so each case must set every value it depends on; a field
// left out would carry over from the case before. The run number is 1 throughout, which brings in
// the base interval key alone.
TEST_F(PlayerTicks, FoodBreathStarvationAndDrowning) {
    struct Case {
        const char* what;
        uint32_t mode, maxFood, food, health, breath, maxBreath;
        bool exertion, cannotBreathe, channelling;
        Vitals_t want;
        // Zero is not the same as none: a tick that changes food or breath without hurting still
        // sends a report, with an amount of 0.
        std::optional<uint32_t> reportedDamage; // none: no report
    };
    // With a maximum health of 1000, starving takes 1000 / 50 = 20 and stops at 250, so 260 loses
    // 10. Drowning takes 1000 / 10 = 100, replaces the starving loss instead of adding to it, and
    // has no such floor: 40 health goes to 0 and the report says 40, what was really lost. Breath
    // returns by a quarter of its maximum, 10 + 60 / 4 = 25; for a maximum of 3 the quarter rounds
    // down to 0, so the minimum of one applies.
    for (const Case& c : std::initializer_list<Case>{
             {"one food a tick", 0, 4000, 2000, 1000, 60, 60, false, false, false, {1999, 1000, 60}, 0},
             {"exertion doubles the loss, but not below 0", 0, 4000, 1, 1000, 60, 60, true, false, false, {0, 1000, 60}, 0},
             {"starving takes a fiftieth of the maximum", 0, 4000, 0, 1000, 60, 60, false, false, false, {0, 980, 60}, 20},
             {"starving never goes below a quarter", 0, 4000, 0, 250, 60, 60, false, false, false, {0, 250, 60}, std::nullopt},
             {"starving stops at a quarter", 0, 4000, 0, 260, 60, 60, false, false, false, {0, 250, 60}, 10},
             {"creative raises food 0 to 1 and does not starve", 2, 4000, 0, 500, 60, 60, false, false, false, {1, 500, 60}, 0},
             {"creative with no food maximum", 5, 0, 7, 500, 60, 60, false, false, false, {0, 500, 60}, 0},
             {"creative at full food changes nothing", 4, 4000, 100, 500, 60, 60, false, false, false, {100, 500, 60}, std::nullopt},
             {"a channelled use keeps food and health", 0, 4000, 0, 1000, 60, 60, false, false, true, {0, 1000, 60}, std::nullopt},
             {"under water breath goes first", 0, 4000, 0, 1000, 3, 60, false, true, true, {0, 1000, 2}, 0},
             {"drowning takes a tenth", 0, 4000, 10, 1000, 0, 60, false, true, false, {9, 900, 0}, 100},
             {"drowning outweighs starving", 0, 4000, 0, 1000, 0, 60, false, true, false, {0, 900, 0}, 100},
             {"drowning to death refills breath", 0, 4000, 10, 40, 0, 60, false, true, false, {0, 0, 60}, 40},
             {"above water breath refills a quarter", 0, 4000, 10, 1000, 10, 60, false, false, true, {10, 1000, 25}, 0},
             {"at least one breath", 0, 4000, 10, 1000, 0, 3, false, false, true, {10, 1000, 1}, 0},
         }) {
        {
            LOCK lock(player->GetMutex());
            player->gameMode = c.mode;
            PlayerVitals_t& v = *player->vitals;
            v.maxFood = c.maxFood;
            v.food = c.food;
            v.health = c.health;
            v.breath = c.breath;
            v.maxBreath = c.maxBreath;
            player->movement.exertion = c.exertion;
            // Exertion has no effect while this flag is 0, so it is set in every case and
            // `exertion` alone decides whether the loss doubles.
            player->positionRecord->flag0 = 1;
            player->movement.cannotBreathe = c.cannotBreathe;
            // A set pointer marks a channelled use in progress. The event is given an empty
            // action, as the tick needs no more than its presence.
            player->combat.itemChannel = c.channelling ? SharedPointer<TickEvent>(new TickEventLambda(1, EFirstRun::AtOnce, 1, {}))
                                                       : SharedPointer<TickEvent>();
            // The tick recomputes the stats: a maximum breath below the bare 60 comes from a
            // worn piece that lowers it.
            player->InitializeInventory(true);
            // Cases with the bare 60 empty the slot, otherwise the mask of an earlier case would
            // go on lowering the maximum.
            player->inventory->bags[PlayerInventory_t::kEquipmentBag].slots[0] =
                c.maxBreath == 60 ? InventoryItem_t{} : BreathLowering(c.maxBreath);
        }
        // The result says whether the tick goes on, and that is true even in the case where the
        // player dies.
        EXPECT_TRUE(Player_t::HungerTick(player, 1)) << c.what;
        const Vitals_t now = Now();
        EXPECT_EQ(now.food, c.want.food) << c.what;
        EXPECT_EQ(now.health, c.want.health) << c.what;
        EXPECT_EQ(now.breath, c.want.breath) << c.what;
        const auto reports = Reports();
        // This must stop the test on a mismatch, because front() on an empty vector is undefined.
        ASSERT_EQ(reports.size(), c.reportedDamage ? 1u : 0u) << c.what;
        if (c.reportedDamage) {
            const NetworkPacketDamage::Element_t& e = reports.front();
            EXPECT_EQ(e.amount, int64_t(*c.reportedDamage)) << c.what;
            // Reports of the hunger tick carry flags 2; those of Regenerate carry 3.
            EXPECT_EQ(e.flags, 2u) << c.what;
            EXPECT_EQ(e.targetId, 9u) << c.what;
            // The report carries the vitals as they stand after the tick, including the refilled
            // breath after a death.
            EXPECT_EQ(e.health, double(c.want.health)) << c.what;
            EXPECT_EQ(e.food, c.want.food) << c.what;
            EXPECT_EQ(e.breath, c.want.breath) << c.what;
        }
    }
}

// The piece starts without a durability record, which stands for a whole piece. A first death has
// to work from the full value of the item and write the record.
TEST_F(PlayerTicks, DyingOfDrowningWearsTheEquipmentAndSendsTheWornSlots) {
    SharedPointer<ItemDefault> durable(new ItemDefault);
    durable->id = 901;
    durable->durability = 100; // 5000 units when whole
    {
        LOCK lock(player->GetMutex());
        player->InitializeInventory(true);
        *player->GetInventorySlot(6, 2) = InventoryItem_t(901, {}, 0, 1, SharedPointer<const Item>(durable));
        player->vitals->health = 40;
        player->vitals->breath = 0;
        player->movement.cannotBreathe = 1;
    }
    // Looks for the durability record among the instance data of the stack and returns the largest
    // 64-bit value if there is none. The type is compared before the cast because records of
    // different kinds share one list.
    const auto durabilityAt = [&](uint16_t slot) {
        LOCK lock(player->GetMutex());
        for (const auto& record : player->GetInventorySlot(6, slot)->GetData())
            if (record->GetType() == InventoryItemDurability::kType)
                return static_cast<const InventoryItemDurability&>(*record).durability;
        return uint64_t(~0);
    };
    // A tick that hurts without killing wears nothing.
    {
        LOCK lock(player->GetMutex());
        // Drowning takes 100, so 1000 health survives this tick with 900.
        player->vitals->health = 1000;
    }
    Player_t::HungerTick(player, 1);
    EXPECT_EQ(durabilityAt(2), uint64_t(~0)) << "a survived tick leaves the stack as it was";
    // Removes the packets of the survived tick, so the item packets read below come from the death
    // alone.
    TakeSent(*player);
    {
        LOCK lock(player->GetMutex());
        // Breath is still 0, since a survived drowning does not refill it. The next tick therefore
        // takes up to 100 again, more than the 40 left.
        player->vitals->health = 40;
    }
    Player_t::HungerTick(player, 2);
    ASSERT_EQ(Now().health, 0u);
    // The full durability is 5000 units and a tenth of it is 500, which leaves 4500.
    EXPECT_EQ(durabilityAt(2), 4500u) << "a death costs a tenth of the full durability";
    const auto sent = TakeSent(*player);
    std::vector<std::pair<uint8_t, uint16_t>> items;
    for (const NetworkPacketItem* item : SentOf<NetworkPacketItem>(sent[2]))
        items.emplace_back(item->bag, item->slot);
    EXPECT_EQ(items, (std::vector<std::pair<uint8_t, uint16_t>>{{6, 2}})) << "only the worn slot is sent";
}

// Exertion is on in both ticks, but each tick breaks a different condition: first the flag is
// missing, then the flag is there and an interaction object is set. A loss of 1 instead of 2 shows
// that either one prevents the doubling.
TEST_F(PlayerTicks, ExertionNeedsTheFlagAndNoInteractionObject) {
    {
        LOCK lock(player->GetMutex());
        player->movement.exertion = 1;
        player->positionRecord->flag0 = 0;
    }
    Player_t::HungerTick(player, 1);
    EXPECT_EQ(Now().food, 1999u);
    {
        LOCK lock(player->GetMutex());
        player->positionRecord->flag0 = 1;
        player->SetInteractionObject(5, 1); // riding
    }
    Player_t::HungerTick(player, 2);
    EXPECT_EQ(Now().food, 1998u);
}

// A paused tick and a tick on a dead player both return true: they change nothing now, but the
// tick must still be there when loading ends or the player lives again.
TEST_F(PlayerTicks, TheHungerTickPausesWhileLoadingAndSparesTheDead) {
    {
        LOCK lock(player->GetMutex());
        player->movement.loadingCount = 1;
    }
    EXPECT_TRUE(Player_t::HungerTick(player, 1));
    EXPECT_EQ(Now().food, 2000u);
    {
        LOCK lock(player->GetMutex());
        player->movement.loadingCount = 0;
        // Food is still 2000 and breath 0, so a loss of food or a refill of breath on the dead
        // player would show below.
        player->vitals->health = 0;
        player->vitals->breath = 0;
    }
    EXPECT_TRUE(Player_t::HungerTick(player, 2)) << "a dead player keeps its tick";
    EXPECT_EQ(Now().food, 2000u);
    EXPECT_EQ(Now().breath, 0u);
    // Nothing was taken from the queues before, so this covers both ticks.
    EXPECT_TRUE(Reports().empty());
}

// Fed and out of combat, a run gives 2 per cent of the maximum health (20 of 1000) and 4 per cent
// of the maximum mana (60 of 1500). Combat stops the health and cuts mana to 60 / 4 = 15. Without
// food, mana gets 1500 × 0.5 / 100 = 7.5, rounded down to 7.
TEST_F(PlayerTicks, RegenerationInAndOutOfCombat) {
    SharedPointer<Player_t> opponent(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    struct Case {
        const char* what;
        bool inCombat;
        uint32_t food, health, mana;
        uint32_t wantHealth, wantMana;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"out of combat, fed", false, 10, 900, 0, 920, 60},
             {"in combat: mana only, a quarter as fast", true, 10, 900, 0, 900, 15},
             {"unfed: no health, mana at a half per cent", false, 0, 900, 0, 900, 7},
             {"both stop at their maximum", false, 10, 995, 1490, 1000, 1500},
             {"mana above its maximum stays", false, 10, 1000, 1600, 1000, 1600},
         }) {
        {
            LOCK lock(player->GetMutex());
            player->threat.clear();
            // An entry in the threat map is what puts the player in combat. It is keyed by the
            // opponent's plain pointer, so the opponent must live as long as the entry.
            if (c.inCombat)
                player->threat[opponent.get()].threat = 1;
            PlayerVitals_t& v = *player->vitals;
            v.food = c.food;
            v.health = c.health;
            v.mana = c.mana;
        }
        EXPECT_TRUE(Player_t::Regenerate(player)) << c.what;
        {
            LOCK lock(player->GetMutex());
            EXPECT_EQ(player->vitals->health, c.wantHealth) << c.what;
            EXPECT_EQ(player->vitals->mana, c.wantMana) << c.what;
        }
        const auto reports = Reports();
        // A run that changes neither value sends no report, as with mana already above its
        // maximum, which is left there and not cut.
        const bool changed = c.wantHealth != c.health || c.wantMana != c.mana;
        ASSERT_EQ(reports.size(), changed ? 1u : 0u) << c.what;
        if (changed) {
            // A gain in health is reported as a negative amount: 900 to 920 gives -20, and a run
            // that raises mana alone gives 0. No case expects less health than it starts with, so
            // the unsigned difference does not wrap.
            EXPECT_EQ(reports.front().amount, -int64_t(c.wantHealth - c.health)) << c.what;
            EXPECT_EQ(reports.front().power, c.wantMana) << c.what;
            EXPECT_EQ(reports.front().flags, 3u) << c.what;
        }
    }
    // The opponent is destroyed at the end of this test while the fixture's player lives on, so no
    // entry with its pointer may stay behind.
    LOCK lock(player->GetMutex());
    player->threat.clear();
}

// Both ticks draw from one counter of the player, so reports of different origin can still be put
// in order.
TEST_F(PlayerTicks, ReportsCarryRisingSequenceNumbers) {
    Player_t::HungerTick(player, 1);
    Player_t::Regenerate(player);
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].sequence, reports[0].sequence + 1);
}

// Both ticks follow the same rule: they go on in the two in-world states and end in the others. A
// linked id other than kNone ends them too, even while the state is InWorld.
TEST_F(PlayerTicks, TicksEndOnceThePlayerHasLeft) {
    struct Case {
        ELoginState state;
        uint64_t linkedId;
        bool goesOn;
    };
    for (const Case& c : {Case{ELoginState::InWorld, Player_t::kNone, true},
                          Case{ELoginState::OutOfWorldTicking, Player_t::kNone, true},
                          Case{ELoginState::InWorld, 4, false}, Case{ELoginState::AccountLoggedIn, Player_t::kNone, false},
                          Case{ELoginState::LeavingWorld, Player_t::kNone, false},
                          Case{ELoginState::Gone, Player_t::kNone, false},
                          Case{ELoginState::HandedOver, Player_t::kNone, false}}) {
        player->loginState = c.state;
        {
            LOCK lock(player->GetMutex());
            player->links.linkedId = c.linkedId;
        }
        EXPECT_EQ(Player_t::HungerTick(player, 1), c.goesOn) << int(c.state);
        EXPECT_EQ(Player_t::Regenerate(player), c.goesOn) << int(c.state);
    }
    // The event finishes itself and lets go of the player.
    player->loginState = ELoginState::Gone;
    // Run through the event itself, because its action has to turn the false result of the tick
    // into a finished event.
    SharedPointer<TickEvent> tick(new TickEventHunger(player));
    tick->DoTickAction();
    EXPECT_TRUE(tick->IsFinished());
    EXPECT_EQ(tick->GetType(), 8);
    EXPECT_EQ(SharedPointer<TickEvent>(new TickEventRegeneration(player))->GetType(), 9);
}

// A positive amount hurts and a negative one heals. The amount is cut to its low 32 bits: the
// largest int64_t becomes 4294967295 and kills, while the smallest becomes 0 and changes nothing.
TEST_F(PlayerTicks, DamageSelfHealsUpToTheMaximumAndKillsWithTheLargestAmount) {
    struct Case {
        const char* what;
        uint32_t health;
        int64_t amount;
        uint32_t want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"damage", 500, 30, 470},
             {"damage beyond the health", 20, 30, 0},
             {"the largest amount counts by its low 32 bits", 1000, std::numeric_limits<int64_t>::max(), 0},
             {"healing", 500, -30, 530},
             {"healing stops at the maximum", 990, -30, 1000},
             {"healing at full health", 1000, -30, 1000},
             {"the smallest amount heals without overflow", 10, std::numeric_limits<int64_t>::min(), 10},
             {"nothing", 10, 0, 10},
         }) {
        // DamageSelf is called with the player's lock held, unlike the ticks, which these tests
        // call without it.
        LOCK lock(player->GetMutex());
        player->vitals->health = c.health;
        player->vitals->food = 100;
        // The last argument is the amount shown in the report, separate from the amount applied.
        // It comes back as 55 in each case, whatever happened to the health.
        SharedPointer<NetworkPacketDamage> report = Player_t::DamageSelf(player, c.amount, 3, 7, 55);
        EXPECT_EQ(player->vitals->health, c.want) << c.what;
        // Death also empties the food; surviving leaves it alone.
        EXPECT_EQ(player->vitals->food, c.want == 0 ? 0u : 100u) << c.what;
        ASSERT_TRUE(report) << c.what;
        EXPECT_EQ(report->element.health, double(c.want)) << c.what;
        EXPECT_EQ(report->element.amount, 55) << c.what;
        EXPECT_EQ(report->element.sourceId, 3u) << c.what;
        EXPECT_EQ(report->element.flags, 7u) << c.what;
    }
}

// The buffs are written straight into the map of the shared causer, so nothing but the death can
// have removed one. The one to be removed has an id between the two that stay, so the removal has
// to carry on past it.
TEST_F(PlayerTicks, DeathBySelfDamageKeepsOnlyTheBuffsKeptThroughDeath) {
    auto give = [&](uint64_t id, bool keep) {
        SharedPointer<Buff> definition(new StackableBuff);
        definition->id = id;
        definition->persistsThroughDeath = keep;
        player->buffs->buffs[kSharedBuffCauser][id].Reset(
            new CharacterBuffWithEvent(SharedPointer<const Buff>(definition), SharedPointer<Entity>(), true));
    };
    give(1, true);
    give(2, false);
    give(3, true);
    LOCK lock(player->GetMutex());
    player->vitals->health = 20;
    // 30 against 20 health is a death, which is what triggers the removal.
    Player_t::DamageSelf(player, 30, 0, 6, 0);
    std::set<uint64_t> left;
    for (const auto& [key, ofCauser] : player->buffs->buffs)
        for (const auto& [id, buff] : ofCauser)
            left.insert(id);
    EXPECT_EQ(left, (std::set<uint64_t>{1, 3}));
    // Healing works from 0 health too, so -5 leaves 5. DamageSelfShown takes no separate shown
    // amount and reports the applied one, as the 2 below confirms.
    Player_t::DamageSelfShown(player, -5, 0, 7);
    EXPECT_EQ(player->vitals->health, 5u);
    EXPECT_EQ(Player_t::DamageSelfShown(player, 2, 0, 7)->element.amount, 2);
}

} // namespace
