/*
 * Finds a relay that lends the server a public port, then carries players over the TLS link to it.
 * GetRelayServerConnection() picks the relay from a probed list and stores its grant in the link.
 * Incoming packets reach HandleRelay(), which turns a wrapped client message into an ordinary
 * queued packet of that session's player or answers a discovery query; SendToRelayedPlayer() wraps
 * the other direction. Both rest on the link's session map: a first message adds a session, and
 * the scan thread, an error code from the relay or the link's destructor ends it.
 * RegisterRelayHandling() installs these entry points, so it has to run first.
 */
#include "net/connections/RelayServer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <pugixml.hpp>

#include "core/File.h"
#include "core/Host.h"
#include "core/JobManager.h"
#include "core/NumberText.h"
#include "core/ServerState.h"
#include "core/Settings.h"
#include "core/Time.h"
#include "net/LanDiscovery.h"
#include "net/NetworkPacket.h"
#include "net/NetworkPeer.h"
#include "net/PlayerNetworkData.h"
#include "net/connections/GameServerConnection.h"
#include "net/connections/Network.h"
#include "net/connections/NetworkIOThreads.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/PacketFactory.h"
#include "net/packets/PacketHandlers.h"
#include "net/packets/ServerLinkPackets.h"

namespace {

constexpr const char* kRelayListFile = "relay-servers.xml";
constexpr const char* kDefaultRelayPort = "12345";
// Sent to the relay to ask for a port and a key.
constexpr uint32_t kCodeRequestRelay = 40;
// Sent to the relay with a session's id once ThreadFunc() has erased that session.
constexpr uint32_t kCodeEndSession = 29;
// Sent to the client through its fresh player object after its character has left the world.
constexpr uint32_t kCodeHandedOver = 500;
/// A relayed session silent this long is ended (100-ns ticks).
constexpr int64_t kMaxSessionSilenceTicks = 15010000000;
// Pause between two session scans. The link's destructor joins the scan thread, so it can wait
// about this long too.
constexpr int kSessionScanMs = 20;
// The two wrapped packet types sent under a session id; the hand-over gives both to
// DropQueuedItems().
constexpr int32_t kRelayTypes[] = {NetworkPacketRelay::kTypeClientMessage, NetworkPacketRelay::kTypeDiscovery};

// One instance serves the process. The sockets stay open from one search to the next, and the last
// relay is replaced by another only after that one has granted a port and a key.
struct RelayState {
    MUTEX lock;
    RelaySettings_t settings GUARDED_BY(lock);
    uint64_t instanceId = 0;  // set once
    // The relay chosen last time (online thread only).
    std::string lastHost, lastPort;
    platform::SocketAddress_t lastAddress;
    platform::Socket_t probe4, probe6; // online thread only
};

// Answers the discovery queries that come through a relay; set at network start-up.
std::atomic<const Network::DiscoveryInfoSource*> g_discoverySource{nullptr};

RelayState& RelayServers() {
    static RelayState state;
    return state;
}

// Returns a copy, so the download, the name lookups and the probe in GetRelayServerConnection()
// run without holding the lock.
RelaySettings_t Settings() {
    RelayState& s = RelayServers();
    LOCK guard(s.lock);
    return s.settings;
}

// Made on the first call and unchanged for the rest of the process. If the random generator fails,
// the value is derived from the clock instead, so callers have no failure to handle.
uint64_t InstanceId() {
    static const uint64_t id = [] {
        uint64_t value = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
            ERR_clear_error();
            value = uint64_t(TIME::Now().ticks) * 0x544652CAEBA1483Dull - 0x4F237BB1F255690Bull;
            value = value * 1103515245ull + 12345ull;
        }
        return value;
    }();
    return id;
}

struct Answer_t {
    platform::SocketAddress_t address;
    uint64_t timeMs = 0;
};
struct Entry_t {
    std::string host, port;
    std::vector<platform::SocketAddress_t> addresses;
    std::vector<Answer_t> answers;
    // Stays at the maximum when no answer came, which sorts the relay behind those that answered.
    uint64_t bestMs = std::numeric_limits<uint64_t>::max();
};

