#pragma once
#include <string>

// OpenSSL's types, declared as OpenSSL declares them, so that this header stays light.
typedef struct evp_pkey_st EVP_PKEY;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct x509_st X509;

namespace platform {
class Socket_t;
}

namespace Network {

/// Makes a new 2048-bit RSA key (public exponent 65537) and a self-signed X.509 v3 certificate
/// for it, valid for 365 days from now, subject and issuer C=UK, CN=OpenSSL Group, serial 0,
/// CA extensions; the key generation writes nothing. On success returns true and hands one
/// reference to each object to the caller; on failure both stay null.
bool CreateSelfSignedCertificate(EVP_PKEY*& key, X509*& certificate);

/// The TLS side of the game server: its private key and certificate, made anew at every start
/// and never stored, and the server context every accepted connection is made from. The
/// context asks the peer for a certificate without requiring one and checks no chain: players
/// present none; another game server that hands a player over presents its own self-made one,
/// whose key the login server must vouch for (the type-100 handler).
class TlsServerContext {
public:
    TlsServerContext() = default;
    ~TlsServerContext();
    TlsServerContext(const TlsServerContext&) = delete;
    TlsServerContext& operator=(const TlsServerContext&) = delete;

    /// Makes key, certificate and context, replacing any held before. On failure returns false,
    /// holds nothing and sets `errorMessage` to the line to log: "Could not create SSL
    /// certificate." or "SSL error: " with OpenSSL's text. Not thread-safe: call before the
    /// context is shared.
    bool Create(std::string& errorMessage);
    /// Frees key and context (connections made from it keep their own references).
    void Reset();

    /// The server's private key, which also signs the packets sent to directly connected
    /// players; null before Create. Borrowed: take a reference (EVP_PKEY_up_ref) to keep it.
    EVP_PKEY* GetPrivateKey() const { return key_; }
    /// The server context; null before Create. Borrowed.
    SSL_CTX* GetContext() const { return context_; }
    /// The server's certificate; null before Create. Borrowed.
    X509* GetCertificate() const;

    /// A new TLS object in server mode for an accepted socket, bound to its descriptor (the
    /// socket stays owned by the caller and must outlive the object). Null when it cannot be
    /// made; the thread's OpenSSL error queue is left empty either way.
    SSL* NewConnection(const platform::Socket_t& socket) const;

private:
    EVP_PKEY* key_ = nullptr;
    SSL_CTX* context_ = nullptr;
};

/// The process's TLS server context, made by the network start-up and used by the accept step.
TlsServerContext& ServerTls();

/// The public key of the certificate the peer of `tls` presented, as a PEM public-key block (at
/// most 49999 characters); empty when it presented none or `tls` is null. Safe beside the
/// connection's own reads and writes once the handshake is done: the peer certificate stays as
/// it is (the server allows no renegotiation). The thread's OpenSSL error queue is left empty.
std::string PeerPublicKeyText(SSL* tls);

} // namespace Network
