#include "net/TlsServerContext.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/Socket.h"
#include "tests/support/TlsHandshake.h"

using namespace platform;

namespace {

constexpr int kWaitMs = 30000;

// Accepts one connection on a loopback listener and completes the server side of the
// handshake, then closes the connection in order.
class OneShotTlsServer {
public:
    explicit OneShotTlsServer(const Network::TlsServerContext& tls) {
        OpenOptions_t o;
        o.forceIPv4 = true;
        o.loopbackOnly = true;
        EXPECT_TRUE(OpenTcpListener(o, listener_));
        SocketAddress_t a;
        GetLocalAddress(listener_, a);
        port_ = a.Port();
        thread_ = std::thread([this, &tls] { Serve(tls); });
    }
    ~OneShotTlsServer() { Finish(); }
    uint16_t Port() const { return port_; }
    /// Waits for the server side to end; true when its handshake completed.
    bool Finish() {
        if (thread_.joinable())
            thread_.join();
        return done_;
    }

private:
    void Serve(const Network::TlsServerContext& tls) {
        PollEntry_t p(listener_, POLL_READ);
        if (Poll({&p, 1}, kWaitMs) != 1)
            return;
        Socket_t socket;
        if (Accept(listener_, socket) != ESocketError::None)
            return;
        SSL* ssl = tls.NewConnection(socket);
        if (ssl == nullptr)
            return;
        done_ = DriveTlsHandshake(ssl, socket, true);
        if (done_)
            SSL_shutdown(ssl);
        SSL_free(ssl);
    }

    Socket_t listener_;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> done_{false};
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// A real TLS client, over either protocol version, reads the certificate the server presents.
TEST(TlsServerContext, OpensslClientSeesTheCertificateFields) {
    Network::TlsServerContext tls;
    std::string error;
    ASSERT_TRUE(tls.Create(error)) << error;

    // A folder of its own: test runs of several checkouts share the system temporary folder.
    const TempFolder folder;
    const std::string out = folder.Path("tls_certificate.txt");
    for (const char* version : {"-tls1_3", "-tls1_2"}) {
        std::remove(out.c_str());
        {
            OneShotTlsServer server(tls);
            const std::string command = "timeout 60 openssl s_client " + std::string(version) + " -connect 127.0.0.1:" +
                                        std::to_string(server.Port()) +
                                        " </dev/null 2>/dev/null | openssl x509 -noout -text -nameopt oneline > '" + out + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            EXPECT_TRUE(server.Finish()) << version;
        }
        const std::string text = ReadFile(out);
        for (const char* want : {"Version: 3 (0x2)", "Serial Number: 0 (0x0)", "Signature Algorithm: md5WithRSAEncryption",
                                 "Issuer: C = UK, CN = OpenSSL Group", "Subject: C = UK, CN = OpenSSL Group",
                                 "Public-Key: (2048 bit)", "Exponent: 65537 (0x10001)",
                                 "X509v3 Basic Constraints: critical\n                CA:TRUE",
                                 "X509v3 Key Usage: critical\n                Certificate Sign, CRL Sign",
                                 "X509v3 Subject Key Identifier:", "Netscape Cert Type: \n                SSL CA",
                                 "Netscape Comment: \n                example comment extension"})
            EXPECT_NE(text.find(want), std::string::npos) << version << ": " << want << "\n--- in ---\n" << text;
    }
}

TEST(TlsServerContext, CertificateIsValidForOneYearFromNow) {
    Network::TlsServerContext tls;
    std::string error;
    ASSERT_TRUE(tls.Create(error)) << error;
    X509* certificate = SSL_CTX_get0_certificate(tls.GetContext());
    ASSERT_NE(certificate, nullptr);
    int days = -1, seconds = -1;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate), X509_get0_notAfter(certificate)), 1);
    EXPECT_EQ(days, 365);
    EXPECT_EQ(seconds, 0);
    // Made just now: not before lies within the last minute.
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate), nullptr), 1);
    EXPECT_EQ(days, 0);
    EXPECT_GE(seconds, 0);
    EXPECT_LT(seconds, 60);
}

// Every start makes a new key; a client completes a handshake and sees that key, and the key
// signs packet payloads that its certificate's public key verifies.
TEST(TlsServerContext, EachStartHasItsOwnKeyServedToClients) {
    Network::TlsServerContext first, second;
    std::string error;
    ASSERT_TRUE(first.Create(error)) << error;
    ASSERT_TRUE(second.Create(error)) << error;
    EXPECT_NE(EVP_PKEY_eq(first.GetPrivateKey(), second.GetPrivateKey()), 1);

    OneShotTlsServer server(second);
    Socket_t socket;
    ASSERT_EQ(Connect(SocketAddress_t::Loopback(EAddressFamily::IPv4, server.Port()), kWaitMs, socket), ESocketError::None);
    ASSERT_EQ(SetNonBlocking(socket, true), ESocketError::None);
    SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
    SSL* client = SSL_new(clientContext);
    SSL_set_fd(client, socket.NativeHandle());
    ASSERT_TRUE(DriveTlsHandshake(client, socket, false));
    X509* peer = SSL_get1_peer_certificate(client);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(peer), second.GetPrivateKey()), 1);

    const unsigned char payload[] = "payload bytes";
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t length = 0;
    ASSERT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, second.GetPrivateKey()), 1);
    ASSERT_EQ(EVP_DigestSign(md, nullptr, &length, payload, sizeof payload), 1);
    std::vector<unsigned char> signature(length);
    ASSERT_EQ(EVP_DigestSign(md, signature.data(), &length, payload, sizeof payload), 1);
    EXPECT_EQ(length, 256u);
    EVP_MD_CTX_reset(md);
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(peer)), 1);
    EXPECT_EQ(EVP_DigestVerify(md, signature.data(), length, payload, sizeof payload), 1);
    EVP_MD_CTX_free(md);

    X509_free(peer);
    SSL_shutdown(client);
    EXPECT_TRUE(server.Finish());
    SSL_free(client);
    SSL_CTX_free(clientContext);
}

TEST(TlsServerContext, NoConnectionWithoutContextOrSocket) {
    Network::TlsServerContext tls;
    Socket_t none;
    EXPECT_EQ(tls.NewConnection(none), nullptr);
    std::string error;
    ASSERT_TRUE(tls.Create(error)) << error;
    EXPECT_EQ(tls.NewConnection(none), nullptr);
    EXPECT_EQ(ERR_peek_error(), 0u);
    tls.Reset();
    EXPECT_EQ(tls.GetContext(), nullptr);
    EXPECT_EQ(tls.GetPrivateKey(), nullptr);
}

// A first start makes its key while the operator watches the console: nothing is written there.
TEST(TlsServerContext, KeyGenerationWritesNothingOnStandardError) {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    testing::internal::CaptureStderr();
    const bool made = Network::CreateSelfSignedCertificate(key, certificate);
    const std::string written = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(made);
    EXPECT_EQ(written, "");
    X509_free(certificate);
    EVP_PKEY_free(key);
}
