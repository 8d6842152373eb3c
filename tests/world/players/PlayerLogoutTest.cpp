// Leaving the world: the login states logging out and disconnecting move to, and what both let go
// of whatever the state (linked servers, the play clock, the terrain instance).
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "core/Host.h"
#include "core/JobManager.h"
#include "net/PlayerNetworkData.h"
#include "terrain/TerrainHosts.h"
#include "tests/world/players/SentPackets.h"
#include "world/players/Player.h"

namespace {

struct RecordedInstancePlayers final : InstancePlayersHost {
    std::vector<std::pair<uint64_t, uint64_t>> removed; // (instance, player)
    std::optional<VECTOR3<double>> kept;                 // where the run says the player entered from
    std::optional<VECTOR3<double>> RemoveInstancePlayer(uint64_t instanceId, uint64_t playerId) override {
        removed.emplace_back(instanceId, playerId);
        return kept;
    }
    std::optional<VECTOR3<double>> ReturnPosition(uint64_t, uint64_t) override { return kept; }
};

TEST(Leaving, LoginStatesOfLogoutAndDisconnect) {
    RecordedInstancePlayers instances;
    ScopedHost<InstancePlayersHost> installed{instances};
    struct Case {
        ELoginState from;
        Player_t::ELeaving how;
        ELoginState want;
    };
    using L = Player_t::ELeaving;
    using S = ELoginState;
    for (const Case& c : {Case{S::InWorld, L::Logout, S::LeavingWorld}, Case{S::HandedOver, L::Logout, S::LeavingWorld},
                          Case{S::OutOfWorldTicking, L::Logout, S::OutOfWorldTicking},
                          Case{S::AccountLoggedIn, L::Logout, S::AccountLoggedIn},
                          Case{S::Gone, L::Logout, S::Gone}, Case{S::NotLoggedIn, L::Disconnect, S::Gone},
                          Case{S::InWorld, L::Disconnect, S::Gone}, Case{S::LeavingWorld, L::Disconnect, S::Gone},
                          Case{S::HandedOver, L::Disconnect, S::Gone}}) {
        SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
        player->characterId = 31;
        player->loginState = c.from;
        instances.removed.clear();
        const uint64_t queuedBefore = JobManager::GetQueuedCount(EQueuePriority::Normal);
        {
            LOCK lock(player->GetMutex());
            player->links.otherServers[4] = {"other.example", 1};
            player->positionRecord->terrainInstanceId = 6;
            Player_t::SendSpawnPackets(player);
            if (c.how == L::Logout)
                Player_t::Logout(player, lock);
            else
                player->Disconnect(lock);
            const int from = int(c.from);
            EXPECT_EQ(player->loginState.load(), c.want) << from;
            // Whatever the state, the player lets go of what ties it to the world.
            EXPECT_TRUE(player->links.otherServers.empty()) << from;
            EXPECT_EQ(player->presence.playClockCount, 0u) << from;
            EXPECT_EQ(player->positionRecord->terrainInstanceId, Player_t::kNone) << from;
        }
        EXPECT_EQ(instances.removed, (std::vector<std::pair<uint64_t, uint64_t>>{{6, 31}})) << int(c.from);
        // A logout that took the player out of the world has its save queued at once: the client
        // is answered once it is committed.
        EXPECT_EQ(JobManager::GetQueuedCount(EQueuePriority::Normal) - queuedBefore,
                  c.want == S::LeavingWorld ? 1u : 0u)
            << int(c.from);
        JobManager::Stop(); // drops the queued save: no store here
        InventoryTest::TakeSent(*player);
    }
}

// A player that leaves the world from inside a run comes back where it entered the run from,
// when the run kept that place; else where it stood.
TEST(Leaving, FromInsideARunThePlayerComesBackWhereItEnteredFrom) {
    RecordedInstancePlayers instances;
    ScopedHost<InstancePlayersHost> installed{instances};
    for (const std::optional<VECTOR3<double>>& kept :
         {std::optional<VECTOR3<double>>(VECTOR3<double>{4, 60, -2}), std::optional<VECTOR3<double>>()}) {
        instances.kept = kept;
        SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
        player->characterId = 31;
        player->loginState = ELoginState::InWorld;
        LOCK lock(player->GetMutex());
        player->positionRecord->position = {40, 20, 40};
        player->positionRecord->terrainInstanceId = 6;
        player->Disconnect(lock);
        EXPECT_EQ(player->positionRecord->position, kept.value_or(VECTOR3<double>{40, 20, 40}));
        EXPECT_EQ(player->positionRecord->terrainInstanceId, Player_t::kNone);
    }
}

TEST(Leaving, OutsideAnInstanceNoInstanceIsTold) {
    RecordedInstancePlayers instances;
    ScopedHost<InstancePlayersHost> installed{instances};
    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    player->loginState = ELoginState::InWorld;
    LOCK lock(player->GetMutex());
    Player_t::Logout(player, lock);
    EXPECT_TRUE(instances.removed.empty());
    JobManager::Stop(); // drops the queued save: no store here
}

} // namespace
