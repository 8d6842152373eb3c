#include "rules/RuleDefinitions.h"

// Stand-in (subsystem 19): until the ability and buff definitions are built: every loader
// succeeds with nothing loaded, so every lookup answers empty.
bool Talent::Initialize() { return true; }
void Talent::ResolveAbilities() {}
SharedPointer<const Talent> Talent::GetTalentByName(std::string_view) { return {}; }
bool AbilityLoader::Initialize() { return true; }
SharedPointer<const Ability> AbilityLoader::GetAbilityByName(std::string_view) { return {}; }
bool Achievement::Initialize() { return true; }
