// The three client logins against a fresh world's accounts table and, for tokens, a fake login
// server on loopback; answers are read back as the bytes the client would receive.
#include "handlers/LoginHandlers.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "core/Settings.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/schema/Accounts.h"
#include "database/schema/CharacterList.h"
#include "database/schema/Database.h"
#include "database/tables/WorldTables.h"
#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "net/TlsServerContext.h"
#include "net/connections/LoginServer.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/ServerLinkPackets.h"
#include "tests/support/FakeLinkServer.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPki.h"
#include "world/players/Player.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Answer {
    int32_t type = -1;
    Bytes payload;
    uint32_t Code() const {
        return payload.size() == 4 ? uint32_t(payload[0]) << 24 | uint32_t(payload[1]) << 16 | uint32_t(payload[2]) << 8 | payload[3]
                                   : ~0u;
    }
};

Hash64_t Hash(uint8_t fill) {
    Hash64_t h;
    h.fill(fill);
    return h;
}

// A login packet's payload as the client writes it.
Bytes LoginPayload(std::initializer_list<Hash64_t> hashes, const std::string& name, const std::string& salt) {
    Bytes out;
    for (const Hash64_t& h : hashes)
        out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    out.insert(out.end(), salt.begin(), salt.end());
    out.push_back(0);
    return out;
}

class LoginTest : public ::testing::Test {
protected:
    void SetUp() override { StartServer({"Root"}, 0); }
    void TearDown() override {
        // Answers left unread hold their player (as a closed connection's would until cleared).
        for (auto& player : players)
            ClearSendQueues(*player);
        tables.Close();
        SetLoginServer({});
        ServerSettings::Store(FirstPassOptions{}, ServerConfig{});
    }

    // A (re)start of the server over the same world folder.
    void StartServer(std::set<std::string> admins, uint32_t onlineMode) {
        tables.Close();
        FirstPassOptions options;
        options.admins = std::move(admins);
        ServerConfig config;
        config.onlineMode = onlineMode;
        ServerSettings::Store(options, config);
        std::string error;
        ASSERT_TRUE(Database::Initialize(tables, world, nullptr, error)) << error;
        RegisterLoginHandlers(&tables);
    }

    SharedPointer<Player_t> Connect(bool secondListener = false) {
        SharedPointer<PlayerNetworkData_t> record(new PlayerNetworkData_t);
        record->secondListener = secondListener;
        players.emplace_back(new Player_t(record));
        return players.back();
    }

    template <class P> void Send(const SharedPointer<Player_t>& player, int32_t type, const Bytes& payload) {
        SharedPointer<P> packet(new P(SharedPointer<NetworkPeer>(player), ReceivedHeader(type, payload.size())));
        ASSERT_TRUE(packet->FillReceived(0, payload));
        packet->DoJob();
    }
    void Password(const SharedPointer<Player_t>& p, uint8_t hash, const std::string& name, const std::string& salt) {
        Send<NetworkPacketLoginUserPW>(p, 0, LoginPayload({Hash(hash)}, name, salt));
    }

    // What the client has been sent since the last call, message by message.
    std::vector<Answer> Answers(const SharedPointer<Player_t>& player) {
        Bytes wire;
        DrainSendQueues(*player, [&](std::span<const uint8_t> bytes) {
            wire.insert(wire.end(), bytes.begin(), bytes.end());
            return SendWriteResult_t{bytes.size(), EConnectionState::Open};
        });
        std::vector<Answer> out;
        for (size_t at = 0; at < wire.size();) {
            NetworkHeader_t header;
            const size_t size = NetworkHeader_t::GetSizeFromFlagByte(wire[at]);
            std::copy_n(wire.begin() + ptrdiff_t(at), size, header.wire.begin());
            header.Deserialize();
            at += size;
            Answer a{header.type, Bytes(wire.begin() + ptrdiff_t(at), wire.begin() + ptrdiff_t(at + header.GetPayloadLength()))};
            at += header.GetPayloadLength() + header.signatureLength;
            out.push_back(std::move(a));
        }
        return out;
    }

