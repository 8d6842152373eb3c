#pragma once
// The objective graphs of the quest definitions for the per-viewer model word of the chunk
// packets (terrain/ChunkPackets.cpp), through the players' layer.
#include "world/players/PlayerTerrainHost.h"

/// Stateless; safe for concurrent use.
class QuestObjectiveGraphs final : public QuestObjectiveGraphHost {
public:
    /// The graph of the definition of generated quest `questId`: one objective list per
    /// objective of the definition. A definition keeps neither objective lists nor successors,
    /// so every list and the successor map are empty: an objective entry flagged for its own
    /// index hits when the viewer stands at it, one flagged for its lists never does.
    std::optional<QuestObjectiveGraph_t> GetQuestGraph(uint64_t questId) const override;
};
