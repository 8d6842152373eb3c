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
#include "net/LanDiscovery.h"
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

// What the discovery answers say of this server: an account whose rank may administer.
struct FakeDiscoverySource final : Network::DiscoveryInfoSource {
    std::string GetServerName() const override { return "Server"; }
    uint32_t GetGamemode() const override { return 1; }
    uint32_t GetVersionCode() const override { return 1576979; }
    uint64_t GetMaxPlayers() const override { return 100; }
    uint64_t GetPlayerCount() const override { return 3; }
    std::array<uint8_t, 16> GetServerPoolId() const override { return {}; }
    bool IsPlayerKeyInWorld(const std::array<uint64_t, 8>&) const override { return false; }
    void GetPlayerInfo(std::string_view, uint64_t& characters, uint64_t& flags) const override {
        characters = 2;
        flags = 4; // rank 2
    }
};

// True when `message` (a complete inner message: header, payload, signature) carries a SHA-256
// signature of its payload that the public half of `key` verifies.
bool SignedBy(const std::vector<uint8_t>& message, EVP_PKEY* key) {
    NetworkHeader_t header;
    const size_t headerSize = NetworkHeader_t::GetSizeFromFlagByte(message.at(0));
    std::copy_n(message.begin(), headerSize, header.wire.begin());
    header.Deserialize();
    const uint64_t length = header.GetPayloadLength();
    if (!header.isSigned || message.size() != headerSize + length + header.signatureLength)
        return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(context, message.data() + headerSize + length, header.signatureLength,
                                     message.data() + headerSize, length) == 1;
    EVP_MD_CTX_free(context);
    return ok;
}

// A relay on loopback: UDP probe answers and a TLS link that grants port 9000 and a key, and
// records the relayed messages it gets.
class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki.Ok());
        ASSERT_TRUE(pki.MakeServer("relay", "localhost", "DNS:localhost"));
        RegisterRelayHandling(&discoverySource);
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
        } else if (m.header.type == NetworkPacketRelay::kTypeDiscovery) {
            discoveryAnswers.push_back({m.header.playerId, m.As<NetworkPacketRelay>()->carried});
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
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> discoveryAnswers;
    FakeDiscoverySource discoverySource;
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

    // The relay ends the session with an error code naming it: the player goes.
    NetworkPacketErrorCode ended(PacketIds_t{3, 5}, {}, NetworkPacketErrorCode::kType);
    ended.errorCode = 29;
    session->Send(ended);
    ASSERT_TRUE(Eventually([&] { return !link->FindPlayer(5); }));
    EXPECT_EQ(Network::GetPlayerCount(), before);
}

TEST_F(RelayTest, DiscoveryThroughTheRelayIsAnsweredToItsSender) {
    SharedPointer<RelayServerConnection> link = GetRelayServerConnection();
    ASSERT_TRUE(link);
    auto query = [&](uint64_t session, std::vector<uint8_t> bytes) {
        NetworkPacketRelay wrapped(PacketIds_t{4, session}, {}, NetworkPacketRelay::kTypeDiscovery);
        wrapped.carried = std::move(bytes);
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_NE(this->session, nullptr);
        this->session->Send(wrapped);
    };
    query(8, {0x07, 0x01, 'x', 'y'}); // malformed: the name length does not match
    query(9, {0x07, 0x01, 'a'});
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !discoveryAnswers.empty();
    }));
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(discoveryAnswers.size(), 1u);
    EXPECT_EQ(discoveryAnswers[0].first, 9u);
    const std::vector<uint8_t>& answer = discoveryAnswers[0].second;
    ASSERT_EQ(answer.size(), 3u + 35u);
    EXPECT_EQ((std::vector<uint8_t>(answer.begin(), answer.begin() + 9)),
              (std::vector<uint8_t>{0x80, 0x0E, 0x23, 'S', 'e', 'r', 'v', 'e', 'r'}));
    // Flags: the game mode only; a query through a relay never learns that it may administer.
    EXPECT_EQ(answer[11], 0x10);
    EXPECT_EQ(answer[12], 0x00);
    EXPECT_EQ(answer[3 + 6 + 20], 2); // the account's characters
    EXPECT_EQ(link->FindPlayer(9), SharedPointer<NetworkPeer>()); // a query makes no session
}

TEST_F(RelayTest, SignedPacketsReachRelayedPlayersSignedWithTheIssuedKey) {
    SharedPointer<RelayServerConnection> link = GetRelayServerConnection();
    ASSERT_TRUE(link);
    SharedPointer<NetworkPeer> player = link->GetRelayedPlayer(5);
    ASSERT_TRUE(player);
    EVP_PKEY* ownKey = EVP_EC_gen("P-256");
    ASSERT_NE(ownKey, nullptr);
    auto* packet = new NetworkPacketErrorCode(PacketIds_t{}, player, NetworkPacketErrorCode::kType, -1, ownKey);
    packet->errorCode = 7;
    NetworkPacket::Send(SharedPointer<NetworkPacket>(packet), player, 2);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !relayed.empty();
    }));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_TRUE(SignedBy(relayed[0].second, link->GetIssuedKey()));
    EXPECT_FALSE(SignedBy(relayed[0].second, ownKey));
    EVP_PKEY_free(ownKey);
    // The session ends here: its player must not count against the tests that run after this one.
    EXPECT_TRUE(link->RemoveRelayedPlayer(5));
}

TEST_F(RelayTest, ACharacterLeavingTheWorldHandsTheSessionToAFreshPlayer) {
    SharedPointer<RelayServerConnection> link = GetRelayServerConnection();
    ASSERT_TRUE(link);
    SharedPointer<NetworkPeer> leaving = link->GetRelayedPlayer(5);
    ASSERT_TRUE(leaving);
    leaving->loginState = ELoginState::LeavingWorld;
    ASSERT_TRUE(Eventually([&] { return link->FindPlayer(5) != leaving; }));
    SharedPointer<NetworkPeer> fresh = link->FindPlayer(5);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->loginState.load(), ELoginState::AccountLoggedIn);
    EXPECT_EQ(leaving->loginState.load(), ELoginState::Gone);
    // The client learns it through the relay: error code 500 for session 5.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !relayed.empty();
    }));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(relayed.back().first, 5u);
    const auto& carried = relayed.back().second;
    ASSERT_GE(carried.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(carried.end() - 4, carried.end()), (std::vector<uint8_t>{0, 0, 0x01, 0xF4}));
    // The session ends here: its player must not count against the tests that run after this one.
    EXPECT_TRUE(link->RemoveRelayedPlayer(5));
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
