/*
 * Turns the game's items.xml into a process-wide registry of item definitions and answers lookups
 * on it by ID or name. ItemManager::Initialize1 loads the equipment types and the document, then
 * hands the root to a Loader that first collects what items refer to by name and then builds the
 * item elements one at a time. An item element is read into a Common_t, passed to the builder of
 * its kind, and inserted in the ID map if the builder returns something. Blocks and plants with
 * automatic IDs wait until the explicit IDs are placed. Model spawn variations wait until
 * ItemManager::FinishInitialization, which still needs the parsed document and then frees it.
 */
#include "items/ItemDefinitions.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <numbers>

#include "core/GameDataPath.h"
#include "core/Host.h"
#include "core/Log.h"
#include "core/Modify.h"
#include "formulas/ModelVariationSlot.h"
#include "items/EquipmentMath.h"
#include "items/Item.h"
#include "items/LoaderInternal.h"
#include "rules/Buff.h"

namespace {

// Indexed by the small ID within one kind, not by the item ID. A null entry is a free ID, which is
// what RegisterAutoIds searches for.
template <class T, size_t N> using Table = std::array<SharedPointer<T>, N>;

// Every table of the item registry. Written only during start-up on the main thread.
struct Registry {
    // Keyed by the item ID. Insert uses try_emplace, so the first definition of an ID stays and a
    // later one with the same ID is ignored.
    std::unordered_map<uint64_t, SharedPointer<const Item>> items;
    // The kind tables share their objects with `items`. They hold them non-const because the
    // loader still fills in fields after placing an entry.
    Table<ItemBlockSolid, kSolidBlockCount> solid;
    Table<ItemBlockLiquid, kLiquidBlockCount> liquid;
    Table<ItemBlockTransparent, kTransparentBlockCount> transparent;
    Table<ItemBlockSemiTransparent, kSemiTransparentBlockCount> semiTransparent;
    Table<ItemBlockCover, kCoverBlockCount> cover;
    Table<ItemPlant, kPlantCount> plants;
    Table<ItemOre, kOreCount> ores;
    // A ground type's ID is its position here, so entries must not be removed or reordered.
    // Growing the vector can move the entries, which invalidates pointers obtained from
    // GetGroundType earlier.
    std::vector<GroundType_t> groundTypes;
    // The transparent comparator lets this map be searched with a string_view without building a
    // std::string first. The name-keyed maps below that are searched by string_view use it for the
    // same reason.
    std::map<std::string, uint64_t, std::less<>> groundTypeIndex;
    std::map<uint64_t, ItemManager::Cooldown_t> cooldowns;
    std::map<std::string, ItemModel::Interaction_t, std::less<>> interactions;
    std::map<std::string, std::pair<double, double>, std::less<>> statRatings;
    // Joins the names of the stat ratings with the stat names met on armour and weapons while
    // loading.
    std::unordered_set<std::string> statNames;
    // Work that has to wait for FinishInitialization. The closures hold pugi nodes, which are
    // plain handles into `document`, so they must run before it is released.
    std::vector<std::function<void()>> deferredSteps;
    std::unique_ptr<pugi::xml_document> document; // alive until FinishInitialization
};

// The one registry, built on first use. Reset assigns a new value to this same object, so
// references to the registry itself stay usable while pointers to its contents do not.
Registry& ItemRegistry() {
    static Registry r;
    return r;
}

std::string IdText(uint64_t id) { return std::to_string(id); }

void Warn(const std::string& text) { Log(LOGFILE_INITIALIZATION, LOG_WARNING, text); }

// The attributes and common children of one item element.
struct Common_t {
    std::string name;
    uint64_t id = 0;
    // 0 stands for a missing or unknown type word.
    uint32_t type = 0;
    uint32_t quality = Item::QualityTrash;
    uint32_t itemLevel = 1;
    uint64_t sellPrice = 1;
    // Counted from 1: level 1 leaves the price as written, and 0 is rejected by ReadCommon.
    uint64_t sellPriceScalingLevel = 1;
    uint32_t minLevel = 0;
    bool bindOnPickup = false;
    uint64_t unique = 0;
    uint64_t uniqueId = 0;
    uint64_t cooldownGroup = 0;
    SharedPointer<const Ability> ability;
    SharedPointer<const Buff> buff;
    // 0 means that using the item applies no buff.
    uint32_t buffStacks = 1;
    // Amount by repair type. A type given twice keeps its first amount, and entries without a type
    // or with amount 0 are dropped.
    std::map<std::string, uint64_t> repairs;
    uint64_t durability = 0;
    std::vector<std::string> repairWith;
    std::vector<Item::UpgradeSlot_t> upgradeSlots;
    // Filled in by ReadCommon as its last step, once the price is known to be finite. Builders
    // take the sell price from here, never from `sellPrice`.
    uint64_t scaledPrice = 0;
};

// What a kind keeps of the common children.
enum ETakes : uint32_t {
    // Single bits, so a builder can combine the ones it wants. ApplyCommon tests the first four,
    // and ApplyDefault tests the last because durability is a field of ItemDefault rather than of
    // Item.
    TakesOnUse = 1,
    TakesCooldown = 2,
    TakesRepairs = 4,
    TakesUpgradeSlots = 8,
    TakesDurability = 16,
};

// Words are matched exactly, case included. A kind needs an entry here and a case in Loader::Build
// before it can be loaded.
constexpr std::pair<std::string_view, uint32_t> kTypeWords[] = {
    {"block", Item::TypeBlock}, {"food", Item::TypeFood}, {"armor", Item::TypeArmor}, {"weapon", Item::TypeWeapon},
    {"bag", Item::TypeBag}, {"model", Item::TypeModel}, {"recipe", Item::TypeRecipe}, {"ore", Item::TypeOre},
    {"plant", Item::TypePlant}, {"item", Item::TypeDefault}, {"matterManipulator", Item::TypeMatterManipulator},
    {"quest", Item::TypeQuest}, {"hangGlider", Item::TypeHangGlider}, {"flashlight", Item::TypeFlashlight},
    {"potion", Item::TypePotion}, {"spaceshipModule", Item::TypeSpaceshipModule},
    {"spaceship", Item::TypeSpaceship}, {"itemUpgrade", Item::TypeItemUpgrade},
    {"abilityBook", Item::TypeAbilityBook}, {"book", Item::TypeBook}, {"vehicle", Item::TypeVehicle}};

// The position of a word is stored as the item's quality, so the order has to agree with the
// quality codes of Item. For instance "rare" is stored as 3.
constexpr std::string_view kQualityWords[] = {"trash", "default", "common", "rare", "epic", "legendary"};

// Works through one document and is then discarded. The registry outlives it, while the name
// index, the variation nodes and the list of waiting items exist for the duration of the load.
class Loader {
public:
    Loader(Registry& r, const std::string& dataFolder) : r_(r), dataFolder_(dataFolder) {}

    void Run(pugi::xml_node root);

private:
    void FirstPass(pugi::xml_node root);
    void ReadItem(pugi::xml_node element);
    bool ReadCommon(pugi::xml_node element, Common_t& c);
    void ReadOnUse(pugi::xml_node child, Common_t& c);
    SharedPointer<Item> Build(pugi::xml_node element, const Common_t& c);
    void ApplyCommon(Item& item, const Common_t& c, uint32_t takes);
    void ApplyDefault(ItemDefault& item, const Common_t& c, uint32_t takes, uint32_t minLevel);
    SharedPointer<Item> BuildBlock(pugi::xml_node element, const Common_t& c);
    SharedPointer<Item> BuildPlant(pugi::xml_node element, const Common_t& c);
    SharedPointer<Item> BuildModel(pugi::xml_node element, const Common_t& c);
    /// Food and potions: the regeneration they give, a food's stack size, a potion's highest level.
    SharedPointer<Item> BuildConsumable(pugi::xml_node element, const Common_t& c);
    /// Armour and weapons: their equipment children, an armour's slot, and the repairs of their
    /// type; none when the type is unknown.
    SharedPointer<Item> BuildEquipment(pugi::xml_node element, const Common_t& c);
    bool ReadEquipmentChild(pugi::xml_node child, ItemEquipment& item);
    void ReadModifier(pugi::xml_node element, std::map<std::string, ItemEquipable::Modifier_t>& modifiers);
    void ReadRegeneration(pugi::xml_node child, ItemRegeneration_t& regeneration);
    void Insert(const SharedPointer<Item>& item);
    void RegisterAutoIds();

