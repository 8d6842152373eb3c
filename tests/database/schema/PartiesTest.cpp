// Parties as stored: loading a party's loot settings and members' ranks, and dissolving it.
#include "database/schema/Parties.h"

#include <gtest/gtest.h>

#include <vector>

#include "database/engine/DatabaseTransaction.h"
#include "database/tables/WorldTables.h"
#include "tests/database/schema/WorldFixture.h"

namespace {

// The all-ones id marks a character without a party. Dissolving a party writes it into the
// members' rows, so the tests compare against it instead of 0.
constexpr uint64_t kNoParty = ~uint64_t{0};

class Parties : public FreshWorld {
protected:
    uint64_t AddParty(ELootMethod method, EItemQuality quality) {
        DatabaseWriteTransaction write;
        return tables.parties->Insert(write, {method, quality});
    }
    // Only the party id and rank are set, and the other columns keep their zeroed defaults. The
    // returned row id doubles as the character id that PartyOf and RankOf take. No party row is
    // needed, so a member can point at a party that does not exist.
    uint64_t AddMember(uint64_t party, EPartyRank rank) {
        Database::PlayersTable_t::Columns_t c{};
        std::get<Database::Columns::Players::PartyId>(c) = party;
        std::get<Database::Columns::Players::PartyRank>(c) = rank;
        DatabaseWriteTransaction write;
        return tables.players->Insert(write, std::move(c));
    }
    // The at() lookup throws for a character without a row, so a lost row fails the test instead
    // of reading as "no party".
    uint64_t PartyOf(uint64_t character) { return std::get<Database::Columns::Players::PartyId>(tables.players->GetRows().at(character).columns); }
    EPartyRank RankOf(uint64_t character) { return std::get<Database::Columns::Players::PartyRank>(tables.players->GetRows().at(character).columns); }
};

TEST_F(Parties, LoadTakesLootSettingsAndRanks) {
    const uint64_t party = AddParty(ELootMethod::Personal, EItemQuality::Rare);
    const uint64_t leader = AddMember(party, EPartyRank::Leader);
    const uint64_t member = AddMember(party, EPartyRank::Member);
    // A member of the neighbouring id, which the count of two below shows is not loaded.
    AddMember(party + 1, EPartyRank::Member);

    Database::PartyData_t data;
    data.partyId = party;
    // Both values differ from what the load must leave: rank Leader becomes the stored Member, and
    // flag 9 becomes 0.
    data.members[member] = {EPartyRank::Leader, 9};  // an entry already there is updated
    {
        DatabaseTransaction read;
        ASSERT_TRUE(Database::LoadParty(tables, read, data));
    }
    EXPECT_EQ(data.lootMethod, ELootMethod::Personal);
    EXPECT_EQ(data.lootQuality, EItemQuality::Rare);
    ASSERT_EQ(data.members.size(), 2u);
    EXPECT_EQ(data.members.at(leader).rank, EPartyRank::Assistant);  // a stored 0 reads as 1
    EXPECT_EQ(data.members.at(member).rank, EPartyRank::Member);
    EXPECT_EQ(data.members.at(member).flag, 0u);

    Database::PartyData_t missing;
    // Only one party row was inserted, so this id has none and the load reports false.
    missing.partyId = party + 5;
    DatabaseTransaction read;
    EXPECT_FALSE(Database::LoadParty(tables, read, missing));
}

TEST_F(Parties, DissolvingClearsMembersAndErasesTheRowOnce) {
    const uint64_t party = AddParty(ELootMethod::Group, EItemQuality::Common);
    const uint64_t a = AddMember(party, EPartyRank::Leader);
    const uint64_t b = AddMember(party, EPartyRank::Member);
    const uint64_t other = AddMember(kNoParty, EPartyRank::Member);
    {
        DatabaseWriteTransaction write;
        Database::DeleteParty(tables, write, party);
    }
    EXPECT_EQ(PartyOf(a), kNoParty);
    EXPECT_EQ(PartyOf(b), kNoParty);
    EXPECT_EQ(RankOf(b), EPartyRank::Member);  // the rank stays
    EXPECT_EQ(PartyOf(other), kNoParty);
    EXPECT_FALSE(tables.parties->GetRows().contains(party));
    {
        DatabaseWriteTransaction write;
        Database::DeleteParty(tables, write, party);  // a second time changes nothing
    }
    // The checks below read the tables after the restart, so the cleared ids and the erased row
    // must have been stored, not just changed in memory.
    Restart();
    EXPECT_TRUE(tables.parties->GetRows().empty());
    EXPECT_EQ(PartyOf(a), kNoParty);
    EXPECT_EQ(RankOf(b), EPartyRank::Member);
    // The index follows the cleared column: nobody is found under the old party id.
    EXPECT_TRUE(tables.players->FindRows<19>(party).empty());
}

TEST_F(Parties, AMemberWhosePartyRowIsGoneLosesItAtLoad) {
    // The party code's get-or-load: a failed load, or fewer than two members, dissolves at once.
    const uint64_t lone = AddMember(AddParty(ELootMethod::Group, EItemQuality::Common), EPartyRank::Leader);
    const uint64_t orphan = AddMember(4242, EPartyRank::Member);
    // The two characters take different halves of the condition below. The lone leader's party
    // loads but has one member, and 1 < 2 dissolves it. For the orphan, party 4242 has no row, so
    // the load fails and the member count is not looked at. DeleteParty must then clear the
    // member's party id even without a party row to erase.
    for (uint64_t character : {lone, orphan}) {
        Database::PartyData_t data;
        data.partyId = PartyOf(character);
        DatabaseWriteTransaction write;
        if (!Database::LoadParty(tables, write, data) || data.members.size() < 2)
            Database::DeleteParty(tables, write, data.partyId);
    }
    EXPECT_EQ(PartyOf(lone), kNoParty);
    EXPECT_EQ(PartyOf(orphan), kNoParty);
    EXPECT_TRUE(tables.parties->GetRows().empty());
}

}  // namespace
