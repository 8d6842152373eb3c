#pragma once
// Species of "data/characters.xml": the kind of creature a character is (model, variations,
// scale, AI, abilities, buffs, limits and immunities); NPC species add attitude, movement, spawn
// places and loot, playable species the planet types, ships, vehicles and abilities a new player
// starts with. Written only during start-up on the main thread (or by a test before it reads
// them); read afterwards from any thread without locks. Species live until the process ends (or
// a test clears them).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/Random.h"
#include "core/SharedPointer.h"
#include "formulas/ModelVariationSlot.h"
#include "rules/NpcAbilityTarget.h"
#include "world/npcs/definitions/LootTable.h"

namespace pugi {
class xml_node;
}
class BiomeTable;
struct PlanetTypeTables;
class VoxelModel_t;

/// One ability of a playable species: granted from `minLevel` on, at once when `alwaysKnown`
/// ("AutoLearn"), otherwise once the player has learned it.
struct SpeciesAbility_t {
    uint64_t abilityId = 0;
    uint8_t minLevel = 0;
    bool alwaysKnown = true;
    bool autoFill = false; // put into the free slots of a weapon ability bar when the bar is made
};

/// A species (abstract). Read-only once loaded.
class Species {
public:
    virtual ~Species();
    virtual bool IsNpcSpecies() const = 0;
    /// 0 friendly, 1 neutral, 2 hostile.
    virtual int32_t GetAttitude() const = 0;
    /// Walking 1, Swimming 2, Flying 4.
    virtual uint32_t GetMovementFlags() const = 0;
    /// Ground 0x10, Liquid 0x20, Air 0x40.
    virtual uint32_t GetSpawnFlags() const = 0;

    /// Reads `dataFolder` + "characters.xml". NPC habitats enter the spawn tables of the biomes of
    /// `biomes` at once; those naming a biome it does not know are kept for a check appended to
    /// `deferredChecks`, which the caller runs once the terrain objects are loaded. False when
    /// the file cannot be loaded or parsed, or when a playable species' planet types (of
    /// `planetTypes`) sum to less than 0.001: that ends the reading with an ERROR line in the
    /// start-up log, and the species read before stay. Start-up thread only.
    static bool Initialize(std::vector<std::function<void()>>& deferredChecks, const std::string& dataFolder,
                           BiomeTable& biomes, const PlanetTypeTables& planetTypes);
    /// As above with the game data folder and the process-wide biome and planet-type tables.
    static bool Initialize(std::vector<std::function<void()>>& deferredChecks);
    /// The species of `id`; empty when there is none.
    static SharedPointer<const Species> GetSpecies(uint64_t id);
    /// The playable species of each faction id, in file order.
    static const std::unordered_map<uint64_t, std::vector<SharedPointer<const Species>>>& GetPlayableByFaction();
    /// The ids of the NPC species that name `factionId` as their "FactionID", in file order: the
    /// species an instance's NPC followers of that faction are made of.
    static std::span<const uint64_t> GetNpcSpeciesOfFaction(uint64_t factionId);
    /// Forgets every species (tests).
    static void ClearAll();

    /// The ability list of the species; empty when it does not exist or is an NPC species.
    static std::span<const SpeciesAbility_t> GetPlayableAbilities(uint64_t speciesId);
    /// The species' attribute (follower limit) of that name; 0 when the species or the
    /// attribute does not exist.
    static uint64_t GetAttribute(uint64_t speciesId, std::string_view name);
    /// The faction id ("FactionID") of a playable species; none for a species that does not
    /// exist or is not playable.
    static std::optional<uint64_t> GetPlayableFactionId(uint64_t speciesId);
    /// Defines playable species `speciesId` with its abilities and attributes (replacing an
    /// earlier definition of that id), as tests of the species' users need.
    static void DefinePlayable(uint64_t speciesId, std::vector<SpeciesAbility_t> abilities,
                               std::map<std::string, uint64_t, std::less<>> attributes, uint64_t factionId = 0);
    /// Forgets every species (as ClearAll).
    static void ResetPlayable();

    /// The species' block model, loaded from its "FileName" resolved inside the game data folder
    /// (cached by the model loader); empty when it has none or it cannot be loaded.
    SharedPointer<VoxelModel_t> GetModel() const;

    uint64_t ID = 0;
    uint64_t aiID = 0;
    std::string name;
    std::string fileName;
    std::vector<ModelVariationSlot> modelVariations;
    std::vector<NpcAbility_t> npcAbilities;
    std::string getPhase;
    std::unordered_set<uint64_t> buffs;
    std::map<std::string, uint64_t> followerLimits;
    uint32_t immunity = 0;
    float scale = 1.0f;
    std::unordered_map<std::string, std::string> luaAttributes;
};

/// An NPC species ("npc").
class NpcSpecies final : public Species {
public:
    bool IsNpcSpecies() const override { return true; }
    int32_t GetAttitude() const override { return attitude == 0 || attitude == 1 ? attitude : 2; }
    uint32_t GetMovementFlags() const override { return flags & 0x0F; }
    uint32_t GetSpawnFlags() const override { return flags & 0xF0; }

    int32_t attitude = 1;
    LootList_t loot;
    uint8_t flags = 0x13; // movement in the low four bits, spawn in the high four
};

/// A playable species ("playableSpecies").
class PlayableSpecies final : public Species {
public:
    bool IsNpcSpecies() const override { return false; }
    int32_t GetAttitude() const override { return 0; }
    uint32_t GetMovementFlags() const override { return 3; }
    uint32_t GetSpawnFlags() const override { return 0x10; }

    std::unordered_set<uint64_t> planetTypes;
    std::vector<uint64_t> spaceships; // ship type ids in the order of the list, each once; the first is the start ship
    std::vector<SpeciesAbility_t> abilities;
    std::unordered_map<std::string, uint64_t> vehicles; // spawn point name -> vehicle id
    uint64_t factionID = 0;
};

/// A fresh look for an NPC of `species`: every slot without a value formula and with defined
/// values takes one of them (a uniform draw from `rng`), packed at the slot's bit offset; other
/// slots 0. Slots that would reach past bit 128 are left out.
ModelVariationValue GetRandomModelVariation(const Species& species, XOrShift_RNG_64& rng);
