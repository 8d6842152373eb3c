#pragma once

/// Installs the handler of script messages from clients (`NetworkPacketLua`, type 77): the
/// message goes to the "ReceiveNetworkPacket" function of the plugin the packet names.
void RegisterScriptRequestHandlers();
