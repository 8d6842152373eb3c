// The network layer in this process: real listeners, accept step, handshake and I/O threads,
// with the test client on loopback, and a look at the server side of the connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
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
#include "tools/FreeGamePort.h"
#include "tests/support/TlsHandshake.h"
#include "tools/TestClient.h"
#include "net/packets/SocialPackets.h"
#include "world/players/Player.h"

namespace {

constexpr int kWaitMs = 30000;

// The clock of connection time-outs, moved forward by the tests that need a long silence.
std::atomic<int64_t> g_clockOffset{0};
TIME ShiftedClock() { return TIME::Now() + TIME(g_clockOffset.load()); }
void AdvanceClock(int64_t ticks) { g_clockOffset += ticks; }

class ShiftedClockScope {
public:
    ShiftedClockScope() {
        g_clockOffset = 0;
        Network::SetClockForTesting(&ShiftedClock);
    }
    ~ShiftedClockScope() { Network::SetClockForTesting(nullptr); }
};

std::vector<uint8_t> ErrorCodeMessage(uint32_t code) {
    return {0x80, 13, 4, uint8_t(code >> 24), uint8_t(code >> 16), uint8_t(code >> 8), uint8_t(code)};
}

class NetworkInProcess : public ::testing::Test {
protected:
    uint16_t port = FindFreeGamePort();
    std::atomic<bool> stop{false};
    std::thread mainLoop;
    ShiftedClockScope clock;

    virtual void Configure(ServerConfig& config) { config.maxPlayers = 10; }

