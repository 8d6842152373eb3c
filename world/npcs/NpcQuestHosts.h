#pragma once
// What an NPC reads of the quests while it describes itself to a player: the quest definitions
// and their placement in the world, and the player's own quest progress. Installed by the
// composition root; both are safe for concurrent calls and take their own locks.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"

class NPC_t;
class Player_t;
class Terrain;

/// A quest definition as NPCs read it.
struct NpcQuestDefinition_t {
    bool followUpWithRumor = false;
    /// The square of the rumour range, in the units of a squared cell distance.
    double rumorRangeSquared = 0;
    std::unordered_set<std::string> tags;
    std::set<uint64_t> linkedQuests; // definition ids
    uint32_t objectiveCount = 0;
    std::set<uint64_t> allowedSpecies; // empty: every species
};

/// A generated quest placed in the world: its base cell plus half of each offset.
struct NpcPlacedQuest_t {
    uint64_t generatedId = 0;
    VECTOR2<int64_t> base{0, 0};
    uint32_t offsetX = 0;
    uint32_t offsetZ = 0;
};

/// The quest definitions, generated quests and their placement.
class NpcQuestDefinitionHost {
public:
    virtual ~NpcQuestDefinitionHost() = default;
    /// The generated quests that quest `generatedId` links to the NPC role `roleFlag` (0x1 start,
    /// 0x2 end, 0x4 objective target, 0x2000) at `index`.
    virtual std::vector<uint64_t> GetLinkedQuests(uint64_t generatedId, uint16_t roleFlag, uint16_t index) = 0;
    /// The definition id of a generated quest; none when the generated quest does not exist.
    virtual std::optional<uint64_t> GetDefinitionId(uint64_t generatedId) = 0;
    /// The definition; null when it does not exist. Definitions live until shutdown.
    virtual const NpcQuestDefinition_t* GetDefinition(uint64_t definitionId) = 0;
    /// The generated quests placed around `centre` (half-block cells) on `terrain`.
    virtual std::vector<NpcPlacedQuest_t> GetPlacedQuestsNear(const Terrain& terrain, VECTOR2<int64_t> centre) = 0;
};

/// A quest the player accepted, as NPCs read it.
struct NpcAcceptedQuest_t {
    uint8_t state = 0;
    uint32_t stateWord = 0;
    std::vector<uint8_t> progress;
};

/// The player's quests. The caller holds the player's lock.
class NpcQuestProgressHost {
public:
    virtual ~NpcQuestProgressHost() = default;
    /// The player's accepted entry of `generatedId` under the player's current quest source.
    virtual std::optional<NpcAcceptedQuest_t> FindAcceptedQuest(Player_t& player, uint64_t generatedId) = 0;
    virtual bool HasCompletedQuest(Player_t& player, uint64_t definitionId) = 0;
    virtual bool HasCompletedAnyQuest(Player_t& player, const std::set<uint64_t>& definitionIds) = 0;
    /// Sends the player the status of a quest it has not accepted (queue 2).
    virtual void SendQuestProgress(const SharedPointer<Player_t>& player, uint64_t generatedId) = 0;
    /// Lets objective `objective` of the accepted quest file its change of the NPC for the player
    /// (NPC_t::AddPlayerChange without sending). The caller holds both locks.
    virtual void ApplyObjectiveChange(const SharedPointer<NPC_t>& npc, const SharedPointer<Player_t>& player,
                                      uint64_t generatedId, uint16_t objective, const NpcAcceptedQuest_t& accepted) = 0;
    /// Offers the NPC to the completion changes of the quest, in order, until one applies (under
    /// the key "QuestCompleted", without sending). The caller holds both locks.
    virtual void ApplyCompletionChange(const SharedPointer<NPC_t>& npc, const SharedPointer<Player_t>& player,
                                       uint64_t generatedId) = 0;
};
