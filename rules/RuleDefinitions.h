#pragma once

#include "rules/Buff.h"

class Talent {
public:
    /// Loads "data/talents.xml"; false when the talents could not be loaded.
    static bool Initialize();
    /// Resolves the talents' references to abilities; after the abilities are loaded.
    static void ResolveAbilities();
};

class AbilityLoader {
public:
    /// Loads "data/abilities.xml".
    static bool Initialize();
};

class Achievement {
public:
    /// Loads "data/achievements.xml".
    static bool Initialize();
};
