#include "handlers/ScriptRequests.h"

#include <any>
#include <span>
#include <string>

#include "core/Random.h"
#include "handlers/RelayedRequests.h"
#include "net/NetworkPeer.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/PacketHandlers.h"
#include "net/packets/QuestPackets.h"
#include "net/packets/SocialPackets.h"
#include "scripting/LuaPluginManager.h"
#include "scripting/LuaVariable.h"
#include "world/npcs/NpcDefinitions.h"
#include "world/players/Player.h"

// None of these requests answers the client: what does not fit is dropped. A dialog choice
// and a script message of a player who plays on another game server go there.

namespace {

constexpr const char* kReceiveNetworkPacket = "ReceiveNetworkPacket";
constexpr size_t kMaxClientSettings = 65536;

// Fixed-size fields that run past a received payload are read as zeros; a request cut that
// short is dropped rather than run with them. True when the payload holds `before` bytes, the
// text with its zero byte, and `after` bytes.
bool IsWhole(NetworkPacket& packet, size_t before, const std::string& text, size_t after) {
    std::span<const uint8_t> payload = packet.GetPayload();
    size_t end = before + text.size();
    return payload.size() >= end + 1 + after && payload[end] == 0;
}

// The plugin that owns a definition's script handlers: its id with the low 32 bits cleared.
constexpr uint64_t OwningPlugin(uint64_t definitionId) { return definitionId & ~uint64_t(0xFFFFFFFF); }

// A choice in the dialog of the NPC the player interacts with. The player's lock is taken a
// second time, recursively, to hold it together with the NPC's; the static analysis cannot
// follow recursive holds.
void HandleDialogChoice(NetworkPacketAIDialog& packet) NO_THREAD_SAFETY_ANALYSIS {
    SharedPointer<Player_t> player(packet.GetPlayer());
    if (!player)
        return;
    LOCK playerLock(player->GetMutex());
    if (RelayedToOtherServer(packet) || !IsWhole(packet, 0, packet.choice, sizeof packet.value))
        return;
    SharedPointer<NPC_t> npc = NPC_t::GetNPC(player->npcPartnerId);
    if (!npc)
        return;
    MULTILOCK both(player->GetMutex(), npc->GetMutex());
    playerLock.Unlock();
    // Definitions are read-only once loaded: the handle keeps the option alive without a lock.
    SharedPointer<AI_Base> ai = npc->AI;
    if (!ai)
        return;
    auto text = ai->dialog.find(packet.choice);
    if (text == ai->dialog.end() || packet.value >= text->second.size())
        return;
    const AI_Base::DialogOption_t& option = text->second[size_t(packet.value)];
    // Stand-in (subsystem 26): until terrain instances keep their encounters: an option that starts
    // an encounter engages none (the instance lookup and the encounter are not built).
    if (option.lua.empty())
        return;
    // The script may lock the player and the NPC itself.
    both.Unlock();
    SharedPointer<LuaContext::Object_t> other(new Lua::CharacterObject(std::any(npc)));
    XOrShift_RNG_64 rng;
    LuaPluginManager::ForThisThread().CallPluginFunction(option.lua, OwningPlugin(ai->id), rng.Next(), TIME::Now(),
                                                         player, other);
}

// Runs on a worker thread with that thread's plugin set. A message for a plugin this server
// does not load is dropped.
void HandleScriptMessage(NetworkPacketLua& packet) {
    SharedPointer<NetworkPeer> player = packet.GetPlayer();
    if (!player || RelayedToOtherServer(packet) || !IsWhole(packet, sizeof packet.pluginId, packet.name, 0))
        return;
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

// The client's settings, kept with the character; always handled on the server that keeps it.
void HandleSettings(NetworkPacketSettings& packet) {
    SharedPointer<Player_t> player(packet.GetPlayer());
    if (!player || packet.settings.size() > kMaxClientSettings)
        return;
    LOCK lock(player->GetMutex());
    player->save.clientSettings = packet.settings;
}

} // namespace

void RegisterScriptRequestHandlers() {
    PacketHandler<NetworkPacketAIDialog>::handle = HandleDialogChoice;
    PacketHandler<NetworkPacketLua>::handle = HandleScriptMessage;
    PacketHandler<NetworkPacketSettings>::handle = HandleSettings;
}
