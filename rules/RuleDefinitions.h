#pragma once
// The rule definitions a loader or a character refers to: buffs, talents, abilities with their
// damage entries, and achievements.
#include "rules/Ability.h"
#include "rules/Achievement.h"
#include "rules/Buff.h"
#include "rules/Talent.h"
