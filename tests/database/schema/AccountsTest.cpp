// Logins against the accounts table: creation on first login, the digest and salt checks, the
// administrator rank, and the discovery answer's account info.
#include "database/schema/Accounts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/Settings.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/tables/WorldTables.h"
#include "tests/database/schema/WorldFixture.h"
#include "tests/support/HexBytes.h"
#include "tests/support/MemoryDatabaseFileSystem.h"

namespace {

using Database::ELoginStatus;
using Database::PasswordDigest_t;

// Turns a small number into a digest: 64 equal bytes stand for the hash a client sends, and
// MakePasswordDigest hashes them again. Equal fills give equal digests and different fills
// different ones, so the tests can write a password as 1, 2 or 9.
PasswordDigest_t Digest(uint8_t fill) {
    std::array<uint8_t, 64> hash{};
    hash.fill(fill);
    return Database::MakePasswordDigest(hash);
}

// Fixture with one administrator, "Root", on top of the tables that FreshWorld opens. The login
// helpers differ in which digest LoadAccount tests, which it stores, and the two flags they pass.
class Accounts : public FreshWorld {
protected:
    void SetUp() override {
        FirstPassOptions options;
        options.admins = {"Root"};
        // Stored before FreshWorld::SetUp, so that the administrator list is already in place when
        // the world is opened.
        ServerSettings::Store(options, ServerConfig{});
        FreshWorld::SetUp();
    }
    void TearDown() override {
        // The settings are set through a static call and outlive the fixture. Without this reset
        // "Root" would still be an administrator in tests that run later in the same process.
        ServerSettings::Store(FirstPassOptions{}, ServerConfig{});
        FreshWorld::TearDown();
    }

