#pragma once
#include "physics/BlockShapes.h"

// Stand-in (subsystem 24): every player sees every model as placed (state 0), never in a quest
// view; waits for the players' quest progress, which decides who sees a quest model's state 2.
// It lives here because its answer joins physics and the players, which sit side by side.
class NoQuestModelViews final : public Physics::QuestModelViewHost {
public:
    bool SeesQuestView(const Player_t&, const Terrain&, const Terrain::ModelInfo_t&, const Terrain::QuestInfo_t&,
                       TIME, bool) const override {
        return false;
    }
};
