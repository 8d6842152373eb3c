#pragma once
// The quest tables as planet generation asks them (the PlanetQuestTables host of
// terrain/planet): definitions read as the final step of a big chunk needs them, and a chain
// registered in one AddQuestTransaction.
#include "terrain/planet/PlanetQuestTables.h"

class PlanetQuestAccess final : public PlanetQuestTables {
public:
    std::vector<uint64_t> GetQuestsForHub(uint64_t biomeKey) override;
    std::vector<uint64_t> GetOpenWorldQuests(uint64_t biomeKey) override;
    std::optional<PlanetQuestDefinition_t> GetQuest(uint64_t questId) override;
    bool IsUniqueQuestAvailable(uint64_t questId) override;
    /// QuestStart::AssignObjects of each start the quest has in the biome, over the hub's objects.
    bool AcceptsHub(uint64_t questId, uint64_t biomeKey, const PlanetQuestHubObjects_t& hub) override;
    /// QuestStart::ModifyHubState of the quest's start over the hub's objects and their roles.
    bool ModifyHubState(uint64_t questId, uint64_t biomeKey, size_t start, uint64_t phase,
                        const PlanetQuestHubObjects_t& hub, PlanetQuestHubRoles_t& roles) override;
    bool HasGeneratedQuest(uint64_t generatedId) override;
    std::optional<GeneratedQuest> GetGeneratedQuest(uint64_t generatedId) override;
    uint64_t GetNextObjectIdBase() override;
    std::optional<std::vector<uint64_t>> RegisterChain(std::vector<PlanetQuestRegistration_t>& chain) override;
    void GenerateUniqueQuests() override;
    void SaveGeneratedQuests() override;
};
