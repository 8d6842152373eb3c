#include "handlers/PacketHandlers.h"

#include "handlers/BlockEdits.h"
#include "handlers/ChunkRequests.h"
#include "handlers/LoginHandlers.h"
#include "handlers/ObjectRequests.h"
#include "handlers/OtherServerPackets.h"
#include "handlers/RelayedRequests.h"
#include "handlers/ScriptRequests.h"
#include "handlers/SessionEvents.h"

// Stand-in (subsystem 8): only the handlers built so far are installed; every other received
// packet is read and dropped. Character creation, world entry and the rest arrive with their
// handlers.
void RegisterPacketHandlers(Database::WorldTables_t* tables) {
    RegisterLoginHandlers(tables);
    RegisterRelayedRequestHandlers();
    RegisterObjectRequestHandlers();
    RegisterScriptRequestHandlers();
    RegisterOtherServerPacketHandlers();
    RegisterChunkRequestHandler();
    RegisterBlockEditHandlers();
    RegisterSessionEventHandlers();
}
