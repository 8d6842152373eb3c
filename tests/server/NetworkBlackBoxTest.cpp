// The game protocol of the real server, driven over loopback with the test client.
#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/ServerProcess.h"
#include "tools/TestClient.h"

namespace fs = std::filesystem;
using tools::EReceive;
using tools::ReceivedPacket_t;
using tools::TestClient;

namespace {

constexpr int kWaitMs = 30000;
// How long a connection must stay open to count as kept: a server that closes it does so as
// soon as the bad header arrives, so a loaded machine only makes this check weaker.
constexpr int kKeptOpenMs = 1500;

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(uint8_t(v));
    return out;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A running server in a temporary working folder with a copy of the game data.
class NetworkBlackBox : public ::testing::Test {
protected:
    fs::path dir = MakeServerFolder("tessaroth-net-");
    uint16_t port = FindFreeGamePort();
    std::unique_ptr<ServerProcess> server;

    void SetUp() override { ASSERT_NE(port, 0); }
    void TearDown() override {
        if (server) {
            EXPECT_TRUE(platform::RequestProcessStop(server->Pid()));
            EXPECT_EQ(server->Wait(), 0) << "the server stops cleanly, without leaks";
            server.reset();
        }
        fs::remove_all(dir);
    }

    void StartServer(std::vector<std::string> extra) {
        std::vector<std::string> args{"--port", std::to_string(port), "--disable_auto_update", "--no_notification"};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<ServerProcess>(dir);
        server->Start(args);
        bool failed = true;
        ASSERT_TRUE(server->WaitForStartup(failed));
        ASSERT_FALSE(failed) << ReadText(dir / "startup-log.txt");
    }

    // Whether the start-up log gets `line`: a running server's log reaches its file on the next
    // flush, up to a second after it listens.
    bool StartupLogGets(const std::string& line) const {
        return Eventually([&] { return ReadText(dir / "startup-log.txt").find(line) != std::string::npos; });
    }

    // The player count that discovery reports (offset m + 16 of the answer's payload).
    uint32_t DiscoveredPlayerCount(size_t nameLength = 6) {
        const auto answer = tools::QueryDiscovery(port, Bytes({7, 0}), kWaitMs);
        if (!answer || answer->size() < 3 + nameLength + 20)
            return ~0u;
        const uint8_t* at = answer->data() + 3 + nameLength + 16;
        return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
    }

