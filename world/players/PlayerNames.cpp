/*
 * Maps player names, with letter case folded away, to handles that keep the listed players alive.
 * Registering and unregistering first copy the name under the player's lock and only then change
 * the table under its exclusive lock. Lookup, count, copy and broadcast take the lock shared, so
 * they can run side by side but wait for a change to finish.
 */
#include "world/players/PlayerNames.h"

#include <unordered_map>

#include "core/Mutex.h"
#include "core/TextEncoding.h"
#include "net/NetworkPacket.h"
#include "net/NetworkPeer.h"
#include "net/packets/SocialPackets.h"
#include "world/players/Chat.h"
#include "world/players/PlayerCharacterRecords.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"

namespace {

// 64-bit FNV-1a over the folded name: the key's only part that takes part in equality.
struct FoldedNameHash {
    size_t operator()(const CaseInsensitiveString& name) const {
        uint64_t hash = 0xcbf29ce484222325ull;
        for (const char c : name.GetKey()) {
            // The cast keeps bytes from 0x80 up from being sign-extended where char is signed,
            // which would disturb the upper bits of the hash.
            hash ^= uint8_t(c);
            hash *= 0x100000001b3ull;
        }
        return size_t(hash);
    }
};

using NameTable_t = std::unordered_map<CaseInsensitiveString, SharedPointer<Player_t>, FoldedNameHash>;

struct NameRegistry_t {
    SharedMutex lock;
    NameTable_t players GUARDED_BY(lock){8};
};

NameRegistry_t& NameRegistry() {
    static NameRegistry_t registry;
    return registry;
}

// Returns a copy, so the name stays valid once the player's lock is released and the table's lock
// is taken.
std::string NameOf(const Player_t& player) {
    LOCK guard(PlayerMutex(player));
    return NameRecordOf(player).name;
}

} // namespace

void RegisterPlayerName(const SharedPointer<Player_t>& player) {
    if (!player)
        return;
    CaseInsensitiveString name(NameOf(*player));
    NameRegistry_t& r = NameRegistry();
    LOCK guard(r.lock);
    // The old holder is let go only after the table's lock: its last handle may go with it.
    SharedPointer<Player_t> replaced = std::exchange(r.players[std::move(name)], player);
    // Needed because `replaced` is declared after `guard` and is therefore destroyed first:
    // without this line a last handle would be let go under the table's lock.
    guard.Unlock();
}

void UnregisterPlayerName(const Player_t& player) {
    const CaseInsensitiveString name(NameOf(player));
    SharedPointer<Player_t> removed;
    NameRegistry_t& r = NameRegistry();
    LOCK guard(r.lock);
    auto found = r.players.find(name);
    if (found == r.players.end() || found->second.get() != &player)
        return;
    removed = std::move(found->second);
    r.players.erase(found);
    guard.Unlock();
}

SharedPointer<Player_t> FindPlayerByName(std::string_view name) {
    const CaseInsensitiveString key{std::string(name)};
    SharedPointer<Player_t> player;
    {
        // The block ends the shared lock before the player is asked about its state; the copied
        // handle keeps the player alive meanwhile.
        NameRegistry_t& r = NameRegistry();
        SHAREDLOCK guard(r.lock);
        auto found = r.players.find(key);
        if (found != r.players.end())
            player = found->second;
    }
    // A player on his way out is no longer there for anybody who names him.
    if (player && PlayerAsPeer(*player).IsRemovedFromWorld())
        player.Release();
    return player;
}

std::vector<SharedPointer<Player_t>> GetNamedPlayers() {
    std::vector<SharedPointer<Player_t>> out;
    NameRegistry_t& r = NameRegistry();
    SHAREDLOCK guard(r.lock);
    out.reserve(r.players.size());
    for (const auto& [name, player] : r.players)
        out.push_back(player);
    return out;
}

size_t CountNamedPlayers() {
    NameRegistry_t& r = NameRegistry();
    SHAREDLOCK guard(r.lock);
    return r.players.size();
}

void BroadcastSystemMessage(const std::string& text) {
    const SharedPointer<NetworkPacket> packet = Chat::MakeSystemMessage(text);
    NameRegistry_t& r = NameRegistry();
    SHAREDLOCK guard(r.lock);
    for (const auto& [name, player] : r.players)
        NetworkPacket::Send(packet, PlayerAsPeer(player), Chat::kChatQueue);
}