    Registry& r_;
    // Held by reference, so the string passed in must outlive the loader.
    const std::string& dataFolder_;
    ModelVariationSlot::NamedElements_t variationData_;
    // Lets an item name its cooldown while storing the ID. It is complete before the first item is
    // read.
    std::map<std::string, uint64_t, std::less<>> cooldownByName_;
    // Fully built blocks and plants that lack their block or plant ID, in document order. They are
    // in neither the ID map nor a kind table yet.
    std::vector<SharedPointer<Item>> autoIds_;
};

void Loader::Run(pugi::xml_node root) {
    // Collecting the named elements first lets an item refer to a cooldown or variation data that
    // stands further down in the document.
    FirstPass(root);
    for (pugi::xml_node element : root.children("item"))
        ReadItem(element);
    // Has to come last. An automatic ID handed out earlier could take an entry that a later
    // element claims by number.
    RegisterAutoIds();
}

void Loader::FirstPass(pugi::xml_node root) {
    for (pugi::xml_node child : root.children()) {
        std::string_view tag = child.name();
        if (tag == "variationData") {
            // Plain assignment, so of two variationData elements with the same name the later one
            // counts. The interaction and cooldown tables below keep the earlier one instead.
            for (pugi::xml_attribute a : child.attributes())
                if (std::string_view(a.name()) == "Name")
                    variationData_[a.value()] = child;
        } else if (tag == "modelInteraction") {
            ItemModel::Interaction_t interaction;
            interaction.startLua = child.attribute("StartLua").value();
            interaction.endLua = child.attribute("EndLua").value();
            std::string_view kind = child.attribute("InteractionType").value();
            // Codes are 1 for "Spaceship", 2 for "Teleporter" and 0 for everything else, including
            // a missing attribute.
            interaction.type = kind == "Spaceship" ? 1 : kind == "Teleporter" ? 2 : 0;
            r_.interactions.try_emplace(child.attribute("Type").value(), std::move(interaction));
        } else if (tag == "cooldown") {
            ItemManager::Cooldown_t cooldown{ItemLoader::U64(child.attribute("ID"), 0), child.attribute("Name").value(),
                                             ItemLoader::U32(child.attribute("Cooldown"), 0)};
            // The name is copied into the index before the next statement moves the cooldown, and
            // its name with it, into the registry.
            cooldownByName_.try_emplace(cooldown.name, cooldown.id);
            r_.cooldowns.try_emplace(cooldown.id, std::move(cooldown));
        }
    }
}

// Reads one onUse element into the common values. Unknown abilities and buffs are logged and left
// empty, and the item itself still loads. The warnings quote c.id, so the item's attributes must
// have been read by then.
void Loader::ReadOnUse(pugi::xml_node child, Common_t& c) {
    c.buffStacks = 1;
    std::string buffName;
    for (pugi::xml_attribute a : child.attributes()) {
        std::string_view name = a.name();
        if (name == "Ability") {
            c.ability = AbilityLoader::GetAbilityByName(a.value());
            if (!c.ability)
                Warn("Item ID" + IdText(c.id) + ": Unknown ability \"" + a.value() + "\".");
        } else if (name == "Buff") {
            buffName = a.value();
        } else if (name == "NumStacks") {
            c.buffStacks = ItemLoader::ToU32(a.value());
        }
    }
    // A second onUse element replaces the buff of the first, even if it ends up with none. An
    // ability from the first element stays unless the second one has an Ability attribute too.
    c.buff = {};
    // NumStacks="0" is the way to give an item an ability without a buff: it returns before the
    // lookup and its warning.
    if (c.buffStacks == 0)
        return;
    c.buff = Buff::GetBuffByName(buffName);
    if (!c.buff)
        Warn("Item ID" + IdText(c.id) + ": Unknown buff \"" + buffName + "\".");
}

// Gathers what the kinds have in common and decides whether the element can be an item at all. It
// returns false when the name is missing, the ID is 0 or the scaled price is unusable, and the
// caller must then discard `c`.
bool Loader::ReadCommon(pugi::xml_node element, Common_t& c) {
    // These views point into the document's own memory, which stays alive throughout the load, so
    // keeping them past the attribute loop is fine.
    std::string_view cooldownName;
    bool hasCooldown = false;
    for (pugi::xml_attribute a : element.attributes()) {
        std::string_view name = a.name(), value = a.value();
        if (name == "Name") {
            c.name = value;
        } else if (name == "ID") {
            c.id = ItemLoader::ToU64(value);
        } else if (name == "Type") {
            // Cleared first, so an unknown word gives 0 rather than keeping an earlier value.
            c.type = 0;
            for (const auto& [word, code] : kTypeWords)
                if (word == value)
                    c.type = code;
        } else if (name == "Quality") {
            // A word that is not in the table leaves the quality at its default, trash.
            for (uint32_t q = 0; q < std::size(kQualityWords); ++q)
                if (kQualityWords[q] == value)
                    c.quality = q;
        } else if (name == "ItemLevel") {
            c.itemLevel = ItemLoader::ToU32(value);
        } else if (name == "SellPrice") {
            c.sellPrice = ItemLoader::ToU64(value);
        } else if (name == "SellPriceScalingLevel") {
            c.sellPriceScalingLevel = ItemLoader::ToU64(value);
        } else if (name == "MinLevel") {
            c.minLevel = ItemLoader::ToU32(value);
        } else if (name == "BindOnPickup") {
            c.bindOnPickup = ItemLoader::ToBool(value);
        } else if (name == "Unique") {
            c.unique = ItemLoader::ToU64(value);
        } else if (name == "UniqueID") {
            c.uniqueId = ItemLoader::ToU64(value);
        } else if (name == "Cooldown") {
            cooldownName = value;
            hasCooldown = true;
        }
    }
    if (hasCooldown) {
        auto it = cooldownByName_.find(cooldownName);
        // An unknown cooldown name puts the item in group 0, without a warning.
        c.cooldownGroup = it == cooldownByName_.end() ? 0 : it->second;
    }

    // Children follow the attributes because ReadOnUse needs the ID for its messages.
    for (pugi::xml_node child : element.children()) {
        std::string_view tag = child.name();
        if (tag == "onUse") {
            ReadOnUse(child, c);
        } else if (tag == "repairs") {
            const std::string type = child.attribute("Type").value();
            const uint64_t amount = ItemLoader::U64(child.attribute("Amount"), 1);
            // The amount defaults to 1, so it is an explicit Amount="0" that switches a repair
            // entry off.
            if (amount != 0 && !type.empty())
                c.repairs.try_emplace(type, amount);
        } else if (tag == "durability") {
            // With several durability elements the last amount counts, while their repairWith
            // types add up.
            c.durability = ItemLoader::U64(child.attribute("Amount"), 0);
            for (pugi::xml_node repair : child.children("repairWith"))
                c.repairWith.emplace_back(repair.attribute("Type").value());
        } else if (tag == "upgradeSlot") {
            Item::UpgradeSlot_t slot;
            slot.chance = ItemLoader::Double(child.attribute("Probability"), 1.0);
            for (pugi::xml_node o : child.children("option")) {
                // The braces follow the member order of the option type. Missing limits give the
                // range 0 to 0xFFFFFFFF, so an option without them fits every level.
                slot.options.push_back({ItemLoader::Double(o.attribute("Probability"), 1.0),
                                        o.attribute("Name").value(), ItemLoader::U32(o.attribute("MinLevel"), 0),
                                        ItemLoader::U32(o.attribute("MaxLevel"), 0xFFFFFFFF),
                                        ItemLoader::U32(o.attribute("MinItemLevel"), 0),
                                        ItemLoader::U32(o.attribute("MaxItemLevel"), 0xFFFFFFFF)});
            }
            c.upgradeSlots.push_back(std::move(slot));
        }
    }

    // Such elements are skipped without a message, as there is no complete identity to report.
    if (c.name.empty() || c.id == 0)
        return false;
    // The exponent is the unsigned SellPriceScalingLevel - 1: level 0 would raise the price to
    // the power 2^64 - 1. A price that is not a finite number is no price at all.
    const double price = double(c.sellPrice) * std::pow(1.0773, double(c.sellPriceScalingLevel - 1));
    if (c.sellPriceScalingLevel == 0 || !std::isfinite(price)) {
        Warn("Item ID" + IdText(c.id) + " (\"" + c.name + "\"): SellPriceScalingLevel " +
             std::to_string(c.sellPriceScalingLevel) + " gives no finite sell price; the item is not loaded.");
        return false;
    }
    c.scaledPrice = EquipmentMath::ToU64(price);
    return true;
}

// Copies the shared values into a new item. The `takes` mask names the optional groups the kind
// supports; a group left out keeps the defaults of the item class, even if the element has such
// children. Builders call this first and then overwrite what their kind fixes.
void Loader::ApplyCommon(Item& item, const Common_t& c, uint32_t takes) {
    item.id = c.id;
    // The prefix makes this a key rather than the raw Name attribute, so log messages quote c.name
    // instead.
    item.name = "ITEM_" + c.name;
    item.boundOnPickup = c.bindOnPickup;
    if (takes & TakesOnUse) {
        item.abilityOnUse = c.ability;
        item.buffOnUse = c.buff;
        item.buffStacks = c.buffStacks;
    }
    if (takes & TakesCooldown)
        item.cooldownGroup = c.cooldownGroup;
    if (takes & TakesRepairs)
        item.repairs = c.repairs;
    if (takes & TakesUpgradeSlots)
        item.upgradeSlots = c.upgradeSlots;
}

// `minLevel` is the file's "MinLevel" for the kinds that take it, else their fixed level.
void Loader::ApplyDefault(ItemDefault& item, const Common_t& c, uint32_t takes, uint32_t minLevel) {
    ApplyCommon(item, c, takes);
    if (takes & TakesDurability) {
        item.durability = c.durability;
        item.repairWith = c.repairWith;
    }
    // Set whatever the mask says. Kinds with a fixed quality or price, such as equipment and quest
    // items, overwrite these after the call.
    item.quality = c.quality;
    item.minLevel = minLevel;
    item.sellPrice = c.scaledPrice;
}

// The text of a child element, "" when absent.
std::string_view Text(pugi::xml_node child) { return child.text().get(); }

// Clamps in 64 bits before narrowing. "70000" therefore becomes 65535, where a bare cast would
// wrap to 4464, and "0" becomes 1 so that a stack can hold something.
uint16_t StackSize(std::string_view text) {
    uint64_t v = ItemLoader::ToU64(text);
    return uint16_t(std::clamp<uint64_t>(v, 1, 0xFFFF));
}

// Stores one regeneration child in the value and mode that belong to its tag. Other tags are
// ignored, so a caller may pass its children in turn without sorting them first.
void Loader::ReadRegeneration(pugi::xml_node child, ItemRegeneration_t& regeneration) {
    std::string_view tag = child.name();
    float* value = nullptr;
    uint32_t* mode = nullptr;
    if (tag == "healthRegeneration") {
        value = &regeneration.healthRegeneration;
        mode = &regeneration.healthMode;
    } else if (tag == "manaRegeneration") {
        value = &regeneration.manaRegeneration;
        mode = &regeneration.manaMode;
    } else if (tag == "hungerRegeneration") {
        value = &regeneration.hungerRegeneration;
        mode = &regeneration.hungerMode;
    } else {
        return;
    }
    // The mode is the value of the first attribute, whatever that attribute is called. Health and
    // mana regeneration without an attribute are ignored, while hunger regeneration is accepted
    // and keeps its default mode.
    pugi::xml_attribute first = child.first_attribute();
    if (!first && tag != "hungerRegeneration")
        return;
    *value = ItemLoader::ToFloat(Text(child));
    if (first) {
        // 1 is absolute and 2 is percent. Another word leaves the mode unchanged, though the value
        // has already been stored.
        std::string_view word = first.value();
        if (word == "Absolute")
            *mode = 1;
        else if (word == "Percent")
            *mode = 2;
    }
}

// Reads one modifier element, which may carry several names: one in the Name attribute and more in
// name children. The values are collected once and stored under each name at the end. Equipment
// and item upgrades share this method.
void Loader::ReadModifier(pugi::xml_node element, std::map<std::string, ItemEquipable::Modifier_t>& modifiers) {
    ItemEquipable::Modifier_t modifier;
    std::vector<std::string> names;
    for (pugi::xml_attribute a : element.attributes()) {
        std::string_view name = a.name(), value = a.value();
        if (name == "Name") {
            names.emplace_back(value);
        } else if (name == "Value") {
            modifier.value = ItemLoader::ToFloat(value);
        } else if (name == "IsPercent") {
            modifier.isPercent = ItemLoader::ToBool(value);
        } else if (name == "LevelScaling") {
            // The named scalings stand for fixed growth factors, and other text is read as the
            // factor itself.
            if (value == "PlayerHealth" || value == "NpcHealth" || value == "NpcDamage")
                modifier.levelScaling = 1.1f;
            else if (value == "PlayerDamage")
                modifier.levelScaling = 1.09f;
            else if (value == "Stat")
                modifier.levelScaling = float(1.07728400388);
            else
                modifier.levelScaling = ItemLoader::ToFloat(value);
        } else if (name == "MaxLevel") {
            modifier.maxLevel = ItemLoader::ToU32(value);
        } else if (name == "Lua") {
            modifier.lua = value;
        }
    }
    // Percent modifiers do not grow with the level, so their factor is forced to 1. A factor of 0
    // is treated the same way. The test has to follow the loop because IsPercent may come after
    // LevelScaling in the element.
    if (modifier.isPercent || modifier.levelScaling == 0.0f)
        modifier.levelScaling = 1.0f;
    for (pugi::xml_node child : element.children()) {
        std::string_view tag = child.name();
        if (tag == "name") {
            names.emplace_back(Text(child));
        } else if (tag == "buff") {
            ItemEquipable::ModifierBuff_t buff;
            buff.chance = ItemLoader::Double(child.attribute("Probability"), 1.0);
            buff.stacks = ItemLoader::U64(child.attribute("Stacks"), 1);
            for (pugi::xml_node req : child.children("requiresBuff")) {
                // A requirement with buff ID 0 names no buff and is left out, which leaves the
                // triggered buff with one condition fewer.
                const ItemEquipable::BuffRequirement_t requirement = ReadBuffRequirement(req);
                if (requirement.buffId != 0)
                    buff.requirements.push_back(requirement);
            }
            // An ID without a buff drops this entry together with its requirements. The rest of
            // the modifier is kept.
            buff.buff = Buff::GetBuff(ItemLoader::U64(child.attribute("ID"), 0));
            if (buff.buff)
                modifier.buffs.push_back(std::move(buff));
        }
    }
    // The names share equal copies of the modifier. A name that the item already has keeps its
    // earlier modifier, and an element without names stores nothing.
    for (const std::string& name : names)
        modifiers.try_emplace(name, modifier);
}

// Stats, abilities and modifiers of weapons and armour; false for any other child.
bool Loader::ReadEquipmentChild(pugi::xml_node child, ItemEquipment& item) {
    std::string_view tag = child.name();
    if (tag == "stat") {
        const std::string name = child.attribute("Name").value();
        // The first factor for a stat wins; a repeated stat element does not add to it.
        item.statFactors.try_emplace(name, ItemLoader::Double(child.attribute("Factor"), 0.0));
        // Recorded in the registry as well, so that GetStatNames covers stats that have no rating.
        r_.statNames.insert(name);
    } else if (tag == "ability") {
        // Kept as a name and not looked up here, unlike the ability of an onUse element.
        item.abilities.insert(child.attribute("Name").value());
    } else if (tag == "modifier") {
        ReadModifier(child, item.modifiers);
    } else {
        return false;
    }
    return true;
}

// The last step for a finished item, which from here on is shared as const. An ID that is already
// present is left as it is.
void Loader::Insert(const SharedPointer<Item>& item) {
    SharedPointer<const Item> definition = item; // copy-initialised: the plain conversion, not the checked one
    r_.items.try_emplace(item->id, std::move(definition));
}

template <class T> SharedPointer<T> Make() { return SharedPointer<T>(new T); }

// Collects the children in local variables first, because the blockType that decides the class may
// come after the others. It then creates the block, places it in the table of its kind and fills
// in the shared fields. It returns an empty pointer for an unknown kind and for blocks that wait
// for an automatic ID.
SharedPointer<Item> Loader::BuildBlock(pugi::xml_node element, const Common_t& c) {
    std::string_view kind;
    bool autoId = false;
    uint16_t explicitId = 0;
    uint64_t groundType = 0;
    uint8_t opacity = 128;
    bool leaves = false, canContainOre = false, allowRotation = false;
    uint64_t frozenItem = 0;
    uint16_t temperature = 0;
    double damageAmount = 0.0;
    std::string damageType;
    for (pugi::xml_node child : element.children()) {
        std::string_view tag = child.name();
        if (tag == "blockType") {
            kind = Text(child);
        } else if (tag == "blockID") {
            // While the block waits, its explicit ID stays 0, and the `autoId` tests below keep it
            // from being stored at entry 0.
            autoId = Text(child) == "auto";
            explicitId = autoId ? 0 : uint16_t(ItemLoader::ToU32(Text(child)));
        } else if (tag == "groundType") {
            // Adds the name if it is new, so ground type indexes depend on the order in which the
            // items mention them.
            groundType = GetOrAddGroundType(Text(child));
        } else if (tag == "opacity") {
            opacity = uint8_t(ItemLoader::ToU32(Text(child)));
        } else if (tag == "transparentBlockType") {
            leaves = Text(child) == "leaves";
        } else if (tag == "canContainOre") {
            canContainOre = true;
        } else if (tag == "allowRotation") {
            allowRotation = true;
        } else if (tag == "freezing") {
            frozenItem = ItemLoader::U64(child.attribute("ItemID"), 0);
            temperature = uint16_t(ItemLoader::U32(child.attribute("Temperature"), 0));
        } else if (tag == "damage") {
            damageAmount = ItemLoader::Double(child.attribute("Amount"), 0.0);
            damageType = child.attribute("Type").value();
        }
    }

    SharedPointer<ItemBlock> block;
    // The mask cuts the ID down to the bits its kind has: 10 for solid, 8 for transparent and
    // semi-transparent, 5 for liquid and cover. A solid ID of 1030 becomes 6, for example. A table
    // needs at least mask + 1 entries for this to stay in bounds.
    uint32_t blockKind = 0, mask = 0;
    if (kind == "solid") {
        auto b = Make<ItemBlockSolid>();
        b->canContainOre = canContainOre;
        b->allowRotation = allowRotation;
        blockKind = ItemBlock::kKindSolid, mask = 0x3FF;
        if (!autoId)
            r_.solid[explicitId & mask] = b;
        block = b;
    } else if (kind == "liquid") {
        auto b = Make<ItemBlockLiquid>();
        b->opacity = opacity;
        b->freezingTemperature = temperature;
        b->frozenItemId = frozenItem;
        b->damageAmount = damageAmount;
        b->damageType = damageType;
        // Index 0 doubles as "no ground type given", so liquids without one fall back to a type of
        // their own.
        if (groundType == 0)
            groundType = GetOrAddGroundType("liquid");
        blockKind = ItemBlock::kKindLiquid, mask = 0x1F;
        if (!autoId)
            r_.liquid[explicitId & mask] = b;
        block = b;
    } else if (kind == "transparent") {
        auto b = Make<ItemBlockTransparent>();
        b->opacity = opacity;
        b->leaves = leaves;
        blockKind = ItemBlock::kKindTransparent, mask = 0xFF;
        if (!autoId)
            r_.transparent[explicitId & mask] = b;
        block = b;
    } else if (kind == "semiTransparent") {
        // This kind refuses an explicit ID above 255 instead of masking it, which is why the table
        // below is indexed directly.
        if (!autoId && explicitId > 255)
            return {};
        auto b = Make<ItemBlockSemiTransparent>();
        b->opacity = opacity;
        blockKind = ItemBlock::kKindSemiTransparent, mask = 0xFF;
        if (!autoId)
            r_.semiTransparent[explicitId] = b;
        block = b;
    } else if (kind == "cover") {
        auto b = Make<ItemBlockCover>();
        blockKind = ItemBlock::kKindCover, mask = 0x1F;
        if (!autoId)
            r_.cover[explicitId & mask] = b;
        block = b;
    } else {
        return {};
    }
    // Blocks go through ApplyCommon rather than ApplyDefault, so quality and sell price are
    // assigned by hand further down.
    ApplyCommon(*block, c, TakesRepairs);
    // Overrides the file's BindOnPickup: blocks are never bound.
    block->boundOnPickup = false;
    block->blockId = uint16_t(explicitId & mask);
    block->blockKind = blockKind;
    block->groundType = groundType;
    block->quality = c.quality;
    block->sellPrice = c.scaledPrice;
    // The empty result stops ReadItem from inserting the block now. Otherwise it would be found by
    // item ID while its block ID was still 0, and would remain there even if no free ID was left.
    if (autoId) {
        autoIds_.push_back(block);
        return {}; // registered after the last element
    }
    return block;
}

// Builds a plant and, if a height is given, the list of possible heights with their probabilities.
// As with blocks, a plant with an automatic ID is put aside and an empty pointer returned.
SharedPointer<Item> Loader::BuildPlant(pugi::xml_node element, const Common_t& c) {
    auto plant = Make<ItemPlant>();
    ApplyCommon(*plant, c, TakesRepairs);
    plant->boundOnPickup = false;
    plant->quality = c.quality;
    plant->sellPrice = c.scaledPrice;
    bool autoId = false;
    bool hasHeight = false;
    uint32_t minHeight = 1, maxHeight = 1;
    bool bell = false;
    for (pugi::xml_node child : element.children()) {
        std::string_view tag = child.name();
        if (tag == "plantID") {
            autoId = Text(child) == "auto";
            // Kept to 8 bits, so 300 becomes 44. The plant table needs at least 256 entries.
            plant->plantId = autoId ? 0 : uint16_t(uint16_t(ItemLoader::ToU32(Text(child))) & 0xFF);
        } else if (tag == "flags") {
            // A missing attribute leaves the default flags alone, whereas an explicit false clears
            // bit 1.
            if (pugi::xml_attribute a = child.attribute("GenerateInLiquid"))
                plant->placementFlags =
                    ItemLoader::ToBool(a.value()) ? (plant->placementFlags | 1) : (plant->placementFlags & ~1);
            if (pugi::xml_attribute a = child.attribute("MinDistanceFromSurface"))
                plant->minDistanceFromSurface = int16_t(ItemLoader::ToI32(a.value()));
            if (pugi::xml_attribute a = child.attribute("AllowOverlap"))
                plant->allowOverlap = ItemLoader::ToBool(a.value());
        } else if (tag == "height") {
            hasHeight = true;
            for (pugi::xml_attribute a : child.attributes()) {
                std::string_view name = a.name();
                // Min and Max may come in either order, and the later one pulls the other along so
                // that 1 <= min <= max <= 128 holds throughout. Min="5" followed by Max="3" gives
                // 3 to 3, and the reverse order gives 5 to 5. This also keeps the bounds passed to
                // clamp in order, which std::clamp requires.
                if (name == "Min") {
                    minHeight = std::clamp<uint32_t>(ItemLoader::ToU32(a.value()), 1, 128);
                    maxHeight = std::clamp<uint32_t>(maxHeight, minHeight, 128);
                } else if (name == "Max") {
                    maxHeight = std::clamp<uint32_t>(ItemLoader::ToU32(a.value()), 1, 128);
                    minHeight = std::clamp<uint32_t>(minHeight, 1, maxHeight);
                } else if (name == "Distribution") {
                    bell = std::string_view(a.value()) == "Bell";
                }
            }
        }
    }
    // Without a height element the distribution keeps the default of the class.
    if (hasHeight) {
        auto& heights = plant->heightDistribution;
        if (minHeight == maxHeight) {
            heights.emplace_back(1.0, uint16_t(minHeight));
        } else {
            const double n = double(maxHeight - minHeight + 1);
            // Integral of x(x - 1)(x + 1)(x - 2), scaled so that F(0) = 0 and F(1) = 1. The curve
            // beneath it is zero at both ends and symmetric about 0.5, which gives the bell shape.
            // A different polynomial needs a new scale factor, or the weights no longer add up to
            // 1.
            auto F = [](double x) {
                return (std::pow(x, 5) / 5 - std::pow(x, 4) / 2 - std::pow(x, 3) / 3 + x * x) * 2.727272727272727;
            };
            for (uint32_t h = minHeight; h <= maxHeight; ++h) {
                // Splits 0..1 into n equal slices, one per height, and takes the area over each
                // slice. For heights 2 to 4 the bell weights are about 0.255, 0.490 and 0.255,
                // while the uniform ones are 1/3 each. The differences telescope to F(1) - F(0),
                // so the sum is 1.
                const double weight = bell ? F((h - minHeight + 1) / n) - F((h - minHeight) / n) : 1.0 / n;
                heights.emplace_back(weight, uint16_t(h));
            }
        }
    }
    if (autoId) {
        autoIds_.push_back(plant);
        return {};
    }
    r_.plants[plant->plantId] = plant;
    return plant;
}

// Reads a placeable model. Most children set a field directly; growth and NPC spawns are gathered
// in locals and completed after the loop, since they depend on several values or on data that is
// ready later.
SharedPointer<Item> Loader::BuildModel(pugi::xml_node element, const Common_t& c) {
    auto model = Make<ItemModel>();
    ApplyDefault(*model, c, TakesRepairs, c.minLevel);
    model->boundOnPickup = false;
    uint64_t durationMs = 0;
    bool hasDuration = false;
    // Runs parallel to model->npcSpawns: entry i is the element that spawn i was read from. The
    // deferred step below relies on this.
    std::vector<pugi::xml_node> spawnElements;
    for (pugi::xml_node child : element.children()) {
        std::string_view tag = child.name();
        if (tag == "modelType") {
            model->modelType = Text(child);
        } else if (tag == "fileName") {
            std::string_view name = Text(child);
            model->fileName = ResolveGameDataFile(dataFolder_, name);
            // A name that cannot be resolved clears the file name but does not reject the model.
            if (model->fileName.empty())
                Warn("Item ID" + IdText(c.id) + ": Model file name \"" + std::string(name) +
                     "\" does not name a file of the game data; the model has no file.");
        } else if (tag == "stackSize") {
            model->maxStackSize = StackSize(Text(child));
        } else if (tag == "canBeActivated") {
            // The element grants activation, by players too, and SystemOnly then takes the
            // players' bit away again. The order matters, since these flags are set first and
            // adjusted afterwards.
            model->activationFlags |= ItemModel::kActivationByPlayers | ItemModel::kActivationPossible;
            if (ItemLoader::Bool(child.attribute("SystemOnly"), false))
                model->activationFlags &= ~ItemModel::kActivationByPlayers;
            if (ItemLoader::Bool(child.attribute("AllowSignal"), false))
                model->activationFlags |= ItemModel::kActivationBySignal;
            if (ItemLoader::Bool(child.attribute("ToggleOnSignal"), false))
                model->activationFlags |= ItemModel::kActivationToggleOnSignal;
            if (pugi::xml_attribute a = child.attribute("DeactivateAfterMs"))
                model->deactivateAfterMs = ItemLoader::ToU32(a.value());
        } else if (tag == "randomStates") {
            if (pugi::xml_attribute a = child.attribute("Count"))
                model->randomStateCount = uint16_t(ItemLoader::ToU32(a.value()));
            if (ItemLoader::Bool(child.attribute("ChangeByActivation"), false))
                model->activationFlags |= ItemModel::kActivationChangesRandomState;
        } else if (tag == "numInteractionSpots") {
            // Limited before narrowing, so 300 spots become 255 instead of wrapping to 44.
            model->interactionSpots = uint8_t(std::min<uint32_t>(ItemLoader::ToU32(Text(child)), 255));
        } else if (tag == "groundType") {
            model->groundType = GetOrAddGroundType(Text(child));
        } else if (tag == "itemStorage") {
            if (pugi::xml_attribute a = child.attribute("Count"))
                model->storageSlotCount = uint16_t(ItemLoader::ToU32(a.value()));
            model->storageLoot = Host<LootListHost>::Get().ParseLootList(child);
        } else if (tag == "growth") {
            for (pugi::xml_attribute a : child.attributes()) {
                std::string_view name = a.name();
                if (name == "Duration") {
                    const uint64_t seconds = ItemLoader::ToU64(a.value());
                    // Seconds to milliseconds, stopping at the largest value where the product
                    // would overflow.
                    durationMs = seconds > UINT64_MAX / 1000 ? UINT64_MAX : seconds * 1000;
                    hasDuration = true;
                } else if (name == "Count") {
                    model->growthStages = uint8_t(ItemLoader::ToU32(a.value()));
                    // Without a Duration, growth takes 10 seconds per change of stage: four stages
                    // have three changes, so 30000 ms. `hasDuration` makes an explicit Duration
                    // win whichever attribute comes first.
                    if (!hasDuration && model->growthStages > 1)
                        durationMs = uint64_t(model->growthStages - 1) * 10000;
                }
            }
        } else if (tag == "harvestingLoot") {
            if (pugi::xml_attribute a = child.attribute("Seeds")) {
                const double seeds = ItemLoader::ToDouble(a.value());
                // Keeps the chance within 0 to 1. Written as `> 0.0` so that NaN, for which the
                // comparison is false, also ends up as 0.
                model->seedChance = seeds > 0.0 ? std::min(seeds, 1.0) : 0.0;
            }
            for (pugi::xml_node loot : child.children("item")) {
                const uint64_t itemId = ItemLoader::U64(loot.attribute("ID"), 0);
                if (itemId == 0)
                    continue;
                std::vector<std::pair<uint16_t, double>> pairs;
                for (pugi::xml_node entry : loot.children()) {
                    // pugixml also lists text and other non-element nodes as children, and those
                    // carry no loot entry.
                    if (entry.type() != pugi::node_element)
                        continue;
                    const uint16_t count = uint16_t(ItemLoader::U32(entry.attribute("Num"), 0));
                    const double chance = ItemLoader::Double(entry.attribute("Probability"), 0.0);
                    if (count != 0 && chance > 0.0)
                        pairs.emplace_back(count, chance);
                }
                if (pairs.empty())
                    continue;
                // Several loot elements for the same item are merged into one entry with the pairs
                // of both. The list is searched linearly, which preserves the order of the
                // document.
                auto& loots = model->harvestLoot;
                auto it = std::find_if(loots.begin(), loots.end(), [&](const auto& e) { return e.first == itemId; });
                if (it == loots.end())
                    loots.emplace_back(itemId, std::move(pairs));
                else
                    it->second.insert(it->second.end(), pairs.begin(), pairs.end());
            }
        } else if (tag == "plantFlags") {
            if (ItemLoader::Bool(child.attribute("GenerateInLiquid"), false))
                model->plantFlags |= 1;
            if (ItemLoader::Bool(child.attribute("AllowInGround"), false))
                model->plantFlags |= 2;
            if (pugi::xml_attribute a = child.attribute("MinDistanceFromSurface"))
                model->minDistanceFromSurface = int16_t(ItemLoader::ToI32(a.value()));
        } else if (tag == "npcSpawn") {
            ItemModel::NpcSpawn_t spawn;
            for (pugi::xml_attribute a : child.attributes()) {
                std::string_view name = a.name(), value = a.value();
                if (name == "Position") {
                    spawn.position = ParseVector3f(value);
                } else if (name == "Rotation") {
                    // Turns an angle in radians into quarter turns. 3.14159 rounds to 2, and
                    // -1.5708 rounds to -1, which the mask below turns into 3.
                    const double quarters = std::round(ItemLoader::ToDouble(value) / (std::numbers::pi / 2));
                    // Converting a double that does not fit into int32_t is undefined behaviour,
                    // so infinite, NaN and oversized angles become no turn.
                    const int32_t turns = std::isfinite(quarters) && std::fabs(quarters) < 2147483647.0
                                              ? int32_t(quarters)
                                              : 0;
                    spawn.rotation = uint8_t(turns & 3);
                } else if (name == "NpcID") {
                    spawn.speciesId = ItemLoader::ToU64(value);
                } else if (name == "AI") {
                    spawn.aiId = ItemLoader::ToU64(value);
                } else if (name == "Faction") {
                    spawn.factionId = ItemLoader::ToU64(value);
                } else if (name == "LevelOffset") {
                    spawn.levelOffset = int8_t(ItemLoader::ToI32(value));
                } else if (name == "HealthFactor") {
                    spawn.healthFactor = ItemLoader::ToDouble(value);
                } else if (name == "Strength") {
                    // Two bits encode the strength: 4 is elite, 8 is boss and both together are
                    // weak. Elite and boss must therefore clear the other bit, or a repeated
                    // setting could read as weak.
                    if (value == "Elite")
                        spawn.npcFlags = (spawn.npcFlags | 4) & ~uint64_t{8};
                    else if (value == "Boss")
                        spawn.npcFlags = (spawn.npcFlags | 8) & ~uint64_t{4};
                    else if (value == "Weak")
                        spawn.npcFlags |= 12;
                } else if (name == "Attackable") {
                    // The bit means the opposite of the attribute. It is set when the attribute is
                    // false, so an absent attribute leaves the NPC attackable. AttackableByPlayer
                    // works the same way with its own bit.
                    if (!ItemLoader::ToBool(value))
                        spawn.npcFlags |= uint64_t{1} << 18;
                } else if (name == "AttackableByPlayer") {
                    if (!ItemLoader::ToBool(value))
                        spawn.npcFlags |= uint64_t{1} << 27;
                }
            }
            // Both lists must grow together, or the deferred step would pair a spawn with the
            // wrong element.
            model->npcSpawns.push_back(spawn);
            spawnElements.push_back(child);
        } else if (tag == "disableRotation") {
            model->disableRotation = true;
        } else if (tag == "allowPlantOverlap") {
            model->allowPlantOverlap = true;
        } else if (tag == "allowShiftedPlacement") {
            model->allowShiftedPlacement = true;
        }
    }
    // Turns the growth time into a chance. `ticks` is the number of whole 300 ms spans in one
    // change of stage: 60 seconds with 4 stages give 60000 / (3 * 300) = 66, hence a chance of
    // 1/66. Fewer than two stages, or a duration too short for one span per change, leave ticks at
    // 1 and the chance at 1.
    const uint64_t n = model->growthStages;
    uint64_t ticks = 1;
    if (n >= 2 && durationMs > (n - 1) * 300)
        ticks = durationMs / ((n - 1) * 300);
    model->growthChance = 1.0 / double(std::max<uint64_t>(ticks, 1));
    model->variationSlots = ModelVariationSlot::Load(element, variationData_);
    if (!model->npcSpawns.empty()) {
        // Runs from FinishInitialization. The closure holds its own reference to the model, which
        // it still changes although the registry already shares it as const. The captured nodes
        // are handles into the document and do not keep it alive.
        r_.deferredSteps.push_back([model, spawnElements] {
            for (size_t i = 0; i < model->npcSpawns.size(); ++i) {
                ItemModel::NpcSpawn_t& spawn = model->npcSpawns[i];
                std::array<uint64_t, 4> variation{};
                // A spawn without a species is skipped, and one for which the host returns false
                // keeps its default variation.
                if (spawn.speciesId != 0 &&
                    Host<SpawnVariationHost>::Get().ComputeSpawnVariation(spawn.speciesId, spawnElements[i], variation))
                    spawn.variation = variation;
            }
        });
    }
    return model;
}

SharedPointer<Item> Loader::BuildConsumable(pugi::xml_node element, const Common_t& c) {
    SharedPointer<ItemDefault> item;
    // Views into the object that `item` owns. One of `food` and `potion` is set, and that one
    // selects the kind-specific children in the loop below.
    ItemRegeneration_t* regeneration = nullptr;
    ItemFood* food = nullptr;
    ItemPotion* potion = nullptr;
    if (c.type == Item::TypeFood) {
        auto f = Make<ItemFood>();
        ApplyDefault(*f, c, TakesOnUse | TakesRepairs | TakesUpgradeSlots, c.minLevel);
        food = f.get();
        regeneration = food;
        item = f;
    } else {
        auto p = Make<ItemPotion>();
        // Potions take the cooldown group and no repairs, foods the other way round.
        ApplyDefault(*p, c, TakesOnUse | TakesCooldown | TakesUpgradeSlots, c.minLevel);
        potion = p.get();
        regeneration = potion;
        item = p;
    }
    for (pugi::xml_node child : element.children()) {
        ReadRegeneration(child, *regeneration);
        std::string_view tag = child.name();
        if (food && tag == "stackSize")
            food->maxStackSize = StackSize(Text(child));
        if (potion && tag == "maxLevel")
            potion->maxLevel = std::max<uint8_t>(uint8_t(ItemLoader::ToU64(Text(child))), 1);
    }
    return item;
}

SharedPointer<Item> Loader::BuildEquipment(pugi::xml_node element, const Common_t& c) {
    SharedPointer<ItemEquipment> item;
    ItemArmor* armor = nullptr;
    ItemWeapon* weapon = nullptr;
    if (c.type == Item::TypeArmor) {
        auto a = Make<ItemArmor>();
        armor = a.get();
        item = a;
    } else {
        auto w = Make<ItemWeapon>();
        weapon = w.get();
        item = w;
    }
    // The minimum level is fixed at 0, and the next two lines replace the quality and sell price
    // from the file. MinLevel, Quality and SellPrice attributes therefore have no effect on armour
    // and weapons.
    ApplyDefault(*item, c, TakesUpgradeSlots | TakesDurability, 0);
    item->quality = Item::QualityCommon;
    item->sellPrice = 0;
    std::string typeName;
    bool hasType = false;
    for (pugi::xml_node child : element.children()) {
        // The children common to both kinds are consumed here, leaving the armor or weapon element
        // for the code below.
        if (ReadEquipmentChild(child, *item))
            continue;
        std::string_view tag = child.name();
        if (armor && tag == "armor") {
            if (pugi::xml_attribute a = child.attribute("Type"))
                typeName = a.value(), hasType = true;
            std::string_view slot = child.attribute("Slot").value();
            static constexpr std::string_view kSlots[] = {"Head",   "Chest", "Legs",   "Feet",
                                                          "Finger", "Neck",  "Trinket"};
            // The position in kSlots is the stored slot code, so "Head" is 0 and "Trinket" is 6.
            // An unknown word keeps the default slot.
            for (uint32_t s = 0; s < std::size(kSlots); ++s)
                if (kSlots[s] == slot)
                    armor->slot = s;
        } else if (weapon && tag == "weapon") {
            if (pugi::xml_attribute a = child.attribute("Type"))
                typeName = a.value(), hasType = true;
        }
    }
    const std::vector<std::string>* typeRepairs = nullptr;
    if (armor) {
        // The type is resolved after the loop because the repair types below come from it. Without
        // a known type the item is rejected; LoadArmorTypes and LoadWeaponTypes must have run
        // beforehand for the lookup to succeed.
        armor->armorType = hasType ? ItemArmor::GetArmorType(typeName) : nullptr;
        if (!armor->armorType)
            return {};
        typeRepairs = &armor->armorType->repairTypes;
    } else {
        weapon->weaponType = hasType ? ItemWeapon::GetWeaponType(typeName) : nullptr;
        if (!weapon->weaponType) {
            Warn("Unknown weapon type \"" + typeName + "\".");
            return {};
        }
        typeRepairs = &weapon->weaponType->repairTypes;
    }
    // The item's own repair types come first, followed by those of its armour or weapon type.
    item->repairWith.insert(item->repairWith.end(), typeRepairs->begin(), typeRepairs->end());
    return item;
}

// Chooses the builder by type code. An empty result means the item is not to be inserted now,
// either because it was rejected or because it waits for an automatic ID. Where a simple kind
// reads a single value from repeated children, the last child counts.
SharedPointer<Item> Loader::Build(pugi::xml_node element, const Common_t& c) {
    constexpr uint32_t kDefaultTakes = TakesOnUse | TakesCooldown | TakesRepairs | TakesUpgradeSlots | TakesDurability;
    switch (c.type) {
    case Item::TypeBlock:
        return BuildBlock(element, c);
    case Item::TypePlant:
        return BuildPlant(element, c);
    case Item::TypeModel:
        return BuildModel(element, c);
    case Item::TypeDefault: {
        auto item = Make<ItemDefault>();
        ApplyDefault(*item, c, kDefaultTakes, c.minLevel);
        item->unique = c.unique;
        item->uniqueId = c.uniqueId;
        // A unique item is bound on pickup even if the file does not say so.
        item->boundOnPickup = c.bindOnPickup || c.unique != 0;
        return item;
    }
    case Item::TypeBook: {
        auto item = Make<ItemBook>();
        ApplyDefault(*item, c, kDefaultTakes, c.minLevel);
        return item;
    }
    case Item::TypeFood:
    case Item::TypePotion:
        return BuildConsumable(element, c);
    case Item::TypeArmor:
    case Item::TypeWeapon:
        return BuildEquipment(element, c);
    case Item::TypeBag: {
        auto bag = Make<ItemBag>();
        ApplyDefault(*bag, c, 0, 0);
        bool hasSlots = false;
        for (pugi::xml_node child : element.children()) {
            std::string_view tag = child.name();
            if (tag == "maxItems")
                bag->slotCount = ItemLoader::ToU32(Text(child)), hasSlots = true;
            else if (tag == "type")
                bag->blocksOnly = Text(child) == "blocks" ? 1 : 0;
        }
        // A bag needs a maxItems child with a value from 1 to 32; otherwise it is rejected without
        // a message.
        if (!hasSlots || bag->slotCount < 1 || bag->slotCount > 32)
            return {};
        return bag;
    }
    case Item::TypeRecipe: {
        auto recipe = Make<ItemRecipe>();
        ApplyDefault(*recipe, c, 0, 1);
        for (pugi::xml_node child : element.children("recipe"))
            recipe->recipeId = ItemLoader::ToU64(Text(child));
        return recipe;
    }
    case Item::TypeOre: {
        auto ore = Make<ItemOre>();
        ApplyDefault(*ore, c, TakesRepairs, 0);
        ore->boundOnPickup = false;
        ore->itemLevel = c.itemLevel;
        for (pugi::xml_node child : element.children("oreID"))
            ore->oreId = uint8_t(ItemLoader::ToU64(Text(child)));
        // An ore ID of 0 counts as none, so entry 0 of the ore table stays empty.
        if (ore->oreId == 0)
            return {};
        r_.ores[ore->oreId] = ore;
        return ore;
    }
    case Item::TypeMatterManipulator: {
        auto item = Make<ItemMatterManipulator>();
        ApplyDefault(*item, c, TakesUpgradeSlots, c.minLevel);
        return item;
    }
    case Item::TypeFlashlight: {
        auto item = Make<ItemFlashlight>();
        ApplyDefault(*item, c, TakesUpgradeSlots, 1);
        return item;
    }
    case Item::TypeHangGlider: {
        auto item = Make<ItemHangGlider>();
        ApplyDefault(*item, c, TakesUpgradeSlots, c.minLevel);
        for (pugi::xml_node child : element.children("maxFallingSpeed"))
            item->maxFallingSpeed = ItemLoader::ToDouble(Text(child));
        return item;
    }
    case Item::TypeQuest: {
        auto quest = Make<ItemQuest>();
        ApplyDefault(*quest, c, TakesOnUse, 1);
        // Quest items are bound, have the quest quality and cannot be sold for a price, whatever
        // the file says.
        quest->boundOnPickup = true;
        quest->quality = Item::QualityQuest;
        quest->sellPrice = 0;
        for (pugi::xml_node child : element.children("stackSize"))
            quest->maxStackSize = StackSize(Text(child));
        return quest;
    }
    case Item::TypeSpaceshipModule: {
        auto module = Make<ItemSpaceshipModule>();
        ApplyDefault(*module, c, TakesDurability, 1);
        module->boundOnPickup = false;
        for (pugi::xml_node child : element.children()) {
            std::string_view tag = child.name();
            if (tag == "ability")
                module->grantedAbilities.push_back(
                    std::make_unique<ItemSpaceshipModule::AbilityInfo_t>(child.attribute("Name").value()));
            else if (tag == "slot")
                module->fittingSlots.emplace_back(Text(child));
        }
        return module;
    }
    case Item::TypeSpaceship: {
        auto ship = Make<ItemSpaceship>();
        ApplyDefault(*ship, c, 0, 1);
        // All bits set marks "no ship type yet", which leaves 0 usable as a real type ID. A ship
        // that still has this value after the loop is rejected.
        ship->shipTypeId = ~uint64_t{0};
        for (pugi::xml_node child : element.children("shipType"))
            ship->shipTypeId = ItemLoader::ToU64(Text(child));
        if (ship->shipTypeId == ~uint64_t{0})
            return {};
        return ship;
    }
    case Item::TypeItemUpgrade: {
        auto upgrade = Make<ItemUpgrade>();
        ApplyDefault(*upgrade, c, 0, 1);
        for (pugi::xml_node child : element.children()) {
            std::string_view tag = child.name();
            // A slot without limits accepts every level, and a slot name given twice keeps its
            // first range.
            if (tag == "slot")
                upgrade->fittingSlots.try_emplace(child.attribute("Name").value(),
                                                  ItemLoader::U32(child.attribute("MinLevel"), 0),
                                                  ItemLoader::U32(child.attribute("MaxLevel"), 0xFFFFFFFF));
            else if (tag == "modifier")
                ReadModifier(child, upgrade->modifiers);
        }
        return upgrade;
    }
    case Item::TypeAbilityBook: {
        auto book = Make<ItemAbilityBook>();
        ApplyDefault(*book, c, 0, 1);
        for (pugi::xml_node child : element.children("ability"))
            if (SharedPointer<const Ability> ability = AbilityLoader::GetAbilityByName(Text(child)))
                book->abilityId = ability->GetId();
        return book;
    }
    case Item::TypeVehicle: {
        auto vehicle = Make<ItemVehicle>();
        ApplyDefault(*vehicle, c, 0, 1);
        for (pugi::xml_node child : element.children("typeID"))
            vehicle->vehicleTypeId = ItemLoader::ToU64(Text(child));
        return vehicle;
    }
    // Reached for an unknown type word, so such items are dropped here without a message.
    default:
        return {};
    }
}

void Loader::ReadItem(pugi::xml_node element) {
    Common_t c;
    if (!ReadCommon(element, c))
        return;
    if (SharedPointer<Item> item = Build(element, c))
        Insert(item);
}

// Blocks and plants that asked for "auto" take the lowest free entry of their table, in the
// order their elements appeared.
void Loader::RegisterAutoIds() {
    // Finds the lowest free entry and reports its index, but does not occupy it. The caller must
    // store the item there before the next search, or two items would get the same ID. With
    // entries 0, 1 and 3 in use it returns 2.
    auto take = [](auto& table, uint16_t& id) {
        for (size_t i = 0; i < table.size(); ++i)
            if (!table[i]) {
                id = uint16_t(i);
                return true;
            }
        return false;
    };
    for (const SharedPointer<Item>& item : autoIds_) {
        bool placed = false;
        const char* word = "Block";
        // Constructing a SharedPointer of a derived type is a checked conversion that gives an
        // empty pointer for another class. The chain below uses it to find the one table that
        // fits.
        if (auto plant = SharedPointer<ItemPlant>(item)) {
            word = "Plant";
            if ((placed = take(r_.plants, plant->plantId)))
                r_.plants[plant->plantId] = plant;
        } else if (auto block = SharedPointer<ItemBlock>(item)) {
            uint16_t& id = block->blockId;
            // `b` is tested before `take`, so a table is searched only for blocks of its own kind.
            // If that table is full, the remaining conversions fail and `placed` stays false.
            if (auto b = SharedPointer<ItemBlockSolid>(item); b && (placed = take(r_.solid, id)))
                r_.solid[id] = b;
            else if (auto b = SharedPointer<ItemBlockLiquid>(item); b && (placed = take(r_.liquid, id)))
                r_.liquid[id] = b;
            else if (auto b = SharedPointer<ItemBlockTransparent>(item); b && (placed = take(r_.transparent, id)))
                r_.transparent[id] = b;
            else if (auto b = SharedPointer<ItemBlockSemiTransparent>(item);
                     b && (placed = take(r_.semiTransparent, id)))
                r_.semiTransparent[id] = b;
            else if (auto b = SharedPointer<ItemBlockCover>(item); b && (placed = take(r_.cover, id)))
                r_.cover[id] = b;
        }
        if (!placed) {
            // Taking the last entry would silently replace another block or plant.
            Log(LOGFILE_INITIALIZATION, LOG_ERROR,
                std::string(word) + " ID for item " + IdText(item->id) + ": no free ID left; the item is not loaded.");
            continue;
        }
        // The casts are unchecked. They hold because `word` is "Plant" exactly when the plant
        // conversion above succeeded, and `placed` is true only for a plant or a block.
        const uint16_t id = word[0] == 'P' ? static_cast<ItemPlant&>(*item).plantId
                                           : static_cast<ItemBlock&>(*item).blockId;
        Log(LOGFILE_INITIALIZATION, LOG_INFO, std::string(word) + " ID for item " + IdText(item->id) + ": " +
                                                  std::to_string(id));
        // The item becomes visible by item ID only now, with its block or plant ID already set.
        Insert(item);
    }
}

// Null both for an ID beyond the table and for an unused entry. The ID is unsigned, so the upper
// bound is the only one to test.
template <class T> const T* Entry(const auto& table, uint32_t id) { return id < table.size() ? table[id].get() : nullptr; }

} // namespace

