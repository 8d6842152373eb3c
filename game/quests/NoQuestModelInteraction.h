#pragma once
// What the quests answer about a player's use of a placed model until the model objectives are
// built. InstallQuests (game/quests/QuestInstall.h) installs it.
#include "world/players/QuestModelInteractionHost.h"

/// Stateless; safe for concurrent use.
class NoQuestModelInteraction final : public QuestModelInteractionHost {
public:
    // Stand-in (subsystem 24): the model objective kinds are not built, so no objective takes a model use as a timed interaction, every player sees a model in its plain view and no interaction is recorded or completed; waits for the model objectives of the quest runtime.
    std::optional<uint64_t> FindModelInteraction(Player_t&, const Terrain&, const TerrainRecords::ModelInfo_t&,
                                                 uint64_t) override {
        return std::nullopt;
    }
    uint8_t QuestModelInteraction(Player_t&, const SpaceLocationKey&, const TerrainRecords::ModelInfo_t&, TIME,
                                  bool) override {
        return 0;
    }
    void CompleteModelInteraction(Player_t&, const SharedPointer<Terrain>&, const TerrainRecords::ModelInfo_t&,
                                  uint64_t, std::set<InventoryPosition_t>&) override {}
};
