// The three client logins against a fresh world's accounts table and, for tokens, a fake login
// server on loopback; answers are read back as the bytes the client would receive.
#include "handlers/LoginHandlers.h"
#include "handlers/ObjectRequests.h"
#include "handlers/PacketHandlers.h"
#include "handlers/store/TableAccountStore.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Settings.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/schema/Accounts.h"
#include "database/schema/CharacterList.h"
#include "database/schema/Database.h"
#include "database/tables/WorldTables.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlanetType.h"
#include "tests/support/WireBytes.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceShipType.h"
#include "universe/SpaceTypePicks.h"
#include "universe/StartVehicles.h"
#include "universe/Universe.h"
#include "world/npcs/definitions/Species.h"
#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "net/TlsServerContext.h"
#include "net/connections/GameServerConnection.h"
#include "net/connections/LoginServer.h"
#include "net/connections/NetworkIOThreads.h"
#include "net/connections/RelayServer.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/QuestPackets.h"
#include "net/packets/SocialPackets.h"
#include "net/packets/TerrainPackets.h"
#include "net/packets/ServerLinkPackets.h"
#include "tests/handlers/HandlerTestStore.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeLinkServer.h"
#include "tests/support/MemoryDatabaseFileSystem.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"
#include "tests/support/TestPki.h"
#include "tests/support/TlsHandshake.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Player.h"
#include "world/players/PlayerPeers.h"
#include "world/players/PlayerServices.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Answer {
    int32_t type = -1;
    Bytes payload;
    int32_t replyId = -1;
    bool hasPlayerId = false;
    uint32_t Code() const {
        return payload.size() == 4 ? uint32_t(payload[0]) << 24 | uint32_t(payload[1]) << 16 | uint32_t(payload[2]) << 8 | payload[3]
                                   : ~0u;
    }
};

using ClientAnswer = Answer;

// The answer to every completed login: the character list, then error code 2. Returns the
// list's payload (empty when the answer has another shape).
Bytes ListThenCodeTwo(const std::vector<Answer>& answers) {
    EXPECT_EQ(answers.size(), 2u);
    if (answers.size() != 2u)
        return {};
    EXPECT_EQ(answers[0].type, 17);
    EXPECT_EQ(answers[1].type, 13);
    EXPECT_EQ(answers[1].Code(), 2u);
    return answers[0].type == 17 ? answers[0].payload : Bytes{};
}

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
        SetLoginClockForTesting(nullptr);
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
        RegisterLoginHandlers();
    }

    SharedPointer<Player_t> Connect(bool secondListener = false, const std::string& network = "127.0.0.1") {
        SharedPointer<PlayerNetworkData_t> record(new PlayerNetworkData_t);
        record->secondListener = secondListener;
        record->peerNetwork = network;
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
    // The connection goes, as the I/O thread ends a closed one.
    static void Leave(const SharedPointer<Player_t>& player) {
        LOCK lock(player->GetMutex());
        player->Disconnect(lock);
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
            Answer a{header.type, Bytes(wire.begin() + ptrdiff_t(at), wire.begin() + ptrdiff_t(at + header.GetPayloadLength())),
                     header.replyId, header.hasPlayerId};
            at += header.GetPayloadLength() + header.signatureLength;
            out.push_back(std::move(a));
        }
        return out;
    }

    std::vector<SharedPointer<Player_t>> players;
    TempFolder folder;
    std::string world = folder.Dir().string() + "/";
    Database::WorldTables_t tables;
    Database::TableAccountStore accountStore{tables};
    ScopedHost<AccountStore> accountHost{accountStore};
    ScopedHost<CharacterListStore> characterListHost{accountStore};
};

TEST_F(LoginTest, FirstPasswordLoginCreatesTheAccountAndListsNoCharacters) {
    auto player = Connect();
    Password(player, 0x11, "Ann", "salt1");
    const auto answers = Answers(player);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].type, 17);
    EXPECT_TRUE(answers[0].payload.empty()); // no characters yet
    EXPECT_EQ(answers[1].type, 13);
    EXPECT_EQ(answers[1].payload, (Bytes{0, 0, 0, 2}));
    EXPECT_EQ(player->loginState.load(), ELoginState::AccountLoggedIn);
    EXPECT_EQ(player->account.accountName, "Ann");
    EXPECT_NE(player->account.accountId, 0u);

    // A second login of the same connection changes nothing and is not answered.
    Password(player, 0x22, "Bob", "");
    EXPECT_TRUE(Answers(player).empty());
    EXPECT_EQ(player->account.accountName, "Ann");
    EXPECT_FALSE(Database::AccountExists(tables, "Bob"));

    // The same account from another connection, once the first has gone: the right hash logs in again.
    Leave(player);
    auto again = Connect();
    Password(again, 0x11, "Ann", "salt1");
    EXPECT_EQ(again->account.accountId, player->account.accountId);
}

// An account is logged in on one connection at a time: a second login while the first holds it
// is refused with code 51 and changes nothing; once the first connection has gone, or when two
// logins race, exactly one connection holds the account.
TEST_F(LoginTest, ASecondLoginOfAnOnlineAccountIsRefused) {
    auto first = Connect();
    Password(first, 0x11, "Ann", "salt1");
    ASSERT_EQ(first->loginState.load(), ELoginState::AccountLoggedIn);
    Answers(first);

    auto second = Connect();
    Password(second, 0x11, "Ann", "salt1");
    auto answers = Answers(second);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Code(), 51u);
    EXPECT_EQ(second->loginState.load(), ELoginState::NotLoggedIn);
    EXPECT_TRUE(second->account.accountName.empty());
    // A wrong hash still answers as a wrong hash: only the owner learns that the account is online.
    Password(second, 0x99, "Ann", "salt1");
    EXPECT_EQ(Answers(second).at(0).type, 2);
    // Nor may another connection change the password meanwhile.
    Send<NetworkPacketLoginUserPWUpdate>(second, 1, LoginPayload({Hash(0x11), Hash(0x12)}, "Ann", "salt2"));
    EXPECT_EQ(Answers(second).at(0).Code(), 51u);

    // Leaving the world for the character selection keeps the account on the fresh object.
    PlayerPeers peers;
    SharedPointer<NetworkPeer> fresh = peers.HandOverPeer(*first, SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));
    first->loginState = ELoginState::Gone;
    Password(second, 0x11, "Ann", "salt1");
    EXPECT_EQ(Answers(second).at(0).Code(), 51u);

    fresh = {}; // the client of the fresh object went
    Password(second, 0x11, "Ann", "salt1");
    ListThenCodeTwo(Answers(second));
    EXPECT_EQ(second->loginState.load(), ELoginState::AccountLoggedIn);

    // Logins that race: one stays, the others are refused.
    Password(Connect(), 0x21, "Race", "s");
    Leave(players.back());
    std::vector<SharedPointer<Player_t>> racing;
    for (int i = 0; i < 8; ++i)
        racing.push_back(Connect());
    std::vector<std::thread> threads;
    for (const auto& player : racing)
        threads.emplace_back([&, player] { Password(player, 0x21, "Race", "s"); });
    for (std::thread& thread : threads)
        thread.join();
    int loggedIn = 0;
    for (const auto& player : racing) {
        const auto raced = Answers(player);
        const bool in = player->loginState.load() == ELoginState::AccountLoggedIn;
        loggedIn += in ? 1 : 0;
        if (!in) {
            ASSERT_EQ(raced.size(), 1u);
            EXPECT_EQ(raced[0].Code(), 51u);
        }
    }
    EXPECT_EQ(loggedIn, 1);
}

int64_t g_loginClockMs = 0;
int64_t LoginClock() {
    return g_loginClockMs;
}

// Five wrong passwords in a row make the account and the address wait: meanwhile their logins
// are answered as wrong ones without being tested, the address makes no account, and other
// accounts from other addresses are not slowed.
TEST_F(LoginTest, WrongPasswordsMakeTheAccountAndTheAddressWait) {
    g_loginClockMs = 1000000;
    SetLoginClockForTesting(LoginClock);
    Password(Connect(false, "127.0.0.2"), 0x11, "Ann", "salt1");
    Leave(players.back());
    auto guesser = Connect(false, "127.0.0.2");
    for (uint8_t guess = 0x90; guess < 0x95; ++guess) {
        Password(guesser, guess, "Ann", "salt1");
        EXPECT_EQ(Answers(guesser).at(0).type, 2);
    }
    Password(guesser, 0x11, "Ann", "salt1");
    auto answers = Answers(guesser);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].type, 2) << "the right password is not tested now";
    EXPECT_EQ(answers[0].payload, (Bytes{'s', 'a', 'l', 't', '1'}));
    EXPECT_EQ(guesser->loginState.load(), ELoginState::NotLoggedIn);

    auto owner = Connect(false, "127.0.0.3");
    Password(owner, 0x11, "Ann", "other");
    EXPECT_EQ(Answers(owner).at(0).type, 3) << "the account waits from any address";
    EXPECT_EQ(owner->loginState.load(), ELoginState::NotLoggedIn);

    auto other = Connect(false, "127.0.0.3");
    Password(other, 0x22, "Bob", "s");
    ListThenCodeTwo(Answers(other));
    Password(guesser, 0x22, "Carl", "s");
    EXPECT_EQ(Answers(guesser).at(0).Code(), 7u);
    EXPECT_FALSE(Database::AccountExists(tables, "Carl"));

    g_loginClockMs += 1000; // the first back-off is one second
    Password(owner, 0x11, "Ann", "salt1");
    ListThenCodeTwo(Answers(owner));
}

