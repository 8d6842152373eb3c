#include "world/players/OnlineAccounts.h"

#include <map>
#include <vector>

#include "core/Mutex.h"
#include "net/NetworkPeer.h"
#include "world/players/PlayerHandle.h"

namespace OnlineAccounts {

namespace {

struct Holder_t {
    WeakPointer<Player_t> player;
    const Player_t* identity = nullptr; // compared only, never followed
};

struct Registry_t {
    MUTEX lock;
    std::map<std::string, Holder_t, std::less<>> byName GUARDED_BY(lock);
    size_t pruneAt GUARDED_BY(lock) = 64; // entries at which dead holders are swept out next
};

Registry_t& TheRegistry() {
    static Registry_t registry;
    return registry;
}

// Whether the holder still holds its account. A live handle goes to `keep`, so that a last
// reference is released after the registry's lock (a player's destructor takes other locks).
bool HolderIsLive(const Holder_t& holder, std::vector<SharedPointer<Player_t>>& keep) {
    SharedPointer<Player_t> player = holder.player.Lock();
    if (!player)
        return false;
    const bool live = PlayerAsPeer(*player).loginState.load() != ELoginState::Gone;
    keep.push_back(std::move(player));
    return live;
}

// Drops the entries of holders that are gone, once the map has doubled since the last sweep:
// logins that never log out explicitly would otherwise leave one entry each.
void PruneDeadHolders(Registry_t& registry, std::vector<SharedPointer<Player_t>>& keep) REQUIRES(registry.lock) {
    if (registry.byName.size() < registry.pruneAt)
        return;
    for (auto it = registry.byName.begin(); it != registry.byName.end();)
        it = HolderIsLive(it->second, keep) ? std::next(it) : registry.byName.erase(it);
    registry.pruneAt = std::max<size_t>(64, registry.byName.size() * 2);
}

}  // namespace

bool Claim(const std::string& name, const SharedPointer<Player_t>& player) {
    if (!player)
        return false;
    std::vector<SharedPointer<Player_t>> keep;
    Registry_t& registry = TheRegistry();
    LOCK guard(registry.lock);
    PruneDeadHolders(registry, keep);
    auto [it, inserted] = registry.byName.try_emplace(name);
    if (!inserted && it->second.identity != player.get() && HolderIsLive(it->second, keep))
        return false;
    it->second = Holder_t{WeakPointer<Player_t>(player), player.get()};
    return true;
}

bool HeldByOther(const std::string& name, const Player_t& player) {
    std::vector<SharedPointer<Player_t>> keep;
    Registry_t& registry = TheRegistry();
    LOCK guard(registry.lock);
    const auto it = registry.byName.find(name);
    return it != registry.byName.end() && it->second.identity != &player && HolderIsLive(it->second, keep);
}

void Pass(const std::string& name, const Player_t& from, const SharedPointer<Player_t>& to) {
    if (!to)
        return;
    Registry_t& registry = TheRegistry();
    LOCK guard(registry.lock);
    const auto it = registry.byName.find(name);
    if (it != registry.byName.end() && it->second.identity == &from)
        it->second = Holder_t{WeakPointer<Player_t>(to), to.get()};
}

size_t EntryCountForTesting() {
    Registry_t& registry = TheRegistry();
    LOCK guard(registry.lock);
    return registry.byName.size();
}

}  // namespace OnlineAccounts
