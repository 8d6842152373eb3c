// The handshake pool against half-open connections: clients that complete TCP from many
// loopback addresses and never speak TLS.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "net/TlsServerContext.h"
#include "net/connections/HandshakePool.h"
#include "platform/Socket.h"
#include "tests/support/Eventually.h"
#include "tools/TestClient.h"

namespace {

// A loopback listener whose accepted connections go to a handshake pool, as the accept step
// hands them over.
class HalfOpen : public ::testing::Test {
protected:
    Network::TlsServerContext tls;
    platform::Socket_t listener;
    platform::SocketAddress_t address;
    Network::HandshakePool pool;
    std::atomic<bool> stop{false};
    std::atomic<int> submitted{0}, refused{0}, completed{0};
    std::thread acceptor;

    void Start(const Network::HandshakePool::Limits_t& limits) {
        std::string error;
        ASSERT_TRUE(tls.Create(error)) << error;
        platform::OpenOptions_t options;
        options.forceIPv4 = true;
        options.loopbackOnly = true;
        ASSERT_TRUE(platform::OpenTcpListener(options, listener));
        ASSERT_EQ(platform::GetLocalAddress(listener, address), platform::ESocketError::None);
        ASSERT_TRUE(pool.Start(limits, [this](platform::Socket_t, SSL* ssl, const std::string&, bool) {
            SSL_free(ssl);
            ++completed;
        }));
        acceptor = std::thread([this] {
            while (!stop) {
                platform::PollEntry_t entry(listener, platform::POLL_READ);
                platform::Poll({&entry, 1}, 20);
                platform::Socket_t socket;
                platform::SocketAddress_t peer;
                while (platform::Accept(listener, socket, &peer) == platform::ESocketError::None) {
                    platform::SetNonBlocking(socket, true);
                    SSL* ssl = tls.NewConnection(socket);
                    std::string from = peer.ToString();
                    from.resize(from.rfind(':'));
                    if (pool.Submit(std::move(socket), ssl, from, false))
                        ++submitted;
                    else
                        ++refused;
                }
            }
        });
    }
    void TearDown() override {
        stop = true;
        if (acceptor.joinable())
            acceptor.join();
        pool.Stop();
    }

    // A TCP connection from 127.0.0.`host` that never speaks.
    platform::Socket_t OpenFrom(int host) {
        auto local = platform::SocketAddress_t::FromNumeric("127.0.0." + std::to_string(host), 0);
        platform::Socket_t socket;
        EXPECT_EQ(platform::ConnectFrom(*local, address, 10000, socket), platform::ESocketError::None) << host;
        return socket;
    }

    // True when the server has closed `socket` (an orderly close or a reset) within 10 s.
    static bool ClosedByServer(const platform::Socket_t& socket) {
        platform::PollEntry_t entry(socket, platform::POLL_READ);
        if (platform::Poll({&entry, 1}, 10000) <= 0)
            return false;
        uint8_t byte;
        size_t n = 0;
        const platform::ESocketError e = platform::Receive(socket, {&byte, 1}, n);
        return e == platform::ESocketError::Closed || e == platform::ESocketError::Reset;
    }
};

// Many more silent connections than the pool holds, from as many addresses: the oldest make
// room, and a new client still completes its handshake.
TEST_F(HalfOpen, FullPoolDropsItsOldestForANewClient) {
    Start({.threads = 2, .maxPending = 32, .maxPerAddress = 16, .timeoutMs = 21000});
    std::vector<platform::Socket_t> silent;
    for (int host = 2; host < 2 + 96; ++host)
        silent.push_back(OpenFrom(host));
    ASSERT_TRUE(Eventually([&] { return submitted == 96; }));
    EXPECT_EQ(refused.load(), 0);
    EXPECT_TRUE(Eventually([&] { return pool.GetPendingCount() <= 32; }));

    tools::TestClient client;
    EXPECT_TRUE(client.Connect(address.Port(), 10000)) << "a new client is not kept out";
    EXPECT_TRUE(Eventually([&] { return completed == 1; }));
    EXPECT_GE(pool.GetEvictedCount(), 64u);
    EXPECT_TRUE(ClosedByServer(silent.front())) << "the oldest is dropped";
    platform::PollEntry_t newest(silent.back(), platform::POLL_READ);
    EXPECT_EQ(platform::Poll({&newest, 1}, 200), 0) << "the newest still waits";
}

// One address may have only so many handshakes in progress; the next ones from it wait their
// turn (a client among them gets in as soon as an earlier one ends), and beyond the waiting cap
// a connection is closed at once. A handshake that never completes ends with its time limit.
TEST_F(HalfOpen, PerAddressLimitQueueAndTimeLimit) {
    Start({.threads = 1, .maxPending = 64, .maxPerAddress = 4, .maxQueuedPerAddress = 2, .timeoutMs = 2000});
    std::vector<platform::Socket_t> silent;
    for (int i = 0; i < 4; ++i)
        silent.push_back(OpenFrom(1));
    ASSERT_TRUE(Eventually([&] { return submitted == 4; }));

    std::atomic<int> clientResult{-1};
    std::thread clientThread([&] {
        tools::TestClient client;
        clientResult = client.Connect(address.Port(), 10000) ? 1 : 0;
    });
    ASSERT_TRUE(Eventually([&] { return submitted == 5; })) << "the fifth waits instead of being refused";
    silent.push_back(OpenFrom(1));
    ASSERT_TRUE(Eventually([&] { return submitted == 6; }));
    platform::Socket_t over = OpenFrom(1);
    ASSERT_TRUE(Eventually([&] { return refused == 1; }));
    EXPECT_TRUE(ClosedByServer(over)) << "beyond the waiting cap a connection is closed at once";
    EXPECT_EQ(completed.load(), 0);
    EXPECT_EQ(clientResult.load(), -1) << "the client waits while four are in progress";

    silent.front().Close(); // one in progress ends: the first waiting one, the client, starts
    clientThread.join();
    EXPECT_EQ(clientResult.load(), 1);
    EXPECT_TRUE(Eventually([&] { return completed == 1; }));

    for (size_t i = 1; i < silent.size(); ++i)
        EXPECT_TRUE(ClosedByServer(silent[i])) << "closed after the time limit, waiting included: " << i;
    EXPECT_TRUE(Eventually([&] { return pool.GetPendingCount() == 0; }));
    silent.push_back(OpenFrom(1));
    EXPECT_TRUE(Eventually([&] { return submitted == 7; })) << "the address may try again";
}

} // namespace
