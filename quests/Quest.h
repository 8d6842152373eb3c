#pragma once

class Quest {
public:
    /// Loads "data/quests.xml" and the world's "quests.dat"; false when they could not be loaded.
    static bool Initialize();
    /// Generates the quests that are due; start-up queues it once as a background job.
    static void DoAutomaticQuestGeneration();
    /// Appends the generated quests not yet stored to "quests.dat".
    static void SaveGeneratedQuests();
};
