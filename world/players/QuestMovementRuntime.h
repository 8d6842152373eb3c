#pragma once
// What a player's movement asks of the quest definitions and the quest runtime: the generated
// quests of the quest models a step touched and of the areas its new position lies in, the
// objectives that take a touched model, and the progress an area gives. Player movement runs
// the walk itself (its locks, the party share, the inventory updates). Installed by the
// composition root; every call that names a player comes with that player's lock held.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Vector.h"
#include "quests/PlayerQuestState.h"
#include "quests/QuestRuntimeActions.h"

class Player_t;
class Terrain;

class QuestMovementRuntime : public QuestRuntimeActions {
public:
    /// Inventory slots (bag, slot) an objective changed.
    using ChangedSlots = std::set<VECTOR2<uint8_t, uint16_t>>;
    /// Asked by AddQuestProgress for each objective index of the accepted quest: whether that
    /// objective made progress.
    using ObjectiveHook = std::function<bool(uint16_t objective)>;

    /// A generated quest whose quest definition exists.
    struct MovementQuest_t {
        uint64_t questId = 0;
        bool areaProgressExcluded = false; // the definition takes no progress from its areas
    };
    /// One area of a generated quest, in half-block cells.
    struct Area_t {
        VECTOR3<int64_t> min{};
        VECTOR3<uint32_t> size{};
        uint64_t generatedId = 0;
    };
    /// The quest model a step touched, as its objective entry names it.
    struct TouchedModel_t {
        uint16_t objective = 0;
        uint16_t flags = 0;
        std::string name;
        VECTOR3<int64_t> cell{}; // the model's cell (wrapped)
    };
    /// What an objective made of a touched model.
    struct Touch_t {
        bool advanced = false;
        bool share = false;   // the party members near the player take it too
        ChangedSlots changed; // inventory slots the objective changed
    };

    virtual ~QuestMovementRuntime() = default;

    /// The generated quest `generatedId` with its definition; none when either is missing.
    virtual std::optional<MovementQuest_t> FindQuest(uint64_t generatedId) = 0;
    /// The quest source id under which the player holds this server's quests.
    virtual uint64_t GetQuestSourceId(const Player_t& player) = 0;
    /// Runs `hook` for each objective of the player's accepted copy of quest `key` and applies
    /// the progress it reports; the atomic actions that makes are appended to `actions`.
    /// Nothing happens when the player has not accepted the quest.
    virtual void AddQuestProgress(Player_t& player, const QuestID_t& key, const ObjectiveHook& hook,
                                  ActionParts& actions) = 0;
    /// Objective `objective` of the player's accepted quest `key` takes the touched `model`, for
    /// the player itself (`member` false) or as a party member's share; the terrain instance of
    /// `instanceId` that belongs to this quest and objective (if any) takes part. Actions the
    /// objective wants run later go to `deferred`.
    virtual Touch_t ModelInteractedWith(Player_t& player, const QuestID_t& key, uint16_t objective,
                                        const TouchedModel_t& model, bool member, uint64_t instanceId,
                                        DeferredActions& deferred) = 0;
    /// The player stands at `position` on `terrain` after a step: the reach-location objectives
    /// of its accepted quests whose location the position lies within take it (each once);
    /// actions are appended to `actions`.
    virtual void PositionReached(Player_t& player, const Terrain& terrain, const VECTOR3<double>& position,
                                 ActionParts& actions) = 0;
    /// The areas of generated quests registered at `location` for the cell column (x, z).
    virtual std::vector<Area_t> GetAreas(const SpaceLocationKey& location, int64_t x, int64_t z) = 0;
    /// Builds the progress of the objectives of the player's accepted quest `key` that need it
    /// (the player stands in one of the quest's areas); actions are appended to `actions`.
    virtual void UpdateQuestObjectiveProgress(Player_t& player, const QuestID_t& key, ActionParts& actions) = 0;
};
