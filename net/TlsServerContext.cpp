#include "net/TlsServerContext.h"

#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/Socket.h"

namespace Network {

namespace {

constexpr int kKeyBits = 2048;
constexpr size_t kMaxPeerKeyText = 49999;

// Game servers make their own certificates and players present none: any certificate, or none,
// passes the handshake; what a presented key is worth is decided later, by the login server.
int AcceptAnyPeerCertificate(int, X509_STORE_CTX*) { return 1; }
constexpr long kValiditySeconds = 31536000; // 365 days

// No progress callback: the library then writes nothing while it searches for primes.
EVP_PKEY* GenerateRsaKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    if (ctx == nullptr)
        return nullptr;
    EVP_PKEY* key = nullptr;
    BIGNUM* exponent = BN_new();
    if (exponent != nullptr && BN_set_word(exponent, RSA_F4) == 1 && EVP_PKEY_keygen_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, kKeyBits) == 1 &&
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, exponent) == 1) {
        if (EVP_PKEY_keygen(ctx, &key) != 1)
            key = nullptr;
    }
    BN_free(exponent);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

// An extension that cannot be built is left out rather than failing the certificate.
void AddCertificateExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (extension == nullptr)
        return;
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

std::string OpenSslErrorText() {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    return text;
}

} // namespace

bool CreateSelfSignedCertificate(EVP_PKEY*& key, X509*& certificate) {
    key = nullptr;
    certificate = nullptr;
    EVP_PKEY* newKey = GenerateRsaKey();
    X509* x = newKey != nullptr ? X509_new() : nullptr;
    bool ok = x != nullptr;
    if (ok) {
        X509_NAME* name = X509_get_subject_name(x);
        ok = X509_set_version(x, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(x), 0) == 1 &&
             X509_gmtime_adj(X509_getm_notBefore(x), 0) != nullptr &&
             X509_gmtime_adj(X509_getm_notAfter(x), kValiditySeconds) != nullptr && X509_set_pubkey(x, newKey) == 1 &&
             X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("UK"), -1, -1, 0) == 1 &&
             X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("OpenSSL Group"), -1, -1, 0) == 1 &&
             X509_set_issuer_name(x, name) == 1;
    }
    if (ok) {
        AddCertificateExtension(x, NID_basic_constraints, "critical,CA:TRUE");
        AddCertificateExtension(x, NID_key_usage, "critical,keyCertSign,cRLSign");
        AddCertificateExtension(x, NID_subject_key_identifier, "hash");
        AddCertificateExtension(x, NID_netscape_cert_type, "sslCA");
        AddCertificateExtension(x, NID_netscape_comment, "example comment extension");
        // MD5, as clients have always seen it. Where the library no longer signs with MD5
        // (a FIPS configuration), SHA-256 serves as well: a self-signed signature proves nothing
        // to a client either way.
        ok = X509_sign(x, newKey, EVP_md5()) > 0 || X509_sign(x, newKey, EVP_sha256()) > 0;
    }
    if (!ok) {
        X509_free(x);
        EVP_PKEY_free(newKey);
        ERR_clear_error();
        return false;
    }
    ERR_clear_error(); // a refused MD5 signature leaves its reason behind
    key = newKey;
    certificate = x;
    return true;
}

TlsServerContext::~TlsServerContext() { Reset(); }

void TlsServerContext::Reset() {
    SSL_CTX_free(context_);
    EVP_PKEY_free(key_);
    context_ = nullptr;
    key_ = nullptr;
}

bool TlsServerContext::Create(std::string& errorMessage) {
    Reset();
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);

    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    if (!CreateSelfSignedCertificate(key, certificate)) {
        errorMessage = "Could not create SSL certificate.";
        return false;
    }
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    bool loaded = context != nullptr && SSL_CTX_use_certificate(context, certificate) == 1;
    if (!loaded && context != nullptr && X509_get_signature_nid(certificate) == NID_md5WithRSAEncryption) {
        // A security level that refuses MD5 even on a self-signed certificate: sign with SHA-256.
        ERR_clear_error();
        loaded = X509_sign(certificate, key, EVP_sha256()) > 0 && SSL_CTX_use_certificate(context, certificate) == 1;
    }
    const bool ok = loaded && SSL_CTX_use_PrivateKey(context, key) == 1 && SSL_CTX_check_private_key(context) == 1;
    X509_free(certificate); // the context holds its own reference
    if (ok) {
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE, AcceptAnyPeerCertificate);
        SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
        // Asking for the peer's certificate makes OpenSSL refuse a resumed session without a
        // session context: a client that resumes must not fail its handshake.
        static constexpr unsigned char kSessionContext[] = "tessaroth-game";
        SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1);
    }
    if (!ok) {
        errorMessage = "SSL error: " + OpenSslErrorText();
        SSL_CTX_free(context);
        EVP_PKEY_free(key);
        return false;
    }
    key_ = key;
    context_ = context;
    return true;
}

SSL* TlsServerContext::NewConnection(const platform::Socket_t& socket) const {
    if (context_ == nullptr || !socket.IsValid())
        return nullptr;
    SSL* ssl = SSL_new(context_);
    if (ssl != nullptr && SSL_set_fd(ssl, socket.NativeHandle()) != 1) {
        SSL_free(ssl);
        ssl = nullptr;
    }
    ERR_clear_error();
    return ssl;
}

X509* TlsServerContext::GetCertificate() const { return context_ ? SSL_CTX_get0_certificate(context_) : nullptr; }

std::string PeerPublicKeyText(SSL* tls) {
    std::string text;
    X509* certificate = tls ? SSL_get0_peer_certificate(tls) : nullptr;
    EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate) : nullptr;
    BIO* memory = key ? BIO_new(BIO_s_mem()) : nullptr;
    if (memory && PEM_write_bio_PUBKEY(memory, key) == 1) {
        std::vector<char> buffer(kMaxPeerKeyText + 1, 0);
        const int n = BIO_read(memory, buffer.data(), int(kMaxPeerKeyText));
        if (n > 0)
            text.assign(buffer.data(), size_t(n));
    }
    BIO_free(memory);
    ERR_clear_error();
    return text;
}

TlsServerContext& ServerTls() {
    static TlsServerContext context;
    return context;
}

} // namespace Network
