// Server links over TLS against a fake peer on loopback: requests and their replies, the
// certificate and host-name checks, time limits, and the end of a link.
#include "net/connections/SSLConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net/packets/LoginPackets.h"
#include "platform/ProcessControl.h"
#include "net/packets/ServerLinkPackets.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeLinkServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPki.h"

namespace {

std::vector<platform::SocketAddress_t> Loopback(uint16_t port) {
    return {platform::SocketAddress_t::Loopback(platform::EAddressFamily::IPv4, port)};
}

SharedPointer<NetworkPacket> ErrorCode(uint32_t code, int32_t packetId = -1, int32_t replyId = -1,
                                       uint64_t playerId = NetworkHeader_t::kNoPlayerId) {
    auto* p = new NetworkPacketErrorCode(PacketIds_t{packetId, playerId}, {}, NetworkPacketErrorCode::kType, replyId);
    p->errorCode = code;
    return SharedPointer<NetworkPacket>(p);
}

SharedPointer<SSLConnection> Open(const std::string& host, uint16_t port, const std::string& caFile,
                                  uint32_t handshakeMs = kLinkHandshakeTimeoutMs) {
    SharedPointer<SSLConnection> link(new SSLConnection(host, Loopback(port), caFile, 5000, handshakeMs));
    link->self = SharedPointer<NetworkConnection>(link);
    return link;
}

class SSLConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki.Ok());
        ASSERT_TRUE(pki.MakeServer("login", "login.test", "DNS:login.test,DNS:*.pool.test,DNS:www*.word.test,IP:127.0.0.1"));
    }
    // A peer that answers an error-code request with the code + 1 as its reply, once without
    // and once with a player id (which must not reach the waiter).
    std::unique_ptr<FakeLinkServer> Echo() {
        return std::make_unique<FakeLinkServer>(pki.CertFile("login"), pki.KeyFile("login"),
                                                [this](FakeLinkServer::Session_t& s, const FakeLinkServer::Message_t& m) {
            lastPayloadSize = int(m.payload.size());
            if (m.header.type != NetworkPacketErrorCode::kType)
                return;
            const uint32_t code = m.As<NetworkPacketErrorCode>()->errorCode;
            s.Send(*ErrorCode(code + 100, 1, m.header.packetId, 77));
            s.Send(*ErrorCode(code + 1, 2, m.header.packetId));
        });
    }

    TempFolder folder;
    TestPki pki{folder};
    std::atomic<int> lastPayloadSize{-1}; // of the last message the peer got
};

TEST_F(SSLConnectionTest, RequestGetsItsReplyByPacketId) {
    auto peer = Echo();
    ASSERT_NE(peer->Port(), 0);
    auto link = Open("login.test", peer->Port(), pki.CaFile());
    ASSERT_EQ(link->GetState(), NetworkConnection::EState::Open);
    EXPECT_NE(link->GetPeerPublicKeyText().find("-----BEGIN PUBLIC KEY-----"), std::string::npos);

    SharedPointer<NetworkConnection::ReplyWaiter_t> waiter;
    link->SendPacket(ErrorCode(40, 5), &waiter);
    ASSERT_TRUE(waiter);
    ASSERT_TRUE(waiter->Wait(5000));
    SharedPointer<NetworkPacketErrorCode> reply(waiter->PopReply());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->errorCode, 41u); // the answer with a player id was not routed here
    EXPECT_EQ(reply->header.replyId, 5);
    EXPECT_FALSE(waiter->PopReply());
    EXPECT_FALSE(waiter->Wait(0)); // the event is reset once the queue is empty
    link->ForgetReply(5);

    // A packet passed on for someone else may carry any packet id: our waiter stays.
    link->SendPacket(ErrorCode(50, 6), &waiter);
    link->ForwardPacket(ErrorCode(60, 6));
    ASSERT_TRUE(waiter->Wait(5000));
    EXPECT_EQ(SharedPointer<NetworkPacketErrorCode>(waiter->PopReply())->errorCode, 51u);
    link->ForgetReply(6);

    SharedPointer<NetworkPacketErrorCode> second(link->Request(ErrorCode(7, link->NextPacketId()), 5000));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->errorCode, 8u);
}

