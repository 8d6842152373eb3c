// The running server's session with the login server in online mode, against a stand-in login
// server on loopback: nothing but the server itself drives the refresh, which also brings the
// session up once the server trusts the stand-in; a client that logs in with a token the
// stand-in confirms is announced to it while its character plays, and withdrawn when it leaves;
// and a player handed over to another game server (a stand-in there too) gets what that server
// sends a client, and nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "net/packets/LoginPackets.h"
#include "net/packets/ServerLinkPackets.h"
#include "net/packets/SocialPackets.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeLinkServer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/RunningServerTest.h"
#include "tests/support/TestPki.h"

namespace fs = std::filesystem;

namespace {

// What the stand-in login server saw, per connection, in order.
struct SessionMessage {
    int connection;
    int32_t type;
    uint64_t playerId;
    std::vector<uint8_t> payload;
};

// The account id the stand-in gives every token it confirms.
constexpr uint64_t kConfirmedAccount = 4242;

class OnlineSessionBlackBox : public ::testing::Test {
protected:
    fs::path dir = MakeServerFolder("tessaroth-online-");
    uint16_t port = FindFreeGamePort();
    std::unique_ptr<ServerProcess> server;
    TempFolder pkiFolder;
    TestPki pki{pkiFolder};
    std::unique_ptr<FakeLinkServer> logins; // the login port
    std::unique_ptr<FakeLinkServer> login;  // the session port
    std::mutex lock;
    std::vector<SessionMessage> seen;                        // under lock
    std::vector<FakeLinkServer::Session_t*> sessions;        // under lock, by connection

    void SetUp() override {
        ASSERT_NE(port, 0);
        ASSERT_TRUE(pki.Ok());
        ASSERT_TRUE(pki.MakeServer("login", "localhost", "DNS:localhost"));
        // The login server answers logins on one port and keeps the session on the next.
        auto handler = [this](FakeLinkServer::Session_t& s, const FakeLinkServer::Message_t& m) { Answer(s, m); };
        for (int attempt = 0; attempt < 20 && !login; ++attempt) {
            logins = std::make_unique<FakeLinkServer>(pki.CertFile("login"), pki.KeyFile("login"), handler);
            if (logins->Port() == 0 || logins->Port() == 65534)
                continue;
            login = std::make_unique<FakeLinkServer>(pki.CertFile("login"), pki.KeyFile("login"), handler,
                                                     uint16_t(logins->Port() + 1));
            if (login->Port() == 0)
                login.reset();
        }
        ASSERT_TRUE(login) << "no two neighbouring free ports";
    }
    void TearDown() override {
        if (server) {
            EXPECT_TRUE(platform::RequestProcessStop(server->Pid()));
            EXPECT_EQ(server->Wait(), 0) << "the server stops cleanly, without leaks";
            server.reset();
        }
        login.reset();
        logins.reset();
        fs::remove_all(dir);
    }

