/*
 * Runs a client-side TLS session over the socket that the base class connected. The constructor
 * does the whole handshake through Connect() and starts the link's threads only on success. After
 * that, bytes pass through Send() and Receive(), and TlsResult() turns OpenSSL's outcomes into the
 * link's state and its would-block flag.
 */
#include "net/connections/SSLConnection.h"

#include "core/TlsPeer.h"
#include "net/NetworkPacket.h"
#include "net/TlsServerContext.h"

#include <chrono>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace {

constexpr size_t kMaxPeerKeyText = 49999;

} // namespace

SSLConnection::SSLConnection(const std::string& hostName, std::span<const platform::SocketAddress_t> addresses,
                             const std::string& caFile, uint32_t connectTimeoutMs, uint32_t handshakeTimeoutMs,
                             const Network::TlsServerContext* presentAs)
    : NetworkConnection(addresses, connectTimeoutMs), hostName_(hostName) {
    if (!Connect(caFile, handshakeTimeoutMs, presentAs)) {
        Close();
        if (tls_) {
            SSL_free(tls_);
            tls_ = nullptr;
        }
        // Set after the clean-up, so the caller finds ConnectFailed as the final state.
        SetState(EState::ConnectFailed);
        return;
    }
    // Connect() uses tls_ without ioLock_, so the threads may start only once it is done.
    StartThreads();
}

SSLConnection::~SSLConnection() {
    // The link is closed while the TLS object it uses still exists.
    Close();
    if (tls_)
        SSL_free(tls_);
    EVP_PKEY_free(peerKey_);
}

bool SSLConnection::Connect(const std::string& caFile, uint32_t handshakeTimeoutMs,
                            const Network::TlsServerContext* presentAs) {
    if (!socket_.IsValid() || GetState() != EState::Open)
        return false;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) {
        ERR_clear_error();
        return false;
    }
    // The context is needed only for the handshake; the TLS object keeps what it uses.
    struct ContextOwner {
        SSL_CTX* context;
        ~ContextOwner() { SSL_CTX_free(context); }
    } owner{context};
    // A write may report only part of the bytes as sent, and a retry may pass the same bytes from
    // another address.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    if (!hostName_.empty()) {
        if (SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1) {
            ERR_clear_error();
            return false;
        }
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        if (!RequirePeerName(context, hostName_))
            return false;
    }
    tls_ = SSL_new(context);
    if (!tls_ || SSL_set_fd(tls_, socket_.NativeHandle()) != 1) {
        ERR_clear_error();
        return false;
    }
    // The certificate goes in before the key, so OpenSSL can refuse a key that does not belong to
    // it.
    if (presentAs && (!presentAs->GetCertificate() || !presentAs->GetPrivateKey() ||
                      SSL_use_certificate(tls_, presentAs->GetCertificate()) != 1 ||
                      SSL_use_PrivateKey(tls_, presentAs->GetPrivateKey()) != 1)) {
        ERR_clear_error();
        return false;
    }
    if (!hostName_.empty())
        SendServerName(tls_, hostName_);

    // The handshake runs non-blocking against a deadline, so a peer that accepts the TCP
    // connection and then stays silent cannot hold the caller.
    platform::SetNonBlocking(socket_, true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(handshakeTimeoutMs);
    for (;;) {
        const int r = SSL_connect(tls_);
        if (r == 1)
            break;
        const int error = SSL_get_error(tls_, r);
        ERR_clear_error();
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            return false;
        // Worked out anew each round, so the waits share one limit: with 10000 ms allowed and 9700
        // ms gone, the next poll lasts at most 300 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        platform::PollEntry_t entry(socket_, error == SSL_ERROR_WANT_READ ? platform::POLL_READ : platform::POLL_WRITE);
        platform::Poll({&entry, 1}, int(left.count()));
    }

    if (!hostName_.empty()) {
        // The verify result is also X509_V_OK when the peer sent no certificate, so its presence
        // is checked separately.
        X509* certificate = SSL_get1_peer_certificate(tls_);
        const bool verified = certificate && SSL_get_verify_result(tls_) == X509_V_OK;
        X509_free(certificate);
        if (!verified)
            return false;
    }
    KeepPeerKey(tls_);
    return true;
}

void SSLConnection::KeepPeerKey(SSL* tls) {
    X509* certificate = SSL_get1_peer_certificate(tls);
    if (!certificate)
        return;
    peerKey_ = X509_get_pubkey(certificate);
    X509_free(certificate);
    if (!peerKey_)
        return;
    BIO* memory = BIO_new(BIO_s_mem());
    if (memory && PEM_write_bio_PUBKEY(memory, peerKey_) == 1) {
        // One zeroed byte more than is read keeps the text terminated, which assign() relies on to
        // find its end.
        std::vector<char> text(kMaxPeerKeyText + 1, 0);
        const int n = BIO_read(memory, text.data(), int(kMaxPeerKeyText));
        if (n > 0)
            peerKeyText_.assign(text.data());
    }
    BIO_free(memory);
    ERR_clear_error();
}

int64_t SSLConnection::TlsResult(int result) {
    if (result > 0)
        return result;
    // SSL_get_error() looks at the error queue, so the queue is cleared only afterwards; leftovers
    // could distort the next call's result.
    const int error = SSL_get_error(tls_, result);
    ERR_clear_error();
    // Not a failure: the state stays as it is and the call can be repeated later.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        wouldBlock_ = true;
    else if (error == SSL_ERROR_ZERO_RETURN)
        SetState(EState::ClosedByPeer);
    else if (error != SSL_ERROR_NONE)
        SetState(EState::Failed);
    // Would-block, an orderly close and a failure all return -1; wouldBlock_ and the state tell
    // them apart.
    return -1;
}

int64_t SSLConnection::Send(const uint8_t* bytes, size_t count) {
    if (!tls_)
        return -1;
    // Fewer than `count` bytes may be taken, so the caller has to go by the returned number.
    return TlsResult(SSL_write(tls_, bytes, int(count)));
}

int64_t SSLConnection::Receive(uint8_t* buffer, size_t size) {
    if (!tls_)
        return -1;
    return TlsResult(SSL_read(tls_, buffer, int(size)));
}
