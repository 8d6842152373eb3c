// The character list of an account and character creation: the selection elements on the wire,
// the last-played, dead and other-account flags, the name rules and refusal codes, the account
// limit, the starter ship and start items through their owners' services.
#include "database/schema/CharacterList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Host.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/schema/CharacterKey.h"
#include "records/ClientText.h"
#include "database/tables/WorldTables.h"
#include "net/NetworkHeader.h"
#include "net/packets/LoginPackets.h"
#include "tests/database/schema/WorldFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Database::CharacterSelectionElement_t;
// Marks a value that is not set: a new character's row holds it in columns such as LastSaveTime
// and PartyId.
constexpr uint64_t kAllOnes = ~uint64_t{0};

// Takes the place of a client's connection and records what the list and creation code sends. The
// order of messages and the elements of each list are kept apart, so a test can check either
// without the other.
class TestConnection final : public Database::AccountConnection {
public:
    uint64_t accountId = 1;
    uint64_t rank = 0;
    // When false, a creation request is dropped without any answer.
    bool atSelection = true;
    std::vector<std::string> sent;  // "code N" or "selection"
    std::vector<std::vector<CharacterSelectionElement_t>> selections;
    std::map<uint64_t, uint64_t> playTimes;

    uint64_t GetAccountId() const override { return accountId; }
    uint64_t GetRank() const override { return rank; }
    bool IsAtCharacterSelection() const override { return atSelection; }
    void SendErrorCode(uint32_t code) override { sent.push_back("code " + std::to_string(code)); }
    void SendPlayerSelection(std::vector<CharacterSelectionElement_t> elements) override {
        // Leaves a mark among the codes, so that a test can see whether the list came before or
        // after them.
        sent.push_back("selection");
        selections.push_back(std::move(elements));
    }
    // Assigns instead of adding, so the map holds the last play time reported for a character; a
    // missing key means none was reported.
    void SetCharacterPlayTime(uint64_t characterId, uint64_t playTime) override { playTimes[characterId] = playTime; }
};

// The payload the selection packet puts on the wire for these elements.
Bytes WirePayload(const std::vector<CharacterSelectionElement_t>& elements) {
    NetworkPacketPlayerSelection packet(PacketIds_t{}, {}, NetworkPacketPlayerSelection::kType,
                                        static_cast<uint16_t>(elements.size()));
    for (const CharacterSelectionElement_t& e : elements) {
        // The packet element holds pointers to the name and the text. They point into the caller's
        // vector, which lives until the packet has been serialized.
        packet.element = {e.characterId, &e.name,   e.column15,  &e.text, e.speciesId,
                          {e.level, e.flags},       e.equipment, {e.column12, e.column13}, e.modelVariation};
        EXPECT_TRUE(packet.AddElement());
    }
    const WireBytes_t& wire = packet.GetSerializedBuffer(true, false);
    // The header's length is read from the serialized bytes and skipped, so the result starts at
    // the first element. The bytes are copied out before the packet that owns them is destroyed.
    const size_t header = NetworkHeader_t::GetSize(wire.data.get(), true);
    return Bytes(wire.data.get() + header, wire.data.get() + wire.size);
}

