#include "handlers/PacketHandlers.h"

#include "handlers/ScriptRequests.h"
#include "net/packets/PacketHandlers.h"

// Least implementation: only the handlers built so far are installed; every other received
// packet is read and dropped. Logins, character creation, world entry and the rest arrive with
// their handlers.
void RegisterPacketHandlers() { RegisterScriptRequestHandlers(); }
