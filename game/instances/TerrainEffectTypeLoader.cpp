/*
 * Turns the XML of the terrain effects into TerrainEffectType objects and registers them.
 * Initialize registers the built-in exit type, loads the document and hands it to Read, which
 * calls ReadElement on each child element. ReadElement takes the common attributes first and then
 * branches on the kind to set duration, direction and handlers. For the damage kinds
 * ReadDamageKind collects a table of entries by time, which is then made constant and shared with
 * the installed handlers. A refused element costs only its own type: the helpers return false,
 * ReadElement returns an empty pointer and Read goes on with the next.
 */
#include "game/instances/TerrainEffectTypeLoader.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <string_view>

#include <pugixml.hpp>

#include "core/Log.h"
#include "game/instances/DungeonPortal.h"
#include "game/instances/TerrainEffectKinds.h"
#include "rules/AbilityDamage.h"
#include "rules/Buff.h"
#include "rules/DataValues.h"
#include "rules/PositioningRules.h"

namespace {

using namespace RulesData;
using Type_t = TerrainEffectType;

constexpr double kDefaultDistance = 128.0;
// Marks an element that has no ID attribute. An ID of exactly this value is treated as missing
// too.
constexpr uint64_t kNoId = ~uint64_t(0);
// The most times one "damage" element may list: each time copies the entry and its conditionals.
constexpr size_t kMaxTimesPerElement = 4096;

// "x,y,z" read as floats; parts that are missing are 0.
VECTOR3<double> ReadVector(std::string_view text) {
    // Going through float rounds the values before they are widened again: "0.1" ends up as about
    // 0.1000000015. "4,5" gives (4, 5, 0), and anything after a third part is ignored.
    float parts[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3 && !text.empty(); ++i) {
        const size_t comma = text.find(',');
        parts[i] = float(ToDouble(text.substr(0, comma)));
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return {double(parts[0]), double(parts[1]), double(parts[2])};
}

// Looks for the minus sign in the text itself, because the unsigned number read from it can never
// be negative. " -5" is negative; blank text and "5-" are not.
bool IsNegative(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '-';
}

// The words are matched exactly, so "hostile" in lower case, like any other word, gives 2
// (anybody).
int32_t ReadAttitude(std::string_view word) { return word == "Friendly" ? 0 : word == "Hostile" ? 1 : 2; }

void Refuse(uint64_t id, const std::string& why) {
    Log(LOGFILE_INITIALIZATION, LOG_WARNING, "Terrain effect " + std::to_string(id) + " is not loaded: " + why);
}

// A buff name of the file that names no buff refuses the type.
bool ReadBuff(pugi::xml_attribute a, uint64_t id, SharedPointer<const Buff>& out) {
    // An absent or empty name is a success that leaves `out` as it was; only a name that is given
    // but not found refuses.
    if (!a || *a.value() == '\0')
        return true;
    out = Buff::GetBuffByName(a.value());
    if (!out) {
        Refuse(id, std::string("unknown buff \"") + a.value() + "\".");
        return false;
    }
    return true;
}

// Lives for one effect element. The counter runs on across its "damage" children, so no two
// conditional parts of a type get the same number.
struct DamageReading_t {
    Type_t::DamageTable_t table;
    uint64_t conditionalCounter = 0;
};

// One "damage" element into the table; false refuses the type.
bool ReadDamage(pugi::xml_node element, uint64_t id, DamageReading_t& reading) {
    Type_t::DamageEntry_t entry;
    std::vector<uint64_t> times;
    // Defaults of the series form. Repeat="2" alone gives 0, 1000 and 2000 ms; Time alone gives a
    // single entry. Any one of Time, Interval and Repeat switches the series on.
    uint64_t start = 0, interval = 1000, repeat = 0;
    bool series = false;
    // The loop only collects; the series is expanded after it, so the order of the attributes in
    // the file does not matter.
    for (pugi::xml_attribute a : element.attributes()) {
        const std::string_view name = a.name();
        const std::string_view value = a.value();
        if (name == "Amount") {
            entry.amount = int64_t(ToU64(value));
        } else if (name == "Times") {
            std::string_view rest = value;
            // from_chars does not skip blanks, so leading spaces are stripped: "500, 1500" gives
            // 500 and 1500. A part without leading digits leaves t at 0, and so an empty list
            // still yields one time, 0.
            while (true) {
                const size_t comma = rest.find(',');
                std::string_view part = rest.substr(0, comma);
                while (!part.empty() && part.front() == ' ')
                    part.remove_prefix(1);
                uint64_t t = 0;
                std::from_chars(part.data(), part.data() + part.size(), t, 10);
                if (times.size() >= kMaxTimesPerElement) {
                    Refuse(id, "a damage element lists more than " + std::to_string(kMaxTimesPerElement) + " times.");
                    return false;
                }
                times.push_back(t);
                if (comma == std::string_view::npos)
                    break;
                rest.remove_prefix(comma + 1);
            }
        } else if (name == "Time") {
            start = ToU64(value);
            series = true;
        } else if (name == "Interval") {
            // An interval of 0 would stack all repeats on one moment. It is refused even when
            // Repeat is absent.
            if (IsNegative(value) || ToU64(value) == 0) {
                Refuse(id, "a damage element's Interval \"" + std::string(value) + "\" is not above 0.");
                return false;
            }
            interval = ToU64(value);
            series = true;
        } else if (name == "Repeat") {
            // The bound also keeps the sum `times.size() + repeat + 1` further down far from
            // overflowing.
            repeat = ToU64(value);
            if (IsNegative(value) || repeat > 0xFFFF) {
                Refuse(id, "a damage element's Repeat \"" + std::string(value) + "\" is beyond 65535.");
                return false;
            }
            series = true;
        } else if (name == "Type") {
            entry.damageType = value;
        } else if (name == "Attitude") {
            entry.attitude = ReadAttitude(value);
        } else if (name == "Buff") {
            if (!ReadBuff(a, id, entry.buff))
                return false;
        } else if (name == "BuffStacks") {
            entry.buffStacks = int32_t(ToU32(value));
        } else if (name == "SelfBuff") {
            if (!ReadBuff(a, id, entry.selfBuff))
                return false;
        } else if (name == "SelfBuffStacks") {
            entry.selfBuffStacks = int32_t(ToU32(value));
        } else if (name == "SplitDamage") {
            entry.split = ToBool(value);
        } else if (name == "InstantKill") {
            entry.instantKill = ToBool(value);
        }
    }
    if (series) {
        // The series adds to the Times list instead of replacing it, and the limit covers both
        // together. Times="100" Time="500" Interval="200" Repeat="2" gives 100, 500, 700 and 900.
        if (times.size() + repeat + 1 > kMaxTimesPerElement) {
            Refuse(id, "a damage element lists more than " + std::to_string(kMaxTimesPerElement) + " times.");
            return false;
        }
        // Offsets past a day cannot be reached by any effect and would overflow the clock.
        constexpr uint64_t kLatestMs = 86'400'000;
        // Dividing the remaining span avoids a product that could overflow, and the test for 0
        // guards the division. From start 0 with 2880 repeats the largest interval is 86,400,000 /
        // 2880 = 30,000 ms; 30,001 is refused.
        if (start > kLatestMs || (repeat != 0 && interval > (kLatestMs - start) / repeat)) {
            Refuse(id, "a damage element's last time lies beyond a day.");
            return false;
        }
        for (uint64_t i = 0; i <= repeat; ++i)
            times.push_back(start + i * interval);
    }
    // An element that names no time at all takes effect at the start of the effect.
    if (times.empty())
        times.push_back(0);
    // Checks just the buff names of the conditional parts, once and before any copy is made; the
    // buffs found are dropped. An unknown name here refuses the whole type.
    for (pugi::xml_node c : element.children("conditionalDamage")) {
        SharedPointer<const Buff> unused;
        if (!ReadBuff(c.attribute("Buff"), id, unused) || !ReadBuff(c.attribute("SelfBuff"), id, unused))
            return false;
    }
    const std::string owner = "TerrainEffect:" + std::to_string(id);
    // The conditional elements are parsed anew for each time, so each copy owns separate parts.
    // Parts shared between copies could not carry different index values.
    for (const uint64_t t : times) {
        Type_t::DamageEntry_t copy = entry;
        for (pugi::xml_node c : element.children("conditionalDamage")) {
            std::unique_ptr<AbilityDamage> part;
            AbilityDamage::Parse(c, part, owner);
            // The number is used up even when the part cannot be parsed, so the numbering may have
            // gaps.
            const uint64_t number = reading.conditionalCounter++;
            if (!part)
                continue;
            part->index = number;
            const std::string_view condition = c.attribute("Condition").value();
            // Any condition other than the exact word "AnyTargetHit", a missing one included,
            // means that nobody was hit.
            copy.conditionals.push_back(
                {std::shared_ptr<AbilityDamage>(std::move(part)),
                 condition == "AnyTargetHit" ? Type_t::ConditionalDamage_t::kAnyTargetHit
                                             : Type_t::ConditionalDamage_t::kNoTargetHit});
        }
        // Taken before the insertion, so the first entry read gets 0. The index keeps the reading
        // order, which the table, keyed by time, does not.
        copy.index = reading.table.size();
        reading.table.emplace(t, std::move(copy));
    }
    return true;
}

// The children of a "Damage" or "DamageOnce" element; false refuses the type.
bool ReadDamageKind(pugi::xml_node element, Type_t& type, DamageReading_t& reading) {
    // Children with other names are passed over without a message.
    for (pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "damage") {
            if (!ReadDamage(child, type.id, reading))
                return false;
        } else if (name == "ai") {
            ReadPositioningRules(*type.positioning, child, kDefaultDistance);
        } else if (name == "movingDamageZone") {
            Type_t::MovingDamageZone_t zone;
            zone.radius = Double(child.attribute("Radius"), 1.0);
            zone.speed = Double(child.attribute("Speed"), 2.0);
            type.movingDamageZones.push_back(zone);
        } else if (name == "particleEffect") {
            for (pugi::xml_node position : child.children("position"))
                if (std::string_view(position.attribute("Type").value()) == "Model")
                    type.modelPositions.push_back({1, position.attribute("Name").value()});
        }
    }
    // Conditional parts are numbered after the entries.
    const uint64_t entries = reading.table.size();
    // The number of entries is known only after the last child. With Times="0,500" and one
    // conditional, the two parts numbered 0 and 1 move to 2 and 3, behind entries 0 and 1. No part
    // belongs to two entries, so each is shifted once.
    for (auto& [time, entry] : reading.table)
        for (Type_t::ConditionalDamage_t& c : entry.conditionals)
            c.part->index += entries;
    return true;
}

// Relies on the table being ordered by time, which puts the latest offset, in milliseconds, at the
// end.
int64_t LastOffset(const Type_t::DamageTable_t& table) {
    return table.empty() ? 0 : int64_t(table.rbegin()->first);
}

// A missing attribute gives -1, the value that portals get as well. One that is present but does
// not start with a number gives 0, so the two cases differ.
int64_t ReadDuration(pugi::xml_node element) {
    pugi::xml_attribute a = element.attribute("Duration");
    if (!a)
        return -1;
    int64_t value = 0;
    const std::string_view text = a.value();
    std::from_chars(text.data(), text.data() + text.size(), value, 10);
    return value;
}

// One effect element; empty when it is skipped or refused.
SharedPointer<TerrainEffectType> ReadElement(pugi::xml_node element) {
    if (!element.first_attribute())
        return {};
    auto type = SharedPointer<TerrainEffectType>(new TerrainEffectType);
    Type_t& t = *type;
    t.id = kNoId;
    std::string kind;
    // The kind is only remembered here and acted on after the loop, so that its branch can
    // override attributes wherever they stand in the element.
    for (pugi::xml_attribute a : element.attributes()) {
        const std::string_view name = a.name();
        if (name == "ID")
            t.id = ToU64(a.value());
        else if (name == "Size")
            t.size = ReadVector(a.value());
        else if (name == "Type")
            kind = a.value();
        else if (name == "Timed")
            t.timed = ToBool(a.value());
        else if (name == "Round")
            t.round = ToBool(a.value());
        else if (name == "DespawnAfterCombat")
            t.despawnAfterCombat = ToBool(a.value());
        else if (name == "Angle")
            t.angle = ToDouble(a.value()) * std::numbers::pi / 180.0;
        else if (name == "LuaHandleCharacter")
            t.luaHandler = a.value();
    }
    if (t.id == kNoId)
        return {};
    for (pugi::xml_node s : element.children("spawnObject")) {
        Type_t::SpawnObject_t spawn;
        spawn.objectId = U64(s.attribute("ID"), 0);
        spawn.name = s.attribute("Name").value();
        spawn.delay = U32(s.attribute("Delay"), 0);
        spawn.centred = Bool(s.attribute("Centered"), true);
        // The file states what is replaced while the flags state what is kept, so a flag is set on
        // "false". With both attributes absent, solids and liquids are both replaced.
        if (!Bool(s.attribute("ReplaceSolids"), true))
            spawn.flags |= Type_t::SpawnObject_t::kKeepSolids;
        if (!Bool(s.attribute("ReplaceLiquids"), true))
            spawn.flags |= Type_t::SpawnObject_t::kKeepLiquids;
        t.spawnObjects.push_back(std::move(spawn));
    }
    if (kind == "Wind") {
        t.duration = ReadDuration(element);
        // Straight up with length 10 unless the file says otherwise; of several "direction"
        // children the last one counts.
        t.direction = {0, 10, 0};
        for (pugi::xml_node d : element.children("direction"))
            t.direction = ReadVector(d.text().get());
        t.characterHandler = TerrainEffectKinds::WindEffectHandler;
    } else if (kind == "Portal") {
        // Timed and Duration from the file have no effect on a portal: both fields are set here,
        // after the attributes were read.
        t.direction = {0, 0, 0};
        t.timed = false;
        t.duration = -1;
        DungeonPortal::InstallPortal(t);
    } else if (kind == "Damage" || kind == "DamageOnce") {
        t.direction = {0, 1, 0};
        DamageReading_t reading;
        if (!ReadDamageKind(element, t, reading))
            return {};
        // From here on the table is constant. DamageStorage remembers entries by address, so they
        // must stay in place as long as an effect of this type uses them.
        auto table = std::make_shared<const Type_t::DamageTable_t>(std::move(reading.table));
        if (kind == "Damage") {
            // A Duration attribute is not read for damage kinds. The effect lasts 250 ms beyond
            // its last entry: with entries up to 900 ms it is 1150, and with an empty table 250.
            t.duration = LastOffset(*table) + 250;
            TerrainEffectKinds::InstallDamage(t, table);
        } else {
            // An empty table drops a "DamageOnce" type, whereas a "Damage" type is kept without
            // entries.
            if (table->empty())
                return {};
            // Without the attribute, the number of entries decides. Entries at 0 and 2000 ms end
            // the effect after 2250 ms, while a single entry gives a duration of -1.
            const bool endAfterLast = Bool(element.attribute("EndAfterLastDamage"), table->size() > 1);
            t.duration = endAfterLast ? LastOffset(*table) + 250 : -1;
            TerrainEffectKinds::InstallDamageOnce(t, table, endAfterLast);
        }
    } else {
        // Every other kind, or none, gets no character handler. Such a type can still act through
        // its script handler, its positioning rules or its spawn objects.
        t.duration = ReadDuration(element);
        t.direction = {0, 1, 0};
        for (pugi::xml_node ai : element.children("ai"))
            ReadPositioningRules(*t.positioning, ai, kDefaultDistance);
    }
    return type;
}

} // namespace