// Appends the lowest `size` bytes of the value, highest byte first. Put(out, 0x0102, 2) shifts by
// 8 and then by 0 and appends 01, 02.
void Put(Bytes& out, uint64_t value, int size) {
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// One 204-byte element as the client reads it, from the values it should carry.
struct WantElement {
    uint64_t id = 0;
    std::u16string name;
    uint64_t column15 = 0;
    std::u16string text;
    uint64_t species = 0;
    uint8_t level = 0;
    // The tests use 2 for the last played character, 4 for a dead one and 8 for one of another
    // account.
    uint8_t flags = 0;
    std::array<uint64_t, 6> items{};
    std::array<uint8_t, 6> bytes12And13{};
    uint64_t model0 = 0, model1 = 0;

    // Writes the fields in wire order without padding between them: 8 + 44 + 8 + 64 + 8 + 1 + 1 +
    // 48 + 6 + 8 + 8 = 204 bytes. A field added or moved here shifts all that follow it.
    Bytes Encode() const {
        Bytes out;
        Put(out, id, 8);
        // A fixed field of 22 UTF-16 units: a shorter name is filled up with zeros, a longer one
        // is cut. The text below works the same way with 32 units.
        for (size_t i = 0; i < 22; ++i)
            Put(out, i < name.size() ? name[i] : 0, 2);
        Put(out, column15, 8);
        for (size_t i = 0; i < 32; ++i)
            Put(out, i < text.size() ? text[i] : 0, 2);
        Put(out, species, 8);
        Put(out, level, 1);
        Put(out, flags, 1);
        for (uint64_t item : items)
            Put(out, item, 8);
        for (uint8_t b : bytes12And13)
            Put(out, b, 1);
        Put(out, model0, 8);
        Put(out, model1, 8);
        return out;
    }
};

// The owners of ships and start items: none of either unless a test asks for them.
struct FakeCreation final : Database::StarterShipHost, Database::StartItemsHost {
    using MakeShip_t = std::function<std::optional<Database::StarterShip_t>(uint64_t, const Database::StartPlace_t&)>;
    std::optional<Database::StarterShip_t> CreateStarterShip(DatabaseWriteTransaction&, uint64_t shipType,
                                                             const Database::StartPlace_t& place) override {
        // Without a function set there is no ship, and the character has to be created without
        // one. The transaction is not used, because the row itself is written by the code under
        // test.
        return makeShip ? makeShip(shipType, place) : std::nullopt;
    }
    std::vector<Database::StartItem_t> StartItems() override { return items; }
    MakeShip_t makeShip;
    std::vector<Database::StartItem_t> items;
};

// Fixture for the list and creation tests: a recording connection, and fake owners of ships and
// start items that give nothing until a test fills them in.
class Characters : public FreshWorld {
protected:
    TestConnection connection;
    FakeCreation creation;
    // Both host scopes are declared after `creation`, so they are destroyed before the object they
    // refer to.
    ScopedHost<Database::StarterShipHost> installShips{creation};
    ScopedHost<Database::StartItemsHost> installItems{creation};

    // Inserts a row directly, past the name rules and the account limit of CreateCharacter, and
    // returns its id. The `set` function runs after the defaults and can override any of them.
    uint64_t AddCharacter(uint64_t account, const std::string& name,
                          const std::function<void(Database::PlayersTable_t::Columns_t&)>& set = nullptr) {
        Database::PlayersTable_t::Columns_t c{};
        std::get<Database::Columns::Players::AccountId>(c) = account;
        // Not zero, because a character with no health is listed as dead; the save time of 1 makes
        // the row older than those a test dates itself.
        std::get<Database::Columns::Players::Health>(c) = 100;
        std::get<Database::Columns::Players::LastSaveTime>(c) = 1;
        std::get<Database::Columns::Players::Name>(c) = name;
        if (set)
            set(c);
        DatabaseWriteTransaction write;
        return tables.players->Insert(write, std::move(c));
    }
    void AddItem(uint64_t character, uint8_t bag, uint8_t slot, uint64_t item) {
        DatabaseWriteTransaction write;
        // The values follow the column order: owner, bag, slot, item, data, count, flags.
        tables.inventoryItems->Insert(write, {character, bag, slot, item, {}, 1, 0});
    }

    // Creates `name` for the connection's account; the refusal or success as the client sees it.
    std::vector<std::string> Create(const std::string& name, const std::string& shipName = "Ship",
                                    uint64_t* characterId = nullptr, uint64_t* shipId = nullptr) {
        // Forgets the messages of earlier calls, so the returned list belongs to this creation
        // alone. The recorded selections are not cleared and keep growing.
        connection.sent.clear();
        // Species 7 and model variations 11 and 12 are the values that the tests look for later in
        // the row and on the wire.
        Database::CharacterCreationRequest_t request{name, 7, {11, 12}, shipName};
        uint64_t id = 0, ship = 0;
        Database::CharacterCreationAnswer_t answer;
        {
            // The transaction ends with this block and the answer is sent after it. Success must
            // not be announced while the rows are still part of an open transaction.
            DatabaseWriteTransaction write;
            // Passes the start position, the start place (sector 4, 5, 6 and object 3) and ship
            // type 99. The ids and the answer come back through the last three arguments.
            const bool created = Database::CreateCharacter(tables, write, connection, request, {1.5, 2.5, 3.5},
                                                           {{4, 5, 6}, 3}, 99, id, ship, answer);
            // The return value and the answer must agree: a created element is present exactly
            // when the call reports success.
            EXPECT_EQ(created, answer.created.has_value()) << name;
        }
        Database::SendCreationAnswer(connection, std::move(answer));
        if (characterId)
            *characterId = id;
        if (shipId)
            *shipId = ship;
        return connection.sent;
    }
};

TEST_F(Characters, ListElementsByteForByte) {
    // Ann: saved at time 5, two equipped items (a slot past 5 and another bag are not shown).
    const uint64_t ann = AddCharacter(1, "Ann", [](auto& c) {
        std::get<Database::Columns::Players::Level>(c) = 12;
        std::get<Database::Columns::Players::SpeciesId>(c) = 0x0102030405060708;
        std::get<Database::Columns::Players::SelectionBytes1>(c) = {1, 2, 3};
        std::get<Database::Columns::Players::SelectionBytes2>(c) = {4, 5, 6};
        // Two UTF-8 bytes for the second letter become one UTF-16 unit on the wire, so the text
        // counts 2 units and not 3.
        std::get<Database::Columns::Players::SelectionText>(c) = "t\xC3\xA9";
        std::get<Database::Columns::Players::SelectionValue>(c) = 77;
        std::get<Database::Columns::Players::ModelVariation0>(c) = 0xAABB;
        std::get<Database::Columns::Players::ModelVariation1>(c) = 0xCCDD;
        std::get<Database::Columns::Players::LastSaveTime>(c) = 5;
        std::get<Database::Columns::Players::PlayTime>(c) = 3600;
    });
    AddItem(ann, 6, 0, 501);
    AddItem(ann, 6, 5, 506);
    AddItem(ann, 6, 7, 508);
    AddItem(ann, 5, 1, 999);
    // A dead character with a 26-unit name and a 40-unit text, saved later than Ann.
    const uint64_t long_ = AddCharacter(1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", [](auto& c) {
        // No health left is what sets flag 4; the 40 letters of the text must be cut to the
        // field's 32.
        std::get<Database::Columns::Players::Health>(c) = 0;
        std::get<Database::Columns::Players::SelectionText>(c) = std::string(40, 'x');
        std::get<Database::Columns::Players::LastSaveTime>(c) = 9;
    });
    // Never saved (column 18 all ones): the last played.
    const uint64_t fresh = AddCharacter(1, "Neu", [](auto& c) { std::get<Database::Columns::Players::LastSaveTime>(c) = kAllOnes; });
    // Belongs to account 2 and must be missing from the list of account 1, which would otherwise
    // be 816 bytes long.
    AddCharacter(2, "Stranger");

    Database::GetCharacterList(tables, 1, connection);
    // The list goes out first and code 2 closes it, in that order.
    ASSERT_EQ(connection.sent, (std::vector<std::string>{"selection", "code 2"}));
    const Bytes payload = WirePayload(connection.selections.at(0));
    // Three elements of 204 bytes each.
    ASSERT_EQ(payload.size(), 612u);

    // The items sit at the index of their slot, 501 at 0 and 506 at 5. The two three-byte columns
    // follow each other as 1 to 6. The flags are 0, since another character counts as last played.
    WantElement a{ann, u"Ann", 77, u"t\u00E9", 0x0102030405060708, 12, 0, {501, 0, 0, 0, 0, 506}, {1, 2, 3, 4, 5, 6},
                  0xAABB, 0xCCDD};
    // The name is cut after its 22nd letter, V. The save time 9 is the latest real one, yet only
    // flag 4 is set, because the character that was never saved comes first.
    WantElement b{long_, u"ABCDEFGHIJKLMNOPQRSTUV", 0, std::u16string(32, u'x'), 0, 0, 4};
    WantElement c{fresh, u"Neu", 0, u"", 0, 0, 2};
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 204), a.Encode());
    EXPECT_EQ(Bytes(payload.begin() + 204, payload.begin() + 408), b.Encode());
    EXPECT_EQ(Bytes(payload.begin() + 408, payload.end()), c.Encode());
    // The long name fills its field: no terminator is sent.
    EXPECT_EQ(payload[204 + 8 + 43], 'V');
    // A play time is reported for each character of the account, including those where it is 0.
    EXPECT_EQ(connection.playTimes, (std::map<uint64_t, uint64_t>{{ann, 3600}, {long_, 0}, {fresh, 0}}));
}

