#pragma once
// The objective kinds about placed models: collect a quest item from each of `count` models, or
// just interact with them, with models anywhere in the world or in a structure generated for
// the quest. Each model counts once per player: the progress keeps the block position of every
// model used (u16 n, then n entries of three u64). An interaction is regular (a short cast) or
// stand-on (the player steps on the model); it may need or take the quest item of an earlier
// objective, switch the model to its activated state and call a script. Read-only after loading.
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "game/quests/QuestObjective.h"
#include "game/quests/QuestPartReaders.h"

class Ability;

/// The kinds of model interaction.
enum EQuestModelInteraction : uint32_t {
    QuestModelInteractionRegular = 0,
    QuestModelInteractionStandOn = 1,
};

/// One use of a placed model as the objectives see it. The caller fills the model and its
/// change record; `handled` is shared by every objective the use reaches, so that the required
/// item is taken, the model activated and the script called only at the first that takes it.
struct QuestModelUse_t {
    SharedPointer<Player_t> player;
    QuestID_t quest;
    VECTOR3<int64_t> position{};  // the model's block position
    uint64_t modelState = 0;      // the model's flag word; bit 0x4: activated
    uint32_t interactionType = QuestModelInteractionRegular;
    std::set<InventoryPosition_t>* slots = nullptr;                       // slots the use changed
    std::map<InventoryPosition_t, InventoryItem_t>* originals = nullptr;  // their stacks before
    /// Script calls the objectives want run once the caller has let its locks go; without a
    /// list they are dropped.
    std::vector<std::function<void()>>* deferred = nullptr;
    /// The quest items the collect kinds hand out for the use; the caller places them.
    std::vector<InventoryItem_t>* handOut = nullptr;
    /// The terrain instance the model stands in (all ones outside one), which the objective's
    /// script receives with the model's position.
    uint64_t instanceId = ~uint64_t(0);
    bool handled = false;
};

/// The model state bits an activation sets: bit 2 (shown activated) and bit 36.
inline constexpr uint64_t kQuestModelActivated = 0x4;
inline constexpr uint64_t kQuestModelActivatedBits = kQuestModelActivated | (uint64_t(1) << 36);
/// Bytes of one used model's entry in the progress.
inline constexpr uint64_t kQuestModelEntrySize = 24;

/// The data and behaviour both model bases share; `Base` is the objective class they derive from.
template <class Base>
class QuestObjectiveModelKind : public Base {
public:
    /// count × 24 + 2; a combined part keeps the entries it has (n × 24 + 2, 2 with none), but
    /// never more than the bytes there hold, so that a damaged counter asks for nothing more.
    uint64_t GetProgressSize(const Network::CBuffer_t* progress) const override;
    /// Collect kinds: the quest items of this objective in the bags (at most count are counted);
    /// interact kinds: the models used. Needed: count.
    QuestObjectiveProgress_t GetProgress(const Player_t& player, const QuestID_t& quest, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>& earlier,
                                         QuestItemReservations_t& reserved) const override;
    uint16_t GetMissingItemCount(const QuestID_t& quest, uint16_t held, const InventoryItem_t& stack) const override;
    /// n = 0.
    void InitializeProgress(Network::Buffer_t& progress) const override;
    /// Records the use when the interaction is of this objective's type, a model is still wanted
    /// (a combined part always wants one), and (unless another objective took the use first)
    /// the required item is held (and taken, for a consuming objective). An activating
    /// objective takes models not activated yet, activates them and only counts them; any other
    /// records the model's position and takes each model once. A collect kind adds its quest
    /// item to `use.handOut`; the script (once per use) is queued on `use.deferred` with the
    /// player, the model's position, the use's instance id, the new count and the quest's id.
    bool ModelInteractedWith(const QuestObjective::ResizeableBuffer& progress, QuestModelUse_t& use) const override;
    /// Whether the player may start an interaction of `use`'s type with the model; `ability`
    /// receives the interaction's ability whatever the answer.
    bool CanInteractWithModel(const Network::CBuffer_t& progress, const QuestModelUse_t& use,
                              SharedPointer<const Ability>& ability, bool& alreadyUsed) const override;
    uint16_t GetNeededAmount() const override { return count; }
    bool RequiresGeneration() const override { return true; }
    bool TakesItemsOnCompletion() const override { return true; }

