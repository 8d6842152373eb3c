#pragma once

/// Installs the game logic of every received packet class (PacketHandler and
/// MultiPacketHandler of net/packets/PacketHandlers.h). Called once at start-up, before the
/// worker threads start. A class left without a handler is read and dropped.
void RegisterPacketHandlers();
