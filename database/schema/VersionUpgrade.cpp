// The upgrade of a world's tables from the layouts older servers wrote to the current ones.
//
// Every step writes the table's new layout to "<table>.db.temp" and ends in one rename over the
// table file, and each step reads the table's layout from its file before it starts, so a run
// that stopped anywhere and is started again with the same stored version skips what was done
// and redoes the rest.
// The rewrites that keep a table's layout (ship places, vehicle places, ship ids in players)
// are applied in memory by the step that changes that table's layout next, which always runs
// in the same upgrade: a change that is not idempotent can then never be applied twice.
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/AtomicFile.h"
#include "core/Random.h"
#include "core/UniversePosition.h"
#include "database/engine/DatabaseTableBase.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/schema/CharacterKey.h"
#include "database/schema/Database.h"
#include "database/tables/OldWorldTables.h"
#include "database/tables/WorldTables.h"
#include "platform/DatabaseFile.h"
#include "platform/FileSystem.h"

namespace Database {

namespace {

using namespace OldTables;

constexpr uint64_t kUnsetValue = ~uint64_t{0};

/// The signatures of one table's layouts, oldest first.
using LayoutChain = std::vector<std::string>;

template <typename... Tables>
LayoutChain ChainOf() {
    return {Tables::GetSignature()...};
}

const LayoutChain& PlayersChain() {
    static const LayoutChain chain = ChainOf<Players_t<26>, Players_t<27>, Players_t<29>, Players_t<30>,
                                             Players_t<31>, Players_t<32>, Players_t<33>, Players_t<34>>();
    return chain;
}
const LayoutChain& AccountsChain() {
    static const LayoutChain chain = ChainOf<Accounts6_t, AccountsTable_t>();
    return chain;
}
const LayoutChain& SpaceshipsChain() {
    static const LayoutChain chain =
        ChainOf<Spaceships16_t, Spaceships_t<17>, Spaceships_t<18>, SpaceShipsTable_t>();
    return chain;
}
const LayoutChain& VehiclesChain() {
    static const LayoutChain chain = ChainOf<Vehicles_t<9>, Vehicles_t<10>, VehiclesTable_t>();
    return chain;
}
const LayoutChain& InstancesChain() {
    static const LayoutChain chain = ChainOf<Instances7_t, InstancesTable_t>();
    return chain;
}
const LayoutChain& QuestsChain() {
    static const LayoutChain chain = ChainOf<Quests4_t, QuestsTable_t>();
    return chain;
}
const LayoutChain& MarkerChain() {
    static const LayoutChain chain = ChainOf<Marker_t<6>, Marker_t<9>, MarkerTable_t>();
    return chain;
}
const LayoutChain& WeaponAbilitiesChain() {
    static const LayoutChain chain = ChainOf<WeaponAbilities_t, WeaponAbilitiesTable_t>();
    return chain;
}

/// The columns a newer layout appends to an older one.
template <typename Old, typename New,
          typename = std::make_index_sequence<std::tuple_size_v<New> - std::tuple_size_v<Old>>>
struct Appended;
template <typename Old, typename New, std::size_t... I>
struct Appended<Old, New, std::index_sequence<I...>> {
    using type = std::tuple<std::tuple_element_t<std::tuple_size_v<Old> + I, New>...>;
};
template <typename OldTable, typename NewTable>
using Appended_t = typename Appended<typename OldTable::Columns_t, typename NewTable::Columns_t>::type;

/// One run of the upgrade.
struct Upgrade {
    const std::string& folder;
    const UpgradeServices_t& services;
    uint32_t version;
    std::string& error;
    /// The table the current step works on, for the message of a loader's error.
    std::string file;

    bool Fail(const std::string& why) {
        error = "Could not upgrade the world's " + file + " to the current layout: " + why;
        return false;
    }