namespace TerrainEffectTypeLoader {

SharedPointer<TerrainEffectType> MakeExitType() {
    auto type = SharedPointer<TerrainEffectType>(new TerrainEffectType);
    type->id = TerrainEffectType::kExitTypeId;
    type->size = {-1, -1, -1};
    type->direction = {0, 0, 0};
    type->despawnAfterCombat = false;
    type->characterHandler = TerrainEffectKinds::ExitEffectHandler;
    return type;
}

std::vector<SharedPointer<TerrainEffectType>> Read(const pugi::xml_document& document) {
    std::vector<SharedPointer<TerrainEffectType>> types;
    // A document without the "terrainEffects" root gives an empty node, whose children are none,
    // so the result is an empty list and not an error.
    for (pugi::xml_node element : document.child("terrainEffects").children()) {
        // Comments and text between the elements are nodes too and have to be skipped.
        if (element.type() != pugi::node_element)
            continue;
        if (SharedPointer<TerrainEffectType> type = ReadElement(element))
            types.push_back(std::move(type));
    }
    return types;
}

std::vector<SharedPointer<TerrainEffectType>> ReadText(const std::string& text) {
    pugi::xml_document document;
    // Text that does not parse gives the same empty list as text without effects, and nothing is
    // logged. Nothing is registered here either; that is left to the caller.
    if (!document.load_string(text.c_str()))
        return {};
    return Read(document);
}

} // namespace TerrainEffectTypeLoader

bool TerrainEffectType::Initialize() {
    // The exit type does not depend on the file. Registering it first means that it exists even
    // when loading fails and false is returned.
    Register(SharedPointer<const TerrainEffectType>(TerrainEffectTypeLoader::MakeExitType()));
    pugi::xml_document document;
    if (!LoadDocument("data/", "terraineffects.xml", document)) {
        Log(LOGFILE_STARTUP, LOG_ERROR,
            "Could not load terrain effects. The file data/terraineffects.xml may be missing, could not be accessed, "
            "or is invalid.");
        return false;
    }
    // Read has finished with all elements before the first is registered. The types become const
    // at this point, so any change to them has to be made earlier.
    for (SharedPointer<TerrainEffectType>& type : TerrainEffectTypeLoader::Read(document))
        Register(SharedPointer<const TerrainEffectType>(std::move(type)));
    return true;
}
