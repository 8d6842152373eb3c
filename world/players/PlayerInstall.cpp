#include "world/players/PlayerInstall.h"

#include <memory>

#include "core/HostSet.h"
#include "items/QuestStateHost.h"
#include "world/players/Friends.h"
#include "world/players/Markers.h"
#include "world/players/PlayerInfoEvents.h"
#include "world/players/PlayerExperience.h"
#include "world/players/PlayerHandOver.h"
#include "world/players/PlayerLootWindow.h"
#include "world/players/PlayerModelStorage.h"
#include "world/players/PlayerPeers.h"
#include "world/players/PlayerServices.h"
#include "terrain/TerrainHosts.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerCrafting.h"
#include "world/players/PlayerProfessionAbility.h"
#include "world/players/PlayerProfessions.h"
#include "world/players/PlayerValues.h"
#include "world/players/PlayerTerrainHost.h"
#include "world/players/PlayerTerrainMovement.h"
#include "world/players/SlashCommands.h"

void InstallPlayers(HostSet& hosts) {
    // Connections, server links and entities: the player objects behind them.
    hosts.Install<PeerHost>(std::make_shared<PlayerPeers>());
    hosts.Install<CharacterTransferHost>(std::make_shared<PlayerTransferLinks>());
    hosts.Install<PlayerEntityHost>(std::make_shared<PlayerEntities>());
    // What players and character creation need: friends, chat commands, start items.
    hosts.Install<PlayerFriendsHost>(std::make_shared<LiveFriendLists>());
    hosts.Install<ChatCommandHost>(std::make_shared<PlayerChatCommandOwners>());
    hosts.Install<Database::StartItemsHost>(std::make_shared<PlayerStartItems>());
    hosts.Install<PlayerExperienceHost>(std::make_shared<PlayerExperience>());
    hosts.Install<CharacterEventHost>(std::make_shared<PlayerInfoEvents>());
    hosts.Install<CraftingHost>(std::make_shared<PlayerProfessions::RecipeCrafting>());
    // The players' movement reports, replayed by the movement check.
    hosts.Install<MovementCheckHost>(std::make_shared<PlayerMovementCheck>());
    // The terrain world's players: chunk answers, viewers, sending to players.
    hosts.Install<TerrainPlayerHost>(std::make_shared<PlayerTerrainHost>());
    // What the quest items ask of a player's accepted quests.
    hosts.Install<QuestStateHost>(std::make_shared<PlayerAcceptedQuests>());
    // A removed teleporter model: the players' teleporter markers.
    hosts.Install<TeleporterMarkerHost>(std::make_shared<PlayerTeleporterMarkers>());
    // LAN discovery: whether a character plays here.
    hosts.Install<DiscoveryPlayers>(std::make_shared<OnlineCharacterKeys>());
    // Loot models: what a player takes and the loot window it is shown.
    hosts.Install<ModelLootHost>(std::make_shared<PlayerModelLoot>());
    // Model storages: the moves into, out of and within the storage a player has open.
    hosts.Install<ModelStorageHost>(std::make_shared<PlayerModelStorage>());
}
