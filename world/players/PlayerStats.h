#pragma once
// The rules that turn stat percentages into value keys ("data/stats.xml"): per stat name and
// weapon type, groups of entries, each with a factor, an optional script and buffs that may
// proc. Loaded once at start-up before the workers start, read without locks afterwards.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "core/SharedPointer.h"
#include "rules/Buff.h"

/// How one value key answers a stat's percentage.
struct StatEntry {
    float factor = 1.0f;
    std::string script; // a handler reference ("plugin::function" or a bare name); empty for none
    /// Buffs applied with a probability when their requirements hold (the trigger's definition
    /// is the buff to apply; its mask is not read).
    std::vector<Buff::Trigger_t> procs;
};

/// One group of "data/stats.xml": its entries by value key.
struct StatGroup {
    std::map<std::string, StatEntry, std::less<>> entries;

    /// The entry of `key`, or null.
    const StatEntry* Find(std::string_view key) const {
        auto found = entries.find(key);
        return found == entries.end() ? nullptr : &found->second;
    }
};

/// The process-wide table: stat name → weapon-type name ("" for every weapon type) → groups in
/// file order. Written by Load only (start-up or tests), read-only afterwards.
class StatTable {
public:
    /// Groups of one lookup; four fit without an allocation.
    using Groups = boost::container::small_vector<const StatGroup*, 4>;

    /// The groups of `stat` under exactly `weaponType` (only when it is not empty), then those
    /// under the empty weapon type. Empty for an unknown stat.
    static Groups Find(std::string_view stat, std::string_view weaponType);

    /// Replaces the table by "stats.xml" of `dataFolder` (patched by "data/modify.xml"). A
    /// missing file leaves the table empty without a message; a file that cannot be parsed
    /// leaves it empty with an ERROR in the start-up log. Buffs are looked up, so they load first.
    static void Load(const std::string& dataFolder);
    /// Empties the table (tests).
    static void Clear();
    /// Number of groups (diagnostics and tests).
    static size_t GroupCount();
};
