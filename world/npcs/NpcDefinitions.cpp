/*
 * Keeps the live NPCs by id, together with the id counter and the locks that guard single NPCs.
 * Register files an NPC, GetNPC hands out a shared handle and Unregister drops it, all under the
 * registry's one lock. That lock covers the map alone; an NPC's own fields need GetMutex.
 */
#include "world/npcs/NpcDefinitions.h"

#include <array>
#include <atomic>
#include <unordered_map>

// The id counter lives here so that saving writes back what start-up read.
namespace {
std::atomic<uint64_t> g_npcIdCounter{0};
}

void NPC_t::SetIdCounter(uint64_t value) { g_npcIdCounter.exchange(value); }
uint64_t NPC_t::GetIdCounter() { return g_npcIdCounter.load(); }

namespace {

struct NpcRegistry {
    MUTEX lock;
    std::unordered_map<uint64_t, SharedPointer<NPC_t>> npcs; // guarded by lock
};

NpcRegistry& Registry() {
    static NpcRegistry registry;
    return registry;
}

constinit std::array<SharedMutex, 128> g_npcStripes{};

} // namespace

NPC_t::NPC_t(uint64_t id_) : id(id_) {}
NPC_t::~NPC_t() = default;

SharedPointer<NPC_t> NPC_t::GetNPC(uint64_t id) {
    NpcRegistry& registry = Registry();
    LOCK guard(registry.lock);
    auto found = registry.npcs.find(id);
    return found == registry.npcs.end() ? SharedPointer<NPC_t>() : found->second;
}

bool NPC_t::Register(const SharedPointer<NPC_t>& npc) {
    NpcRegistry& registry = Registry();
    LOCK guard(registry.lock);
    // A duplicate id returns false and leaves the first NPC filed.
    return registry.npcs.try_emplace(npc->id, npc).second;
}

void NPC_t::Unregister(const NPC_t& npc) {
    SharedPointer<NPC_t> removed; // the last handle may go: dropped after the lock
    NpcRegistry& registry = Registry();
    LOCK guard(registry.lock);
    // The pointer compare keeps another NPC filed under the same id.
    if (auto found = registry.npcs.find(npc.id); found != registry.npcs.end() && found->second.get() == &npc) {
        removed = std::move(found->second);
        registry.npcs.erase(found);
    }
}

// Ids 72 and 200 share stripe 72.
SharedMutex& NPC_t::GetMutex() const { return g_npcStripes[id & 127]; }
