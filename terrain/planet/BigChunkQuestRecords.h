#pragma once
// The quest records, quest hubs and hub placements that the final generation step leaves in a
// planet big chunk and that ".quests" keeps. What each value means is the final step's; these
// records fix their widths and the order they are stored in.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/Vector.h"
#include "items/InventoryItem.h"
#include "terrain/QuestHubEntryRegister.h"

/// An item entry of a quest record: its value and the item stack it names, without instance
/// data, with the item's definition (empty for an unknown item or an empty stack).
struct BigChunkQuestEntry {
    uint64_t value = 0;
    InventoryItem_t stack;
    friend bool operator==(const BigChunkQuestEntry& a, const BigChunkQuestEntry& b) {
        return a.value == b.value && a.stack.id == b.stack.id && a.stack.count == b.stack.count &&
               a.stack.flags == b.stack.flags && a.stack.data == b.stack.data && a.stack.item == b.stack.item;
    }
};

/// One quest placement of a big chunk.
struct BigChunkQuestRecord {
    VECTOR3<int64_t> position{0, 0, 0}; ///< cells
    uint64_t questId = 0;               ///< the generated quest
    std::array<uint32_t, 3> extent{};   ///< cells
    uint16_t valueA = 0;                ///< the entity's low flag bits
    uint8_t kind = 0;
    uint64_t hubId = 0;
    uint64_t valueB = ~uint64_t(0); ///< the owner tag
    uint64_t valueC = 0;            ///< the group key
    uint8_t valueD = 0;             ///< flags
    std::array<uint64_t, 6> valueE{};
    uint8_t valueF = 0;
    double valueG = 0; ///< the placement's weight
    /// Item entries by group key.
    std::map<uint16_t, std::vector<BigChunkQuestEntry>> entries;
    friend bool operator==(const BigChunkQuestRecord&, const BigChunkQuestRecord&) = default;
};

/// An entity of a quest hub: its flags and name.
using BigChunkQuestHubEntry = QuestHubEntryRegister::Value_t;

/// One quest hub of a big chunk: the register of its entities by (generated quest id, entity
/// number) and its main entity. ".quests" keeps the entities, not the main one, so two hubs
/// compare by what the file keeps.
struct BigChunkQuestHub : QuestHubEntryRegister {
    uint64_t id = 0;
    std::array<uint64_t, 3> values{};
    friend bool operator==(const BigChunkQuestHub& a, const BigChunkQuestHub& b) {
        return a.id == b.id && a.values == b.values && a.entries == b.entries;
    }
};

/// One named range of a hub placement's objects.
struct BigChunkHubPlacementEntry {
    uint8_t kind = 0;
    uint64_t firstObject = 0;
    uint64_t objectCount = 0;
    std::string name;
    friend bool operator==(const BigChunkHubPlacementEntry&, const BigChunkHubPlacementEntry&) = default;
};

/// One placement of quest hubs: keyed lists of object ranges, and boxes (position and size in
/// cells).
struct BigChunkHubPlacement {
    std::vector<std::pair<uint64_t, std::vector<BigChunkHubPlacementEntry>>> keyedLists;
    std::vector<std::array<int64_t, 6>> boxes;
    friend bool operator==(const BigChunkHubPlacement&, const BigChunkHubPlacement&) = default;
};
