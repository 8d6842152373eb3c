#include "handlers/PacketHandlers.h"

#include "handlers/LoginHandlers.h"
#include "handlers/ScriptRequests.h"
#include "net/packets/PacketHandlers.h"

// Least implementation: only the handlers built so far are installed; every other received
// packet is read and dropped. Character creation, world entry and the rest arrive with their
// handlers.
void RegisterPacketHandlers(Database::WorldTables_t* tables) {
    RegisterLoginHandlers(tables);
    RegisterScriptRequestHandlers();
}
