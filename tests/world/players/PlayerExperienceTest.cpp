// Experience, levels and currencies: the rest bonus, the thresholds, what a level-up gives, the
// undo of a failed batch and the sums that must not wrap.
#include <gtest/gtest.h>

#include <limits>

#include "net/packets/ItemPackets.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerExperience.h"

namespace {

// The largest 32-bit value; the cases that use it put a grant right at the point where adding the
// rest bonus would wrap.
constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();

// SetLevel, Level and Grant each take the player's mutex for themselves, so the tests call them
// with no LOCK of their own in scope.
class Experience : public ::testing::Test {
protected:
    Experience() { player = PlayerInWorld(7, {100, 1500, 4000, 100, 50, 10, 4000, 100}); }
    ~Experience() override { InventoryTest::TakeSent(*player); }

    // Replaces the whole record, so a case starts from its own numbers and not from what the last
    // one left.
    void SetLevel(uint8_t level, uint32_t experience, uint32_t rest) {
        LOCK lock(player->GetMutex());
        *player->experienceRecord = PlayerExperience_t{level, experience, rest};
    }
    // Returns a copy, which stays valid after the mutex is let go.
    PlayerExperience_t Level() {
        LOCK lock(player->GetMutex());
        return *player->experienceRecord;
    }
    // Grants `amount` as the kills and quests do; the lock is let go by the grant.
    bool Grant(uint32_t amount, AtomicPlayerActionPart::PlayerAction* undo = nullptr,
               const ExperienceSource_t& source = {}) {
        LOCK lock(player->GetMutex());
        // Thrown away on return; a test that looks at the batch calls AddExperience itself.
        AtomicPlayerActionParts parts;
        const bool granted = AddExperience(player, amount, source, lock, parts, undo);
        if (granted) {
            EXPECT_FALSE(lock.IsHeld()) << "the grant lets the caller's lock go before it sends";
        }
        return granted;
    }
    // Empties all the send queues into `sent`, which keeps the packets alive. The returned
    // pointers hold until `sent` is next assigned, and a second call sees only what was sent since
    // the first.
    std::vector<NetworkPacketExperience*> Told() {
        sent = InventoryTest::TakeSent(*player);
        return SentOf<NetworkPacketExperience>(sent[4]);
    }