// --- ground types and block tables ---------------------------------------------------------------

uint64_t GetOrAddGroundType(std::string_view name) {
    // Returns the index of a known name or appends a new entry. The setting keys are built once
    // here: "grass" gets the display name "Grass" and, for example, the key
    // "Movement.GroundType.Grass.SpeedFactor".
    Registry& r = ItemRegistry();
    if (auto it = r.groundTypeIndex.find(name); it != r.groundTypeIndex.end())
        return it->second;
    GroundType_t type;
    type.name = name;
    type.displayName = type.name;
    // Capitalises plain a to z only, independent of the locale. The name itself stays as written
    // and remains the lookup key.
    if (!type.displayName.empty() && type.displayName[0] >= 'a' && type.displayName[0] <= 'z')
        type.displayName[0] = char(type.displayName[0] - 'a' + 'A');
    const std::string prefix = "Movement.GroundType." + type.displayName;
    type.speedFactorKey = prefix + ".SpeedFactor";
    type.airSpeedFactorKey = prefix + ".AirSpeedFactor";
    type.speedOffsetKey = prefix + ".SpeedOffset";
    type.accelerationKey = prefix + ".Acceleration";
    // Taken before the push, when the size equals the index of the entry about to be added.
    const uint64_t index = r.groundTypes.size();
    r.groundTypes.push_back(std::move(type));
    r.groundTypeIndex.emplace(std::string(name), index);
    return index;
}

