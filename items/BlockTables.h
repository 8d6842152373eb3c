#pragma once
// The ground types and the block, plant and ore tables: what terrain, generation and movement
// code reads to turn the id in a block value into its definition. Filled by the item loader at
// start-up, read-only afterwards: any thread reads them without a lock.
#include <cstdint>
#include <string>
#include <string_view>

class ItemBlockSolid;
class ItemBlockLiquid;
class ItemBlockTransparent;
class ItemBlockSemiTransparent;
class ItemBlockCover;
class ItemPlant;
class ItemOre;

/// A kind of ground a character moves on, with the value keys movement modifies for it.
struct GroundType_t {
    std::string name;
    std::string displayName; ///< the name with a lower-case ASCII first letter raised
    std::string speedFactorKey;    ///< "Movement.GroundType.<display name>.SpeedFactor"
    std::string airSpeedFactorKey; ///< "... .AirSpeedFactor"
    std::string speedOffsetKey;    ///< "... .SpeedOffset"
    std::string accelerationKey;   ///< "... .Acceleration"
};

/// The index of `name` in the ground-type registry, appending it when absent. Start-up only.
uint64_t GetOrAddGroundType(std::string_view name);
/// The index of `name`; 0 (the empty name) when it is not registered.
uint64_t FindGroundType(std::string_view name);
/// The ground type at `index`, or null.
const GroundType_t* GetGroundType(uint64_t index);

/// Table sizes: a block value's id bits index these tables.
inline constexpr uint32_t kSolidBlockCount = 1024;
inline constexpr uint32_t kLiquidBlockCount = 32;
inline constexpr uint32_t kTransparentBlockCount = 256;
inline constexpr uint32_t kSemiTransparentBlockCount = 256;
inline constexpr uint32_t kCoverBlockCount = 32;
inline constexpr uint32_t kPlantCount = 256;
inline constexpr uint32_t kOreCount = 256;

/// The definition at `id` of each table; null when the entry is empty or `id` lies outside it.
const ItemBlockSolid* GetSolidBlock(uint32_t id);
const ItemBlockLiquid* GetLiquidBlock(uint32_t id);
const ItemBlockTransparent* GetTransparentBlock(uint32_t id);
const ItemBlockSemiTransparent* GetSemiTransparentBlock(uint32_t id);
const ItemBlockCover* GetCoverBlock(uint32_t id);
const ItemPlant* GetPlantItem(uint32_t id);
const ItemOre* GetOreItem(uint32_t id);