    std::vector<SharedPointer<Player_t>> players;
    TempFolder folder;
    std::string world = folder.Dir().string() + "/";
    Database::WorldTables_t tables;
};

TEST_F(LoginTest, FirstPasswordLoginCreatesTheAccountAndListsNoCharacters) {
    auto player = Connect();
    Password(player, 0x11, "Ann", "salt1");
    const auto answers = Answers(player);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].type, 13);
    EXPECT_EQ(answers[0].payload, (Bytes{0, 0, 0, 2})); // no characters yet
    EXPECT_EQ(player->loginState.load(), ELoginState::AccountLoggedIn);
    EXPECT_EQ(player->accountName, "Ann");
    EXPECT_NE(player->accountId, 0u);

    // A second login of the same connection changes nothing and is not answered.
    Password(player, 0x22, "Bob", "");
    EXPECT_TRUE(Answers(player).empty());
    EXPECT_EQ(player->accountName, "Ann");
    EXPECT_FALSE(Database::AccountExists(tables, "Bob"));

    // The same account from another connection: the right hash logs in again.
    auto again = Connect();
    Password(again, 0x11, "Ann", "salt1");
    EXPECT_EQ(again->accountId, player->accountId);
}

// The creation's view of an account at character selection.
struct AtSelection final : Database::AccountConnection {
    uint64_t accountId = 0;
    uint64_t GetAccountId() const override { return accountId; }
    uint64_t GetRank() const override { return 0; }
    bool IsAtCharacterSelection() const override { return true; }
    void SendErrorCode(uint32_t) override {}
    void SendPlayerSelection(std::vector<Database::CharacterSelectionElement_t>) override {}
    void SetCharacterPlayTime(uint64_t, uint64_t) override {}
};

TEST_F(LoginTest, LoginListsTheAccountsCharacters) {
    auto first = Connect();
    Password(first, 0x11, "Ann", "salt1");
    AtSelection account;
    account.accountId = first->accountId;
    uint64_t characterId = 0, shipId = 0;
    Database::CharacterCreationAnswer_t created;
    {
        DatabaseWriteTransaction transaction;
        ASSERT_TRUE(Database::CreateCharacter(tables, transaction, account, {"Hero", 1, {}, "Ship"}, {}, {}, 0,
                                              characterId, shipId, created));
    }
    auto player = Connect();
    Password(player, 0x11, "Ann", "salt1");
    const auto answers = Answers(player);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].type, 17);
    ASSERT_EQ(answers[0].payload.size(), 204u); // one element
    Bytes id(8), name(10);
    for (int i = 0; i < 8; ++i)
        id[size_t(i)] = uint8_t(characterId >> (56 - 8 * i));
    EXPECT_EQ(Bytes(answers[0].payload.begin(), answers[0].payload.begin() + 8), id);
    EXPECT_EQ(Bytes(answers[0].payload.begin() + 8, answers[0].payload.begin() + 18),
              (Bytes{0, 'H', 0, 'e', 0, 'r', 0, 'o', 0, 0}));
    EXPECT_EQ(answers[0].payload[133], 2); // the preselected character
}

TEST_F(LoginTest, WrongHashGetsTheStoredSalt) {
    Password(Connect(), 0x11, "Ann", "salt1");
    struct Case { const char* salt; int32_t type; };
    for (const Case& c : std::initializer_list<Case>{{"", 2}, {"salt1", 2}, {"other", 3}}) {
        auto player = Connect();
        Password(player, 0x99, "Ann", c.salt);
        const auto answers = Answers(player);
        ASSERT_EQ(answers.size(), 1u) << c.salt;
        EXPECT_EQ(answers[0].type, c.type) << c.salt;
        EXPECT_EQ(answers[0].payload, (Bytes{'s', 'a', 'l', 't', '1'})) << c.salt;
        EXPECT_EQ(player->loginState.load(), ELoginState::NotLoggedIn);
    }
}

