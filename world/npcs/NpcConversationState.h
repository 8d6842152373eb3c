#pragma once
// An NPC's conversation record: the players talking to it and the quest rumours it tells.
// Held by the NPC as one record and guarded by the NPC's lock; a partner's own side (the NPC it
// names) is the player's, changed through the player's operations.
#include <cstdint>
#include <map>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"

class Player_t;

/// The quest rumours the NPCs of one AI id tell, refreshed at most every 120 seconds.
struct NpcRumorCache_t {
    std::vector<uint64_t> QuestIDs;
    TIME Refreshed;
};

/// The conversation record of one NPC.
struct NpcConversationState_t {
    /// The players talking to the NPC, by character id.
    std::map<uint64_t, SharedPointer<Player_t>> ConversationPartners;
    /// By AI id. Not saved.
    std::map<uint64_t, NpcRumorCache_t> RumorCache;
};