// Each address makes at most NewAccountsPerAddressPerHour accounts an hour; a login beyond that
// gets code 7 and makes none, while existing accounts and other addresses log in as before.
TEST_F(LoginTest, NewAccountsPerAddressAreLimited) {
    ServerConfig config;
    config.newAccountsPerAddressPerHour = 2;
    ServerSettings::Store(FirstPassOptions{}, config);
    RegisterLoginHandlers();
    for (const char* name : {"N1", "N2"}) {
        auto player = Connect(false, "127.0.0.2");
        Password(player, 0x11, name, "s");
        ListThenCodeTwo(Answers(player));
        Leave(player);
    }
    auto refused = Connect(false, "127.0.0.2");
    Password(refused, 0x11, "N3", "s");
    EXPECT_EQ(Answers(refused).at(0).Code(), 7u);
    EXPECT_FALSE(Database::AccountExists(tables, "N3"));
    Password(refused, 0x11, "N1", "s");
    ListThenCodeTwo(Answers(refused));

    auto elsewhere = Connect(false, "127.0.0.3");
    Password(elsewhere, 0x11, "N3", "s");
    ListThenCodeTwo(Answers(elsewhere));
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
    account.accountId = first->account.accountId;
    uint64_t characterId = 0, shipId = 0;
    Database::CharacterCreationAnswer_t created;
    {
        DatabaseWriteTransaction transaction;
        ASSERT_TRUE(Database::CreateCharacter(tables, transaction, account, {"Hero", 1, {}, "Ship"}, {}, {}, 0,
                                              characterId, shipId, created));
    }
    Leave(first);
    auto player = Connect();
    Password(player, 0x11, "Ann", "salt1");
    const Bytes list = ListThenCodeTwo(Answers(player));
    ASSERT_EQ(list.size(), 204u); // one element
    Bytes id(8);
    for (int i = 0; i < 8; ++i)
        id[size_t(i)] = uint8_t(characterId >> (56 - 8 * i));
    EXPECT_EQ(Bytes(list.begin(), list.begin() + 8), id);
    EXPECT_EQ(Bytes(list.begin() + 8, list.begin() + 18), (Bytes{0, 'H', 0, 'e', 0, 'r', 0, 'o', 0, 0}));
    EXPECT_EQ(list[133], 2); // the preselected character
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
    Leave(players.back());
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
    Leave(right);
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
    Leave(first);
    auto second = Connect(true);
    Password(second, 0x01, "Root", "s");
    EXPECT_EQ(second->accountRank.load(), 0);
    Leave(second);

    StartServer({"Root"}, 0);
    auto secondListener = Connect(true);
    Password(secondListener, 0x01, "Root", "s");
    EXPECT_EQ(secondListener->accountRank.load(), 4);
    Leave(secondListener);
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
        ASSERT_TRUE(Network::ServerTls().Create(error)) << error;
        ASSERT_TRUE(pkiMade);
        server = std::make_unique<FakeLinkServer>(pki.CertFile("login"), pki.KeyFile("login"),
                                                  [this](FakeLinkServer::Session_t& s, const FakeLinkServer::Message_t& m) {
            Answer(s, m);
        });
        ASSERT_NE(server->Port(), 0);
        // The cases with a silent login server wait out the reply timeout; a loopback answer takes
        // milliseconds, so a shorter wait than the production one loses nothing.
        SetLoginServer({"localhost", server->Port(), 0, pki.CaFile(), 1500});
        StartServer({"Root"}, 1);
    }
    void TearDown() override {
        LoginTest::TearDown();
        server.reset();
        Network::ServerTls().Reset();
    }

    void Answer(FakeLinkServer::Session_t& s, const FakeLinkServer::Message_t& m) {
        if (m.header.type == NetworkPacketCheckGameServerTokenForOtherServer::kType) {
            auto check = m.As<NetworkPacketCheckGameServerTokenForOtherServer>();
            std::lock_guard<std::mutex> guard(checksLock);
            checkedKeys.push_back(check->otherServerKey);
            checkSignaturesValid = checkSignaturesValid && Verifies(check->token, check->signature);
            const size_t index = checkedKeys.size() - 1;
            const uint32_t code = index < checkAnswers.size() ? checkAnswers[index] : 0;
            if (code != 0) {
                NetworkPacketErrorCode answer(PacketIds_t{1}, {}, NetworkPacketErrorCode::kType, m.header.packetId);
                answer.errorCode = code;
                answer.header.hasPlayerId = false;
                s.Send(answer);
            }
            return;
        }
        if (m.header.type == NetworkPacketCheckGameServerAddress::kType) {
            auto check = m.As<NetworkPacketCheckGameServerAddress>();
            std::lock_guard<std::mutex> guard(checksLock);
            checkedAddresses.push_back(check->host + ":" + std::to_string(check->port));
            checkSignaturesValid = checkSignaturesValid && Verifies(check->token, check->signature);
            if (addressAnswer != 0) {
                NetworkPacketErrorCode answer(PacketIds_t{1}, {}, NetworkPacketErrorCode::kType, m.header.packetId);
                answer.errorCode = addressAnswer;
                answer.header.hasPlayerId = false;
                s.Send(answer);
            }
            return;
        }
        if (m.header.type != NetworkPacketGameServerLoginEx::kType)
            return;
        auto request = m.As<NetworkPacketGameServerLoginEx>();
        ++confirmations;
        lastOptions = request->options;
        lastName = request->accountName;
        signatureValid = Verifies(request->token, request->signature);
        if (reply == 0) {
            NetworkPacketGameServerLoginInfo info(PacketIds_t{1}, {}, NetworkPacketGameServerLoginInfo::kType,
                                                  m.header.packetId);
            info.values = {0, 0, accountId.load()};
            info.header.hasPlayerId = false; // as the login server writes it, whatever this process counts
            s.Send(info);
        } else if (reply > 0) {
            NetworkPacketErrorCode error(PacketIds_t{1}, {}, NetworkPacketErrorCode::kType, m.header.packetId);
            error.errorCode = uint32_t(reply);
            error.header.hasPlayerId = false;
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

    // The certificates of the login server ("login", for localhost) and of the other game server
    // ("game", for game.test), made once for the program: each costs runs of the openssl tool,
    // and no test changes them.
    struct SharedPki {
        TempFolder folder{"tessaroth-login-pki-"};
        TestPki pki{folder};
        bool made = pki.Ok() && pki.MakeServer("login", "localhost", "DNS:localhost") &&
                    pki.MakeServer("game", "game.test", "DNS:game.test");
    };
    static const SharedPki& Shared() {
        static const SharedPki shared;
        return shared;
    }
    const TestPki& pki = Shared().pki;
    const bool pkiMade = Shared().made;
    std::unique_ptr<FakeLinkServer> server;
    std::atomic<int> reply{0}; // 0 confirm, > 0 that error code, < 0 no answer
    std::atomic<uint64_t> accountId{4242}; // the account a confirmation names
    std::string lastName;
    std::atomic<bool> signatureValid{false};
    std::atomic<int> confirmations{0};
    std::atomic<int> lastOptions{-1};
    // Transfer checks (type 122): the answer code of each check in turn (0: silent), and what
    // the checks carried.
    std::mutex checksLock;
    std::vector<uint32_t> checkAnswers{16, 41};
    std::vector<std::string> checkedKeys;
    bool checkSignaturesValid = true;
    // Address checks (type 124): the answer code to each (0: silent), and the addresses asked.
    std::atomic<uint32_t> addressAnswer{16};
    std::vector<std::string> checkedAddresses;
};

TEST_F(TokenLoginTest, ConfirmedTokenLogsInWithoutReplacingTheStoredDigest) {
    Password(Connect(), 0x11, "Ann", "salt1");
    Leave(players.back());
    auto player = Connect();
    Token(player, 0x99, "Ann");
    EXPECT_EQ(lastName, "Ann");
    EXPECT_TRUE(signatureValid);
    ASSERT_EQ(player->loginState.load(), ELoginState::AccountLoggedIn);
    EXPECT_EQ(player->account.loginServerAccountId, 4242u);
    EXPECT_TRUE(ListThenCodeTwo(Answers(player)).empty()); // the account has no characters

    // The hash sent with the token did not become the password.
    Leave(player);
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

// ---- Players moving between game servers -------------------------------------------------------

// A received header of `type` with a packet id (and a player id and a reply id when given).
NetworkHeader_t HeaderWithIds(int32_t type, int32_t packetId, uint64_t size, uint64_t playerId = NetworkHeader_t::kNoPlayerId,
                              int32_t replyId = -1) {
    NetworkHeader_t sent(type, packetId, replyId, playerId, nullptr, 0);
    sent.SetPayloadLengthOnce(size);
    sent.Serialize(true, nullptr);
    NetworkHeader_t received;
    received.wire = sent.wire;
    received.Deserialize();
    return received;
}

// The payload of a packet as its sender writes it.
template <class P> Bytes PayloadOf(P& packet) {
    Bytes out(size_t(packet.GetPayloadSize()));
    packet.Serialize(Network::Buffer_t(out.data(), out.size()));
    return out;
}

uint64_t U64(const Bytes& b) {
    uint64_t v = 0;
    for (uint8_t byte : b)
        v = v << 8 | byte;
    return b.size() == 8 ? v : ~uint64_t(0);
}

// What the hooks of the layers above saw.
struct HookLog {
    std::mutex lock;
    uint64_t admitAs = 99; // all ones: refuse
    std::vector<Bytes> admittedBlobs;
    std::vector<uint64_t> leftWithId;
    std::vector<Bytes> appliedBatches;
    bool batchesApply = true; // what the batches' answers say
    struct BatchAnswer {
        const NetworkPeer* player;
        int32_t batchId;
        uint32_t code;
        friend bool operator==(const BatchAnswer&, const BatchAnswer&) = default;
    };
    std::vector<BatchAnswer> batchAnswers;
    std::vector<bool> presence;
    bool canPack = true;
};
HookLog g_hooks;

// The layers above as the hooks see them.
struct HookHosts final : CharacterTransferHost, LinkedPlayerHost {
    uint64_t AdmitTemporaryPlayer(const SharedPointer<NetworkPeer>&, const NetworkPacketAddTemporaryPlayer& arrival) override {
        std::lock_guard<std::mutex> guard(g_hooks.lock);
        g_hooks.admittedBlobs.push_back(arrival.playerData);
        return g_hooks.admitAs;
    }
    void AdmissionEnded(const SharedPointer<NetworkPeer>&, bool) override {}
    bool PackCharacter(NetworkPeer&, HandOverCharacter_t& out) override {
        out.characterKey.fill(3);
        out.speciesId = 5;
        out.clientString = "client";
        out.blob = {9, 8, 7};
        return g_hooks.canPack;
    }
    void LeftForOtherServer(const SharedPointer<NetworkPeer>&, uint64_t id, const std::string&, uint16_t, bool) override {
        std::lock_guard<std::mutex> guard(g_hooks.lock);
        g_hooks.leftWithId.push_back(id);
    }
    void ApplyAtomicPlayerActions(const SharedPointer<NetworkPeer>&, std::span<const uint8_t> parts,
                                  std::function<void(bool)> answer) override {
        bool applies;
        {
            std::lock_guard<std::mutex> guard(g_hooks.lock);
            g_hooks.appliedBatches.emplace_back(parts.begin(), parts.end());
            applies = g_hooks.batchesApply;
        }
        if (answer)
            answer(applies);
    }
    void BatchAnswered(const SharedPointer<NetworkPeer>& player, int32_t batchId, uint32_t code) override {
        std::lock_guard<std::mutex> guard(g_hooks.lock);
        g_hooks.batchAnswers.push_back({player.get(), batchId, code});
    }
    void SetInOtherServersWorld(const SharedPointer<NetworkPeer>&, bool inWorld) override {
        std::lock_guard<std::mutex> guard(g_hooks.lock);
        g_hooks.presence.push_back(inWorld);
    }
};
HookHosts g_hookHosts;
std::optional<ScopedHost<CharacterTransferHost>> g_transferHooks;
std::optional<ScopedHost<LinkedPlayerHost>> g_linkHooks;

void InstallHooks() {
    g_linkHooks.reset();
    g_transferHooks.emplace(g_hookHosts);
    g_linkHooks.emplace(g_hookHosts);
}

void RemoveHooks() {
    g_linkHooks.reset();
    g_transferHooks.reset();
    std::lock_guard<std::mutex> guard(g_hooks.lock);
    g_hooks.admitAs = 99;
    g_hooks.canPack = true;
    g_hooks.admittedBlobs.clear();
    g_hooks.leftWithId.clear();
    g_hooks.appliedBatches.clear();
    g_hooks.batchesApply = true;
    g_hooks.batchAnswers.clear();
    g_hooks.presence.clear();
}

// The PEM public key of `certificate`, as a TLS peer's key is shown to the login server.
std::string PublicKeyText(X509* certificate) {
    std::string text;
    BIO* memory = BIO_new(BIO_s_mem());
    if (memory && certificate && PEM_write_bio_PUBKEY(memory, X509_get0_pubkey(certificate)) == 1) {
        char* data = nullptr;
        const long n = BIO_get_mem_data(memory, &data);
        text.assign(data, size_t(n));
    }
    BIO_free(memory);
    return text;
}

// What the peer of an arriving connection is, as its TLS handshake shows it.
enum class EPeer {
    OtherServer, ///< presents a certificate of its own (another server's key)
    OwnLink,     ///< this process's own game-server link, which presents this server's certificate
    Client,      ///< presents none, as a game client
};

// This server as the one a player is handed over to: type 100 arrives on a connection whose
// TLS session over loopback is real, its peer presenting what EPeer says.
class ArrivalTest : public TokenLoginTest {
protected:
    void SetUp() override {
        TokenLoginTest::SetUp();
        std::string error;
        ASSERT_TRUE(homeTls.Create(error)) << error;
        homeKey = PublicKeyText(homeTls.GetCertificate());
        checkAnswers.assign(64, 16); // the login server vouches for every sender
        InstallHooks();
        links = Network::linkConnectionCount.load();
        count = Network::GetPlayerCount();
    }
    void TearDown() override {
        // The connections made links here have no I/O thread to end them: undo what they count.
        for (auto& player : players) {
            LOCK guard(player->connection->lock);
            player->connection->linkPlayers.clear();
        }
        peers.clear();
        Network::linkConnectionCount.store(links);
        Network::AddToPlayerCount(int64_t(count) - int64_t(Network::GetPlayerCount()));
        RemoveHooks();
        TokenLoginTest::TearDown();
    }
    // A connection accepted from `peer` over loopback (or on the second listener).
    SharedPointer<Player_t> ConnectFrom(EPeer peer, bool secondListener = false) {
        SharedPointer<Player_t> connection = Connect(secondListener);
        platform::OpenOptions_t options;
        options.loopbackOnly = true;
        options.forceIPv4 = true;
        platform::Socket_t listener;
        platform::SocketAddress_t local;
        EXPECT_TRUE(platform::OpenTcpListener(options, listener));
        EXPECT_EQ(platform::GetLocalAddress(listener, local), platform::ESocketError::None);
        PlayerNetworkData_t& record = *connection->connection;
        bool accepted = false;
        std::thread server([&] {
            platform::PollEntry_t ready(listener, platform::POLL_READ);
            if (platform::Poll({&ready, 1}, 30000) != 1 || platform::Accept(listener, record.socket) != platform::ESocketError::None)
                return;
            record.tls = Network::ServerTls().NewConnection(record.socket);
            accepted = record.tls && DriveTlsHandshake(record.tls, record.socket, true);
        });
        const platform::SocketAddress_t target = platform::SocketAddress_t::Loopback(platform::EAddressFamily::IPv4, local.Port());
        if (peer == EPeer::OwnLink)
            peers.emplace_back(new GameServerConnection("127.0.0.1", local.Port(), {&target, 1}, {pki.CaFile(), 5000, 5000, 1000}));
        else
            peers.emplace_back(new SSLConnection("", {&target, 1}, pki.CaFile(), 5000, 5000,
                                                 peer == EPeer::OtherServer ? &homeTls : nullptr));
        server.join();
        EXPECT_TRUE(accepted);
        EXPECT_EQ(peers.back()->GetState(), NetworkConnection::EState::Open);
        return connection;
    }
    // The keys the login server was asked to vouch for, forgotten afterwards.
    std::vector<std::string> TakeCheckedKeys() {
        std::lock_guard<std::mutex> guard(checksLock);
        return std::exchange(checkedKeys, {});
    }
    // Another server hands `name` (its character 1234, unless told) over on `connection`.
    void Arrive(const SharedPointer<Player_t>& connection, uint64_t homeId = 1234, size_t cut = 0,
                const std::string& name = "Ann", uint64_t linkNumber = 0) {
        NetworkPacketAddTemporaryPlayer handOver(PacketIds_t{42}, {}, NetworkPacketAddTemporaryPlayer::kType);
        handOver.value1 = 9; // the client's request on the home server
        handOver.value2 = homeId;
        handOver.values[0] = linkNumber; // the home server's count of its hand-overs
        handOver.accountName = name;
        handOver.token = Hash(0x70);
        handOver.playerData = {1, 2, 3};
        Bytes payload = PayloadOf(handOver);
        payload.resize(payload.size() - cut);
        SharedPointer<NetworkPacketAddTemporaryPlayer> packet(new NetworkPacketAddTemporaryPlayer(
            SharedPointer<NetworkPeer>(connection), HeaderWithIds(100, 42, payload.size())));
        ASSERT_TRUE(packet->FillReceived(0, payload));
        packet->DoJob();
    }

    // The player `connection` carries for the home server's character `homeId`.
    static SharedPointer<Player_t> Carried(const SharedPointer<Player_t>& connection, uint64_t homeId = 1234) {
        LOCK guard(connection->connection->lock);
        auto found = connection->connection->linkPlayers.find(homeId);
        return found == connection->connection->linkPlayers.end() ? SharedPointer<Player_t>()
                                                                   : SharedPointer<Player_t>(found->second);
    }
    // An object request of `type` for `id` arrives on `connection`, naming `playerId`.
    static void ObjectRequest(const SharedPointer<Player_t>& connection, int32_t type, uint64_t id,
                              uint64_t playerId = NetworkHeader_t::kNoPlayerId) {
        Bytes payload(8);
        for (int i = 0; i < 8; ++i)
            payload[size_t(i)] = uint8_t(id >> (56 - 8 * i));
        SharedPointer<NetworkPacket> packet(new NetworkPacketObjectID(SharedPointer<NetworkPeer>(connection),
                                                                      HeaderWithIds(type, 31, 8, playerId)));
        ASSERT_TRUE(packet->FillReceived(0, payload));
        packet->self = packet;
        packet->DoJob();
    }

    Network::TlsServerContext homeTls; // the home server's certificate and key
    std::string homeKey;
    std::vector<SharedPointer<SSLConnection>> peers;
    uint64_t links = 0;
    uint64_t count = 0;
};

TEST_F(ArrivalTest, ConfirmedArrivalMakesTheConnectionALinkCarryingThePlayer) {
    auto connection = ConnectFrom(EPeer::OtherServer);
    Arrive(connection);
    const auto answers = Answers(connection);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].type, 100);
    EXPECT_EQ(answers[0].replyId, 42);
    EXPECT_FALSE(answers[0].hasPlayerId); // else the other server's waiter never sees it
    EXPECT_EQ(U64(answers[0].payload), 99u);
    EXPECT_EQ(confirmations, 1);
    EXPECT_EQ(lastOptions, 0x10); // the confirmation carries this server's pool key
    EXPECT_EQ(lastName, "Ann");
    EXPECT_TRUE(signatureValid);
    // The login server vouched for the key the sender proved in its handshake.
    EXPECT_EQ(TakeCheckedKeys(), std::vector<std::string>{homeKey});
    EXPECT_TRUE(checkSignaturesValid);

    EXPECT_TRUE(connection->IsLinkConnection());
    EXPECT_EQ(connection->loginState.load(), ELoginState::LinkConnection);
    EXPECT_TRUE(connection->connection->authenticatedServerLink);
    EXPECT_EQ(Network::linkConnectionCount.load(), links + 1);
    SharedPointer<Player_t> carried;
    {
        LOCK guard(connection->connection->lock);
        ASSERT_EQ(connection->connection->linkPlayers.count(1234), 1u);
        carried = SharedPointer<Player_t>(connection->connection->linkPlayers[1234]);
    }
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->account.accountName, "Ann");
    EXPECT_EQ(carried->account.loginServerAccountId, 4242u);
    EXPECT_EQ(carried->GetRecipientId(), 1234u); // packets to it name its character on the home server
    EXPECT_EQ(g_hooks.admittedBlobs, (std::vector<Bytes>{{1, 2, 3}}));

    // A second player on the same link: the link is counted once.
    Arrive(connection, 1235);
    EXPECT_EQ(U64(Answers(connection).at(0).payload), 99u);
    EXPECT_EQ(Network::linkConnectionCount.load(), links + 1);
}

