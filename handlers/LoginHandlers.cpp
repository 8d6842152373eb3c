#include "handlers/LoginHandlers.h"

#include <map>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/Host.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "core/ServerInfo.h"
#include "core/Settings.h"
#include "handlers/AccountStore.h"
#include "handlers/LoginThrottle.h"
#include "net/NetworkPacket.h"
#include "net/PacketTypes.h"
#include "net/PlayerNetworkData.h"
#include "net/TlsServerContext.h"
#include "net/connections/GameServerConnection.h"
#include "net/connections/LoginServer.h"
#include "net/connections/NetworkIOThreads.h"
#include "net/connections/RelayServer.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/PacketFactory.h"
#include "net/packets/PacketHandlers.h"
#include "net/packets/ServerLinkPackets.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipType.h"
#include "universe/StartVehicles.h"
#include "universe/Universe.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/OnlineAccounts.h"
#include "world/players/Player.h"
#include "world/players/PlayerServices.h"
#include "world/players/PlayerSessionLog.h"

namespace {

/// Send queue of every login answer.
constexpr int kLoginQueue = 2;

// Error codes of the login answers.
constexpr uint32_t kErrorUnknownAccount = 7;
// The account is logged in on another connection: the client's "already online" code.
constexpr uint32_t kErrorAccountOnline = 51;
constexpr uint32_t kErrorTokenNotConfirmed = 19;
constexpr uint32_t kErrorTokenRefused = 20;
constexpr uint32_t kCodeHandedOver = 55;
constexpr uint32_t kCodeHandOverFailed = 56;
// Codes of the login server's answers.
constexpr uint32_t kLoginServerCodeRefusedToken = 17;
constexpr uint32_t kLoginServerCodeTransferGood = 16;
constexpr uint32_t kLoginServerCodeTransferOther = 41;

struct LoginState {
    /// "--admin" names that had an account when the server started.
    std::set<std::string> existingAdministrators;
    /// Password guessing and account making, per account and per address.
    std::unique_ptr<LoginThrottle> throttle;
    // One warning per cause, each kind on its own, so that the two do not take turns.
    LogOncePerCause accountBackOffLog{60};
    LogOncePerCause addressBackOffLog{60};
    LogOncePerCause newAccountLog{60};
    LogOncePerCause speciesRefusalLog{60};
    int64_t (*clockMs)() = nullptr; // tests only; the steady clock otherwise
};

LoginState& State() {
    static LoginState state;
    return state;
}

// The player a login packet logs in; empty for a packet too short to name an account (its
// fields did not all arrive), which is dropped.
template <class Packet> SharedPointer<Player_t> PlayerOf(Packet& packet) {
    if (packet.accountName.empty())
        return {};
    return SharedPointer<Player_t>(packet.GetPlayer());
}

// The key that signs for the player's connection: the server's own for a direct connection,
// the one the relay issued for a relayed player.
EVP_PKEY* SigningKeyOf(const Player_t& player) {
    PlayerNetworkData_t* record = player.GetNetworkData();
    if (record && record->relayed) {
        SharedPointer<RelayServerConnection> relay(record->relayLink.Lock());
        return relay ? relay->GetIssuedKey() : nullptr;
    }
    return Network::ServerTls().GetPrivateKey();
}

// The rank a login may give: rank 4 to an administrator name only when the account existed at
// start (a name claimed by whoever logs in first must not become an administrator) or when the
// login server vouched for the login.
Database::FlagUpdate_t RankUpdate(const std::string& name, bool confirmedByLoginServer) {
    if (!confirmedByLoginServer && !State().existingAdministrators.contains(name))
        return {};
    return Host<AccountStore>::Get().LoginFlagUpdate(name);
}

// The character list's view of a logged-in player, used under the player's lock.
class PlayerAccountConnection final : public Database::AccountConnection {
public:
    explicit PlayerAccountConnection(const SharedPointer<Player_t>& player) : player_(player) {}
    uint64_t GetAccountId() const override REQUIRES_SHARED(player_->GetMutex()) { return player_->account.accountId; }
    uint64_t GetRank() const override { return uint64_t(player_->accountRank.load()) & Database::kAccountRankMask; }
    bool IsAtCharacterSelection() const override {
        return player_->loginState.load() == ELoginState::AccountLoggedIn;
    }
    void SendErrorCode(uint32_t code) override { ::SendErrorCode(player_, code, kLoginQueue); }
    void SendPlayerSelection(std::vector<Database::CharacterSelectionElement_t> elements) override {
        PlayerNetworkData_t* network = player_->GetNetworkData();
        const PacketIds_t ids{network ? network->GetNextPacketId() : -1, player_->GetRecipientId()};
        SharedPointer<NetworkPacketPlayerSelection> packet(new NetworkPacketPlayerSelection(
            ids, player_, NetworkPacketPlayerSelection::kType, uint32_t(elements.size())));
        for (const Database::CharacterSelectionElement_t& e : elements) {
            packet->element = {e.characterId, &e.name,   e.column15,  &e.text, e.speciesId,
                               {e.level, e.flags},       e.equipment, {e.column12, e.column13}, e.modelVariation};
            packet->AddElement();
        }
        NetworkPacket::Send(SharedPointer<NetworkPacket>(packet), player_, kLoginQueue);
    }
    void SetCharacterPlayTime(uint64_t characterId, uint64_t playTime) override REQUIRES(player_->GetMutex()) {
        player_->account.playTimePerCharacter[characterId] = int64_t(playTime);
    }

private:
    SharedPointer<Player_t> player_;
};

// The steps every successful account login shares; the caller holds the player's lock. An
// account is logged in on one connection at a time: while another live connection holds it, the
// login is refused with code 51 and nothing of the player changes (the claim decides atomically,
// so of two logins at once exactly one stays).
bool CompleteLogin(const SharedPointer<Player_t>& player, const std::string& name, const Database::LoginResult_t& result)
    REQUIRES(player->GetMutex()) {
    if (!OnlineAccounts::Claim(name, player)) {
        SendErrorCode(player, kErrorAccountOnline, kLoginQueue);
        return false;
    }
    player->account.accountName = name;
    player->account.accountId = result.accountId;
    PlayerNetworkData_t* network = player->GetNetworkData();
    if (network && network->secondListener)
        player->accountRank = int32_t(result.flags & Database::kAccountRankMask);
    player->loginState.exchange(ELoginState::AccountLoggedIn);
    LogSession(*player, "Logged in");
    // Every administrator login leaves a trace in the world's log.
    if ((result.flags & Database::kAccountRankMask) == Database::kAdministratorRank &&
        ServerSettings::Administrators().contains(name))
        Log(LOGFILE_ERROR, LOG_INFO, "Administrator \"" + name + "\" logged in.");
    PlayerAccountConnection connection(player);
    Host<CharacterListStore>::Get().SendCharacterList(result.accountId, connection);
    return true;
}

void SendWrongSalt(const SharedPointer<Player_t>& player, Database::ELoginStatus status, const std::string& salt) {
    PlayerNetworkData_t* network = player->GetNetworkData();
    const int32_t type = status == Database::ELoginStatus::WrongSalt ? NetworkPacketWrongSalt::kTypeOtherSalt
                                                                     : NetworkPacketWrongSalt::kTypeHashMismatch;
    auto* packet = new NetworkPacketWrongSalt(PacketIds_t{network ? network->GetNextPacketId() : -1, player->GetPlayerId()},
                                              player, type);
    packet->storedSalt = salt;
    NetworkPacket::Send(SharedPointer<NetworkPacket>(packet), player, kLoginQueue);
}

// Answers a password login's store result; the caller holds the player's lock.
void AnswerPasswordLogin(const SharedPointer<Player_t>& player, const std::string& name, const Database::LoginResult_t& result)
    REQUIRES(player->GetMutex()) {
    switch (result.status) {
    case Database::ELoginStatus::Success: CompleteLogin(player, name, result); break;
    case Database::ELoginStatus::NoSuchAccount: SendErrorCode(player, kErrorUnknownAccount, kLoginQueue); break;
    case Database::ELoginStatus::WrongPassword:
    case Database::ELoginStatus::WrongSalt: SendWrongSalt(player, result.status, result.salt); break;
    }
}

template <class Reply> SharedPointer<Reply> As(const SharedPointer<NetworkPacket>& packet) {
    return SharedPointer<Reply>(packet);
}

// A type-64 request for `token`, signed for `player`'s connection.
SharedPointer<NetworkPacket> TokenRequest(const Player_t& player, const std::string& name, const Hash64_t& token,
                                         uint8_t options) {
    auto* request = new NetworkPacketGameServerLoginEx(PacketIds_t{}, {}, NetworkPacketGameServerLoginEx::kType);
    request->token = token;
    request->accountName = name;
    request->options = options;
    request->signature = SignToken(SigningKeyOf(player), token);
    if ((options & 0xF0) == NetworkPacketGameServerLoginEx::kOptionServerPoolKey)
        request->serverPoolKey = GetServerPoolIdentity().key;
    return SharedPointer<NetworkPacket>(request);
}

} // namespace