    /// Deletes each file that exists; true when none is left.
    bool Remove(std::initializer_list<std::string> names) {
        for (const std::string& name : names) {
            uint32_t result = platform::GetDatabaseFileSystem().Remove(folder + name);
            if (result != platform::SystemError::Success && result != platform::SystemError::FileNotFound)
                return Fail(DescribeFileError("cannot delete " + folder + name, result) + ".");
        }
        return true;
    }
    /// Renames `from` to `to`, replacing `to`.
    bool Move(const std::string& from, const std::string& to) {
        uint32_t result = platform::GetDatabaseFileSystem().Rename(folder + from, folder + to);
        return result == platform::SystemError::Success ||
               Fail(DescribeFileError("cannot rename " + folder + from + " to " + to, result) + ".");
    }
    /// Makes the renames and deletions so far durable, before the next step builds on them.
    bool SyncFolder() {
        uint32_t result = platform::GetDatabaseFileSystem().SyncFolder(folder);
        return result == platform::SystemError::Success ||
               Fail(DescribeFileError("cannot sync the folder " + folder, result) + ".");
    }

    /// Where the table file `name` stands in `chain`: its index, or -1 when it has no layout
    /// yet (missing, or without a header), in which case any layout loads it as empty.
    /// Nothing, with the error set, when it cannot be read or is in no layout of the chain.
    std::optional<int> LayoutOf(const std::string& name, const LayoutChain& chain) {
        std::string signature;
        switch (ReadStoredSignature(folder + name, signature)) {
        case EStoredSignature::Missing:
        case EStoredSignature::Empty:
            return -1;
        case EStoredSignature::Unreadable:
            Fail(std::string(kCannotReadFiles));
            return std::nullopt;
        case EStoredSignature::Read:
            break;
        }
        for (size_t i = 0; i < chain.size(); ++i) {
            if (chain[i] == signature)
                return int(i);
        }
        Fail(std::string(kIncompatibleFormat));
        return std::nullopt;
    }
};

/// Rewrites the table file `name` from layout chain[to - 1] (OldTable) to chain[to] (NewTable):
/// `fill` puts the rows into a new table on `name` + ".temp" inside a write transaction, and
/// once that is committed the new file replaces the table file with one rename. A run that
/// finds the table already in chain[to] or later does nothing; what an interrupted run left in
/// ".temp" is removed first. The table file itself is never moved aside: whatever point a crash
/// or power loss hits, its name holds either the old layout whole or the new one whole.
template <typename OldTable, typename NewTable, typename Fill>
bool Rewrite(Upgrade& u, const std::string& name, const LayoutChain& chain, int to, Fill&& fill) {
    u.file = name;
    std::optional<int> layout = u.LayoutOf(name, chain);
    if (!layout)
        return false;
    const std::string temp = name + ".temp";
    // It may hold part of the rows.
    if (!u.Remove({temp, temp + ".index", temp + ".indexdata"}))
        return false;
    if (*layout >= to)
        return true;
    {
        OldTable oldTable(u.folder + name);
        NewTable newTable(u.folder + temp);
        DatabaseWriteTransaction transaction;
        transaction.AddTable(&newTable);
        if (!fill(oldTable, newTable, transaction))
            return false;
        if (!transaction.Commit())
            return u.Fail("its rows could not be written to " + temp + ".");
    }
    // The index files describe the old records; the start-up builds the indexes again.
    return u.Remove({name + ".index", name + ".indexdata", temp + ".index", temp + ".indexdata"}) &&
           u.Move(temp, name) && u.SyncFolder();
}

/// Leaves the rows of an old layout as they are.
struct Unchanged {
    template <typename Columns>
    void operator()(Columns&) const {}
};

/// Converts the table file `name` from layout chain[to - 1] (OldTable) to chain[to] (NewTable),
/// which appends columns: every row, in row-id order, is first changed by `rewrite` (in
/// memory), then gets the appended columns from `append` (false: the step fails) and keeps its
/// row id. The row-id counter carries over, so later inserts continue the old numbering.
template <typename OldTable, typename NewTable, typename Append, typename Change = Unchanged>
bool ConvertTable(Upgrade& u, const std::string& name, const LayoutChain& chain, int to, Append&& append,
             Change&& change = {}) {
    return Rewrite<OldTable, NewTable>(
        u, name, chain, to, [&](OldTable& oldTable, NewTable& newTable, DatabaseWriteTransaction&) {
            for (auto& [rowId, row] : oldTable.GetRows()) {
                change(row.columns);
                Appended_t<OldTable, NewTable> appended{};
                if (!append(std::as_const(row.columns), appended))
                    return false;
                auto [it, inserted] = newTable.GetRows().try_emplace(
                    rowId, &newTable, rowId, std::tuple_cat(std::move(row.columns), std::move(appended)));
                newTable.MarkChanged(&it->second);
            }
            newTable.SetRowIdCounter(oldTable.GetRowIdCounter());
            return true;
        });
}

/// Rebuilds the table file `name` from layout chain[to - 1] (OldTable) to chain[to] (NewTable):
/// every old row, in row-id order, is inserted as `build` makes it, so the rows are numbered
/// 1, 2, 3 ... and the counter ends at their number.
template <typename OldTable, typename NewTable, typename Build>
bool Rebuild(Upgrade& u, const std::string& name, const LayoutChain& chain, int to, Build&& build) {
    return Rewrite<OldTable, NewTable>(
        u, name, chain, to, [&](OldTable& oldTable, NewTable& newTable, DatabaseWriteTransaction& transaction) {
            for (auto& [rowId, row] : oldTable.GetRows()) {
                if (newTable.Insert(transaction, build(row.columns)) == 0)
                    return u.Fail("row " + std::to_string(rowId) + " cannot be stored in the new layout.");
            }
            return true;
        });
}

/// A converter that appends fixed values.
template <typename... Values>
auto AppendValues(Values... values) {
    return [values...](const auto&, auto& appended) {
        appended = std::make_tuple(values...);
        return true;
    };
}

// The in-place rewrites of older servers, applied by the next layout change of their table.

/// Ships get a new place in orbit of the object their state names (state 0: the location's
/// sector and object, state 1: the origin's), stored as an offset in units into the location's
/// or the origin's units column, and its orientation into the orientation column. A ship whose object is not found gets a zero offset and keeps
/// its orientation; ships in other states are left alone.
struct NewShipPlaces {
    const UpgradeServices_t& services;
    XOrShift_RNG_64 generator;  // seeded from the clock, one for every row

