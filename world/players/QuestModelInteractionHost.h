#pragma once
// What the quests say about a player's use of a placed model; installed by the quests'
// installer (game/quests/QuestInstall.h).
#include <cstdint>
#include <optional>
#include <set>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"
#include "items/InventoryPosition.h"
#include "terrain/TerrainRecords.h"

class Player_t;
class Terrain;

/// The quests' side of a model use. Safe for concurrent calls; every call comes with the
/// player's lock held.
class QuestModelInteractionHost {
public:
    virtual ~QuestModelInteractionHost() = default;
    /// The first open objective of the player's accepted quests that the model's quest references
    /// name and that takes an interaction with the model now: the id of the ability the
    /// interaction casts (0: none, a plain cast bar). Nothing when no objective takes it.
    virtual std::optional<uint64_t> FindModelInteraction(Player_t& player, const Terrain& terrain,
                                                         const TerrainRecords::ModelInfo_t& model,
                                                         uint64_t instanceId) = 0;
    /// The player's view of the model: 1 its quest view, 0 the plain one; `record` notes the
    /// player's interaction with the model.
    virtual uint8_t QuestModelInteraction(Player_t& player, const SpaceLocationKey& location,
                                          const TerrainRecords::ModelInfo_t& model, TIME now, bool record) = 0;
    /// The end of a timed interaction: the objectives the model names take it; inventory slots
    /// they changed go to `changed`.
    virtual void CompleteModelInteraction(Player_t& player, const SharedPointer<Terrain>& terrain,
                                          const TerrainRecords::ModelInfo_t& model, uint64_t instanceId,
                                          std::set<InventoryPosition_t>& changed) = 0;
};

