#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/SharedPointer.h"

typedef struct evp_pkey_st EVP_PKEY;
class NetworkPacket;
class SSLConnection;
namespace platform {
class SocketAddress_t;
}

/// Where the login server is. An empty host means "not reachable": no connection is tried.
struct LoginServerSettings_t {
    std::string host;
    uint16_t loginPort = 12345;   ///< token confirmations and transfer checks
    uint16_t sessionPort = 12346; ///< the server's own session in online mode
    std::string caFile = "ca-bundle.crt";
    uint32_t replyTimeoutMs = 5000; ///< how long a login waits for the login server's answer
};

/// Sets the login server (start-up, from the setting LoginServerHost; tests). A host given as
/// "name:port" (or "[v6]:port") names the login port, and the session port is the next one.
/// Drops a link opened to the previous one.
void SetLoginServer(const LoginServerSettings_t& settings);
LoginServerSettings_t GetLoginServer();

/// The link to the login server's port for player logins: the present one while it is open and
/// did I/O less than 31 s ago, else a new one (IPv4 addresses first). Empty when the host is not
/// set or cannot be reached. Serialised on the link's own lock, which is never held by anything
/// that waits for a reply, so a stalled login server delays only the callers that need it.
SharedPointer<SSLConnection> GetLoginServerConnection();

/// A request to the login server over its player-login link: the answer, or empty when there
/// is no link or no answer within `timeoutMs`. The request's packet id is set here.
SharedPointer<NetworkPacket> AskLoginServer(const SharedPointer<NetworkPacket>& request, uint32_t timeoutMs);

/// SHA-256 signature over the 64 token bytes with `key`; empty when signing fails.
std::vector<uint8_t> SignToken(EVP_PKEY* key, const std::array<uint8_t, 64>& token);

/// `addresses` with every IPv4 address first, each group in its given order.
std::vector<platform::SocketAddress_t> IPv4First(std::vector<platform::SocketAddress_t> addresses);
