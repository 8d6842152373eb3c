#include "rules/RuleDefinitions.h"

// Stand-in (subsystem 19): until the achievements are built: nothing is loaded.
bool Achievement::Initialize() { return true; }