uint64_t FindGroundType(std::string_view name) {
    // Unlike GetOrAddGroundType this never adds anything. An unknown name gives 0, which is also
    // the index of the first registered type, so the result alone does not tell the two apart.
    const Registry& r = ItemRegistry();
    auto it = r.groundTypeIndex.find(name);
    return it == r.groundTypeIndex.end() ? 0 : it->second;
}

const GroundType_t* GetGroundType(uint64_t index) {
    // The pointer leads into a vector and must not be kept across a later GetOrAddGroundType that
    // adds a name, or across Reset.
    const Registry& r = ItemRegistry();
    return index < r.groundTypes.size() ? &r.groundTypes[index] : nullptr;
}

// This and the getters below take the ID within the kind, not the item ID. They return borrowed
// pointers that the registry's reference keeps alive, and null for a free or out-of-range ID.
const ItemBlockSolid* GetSolidBlock(uint32_t id) { return Entry<ItemBlockSolid>(ItemRegistry().solid, id); }
const ItemBlockLiquid* GetLiquidBlock(uint32_t id) { return Entry<ItemBlockLiquid>(ItemRegistry().liquid, id); }
const ItemBlockTransparent* GetTransparentBlock(uint32_t id) {
    return Entry<ItemBlockTransparent>(ItemRegistry().transparent, id);
}
const ItemBlockSemiTransparent* GetSemiTransparentBlock(uint32_t id) {
    return Entry<ItemBlockSemiTransparent>(ItemRegistry().semiTransparent, id);
}
const ItemBlockCover* GetCoverBlock(uint32_t id) { return Entry<ItemBlockCover>(ItemRegistry().cover, id); }
const ItemPlant* GetPlantItem(uint32_t id) { return Entry<ItemPlant>(ItemRegistry().plants, id); }
const ItemOre* GetOreItem(uint32_t id) { return Entry<ItemOre>(ItemRegistry().ores, id); }