// The entries of the list file, in file order; empty when it cannot be read.
std::vector<Entry_t> ReadRelayList(const std::string& file) {
    std::vector<Entry_t> entries;
    pugi::xml_document document;
    if (!document.load_file(file.c_str()))
        return entries;
    for (pugi::xml_node relay : document.document_element().children("relay")) {
        auto [host, port] = SplitRelayAddress(relay.text().get());
        entries.push_back(Entry_t{host, port, {}, {}});
    }
    return entries;
}

// A socket that failed to open stays invalid and is tried again on the next call; an open one is
// reused.
void OpenProbeSockets(RelayState& s) {
    platform::OpenOptions_t options;
    if (!s.probe4.IsValid()) {
        options.forceIPv4 = true;
        platform::OpenUdpSocket(options, s.probe4);
    }
    if (!s.probe6.IsValid()) {
        options.forceIPv4 = false;
        platform::OpenUdpSocket(options, s.probe6);
    }
}

// Sends "*" to every address and collects the answers for the probe window.
void Probe(RelayState& s, std::vector<Entry_t>& entries, uint32_t windowMs) {
    static constexpr uint8_t kProbe = '*';
    for (Entry_t& e : entries)
        for (const platform::SocketAddress_t& a : e.addresses) {
            size_t sent = 0;
            const platform::Socket_t& socket = a.Family() == platform::EAddressFamily::IPv4 ? s.probe4 : s.probe6;
            platform::SendTo(socket, {&kProbe, 1}, a, sent);
        }
    // Taken after the last send, so the answer times of all relays count from one common point.
    const TIME start = TIME::Now();
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        const TIME now = TIME::Now();
        // The loop lasts the whole window even when all relays have answered. With 750 ms, an
        // answer picked up at 749 ms counts, and a pass that starts at 750 ms ends the loop.
        if ((now - start).GetMilliseconds() >= windowMs)
            break;
        size_t received = 0;
        platform::SocketAddress_t from;
        // IPv4 is read first and IPv6 only when that gave nothing; the thread sleeps only when
        // both gave nothing.
        bool got = platform::ReceiveFrom(s.probe4, buffer, received, from) == platform::ESocketError::None;
        if (!got)
            got = platform::ReceiveFrom(s.probe6, buffer, received, from) == platform::ESocketError::None;
        if (!got) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (received != 1 || buffer[0] != kProbe)
            continue;
        for (Entry_t& e : entries) {
            // The sender must be one of the probed addresses. If two entries share an address, the
            // break credits the answer to the first in file order alone.
            auto match = std::find(e.addresses.begin(), e.addresses.end(), from);
            if (match == e.addresses.end())
                continue;
            const uint64_t ms = uint64_t((now - start).GetMilliseconds());
            e.bestMs = std::min(e.bestMs, ms);
            e.answers.push_back({from, ms});
            break;
        }
    }
}

// The relay's grant: its port and the key it issued; false without one.
bool AskForRelay(RelayServerConnection& link, uint32_t timeoutMs, uint16_t& port, EVP_PKEY*& key) {
    SharedPointer<NetworkPacket> request(
        new NetworkPacketErrorCode(PacketIds_t{link.NextPacketId(), InstanceId()}, {}, NetworkPacketErrorCode::kType));
    static_cast<NetworkPacketErrorCode&>(*request).errorCode = kCodeRequestRelay;
    SharedPointer<NetworkPacketRelayServerInfo> grant(link.Request(request, timeoutMs));
    if (!grant)
        return false;
    port = grant->port;
    // The BIO reads the grant's bytes in place, so `grant` must live until the key is parsed. The
    // parsed key is a new object that the caller has to free or hand on.
    BIO* memory = BIO_new_mem_buf(grant->rest.data(), int(grant->rest.size()));
    key = memory ? PEM_read_bio_PrivateKey(memory, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(memory);
    // A failed parse leaves entries in this thread's OpenSSL error queue, where a later TLS call
    // could mistake them for its own.
    ERR_clear_error();
    return key != nullptr;
}

} // namespace

