#pragma once
// The objective kinds about items a player holds, crafts or uses: collect or hold items of one
// kind, collect the quest items the quest's start handed out or that dropped for the objective,
// craft items, reach a profession skill, use an item. The collect kinds keep no progress bytes:
// they count the player's bags on every evaluation, with one reservation map per evaluation so
// that no stack counts for two objectives of a quest. Read-only after loading.
#include <cstdint>
#include <set>

#include "core/SharedPointer.h"
#include "game/quests/ObjectiveNpcDescriptions.h"
#include "game/quests/QuestObjective.h"

class Ability;

/// Collect `count` items of `itemId`; they are taken when the quest is completed.
class QuestObjectiveCollectItem : public QuestObjective {
public:
    uint32_t GetType() const override { return QUESTOBJECTIVE_COLLECT_ITEM; }
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 0; }
    QuestObjectiveProgress_t GetProgress(const Player_t& player, const QuestID_t& quest, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>& earlier,
                                         QuestItemReservations_t& reserved) const override;
    void InitializeProgress(Network::Buffer_t&) const override {}
    uint16_t GetNeededAmount() const override { return count; }
    bool RequiresGeneration() const override { return false; }

    uint64_t itemId = 0;
    uint16_t count = 0;
};

/// Hold `count` items of `itemId`; nothing is taken at completion.
class QuestObjectiveHaveItem final : public QuestObjectiveCollectItem {
public:
    bool TakesItemsOnCompletion() const override { return false; }
};

/// Craft `count` items of `itemId`: a u16 counter of the items crafted so far.
class QuestObjectiveCraftItem final : public QuestObjective {
public:
    uint32_t GetType() const override { return QUESTOBJECTIVE_CRAFT_ITEM; }
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 2; }
    QuestObjectiveProgress_t GetProgress(const Player_t& player, const QuestID_t& quest, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>& earlier,
                                         QuestItemReservations_t& reserved) const override;
    void InitializeProgress(Network::Buffer_t& progress) const override;
    /// Raises the counter by `amount` up to the count; false for another item, a done counter
    /// or nothing crafted.
    bool ItemCrafted(const ResizeableBuffer& progress, uint64_t crafted, uint16_t amount) const override;
    bool TakesItemsOnCompletion() const override { return false; }
    uint16_t GetNeededAmount() const override { return count; }
    bool RequiresGeneration() const override { return false; }

    uint64_t itemId = 0;
    uint16_t count = 0;
};

/// Reach `skill` in profession `professionId`; read from the player's professions.
class QuestObjectiveProfessionSkill final : public QuestObjective {
public:
    uint32_t GetType() const override { return QUESTOBJECTIVE_PROFESSION_SKILL; }
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 0; }
    QuestObjectiveProgress_t GetProgress(const Player_t& player, const QuestID_t& quest, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>& earlier,
                                         QuestItemReservations_t& reserved) const override;
    void InitializeProgress(Network::Buffer_t&) const override {}
    bool RequiresGeneration() const override { return false; }

    uint64_t professionId = 0;
    uint16_t skill = 0;
};

/// Collect `count` of the quest items the quest's starts hand out (`itemIds`).
class QuestObjectiveCollectItemFromStart final : public QuestObjective {
public:
    uint32_t GetType() const override { return QUESTOBJECTIVE_COLLECT_ITEM_FROM_START; }
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 0; }
    QuestObjectiveProgress_t GetProgress(const Player_t& player, const QuestID_t& quest, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>& earlier,
                                         QuestItemReservations_t& reserved) const override;
    uint16_t GetMissingItemCount(const QuestID_t& quest, uint16_t held, const InventoryItem_t& stack) const override;
    void InitializeProgress(Network::Buffer_t&) const override {}
    uint16_t GetNeededAmount() const override { return count; }
    bool RequiresGeneration() const override { return false; }

    std::set<uint64_t> itemIds;
    uint16_t count = 0;
};

/// Collect `count` items of `itemId` that dropped for this objective (tagged with it).
class QuestObjectiveCollectItemDrop final : public QuestObjective {
public:
    uint32_t GetType() const override { return QUESTOBJECTIVE_COLLECT_ITEM_DROP; }
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 0; }
    QuestObjectiveProgress_t GetProgress(const Player_t& player, const QuestID_t& quest, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>& earlier,
                                         QuestItemReservations_t& reserved) const override;
    uint16_t GetMissingItemCount(const QuestID_t& quest, uint16_t held, const InventoryItem_t& stack) const override;
    void InitializeProgress(Network::Buffer_t&) const override {}
    uint16_t GetNeededAmount() const override { return count; }
    uint8_t GetTargetMarker() const override { return 1; }
    bool HasNamedEntity(const std::string& name) const override;
    QuestHubPick_t PickNamedEntity(const QuestHubSpawnPoints_t& candidates, const std::string& name,
                                   std::mt19937_64& engine) const override;

    uint64_t itemId = 0;
    uint16_t count = 0;
    QuestObjectiveNpcPlacement_t placement; // the NPCs that drop the item
};

/// As the drop kind, for NPCs of a structure generated for the quest.
class QuestObjectiveCollectItemDropTerrainObject final : public QuestObjectiveGenerateTerrainObject {
public:
    uint32_t GetType() const override { return QUESTOBJECTIVE_COLLECT_ITEM_DROP_TERRAIN_OBJECT; }
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 0; }
    QuestObjectiveProgress_t GetProgress(const Player_t& player, const QuestID_t& quest, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>& earlier,
                                         QuestItemReservations_t& reserved) const override;
    uint16_t GetMissingItemCount(const QuestID_t& quest, uint16_t held, const InventoryItem_t& stack) const override;
    void InitializeProgress(Network::Buffer_t&) const override {}
    uint16_t GetNeededAmount() const override { return count; }
    uint8_t GetTargetMarker() const override { return 255; }
    void GetSpawnRequestsFor(uint64_t areaId, uint64_t terrainObjectId, std::vector<QuestSpawnRequest_t>& out) const override;
    std::vector<uint64_t> GetSpawnRequestObjects(uint64_t areaId) const override;

    uint64_t itemId = 0;
    uint16_t count = 0;
    TerrainObjectNpcTable_t terrainObjectNpcs; // filled by the terrain-object callback of the kind
    std::vector<QuestTerrainObjectReference_t> terrainObjectReferences;
};

/// Use the quest's interaction item of this objective: one done byte.
class QuestObjectiveUseItem final : public QuestObjective {
public:
    uint32_t GetType() const override { return QUESTOBJECTIVE_USE_ITEM; }
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 1; }
    QuestObjectiveProgress_t GetProgress(const Player_t& player, const QuestID_t& quest, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>& earlier,
                                         QuestItemReservations_t& reserved) const override;
    void InitializeProgress(Network::Buffer_t& progress) const override;
    int32_t ItemUsed(const ResizeableBuffer& progress, Terrain* terrain, Player_t& player, const GeneratedQuest* quest,
                     SharedPointer<const Ability>* ability, bool& consume) const override;
    bool RequiresGeneration() const override { return false; }

    SharedPointer<const Ability> ability; // cast before the use counts; may be empty
    bool consume = false;
};
