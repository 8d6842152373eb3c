#pragma once
// The rule definitions a loader or a character refers to: buffs, talents, abilities with their
// damage entries, and achievements.
#include "rules/Ability.h"
#include "rules/Buff.h"
#include "rules/Talent.h"

class Achievement {
public:
    /// Loads "data/achievements.xml".
    static bool Initialize();
};