    void SetUp() override {
        ASSERT_NE(port, 0);
        ServerConfig config;
        config.port = port;
        Configure(config);
        ServerSettings::Store(FirstPassOptions{}, config);
        ASSERT_TRUE(NetworkInit(false, 0, false));
        ASSERT_TRUE(StartNetworkIOThreads());
        mainLoop = std::thread([this] {
            while (!stop) {
                while (AcceptConnections()) {
                }
                WaitForConnections(10);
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

    static uint64_t ConnectionsInSets() {
        uint64_t n = 0;
        for (const auto& set : Network::IOThreadSets())
            n += set->connectionCount.load();
        return n;
    }
};

// Waits for the first message of `type` and returns its payload (empty on a time-out).
std::vector<uint8_t> ReceivePayloadOf(tools::TestClient& client, int32_t type) {
    tools::ReceivedPacket_t packet;
    if (client.ReceiveType(type, packet, kWaitMs) != tools::EReceive::Packet)
        return {};
    return packet.payload;
}

const std::vector<uint8_t> kPosition1{0, 0, 0, 0, 0, 0, 0, 1};
const std::vector<uint8_t> kPosition2{0, 0, 0, 0, 0, 0, 0, 2};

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
    player->account.accountName = "someone";
    player->leaveSaved = true; // the save of the logout is committed
    player->loginState = ELoginState::LeavingWorld;

    tools::ReceivedPacket_t packet;
    ASSERT_EQ(client.Receive(packet, kWaitMs), tools::EReceive::Packet);
    EXPECT_EQ(packet.type, 13);
    EXPECT_EQ(packet.payload, (std::vector<uint8_t>{0, 0, 0x01, 0xF4})) << "error code 500";
    SharedPointer<Player_t> fresh = ServerSide();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh.get(), player.get());
    EXPECT_EQ(fresh->loginState.load(), ELoginState::AccountLoggedIn);
    EXPECT_EQ(fresh->account.accountName, "someone");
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

class WaitingList : public NetworkInProcess {
protected:
    void Configure(ServerConfig& config) override { config.maxPlayers = 1; }
};

// Waiting is not silence: a client admitted after waiting longer than the idle limit starts its
// idle time at the admission.
TEST_F(WaitingList, ClientAdmittedAfterTheIdleLimitStays) {
    tools::TestClient first, second;
    ASSERT_TRUE(first.Connect(port));
    ASSERT_TRUE(ServerSide());
    ASSERT_TRUE(second.Connect(port));
    EXPECT_EQ(ReceivePayloadOf(second, 41), kPosition1);

    AdvanceClock(Network::kIdleConnectionTicks + TIME::FromMilliseconds(1000).ticks);
    EXPECT_TRUE(first.WaitForClose(kWaitMs)) << "the silent player is closed";
    EXPECT_TRUE(Eventually([] { return ConnectionsInSets() == 1 && Network::GetPlayerCount() == 1; }))
        << "the waiting client is admitted";
    // Two sweeps of the I/O thread see the admitted connection.
    EXPECT_FALSE(second.WaitForClose(2500));
    EXPECT_EQ(Network::GetPlayerCount(), 1u);
}

class CappedUncounted : public NetworkInProcess {
protected:
    void Configure(ServerConfig& config) override {
        config.maxPlayers = 0;
        config.maxWaitingConnections = 2;
        config.maxSecondPortPendingLogins = 1;
    }
};

// Connections that MaxPlayers does not count are capped too: beyond the cap they are closed.
// A stranger on the second port is also closed after the short pre-login idle limit.
TEST_F(CappedUncounted, BeyondTheCapsConnectionsAreClosed) {
    tools::TestClient waiting1, waiting2, waiting3;
    ASSERT_TRUE(waiting1.Connect(port));
    EXPECT_EQ(ReceivePayloadOf(waiting1, 41), kPosition1);
    ASSERT_TRUE(waiting2.Connect(port));
    EXPECT_EQ(ReceivePayloadOf(waiting2, 41), kPosition2);
    ASSERT_TRUE(waiting3.Connect(port));
    EXPECT_TRUE(waiting3.WaitForClose(kWaitMs)) << "the wait list is full";

    tools::TestClient admin1, admin2;
    ASSERT_TRUE(admin1.Connect(uint16_t(port + 1)));
    EXPECT_TRUE(Eventually([] { return Network::GetStrangerCount() == 1; }));
    ASSERT_TRUE(admin2.Connect(uint16_t(port + 1)));
    EXPECT_TRUE(admin2.WaitForClose(kWaitMs)) << "one second-port connection may wait for its login";

    AdvanceClock(Network::kPreLoginIdleTicks);
    EXPECT_TRUE(admin1.WaitForClose(kWaitMs)) << "the pre-login idle limit of the second port";
    EXPECT_EQ(Network::GetStrangerCount(), 0u);
    EXPECT_FALSE(waiting1.WaitForClose(500)) << "waiting clients keep their place";
}

class PreLoginPlaces : public NetworkInProcess {
protected:
    void Configure(ServerConfig& config) override {
        config.maxPlayers = 3;
        config.maxPreLoginConnectionsPerAddress = 2;
        config.loginTimeoutSeconds = 60;
    }

    // The server side of the connection from `address` in the sets, once one serves it.
    static SharedPointer<Player_t> ServedFrom(const std::string& address) {
        SharedPointer<Player_t> found;
        Eventually([&] {
            for (const auto& set : Network::IOThreadSets()) {
                LOCK guard(set->lock);
                for (const SharedPointer<NetworkPeer>& peer : set->connections)
                    if (peer->GetNetworkData()->peerAddress == address)
                        found = SharedPointer<Player_t>(peer);
            }
            return bool(found);
        });
        return found;
    }
};

// Sockets that never log in hold a player place only for the login time limit, and one address
// holds at most its pre-login cap of places: beyond it its connections wait, while a client of
// another address takes a free place and keeps it once logged in.
TEST_F(PreLoginPlaces, IdleSocketsHoldPlacesOnlyUpToTheirAddressCapAndTheLoginLimit) {
    // The stalling client: a header that declares 60,000 bytes, and nothing after it.
    const std::vector<uint8_t> stall = tools::EncodeHeader(0, 60000);
    tools::TestClient idle1, idle2, idle3, other;
    for (tools::TestClient* idle : {&idle1, &idle2}) {
        ASSERT_TRUE(idle->Connect(port));
        ASSERT_TRUE(idle->SendRaw(stall));
    }
    EXPECT_TRUE(Eventually([] { return Network::GetPlayerCount() == 2; }));
    ASSERT_TRUE(idle3.Connect(port));
    EXPECT_EQ(ReceivePayloadOf(idle3, 41), kPosition1) << "its address holds its two places: it waits";
    EXPECT_EQ(Network::GetPreLoginPlaceCount("127.0.0.1"), 2u);

    ASSERT_TRUE(other.Connect("127.0.0.1", port, kWaitMs, "127.0.0.2"));
    SharedPointer<Player_t> player = ServedFrom("127.0.0.2");
    ASSERT_TRUE(player) << "another address takes the free place";
    EXPECT_EQ(Network::GetPlayerCount(), 3u);
    player->loginState = ELoginState::AccountLoggedIn;
    SendErrorCode(SharedPointer<NetworkPeer>(player), 2, 2); // wakes its I/O thread
    EXPECT_TRUE(Eventually([] { return Network::GetPreLoginPlaceCount("127.0.0.2") == 0; }))
        << "a login gives the pre-login place back and keeps the player place";

    AdvanceClock(TIME::FromMilliseconds(61000).ticks);
    EXPECT_TRUE(idle1.WaitForClose(kWaitMs)) << "no login within the limit";
    EXPECT_TRUE(idle2.WaitForClose(kWaitMs));
    EXPECT_TRUE(Eventually([] { return Network::GetPlayerCount() == 2 && ConnectionsInSets() == 2; }))
        << "the waiting one is admitted to a place given back";
    EXPECT_FALSE(other.WaitForClose(500)) << "the logged-in player stays";

    AdvanceClock(TIME::FromMilliseconds(61000).ticks);
    EXPECT_TRUE(idle3.WaitForClose(kWaitMs)) << "its limit counts from its admission";
    EXPECT_TRUE(Eventually([] { return Network::GetPlayerCount() == 1; }));
    EXPECT_EQ(Network::GetPreLoginPlaceCount("127.0.0.1"), 0u);
}

TEST(PlayerCount, CheckAndAddIsOneStep) {
    Network::SetPlayerCount(0);
    std::atomic<uint64_t> admitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                if (Network::TryAddToPlayerCount(100))
                    ++admitted;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(admitted.load(), 100u);
    EXPECT_EQ(Network::GetPlayerCount(), 100u);
    Network::SetPlayerCount(0);
}

// A set that no thread serves: the tests run its passes, with TLS connections from test clients
// on loopback.
class ManualSet : public ::testing::Test {
protected:
    Network::TlsServerContext tls;
    platform::Socket_t listener;
    uint16_t listenerPort = 0;
    SharedPointer<NetworkIOThreadSet> set{new NetworkIOThreadSet};
    ShiftedClockScope clock;

    void SetUp() override {
        set->self = set;
        std::string error;
        ASSERT_TRUE(tls.Create(error)) << error;
        SSL_CTX_set_mode(tls.GetContext(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        platform::OpenOptions_t options;
        options.forceIPv4 = true;
        options.loopbackOnly = true;
        ASSERT_TRUE(platform::OpenTcpListener(options, listener));
        platform::SocketAddress_t address;
        ASSERT_EQ(platform::GetLocalAddress(listener, address), platform::ESocketError::None);
        listenerPort = address.Port();
    }
    void TearDown() override {
        std::set<SharedPointer<NetworkPeer>> connections;
        {
            LOCK guard(set->lock);
            connections = set->connections;
            for (const auto& peer : connections)
                Network::CloseConnection(set.get(), peer);
            set->connections.clear();
        }
        EXPECT_EQ(Network::GetPlayerCount(), 0u);
        JobManager::Stop(); // drops the packets the tests queued
    }

    // Connects `client` and adds the server side to the set; logged in unless `stranger`.
    SharedPointer<Player_t> Connect(tools::TestClient& client, bool stranger = false) {
        bool connected = false;
        std::thread connector([&] { connected = client.Connect(listenerPort); });
        platform::Socket_t socket;
        platform::PollEntry_t entry(listener, platform::POLL_READ);
        platform::Poll({&entry, 1}, kWaitMs);
        const bool accepted = platform::Accept(listener, socket) == platform::ESocketError::None;
        SSL* ssl = accepted ? tls.NewConnection(socket) : nullptr;
        const bool handshaken = ssl && DriveTlsHandshake(ssl, socket, true);
        connector.join();
        if (!handshaken)
            SSL_free(ssl);
        if (!connected || !handshaken)
            return {};
        SharedPointer<Player_t> player(Network::AddConnection(*set, std::move(socket), ssl, false));
        if (!stranger)
            player->loginState = ELoginState::AccountLoggedIn;
        return player;
    }

    // Runs passes as the I/O thread does until `done` or 3000 passes; the result of `done`.
    template <class F> bool RunUntil(F done) {
        for (int pass = 0; pass < 3000; ++pass) {
            if (done())
                return true;
            if (!Network::PollSet(*set))
                Network::WaitForReadiness(*set, 10);
        }
        return done();
    }

    bool InSet(const SharedPointer<Player_t>& player) {
        LOCK guard(set->lock);
        return set->connections.count(SharedPointer<NetworkPeer>(player)) != 0;
    }
};

// One pass of an I/O thread reads at most one 32768-byte piece of a message per connection, so
// that a large message cannot hold up the other connections of its thread; the room for the
// message grows with the bytes that came, not with the length its header declares.
TEST_F(ManualSet, LargePayloadIsReadInPiecesIntoRoomThatGrowsWithIt) {
    tools::TestClient client;
    SharedPointer<Player_t> player = Connect(client);
    ASSERT_TRUE(player);
    PlayerNetworkData_t& record = *player->GetNetworkData();

    // A header that declares 60000 bytes and ten of them: room for about what came.
    std::vector<uint8_t> start = tools::EncodeHeader(131, 60000);
    start.insert(start.end(), 10, 0x33);
    ASSERT_TRUE(client.SendRaw(start));
    ASSERT_TRUE(RunUntil([&] { return record.payloadOffset == 10; }));
    ASSERT_TRUE(record.packetBeingReceived);
    EXPECT_LT(record.packetBeingReceived->GetReceivedBytesMade(), 8192u);
    ASSERT_TRUE(client.SendRaw(std::vector<uint8_t>(60000 - 10, 0x33)));
    const uint64_t queuedBefore = JobManager::GetQueuedCount(EQueuePriority::Low);
    EXPECT_TRUE(RunUntil([&] { return JobManager::GetQueuedCount(EQueuePriority::Low) == queuedBefore + 1; }));

    std::thread sender([&] { client.SendPacket(131, std::vector<uint8_t>(100000, 0x33)); });
    uint64_t offset = 0, largestStep = 0;
    bool queued = false;
    for (int pass = 0; pass < 100000 && !queued && record.connectionState == EConnectionState::Open; ++pass) {
        const bool activity = Network::PollSet(*set);
        queued = JobManager::GetQueuedCount(EQueuePriority::Low) == queuedBefore + 2;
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
    EXPECT_TRUE(RunUntil([&] { return set->connectionCount.load() == 0; })) << "a peer's close is seen";
    EXPECT_EQ(Network::GetPlayerCount(), 0u);
}

// A connection that streams small messages gets a bounded share of each pass: the other
// connection of the set is served in the same pass, and nothing of the stream is lost.
TEST_F(ManualSet, StreamingConnectionDoesNotHoldUpItsSet) {
    tools::TestClient flooder, other;
    SharedPointer<Player_t> flooding = Connect(flooder);
    SharedPointer<Player_t> quiet = Connect(other);
    ASSERT_TRUE(flooding && quiet);
    constexpr uint64_t kStream = 4000;
    std::vector<uint8_t> stream;
    for (uint64_t i = 0; i < kStream; ++i) {
        const std::vector<uint8_t> message = tools::EncodeHeader(131, 8);
        stream.insert(stream.end(), message.begin(), message.end());
        stream.insert(stream.end(), 8, uint8_t(i));
    }
    ASSERT_TRUE(flooder.SendRaw(stream)); // fits the loopback socket buffers
    ASSERT_TRUE(other.SendPacket(131, std::vector<uint8_t>(8, 0x77)));
    // Both have arrived in the kernel before the pass.
    for (int i = 0; i < 300 && !(quiet->GetNetworkData()->readyEvents && flooding->GetNetworkData()->readyEvents); ++i)
        Network::WaitForReadiness(*set, 100);
    Network::PollSet(*set);

    EXPECT_EQ(quiet->GetNetworkData()->messagesReceived, 1u);
    EXPECT_LE(flooding->GetNetworkData()->messagesReceived, Network::kMaxMessagesPerPass + 1);
    EXPECT_TRUE(RunUntil([&] { return flooding->GetNetworkData()->messagesReceived == kStream; }));
    EXPECT_EQ(flooding->GetNetworkData()->connectionState.load(), EConnectionState::Open);
}

// Before a login a connection may send a few messages of a bounded size in all.
TEST_F(ManualSet, StrangerBeyondItsBudgetIsClosed) {
    struct Case {
        uint64_t messages;
        size_t payload;
        bool closed;
    };
    for (const Case& c : std::initializer_list<Case>{
             {Network::kMaxMessagesBeforeLogin, 10, false},
             {Network::kMaxMessagesBeforeLogin + 1, 10, true},
             {5, 60000, true}, // 300 000 bytes
         }) {
        tools::TestClient client;
        SharedPointer<Player_t> player = Connect(client, true);
        ASSERT_TRUE(player);
        std::thread sender([&] {
            for (uint64_t i = 0; i < c.messages; ++i)
                client.SendPacket(0, std::vector<uint8_t>(c.payload, 0x11));
        });
        // The pass that completes the last message also judges the connection.
        const PlayerNetworkData_t& record = *player->GetNetworkData();
        RunUntil([&] {
            return !InSet(player) || (record.messagesReceived == c.messages && !record.packetBeingReceived);
        });
        const bool closed = !InSet(player);
        sender.join();
        EXPECT_EQ(closed, c.closed) << c.messages << " messages of " << c.payload << " bytes";
        if (InSet(player)) {
            LOCK guard(set->lock);
            set->connections.erase(SharedPointer<NetworkPeer>(player));
            Network::CloseConnection(set.get(), player);
        }
    }
}

// A job that still runs for a player after its connection closed (at a shutdown, a game job
// queued before) sends nothing: a packet kept in the closed connection's queue would hold the
// player, and the player its queues, for good.
TEST_F(ManualSet, AClosedConnectionQueuesNothingMore) {
    tools::TestClient client;
    SharedPointer<Player_t> player = Connect(client);
    ASSERT_TRUE(player);
    {
        LOCK guard(set->lock);
        set->connections.erase(SharedPointer<NetworkPeer>(player));
        Network::CloseConnection(set.get(), player);
    }
    SendErrorCode(SharedPointer<NetworkPeer>(player), 7, 2);
    const PlayerNetworkData_t& record = *player->GetNetworkData();
    for (const auto& queue : record.sendQueues)
        EXPECT_TRUE(queue.empty());
    EXPECT_EQ(record.queuedSendBytes, 0u);
}

// Players another server handed over through a link connection end with it, and stop counting.
TEST_F(ManualSet, ClosingALinkEndsThePlayersItCarries) {
    tools::TestClient client;
    SharedPointer<Player_t> link = Connect(client, true);
    ASSERT_TRUE(link);
    const uint64_t links = Network::linkConnectionCount.load();
    {
        // What the hand-over handler does to a connection it confirms.
        LOCK guard(link->GetMutex());
        link->SetLinkConnection(true);
        link->loginState = ELoginState::LinkConnection;
        Network::linkConnectionCount.fetch_add(1);
        Network::AddToPlayerCount(-1);
    }
    SharedPointer<Player_t> carried(new Player_t(link->connection, 1234, Player_t::kNone, link));
    Network::AddToPlayerCount(1);
    {
        LOCK guard(link->connection->lock);
        link->connection->linkPlayers[1234] = SharedPointer<NetworkPeer>(carried);
    }
    // The carried players are disconnected by a worker: the I/O thread takes no player's lock.
    ASSERT_TRUE(JobManager::Start(1));
    {
        LOCK guard(set->lock);
        set->connections.erase(SharedPointer<NetworkPeer>(link));
        Network::CloseConnection(set.get(), link);
    }
    EXPECT_TRUE(Eventually([&] { return carried->loginState.load() == ELoginState::Gone; }));
    EXPECT_EQ(Network::GetPlayerCount(), 0u);
    EXPECT_EQ(Network::linkConnectionCount.load(), links);
    LOCK guard(link->connection->lock);
    EXPECT_TRUE(link->connection->linkPlayers.empty()); // nor do they hold the record any more
}

// A pass of an I/O thread waits for no player's lock, which game code holds for long and under
// which it waits for other locks of the world: while another thread holds it, the player's
// message is still queued, and its closed connection still leaves the set.
TEST_F(ManualSet, APassGoesOnWhileThePlayersLockIsHeld) {
    tools::TestClient client;
    SharedPointer<Player_t> player = Connect(client);
    ASSERT_TRUE(player);
    std::atomic<bool> holding{false}, release{false};
    std::thread holder([&] {
        LOCK guard(player->GetMutex());
        holding = true;
        Eventually([&] { return release.load(); });
        holding = false;
    });
    ASSERT_TRUE(Eventually([&] { return holding.load(); }));

    const uint64_t queuedBefore = JobManager::GetQueuedCount(EQueuePriority::Low);
    ASSERT_TRUE(client.SendPacket(131, std::vector<uint8_t>(8, 0x33)));
    const bool queued = RunUntil([&] { return JobManager::GetQueuedCount(EQueuePriority::Low) == queuedBefore + 1; });
    client.Close();
    const bool closed = RunUntil([&] { return !InSet(player); });
    const bool heldThroughout = holding.load();
    release = true;
    holder.join();
    EXPECT_TRUE(queued) << "the message is queued";
    EXPECT_TRUE(closed) << "the closed connection leaves the set";
    EXPECT_TRUE(heldThroughout) << "while the player's lock was held all along";
}

// A player who logged out is handed to a fresh player object, with code 500 to the client, only
// once the save of its logout is committed; and not while its lock is held elsewhere.
TEST_F(ManualSet, ALogoutIsAnsweredOnceItsSaveIsCommitted) {
    tools::TestClient client;
    SharedPointer<Player_t> player = Connect(client);
    ASSERT_TRUE(player);
    player->account.accountName = "leaver";
    player->loginState = ELoginState::LeavingWorld;
    for (int pass = 0; pass < 5; ++pass)
        Network::PollSet(*set);
    EXPECT_TRUE(InSet(player)) << "no hand-over before the save";
    tools::ReceivedPacket_t packet;
    EXPECT_EQ(client.Receive(packet, 0), tools::EReceive::Timeout) << "and no answer";

    std::atomic<bool> holding{false}, release{false};
    std::thread holder([&] {
        LOCK guard(player->GetMutex());
        holding = true;
        Eventually([&] { return release.load(); });
    });
    ASSERT_TRUE(Eventually([&] { return holding.load(); }));
    player->leaveSaved = true;
    set->Wake();
    for (int pass = 0; pass < 5; ++pass)
        Network::PollSet(*set);
    EXPECT_TRUE(InSet(player)) << "its lock is busy: the pass tries again later";
    release = true;
    holder.join();
    EXPECT_TRUE(RunUntil([&] { return !InSet(player); })) << "handed over";
    ASSERT_TRUE(RunUntil([&] { return client.Receive(packet, 10) == tools::EReceive::Packet; }));
    EXPECT_EQ(packet.payload, (std::vector<uint8_t>{0, 0, 0x01, 0xF4})) << "error code 500";
}

// A peer that reads nothing: its output waits without the thread spinning over it, and after the
// idle limit without taking a byte the connection is closed, even while the peer still sends.
TEST_F(ManualSet, PeerThatNeverReadsIsWaitedForThenClosed) {
    tools::TestClient client;
    SharedPointer<Player_t> player = Connect(client);
    ASSERT_TRUE(player);
    PlayerNetworkData_t& record = *player->GetNetworkData();
    for (int i = 0; i < 24; ++i) {
        auto packet = new NetworkPacketChatMessage(PacketIds_t{}, SharedPointer<NetworkPeer>(player),
                                                   NetworkPacketChatMessage::kType);
        packet->text.assign(1 << 20, 'x');
        NetworkPacket::Send(SharedPointer<NetworkPacket>(packet), SharedPointer<NetworkPeer>(player), 1);
    }
    ASSERT_TRUE(RunUntil([&] { return record.writeStalledSince.ticks != 0; })) << "the socket fills up";
    // What the kernel still moves between the two socket buffers may wake a pass or two; a
    // thread that spun over the blocked write would be busy in every one.
    int busyPasses = 0;
    for (int pass = 0; pass < 20; ++pass) {
        if (Network::PollSet(*set))
            ++busyPasses;
        Network::WaitForReadiness(*set, 10);
    }
    EXPECT_LT(busyPasses, 5) << "a blocked write is no work to come back for";
    EXPECT_TRUE(record.watchedEvents & platform::POLLER_WRITE);

    // The peer still sends: the message is read in the pass that finds the output stalled for
    // the idle limit.
    ASSERT_TRUE(client.SendPacket(131, std::vector<uint8_t>(4, 0x01)));
    for (int i = 0; i < 300 && !(record.readyEvents & platform::POLLER_READ); ++i)
        Network::WaitForReadiness(*set, 100);
    AdvanceClock(Network::kIdleConnectionTicks);
    EXPECT_TRUE(RunUntil([&] { return !InSet(player); }));
    EXPECT_GE((Network::ClockNow() - record.lastReceiveTime).ticks, 0);
    EXPECT_LT((Network::ClockNow() - record.lastReceiveTime).ticks, Network::kIdleConnectionTicks)
        << "closed for the output it did not take, not for silence";
}

} // namespace
