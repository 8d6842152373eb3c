// The character information other clients see of a character (type 30): from the live player
// while it is in the world, from the store while it is not online. Beside it, what other code
// reads of a player: its character context, its link to another server.
#include "world/players/PlayerCharacterInfo.h"
#include "world/players/PlayerInfoEvents.h"

#include <vector>

#include "core/Host.h"
#include "net/connections/GameServerConnection.h"
#include "net/packets/CharacterInfoPackets.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerStore.h"

namespace {

/// The character event that tells a client a character is not there to be described.
constexpr uint8_t kCodeCharacterAbsent = 20;

SharedPointer<NetworkPacket> CharacterAbsentEvent(uint64_t characterId) {
    return NetworkPacketCharacterEvent::Single(kCodeCharacterAbsent, characterId);
}

} // namespace

std::vector<SharedPointer<NetworkPacket>> GetCharacterInfo(uint64_t characterId, bool extras) {
    if (SharedPointer<Player_t> player = OnlinePlayers::GetPlayer(characterId)) {
        LOCK lock(player->GetMutex());
        if (player->loginState.load() != ELoginState::InWorld)
            return {CharacterAbsentEvent(characterId)};
        std::vector<SharedPointer<NetworkPacket>> packets{CreatePlayerInfoPacket(player)};
        if (extras) {
            AtomicPlayerActionParts unused; // a description changes nothing to report home
            if (SharedPointer<NetworkPacket> buffs = Entity::CreateBuffListNetworkPacket(player, unused))
                packets.push_back(buffs);
            // A client that starts to watch the player now would miss what is still on its way
            // to the player's observers.
            const std::vector<SharedPointer<NetworkPacket>>& attached = player->GetAttachedPackets();
            packets.insert(packets.end(), attached.begin(), attached.end());
        }
        return packets;
    }
    if (SharedPointer<NetworkPacket> stored = Host<PlayerStore>::Get().GetOfflinePlayerInfo(characterId))
        return {stored};
    return {CharacterAbsentEvent(characterId)};
}

SharedPointer<NetworkPacket> PlayerInfoEvents::CreateCharacterEvent(const SharedPointer<Player_t>& player) {
    if (!player)
        return {};
    player->GetMutex().AssertHeld(); // the caller's
    if (player->loginState.load() != ELoginState::InWorld)
        return {};
    return CreatePlayerInfoPacket(player);
}

void Player_t::MakeCharacterContext(CharacterContext_t& context, bool hideMode) const {
    context = CharacterContext_t{};
    context.kind = kContextPlayer;
    context.factionId = speciesRecord->speciesValue;
    context.isPlayer = 1;
    if (!hideMode) {
        context.flags = gameMode & ContextFlags::gameModeMask;
        if (IsCreativeOrAbove())
            context.flags |= ContextFlags::protectedMode;
        if (gameMode == 4)
            context.flags |= ContextFlags::spectator;
    }
    context.modelData = CurrentModelData();
    context.character = this;
}

SharedPointer<const CharacterModelData_t> Player_t::CurrentModelData() const {
    const CharacterModelData_t now{speciesRecord->speciesId, speciesRecord->modelVariation};
    LOCK lock(modelDataLock_);
    if (!modelData_ || *modelData_ != now)
        modelData_ = SharedPointer<const CharacterModelData_t>(new CharacterModelData_t(now));
    return modelData_;
}

bool Player_t::CheckOtherServerLink(const SharedPointer<Player_t>& player) {
    LOCK lock(player->GetMutex());
    const auto& [host, port] = player->links.boundServer;
    return host.empty() || !IsPlayerOnGameServerLink(host, port, player->characterId);
}
