// Weapon and armour types, and the small parsing helpers the data loaders share.
#include <charconv>
#include <deque>
#include <map>
#include <memory>

#include "core/Log.h"
#include "core/Modify.h"
#include "core/NumberText.h"
#include "formulas/LoaderHelpers.h"
#include "formulas/ModelVariationSlot.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "items/LoaderInternal.h"

namespace {

// The result is a view into the caller's characters and lives no longer than they do; a text of
// spaces alone gives an empty view.
std::string_view SkipSpace(std::string_view text) {
    while (!text.empty() && IsAsciiSpace(text.front()))
        text.remove_prefix(1);
    return text;
}

// What strtoul makes of a text: an optional sign (a minus negates modulo 2^64), "0x" selects
// hexadecimal; too large a value gives the largest one.
uint64_t ToUnsignedLong(std::string_view text) {
    text = SkipSpace(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // The prefix counts only when something follows it: "0x1F" gives 31, while a bare "0x" stays
    // decimal and reads as its leading 0.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // This comes before the sign is applied, so a value too large for 64 bits gives the maximum
    // even with a minus in front.
    if (error == std::errc::result_out_of_range)
        return UINT64_MAX;
    if (error != std::errc())
        return 0;
    // Unsigned subtraction wraps, so "-1" gives 2^64 - 1. Characters after the last digit are
    // ignored: "12abc" gives 12.
    return negative ? 0 - value : value;
}

// byName owns the types and byIndex points at the same objects in the order they were registered.
// The unique_ptr keeps each object at one address, so those pointers hold until the registry is
// replaced. std::less<> lets a string_view be looked up without building a string.
struct WeaponRegistry {
    std::map<std::string, std::unique_ptr<ItemWeapon::WeaponType_t>, std::less<>> byName;
    std::vector<const ItemWeapon::WeaponType_t*> byIndex;
};
struct ArmorRegistry {
    std::map<std::string, std::unique_ptr<ItemArmor::ArmorType_t>, std::less<>> byName;
    std::vector<const ItemArmor::ArmorType_t*> byIndex;
};
// The registry is built on first use, so it does not depend on the initialisation order of other
// globals. Access to its contents takes no lock.
WeaponRegistry& Weapons() {
    static WeaponRegistry r;
    return r;
}
ArmorRegistry& Armors() {
    static ArmorRegistry r;
    return r;
}

uint64_t AbilityIdByName(std::string_view name) {
    SharedPointer<const Ability> ability = AbilityLoader::GetAbilityByName(name);
    return ability ? ability->GetId() : 0;
}

std::unique_ptr<ItemWeapon::WeaponType_t::AbilityInfo_t> ReadWeaponAbility(pugi::xml_node element) {
    using W = ItemWeapon::WeaponType_t;
    // An element with neither Talent nor LearnedBy stays at Level. Attributes are taken in
    // document order, so when both are present the later one decides the kind.
    enum class Kind { Level, Talent, Teacher, Other } kind = Kind::Level;
    uint64_t abilityId = 0;
    uint8_t level = 1;
    SharedPointer<const Talent> talent;
    for (pugi::xml_attribute a : element.attributes()) {
        std::string_view name = a.name();
        if (name == "Name") {
            abilityId = AbilityIdByName(a.value());
        } else if (name == "MinWeaponLevel") {
            // The cast keeps the low eight bits: 300 becomes 44.
            level = uint8_t(ToUnsignedLong(a.value()));
        } else if (name == "Talent") {
            talent = Talent::GetTalentByName(a.value());
            kind = Kind::Talent;
        } else if (name == "LearnedBy") {
            kind = std::string_view(a.value()) == "Teacher" ? Kind::Teacher : Kind::Other;
        }
    }
    switch (kind) {
    case Kind::Talent:
        // The talent kind carries no level, so a MinWeaponLevel on the same element has no effect.
        return std::make_unique<W::AbilityInfoLearnedByTalent>(abilityId, std::move(talent));
    case Kind::Teacher:
        return std::make_unique<W::AbilityInfoLearnedByTeacher>(abilityId, level);
    case Kind::Other:
        return std::make_unique<W::AbilityInfoLearnedByOther>(abilityId, level);
    case Kind::Level:
        break;
    }
    return std::make_unique<W::AbilityInfoLearnedByLevel>(abilityId, level);
}

void ReadWeaponType(pugi::xml_node element) {
    using W = ItemWeapon::WeaponType_t;
    auto type = std::make_unique<W>();
    for (pugi::xml_attribute a : element.attributes()) {
        std::string_view name = a.name(), value = a.value();
        if (name == "Name") {
            type->name = value;
        } else if (name == "MainStat") {
            type->mainStat = value;
        } else if (name == "Role") {
            type->role = value;
        } else if (name == "Ranged") {
            type->ranged = ReadLoaderBool(value);
        } else if (name == "Hand") {
            // Another text leaves the hand as it was; a type whose hand is still HandNone at the
            // end is dropped.
            if (value == "MainHand")
                type->hand = W::HandMain;
            else if (value == "OffHand")
                type->hand = W::HandOff;
            else if (value == "OneHanded")
                type->hand = W::HandEither;
            else if (value == "TwoHanded")
                type->hand = W::HandBoth;
        }
    }
    for (pugi::xml_node child : element.children()) {
        // Comments and stray text between the elements are nodes too and are passed over.
        if (child.type() != pugi::node_element)
            continue;
        std::string_view name = child.name();
        if (name == "ability") {
            type->abilities.push_back(ReadWeaponAbility(child));
        } else if (name == "offhandAbility") {
            pugi::xml_attribute level = child.attribute("MinWeaponLevel");
            // An off-hand ability is learned by level whatever other attributes it has, from level
            // 1 when MinWeaponLevel is absent.
            type->offhandAbilities.push_back(std::make_unique<W::AbilityInfoLearnedByLevel>(
                AbilityIdByName(child.attribute("Name").value()), level ? uint8_t(ToUnsignedLong(level.value())) : 1));
        } else if (name == "talent") {
            type->talents.push_back(Talent::GetTalentByName(child.attribute("Name").value()));
        } else if (name == "repairWith") {
            type->repairTypes.emplace_back(child.attribute("Type").value());
        } else if (name == "followerLimit") {
            ParseFollowerLimit(child, type->followerLimits);
        }
    }
    if (type->name.empty() || type->mainStat.empty() || type->hand == W::HandNone)
        return;
    WeaponRegistry& r = Weapons();
    // The index is set before the move and equals the position push_back gives the type: the third
    // one registered gets 2. For a name already present try_emplace inserts nothing, so the first
    // definition stays, the new one is destroyed and no index is used up.
    type->index = r.byIndex.size();
    auto [it, inserted] = r.byName.try_emplace(type->name, std::move(type));
    if (inserted)
        r.byIndex.push_back(it->second.get());
}

void ReadArmorType(pugi::xml_node element) {
    auto type = std::make_unique<ItemArmor::ArmorType_t>();
    for (pugi::xml_attribute a : element.attributes()) {
        std::string_view name = a.name(), value = a.value();
        if (name == "Name")
            type->name = value;
        else if (name == "MainStat")
            type->mainStat = value;
        else if (name == "ArmorFactor")
            type->armorFactor = ReadLeadingDouble(value);
        else if (name == "HasStamina")
            type->hasStamina = ReadLoaderBool(value);
        else if (name == "HasMainStat")
            type->hasMainStat = ReadLoaderBool(value);
    }
    for (pugi::xml_node child : element.children("repairWith"))
        type->repairTypes.emplace_back(child.attribute("Type").value());
    // NaN counts as negative: a factor that compares with nothing is no factor.
    if (type->name.empty() || !(type->armorFactor >= 0.0))
        return;
    ArmorRegistry& r = Armors();
    // As with weapons, the first definition of a name wins. The key is copied from the object
    // itself, which is sound because moving the unique_ptr leaves that object where it is.
    auto [it, inserted] = r.byName.try_emplace(type->name, std::move(type));
    if (inserted)
        r.byIndex.push_back(it->second.get());
}

// Reads every child element of the root of one types file.
void LoadTypesFile(const std::string& dataFolder, const std::string& fileName, void (*read)(pugi::xml_node)) {
    // The nodes and their text belong to this local document, so the read function must copy
    // whatever it keeps.
    pugi::xml_document document;
    bool missing = false;
    std::string error;
    if (!ItemLoader::LoadDataFile(dataFolder + fileName, fileName, document, missing, error))
        return;
    for (pugi::xml_node element : document.document_element().children())
        if (element.type() == pugi::node_element)
            read(element);
}

} // namespace

namespace ItemLoader {

uint64_t ToU64(std::string_view text) { return ReadLoaderUnsigned(text); }

double ToDouble(std::string_view text) { return ReadLeadingDouble(text); }
float ToFloat(std::string_view text) { return ReadLeadingFloat(text); }
bool ToBool(std::string_view text) { return ReadLoaderBool(text); }

bool LoadDataFile(const std::string& path, const std::string& fileName, pugi::xml_document& document,
                  bool& missing, std::string& error) {
    pugi::xml_parse_result parsed = document.load_file(path.c_str());
    // A file that is not there is reported through this flag alone, without a log line or an error
    // text, so the caller can tell it from a file that could not be read or parsed.
    missing = parsed.status == pugi::status_file_not_found;
    if (!parsed) {
        if (!missing) {
            error = std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset);
            Log(LOGFILE_STARTUP, LOG_ERROR, "Could not read \"" + path + "\": " + error + ".");
        }
        // A failed parse can leave the part of the tree read so far; the reset ensures that the
        // caller gets an empty document.
        document.reset();
        return false;
    }
    // The modifications go in only after a successful parse and before the caller sees the tree,
    // so readers work on the modified data.
    ApplyDataFileModifications(fileName, document);
    return true;
}

// Destroys every registered type, so pointers obtained earlier from the lookups below dangle
// afterwards and must be fetched again. Names and indexes are cleared together, and numbering
// restarts at 0.
void ResetEquipmentTypes() {
    Weapons() = {};
    Armors() = {};
}

} // namespace ItemLoader

