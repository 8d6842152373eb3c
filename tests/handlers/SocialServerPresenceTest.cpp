// The client's presence request (type 110) against a fake central server on loopback reached
// through the real online session: which requests are dropped, the announcement and its
// retries, the withdrawal when a record ends and its retries, and a character that comes back
// while its withdrawal is pending. The steps' tick events are run by the test, one run per call.
#include "handlers/SocialServerPresence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/Host.h"
#include "core/ServerInfo.h"
#include "core/Settings.h"
#include "core/TickEvent.h"
#include "net/TlsServerContext.h"
#include "net/connections/LoginServer.h"
#include "net/connections/OnlineSession.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/ServerLinkPackets.h"
#include "net/packets/SocialPackets.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeLinkServer.h"
#include "tests/support/NoPlayerShips.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPki.h"
#include "tests/support/WireBytes.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandOver.h"
#include "world/players/SocialServerLogin.h"

namespace {

constexpr uint64_t kAccount = 0x0A0B0C0D0E0F1011;
constexpr int32_t kLogin = 110, kLogout = 111;

struct Seen {
    int32_t type;
    uint64_t headerPlayerId;
    std::vector<uint8_t> payload;
};

class SocialServerPresence : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(Network::ServerTls().Create(error)) << error;
        ASSERT_TRUE(pki.Ok());
        ASSERT_TRUE(pki.MakeServer("central", "localhost", "DNS:localhost"));
        server = std::make_unique<FakeLinkServer>(pki.CertFile("central"), pki.KeyFile("central"),
                                                  [this](FakeLinkServer::Session_t& s, const FakeLinkServer::Message_t& m) {
            Answer(s, m);
        });
        ASSERT_NE(server->Port(), 0);
        SetLoginServer({"localhost", 0, server->Port(), pki.CaFile()});
        OnlineSessionTimes_t times;
        times.replyTimeoutMs = 2000;
        SetOnlineSessionTimes(times);
        SetRegistrationKey({});
        ResetOnlineSession();
        Configure(1);
        SocialPresenceSettings_t settings;
        settings.schedule = [this](const SharedPointer<TickEvent>& event) {
            std::lock_guard<std::mutex> guard(lock);
            filed.push_back(event);
        };
        settings.replyTimeoutMs = 300; // a silent central server costs each run this long
        SetSocialPresenceSettings(settings);
        SocialPresence::ResetRegistry();
        RegisterSocialServerPresenceHandler();
        player = PlayerInWorld(7, {});
        LOCK guard(player->GetMutex());
        player->account.loginServerAccountId = kAccount;
        for (size_t i = 0; i < player->characterKey.size(); ++i)
            player->characterKey[i] = 0x100 + i;
    }
    void TearDown() override {
        if (player) {
            LOCK guard(player->GetMutex());
            player->social.serverLogin.Release();
        }
        player.Release();
        SetSocialPresenceSettings({});
        SocialPresence::ResetRegistry();
        ResetOnlineSession();
        SetLoginServer({});
        SetOnlineSessionTimes({});
        SetRegistrationKey({});
        ServerSettings::Store(FirstPassOptions{}, ServerConfig{});
        server.reset();
        Network::ServerTls().Reset();
    }
    static void Configure(uint32_t onlineMode) {
        ServerConfig config;
        config.onlineMode = onlineMode;
        config.port = 23456;
        ServerSettings::Store(FirstPassOptions{}, config);
    }

    // The central server: accepts the registration of the session, answers a login with code
    // `loginAnswer` and a logout with `logoutAnswer` (0: silent).
    void Answer(FakeLinkServer::Session_t& s, const FakeLinkServer::Message_t& m) {
        auto code = [&](uint32_t value) {
            NetworkPacketErrorCode error(PacketIds_t{1}, {}, NetworkPacketErrorCode::kType, m.header.packetId);
            error.errorCode = value;
            s.Send(error);
        };
        if (m.header.type == NetworkPacketServerInfoOnline::kType) {
            NetworkPacketSocialServerLoginID accepted(PacketIds_t{1}, {}, NetworkPacketSocialServerLoginID::kType,
                                                      m.header.packetId);
            s.Send(accepted);
            code(30);
            return;
        }
        if (m.header.type != kLogin && m.header.type != kLogout)
            return;
        {
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back({m.header.type, m.header.playerId, m.payload});
        }
        if (const int answer = m.header.type == kLogin ? loginAnswer.load() : logoutAnswer.load(); answer > 0)
            code(uint32_t(answer));
    }

    void Request(const std::vector<uint8_t>& payload) {
        ReceiveFrom<NetworkPacketSocialServerLoginCharacter>(SharedPointer<NetworkPeer>(player), kLogin, payload);
    }
    std::vector<uint8_t> ValidPayload() {
        Wire w;
        for (size_t i = 0; i < 8; ++i)
            w.U64(0x100 + i);
        return w.U64(kAccount).bytes;
    }
    // Runs the filed event `index` once, as the scheduler does; true when it ended.
    bool Run(size_t index) {
        SharedPointer<TickEvent> event;
        {
            std::lock_guard<std::mutex> guard(lock);
            event = filed.at(index);
        }
        event->DoTickAction();
        if (event->IsFinished())
            event->Cancel();
        return event->IsFinished();
    }
    size_t Filed() {
        std::lock_guard<std::mutex> guard(lock);
        return filed.size();
    }
    // The messages the central server got of `type`, once the session delivered them.
    std::vector<Seen> Got(int32_t type) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Seen> out;
        for (const Seen& s : seen)
            if (s.type == type)
                out.push_back(s);
        return out;
    }
    SharedPointer<SocialServerLogin_t> Record() {
        LOCK guard(player->GetMutex());
        return player->social.serverLogin;
    }
    void Leave() {
        LOCK guard(player->GetMutex());
        Player_t::Logout(player, guard);
    }

    TempFolder folder;
    TestPki pki{folder};
    std::unique_ptr<FakeLinkServer> server;
    std::atomic<int> loginAnswer{1};
    std::atomic<int> logoutAnswer{30};
    std::mutex lock;
    std::vector<Seen> seen;
    std::vector<SharedPointer<TickEvent>> filed;
    SharedPointer<Player_t> player;
};