TEST_F(SSLConnectionTest, LargeItemsArriveWhole) {
    auto peer = Echo();
    auto link = Open("login.test", peer->Port(), pki.CaFile());
    ASSERT_EQ(link->GetState(), NetworkConnection::EState::Open);
    auto* big = new NetworkPacketRelay(PacketIds_t{}, {}, NetworkPacketRelay::kTypeClientMessage);
    big->carried.assign(100000, 0x5A);
    link->SendPacket(SharedPointer<NetworkPacket>(big));
    ASSERT_TRUE(Eventually([&] { return lastPayloadSize.load() >= 0; }));
    EXPECT_EQ(lastPayloadSize.load(), 100000);
}

TEST_F(SSLConnectionTest, HostNameChecks) {
    auto peer = Echo();
    struct Case { const char* host; bool ok; };
    for (const Case& c : std::initializer_list<Case>{
             {"login.test", true},
             {"127.0.0.1", true},          // the IP entry
             {"a.pool.test", true},        // a whole-label wildcard
             {"pool.test", false},         // the wildcard needs its label
             {"b.a.pool.test", false},     // and stands for one label only
             {"www.word.test", false},     // no partial-label wildcards
             {"other.test", false}}) {
        auto link = Open(c.host, peer->Port(), pki.CaFile());
        EXPECT_EQ(link->GetState() == NetworkConnection::EState::Open, c.ok) << c.host;
    }
}

TEST_F(SSLConnectionTest, CertificateFailuresLookLikeAnUnreachablePeer) {
    auto peer = Echo();
    TempFolder otherFolder;
    TestPki other(otherFolder, "other");
    ASSERT_TRUE(other.Ok());
    auto wrongCa = Open("login.test", peer->Port(), other.CaFile());
    EXPECT_EQ(wrongCa->GetState(), NetworkConnection::EState::ConnectFailed);
    auto noCa = Open("login.test", peer->Port(), folder.Path("missing.crt"));
    EXPECT_EQ(noCa->GetState(), NetworkConnection::EState::ConnectFailed);

    // Without a host name nothing is checked, but the peer's key is still kept.
    auto unchecked = Open("", peer->Port(), folder.Path("missing.crt"));
    EXPECT_EQ(unchecked->GetState(), NetworkConnection::EState::Open);
    EXPECT_FALSE(unchecked->GetPeerPublicKeyText().empty());

    const uint16_t closedPort = platform::FindFreeLocalPort();
    auto nobody = Open("login.test", closedPort, pki.CaFile());
    EXPECT_EQ(nobody->GetState(), NetworkConnection::EState::ConnectFailed);
}

