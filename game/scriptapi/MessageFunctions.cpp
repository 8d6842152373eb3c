#include "game/scriptapi/ScriptFunctions.h"

#include <any>
#include <string_view>
#include <vector>

#include "game/scriptapi/ScriptFrame.h"
#include "game/scriptapi/ScriptObjects.h"
#include "net/NetworkPeer.h"
#include "net/packets/SocialPackets.h"
#include "scripting/LuaScriptPacket.h"
#include "scripting/LuaVariable.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainViewers.h"
#include "terrain/instances/TerrainInstance.h"
#include "world/characters/CharacterBase.h"
#include "world/players/PlayerHandle.h"

// Lines to players in the chat packet and the plugins' own script packets. Lines to one player or
// to an encounter's players leave at once (sending only queues on the connection); the broadcast
// to the players near a speaker first commits the call, so that it holds no object lock.

namespace {

// The send queue of script lines.
constexpr int kScriptLineQueue = 3;

constexpr uint8_t kChannelPlayerSpeech = 1;
constexpr uint8_t kChannelSystem = 3;
constexpr uint8_t kChannelNpcSpeech = 5;
constexpr uint8_t kChannelError = 7;

struct StyleWord_t {
    std::string_view word;
    uint32_t style;
};

// SendError's words; any other word (or none) is "ErrorMessage".
constexpr StyleWord_t kErrorStyles[] = {
    {"ErrorPopUp", 0}, {"WarningPopUp", 1}, {"ErrorMessage", 2}, {"WarningMessage", 3}, {"Alert", 4}};
constexpr uint32_t kDefaultErrorStyle = 2;
// SendSystemMessage's and the "System" speaker's words; SendSystemMessage takes any other as "Message".
constexpr StyleWord_t kSystemStyles[] = {{"Message", 0}, {"Alert", 1}};
constexpr StyleWord_t kNpcSpeechStyles[] = {{"Say", 0}, {"Yell", 1}, {"Whisper", 2}};
constexpr StyleWord_t kPlayerSpeechStyles[] = {{"Say", 4}, {"Yell", 5}, {"Whisper", 6}};

constexpr std::string_view kSystemSpeaker = "System";

template <size_t N> std::optional<uint32_t> FindStyle(const StyleWord_t (&words)[N], std::string_view word) {
    for (const StyleWord_t& w : words)
        if (w.word == word)
            return w.style;
    return std::nullopt;
}

SharedPointer<NetworkPacket> ChatLine(std::string text, uint64_t sender, uint32_t style, uint8_t channel) {
    return SharedPointer<NetworkPacket>(new NetworkPacketChatMessage(std::move(text), sender, style, channel));
}

// The players of an encounter's instance, read under the instance's lock (level 3). Empty
// optional when the handle is no live encounter or the lock is not held.
// The instance lock is held through the context, which the analysis cannot follow.
std::optional<std::vector<SharedPointer<Player_t>>> EncounterPlayers(ScriptFrame& f,
                                                                      const Lua::EncounterObject& encounter) {
    const auto* held = std::any_cast<SharedPointer<TerrainInstance>>(&encounter.instance);
    if (!held || !*held)
        return std::nullopt;
    const SharedPointer<TerrainInstance>& instance = *held;
    if (!f.Lock(kLockLevelInstance, LuaContext::LockKey_t{0, instance->id, 0, 0, 0},
                TerrainInstance::GetMutex(instance->id)))
        return std::nullopt;
    std::vector<SharedPointer<Player_t>> players;
    for (const auto& [id, weak] : instance->players)
        if (SharedPointer<Player_t> player = weak.Lock())
            players.push_back(std::move(player));
    return players;
}

// Sends the line to a recipient argument: a player, or every player of an encounter's instance.
// False for anything else (an NPC, a vehicle, another kind, a failed lock).
bool SendToRecipient(ScriptFrame& f, int index, const SharedPointer<NetworkPacket>& line) {
    SharedPointer<LuaContext::Object_t> object = f.Object(index);
    if (!object)
        return false;
    if (object->typeCode == Lua::CharacterObject::kTypeCode) {
        SharedPointer<Player_t> player = f.Player(index);
        if (!player)
            return false;
        NetworkPacket::Send(line, PlayerAsPeer(player), kScriptLineQueue);
        return true;
    }
    if (object->typeCode == Lua::EncounterObject::kTypeCode) {
        auto players = EncounterPlayers(f, static_cast<const Lua::EncounterObject&>(*object));
        if (!players)
            return false;
        for (const SharedPointer<Player_t>& player : *players)
            NetworkPacket::Send(line, PlayerAsPeer(player), kScriptLineQueue);
        return true;
    }
    return false;
}

// SendError and SendSystemMessage: recipient, text, optional style word.
template <size_t N>
int SendStyledLine(ScriptFrame& f, const StyleWord_t (&words)[N], uint32_t defaultStyle, uint64_t sender,
                   uint8_t channel) {
    if (f.Count() < 2 || !f.IsHandle(1) || !f.IsText(2))
        return f.Fail();
    std::optional<std::string> text = f.Text(2);
    if (!text)
        return f.Fail();
    uint32_t style = defaultStyle;
    if (f.Count() >= 3 && f.IsText(3)) {
        std::optional<std::string> word = f.Text(3);
        if (!word)
            return f.Fail();
        style = FindStyle(words, *word).value_or(defaultStyle);
    }
    return f.PushBoolean(SendToRecipient(f, 1, ChatLine(std::move(*text), sender, style, channel)));
}

} // namespace

