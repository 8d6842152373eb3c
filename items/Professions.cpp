/*
 * Turns "professions.xml" into process-wide registries of recipes, professions, named material
 * lists and ability grants, and answers lookups from them. LoadProfessions drives the work: it
 * reads the shared material lists first, then walks each profession's category tree, building and
 * registering recipes on the way, and finally checks the skill ranges they cover. The helpers
 * reach the same registries through State(), which takes no lock, so loading and resetting must
 * not overlap with lookups. The two Matches methods decide later whether a player's stack fits a
 * loaded material.
 */
#include "items/Professions.h"

#include <algorithm>
#include <bitset>
#include <charconv>
#include <deque>
#include <unordered_map>
#include <utility>

#include <pugixml.hpp>

#include "core/Log.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "items/LoaderInternal.h"

namespace {

constexpr const char* kFileName = "professions.xml";
// Highest skill level that CheckSkillCoverage looks at; its bitset has one bit more, so that a
// level serves directly as its index.
constexpr uint32_t kSkillCoverageTop = 300;

struct Registries {
    std::unordered_map<uint64_t, SharedPointer<const Recipe>> recipes;
    std::unordered_map<uint64_t, SharedPointer<const Profession>> professions;
    std::unordered_map<std::string, RecipeMaterialList> alternatives;
    // The transparent comparator lets GetGranting search with a string_view without building a
    // string first.
    std::map<std::string, std::vector<ProfessionAbilityRequirement_t>, std::less<>> grants;
};

// The registries are built on the first call, so code that runs during static initialization can
// use them too.
Registries& State() {
    static Registries registries;
    return registries;
}

bool Named(pugi::xml_node node, std::string_view name) { return name == node.name(); }

/// "Flags" and "FlagsMask" are hexadecimal with or without "0x"; the low 16 bits count.
uint16_t HexFlags(pugi::xml_attribute attribute) {
    std::string_view text = attribute.value();
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    // The value stays 0 when there are no hexadecimal digits or the number does not fit 64 bits,
    // because from_chars then leaves it untouched. A longer number loses its upper bits: "0x11000"
    // gives 0x1000.
    uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return uint16_t(value);
}

// Parsing stops at the first character that is not a digit, so "75 " gives 75. Text without
// leading digits, or a number beyond 32 bits, gives 0.
uint32_t Decimal(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    uint32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, 10);
    return value;
}

/// The flags of a crafted stack from its element's attributes: level, binding and item-level
/// offset laid out as equipment stack flags are.
uint16_t CraftedFlags(pugi::xml_node element) {
    uint16_t flags = 0;
    uint8_t offset = 0;
    for (pugi::xml_attribute attribute : element.attributes()) {
        const std::string_view name = attribute.name();
        if (name == "Flags") {
            flags |= HexFlags(attribute);
        } else if (name == "Level") {
            const uint32_t level = uint8_t(ItemLoader::ToU64(attribute.value()));
            // Levels below 50 are stored as level minus one in bits 6 to 11: level 10 gives 639 &
            // 0xFC0 = 0x240, which is 9 << 6. Level 50 has a bit of its own, 0x1000, and leaves
            // those bits clear.
            flags |= level == 50 ? uint16_t(0x1000) : uint16_t(((level * 64) - 1) & 0xFC0);
        } else if (name == "BindToCharacter") {
            if (ItemLoader::ToBool(attribute.value()))
                flags |= Item::kFlagBound;
        } else if (name == "ItemLevelOffset") {
            const int32_t v = ItemLoader::ToI32(attribute.value());
            const uint32_t capped = std::min<uint32_t>(uint32_t(v), 635);
            // Each full 5 points of offset count as 2, so 25 becomes 10. The cap of 635 gives 254,
            // the largest result that must fit the 8-bit variable.
            offset = uint8_t((capped / 5) * 2);
        }
    }
    // The offset is applied after the loop because its place in the flags depends on the level,
    // and the attributes may come in any order. An offset of 25 gives 10 here: at level 50 that
    // adds 10 << 3, making 0x1050, while at level 10 it is cut to 6 so that it stays below the
    // level bits, making 0x270.
    if (offset != 0) {
        if ((flags & 0x1000) || ((flags >> 6) & 0x3F) == 49)
            flags |= uint16_t(0x1000 | (uint16_t(offset) << 3));
        else
            flags |= uint16_t(std::min<uint8_t>(offset, 6) << 3);
    }
    return flags;
}

