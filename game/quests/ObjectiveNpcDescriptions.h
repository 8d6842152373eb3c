#pragma once
// The NPCs an objective asks quest generation to place: per biome of the open world, per quest
// hub, or taken over from a part of another quest. Built by the quest parser on the start-up
// thread, read-only afterwards.
#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "game/quests/QuestObjective.h"
#include "game/quests/QuestPartReaders.h"

/// One drop of an NPC: `count` items with `chance`.
struct QuestNpcDrop_t {
    uint16_t count = 0;
    double chance = 0.0;
    friend bool operator==(const QuestNpcDrop_t&, const QuestNpcDrop_t&) = default;
};

/// Bits of the NPC flag word the descriptions carry (the attitude code is bits 0-1).
enum EQuestNpcFlag : uint64_t {
    QuestNpcElite = 0x4,
    QuestNpcBoss = 0x8,
    QuestNpcSingleStrong = 0x1000, // elite or boss of an objective that needs one NPC
    QuestNpcNotAttackable = 0x40000,
    QuestNpcAttackAllowed = 0x1000000,
    QuestNpcNotAttackableByPlayer = 0x8000000,
};

/// One NPC described for the open world of a biome.
struct QuestObjective::WorldNpcDesc_t {
    uint64_t speciesId = 0;
    uint64_t npcFlags = 0;
    uint64_t factionId = 0;
    uint64_t aiId = 0; // the species' default AI unless "AI" is given
    int8_t levelOffset = 0;
    /// Variation value (high, low word) and mask (high, low word).
    std::array<uint64_t, 4> variation{};
    int32_t liquidSurfaceOffset = INT32_MAX; // INT32_MAX: not on a liquid surface
    int32_t minHeight = INT32_MIN;
    int32_t maxHeight = INT32_MAX;
    std::vector<QuestNpcDrop_t> drops; // the drop kind only
    double expectedDrops = 1.0;
};

/// One NPC of a quest hub group. The talk kind may leave the species open (id 0): its NPC then
/// keeps the variation names unresolved for whichever species generation picks.
struct QuestObjective::HubNpcDesc_t {
    uint64_t speciesId = 0;
    uint64_t npcFlags = 0;
    uint64_t factionId = 0;
    uint64_t aiId = 0;
    int8_t levelOffset = 0;
    std::array<uint64_t, 4> variation{};
    bool useHubAI = false;
    std::vector<std::pair<std::string, bool>> spawnTypes; // (type, all)
    std::vector<QuestNpcDrop_t> drops;                    // the drop kind only
    double expectedDrops = 0.0;
    bool withoutSpecies = true;
    std::map<std::string, uint64_t> variationNames; // slot name -> value, kept only without a species
};

/// Where an NPC-placing objective's NPCs come from.
struct QuestObjectiveNpcPlacement_t {
    std::unordered_map<const BiomeIdentifier*, std::vector<QuestObjective::WorldNpcDesc_t>> biomeNpcs;
    QuestEntriesByHub_t<QuestObjective::HubNpcDesc_t> hubNpcs;
    std::vector<QuestReuse_t> reuse;
};