int Lua::SendError(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) {
        return SendStyledLine(f, kErrorStyles, kDefaultErrorStyle, f.Context().owner, kChannelError);
    });
}

int Lua::SendSystemMessage(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) {
        return SendStyledLine(f, kSystemStyles, 0, 0, kChannelSystem);
    });
}

int Lua::SendChatMessage(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) {
        if (f.Count() < 3 || !f.IsText(1) || !f.IsText(2))
            return f.Fail();
        std::optional<std::string> text = f.Text(1);
        std::optional<std::string> word = f.Text(2);
        if (!text || !word)
            return f.Fail();
        uint64_t sender = 0;
        uint8_t channel = kChannelSystem;
        std::optional<uint32_t> style;
        // What a character speaker's nearby broadcast needs, read under its lock.
        SharedPointer<Terrain> terrain;
        VECTOR3<double> position{};
        uint64_t instanceId = ~uint64_t(0);
        if (f.IsHandle(3)) {
            SharedPointer<CharacterBase> speaker = f.Character(3);
            if (!speaker)
                return f.Fail();
            const uint32_t type = speaker->GetCharacterType();
            if (type == 0) {
                style = FindStyle(kNpcSpeechStyles, *word);
                channel = kChannelNpcSpeech;
            } else if (type == 1) {
                style = FindStyle(kPlayerSpeechStyles, *word);
                channel = kChannelPlayerSpeech;
            } else {
                return f.Fail(); // a vehicle does not speak
            }
            if (!style)
                return f.Fail();
            sender = speaker->GetID();
            if (f.LockCharacter(*speaker)) {
                position = speaker->GetPosition();
                terrain = speaker->GetTerrain();
                instanceId = speaker->GetTerrainInstanceID();
            }
        } else {
            std::optional<std::string> name = f.Text(3);
            if (!name || *name != kSystemSpeaker)
                return f.Fail();
            style = FindStyle(kSystemStyles, *word);
            if (!style)
                return f.Fail();
        }
        SharedPointer<NetworkPacket> line = ChatLine(std::move(*text), sender, *style, channel);
        if (f.Count() >= 4 && f.IsHandle(4))
            return f.PushBoolean(SendToRecipient(f, 4, line));
        if (!terrain)
            return f.PushBoolean(false);
        // Heard nearby: the script's changes so far are committed first, so the send holds none
        // of the call's locks.
        auto broadcast = [terrain, position, instanceId, line] {
            TerrainViewers::SendToNearbyPlayers(*terrain, position, instanceId, line, kScriptLineQueue, {});
        };
        if (f.CommitFrom(INT32_MIN))
            broadcast();
        else
            f.After(std::move(broadcast));
        return f.PushBoolean(false);
    });
}

int Lua::CreatePacket(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) {
        if (f.Count() != 2 || !f.IsText(1) || !f.IsHandle(2))
            return f.Fail();
        SharedPointer<LuaContext::LuaVariableObject> variable = f.Handle<LuaContext::LuaVariableObject>(2);
        if (!variable)
            return f.Fail();
        SharedPointer<LuaVariableStored> stored(variable->variable);
        if (!stored)
            return f.Fail();
        std::optional<std::string> name = f.Text(1);
        if (!name)
            return f.Fail();
        // The name travels zero-terminated: it ends at its first zero byte.
        if (const size_t zero = name->find('\0'); zero != std::string::npos)
            name->resize(zero);
        const uint64_t valueSize = stored->GetSerializedSize() + 1;
        if (name->size() > kMaxScriptPacketName || valueSize > kMaxScriptPacketValue)
            return f.Fail();
        SharedPointer<NetworkPacketLua> packet(new NetworkPacketLua(PacketIds_t{}, {}, NetworkPacketLua::kType));
        packet->pluginId = f.Context().owner;
        packet->name = std::move(*name);
        packet->value = SerializeStoredVariable(*stored);
        return f.PushObject(SharedPointer<LuaContext::Object_t>(new Lua::NetworkPacketObject(std::move(packet))));
    });
}

int Lua::AttachPacket(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) {
        if (f.Count() != 2 || !f.IsHandle(1) || !f.IsHandle(2))
            return f.Fail();
        SharedPointer<Lua::NetworkPacketObject> packet = f.Handle<Lua::NetworkPacketObject>(1);
        SharedPointer<CharacterBase> character = f.Character(2);
        if (!packet || !character)
            return f.Fail();
        SharedPointer<NetworkPacket> sent(packet->packet);
        SharedPointer<Entity> entity(character);
        if (f.LockCharacter(*character)) {
            Entity::AttachNetworkPacket(sent, entity);
        } else {
            f.After([sent, entity] {
                LOCK lock(entity->GetMutex());
                Entity::AttachNetworkPacket(sent, entity);
            });
        }
        // The script learns nothing of the outcome.
        return f.PushBoolean(false);
    });
}
