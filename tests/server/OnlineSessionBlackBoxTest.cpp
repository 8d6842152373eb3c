// The running server's session with the login server in online mode, against a stand-in login
// server on loopback: nothing but the server itself drives the refresh, which also brings the
// session up once the server trusts the stand-in.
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
#include "tests/support/TestPki.h"

namespace fs = std::filesystem;

namespace {

// What the stand-in login server saw, per connection, in order.
struct SessionMessage {
    int connection;
    int32_t type;
};

class OnlineSessionBlackBox : public ::testing::Test {
protected:
    fs::path dir = MakeServerFolder("tessaroth-online-");
    uint16_t port = FindFreeGamePort();
    std::unique_ptr<ServerProcess> server;
    TempFolder pkiFolder;
    TestPki pki{pkiFolder};
    std::unique_ptr<FakeLinkServer> login;
    std::mutex lock;
    std::vector<SessionMessage> seen;                        // under lock
    std::vector<FakeLinkServer::Session_t*> sessions;        // under lock, by connection

    void SetUp() override {
        ASSERT_NE(port, 0);
        ASSERT_TRUE(pki.Ok());
        ASSERT_TRUE(pki.MakeServer("login", "localhost", "DNS:localhost"));
        login = std::make_unique<FakeLinkServer>(pki.CertFile("login"), pki.KeyFile("login"),
                                                 [this](FakeLinkServer::Session_t& s, const FakeLinkServer::Message_t& m) {
            Answer(s, m);
        });
        ASSERT_NE(login->Port(), 0);
    }
    void TearDown() override {
        if (server) {
            EXPECT_TRUE(platform::RequestProcessStop(server->Pid()));
            EXPECT_EQ(server->Wait(), 0) << "the server stops cleanly, without leaks";
            server.reset();
        }
        login.reset();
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
            seen.push_back({connection, m.header.type});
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
        }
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

} // namespace
