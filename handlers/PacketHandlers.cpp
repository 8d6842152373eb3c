#include "handlers/PacketHandlers.h"

#include "net/packets/PacketHandlers.h"

// Least implementation: no handler is installed yet, so every received packet is read and
// dropped. Logins, character creation, world entry and the rest arrive with their handlers.
void RegisterPacketHandlers() {}