    // Registrations are accepted (with the reachability that keeps relays out of it) and
    // updates answered, as the login server does.
    void Answer(FakeLinkServer::Session_t& s, const FakeLinkServer::Message_t& m) {
        {
            std::lock_guard<std::mutex> guard(lock);
            int connection = 0;
            while (connection < int(sessions.size()) && sessions[size_t(connection)] != &s)
                ++connection;
            if (connection == int(sessions.size()))
                sessions.push_back(&s);
            seen.push_back({connection, m.header.type, m.header.playerId, m.payload});
        }
        auto reachable = [&] {
            NetworkPacketErrorCode code(PacketIds_t{1}, {}, NetworkPacketErrorCode::kType, m.header.packetId);
            code.errorCode = 30;
            s.Send(code);
        };
        if (m.header.type == NetworkPacketServerInfoOnline::kType) {
            NetworkPacketSocialServerLoginID accepted(PacketIds_t{1}, {}, NetworkPacketSocialServerLoginID::kType,
                                                      m.header.packetId);
            accepted.key.fill(0x21);
            accepted.text = "203.0.113.9";
            s.Send(accepted);
            reachable();
        } else if (m.header.type == NetworkPacketServerInfoOnlineUpdate::kType) {
            reachable();
        } else if (m.header.type == NetworkPacketGameServerLoginEx::kType) {
            NetworkPacketGameServerLoginInfo confirmed(PacketIds_t{1}, {}, NetworkPacketGameServerLoginInfo::kType,
                                                       m.header.packetId);
            confirmed.values = {1, 0, kConfirmedAccount};
            s.Send(confirmed);
        } else if (m.header.type == NetworkPacketCheckGameServerAddress::kType ||
                   m.header.type == NetworkPacketCheckGameServerTokenForOtherServer::kType) {
            // The address is the one the token moves the player to, and the token is still good.
            NetworkPacketErrorCode code(PacketIds_t{1}, {}, NetworkPacketErrorCode::kType, m.header.packetId);
            code.errorCode = m.header.type == NetworkPacketCheckGameServerAddress::kType ? 16 : 41;
            s.Send(code);
        } else if (m.header.type == NetworkPacketSocialServerLoginCharacterSend::kType ||
                   m.header.type == NetworkPacketSocialServerLogoutCharacter::kType) {
            reachable(); // code 30: the central server has the news
        }
    }
    // The payloads of type `type` the stand-in received, on any connection.
    std::vector<SessionMessage> Received(int32_t type) {
        std::vector<SessionMessage> found;
        for (SessionMessage& m : Seen())
            if (m.type == type)
                found.push_back(std::move(m));
        return found;
    }
    std::vector<SessionMessage> Seen() {
        std::lock_guard<std::mutex> guard(lock);
        return seen;
    }
    size_t Count(int connection, int32_t type) {
        size_t n = 0;
        for (const SessionMessage& m : Seen())
            n += m.connection == connection && m.type == type;
        return n;
    }

    // Logs `account` in with a token the stand-in confirms, makes a character `name` and enters
    // the world with it until it is placed (type 80); its id and its key (from the world
    // description, type 15, at byte 250 after the id).
    void EnterWithToken(TestClient& client, const std::string& account, const std::string& name,
                        uint64_t& characterId, std::vector<uint64_t>& key) {
        ASSERT_TRUE(client.Connect(port));
        // Type 11: the token, the password hash, the account and the salt.
        ASSERT_TRUE(client.SendPacket(11, Wire().Raw(std::vector<uint8_t>(64, 0x11)).Raw(std::vector<uint8_t>(64, 0x5E))
                                              .Zero(account).Zero("salt").bytes));
        ReceivedPacket_t packet;
        ASSERT_EQ(client.ReceiveType(13, packet, kServerWaitMs), EReceive::Packet);
        ASSERT_EQ(ErrorCodeOf(packet), 2u) << "the token login is confirmed";
        ASSERT_TRUE(client.SendPacket(18, CreateCharacter(name, kSampleSpecies)));
        ASSERT_EQ(client.ReceiveType(17, packet, kServerWaitMs), EReceive::Packet);
        characterId = U64At(packet.payload, 0);
        ASSERT_TRUE(client.SendPacket(16, EnterWorld(characterId)));
        while (client.Receive(packet, kServerWaitMs) == EReceive::Packet && ErrorCodeOf(packet) != 23u)
            if (packet.type == 15 && packet.payload.size() >= 314 && U64At(packet.payload, 242) == characterId)
                for (size_t i = 0; i < 8; ++i)
                    key.push_back(U64At(packet.payload, 250 + 8 * i));
        ASSERT_EQ(ErrorCodeOf(packet), 23u);
        ASSERT_EQ(key.size(), 8u);
        ASSERT_EQ(client.ReceiveType(80, packet, kServerWaitMs), EReceive::Packet) << "placed in the world";
    }