/// "a,b,c,d": four decimal parts, all 0 unless there are four.
void ReadXpLevels(std::string_view text, uint32_t (&levels)[4]) {
    std::string_view parts[4];
    for (int i = 0; i < 3; ++i) {
        const size_t comma = text.find(',');
        // Fewer than three commas leave the caller's array as it was, which for a new recipe means
        // four zeros.
        if (comma == std::string_view::npos)
            return;
        parts[i] = text.substr(0, comma);
        text.remove_prefix(comma + 1);
    }
    // Text behind a fourth comma is ignored: "0,25,50,75,99" ends with 75.
    parts[3] = text.substr(0, text.find(','));
    for (int i = 0; i < 4; ++i)
        levels[i] = Decimal(parts[i]);
}

// Every group is appended in document order, and that position is the index by which
// "originalItem" rules refer to it. An "alternatives" element makes one group out of a named list
// plus its own children; a plain material makes a group of its own.
void ReadMaterials(pugi::xml_node materials, Recipe& recipe) {
    const auto& named = State().alternatives;
    for (pugi::xml_node child : materials.children()) {
        if (!Named(child, "alternatives")) {
            ParseRecipeMaterial(child, &recipe, nullptr, true);
            continue;
        }
        Recipe::MaterialGroup_t group;
        group.quantity = ItemLoader::U32(child.attribute("Quantity"), 1);
        // The list is copied as it stands now, so it must have been read before this recipe. An
        // unknown name leaves the group with only the children added below.
        if (auto list = named.find(child.attribute("Name").value()); list != named.end())
            group.alternatives = list->second;
        // The group has to be in the recipe before its children are parsed, since with newGroup
        // false they join the last group.
        recipe.materialGroups.push_back(std::move(group));
        for (pugi::xml_node material : child.children())
            ParseRecipeMaterial(material, &recipe, nullptr, false);
    }
}

void ReadCrafted(pugi::xml_node crafted, Recipe& recipe) {
    for (pugi::xml_node child : crafted.children()) {
        if (Named(child, "item")) {
            const uint64_t id = ItemLoader::U64(child.attribute("ID"), 0);
            if (id == 0)
                continue;
            const uint32_t quantity = ItemLoader::U32(child.attribute("Quantity"), 1);
            // The quantity is capped before it is narrowed to 16 bits: 70000 becomes 65535, where
            // a bare cast would give 4464.
            recipe.craftedItems.emplace_back(id, std::vector<uint8_t>{}, CraftedFlags(child),
                                             uint16_t(std::min<uint32_t>(quantity, 0xFFFF)), ItemManager::GetItem(id));
        } else if (Named(child, "originalItem")) {
            Recipe::OriginalItem_t rule;
            // A missing index becomes the largest 64-bit value, which the range check below then
            // rejects.
            rule.materialIndex = ItemLoader::U64(child.attribute("Index"), ~uint64_t(0));
            rule.flags = HexFlags(child.attribute("Flags"));
            rule.flagsMask = HexFlags(child.attribute("FlagsMask"));
            // This compares with the groups read so far, so "materials" must stand before
            // "crafted" in the recipe element for a rule to be kept.
            if (rule.materialIndex < recipe.materialGroups.size())
                recipe.originalItems.push_back(rule);
        }
    }
}

// Returns an empty pointer for a recipe without an id and for one placed directly under the
// profession, outside any category. The children are handled in document order, which ReadCrafted
// depends on.
SharedPointer<Recipe> ReadRecipe(pugi::xml_node element, uint64_t professionId, uint64_t categoryIndex) {
    const uint64_t id = ItemLoader::U64(element.attribute("ID"), 0);
    if (id == 0 || categoryIndex == Profession::kNoCategory)
        return {};
    SharedPointer<Recipe> recipe(new Recipe);
    recipe->id = id;
    recipe->name = element.attribute("Name").value();
    recipe->craftingDurationMs = ItemLoader::U32(element.attribute("CraftingDuration"), 1500);
    const std::string_view learnedBy = element.attribute("LearnedBy").value();
    recipe->learnedBy = learnedBy == "Recipe"    ? Recipe::LearnedByRecipe
                        : learnedBy == "Teacher" ? Recipe::LearnedByTeacher
                                                 : Recipe::LearnedByNone;
    recipe->categoryIndex = categoryIndex;
    recipe->professionId = professionId;
    for (pugi::xml_node child : element.children()) {
        if (Named(child, "materials")) {
            ReadMaterials(child, *recipe);
        } else if (Named(child, "crafted")) {
            ReadCrafted(child, *recipe);
        } else if (Named(child, "skill")) {
            ReadXpLevels(child.attribute("XPLevelsAt").value(), recipe->xpLevels);
            recipe->skillUpAtXpLevel0 = ItemLoader::U32(child.attribute("SkillUpAtXPLevel0"), 1);
        } else if (Named(child, "tools")) {
            for (pugi::xml_node model : child.children("model"))
                recipe->tools.insert(model.child_value());
        }
    }
    return recipe;
}