    // Polls the discovered player count until it is `want`, for at most 30 s. Discovery answers
    // one address four times a second: the polls keep below that, and a lost answer only costs
    // its own short wait.
    bool DiscoveredPlayerCountBecomes(uint32_t want) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        uint32_t seen = ~0u;
        while (std::chrono::steady_clock::now() < end) {
            const auto answer = tools::QueryDiscovery(port, Bytes({7, 0}), 1000);
            if (answer && answer->size() >= 3 + 6 + 20) {
                const uint8_t* at = answer->data() + 3 + 6 + 16;
                seen = uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
                if (seen == want)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        ADD_FAILURE() << "discovered player count stays " << seen << ", not " << want;
        return false;
    }

    uint64_t ServerResidentKiB() {
        std::istringstream status(ReadText("/proc/" + std::to_string(server->Pid()) + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) != 0)
                continue;
            const size_t digits = line.find_first_of("0123456789");
            uint64_t kib = 0;
            std::from_chars(line.data() + digits, line.data() + line.size(), kib);
            return kib;
        }
        return 0;
    }
};

TEST_F(NetworkBlackBox, LoginTypesPassTheFilterOtherTypesCloseTheConnection) {
    StartServer({});
    // Before a login only the login types pass, in either header form; type 100 (a player
    // handed over by another server) needs an authenticated server link.
    struct Case { int32_t type; bool legacy; bool passes; };
    const Case cases[] = {{0, false, true},    {1, true, true},    {11, false, true}, {101, true, true},
                          {16, false, false},  {16, true, false},  {100, false, false}, {9, false, false},
                          {131, false, false}, {255, true, false}};
    for (const Case& c : cases) {
        TestClient client;
        ASSERT_TRUE(client.Connect(port)) << c.type;
        const std::vector<uint8_t> payload(40, 0x41);
        ASSERT_TRUE(client.SendPacket(c.type, payload, c.legacy)) << c.type;
        if (c.passes)
            EXPECT_FALSE(client.WaitForClose(kKeptOpenMs)) << "type " << c.type << " is accepted";
        else
            EXPECT_TRUE(client.WaitForClose(kWaitMs)) << "type " << c.type << " closes the connection";
    }

    // A header that arrives one byte per TLS record is assembled across passes; a legacy and a
    // compact message follow on the same connection.
    TestClient slow;
    ASSERT_TRUE(slow.Connect(port));
    const std::vector<uint8_t> message = Concat(tools::EncodeHeader(0, 3), Bytes({1, 2, 3}));
    for (uint8_t byte : message)
        ASSERT_TRUE(slow.SendRaw({&byte, 1}));
    ASSERT_TRUE(slow.SendPacket(11, Bytes({9, 9}), true));
    ASSERT_TRUE(slow.SendPacket(1, {}, false));
    EXPECT_FALSE(slow.WaitForClose(kKeptOpenMs));
    // The connection is served and counted: discovery sees one player.
    EXPECT_TRUE(Eventually([&] { return DiscoveredPlayerCount() == 1; }));
    slow.Close();
    EXPECT_TRUE(Eventually([&] { return DiscoveredPlayerCount() == 0; })) << "a closed connection is not counted";

    // The second listener accepts too, and is not counted as a player.
    TestClient second;
    ASSERT_TRUE(second.Connect(uint16_t(port + 1)));
    ASSERT_TRUE(second.SendPacket(0, Bytes({0})));
    EXPECT_FALSE(second.WaitForClose(kKeptOpenMs));
    EXPECT_EQ(DiscoveredPlayerCount(), 0u);
    ASSERT_TRUE(second.SendPacket(16, {}));
    EXPECT_TRUE(second.WaitForClose(kWaitMs));
}

TEST_F(NetworkBlackBox, DeclaredPayloadsAboveTheCapCloseWithoutAllocating) {
    StartServer({});
    const uint64_t before = ServerResidentKiB();
    // Before a login a header may declare at most 64 KiB; above that the connection is closed
    // instead of the whole message being allocated.
    struct Case { std::vector<uint8_t> header; const char* what; };
    const Case cases[] = {
        {tools::EncodeHeader(0, 1ull << 40), "compact, 1 TiB"},
        {tools::EncodeHeader(1, 0xFFFFFFFFull, true), "legacy, 4 GiB"},
        {tools::EncodeHeader(0, (64 << 10) + 1), "compact, 64 KiB + 1"},
    };
    for (int round = 0; round < 4; ++round) {
        for (const Case& c : cases) {
            TestClient client;
            ASSERT_TRUE(client.Connect(port)) << c.what;
            ASSERT_TRUE(client.SendRaw(c.header)) << c.what;
            EXPECT_TRUE(client.WaitForClose(kWaitMs)) << c.what;
        }
    }
    // Exactly 64 KiB is accepted, read in pieces and queued.
    TestClient full;
    ASSERT_TRUE(full.Connect(port));
    ASSERT_TRUE(full.SendPacket(0, std::vector<uint8_t>(64 << 10, 0x5A)));
    EXPECT_FALSE(full.WaitForClose(kKeptOpenMs));

    const uint64_t after = ServerResidentKiB();
    ASSERT_GT(before, 0u);
    EXPECT_LT(after, before + 64 * 1024) << "resident KiB before " << before << ", after " << after;
}

TEST_F(NetworkBlackBox, WaitListTellsPositionsAndMovesUpWhenOneLeaves) {
    StartServer({"--maxplayers", "0"});
    EXPECT_TRUE(StartupLogGets("[WARNING]: MaxPlayers is 0: the server admits no player.\r\n"))
        << ReadText(dir / "startup-log.txt");
    // Position packets: type 41 with the connection's packet id (0 for its first packet), no
    // player id, the 1-based position as 8 bytes.
    auto expectPosition = [](TestClient& client, uint8_t packetId, uint8_t position) {
        ReceivedPacket_t packet;
        ASSERT_EQ(client.Receive(packet, kWaitMs), EReceive::Packet);
        EXPECT_EQ(Concat(packet.header, packet.payload),
                  Bytes({0x81, 41, 0, 0, 0, packetId, 8, 0, 0, 0, 0, 0, 0, 0, position}));
    };
    TestClient first, second, third;
    ASSERT_TRUE(first.Connect(port));
    expectPosition(first, 0, 1);
    ASSERT_TRUE(second.Connect(port));
    expectPosition(second, 0, 2);
    ASSERT_TRUE(third.Connect(port));
    expectPosition(third, 0, 3);

    // The second listener never waits: its connection is served at once (a refused type
    // closes it, which only a served connection does).
    TestClient admin;
    ASSERT_TRUE(admin.Connect(uint16_t(port + 1)));
    ASSERT_TRUE(admin.SendPacket(16, {}));
    EXPECT_TRUE(admin.WaitForClose(kWaitMs));

    // A waiting client may send less than 64 bytes and keeps its place; one that sends 70 is
    // dropped, and everyone behind it moves up.
    ASSERT_TRUE(first.SendRaw(std::vector<uint8_t>(10, 1)));
    ASSERT_TRUE(second.SendRaw(std::vector<uint8_t>(70, 1)));
    EXPECT_TRUE(second.WaitForClose(kWaitMs));
    expectPosition(third, 1, 2);
    first.Close();
    expectPosition(third, 2, 1);
    EXPECT_EQ(DiscoveredPlayerCount(), 0u) << "waiting connections are not players";
}

// A LAN party after a restart: 64 clients behind one address connect at the same moment. Every
// one completes its handshake and is served, although one address has only 16 handshakes in
// progress at a time.
TEST_F(NetworkBlackBox, SixtyFourClientsBehindOneAddressAllGetIn) {
    StartServer({});
    constexpr int kClients = 64;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<TestClient>());
    std::atomic<int> ready{0}, connected{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < kClients)
                std::this_thread::yield();
            if (clients[size_t(i)]->Connect(port, kWaitMs))
                ++connected;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(connected.load(), kClients) << "no connection is reset during its handshake";
    EXPECT_TRUE(DiscoveredPlayerCountBecomes(kClients));
}