TEST_F(ArrivalTest, RefusedBeforeAnythingChanges) {
    struct Case {
        const char* what;
        uint32_t onlineMode;
        EPeer peer;
        uint32_t vouch; // the login server's answer about the sender's key
        int loginReply;
        uint64_t accountId; // in the login server's confirmation
        bool secondListener;
        bool loggedIn;
        size_t cut;
        uint64_t admitAs;
        size_t checks;     // of the sender's key, asked of the login server
        int confirmations; // of the player, asked of the login server
    };
    const uint64_t none = ~uint64_t(0);
    for (const Case& c : std::initializer_list<Case>{
             {"offline", 0, EPeer::OtherServer, 16, 0, 4242, false, false, 0, 99, 0, 0},
             {"sender presents no certificate", 1, EPeer::Client, 16, 0, 4242, false, false, 0, 99, 0, 0},
             {"login server does not vouch for the sender", 1, EPeer::OtherServer, 18, 0, 4242, false, false, 0, 99, 1, 0},
             {"login server refuses", 1, EPeer::OtherServer, 16, 18, 4242, false, false, 0, 99, 1, 1},
             {"login server silent", 1, EPeer::OtherServer, 16, -1, 4242, false, false, 0, 99, 1, 1},
             {"answer names no account", 1, EPeer::OtherServer, 16, 0, 0, false, false, 0, 99, 1, 1},
             {"answer names all ones", 1, EPeer::OtherServer, 16, 0, none, false, false, 0, 99, 1, 1},
             {"truncated", 1, EPeer::OtherServer, 16, 0, 4242, false, false, 5, 99, 0, 0},
             {"second listener", 1, EPeer::OtherServer, 16, 0, 4242, true, false, 0, 99, 0, 0},
             {"client logged in", 1, EPeer::OtherServer, 16, 0, 4242, false, true, 0, 99, 0, 0},
             {"character not stored", 1, EPeer::OtherServer, 16, 0, 4242, false, false, 0, none, 1, 1}}) {
        StartServer({}, c.onlineMode);
        reply = c.loginReply;
        accountId = c.accountId;
        g_hooks.admitAs = c.admitAs;
        confirmations = 0;
        {
            std::lock_guard<std::mutex> guard(checksLock);
            checkAnswers = {c.vouch};
            checkedKeys.clear();
        }
        auto connection = ConnectFrom(c.peer, c.secondListener);
        if (c.loggedIn) {
            reply = 0;
            Password(connection, 0x11, "Eve", "s");
            Answers(connection);
            reply = c.loginReply;
        }
        const ELoginState before = connection->loginState.load();
        Arrive(connection, 1234, c.cut);
        const auto answers = Answers(connection);
        ASSERT_EQ(answers.size(), 1u) << c.what;
        EXPECT_EQ(answers[0].type, 13) << c.what;
        EXPECT_EQ(answers[0].Code(), 56u) << c.what;
        EXPECT_EQ(answers[0].replyId, 42) << c.what;
        EXPECT_EQ(confirmations, c.confirmations) << c.what;
        EXPECT_EQ(TakeCheckedKeys().size(), c.checks) << c.what;
        EXPECT_FALSE(connection->IsLinkConnection()) << c.what;
        EXPECT_FALSE(connection->connection->authenticatedServerLink) << c.what;
        EXPECT_EQ(connection->loginState.load(), before) << c.what;
        EXPECT_EQ(Network::linkConnectionCount.load(), links) << c.what;
        EXPECT_EQ(Network::GetPlayerCount(), count) << c.what;
        LOCK guard(connection->connection->lock);
        EXPECT_TRUE(connection->connection->linkPlayers.empty()) << c.what;
    }
}

// The login server's account id stands for one name: an answer that pairs a name with another
// account than before, or an account with another name, does not admit the player.
TEST_F(ArrivalTest, AnAnswerMustKeepTheAccountOfTheName) {
    auto connection = ConnectFrom(EPeer::OtherServer);
    struct Case {
        const char* name;
        uint64_t accountId;
        uint64_t homeId;
        bool admitted;
    };
    for (const Case& c : std::initializer_list<Case>{{"Cleo", 5151, 1301, true},
                                                     {"Cleo", 5152, 1302, false},
                                                     {"Dora", 5151, 1303, false},
                                                     {"Dora", 5153, 1304, true},
                                                     {"Cleo", 5151, 1305, true}}) {
        accountId = c.accountId;
        Arrive(connection, c.homeId, 0, c.name);
        const auto answers = Answers(connection);
        ASSERT_EQ(answers.size(), 1u) << c.name << " " << c.accountId;
        EXPECT_EQ(answers[0].type, c.admitted ? 100 : 13) << c.name << " " << c.accountId;
        EXPECT_EQ(bool(Carried(connection, c.homeId)), c.admitted) << c.name << " " << c.accountId;
    }
}

// The visitor's own quest source is the link number the home server drew for this hand-over.
TEST_F(ArrivalTest, TheVisitorTakesTheLinkNumberOfItsHandOver) {
    auto connection = ConnectFrom(EPeer::OwnLink);
    Arrive(connection, 1234, 0, "Ann", 4321);
    ASSERT_EQ(Answers(connection).at(0).type, 100);
    const SharedPointer<Player_t> visitor = Carried(connection);
    ASSERT_TRUE(visitor);
    EXPECT_EQ(visitor->linkNumber, 4321u);
}

