#include "net/packets/PacketFactory.h"

#include "core/Log.h"
#include "core/Settings.h"
#include "core/Time.h"
#include "net/NetworkPacket.h"
#include "net/PacketTypes.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/QuestPackets.h"
#include "net/packets/SocialPackets.h"
#include "net/packets/TerrainPackets.h"

namespace {

using Result = std::pair<SharedPointer<NetworkPacket>, EQueuePriority>;

template <class P> Result Make(EQueuePriority priority, const SharedPointer<NetworkPeer>& sender,
                               const NetworkHeader_t& header) {
    return {SharedPointer<NetworkPacket>(new P(sender, header)), priority};
}

} // namespace

bool PassesLoginFilter(int32_t type, int32_t loginState, int32_t accountRank, bool secondListener, bool serverLink) {
    const Network::PacketType_t& row = Network::GetPacketType(type);
    switch (ELoginState(loginState)) {
    case ELoginState::NotLoggedIn:
        // A handed-over player (type 100) makes the connection a link between servers: only a
        // connection that may be one sends it (its handler has the login server confirm it
        // before anything changes).
        return row.beforeLogin == Network::EBeforeLogin::Passes ||
               (row.beforeLogin == Network::EBeforeLogin::ServerLinkOnly && serverLink);
    case ELoginState::AccountLoggedIn:
        if (secondListener)
            return Network::InRankSet(row.secondListenerRanks, accountRank);
        return accountRank == 0 || Network::IsGameMasterRank(accountRank);
    default:
        return true;
    }
}

bool PlayerWaitsForAnswer(int32_t type) {
    namespace T = Network::ReceivedType;
    return type == T::LoginUserPW || type == T::LoginUserPWUpdate || type == T::LoginGameServerToken ||
           type == T::CreateCharacter || type == T::EnterWorld || type == T::RequestChunk;
}

Result CreateReceivedPacket(int32_t type, const SharedPointer<NetworkPeer>& s, const NetworkHeader_t& h) {
    const EQueuePriority priority = Network::GetPacketType(type).priority;
    Result made;
    switch (type) {
#define TESSAROTH_RECEIVED_CLASS(number, name, receivedClass, ...)                                                      \
    case number:                                                                                                \
        made = Make<receivedClass>(priority, s, h);                                                             \
        break;
        TESSAROTH_PACKET_TYPES(TESSAROTH_RECEIVED_CLASS, TESSAROTH_PACKET_TYPE_NONE)
#undef TESSAROTH_RECEIVED_CLASS
    default:
        return Make<NetworkPacketUnknown>(priority, s, h);
    }
    // A player stands still until these are answered: their queues hand them out before the
    // work nobody waits for (chunks generated ahead, saves).
    if (made.first && PlayerWaitsForAnswer(type))
        made.first->awaited.store(true);
    return made;
}

Result CreatePacket(const SharedPointer<NetworkPeer>& sender) {
    const Result refused{SharedPointer<NetworkPacket>(), EQueuePriority::Unset};
    PlayerNetworkData_t* record = sender ? sender->GetNetworkData() : nullptr;
    if (!record)
        return refused;
    const NetworkHeader_t& header = record->header;
    // Read without the player's lock, which the I/O thread does not wait for: the login writes
    // the rank before the state, so a state that says logged in comes with its rank.
    const ELoginState loginState = sender->loginState.load();
    const int32_t rank = sender->accountRank.load();
    // Offline no login server can vouch for another game server: hand-overs are refused there.
    const bool mayBeServerLink = record->authenticatedServerLink ||
                                 (ServerSettings::Config().onlineMode != 0 && !record->secondListener && !record->relayed);
    if (!PassesLoginFilter(header.type, int32_t(loginState), rank, record->secondListener, mayBeServerLink))
        return refused;
    // The receiver allocates the whole message at once: a declared length above the cap closes
    // the connection before anything is allocated for it.
    const uint64_t cap = loginState == ELoginState::NotLoggedIn ? kMaxPayloadBeforeLogin : kMaxPayloadAfterLogin;
    const uint64_t length = header.GetPayloadLength();
    if (length > cap || header.signatureLength > cap - length)
        return refused;
    Result created = CreateReceivedPacket(header.type, sender, header);
    record->lastReceiveTime = Network::ClockNow();
    return created;
}

void LogUnhandledPacket(int32_t type) {
    Log(LOGFILE_ERROR, LOG_DEBUG, "Packet type " + std::to_string(type) + " has no handler; dropped.");
}

void SendErrorCode(const SharedPointer<NetworkPeer>& recipient, uint32_t errorCode, int queue) {
    if (!recipient)
        return;
    auto packet = new NetworkPacketErrorCode(PacketIds_t{}, recipient, NetworkPacketErrorCode::kType);
    packet->errorCode = errorCode;
    NetworkPacket::Send(SharedPointer<NetworkPacket>(packet), recipient, queue);
}
