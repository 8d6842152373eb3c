#include "handlers/PacketHandlers.h"

#include "handlers/LoginHandlers.h"
#include "handlers/ObjectRequests.h"
#include "handlers/RelayedRequests.h"
#include "handlers/ScriptRequests.h"
#include "net/connections/GameServerConnection.h"
#include "net/packets/PacketHandlers.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"

namespace {

// A batch from the server a player is handed over to that failed (or came for a player whose
// earlier batch failed) leaves his stored character and that server's copy apart: that server
// is told to drop the player, as when he leaves, so that it makes no further changes.
void ReportFailedBatch(const SharedPointer<Player_t>& player) {
    if (player)
        DropHandedOverPlayer(player->characterId);
}

} // namespace

// Least implementation: only the handlers built so far are installed; every other received
// packet is read and dropped. Character creation, world entry and the rest arrive with their
// handlers.
void RegisterPacketHandlers(Database::WorldTables_t* tables) {
    RegisterLoginHandlers(tables);
    RegisterRelayedRequestHandlers();
    RegisterObjectRequestHandlers();
    RegisterScriptRequestHandlers();
    // Batches of atomic player actions that an authenticated link of another game server sends.
    GameServerLinkServices::applyAtomicPlayerActions = ApplyAtomicPlayerActions;
    AtomicPlayerActionLinks::reportFailure = ReportFailedBatch;
}
