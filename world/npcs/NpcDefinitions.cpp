#include "world/npcs/NpcDefinitions.h"

#include <atomic>

// Least implementation until the NPC subsystem is built: no definitions are loaded and every
// loader succeeds with nothing; the id counter is kept so that saving writes it back.
namespace {
std::atomic<uint64_t> g_npcIdCounter{0};
}

void NPC_t::SetIdCounter(uint64_t value) { g_npcIdCounter.exchange(value); }
uint64_t NPC_t::GetIdCounter() { return g_npcIdCounter.load(); }

bool LootTable::Initialize() { return true; }
bool Species::Initialize(std::vector<std::function<void()>>&) { return true; }
bool AI_Base::Initialize() { return true; }
bool LoadFactions() { return true; }
