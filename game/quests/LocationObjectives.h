#pragma once
// The objective kinds of a generated location: reach it, or use the objective's quest item
// there. The location is the entity record the generator left for the objective on the
// player's terrain (a box); the player is there when closer than `radius` to the box. One done
// byte of progress. Read-only after loading.
#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "game/quests/QuestObjective.h"
#include "game/quests/QuestPartReaders.h"

class Ability;

class QuestObjectiveLocationBase : public QuestObjective {
public:
    /// Locations at quest hubs: the hub names and the location types there.
    struct HubLocation_t {
        std::set<std::string> hubNames;
        std::set<std::string> locationTypes;
    };

    uint32_t GetType() const override { return QUESTOBJECTIVE_REACH_LOCATION; }
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 1; }
    /// (1 when the done byte is set, else 0; 1).
    QuestObjectiveProgress_t GetProgress(const Player_t& player, const QuestID_t& quest, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>& earlier,
                                         QuestItemReservations_t& reserved) const override;
    void InitializeProgress(Network::Buffer_t& progress) const override;
    uint16_t GetNeededAmount() const override { return 1; }
    bool HasNamedEntity(const std::string& name) const override;
    QuestHubPick_t PickNamedEntity(const QuestHubSpawnPoints_t& candidates, const std::string& name,
                                   std::mt19937_64& engine) const override;

    /// Whether `position` on `terrain` lies strictly within `radius` of this objective's location
    /// record in `generated` (the first record of this objective on the terrain). False without one.
    bool IsAtLocation(const Terrain& terrain, const VECTOR3<double>& position, const GeneratedQuest& generated) const;

    double radius = 1.0;
    /// Where generation may put the location: biomes of the open world, hub locations by hub
    /// name, or the place of a part of another quest.
    std::unordered_set<const BiomeIdentifier*> biomes;
    QuestEntriesByHub_t<HubLocation_t> hubLocations;
    std::vector<QuestReuse_t> reuse;
};

/// Reach the location: the first position update within the radius sets the done byte.
class QuestObjectiveReachLocation final : public QuestObjectiveLocationBase {
public:
    bool PositionReached(const ResizeableBuffer& progress, const Terrain& terrain, const VECTOR3<double>& position,
                         const GeneratedQuest* generated) const override;
};

/// Use the quest's interaction item of this objective at the location.
class QuestObjectiveUseItemAtLocation final : public QuestObjectiveLocationBase {
public:
    /// EQuestItemUse: nothing when done already, not here away from the location (or without
    /// a terrain or generated quest), cast first when `castFirst` is asked for and the
    /// objective has an ability, else completed now.
    int32_t ItemUsed(const ResizeableBuffer& progress, Terrain* terrain, Player_t& player, const GeneratedQuest* generated,
                     SharedPointer<const Ability>* castFirst, bool& consumeUsed) const override;

    SharedPointer<const Ability> ability; // may be empty
    bool consume = false;
};