// Also forgets the relay used last, so the next search orders the relays by answer time alone.
void SetRelaySettings(const RelaySettings_t& settings) {
    RelayState& s = RelayServers();
    LOCK guard(s.lock);
    s.settings = settings;
    s.lastHost.clear();
    s.lastPort.clear();
    s.lastAddress = {};
}

std::pair<std::string, std::string> SplitRelayAddress(std::string text) {
    while (!text.empty() && IsAsciiSpace(text.back()))
        text.pop_back();
    size_t first = 0;
    while (first < text.size() && IsAsciiSpace(text[first]))
        ++first;
    text.erase(0, first);
    // Two or more colons without a bracket are taken as a bare IPv6 address, whose last group must
    // not be read as a port: "a::b" stays whole and gets port "12345". "host:4000" splits at its
    // one colon, and "[a::b]:4000" at its last, with the brackets left in the host.
    const size_t colons = size_t(std::count(text.begin(), text.end(), ':'));
    const size_t last = text.rfind(':');
    if (colons == 0 || (colons >= 2 && text.find(']') == std::string::npos))
        return {text, kDefaultRelayPort};
    return {text.substr(0, last), text.substr(last + 1)};
}

SharedPointer<RelayServerConnection> GetRelayServerConnection() {
    RelayState& s = RelayServers();
    const RelaySettings_t settings = Settings();
    if (ServerSettings::Config().onlineMode == 0 || ServerState::IsStopping() || settings.listUrl.empty())
        return {};
    InstanceId();
    OpenProbeSockets(s);

    const std::string file = ServerSettings::WorldFolder() + kRelayListFile;
    // A recent copy of the list is used without a download. When the copy is too old and the
    // download fails, the search ends here and the old copy is not used.
    if (WallClockSeconds() - GetFileModificationTime(file) > settings.listMaxAgeSeconds &&
        !DownloadFile(settings.listUrl, file, settings.https))
        return {};
    std::vector<Entry_t> entries = ReadRelayList(file);
    for (Entry_t& e : entries) {
        // Any fault sticks at 65536: "12a" jumps there, and "70000" grows past it, so both are
        // refused below. Digits are added only while the value is under 65536, so it peaks at
        // 655359 and cannot overflow. An empty text leaves 0, which is refused too.
        uint32_t port = 0;
        for (char c : e.port)
            port = c >= '0' && c <= '9' && port < 65536 ? port * 10 + uint32_t(c - '0') : 65536;
        // An entry with an unusable port keeps an empty address list, so it is never probed and
        // has no answers to try.
        if (port > 0 && port < 65536)
            e.addresses = platform::ResolveHost(e.host, uint16_t(port), platform::ESocketKind::Datagram);
    }
    Probe(s, entries, settings.probeWindowMs);

    // The relay used last goes first whatever its time. If it took 90 ms and two others took 40
    // and 12 ms, the order is 90, 12, 40. Equal times keep the file order.
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry_t& a, const Entry_t& b) {
        const bool aLast = a.host == s.lastHost && a.port == s.lastPort;
        const bool bLast = b.host == s.lastHost && b.port == s.lastPort;
        if (aLast != bLast)
            return aLast;
        return a.bestMs < b.bestMs;
    });
    for (Entry_t& e : entries) {
        // Within a relay, the address that granted last time comes first, then the quicker ones. A
        // relay that gave no answer has an empty list and is not connected to.
        std::stable_sort(e.answers.begin(), e.answers.end(), [&](const Answer_t& a, const Answer_t& b) {
            const bool aLast = a.address == s.lastAddress;
            const bool bLast = b.address == s.lastAddress;
            if (aLast != bLast)
                return aLast;
            return a.timeMs < b.timeMs;
        });
        for (const Answer_t& answer : e.answers) {
            SharedPointer<RelayServerConnection> link(new RelayServerConnection(e.host, answer.address, settings.caFile));
            // GetRelayedPlayer() copies `self` into each record as the way back to the link, so it
            // has to be set before players are made.
            link->self = SharedPointer<NetworkConnection>(link);
            // A failed connect or handshake only rules out this address; the relay's next
            // answering address is tried.
            if (link->GetState() != NetworkConnection::EState::Open)
                continue;
            uint16_t port = 0;
            EVP_PKEY* key = nullptr;
            if (!AskForRelay(*link, settings.replyTimeoutMs, port, key))
                break; // a relay that does not grant is given up with its other addresses
            link->publicAddress_ = e.host;
            link->publicPort_ = port;
            // The link owns the key from here on, and its destructor frees it.
            link->issuedKey_ = key;
            s.lastHost = e.host;
            s.lastPort = e.port;
            s.lastAddress = answer.address;
            return link;
        }
    }
    return {};
}

