#pragma once
// The parts of a player's stored state that atomic player actions change. Every record is a
// member of `Player_t` and guarded by the player's lock. The operations on them (inventory
// moves, quest progress, talents, professions) come with their subsystems; what is declared
// here is what the atomic actions read and write. The quest record and the bags live with
// their subsystems (quests/PlayerQuestState.h, items/PlayerInventory.h).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "items/PlayerInventory.h"
#include "quests/PlayerQuestState.h"
#include "records/CharacterKey.h"
#include "records/Markers.h"
#include "rules/AchievementProgress.h"
#include "world/characters/Entity.h"


/// The abilities of a weapon type that a player has put into its slots.
struct WeaponAbilitySet_t {
    std::map<uint8_t, std::pair<uint64_t, uint8_t>> slots; // slot → (ability id, flag)
    bool operator==(const WeaponAbilitySet_t&) const = default;
};

/// A player's experience with one weapon type.
struct WeaponExperience_t {
    uint8_t level = 0;
    uint32_t experience = 0;
    uint16_t value = 0;  // the use order: 0 to n - 1 over the player's n entries, n - 1 used last
    bool flag = false;   // recently used: one of the two weapon types used last
    bool operator==(const WeaponExperience_t&) const = default;
};

/// What a player has learned and chosen of abilities and talents.
struct PlayerAbilityState_t {
    std::unordered_set<uint64_t> learnedAbilities;
    // Weapon type → talent id → rank (0: not learned): the talent ranks, which are the weapon
    // ability choices the character description lists and weapon abilities are learned by.
    std::map<std::string, std::map<uint64_t, uint8_t>> talentPoints;
    /// The talent ranks chosen for `weaponType`; an empty map when none were chosen.
    const std::map<uint64_t, uint8_t>& TalentRanksOf(const std::string& weaponType) const {
        static const std::map<uint64_t, uint8_t> kNoRanks;
        auto ranks = talentPoints.find(weaponType);
        return ranks == talentPoints.end() ? kNoRanks : ranks->second;
    }
    std::map<std::string, uint32_t> weaponLevels; // weapon type → level (the talent budget is level - 9)
    // The (main-hand, off-hand) key of the ability bar now wielded, in
    // `PlayerProgress_t::weaponAbilities`; absent when the main hand holds no weapon.
    std::optional<std::pair<std::string, std::string>> currentWeaponBar;
};

/// A player's professions and recipes.
struct PlayerProfessionState_t {
    struct Skill_t {
        uint16_t skill = 0;
        uint16_t level = 0;
        bool operator==(const Skill_t&) const = default;
    };
    std::map<uint64_t, Skill_t> professions;
    std::unordered_set<uint64_t> learnedRecipes;
};

/// The numbers under which buff causers other than the player himself travel to the home
/// server; the home server keeps the reverse table.
struct BuffCauserTables_t {
    std::map<BuffCauserKey_t, uint64_t> indexOfCauser;
    uint64_t lastIndex = 0;
    std::map<uint64_t, BuffCauserKey_t> causerOfIndex;
};

/// A character's 64-byte key, the key of the friends and ignore tables (word 0 first).
using CharacterKey_t = Database::CharacterKey_t;

/// What the player has achieved and collected beside its level: achievement progress, the
/// experience and ability slots per weapon type, the favourite planets.
struct PlayerProgress_t {
    std::map<uint64_t, AchievementProgress_t> achievements; // by achievement id
    std::map<std::string, WeaponExperience_t> weaponExperience; // by weapon type name
    std::map<std::pair<std::string, std::string>, WeaponAbilitySet_t> weaponAbilities; // by their two key texts
    Database::FavoritePlanets_t favoritePlanets;
};

/// The bookkeeping of atomic player actions on the player (the batches in flight are
/// Character_t::pendingAtomicActions).
struct PlayerAtomicActionState_t {
    uint8_t flag = 0;
    bool failed = false; // a received batch failed: no later batch is applied
    BuffCauserTables_t buffCausers;
};
