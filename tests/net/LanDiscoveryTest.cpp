#include "net/LanDiscovery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>

#include "core/ServerState.h"
#include "net/NetworkHeader.h"
#include "tests/support/Eventually.h"

using namespace platform;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int kWaitMs = 10000;

struct FakeServer : Network::DiscoveryInfoSource {
    std::string name = "Server";
    uint32_t gamemode = 1;
    uint64_t maxPlayers = 100;
    std::atomic<uint64_t> players{3}; // changed by tests while the discovery thread reads it
    std::array<uint8_t, 16> poolId{};
    std::array<uint64_t, 8> keyInWorld{1, 2, 3, 4, 5, 6, 7, 0x0102030405060708};
    std::string account;         // the one account that exists
    uint64_t characters = 0;
    uint64_t flags = 0;

    std::string GetServerName() const override { return name; }
    uint32_t GetGamemode() const override { return gamemode; }
    uint32_t GetVersionCode() const override { return 1576979; }
    uint64_t GetMaxPlayers() const override { return maxPlayers; }
    uint64_t GetPlayerCount() const override { return players; }
    std::array<uint8_t, 16> GetServerPoolId() const override { return poolId; }
    bool IsPlayerKeyInWorld(const std::array<uint64_t, 8>& key) const override { return key == keyInWorld; }
    void GetPlayerInfo(std::string_view accountName, uint64_t& count, uint64_t& accountFlags) const override {
        const bool found = accountName == account;
        count = found ? characters : 0;
        accountFlags = found ? flags : 0;
    }
};

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}
Bytes Text(std::string_view s) { return {s.begin(), s.end()}; }
Bytes Ones(size_t n) { return Bytes(n, 0xFF); }

// The answer to "who is there" from the server named "Server": 3 of 100 players, game mode 1.
const Bytes kPlainAnswer = Cat({{0x80, 0x0E, 0x23}, Text("Server"), {0x00, 0x00, 0x10, 0x00},
                                {0x00, 0x18, 0x10, 0x13, 0x00, 0x18, 0x10, 0x13},
                                {0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x03, 0x00}, Ones(8)});

Bytes KeyQuery(std::string_view name, const std::array<uint64_t, 8>& key, const std::array<uint8_t, 16>& pool) {
    Bytes q{8, uint8_t(name.size())};
    q.insert(q.end(), name.begin(), name.end());
    for (uint64_t part : key)
        for (int shift = 56; shift >= 0; shift -= 8)
            q.push_back(uint8_t(part >> shift));
    q.insert(q.end(), pool.begin(), pool.end());
    return q;
}

std::optional<Bytes> Answer(const Bytes& query, const FakeServer& server, bool viaRelay = false) {
    std::optional<Bytes> answer;
    int replies = 0;
    const bool answered = Network::AnswerDiscoveryDatagram(query, viaRelay, server, [&](std::span<const uint8_t> m) {
        answer = Bytes(m.begin(), m.end());
        ++replies;
    });
    EXPECT_EQ(answered, answer.has_value());
    EXPECT_LE(replies, 1);
    return answer;
}

// The flags word and the characters byte of an answer whose server name is `nameLength` long
// and whose header is the 3-byte one.
uint16_t FlagsOf(const Bytes& answer, size_t nameLength = 6) { return uint16_t(answer[3 + nameLength + 2] << 8 | answer[3 + nameLength + 3]); }
uint8_t CharactersOf(const Bytes& answer, size_t nameLength = 6) { return answer[3 + nameLength + 20]; }

} // namespace

TEST(LanDiscovery, PlainQueryGetsTheServerInfoBytes) {
    FakeServer server;
    auto answer = Answer({7, 0}, server);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, kPlainAnswer);
}

TEST(LanDiscovery, MalformedQueriesGetNoAnswer) {
    FakeServer server;
    const Bytes goodKey = KeyQuery("ab", server.keyInWorld, server.poolId);
    Bytes shortKey(goodKey.begin(), goodKey.end() - 1);
    Bytes longKey = goodKey;
    longKey.push_back(0);
    for (const Bytes& q : std::initializer_list<Bytes>{
             {}, {7}, {7, 1}, {7, 0, 'x'}, {7, 2, 'x'}, {9, 0}, {0, 0}, {8, 0}, shortKey, longKey, {7, 255}})
        EXPECT_FALSE(Answer(q, server)) << "query of " << q.size() << " bytes";
    EXPECT_TRUE(Answer(goodKey, server));
    EXPECT_TRUE(Answer({7, 3, 'a', 'b', 'c'}, server));
}