TEST_F(SocialServerPresence, RequestsThatDoNotFitThePlayerAreDropped) {
    struct Case {
        const char* what;
        uint32_t onlineMode;
        size_t badWord;       // the payload word changed, 9: none
        uint64_t linkedId;
    };
    for (const Case& c : std::initializer_list<Case>{{"offline", 0, 9, PlayerServerLinks_t::kNone},
                                                     {"another character's key", 1, 3, PlayerServerLinks_t::kNone},
                                                     {"another account", 1, 8, PlayerServerLinks_t::kNone},
                                                     {"handed over to another server", 1, 9, 44}}) {
        Configure(c.onlineMode);
        {
            LOCK guard(player->GetMutex());
            player->links.linkedId = c.linkedId;
        }
        std::vector<uint8_t> payload = ValidPayload();
        if (c.badWord < 9)
            payload[c.badWord * 8 + 7] ^= 1;
        Request(payload);
        EXPECT_EQ(Filed(), 0u) << c.what;
        EXPECT_FALSE(Record()) << c.what;
    }
    // A short request is read as far as it goes and does not match.
    Configure(1);
    {
        LOCK guard(player->GetMutex());
        player->links.linkedId = PlayerServerLinks_t::kNone;
    }
    const std::vector<uint8_t> valid = ValidPayload();
    Request(std::vector<uint8_t>(valid.begin(), valid.begin() + 40));
    EXPECT_EQ(Filed(), 0u);
    // A session the login server did not confirm has no account there, even when the request
    // names none either.
    {
        LOCK guard(player->GetMutex());
        player->account.loginServerAccountId = 0;
    }
    std::vector<uint8_t> noAccount = ValidPayload();
    std::fill(noAccount.begin() + 64, noAccount.end(), 0);
    Request(noAccount);
    EXPECT_EQ(Filed(), 0u);
}

TEST_F(SocialServerPresence, AnnouncesTheCharacterOnceAndASecondRequestAdoptsTheRecord) {
    Request(ValidPayload());
    Request(ValidPayload()); // repeated before the first ran: nothing more is filed
    Request(ValidPayload());
    ASSERT_EQ(Filed(), 1u);
    EXPECT_TRUE(Run(0));
    const std::vector<Seen> logins = Got(kLogin);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].headerPlayerId, kAccount);
    EXPECT_EQ(logins[0].payload, ValidPayload());
    const SharedPointer<SocialServerLogin_t> record = Record();
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->announced);
    EXPECT_TRUE(SocialPresence::IsRegistered(7));

    Request(ValidPayload());
    ASSERT_EQ(Filed(), 2u);
    EXPECT_TRUE(Run(1));
    EXPECT_EQ(Got(kLogin).size(), 1u);
    EXPECT_EQ(Record(), record);
}