    // The three logins as their handlers call the store.
    Database::LoginResult_t PasswordLogin(const std::string& name, uint8_t hash, const std::string& salt) {
        // The first digest and salt are compared with the stored row, the second pair is what the
        // row holds afterwards. The two flags that follow allow a missing account to be created
        // and ask for the digest to be tested; a password login wants both.
        return Database::LoadAccount(tables, name, Digest(hash), salt, Digest(hash), salt, true, true,
                                     Database::LoginFlagUpdate(name));
    }
    Database::LoginResult_t TokenLogin(const std::string& name, uint8_t hash, const std::string& salt) {
        // Creates a missing account as a password login does, but passes false for the digest
        // test, so a different stored digest is overwritten instead of refused.
        return Database::LoadAccount(tables, name, Digest(hash), salt, Digest(hash), salt, true, false,
                                     Database::LoginFlagUpdate(name));
    }
    Database::LoginResult_t PasswordChange(const std::string& name, uint8_t oldHash, uint8_t newHash,
                                                  const std::string& salt) {
        // The old digest is tested and the new one stored with its salt. Creation is off, so a
        // change for an unknown name ends in NoSuchAccount instead of adding a row.
        return Database::LoadAccount(tables, name, Digest(oldHash), "", Digest(newHash), salt, false, true,
                                     Database::LoginFlagUpdate(name));
    }
    const Database::AccountsTable_t::Row_t& Row(uint64_t id) {
        return tables.accounts->GetRows().at(id);
    }
};

TEST_F(Accounts, DigestIsSha512OfTheSentHash) {
    // SHA-512 of 64 zero bytes, as "openssl dgst -sha512" gives it.
    const PasswordDigest_t digest = Digest(0);
    // Pins the stored form: SHA-512 over the 64 bytes received, not those bytes themselves. If
    // this changed, digests already stored would no longer match the passwords of their accounts.
    EXPECT_EQ(std::vector<uint8_t>(digest.begin(), digest.end()),
              Hex("7be9fda48f4179e611c698a73cff09faf72869431efee6eaad14de0cb44bbf66"
                  "503f752b7a8eb17083355f3ce6eb7d2806f236b25af96a24e22b887405c20081"));
}

TEST_F(Accounts, LoginStatusesAgainstAFreshWorld) {
    // A password change before any login finds no account and creates none.
    EXPECT_EQ(PasswordChange("alice", 1, 2, "s1").status, ELoginStatus::NoSuchAccount);
    // Guards the creation flag: a password change that added a row would let the next steps find
    // an account they expect to create.
    EXPECT_TRUE(tables.accounts->GetRows().empty());

    const Database::LoginResult_t first = PasswordLogin("alice", 1, "s1");
    ASSERT_EQ(first.status, ELoginStatus::Success);
    // Refused logins report id 0, so a real account must not be given that id.
    EXPECT_NE(first.accountId, 0u);
    EXPECT_EQ(first.flags, 0u);
    EXPECT_EQ(first.salt, "");
    // The row created by the login must hold the digest and salt sent with it, since the cases
    // below are judged against Digest(1) and "s1".
    EXPECT_EQ(std::get<Database::Columns::Accounts::PasswordDigest>(Row(first.accountId).columns), Digest(1));
    EXPECT_EQ(std::get<Database::Columns::Accounts::Salt>(Row(first.accountId).columns), "s1");

    struct Case {
        uint8_t hash;
        const char* salt;
        ELoginStatus want;
    };
    // The hash is wrong in each case, and the salt decides which refusal comes back. With "s1",
    // the stored salt, the password itself is wrong; with "other" the hash was made from another
    // salt, so the status is WrongSalt. "s1x" shows that sharing a beginning with the stored salt
    // is not enough.
    for (const Case& c : std::initializer_list<Case>{{2, "", ELoginStatus::WrongPassword},
                                                     {2, "s1", ELoginStatus::WrongPassword},
                                                     {2, "other", ELoginStatus::WrongSalt},
                                                     {2, "s1x", ELoginStatus::WrongSalt}}) {
        const Database::LoginResult_t r = PasswordLogin("alice", c.hash, c.salt);
        EXPECT_EQ(r.status, c.want) << c.salt;
        // A refusal carries the stored salt, from which the caller can compute a matching hash,
        // but neither the id nor the flags of the account.
        EXPECT_EQ(r.salt, "s1") << c.salt;
        EXPECT_EQ(r.accountId, 0u);
        EXPECT_EQ(r.flags, 0u);
    }
    // A refused login writes nothing.
    EXPECT_EQ(std::get<Database::Columns::Accounts::PasswordDigest>(Row(first.accountId).columns), Digest(1));

    // Names differing in letter case are different accounts.
    const Database::LoginResult_t other = PasswordLogin("Alice", 2, "s2");
    EXPECT_EQ(other.status, ELoginStatus::Success);
    EXPECT_NE(other.accountId, first.accountId);

    // The right hash logs in again and the new salt is stored.
    const Database::LoginResult_t again = PasswordLogin("alice", 1, "s9");
    // The salt sent is "s9" while "s1" is stored, and the login still succeeds: the salt matters
    // only once the digest has failed to match.
    EXPECT_EQ(again.status, ELoginStatus::Success);
    EXPECT_EQ(again.accountId, first.accountId);
    EXPECT_EQ(std::get<Database::Columns::Accounts::Salt>(Row(first.accountId).columns), "s9");
}

TEST_F(Accounts, PasswordChangeAndTokenLoginReplaceDigestAndSalt) {
    const uint64_t id = PasswordLogin("bob", 1, "a").accountId;
    // Hash 9 is not the stored 1, so the change is refused. The next line depends on that refusal
    // having left Digest(1) in the row.
    EXPECT_EQ(PasswordChange("bob", 9, 2, "b").status, ELoginStatus::WrongPassword);
    ASSERT_EQ(PasswordChange("bob", 1, 2, "b").status, ELoginStatus::Success);
    EXPECT_EQ(std::get<Database::Columns::Accounts::PasswordDigest>(Row(id).columns), Digest(2));
    // The salt "b" is the one just stored, so the outdated hash is reported as WrongPassword and
    // not as WrongSalt.
    EXPECT_EQ(PasswordLogin("bob", 1, "b").status, ELoginStatus::WrongPassword);

    // The login server vouched for the player: the stored digest is not tested, only replaced.
    const Database::LoginResult_t token = TokenLogin("bob", 7, "c");
    EXPECT_EQ(token.status, ELoginStatus::Success);
    // A token login for a known name must reuse its row; a second row for "bob" would get another
    // id.
    EXPECT_EQ(token.accountId, id);
    EXPECT_EQ(std::get<Database::Columns::Accounts::PasswordDigest>(Row(id).columns), Digest(7));
    EXPECT_EQ(std::get<Database::Columns::Accounts::Salt>(Row(id).columns), "c");
}

TEST_F(Accounts, AdministratorGetsRankFourAndKeepsOtherFlags) {
    const Database::LoginResult_t created = PasswordLogin("Root", 1, "s");
    // Rank 4 comes from the administrator list through LoginFlagUpdate and is already set on the
    // login that creates the row.
    EXPECT_EQ(created.flags, 4u);
    // A stored rank of 0 with other bits set: the login sets rank 4 and keeps the other bits.
    {
        // The braces end this write transaction before the login below works on the same row.
        DatabaseWriteTransaction write;
        tables.accounts->GetRow(write, created.accountId)->SetColumns<6>(uint64_t{0x31});
    }
    // 0x31 has bits 0, 4 and 5 set and the rank bits 1 and 2 clear. Rank 4 adds bit 2, so 0x31
    // becomes 0x35 and the three other bits stay.
    EXPECT_EQ(PasswordLogin("Root", 1, "s").flags, 0x35u);
    // An ordinary account's stored rank bits are kept.
    const uint64_t user = PasswordLogin("user", 1, "s").accountId;
    {
        DatabaseWriteTransaction write;
        // The value 2 lies within the rank bits. An update that reset the rank of names outside
        // the administrator list would turn it into 0.
        tables.accounts->GetRow(write, user)->SetColumns<6>(uint64_t{2});
    }
    EXPECT_EQ(PasswordLogin("user", 1, "s").flags, 2u);
}

TEST_F(Accounts, TextThatCannotBeStoredFindsNoAccount) {
    // Three texts that are refused: one with a zero byte inside (the explicit length 3 keeps the
    // string from ending at "a"), a UTF-8 lead byte without its continuation byte, and an encoded
    // surrogate, which UTF-8 does not allow.
    for (const std::string& name : {std::string("a\0b", 3), std::string("\xC3\x28"), std::string("\xED\xA0\x80")})
        EXPECT_EQ(PasswordLogin(name, 1, "s").status, ELoginStatus::NoSuchAccount);
    // The name is fine here and the salt holds the zero byte. It must be refused before a row is
    // made, or "carol" would exist without a usable salt.
    EXPECT_EQ(PasswordLogin("carol", 1, std::string("s\0", 2)).status, ELoginStatus::NoSuchAccount);
    EXPECT_TRUE(tables.accounts->GetRows().empty());
    EXPECT_EQ(PasswordLogin("Zoë", 1, "s").status, ELoginStatus::Success);
}

// A new account's name is one line of at most 255 bytes (what the discovery query can carry);
// the login that would create it finds no account and nothing is stored, by password or by a
// confirmed token alike.
TEST_F(Accounts, NewAccountNamesAreOneLineOfAtMost255Bytes) {
    struct Case { std::string name; bool allowed; };
    // The limit counts bytes, so 255 letters pass and 256 fail. Letters outside ASCII, a no-break
    // space and a dash are allowed; control characters, U+0085, the line and paragraph separators
    // U+2028 and U+2029 and invisible format characters are not.
    for (const Case& c : std::initializer_list<Case>{
             {std::string(255, 'n'), true},
             {"Zo\xC3\xAB \xE5\x90\x8D\xE5\x89\x8D", true},
             {"nbsp\xC2\xA0", true},
             {"dash\xE2\x80\x94", true},
             {std::string(256, 'n'), false},
             {std::string(65000, 'n'), false},
             {"", false},
             {"tab\tname", false},
             {"cr\rname", false},
             {"forged\r\n[2026-01-01 00:00:00] [ERROR]: line", false},
             {"bell\x07", false},
             {"del\x7F", false},
             {"nel\xC2\x85", false},
             {"c1\xC2\x9F", false},
             {"ls\xE2\x80\xA8", false},
             {"ps\xE2\x80\xA9", false},
             {"rlo\xE2\x80\xAE", false}, // a format character turns the text round
             {"zwj\xE2\x80\x8D", false},
         }) {
        // Failure messages print the length, not the name: some names hold control characters and
        // one is 65000 bytes long.
        EXPECT_EQ(Database::IsValidAccountName(c.name), c.allowed) << c.name.size();
        // Runs before the other checks because it is the step that creates the account;
        // AccountExists and the confirmed login then see its result.
        const Database::LoginResult_t byPassword = PasswordLogin(c.name, 1, "s");
        EXPECT_EQ(byPassword.status, c.allowed ? ELoginStatus::Success : ELoginStatus::NoSuchAccount) << c.name.size();
        EXPECT_EQ(byPassword.created, c.allowed) << c.name.size();
        EXPECT_EQ(Database::AccountExists(tables, c.name), c.allowed) << c.name.size();
        // By now an allowed name already has its row, so this login finds it and reports created
        // as false. For a refused name there is no row and none may be added, so created is false
        // as well.
        const Database::LoginResult_t byToken =
            Database::LoadConfirmedAccount(tables, c.name, Digest(1), "s", Database::LoginFlagUpdate(c.name));
        EXPECT_EQ(byToken.status == ELoginStatus::Success, c.allowed) << c.name.size();
        EXPECT_FALSE(byToken.created) << c.name.size();
    }
    EXPECT_FALSE(PasswordLogin(std::string(255, 'n'), 1, "s").created) << "the second login finds it";
}

TEST_F(Accounts, PlayerInfoCountsCharactersAndForcesAdministratorRank) {
    Database::AccountInfo_t none = Database::GetPlayerInfo(tables, "nobody");
    EXPECT_EQ(none.characterCount, 0u);
    EXPECT_EQ(none.flags, 0u);
    // The reserved field has all bits set even when no account is found.
    EXPECT_EQ(none.reserved, ~uint64_t{0});
    // An administrator without an account.
    EXPECT_EQ(Database::GetPlayerInfo(tables, "Root").flags, 4u);
    // The administrator list is compared with letter case: "root" is not "Root" and gets no rank.
    EXPECT_EQ(Database::GetPlayerInfo(tables, "root").flags, 0u);

    const uint64_t account = PasswordLogin("dave", 1, "s").accountId;
    {
        DatabaseWriteTransaction write;
        // 0x12 is bit 4 plus rank 2. "dave" is no administrator, so the info must return the value
        // unchanged.
        tables.accounts->GetRow(write, account)->SetColumns<6>(uint64_t{0x12});
        for (int i = 0; i < 3; ++i) {
            Database::PlayersTable_t::Columns_t row{};
            std::get<Database::Columns::Players::AccountId>(row) = account;
            tables.players->Insert(write, std::move(row));
        }
        Database::PlayersTable_t::Columns_t stranger{};
        // Belongs to the next account id, for which no account row is needed. If the count ignored
        // the owner it would be 4 instead of 3.
        std::get<Database::Columns::Players::AccountId>(stranger) = account + 1;
        tables.players->Insert(write, std::move(stranger));
    }
    const Database::AccountInfo_t info = Database::GetPlayerInfo(tables, "dave");
    EXPECT_EQ(info.characterCount, 3u);
    EXPECT_EQ(info.flags, 0x12u);
}

TEST_F(Accounts, CommittedAccountsSurviveARestart) {
    const uint64_t a = PasswordLogin("erin", 1, "s1").accountId;
    ASSERT_EQ(PasswordChange("erin", 1, 2, "s2").status, ELoginStatus::Success);
    const uint64_t b = PasswordLogin("frank", 3, "t").accountId;
    // Opens the world again from its files, so the checks below see what was committed and not
    // what was left in memory.
    Restart();
    // Hash 1 was replaced before the restart. If only the creation had been stored and not the
    // change, this login would succeed.
    EXPECT_EQ(PasswordLogin("erin", 1, "").status, ELoginStatus::WrongPassword);
    const Database::LoginResult_t erin = PasswordLogin("erin", 2, "s2");
    EXPECT_EQ(erin.status, ELoginStatus::Success);
    // The id must stay the same across restarts, because character rows name their account by it.
    EXPECT_EQ(erin.accountId, a);
    EXPECT_EQ(PasswordLogin("frank", 3, "t").accountId, b);
}

// A login that changes nothing in the account row (the same digest, salt and flags) writes no
// file; one that changes any of them commits.
TEST_F(Accounts, UnchangedLoginWritesNothing) {
    // Wraps the current file system and counts its operations. It is declared before the scope
    // that installs it, so it outlives that scope.
    test::FaultDatabaseFileSystem counting(platform::GetDatabaseFileSystem());
    test::ScopedDatabaseFileSystem use(counting);
    // Reopens the tables with the wrapper installed, so that their file operations pass through
    // the counter.
    Restart();
    // These two logins create the rows and therefore write; they are kept out of the measurements
    // below.
    ASSERT_EQ(PasswordLogin("hank", 1, "h").status, ELoginStatus::Success);
    ASSERT_EQ(PasswordLogin("Root", 1, "r").status, ELoginStatus::Success);
    using EOp = test::FaultDatabaseFileSystem::EOp;
    // Returns the number of file operations one login causes. The login must succeed, because a
    // refused one could also cost nothing and would make a zero meaningless.
    auto operationsOf = [&counting](const std::function<Database::LoginResult_t()>& login) {
        const uint64_t before = counting.GetOperationCount();
        EXPECT_EQ(login().status, ELoginStatus::Success);
        return counting.GetOperationCount() - before;
    };
    EXPECT_EQ(operationsOf([&] { return PasswordLogin("hank", 1, "h"); }), 0u);
    EXPECT_EQ(operationsOf([&] { return TokenLogin("hank", 1, "h"); }), 0u);
    EXPECT_EQ(operationsOf([&] { return PasswordLogin("Root", 1, "r"); }), 0u);
    // The empty flag update leaves the flags as they are, so with the same digest and salt there
    // is nothing to write.
    EXPECT_EQ(operationsOf([&] { return Database::LoadConfirmedAccount(tables, "hank", Digest(1), "h", {}); }), 0u);
    const uint64_t syncs = counting.GetCount(EOp::Sync);
    // Changes only the salt; the next call keeps "h2" and changes only the digest. Each difference
    // alone must be enough for a commit.
    EXPECT_GT(operationsOf([&] { return PasswordLogin("hank", 1, "h2"); }), 0u);
    EXPECT_GT(operationsOf([&] { return TokenLogin("hank", 3, "h2"); }), 0u);
    // Passes a flag update whose result, rank 2, is read back after the restart below.
    EXPECT_GT(operationsOf([&] { return Database::LoadConfirmedAccount(tables, "hank", Digest(1), "h", {0x6, 0x2}); }),
              0u);
    // Writing alone is not enough: at least one of the three changes must also have been synced to
    // the disk.
    EXPECT_GT(counting.GetCount(EOp::Sync), syncs);
    Restart();
    const Database::LoginResult_t hank = TokenLogin("hank", 3, "h2");
    EXPECT_EQ(hank.flags, 0x2u);
    EXPECT_EQ(std::get<Database::Columns::Accounts::PasswordDigest>(Row(hank.accountId).columns), Digest(3));
    // Closed here because the wrapper goes away at the end of this body, before TearDown runs; the
    // tables must not reach for it after that.
    tables.Close();
}

// A new account the disk does not take is refused, not let in under an id the next start does
// not know; with the disk healthy again the same login creates it for good.
TEST_F(Accounts, ANewAccountThatCannotBeStoredIsRefused) {
    test::FaultDatabaseFileSystem faulty(platform::GetDatabaseFileSystem());
    test::ScopedDatabaseFileSystem use(faulty);
    Restart();
    // Set after Restart, so that opening the world does not meet the fault. It has to last over
    // the three logins below, until Heal.
    faulty.FailAt(test::FaultDatabaseFileSystem::EOp::Write, 1, platform::SystemError::WriteProtect, true);
    // The list is built before the loop body runs, so all three ways of creating an account are
    // tried while writes fail.
    for (const Database::LoginResult_t& refused :
         {PasswordLogin("gina", 4, "g"), TokenLogin("gina", 4, "g"),
          Database::LoadConfirmedAccount(tables, "gina", Digest(4), "g", {})}) {
        EXPECT_EQ(refused.status, ELoginStatus::NoSuchAccount);
        // An id here would let the caller go on with an account that is not on the disk.
        EXPECT_EQ(refused.accountId, 0u);
    }
    faulty.Heal();
    // The same name works once writes succeed, so the refused attempts left nothing behind that
    // blocks it.
    const uint64_t id = PasswordLogin("gina", 4, "g").accountId;
    EXPECT_NE(id, 0u);
    tables.Close();
}

}  // namespace
