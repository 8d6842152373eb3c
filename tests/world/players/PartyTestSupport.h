#pragma once
// What the tests of parties leave behind: a member in the world and its party hold each other
// until the member goes offline, and a queued packet holds its recipient.
#include <vector>

#include "core/Host.h"
#include "core/Mutex.h"
#include "tests/database/schema/WorldFixture.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/players/Markers.h"
#include "world/players/Party.h"
#include "world/players/PartyHosts.h"
#include "world/players/store/TableSocialStore.h"
#include "world/players/PlayerIgnoreList.h"

/// A fresh world whose tables the parties, friends and markers store into, and the players a
/// test made in it, let go of after the test.
class SocialWorld : public FreshWorld {
protected:
    void SetUp() override {
        FreshWorld::SetUp();
        store.AttachTables(&tables);
    }
    void TearDown() override {
        ReleaseSocial(players);
        players.clear();
        MarkerManager::ClearCache();
        store.AttachTables(nullptr);
        FreshWorld::TearDown();
    }
    /// A player in the world as character `id`.
    SharedPointer<Player_t> Player(uint64_t id) {
        players.push_back(PlayerInWorld(id, {}));
        return players.back();
    }

    Database::TableSocialStore store;
    ScopedHost<SocialStore> installed{store};
    std::vector<SharedPointer<Player_t>> players;
};