void RegisterRecipe(const SharedPointer<Recipe>& recipe, Profession& profession) {
    // Recipe ids are unique across all professions and the first one read wins. A later duplicate
    // is logged and is not listed under its own profession either.
    auto [it, inserted] = State().recipes.try_emplace(recipe->id, recipe);
    if (!inserted) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Duplicate repice ID: ", recipe->id);
        return;
    }
    profession.recipes.emplace(recipe->id, it->second);
}

/// Walks the profession's categories breadth-first, numbering them in that order.
SharedPointer<Profession> ReadProfession(pugi::xml_node element, uint64_t id) {
    SharedPointer<Profession> profession(new Profession);
    profession->id = id;
    profession->name = element.attribute("Name").value();
    // The walk starts at the profession element itself, paired with kNoCategory, so top-level
    // categories get that value as their parent.
    std::deque<std::pair<pugi::xml_node, uint64_t>> queue{{element, Profession::kNoCategory}};
    while (!queue.empty()) {
        // This must be a copy, because pop_front destroys the entry it was read from.
        const auto [node, index] = queue.front();
        queue.pop_front();
        for (pugi::xml_node child : node.children()) {
            if (Named(child, "category")) {
                // The current size is the next free number. With A and B at the top and C inside
                // A, the numbers are A 0, B 1 and C 2, and C has parent 0.
                const uint64_t category = profession->categories.size();
                profession->categories.emplace(category, Profession::Category_t{index, child.attribute("Name").value()});
                queue.emplace_back(child, category);
            } else if (Named(child, "recipe")) {
                if (SharedPointer<Recipe> recipe = ReadRecipe(child, id, index))
                    RegisterRecipe(recipe, *profession);
            } else if (Named(child, "ability")) {
                // When an ability is named twice, the first skill value stays.
                profession->abilityGrants.try_emplace(child.attribute("Name").value(),
                                                      ItemLoader::U64(child.attribute("Skill"), 0));
            }
        }
    }
    return profession;
}

/// Warns about the lowest skill level no recipe raises while a recipe needs a higher skill.
void CheckSkillCoverage(const Profession& profession) {
    std::bitset<kSkillCoverageTop + 1> covered;
    uint32_t highestRequired = 0;
    for (const auto& [id, recipe] : profession.recipes) {
        // The clamp keeps every index inside the bitset. A recipe covers the levels above its
        // first value up to its fourth: 10,20,30,40 covers 11 to 40.
        const uint32_t top = std::min(recipe->xpLevels[3], kSkillCoverageTop);
        for (uint32_t s = recipe->xpLevels[0] + 1; s <= top; ++s)
            covered.set(s);
        highestRequired = std::max(highestRequired, recipe->xpLevels[0]);
    }
    for (uint32_t s = 1; s <= kSkillCoverageTop; ++s) {
        if (covered.test(s))
            continue;
        // Only the first gap is judged. If recipes cover 1 to 25 and 31 to 60, the gap is 26 and
        // the highest requirement is 30, so it warns; a gap above the highest requirement is just
        // the end of the range.
        if (s <= highestRequired)
            Log(LOGFILE_INITIALIZATION, LOG_WARNING, "Profession \"", profession.id,
                "\": No recipe exists for skill level ", s, " but there is a recipe that requires skill level ",
                highestRequired, ".");
        return;
    }
}

} // namespace

bool RecipeMaterialItem::Matches(const InventoryItem_t& stack) const {
    // Flags must be equal in full, so the same item with another level or binding does not match;
    // an empty stack never does.
    return stack.id == item.id && stack.count != 0 && stack.flags == item.flags;
}