// The main loop pauses between accept steps; a connection that arrives during a pause ends it,
// so clients that connect one after another on both ports each get through their handshake.
TEST_F(NetworkBlackBox, ConnectionsOneAfterAnotherOnBothPortsAreAccepted) {
    StartServer({});
    constexpr int kClients = 40;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<TestClient>());
        const uint16_t to = i % 2 == 0 ? port : uint16_t(port + 1);
        ASSERT_TRUE(clients.back()->Connect(to, kWaitMs)) << "client " << i << " on port " << to;
    }
    EXPECT_TRUE(DiscoveredPlayerCountBecomes(kClients / 2)) << "only the main port's connections count";
}

// About a hundred sockets that finish TLS and send one header declaring 60,000 bytes used to
// hold every player place for 1,501 s. Now one address holds at most its pre-login cap of
// places, each only until the login time limit; its further connections wait, and a client of
// another address gets a free place and keeps it once logged in.
TEST_F(NetworkBlackBox, ConnectionsThatNeverLogInGiveTheirPlacesBack) {
    fs::create_directories(dir / "saves" / "default");
    std::ofstream(dir / "saves" / "default" / "config.xml")
        << "<Server><MaxPlayers>3</MaxPlayers><MaxPreLoginConnectionsPerAddress>2</MaxPreLoginConnectionsPerAddress>"
           "<LoginTimeoutSeconds>3</LoginTimeoutSeconds></Server>";
    StartServer({});
    const std::vector<uint8_t> stall = tools::EncodeHeader(0, 60000);
    TestClient idle1, idle2, idle3, player;
    for (TestClient* idle : {&idle1, &idle2}) {
        ASSERT_TRUE(idle->Connect(port));
        ASSERT_TRUE(idle->SendRaw(stall));
    }
    ASSERT_TRUE(DiscoveredPlayerCountBecomes(2));
    ASSERT_TRUE(idle3.Connect(port));
    ReceivedPacket_t packet;
    ASSERT_EQ(idle3.ReceiveType(41, packet, kWaitMs), EReceive::Packet) << "its address holds two places: it waits";
    EXPECT_EQ(packet.payload, Bytes({0, 0, 0, 0, 0, 0, 0, 1}));

    ASSERT_TRUE(player.Connect("127.0.0.1", port, kWaitMs, "127.0.0.2"));
    std::vector<uint8_t> login(64, 0x21);
    for (const char* text : {"Settler", "salt"})
        login.insert(login.end(), text, text + std::strlen(text) + 1);
    ASSERT_TRUE(player.SendPacket(0, login));
    ASSERT_EQ(player.Receive(packet, kWaitMs), EReceive::Packet);
    EXPECT_EQ(packet.type, 17) << "another address gets the free place and logs in";

    EXPECT_TRUE(idle1.WaitForClose(kWaitMs)) << "no login within the limit gives the place back";
    EXPECT_TRUE(idle2.WaitForClose(kWaitMs));
    EXPECT_TRUE(idle3.WaitForClose(kWaitMs)) << "admitted to a place given back, and timed out in turn";
    EXPECT_FALSE(player.WaitForClose(1500)) << "the logged-in player keeps its place";
    EXPECT_TRUE(DiscoveredPlayerCountBecomes(1));
}

