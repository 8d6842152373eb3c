#pragma once
// A player's quest record: what the quest runtime keeps per player. Held by the player as one
// state record and guarded by the player's lock; the quest operations come with the runtime.
#include <compare>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "quests/GeneratedQuest.h"

/// The key of a quest of a player: the quest id and its source id (the player's local quest
/// source id for this server's generated quests, -1 for the player's own generated quests,
/// another value for a quest of another server). Ordered by quest id, then source id.
struct QuestID_t {
    uint64_t questId = ~uint64_t(0);
    uint64_t sourceId = ~uint64_t(0);
    auto operator<=>(const QuestID_t&) const = default;
};

/// A quest the player has accepted.
struct AcceptedQuest_t {
    QuestID_t key;
    /// Low byte: the state (0 and 4 active, 1 completed, 3 ended or withdrawn, 6 and 7 shared
    /// by a party member, 9 acceptable again); the rest belongs to the quest runtime.
    uint64_t state = 0;
    std::vector<uint8_t> progress;            // objective progress bytes
    std::vector<uint8_t> generatedQuestBytes; // a u32 format version, then the generated quest; may be empty
    SharedPointer<const GeneratedQuest> generatedQuest; // parsed from the bytes; empty without them

    /// The state byte.
    uint8_t GetState() const { return uint8_t(state & 0xFF); }
    /// The decision branch the quest was completed with (meaningful in state 1).
    uint16_t GetDecisionBranch() const { return uint16_t(state >> 8); }
    /// The state value sent and replicated: the state byte with the decision branch above it.
    static uint64_t MakeState(uint8_t stateByte, uint16_t decisionBranch) {
        return uint64_t(stateByte) | (uint64_t(decisionBranch) << 8);
    }

    /// Whether the quest is being worked on (states 0 and 4).
    bool IsStateActive() const { return StateActive(state); }
    /// Whether the quest is still open (states 0, 4, 6, 7 and 9); `active` tells IsStateActive.
    bool IsStateOpen(bool& active) const { return StateOpen(state, active); }

    /// The same tests on a state word of its own (a record not yet built).
    static bool StateActive(uint64_t stateWord) {
        const uint8_t s = uint8_t(stateWord & 0xFF);
        return s == 0 || s == 4;
    }
    static bool StateOpen(uint64_t stateWord, bool& active) {
        active = StateActive(stateWord);
        const uint8_t s = uint8_t(stateWord & 0xFF);
        return active || s == 6 || s == 7 || s == 9;
    }
};

/// Where a quest model stands: its block position, then its terrain's location index and sector.
struct QuestModelKey_t {
    int64_t x = 0, y = 0, z = 0;
    uint64_t locationIndex = 0;
    int64_t sectorX = 0, sectorY = 0, sectorZ = 0;
    friend auto operator<=>(const QuestModelKey_t&, const QuestModelKey_t&) = default;
};
/// What the player's client was shown of a quest model: bit 0 the state shown, bit 1 the state
/// last computed; a change of the computed state shows only once it held until `deadline`.
struct QuestModelState_t {
    uint8_t state = 0;
    int64_t deadlineTicks = 0; // TIME ticks
};

/// The quest record of a player.
struct PlayerQuestState_t {
    /// The source id of this server's generated quests among the player's quests (the link
    /// number the player plays under; all ones when it plays on its home server).
    uint64_t questSourceId = ~uint64_t(0);
    std::set<uint64_t> phases;                         // the phases the player sees
    std::set<uint64_t> completedQuests;                // finished quests; NPCs do not offer these
    std::set<QuestID_t> changedQuests;                 // quests changed since the last save
    std::map<QuestID_t, AcceptedQuest_t> acceptedQuests;
    /// The player's own generated quests (source all ones) by key: those it took over from
    /// another server's hand-over.
    std::map<uint64_t, SharedPointer<const GeneratedQuest>> generatedQuests;
    /// The quest models the player was told of, for the hold-back of their state changes.
    std::map<QuestModelKey_t, QuestModelState_t> questModels;

    /// Adds `key` to the changed quests, then inserts `record` under it unless a record is
    /// there already. Returns the record under the key and whether it was inserted.
    std::pair<AcceptedQuest_t*, bool> InsertAcceptedQuest(const QuestID_t& key, AcceptedQuest_t record);
    /// The source id every host gives for this server's quests of the player.
    uint64_t GetQuestSourceId() const { return questSourceId; }
    /// The accepted quest under `key`, or null.
    AcceptedQuest_t* FindAcceptedQuest(const QuestID_t& key);
    const AcceptedQuest_t* FindAcceptedQuest(const QuestID_t& key) const;
};
