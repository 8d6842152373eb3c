// The network layer in this process: real listeners, accept step, handshake and I/O threads,
// with the test client on loopback, and a look at the server side of the connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/Settings.h"
#include "net/TlsServerContext.h"
#include "net/connections/Network.h"
#include "net/connections/NetworkIOThreads.h"
#include "net/packets/PacketFactory.h"
#include "platform/Socket.h"
#include "tests/support/Eventually.h"
#include "tests/support/FreeGamePort.h"
#include "tests/support/TlsHandshake.h"
#include "tools/TestClient.h"
#include "world/players/Player.h"

namespace {

constexpr int kWaitMs = 30000;

std::vector<uint8_t> ErrorCodeMessage(uint32_t code) {
    return {0x80, 13, 4, uint8_t(code >> 24), uint8_t(code >> 16), uint8_t(code >> 8), uint8_t(code)};
}

class NetworkInProcess : public ::testing::Test {
protected:
    uint16_t port = FindFreeGamePort();
    std::atomic<bool> stop{false};
    std::thread mainLoop;

    void SetUp() override {
        ASSERT_NE(port, 0);
        ServerConfig config;
        config.port = port;
        config.maxPlayers = 10;
        ServerSettings::Store(FirstPassOptions{}, config);
        ASSERT_TRUE(NetworkInit(false, 0, false));
        ASSERT_TRUE(StartNetworkIOThreads());
        mainLoop = std::thread([this] {
            while (!stop) {
                while (AcceptConnections()) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    void TearDown() override {
        stop = true;
        if (mainLoop.joinable())
            mainLoop.join();
        StopNetworkThreads();
        EXPECT_EQ(Network::GetPlayerCount(), 0u) << "closing every connection uncounts it";
    }

    // The server side of the one connection, once an I/O thread serves it.
    SharedPointer<Player_t> ServerSide() {
        SharedPointer<Player_t> found;
        Eventually([&] {
            for (const auto& set : Network::IOThreadSets()) {
                LOCK guard(set->lock);
                if (!set->connections.empty())
                    found = SharedPointer<Player_t>(*set->connections.begin());
            }
            return bool(found);
        });
        return found;
    }
};

TEST_F(NetworkInProcess, ErrorCodesArriveByteForByteLowQueuesFirst) {
    tools::TestClient client;
    ASSERT_TRUE(client.Connect(port));
    SharedPointer<Player_t> player = ServerSide();
    ASSERT_TRUE(player);
    EXPECT_EQ(Network::GetPlayerCount(), 1u);

    SendErrorCode(SharedPointer<NetworkPeer>(player), 7, 2);
    tools::ReceivedPacket_t packet;
    ASSERT_EQ(client.Receive(packet, kWaitMs), tools::EReceive::Packet);
    EXPECT_EQ(packet.header.size() + packet.payload.size(), 7u);
    std::vector<uint8_t> wire = packet.header;
    wire.insert(wire.end(), packet.payload.begin(), packet.payload.end());
    EXPECT_EQ(wire, ErrorCodeMessage(7));

    // Queued while the I/O thread cannot run a pass: queue 3 first, then queue 0; queue 0 is
    // written first.
    {
        SharedPointer<NetworkIOThreadSet> set = player->GetNetworkData()->ioSet.Lock();
        ASSERT_TRUE(set);
        LOCK guard(set->lock);
        SendErrorCode(SharedPointer<NetworkPeer>(player), 3, 3);
        SendErrorCode(SharedPointer<NetworkPeer>(player), 0, 0);
    }
    for (uint32_t want : {0u, 3u}) {
        ASSERT_EQ(client.Receive(packet, kWaitMs), tools::EReceive::Packet);
        const std::vector<uint8_t> message = ErrorCodeMessage(want);
        EXPECT_EQ(packet.payload, std::vector<uint8_t>(message.begin() + 3, message.end()));
    }

    client.Close();
    EXPECT_TRUE(Eventually([] { return Network::GetPlayerCount() == 0; })) << "a peer's close uncounts it";
}

TEST_F(NetworkInProcess, PlayerLeavingTheWorldHandsTheConnectionToAFreshPlayer) {
    tools::TestClient client;
    ASSERT_TRUE(client.Connect(port));
    SharedPointer<Player_t> player = ServerSide();
    ASSERT_TRUE(player);
    player->accountName = "someone";
    player->loginState = ELoginState::LeavingWorld;

    tools::ReceivedPacket_t packet;
    ASSERT_EQ(client.Receive(packet, kWaitMs), tools::EReceive::Packet);
    EXPECT_EQ(packet.type, 13);
    EXPECT_EQ(packet.payload, (std::vector<uint8_t>{0, 0, 0x01, 0xF4})) << "error code 500";
    SharedPointer<Player_t> fresh = ServerSide();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh.get(), player.get());
    EXPECT_EQ(fresh->loginState.load(), ELoginState::AccountLoggedIn);
    EXPECT_EQ(fresh->accountName, "someone");
    EXPECT_EQ(player->loginState.load(), ELoginState::Gone);
    EXPECT_EQ(Network::GetPlayerCount(), 1u);

    // Logged in, a message above the 64 KiB of a stranger is read in pieces and queued once,
    // with its type's priority (an unknown type runs at priority 2).
    const uint64_t queuedBefore = JobManager::GetQueuedCount(EQueuePriority::Low);
    ASSERT_TRUE(client.SendPacket(131, std::vector<uint8_t>(100000, 0x33)));
    EXPECT_TRUE(Eventually([&] { return JobManager::GetQueuedCount(EQueuePriority::Low) == queuedBefore + 1; }));
    EXPECT_FALSE(client.WaitForClose(500));
    JobManager::Stop(); // drops the queued packet
}

// One pass of an I/O thread reads at most one 32768-byte piece of a message per connection, so
// that a large message cannot hold up the other connections of its thread.
TEST(NetworkIOThreadPass, LargePayloadIsReadOnePiecePerPass) {
    Network::TlsServerContext tls;
    std::string error;
    ASSERT_TRUE(tls.Create(error, false)) << error;
    platform::OpenOptions_t options;
    options.forceIPv4 = true;
    options.loopbackOnly = true;
    platform::Socket_t listener;
    ASSERT_TRUE(platform::OpenTcpListener(options, listener));
    platform::SocketAddress_t address;
    ASSERT_EQ(platform::GetLocalAddress(listener, address), platform::ESocketError::None);

    tools::TestClient client;
    bool connected = false;
    std::thread connector([&] { connected = client.Connect(address.Port()); });
    platform::Socket_t socket;
    platform::PollEntry_t entry(listener, platform::POLL_READ);
    platform::Poll({&entry, 1}, kWaitMs);
    const bool accepted = platform::Accept(listener, socket) == platform::ESocketError::None;
    SSL* ssl = accepted ? tls.NewConnection(socket) : nullptr;
    const bool handshaken = ssl && DriveTlsHandshake(ssl, socket, true);
    connector.join();
    if (!handshaken)
        SSL_free(ssl);
    ASSERT_TRUE(connected && handshaken);

    SharedPointer<NetworkIOThreadSet> set(new NetworkIOThreadSet);
    set->self = set;
    SharedPointer<Player_t> player = Network::AddConnection(*set, std::move(socket), ssl, false);
    player->loginState = ELoginState::AccountLoggedIn; // logged in: above the 64 KiB of a stranger
    PlayerNetworkData_t& record = *player->GetNetworkData();

    const uint64_t queuedBefore = JobManager::GetQueuedCount(EQueuePriority::Low);
    std::thread sender([&] { client.SendPacket(131, std::vector<uint8_t>(100000, 0x33)); });
    uint64_t offset = 0, largestStep = 0;
    bool queued = false;
    for (int pass = 0; pass < 100000 && !queued && record.connectionState == EConnectionState::Open; ++pass) {
        const bool activity = Network::PollSet(*set);
        queued = JobManager::GetQueuedCount(EQueuePriority::Low) == queuedBefore + 1;
        const uint64_t now = queued ? 100000 : record.payloadOffset;
        largestStep = std::max(largestStep, now - offset);
        offset = now;
        if (!activity)
            Network::WaitForReadiness(*set, 10);
    }
    sender.join();
    EXPECT_TRUE(queued);
    EXPECT_LE(largestStep, Network::kMaxReadPiece);
    EXPECT_EQ(record.connectionState.load(), EConnectionState::Open);

    client.Close();
    EXPECT_TRUE(Eventually([&] {
        Network::WaitForReadiness(*set, 10);
        Network::PollSet(*set);
        return set->connectionCount.load() == 0;
    }));
    EXPECT_EQ(Network::GetPlayerCount(), 0u);
    JobManager::Stop(); // drops the queued packet
}

} // namespace