TEST_F(LoginTest, PasswordUpdate) {
    Password(Connect(), 0x11, "Ann", "salt1");
    auto update = [&](uint8_t current, uint8_t next, const std::string& name, const std::string& salt) {
        auto player = Connect();
        Send<NetworkPacketLoginUserPWUpdate>(player, 1, LoginPayload({Hash(current), Hash(next)}, name, salt));
        return std::make_pair(player, Answers(player));
    };
    auto [unknown, unknownAnswers] = update(0x11, 0x12, "Nobody", "s");
    ASSERT_EQ(unknownAnswers.size(), 1u);
    EXPECT_EQ(unknownAnswers[0].Code(), 7u);
    EXPECT_FALSE(Database::AccountExists(tables, "Nobody"));

    auto [wrong, wrongAnswers] = update(0x55, 0x12, "Ann", "different");
    ASSERT_EQ(wrongAnswers.size(), 1u);
    EXPECT_EQ(wrongAnswers[0].type, 2); // type 2 even though the salts differ

    auto [right, rightAnswers] = update(0x11, 0x12, "Ann", "salt2");
    EXPECT_EQ(right->loginState.load(), ELoginState::AccountLoggedIn);
    auto old = Connect();
    Password(old, 0x11, "Ann", "salt2");
    ASSERT_EQ(Answers(old).at(0).type, 2);
    auto fresh = Connect();
    Password(fresh, 0x12, "Ann", "salt2");
    EXPECT_EQ(fresh->loginState.load(), ELoginState::AccountLoggedIn);
}

TEST_F(LoginTest, AdministratorRankOnlyForAccountsThatExistedAtStart) {
    // "Root" has no account at this start: whoever creates it now gets the ordinary rank.
    auto first = Connect(true);
    Password(first, 0x01, "Root", "s");
    EXPECT_EQ(first->loginState.load(), ELoginState::AccountLoggedIn);
    EXPECT_EQ(first->accountRank.load(), 0);
    auto second = Connect(true);
    Password(second, 0x01, "Root", "s");
    EXPECT_EQ(second->accountRank.load(), 0);

    StartServer({"Root"}, 0);
    auto secondListener = Connect(true);
    Password(secondListener, 0x01, "Root", "s");
    EXPECT_EQ(secondListener->accountRank.load(), 4);
    auto mainListener = Connect(false);
    Password(mainListener, 0x01, "Root", "s");
    EXPECT_EQ(mainListener->accountRank.load(), 0); // the rank is given on the second listener only
    EXPECT_EQ(Database::GetPlayerInfo(tables, "Root").flags & Database::kAccountRankMask, 4u);
}

// Token logins against a fake login server that answers as `reply` says.
class TokenLoginTest : public LoginTest {
protected:
    void SetUp() override {
        LoginTest::SetUp();
        std::string error;
        ASSERT_TRUE(Network::ServerTls().Create(error, false)) << error;
        ASSERT_TRUE(pki.Ok());
        ASSERT_TRUE(pki.MakeServer("login", "localhost", "DNS:localhost"));
        server = std::make_unique<FakeLinkServer>(pki.CertFile("login"), pki.KeyFile("login"),
                                                  [this](FakeLinkServer::Session_t& s, const FakeLinkServer::Message_t& m) {
            Answer(s, m);
        });
        ASSERT_NE(server->Port(), 0);
        SetLoginServer({"localhost", server->Port(), 0, pki.CaFile()});
        StartServer({"Root"}, 1);
    }
    void TearDown() override {
        LoginTest::TearDown();
        server.reset();
        Network::ServerTls().Reset();
    }