// A negative player count (read as 0) used to start a server that admitted nobody, without a word.
TEST_F(NetworkBlackBox, UnreadableMaxPlayersTakesTheDefaultWithAWarning) {
    fs::create_directories(dir / "saves" / "default");
    std::ofstream(dir / "saves" / "default" / "config.xml") << "<Server><MaxPlayers>-5</MaxPlayers></Server>";
    StartServer({});
    EXPECT_TRUE(StartupLogGets("[WARNING]: saves/default/config.xml: MaxPlayers \"-5\" is no number of players from 0 up; 100 is used "
                                "instead.\r\n"))
        << ReadText(dir / "startup-log.txt");
    TestClient player;
    ASSERT_TRUE(player.Connect(port));
    std::vector<uint8_t> login(64, 0x21);
    for (const char* text : {"Settler", "salt"})
        login.insert(login.end(), text, text + std::strlen(text) + 1);
    ASSERT_TRUE(player.SendPacket(0, login));
    ReceivedPacket_t packet;
    ASSERT_EQ(player.Receive(packet, kWaitMs), EReceive::Packet);
    EXPECT_EQ(packet.type, 17) << "admitted and logged in, not put on the wait list";
}

TEST_F(NetworkBlackBox, DiscoveryAnswersByteForByte) {
    StartServer({"--gamemode", "1", "--admin", "Boss"});
    const std::vector<uint8_t> name{'S', 'e', 'r', 'v', 'e', 'r'};
    auto answer = [&](uint16_t flags) {
        return Concat(Concat(Bytes({0x80, 0x0E, 0x23}), name),
                      Bytes({0, 0, flags >> 8, flags & 0xFF, 0, 0x18, 0x10, 0x13, 0, 0x18, 0x10, 0x13, 0, 0, 0, 100, 0,
                             0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    };
    EXPECT_EQ(tools::QueryDiscovery(port, Bytes({7, 0}), kWaitMs), answer(0x1000));
    // A name given with "--admin" may administer the server, without an account.
    EXPECT_EQ(tools::QueryDiscovery(port, Bytes({7, 4, 'B', 'o', 's', 's'}), kWaitMs), answer(0x1001));
    // Kind 8: another server pool's id sets bit 3; this server has none (all zero).
    std::vector<uint8_t> kind8 = Concat(Bytes({8, 0}), std::vector<uint8_t>(64, 7));
    EXPECT_EQ(tools::QueryDiscovery(port, Concat(kind8, std::vector<uint8_t>(16, 0)), kWaitMs), answer(0x1000));
    EXPECT_EQ(tools::QueryDiscovery(port, Concat(kind8, std::vector<uint8_t>(16, 1)), kWaitMs), answer(0x1008));
    // A query whose length does not match its name length gets no answer.
    EXPECT_EQ(tools::QueryDiscovery(port, Bytes({7, 3, 'a'}), 1000), std::nullopt);
}

TEST_F(NetworkBlackBox, CertificateFieldsReadBackWithOpenSsl) {
    StartServer({});
    const std::string out = (dir / "certificate.txt").string();
    const std::string command = "openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                                " </dev/null 2>/dev/null | openssl x509 -noout -text";
    int64_t pid = -1;
    platform::SpawnOptions_t options;
    options.stdoutPath = out;
    ASSERT_EQ(platform::SpawnProcess("/bin/sh", {"/bin/sh", "-c", command}, pid, options), 0);
    int exitCode = -1;
    ASSERT_TRUE(Eventually([&] { return platform::TryWaitForProcess(pid, exitCode); }));
    EXPECT_EQ(exitCode, 0);
    const std::string text = ReadText(out);
    for (const char* field :
         {"Version: 3 (0x2)", "Serial Number: 0 (0x0)", "Issuer: C = UK, CN = OpenSSL Group",
          "Subject: C = UK, CN = OpenSSL Group", "Public-Key: (2048 bit)", "Exponent: 65537 (0x10001)",
          "X509v3 Basic Constraints: critical\n                CA:TRUE",
          "X509v3 Key Usage: critical\n                Certificate Sign, CRL Sign", "X509v3 Subject Key Identifier",
          "Netscape Cert Type: \n                SSL CA", "Netscape Comment: \n                example comment extension",
          "Signature Algorithm: md5WithRSAEncryption"})
        EXPECT_NE(text.find(field), std::string::npos) << field << "\n" << text;
    // Valid for 365 days from the start: the same time of day one year on (no leap day between
    // in most years; the dates are compared as text without the year).
    const size_t notBefore = text.find("Not Before: "), notAfter = text.find("Not After : ");
    ASSERT_NE(notBefore, std::string::npos);
    ASSERT_NE(notAfter, std::string::npos);
    const std::string from = text.substr(notBefore + 12, 24), to = text.substr(notAfter + 12, 24);
    int fromYear = 0, toYear = 0;
    std::from_chars(from.data() + 16, from.data() + 20, fromYear);
    std::from_chars(to.data() + 16, to.data() + 20, toYear);
    EXPECT_EQ(toYear, fromYear + 1) << from << " / " << to;

    // The key is made anew at every start: another start presents another certificate.
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const std::string firstPem = client.PeerCertificatePem();
    client.Close();
    ASSERT_TRUE(platform::RequestProcessStop(server->Pid()));
    ASSERT_EQ(server->Wait(), 0);
    StartServer({});
    ASSERT_TRUE(client.Connect(port));
    EXPECT_FALSE(firstPem.empty());
    EXPECT_NE(client.PeerCertificatePem(), firstPem);
}

TEST_F(NetworkBlackBox, BusyPortEndsTheStartWithTheBindMessage) {
    // The second listener's port is taken: the start fails with its bind message, then with
    // the network message. The test holds that port itself, taken with the game port found
    // free: another test may hold the port after a free one.
    platform::OpenOptions_t options;
    platform::Socket_t taken;
    for (int attempt = 0; attempt < 50 && !taken.IsValid(); ++attempt) {
        port = FindFreeGamePort();
        options.port = uint16_t(port + 1);
        if (port == 0 || !platform::OpenTcpListener(options, taken))
            taken.Close();
    }
    ASSERT_TRUE(taken.IsValid());
    ServerProcess failing(dir);
    failing.Start({"--port", std::to_string(port), "--disable_auto_update"});
    bool failed = false;
    ASSERT_TRUE(failing.WaitForStartup(failed));
    EXPECT_TRUE(failed);
    EXPECT_EQ(failing.Wait(), 1);
    const std::string log = ReadText(dir / "startup-log.txt");
    const std::string bind = "[ERROR]: Could not bind socket on port " + std::to_string(port + 1) +
                             ". The port may be already in use.\r\n";
    const size_t at = log.find(bind);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR]: Could not initialize network.\r\n", at), std::string::npos) << log;
    taken.Close();

    // With "--wait_for_port" a busy game port is tried again every 10 s: the server starts once
    // the port is given up.
    fs::remove(dir / "startup-log.txt");
    options.port = port;
    ASSERT_TRUE(platform::OpenTcpListener(options, taken));
    ServerProcess waiting(dir);
    waiting.Start({"--port", std::to_string(port), "--disable_auto_update", "--wait_for_port"});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    taken.Close();
    ASSERT_TRUE(waiting.WaitForStartup(failed));
    EXPECT_FALSE(failed) << ReadText(dir / "startup-log.txt");
    ASSERT_TRUE(platform::RequestProcessStop(waiting.Pid()));
    EXPECT_EQ(waiting.Wait(), 0);
}

// A client logs in to a fresh world with a password over TLS: the account is made, the list of
// its characters comes empty and then error code 2, a wrong hash gets the stored salt back, and
// the right one logs in again after a restart.
TEST_F(NetworkBlackBox, PasswordLoginEndToEnd) {
    auto login = [](uint8_t hash, const std::string& salt) {
        std::vector<uint8_t> payload(64, hash);
        for (const char* text : {"Wanderer", salt.c_str()}) {
            payload.insert(payload.end(), text, text + std::strlen(text));
            payload.push_back(0);
        }
        return payload;
    };
    for (int run = 0; run < 2; ++run) {
        StartServer({});
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.SendPacket(0, login(0x33, "pepper")));
        ReceivedPacket_t answer;
        ASSERT_EQ(client.Receive(answer, kWaitMs), EReceive::Packet);
        EXPECT_EQ(answer.type, 17);
        EXPECT_TRUE(answer.payload.empty()) << "logged in, no characters yet";
        ASSERT_EQ(client.Receive(answer, kWaitMs), EReceive::Packet);
        EXPECT_EQ(answer.type, 13);
        EXPECT_EQ(answer.payload, Bytes({0, 0, 0, 2}));

        TestClient wrong;
        ASSERT_TRUE(wrong.Connect(port));
        ASSERT_TRUE(wrong.SendPacket(0, login(0x34, "")));
        ASSERT_EQ(wrong.Receive(answer, kWaitMs), EReceive::Packet);
        EXPECT_EQ(answer.type, 2);
        EXPECT_EQ(answer.payload, Bytes({'p', 'e', 'p', 'p', 'e', 'r'}));
        ASSERT_TRUE(wrong.SendPacket(0, login(0x34, "other")));
        ASSERT_EQ(wrong.Receive(answer, kWaitMs), EReceive::Packet);
        EXPECT_EQ(answer.type, 3);
        if (run == 0) { // restart on the same world
            ASSERT_TRUE(platform::RequestProcessStop(server->Pid()));
            ASSERT_EQ(server->Wait(), 0);
            server.reset();
        }
    }
}

// An operator's plugin whose script-message handler never returns, and a client that floods it
// with 300 script messages: another client's login is still answered at once, the plugin's
// calls are stopped by the run limit (logged once), and the flood beyond the player's rate is
// dropped with one line.
TEST_F(NetworkBlackBox, AFloodOfScriptMessagesToALoopingPluginLeavesLoginsAnswered) {
    fs::create_directories(dir / "plugins" / "server" / "looper");
    std::ofstream(dir / "plugins" / "server" / "looper" / "main.lua")
        << "function ReceiveNetworkPacket(character, text, value) while true do end end\n";
    fs::create_directories(dir / "saves" / "default");
    std::ofstream(dir / "saves" / "default" / "config.xml") << "<Server><PluginRunLimitMs>100</PluginRunLimitMs></Server>";
    StartServer({});
    auto login = [](const char* account) {
        std::vector<uint8_t> payload(64, 0x21);
        for (const char* text : {account, "salt"}) {
            payload.insert(payload.end(), text, text + std::strlen(text));
            payload.push_back(0);
        }
        return payload;
    };
    ReceivedPacket_t answer;
    TestClient flooder;
    ASSERT_TRUE(flooder.Connect(port));
    ASSERT_TRUE(flooder.SendPacket(0, login("Flooder")));
    ASSERT_EQ(flooder.ReceiveType(17, answer, kWaitMs), EReceive::Packet);
    // Plugin 0, the name "x" and the value true (a whole stored value, which the server takes).
    const std::vector<uint8_t> message = Concat(Bytes({0, 0, 0, 0, 0, 0, 0, 0}), Bytes({'x', 0, 9, 1}));
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(flooder.SendPacket(77, message));

    // Before, the flood held every worker of the login's queue for 300 runs of the run limit.
    TestClient other;
    ASSERT_TRUE(other.Connect(port));
    ASSERT_TRUE(other.SendPacket(0, login("Other")));
    EXPECT_EQ(other.ReceiveType(17, answer, 10000), EReceive::Packet) << "the login is answered within 10 s";
    EXPECT_TRUE(flooder.IsConnected());
    // The flooder's own messages run one after another in its queue: those within its rate
    // each until the run limit, then the rest are dropped (the log is written once a second).
    const fs::path errorLog = dir / "saves" / "default" / "error-log.txt";
    EXPECT_TRUE(Eventually([&] { return ReadText(errorLog).find("script messages are dropped.") != std::string::npos; }));

    ASSERT_TRUE(platform::RequestProcessStop(server->Pid()));
    EXPECT_EQ(server->Wait(), 0);
    server.reset();
    const std::string log = ReadText(errorLog);
    auto count = [&log](const std::string& part) {
        size_t n = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Plugin \"looper\" was stopped after running 100 ms calling function \"ReceiveNetworkPacket\""), 1u)
        << log;
    EXPECT_EQ(count("(account \"Flooder\") sent more than 10 script messages a second; its further script "
                    "messages are dropped.\r\n"),
              1u)
        << log;
}

