#pragma once
// What the player's ability test and attributes need of definitions that other subsystems load:
// the abilities a playable species grants, the professions whose skill grants an ability and
// the species' attributes.
#include <cstdint>
#include <span>
#include <string_view>

/// One ability of a playable species: granted from `minLevel` on, at once when `alwaysKnown`,
/// otherwise once the player has learned it.
struct SpeciesAbility_t {
    uint64_t abilityId = 0;
    uint8_t minLevel = 0;
    bool alwaysKnown = false;
};

/// A profession that grants an ability to players whose skill in it reaches `requiredSkill`.
struct ProfessionAbilityRequirement_t {
    uint64_t professionId = 0;
    uint32_t requiredSkill = 0;
};

/// Installed by the loaders of those definitions at start-up, before any player exists;
/// read-only afterwards. The answers point into definitions that live as long as the process.
// Least implementation until the species and profession definitions are loaded: nothing is
// installed, so neither a species nor a profession grants an ability, and a species adds no
// attribute.
struct PlayerDefinitionServices {
    /// The ability list of the species; empty when it does not exist or is an NPC species.
    static inline std::span<const SpeciesAbility_t> (*playableSpeciesAbilities)(uint64_t speciesId) = nullptr;
    /// The professions whose ability map names the ability (by its name), with the skill each
    /// requires; empty when none does.
    static inline std::span<const ProfessionAbilityRequirement_t> (*professionsGranting)(std::string_view abilityName) =
        nullptr;
    /// The species' attribute (follower limit) of that name; 0 when the species or the
    /// attribute does not exist.
    static inline uint64_t (*speciesAttribute)(uint64_t speciesId, std::string_view name) = nullptr;
};
