#include "server/Wiring.h"

#include <memory>

#include "core/Host.h"
#include "world/players/store/TableDiscoveryAccounts.h"
#include "world/players/store/TableExplorationStore.h"
#include "world/players/store/TablePlayerStore.h"

// ---- The store's hosts (world/players/store) ---------------------------------------------
// The character store of the player code, the terrains' exploration records and the account
// facts of LAN discovery answers. The tables open after the hosts are installed: until the
// database phase attaches them, the store finds nothing and writes nothing.
namespace {

struct StoreHosts {
    Database::TablePlayerStore players;
    Database::TableExplorationStore exploration;
    Database::TableDiscoveryAccounts discoveryAccounts;
};
std::unique_ptr<StoreHosts> g_storeHosts;

void InstallStoreHosts() {
    g_storeHosts = std::make_unique<StoreHosts>();
    Host<PlayerStore>::Install(&g_storeHosts->players);
    Host<ExplorationStore>::Install(&g_storeHosts->exploration);
    Host<DiscoveryAccounts>::Install(&g_storeHosts->discoveryAccounts);
}

void AttachStoreTables(Database::WorldTables_t* tables) {
    if (!g_storeHosts)
        return;
    g_storeHosts->players.AttachTables(tables);
    g_storeHosts->exploration.AttachTables(tables);
    g_storeHosts->discoveryAccounts.AttachTables(tables);
}

void UninstallStoreHosts() {
    Host<PlayerStore>::Install(nullptr);
    Host<ExplorationStore>::Install(nullptr);
    Host<DiscoveryAccounts>::Install(nullptr);
    g_storeHosts.reset();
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
