#include "world/npcs/NpcDefinitions.h"

#include <array>
#include <atomic>
#include <unordered_map>

// Stand-in (subsystem 21): until the NPC subsystem is built: no definitions are loaded and every
// loader succeeds with nothing; the id counter is kept so that saving writes it back.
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
    return registry.npcs.try_emplace(npc->id, npc).second;
}

void NPC_t::Unregister(const NPC_t& npc) {
    SharedPointer<NPC_t> removed; // the last handle may go: dropped after the lock
    NpcRegistry& registry = Registry();
    LOCK guard(registry.lock);
    if (auto found = registry.npcs.find(npc.id); found != registry.npcs.end() && found->second.get() == &npc) {
        removed = std::move(found->second);
        registry.npcs.erase(found);
    }
}

SharedMutex& NPC_t::GetMutex() const { return g_npcStripes[id & 127]; }

bool LootTable::Initialize() { return true; }
bool Species::Initialize(std::vector<std::function<void()>>&) { return true; }

namespace {
struct PlayableSpecies_t {
    std::vector<SpeciesAbility_t> abilities;
    std::map<std::string, uint64_t, std::less<>> attributes;
    uint64_t factionId = 0;
};
// Written during start-up only; read-only afterwards.
std::unordered_map<uint64_t, PlayableSpecies_t> g_playableSpecies;
} // namespace

std::span<const SpeciesAbility_t> Species::GetPlayableAbilities(uint64_t speciesId) {
    auto found = g_playableSpecies.find(speciesId);
    return found == g_playableSpecies.end() ? std::span<const SpeciesAbility_t>() : found->second.abilities;
}

uint64_t Species::GetAttribute(uint64_t speciesId, std::string_view name) {
    auto found = g_playableSpecies.find(speciesId);
    if (found == g_playableSpecies.end())
        return 0;
    auto attribute = found->second.attributes.find(name);
    return attribute == found->second.attributes.end() ? 0 : attribute->second;
}

void Species::DefinePlayable(uint64_t speciesId, std::vector<SpeciesAbility_t> abilities,
                             std::map<std::string, uint64_t, std::less<>> attributes, uint64_t factionId) {
    g_playableSpecies[speciesId] = {std::move(abilities), std::move(attributes), factionId};
}

std::optional<uint64_t> Species::GetPlayableFactionId(uint64_t speciesId) {
    auto found = g_playableSpecies.find(speciesId);
    return found == g_playableSpecies.end() ? std::nullopt : std::optional<uint64_t>(found->second.factionId);
}

void Species::ResetPlayable() { g_playableSpecies.clear(); }
bool AI_Base::Initialize() { return true; }
bool LoadFactions() { return true; }
