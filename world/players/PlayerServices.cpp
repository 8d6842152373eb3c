#include "world/players/PlayerServices.h"

#include <atomic>

// Least implementation until the players subsystem is built: start items are not loaded and
// nobody can be online, so saving the players writes nothing. The transfer id counter is
// kept so that saving the world writes it back unchanged.
namespace {
std::atomic<uint64_t> g_transferIdCounter{0};
}

void LoadPlayerStartItems(uint64_t transferIdCounter) { g_transferIdCounter.exchange(transferIdCounter); }

void SetTransferIdCounter(uint64_t value) { g_transferIdCounter.exchange(value); }

uint64_t GetTransferIdCounter() { return g_transferIdCounter.load(); }

uint64_t TakeTransferId() { return g_transferIdCounter.fetch_add(1); }

void SaveOnlinePlayers() {}