TEST_F(Characters, AccountWithoutCharactersGetsAnEmptyListThenCodeTwo) {
    AddCharacter(2, "Other");
    Database::GetCharacterList(tables, 1, connection);
    // An empty list is still sent before the code, so an account without characters gets the same
    // two messages as any other.
    EXPECT_EQ(connection.sent, (std::vector<std::string>{"selection", "code 2"}));
    ASSERT_EQ(connection.selections.size(), 1u);
    EXPECT_TRUE(connection.selections[0].empty());
    EXPECT_TRUE(WirePayload({}).empty());
}

TEST_F(Characters, PrivilegedRankSeesEveryCharacterOthersFlagged) {
    // Saved later than both characters of account 1. If it took part in the comparison, flag 2
    // would go to it or be lost.
    const uint64_t other = AddCharacter(2, "Other", [](auto& c) { std::get<Database::Columns::Players::LastSaveTime>(c) = 50; });
    const uint64_t mine = AddCharacter(1, "Mine", [](auto& c) { std::get<Database::Columns::Players::LastSaveTime>(c) = 3; });
    const uint64_t mine2 = AddCharacter(1, "Mine2", [](auto& c) { std::get<Database::Columns::Players::LastSaveTime>(c) = 3; });
    // These two ranks see the characters of every account. The request stays the one of account 1,
    // so only the foreign character gets flag 8.
    for (uint64_t rank : {2u, 4u}) {
        connection.rank = rank;
        connection.selections.clear();
        Database::GetCharacterList(tables, 1, connection);
        ASSERT_EQ(connection.selections.size(), 1u);
        std::vector<std::pair<uint64_t, uint8_t>> got;
        for (const CharacterSelectionElement_t& e : connection.selections[0])
            got.emplace_back(e.characterId, e.flags);
        // The tie at 3 goes to the first; another account's later save does not count.
        EXPECT_EQ(got, (std::vector<std::pair<uint64_t, uint8_t>>{{other, 8}, {mine, 2}, {mine2, 0}})) << rank;
        // Play times are reported only for the account's own characters, even when others are
        // listed.
        EXPECT_FALSE(connection.playTimes.contains(other));
    }
    // The right to see everything is not a matter of a minimum rank: 6 is higher than 4, but lists
    // only the account's own two characters.
    connection.rank = 6;
    connection.selections.clear();
    Database::GetCharacterList(tables, 1, connection);
    EXPECT_EQ(connection.selections.at(0).size(), 2u);
}