TEST(LanDiscovery, KeyQueryReportsPlayerInWorldAndOtherServerPool) {
    FakeServer server;
    server.poolId[15] = 9;
    struct Case { bool keyInWorld; bool samePool; uint16_t flags; };
    for (const Case& c : std::initializer_list<Case>{
             {false, true, 0x1000}, {true, true, 0x9000}, {false, false, 0x1008}, {true, false, 0x9008}}) {
        std::array<uint64_t, 8> key = server.keyInWorld;
        if (!c.keyInWorld)
            key[7] ^= 1; // the last byte of the key differs
        std::array<uint8_t, 16> pool = server.poolId;
        if (!c.samePool)
            pool[0] = 1;
        auto answer = Answer(KeyQuery("", key, pool), server);
        ASSERT_TRUE(answer);
        EXPECT_EQ(FlagsOf(*answer), c.flags) << c.keyInWorld << c.samePool;
        EXPECT_EQ(answer->size(), kPlainAnswer.size());
    }
}

TEST(LanDiscovery, AccountRankAndCharacterCount) {
    struct Case { const char* account; uint64_t flags; uint64_t characters; bool viaRelay; uint16_t wantFlags; uint8_t wantCharacters; };
    for (const Case& c : std::initializer_list<Case>{
             {"gm", 0x02, 2, false, 0x1001, 2},        // rank 2: flags AND 0x0E is 2
             {"gm", 0x04, 5, false, 0x1001, 5},        // rank 4, also what "--admin" gives
             {"gm", 0x06, 1, false, 0x1000, 1},        // other ranks may not administer
             {"gm", 0x08, 1, false, 0x1000, 1},
             {"gm", 0x01, 1, false, 0x1000, 1},        // bit 0 is not part of the rank
             {"gm", 0x04 | 0xF1, 1, false, 0x1001, 1}, // nor are the bits above it
             {"gm", 0x04, 300, false, 0x1001, 44},     // the low 8 bits of the count
             {"gm", 0x04, 5, true, 0x1000, 5},         // never through a relay
             {"other", 0x04, 5, false, 0x1000, 0},     // no such account
         }) {
        FakeServer server;
        server.account = "gm";
        server.flags = c.flags;
        server.characters = c.characters;
        Bytes query{7, uint8_t(std::strlen(c.account))};
        query.insert(query.end(), c.account, c.account + std::strlen(c.account));
        auto answer = Answer(query, server, c.viaRelay);
        ASSERT_TRUE(answer);
        EXPECT_EQ(FlagsOf(*answer), c.wantFlags) << c.account << " flags " << c.flags;
        EXPECT_EQ(CharactersOf(*answer), c.wantCharacters) << c.account << " flags " << c.flags;
    }
}

TEST(LanDiscovery, HeaderAndCountsFollowTheServer) {
    FakeServer server;
    Network::linkConnectionCount = 1; // the answer's header then carries an empty player id
    server.gamemode = 2;
    server.maxPlayers = 0x100000005; // only the low 32 bits travel
    server.players = 7;
    auto answer = Answer({7, 0}, server);
    ASSERT_TRUE(answer);
    const Bytes want = Cat({{0xA0, 0x0E, 0x23}, Ones(8), Text("Server"), {0x00, 0x00, 0x20, 0x00},
                            {0x00, 0x18, 0x10, 0x13, 0x00, 0x18, 0x10, 0x13},
                            {0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x07, 0x00}, Ones(8)});
    Network::linkConnectionCount = 0;
    EXPECT_EQ(*answer, want);

    // A long name needs a two-byte payload length.
    FakeServer longName;
    longName.name = std::string(300, 'n');
    answer = Answer({7, 0}, longName);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 4u + 329u);
    EXPECT_EQ(Bytes(answer->begin(), answer->begin() + 4), (Bytes{0x88, 0x0E, 0x01, 0x49}));
    EXPECT_EQ(FlagsOf(*answer, 301), 0x1000); // header one byte longer than the short form
}

namespace {

// Sends `query` to the discovery port on loopback and waits for one answer datagram.
std::optional<Bytes> AskOverLoopback(EAddressFamily family, uint16_t port, const Bytes& query, int waitMs = kWaitMs) {
    OpenOptions_t o;
    o.forceIPv4 = family == EAddressFamily::IPv4;
    o.loopbackOnly = true;
    Socket_t client;
    EXPECT_TRUE(OpenUdpSocket(o, client));
    size_t n = 0;
    EXPECT_EQ(SendTo(client, query, SocketAddress_t::Loopback(family, port), n), ESocketError::None);
    PollEntry_t e(client, POLL_READ);
    if (Poll({&e, 1}, waitMs) != 1)
        return std::nullopt;
    Bytes answer(65536);
    SocketAddress_t from;
    EXPECT_EQ(ReceiveFrom(client, answer, n, from), ESocketError::None);
    EXPECT_EQ(from.Port(), port);
    answer.resize(n);
    return answer;
}

} // namespace