// The password login's payload: a hash of 64 equal bytes, the name and the salt.
std::vector<uint8_t> PasswordLogin(uint8_t hash, const std::string& name, const std::string& salt) {
    std::vector<uint8_t> payload(64, hash);
    payload.insert(payload.end(), name.begin(), name.end());
    payload.push_back(0);
    payload.insert(payload.end(), salt.begin(), salt.end());
    payload.push_back(0);
    return payload;
}

// The first answer to a login: 17 (logged in; the code 2 that follows is read too), or the code
// of an error packet, or -1.
int LoginAnswer(TestClient& client) {
    ReceivedPacket_t answer;
    if (client.Receive(answer, kWaitMs) != EReceive::Packet)
        return -1;
    if (answer.type == 13 && answer.payload.size() == 4)
        return answer.payload[3] | answer.payload[2] << 8;
    if (answer.type != 17 || client.Receive(answer, kWaitMs) != EReceive::Packet)
        return -1;
    return answer.type == 13 ? 17 : -1;
}

// Two connections that log in to one account at once: one stays, the other is told 51; once the
// first has gone, the other logs in.
TEST_F(NetworkBlackBox, AnAccountIsLoggedInOnOneConnectionAtATime) {
    StartServer({});
    {
        TestClient creator;
        ASSERT_TRUE(creator.Connect(port));
        ASSERT_TRUE(creator.SendPacket(0, PasswordLogin(0x41, "Twin", "s")));
        ASSERT_EQ(LoginAnswer(creator), 17);
    }
    for (int round = 0; round < 5; ++round) {
        TestClient a, b;
        ASSERT_TRUE(a.Connect(port));
        ASSERT_TRUE(b.Connect(port));
        const std::vector<uint8_t> login = PasswordLogin(0x41, "Twin", "s");
        // The creator's (or the last round's) connection may not be closed on the server yet.
        int answerA = 51, answerB = 51;
        ASSERT_TRUE(Eventually([&] {
            if (answerA == 51 && answerB == 51) {
                EXPECT_TRUE(a.SendPacket(0, login));
                EXPECT_TRUE(b.SendPacket(0, login));
                answerA = LoginAnswer(a);
                answerB = LoginAnswer(b);
            }
            return answerA != 51 || answerB != 51;
        }));
        EXPECT_TRUE((answerA == 17 && answerB == 51) || (answerA == 51 && answerB == 17)) << answerA << " " << answerB;
        TestClient& second = answerA == 17 ? b : a;
        (answerA == 17 ? a : b).Close();
        int later = 51;
        ASSERT_TRUE(Eventually([&] {
            EXPECT_TRUE(second.SendPacket(0, login));
            later = LoginAnswer(second);
            return later != 51;
        }));
        EXPECT_EQ(later, 17);
    }
}