// ---- The relay link and its sessions ----------------------------------------------------------

RelayServerConnection::RelayServerConnection(const std::string& host, const platform::SocketAddress_t& address,
                                             const std::string& caFile)
    : SSLConnection(host, {&address, 1}, caFile) {
    // Started in the constructor's body, when all members exist, because the thread reads stop_
    // and sessions_ at once. It runs even for a link that failed to connect.
    sessionThread_ = std::thread([this] { ThreadFunc(); });
}

RelayServerConnection::~RelayServerConnection() {
    // The scan thread must be finished before sessions_ is moved out below, since it walks the
    // same map.
    stop_ = true;
    if (sessionThread_.joinable())
        sessionThread_.join();
    EVP_PKEY_free(issuedKey_.exchange(nullptr));
    // The players of a relay that went away are disconnected on a worker, not on the thread
    // that dropped the link.
    auto sessions = std::make_shared<std::map<uint64_t, Session_t>>(std::move(sessions_));
    // The job shares ownership of the moved map, so it can run after this object is gone.
    if (!sessions->empty())
        JobManager::AddNewJob(EQueuePriority(1), SharedPointer<QueueJob>(new QueueJobLambda([sessions] {
                                  for (auto& [id, session] : *sessions) {
                                      LOCK guard(session.player->GetMutex());
                                      // A player that GetRelayedPlayer() put on the wait list took
                                      // no place in the count, so only the others give one back.
                                      if (!session.player->IsWaiting())
                                          Network::AddToPlayerCount(-1);
                                      session.player->Disconnect(guard);
                                  }
                              })));
    Close();
}

SharedPointer<NetworkPeer> RelayServerConnection::FindPlayer(uint64_t sessionId) {
    SHAREDLOCK guard(sessionsLock_);
    auto it = sessions_.find(sessionId);
    return it == sessions_.end() ? SharedPointer<NetworkPeer>() : it->second.player;
}

SharedPointer<NetworkPeer> RelayServerConnection::GetRelayedPlayer(uint64_t sessionId) {
    // The usual case needs only the shared lock. The second look under the exclusive lock catches
    // a session that another thread added in between; without it, two first messages at once could
    // make two players for one id.
    if (SharedPointer<NetworkPeer> found = FindPlayer(sessionId))
        return found;
    LOCK guard(sessionsLock_);
    if (auto it = sessions_.find(sessionId); it != sessions_.end())
        return it->second.player;
    SharedPointer<PlayerNetworkData_t> record(new PlayerNetworkData_t);
    record->relayed = true;
    record->relayLink = self;
    record->relayPlayerId = sessionId;
    // Set before the session is stored, so the scan thread does not measure its silence from an
    // unset time.
    record->lastReceiveTime = Network::ClockNow();
    SharedPointer<NetworkPeer> player = Host<PeerHost>::Get().CreatePeer(record);
    if (!player)
        return {};
    sessions_[sessionId] = Session_t{player, record};
    // A full server does not refuse the session: the player stays in the map, marked as waiting.
    // The flag is written under admissionLock, which ReceiveRelayedMessage() also holds when it
    // decides whether to keep a packet back.
    if (!Network::TryAddToPlayerCount(ServerSettings::MaxPlayers())) {
        {
            LOCK admission(player->admissionLock);
            player->waiting = true;
        }
        AddToWaitList(player);
    }
    return player;
}