void ItemWeapon::LoadWeaponTypes(const std::string& dataFolder) {
    LoadTypesFile(dataFolder, "weapontypes.xml", ReadWeaponType);
}

void ItemArmor::LoadArmorTypes(const std::string& dataFolder) {
    LoadTypesFile(dataFolder, "armortypes.xml", ReadArmorType);
}

const ItemWeapon::WeaponType_t* ItemWeapon::GetWeaponType(std::string_view name) {
    const auto& map = Weapons().byName;
    auto it = map.find(name);
    return it == map.end() ? nullptr : it->second.get();
}

const ItemWeapon::WeaponType_t* ItemWeapon::GetWeaponTypeByIndex(uint64_t index) {
    const auto& list = Weapons().byIndex;
    return index < list.size() ? list[index] : nullptr;
}

const ItemArmor::ArmorType_t* ItemArmor::GetArmorType(std::string_view name) {
    const auto& map = Armors().byName;
    auto it = map.find(name);
    return it == map.end() ? nullptr : it->second.get();
}

// Each round parses the number at the front, then moves past the next comma. Without a further
// comma the text stays put and its last number is read again: "5" gives 5, 5, 5 and "4,7" gives 4,
// 7, 7.
VECTOR3<int64_t> ParseInt64Triple(std::string_view text) {
    int64_t c[3];
    for (int64_t& component : c) {
        std::string_view rest = SkipSpace(text);
        // from_chars does not accept a plus sign, so one is removed first. It stays in front of a
        // minus, so that "+-5" is no number and gives 0 instead of -5.
        if (!rest.empty() && rest[0] == '+' && rest.size() > 1 && rest[1] != '-')
            rest.remove_prefix(1);
        component = 0;
        auto [ptr, error] = std::from_chars(rest.data(), rest.data() + rest.size(), component);
        // from_chars leaves the component at 0 when the value does not fit, so the nearest limit
        // is chosen here by the sign.
        if (error == std::errc::result_out_of_range)
            component = !rest.empty() && rest[0] == '-' ? INT64_MIN : INT64_MAX;
        size_t comma = text.find(',');
        if (comma != std::string_view::npos)
            text.remove_prefix(comma + 1);
    }
    return {c[0], c[1], c[2]};
}

void LoadModelFileElement(pugi::xml_node element, std::vector<ModelVariationSlot>& slots, std::string& fileName,
                          const std::unordered_map<std::string, pugi::xml_node>& named) {
    // With several fileName children the last one wins; with none the caller's fileName is left
    // unchanged.
    for (pugi::xml_node child : element.children("fileName")) {
        pugi::xml_node text = child.first_child();
        // Skips comments and nested elements up to the first text or CDATA node; an element
        // without one sets an empty name.
        while (text && text.type() != pugi::node_pcdata && text.type() != pugi::node_cdata)
            text = text.next_sibling();
        fileName = text ? text.value() : "";
    }
    slots = ModelVariationSlot::Load(element, named);
}
