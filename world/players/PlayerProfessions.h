#pragma once
// A player's professions: ranks and recipes bought at a teacher, a rank given up, and one craft
// of a recipe (all or nothing for the inventory). Recipes and professions come from the items'
// registries (items/Professions.h); the crafting run that calls Craft is world/players/PlayerCrafting.h.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/SharedPointer.h"
#include "items/InventoryPosition.h"
#include "world/players/PlayerCrafting.h"

class AtomicPlayerActionPart;
class Player_t;
class Recipe;

namespace PlayerProfessions {

/// Error codes of a craft.
constexpr uint32_t kToolsMissing = 1000;
constexpr uint32_t kMaterialsMissing = 1001;
constexpr uint32_t kNoRoom = 1100;

/// The seeds of one craft's two generators (each warmed up as one seeded from the clock): the
/// bonus tiers and upgrades of crafted equipment, and the skill gain. The crafting run seeds both
/// from the clock; tests pass their own.
struct CraftSeeds_t {
    uint64_t items = 1;
    uint64_t skill = 1;
    static CraftSeeds_t FromClock();
};

/// The skill cap of a rank: (rank + 2) × 50.
constexpr uint32_t SkillCap(uint16_t rankWord) { return (uint32_t(uint8_t(rankWord)) + 2) * 50; }

/// Raises the player's rank of `professionId` by one at the teacher the player deals with
/// (its AI teaches the profession), for ⌊1.01248^(cap + 49) × 250⌋ of the default currency,
/// when the skill is within 25 of the cap, the cap is below 300 and fewer than two other
/// professions have a rank. Silent otherwise. Takes the player's lock, then the player's and
/// the NPC's together; the caller holds none.
void LearnProfession(const SharedPointer<Player_t>& player, uint64_t professionId);
/// Adds recipe `recipeId` to the learned recipes at a teacher of its profession, for
/// ⌊1.01248^(first XP level − 1) × 50⌋ (0 at level 0). Silent when anything is missing or the
/// recipe is known. Locks as LearnProfession.
void LearnRecipe(const SharedPointer<Player_t>& player, uint64_t recipeId);
/// Sets the rank of `professionId` to 0 and the skill to at most 100 and tells the player;
/// nothing without an entry. Takes the player's lock.
void ResetProfessionRank(const SharedPointer<Player_t>& player, uint64_t professionId);

/// Whether the player's bags hold every material group of `recipe`: with `excludeListed` the
/// bags 7, 0 to 4 are searched skipping `slots`, otherwise only `slots` that lie in those bags
/// below their slot counts. Offered stacks and the stack under use never count. `reserved`
/// receives per slot the items reserved for each material index. Under the player's lock.
bool HasEnoughCraftingMaterial(const Player_t& player, const Recipe& recipe, bool excludeListed,
                               const CraftingMaterialSlots& slots,
                               std::map<InventoryPosition_t, std::map<uint64_t, uint16_t>>& reserved);
/// One craft: checks, takes the reserved materials, places the crafted stacks and gives back
/// the original items, or restores every touched slot (error 1100). On success the skill rises,
/// the quests hear of the crafted items and the inventory update goes out. Returns false when
/// nothing was crafted, else whether the same craft could run again. Takes the player's lock
/// (let go while the terrain looks for tools); the caller holds none.
bool Craft(const SharedPointer<Player_t>& player, const SharedPointer<const Recipe>& recipe, bool excludeListed,
           const CraftingMaterialSlots& slots, const CraftSeeds_t& seeds = CraftSeeds_t::FromClock());

/// The crafting host of the running server: recipes from the registry, tools from the terrain.
class RecipeCrafting final : public CraftingHost {
public:
    bool FindRecipe(uint64_t recipeId, CraftingRecipe_t& recipe) override;
    bool CanCraftRecipeAt(const SharedPointer<Terrain>& terrain, const VECTOR3<double>& position, uint64_t instanceId,
                          const CraftingRecipe_t& recipe) override;
    bool HasEnoughCraftingMaterial(Player_t& player, const CraftingRecipe_t& recipe, bool flag,
                                   const CraftingMaterialSlots& slots) override;
    bool Craft(const SharedPointer<Player_t>& player, const CraftingRecipe_t& recipe, bool flag,
               const CraftingMaterialSlots& slots) override;
};

} // namespace PlayerProfessions