// Gives the player's place in the count back but does not disconnect it. The caller does that, and
// can take the player's mutex with sessionsLock_ already released.
SharedPointer<NetworkPeer> RelayServerConnection::RemoveRelayedPlayer(uint64_t sessionId) {
    LOCK guard(sessionsLock_);
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end())
        return {};
    SharedPointer<NetworkPeer> player = std::move(it->second.player);
    sessions_.erase(it);
    if (!player->IsWaiting())
        Network::AddToPlayerCount(-1);
    return player;
}

void RelayServerConnection::ThreadFunc() {
    // The silence limit comes to 1501 seconds (15010000000 ticks of 100 ns), counted from the last
    // message that ReceiveRelayedMessage() stamped.
    auto needsWork = [](const Session_t& s) {
        return s.player->loginState.load() == ELoginState::LeavingWorld || s.player->IsRemovedFromWorld() ||
               (Network::ClockNow() - s.record->lastReceiveTime).ticks >= kMaxSessionSilenceTicks;
    };
    while (!stop_) {
        // The first pass only looks, under the shared lock, so lookups by other threads can go on.
        // The exclusive lock is taken only when there is something to do.
        bool work = false;
        {
            SHAREDLOCK guard(sessionsLock_);
            for (const auto& [id, session] : sessions_)
                if (needsWork(session)) {
                    work = true;
                    break;
                }
        }
        if (work) {
            std::vector<uint64_t> ended;
            LOCK guard(sessionsLock_);
            // The conditions are tested again because sessions may have changed between the two
            // locks. LeavingWorld comes first since needsWork() is true for it as well; in the
            // other order the client would be cut off instead of handed over.
            for (auto& [id, session] : sessions_) {
                if (session.player->loginState.load() == ELoginState::LeavingWorld) {
                    // The character leaves the world, the client stays: a fresh player object
                    // takes the session over.
                    SharedPointer<NetworkPeer> fresh = Host<PeerHost>::Get().HandOverPeer(*session.player, session.record);
                    session.player->loginState = ELoginState::Gone;
                    // The session keeps its id and record and only the player object changes, so
                    // the player count is left alone.
                    session.player = fresh;
                    // What was queued for the leaving character must not reach the client
                    // after the hand-over notice.
                    DropQueuedItems(id, kRelayTypes);
                    SendErrorCode(fresh, kCodeHandedOver, 0);
                } else if (needsWork(session)) {
                    {
                        // The order is sessionsLock_, then the player's mutex. Code that holds a
                        // player's mutex while calling a method that takes sessionsLock_ would
                        // reverse it and could deadlock.
                        LOCK playerGuard(session.player->GetMutex());
                        if (!session.player->IsWaiting())
                            Network::AddToPlayerCount(-1);
                        session.player->Disconnect(playerGuard);
                    }
                    // Erasing here would invalidate the loop's iterator, so the ids are collected
                    // and erased afterwards.
                    ended.push_back(id);
                }
            }
            for (uint64_t id : ended) {
                sessions_.erase(id);
                SharedPointer<NetworkPacketErrorCode> end(
                    new NetworkPacketErrorCode(PacketIds_t{NextPacketId(), id}, {}, NetworkPacketErrorCode::kType));
                end->errorCode = kCodeEndSession;
                SendPacket(SharedPointer<NetworkPacket>(end));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSessionScanMs));
    }
}

// ---- Relayed messages -------------------------------------------------------------------------

