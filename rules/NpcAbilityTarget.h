#pragma once
// The target record of NPC ability rules and of area damage entries: which characters a rule or
// an area may aim at and in which order it prefers them. The record, its parser, the candidate
// test over what a character tells of itself and the ordering live here, below both users; the
// characters hand in their facts through `NpcAbility_t::CandidateFacts_t`.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Random.h"

namespace pugi {
class xml_node;
}

struct NpcAbility_t {
    /// How candidates are ordered (the words of the selection attribute).
    enum class ESelectBy : int32_t {
        MinHealth = 0,
        MaxHealth = 1,
        ClosestDistance = 2,
        FarthestDistance = 3,
        Random = 4,
        Threat = 5,
    };
    enum class EFollowers : int32_t { Any = 0, ExcludeFollowers = 1, OnlyFollowers = 2 };

    /// The target record. A plain value, read-only once parsed.
    struct Target_t {
        ESelectBy selectBy = ESelectBy::Threat;
        std::set<std::string> allowedRoles;   // "filterAllowedRole"
        std::set<std::string> preferredRoles; // "preferRole"
        std::set<std::string> excludedRoles;  // "excludeRole"
        bool allowRanged = true;              // cleared by "excludeRanged"
        bool preferRanged = false;            // "preferRanged"
        bool allowMelee = true;               // cleared by "excludeMelee"
        bool preferMelee = false;             // "preferMelee"
        bool sortByMarked = false;            // "sortByDoNotAttack" / "sortByDoNotHeal"
        bool filterMarked = false;            // "filterDoNotAttack" / "filterDoNotHeal"
        bool filterMaster = false;            // "filterMaster"
        EFollowers followers = EFollowers::Any;
        std::set<uint64_t> conflictingBuffs;          // "filterConflictingBuff"
        std::map<uint64_t, uint32_t> requiredBuffs;   // "requireBuff": buff id -> stacks
    };

    /// What a candidate tells of itself for the candidate test and the preference score; the
    /// character layer fills it.
    struct CandidateFacts_t {
        enum class EKind { Other, Player, Npc, Vehicle };
        EKind kind = EKind::Other;
        bool hasRole = false;  // a player with a weapon type, an NPC with an AI definition
        std::string role;
        bool ranged = false;
        bool follower = false; // NPCs only
        bool isCastersMaster = false; // the caster is an NPC and the candidate is its master
        /// The candidate's buffs at the time of the test: (buff id, stacks), one pair per
        /// instance (several causers may each hold one).
        std::vector<std::pair<uint64_t, uint32_t>> buffStacks;
    };

    /// Fills `target` from `element`: the attribute named `selectAttribute` picks the ordering
    /// (an unknown word leaves it), the filter children set the filters. Unknown buff names are
    /// skipped without a message.
    static void ParseTarget(Target_t& target, pugi::xml_node element, const char* selectAttribute);

    /// Whether a candidate passes the record's filters; `marked` tells that the caller marks it
    /// as not to be attacked or healed.
    static bool IsValidTarget(const Target_t& target, const CandidateFacts_t& candidate, bool marked);

    /// 0, 1 or 2: a preferred role scores 1, a preferred fighting style 1.
    static int64_t GetTargetPreference(const Target_t& target, const CandidateFacts_t& candidate);

    /// Orders `items` in place: unmarked first when the record sorts by the mark, then the
    /// higher preference, then the record's key (`key(item)` answers a double: squared
    /// distance, health fraction or threat by the ordering). Random shuffles with a generator
    /// seeded from the clock and then sorts stably by the first two steps only.
    template <class Item, class Marked, class Preference, class Key>
    static void SortCandidates(const Target_t& target, std::vector<Item>& items, Marked marked, Preference preference,
                               Key key);
};

template <class Item, class Marked, class Preference, class Key>
void NpcAbility_t::SortCandidates(const Target_t& target, std::vector<Item>& items, Marked marked,
                                  Preference preference, Key key) {
    auto firstSteps = [&](const Item& a, const Item& b) -> int {
        if (target.sortByMarked) {
            bool ma = marked(a), mb = marked(b);
            if (ma != mb)
                return ma ? 1 : -1;
        }
        int64_t pa = preference(a), pb = preference(b);
        if (pa != pb)
            return pa > pb ? -1 : 1;
        return 0;
    };
    if (target.selectBy == ESelectBy::Random) {
        XOrShift_RNG_64 rng;
        std::vector<Item> drawn;
        drawn.reserve(items.size());
        while (!items.empty()) {
            size_t index = size_t(rng.Next() % items.size());
            std::swap(items[index], items.back());
            drawn.push_back(std::move(items.back()));
            items.pop_back();
        }
        items = std::move(drawn);
        std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) { return firstSteps(a, b) < 0; });
        return;
    }
    const bool ascending = target.selectBy == ESelectBy::MinHealth || target.selectBy == ESelectBy::ClosestDistance;
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        int first = firstSteps(a, b);
        if (first != 0)
            return first < 0;
        auto ka = key(a), kb = key(b);
        return ascending ? ka < kb : ka > kb;
    });
}