TEST_F(Characters, CreationRefusalsAndNameRules) {
    AddCharacter(1, "Taken");
    // Exactly the greatest length allowed; with one more letter it is refused, and alone it is
    // accepted further down.
    const std::string sixteen = "ABCDEFGHIJKLMNOP";
    struct Case {
        std::string name;
        std::string shipName;
        std::vector<std::string> want;
    };
    // An empty `want` is a refusal without any message. Length is counted in UTF-16 units: five
    // emoji take 10 and seven letters 7, which makes 17, one too many. "  taken " meets "Taken"
    // because outer spaces and letter case are ignored. Some literals are split in two, since a
    // letter from A to F right after a hex escape would be read as part of it.
    const std::vector<Case> cases{
        {"A#", "Ship", {"code 24"}},   // the character test runs before the length test
        {"A", "Ship", {"code 25"}},
        {"[Bob]", "Ship", {"code 24"}},
        {"Bo<b", "Ship", {"code 24"}},
        {"Bob>", "Ship", {"code 24"}},
        {sixteen + "Q", "Ship", {}},   // too long: refused without a code
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80" "ABCDEFG", "Ship", {}},
        {"  taken ", "Ship", {"code 3"}},
        {"TAKEN", "Ship", {"code 3"}},
        {"Bad\xC3", "Ship", {"code 24"}},
        {std::string("Ze\0ro", 5), "Ship", {"code 24"}},
        {"Fine", "Bad\xFF", {"code 24"}},
        // Names reach other players as one line: no control character, not blank.
        {"Line\nTwo", "Ship", {"code 24"}},
        {"Del\x7F", "Ship", {"code 24"}},
        {"Cee\xC2\x85One", "Ship", {"code 24"}},
        {"Sep\xE2\x80\xA8", "Ship", {"code 24"}},
        // Nor an invisible format character: a text-direction override, a soft hyphen, a
        // zero-width joiner, a byte-order mark, a tag outside the basic plane.
        {"Evil\xE2\x80\xAE" "gnp", "Ship", {"code 24"}},
        {"Soft\xC2\xAD" "Hy", "Ship", {"code 24"}},
        {"Zw\xE2\x80\x8DJ", "Ship", {"code 24"}},
        {"\xEF\xBB\xBF" "Bom", "Ship", {"code 24"}},
        {"Tag\xF3\xA0\x80\x81", "Ship", {"code 24"}},
        {"Fine", "Ship\xE2\x81\xA6", {"code 24"}},
        {"    ", "Ship", {"code 24"}},
        {"\xE3\x80\x80\xC2\xA0", "Ship", {"code 24"}},
        // A ship name is capped and one line too.
        {"Fine", std::string(Database::kMaxShipNameBytes + 1, 's'), {"code 24"}},
        {"Fine", std::string(15 << 20, 's'), {"code 24"}},
        {"Fine", "Two\nLines", {"code 24"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Create(c.name, c.shipName), c.want) << c.name;
    EXPECT_EQ(tables.players->GetRows().size(), 1u);  // no refusal wrote a row

    // The name is valid, so only the connection's state can be the cause of the silence.
    connection.atSelection = false;
    EXPECT_EQ(Create("Valid"), std::vector<std::string>{});
    connection.atSelection = true;

    // 16 UTF-16 units is the longest name; a character outside the basic plane counts two.
    EXPECT_EQ(Create(sixteen), (std::vector<std::string>{"selection", "code 5"}));
    // Two units for the emoji and 14 for the letters make 16, just within the limit.
    EXPECT_EQ(Create("\xF0\x9F\x98\x80" "ABCDEFGHIJKLMN"), (std::vector<std::string>{"selection", "code 5"}));
    // Two units is the shortest name accepted; the single "A" above got code 25.
    EXPECT_EQ(Create("Zo"), (std::vector<std::string>{"selection", "code 5"}));
    // A space inside a name is allowed, and a ship name of exactly the greatest length passes,
    // where one byte more was refused.
    EXPECT_EQ(Create("Sky Lark", std::string(Database::kMaxShipNameBytes, 's')),
              (std::vector<std::string>{"selection", "code 5"}));
    // "Taken" plus the four characters created since then.
    EXPECT_EQ(tables.players->GetRows().size(), 5u);
}

TEST_F(Characters, AccountLimitLeavesOutHandedOverCharacters) {
    for (int i = 0; i < 9; ++i)
        AddCharacter(1, "C" + std::to_string(i));
    // The bit 0x100 in PlaceKind marks a character handed over from elsewhere. The account holds
    // ten rows now, but only nine count towards the limit of ten.
    const uint64_t visitor = AddCharacter(1, "Visitor", [](auto& c) { std::get<Database::Columns::Players::PlaceKind>(c) = 0x100; });
    EXPECT_EQ(Create("Eleventh"), (std::vector<std::string>{"selection", "code 5"}));
    EXPECT_EQ(Create("Twelfth"), std::vector<std::string>{});  // ten ordinary characters now
    // Without the hand-over bit the visitor counts too.
    {
        DatabaseWriteTransaction write;
        // Column 5 is PlaceKind; clearing it makes eleven characters count, one more than the
        // limit.
        tables.players->GetRow(write, visitor)->SetColumns<5>(uint64_t{0});
    }
    connection.accountId = 1;
    EXPECT_EQ(Create("Another"), std::vector<std::string>{});
    // The limit is kept per account. The name is free as well, because the refused attempt just
    // before stored no row.
    connection.accountId = 2;
    EXPECT_EQ(Create("Another"), (std::vector<std::string>{"selection", "code 5"}));
}

TEST_F(Characters, NewCharacterRowAndAnswer) {
    uint64_t id = 0, ship = 0;
    ASSERT_EQ(Create("Nova", "Ship", &id, &ship), (std::vector<std::string>{"selection", "code 5"}));
    EXPECT_EQ(ship, 0u);  // no ship subsystem: the character is stored without its ship
    const auto& c = tables.players->GetRows().at(id).columns;
    EXPECT_EQ(std::get<Database::Columns::Players::AccountId>(c), 1u);
    EXPECT_EQ(std::get<Database::Columns::Players::Position>(c), (VECTOR3<double>{1.5, 2.5, 3.5}));
    // The place would name the ship; without one it stays 0, while PlaceKind is 1 all the same.
    EXPECT_EQ(std::get<Database::Columns::Players::PlaceId>(c), 0u);
    EXPECT_EQ(std::get<Database::Columns::Players::PlaceKind>(c), 1u);
    EXPECT_EQ(std::get<Database::Columns::Players::Level>(c), 1u);
    EXPECT_EQ(std::get<Database::Columns::Players::SpeciesId>(c), 7u);
    // Health, mana and food of a new character start at the same full value.
    EXPECT_EQ((std::array{std::get<Database::Columns::Players::Health>(c), std::get<Database::Columns::Players::Mana>(c), std::get<Database::Columns::Players::Food>(c)}), (std::array<uint32_t, 3>{100000, 100000, 100000}));
    EXPECT_EQ((std::array{std::get<Database::Columns::Players::ModelVariation0>(c), std::get<Database::Columns::Players::ModelVariation1>(c)}), (std::array<uint64_t, 2>{11, 12}));
    // A save time with all bits set makes the new character the last played one; the group, object
    // and visit columns use the same value for "none".
    for (uint64_t v : {std::get<Database::Columns::Players::LastSaveTime>(c), std::get<Database::Columns::Players::PartyId>(c), std::get<Database::Columns::Players::SecondaryGroupId>(c), std::get<Database::Columns::Players::InteractionObjectId>(c), std::get<Database::Columns::Players::VisitRequest>(c)})
        EXPECT_EQ(v, kAllOnes);
    EXPECT_EQ(std::get<Database::Columns::Players::Name>(c).GetText(), "Nova");
    EXPECT_NE(std::get<Database::Columns::Players::Key>(c), Database::CharacterKey_t{});

    const CharacterSelectionElement_t& e = connection.selections.back().at(0);
    // The element in the answer must equal what the list would show: level 1, species 7 and flag
    // 2, because the row was never saved.
    WantElement want{id, u"Nova", 0, u"", 7, 1, 2, {}, {}, 11, 12};
    EXPECT_EQ(WirePayload({e}), want.Encode());
}

TEST_F(Characters, StarterShipAndStartItemsGoThroughTheirOwners) {
    std::vector<uint64_t> shipTypesAsked;
    // Records which types are asked for, so that a second or missing call shows up, and checks
    // that the start place reaches the owner of ships.
    creation.makeShip = [&](uint64_t shipType, const Database::StartPlace_t& place) {
        shipTypesAsked.push_back(shipType);
        EXPECT_EQ(place.objectIndex, 3u);
        // The first offset is deliberately beyond the signed range, and the item bytes 9, 9 must
        // reach the ship's row unchanged.
        return std::optional<Database::StarterShip_t>({{{1, -2, 3}, {kAllOnes, 5, 6}}, {9, 9}});
    };
    // The fields are item, count, flags, slot and bag, a different order from that of the
    // inventory row. The last one is 20 pieces of item 200 with flags 7, in slot 2 of bag 0.
    creation.items = {{100, 1, 0, 0, 6}, {103, 1, 0, 3, 6}, {104, 1, 0, 4, 6}, {200, 20, 7, 2, 0}};
    uint64_t id = 0, ship = 0;
    ASSERT_EQ(Create("Pilot", "Dawn", &id, &ship), (std::vector<std::string>{"selection", "code 5"}));
    EXPECT_EQ(shipTypesAsked, std::vector<uint64_t>{99});
    ASSERT_NE(ship, 0u);
    // The place of a character aboard a ship is the ship's id plus 2^32: ship 1 gives 4294967297.
    EXPECT_EQ(std::get<Database::Columns::Players::PlaceId>(tables.players->GetRows().at(id).columns), ship + (uint64_t{1} << 32));
    const auto& s = tables.spaceShips->GetRows().at(ship).columns;
    EXPECT_EQ(std::get<Database::Columns::Spaceships::OwnerId>(s), id);
    EXPECT_EQ(std::get<Database::Columns::Spaceships::ShipType>(s), 99u);
    EXPECT_EQ(std::get<Database::Columns::Spaceships::LocationSector>(s), (VECTOR3<int64_t>{4, 5, 6}));
    EXPECT_EQ(std::get<Database::Columns::Spaceships::LocationObject>(s), 3u);
    EXPECT_EQ(std::get<Database::Columns::Spaceships::SectorPart>(s), (VECTOR3<int64_t>{1, -2, 3}));
    // The offset is limited to the largest signed 64-bit value, 2^63 - 1. All bits set becomes
    // that value, while 5 and 6 are not changed, so this is a cap and not a division by two.
    EXPECT_EQ(std::get<Database::Columns::Spaceships::Offset>(s), (VECTOR3<uint64_t>{kAllOnes >> 1, 5, 6}));
    // The start place names object 3, so the ship begins at that object and not in free space.
    EXPECT_EQ(ESpaceShipState(std::get<Database::Columns::Spaceships::State>(s)), ESpaceShipState::AtSpaceObject);
    EXPECT_EQ(std::get<Database::Columns::Spaceships::Name>(s), "Dawn");
    EXPECT_EQ(std::get<Database::Columns::Spaceships::Items>(s), (Bytes{9, 9}));
    EXPECT_EQ(std::get<Database::Columns::Spaceships::HomeRowId>(s), kAllOnes);

    // The answer shows bag 6 slots 0 to 3; every start item is stored.
    EXPECT_EQ(connection.selections.back().at(0).equipment, (std::array<uint64_t, 6>{100, 0, 0, 103, 0, 0}));
    std::vector<std::array<uint64_t, 5>> stored;  // bag, slot, item, count, flags
    // Looks the items up by their owner, column 0, as the game would after a login.
    for (const auto* row : tables.inventoryItems->FindRows<0>(id)) {
        const auto& [owner, bag, slot, item, data, count, flags] = row->columns;
        stored.push_back({bag, slot, item, count, flags});
    }
    // The lookup's order is not part of the rule; sorting by bag and slot makes the comparison
    // independent of it.
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::array<uint64_t, 5>>{{0, 2, 200, 20, 7}, {6, 0, 100, 1, 0}, {6, 3, 103, 1, 0},
                                                             {6, 4, 104, 1, 0}}));
}

