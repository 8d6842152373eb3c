#include "server/Wiring.h"

#include <memory>

#include "core/Host.h"
#include "world/players/store/TablePlayerStore.h"

// ---- The character store (world/players/PlayerStore.h) -----------------------------------
// The tables open after the hosts are installed: the store answers "no character" until the
// database phase attaches them.
namespace {

std::unique_ptr<Database::TablePlayerStore> g_playerStore;

void InstallStoreHosts() {
    g_playerStore = std::make_unique<Database::TablePlayerStore>();
    Host<PlayerStore>::Install(g_playerStore.get());
}

void AttachStoreTables(Database::WorldTables_t* tables) {
    if (g_playerStore)
        g_playerStore->AttachTables(tables);
}

void UninstallStoreHosts() {
    Host<PlayerStore>::Install(nullptr);
    g_playerStore.reset();
}

} // namespace

void InstallHosts() {
    InstallStoreHosts();
}

void AttachWorldTables(Database::WorldTables_t* tables) {
    AttachStoreTables(tables);
}

void UninstallHosts() {
    UninstallStoreHosts();
}