void SetLoginClockForTesting(int64_t (*nowMs)()) {
    State().clockMs = nowMs;
}

void RegisterLoginHandlers() {
    LoginState& state = State();
    LoginThrottle::Rules_t rules;
    rules.newAccountsPerHour = ServerSettings::Config().newAccountsPerAddressPerHour;
    state.throttle = std::make_unique<LoginThrottle>(rules);
    state.existingAdministrators.clear();
    for (const std::string& name : ServerSettings::Administrators())
        if (Host<AccountStore>::Get().AccountExists(name))
            state.existingAdministrators.insert(name);
    PacketHandler<NetworkPacketLoginUserPW>::handle = LoginWithPassword;
    PacketHandler<NetworkPacketLoginUserPWUpdate>::handle = LoginWithPasswordUpdate;
    PacketHandler<NetworkPacketLoginGameServerToken>::handle = LoginWithToken;
    PacketHandler<NetworkPacketLoginOtherServer>::handle = LoginOtherServer;
    PacketHandler<NetworkPacketAddTemporaryPlayer>::handle = AddTemporaryPlayer;
    PacketHandler<NetworkPacketCreateCharacter>::handle = CreateCharacter;
    PacketHandler<NetworkPacketEnterWorld>::handle = EnterWorldRequest;
}