    SharedPointer<Player_t> player;
    std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount> sent;
};

// Each threshold grows by a tenth per level: 10000, 11000, 12100 for the player, and 1000 × 1.1 ×
// 1.1 = 1210 for a weapon at level 3. Mana follows the same curve from 1500.
TEST(ExperienceThresholds, LevelsWeaponLevelsAndMana) {
    EXPECT_EQ(ExperienceToLeaveLevel(1), 10000u);
    EXPECT_EQ(ExperienceToLeaveLevel(2), 11000u);
    EXPECT_EQ(ExperienceToLeaveLevel(3), 12100u);
    EXPECT_EQ(WeaponExperienceToLeaveLevel(1), 1000u);
    EXPECT_EQ(WeaponExperienceToLeaveLevel(3), 1210u);
    EXPECT_EQ(ManaAtLevel(1), 1500u);
    EXPECT_EQ(ManaAtLevel(2), 1650u);
    EXPECT_EQ(ManaAtLevel(3), 1815u);
}

// Reaching a threshold exactly is enough: 21000 pays 10000 and 11000 and lands on level 3 with 0,
// while 20999 stops at level 2 with 10999. The bonus doubles the grant as far as the pool reaches,
// so 200 with a pool of 300 gives 400 and leaves 100. At level 50 the experience stays 0, yet the
// full amount is still told.
TEST_F(Experience, GainsAcrossLevelsWithRestBonus) {
    struct Case {
        PlayerExperience_t before;
        uint32_t amount;
        PlayerExperience_t after;
        uint32_t told, bonus, mana;
    };
    for (const Case& c : std::initializer_list<Case>{
             {{1, 0, 0}, 21000, {3, 0, 0}, 21000, 0, 1815},
             {{1, 0, 0}, 20999, {2, 10999, 0}, 20999, 0, 1650},
             {{1, 0, 300}, 200, {1, 400, 100}, 400, 200, 1500},
             {{1, 9000, 1000}, 500, {2, 0, 500}, 1000, 500, 1650},
             {{50, 0, 0}, 5000, {50, 0, 0}, 5000, 0, 1500},
             // The bonus is cut where the sum would pass 32 bits; the rest of the pool stays.
             {{1, 5, 10}, kMax32 - 3, {50, 0, 7}, kMax32, 3, ManaAtLevel(50)},
             {{49, 0, 0}, kMax32, {50, 0, 0}, kMax32, 0, ManaAtLevel(50)},
         }) {
        SetLevel(c.before.level, c.before.experience, c.before.restedExperience);
        {
            // The inner block lets the mutex go before Grant takes it.
            LOCK lock(player->GetMutex());
            // A fixed 1500 shows whether the grant touched mana: it stays without a level-up and
            // becomes the new level's maximum with one.
            player->vitals->maxMana = player->vitals->mana = 1500;
        }
        EXPECT_TRUE(Grant(c.amount, nullptr, {77, "Wolf", 2, false}));
        const PlayerExperience_t got = Level();
        EXPECT_EQ(got.level, c.after.level) << c.amount;
        EXPECT_EQ(got.experience, c.after.experience) << c.amount;
        EXPECT_EQ(got.restedExperience, c.after.restedExperience) << c.amount;
        const auto told = Told();
        // Told() emptied the queues in the previous round, so this counts the packets of this
        // grant alone, and it guards the indexing below.
        ASSERT_EQ(told.size(), 1u) << c.amount;
        EXPECT_EQ(told[0]->amount, 77u) << "the source id";
        EXPECT_EQ(told[0]->values[0], c.told) << c.amount;
        EXPECT_EQ(told[0]->values[1], c.bonus) << c.amount;
        EXPECT_EQ(told[0]->code, 2);
        EXPECT_EQ(told[0]->source, "Wolf");
        LOCK lock(player->GetMutex());
        EXPECT_EQ(player->vitals->mana, c.mana) << c.amount;
        if (c.after.level > c.before.level) {
            EXPECT_EQ(player->vitals->health, player->vitals->maxHealth) << "a level-up heals";
        }
    }
}

TEST_F(Experience, WithoutRestBonusThePoolStays) {
    SetLevel(1, 0, 300);
    // The last field of the source switches the bonus off. With it false, the same 200 would count
    // as 400 and take 200 from the pool.
    EXPECT_TRUE(Grant(200, nullptr, {0, "", 0, true}));
    EXPECT_EQ(Level().experience, 200u);
    EXPECT_EQ(Level().restedExperience, 300u);
}

TEST_F(Experience, NothingForZeroOrOutOfTheWorld) {
    SetLevel(4, 10, 0);
    EXPECT_FALSE(Grant(0));
    EXPECT_TRUE(Told().empty());
    player->loginState = ELoginState::LeavingWorld;
    EXPECT_FALSE(Grant(500));
    EXPECT_EQ(Level().experience, 10u);
    EXPECT_TRUE(Told().empty());
}

// 100 stored + 30000 + 50 bonus = 30150; less 11000 and 12100 that leaves 7050, which is level 4.
// The undo has to restore the level, the experience and the spent pool together.
TEST_F(Experience, UndoPutsTheLevelStateBack) {
    SetLevel(2, 100, 50);
    AtomicPlayerActionPart::PlayerAction undo;
    EXPECT_TRUE(Grant(30000, &undo));
    EXPECT_EQ(Level().level, 4);
    ASSERT_TRUE(undo);
    // The undo runs under the caller's lock.
    LOCK lock(player->GetMutex());
    undo(player);
    EXPECT_EQ(player->experienceRecord->level, 2);
    EXPECT_EQ(player->experienceRecord->experience, 100u);
    EXPECT_EQ(player->experienceRecord->restedExperience, 50u);
}

TEST_F(Experience, AStoredElsewherePlayerSendsItsGainHome) {
    SetLevel(1, 0, 0);
    AtomicPlayerActionParts parts;
    {
        LOCK lock(player->GetMutex());
        player->homeId = 900;
        AddExperience(player, 250, {}, lock, parts, nullptr);
    }
    // The home id makes the grant send the batch off itself, so the caller's parts come back
    // empty, while the gain also shows in the local record.
    EXPECT_TRUE(parts.empty()) << "the batch went home";
    EXPECT_EQ(Level().experience, 250u);
}

TEST_F(Experience, CurrencyAddsAndRefusesToWrap) {
    AtomicPlayerActionParts parts;
    EXPECT_TRUE(AddCurrency(player, "Gold", 0, parts));
    EXPECT_TRUE(InventoryTest::NothingSent(*player)) << "adding 0 sends nothing";
    EXPECT_TRUE(AddCurrency(player, "Gold", 25, parts));
    EXPECT_TRUE(AddCurrency(player, "Gold", 5, parts));
    sent = InventoryTest::TakeSent(*player);
    auto told = SentOf<NetworkPacketCurrency>(sent[2]);
    ASSERT_EQ(told.size(), 2u);
    // The packet carries the new total, 25 + 5, not the amount added.
    EXPECT_EQ(told[1]->amount, 30u);
    EXPECT_EQ(told[1]->text, "Gold");

    // 30 + (max − 29) is one more than 64 bits hold, so this is the smallest amount that must be
    // refused.
    EXPECT_FALSE(AddCurrency(player, "Gold", std::numeric_limits<uint64_t>::max() - 29, parts));
    EXPECT_TRUE(InventoryTest::NothingSent(*player));
    {
        LOCK lock(player->GetMutex());
        EXPECT_EQ(player->inventory->currencies["Gold"], 30u);
        player->homeId = 900;
    }
    EXPECT_TRUE(AddCurrency(player, "Gems", 3, parts));
    // The same `parts` went through every call above, so a count of 1 also shows that the Gold
    // additions, made before the home id was set, left nothing in it.
    ASSERT_EQ(parts.size(), 1u);
    auto* part = dynamic_cast<PlayerActionSetCurrencyAmount*>(parts[0].get());
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->currency, "Gems");
    EXPECT_EQ(part->amount, 3u);
}

} // namespace
