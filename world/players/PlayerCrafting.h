#pragma once
// Crafting started as the player's cast: the recipe side (recipes, stations, materials and one
// craft) belongs to the items and is reached through CraftingHost.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "core/TickEvent.h"
#include "core/Vector.h"

class Player_t;
class Terrain;

/// The bag and slot of each material stack the player chose, in the order sent.
using CraftingMaterialSlots = std::vector<std::pair<uint8_t, uint16_t>>;

/// What crafting reads of a recipe and its profession.
struct CraftingRecipe_t {
    uint64_t id = 0;
    uint64_t professionId = 0;
    uint32_t requiredSkill = 0;
    bool needsLearning = false;
    uint32_t craftTimeMs = 0;
};

/// The recipes and the crafting rules; installed by the composition root.
class CraftingHost {
public:
    virtual ~CraftingHost() = default;
    /// The recipe and its profession; false when either is unknown. Any thread, no lock.
    virtual bool FindRecipe(uint64_t recipeId, CraftingRecipe_t& recipe) = 0;
    /// Whether the station the recipe needs is at `position` of `terrain` (may be empty: false).
    /// Called with no player lock held.
    virtual bool CanCraftRecipeAt(const SharedPointer<Terrain>& terrain, const VECTOR3<double>& position,
                                  uint64_t instanceId, const CraftingRecipe_t& recipe) = 0;
    /// Whether the player holds the materials (among `slots` with `flag`). Under the player's lock.
    virtual bool HasEnoughCraftingMaterial(Player_t& player, const CraftingRecipe_t& recipe, bool flag,
                                           const CraftingMaterialSlots& slots) = 0;
    /// Crafts the recipe once; false ends the crafting. Takes the player's lock itself.
    virtual bool Craft(const SharedPointer<Player_t>& player, const CraftingRecipe_t& recipe, bool flag,
                       const CraftingMaterialSlots& slots) = 0;
};

/// The crafting a player runs as its cast: one craft per run.
class TickEventCraft final : public TickEvent {
public:
    TickEventCraft(uint32_t runs, uint32_t craftTimeMs, const SharedPointer<Player_t>& player,
                   const CraftingRecipe_t& recipe, bool flag, CraftingMaterialSlots slots);
    void Cancel() override;
    void DoTickAction() override;
    int32_t GetType() const override { return TICKEVENT_CRAFT; }

private:
    WeakPointer<Player_t> player_; // weak: the player holds the crafting as its current cast
    const CraftingRecipe_t recipe_;
    const bool flag_;
    const CraftingMaterialSlots slots_;
};

namespace PlayerCrafting {
/// Error codes of a crafting start.
constexpr uint32_t kStationMissing = 1000;
constexpr uint32_t kMaterialsMissing = 1001;
constexpr uint32_t kMaxRuns = 2147483647;

/// Starts crafting `recipeId` `repeat` times (at most kMaxRuns) as the player's cast: nothing for
/// an unknown recipe, a dead player, a recipe not learned or a skill too low; 1001 when the
/// materials are missing, 1000 when the station is not there; nothing while a cast runs.
/// Otherwise the begin-cast notice goes to the player and the crafting is filed. Takes the
/// player's lock and lets it go while the terrain is asked; the caller holds none.
void StartCrafting(const SharedPointer<Player_t>& player, uint64_t recipeId, uint32_t repeat, bool flag,
                   const CraftingMaterialSlots& slots);
} // namespace PlayerCrafting
