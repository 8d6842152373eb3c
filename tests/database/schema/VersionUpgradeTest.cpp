// The upgrade of older worlds' tables. The fixture worlds are written by the tables themselves in
// the layouts a world of a given version holds, from one set of rows per table; after the
// upgrade the current tables must hold those rows, plus what each conversion adds or changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/Random.h"
#include "core/ServerInfo.h"
#include "core/UniversePosition.h"
#include "database/engine/DatabaseJournal.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/schema/CharacterKey.h"
#include "database/schema/Database.h"
#include "database/tables/OldWorldTables.h"
#include "database/tables/WorldTables.h"
#include "tests/support/HexBytes.h"
#include "tests/support/MemoryDatabaseFileSystem.h"

namespace {

using namespace Database;
namespace L = Database::Layouts;

// Writes worlds in the layouts of a chosen version to an in-memory disk, upgrades them and
// compares the reopened tables with rows worked out independently. WriteWorldAt cuts full rows
// down to older layouts, RunUpgrade calls UpdateVersion with predictable fakes, OpenWorld reads
// the result and Expected gives the rows to compare. The fakes share global call logs and a
// failure flag, and a ScopedDatabaseFileSystem must be in place before a table is opened. The
// fault tests interrupt one file operation per pass, then run the upgrade again on the same disk.
const std::string kWorld = "world/";
constexpr uint64_t kAllOnes = ~uint64_t{0};

using PlayerRow = L::PlayersOld<34, EPartyRank>;
using ShipRow = L::Spaceships<ESpaceShipOwnerType, ESpaceShipState>;
using OldShipRow = L::SpaceshipsOld16<ESpaceShipOwnerType, ESpaceShipState>;
using VehicleRow = L::Vehicles<EVehicleState>;

// Keyed by row id and iterated in ascending order, which RebuiltShips relies on when it numbers
// rows anew.
template <typename Row>
using Rows = std::map<uint64_t, Row>;

// ---- fakes of the services above the store -------------------------------------------------

struct PickCall {
    VECTOR3<int64_t> sector;
    uint64_t objectIndex;
    bool operator==(const PickCall&) const = default;
};
// Requests in the order they were made; RunUpgrade empties the log before each run.
std::vector<PickCall> gPickCalls;
// OldShips puts this object in column 4 and object 9 in column 7, so one lookup succeeds and the
// other fails.
constexpr uint64_t kOrbitableObject = 7;
const VECTOR3<double> kOrbitOrientation{0.5, 1.0, 1.5};

/// Only object 7 of any sector can be orbited.
bool FakePickOrbitPosition(XOrShift_RNG_64& generator, const VECTOR3<int64_t>& sector, uint64_t objectIndex,
                           UniversePosition_t& offset, VECTOR3<double>& orientation) {
    // Logged before the object is tested, so refused requests can be checked too.
    gPickCalls.push_back({sector, objectIndex});
    if (objectIndex != kOrbitableObject)
        return false;
    generator.Next();
    // RebuiltShips expects no trace of this offset; of the results given here, the orientation
    // alone reaches the final rows.
    offset.x = 256 * 100;
    offset.y = -256 * 3;
    offset.z = 128;
    orientation = kOrbitOrientation;
    return true;
}

int gRandomCalls = 0;
// RunUpgrade does not reset this flag, so a test that sets it must clear it itself.
bool gRandomFails = false;
/// The n-th call fills every byte with n.
int FakeRandomBytes(unsigned char* out, int count) {
    // A failed call returns 0 without being counted and leaves the buffer untouched.
    if (gRandomFails)
        return 0;
    ++gRandomCalls;
    // memset keeps the low byte of the count, so keys differ for the first 255 calls; the three
    // player rows need three.
    std::memset(out, gRandomCalls, size_t(count));
    return 1;
}

// Gives the key FakeRandomBytes produces on its n-th call: KeyOfCall(2) is a key with each byte
// equal to 2.
CharacterKey_t KeyOfCall(int n) {
    CharacterKey_t key;
    std::memset(key.data(), n, sizeof(key));
    return key;
}

UpgradeServices_t FakeServices() {
    UpgradeServices_t services;
    services.pickOrbitPosition = FakePickOrbitPosition;
    services.randomBytes = FakeRandomBytes;
    return services;
}

bool RunUpgrade(uint32_t version, std::string& error) {
    gPickCalls.clear();
    // Restarting the count makes a repeated players conversion produce keys 1, 2 and 3 again, so
    // an interrupted upgrade can be compared with the same expected rows.
    gRandomCalls = 0;
    return UpdateVersion(kWorld, version, FakeServices(), error);
}

// ---- the rows of the fixture worlds ----------------------------------------------------------

template <std::size_t N, typename Tuple, std::size_t... I>
auto HeadOf(const Tuple& t, std::index_sequence<I...>) {
    // make_tuple copies the columns, so the shorter row does not refer back to the longer one.
    return std::make_tuple(std::get<I>(t)...);
}
/// The first N columns of a row: the row in an older layout that appends the others.
template <std::size_t N, typename Tuple>
auto HeadOf(const Tuple& t) {
    // The index sequence 0 to N-1 selects the columns; HeadOf<4> of a six-column quest row keeps
    // columns 0 to 3.
    return HeadOf<N>(t, std::make_index_sequence<N>());
}

/// Rows 1, 3 and 4 (row 2 and 5 erased: the counter stands at 5). Their later columns hold
/// what the conversions give every row, but for the keys.
Rows<PlayerRow> Players() {
    auto row = [](uint64_t account, std::string name, uint64_t place, uint64_t placeKind, uint8_t key) {
        // Value-initialised, so columns not set below are zero or empty and compare equal after
        // the upgrade.
        PlayerRow r{};
        std::get<0>(r) = account;
        std::get<1>(r) = {1.5, -2.5, 3.25};
        std::get<3>(r) = {-4, 5, -6};
        std::get<4>(r) = place;
        std::get<5>(r) = placeKind;
        std::get<14>(r) = "shown";
        std::get<19>(r) = kAllOnes;
        std::get<20>(r) = EPartyRank::Member;
        std::get<25>(r) = std::move(name);
        // Columns from 26 on are absent from the oldest layout written here, so these values must
        // match what the conversions fill in.
        std::get<26>(r) = 0;
        std::get<27>(r) = kAllOnes;
        std::get<28>(r) = 0;
        std::get<31>(r) = KeyOfCall(key);
        std::get<32>(r) = 0;
        std::get<33>(r) = kAllOnes;
        return r;
    };
    // Keys follow the order of the rows, not their ids: row 3 is second and takes the key of call
    // 2. The kinds 1, 0x101 and 0x100 have low bytes 1, 1 and 0, which decides in Expected whose
    // place changes.
    return {{1, row(1, "Alice", 5, 1, 1)}, {3, row(1, "bOB", 7, 0x101, 2)}, {4, row(2, "Carol", 9, 0x100, 3)}};
}
// Id 5 lies beyond the last live row, so a counter worked out from the remaining rows would be 4
// instead of the expected 5.
const std::vector<uint64_t> kPlayersErased{2, 5};

Rows<L::Accounts> Accounts() {
    std::array<uint8_t, 64> hash{};
    hash[0] = 0xAB;
    // The second row leaves most texts empty and the array zero, so empty values go through the
    // conversion too. The last column is the one the six-column layout lacks.
    return {{1, {"First", hash, "a@b", "x", "y", 42, 0}}, {2, {"Second", {}, "", "", "", 0, 0}}};
}

Rows<VehicleRow> Vehicles() {
    auto row = [](uint64_t objectIndex) {
        VehicleRow r{};
        std::get<0>(r) = 11;
        std::get<1>(r) = 3;
        std::get<2>(r) = {1, 2, 3};
        std::get<3>(r) = objectIndex;
        std::get<8>(r) = EVehicleState::OnTerrain;
        std::get<10>(r) = kAllOnes;
        return r;
    };
    // The first two indexes sit on either side of a boundary: for old versions Expected changes
    // 0x200000 and leaves 0x1FFFFF and 5 as they are.
    return {{1, row(0x1FFFFF)}, {2, row(0x200000)}, {3, row(5)}};
}

Rows<ShipRow> Ships() {
    ShipRow r{};
    std::get<0>(r) = 4;
    std::get<3>(r) = {1, 2, 3};
    std::get<4>(r) = 7;
    // The fake would accept this object, so placing these newer ships again would show up as a
    // changed orientation.
    std::get<5>(r) = {9, 9, 9};
    std::get<8>(r) = {8, 8, 8};
    std::get<14>(r) = ESpaceShipState::AtSpaceObject;
    std::get<15>(r) = "Ship";
    std::get<16>(r) = {0.25, 0, 0};
    // Columns 17 and 18 are missing from the shortest layout these rows are cut to, so they hold
    // the values the upgrade has to add.
    std::get<17>(r) = {};
    std::get<18>(r) = kAllOnes;
    return {{2, r}, {3, r}};
}
// The gap at the start shows that these ships keep ids 2 and 3; renumbering them would give 1 and
// 2.
const std::vector<uint64_t> kShipsErased{1};

/// The oldest ships: rows 1, 3 and 4 (row 2 erased) in the three states.
Rows<OldShipRow> OldShips() {
    auto row = [](ESpaceShipState state, std::string name) {
        OldShipRow r{};
        std::get<0>(r) = 4;
        std::get<1>(r) = ESpaceShipOwnerType::Player;
        std::get<2>(r) = 77;
        std::get<3>(r) = {1, 2, 3};
        std::get<4>(r) = kOrbitableObject;
        std::get<5>(r) = {100.5, 0, 0};
        // Columns 5 and 8 are non-zero here and zero in RebuiltShips, so an offset carried over by
        // mistake would be noticed.
        std::get<6>(r) = {4, 5, 6};
        std::get<7>(r) = 9;
        std::get<8>(r) = {1, 1, 1};
        std::get<9>(r) = 2.5;
        std::get<10>(r) = {-1, 0, 1};
        std::get<11>(r) = {10, 20, 30};
        std::get<12>(r) = {0.1, 0.2, 0.3};
        std::get<13>(r) = {0.4, 0.5, 0.6};
        std::get<14>(r) = state;
        std::get<15>(r) = std::move(name);
        return r;
    };
    // One row per state, because each state is mended differently. Their ids 1, 3 and 4 must come
    // out as 1, 2 and 3.
    return {{1, row(ESpaceShipState::AtSpaceObject, "Docked")},
            {3, row(ESpaceShipState::OnCourse, "Flying")},
            {4, row(ESpaceShipState::FreeSpace, "Drifting")}};
}
const std::vector<uint64_t> kOldShipsErased{2};

/// The old ships rebuilt: numbered 1 to 3, without offsets, places mended.
Rows<ShipRow> RebuiltShips(bool newPlaces) {
    // newPlaces says whether the world is old enough for the orbit lookup as well; Expected passes
    // true below version 0xC000F.
    Rows<ShipRow> rows;
    uint64_t id = 0;
    for (auto& [oldId, o] : OldShips()) {
        // Columns 5, 8, 16 and 17 are not assigned below and stay zero or empty.
        ShipRow r{};
        std::get<0>(r) = std::get<0>(o);
        std::get<1>(r) = std::get<1>(o);
        std::get<2>(r) = std::get<2>(o);
        std::get<3>(r) = std::get<3>(o);
        std::get<4>(r) = std::get<4>(o);
        std::get<6>(r) = std::get<6>(o);
        std::get<7>(r) = std::get<7>(o);
        std::get<9>(r) = std::get<9>(o);
        std::get<10>(r) = std::get<10>(o);
        std::get<11>(r) = std::get<11>(o);
        std::get<12>(r) = std::get<12>(o);
        std::get<13>(r) = std::get<13>(o);
        std::get<14>(r) = std::get<14>(o);
        std::get<15>(r) = std::get<15>(o);
        std::get<18>(r) = kAllOnes;
        // The column wraps the raw state, so its value is cast back to the enum for the switch.
        switch (ESpaceShipState(std::get<14>(o).value)) {
        case ESpaceShipState::AtSpaceObject:  // its object (7) is found
            if (newPlaces)
                std::get<12>(r) = kOrbitOrientation;
            break;
        case ESpaceShipState::OnCourse:  // its object (9) is not: the orientation stays
            // This happens whatever newPlaces is: a ship on a course ends at the object named in
            // columns 3 and 4, with the course columns copied unchanged.
            std::get<14>(r) = ESpaceShipState::AtSpaceObject;
            break;
        case ESpaceShipState::FreeSpace:
            // A drifting ship loses the place it still named, {1, 2, 3} and object 7, and takes
            // the largest sector with an all-ones index.
            std::get<3>(r) = {INT64_MAX, INT64_MAX, INT64_MAX};
            std::get<4>(r) = kAllOnes;
            break;
        }
        // Pre-increment starts the new ids at 1, and the gap left by old row 2 closes.
        rows[++id] = r;
    }
    return rows;
}

Rows<L::WeaponAbilities> WeaponAbilities() {
    // The third number of each entry is 0 because the older layout stores pairs, so the upgrade
    // has nothing else to put there. Row 2 covers an empty list.
    return {{1, {1, "Sword", "", {{1, 10, 0}, {2, 20, 0}, {3, 30, 0}}}}, {2, {1, "", "", {}}}};
}

Rows<L::Instances> Instances() { return {{1, {5, 6, {1, 2, 3}, 4, {7, 8, 9}, "cave", -12, 0}}}; }

// The last two columns are not in the four-column layout; all ones and an empty list are what the
// upgrade must supply.
Rows<L::Quests> Quests() { return {{1, {1, 2, 3, {9, 9}, kAllOnes, {}}}, {3, {4, 5, 6, {}, kAllOnes, {}}}}; }
const std::vector<uint64_t> kQuestsErased{2};

Rows<L::Marker> Markers() {
    // The older layouts end after column 5 and after column 8, so the last four values are the
    // ones the conversions add.
    return {{1, {3, {1, 1, 1}, 2, {0.5, 0.5, 0.5}, "home", 0, {-1, -1, -1}, 0, 0, 0.0f}}};
}

// ---- writing a fixture world in the layouts of a version -----------------------------------

template <typename Table, typename Row>
void WriteTable(const std::string& name, const Rows<Row>& rows, const std::vector<uint64_t>& erased = {}) {
    // Declared before the transaction, so the table is destroyed after it.
    Table table(kWorld + name);
    DatabaseWriteTransaction transaction;
    uint64_t last = 0;
    for (const auto& [id, row] : rows)
        last = std::max(last, id);
    for (uint64_t e : erased)
        last = std::max(last, e);
    // Every id up to the last is inserted; the ones without a row are erased again.
    for (uint64_t id = 1; id <= last; ++id) {
        // For the players, ids 1 to 5 are inserted and 2 and 5 erased again, which leaves rows 1,
        // 3 and 4 with the counter at 5.
        auto it = rows.find(id);
        typename Table::Columns_t values{};
        if (it != rows.end())
            values = typename Table::Columns_t(it->second);
        // Ids must come out as 1, 2, 3 and so on, so the table has to be new. A failed ASSERT
        // leaves this function alone, and WriteWorldAt carries on with the next table.
        ASSERT_EQ(table.Insert(transaction, std::move(values)), id) << name;
        if (it == rows.end())
            table.Erase(table.GetRows().find(id));
    }
    ASSERT_TRUE(transaction.Commit()) << name;
}

/// The rows of `rows` cut to the first N columns.
template <std::size_t N, typename Row>
auto Heads(const Rows<Row>& rows) {
    // The key stays the row id, so gaps between rows survive the cut.
    Rows<decltype(HeadOf<N>(std::declval<Row>()))> heads;
    for (const auto& [id, row] : rows)
        heads[id] = HeadOf<N>(row);
    return heads;
}

/// Every table the upgrade touches, in the layout a world of `version` holds.
void WriteWorldAt(uint32_t version) {
    using namespace OldTables;
    // Each bound below is the first version that has the next layout. Version 0xC000E, for
    // example, gets players with 29 columns, the current accounts, vehicles with 10 columns and
    // the oldest ships.
    const Rows<PlayerRow> players = Players();
    if (version < 0x8001B)
        WriteTable<Players_t<26>>("players.db", Heads<26>(players), kPlayersErased);
    else if (version < 0xC0009)
        WriteTable<Players_t<27>>("players.db", Heads<27>(players), kPlayersErased);
    else if (version < 0xC0012)
        WriteTable<Players_t<29>>("players.db", Heads<29>(players), kPlayersErased);
    else if (version < 0x140002)
        WriteTable<Players_t<30>>("players.db", Heads<30>(players), kPlayersErased);
    else if (version < 0x180014)
        WriteTable<Players_t<31>>("players.db", Heads<31>(players), kPlayersErased);
    else if (version < 0x180807)
        WriteTable<Players_t<32>>("players.db", Heads<32>(players), kPlayersErased);
    else if (version < 0x180812)
        WriteTable<Players_t<33>>("players.db", Heads<33>(players), kPlayersErased);
    else
        WriteTable<Players_t<34>>("players.db", players, kPlayersErased);

    if (version < 0x8001B)
        WriteTable<Accounts6_t>("accounts.db", Heads<6>(Accounts()));
    else
        WriteTable<AccountsTable_t>("accounts.db", Accounts());

    if (version < 0xC000E)
        WriteTable<Vehicles_t<9>>("vehicles.db", Heads<9>(Vehicles()));
    else if (version < 0x180813)
        WriteTable<Vehicles_t<10>>("vehicles.db", Heads<10>(Vehicles()));
    else
        WriteTable<VehiclesTable_t>("vehicles.db", Vehicles());

    // Ships before 0xC1008 come from their own set of rows, because that step renumbers and mends
    // them instead of just appending columns.
    if (version < 0xC1008)
        WriteTable<Spaceships16_t>("spaceships.db", OldShips(), kOldShipsErased);
    else if (version < 0xC1009)
        WriteTable<Spaceships_t<17>>("spaceships.db", Heads<17>(Ships()), kShipsErased);
    else if (version < 0x180813)
        WriteTable<Spaceships_t<18>>("spaceships.db", Heads<18>(Ships()), kShipsErased);
    else
        WriteTable<SpaceShipsTable_t>("spaceships.db", Ships(), kShipsErased);

    // The change here is inside the elements of the last column, so Heads cannot produce the older
    // rows; an entry {1, 10, 0} is written as {1, 10}.
    if (version < 0x10000F) {
        Rows<L::WeaponAbilitiesOld> old;
        for (auto& [id, row] : WeaponAbilities()) {
            L::WeaponAbilitiesOld o{std::get<0>(row), std::get<1>(row), std::get<2>(row), {}};
            for (auto& a : std::get<3>(row))
                std::get<3>(o).push_back({a.x, a.y});
            old[id] = std::move(o);
        }
        WriteTable<WeaponAbilities_t>("weaponabilities.db", old);
    } else {
        WriteTable<WeaponAbilitiesTable_t>("weaponabilities.db", WeaponAbilities());
    }

    if (version < 0x18000A)
        WriteTable<Instances7_t>("instances.db", Heads<7>(Instances()));
    else
        WriteTable<InstancesTable_t>("instances.db", Instances());

    if (version < 0x180812)
        WriteTable<Quests4_t>("quests.db", Heads<4>(Quests()), kQuestsErased);
    else
        WriteTable<QuestsTable_t>("quests.db", Quests(), kQuestsErased);

    if (version < 0x18081A)
        WriteTable<Marker_t<6>>("marker.db", Heads<6>(Markers()));
    else if (version < 0x18081B)
        WriteTable<Marker_t<9>>("marker.db", Heads<9>(Markers()));
    else
        WriteTable<MarkerTable_t>("marker.db", Markers());
}

// ---- what the upgraded world holds ----------------------------------------------------------

/// The upgraded tables as the start-up opens them.
struct Upgraded {
    // Held with the name as plain text, unlike in the open table, so the rows compare directly
    // with Players().
    Rows<PlayerRow> players;
    Rows<L::Accounts> accounts;
    Rows<VehicleRow> vehicles;
    Rows<ShipRow> ships;
    Rows<L::WeaponAbilities> weaponAbilities;
    Rows<L::Instances> instances;
    Rows<L::Quests> quests;
    Rows<L::Marker> markers;
    // Kept for the tables whose ids have gaps or are renumbered, and for the weapon abilities.
    std::map<std::string, uint64_t> counters;
    bool operator==(const Upgraded&) const = default;
};

template <typename Row, typename Table>
Rows<Row> RowsOf(const Table& table) {
    // The rows are copied out because OpenWorld closes its tables on return.
    Rows<Row> rows;
    for (const auto& [id, row] : table.GetRows())
        rows[id] = row.columns;
    return rows;
}

/// Opens the world as the start-up does; nothing when it does not open.
std::optional<Upgraded> OpenWorld() {
    WorldTables_t tables;
    std::string error;
    if (!Initialize(tables, kWorld, nullptr, error)) {
        // The failure is recorded here with its reason, and the empty result lets the caller stop
        // before it reads any rows.
        ADD_FAILURE() << error;
        return std::nullopt;
    }
    Upgraded u;
    for (const auto& [id, row] : tables.players->GetRows()) {
        // RowsOf does not fit the players, since column 25 is a key object that must be turned
        // back into text. Columns 0 to 24 are copied before it and 26 to 33 after it, 34 in total.
        PlayerRow plain{};
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((std::get<I>(plain) = std::get<I>(row.columns)), ...);
        }(std::make_index_sequence<25>());
        std::get<25>(plain) = std::get<25>(row.columns).GetText();
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((std::get<26 + I>(plain) = std::get<26 + I>(row.columns)), ...);
        }(std::make_index_sequence<8>());
        u.players[id] = plain;
    }
    u.accounts = RowsOf<L::Accounts>(*tables.accounts);
    u.vehicles = RowsOf<VehicleRow>(*tables.vehicles);
    u.ships = RowsOf<ShipRow>(*tables.spaceShips);
    u.weaponAbilities = RowsOf<L::WeaponAbilities>(*tables.weaponAbilities);
    u.instances = RowsOf<L::Instances>(*tables.instances);
    u.quests = RowsOf<L::Quests>(*tables.quests);
    u.markers = RowsOf<L::Marker>(*tables.marker);
    u.counters = {{"players", tables.players->GetRowIdCounter()},
                  {"spaceships", tables.spaceShips->GetRowIdCounter()},
                  {"quests", tables.quests->GetRowIdCounter()},
                  {"weaponabilities", tables.weaponAbilities->GetRowIdCounter()}};
    return u;
}

