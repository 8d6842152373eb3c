/*
 * Checks how entering and leaving the world drives a player's play-time clock, and what the first
 * spawn brings back from the stored state. PlayingFor moves playClockStart into the past instead
 * of waiting, and the PlayTime tests read or accumulate the time that seems to have passed. The
 * Spawn tests pair Despawn with Spawn, counted in despawnCount or loadingCount, and look at when
 * the clock starts, what is restored and which packets go out. The presence counters are read and
 * changed under the player's mutex. Where a test spawns the player, it empties the send queues
 * afterwards, because a queued play-time event holds the player.
 */
#include <gtest/gtest.h>

#include "core/Time.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "rules/Buff.h"
#include "tests/world/characters/TestCharacters.h"
#include "tests/world/players/PlayerInWorld.h"
#include "tests/world/players/SentPackets.h"
#include "world/characters/CharacterBuff.h"
#include "world/players/Player.h"
#include "world/players/store/PlayerState.h"

namespace {

// TIME counts ten million ticks to the second, so one tick is 100 nanoseconds.
constexpr int64_t kTicksPerSecond = 10000000;

// Returns a playing character with id 5 and the given stored seconds, whose clock appears to have
// started that many ticks ago. The mutex is free again on return, so each caller takes it anew.
SharedPointer<Player_t> PlayingFor(int64_t ticks, uint64_t stored) {
    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    player->characterId = 5;
    LOCK lock(player->GetMutex());
    player->presence.playTime = stored;
    Player_t::SendSpawnPackets(player);
    // Set after the spawn packets, which start the clock; the start is then moved back so that the
    // elapsed time is the requested one plus the few moments the test itself takes.
    player->presence.playClockStart = TIME::Now() - TIME(ticks);
    lock.Unlock();
    ClearSendQueues(*player); // the play-time event holds the player
    return player;
}

TEST(PlayTime, WholeSecondsCountAndTheRestWaitsForTheNextCall) {
    // 2.5 seconds on top of a stored 100: the two whole seconds give 102 and half a second stays
    // on the clock.
    SharedPointer<Player_t> player = PlayingFor(2 * kTicksPerSecond + kTicksPerSecond / 2, 100);
    LOCK lock(player->GetMutex());
    EXPECT_EQ(player->GetPlayTime(), 102u);
    player->AccumulatePlayTime();
    EXPECT_EQ(player->presence.playTime, 102u);
    // The account's table is keyed by character id, so the new total lands under 5, the id
    // PlayingFor gave.
    EXPECT_EQ(player->presence.accountPlayTimes[5], 102u);
    player->AccumulatePlayTime(); // right after: less than a second is left over
    EXPECT_EQ(player->presence.playTime, 102u);
    // The half second left over still counts: another 0.6 s make one more whole second.
    player->presence.playClockStart -= TIME(kTicksPerSecond * 6 / 10);
    player->AccumulatePlayTime();
    EXPECT_EQ(player->presence.playTime, 103u);

    // A second character of the same account. The total is 103 + 1000, so this character's own
    // time is counted once although it has an entry in the table as well.
    player->presence.accountPlayTimes[6] = 1000;
    EXPECT_EQ(player->GetTotalPlayTime(), 1103u);
}

TEST(PlayTime, TheClockStopsWhileOutOfTheWorld) {
    SharedPointer<Player_t> player = PlayingFor(3 * kTicksPerSecond, 0);
    LOCK lock(player->GetMutex());
    Player_t::Despawn(player, 0); // the last despawn folds the clock into the total
    EXPECT_EQ(player->presence.playTime, 3u);
    // Moving the start back while despawned must change nothing: a stopped clock ignores its start
    // time.
    player->presence.playClockStart -= TIME(60 * kTicksPerSecond);
    EXPECT_EQ(player->GetPlayTime(), 3u);
    // The spawn has to set a new start. With the old one kept, the 60 seconds above would show up
    // and the result would be 67 instead of 3 + 4 = 7.
    Player_t::Spawn(player);
    player->presence.playClockStart -= TIME(4 * kTicksPerSecond);
    EXPECT_EQ(player->GetPlayTime(), 7u);
    lock.Unlock();
    ClearSendQueues(*player);
}

TEST(PlayTime, AnotherAccountsCharacterAddsNothing) {
    SharedPointer<Player_t> player = PlayingFor(10 * kTicksPerSecond, 50);
    LOCK lock(player->GetMutex());
    // Set while ten seconds are already on the clock, so both the reading and the accumulation
    // have to ignore time that has run, and no entry for the character may appear in the account's
    // table.
    player->presence.otherAccount = true;
    EXPECT_EQ(player->GetPlayTime(), 50u);
    player->AccumulatePlayTime();
    EXPECT_EQ(player->presence.playTime, 50u);
    EXPECT_TRUE(player->presence.accountPlayTimes.empty());
}

// The play-time events (15) the player was sent.
size_t PlayTimeEvents(Player_t& player) {
    size_t n = 0;
    // Taking the packets also empties the queues, so a second call counts only what was sent in
    // between. The play-time events travel in queue 0.
    const auto sent = InventoryTest::TakeSent(player);
    for (const auto& packet : sent[0])
        if (auto* event = dynamic_cast<NetworkPacketCharacterEvent*>(packet.get()); event && event->eventCode == 15)
            ++n;
    return n;
}

TEST(Spawn, DespawnsNestAndOnlyTheLastSpawnStartsTheClock) {
    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    player->loginState = ELoginState::InWorld;
    LOCK lock(player->GetMutex());
    // Two despawns with different flags: the count goes to 2, while the flag stays that of the
    // first. Each spawn then takes one off, and the clock starts only when the count gets back to
    // 0.
    Player_t::Despawn(player, 1);
    Player_t::Despawn(player, 0);
    EXPECT_EQ(player->presence.despawnFlag, 1) << "the first despawn gives the flag";
    Player_t::Spawn(player);
    EXPECT_EQ(player->presence.despawnCount, 1u);
    EXPECT_EQ(player->presence.playClockCount, 0u);
    Player_t::Spawn(player);
    EXPECT_EQ(player->presence.despawnCount, 0u);
    EXPECT_EQ(player->presence.playClockCount, 1u);
    Player_t::Spawn(player); // nothing outstanding: nothing happens
    EXPECT_EQ(player->presence.playClockCount, 1u);
    lock.Unlock();
    // Three spawns but a single event: neither the spawn that left a despawn outstanding nor the
    // surplus one may tell the client to start counting.
    EXPECT_EQ(PlayTimeEvents(*player), 1u);
}

TEST(Spawn, TheFirstSpawnRestoresTheStoredStateWithinTheMaximums) {
    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    player->loginState = ELoginState::InWorld;
    LOCK lock(player->GetMutex());
    // Version 3: no buff groups, no cooldowns, then the breath.
    const std::vector<uint8_t> blob{0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 80};
    player->save.storedState = blob;
    player->experienceRecord->level = 1; // the stats give maximum health 1000, maximum breath 60
    // A reference into the player's own vitals, so the checks below see what the spawns write
    // there.
    PlayerVitals_t& v = *player->vitals;
    v.health = 1500; // more than the maximum the stats give
    Player_t::Despawn(player, 1);
    Player_t::Spawn(player);
    EXPECT_EQ(v.breath, 60u) << "the stored 80, within the maximum";
    EXPECT_EQ(v.health, 1000u);
    EXPECT_TRUE(player->save.storedState.empty()) << "restored once";
    // Values that differ from both the stored breath and the maximums, so a second restore would
    // be visible in them.
    v.breath = 10;
    v.health = 150;
    Player_t::Despawn(player, 0);
    Player_t::Spawn(player);
    EXPECT_EQ(v.breath, 10u) << "later spawns restore nothing";
    EXPECT_EQ(v.health, 150u) << "and clamp nothing";
    lock.Unlock();
    InventoryTest::TakeSent(*player);
}

TEST(Spawn, TheSpawnEndsALoadingPhaseAndRestartsTheClock) {
    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    player->loginState = ELoginState::InWorld;
    LOCK lock(player->GetMutex());
    Player_t::SendSpawnPackets(player); // playing
    player->movement.loadingCount = 2;  // two corrections: the first stopped the clock
    // Does by hand what the first correction would have done to the clock. Without it the count
    // would still be 1 from the spawn packets and the check for 0 below would fail.
    Player_t::FlushPlayTime(player);
    // No despawn is outstanding here, yet the spawn is not ignored: it takes one off loadingCount,
    // and the clock starts again once that reaches 0.
    Player_t::Spawn(player);
    EXPECT_EQ(player->movement.loadingCount, 1u);
    EXPECT_EQ(player->presence.playClockCount, 0u) << "still loading";
    Player_t::Spawn(player);
    EXPECT_EQ(player->movement.loadingCount, 0u);
    EXPECT_EQ(player->presence.playClockCount, 1u);
    lock.Unlock();
    InventoryTest::TakeSent(*player);
}

// The spawn raises "Player.Spawn" on the buffs: one held before loses a stack, and the client is
// shown it together with the buff the stored state brought back.
TEST(Spawn, TheFirstSpawnRaisesTheSpawnEventWithTheRestoredBuffs) {
    SharedPointer<Buff> ward = MakeDefinition(61);
    // With this trigger each spawn costs the buff one stack: 3 become 2 at the first spawn and 1
    // at the second.
    ward->removalTriggers["Player.Spawn"] = {~uint64_t(0), 1.0, 1};
    SharedPointer<Buff> keep = MakeDefinition(62);
    Buff::Register(ward);
    Buff::Register(keep);
    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    player->loginState = ELoginState::InWorld;
    LOCK lock(player->GetMutex());
    // The stored state of a player who carried the second buff.
    Entity::AddBuff(SharedPointer<Entity>(player), kSharedBuffCauser,
                    MakeBuff(keep, SharedPointer<Entity>(player), 600000, TIME::Now(), 2));
    // Serialized while only buff 62 is on the player. The buffs are then cleared and 61 is added,
    // so 62 can come back only through the restore and 61 only by having been held.
    player->save.storedState = Database::SerializePlayerState(*player, false);
    player->buffs->buffs.clear();
    const SharedPointer<CharacterBuff> held = MakeBuff(ward, SharedPointer<Entity>(player), 600000, TIME::Now(), 3);
    Entity::AddBuff(SharedPointer<Entity>(player), kSharedBuffCauser, held);
    // Drops the packets that adding the buffs caused, so that the reports counted below come from
    // the spawn alone.
    InventoryTest::TakeSent(*player);

    Player_t::Despawn(player, 1);
    Player_t::Spawn(player);
    EXPECT_EQ(held->GetStacks(TIME::Now()), 2u) << "the spawn took a stack";
    ASSERT_EQ(player->buffs->buffs[kSharedBuffCauser].count(62), 1u) << "restored";
    // Kept in a local because SentOf hands out plain pointers to packets that this array owns.
    const auto sent = InventoryTest::TakeSent(*player);
    const auto reports = SentOf<NetworkPacketBuff>(sent[2]);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]->elementCount, 2u) << "the changed buff and the restored one";

    // A later spawn restores nothing and reports only what the event changed.
    Player_t::Despawn(player, 0);
    Player_t::Spawn(player);
    EXPECT_EQ(held->GetStacks(TIME::Now()), 1u);
    const auto later = InventoryTest::TakeSent(*player);
    const auto again = SentOf<NetworkPacketBuff>(later[2]);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]->elementCount, 1u);
    // The buffs were made with a pointer to the player, so they are taken off before the test lets
    // go of it.
    player->buffs->buffs.clear();
    lock.Unlock();
    // The definitions were registered for the whole process and would otherwise still be there for
    // later tests.
    Buff::ClearAll();
}

} // namespace
