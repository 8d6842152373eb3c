#pragma once
// What the players see change of an NPC: whether its shown state changed since the AI tick last
// told its chunk's players, and the appearance each player was given apart. Held by the NPC as
// one record and guarded by the NPC's lock.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "formulas/ModelVariationSlot.h"

/// One appearance change of an NPC for one player; the last of a player's records counts.
struct NpcPlayerChange_t {
    std::string Key;
    ModelVariationValue ModelVariation;
    uint64_t AIID = 0;
    uint64_t SpeciesID = 0;
    friend bool operator==(const NpcPlayerChange_t&, const NpcPlayerChange_t&) = default;
};

/// The player views of one NPC.
struct NpcPlayerViews_t {
    /// Set by a change the chunk's players are told of; the AI tick reports and clears it.
    uint8_t Changed = 0;
    /// Per-player appearance by character id, oldest first. Not saved.
    std::map<uint64_t, std::vector<NpcPlayerChange_t>> PlayerChanges;
};