bool RecipeMaterialSolidBlockContainingOre::Matches(const InventoryItem_t& stack) const {
    // The cast gives null for a stack without a definition or with one that is not a block, and
    // the test below then fails.
    const auto* block = dynamic_cast<const ItemBlock*>(stack.item.get());
    return block && block->GetType() == Item::TypeBlock && block->blockKind == ItemBlock::kKindSolid &&
           uint8_t(stack.flags) == oreId;
}

void ParseRecipeMaterial(pugi::xml_node element, Recipe* recipe, RecipeMaterialList* list, bool newGroup) {
    SharedPointer<RecipeMaterial> material;
    if (Named(element, "item")) {
        const uint64_t id = ItemLoader::U64(element.attribute("ID"), 0);
        if (id == 0)
            return;
        material = SharedPointer<RecipeMaterial>(new RecipeMaterialItem(
            InventoryItem_t(id, {}, HexFlags(element.attribute("Flags")), 1, ItemManager::GetItem(id))));
    } else if (Named(element, "blockContainingOre")) {
        // Only the low byte is kept, to compare with the low byte of a stack's flags; 0 means no
        // ore and the element is skipped.
        const uint8_t ore = uint8_t(ItemLoader::U64(element.attribute("OreID"), 0));
        if (ore == 0)
            return;
        material = SharedPointer<RecipeMaterial>(new RecipeMaterialSolidBlockContainingOre(ore));
    } else {
        return;
    }
    if (recipe && newGroup) {
        recipe->materialGroups.push_back({ItemLoader::U32(element.attribute("Quantity"), 1), {material}});
    } else if (recipe) {
        // Without a group to join, the material is dropped.
        if (!recipe->materialGroups.empty())
            recipe->materialGroups.back().alternatives.push_back(material);
    } else if (list) {
        list->push_back(material);
    }
}

bool LoadProfessions(const std::string& dataFolder) {
    pugi::xml_document document;
    bool missing = false;
    std::string error;
    // The registries are not touched until the document has loaded, so a failure leaves them
    // unchanged.
    if (!ItemLoader::LoadDataFile(dataFolder + kFileName, kFileName, document, missing, error))
        return false;
    Registries& r = State();
    const pugi::xml_node root = document.document_element();
    // All named lists are read before any profession because recipes copy them while being parsed.
    // Elements with the same name add to one list.
    for (pugi::xml_node child : root.children("alternatives")) {
        RecipeMaterialList& list = r.alternatives[child.attribute("Name").value()];
        for (pugi::xml_node material : child.children())
            ParseRecipeMaterial(material, nullptr, &list, false);
    }
    for (pugi::xml_node child : root.children("profession")) {
        const uint64_t id = ItemLoader::U64(child.attribute("ID"), 0);
        if (id == 0)
            continue;
        SharedPointer<Profession> profession = ReadProfession(child, id);
        // Grants are recorded only for the first profession with an id, so a repeated id cannot
        // add its abilities.
        if (r.professions.try_emplace(id, profession).second)
            for (const auto& [ability, skill] : profession->abilityGrants)
                Profession::DefineGrant(ability, {id, skill});
    }
    for (const auto& [id, profession] : r.professions)
        CheckSkillCoverage(*profession);
    return true;
}

SharedPointer<const Recipe> GetRecipe(uint64_t id) {
    const auto& recipes = State().recipes;
    auto found = recipes.find(id);
    return found == recipes.end() ? SharedPointer<const Recipe>() : found->second;
}

SharedPointer<const Profession> GetProfession(uint64_t id) {
    const auto& professions = State().professions;
    auto found = professions.find(id);
    return found == professions.end() ? SharedPointer<const Profession>() : found->second;
}

// Replacing the whole struct also drops the grants, so spans obtained from GetGranting must not be
// used afterwards.
void ResetProfessions() { State() = Registries{}; }

bool Profession::Initialize() { return LoadProfessions(); }

std::span<const ProfessionAbilityRequirement_t> Profession::GetGranting(std::string_view abilityName) {
    const auto& grants = State().grants;
    auto found = grants.find(abilityName);
    return found == grants.end() ? std::span<const ProfessionAbilityRequirement_t>() : found->second;
}

// Grants keep the order of the calls, and repeating a call adds a second entry. Appending may move
// the array and invalidate spans handed out earlier for this ability.
void Profession::DefineGrant(std::string abilityName, ProfessionAbilityRequirement_t requirement) {
    State().grants[std::move(abilityName)].push_back(requirement);
}

// Recipes, professions and each profession's own abilityGrants map stay as they are.
void Profession::ResetGrants() { State().grants.clear(); }