TEST_F(Characters, ShipRowOfASpaceshipItem) {
    // A place whose sector is the largest value on each axis and whose object has all bits set
    // means no place, so the state is FreeSpace. The offset is capped in the same way as that of a
    // starter ship.
    const uint64_t inFreeSpace = Database::CreateSpaceShipRow(tables, 
        {{INT64_MAX, INT64_MAX, INT64_MAX}, kAllOnes}, 5, 42, {{1, 2, 3}, {kAllOnes, 1, 2}}, {0.5, 0.25, 1}, "Spaceship - Skiff");
    // An ordinary sector with object 2 gives AtSpaceObject, even with an empty location.
    const uint64_t docked = Database::CreateSpaceShipRow(tables, {{1, 1, 1}, 2}, 5, 42, {}, {}, "Spaceship - Skiff");
    ASSERT_NE(inFreeSpace, 0u);
    const auto& s = tables.spaceShips->GetRows().at(inFreeSpace).columns;
    EXPECT_EQ(ESpaceShipState(std::get<Database::Columns::Spaceships::State>(s)), ESpaceShipState::FreeSpace);
    EXPECT_EQ(std::get<Database::Columns::Spaceships::Offset>(s), (VECTOR3<uint64_t>{kAllOnes >> 1, 1, 2}));
    EXPECT_EQ(std::get<Database::Columns::Spaceships::Orientation>(s), (VECTOR3<double>{0.5, 0.25, 1}));
    // A ship made from an item starts without any items of its own.
    EXPECT_TRUE(std::get<Database::Columns::Spaceships::Items>(s).empty());
    EXPECT_EQ(ESpaceShipState(std::get<Database::Columns::Spaceships::State>(tables.spaceShips->GetRows().at(docked).columns)), ESpaceShipState::AtSpaceObject);
}

TEST_F(Characters, CreatedCharactersSurviveARestart) {
    uint64_t first = 0, second = 0;
    Create("First", "Ship", &first);
    Create("Second", "Ship", &second);
    // The list below is built from the rows read back from the files, not from those that creation
    // left in memory.
    Restart();
    Database::GetCharacterList(tables, 1, connection);
    // Two lists came with the creation answers and the third from the call above; the last one is
    // examined.
    ASSERT_EQ(connection.selections.size(), 3u);
    std::vector<uint64_t> ids;
    for (const CharacterSelectionElement_t& e : connection.selections.back())
        ids.push_back(e.characterId);
    // Both ids are unchanged after the restart and still in order of creation.
    EXPECT_EQ(ids, (std::vector<uint64_t>{first, second}));
    // The names are known again after the restart, still without regard to letter case, so "first"
    // collides with "First".
    EXPECT_EQ(Create("first"), std::vector<std::string>{"code 3"});
}

}  // namespace
