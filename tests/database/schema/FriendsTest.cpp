// Friend and ignore lists as stored: the name lookup, adding, editing and removing entries, and
// the refresh of a spawning or loading character's lists, local and handed over.
#include "database/schema/Friends.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/engine/DatabaseTransaction.h"
#include "database/tables/WorldTables.h"
#include "tests/database/schema/WorldFixture.h"

namespace {

using Database::CharacterKey_t;
using Database::EFriendOperation;
using Database::FriendEntry_t;
constexpr uint64_t kAllOnes = ~uint64_t{0};

CharacterKey_t Key(uint64_t n) { return {n, n, n, n, n, n, n, n}; }

class ListCharacter final : public Database::FriendListCharacter {
public:
    ListCharacter(uint64_t id, bool local) : id_(id), local_(local) {}
    uint64_t GetCharacterId() const override { return id_; }
    bool IsLocal() const override { return local_; }
    void SendFriendActions(std::vector<Database::FriendAction_t> actions) override { batches.push_back(std::move(actions)); }
    std::vector<std::vector<Database::FriendAction_t>> batches;

private:
    uint64_t id_;
    bool local_;
};

class Friends : public FreshWorld {
protected:
    uint64_t AddCharacter(const std::string& name, uint64_t keyWord, uint8_t level = 1, uint64_t species = 0,
                          uint64_t column5 = 0) {
        Database::PlayersTable_t::Columns_t c{};
        std::get<Database::Columns::Players::PlaceKind>(c) = column5;
        std::get<Database::Columns::Players::Level>(c) = level;
        std::get<Database::Columns::Players::SpeciesId>(c) = species;
        std::get<Database::Columns::Players::Name>(c) = name;
        std::get<Database::Columns::Players::Key>(c) = Key(keyWord);
        DatabaseWriteTransaction write;
        return tables.players->Insert(write, std::move(c));
    }
    void Rename(uint64_t id, const std::string& name) {
        DatabaseWriteTransaction write;
        tables.players->GetRow(write, id)->SetColumns<25>(name);
    }
    static std::vector<std::string> Rows(Database::FriendsTable_t& table) {
        std::vector<std::string> rows;
        for (const auto& [id, row] : table.GetRows()) {
            const auto& [owner, key, name, note] = row.columns;
            rows.push_back(std::to_string(owner) + ":" + std::to_string(key[0]) + ":" + name + ":" + note);
        }
        return rows;
    }
    static std::vector<std::string> Entries(const Database::FriendEntries_t& entries) {
        std::vector<std::string> out;
        for (const auto& [key, e] : entries) {
            out.push_back(std::to_string(key[0]) + ":" + e.name + ":" + e.note + ":" +
                          (e.characterId == kAllOnes ? "-" : std::to_string(e.characterId)) + ":" +
                          std::to_string(e.level) + ":" + std::to_string(e.speciesId));
        }
        return out;
    }
};

TEST_F(Friends, FindPlayerIgnoresCaseAndOuterSpace) {
    const uint64_t id = AddCharacter(" ROVER ", 5, 17, 3, 0x101);
    const Database::FoundPlayer_t found = Database::FindPlayer(tables, "rover");
    EXPECT_EQ(found.characterId, id);
    EXPECT_EQ(found.name, " ROVER ");
    EXPECT_EQ(found.key, Key(5));
    EXPECT_TRUE(found.handedOver);
    EXPECT_EQ(found.level, 17u);
    EXPECT_EQ(found.speciesId, 3u);
    EXPECT_EQ(Database::FindPlayer(tables, "\tRover").characterId, id);

    const Database::FoundPlayer_t none = Database::FindPlayer(tables, "rove");
    EXPECT_EQ(none.characterId, kAllOnes);
    EXPECT_EQ(none.name, "");
}

TEST_F(Friends, AddUpdateRemoveAndTheOtherOwnersEntries) {
    EXPECT_TRUE(Database::AddFriend(tables, 1, Key(2), "Bea", ""));
    EXPECT_TRUE(Database::AddFriend(tables, 1, Key(2), "Other", "ignored"));  // one row per (owner, key)
    EXPECT_TRUE(Database::AddFriend(tables, 2, Key(1), "Al", ""));             // the mutual entry
    EXPECT_TRUE(Database::AddIgnore(tables, 1, Key(2), "Bea", ""));            // the other list is apart
    EXPECT_EQ(Rows(*tables.friends), (std::vector<std::string>{"1:2:Bea:", "2:1:Al:"}));

    EXPECT_TRUE(Database::UpdateFriend(tables, 1, Key(2), "Bee", "met at the docks"));
    EXPECT_TRUE(Database::UpdateFriend(tables, 1, Key(9), "Nobody", "no row"));  // writes nothing
    EXPECT_TRUE(Database::UpdateIgnore(tables, 1, Key(2), "Bea", "loud"));
    EXPECT_EQ(Rows(*tables.friends), (std::vector<std::string>{"1:2:Bee:met at the docks", "2:1:Al:"}));
    EXPECT_EQ(Rows(*tables.ignore), (std::vector<std::string>{"1:2:Bea:loud"}));

    // Removing one side of a mutual pair leaves the other owner's entry.
    EXPECT_EQ(Database::RemoveFriend(tables, 1, Key(2)), 1u);
    EXPECT_EQ(Database::RemoveFriend(tables, 1, Key(2)), 0u);
    EXPECT_EQ(Rows(*tables.friends), (std::vector<std::string>{"2:1:Al:"}));
    EXPECT_EQ(Rows(*tables.ignore), (std::vector<std::string>{"1:2:Bea:loud"}));

    Restart();
    EXPECT_EQ(Rows(*tables.friends), (std::vector<std::string>{"2:1:Al:"}));
    EXPECT_EQ(Rows(*tables.ignore), (std::vector<std::string>{"1:2:Bea:loud"}));
    EXPECT_EQ(Database::RemoveIgnore(tables, 1, Key(2)), 1u);
    EXPECT_TRUE(tables.ignore->GetRows().empty());
}

TEST_F(Friends, TextsThatCannotBeStoredAreRefused) {
    struct Case {
        std::string name, note;
    };
    for (const Case& c : std::vector<Case>{{"", ""},
                                           {"ABCDEFGHIJKLMNOPQ", ""},
                                           {"Bea", std::string("a\0b", 3)},
                                           {"Bea", "\xC0\xAF"},
                                           {"B\xFF", ""}}) {
        EXPECT_FALSE(Database::AddFriend(tables, 1, Key(2), c.name, c.note)) << c.name << "/" << c.note;
        EXPECT_FALSE(Database::AddIgnore(tables, 1, Key(2), c.name, c.note));
    }
    EXPECT_TRUE(tables.friends->GetRows().empty());
    EXPECT_TRUE(tables.ignore->GetRows().empty());
    ASSERT_TRUE(Database::AddFriend(tables, 1, Key(2), "Bea", "ok"));
    EXPECT_FALSE(Database::UpdateFriend(tables, 1, Key(2), "Bea", "\xED\xA0\x80"));
    EXPECT_EQ(Rows(*tables.friends), (std::vector<std::string>{"1:2:Bea:ok"}));
}

TEST_F(Friends, SpawnRefreshOfALocalCharacter) {
    const uint64_t owner = AddCharacter("Owner", 1);
    const uint64_t bea = AddCharacter("Bea", 2, 30, 4);
    AddCharacter("Cy", 3, 5, 6);
    Database::AddFriend(tables, owner, Key(2), "Bea", "note");
    Database::AddFriend(tables, owner, Key(3), "cy", "");    // same name folded: nothing to rename
    Database::AddFriend(tables, owner, Key(4), "Gone", "");  // deleted character
    Rename(bea, "Beatrix");

    SharedPointer<ListCharacter> character(new ListCharacter(owner, true));
    Database::FriendList_t list{character, {}, {}};
    list.entries[Key(3)] = FriendEntry_t{"kept", "in memory"};  // already listed: stays as it is
    Database::GetFriends(tables, list);
    EXPECT_EQ(Entries(list.entries),
              (std::vector<std::string>{"2:Beatrix:note:" + std::to_string(bea) + ":30:4", "3:Cy:in memory:3:5:6",
                                        "4:Gone::-:0:0"}));
    EXPECT_TRUE(character->batches.empty());
    // The rows keep the old name until the entry is edited.
    EXPECT_EQ(Rows(*tables.friends)[0], std::to_string(owner) + ":2:Bea:note");
}

TEST_F(Friends, SpawnRefreshOfAHandedOverCharacterSendsRenamesHome) {
    const uint64_t bea = AddCharacter("Beatrix", 2, 30, 4);
    AddCharacter("Cy", 3);
    const uint64_t dan = AddCharacter("Daniel", 5);
    Database::AddFriend(tables, 77, Key(9), "Stored", "");  // this server's rows are not read for a visitor

    SharedPointer<ListCharacter> character(new ListCharacter(77, false));
    Database::FriendList_t list{character, {}, {}};
    list.entries[Key(8)] = FriendEntry_t{"Old", ""};
    list.handedOver[Key(2)] = FriendEntry_t{"Bea", "n1"};
    list.handedOver[Key(3)] = FriendEntry_t{"CY", "n2"};
    list.handedOver[Key(5)] = FriendEntry_t{"Dan", "n3"};
    Database::GetFriends(tables, list);

    EXPECT_EQ(Entries(list.entries).size(), 3u);
    EXPECT_EQ(list.entries.at(Key(2)).characterId, bea);
    EXPECT_EQ(list.entries.at(Key(5)).characterId, dan);
    ASSERT_EQ(character->batches.size(), 1u);
    std::vector<std::string> actions;
    for (const Database::FriendAction_t& a : character->batches[0]) {
        EXPECT_EQ(a.operation, EFriendOperation::UpdateFriend);
        actions.push_back(std::to_string(a.key[0]) + ":" + a.name + ":" + a.note);
    }
    EXPECT_EQ(actions, (std::vector<std::string>{"2:Beatrix:n1", "5:Daniel:n3"}));
    EXPECT_EQ(Rows(*tables.friends), (std::vector<std::string>{"77:9:Stored:"}));
}

TEST_F(Friends, IgnoreListLoadsInTheCallersTransactionAndOnlyRenames) {
    const uint64_t owner = AddCharacter("Owner", 1);
    const uint64_t bea = AddCharacter("Bea", 2, 30, 4);
    Database::AddIgnore(tables, owner, Key(2), "Bea", "");
    Rename(bea, "Bee");

    SharedPointer<ListCharacter> local(new ListCharacter(owner, true));
    Database::FriendList_t list{local, {}, {}};
    {
        DatabaseWriteTransaction write;
        EXPECT_TRUE(Database::GetIgnores(tables, write, list).empty());
    }
    EXPECT_EQ(Entries(list.entries), (std::vector<std::string>{"2:Bee::-:0:0"}));

    SharedPointer<ListCharacter> visitor(new ListCharacter(owner, false));
    Database::FriendList_t visiting{visitor, {}, {}};
    visiting.entries[Key(2)] = FriendEntry_t{"Bea", "x"};
    std::vector<Database::FriendAction_t> actions;
    {
        DatabaseTransaction read;
        actions = Database::GetIgnores(tables, read, visiting);
    }
    EXPECT_EQ(Entries(visiting.entries), (std::vector<std::string>{"2:Bee:x:-:0:0"}));
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].operation, EFriendOperation::UpdateIgnore);
    EXPECT_EQ(actions[0].name, "Bee");
}

TEST_F(Friends, ListOfACharacterThatIsGoneIsLeftAlone) {
    Database::AddFriend(tables, 1, Key(2), "Bea", "");
    Database::FriendList_t list;
    {
        SharedPointer<ListCharacter> character(new ListCharacter(1, true));
        list.character = character;
    }
    Database::GetFriends(tables, list);
    EXPECT_TRUE(list.entries.empty());
}

}  // namespace
