#include "game/quests/Quest.h"

// Stand-in (subsystem 23): until the quest definitions are built: no quest is loaded, generated or
// stored, and no generated quest is registered.
bool Quest::Initialize() { return true; }
void Quest::DoAutomaticQuestGeneration() {}
void Quest::SaveGeneratedQuests() {}
const GeneratedQuest* Quest::GetGeneratedQuest(uint64_t) { return nullptr; }
bool Quest::AreGeneratedQuestsLoaded() { return false; }
