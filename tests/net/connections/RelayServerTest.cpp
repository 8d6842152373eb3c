// Relay servers against loopback stand-ins: the relay list on an HTTPS host, UDP probe answers,
// the grant of a port and key over TLS, and a relayed session carrying packets both ways.
#include "net/connections/RelayServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/Settings.h"
#include "net/NetworkPeer.h"
#include "net/connections/NetworkIOThreads.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/PacketFactory.h"
#include "net/packets/ServerLinkPackets.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeLinkServer.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPki.h"
#include "world/players/PlayerServices.h"

namespace {

TEST(SplitRelayAddress, Cases) {
    struct Case { const char* text; const char* host; const char* port; };
    for (const Case& c : std::initializer_list<Case>{{"relay.example:9000", "relay.example", "9000"},
                                                     {"  relay.example \n", "relay.example", "12345"},
                                                     {"[2001:db8::1]:9001", "[2001:db8::1]", "9001"},
                                                     {"2001:db8::1", "2001:db8::1", "12345"}}) {
        auto [host, port] = SplitRelayAddress(c.text);
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

// A relay on loopback: UDP probe answers and a TLS link that grants port 9000 and a key, and
// records the relayed messages it gets.
class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki.Ok());
        ASSERT_TRUE(pki.MakeServer("relay", "localhost", "DNS:localhost"));
        RegisterPlayerPeers();
        RegisterRelayHandling();
        relay = std::make_unique<FakeLinkServer>(pki.CertFile("relay"), pki.KeyFile("relay"),
                                                 [this](FakeLinkServer::Session_t& s, const FakeLinkServer::Message_t& m) {
            Answer(s, m);
        });
        ASSERT_NE(relay->Port(), 0);
        platform::OpenOptions_t udp;
        udp.port = relay->Port();
        udp.loopbackOnly = true;
        udp.forceIPv4 = true;
        ASSERT_TRUE(platform::OpenUdpSocket(udp, probeAnswerer));
        answerer = std::thread([this] { AnswerProbes(); });

        web = std::make_unique<HttpsTestServer>(pki.CertFile("relay"), pki.KeyFile("relay"));
        web->Server().Get("/relay-servers.xml", [this](const httplib::Request&, httplib::Response& res) {
            ++listRequests;
            if (listMissing)
                res.status = 404;
            else
                res.set_content("<relays><other>x</other><relay> localhost:" + std::to_string(relay->Port()) +
                                    " </relay></relays>",
                                "application/xml");
        });
        ASSERT_TRUE(web->Start());

        FirstPassOptions options;
        options.worldFolder = folder.Dir().string() + "/";
        ServerConfig config;
        config.onlineMode = 1;
        ServerSettings::Store(options, config);
        RelaySettings_t settings;
        settings.listUrl = "https://localhost/relay-servers.xml";
        settings.https.port = web->Port();
        settings.https.caFile = pki.CaFile();
        settings.caFile = pki.CaFile();
        settings.replyTimeoutMs = 5000;
        SetRelaySettings(settings);
    }
    void TearDown() override {
        stopAnswering = true;
        answerer.join();
        SetRelaySettings({});
        ServerSettings::Store(FirstPassOptions{}, ServerConfig{});
    }