/// What the world written at `version` holds after the upgrade.
Upgraded Expected(uint32_t version) {
    Upgraded u;
    u.players = Players();
    for (auto& [id, row] : u.players) {
        // The low byte of the kind decides: Alice's 5 becomes 0x100000005 and bOB's 7, with kind
        // 0x101, becomes 0x100000007. Carol's kind 0x100 has low byte 0, so her 9 stays.
        if (version < 0xC100B && uint8_t(std::get<5>(row)) == 1)
            std::get<4>(row) += uint64_t(1) << 32;
    }
    u.accounts = Accounts();
    u.vehicles = Vehicles();
    // 0x200000 has bit 21 set; setting bits 22 to 31 as well gives 0xFFE00000.
    if (version < 0xC100A)
        std::get<3>(u.vehicles[2]) = 0xFFE00000;
    u.ships = version < 0xC1008 ? RebuiltShips(version < 0xC000F) : Ships();
    // These tables need no version check, because their fixture rows already hold what the
    // conversions fill in.
    u.weaponAbilities = WeaponAbilities();
    u.instances = Instances();
    u.quests = Quests();
    u.markers = Markers();
    // The ships' counter is 3 on both paths: newer worlds keep theirs, and the rebuilt table
    // numbers three rows afresh although the old counter stood at 4.
    u.counters = {{"players", 5}, {"spaceships", 3}, {"quests", 3}, {"weaponabilities", 2}};
    return u;
}

