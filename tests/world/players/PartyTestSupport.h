#pragma once
// What the tests of parties leave behind: a member in the world and its party hold each other
// until the member goes offline, and a queued packet holds its recipient.
#include <vector>

#include "core/Mutex.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerIgnoreList.h"

/// Unregisters and empties the parties and invitations of `players`, clears their social
/// records and takes what they were sent.
inline void ReleaseSocial(const std::vector<SharedPointer<Player_t>>& players) {
    for (const SharedPointer<Player_t>& p : players) {
        LOCK lock(p->GetMutex());
        for (const SharedPointer<Party>& party : {p->social.party, p->social.invitation}) {
            if (!party)
                continue;
            Party::Unregister(party->partyId);
            LOCK stripe(party->GetMutex());
            party->members.clear();
        }
        p->social = {};
    }
    for (const SharedPointer<Player_t>& p : players)
        InventoryTest::TakeSent(*p);
}