namespace {

// A client's message carried in type 117: queued as if it had come on a direct connection.
void ReceiveRelayedMessage(RelayServerConnection& link, NetworkPacketRelay& relay) {
    const std::vector<uint8_t>& carried = relay.carried;
    // Dropped before GetRelayedPlayer(), so an empty message does not open a session.
    if (carried.empty())
        return;
    SharedPointer<NetworkPeer> player = link.GetRelayedPlayer(relay.header.playerId);
    PlayerNetworkData_t* record = player ? player->GetNetworkData() : nullptr;
    if (!record)
        return;
    // Stamped ahead of the checks below, so a message they drop still restarts the silence period.
    record->lastReceiveTime = Network::ClockNow();
    NetworkHeader_t inner;
    // The first byte gives the header's size, which must fit both the carried bytes and the fixed
    // wire buffer before anything is copied.
    const size_t headerSize = NetworkHeader_t::GetSizeFromFlagByte(carried[0]);
    if (carried.size() < headerSize || headerSize > inner.wire.size())
        return;
    std::memcpy(inner.wire.data(), carried.data(), headerSize);
    inner.Deserialize();
    // What follows the header is payload plus signature. If 150 bytes are carried and the header
    // takes 20, the two declared lengths must add up to exactly 130.
    const uint64_t rest = carried.size() - headerSize;
    if (inner.GetPayloadLength() + inner.signatureLength != rest)
        return; // declared lengths that do not match the carried bytes
    int32_t loginState, rank;
    // As on a direct connection: the login writes the rank before the state.
    loginState = int32_t(player->loginState.load());
    // Read after the state, so a login state seen here comes with the rank that was written before
    // it.
    rank = player->accountRank.load();
    if (!PassesLoginFilter(inner.type, loginState, rank, false, false))
        return;
    auto [packet, priority] = CreateReceivedPacket(inner.type, player, inner);
    if (!packet)
        return;
    if (rest > 0) {
        const std::span<uint8_t> area = packet->GetReceiveArea(rest);
        if (area.size() < rest)
            return;
        std::memcpy(area.data(), carried.data() + headerSize, size_t(rest));
    } else {
        packet->GetReceiveArea(0);
    }
    packet->self = packet;
    {
        // The flag is tested and the packet stored under one hold of the lock, so a change of the
        // flag under that lock cannot fall between the two and strand the packet.
        LOCK guard(player->admissionLock);
        if (player->waiting) {
            player->heldPackets.push_back({packet, priority});
            return;
        }
    }
    JobManager::AddNewJob(priority, SharedPointer<QueueJob>(packet));
}

// A discovery query of a remote client (type 118): answered through the relay, to the same
// relayed sender.
void AnswerRelayedDiscovery(RelayServerConnection& link, NetworkPacketRelay& query) {
    const Network::DiscoveryInfoSource* source = g_discoverySource.load();
    if (!source)
        return;
    const uint64_t sender = query.header.playerId;
    // The callback borrows `link`; HandleRelay() holds a SharedPointer to it for the length of
    // this call.
    Network::AnswerDiscoveryDatagram(query.carried, true, *source, [&link, sender](std::span<const uint8_t> answer) {
        SharedPointer<NetworkPacketRelay> wrapped(
            new NetworkPacketRelay(PacketIds_t{link.NextPacketId(), sender}, {}, NetworkPacketRelay::kTypeDiscovery));
        wrapped->carried.assign(answer.begin(), answer.end());
        link.SendPacket(SharedPointer<NetworkPacket>(wrapped));
    });
}

void HandleRelay(NetworkPacketRelay& relay) {
    SharedPointer<RelayServerConnection> link(relay.linkOfOrigin.Lock());
    if (!link)
        return; // only the relay link carries relayed messages
    if (relay.header.type == NetworkPacketRelay::kTypeClientMessage)
        ReceiveRelayedMessage(*link, relay);
    else if (relay.header.type == NetworkPacketRelay::kTypeDiscovery && relay.header.hasPlayerId)
        AnswerRelayedDiscovery(*link, relay);
}

// The wire bytes of `packet` for a client behind the relay. A signed packet carries the
// server's own signature, which that client cannot check: it checks against the key the relay
// issued, so the payload is signed again with that key. Empty when it cannot be signed.
std::vector<uint8_t> BytesForRelayedPlayer(NetworkPacket& packet, EVP_PKEY* issuedKey) {
    const WireBytes_t& bytes = packet.GetBufferForRecipient(NetworkHeader_t::kNoPlayerId, true);
    if (!packet.header.isSigned)
        return std::vector<uint8_t>(bytes.data.get(), bytes.data.get() + bytes.size);
    if (!issuedKey)
        return {};
    const uint64_t length = packet.GetPayloadLength();
    // The payload's start is found from the bytes already serialized, because the new header may
    // differ in size.
    const uint8_t* payload = bytes.data.get() + NetworkHeader_t::GetSize(bytes.data.get(), packet.compact);
    // The signing is done on a copy, so the packet's own header keeps its key and signature.
    NetworkHeader_t own(packet.header);
    if (own.signingKey)
        EVP_PKEY_free(own.signingKey);
    // The copy gets a reference of its own; the link keeps the one it holds.
    EVP_PKEY_up_ref(issuedKey);
    own.signingKey = issuedKey;
    // Cleared so that a signature still empty after Serialize() shows that signing failed.
    own.signature.clear();
    own.signatureLength = 0;
    const size_t headerSize = own.Serialize(packet.compact, payload);
    if (own.signature.empty())
        return {};
    std::vector<uint8_t> out(own.wire.begin(), own.wire.begin() + ptrdiff_t(headerSize));
    out.insert(out.end(), payload, payload + length);
    out.insert(out.end(), own.signature.begin(), own.signature.end());
    return out;
}

// A packet for a relayed player: its bytes go to the relay wrapped in type 117, named by the
// player's session id.
void SendToRelayedPlayer(const SharedPointer<NetworkPacket>& packet, PlayerNetworkData_t& record) {
    // Holding the link also keeps alive the issued key, which GetIssuedKey() only lends. Once the
    // link is gone, the packet is dropped.
    SharedPointer<RelayServerConnection> link(record.relayLink.Lock());
    if (!link || !packet)
        return;
    std::vector<uint8_t> bytes = BytesForRelayedPlayer(*packet, link->GetIssuedKey());
    if (bytes.empty())
        return;
    SharedPointer<NetworkPacketRelay> wrapped(new NetworkPacketRelay(PacketIds_t{link->NextPacketId(), record.relayPlayerId},
                                                                     {}, NetworkPacketRelay::kTypeClientMessage));
    wrapped->carried = std::move(bytes);
    link->SendPacket(SharedPointer<NetworkPacket>(wrapped));
}

// An error code from the relay names a session that ended on its side: its player goes. On a
// game-server link it concerns a handed-over player; on any other link (the login server's
// answers) it needs nothing here, its waiter takes it.
void HandleLinkErrorCode(NetworkPacketErrorCode& error) {
    if (HandleGameServerLinkErrorCode(error))
        return;
    SharedPointer<RelayServerConnection> link(error.linkOfOrigin.Lock());
    if (!link || !error.header.hasPlayerId)
        return;
    // Once the session is out of the map, ThreadFunc() cannot end it a second time, so its place
    // in the count is given back once.
    if (SharedPointer<NetworkPeer> player = link->RemoveRelayedPlayer(error.header.playerId)) {
        LOCK guard(player->GetMutex());
        player->Disconnect(guard);
    }
}

} // namespace

void RegisterRelayHandling(const Network::DiscoveryInfoSource* discovery) {
    // Stored before the handlers are installed, so the first query already finds it. Only the
    // pointer is kept, so the source must outlive the handling.
    g_discoverySource = discovery;
    PacketHandler<NetworkPacketRelay>::handle = HandleRelay;
    PacketHandler<NetworkPacketErrorCode>::handle = HandleLinkErrorCode;
    Network::relayedSend = SendToRelayedPlayer;
}
