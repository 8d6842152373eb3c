#pragma once
// The objective graphs of the quest definitions for the per-viewer model word of the chunk
// packets (terrain/ChunkPackets.cpp), through the players' layer.
#include "world/players/PlayerTerrainHost.h"

/// Stateless; safe for concurrent use.
class QuestObjectiveGraphs final : public QuestObjectiveGraphHost {
public:
    /// The graph of the definition of generated quest `questId`: per objective, the decision
    /// branches it belongs to; per branch with a "Next", the branches it names. None without
    /// the generated quest or its definition.
    std::optional<QuestObjectiveGraph_t> GetQuestGraph(uint64_t questId) const override;
};
