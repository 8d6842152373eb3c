#pragma once
// Column lists of the stored tables, as tuples of column types: the live layouts and the older
// ones that only the version upgrade reads. Enumeration columns take the enumeration type as a
// template argument, since the enumerations belong to the game code above the store. Each
// live layout comes with the list of its secondary indexes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/NetworkBuffer.h"
#include "core/TextEncoding.h"
#include "core/Vector.h"
#include "database/tables/DatabaseIndex.h"

namespace Database {

/// The first N types of a tuple type.
template <std::size_t N, typename Tuple, typename = std::make_index_sequence<N>>
struct TupleHead;
template <std::size_t N, typename Tuple, std::size_t... I>
struct TupleHead<N, Tuple, std::index_sequence<I...>> {
    static_assert(N <= std::tuple_size_v<Tuple>);
    using type = std::tuple<std::tuple_element_t<I, Tuple>...>;
};
template <std::size_t N, typename Tuple>
using TupleHead_t = typename TupleHead<N, Tuple>::type;

namespace Layouts {

using Doubles3 = VECTOR3<double, double, double>;
using Ints3 = VECTOR3<int64_t, int64_t, int64_t>;
using Unsigned3 = VECTOR3<uint64_t, uint64_t, uint64_t>;
using Bytes3 = VECTOR3<uint8_t, uint8_t, uint8_t>;
using Bytes = std::vector<uint8_t>;
using Key = std::array<uint64_t, 8>;
template <typename E>
using Enum8 = Network::EnumWrapper<uint8_t, E>;

using Accounts = std::tuple<std::string, std::array<uint8_t, 64>, std::string, std::string, std::string, uint64_t,
                            uint64_t>;
using AccountsOld6 = TupleHead_t<6, Accounts>;

/// The players columns with a given type of the name column (25).
template <typename ERank, typename Name>
using PlayersWithName =
    std::tuple<uint64_t, Doubles3, Doubles3, Ints3, uint64_t, uint64_t, uint8_t, uint32_t, uint64_t, uint32_t,
               uint32_t, uint32_t, Bytes3, Bytes3, std::string, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
               Enum8<ERank>, uint64_t, uint64_t, uint64_t, uint64_t, Name, uint64_t, uint64_t, uint64_t, Bytes,
               std::set<uint64_t>, Key, uint32_t, uint64_t>;
template <typename ERank>
using Players = PlayersWithName<ERank, CaseInsensitiveString>;
/// Older players layouts (26, 27, 29 to 34 columns) have a plain-string name column.
template <std::size_t N, typename ERank>
using PlayersOld = TupleHead_t<N, PlayersWithName<ERank, std::string>>;

using InventoryItems = std::tuple<uint64_t, uint8_t, uint8_t, uint64_t, Bytes, uint16_t, uint16_t>;

template <typename ELootMethod, typename EQuality>
using Parties = std::tuple<Enum8<ELootMethod>, Enum8<EQuality>>;

template <typename EOwnerType, typename EShipState>
using Spaceships = std::tuple<uint64_t, Enum8<EOwnerType>, uint64_t, Ints3, uint64_t, Ints3, Ints3, uint64_t,
                              Unsigned3, double, Ints3, Unsigned3, Doubles3, Doubles3, Enum8<EShipState>,
                              std::string, Doubles3, Bytes, uint64_t>;
/// Older spaceships layouts of 17 and 18 columns.
template <std::size_t N, typename EOwnerType, typename EShipState>
using SpaceshipsOld = TupleHead_t<N, Spaceships<EOwnerType, EShipState>>;
/// The oldest spaceships layout: 16 columns, the second position (5 and 8) in doubles.
template <typename EOwnerType, typename EShipState>
using SpaceshipsOld16 = std::tuple<uint64_t, Enum8<EOwnerType>, uint64_t, Ints3, uint64_t, Doubles3, Ints3,
                                   uint64_t, Doubles3, double, Ints3, Unsigned3, Doubles3, Doubles3,
                                   Enum8<EShipState>, std::string>;

}  // namespace Layouts

/// The columns of SpaceshipsOld16 by meaning, beside the live names in WorldTables.h: the live
/// name where the live layout kept the column, and the two offsets in units that this layout
/// stored in doubles (5 at the location's object, 8 on the course from the origin).
namespace Columns::SpaceshipsOld16 {
enum : std::size_t {
    OwnerId, OwnerKind, ShipType, LocationSector, LocationObject, LocationUnits, OriginSector, OriginObject,
    OriginUnits, CourseStart, SectorPart, Offset, Orientation, Column13, State, Name,
};
}  // namespace Columns::SpaceshipsOld16

namespace Layouts {

using Exploration = std::tuple<uint64_t, Ints3, uint64_t, std::vector<VECTOR2<VECTOR2<int64_t, int64_t>, uint64_t>>>;

using Quests = std::tuple<uint64_t, uint64_t, uint64_t, Bytes, uint64_t, Bytes>;
using QuestsOld4 = TupleHead_t<4, Quests>;

using Professions = std::tuple<uint64_t, uint64_t, uint16_t, uint16_t>;

/// playerrecipes and playerabilities.
using PlayerRecipes = std::tuple<uint64_t, uint64_t>;

using WeaponAbilities = std::tuple<uint64_t, std::string, std::string, std::vector<VECTOR3<uint8_t, uint64_t, uint8_t>>>;
using WeaponAbilitiesOld = std::tuple<uint64_t, std::string, std::string, std::vector<VECTOR2<uint8_t, uint64_t>>>;

using WeaponExperience = std::tuple<uint64_t, std::string, uint8_t, uint32_t, uint16_t, uint16_t>;

using TalentPoints = std::tuple<uint64_t, std::string, std::vector<VECTOR2<uint64_t, uint8_t>>>;

using Marker = std::tuple<uint64_t, Ints3, uint64_t, Doubles3, std::string, uint8_t, Ints3, uint64_t, uint64_t, float>;
/// Older marker layouts of 6 and 9 columns.
template <std::size_t N>
using MarkerOld = TupleHead_t<N, Marker>;

using FavoritePlanets = std::tuple<uint64_t, Ints3, uint64_t, std::string, uint8_t>;

using PlayerCurrency = std::tuple<uint64_t, std::string, uint64_t>;

template <typename EVehicleState>
using Vehicles = std::tuple<uint64_t, uint64_t, Ints3, uint64_t, Ints3, Unsigned3, Doubles3, Doubles3,
                            Enum8<EVehicleState>, Bytes, uint64_t>;
/// Older vehicles layouts of 9 and 10 columns.
template <std::size_t N, typename EVehicleState>
using VehiclesOld = TupleHead_t<N, Vehicles<EVehicleState>>;

using AchievementsEarned = std::tuple<uint64_t, uint64_t, uint64_t>;

using AchievementProgress = std::tuple<uint64_t, uint64_t, uint64_t, uint64_t, Bytes>;

using Instances = std::tuple<uint64_t, uint64_t, Ints3, uint64_t, Ints3, std::string, int64_t, uint8_t>;
using InstancesOld7 = TupleHead_t<7, Instances>;

/// friends and ignore.
using Friends = std::tuple<uint64_t, Key, std::string, std::string>;

}  // namespace Layouts

/// The secondary indexes of a table, in the order in which the table creates them.
template <typename... Indexes>
struct IndexList {
    static constexpr std::size_t kCount = sizeof...(Indexes);
    /// The index names, in list order.
    static std::vector<std::string> GetNames() { return {Indexes::GetName()...}; }
    /// Adds every index of the list to `table`, in list order.
    template <typename Table>
    static void CreateAll(Table& table) {
        (Indexes::CreateOn(table), ...);
    }
};

namespace Layouts {

using AccountsIndexes = IndexList<Index<Accounts, 0>>;
template <typename ERank>
using PlayersIndexes = IndexList<Index<Players<ERank>, 0>, Index<Players<ERank>, 19>, Index<Players<ERank>, 21>,
                                 Index<Players<ERank>, 25>, Index<Players<ERank>, 31>>;
using InventoryItemsIndexes = IndexList<Index<InventoryItems, 0, 1, 2>>;
/// parties has no secondary index.
using PartiesIndexes = IndexList<>;
template <typename EOwnerType, typename EShipState>
using SpaceshipsIndexes = IndexList<Index<Spaceships<EOwnerType, EShipState>, 3, 4>,
                                    Index<Spaceships<EOwnerType, EShipState>, 0, 1>>;
using ExplorationIndexes = IndexList<Index<Exploration, 0>, Index<Exploration, 0, 1, 2>>;
using QuestsIndexes = IndexList<Index<Quests, 1>, Index<Quests, 1, 0, 4>>;
using ProfessionsIndexes = IndexList<Index<Professions, 1>, Index<Professions, 1, 0>>;
using PlayerRecipesIndexes = IndexList<Index<PlayerRecipes, 0>, Index<PlayerRecipes, 0, 1>>;
using WeaponAbilitiesIndexes = IndexList<Index<WeaponAbilities, 0>, Index<WeaponAbilities, 0, 1, 2>>;
using WeaponExperienceIndexes = IndexList<Index<WeaponExperience, 0>, Index<WeaponExperience, 0, 1>>;
using TalentPointsIndexes = IndexList<Index<TalentPoints, 0>, Index<TalentPoints, 0, 1>>;
using MarkerIndexes = IndexList<Index<Marker, 0, 1, 2>, Index<Marker, 0>, Index<Marker, 1, 2, 5, 6>>;
using FavoritePlanetsIndexes = IndexList<Index<FavoritePlanets, 0>>;
using PlayerCurrencyIndexes = IndexList<Index<PlayerCurrency, 0>, Index<PlayerCurrency, 0, 1>>;
template <typename EVehicleState>
using VehiclesIndexes = IndexList<Index<Vehicles<EVehicleState>, 0>>;
using AchievementsEarnedIndexes = IndexList<Index<AchievementsEarned, 0>, Index<AchievementsEarned, 0, 1>>;
using AchievementProgressIndexes = IndexList<Index<AchievementProgress, 0>, Index<AchievementProgress, 0, 1, 2, 3>>;
/// Index 6 (the expiry) is the one queried by range.
using InstancesIndexes = IndexList<Index<Instances, 1, 2, 3, 4, 5, 7>, Index<Instances, 1, 2, 3, 4, 5>,
                                   Index<Instances, 0, 1>, Index<Instances, 0>, Index<Instances, 6>>;
using FriendsIndexes = IndexList<Index<Friends, 0>, Index<Friends, 0, 1>>;

}  // namespace Layouts
}  // namespace Database
