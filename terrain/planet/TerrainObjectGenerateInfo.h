#pragma once
// One placed terrain object of a big chunk (the records of ".objects" and of the generation
// steps' object lists) with its flag word, and the spawn definitions a placement may carry: the
// points of a placed object where something can be spawned or found, filed by two names and a
// kind. A placement is a value; the spawn map it refers to is shared and never changed once made.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/Vector.h"

/// One point of a placed object where something can be spawned or found.
struct TerrainObjectSpawnDefinition_t {
    VECTOR3<int64_t> position{0, 0, 0}; ///< cell, absolute
    VECTOR3<int64_t> size{0, 0, 0};     ///< extent of the thing at the point, cells
    uint64_t itemId = 0;                ///< the model or plant of the point; 0 when none
    std::array<double, 3> values{};
    uint8_t rotation = 0; ///< quarter turns 0-3
    uint8_t flag = 0;
    double factor = 1.0;
    std::string spawnName; ///< the name the point is looked up under
    std::string nameA, nameB;
    std::set<uint64_t> tags;
    uint16_t value = 0;
    // What an NPC spawn of a structure adds (the NPC's id is itemId, its facing the rotation,
    // its health factor the factor, its type the spawn name, group and modifier names A and B).
    uint64_t aiId = 0, npcFlags = 0, factionId = 0;
    int8_t levelOffset = 0;
    std::set<std::string> locationHints;
    bool belongsToEncounter = false, belongsToDungeon = false;
    /// The quest entities (by index) a quest NPC placed at the point brings along, and its
    /// companions.
    std::vector<uint16_t> questEntities, questCompanions;
    friend bool operator==(const TerrainObjectSpawnDefinition_t&, const TerrainObjectSpawnDefinition_t&) = default;
};

/// Spawn definitions by (first name, second name, kind 0 or 1), the names compared byte-wise.
using TerrainObjectSpawnMap_t =
    std::map<std::tuple<std::string, std::string, uint8_t>, std::vector<TerrainObjectSpawnDefinition_t>>;

/// One placed terrain object of a big chunk.
struct TerrainObjectGenerateInfo {
    /// Flag bit marking an object whose extra data follows in ".objects".
    static constexpr uint32_t kExtraDataFlag = 0x2000000;
    /// Flag bit of the objects the container's flagged-object count counts.
    static constexpr uint32_t kCountedFlag = 0x10;
    /// Flag bit 3: the object is made on the landscape that bits 5-23 name.
    static constexpr uint32_t kStandsOnLandscapeFlag = 0x8;
    /// Flag bit 24, only in a chunk's object lists: a landscape provider some object of the chunk
    /// stands on, listed to lend its map and not built itself.
    static constexpr uint32_t kProviderNeededFlag = 1u << 24;
    uint64_t instanceWord = 0; ///< the object kind's own value for this placement
    uint64_t objectId = 0;
    VECTOR3<int64_t> position{0, 0, 0}; ///< minimum corner, cells
    VECTOR3<int64_t> size{0, 0, 0};     ///< cells
    uint32_t flags = 0;
    std::vector<uint8_t> extraData;
    /// The spawn definitions of the placement; null when it has none. Not saved in ".objects".
    std::shared_ptr<const TerrainObjectSpawnMap_t> spawnDefinitions;

    /// Flag bit 1: the object's regions carry a reference.
    bool GetFlagBit1() const { return (flags & 0x2) != 0; }
    bool GetFlagBit2() const { return (flags & 0x4) != 0; }
    /// Flag bit 4: the object is asked for landscape maps.
    bool ProvidesLandscape() const { return (flags & 0x10) != 0; }
    /// Flag bit 3 (made on a landscape) or 4.
    bool HasLandscape() const { return (flags & 0x18) != 0; }
    /// The landscape's big chunk as x and z offsets (-1 ... 1) from the record's big chunk
    /// (bits 5-6 and 7-8, less 1), and the landscape index (bits 9-23).
    std::array<int64_t, 3> GetLandscapeReference() const {
        return {int64_t(flags >> 5 & 3) - 1, int64_t(flags >> 7 & 3) - 1, int64_t(flags >> 9 & 0x7FFF)};
    }

    friend bool operator==(const TerrainObjectGenerateInfo&, const TerrainObjectGenerateInfo&) = default;
};

/// The spawn definitions of `placement` under (nameA, nameB, kind 0), then, when `withKind1`,
/// under kind 1; empty when the placement has no spawn map. A copy.
std::vector<TerrainObjectSpawnDefinition_t> FindSpawnDefinitions(const TerrainObjectGenerateInfo& placement,
                                                                 const std::string& nameA, const std::string& nameB,
                                                                 bool withKind1);
/// Every spawn definition of `placement` in key order; empty when it has no spawn map.
std::vector<TerrainObjectSpawnDefinition_t> GetAllSpawnDefinitions(const TerrainObjectGenerateInfo& placement);