    void Answer(FakeLinkServer::Session_t& s, const FakeLinkServer::Message_t& m) {
        if (m.header.type != NetworkPacketGameServerLoginEx::kType)
            return;
        auto request = m.As<NetworkPacketGameServerLoginEx>();
        lastName = request->accountName;
        signatureValid = Verifies(request->token, request->signature);
        if (reply == 0) {
            NetworkPacketGameServerLoginInfo info(PacketIds_t{1}, {}, NetworkPacketGameServerLoginInfo::kType,
                                                  m.header.packetId);
            info.values = {0, 0, 4242};
            s.Send(info);
        } else if (reply > 0) {
            NetworkPacketErrorCode error(PacketIds_t{1}, {}, NetworkPacketErrorCode::kType, m.header.packetId);
            error.errorCode = uint32_t(reply);
            s.Send(error);
        } // negative: silent
    }
    // The token's signature checks out against the server's own key.
    static bool Verifies(const Hash64_t& token, const std::vector<uint8_t>& signature) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        const bool ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, Network::ServerTls().GetPrivateKey()) == 1 &&
                        EVP_DigestVerify(context, signature.data(), signature.size(), token.data(), token.size()) == 1;
        EVP_MD_CTX_free(context);
        return ok;
    }
    void Token(const SharedPointer<Player_t>& p, uint8_t hash, const std::string& name) {
        Send<NetworkPacketLoginGameServerToken>(p, 11, LoginPayload({Hash(0x70), Hash(hash)}, name, "s"));
    }

    TestPki pki{folder};
    std::unique_ptr<FakeLinkServer> server;
    std::atomic<int> reply{0}; // 0 confirm, > 0 that error code, < 0 no answer
    std::string lastName;
    std::atomic<bool> signatureValid{false};
};

TEST_F(TokenLoginTest, ConfirmedTokenLogsInWithoutReplacingTheStoredDigest) {
    Password(Connect(), 0x11, "Ann", "salt1");
    auto player = Connect();
    Token(player, 0x99, "Ann");
    EXPECT_EQ(lastName, "Ann");
    EXPECT_TRUE(signatureValid);
    ASSERT_EQ(player->loginState.load(), ELoginState::AccountLoggedIn);
    EXPECT_EQ(player->loginServerAccountId, 4242u);
    EXPECT_EQ(Answers(player).at(0).Code(), 2u);

    // The hash sent with the token did not become the password.
    auto byPassword = Connect();
    Password(byPassword, 0x11, "Ann", "salt1");
    EXPECT_EQ(byPassword->loginState.load(), ELoginState::AccountLoggedIn);

    // A confirmed administrator gets the rank even for an account made by this login.
    auto admin = Connect(true);
    Token(admin, 0x01, "Root");
    EXPECT_EQ(admin->accountRank.load(), 4);
}

TEST_F(TokenLoginTest, RefusalsAndSilence) {
    struct Case { int reply; uint32_t code; };
    for (const Case& c : std::initializer_list<Case>{{17, 20}, {18, 19}, {-1, 19}}) {
        reply = c.reply;
        auto player = Connect();
        Token(player, 0x11, "Ann");
        const auto answers = Answers(player);
        ASSERT_EQ(answers.size(), 1u) << c.reply;
        EXPECT_EQ(answers[0].Code(), c.code) << c.reply;
        EXPECT_EQ(player->loginState.load(), ELoginState::NotLoggedIn);
    }
    EXPECT_FALSE(Database::AccountExists(tables, "Ann"));
}

TEST_F(TokenLoginTest, RefusedOfflineAndWithoutLoginServer) {
    StartServer({}, 0);
    auto offline = Connect();
    Token(offline, 0x11, "Ann");
    EXPECT_EQ(Answers(offline).at(0).Code(), 19u);
    EXPECT_EQ(server->Accepted(), 0); // nothing was asked

    StartServer({}, 1);
    SetLoginServer({});
    auto unreachable = Connect();
    Token(unreachable, 0x11, "Ann");
    EXPECT_EQ(Answers(unreachable).at(0).Code(), 19u);
    EXPECT_FALSE(Database::AccountExists(tables, "Ann"));
}

} // namespace