// This process's own links present this server's certificate: what another server asks the
// login server to vouch for.
TEST_F(ArrivalTest, AGameServerLinkPresentsTheServersCertificate) {
    auto connection = ConnectFrom(EPeer::OwnLink);
    Arrive(connection);
    EXPECT_EQ(Answers(connection).at(0).type, 100);
    EXPECT_EQ(TakeCheckedKeys(), std::vector<std::string>{PublicKeyText(Network::ServerTls().GetCertificate())});
}

// This server as the home of a player who moves to another game server: a stand-in for that
// server on loopback admits it as `gameReply` says and can send on the link.
class HandOverTest : public TokenLoginTest {
protected:
    void SetUp() override {
        TokenLoginTest::SetUp();
        game = std::make_unique<FakeLinkServer>(pki.CertFile("game"), pki.KeyFile("game"),
                                                [this](FakeLinkServer::Session_t& s, const FakeLinkServer::Message_t& m) {
            Game(s, m);
        });
        ASSERT_NE(game->Port(), 0);
        SetGameServerLinkSettings({pki.CaFile(), 5000, 5000, 1000});
        RegisterRelayHandling(); // error codes on every kind of link
        RegisterGameServerLinkHandling();
        InstallHooks();
    }
    void TearDown() override {
        CloseGameServerLinks();
        game.reset();
        RemoveHooks();
        SetGameServerLinkSettings({});
        TokenLoginTest::TearDown();
    }
    void Game(FakeLinkServer::Session_t& s, const FakeLinkServer::Message_t& m) {
        std::lock_guard<std::mutex> guard(gameLock);
        gameSession = &s;
        gameTypes.push_back(m.header.type);
        gameMessages.push_back(m);
        if (m.header.type == NetworkPacketAddTemporaryPlayer::kType) {
            arrival = m.As<NetworkPacketAddTemporaryPlayer>();
            arrivalNamedAPlayer = m.header.hasPlayerId;
            if (gameReply == 0) {
                NetworkPacketAddTemporaryPlayerResponse admitted(PacketIds_t{1}, {}, 100, m.header.packetId);
                admitted.value = 77;
                s.Send(admitted);
            } else if (gameReply > 0) {
                NetworkPacketErrorCode error(PacketIds_t{1}, {}, NetworkPacketErrorCode::kType, m.header.packetId);
                error.errorCode = uint32_t(gameReply);
                s.Send(error);
            }
        } else if (m.header.type == 101) {
            drops.push_back(m.As<NetworkPacketObjectID>()->objectId);
        }
    }
    // Sends what the other server sends a handed-over player: `type` with a u64, or (type 13)
    // an error code.
    void FromGame(int32_t type, uint64_t playerId, uint64_t value) {
        std::lock_guard<std::mutex> guard(gameLock);
        ASSERT_NE(gameSession, nullptr);
        if (type == NetworkPacketErrorCode::kType) {
            NetworkPacketErrorCode error(PacketIds_t{3, playerId}, {}, type);
            error.errorCode = uint32_t(value);
            gameSession->Send(error);
        } else if (type == NetworkPacketAtomicPlayerAction::kType) {
            NetworkPacketAtomicPlayerAction batch(PacketIds_t{3, playerId}, {}, type);
            batch.parts = {uint8_t(value), 0xAA};
            gameSession->Send(batch);
        } else {
            NetworkPacketObjectID other(PacketIds_t{3, playerId}, {}, type);
            other.objectId = value;
            gameSession->Send(other);
        }
    }
    SharedPointer<Player_t> InWorld() {
        auto player = Connect();
        player->characterId = 1234;
        player->account.accountName = "Ann";
        player->loginState = ELoginState::InWorld;
        return player;
    }
    OtherServerRequest_t Request(uint16_t port = 0) const {
        return {Hash(0x70), "127.0.0.1", port ? port : game->Port(), true, 9};
    }
    // Everything `player`'s client got so far.
    std::vector<ClientAnswer>& Got(const SharedPointer<Player_t>& player) {
        for (ClientAnswer& a : Answers(player))
            got.push_back(std::move(a));
        return got;
    }
    size_t GameCount(int32_t type) {
        std::lock_guard<std::mutex> guard(gameLock);
        return size_t(std::count(gameTypes.begin(), gameTypes.end(), type));
    }

    std::unique_ptr<FakeLinkServer> game;
    std::mutex gameLock;
    FakeLinkServer::Session_t* gameSession = nullptr;
    std::vector<int32_t> gameTypes;
    std::vector<FakeLinkServer::Message_t> gameMessages;
    std::unique_ptr<NetworkPacketAddTemporaryPlayer> arrival;
    bool arrivalNamedAPlayer = true;
    std::vector<uint64_t> drops;
    std::atomic<int> gameReply{0}; // 0 admit as 77, > 0 that error code, < 0 silent
    std::vector<ClientAnswer> got;
};

TEST_F(HandOverTest, AdmittedPlayerLeavesAndTheLinkCarriesItsTraffic) {
    auto player = InWorld();
    ASSERT_EQ(HandOverToOtherServer(player, Request()), 55u);
    EXPECT_EQ(player->loginState.load(), ELoginState::HandedOver);
    ASSERT_EQ(Got(player).size(), 1u);
    EXPECT_EQ(got[0].Code(), 55u);
    EXPECT_EQ(got[0].replyId, 9);
    EXPECT_EQ(g_hooks.leftWithId, (std::vector<uint64_t>{77}));

    SharedPointer<GameServerConnection> link = FindGameServerLink("127.0.0.1", game->Port());
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->IsAuthenticatedGameServerLink());
    EXPECT_EQ(link->FindLinkedPlayer(1234), SharedPointer<NetworkPeer>(player));
    {
        // The login server checked the token twice against the other server's certificate key.
        std::lock_guard<std::mutex> guard(checksLock);
        ASSERT_EQ(checkedKeys.size(), 2u);
        EXPECT_EQ(checkedKeys[0].rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
        EXPECT_EQ(checkedKeys[0], link->GetPeerPublicKeyText());
        EXPECT_TRUE(checkSignaturesValid);
    }
    {
        std::lock_guard<std::mutex> guard(gameLock);
        ASSERT_TRUE(arrival);
        EXPECT_FALSE(arrivalNamedAPlayer);
        EXPECT_EQ(arrival->value1, 9u);
        EXPECT_EQ(arrival->value2, 1234u);
        EXPECT_EQ(arrival->playerRecordBlock[7], 3u);
        EXPECT_EQ(arrival->accountName, "Ann");
        EXPECT_EQ(arrival->token, Hash(0x70));
        EXPECT_EQ(arrival->values[1], 5u);
        EXPECT_EQ(arrival->values[2], ~uint64_t(0));
        EXPECT_EQ(arrival->text, "client");
        EXPECT_EQ(arrival->playerData, (Bytes{9, 8, 7}));
    }

    // The other server changes the stored character, and reports the player out of and back in
    // its world; a batch for a character this link does not carry is dropped.
    FromGame(NetworkPacketAtomicPlayerAction::kType, 999, 1);
    FromGame(NetworkPacketAtomicPlayerAction::kType, 1234, 2);
    FromGame(13, 1234, 501);
    FromGame(13, 1234, 502);
    // Other codes and other packets go on to the client.
    FromGame(13, 1234, 7);
    FromGame(42, 1234, 5);
    ASSERT_TRUE(Eventually([&] { return Got(player).size() == 3; }));
    EXPECT_EQ(got[1].type, 13);
    EXPECT_EQ(got[1].Code(), 7u);
    EXPECT_EQ(got[2].type, 42);
    EXPECT_EQ(U64(got[2].payload), 5u);
    EXPECT_FALSE(got[2].hasPlayerId);
    {
        std::lock_guard<std::mutex> guard(g_hooks.lock);
        EXPECT_EQ(g_hooks.appliedBatches, (std::vector<Bytes>{{2, 0xAA}}));
        EXPECT_EQ(g_hooks.presence, (std::vector<bool>{false, true}));
    }
    // The other server hears how each batch ended: an error code answering its packet id, for
    // the player, 0 when applied and 56 when refused.
    {
        std::lock_guard<std::mutex> guard(g_hooks.lock);
        g_hooks.batchesApply = false;
    }
    FromGame(NetworkPacketAtomicPlayerAction::kType, 1234, 4);
    auto batchAnswers = [&] {
        std::vector<std::pair<int32_t, uint32_t>> answers;
        std::lock_guard<std::mutex> guard(gameLock);
        for (const FakeLinkServer::Message_t& m : gameMessages)
            if (m.header.type == NetworkPacketErrorCode::kType) {
                EXPECT_TRUE(m.header.hasPlayerId);
                EXPECT_EQ(m.header.playerId, 1234u);
                answers.emplace_back(m.header.replyId, m.As<NetworkPacketErrorCode>()->errorCode);
            }
        return answers;
    };
    ASSERT_TRUE(Eventually([&] { return batchAnswers().size() == 2; }));
    EXPECT_EQ(batchAnswers(), (std::vector<std::pair<int32_t, uint32_t>>{{3, 0}, {3, 56}}));

    // What the client sends now goes to the other server.
    SharedPointer<NetworkPacketObjectID> fromClient(
        new NetworkPacketObjectID(SharedPointer<NetworkPeer>(player), HeaderWithIds(30, 6, 8, 1234)));
    ASSERT_TRUE(fromClient->FillReceived(0, Bytes{0, 0, 0, 0, 0, 0, 0, 8}));
    EXPECT_TRUE(RelayPacketToOtherServer(SharedPointer<NetworkPacket>(fromClient)));
    ASSERT_TRUE(Eventually([&] { return GameCount(30) == 1; }));

    // The player leaves the other server: it is told to drop the player, and the link carries
    // nothing more for it.
    ReleaseLinkedPlayer("127.0.0.1", game->Port(), 1234);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> guard(gameLock);
        return drops == std::vector<uint64_t>{1234};
    }));
    EXPECT_FALSE(link->FindLinkedPlayer(1234));
    EXPECT_FALSE(RelayPacketToOtherServer(SharedPointer<NetworkPacket>(fromClient)));
}

TEST_F(HandOverTest, FailuresAnswer56AndLeaveThePlayerHere) {
    struct Case {
        const char* what;
        uint32_t onlineMode;
        bool canPack;
        bool closedPort;
        std::vector<uint32_t> checks; // the login server's answers to the two token checks
        int gameReply;
        bool handOverSent;
        bool dropSent; // the other server is told to drop what it may have admitted
    };
    for (const Case& c : std::initializer_list<Case>{
             {"offline", 0, true, false, {16, 41}, 0, false, false},
             {"character cannot be packed", 1, false, false, {16, 41}, 0, false, false},
             {"other server unreachable", 1, true, true, {16, 41}, 0, false, false},
             {"token not confirmed", 1, true, false, {18}, 0, false, false},
             {"login server silent", 1, true, false, {}, 0, false, false},
             {"other server refuses", 1, true, false, {16, 41}, 56, true, false},
             {"other server answers otherwise", 1, true, false, {16, 41}, 9, true, true},
             {"other server silent", 1, true, false, {16, 41}, -1, true, true},
             // The other server admitted him: it is told to drop him again.
             {"token no longer valid", 1, true, false, {16, 16}, 0, true, true},
             {"token no longer valid after a refusal", 1, true, false, {16, 16}, 56, true, false}}) {
        StartServer({}, c.onlineMode);
        CloseGameServerLinks();
        InstallHooks();
        g_hooks.canPack = c.canPack;
        gameReply = c.gameReply;
        {
            std::lock_guard<std::mutex> guard(checksLock);
            checkAnswers = c.checks;
            checkedKeys.clear();
        }
        {
            std::lock_guard<std::mutex> guard(gameLock);
            gameTypes.clear();
            drops.clear();
        }
        const int accepted = game->Accepted();
        got.clear();
        auto player = InWorld();
        uint16_t port = 0;
        if (c.closedPort) {
            platform::OpenOptions_t options;
            options.loopbackOnly = true;
            options.forceIPv4 = true;
            platform::Socket_t closed;
            platform::SocketAddress_t local;
            ASSERT_TRUE(platform::OpenTcpListener(options, closed));
            ASSERT_EQ(platform::GetLocalAddress(closed, local), platform::ESocketError::None);
            port = local.Port();
        }
        EXPECT_EQ(HandOverToOtherServer(player, Request(port)), 56u) << c.what;
        EXPECT_EQ(player->loginState.load(), ELoginState::InWorld) << c.what;
        ASSERT_EQ(Got(player).size(), 1u) << c.what;
        EXPECT_EQ(got[0].Code(), 56u) << c.what;
        EXPECT_EQ(got[0].replyId, 9) << c.what;
        if (c.onlineMode == 0) {
            EXPECT_EQ(game->Accepted(), accepted) << c.what; // no connection was even opened
        }
        EXPECT_EQ(GameCount(NetworkPacketAddTemporaryPlayer::kType), c.handOverSent ? 1u : 0u) << c.what;
        if (c.dropSent)
            EXPECT_TRUE(Eventually([&] { return GameCount(101) == 1; })) << c.what;
        else
            EXPECT_EQ(GameCount(101), 0u) << c.what;
        if (SharedPointer<GameServerConnection> link = FindGameServerLink("127.0.0.1", game->Port())) {
            EXPECT_EQ(link->GetLinkedPlayerCount(), 0u) << c.what;
        }
        EXPECT_TRUE(g_hooks.leftWithId.empty()) << c.what;
    }
}