class VersionUpgrade : public ::testing::Test {
protected:
    // Declared before the scope that installs it, so the disk outlives that scope.
    test::MemoryDatabaseFileSystem disk;
    test::ScopedDatabaseFileSystem use{disk};
};

TEST_F(VersionUpgrade, EveryVersionEndsInTheCurrentLayouts) {
    struct Case {
        uint32_t version;
        int keysMade;  // one per player row when the key column is new
    };
    // The versions sit on the bounds used by WriteWorldAt and Expected, some with the version just
    // below. Keys stop being made at 0x180014, where the key column already exists.
    const std::vector<Case> cases = {
        {0, 3},        {0x8001A, 3},  {0x8001B, 3},  {0xC0009, 3},  {0xC000E, 3},  {0xC000F, 3},
        {0xC0012, 3},  {0xC1008, 3},  {0xC1009, 3},  {0xC100A, 3},  {0xC100B, 3},  {0x10000F, 3},
        {0x140002, 3}, {0x18000A, 3}, {0x180013, 3}, {0x180014, 0}, {0x180807, 0}, {0x180812, 0},
        {0x180813, 0}, {0x18081A, 0}, {0x18081B, 0}, {kServerVersionCode, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version 0x" << std::hex << c.version);
        // Each case starts on an empty disk, since WriteTable needs new tables whose ids begin at
        // 1.
        test::MemoryDatabaseFileSystem fresh;
        test::ScopedDatabaseFileSystem world(fresh);
        WriteWorldAt(c.version);
        const auto before = fresh.Snapshot();
        std::string error;
        ASSERT_TRUE(RunUpgrade(c.version, error)) << error;
        EXPECT_EQ(gRandomCalls, c.keysMade);
        // From this version on no layout is left to convert, so the files must stay the same byte
        // for byte.
        if (c.version >= 0x18081B) {
            EXPECT_EQ(fresh.Snapshot(), before);
        }
        // Nothing of the steps is left behind.
        for (const auto& [path, bytes] : fresh.Snapshot())
            EXPECT_TRUE(path.find(".temp") == std::string::npos && path.find("_old") == std::string::npos) << path;
        // Opened after the file checks, so those see the disk exactly as the upgrade left it.
        std::optional<Upgraded> upgraded = OpenWorld();
        ASSERT_TRUE(upgraded);
        EXPECT_TRUE(*upgraded == Expected(c.version));
    }
}

// Rows are visited by id: the docked ship asks first, the flying one second, and the drifting one
// not at all. The refused request for object 9 is logged as well.
TEST_F(VersionUpgrade, ShipPlacesAreAskedForTheObjectOfTheShipsState) {
    WriteWorldAt(0);
    std::string error;
    ASSERT_TRUE(RunUpgrade(0, error)) << error;
    // State 0 names columns 3 and 4, state 1 columns 6 and 7, state 2 nothing.
    EXPECT_EQ(gPickCalls, (std::vector<PickCall>{{{1, 2, 3}, kOrbitableObject}, {{4, 5, 6}, 9}}));
}

TEST_F(VersionUpgrade, KeysComeFromTheRandomSourceOrTheUpgradeStops) {
    // The last version without the key column, so the players still need keys.
    WriteWorldAt(0x180013);
    const auto before = disk.Snapshot();
    gRandomFails = true;
    std::string error;
    EXPECT_FALSE(RunUpgrade(0x180013, error));
    // Cleared before the checks, because an ASSERT that ends the test early would leave the flag
    // set for later tests.
    gRandomFails = false;
    EXPECT_NE(error.find("players.db"), std::string::npos) << error;
    EXPECT_NE(error.find("random source"), std::string::npos) << error;
    // The table file is as before; only a leftover the next run removes may differ.
    EXPECT_EQ(disk.Get(kWorld + "players.db"), before.at(kWorld + "players.db"));
    // The same disk is used again, so this also shows that the failed attempt does not block a
    // later one.
    ASSERT_TRUE(RunUpgrade(0x180013, error)) << error;
    std::optional<Upgraded> upgraded = OpenWorld();
    ASSERT_TRUE(upgraded);
    EXPECT_TRUE(*upgraded == Expected(0x180013));
}

TEST_F(VersionUpgrade, TablesAlreadyInANewerLayoutAreLeftAsTheyAre) {
    // What a run that stopped after its last rename leaves: the stored version is still old.
    WriteWorldAt(kServerVersionCode);
    // The journal the writing left (marked empty) is played back and deleted by the start;
    // every table file stays as it is.
    auto before = disk.Snapshot();
    before.erase(kWorld + kJournalFileName);
    std::string error;
    // The upgrade is told version 0 although the tables are current, so it has to go by the layout
    // in each file. Changing values by version alone would alter the snapshot.
    ASSERT_TRUE(RunUpgrade(0, error)) << error;
    EXPECT_EQ(disk.Snapshot(), before);
    // The players keep the keys they have; new ones would replace the stored keys.
    EXPECT_EQ(gRandomCalls, 0);
}

TEST_F(VersionUpgrade, ATableInAnotherTablesLayoutStopsTheUpgradeNamingIt) {
    WriteWorldAt(0x180819);
    // At this version the quests already have their current layout, which matches neither an older
    // nor the current marker layout.
    disk.Put(kWorld + "marker.db", disk.Get(kWorld + "quests.db"));
    std::string error;
    EXPECT_FALSE(RunUpgrade(0x180819, error));
    EXPECT_EQ(error, "Could not upgrade the world's marker.db to the current layout: Incompatible database format.");
}

TEST_F(VersionUpgrade, AConvertedFileKeepsTheCounterBehindTheNewSignature) {
    // An empty quests table whose rows were all erased: the header keeps counter 2.
    WriteTable<OldTables::Quests4_t>("quests.db", Rows<L::QuestsOld4>{}, {1, 2});
    std::string error;
    // No other table file exists in this world, so the upgrade must also get past missing tables.
    ASSERT_TRUE(RunUpgrade(0x180811, error)) << error;
    const std::string signature = "uint64_t uint64_t uint64_t std::vector<uint8_t> uint64_t std::vector<uint8_t>";
    // Eight bytes hold the counter, 2, highest byte first, and four hold the signature length:
    // 0x4D is 77, the number of characters in the text above.
    std::vector<uint8_t> want = Hex("00 00 00 00 00 00 00 02  00 00 00 4D");
    want.insert(want.end(), signature.begin(), signature.end());
    EXPECT_EQ(disk.Get(kWorld + "quests.db"), want);
    EXPECT_FALSE(disk.Exists(kWorld + "quests.db.index"));
}

// ---- interrupted upgrades -------------------------------------------------------------------

struct Reference {
    std::map<std::string, std::vector<uint8_t>> before;
    uint64_t operations = 0;
};

const Reference& GetReference() {
    // Built on first use and then shared by the fault tests, so the fixture is written and the
    // operations are counted once.
    static const Reference reference = [] {
        Reference r;
        test::MemoryDatabaseFileSystem disk;
        {
            test::ScopedDatabaseFileSystem use(disk);
            WriteWorldAt(0);
        }
        r.before = disk.Snapshot();
        test::FaultDatabaseFileSystem counting(disk);
        // Installed after the world has been written, so the count covers the upgrade alone and
        // operation n here is operation n in a crashed run.
        test::ScopedDatabaseFileSystem use(counting);
        std::string error;
        EXPECT_TRUE(RunUpgrade(0, error)) << error;
        r.operations = counting.GetOperationCount();
        return r;
    }();
    return reference;
}

void Restore(test::MemoryDatabaseFileSystem& disk, const Reference& reference) {
    // Files are added and none removed, so the disk passed in should be empty.
    for (const auto& [path, bytes] : reference.before)
        disk.Put(path, bytes);
}

/// Crashes the upgrade at every single file operation, then starts it again (after a power
/// loss, with `powerLoss`): it must complete, and the world open with every row.
void CrashAtEveryOperation(bool powerLoss) {
    const Reference& reference = GetReference();
    // A count near zero would let the loop below pass without testing much.
    ASSERT_GT(reference.operations, 100u);
    const Upgraded want = Expected(0);
    for (uint64_t n = 1; n <= reference.operations; ++n) {
        test::MemoryDatabaseFileSystem disk;
        Restore(disk, reference);
        {
            test::FaultDatabaseFileSystem faulty(disk);
            faulty.CrashAt(n);
            // Limited to the inner block, so the restart below works on the plain disk and meets
            // no further fault.
            test::ScopedDatabaseFileSystem use(faulty);
            std::string error;
            try {
                RunUpgrade(0, error);
                // Reached when the upgrade returns instead of throwing, which means the chosen
                // operation never came.
                ADD_FAILURE() << "no crash at operation " << n;
            } catch (const test::SimulatedCrash&) {
            }
        }
        // The argument depends on n, 7920 for the first crash, so it differs between crash points
        // yet repeats from run to run.
        if (powerLoss)
            disk.PowerLoss(n * 7919 + 1);
        test::ScopedDatabaseFileSystem use(disk);
        std::string error;
        ASSERT_TRUE(RunUpgrade(0, error)) << "crash at operation " << n << ": " << error;
        std::optional<Upgraded> upgraded = OpenWorld();
        ASSERT_TRUE(upgraded) << "crash at operation " << n;
        // Compared table by table first, so a failure names the table before the whole comparison
        // ends the loop.
        EXPECT_EQ(upgraded->players, want.players);
        EXPECT_EQ(upgraded->accounts, want.accounts);
        EXPECT_EQ(upgraded->vehicles, want.vehicles);
        EXPECT_EQ(upgraded->ships, want.ships);
        EXPECT_EQ(upgraded->weaponAbilities, want.weaponAbilities);
        EXPECT_EQ(upgraded->instances, want.instances);
        EXPECT_EQ(upgraded->quests, want.quests);
        EXPECT_EQ(upgraded->markers, want.markers);
        EXPECT_EQ(upgraded->counters, want.counters);
        ASSERT_TRUE(*upgraded == want) << "crash at operation " << n;
    }
}

TEST(VersionUpgradeFaults, CrashAtEveryOperationThenRestart) { CrashAtEveryOperation(false); }

TEST(VersionUpgradeFaults, PowerLossAtEveryOperationThenRestart) { CrashAtEveryOperation(true); }

/// A failing write, sync, rename, deletion or folder sync stops the upgrade with the reason;
/// the next start on a sound disk completes it.
TEST(VersionUpgradeFaults, AFailedOperationStopsTheUpgradeAndTheNextStartCompletesIt) {
    using EOp = test::FaultDatabaseFileSystem::EOp;
    const Reference& reference = GetReference();
    const Upgraded want = Expected(0);
    for (EOp kind : {EOp::Write, EOp::Sync, EOp::Rename, EOp::Remove, EOp::SyncFolder}) {
        bool reached = true;
        // The number of operations of a kind is not known beforehand. If a full run makes three,
        // passes 1 to 3 must fail; pass 4 meets no fault, succeeds and ends the loop.
        for (uint64_t nth = 1; reached; ++nth) {
            test::MemoryDatabaseFileSystem disk;
            Restore(disk, reference);
            {
                test::FaultDatabaseFileSystem faulty(disk);
                test::ScopedDatabaseFileSystem use(faulty);
                faulty.FailAt(kind, nth, platform::SystemError::IoDeviceError);
                std::string error;
                const bool upgraded = RunUpgrade(0, error);
                reached = faulty.GetCount(kind) >= nth;
                // Holds in both directions: a failed operation may not be passed over in silence,
                // and a run without one must succeed.
                EXPECT_EQ(upgraded, !reached) << "operation " << nth << " of kind " << int(kind);
                if (reached) {
                    EXPECT_FALSE(error.empty());
                }
            }
            test::ScopedDatabaseFileSystem use(disk);
            std::string error;
            // Also runs after the last, successful pass, where it must leave the upgraded tables
            // as they are.
            ASSERT_TRUE(RunUpgrade(0, error)) << "operation " << nth << " of kind " << int(kind) << ": " << error;
            std::optional<Upgraded> upgraded = OpenWorld();
            ASSERT_TRUE(upgraded);
            ASSERT_TRUE(*upgraded == want) << "operation " << nth << " of kind " << int(kind);
        }
    }
}

TEST_F(VersionUpgrade, ATornCommitIsPlayedBackBeforeTheUpgradeReadsTheTable) {
    WriteWorldAt(0x18081A);
    const std::vector<uint8_t> marker = disk.Get(kWorld + "marker.db");
    // A journal that restores the first record's bytes a commit overwrote with garbage.
    std::vector<uint8_t> torn = marker;
    // The records begin behind the 8-byte counter, the 4-byte signature length and the signature
    // itself.
    const size_t recordAt = 12 + OldTables::Marker_t<9>::GetSignature().size();
    // The header stays readable, so the table still looks like the nine-column layout while its
    // records are garbage.
    std::fill(torn.begin() + long(recordAt), torn.end(), 0xEE);
    disk.Put(kWorld + "marker.db", torn);
    std::vector<uint8_t> journal;
    // The undo record holds the file, the offset and the original bytes from there to the end,
    // enough to reverse the overwrite completely.
    EncodeUndoRecord(journal, kWorld + "marker.db", recordAt,
                     std::span<const uint8_t>(marker.data() + recordAt, marker.size() - recordAt));
    // Takes the place of the journal that writing the world left behind.
    disk.Put(kWorld + kJournalFileName, journal);
    std::string error;
    ASSERT_TRUE(RunUpgrade(0x18081A, error)) << error;
    // Played back and deleted; the upgrade's own commits leave a journal marked empty.
    EXPECT_TRUE(IsJournalMarkedEmpty(disk.Get(kWorld + kJournalFileName)));
    std::optional<Upgraded> upgraded = OpenWorld();
    ASSERT_TRUE(upgraded);
    // Had the conversion read the table before the journal was played back, the garbage would have
    // ended up in these rows.
    EXPECT_EQ(upgraded->markers, Markers());
}

}  // namespace
