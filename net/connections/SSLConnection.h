#pragma once
#include <span>
#include <string>

#include "net/connections/NetworkConnection.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct ssl_st SSL;
namespace Network {
class TlsServerContext;
}

/// Time limit of the TLS handshake of a server link.
inline constexpr uint32_t kLinkHandshakeTimeoutMs = 10000;

/// A server link whose bytes go through TLS, as a client. The peer must present a certificate
/// that chains to the CA file and names the host (checked by OpenSSL: the subject's alternative
/// names, else its common name; an address literal against the IP entries; no partial-label
/// wildcards). With an empty host name nothing is checked (only the peer's key is kept).
/// The TCP connect and the handshake each have a time limit; any failure leaves the state
/// ConnectFailed, and the threads never start. Nothing is logged. With `presentAs` the link
/// presents that server context's certificate and proves its key (a game server handing a
/// player over to another one); otherwise it presents none.
class SSLConnection : public NetworkConnection {
public:
    /// Connects to the first of `addresses` that accepts, then handshakes.
    SSLConnection(const std::string& hostName, std::span<const platform::SocketAddress_t> addresses,
                  const std::string& caFile, uint32_t connectTimeoutMs = kLinkConnectTimeoutMs,
                  uint32_t handshakeTimeoutMs = kLinkHandshakeTimeoutMs,
                  const Network::TlsServerContext* presentAs = nullptr);
    ~SSLConnection() override;

    int64_t Send(const uint8_t* bytes, size_t count) override REQUIRES(ioLock_);
    int64_t Receive(uint8_t* buffer, size_t size) override REQUIRES(ioLock_);

    /// The public key of the peer's certificate (borrowed; null when it presented none).
    EVP_PKEY* GetPeerPublicKey() const { return peerKey_; }
    /// The same key as a PEM public-key block (at most 49999 characters); empty without one.
    const std::string& GetPeerPublicKeyText() const { return peerKeyText_; }

private:
    bool Connect(const std::string& caFile, uint32_t handshakeTimeoutMs, const Network::TlsServerContext* presentAs);
    void KeepPeerKey(SSL* tls);
    int64_t TlsResult(int result) REQUIRES(ioLock_);

    std::string hostName_;
    SSL* tls_ = nullptr;
    EVP_PKEY* peerKey_ = nullptr;
    std::string peerKeyText_;
};