// A client names the target; a loopback address (as any outside the public internet) is
// connected to only when the login server lists it for the player's token.
TEST_F(HandOverTest, ALoopbackTargetIsUsedOnlyWhenTheLoginServerNamesIt) {
    struct Case {
        const char* host;
        uint32_t addressAnswer; // 0: silent
        uint32_t code;
    };
    for (const Case& c : std::initializer_list<Case>{{"127.0.0.1", 18, 56},
                                                     {"localhost", 18, 56},
                                                     {"127.0.0.1", 0, 56},
                                                     {"127.0.0.1", 16, 55}}) {
        CloseGameServerLinks();
        addressAnswer = c.addressAnswer;
        {
            std::lock_guard<std::mutex> guard(checksLock);
            checkAnswers = {16, 41};
            checkedKeys.clear();
            checkedAddresses.clear();
        }
        const int accepted = game->Accepted();
        got.clear();
        auto player = InWorld();
        OtherServerRequest_t request = Request();
        request.host = c.host;
        EXPECT_EQ(HandOverToOtherServer(player, request), c.code) << c.host << " " << c.addressAnswer;
        std::lock_guard<std::mutex> guard(checksLock);
        // The login server was asked first, about the address the client named.
        EXPECT_EQ(checkedAddresses, std::vector<std::string>{c.host + (":" + std::to_string(game->Port()))});
        EXPECT_TRUE(checkSignaturesValid);
        if (c.code == 56) {
            EXPECT_EQ(game->Accepted(), accepted) << c.host << " " << c.addressAnswer; // nothing was opened
            EXPECT_TRUE(checkedKeys.empty()) << c.host << " " << c.addressAnswer;
        } else {
            EXPECT_EQ(game->Accepted(), accepted + 1);
            EXPECT_EQ(checkedKeys.size(), 2u);
        }
    }
    // A link the login server named is not shared with a hand-over only the client names.
    addressAnswer = 18;
    auto other = InWorld();
    other->characterId = 1235;
    EXPECT_EQ(HandOverToOtherServer(other, Request()), 56u);
}

TEST_F(HandOverTest, OneHandOverPerPlayerAtATimeAndOnlyFromTheWorld) {
    gameReply = -1; // the other server keeps the first hand-over waiting
    Bytes request(64, 0x70);
    const std::string host = "127.0.0.1";
    request.insert(request.end(), host.begin(), host.end());
    request.push_back(0);
    request.push_back(uint8_t(game->Port() >> 8));
    request.push_back(uint8_t(game->Port()));
    request.push_back(1);
    auto player = InWorld();
    Send<NetworkPacketLoginOtherServer>(player, 4, request);
    Send<NetworkPacketLoginOtherServer>(player, 4, request); // ignored while the first runs
    ASSERT_TRUE(Eventually([&] { return !Got(player).empty(); }));
    EXPECT_EQ(got[0].Code(), 56u);
    EXPECT_EQ(GameCount(NetworkPacketAddTemporaryPlayer::kType), 1u);

    auto outside = Connect();
    outside->characterId = 1235;
    outside->loginState = ELoginState::AccountLoggedIn;
    Send<NetworkPacketLoginOtherServer>(outside, 4, request);
    EXPECT_TRUE(Answers(outside).empty());
    EXPECT_EQ(GameCount(NetworkPacketAddTemporaryPlayer::kType), 1u);
}

TEST_F(HandOverTest, ALinkEndsItsPlayersWhenItBreaksAndClosesWhenNoneIsLeft) {
    ASSERT_TRUE(JobManager::Start(1)); // without schedulers the delayed idle check runs at once
    checkAnswers = {16, 41, 16, 41, 16, 41}; // three hand-overs
    auto first = InWorld();
    ASSERT_EQ(HandOverToOtherServer(first, Request()), 55u);
    auto second = InWorld();
    second->characterId = 1235;
    ASSERT_EQ(HandOverToOtherServer(second, Request()), 55u);
    SharedPointer<GameServerConnection> link = FindGameServerLink("127.0.0.1", game->Port());
    ASSERT_TRUE(link);
    EXPECT_EQ(link->GetLinkedPlayerCount(), 2u);
    // While the link carries a player, its save must not take the player's position as final.
    {
        LOCK lock(second->GetMutex()); // as the transfer-links host of the server files it
        second->links.linkedId = 9;
        second->links.otherServers[9] = {"127.0.0.1", game->Port()};
        second->links.boundServer = {"127.0.0.1", game->Port()};
    }
    EXPECT_FALSE(Player_t::CheckOtherServerLink(second));
    EXPECT_FALSE(IsPlayerOnGameServerLink("127.0.0.1", game->Port(), 999));

    // One player leaves: the link stays for the other.
    ReleaseLinkedPlayer("127.0.0.1", game->Port(), 1235);
    ASSERT_TRUE(Eventually([&] { return GameCount(101) == 1; }));
    EXPECT_EQ(FindGameServerLink("127.0.0.1", game->Port()), link);

    // The other server goes away: the player still carried is disconnected.
    {
        std::lock_guard<std::mutex> guard(gameLock);
        gameSession->Close();
    }
    EXPECT_TRUE(Eventually([&] { return first->loginState.load() == ELoginState::Gone; }));
    EXPECT_TRUE(Eventually([&] { return !FindGameServerLink("127.0.0.1", game->Port()); }));
    EXPECT_EQ(second->loginState.load(), ELoginState::HandedOver); // it had left before

    // A link whose last player leaves is closed.
    auto third = InWorld();
    ASSERT_EQ(HandOverToOtherServer(third, Request()), 55u);
    ReleaseLinkedPlayer("127.0.0.1", game->Port(), 1234);
    EXPECT_TRUE(Eventually([&] { return !FindGameServerLink("127.0.0.1", game->Port()); }));
    JobManager::Stop();
}

TEST_F(HandOverTest, APlayerWhoLeftStaysOnlineUntilHisLinkLetsHimGo) {
    ASSERT_TRUE(JobManager::Start(1)); // without schedulers the delayed idle check runs at once
    // Every save succeeds: whether a player who left stays is up to his link alone.
    HandlerTestStore store(EPlayerSave::Saved);
    ScopedHost<PlayerStore> saving(store);
    checkAnswers = {16, 41};
    auto player = InWorld();
    ASSERT_EQ(HandOverToOtherServer(player, Request()), 55u);
    {
        LOCK lock(player->GetMutex()); // as the transfer-links host of the server files it
        player->links.linkedId = 9;
        player->links.boundServer = {"127.0.0.1", game->Port()};
    }
    OnlinePlayers::AddOnlinePlayer(player);
    player->loginState = ELoginState::Gone; // his client went away
    EXPECT_TRUE(Player_t::Save(player)) << "the link still carries him";
    EXPECT_EQ(OnlinePlayers::GetPlayer(1234), player);

    ReleaseLinkedPlayer("127.0.0.1", game->Port(), 1234);
    ASSERT_TRUE(Eventually([&] { return !FindGameServerLink("127.0.0.1", game->Port()); }));
    EXPECT_FALSE(Player_t::Save(player)) << "nothing holds him any more";
    EXPECT_FALSE(OnlinePlayers::GetPlayer(1234));
    JobManager::Stop();
}

TEST_F(HandOverTest, ABrokenLinkIsReplacedAndItsPlayersEndEvenBeforeItsJobRuns) {
    checkAnswers = {16, 41, 16, 41};
    auto first = InWorld();
    ASSERT_EQ(HandOverToOtherServer(first, Request()), 55u);
    SharedPointer<GameServerConnection> broken = FindGameServerLink("127.0.0.1", game->Port());
    {
        std::lock_guard<std::mutex> guard(gameLock);
        gameSession->Close();
    }
    ASSERT_TRUE(Eventually([&] { return broken->GetState() != NetworkConnection::EState::Open; }));
    auto second = InWorld();
    second->characterId = 1235;
    ASSERT_EQ(HandOverToOtherServer(second, Request()), 55u); // no workers run: the failed link's job waits
    EXPECT_NE(FindGameServerLink("127.0.0.1", game->Port()), broken);
    EXPECT_EQ(first->loginState.load(), ELoginState::Gone);
    EXPECT_EQ(second->loginState.load(), ELoginState::HandedOver);
}

TEST_F(HandOverTest, ALinkTheLoginServerDidNotVouchForChangesNothing) {
    auto player = InWorld();
    SharedPointer<GameServerConnection> link = GetGameServerLink("127.0.0.1", game->Port(), ELinkTarget::NamedByLoginServer);
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->IsAuthenticatedGameServerLink());
    LinkPlayer(*link, 1234, player);
    link->SendPacket(SharedPointer<NetworkPacket>(new NetworkPacketObjectID(PacketIds_t{1}, {}, 101)));
    ASSERT_TRUE(Eventually([&] { return GameCount(101) == 1; }));

    // A reply to a request of ours arrives behind what was sent before it: once it is here,
    // that was handled.
    auto handled = [&] {
        SharedPointer<NetworkPacket> marker(new NetworkPacketAddTemporaryPlayer(PacketIds_t{link->NextPacketId()}, {}, 100));
        marker->header.hasPlayerId = false;
        return bool(link->Request(marker, 5000));
    };
    FromGame(NetworkPacketAtomicPlayerAction::kType, 1234, 1);
    FromGame(13, 1234, 501);
    FromGame(13, 1234, 7);
    FromGame(42, 1234, 5);
    ASSERT_TRUE(handled());
    // Vouched for, but the player is not admitted there yet: still nothing.
    link->SetVouched();
    FromGame(NetworkPacketAtomicPlayerAction::kType, 1234, 3);
    ASSERT_TRUE(handled());
    // Once admitted, the same traffic counts; what came before it did not.
    MarkHandedOver(*link, 1234);
    FromGame(NetworkPacketAtomicPlayerAction::kType, 1234, 2);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> guard(g_hooks.lock);
        return !g_hooks.appliedBatches.empty();
    }));
    std::lock_guard<std::mutex> guard(g_hooks.lock);
    EXPECT_EQ(g_hooks.appliedBatches, (std::vector<Bytes>{{2, 0xAA}}));
    EXPECT_TRUE(g_hooks.presence.empty());
    EXPECT_TRUE(Got(player).empty());
}

// ---- Requests of a player handed over to another game server ---------------------------------

// Bytes of big-endian values.
Bytes BigEndian(std::initializer_list<std::pair<uint64_t, int>> values) {
    Bytes out;
    for (auto [value, width] : values)
        for (int i = width - 1; i >= 0; --i)
            out.push_back(uint8_t(value >> (8 * i)));
    return out;
}