// A new account's name is one line of at most 255 bytes, and one address makes at most
// NewAccountsPerAddressPerHour accounts an hour: a login beyond either gets code 7 and nothing
// is stored (the same login again still gets 7), and the refusal of the address is logged once.
TEST_F(NetworkBlackBox, AccountNamesAndNewAccountsPerAddressAreLimited) {
    const fs::path world = dir / "saves" / "default";
    fs::create_directories(world);
    std::ofstream(world / "config.xml") << "<Server><NewAccountsPerAddressPerHour>3</NewAccountsPerAddressPerHour></Server>";
    StartServer({});
    for (const std::string& name : {std::string(256, 'n'), std::string(65000, 'n'),
                                    std::string("forged\r\n[2026-01-01 00:00:00] [ERROR]: line"), std::string("bell\x07")}) {
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        for (int twice = 0; twice < 2; ++twice) {
            ASSERT_TRUE(client.SendPacket(0, PasswordLogin(0x41, name, "s")));
            EXPECT_EQ(LoginAnswer(client), 7) << name.size();
        }
    }
    for (const std::string& name : {std::string(255, 'n'), std::string("Second"), std::string("Third"), std::string("Fourth")}) {
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.SendPacket(0, PasswordLogin(0x41, name, "s")));
        EXPECT_EQ(LoginAnswer(client), name == "Fourth" ? 7 : 17) << name.size();
    }
    const std::string refusal = "Logins from 127.0.0.1 may make no new account now (3 an hour).";
    std::string log;
    ASSERT_TRUE(Eventually([&] {
        log = ReadText(world / "error-log.txt");
        return log.find(refusal) != std::string::npos;
    }));
    EXPECT_EQ(log.find(refusal), log.rfind(refusal));
}

