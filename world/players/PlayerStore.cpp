#include "world/players/PlayerStore.h"

#include <utility>

namespace {
// Written once by start-up (or a test) before any player code runs; read-only afterwards.
PlayerStore_t g_playerStore;
} // namespace

void SetPlayerStore(PlayerStore_t store) { g_playerStore = std::move(store); }

const PlayerStore_t& GetPlayerStore() { return g_playerStore; }
