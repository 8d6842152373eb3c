#include "handlers/ScriptRequests.h"

#include "core/Random.h"
#include "net/NetworkPeer.h"
#include "net/packets/PacketHandlers.h"
#include "net/packets/SocialPackets.h"
#include "scripting/LuaPluginManager.h"
#include "scripting/LuaVariable.h"

namespace {

constexpr const char* kReceiveNetworkPacket = "ReceiveNetworkPacket";

// Runs on a worker thread with that thread's plugin set. Answers nothing: a message for a
// plugin this server does not load is dropped.
void HandleScriptMessage(NetworkPacketLua& packet) {
    SharedPointer<NetworkPeer> player = packet.GetPlayer();
    if (!player)
        return;
    // Least implementation until players can play on another game server: no packet is
    // relayed there, so every message is handled here.
    auto [pluginId, function] = LuaPluginManager::ParseFunctionName(kReceiveNetworkPacket, packet.pluginId);
    LuaPlugin* plugin = LuaPluginManager::ForThisThread().FindPlugin(pluginId);
    if (!plugin)
        return;
    // The value comes from the client: its reading is bounded by the packet's bytes.
    Network::CBuffer_t span(packet.value);
    SharedPointer<LuaVariable> value(LuaVariableStored::CreateFromBuffer(span));
    XOrShift_RNG_64 rng;
    plugin->CallPluginFunction(function, rng.Next(), TIME::Now(), player, packet.name, value);
}

} // namespace

void RegisterScriptRequestHandlers() { PacketHandler<NetworkPacketLua>::handle = HandleScriptMessage; }
