#pragma once

namespace Database {
class WorldTables_t;
}

/// Installs the game logic of every received packet class (PacketHandler and
/// MultiPacketHandler of net/packets/PacketHandlers.h) over the world's `tables` (which must
/// outlive the workers; null: logins find no accounts). Called once at start-up, before the
/// worker threads start. A class left without a handler is read and dropped.
void RegisterPacketHandlers(Database::WorldTables_t* tables);