// --- ItemManager -------------------------------------------------------------------------------

void ItemManager::Initialize1(const std::string& dataFolder) {
    // The equipment types must be there before the items, because BuildEquipment looks them up by
    // name and rejects items whose type it cannot find.
    ItemWeapon::LoadWeaponTypes(dataFolder);
    ItemArmor::LoadArmorTypes(dataFolder);
    InitializeStatRatingTable();

    Registry& r = ItemRegistry();
    auto document = std::make_unique<pugi::xml_document>();
    bool missing = false;
    std::string error;
    // The file name is appended directly, so dataFolder has to end with a path separator. On
    // failure the registry keeps its stat ratings but gets no items.
    if (!ItemLoader::LoadDataFile(dataFolder + "items.xml", "items.xml", *document, missing, error)) {
        if (missing)
            Log(LOGFILE_STARTUP, LOG_ERROR, "Could not read \"" + dataFolder + "items.xml\": the file is missing.");
        return;
    }
    // Moving the unique_ptr does not move the document it owns, so nodes stay valid. It belongs to
    // the registry because the deferred steps outlive this function.
    r.document = std::move(document);
    // Registered before the items are read, so these two get lower indexes than a ground type
    // first mentioned by an item.
    GetOrAddGroundType("");
    GetOrAddGroundType("air");
    Loader(r, dataFolder).Run(r.document->document_element());
}