// Five wrong passwords in a row make the account and the address wait: the right password is
// then answered as a wrong one without being tested, until the back-off of one second has
// passed; each back-off is logged once.
TEST_F(NetworkBlackBox, PasswordGuessingMakesTheAccountAndTheAddressWait) {
    StartServer({});
    {
        TestClient owner;
        ASSERT_TRUE(owner.Connect(port));
        ASSERT_TRUE(owner.SendPacket(0, PasswordLogin(0x51, "Guarded", "s")));
        ASSERT_EQ(LoginAnswer(owner), 17);
    }
    TestClient guesser;
    ASSERT_TRUE(guesser.Connect(port));
    ReceivedPacket_t answer;
    for (uint8_t guess = 0x60; guess < 0x65; ++guess) {
        ASSERT_TRUE(guesser.SendPacket(0, PasswordLogin(guess, "Guarded", "s")));
        ASSERT_EQ(guesser.Receive(answer, kWaitMs), EReceive::Packet);
        EXPECT_EQ(answer.type, 2);
    }
    ASSERT_TRUE(guesser.SendPacket(0, PasswordLogin(0x51, "Guarded", "s")));
    ASSERT_EQ(guesser.Receive(answer, kWaitMs), EReceive::Packet);
    EXPECT_EQ(answer.type, 2) << "not tested during the back-off";
    EXPECT_EQ(answer.payload, Bytes({'s'}));

    // The owner gets in once the back-off has passed (the first owner's connection may still be
    // closing: 51 is waited out too).
    int last = -1;
    ASSERT_TRUE(Eventually([&] {
        TestClient owner;
        if (!owner.Connect(port) || !owner.SendPacket(0, PasswordLogin(0x51, "Guarded", "s")))
            return false;
        ReceivedPacket_t first;
        if (owner.Receive(first, kWaitMs) != EReceive::Packet)
            return false;
        last = first.type;
        return first.type == 17;
    })) << last;

    const fs::path errorLog = dir / "saves" / "default" / "error-log.txt";
    const std::string accountLine = "Logins of account \"Guarded\" failed 5 times in a row; its logins are not tested for 1 s.";
    const std::string addressLine = "Logins from 127.0.0.1 failed 5 times in a row; its logins are not tested for 1 s.";
    std::string log;
    ASSERT_TRUE(Eventually([&] {
        log = ReadText(errorLog);
        return log.find(accountLine) != std::string::npos && log.find(addressLine) != std::string::npos;
    })) << log;
    EXPECT_EQ(log.find(accountLine), log.rfind(accountLine));
    EXPECT_EQ(log.find(addressLine), log.rfind(addressLine));
}

