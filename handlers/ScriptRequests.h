#pragma once

/// Installs the handlers of the dialog, script and settings requests of clients: a choice in an
/// NPC's dialog (`NetworkPacketAIDialog`, type 111) runs the option's script handler; a script
/// message (`NetworkPacketLua`, type 77) goes to the "ReceiveNetworkPacket" function of the
/// plugin the packet names; the client's settings (`NetworkPacketSettings`, type 121) are kept
/// with the character.
void RegisterScriptRequestHandlers();
