#pragma once
#include <cstdint>

class GeneratedQuest;

class Quest {
public:
    /// Loads "data/quests.xml" and the world's "quests.dat"; false when they could not be loaded.
    static bool Initialize();
    /// Generates the quests that are due; start-up queues it once as a background job.
    static void DoAutomaticQuestGeneration();
    /// The registered generated quest with `generatedId`, or null; looked up under the
    /// registry's shared lock.
    static const GeneratedQuest* GetGeneratedQuest(uint64_t generatedId);
    /// True once Initialize has loaded the registry of generated quests: only then can a stored
    /// generated quest be told to have vanished.
    static bool AreGeneratedQuestsLoaded();
    /// Appends the generated quests not yet stored to "quests.dat".
    static void SaveGeneratedQuests();
};