TEST_F(SocialServerPresence, AnnouncementRetriesUntilAnsweredAndNotAfterTheRecordEnded) {
    loginAnswer = 0;
    Request(ValidPayload());
    EXPECT_FALSE(Run(0));
    EXPECT_FALSE(Run(0));
    ASSERT_TRUE(Eventually([&] { return Got(kLogin).size() == 2; }));
    loginAnswer = 1;
    EXPECT_TRUE(Run(0));
    EXPECT_EQ(Got(kLogin).size(), 3u);
    EXPECT_TRUE(Record()->announced);

}

TEST_F(SocialServerPresence, AnUnansweredAnnouncementEndsWithItsRecord) {
    loginAnswer = 0;
    Request(ValidPayload());
    EXPECT_FALSE(Run(0));
    ASSERT_TRUE(Eventually([&] { return Got(kLogin).size() == 1; }));
    Leave();
    ASSERT_EQ(Filed(), 2u); // the logout of the record that ended
    EXPECT_TRUE(Run(0));
    EXPECT_EQ(Got(kLogin).size(), 1u);
}

TEST_F(SocialServerPresence, LogoutRetriesUntilCode30AtMostTwentyTimes) {
    Request(ValidPayload());
    ASSERT_TRUE(Run(0));
    logoutAnswer = 31;
    Leave();
    EXPECT_FALSE(Record());
    ASSERT_EQ(Filed(), 2u);
    SharedPointer<TickEvent> logout;
    {
        std::lock_guard<std::mutex> guard(lock);
        logout = filed[1];
    }
    EXPECT_EQ(logout->remainingRuns, 20);
    EXPECT_TRUE(logout->noFirstDelay);
    EXPECT_EQ(logout->interval, 30000);
    EXPECT_FALSE(Run(1));
    EXPECT_FALSE(Run(1));
    EXPECT_TRUE(SocialPresence::IsRegistered(7));
    logoutAnswer = 30;
    EXPECT_TRUE(Run(1));
    EXPECT_FALSE(SocialPresence::IsRegistered(7));
    const std::vector<Seen> logouts = Got(kLogout);
    ASSERT_EQ(logouts.size(), 3u);
    EXPECT_EQ(logouts[0].headerPlayerId, kAccount);
    const std::vector<uint8_t> valid = ValidPayload();
    EXPECT_EQ(logouts[0].payload, std::vector<uint8_t>(valid.begin(), valid.begin() + 64));
}

// The character moves to another game server: its presence here ends with a logout, and the
// announcement does not start again while it plays there.
TEST_F(SocialServerPresence, AHandOverEndsThePresence) {
    NoPlayerShips ships;
    ScopedHost<PlayerShipsHost> shipsHost{ships};
    Request(ValidPayload());
    ASSERT_TRUE(Run(0));
    PlayerTransferLinks links;
    links.LeftForOtherServer(SharedPointer<NetworkPeer>(player), 12, "127.0.0.1", 4242, false);
    EXPECT_FALSE(Record());
    ASSERT_EQ(Filed(), 2u);
    EXPECT_TRUE(Run(1));
    EXPECT_EQ(Got(kLogout).size(), 1u);
    EXPECT_FALSE(SocialPresence::IsRegistered(7));
    Request(ValidPayload()); // while linked: dropped
    EXPECT_EQ(Filed(), 2u);
}

TEST_F(SocialServerPresence, ANewerRecordWaitsForThePendingLogoutOfTheOlderOne) {
    Request(ValidPayload());
    ASSERT_TRUE(Run(0));
    logoutAnswer = 0;
    Leave(); // the older record ends; its logout is pending
    ASSERT_EQ(Filed(), 2u);
    EXPECT_FALSE(Run(1));

    // The character comes back as a new player object while that logout is pending.
    SharedPointer<Player_t> first = player;
    player = PlayerInWorld(7, {});
    {
        LOCK guard(player->GetMutex());
        player->account.loginServerAccountId = kAccount;
        player->characterKey = first->characterKey;
    }
    Request(ValidPayload());
    ASSERT_EQ(Filed(), 3u);
    EXPECT_FALSE(Run(2)); // stops the older logout and waits
    EXPECT_FALSE(Record());
    EXPECT_TRUE(Run(1)); // the older logout sees its cancel flag, ends and frees the entry
    EXPECT_FALSE(SocialPresence::IsRegistered(7));
    EXPECT_TRUE(Run(2)); // the newer record is made and announced
    EXPECT_TRUE(Record());
    EXPECT_EQ(Got(kLogin).size(), 2u);
    EXPECT_TRUE(Eventually([&] { return Got(kLogout).size() == 2; }));
    // The older record's end did not free the newer record's entry.
    EXPECT_TRUE(SocialPresence::IsRegistered(7));
}

} // namespace
