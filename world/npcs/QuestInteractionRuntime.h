#pragma once
// What an NPC asks of the quest runtime when a player interacts with it for a quest: the
// player's accepted quests, the activity of their objectives, and the objectives' own tests and
// progress for interacting with an NPC, with a species or talking to an NPC. The NPC runs the
// interaction itself (its locks, the timed cast, the hand-out item, the packets, the party
// share). Installed by the composition root; every call comes with the NPC's and the player's
// locks held, and the runtime takes no other lock of theirs.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quests/PlayerQuestState.h"
#include "quests/QuestRuntimeActions.h"

class NPC_t;
class Player_t;

class QuestInteractionRuntime : public QuestRuntimeActions {
public:

    /// An accepted quest whose generated quest and definition both exist.
    struct OpenQuest_t {
        uint8_t state = 0; // the low byte of the accepted quest's state
        uint32_t objectiveCount = 0;
    };
    /// An interaction an objective lets the player start: which objective, and the ability
    /// of its cast (an unknown id casts the default).
    struct Interaction_t {
        QuestID_t key;
        uint16_t objective = 0;
        uint64_t abilityId = 0;
    };
    /// What an interaction did to an objective.
    struct Advance_t {
        bool advanced = false; // the objective's progress changed
        bool share = false;    // the party members near the player advance too
    };

    virtual ~QuestInteractionRuntime() = default;

    /// The quest source id under which the player holds this server's quests.
    virtual uint64_t GetQuestSourceId(const Player_t& player) = 0;
    /// The player's accepted quest `key`; none when it is not accepted or its generated quest or
    /// definition is gone.
    virtual std::optional<OpenQuest_t> FindOpenQuest(const Player_t& player, const QuestID_t& key) = 0;
    /// Whether the objective is active on the player's progress (the objectives before it
    /// evaluated); `fullCheck` for the active states, the reduced check for the open ones.
    virtual bool IsObjectiveActive(const Player_t& player, const QuestID_t& key, uint16_t objective,
                                   bool fullCheck) = 0;
    /// The ability of the cast when the objective lets the player start interacting with the
    /// NPC (the NPC's quest entry text `text`, the player's terrain instance); none otherwise.
    virtual std::optional<uint64_t> CanInteractWithNpc(Player_t& player, const QuestID_t& key, uint16_t objective,
                                                       NPC_t& npc, const std::string& text, uint64_t instanceId) = 0;
    /// Talking to the NPC advances a talk objective: true when its progress changed.
    virtual bool TalkTo(Player_t& player, const QuestID_t& key, uint16_t objective, NPC_t& npc, const std::string& text,
                        uint64_t instanceId, ActionParts& actions, DeferredActions& deferred) = 0;
    /// The first objective of the player's accepted quests (quest `key`, every quest for
    /// {-1, -1}; objective `objective`, every one for 0xFFFF) that lets the player interact with
    /// the NPC's species; none when there is none.
    virtual std::optional<Interaction_t> FindSpeciesInteraction(Player_t& player, const QuestID_t& key,
                                                                uint16_t objective, NPC_t& npc,
                                                                ActionParts& actions) = 0;
    /// The item the objective hands out when the interaction succeeds (an NPC objective, or a
    /// species objective with `species`); 0 none.
    virtual uint64_t GetHandOutItem(const Player_t& player, const QuestID_t& key, uint16_t objective, bool species) = 0;
    /// The interaction completed: the objective takes it (with the entry text `text` of the
    /// NPC, or null for a species objective). A handed-out item is already in the inventory.
    virtual Advance_t Interacted(Player_t& player, const QuestID_t& key, uint16_t objective, NPC_t& npc,
                                 const std::string* text, uint64_t instanceId, ActionParts& actions,
                                 DeferredActions& deferred) = 0;
    /// Lets the objective file its change of the NPC for the player (its texts and look).
    virtual void CollectNpcTexts(Player_t& player, const QuestID_t& key, uint16_t objective, NPC_t& npc) = 0;
};