    // The server in online mode with the stand-in as its login server (session port: the
    // stand-in's, login port the one before it) and an update every `updateSeconds`.
    void StartServer(int updateSeconds) {
        fs::create_directories(dir / "saves" / "default");
        std::ofstream(dir / "saves" / "default" / "config.xml") << "<config><OnlineMode>1</OnlineMode><LoginServerHost>localhost:"
                                          << (login->Port() - 1) << "</LoginServerHost><OnlineUpdateSeconds>"
                                          << updateSeconds << "</OnlineUpdateSeconds></config>\n";
        server = std::make_unique<ServerProcess>(dir);
        server->Start({"--port", std::to_string(port), "--disable_auto_update", "--no_notification"});
        bool failed = true;
        ASSERT_TRUE(server->WaitForStartup(failed));
        ASSERT_FALSE(failed);
        // The server lays the system's bundle down as it starts; the stand-in's CA joins it in
        // one rename, so the server's next attempt trusts the stand-in.
        {
            std::ifstream bundle(dir / "ca-bundle.crt", std::ios::binary), ca(pki.CaFile(), std::ios::binary);
            std::ofstream joined(dir / "ca-bundle.crt.new", std::ios::binary);
            joined << bundle.rdbuf() << "\n" << ca.rdbuf();
        }
        fs::rename(dir / "ca-bundle.crt.new", dir / "ca-bundle.crt");
    }
};

TEST_F(OnlineSessionBlackBox, TheServerUpdatesItsSessionAndMakesADroppedOneAnew) {
    StartServer(2);
    // Registered at start, then updated with no player and no test call behind it.
    ASSERT_TRUE(Eventually([&] { return Count(0, NetworkPacketServerInfoOnline::kType) == 1; }))
        << "connections: " << login->Accepted() << ", messages: " << Seen().size();
    ASSERT_TRUE(Eventually([&] { return Count(0, NetworkPacketServerInfoOnlineUpdate::kType) >= 2; }));

    // The login server drops the session: the server comes back on a new one and registers.
    {
        std::lock_guard<std::mutex> guard(lock);
        sessions[0]->Close();
    }
    ASSERT_TRUE(Eventually([&] { return Count(1, NetworkPacketServerInfoOnline::kType) == 1; }));
    EXPECT_TRUE(Eventually([&] { return Count(1, NetworkPacketServerInfoOnlineUpdate::kType) >= 1; }));
}

TEST_F(OnlineSessionBlackBox, ACharacterInTheWorldIsAnnouncedAndWithdrawnWhenItsPlayerLeaves) {
    StartServer(60);
    ASSERT_TRUE(Eventually([&] { return Count(0, NetworkPacketServerInfoOnline::kType) == 1; }));

    TestClient client;
    uint64_t characterId = 0;
    std::vector<uint64_t> key;
    ASSERT_NO_FATAL_FAILURE(EnterWithToken(client, "herald", "Herald", characterId, key));

    // Type 110: the client asks to be known to the social side under its key and account.
    Wire presence;
    for (uint64_t v : key)
        presence.U64(v);
    ASSERT_TRUE(client.SendPacket(110, presence.U64(kConfirmedAccount).bytes));
    ASSERT_TRUE(Eventually([&] { return !Received(NetworkPacketSocialServerLoginCharacterSend::kType).empty(); }));
    const SessionMessage announced = Received(NetworkPacketSocialServerLoginCharacterSend::kType).front();
    EXPECT_EQ(announced.payload, presence.bytes) << "the request's key and account, passed on";
    EXPECT_EQ(announced.playerId, kConfirmedAccount) << "addressed to the account";
    EXPECT_TRUE(Received(NetworkPacketSocialServerLogoutCharacter::kType).empty());

    // The player leaves: its presence is withdrawn, once, for the same key.
    client.Close();
    ASSERT_TRUE(Eventually([&] { return !Received(NetworkPacketSocialServerLogoutCharacter::kType).empty(); }));
    const std::vector<SessionMessage> withdrawn = Received(NetworkPacketSocialServerLogoutCharacter::kType);
    ASSERT_EQ(withdrawn.size(), 1u);
    EXPECT_EQ(withdrawn.front().payload, std::vector<uint8_t>(presence.bytes.begin(), presence.bytes.begin() + 64));
    EXPECT_EQ(Received(NetworkPacketSocialServerLoginCharacterSend::kType).size(), 1u) << "announced once";
}

TEST_F(OnlineSessionBlackBox, AHandedOverPlayerGetsWhatTheOtherServerSendsAClientAndNothingElse) {
    // The other game server: admits the player and keeps its session for what it sends later.
    ASSERT_TRUE(pki.MakeServer("other", "localhost", "DNS:localhost,IP:127.0.0.1"));
    std::mutex otherLock;
    FakeLinkServer::Session_t* otherSession = nullptr; // under otherLock
    std::vector<int32_t> otherSeen;                    // under otherLock
    FakeLinkServer other(pki.CertFile("other"), pki.KeyFile("other"),
                         [&](FakeLinkServer::Session_t& s, const FakeLinkServer::Message_t& m) {
        {
            std::lock_guard<std::mutex> guard(otherLock);
            otherSession = &s;
            otherSeen.push_back(m.header.type);
        }
        if (m.header.type == NetworkPacketAddTemporaryPlayer::kType) {
            NetworkPacketAddTemporaryPlayerResponse admitted(PacketIds_t{1}, {}, NetworkPacketAddTemporaryPlayerResponse::kType,
                                                             m.header.packetId);
            admitted.value = 777;
            s.Send(admitted);
        }
    });
    ASSERT_NE(other.Port(), 0);
    StartServer(60);
    ASSERT_TRUE(Eventually([&] { return Count(0, NetworkPacketServerInfoOnline::kType) == 1; }));

    TestClient client;
    uint64_t characterId = 0;
    std::vector<uint64_t> key;
    ASSERT_NO_FATAL_FAILURE(EnterWithToken(client, "voyager", "Voyager", characterId, key));

    // Type 4: the token, the other server's address and port, and whether to remember it.
    ASSERT_TRUE(client.SendPacket(4, Wire().Raw(std::vector<uint8_t>(64, 0x11)).Zero("127.0.0.1").U16(other.Port()).U8(0).bytes,
                                  false, 7));
    ReceivedPacket_t packet;
    while (client.ReceiveType(13, packet, kServerWaitMs) == EReceive::Packet && ErrorCodeOf(packet) != 55u &&
           ErrorCodeOf(packet) != 56u) {
    }
    ASSERT_EQ(ErrorCodeOf(packet), 55u) << "handed over";

    // The other server sends the player a type no game server sends a client, then an error
    // code: only the second reaches the client, and it comes after the first would have.
    FakeLinkServer::Session_t* session = nullptr;
    {
        std::lock_guard<std::mutex> guard(otherLock);
        session = otherSession;
    }
    ASSERT_NE(session, nullptr);
    NetworkPacketErrorCode foreign(PacketIds_t{2, characterId}, {}, 200);
    foreign.errorCode = 4711;
    ASSERT_TRUE(session->Send(foreign));
    NetworkPacketErrorCode code(PacketIds_t{3, characterId}, {}, NetworkPacketErrorCode::kType);
    code.errorCode = 4712;
    ASSERT_TRUE(session->Send(code));
    bool foreignSeen = false;
    while (client.Receive(packet, kServerWaitMs) == EReceive::Packet && ErrorCodeOf(packet) != 4712u)
        foreignSeen = foreignSeen || packet.type == 200;
    EXPECT_EQ(ErrorCodeOf(packet), 4712u) << "the error code is passed on";
    EXPECT_FALSE(foreignSeen);
    EXPECT_TRUE(Eventually([&] {
        return ReadText(dir / "saves" / "default" / "error-log.txt").find("sent a packet of type 200 for a player") != std::string::npos;
    })) << "the link's foreign packet is reported";
}

} // namespace
