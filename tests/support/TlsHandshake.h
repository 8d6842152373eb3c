#pragma once
// Drives a TLS handshake on a non-blocking socket, for tests and benchmarks that stand in for
// a client or a server.
#include <chrono>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/Socket.h"

/// Runs SSL_accept (`server`) or SSL_connect until the handshake ends, waiting on the socket
/// between calls; gives up after 30 s. True when the handshake completed.
inline bool DriveTlsHandshake(SSL* ssl, const platform::Socket_t& socket, bool server) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const int r = server ? SSL_accept(ssl) : SSL_connect(ssl);
        if (r == 1)
            return true;
        const int e = SSL_get_error(ssl, r);
        ERR_clear_error();
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
            return false;
        platform::PollEntry_t p(socket, e == SSL_ERROR_WANT_READ ? platform::POLL_READ : platform::POLL_WRITE);
        platform::Poll({&p, 1}, 100);
    }
    return false;
}