    void operator()(Layouts::SpaceshipsOld16<ESpaceShipOwnerType, ESpaceShipState>& c) {
        namespace Ship = Columns::SpaceshipsOld16;
        const auto state = ESpaceShipState(std::get<Ship::State>(c).value);
        if (state != ESpaceShipState::AtSpaceObject && state != ESpaceShipState::OnCourse)
            return;
        const bool atObject = state == ESpaceShipState::AtSpaceObject;
        const VECTOR3<int64_t>& sector = atObject ? std::get<Ship::LocationSector>(c) : std::get<Ship::OriginSector>(c);
        const uint64_t objectIndex = atObject ? std::get<Ship::LocationObject>(c) : std::get<Ship::OriginObject>(c);
        UniversePosition_t offset{};
        VECTOR3<double> orientation{};
        if (services.pickOrbitPosition && services.pickOrbitPosition(generator, sector, objectIndex, offset, orientation))
            std::get<Ship::Orientation>(c) = orientation;
        else
            offset = {};
        const VECTOR3<double> units{double(offset.x) / 256.0, double(offset.y) / 256.0, double(offset.z) / 256.0};
        (atObject ? std::get<Ship::LocationUnits>(c) : std::get<Ship::OriginUnits>(c)) = units;
    }
};

/// The second ship layout: the old offsets are not carried over, a ship in free space gets the
/// free-space location key, and a ship on its course is put back at its object.
Layouts::SpaceshipsOld<17, ESpaceShipOwnerType, ESpaceShipState> ToSecondShipLayout(
    Layouts::SpaceshipsOld16<ESpaceShipOwnerType, ESpaceShipState>& c) {
    namespace Ship = Columns::SpaceshipsOld16;
    const auto state = ESpaceShipState(std::get<Ship::State>(c).value);
    VECTOR3<int64_t> sector = std::get<Ship::LocationSector>(c);
    uint64_t objectIndex = std::get<Ship::LocationObject>(c);
    if (state == ESpaceShipState::FreeSpace) {
        constexpr int64_t kFree = INT64_MAX;
        sector = {kFree, kFree, kFree};
        objectIndex = kUnsetValue;
    }
    Network::EnumWrapper<uint8_t, ESpaceShipState> newState = std::get<Ship::State>(c);
    if (state == ESpaceShipState::OnCourse)
        newState = ESpaceShipState::AtSpaceObject;
    return {std::get<Ship::OwnerId>(c),
            std::get<Ship::OwnerKind>(c),
            std::get<Ship::ShipType>(c),
            sector,
            objectIndex,
            VECTOR3<int64_t>{0, 0, 0},
            std::get<Ship::OriginSector>(c),
            std::get<Ship::OriginObject>(c),
            VECTOR3<uint64_t>{0, 0, 0},
            std::get<Ship::CourseStart>(c),
            std::get<Ship::SectorPart>(c),
            std::get<Ship::Offset>(c),
            std::get<Ship::Orientation>(c),
            std::get<Ship::Column13>(c),
            newState,
            std::move(std::get<Ship::Name>(c)),
            VECTOR3<double>{0.0, 0.0, 0.0}};
}

/// Vehicles at an object index the old servers could not address are moved to the index that
/// stands for none.
struct VehicleObjectIndexes {
    void operator()(Layouts::VehiclesOld<10, EVehicleState>& c) const {
        if (std::get<Columns::Vehicles::TerrainObject>(c) >= 0x200000)
            std::get<Columns::Vehicles::TerrainObject>(c) = 0xFFE00000;
    }
};

/// A character on a ship (place kind 1: only the low byte of the place kind counts) gets the
/// offset that ship ids carry over their row ids added to its place id.
struct ShipIdsOfPlaces {
    void operator()(Layouts::PlayersOld<30, EPartyRank>& c) const {
        if (uint8_t(std::get<Columns::Players::PlaceKind>(c)) == 1)
            std::get<Columns::Players::PlaceId>(c) += uint64_t(1) << 32;
    }
};

struct Step {
    uint32_t threshold;
    bool (*run)(Upgrade&);
};

/// The steps in the order they run; a step runs when the world's version is below its
/// threshold.
const std::vector<Step>& Steps() {
    static const std::vector<Step> steps = {
        {0x8001B,
         [](Upgrade& u) {
             return ConvertTable<Players_t<26>, Players_t<27>>(u, "players.db", PlayersChain(), 1, AppendValues(uint64_t{0})) &&
                    ConvertTable<Accounts6_t, AccountsTable_t>(u, "accounts.db", AccountsChain(), 1, AppendValues(uint64_t{0}));
         }},
        {0xC0009,
         [](Upgrade& u) {
             return ConvertTable<Players_t<27>, Players_t<29>>(u, "players.db", PlayersChain(), 2,
                                                          AppendValues(kUnsetValue, uint64_t{0}));
         }},
        {0xC000E,
         [](Upgrade& u) {
             return ConvertTable<Vehicles_t<9>, Vehicles_t<10>>(u, "vehicles.db", VehiclesChain(), 1,
                                                           AppendValues(std::vector<uint8_t>{}));
         }},
        {0xC0012,
         [](Upgrade& u) {
             return ConvertTable<Players_t<29>, Players_t<30>>(u, "players.db", PlayersChain(), 3,
                                                          AppendValues(std::vector<uint8_t>{}));
         }},
        {0xC1008,
         [](Upgrade& u) {
             // Worlds before 0.3.0.15 also get new ship places.
             const bool newPlaces = u.version < 0xC000F;
             NewShipPlaces places{u.services, XOrShift_RNG_64()};
             return Rebuild<Spaceships16_t, Spaceships_t<17>>(
                 u, "spaceships.db", SpaceshipsChain(), 1, [&](auto& columns) {
                     if (newPlaces)
                         places(columns);
                     return ToSecondShipLayout(columns);
                 });
         }},
        {0xC1009,
         [](Upgrade& u) {
             return ConvertTable<Spaceships_t<17>, Spaceships_t<18>>(u, "spaceships.db", SpaceshipsChain(), 2,
                                                                AppendValues(std::vector<uint8_t>{}));
         }},
        {0x10000F,
         [](Upgrade& u) {
             return Rebuild<WeaponAbilities_t, WeaponAbilitiesTable_t>(
                 u, "weaponabilities.db", WeaponAbilitiesChain(), 1, [](auto& c) {
                     std::vector<VECTOR3<uint8_t, uint64_t, uint8_t>> abilities;
                     abilities.reserve(std::get<Columns::WeaponAbilities::Bindings>(c).size());
                     for (const VECTOR2<uint8_t, uint64_t>& a : std::get<Columns::WeaponAbilities::Bindings>(c))
                         abilities.push_back({a.x, a.y, 0});
                     namespace Old = Columns::WeaponAbilities;
                     return Layouts::WeaponAbilities{std::get<Old::CharacterId>(c), std::move(std::get<Old::FirstKey>(c)),
                                                     std::move(std::get<Old::SecondKey>(c)), std::move(abilities)};
                 });
         }},
        {0x140002,
         [](Upgrade& u) {
             auto append = AppendValues(std::set<uint64_t>{});
             // Worlds before 0.3.2.11 also get the ship offset in the place ids.
             if (u.version < 0xC100B)
                 return ConvertTable<Players_t<30>, Players_t<31>>(u, "players.db", PlayersChain(), 4, append,
                                                              ShipIdsOfPlaces{});
             return ConvertTable<Players_t<30>, Players_t<31>>(u, "players.db", PlayersChain(), 4, append);
         }},
        {0x18000A,
         [](Upgrade& u) {
             return ConvertTable<Instances7_t, InstancesTable_t>(u, "instances.db", InstancesChain(), 1,
                                                            AppendValues(uint8_t{0}));
         }},
        {0x180014,
         [](Upgrade& u) {
             return ConvertTable<Players_t<31>, Players_t<32>>(
                 u, "players.db", PlayersChain(), 5, [&u](const auto&, std::tuple<CharacterKey_t>& appended) {
                     // A key is a login secret between servers: none is made from a weaker source.
                     return CreateRandomKey(std::get<CharacterKey_t>(appended), u.services.randomBytes) ||
                            u.Fail("the system's random source failed; no character key can be made.");
                 });
         }},
        {0x180807,
         [](Upgrade& u) {
             return ConvertTable<Players_t<32>, Players_t<33>>(u, "players.db", PlayersChain(), 6,
                                                          AppendValues(uint32_t{0}));
         }},
        {0x180812,
         [](Upgrade& u) {
             return ConvertTable<Quests4_t, QuestsTable_t>(u, "quests.db", QuestsChain(), 1,
                                                      AppendValues(kUnsetValue, std::vector<uint8_t>{})) &&
                    ConvertTable<Players_t<33>, Players_t<34>>(u, "players.db", PlayersChain(), 7, AppendValues(kUnsetValue));
         }},
        {0x180813,
         [](Upgrade& u) {
             if (!ConvertTable<Spaceships_t<18>, SpaceShipsTable_t>(u, "spaceships.db", SpaceshipsChain(), 3,
                                                                AppendValues(kUnsetValue)))
                 return false;
             // Worlds before 0.3.2.10 also get the vehicles' object indexes mended.
             if (u.version < 0xC100A)
                 return ConvertTable<Vehicles_t<10>, VehiclesTable_t>(u, "vehicles.db", VehiclesChain(), 2,
                                                                 AppendValues(kUnsetValue), VehicleObjectIndexes{});
             return ConvertTable<Vehicles_t<10>, VehiclesTable_t>(u, "vehicles.db", VehiclesChain(), 2, AppendValues(kUnsetValue));
         }},
        {0x18081A,
         [](Upgrade& u) {
             return ConvertTable<Marker_t<6>, Marker_t<9>>(u, "marker.db", MarkerChain(), 1,
                                                      AppendValues(VECTOR3<int64_t>{-1, -1, -1}, uint64_t{0}, uint64_t{0}));
         }},
        {kCurrentTablesVersion,
         [](Upgrade& u) {
             return ConvertTable<Marker_t<9>, MarkerTable_t>(u, "marker.db", MarkerChain(), 2, AppendValues(0.0f));
         }},
    };
    return steps;
}

}  // namespace

bool UpdateVersion(const std::string& worldFolder, uint32_t worldVersion, const UpgradeServices_t& services,
                   std::string& error) {
    if (worldVersion >= kCurrentTablesVersion)
        return true;
    // A table torn by an interrupted commit is put back before anything reads it.
    if (!RecoverJournal(worldFolder, error))
        return false;
    Upgrade upgrade{worldFolder, services, worldVersion, error, {}};
    try {
        for (const Step& step : Steps()) {
            if (worldVersion < step.threshold && !step.run(upgrade))
                return false;
        }
    } catch (const std::exception& e) {
        upgrade.Fail(e.what());
        return false;
    }
    return true;
}

}  // namespace Database