    /// Whether the model at `position` is among the models recorded in `progress` (an activating
    /// objective records none).
    bool HasUsed(const Network::CBuffer_t& progress, const VECTOR3<int64_t>& position) const;

    uint64_t itemId = 0; // the quest item collected from each model; 0 for the interact kinds
    uint16_t count = 0;
    bool activate = false;
    uint32_t interactionType = QuestModelInteractionRegular;
    uint16_t itemObjective = 0xFFFF; // the objective whose quest item the interaction needs
    bool consumeItem = false;
    SharedPointer<const Ability> ability; // cast while the player interacts; may be empty
    std::string script;                   // called once per use; may be empty
};

/// Models anywhere in the world (types 7 and 15).
class QuestObjectiveItemModelBase : public QuestObjectiveModelKind<QuestObjective> {
public:
    /// One way a hub model is placed, and when it changes.
    struct ModelSpawn_t {
        std::set<uint16_t> modifyAtQuestCompletion;     // decision branches
        std::set<uint16_t> modifyAtObjectiveCompletion; // objective indexes
        bool all = false;
        std::string type;
    };
    /// One model described for the open world of a biome.
    struct WorldModelDesc_t {
        uint64_t itemId = 0;
        std::array<int64_t, 4> variation{}; // not read from the file
        int32_t liquidSurfaceOffset = INT32_MAX; // INT32_MAX: not on a liquid surface
        int32_t minHeight = INT32_MIN;
        int32_t maxHeight = INT32_MAX;
    };
    /// One model of a quest hub group.
    struct HubModelDesc_t {
        uint64_t itemId = 0;
        std::array<int64_t, 4> variation{};
        std::vector<ModelSpawn_t> spawns;
    };

    uint32_t GetType() const override {
        return itemId != 0 ? QUESTOBJECTIVE_COLLECT_ITEM_MODEL : QUESTOBJECTIVE_INTERACT_MODEL;
    }
    uint8_t GetTargetMarker() const override { return 2; }
    bool HasNamedEntity(const std::string& name) const override;
    QuestHubPick_t PickNamedEntity(const QuestHubSpawnPoints_t& candidates, const std::string& name,
                                   std::mt19937_64& engine) const override;

    std::unordered_map<const BiomeIdentifier*, std::vector<WorldModelDesc_t>> biomeModels;
    QuestEntriesByHub_t<HubModelDesc_t> hubModels;
};
class QuestObjectiveCollectItemModel final : public QuestObjectiveItemModelBase {};
class QuestObjectiveInteractModel final : public QuestObjectiveItemModelBase {};

/// Models of a structure generated for the quest (types 8 and 16).
class QuestObjectiveItemModelTerrainObjectBase : public QuestObjectiveModelKind<QuestObjectiveGenerateTerrainObject> {
public:
    /// One model inside a terrain object: a model item with the spawn types it may take.
    struct ObjectModelDesc_t {
        uint64_t itemId = 0;
        std::vector<std::string> spawnTypes;
    };
    /// Biome -> terrain object id -> its models in reading order.
    using TerrainModelTable_t = std::map<const BiomeIdentifier*, std::map<uint64_t, std::vector<ObjectModelDesc_t>>>;

    uint32_t GetType() const override {
        return itemId != 0 ? QUESTOBJECTIVE_COLLECT_ITEM_MODEL_TERRAIN_OBJECT
                           : QUESTOBJECTIVE_INTERACT_MODEL_TERRAIN_OBJECT;
    }
    uint8_t GetTargetMarker() const override { return 255; }
    void GetSpawnRequestsFor(uint64_t areaId, uint64_t terrainObjectId, std::vector<QuestSpawnRequest_t>& out) const override;
    std::vector<uint64_t> GetSpawnRequestObjects(uint64_t areaId) const override;

    TerrainModelTable_t terrainModels;
    std::vector<QuestTerrainObjectReference_t> terrainObjectReferences; // none are read yet
};
class QuestObjectiveCollectItemModelTerrainObject final : public QuestObjectiveItemModelTerrainObjectBase {};
class QuestObjectiveInteractModelTerrainObject final : public QuestObjectiveItemModelTerrainObjectBase {};

extern template class QuestObjectiveModelKind<QuestObjective>;
extern template class QuestObjectiveModelKind<QuestObjectiveGenerateTerrainObject>;
