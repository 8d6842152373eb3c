#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/SharedPointer.h"

// Stand-in (subsystem 19): until the ability and buff definitions are built: the definitions exist
// as far as other loaders refer to them (by name or id), and every lookup answers "not found"
// until their loaders fill the registries.

#include "rules/Buff.h"

class Talent {
public:
    /// Loads "data/talents.xml"; false when the talents could not be loaded.
    static bool Initialize();
    /// Resolves the talents' references to abilities; after the abilities are loaded.
    static void ResolveAbilities();
    /// The talent of that name; empty when there is none.
    static SharedPointer<const Talent> GetTalentByName(std::string_view name);

    uint64_t GetId() const { return id; }

    uint64_t id = 0;
    /// "rank" / "followerLimit": the follower limits a rank grants, by rank, then follower name.
    std::map<uint8_t, std::map<std::string, uint64_t>> rankFollowerLimits;
};

class Ability {
public:
    uint64_t GetId() const { return id; }

    uint64_t id = 0;
    std::string name; // "Name": value keys and the abilities that equipment and professions grant use it
};

class AbilityLoader {
public:
    /// Loads "data/abilities.xml".
    static bool Initialize();
    /// The ability of that name; empty when there is none.
    static SharedPointer<const Ability> GetAbilityByName(std::string_view name);
};

class Achievement {
public:
    /// Loads "data/achievements.xml".
    static bool Initialize();
};