TEST_F(SSLConnectionTest, SilentPeerFailsTheHandshakeWithinItsLimit) {
    platform::OpenOptions_t options;
    options.loopbackOnly = true;
    options.forceIPv4 = true;
    platform::Socket_t listener;
    ASSERT_TRUE(platform::OpenTcpListener(options, listener));
    platform::SocketAddress_t local;
    ASSERT_EQ(platform::GetLocalAddress(listener, local), platform::ESocketError::None);
    // The kernel completes the TCP connect; nobody ever answers the TLS hello.
    const auto start = std::chrono::steady_clock::now();
    auto link = Open("login.test", local.Port(), pki.CaFile(), 300);
    EXPECT_EQ(link->GetState(), NetworkConnection::EState::ConnectFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(SSLConnectionTest, PeerCloseCallsTheDisconnectCallbackOnce) {
    FakeLinkServer peer(pki.CertFile("login"), pki.KeyFile("login"),
                        [](FakeLinkServer::Session_t& s, const FakeLinkServer::Message_t&) { s.Close(); });
    auto link = Open("login.test", peer.Port(), pki.CaFile());
    ASSERT_EQ(link->GetState(), NetworkConnection::EState::Open);
    std::atomic<int> calls{0};
    link->SetDisconnectCallback([&](NetworkConnection&) { ++calls; });
    link->SendPacket(ErrorCode(1));
    ASSERT_TRUE(Eventually([&] { return calls.load() > 0; }));
    EXPECT_NE(link->GetState(), NetworkConnection::EState::Open);
    link->Close();
    EXPECT_EQ(calls.load(), 1);
}

// A link whose threads never start keeps what is queued: the queues can be looked at.
class UnstartedLink final : public NetworkConnection {
public:
    UnstartedLink() : NetworkConnection(platform::Socket_t()) {}
};

TEST(NetworkConnection, DropQueuedItemsTakesOnlyThatPlayersItemsOfTheGivenTypes) {
    UnstartedLink link;
    auto relay = [](uint64_t session) {
        return SharedPointer<NetworkPacket>(new NetworkPacketRelay(PacketIds_t{1, session}, {}, NetworkPacketRelay::kTypeClientMessage));
    };
    link.SendPacket(relay(5));
    link.SendPacket(relay(6));
    link.SendPacket(relay(5));
    link.SendPacket(ErrorCode(29, 2, -1, 5)); // another type for the same session stays
    const int32_t types[] = {NetworkPacketRelay::kTypeClientMessage};
    EXPECT_EQ(link.DropQueuedItems(5, types), 2u);
    EXPECT_EQ(link.DropQueuedItems(5, types), 0u);
    EXPECT_EQ(link.DropQueuedItems(6, types), 1u);
    const int32_t errors[] = {NetworkPacketErrorCode::kType};
    EXPECT_EQ(link.DropQueuedItems(5, errors), 1u);
    EXPECT_TRUE(link.IsIdle());
}

} // namespace

// A link whose received packet drops the last reference to the link from its own job, as a
// relay message does when the relay link is being replaced: the reader thread then ends the
// link and must touch nothing of it afterwards (ASan reports a use after free otherwise).
class LinkDroppedByItsPacket final : public SSLConnection {
public:
    using SSLConnection::SSLConnection;
    SharedPointer<NetworkConnection>* owner = nullptr;
    std::atomic<bool> jobRan{false};

private:
    class Releasing final : public NetworkSinglePacket {
    public:
        Releasing(const NetworkHeader_t& header, LinkDroppedByItsPacket& link)
            : NetworkSinglePacket(SharedPointer<NetworkPeer>(), header), link_(link) {}
        void DoJob() override {
            link_.jobRan = true;
            link_.owner->Reset();
        }
        void DoNetworkJob() override {}
        uint64_t GetPayloadSize() override { return 0; }
        Network::Buffer_t SerializeFields(Network::Buffer_t b) override { return b; }
        Network::CBuffer_t Deserialize(Network::CBuffer_t b) override { return b; }

    private:
        LinkDroppedByItsPacket& link_;
    };
    SharedPointer<NetworkPacket> CreatePacket(const NetworkHeader_t& header) override {
        return SharedPointer<NetworkPacket>(new Releasing(header, *this));
    }
};

TEST_F(SSLConnectionTest, PacketJobThatDropsTheLastReferenceEndsTheLinkSafely) {
    auto peer = Echo();
    SharedPointer<NetworkConnection> owner;
    {
        SharedPointer<LinkDroppedByItsPacket> link(
            new LinkDroppedByItsPacket("login.test", Loopback(peer->Port()), pki.CaFile(), 5000, kLinkHandshakeTimeoutMs));
        ASSERT_EQ(link->GetState(), NetworkConnection::EState::Open);
        link->self = SharedPointer<NetworkConnection>(link);
        link->owner = &owner;
        owner = SharedPointer<NetworkConnection>(link);
        link->SendPacket(ErrorCode(1));
    }
    ASSERT_TRUE(Eventually([&] { return !owner; }));
    // The reader ended the link on its own thread; give it time to run on if it were to.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}
