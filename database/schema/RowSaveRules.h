#pragma once
// How a save writes a value that is stored under a key (a character's currency by name, a
// counter by its indexes): the rule of each table in one place.
//
// The rule of each table a save writes by key (nothing is ever erased by these saves):
// - playercurrency, talentpoints, weaponexperience, weaponabilities, achievementprogress
//   (the character save): EKeyedSave::ChangeFirst, the first row found for the key.
// - exploration (the terrain's save of a character's explored cells): EKeyedSave::ChangeEvery,
//   every row found for (character, planet).
// - achievementsearned: inserted when the key has no row, an existing row never changed.
// - favoriteplanets: not by key but by the row id the entry remembers (SaveFavoritePlanets).
// The first two differ only for a key that has two rows, which no save of this server makes.
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

#include "database/engine/DatabaseTransaction.h"

namespace Database {

/// The key columns and the value columns of a keyed save.
template <std::size_t... N>
struct KeyColumns {};
template <std::size_t... N>
struct ValueColumns {};

enum class EKeyedSave {
    ChangeFirst,  // the first row found gets the values
    ChangeEvery,  // every row found gets the values
};

/// Writes `values` (a whole row) by its key columns K... within `transaction`: when the table
/// has no row with those key values it is inserted, otherwise the value columns V... of the
/// first row found (ChangeFirst) or of every row found (ChangeEvery) are set from it. Returns
/// the new row id after an insert, 0 otherwise (also when the insert was refused).
template <EKeyedSave Rule, std::size_t... K, std::size_t... V, typename Table>
uint64_t SaveByKey(Table& table, DatabaseWriteTransaction& transaction, KeyColumns<K...>, ValueColumns<V...>,
                   typename Table::Columns_t values) {
    auto rows = table.template FindRows<K...>(transaction, std::get<K>(values)...);
    if (rows.empty())
        return table.Insert(transaction, std::move(values));
    if constexpr (Rule == EKeyedSave::ChangeFirst) {
        rows.front()->template SetColumns<V...>(std::move(std::get<V>(values))...);
    } else {
        for (auto* row : rows)
            row->template SetColumns<V...>(std::get<V>(values)...);
    }
    return 0;
}

}  // namespace Database