void ItemManager::FinishInitialization() {
    // Second half of the start-up, to be called after Initialize1 and once the SpawnVariationHost
    // can answer. The order is fixed: run the steps, drop them with the model references they
    // hold, then free the document their nodes point into. A step must not add further steps,
    // since that could invalidate the running loop.
    Registry& r = ItemRegistry();
    for (const auto& step : r.deferredSteps)
        step();
    r.deferredSteps.clear();
    r.document.reset();
}

// ID 0 means "no item" and is never loaded. An unknown ID gives an empty pointer as well.
SharedPointer<const Item> ItemManager::GetItem(uint64_t id) {
    if (id == 0)
        return {};
    const auto& items = ItemRegistry().items;
    auto it = items.find(id);
    return it == items.end() ? SharedPointer<const Item>() : it->second;
}

std::vector<SharedPointer<const Item>> ItemManager::GetAllItems() {
    std::vector<SharedPointer<const Item>> all;
    for (const auto& [id, item] : ItemRegistry().items)
        if (item)
            all.push_back(item);
    // The hash map has no defined order, so sorting by ID makes the result the same from run to
    // run.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
    return all;
}

// Takes an item ID, not a block ID, and gives an empty pointer when the item exists but is of
// another type.
SharedPointer<const Item> ItemManager::GetBlockItem(uint64_t id) {
    SharedPointer<const Item> item = GetItem(id);
    return item && item->GetType() == Item::TypeBlock ? item : SharedPointer<const Item>();
}

