#pragma once
// The quest generator the final step of a big chunk calls for one quest at one hub spot: lays
// out the quest area around the hub from the step's survey, runs one generation attempt on its
// own layer over the step's trial grid and, when the attempt succeeds, hands the quest's parts
// back as the record's entities and merges its layer into the trial grid. A failed attempt
// leaves the step's trial copies as they were handed over.
#include "terrain/planet/QuestGenerationSeam.h"

class QuestEntityLookup_t;

class HubQuestGenerator final : public QuestGenerator {
public:
    /// `lookup`: the species and model items the quests place (null: the registries').
    explicit HubQuestGenerator(const QuestEntityLookup_t* lookup = nullptr) : lookup_(lookup) {}
    bool GenerateQuestForHub(QuestGenerationCall_t& call) override;

private:
    const QuestEntityLookup_t* lookup_;
};

/// Puts the hub quest generator into the final step's slot (start-up, before any planet
/// generates); Uninstall empties the slot again (shutdown, after the planets stopped).
void InstallQuestGeneration();
void UninstallQuestGeneration();
