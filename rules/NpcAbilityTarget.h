#pragma once
// NPC ability rules (which ability an NPC may use, and when) and their target record, which the
// area damage entries share: which characters a rule or an area may aim at and in which order it
// prefers them. The records, their parsers, the candidate test over what a character tells of
// itself and the ordering live here, below both users; the characters hand in their facts
// through `NpcAbility_t::CandidateFacts_t`. Rules are built while the data files load on the
// start-up thread and are read-only afterwards (any thread, no lock).
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Random.h"
#include "core/SharedPointer.h"

namespace pugi {
class xml_node;
}
class Ability;

/// One ability-use rule of an AI definition or a species: a plain value copied into its owner's
/// list.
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

    NpcAbility_t();
    ~NpcAbility_t();
    NpcAbility_t(const NpcAbility_t&);
    NpcAbility_t(NpcAbility_t&&) noexcept;
    NpcAbility_t& operator=(const NpcAbility_t&);
    NpcAbility_t& operator=(NpcAbility_t&&) noexcept;

    SharedPointer<const Ability> ability; // "Name"; a rule without one is not kept by its owner
    double minHealth = 0.0;               // the rule applies while minHealth < own health fraction
    double maxHealth = 1.0;               // ... <= maxHealth
    uint32_t minTargets = 0;
    uint32_t initialCooldown = 0;         // milliseconds, set when the NPC enters combat
    uint32_t priority = 0;
    bool checkFollowerLimits = false;
    bool moveToTargetAlways = false;
    bool interruptOnly = false;
    double targetMinHealth = 0.0;
    double targetMaxHealth = 1.0;
    uint64_t cooldownID = 0;              // the ability's id unless "ShareCooldown" names another
    int64_t sequenceID = -1;              // -1: a rule given directly, not in a sequence
    uint64_t sequenceIndex = 0;
    uint64_t sequenceLength = 0;
    std::string lua;                      // script handler asked before use; empty: none
    std::set<uint32_t> phases;            // empty or holding 0: every phase
    Target_t target;

    /// One rule from an "ability" element. `context` ("AI ID=7", "Species ID=3") starts the
    /// WARNING lines of the initialization log for an unknown "Name" or "ShareCooldown"; the
    /// rule then has no `ability` (for "Name") or keeps its own ability's id as cooldown key.
    static NpcAbility_t Parse(pugi::xml_node element, std::string_view context);
    /// The rules of a "sequence" element that name a known ability, numbered in order under the
    /// next id of the process-wide sequence counter (taken only when at least one rule is kept).
    static std::vector<NpcAbility_t> ParseSequence(pugi::xml_node element, std::string_view context);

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
        // Each draw swaps a random undrawn item to the end of the undrawn part, in place: the items
        // stand in reverse drawing order until the reverse. The last item needs no draw.
        XOrShift_RNG_64 rng;
        for (size_t undrawn = items.size(); undrawn > 1; --undrawn)
            std::swap(items[size_t(UniformIntInRange(rng, 0, undrawn - 1))], items[undrawn - 1]);
        std::reverse(items.begin(), items.end());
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

/// When `element` is an "immunity" element, ORs into `flags` the bits of its true flags: "Stun"
/// 1, "Silence" 2, "Fear" 4, "Movement" 8, "All" every bit. Bits are only ever added.
void ParseImmunity(pugi::xml_node element, uint32_t& flags);