// Returns a copy, with default values for an unknown ID, so a caller cannot distinguish a missing
// cooldown by a null check.
ItemManager::Cooldown_t ItemManager::GetCooldown(uint64_t id) {
    const auto& cooldowns = ItemRegistry().cooldowns;
    auto it = cooldowns.find(id);
    return it == cooldowns.end() ? Cooldown_t{} : it->second;
}

void ItemManager::InitializeStatRatingTable() {
    Registry& r = ItemRegistry();
    static const std::pair<const char*, std::pair<double, double>> kRows[] = {
        {"CriticalHit", {0.1, 0.3}}, {"Haste", {0.0, 0.3}}, {"Willpower", {0.0, 0.2}}, {"Dexterity", {0.0, 0.2}}};
    for (const auto& [name, row] : kRows)
        r.statRatings.try_emplace(name, row);
    // Makes the rated stats part of GetStatNames even if no item uses them.
    for (const auto& [name, row] : r.statRatings)
        r.statNames.insert(name);
}

// The pointer stays valid until Reset, because std::map does not move its entries when others are
// added.
const std::pair<double, double>* ItemManager::GetStatRating(std::string_view stat) {
    const auto& table = ItemRegistry().statRatings;
    auto it = table.find(stat);
    return it == table.end() ? nullptr : &it->second;
}

const std::unordered_set<std::string>& ItemManager::GetStatNames() { return ItemRegistry().statNames; }

void ItemManager::Reset() {
    // Replaces the contents in one go. Raw pointers and references handed out by the getters are
    // invalid afterwards, while an item still held through a SharedPointer lives on. The equipment
    // types are reset after the items that refer to them.
    ItemRegistry() = Registry{};
    ItemLoader::ResetEquipmentTypes();
}

const ItemModel::Interaction_t* ItemModel::GetInteraction(std::string_view name) {
    // Null for an unknown type name. Otherwise the pointer leads into the registry and is valid
    // until Reset.
    const auto& interactions = ItemRegistry().interactions;
    auto it = interactions.find(name);
    return it == interactions.end() ? nullptr : &it->second;
}

// --- not built yet -------------------------------------------------------------------------------

