/*
 * Keeps two maps that point at the same player objects, by character id and by character key, and
 * changes both within one exclusive hold of a single lock, so a lookup sees no half-filed player.
 * Lookups copy the pointer out under a shared hold, which keeps the player alive for the caller
 * even after its entry is removed.
 */
#include "world/players/OnlinePlayers.h"

#include "core/Mutex.h"
#include "net/NetworkPeer.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerRecordAccess.h"

namespace {

// Lookups take the lock shared; no call leaves this file while it is held.
SharedMutex g_onlineMutex;
std::map<uint64_t, SharedPointer<Player_t>> g_onlineById GUARDED_BY(g_onlineMutex);
std::map<Database::CharacterKey_t, SharedPointer<Player_t>> g_onlineByKey GUARDED_BY(g_onlineMutex);

} // namespace

namespace OnlinePlayers {

SharedPointer<Player_t> GetPlayer(uint64_t characterId) {
    SHAREDLOCK guard(g_onlineMutex);
    auto found = g_onlineById.find(characterId);
    return found == g_onlineById.end() ? SharedPointer<Player_t>() : found->second;
}

SharedPointer<Player_t> GetPlayerByKey(const Database::CharacterKey_t& key) {
    SHAREDLOCK guard(g_onlineMutex);
    auto found = g_onlineByKey.find(key);
    return found == g_onlineByKey.end() ? SharedPointer<Player_t>() : found->second;
}

void AddOnlinePlayer(const SharedPointer<Player_t>& player) {
    if (!player)
        return;
    SharedPointer<Player_t> replacedById, replacedByKey; // released after the lock
    LOCK guard(g_onlineMutex);
    SharedPointer<Player_t>& byId = g_onlineById[PlayerAsPeer(*player).GetPlayerId()];
    replacedById = std::move(byId);
    byId = player;
    SharedPointer<Player_t>& byKey = g_onlineByKey[CharacterKeyOf(*player)];
    replacedByKey = std::move(byKey);
    byKey = player;
}

bool AddOnlinePlayerIfAbsent(const SharedPointer<Player_t>& player) {
    if (!player)
        return false;
    LOCK guard(g_onlineMutex);
    // Either map holding the character is enough to refuse. The tests run under the same hold as
    // the two inserts, so of two calls at once for one character just one files its player.
    if (g_onlineById.contains(PlayerAsPeer(*player).GetPlayerId()) || g_onlineByKey.contains(CharacterKeyOf(*player)))
        return false;
    g_onlineById.emplace(PlayerAsPeer(*player).GetPlayerId(), player);
    g_onlineByKey.emplace(CharacterKeyOf(*player), player);
    return true;
}

void RemoveOnlinePlayer(const Player_t& player) {
    SharedPointer<Player_t> removedById, removedByKey; // released after the lock
    LOCK guard(g_onlineMutex);
    auto byId = g_onlineById.find(PlayerAsPeer(player).GetPlayerId());
    if (byId != g_onlineById.end() && byId->second.get() == &player) {
        // Moved out before the erase: erasing it in place could run the player's destructor under
        // the lock.
        removedById = std::move(byId->second);
        g_onlineById.erase(byId);
    }
    auto byKey = g_onlineByKey.find(CharacterKeyOf(player));
    if (byKey != g_onlineByKey.end() && byKey->second.get() == &player) {
        removedByKey = std::move(byKey->second);
        g_onlineByKey.erase(byKey);
    }
}

std::map<uint64_t, SharedPointer<Player_t>> GetOnlinePlayers() {
    SHAREDLOCK guard(g_onlineMutex);
    // The copied pointers keep these players alive during the caller's walk, also those removed
    // meanwhile.
    return g_onlineById;
}

} // namespace OnlinePlayers
