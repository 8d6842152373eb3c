#include "net/packets/PacketFactory.h"

#include "core/Time.h"
#include "net/NetworkPacket.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/QuestPackets.h"
#include "net/packets/SocialPackets.h"
#include "net/packets/TerrainPackets.h"
#include "world/players/Player.h"

namespace {

using Result = std::pair<SharedPointer<NetworkPacket>, EQueuePriority>;

template <class P> Result Make(EQueuePriority priority, const SharedPointer<NetworkPeer>& sender,
                               const NetworkHeader_t& header) {
    return {SharedPointer<NetworkPacket>(new P(sender, header)), priority};
}

constexpr EQueuePriority P0 = EQueuePriority::TimeCritical;
constexpr EQueuePriority P1 = EQueuePriority::Normal;
constexpr EQueuePriority P2 = EQueuePriority::Low;
constexpr EQueuePriority P3 = EQueuePriority::Background;
constexpr EQueuePriority P5 = EQueuePriority::Remote;

} // namespace

bool PassesLoginFilter(int32_t type, int32_t loginState, int32_t accountRank, bool secondListener, bool serverLink) {
    switch (ELoginState(loginState)) {
    case ELoginState::NotLoggedIn:
        // A handed-over player (type 100) makes the connection a link between servers: only
        // an authenticated server link may send one.
        return type == 0 || type == 1 || type == 11 || type == 101 || (type == 100 && serverLink);
    case ELoginState::AccountLoggedIn:
        if (accountRank == 2 || accountRank == 4)
            return true;
        return accountRank == 0 && !secondListener;
    default:
        return true;
    }
}

Result CreateReceivedPacket(int32_t type, const SharedPointer<NetworkPeer>& s, const NetworkHeader_t& h) {
    switch (type) {
    case 0: return Make<NetworkPacketLoginUserPW>(P1, s, h);
    case 1: return Make<NetworkPacketLoginUserPWUpdate>(P1, s, h);
    case 4: return Make<NetworkPacketLoginOtherServer>(P5, s, h);
    case 8: case 53: return Make<NetworkPacketGetChunk>(P3, s, h);
    case 9: return Make<NetworkPacketPlayerPositionReceive>(P0, s, h);
    case 11: return Make<NetworkPacketLoginGameServerToken>(P5, s, h);
    case 16: return Make<NetworkPacketEnterWorld>(P1, s, h);
    case 18: return Make<NetworkPacketCreateCharacter>(P1, s, h);
    case 19: return Make<NetworkPacketUpdateBlockReceive>(P2, s, h);
    case 21: return Make<NetworkPacketChatMessage>(P1, s, h);
    case 23: case 47: case 70: case 92: case 93: return Make<NetworkPacketItemPosition>(P0, s, h);
    case 25: return Make<NetworkPacketEventReceive>(P0, s, h);
    case 29: return Make<NetworkPacketPartyChange>(P1, s, h);
    case 30: case 35: case 79: case 88: case 89: case 90: case 101: return Make<NetworkPacketObjectID>(P1, s, h);
    case 31: return Make<NetworkPacketUpdateModelReceive>(P2, s, h);
    case 32: return Make<NetworkPacketMoveItem>(P0, s, h);
    case 36: return Make<NetworkPacketUseAbility>(P0, s, h);
    case 37: return Make<NetworkPacketInteract>(P0, s, h);
    case 38: return Make<NetworkPacketFlyToSpaceObject>(P1, s, h);
    case 39: return Make<NetworkPacketBeamTo>(P0, s, h);
    case 43: return Make<NetworkPacketCharacterEvent>(P1, s, h);
    case 44: return Make<NetworkPacketStartCrafting>(P0, s, h);
    case 49: case 50: case 73: case 74: case 98: case 112: return Make<NetworkPacketQuestID>(P1, s, h);
    case 52: return Make<NetworkPacketCompleteQuest>(P1, s, h);
    case 69: return Make<NetworkPacketWeaponAbilities>(P1, s, h);
    case 71: return Make<NetworkPacketMarkers>(P1, s, h);
    case 72: case 96: return Make<NetworkPacketInteractModel>(P0, s, h);
    case 77: return Make<NetworkPacketLua>(P1, s, h);
    case 82: return Make<NetworkPacketPlayerUniversePositionReceive>(P0, s, h);
    case 83: return Make<NetworkPacketTalentPoints>(P1, s, h);
    case 87: return Make<NetworkPacketFavoritePlanets>(P1, s, h);
    case 94: return Make<NetworkPacketSeenTerrainEffect>(P2, s, h);
    case 95: return Make<NetworkPacketStartScenario>(P2, s, h);
    case 100: return Make<NetworkPacketAddTemporaryPlayer>(P5, s, h);
    case 110: return Make<NetworkPacketSocialServerLoginCharacter>(P2, s, h);
    case 111: return Make<NetworkPacketAIDialog>(P1, s, h);
    case 121: return Make<NetworkPacketSettings>(P1, s, h);
    case 125: case 126: return Make<NetworkPacketAddFriendByName>(P2, s, h);
    case 127: case 128: case 129: case 130: return Make<NetworkPacketEditFriend>(P2, s, h);
    default: return Make<NetworkPacketUnknown>(P2, s, h);
    }
}

std::pair<SharedPointer<NetworkPacket>, EQueuePriority> NetworkPacket::Create(const SharedPointer<Player_t>& sender) {
    const Result refused{SharedPointer<NetworkPacket>(), EQueuePriority::Unset};
    PlayerNetworkData_t* record = sender ? sender->GetNetworkData() : nullptr;
    if (!record)
        return refused;
    const NetworkHeader_t& header = record->header;
    ELoginState loginState;
    int32_t rank;
    {
        LOCK guard(sender->GetMutex());
        loginState = sender->loginState.load();
        rank = sender->accountRank.load();
    }
    if (!PassesLoginFilter(header.type, int32_t(loginState), rank, record->secondListener,
                           record->authenticatedServerLink))
        return refused;
    // The receiver allocates the whole message at once: a declared length above the cap closes
    // the connection before anything is allocated for it.
    const uint64_t cap = loginState == ELoginState::NotLoggedIn ? kMaxPayloadBeforeLogin : kMaxPayloadAfterLogin;
    const uint64_t length = header.GetPayloadLength();
    if (length > cap || header.signatureLength > cap - length)
        return refused;
    Result created = CreateReceivedPacket(header.type, SharedPointer<NetworkPeer>(sender), header);
    record->lastReceiveTime = Network::ClockNow();
    return created;
}

SharedPointer<Player_t> GetPacketPlayer(const NetworkPacket& packet) {
    return SharedPointer<Player_t>(packet.GetPlayer());
}

void SendErrorCode(const SharedPointer<NetworkPeer>& recipient, uint32_t errorCode, int queue) {
    if (!recipient)
        return;
    auto packet = new NetworkPacketErrorCode(PacketIds_t{}, recipient, NetworkPacketErrorCode::kType);
    packet->errorCode = errorCode;
    NetworkPacket::Send(SharedPointer<NetworkPacket>(packet), recipient, queue);
}