// This server as the home of player 1234, handed over to the stand-in server, which admitted
// him as 77; the packet handlers are installed as at start-up.
class LinkedPlayerTest : public HandOverTest {
protected:
    void SetUp() override {
        HandOverTest::SetUp();
        RegisterPacketHandlers();
        g_linkHooks.reset(); // what arrives on the link reaches the real handling
        player = InWorld();
        ASSERT_EQ(HandOverToOtherServer(player, Request()), 55u);
        player->links.linkedId = 77;
        link = FindGameServerLink("127.0.0.1", game->Port());
        ASSERT_TRUE(link);
        Got(player).clear();
    }
    void TearDown() override {
        link.Release();
        HandOverTest::TearDown();
    }
    // A request of `from`'s client runs its handler; its header names `playerId`.
    template <class P>
    void FromClient(const SharedPointer<Player_t>& from, int32_t type, const Bytes& payload, uint64_t playerId = 1234) {
        SharedPointer<NetworkPacket> packet(
            new P(SharedPointer<NetworkPeer>(from), HeaderWithIds(type, 6, payload.size(), playerId)));
        ASSERT_TRUE(packet->FillReceived(0, payload));
        packet->self = packet;
        packet->DoJob();
    }
    // What reached the stand-in server after the hand-over (type 100).
    std::vector<FakeLinkServer::Message_t> SinceHandOver() {
        std::lock_guard<std::mutex> guard(gameLock);
        std::vector<FakeLinkServer::Message_t> out;
        bool after = false;
        for (const auto& m : gameMessages) {
            if (after)
                out.push_back(m);
            after = after || m.header.type == NetworkPacketAddTemporaryPlayer::kType;
        }
        return out;
    }

    SharedPointer<Player_t> player;
    SharedPointer<GameServerConnection> link;
};

