// The online session against a fake login server on loopback: registration with and without a
// key, the key kept and refused, updates, and the goodbye at shutdown.
#include "net/connections/OnlineSession.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/ServerInfo.h"
#include "core/ServerState.h"
#include "core/Settings.h"
#include "net/TlsServerContext.h"
#include "net/connections/LoginServer.h"
#include "net/connections/NetworkConnection.h"
#include "net/packets/ServerLinkPackets.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeLinkServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPki.h"

namespace {

Hash64_t Key(uint8_t first) {
    Hash64_t k;
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = uint8_t(first + i);
    return k;
}

struct Seen {
    int32_t type;
    uint16_t flags = 0;  // of a registration
    Hash64_t key{};      // of a registration or update
    uint32_t code = 0;   // of an error code
    bool isSigned = false;
};

class OnlineSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(Network::ServerTls().Create(error)) << error;
        ASSERT_TRUE(pki.Ok());
        ASSERT_TRUE(pki.MakeServer("login", "localhost", "DNS:localhost"));
        server = std::make_unique<FakeLinkServer>(pki.CertFile("login"), pki.KeyFile("login"),
                                                  [this](FakeLinkServer::Session_t& s, const FakeLinkServer::Message_t& m) {
            Answer(s, m);
        });
        ASSERT_NE(server->Port(), 0);
        SetLoginServer({"localhost", 0, server->Port(), pki.CaFile()});
        OnlineSessionTimes_t times;
        times.replyTimeoutMs = 2000;
        times.threadRoundMs = 20;
        SetOnlineSessionTimes(times);
        Configure(1);
        SetRegistrationKey({});
        ResetOnlineSession();
    }
    void TearDown() override {
        ResetOnlineSession();
        SetLoginServer({});
        SetOnlineSessionTimes({});
        SetRegistrationKey({});
        ServerSettings::Store(FirstPassOptions{}, ServerConfig{});
        server.reset();
        Network::ServerTls().Reset();
    }
    void Configure(uint32_t onlineMode) {
        ServerConfig config;
        config.onlineMode = onlineMode;
        config.port = 23456;
        ServerSettings::Store(FirstPassOptions{}, config);
    }

    void Answer(FakeLinkServer::Session_t& s, const FakeLinkServer::Message_t& m) {
        Seen seen{m.header.type};
        seen.isSigned = m.header.isSigned;
        if (m.header.type == NetworkPacketServerInfoOnline::kType) {
            // The key is read only when the flags say it is there.
            auto r = m.As<NetworkPacketServerInfoOnline>();
            seen.flags = r->flags;
            if (!(r->flags & NetworkPacketServerInfoOnline::kFlagNoKey))
                seen.key = r->registrationKey;
        } else if (m.header.type == NetworkPacketServerInfoOnlineUpdate::kType) {
            seen.key = m.As<NetworkPacketServerInfoOnlineUpdate>()->registrationKey;
        } else if (m.header.type == NetworkPacketErrorCode::kType) {
            seen.code = m.As<NetworkPacketErrorCode>()->errorCode;
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            seenList.push_back(seen);
        }
        auto code = [&](uint32_t value) {
            NetworkPacketErrorCode error(PacketIds_t{1}, {}, NetworkPacketErrorCode::kType, m.header.packetId);
            error.errorCode = value;
            s.Send(error);
        };
        if (m.header.type == NetworkPacketServerInfoOnline::kType) {
            if (registrationAnswer == 56) {
                NetworkPacketSocialServerLoginID accepted(PacketIds_t{1}, {}, NetworkPacketSocialServerLoginID::kType,
                                                          m.header.packetId);
                accepted.key = Key(0x21);
                accepted.text = "203.0.113.9";
                s.Send(accepted);
                code(30);
            } else if (registrationAnswer > 0) {
                code(uint32_t(registrationAnswer));
            }
        } else if (m.header.type == NetworkPacketServerInfoOnlineUpdate::kType && updateAnswer > 0) {
            code(uint32_t(updateAnswer));
        }
    }
    std::vector<Seen> SeenSoFar() {
        std::lock_guard<std::mutex> guard(lock);
        return seenList;
    }

    TempFolder folder;
    TestPki pki{folder};
    std::unique_ptr<FakeLinkServer> server;
    std::atomic<int> registrationAnswer{56}; // 56 accept, > 0 that error code, 0 silent
    std::atomic<int> updateAnswer{31};
    std::mutex lock;
    std::vector<Seen> seenList;
};

