#pragma once
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

// The peer checks every TLS client of the server shares (HTTPS downloads, the SMTP client,
// server links), so that each one accepts exactly the same certificates.

/// Makes the chain verification of the connections made from `context` also require that the
/// certificate names `host`: an address literal is matched against its IP entries, a name
/// against its DNS entries (the common name only when it has none), never with a partial-label
/// wildcard ("w*.example.org"). The context must verify the peer (SSL_VERIFY_PEER) for this to
/// take effect. False when `host` cannot be set; the thread's OpenSSL error queue is cleared.
bool RequirePeerName(SSL_CTX* context, const std::string& host);

/// Sends `host` as the server name (SNI) of `tls`, unless it is an address literal (which SNI
/// does not carry). False when it could not be set.
bool SendServerName(SSL* tls, const std::string& host);