// The payload of a chunk request or release: chunk x, z, sector x, y, z and object index, each
// 8 bytes big-endian.
std::vector<uint8_t> ChunkKeyPayload(int64_t x, int64_t z) {
    std::vector<uint8_t> out;
    for (uint64_t v : {uint64_t(x), uint64_t(z), uint64_t(0), uint64_t(0), uint64_t(0), uint64_t(0)})
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(uint8_t(v >> shift));
    return out;
}

// A logged-in client whose account has no character in the world asks for chunks (type 8) and
// releases one (type 53): no terrain is its own, so nothing is answered, and its connection and
// session stay as they were. (A character cannot enter the world here yet, so the answer of a
// terrain, types 28 and 8, is not reached from outside.)
TEST_F(NetworkBlackBox, ChunkRequestsWithoutATerrainAreAnsweredWithNothing) {
    StartServer({});
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.SendPacket(0, PasswordLogin(0x41, "Surveyor", "s")));
    ASSERT_EQ(LoginAnswer(client), 17);

    ASSERT_TRUE(client.SendPacket(8, ChunkKeyPayload(0, 0)));
    ASSERT_TRUE(client.SendPacket(53, ChunkKeyPayload(0, 0)));
    ASSERT_TRUE(client.SendPacket(8, ChunkKeyPayload(INT64_MAX - 63, INT64_MIN)));
    ReceivedPacket_t answer;
    EReceive got;
    while ((got = client.Receive(answer, kKeptOpenMs)) == EReceive::Packet)
        EXPECT_TRUE(answer.type != 28 && answer.type != 8) << "answered with type " << answer.type;
    ASSERT_EQ(got, EReceive::Timeout) << "the connection stays open";

    // The session is still the account's: another login to it is told the account is online.
    TestClient second;
    ASSERT_TRUE(second.Connect(port));
    ASSERT_TRUE(second.SendPacket(0, PasswordLogin(0x41, "Surveyor", "s")));
    EXPECT_EQ(LoginAnswer(second), 51);
}

} // namespace
