#pragma once
// A quest side of model use for tests of the plain model uses: no quest takes a model, every
// player sees the plain view.
#include "world/players/QuestModelInteractionHost.h"

struct PlainModelQuests final : QuestModelInteractionHost {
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
