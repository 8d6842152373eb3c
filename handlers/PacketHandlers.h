#pragma once

/// Installs the game logic of every received packet class (PacketHandler and
/// MultiPacketHandler of net/packets/PacketHandlers.h); the logins reach the accounts through
/// the installed account store (handlers/AccountStore.h). Called once at start-up, after the
/// store is attached and before the worker threads start. A class left without a handler is
/// read and dropped.
void RegisterPacketHandlers();