TEST(LanDiscovery, ThreadAnswersOverLoopbackOnBothFamilies) {
    FakeServer server;
    Network::LanDiscovery discovery(server);
    OpenOptions_t o;
    o.loopbackOnly = false; // dual-stack on the wildcard address, as the server runs; asked over loopback only
    // Memberships on the loopback adapter only: a join on a real adapter announces itself on
    // that network.
    OpenResult_t r = discovery.Open(o, true);
    ASSERT_TRUE(r) << SocketErrorName(r.error);
    std::printf("discovery joined %zu multicast memberships\n", discovery.GetJoinedGroupCount());
    ASSERT_TRUE(discovery.Start());
    EXPECT_FALSE(discovery.Start());
    const uint16_t port = discovery.GetPort();
    ASSERT_NE(port, 0);

    EXPECT_EQ(AskOverLoopback(EAddressFamily::IPv4, port, {7, 0}), kPlainAnswer);
    EXPECT_EQ(AskOverLoopback(EAddressFamily::IPv6, port, {7, 0}), kPlainAnswer);
    // A malformed query is dropped and the thread keeps answering.
    EXPECT_FALSE(AskOverLoopback(EAddressFamily::IPv4, port, {7, 1}, 200));
    server.players = 4;
    auto answer = AskOverLoopback(EAddressFamily::IPv4, port, {7, 0});
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[3 + 6 + 19], 4);

    discovery.Stop();
    EXPECT_FALSE(discovery.IsRunning());
}

TEST(LanDiscovery, IPv4OnlySocketAndServerStopFlag) {
    FakeServer server;
    Network::LanDiscovery discovery(server);
    OpenOptions_t o;
    o.forceIPv4 = true;
    o.loopbackOnly = true;
    ASSERT_TRUE(discovery.Open(o, true));
    EXPECT_EQ(GetSocketFamily(discovery.GetSocket()), EAddressFamily::IPv4);
    ASSERT_TRUE(discovery.Start());
    EXPECT_EQ(AskOverLoopback(EAddressFamily::IPv4, discovery.GetPort(), {7, 0}), kPlainAnswer);

    // The server's stop flag ends the thread without Stop.
    ServerState::stopFlag = 1;
    const bool ended = Eventually([&] { return !discovery.IsRunning(); });
    ServerState::stopFlag = 0;
    EXPECT_TRUE(ended);
}

TEST(LanDiscovery, BusyPortIsReportedAndNothingStarts) {
    FakeServer server;
    OpenOptions_t o;
    o.forceIPv4 = true;
    o.loopbackOnly = true;
    Network::LanDiscovery first(server);
    ASSERT_TRUE(first.Open(o, true));
    o.port = first.GetPort();
    Network::LanDiscovery second(server);
    OpenResult_t r = second.Open(o, true);
    EXPECT_EQ(r.failedStep, EOpenStep::Bind);
    EXPECT_EQ(r.error, ESocketError::AddressInUse);
    EXPECT_FALSE(second.Start());
    EXPECT_EQ(second.GetPort(), 0);
}

// Answers are many times their query: one source address gets a few per second, whatever it
// sends.
TEST(LanDiscovery, AnswersPerSourceAreRateLimited) {
    FakeServer server;
    Network::LanDiscovery discovery(server);
    OpenOptions_t o;
    o.forceIPv4 = true;
    o.loopbackOnly = true;
    ASSERT_TRUE(discovery.Open(o, true));
    ASSERT_TRUE(discovery.Start());
    Socket_t client;
    OpenOptions_t c;
    c.forceIPv4 = true;
    c.loopbackOnly = true;
    ASSERT_TRUE(OpenUdpSocket(c, client));
    const SocketAddress_t to = SocketAddress_t::Loopback(EAddressFamily::IPv4, discovery.GetPort());
    auto countAnswers = [&](int queries) {
        const Bytes query{7, 0};
        for (int i = 0; i < queries; ++i) {
            size_t sent = 0;
            EXPECT_EQ(SendTo(client, query, to, sent), ESocketError::None);
        }
        int answers = 0;
        Bytes answer(65536);
        for (;;) {
            PollEntry_t entry(client, POLL_READ);
            if (Poll({&entry, 1}, 300) <= 0)
                return answers;
            size_t n = 0;
            SocketAddress_t from;
            if (ReceiveFrom(client, answer, n, from) == ESocketError::None)
                ++answers;
        }
    };
    const int burst = countAnswers(20);
    EXPECT_GE(burst, 1);
    EXPECT_LE(burst, 8) << "at most the answers of two one-second windows";
    EXPECT_TRUE(Eventually([&] { return countAnswers(1) == 1; })) << "a later query is answered again";
    discovery.Stop();
}
