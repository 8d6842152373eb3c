#include "items/ItemDefinitions.h"

#include <atomic>

// Least implementation until items and crafting are built: nothing is loaded; the dropped-item
// id counter is kept so that saving writes it back.
namespace {
std::atomic<uint64_t> g_droppedItemIdCounter{0};
}

void ItemManager::Initialize1() {}
void ItemManager::Initialize2() {}
bool Profession::Initialize() { return true; }
void DroppedItem_t::SetIdCounter(uint64_t value) { g_droppedItemIdCounter.exchange(value); }
uint64_t DroppedItem_t::GetIdCounter() { return g_droppedItemIdCounter.load(); }
