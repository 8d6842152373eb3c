#include "rules/RuleDefinitions.h"

// Least implementation until the ability and buff definitions are built: every loader
// succeeds with nothing loaded.
bool Talent::Initialize() { return true; }
void Talent::ResolveAbilities() {}
bool AbilityLoader::Initialize() { return true; }
bool Achievement::Initialize() { return true; }
