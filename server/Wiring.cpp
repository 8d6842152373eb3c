#include "server/Wiring.h"

#include <memory>
#include <vector>

#include "core/Host.h"
#include "database/schema/CharacterList.h"
#include "handlers/OtherServerPackets.h"
#include "net/NetworkPeer.h"
#include "net/connections/GameServerConnection.h"
#include "universe/SpaceShipStandIn.h"
#include "world/characters/CharacterBase.h"
#include "world/characters/CharacterStandIns.h"
#include "world/characters/Entity.h"
#include "world/npcs/NpcStandIns.h"
#include "world/players/PlayerHandOver.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerPeers.h"
#include "world/players/PlayerServices.h"
#include "world/players/PlayerStandIns.h"
#include "world/players/store/TableDiscoveryAccounts.h"
#include "world/players/store/TableExplorationStore.h"
#include "world/players/store/TablePlayerStore.h"

namespace {

// Every installed implementation, owned here from InstallHosts to UninstallHosts; each entry
// uninstalls its host before the object goes.
struct Installed_t {
    std::vector<std::shared_ptr<void>> objects;
    std::vector<void (*)()> uninstalls;
};
Installed_t& Installed() {
    static Installed_t installed;
    return installed;
}

template <class Interface>
void Uninstall() {
    Host<Interface>::Install(nullptr);
}

/// Keeps `object` alive and installs it as the host of each of `Interfaces`.
template <class... Interfaces, class Implementation>
void InstallAs(std::shared_ptr<Implementation> object) {
    (Host<Interfaces>::Install(object.get()), ...);
    (Installed().uninstalls.push_back(&Uninstall<Interfaces>), ...);
    Installed().objects.push_back(std::move(object));
}

// New characters get the start items the player layer loaded at start-up.
class PlayerStartItems final : public Database::StartItemsHost {
public:
    std::vector<Database::StartItem_t> StartItems() override { return GetPlayerStartItems(); }
};

} // namespace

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

    // --- connections and server links: the player objects behind them --------------------
    InstallAs<PeerHost>(std::make_shared<PlayerPeers>());
    InstallAs<CharacterTransferHost>(std::make_shared<PlayerTransferLinks>());
    InstallAs<LinkedPlayerHost, PlayerLinkHost>(std::make_shared<OtherServerLinks>());

    // --- entities and characters ---------------------------------------------------------
    InstallAs<PlayerEntityHost>(std::make_shared<PlayerEntities>());
    InstallAs<NpcHost, NpcObserverHost>(std::make_shared<NoNpcs>());
    InstallAs<QuestAreaHost>(std::make_shared<NoQuestAreas>());
    InstallAs<CombatHost>(std::make_shared<NoBuffDamage>());

    // --- what players and character creation need of ships, quests, friends, experience ---
    InstallAs<PlayerShipsHost, Database::StarterShipHost>(std::make_shared<NoSpaceShips>());
    InstallAs<PlayerQuestsHost>(std::make_shared<NoQuestRuntime>());
    InstallAs<PlayerFriendsHost>(std::make_shared<NoLiveFriendLists>());
    InstallAs<PlayerExperienceHost>(std::make_shared<NoExperience>());
    InstallAs<Database::StartItemsHost>(std::make_shared<PlayerStartItems>());
}

void AttachWorldTables(Database::WorldTables_t* tables) {
    AttachStoreTables(tables);
}

void UninstallHosts() {
    UninstallStoreHosts();
    Installed_t& installed = Installed();
    for (void (*uninstall)() : installed.uninstalls)
        uninstall();
    installed.uninstalls.clear();
    installed.objects.clear();
}
