#include <gtest/gtest.h>

#include "core/Time.h"
#include "net/PlayerNetworkData.h"
#include "world/players/Player.h"

namespace {

constexpr int64_t kTicksPerSecond = 10000000;

SharedPointer<Player_t> PlayingFor(int64_t ticks, uint64_t stored) {
    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    player->characterId = 5;
    LOCK lock(player->GetMutex());
    player->presence.playTime = stored;
    Player_t::SendSpawnPackets(player);
    player->presence.playClockStart = TIME::Now() - TIME(ticks);
    return player;
}

TEST(PlayTime, WholeSecondsCountAndTheRestWaitsForTheNextCall) {
    SharedPointer<Player_t> player = PlayingFor(2 * kTicksPerSecond + kTicksPerSecond / 2, 100);
    LOCK lock(player->GetMutex());
    EXPECT_EQ(player->GetPlayTime(), 102u);
    player->AccumulatePlayTime();
    EXPECT_EQ(player->presence.playTime, 102u);
    EXPECT_EQ(player->presence.accountPlayTimes[5], 102u);
    player->AccumulatePlayTime(); // right after: less than a second is left over
    EXPECT_EQ(player->presence.playTime, 102u);
    // The half second left over still counts: another 0.6 s make one more whole second.
    player->presence.playClockStart -= TIME(kTicksPerSecond * 6 / 10);
    player->AccumulatePlayTime();
    EXPECT_EQ(player->presence.playTime, 103u);

    player->presence.accountPlayTimes[6] = 1000;
    EXPECT_EQ(player->GetTotalPlayTime(), 1103u);
}

TEST(PlayTime, TheClockStopsWhileOutOfTheWorld) {
    SharedPointer<Player_t> player = PlayingFor(3 * kTicksPerSecond, 0);
    LOCK lock(player->GetMutex());
    Player_t::Despawn(player, 0); // the last despawn folds the clock into the total
    EXPECT_EQ(player->presence.playTime, 3u);
    player->presence.playClockStart -= TIME(60 * kTicksPerSecond);
    EXPECT_EQ(player->GetPlayTime(), 3u);
    Player_t::Spawn(player);
    player->presence.playClockStart -= TIME(4 * kTicksPerSecond);
    EXPECT_EQ(player->GetPlayTime(), 7u);
}

TEST(PlayTime, AnotherAccountsCharacterAddsNothing) {
    SharedPointer<Player_t> player = PlayingFor(10 * kTicksPerSecond, 50);
    LOCK lock(player->GetMutex());
    player->presence.otherAccount = true;
    EXPECT_EQ(player->GetPlayTime(), 50u);
    player->AccumulatePlayTime();
    EXPECT_EQ(player->presence.playTime, 50u);
    EXPECT_TRUE(player->presence.accountPlayTimes.empty());
}

} // namespace