TEST_F(OnlineSessionTest, OfflineThereIsNoSession) {
    Configure(0);
    EXPECT_FALSE(GetP2PServerConnection(true));
    StartOnlineThread();
    EXPECT_FALSE(OnlineThreadRunning());
    EXPECT_EQ(server->Accepted(), 0);
}

TEST_F(OnlineSessionTest, FirstRegistrationGetsAKeyThatLaterSessionsUse) {
    ASSERT_TRUE(GetP2PServerConnection(false));
    auto seen = SeenSoFar();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 104);
    EXPECT_EQ(seen[0].flags, 1 | 8); // online mode 1, no key yet
    EXPECT_TRUE(seen[0].isSigned);
    EXPECT_EQ(GetRegistrationKey(), Key(0x21));
    EXPECT_TRUE(IsReachableFromOutside());
    uint16_t port = 0;
    EXPECT_EQ(GetPublicAddress(port), "203.0.113.9");
    EXPECT_EQ(port, 23456);

    // A new session registers with the key, without flag 8.
    ResetOnlineSession();
    ASSERT_TRUE(GetP2PServerConnection(false));
    seen = SeenSoFar();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].flags, 1);
    EXPECT_EQ(seen[1].key, Key(0x21));

    // A forced call sends the update with the key; code 31 means not reachable.
    ASSERT_TRUE(GetP2PServerConnection(true));
    seen = SeenSoFar();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].type, 105);
    EXPECT_EQ(seen[2].key, Key(0x21));
    EXPECT_FALSE(IsReachableFromOutside());
}

TEST_F(OnlineSessionTest, RefusedKeyIsCleared) {
    SetRegistrationKey(Key(0x50));
    registrationAnswer = 15;
    EXPECT_FALSE(GetP2PServerConnection(false));
    EXPECT_EQ(GetRegistrationKey(), Hash64_t{});
    registrationAnswer = 56;
    ASSERT_TRUE(GetP2PServerConnection(false));
    const auto seen = SeenSoFar();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].flags, 1 | 8); // the next session registers without a key
}

TEST_F(OnlineSessionTest, UnansweredRegistrationStillSendsADueUpdate) {
    SetRegistrationKey(Key(0x50));
    registrationAnswer = 0;
    OnlineSessionTimes_t times;
    times.replyTimeoutMs = 300;
    times.updateIntervalTicks = 0; // due at once
    SetOnlineSessionTimes(times);
    ASSERT_TRUE(GetP2PServerConnection(false));
    const auto seen = SeenSoFar();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, 104);
    EXPECT_EQ(seen[1].type, 105);
}

TEST_F(OnlineSessionTest, ThreadSaysGoodbyeAtShutdown) {
    SetRegistrationKey(Key(0x50));
    StartOnlineThread();
    ASSERT_TRUE(OnlineThreadRunning());
    ASSERT_TRUE(Eventually([&] { return !SeenSoFar().empty(); }));
    ServerState::stopFlag = 1;
    ASSERT_TRUE(Eventually([] { return !OnlineThreadRunning(); }));
    ServerState::stopFlag = 0;
    // The fake login server reads on its own thread: the goodbye may reach it just after the
    // online thread has ended.
    ASSERT_TRUE(Eventually([&] {
        const auto seen = SeenSoFar();
        return !seen.empty() && seen.back().type == 13;
    }));
    EXPECT_EQ(SeenSoFar().back().code, 29u);
}

} // namespace