    void AnswerProbes() {
        uint8_t buffer[16];
        while (!stopAnswering) {
            size_t n = 0, sent = 0;
            platform::SocketAddress_t from;
            if (platform::ReceiveFrom(probeAnswerer, buffer, n, from) == platform::ESocketError::None && n == 1)
                platform::SendTo(probeAnswerer, {buffer, 1}, from, sent);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void Answer(FakeLinkServer::Session_t& s, const FakeLinkServer::Message_t& m) {
        std::lock_guard<std::mutex> guard(lock);
        session = &s;
        if (m.header.type == NetworkPacketErrorCode::kType && m.As<NetworkPacketErrorCode>()->errorCode == 40) {
            requesterId = m.header.playerId;
            NetworkPacketRelayServerInfo grant(PacketIds_t{1}, {}, NetworkPacketRelayServerInfo::kType, m.header.packetId);
            grant.port = 9000;
            const std::string pem = folder.Get("relay.key");
            grant.rest.assign(pem.begin(), pem.end());
            s.Send(grant);
        } else if (m.header.type == NetworkPacketRelay::kTypeClientMessage) {
            relayed.push_back({m.header.playerId, m.As<NetworkPacketRelay>()->carried});
        }
    }
    void Age(const std::string& name, int64_t seconds) {
        std::filesystem::last_write_time(folder.Path(name),
                                         std::filesystem::file_time_type::clock::now() - std::chrono::seconds(seconds));
    }

    TempFolder folder;
    TestPki pki{folder};
    std::unique_ptr<FakeLinkServer> relay;
    std::unique_ptr<HttpsTestServer> web;
    platform::Socket_t probeAnswerer;
    std::thread answerer;
    std::atomic<bool> stopAnswering{false};
    std::atomic<int> listRequests{0};
    std::atomic<bool> listMissing{false};
    std::mutex lock;
    FakeLinkServer::Session_t* session = nullptr;
    uint64_t requesterId = 0;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> relayed;
};

TEST_F(RelayTest, GrantAndARelayedSessionBothWays) {
    SharedPointer<RelayServerConnection> link = GetRelayServerConnection();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->GetPublicAddress(), "localhost");
    EXPECT_EQ(link->GetPublicPort(), 9000);
    EXPECT_NE(link->GetIssuedKey(), nullptr);
    EXPECT_NE(requesterId, NetworkHeader_t::kNoPlayerId);

    // The relay carries a client's type-101 message for session 5: a player object is made.
    const uint64_t before = Network::GetPlayerCount();
    {
        NetworkPacketObjectID inner(PacketIds_t{}, {}, 101);
        inner.objectId = 3;
        const WireBytes_t& bytes = inner.GetSerializedBuffer(true, false);
        NetworkPacketRelay wrapped(PacketIds_t{2, 5}, {}, NetworkPacketRelay::kTypeClientMessage);
        wrapped.carried.assign(bytes.data.get(), bytes.data.get() + bytes.size);
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_NE(session, nullptr);
        session->Send(wrapped);
    }
    ASSERT_TRUE(Eventually([&] { return bool(link->FindPlayer(5)); }));
    EXPECT_EQ(Network::GetPlayerCount(), before + 1);

    // What the server sends that player goes to the relay wrapped in type 117 for session 5.
    SendErrorCode(link->FindPlayer(5), 7, 2);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !relayed.empty();
    }));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(relayed[0].first, 5u);
    const auto& carried = relayed[0].second;
    ASSERT_GE(carried.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(carried.end() - 4, carried.end()), (std::vector<uint8_t>{0, 0, 0, 7}));

    EXPECT_TRUE(link->RemoveRelayedPlayer(5));
    EXPECT_EQ(Network::GetPlayerCount(), before);
}

TEST_F(RelayTest, ListIsFetchedAgainAfterAnHour) {
    ASSERT_TRUE(GetRelayServerConnection());
    EXPECT_EQ(listRequests, 1);
    Age("relay-servers.xml", 59 * 60);
    ASSERT_TRUE(GetRelayServerConnection());
    EXPECT_EQ(listRequests, 1);
    Age("relay-servers.xml", 61 * 60);
    listMissing = true;
    EXPECT_FALSE(GetRelayServerConnection()); // the old file is not used when the fetch fails
    EXPECT_EQ(listRequests, 2);
}

TEST_F(RelayTest, NothingOfflineOrWithoutList) {
    ServerSettings::Store(FirstPassOptions{}, ServerConfig{});
    EXPECT_FALSE(GetRelayServerConnection());
    EXPECT_EQ(listRequests, 0);
}

} // namespace
