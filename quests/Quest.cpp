#include "quests/Quest.h"

// Least implementation until the quest definitions are built: no quest is loaded, generated or
// stored.
bool Quest::Initialize() { return true; }
void Quest::DoAutomaticQuestGeneration() {}
void Quest::SaveGeneratedQuests() {}
