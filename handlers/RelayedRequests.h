#pragma once

class NetworkPacket;

// While a player plays on another game server his client stays connected here, his home
// server: the requests it sends that belong to the other server's world go there over the link
// this server keeps to it (net/connections/GameServerConnection.h), unchanged, and are done
// with here. The handlers of those requests begin with RelayedToOtherServer.

/// The first step of the handler of a request a player may send while he plays on another game
/// server: true when `packet` went there and is done with here; false without a player, or when
/// he plays here (the handler goes on with its own work).
bool RelayedToOtherServer(NetworkPacket& packet);

/// Installs the handlers of the relayed requests whose own work is not built yet: each passes
/// its request on while the sender plays on another server (on the conditions of its kind) and
/// drops it otherwise. Handlers that exist call RelayedToOtherServer themselves.
void RegisterRelayedRequestHandlers();
