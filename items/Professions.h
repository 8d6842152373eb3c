#pragma once
// Professions, their recipes and the alternative materials recipes share: read once at start-up
// from "data/professions.xml" into three process-wide registries, read-only afterwards, so any
// thread reads them through SharedPointer copies without a lock.
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/SharedPointer.h"
#include "items/InventoryItem.h"

namespace pugi {
class xml_node;
}

/// One alternative of a recipe's material group. Shared by a named alternatives list and every
/// group that copied the list.
class RecipeMaterial {
public:
    /// Whether `stack` may serve as this material.
    virtual bool Matches(const InventoryItem_t& stack) const = 0;
    virtual ~RecipeMaterial() = default;
};

/// A material of one item id with exactly these flags.
class RecipeMaterialItem final : public RecipeMaterial {
public:
    explicit RecipeMaterialItem(InventoryItem_t item_) : item(std::move(item_)) {}
    bool Matches(const InventoryItem_t& stack) const override;
    InventoryItem_t item; ///< id, flags, count 1 and the definition
};

/// A solid block that holds the ore of this id (the low byte of the stack's flags).
class RecipeMaterialSolidBlockContainingOre final : public RecipeMaterial {
public:
    explicit RecipeMaterialSolidBlockContainingOre(uint8_t oreId_) : oreId(oreId_) {}
    bool Matches(const InventoryItem_t& stack) const override;
    uint8_t oreId;
};

using RecipeMaterialList = std::vector<SharedPointer<RecipeMaterial>>;

/// One crafting recipe.
class Recipe {
public:
    enum ELearnedBy : uint32_t { LearnedByNone = 0, LearnedByRecipe = 1, LearnedByTeacher = 2 };
    /// How many items of any mix of the alternatives the recipe takes; its place in
    /// `materialGroups` is its material index.
    struct MaterialGroup_t {
        uint32_t quantity = 0;
        RecipeMaterialList alternatives;
    };
    /// After a craft, the stacks taken for `materialIndex` come back with their flags masked.
    struct OriginalItem_t {
        uint64_t materialIndex = 0;
        uint16_t flagsMask = 0;
        uint16_t flags = 0;
    };

    std::string name;
    uint64_t id = 0;
    std::vector<MaterialGroup_t> materialGroups;
    std::vector<InventoryItem_t> craftedItems;
    std::vector<OriginalItem_t> originalItems;
    /// The first is the skill the recipe requires; all four bound the skill-up bands.
    uint32_t xpLevels[4] = {0, 0, 0, 0};
    uint32_t skillUpAtXpLevel0 = 1;
    uint64_t categoryIndex = 0;
    uint32_t learnedBy = LearnedByNone;
    uint64_t professionId = 0;
    uint32_t craftingDurationMs = 1500;
    /// Block-model names; a model of each must stand near the crafter.
    std::set<std::string> tools;
};

/// A profession that grants an ability to players whose skill in it reaches `requiredSkill`.
struct ProfessionAbilityRequirement_t {
    uint64_t professionId = 0;
    uint64_t requiredSkill = 0;
};

/// One profession with its category tree, recipes and ability grants; the statics are the
/// registries. Written only during start-up on the main thread (or by a test before it reads
/// them); read afterwards from any thread without locks.
class Profession {
public:
    static constexpr uint64_t kNoCategory = ~uint64_t(0);
    struct Category_t {
        uint64_t parent = kNoCategory;
        std::string name;
    };

    std::map<uint64_t, Category_t> categories;
    std::string name;
    uint64_t id = 0;
    std::map<uint64_t, SharedPointer<const Recipe>> recipes;
    std::map<std::string, uint64_t> abilityGrants; ///< ability name → skill

    /// Loads "data/professions.xml" (LoadProfessions).
    static bool Initialize();
    /// The professions whose ability map names the ability (by its name), with the skill each
    /// requires; empty when none does. Points into definitions that live until ResetGrants.
    static std::span<const ProfessionAbilityRequirement_t> GetGranting(std::string_view abilityName);
    /// Records that `requirement`'s profession grants the ability named `abilityName`, as the
    /// loader does.
    static void DefineGrant(std::string abilityName, ProfessionAbilityRequirement_t requirement);
    /// Forgets every recorded grant.
    static void ResetGrants();
};

/// Reads "professions.xml" of `dataFolder` (ending with '/') into the registries. False, with
/// nothing registered, when the file cannot be loaded or parsed; true otherwise, also when
/// elements were skipped (a duplicate recipe id is an ERROR, a gap in the skill levels the
/// recipes cover a WARNING of the initialization log). Start-up only.
bool LoadProfessions(const std::string& dataFolder = "data/");
/// Reads one material element ("item" or "blockContainingOre"; any other does nothing): with a
/// recipe it opens a new group (`newGroup`) or joins the last one, else it is appended to `list`.
void ParseRecipeMaterial(pugi::xml_node element, Recipe* recipe, RecipeMaterialList* list, bool newGroup);
/// The registered recipe or profession; empty for an unknown id. Any thread, no lock.
SharedPointer<const Recipe> GetRecipe(uint64_t id);
SharedPointer<const Profession> GetProfession(uint64_t id);
/// Empties the three registries and the ability grants (tests; never while other threads read).
void ResetProfessions();