namespace {

int64_t LoginClockMs() {
    if (int64_t (*now)() = State().clockMs)
        return now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The address a login comes from, as the limits count it; empty for a relayed player.
std::string NetworkOf(const Player_t& player) {
    const PlayerNetworkData_t* record = player.GetNetworkData();
    return record ? record->peerNetwork : std::string();
}

// A login during a back-off is not tested: it is answered as a wrong password would be (the
// stored salt, as type 3 when the client's salt differs from it, else type 2), and a name
// without account gets code 7 (none is made meanwhile). So a guesser learns nothing from it.
void RefuseDuringBackOff(const SharedPointer<Player_t>& player, const std::string& name, std::string_view compareSalt) {
    const std::optional<std::string> salt = Host<AccountStore>::Get().GetAccountSalt(name);
    if (!salt) {
        SendErrorCode(player, kErrorUnknownAccount, kLoginQueue);
        return;
    }
    const bool otherSalt = !compareSalt.empty() && compareSalt != *salt;
    SendWrongSalt(player, otherSalt ? Database::ELoginStatus::WrongSalt : Database::ELoginStatus::WrongPassword, *salt);
}

// One warning per account or address whose failures began a back-off (again at most once a minute).
void LogBackOff(const std::string& name, const std::string& network, const LoginThrottle::Failure_t& failure) {
    LoginState& state = State();
    if (failure.accountBackOffMs > 0 && state.accountBackOffLog.Due(name))
        Log(LOGFILE_ERROR, LOG_WARNING, "Logins of account \"", name, "\" failed ", failure.accountFailures,
            " times in a row; its logins are not tested for ", failure.accountBackOffMs / 1000, " s.");
    if (failure.networkBackOffMs > 0 && state.addressBackOffLog.Due(network))
        Log(LOGFILE_ERROR, LOG_WARNING, "Logins from ", network, " failed ", failure.networkFailures,
            " times in a row; its logins are not tested for ", failure.networkBackOffMs / 1000, " s.");
}

// The two password logins: checks `compareDigest` (and salt) against the account, stores the
// other pair on success, answers the client. Holds the player's lock throughout.
template <class Packet>
void PasswordLogin(Packet& packet, const Database::PasswordDigest_t& compareDigest, std::string_view compareSalt,
                   const Database::PasswordDigest_t& storeDigest, bool createIfMissing) {
    SharedPointer<Player_t> player = PlayerOf(packet);
    if (!player)
        return;
    LOCK guard(player->GetMutex());
    if (player->loginState.load() != ELoginState::NotLoggedIn)
        return;
    // A password change must not happen behind the back of the connection that holds the account.
    if (!createIfMissing && OnlineAccounts::HeldByOther(packet.accountName, *player)) {
        SendErrorCode(player, kErrorAccountOnline, kLoginQueue);
        return;
    }
    LoginState& state = State();
    LoginThrottle& throttle = *state.throttle;
    const std::string network = NetworkOf(*player);
    const int64_t now = LoginClockMs();
    if (throttle.InBackOff(packet.accountName, network, now)) {
        RefuseDuringBackOff(player, packet.accountName, compareSalt);
        return;
    }
    // A new account is paid for from the address's budget before it is made (and paid back when
    // the login made none), so that logins at once cannot overdraw it.
    const bool mayCreate = createIfMissing && throttle.TakeNewAccount(network, now);
    const Database::LoginResult_t result =
        Host<AccountStore>::Get().LoadAccount(packet.accountName, compareDigest, compareSalt, storeDigest, packet.salt,
                              mayCreate, true, RankUpdate(packet.accountName, false));
    if (mayCreate && !result.created)
        throttle.ReturnNewAccount(network);
    if (createIfMissing && !mayCreate && result.status == Database::ELoginStatus::NoSuchAccount &&
        state.newAccountLog.Due(network))
        Log(LOGFILE_ERROR, LOG_WARNING, "Logins from ", network.empty() ? std::string("relayed players") : network,
            " may make no new account now (", throttle.Rules().newAccountsPerHour, " an hour).");
    if (result.status == Database::ELoginStatus::WrongPassword || result.status == Database::ELoginStatus::WrongSalt)
        LogBackOff(packet.accountName, network, throttle.RecordFailure(packet.accountName, network, now));
    else if (result.status == Database::ELoginStatus::Success)
        throttle.RecordSuccess(packet.accountName);
    AnswerPasswordLogin(player, packet.accountName, result);
}

} // namespace

void LoginWithPassword(NetworkPacketLoginUserPW& packet) {
    const Database::PasswordDigest_t digest = Host<AccountStore>::Get().MakePasswordDigest(packet.passwordHash);
    PasswordLogin(packet, digest, packet.salt, digest, true);
}

void LoginWithPasswordUpdate(NetworkPacketLoginUserPWUpdate& packet) {
    // The salt is not compared: a mismatch always answers with type 2.
    PasswordLogin(packet, Host<AccountStore>::Get().MakePasswordDigest(packet.passwordHash), "",
                  Host<AccountStore>::Get().MakePasswordDigest(packet.newPasswordHash), false);
}

void LoginWithToken(NetworkPacketLoginGameServerToken& packet) {
    SharedPointer<Player_t> player = PlayerOf(packet);
    if (!player)
        return;
    {
        LOCK guard(player->GetMutex());
        if (player->loginState.load() != ELoginState::NotLoggedIn)
            return;
        // Offline, no login server vouches for a token: such a login would take any name.
        if (ServerSettings::Config().onlineMode == 0) {
            SendErrorCode(player, kErrorTokenNotConfirmed, kLoginQueue);
            return;
        }
    }
    // Asked without the player's lock: the login server may take seconds.
    SharedPointer<NetworkPacket> reply =
        AskLoginServer(TokenRequest(*player, packet.accountName, packet.token, 0), GetLoginServer().replyTimeoutMs);
    SharedPointer<NetworkPacketErrorCode> refusal = As<NetworkPacketErrorCode>(reply);
    SharedPointer<NetworkPacketGameServerLoginInfo> confirmation = As<NetworkPacketGameServerLoginInfo>(reply);

    LOCK guard(player->GetMutex());
    if (player->loginState.load() != ELoginState::NotLoggedIn)
        return;
    if (!confirmation) {
        const bool refused17 = refusal && refusal->errorCode == kLoginServerCodeRefusedToken;
        SendErrorCode(player, refused17 ? kErrorTokenRefused : kErrorTokenNotConfirmed, kLoginQueue);
        return;
    }
    // The login server vouches for the name, not for the password hash the client sent along:
    // a stored digest is kept; a new account takes the client's.
    const Database::PasswordDigest_t digest = Host<AccountStore>::Get().MakePasswordDigest(packet.passwordHash);
    const Database::LoginResult_t result =
        Host<AccountStore>::Get().LoadConfirmedAccount(packet.accountName, digest, packet.salt, RankUpdate(packet.accountName, true));
    // A name the store cannot keep, or a new account it could not write, has no account.
    if (result.status != Database::ELoginStatus::Success) {
        SendErrorCode(player, kErrorUnknownAccount, kLoginQueue);
        return;
    }
    player->account.loginServerAccountId = confirmation->values[2];
    if (!CompleteLogin(player, packet.accountName, result))
        player->account.loginServerAccountId = 0;
}

namespace {

// The login-server accounts that confirmations of handed-over players named: one account id per
// name and one name per id, as the login server answered first. A later answer that pairs them
// otherwise is refused; pairs beyond the cap are checked for being an account at all, no more.
constexpr size_t kMaxVisitorAccounts = 65536;
MUTEX g_visitorAccountsLock;
std::map<std::string, uint64_t> g_visitorIdByName GUARDED_BY(g_visitorAccountsLock);
std::map<uint64_t, std::string> g_visitorNameById GUARDED_BY(g_visitorAccountsLock);

// Whether the login server's account `accountId` may be the account `name` of a handed-over
// player: an account at all (neither 0 nor all ones) and no other pairing answered before.
bool VisitorAccountMatches(const std::string& name, uint64_t accountId) {
    if (accountId == 0 || accountId == ~uint64_t(0))
        return false;
    LOCK guard(g_visitorAccountsLock);
    const auto byName = g_visitorIdByName.find(name);
    const auto byId = g_visitorNameById.find(accountId);
    if (byName != g_visitorIdByName.end() || byId != g_visitorNameById.end())
        return byName != g_visitorIdByName.end() && byName->second == accountId;
    if (g_visitorIdByName.size() < kMaxVisitorAccounts) {
        g_visitorIdByName.emplace(name, accountId);
        g_visitorNameById.emplace(accountId, name);
    }
    return true;
}

} // namespace

bool LoginTemporaryPlayer(Player_t& player, const std::string& accountName, const std::array<uint8_t, 64>& token) {
    SharedPointer<NetworkPacket> reply = AskLoginServer(
        TokenRequest(player, accountName, token, NetworkPacketGameServerLoginEx::kOptionServerPoolKey),
        GetLoginServer().replyTimeoutMs);
    SharedPointer<NetworkPacketGameServerLoginInfo> confirmation = As<NetworkPacketGameServerLoginInfo>(reply);
    if (!confirmation || !VisitorAccountMatches(accountName, confirmation->values[2]))
        return false;
    LOCK guard(player.GetMutex());
    player.account.accountName = accountName;
    player.account.accountId = confirmation->values[2];
    player.account.loginServerAccountId = confirmation->values[2];
    player.loginState.exchange(ELoginState::AccountLoggedIn);
    return true;
}

uint8_t CheckTokenForOtherServer(Player_t& player, const std::array<uint8_t, 64>& token,
                                 const std::string& otherServerKeyText) {
    auto* request = new NetworkPacketCheckGameServerTokenForOtherServer(
        PacketIds_t{}, {}, NetworkPacketCheckGameServerTokenForOtherServer::kType);
    request->token = token;
    request->signature = SignToken(SigningKeyOf(player), token);
    request->serverPoolKey = GetServerPoolIdentity().key;
    request->otherServerKey = otherServerKeyText;
    SharedPointer<NetworkPacketErrorCode> answer =
        As<NetworkPacketErrorCode>(AskLoginServer(SharedPointer<NetworkPacket>(request), GetLoginServer().replyTimeoutMs));
    if (!answer)
        return 0;
    if (answer->errorCode == kLoginServerCodeTransferGood)
        return 1;
    if (answer->errorCode == kLoginServerCodeTransferOther)
        return 3;
    return 0;
}

bool CheckGameServerAddress(Player_t& player, const std::array<uint8_t, 64>& token, const std::string& host,
                            uint16_t port) {
    auto* request = new NetworkPacketCheckGameServerAddress(PacketIds_t{}, {}, NetworkPacketCheckGameServerAddress::kType);
    request->token = token;
    request->signature = SignToken(SigningKeyOf(player), token);
    request->serverPoolKey = GetServerPoolIdentity().key;
    request->host = host;
    request->port = port;
    SharedPointer<NetworkPacketErrorCode> answer =
        As<NetworkPacketErrorCode>(AskLoginServer(SharedPointer<NetworkPacket>(request), GetLoginServer().replyTimeoutMs));
    return answer && answer->errorCode == kLoginServerCodeTransferGood;
}

// ---- Players moving between game servers -----------------------------------------------------

namespace {

constexpr uint64_t kNotAdmitted = ~uint64_t(0);
// Bits of the login server's transfer check (CheckTokenForOtherServer).
constexpr uint8_t kTransferConfirmed = 1;
constexpr uint8_t kTransferStillValid = 2;

// Players whose hand-over runs; a second request meanwhile is ignored.
MUTEX g_handOversLock;
std::set<const Player_t*> g_handOvers GUARDED_BY(g_handOversLock);

// Answers a player's hand-over request (error code 55 or 56 naming the request).
void AnswerHandOver(const SharedPointer<Player_t>& player, uint32_t code, int32_t requestId) {
    auto* answer = new NetworkPacketErrorCode(PacketIds_t{}, player, NetworkPacketErrorCode::kType, requestId);
    answer->errorCode = code;
    NetworkPacket::Send(SharedPointer<NetworkPacket>(answer), player, kLoginQueue);
}

// The other server's answer to a hand-over: 0 admitted (with its id), 1 refused (code 56), 2
// anything else or nothing, after which the other server is told to drop what it may hold.
int HandOverOutcome(const SharedPointer<NetworkPacket>& reply, uint64_t& admittedId) {
    if (SharedPointer<NetworkPacketAddTemporaryPlayerResponse> admitted = As<NetworkPacketAddTemporaryPlayerResponse>(reply)) {
        admittedId = admitted->value;
        return 0;
    }
    if (SharedPointer<NetworkPacketErrorCode> error = As<NetworkPacketErrorCode>(reply))
        return error->errorCode == kCodeHandOverFailed ? 1 : 2;
    return 2;
}

} // namespace

uint32_t HandOverToOtherServer(const SharedPointer<Player_t>& player, const OtherServerRequest_t& request) {
    if (!player)
        return kCodeHandOverFailed;
    auto fail = [&] {
        AnswerHandOver(player, kCodeHandOverFailed, request.requestId);
        return kCodeHandOverFailed;
    };
    // Offline no login server vouches for the other server, and a client must not make this
    // server connect anywhere unless a real hand-over can follow.
    if (ServerSettings::Config().onlineMode == 0 || GetLoginServer().host.empty())
        return fail();
    uint64_t characterId;
    {
        LOCK guard(player->GetMutex());
        if (player->loginState.load() != ELoginState::InWorld)
            return fail();
        characterId = player->characterId;
    }
    // Where the player goes is the client's word, so on its word alone only public addresses
    // are used: a client must never make this server connect to itself or into a private
    // network. Only when that finds no server is the login server asked whether it lists the
    // address as the server the token moves the player to (a login server that does not know
    // the question stays silent, and the common public case should not wait for that). The
    // certificate-key check needs the link and follows it.
    SharedPointer<GameServerConnection> link = GetGameServerLink(request.host, request.port, ELinkTarget::NamedByClientOnly);
    if (!link && CheckGameServerAddress(*player, request.token, request.host, request.port))
        link = GetGameServerLink(request.host, request.port, ELinkTarget::NamedByLoginServer);
    if (!link)
        return fail();
    LinkPlayer(*link, characterId, player);
    auto unlinkAndFail = [&] {
        UnlinkPlayer(*link, characterId);
        return fail();
    };
    if (!(CheckTokenForOtherServer(*player, request.token, link->GetPeerPublicKeyText()) & kTransferConfirmed))
        return unlinkAndFail();
    link->SetVouched();

    SharedPointer<NetworkPacketAddTemporaryPlayer> handOver(
        new NetworkPacketAddTemporaryPlayer(PacketIds_t{link->NextPacketId()}, {}, NetworkPacketAddTemporaryPlayer::kType));
    {
        LOCK guard(player->GetMutex());
        HandOverCharacter_t character;
        if (player->loginState.load() != ELoginState::InWorld || !Host<CharacterTransferHost>::Get().PackCharacter(*player, character))
            return unlinkAndFail();
        handOver->value1 = uint32_t(request.requestId);
        handOver->value2 = characterId;
        handOver->playerRecordBlock = character.characterKey;
        handOver->accountName = player->account.accountName;
        handOver->token = request.token;
        handOver->values = {TakeTransferId(), character.speciesId, ~uint64_t(0)};
        handOver->text = std::move(character.clientString);
        handOver->playerData = std::move(character.blob);
    }
    handOver->header.hasPlayerId = false; // the answer must come back to the waiter
    uint64_t admittedId = kNotAdmitted;
    const uint32_t timeoutMs = GetGameServerLinkSettings().replyTimeoutMs;
    int outcome = HandOverOutcome(link->Request(SharedPointer<NetworkPacket>(handOver), timeoutMs), admittedId);
    // What the other server admitted must be dropped there again on every refusal from here on,
    // or it keeps a player (and his stored character) that nobody plays.
    const bool admittedThere = outcome == 0;
    if (!(CheckTokenForOtherServer(*player, request.token, link->GetPeerPublicKeyText()) & kTransferStillValid))
        outcome = 1;

    {
        LOCK guard(player->GetMutex());
        if (outcome == 0 && player->loginState.load() == ELoginState::InWorld) {
            player->loginState.exchange(ELoginState::HandedOver);
            MarkHandedOver(*link, characterId);
            AnswerHandOver(player, kCodeHandedOver, request.requestId);
        } else {
            outcome = outcome == 0 ? 2 : outcome;
        }
    }
    if (outcome == 0) {
        Host<CharacterTransferHost>::Get().LeftForOtherServer(player, admittedId, request.host, request.port,
                                                           request.remember);
        return kCodeHandedOver;
    }
    if (outcome == 2 || admittedThere) {
        auto* drop = new NetworkPacketObjectID(PacketIds_t{link->NextPacketId()}, {}, Network::ReceivedType::GameServerLinkDrop);
        drop->header.hasPlayerId = false;
        drop->objectId = characterId;
        link->SendPacket(SharedPointer<NetworkPacket>(drop));
    }
    return unlinkAndFail();
}

void LoginOtherServer(NetworkPacketLoginOtherServer& packet) {
    SharedPointer<Player_t> player(packet.GetPlayer());
    if (!player || packet.host.empty())
        return;
    {
        LOCK guard(player->GetMutex());
        if (player->loginState.load() != ELoginState::InWorld)
            return;
    }
    {
        LOCK guard(g_handOversLock);
        if (!g_handOvers.insert(player.get()).second)
            return;
    }
    const OtherServerRequest_t request{packet.token, packet.host, packet.port, packet.flag, packet.header.packetId};
    // The hand-over waits for two servers for seconds: not on a worker.
    std::thread([player, request] {
        HandOverToOtherServer(player, request);
        LOCK guard(g_handOversLock);
        g_handOvers.erase(player.get());
    }).detach();
}

namespace {

// Answers another server's hand-over on the connection it came on.
void AnswerArrival(const SharedPointer<Player_t>& connection, NetworkPacketAddTemporaryPlayer& packet, uint64_t admittedId) {
    PlayerNetworkData_t* record = connection->GetNetworkData();
    const PacketIds_t ids{record->GetNextPacketId()};
    SharedPointer<NetworkPacket> answer;
    if (admittedId == kNotAdmitted) {
        auto* refusal = new NetworkPacketErrorCode(ids, connection, NetworkPacketErrorCode::kType, packet.header.packetId);
        refusal->errorCode = kCodeHandOverFailed;
        answer = SharedPointer<NetworkPacket>(refusal);
    } else {
        auto* admitted = new NetworkPacketAddTemporaryPlayerResponse(ids, connection,
                                                                     NetworkPacketAddTemporaryPlayerResponse::kType,
                                                                     packet.header.packetId);
        admitted->value = admittedId;
        answer = SharedPointer<NetworkPacket>(admitted);
    }
    answer->header.hasPlayerId = false; // an answer naming a player would not reach the waiter
    NetworkPacket::Send(answer, connection, 0);
}

// Whether the connection may carry handed-over players: one nobody logged in on, or a link.
bool MayCarryPlayers(Player_t& connection) {
    const ELoginState state = connection.loginState.load();
    return state == ELoginState::NotLoggedIn || state == ELoginState::LinkConnection;
}

} // namespace

void AddTemporaryPlayer(NetworkPacketAddTemporaryPlayer& packet) {
    // The connection the packet came on (not a player it carries).
    SharedPointer<Player_t> connection(packet.player);
    PlayerNetworkData_t* record = connection ? connection->GetNetworkData() : nullptr;
    if (!record)
        return;
    bool acceptable = ServerSettings::Config().onlineMode != 0 && !record->secondListener && !record->relayed &&
                      !packet.accountName.empty() && packet.GetPayloadSize() == packet.header.GetPayloadLength();
    if (acceptable) {
        LOCK guard(connection->GetMutex());
        acceptable = MayCarryPlayers(*connection);
    }
    // Only another game server hands a player over, and only one the login server vouches for:
    // the sender proves the key of the certificate it presented in the handshake (players
    // present none), and the login server must find the player's token good for the move
    // between that key and this server, as it did when the sender asked about this server's
    // key. A client holding its own token cannot pass for its home server.
    const std::string senderKey = acceptable ? Network::PeerPublicKeyText(record->tls) : std::string();
    // Nothing changes before the login server confirmed the player for this server.
    const uint64_t homeId = packet.value2;
    // The link number the home server drew for this hand-over is the visitor's own quest source.
    SharedPointer<Player_t> arrival(new Player_t(connection->connection, homeId, packet.values[0], connection));
    // What this server reports to the home server about the player names the hand-over request.
    {
        LOCK guard(arrival->GetMutex()); // nobody else has the arrival yet; its links are guarded all the same
        arrival->links.linkedRequestId = int32_t(packet.value1);
    }
    if (!acceptable || senderKey.empty() ||
        !(CheckTokenForOtherServer(*arrival, packet.token, senderKey) & kTransferConfirmed) ||
        !LoginTemporaryPlayer(*arrival, packet.accountName, packet.token) ||
        !Network::TryAddToPlayerCount(ServerSettings::MaxPlayers())) {
        AnswerArrival(connection, packet, kNotAdmitted);
        return;
    }
    const uint64_t admittedId =
        Host<CharacterTransferHost>::Get().AdmitTemporaryPlayer(SharedPointer<NetworkPeer>(arrival), packet);
    bool carried = admittedId != kNotAdmitted;
    if (carried) {
        LOCK guard(connection->GetMutex());
        carried = MayCarryPlayers(*connection);
        if (carried && connection->loginState.load() == ELoginState::NotLoggedIn) {
            // The connection stops counting as a player and becomes a link.
            connection->SetLinkConnection(true);
            connection->loginState.exchange(ELoginState::LinkConnection);
            record->authenticatedServerLink = true;
            Network::linkConnectionCount.fetch_add(1);
            Network::AddToPlayerCount(-1);
        }
    }
    if (admittedId != kNotAdmitted)
        Host<CharacterTransferHost>::Get().AdmissionEnded(SharedPointer<NetworkPeer>(arrival), carried);
    if (!carried) {
        Network::AddToPlayerCount(-1);
        AnswerArrival(connection, packet, kNotAdmitted);
        return;
    }
    SharedPointer<NetworkPeer> replaced;
    {
        LOCK guard(record->lock);
        SharedPointer<NetworkPeer>& slot = record->linkPlayers[homeId];
        replaced = std::move(slot);
        slot = SharedPointer<NetworkPeer>(arrival);
    }
    if (replaced) {
        // The same character handed over again: the earlier arrival ends.
        Network::AddToPlayerCount(-1);
        LOCK guard(replaced->GetMutex());
        replaced->Disconnect(guard);
    }
    AnswerArrival(connection, packet, admittedId);
}


// --- character creation ---

namespace {

// The client's code for a species it cannot create.
constexpr uint32_t kErrorSpeciesRefused = 9;

// Where a new character of a playable species starts: a start planet, the species' first ship
// type parked in its orbit, and the character's place inside that ship.
struct CharacterStart_t {
    Database::StartPlace_t place;
    SharedPointer<const SpaceShipType> shipType;
    VECTOR3<double> spawnPosition{};
};

// Empty, with a WARNING naming the species, when the species cannot start anywhere: no start
// planet among the first start sectors, no ship type of its first id, or a planet no ship can
// orbit. Nothing is written then, so a refused creation leaves no half-made character behind.
std::optional<CharacterStart_t> FindCharacterStart(const PlayableSpecies& species) {
    const auto refuse = [&](std::string_view why) {
        Log(LOGFILE_ERROR, LOG_WARNING, "A character of species \"", species.name, "\" (", species.ID,
            ") is not created: ", why, ".");
        return std::nullopt;
    };
    CharacterStart_t start;
    if (!Universe::GetStartPlanet(start.place.sector, start.place.objectIndex,
                                  Universe::GetStartPlanetTypeKeys(species.planetTypes)))
        return refuse("no start planet of its planet types");
    const uint64_t shipTypeId = species.spaceships.empty() ? 0 : species.spaceships.front();
    start.shipType = SpaceShipType::GetSpaceShipType(shipTypeId);
    if (!start.shipType)
        return refuse("its start ship type " + std::to_string(shipTypeId) + " does not exist");
    XOrShift_RNG_64 generator;
    UniversePosition_t offset;
    VECTOR3<double> orientation;
    if (!SpaceShip::PickOrbitPosition(generator, start.place.sector, start.place.objectIndex, offset, orientation))
        return refuse("its start planet cannot be orbited");
    start.spawnPosition = start.shipType->GetCharacterSpawnPoint().value_or(VECTOR3<double>{0, 0, 0});
    return start;
}

} // namespace

void CreateCharacter(NetworkPacketCreateCharacter& packet) {
    if (packet.header.type != Network::ReceivedType::CreateCharacter)
        return;
    SharedPointer<Player_t> player(packet.GetPlayer());
    if (!player)
        return;
    // The start search generates sectors: a connection that could not create anyway starts none.
    if (player->loginState.load() != ELoginState::AccountLoggedIn)
        return;
    SharedPointer<const Species> found = Species::GetSpecies(packet.speciesId);
    const auto* species = dynamic_cast<const PlayableSpecies*>(found.get());
    if (!species) {
        // Said once per cause: a species table that failed to load refuses every creation.
        const std::string why = found ? "it is not a playable species" : "no species has that id";
        State().speciesRefusalLog.Log(LOGFILE_ERROR, LOG_WARNING, LogText(packet.speciesId, why),
                                      LogText("A character of species ", packet.speciesId, " is not created: ", why, "."));
        SendErrorCode(player, kErrorSpeciesRefused, kLoginQueue);
        return;
    }
    const std::optional<CharacterStart_t> start = FindCharacterStart(*species);
    if (!start) {
        SendErrorCode(player, kErrorSpeciesRefused, kLoginQueue);
        return;
    }
    const Database::CharacterCreationRequest_t request{packet.name, packet.speciesId, packet.values, packet.text};
    PlayerAccountConnection connection(player);
    // The player's lock before the store's: the store's lock is always taken last.
    LOCK guard(player->GetMutex());
    const auto startVehicles = [&](DatabaseWriteTransaction& transaction, uint64_t characterId, uint64_t shipId) {
        Host<StartVehiclesHost>::Get().CreateStartVehicles(transaction, species->vehicles, *start->shipType,
                                                           characterId, shipId);
    };
    Database::CharacterCreationAnswer_t answer = Host<CharacterListStore>::Get().CreateCharacter(
        connection, request, start->spawnPosition, start->place, start->shipType->id, startVehicles,
        kErrorSpeciesRefused);
    if (answer.created)
        LogSession(*player, LogText("Character \"", request.name, "\" (", answer.created->characterId, ") created"));
    Database::SendCreationAnswer(connection, std::move(answer));
}
