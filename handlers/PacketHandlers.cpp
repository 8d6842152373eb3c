#include "handlers/PacketHandlers.h"

#include "handlers/LoginHandlers.h"
#include "handlers/ScriptRequests.h"
#include "net/connections/GameServerConnection.h"
#include "net/packets/PacketHandlers.h"
#include "world/players/AtomicPlayerActions.h"

// Least implementation: only the handlers built so far are installed; every other received
// packet is read and dropped. Character creation, world entry and the rest arrive with their
// handlers.
void RegisterPacketHandlers(Database::WorldTables_t* tables) {
    RegisterLoginHandlers(tables);
    RegisterScriptRequestHandlers();
    // Batches of atomic player actions that an authenticated link of another game server sends.
    GameServerLinkServices::applyAtomicPlayerActions = ApplyAtomicPlayerActions;
}
