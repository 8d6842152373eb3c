#pragma once

class NetworkPacketObjectID;

// The requests that carry one object id (`NetworkPacketObjectID`): information about a
// character (type 30), an NPC (35) or a vehicle (79), learning a profession (88), a profession's
// state (89), learning a recipe (90), and the end of a player's visit on another game server
// (101). All but 101 are passed on to the other server while the sender plays there. The
// owners of the objects answer them (several are stand-ins until their subsystems are built).

/// The handler of every object request.
void HandleObjectRequest(NetworkPacketObjectID& packet);

/// Installs HandleObjectRequest.
void RegisterObjectRequestHandlers();