TEST_F(LinkedPlayerTest, RequestsForTheOtherWorldGoThereUnchanged) {
    auto atHome = InWorld();
    atHome->characterId = 1236;
    const Bytes objectId = BigEndian({{8, 8}});
    struct Case {
        const char* what;
        std::function<void(const Bytes&)> run;
        int32_t type;
        Bytes payload;
        bool relayed;
    };
    const std::vector<Case> cases{
        {"world entry", [&](const Bytes& b) { FromClient<NetworkPacketEnterWorld>(player, 16, b); }, 16,
         Bytes{0, 0, 0, 0, 0, 0, 0, 5, 'e', 'n', 0}, true},
        {"object information", [&](const Bytes& b) { FromClient<NetworkPacketObjectID>(player, 30, b); }, 30, objectId, true},
        {"item move", [&](const Bytes& b) { FromClient<NetworkPacketMoveItem>(player, 32, b); }, 32, Bytes(19, 1), true},
        {"beam", [&](const Bytes& b) { FromClient<NetworkPacketBeamTo>(player, 39, b); }, 39, Bytes(64, 2), true},
        {"movement", [&](const Bytes& b) { FromClient<NetworkPacketPlayerPositionReceive>(player, 9, b); }, 9,
         Bytes(57, 3), true},
        {"character event", [&](const Bytes& b) { FromClient<NetworkPacketCharacterEvent>(player, 43, b); }, 43,
         BigEndian({{4, 1}, {1234, 8}}), true},
        {"crafting", [&](const Bytes& b) { FromClient<NetworkPacketStartCrafting>(player, 44, b); }, 44,
         BigEndian({{7, 8}, {1, 4}, {0, 1}, {0x0102, 2}}), true},
        {"ability use", [&](const Bytes& b) { FromClient<NetworkPacketUseAbility>(player, 36, b); }, 36,
         BigEndian({{3, 8}, {9, 8}, {0, 1}}), true},
        {"weapon abilities", [&](const Bytes& b) { FromClient<NetworkPacketWeaponAbilities>(player, 69, b); }, 69,
         BigEndian({{1, 1}, {3, 8}, {0, 1}}), true},
        {"talent points", [&](const Bytes& b) { FromClient<NetworkPacketTalentPoints>(player, 83, b); }, 83,
         BigEndian({{0, 8}, {1234, 8}, {5, 8}, {1, 1}}), true},
        // A list holding a log-out (0) or disconnect (1) is relayed as well, and the player leaves
        // here too (tests/handlers/SessionEventsTest.cpp): this table keeps it playing there.
        {"an event of the game", [&](const Bytes& b) { FromClient<NetworkPacketEventReceive>(player, 25, b); }, 25,
         BigEndian({{5, 4}, {2, 4}}), true},
        {"information on a quest of the other server", [&](const Bytes& b) { FromClient<NetworkPacketQuestID>(player, 49, b); },
         49, BigEndian({{3, 8}, {77, 8}}), true},
        {"information on a quest of this server", [&](const Bytes& b) { FromClient<NetworkPacketQuestID>(player, 49, b); },
         49, BigEndian({{3, 8}, {5, 8}}), false},
        {"quest abort", [&](const Bytes& b) { FromClient<NetworkPacketQuestID>(player, 73, b); }, 73,
         BigEndian({{3, 8}, {5, 8}}), true},
        {"chunk", [&](const Bytes& b) { FromClient<NetworkPacketGetChunk>(player, 8, b); }, 8,
         BigEndian({{64, 8}, {uint64_t(-128), 8}, {0, 8}, {0, 8}, {0, 8}, {1, 8}}), true},
        {"chunk beyond every world", [&](const Bytes& b) { FromClient<NetworkPacketGetChunk>(player, 8, b); }, 8,
         BigEndian({{(uint64_t(1) << 60) + 64, 8}, {0, 8}}), false},
        {"script message", [&](const Bytes& b) { FromClient<NetworkPacketLua>(player, 77, b); }, 77,
         Bytes{0, 0, 0, 0, 0, 0, 0, 1, 'h', 'i', 0}, true},
        {"dialog choice", [&](const Bytes& b) { FromClient<NetworkPacketAIDialog>(player, 111, b); }, 111,
         Bytes{'a', 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
        {"client settings", [&](const Bytes& b) { FromClient<NetworkPacketSettings>(player, 121, b); }, 121,
         Bytes{4, 5, 6}, false},
        {"another character's request", [&](const Bytes& b) { FromClient<NetworkPacketObjectID>(player, 30, b, 999); },
         30, objectId, false},
        {"a player at home", [&](const Bytes& b) { FromClient<NetworkPacketObjectID>(atHome, 30, b, 1236); }, 30,
         objectId, false},
    };
    std::vector<const Case*> relayed;
    for (const Case& c : cases) {
        c.run(c.payload);
        if (c.relayed)
            relayed.push_back(&c);
    }
    // A last relayed request: once it is there, everything before it that went is there too.
    FromClient<NetworkPacketMarkers>(player, 71, Bytes{9});
    ASSERT_TRUE(Eventually([&] { return !SinceHandOver().empty() && SinceHandOver().back().header.type == 71; }));
    const auto arrived = SinceHandOver();
    ASSERT_EQ(arrived.size(), relayed.size() + 1);
    for (size_t i = 0; i < relayed.size(); ++i) {
        EXPECT_EQ(arrived[i].header.type, relayed[i]->type) << relayed[i]->what;
        EXPECT_EQ(arrived[i].payload, relayed[i]->payload) << relayed[i]->what;
        EXPECT_TRUE(arrived[i].header.hasPlayerId) << relayed[i]->what;
        EXPECT_EQ(arrived[i].header.playerId, 1234u) << relayed[i]->what;
        EXPECT_EQ(arrived[i].header.packetId, 6) << relayed[i]->what; // the client's own
    }
    // The settings stay with the character this server keeps.
    EXPECT_EQ(player->save.clientSettings, (Bytes{4, 5, 6}));
}

TEST_F(LinkedPlayerTest, TheOtherServerEndsThePlayer) {
    // An id the link does not carry changes nothing.
    FromGame(101, NetworkHeader_t::kNoPlayerId, 999);
    FromGame(13, 1234, 7); // passed on to the client: a marker that what came before was handled
    ASSERT_TRUE(Eventually([&] { return !Got(player).empty(); }));
    EXPECT_EQ(player->loginState.load(), ELoginState::HandedOver);
    EXPECT_EQ(link->FindLinkedPlayer(1234), SharedPointer<NetworkPeer>(player));

    FromGame(101, NetworkHeader_t::kNoPlayerId, 1234);
    ASSERT_TRUE(Eventually([&] { return player->loginState.load() == ELoginState::Gone; }));
    EXPECT_FALSE(link->FindLinkedPlayer(1234));
    EXPECT_EQ(link->GetLinkedPlayerCount(), 0u);
    // Nothing of the player goes there any more, and it is not told to drop him again.
    SharedPointer<NetworkPacket> request(new NetworkPacketObjectID(SharedPointer<NetworkPeer>(player), HeaderWithIds(30, 6, 8, 1234)));
    ASSERT_TRUE(request->FillReceived(0, BigEndian({{8, 8}})));
    EXPECT_FALSE(RelayPacketToOtherServer(request));
    EXPECT_FALSE(DropHandedOverPlayer(*player, 1234));
}

TEST_F(LinkedPlayerTest, AFailedBatchMakesTheOtherServerDropThePlayer) {
    ASSERT_TRUE(JobManager::Start(1));
    FromGame(NetworkPacketAtomicPlayerAction::kType, 1234, 13); // no part kind 13: refused whole
    ASSERT_TRUE(Eventually([&] { return GameCount(101) == 1; }));
    {
        std::lock_guard<std::mutex> guard(gameLock);
        auto drop = std::find_if(gameMessages.begin(), gameMessages.end(),
                                 [](const FakeLinkServer::Message_t& m) { return m.header.type == 101; });
        ASSERT_NE(drop, gameMessages.end());
        EXPECT_EQ(drop->As<NetworkPacketObjectID>()->objectId, 1234u);
    }
    // The batch itself is answered as refused.
    ASSERT_TRUE(Eventually([&] { return GameCount(NetworkPacketErrorCode::kType) == 1; }));
    {
        std::lock_guard<std::mutex> guard(gameLock);
        auto answer = std::find_if(gameMessages.begin(), gameMessages.end(), [](const FakeLinkServer::Message_t& m) {
            return m.header.type == NetworkPacketErrorCode::kType;
        });
        EXPECT_EQ(answer->header.replyId, 3);
        EXPECT_EQ(answer->As<NetworkPacketErrorCode>()->errorCode, 56u);
    }
    EXPECT_EQ(player->loginState.load(), ELoginState::Gone);
    EXPECT_TRUE(player->atomicActions.failed);
    EXPECT_FALSE(link->FindLinkedPlayer(1234));
    // Told once: a later batch for him finds him no longer carried.
    FromGame(NetworkPacketAtomicPlayerAction::kType, 1234, 13);
    ASSERT_TRUE(link->Request(SharedPointer<NetworkPacket>(new NetworkPacketAddTemporaryPlayer(
                                  PacketIds_t{link->NextPacketId()}, {}, 100)),
                              5000));
    EXPECT_EQ(GameCount(101), 1u);
    JobManager::Stop();
}

TEST_F(LinkedPlayerTest, APlayerWhoLeavesHereLeavesThereToo) {
    {
        // A player carried here for another server, whatever his id, has nothing to leave
        // through this server's links.
        SharedPointer<Player_t> carried(new Player_t(player->connection, 1234));
        carried->characterId = 1234;
        LOCK guard(carried->GetMutex());
        carried->Disconnect(guard);
    }
    {
        // Nor has an older object of the same character that is disconnected late.
        SharedPointer<Player_t> older(new Player_t(player->connection));
        older->characterId = 1234;
        LOCK guard(older->GetMutex());
        older->Disconnect(guard);
    }
    EXPECT_EQ(link->FindLinkedPlayer(1234), SharedPointer<NetworkPeer>(player));
    {
        LOCK guard(player->GetMutex());
        player->Disconnect(guard);
    }
    ASSERT_TRUE(Eventually([&] { return GameCount(101) == 1; }));
    {
        std::lock_guard<std::mutex> guard(gameLock);
        auto drop = std::find_if(gameMessages.begin(), gameMessages.end(),
                                 [](const FakeLinkServer::Message_t& m) { return m.header.type == 101; });
        ASSERT_NE(drop, gameMessages.end());
        EXPECT_EQ(drop->As<NetworkPacketObjectID>()->objectId, 1234u);
    }
    EXPECT_FALSE(link->FindLinkedPlayer(1234));
    SharedPointer<NetworkPacket> request(new NetworkPacketObjectID(SharedPointer<NetworkPeer>(player), HeaderWithIds(30, 6, 8, 1234)));
    ASSERT_TRUE(request->FillReceived(0, BigEndian({{8, 8}})));
    EXPECT_FALSE(RelayPacketToOtherServer(request));
    EXPECT_EQ(GameCount(101), 1u);
}

TEST_F(ArrivalTest, TheHomeServerEndsAVisit) {
    RegisterObjectRequestHandlers();
    auto end = [&](const SharedPointer<Player_t>& on, uint64_t id) { ObjectRequest(on, 101, id); };
    auto connection = ConnectFrom(EPeer::OtherServer);
    Arrive(connection);
    Arrive(connection, 1235);
    Answers(connection);
    const uint64_t carrying = Network::GetPlayerCount(); // the two visitors count as players
    SharedPointer<Player_t> carried = Carried(connection);
    ASSERT_TRUE(carried);
    end(connection, 999); // not carried here
    EXPECT_EQ(carried->loginState.load(), ELoginState::AccountLoggedIn);

    // From a connection that carries no players the notice means nothing.
    auto stranger = Connect();
    {
        LOCK guard(stranger->connection->lock);
        stranger->connection->linkPlayers[1234] = SharedPointer<NetworkPeer>(carried);
    }
    end(stranger, 1234);
    EXPECT_EQ(carried->loginState.load(), ELoginState::AccountLoggedIn);

    end(connection, 1234);
    EXPECT_EQ(carried->loginState.load(), ELoginState::Gone);
    EXPECT_EQ(Network::GetPlayerCount(), carrying - 1);
    LOCK guard(connection->connection->lock);
    EXPECT_EQ(connection->connection->linkPlayers.count(1234), 0u);
    EXPECT_EQ(connection->connection->linkPlayers.count(1235), 1u);
}

// The home server's answer to a batch sent for a visitor (an error code naming him and
// answering the batch's packet id) ends the wait for it; the same from a client means nothing.
TEST_F(ArrivalTest, TheHomeServersAnswerToABatchReachesTheVisitor) {
    RegisterRelayHandling();
    auto connection = ConnectFrom(EPeer::OtherServer);
    Arrive(connection);
    Answers(connection);
    SharedPointer<Player_t> carried = Carried(connection);
    ASSERT_TRUE(carried);
    auto answer = [](const SharedPointer<Player_t>& on, int32_t replyId, uint32_t code) {
        SharedPointer<NetworkPacket> packet(new NetworkPacketErrorCode(SharedPointer<NetworkPeer>(on),
                                                                       HeaderWithIds(13, 40, 4, 1234, replyId)));
        ASSERT_TRUE(packet->FillReceived(0, Bytes{0, 0, 0, uint8_t(code)}));
        packet->self = packet;
        packet->DoJob();
    };
    answer(carried, 12, 0);
    answer(carried, 13, 56);
    answer(carried, -1, 0); // answers nothing
    answer(Connect(), 14, 0); // a client's
    std::lock_guard<std::mutex> guard(g_hooks.lock);
    EXPECT_EQ(g_hooks.batchAnswers, (std::vector<HookLog::BatchAnswer>{{carried.get(), 12, 0}, {carried.get(), 13, 56}}));
}

// The visiting player's presence in this world goes back to his home server: 502 when he
// enters it, 501 when he leaves it, each once however the despawns nest.
TEST_F(ArrivalTest, TheHomeServerHearsWhenTheVisitorLeavesAndReentersTheWorld) {
    auto connection = ConnectFrom(EPeer::OtherServer);
    Arrive(connection);
    Answers(connection);
    SharedPointer<Player_t> carried = Carried(connection);
    ASSERT_TRUE(carried);
    // The error codes that went home; a spawn also tells the client its play time (type 43).
    auto reports = [&] {
        std::vector<uint32_t> codes;
        for (const ClientAnswer& a : Answers(connection)) {
            if (a.type == 43)
                continue;
            EXPECT_EQ(a.type, 13);
            EXPECT_EQ(a.replyId, 9); // the hand-over request
            EXPECT_TRUE(a.hasPlayerId);
            codes.push_back(a.Code());
        }
        return codes;
    };
    LOCK guard(carried->GetMutex());
    Player_t::Despawn(carried, 1); // the character login: not in the world yet
    EXPECT_TRUE(reports().empty());
    Player_t::Spawn(carried);
    EXPECT_EQ(reports(), (std::vector<uint32_t>{502}));
    Player_t::Despawn(carried, 0);
    Player_t::Despawn(carried, 0);
    EXPECT_EQ(carried->presence.despawnFlag, 0);
    EXPECT_EQ(reports(), (std::vector<uint32_t>{501}));
    Player_t::Spawn(carried);
    EXPECT_TRUE(reports().empty()); // still out
    Player_t::Spawn(carried);
    Player_t::Spawn(carried); // no despawn left: nothing
    EXPECT_EQ(reports(), (std::vector<uint32_t>{502}));

    // A player of this server's own has no home server to tell.
    auto own = Connect();
    {
        LOCK lock(own->GetMutex()); // as the despawn and spawn expect
        Player_t::Despawn(own, 0);
        Player_t::Spawn(own);
    }
    const auto ownAnswers = Answers(own);
    ASSERT_EQ(ownAnswers.size(), 1u);
    EXPECT_EQ(ownAnswers.front().type, 43) << "only the play time";
    EXPECT_EQ(own->presence.playClockCount, 1u);
}

TEST_F(LinkedPlayerTest, TheHomeCopyFollowsTheOtherWorld) {
    // Reports for a character the link does not carry change nothing.
    FromGame(13, 999, 501);
    FromGame(13, 1234, 501);
    FromGame(13, 1234, 501);
    FromGame(13, 1234, 502);
    FromGame(13, 1234, 7); // goes on to the client: what came before it was handled
    ASSERT_TRUE(Eventually([&] { return !Got(player).empty(); }));
    {
        LOCK guard(player->GetMutex());
        EXPECT_EQ(player->presence.despawnCount, 1u); // two out, one back: still out
    }
    FromGame(13, 1234, 502);
    FromGame(13, 1234, 7);
    ASSERT_TRUE(Eventually([&] { return Got(player).size() == 2; }));
    LOCK guard(player->GetMutex());
    EXPECT_EQ(player->presence.despawnCount, 0u);
    EXPECT_EQ(player->presence.playClockCount, 1u);
}

TEST_F(LinkedPlayerTest, DamageReportsReachTheClientAndTheHomeCopyKeepsTheVitals) {
    struct Case {
        const char* what;
        uint64_t target;
        double health;
        uint32_t flags;
        bool mirrored;
        uint32_t want; // the home copy's health afterwards
    };
    // The other server's values are outside input: held within the player's maxima (health 500,
    // mana 50, food 35, breath 25), and a health that is not a number leaves the home copy's.
    const std::vector<Case> cases{
        {"the player himself", 1234, 12.9, 0, true, 12},
        {"an NPC he hit", 1234, 400.0, NetworkPacketDamage::kTargetNpc, false, 12},
        {"a vehicle", 1234, 401.0, NetworkPacketDamage::kTargetVehicle, false, 12},
        {"another character", 555, 402.0, 0, false, 12},
        {"negative health", 1234, -7.5, 0, true, 0},
        {"health at the maximum", 1234, 500.0, 0, true, 500},
        {"health above the maximum", 1234, 501.0, 0, true, 500},
        {"health beyond 32 bits", 1234, 5e9, 0, true, 500},
        {"health not a number", 1234, std::nan(""), 0, true, 500},
        {"health of minus infinity", 1234, -INFINITY, 0, true, 0},
    };
    {
        LOCK guard(player->GetMutex());
        player->vitals->health = 100;
        player->vitals->maxHealth = 500;
        player->vitals->maxMana = 50;
        player->vitals->maxFood = 35;
        player->vitals->maxBreath = 25;
    }
    for (const Case& c : cases) {
        NetworkPacketDamage report(PacketIds_t{3, 1234}, {}, NetworkPacketDamage::kType, 1);
        report.element.targetId = c.target;
        report.element.health = c.health;
        // Every second report names mana, food and breath beyond the maxima.
        const bool beyond = (&c - cases.data()) % 2 == 1;
        report.element.power = beyond ? 51 : 40;
        report.element.food = beyond ? 0xFFFF : 30;
        report.element.breath = beyond ? 26 : 20;
        report.element.flags = c.flags;
        report.AddElement();
        {
            std::lock_guard<std::mutex> guard(gameLock);
            ASSERT_TRUE(gameSession->Send(report));
        }
        // The link handles its packets in order: once this one is through, the report was.
        FromGame(13, 1234, 7);
        const size_t before = got.size();
        ASSERT_TRUE(Eventually([&] { return Got(player).size() == before + 2; })) << c.what;
        EXPECT_EQ(got[before].type, NetworkPacketDamage::kType) << c.what;
        EXPECT_FALSE(got[before].hasPlayerId) << c.what; // addressed to the client's own connection
        LOCK guard(player->GetMutex());
        EXPECT_EQ(player->vitals->health, c.want) << c.what; // unmirrored: as the first report left it
        if (c.mirrored) {
            const bool beyond = (&c - cases.data()) % 2 == 1;
            EXPECT_EQ(player->vitals->mana, beyond ? 50u : 40u) << c.what;
            EXPECT_EQ(player->vitals->food, beyond ? 35u : 30u) << c.what;
            EXPECT_EQ(player->vitals->breath, beyond ? 25u : 20u) << c.what;
        }
    }
    // Once the player is no longer linked, reports still reach his client but change nothing.
    {
        LOCK guard(player->GetMutex());
        player->links.linkedId = Player_t::kNone;
    }
    NetworkPacketDamage late(PacketIds_t{3, 1234}, {}, NetworkPacketDamage::kType, 1);
    late.element.targetId = 1234;
    late.element.health = 1.0;
    late.AddElement();
    {
        std::lock_guard<std::mutex> guard(gameLock);
        ASSERT_TRUE(gameSession->Send(late));
    }
    FromGame(13, 1234, 7);
    const size_t before = got.size();
    ASSERT_TRUE(Eventually([&] { return Got(player).size() == before + 2; }));
    LOCK guard(player->GetMutex());
    EXPECT_EQ(player->vitals->health, cases.back().want);
}

// Only the types a game server sends a client go on to the client; the messages between servers
// and types nobody sends a client are dropped, with one WARNING for the link.
TEST_F(LinkedPlayerTest, OnlyTypesAGameServerSendsAClientReachTheClient) {
    struct Case {
        const char* what;
        int32_t type;
        bool forwarded;
    };
    const std::vector<Case> cases{
        {"an item", 20, true},
        {"a cast start", 40, true},
        {"an NPC's object notice", 37, true},
        {"a block update", 19, true},
        {"a quest answer", Network::ReceivedType::QuestQuery, true},
        {"a chunk loading progress", 124, true},
        {"a server registration", 104, false},
        {"a token check of the login server", 122, false},
        {"the social server's logout", 111, false},
        {"a type nobody sends", 200, false},
        {"a type beyond every table", 4000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsForwardedToClient(c.type), c.forwarded) << c.what;
    for (const Case& c : cases)
        if (c.type < 256) // the header's type is one byte
            FromGame(c.type, 1234, 5);
    FromGame(13, 1234, 7); // the link handles its packets in order: after this one, all were
    ASSERT_TRUE(Eventually([&] { return !Got(player).empty() && got.back().type == 13; }));
    std::vector<int32_t> want, reached;
    for (const Case& c : cases)
        if (c.forwarded)
            want.push_back(c.type);
    want.push_back(13);
    for (const ClientAnswer& a : got)
        reached.push_back(a.type);
    EXPECT_EQ(reached, want);
    EXPECT_FALSE(link->NoteForeignType()); // already reported
}

// A world entry is refused with one code that answers the request: 52 off character selection,
// 1 for a character that cannot be loaded, 51 for one playing elsewhere and for one still
// leaving when no retry is left; the completion hears false each time. A request for the
// character id all ones is not answered at all.
TEST_F(LoginTest, WorldEntryRefusalsAnswerOneCode) {
    auto player = Connect();
    Password(player, 0x11, "Ann", "salt1");
    ListThenCodeTwo(Answers(player));
    SharedPointer<Player_t> elsewhere(new Player_t(SharedPointer<PlayerNetworkData_t>()));
    elsewhere->characterId = 4242;
    OnlinePlayers::AddOnlinePlayer(elsewhere);
    struct Case { ELoginState own; uint64_t characterId; ELoginState other; uint32_t retries; uint32_t code; };
    for (const Case& c : std::initializer_list<Case>{
             {ELoginState::NotLoggedIn, 999, ELoginState::InWorld, 0, 52},
             {ELoginState::AccountLoggedIn, 999, ELoginState::InWorld, 0, 1},
             {ELoginState::AccountLoggedIn, 4242, ELoginState::InWorld, 0, 51},
             {ELoginState::AccountLoggedIn, 4242, ELoginState::LeavingWorld, 10000, 51}}) {
        player->loginState = c.own;
        elsewhere->loginState = c.other;
        uint32_t retries = c.retries;
        bool heard = true;
        EXPECT_FALSE(LoginCharacter(player, c.characterId, {}, "en", 31, retries, [&](bool entered) { heard = entered; }));
        const auto answers = Answers(player);
        ASSERT_EQ(answers.size(), 1u) << c.code;
        EXPECT_EQ(answers[0].Code(), c.code);
        EXPECT_EQ(answers[0].replyId, 31) << c.code;
        EXPECT_FALSE(heard) << c.code;
    }
    OnlinePlayers::RemoveOnlinePlayer(*elsewhere);

    player->loginState = ELoginState::AccountLoggedIn;
    Send<NetworkPacketEnterWorld>(player, 16, Wire().U64(~uint64_t{0}).Zero("en").bytes);
    EXPECT_TRUE(Answers(player).empty());
}

// --- character creation ---

// The start vehicles creation hands on.
struct RecordedStartVehicles final : StartVehiclesHost {
    struct Call_t {
        std::unordered_map<std::string, uint64_t> vehicles;
        uint64_t shipType = 0, characterId = 0, shipId = 0;
    };
    std::vector<Call_t> calls;
    void CreateStartVehicles(DatabaseWriteTransaction&, const std::unordered_map<std::string, uint64_t>& vehicles,
                             const SpaceShipType& shipType, uint64_t characterId, uint64_t shipId) override {
        calls.push_back({vehicles, shipType.id, characterId, shipId});
    }
};

// A fresh world whose every planet is of planet type 0 of file (0, 0), the sample ship types,
// and three species: playable 100 ("Settler", planet type 0, ship type 1), playable 102 (ship
// type 9, which does not exist) and NPC 1.
class CharacterCreationTest : public LoginTest {
protected:
    void SetUp() override {
        LoginTest::SetUp();
        Universe::ResetForTests();
        UseSets({{{0, 0}}});
        ASSERT_TRUE(SpaceShipType::Initialize(std::string(TESSAROTH_SOURCE_DIR) + "/data/"));
        speciesFolder.Put("characters.xml", R"(<characters>
  <playableSpecies ID="100" Name="Settler"><habitat><planetType ID="0"/></habitat><spaceship ID="1"/>
    <vehicle ID="1" InitialSpawnPointName="Hangar"/></playableSpecies>
  <playableSpecies ID="102" Name="Drifter"><habitat><planetType ID="0"/></habitat><spaceship ID="9"/></playableSpecies>
  <npc ID="1" Name="Guard"/>
</characters>)");
        planets.PlanetTypeTable[{0, 0}][0];
        planets.PlanetTypeWeights[{0, 0, 0}] = {{0, 1.0}};
        std::vector<std::function<void()>> deferred;
        ASSERT_TRUE(Species::Initialize(deferred, speciesFolder.Dir().string() + "/", biomes, planets));
    }
    void TearDown() override {
        Species::ClearAll();
        SpaceShipType::ClearForTests();
        Universe::ResetForTests();
        LoginTest::TearDown();
    }
    void UseSets(PlanetTypeSets sets) { Universe::LoadSectorVersions(0, 7, std::move(sets), world); }

    SharedPointer<Player_t> AtSelection() {
        auto player = Connect();
        Password(player, 0x11, "Ann", "salt1");
        ListThenCodeTwo(Answers(player));
        return player;
    }
    void Create(const SharedPointer<Player_t>& player, const std::string& name, uint64_t species) {
        Send<NetworkPacketCreateCharacter>(player, 18, Wire().Zero(name).U64(species).U64(5).U64(6).Zero("Ark").bytes);
    }
    size_t CharacterCount(const SharedPointer<Player_t>& player) {
        DatabaseTransaction read;
        return tables.players->FindRows<Database::Columns::Players::AccountId>(read, player->account.accountId).size();
    }
    std::string Warnings() { return TestErrorLogText(); }

    NoSpaceTypePicks picks;
    ScopedHost<SpaceTypePickHost> pickHost{picks};
    RecordedStartVehicles vehicles;
    ScopedHost<StartVehiclesHost> vehicleHost{vehicles};
    TempFolder speciesFolder;
    BiomeTable biomes;
    PlanetTypeTables planets;
};

// A new character stands at the ship type's character spawn point ("Bridge" of the sample
// shuttle: cells (-1, 2, 20) and quarters (2, 2)), inside its starter ship, which orbits a start
// planet; the start vehicles go to that ship, and the client gets the new element and code 5.
TEST_F(CharacterCreationTest, ACharacterStartsInItsShipAtAStartPlanet) {
    auto player = AtSelection();
    Create(player, "Hero", 100);
    const auto answers = Answers(player);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].type, 17);
    EXPECT_EQ(answers[1].Code(), 5u);

    ASSERT_EQ(vehicles.calls.size(), 1u);
    const RecordedStartVehicles::Call_t& call = vehicles.calls[0];
    EXPECT_EQ(call.shipType, 1u);
    EXPECT_EQ(call.vehicles, (std::unordered_map<std::string, uint64_t>{{"Hangar", 1}}));
    ASSERT_NE(call.shipId, 0u);
    DatabaseTransaction read;
    read.AddTable(tables.players.get());
    read.AddTable(tables.spaceShips.get());
    const auto* row = tables.players->GetRow(read, call.characterId);
    ASSERT_NE(row, nullptr);
    const auto& position = std::get<Database::Columns::Players::Position>(row->columns);
    EXPECT_EQ(position, (std::remove_cvref_t<decltype(position)>{0.0, 1.0, 10.5}));
    const auto* ship = tables.spaceShips->GetRow(read, call.shipId);
    ASSERT_NE(ship, nullptr);
    EXPECT_EQ(std::get<Database::Columns::Spaceships::ShipType>(ship->columns), 1u);
    const VECTOR3<int64_t> sector = std::get<Database::Columns::Spaceships::LocationSector>(ship->columns);
    const uint64_t index = std::get<Database::Columns::Spaceships::LocationObject>(ship->columns);
    SharedPointer<Sector> home = Universe::FindSector(sector);
    ASSERT_TRUE(home);
    const SpaceObject* planet = home->GetObject(index);
    ASSERT_NE(planet, nullptr);
    EXPECT_EQ(planet->GetSpaceObjectType(), SPACEOBJECT_PLANET);
    EXPECT_EQ(std::max({std::abs(sector.x + 0.5), std::abs(sector.y + 0.5), std::abs(sector.z + 0.5)}), 0.5)
        << "every planet is a start planet: the first shell has one";
}

// Refusals come before anything is written: code 9 for a species that is unknown, an NPC
// species, one without a start planet in this world, or one whose ship type does not exist; each
// is logged as a warning naming the species (the first two once per cause, since a species table
// that failed to load refuses every creation).
TEST_F(CharacterCreationTest, SpeciesThatCannotStartAreRefusedWithNothingWritten) {
    auto player = AtSelection();
    const size_t before = CharacterCount(player);
    struct Case { uint64_t species; PlanetTypeSets sets; std::string warning; };
    for (const Case& c : std::initializer_list<Case>{
             {555, {{{0, 0}}}, "species 555 is not created: no species has that id"},
             {1, {{{0, 0}}}, "species 1 is not created: it is not a playable species"},
             {100, {{{1, 1}}}, "\"Settler\" (100) is not created: no start planet"},
             {102, {{{0, 0}}}, "\"Drifter\" (102) is not created: its start ship type 9 does not exist"}}) {
        Universe::ResetForTests();
        UseSets(c.sets);
        const std::string logBefore = Warnings();
        Create(player, "Hero", c.species);
        const auto answers = Answers(player);
        ASSERT_EQ(answers.size(), 1u) << c.species;
        EXPECT_EQ(answers[0].type, 13) << c.species;
        EXPECT_EQ(answers[0].Code(), 9u) << c.species;
        const std::string logged = Warnings().substr(logBefore.size());
        EXPECT_NE(logged.find(c.warning), std::string::npos) << logged;
    }
    // Once per cause: the same refusal again adds no line.
    Create(player, "Hero", 555);
    const std::string logBefore = Warnings();
    Create(player, "Hero", 555);
    EXPECT_EQ(Answers(player).size(), 2u) << "each refusal is answered all the same";
    EXPECT_EQ(Warnings().substr(logBefore.size()).find("species 555"), std::string::npos);
    EXPECT_EQ(CharacterCount(player), before);
    EXPECT_TRUE(vehicles.calls.empty());

    // A connection that is not at character selection creates nothing and is not answered.
    Leave(player);
    UseSets({{{0, 0}}});
    Create(player, "Hero", 100);
    EXPECT_TRUE(Answers(player).empty());
    EXPECT_EQ(CharacterCount(player), before);
}

// A creation whose commit fails (a full or failing disk) is answered with the creation's refusal
// code, not left waiting; nothing of the character stands, and the same creation succeeds once
// the disk takes writes again.
TEST_F(CharacterCreationTest, ACreationTheDiskDoesNotTakeIsRefusedWithACode) {
    test::FaultDatabaseFileSystem faulty(platform::GetDatabaseFileSystem());
    test::ScopedDatabaseFileSystem use(faulty);
    StartServer({"Root"}, 0);
    auto player = AtSelection();
    const size_t before = CharacterCount(player);
    faulty.FailAt(test::FaultDatabaseFileSystem::EOp::Write, 1, platform::SystemError::WriteProtect, true);
    Create(player, "Hero", 100);
    auto answers = Answers(player);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].type, 13);
    EXPECT_EQ(answers[0].Code(), 9u);
    EXPECT_EQ(CharacterCount(player), before);

    faulty.Heal();
    Create(player, "Hero", 100);
    answers = Answers(player);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].Code(), 5u);
    EXPECT_EQ(CharacterCount(player), before + 1);
    tables.Close();
}

// The world's log tells the operator who logs in and out, which character is made and from where,
// at INFO, and holds neither the password hash nor anything the client sent as its salt.
TEST_F(CharacterCreationTest, SessionsAreLoggedWithoutSecrets) {
    const std::string before = Warnings();
    auto player = AtSelection();
    Create(player, "Hero", 100);
    const auto answers = Answers(player);
    ASSERT_EQ(answers.size(), 2u);
    const uint64_t characterId = vehicles.calls.at(0).characterId;
    Leave(player);
    const std::string logged = Warnings().substr(before.size());
    for (const std::string& line : {std::string("[INFO]: Logged in: account \"Ann\", from "),
                                    "[INFO]: Character \"Hero\" (" + std::to_string(characterId) +
                                        ") created: account \"Ann\", from ",
                                    std::string("[INFO]: Logged out: account \"Ann\", from ")})
        EXPECT_NE(logged.find(line), std::string::npos) << line << "\n" << logged;
    EXPECT_EQ(logged.find("salt1"), std::string::npos) << logged;
}

} // namespace
