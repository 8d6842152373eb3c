/*
 * Keeps one shared TLS link to the login server, sends requests over it and signs tokens with a
 * given key. SetLoginServer stores the settings and drops the current link.
 * GetLoginServerConnection hands out that link while it is open and recently used, and otherwise
 * connects anew; AskLoginServer sends on whichever link it gets. Settings and link have a lock
 * each, and neither is taken while the other is held.
 */
#include "net/connections/LoginServer.h"

#include <algorithm>
#include <charconv>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "core/Mutex.h"
#include "core/Time.h"
#include "net/NetworkPacket.h"
#include "net/connections/SSLConnection.h"
#include "platform/Socket.h"

namespace {

/// A link older than this without I/O is replaced rather than trusted (100-ns ticks).
constexpr int64_t kMaxLinkIdleTicks = 309999999;

struct LoginServerState {
    MUTEX settingsLock;
    LoginServerSettings_t settings GUARDED_BY(settingsLock);
    MUTEX linkLock;
    SharedPointer<SSLConnection> link GUARDED_BY(linkLock);
};

LoginServerState& State() {
    static LoginServerState state;
    return state;
}

} // namespace

namespace {

// "name:port" or "[v6]:port" as the host: the name, with the ports taken from the number.
LoginServerSettings_t WithPortsFromHost(LoginServerSettings_t settings) {
    const size_t colon = settings.host.rfind(':');
    if (colon == std::string::npos)
        return settings;
    std::string name = settings.host.substr(0, colon);
    const bool bracketed = name.size() >= 2 && name.front() == '[' && name.back() == ']';
    if (!bracketed && name.find(':') != std::string::npos)
        return settings; // a bare IPv6 literal has no port
    uint32_t port = 0;
    const char* first = settings.host.data() + colon + 1;
    const char* last = settings.host.data() + settings.host.size();
    const auto [end, error] = std::from_chars(first, last, port);
    // The session port is this number plus one, so 65535 is refused: the sum would wrap to 0 in 16
    // bits. "[::1]:7000" gives host "::1" with ports 7000 and 7001, while "name:" or "name:70x"
    // leaves the settings as they came.
    if (error != std::errc() || end != last || first == last || port == 0 || port >= 65535)
        return settings;
    settings.host = bracketed ? name.substr(1, name.size() - 2) : name;
    settings.loginPort = uint16_t(port);
    settings.sessionPort = uint16_t(port + 1);
    return settings;
}

} // namespace

void SetLoginServer(const LoginServerSettings_t& settings) {
    LoginServerState& s = State();
    {
        LOCK guard(s.settingsLock);
        s.settings = WithPortsFromHost(settings);
    }
    // Declared outside the locked block, so that this reference to the old link is let go only
    // after the spinning lock is free.
    SharedPointer<SSLConnection> old;
    {
        LOCK guard(s.linkLock);
        old = std::move(s.link);
    }
}

LoginServerSettings_t GetLoginServer() {
    LoginServerState& s = State();
    LOCK guard(s.settingsLock);
    return s.settings;
}

std::vector<platform::SocketAddress_t> IPv4First(std::vector<platform::SocketAddress_t> addresses) {
    // The stable form keeps the resolver's order within each family: v6a, v4a, v6b, v4b becomes
    // v4a, v4b, v6a, v6b.
    std::stable_partition(addresses.begin(), addresses.end(), [](const platform::SocketAddress_t& a) {
        return a.Family() == platform::EAddressFamily::IPv4;
    });
    return addresses;
}

SharedPointer<SSLConnection> GetLoginServerConnection() {
    LoginServerState& s = State();
    const LoginServerSettings_t settings = GetLoginServer();
    SharedPointer<SSLConnection> old;
    {
        LOCK guard(s.linkLock);
        // The limit is one tick short of 31 seconds; an open link idle for longer is taken out of
        // the shared state here and a new one is made.
        if (s.link && s.link->GetState() == NetworkConnection::EState::Open &&
            (TIME::Now() - s.link->GetLastIoTime()).ticks <= kMaxLinkIdleTicks)
            return s.link;
        old = std::move(s.link);
    }
    if (settings.host.empty())
        return {};
    // Resolution, connect and handshake run outside the lock (they take seconds when the login
    // server stalls, and the lock spins); two callers that race both connect and one link wins.
    const std::vector<platform::SocketAddress_t> addresses =
        IPv4First(platform::ResolveHost(settings.host, settings.loginPort, platform::ESocketKind::Stream));
    if (addresses.empty())
        return {};
    SharedPointer<SSLConnection> link(new SSLConnection(settings.host, addresses, settings.caFile));
    if (link->GetState() != NetworkConnection::EState::Open)
        return {};
    // Set before the link is published below, so that no other caller can get it from the shared
    // state without it.
    link->self = SharedPointer<NetworkConnection>(link);
    LOCK guard(s.linkLock);
    // Another caller may have stored its link during the connect. That one is kept, and the link
    // made here is released after the guard, which was declared later and so ends first.
    if (s.link && s.link->GetState() == NetworkConnection::EState::Open)
        return s.link;
    s.link = link;
    return link;
}

SharedPointer<NetworkPacket> AskLoginServer(const SharedPointer<NetworkPacket>& request, uint32_t timeoutMs) {
    SharedPointer<SSLConnection> link = GetLoginServerConnection();
    if (!link || !request)
        return {};
    // The id comes from the very link that carries the request, and it overwrites what the caller
    // had set.
    request->header.packetId = link->NextPacketId();
    request->header.hasPlayerId = false; // the login server's messages never name a player
    return link->Request(request, timeoutMs);
}

std::vector<uint8_t> SignToken(EVP_PKEY* key, const std::array<uint8_t, 64>& token) {
    std::vector<uint8_t> signature;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    // The final call runs twice: without a buffer it reports the largest possible length, then it
    // writes the signature and its real length, which can be shorter (ECDSA), hence the second
    // resize. A null key or a failed step yields an empty vector.
    if (key && context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestUpdate(context, token.data(), token.size()) == 1 &&
        EVP_DigestSignFinal(context, nullptr, &length) == 1) {
        signature.resize(length);
        if (EVP_DigestSignFinal(context, signature.data(), &length) == 1)
            signature.resize(length);
        else
            signature.clear();
    }
    EVP_MD_CTX_free(context);
    // OpenSSL's error queue belongs to the thread; an entry left here could make a later
    // SSL_get_error on this thread misreport a TLS call.
    ERR_clear_error();
    return signature;
}
