// The reader of "structure" definitions and the structure object's construction.
#include <algorithm>
#include <charconv>
#include <optional>

#include <pugixml.hpp>

#include "core/Host.h"
#include "core/Log.h"
#include "items/Item.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectHosts.h"
#include "terrain/objects/TerrainObjectReaders.h"
#include "terrain/objects/TerrainObjectStructure.h"
#include "terrain/objects/TerrainObjectValues.h"

namespace {

using ObjectValues::Last;

/// A comma-separated list of entity indexes; a value that is not a 16-bit number ends the list.
std::vector<uint16_t> EntityIndexes(std::string_view text) {
    // Numbers read before a bad entry are kept: "3, 5,x,9" gives 3 and 5, and "3,,5" gives only 3.
    std::vector<uint16_t> out;
    while (!text.empty()) {
        // Without a comma this is npos, and substr then takes the whole remaining text as the last
        // item.
        const size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        uint16_t value = 0;
        // from_chars does not skip leading spaces, which is why the item is trimmed first. It also
        // reports a number beyond 65535 as an error instead of wrapping it.
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
        // Comparing the end pointer refuses trailing characters, so "12a" is not taken as 12.
        if (error != std::errc{} || end != item.data() + item.size()) break;
        out.push_back(value);
        if (comma == std::string_view::npos) break;
        // After a trailing comma the text is empty here and the loop ends normally, so "3," gives
        // just 3.
        text.remove_prefix(comma + 1);
    }
    return out;
}
using ObjectValues::String;

// Reads all attributes first and decides afterwards whether the spawn is kept, because the
// decision needs both NpcID and QuestOnly and attributes can come in any order. Dropped spawns
// leave the settings untouched.
void ReadStructureNpcSpawn(const pugi::xml_node& element, StructureSettings_t& settings) {
    StructureNpcSpawn_t spawn;
    // Optional because Friendly is 0, which has to stay distinct from no attitude given.
    std::optional<int32_t> attitude;
    // Loops over the attributes instead of looking each one up, so that every name not handled
    // here can be offered to ReadNpcSpawnFlag. Modifier and SpawnName pass through it too and are
    // read separately at the end.
    for (pugi::xml_attribute a : element.attributes()) {
        const std::string_view name = a.name(), value = a.value();
        if (name == "NpcID") spawn.species = ObjectValues::ToU64(value);
        else if (name == "AI") spawn.AI = ObjectValues::ToU64(value);
        else if (name == "Faction") spawn.faction = ObjectValues::ToU64(value);
        else if (name == "LevelOffset") spawn.levelOffset = int8_t(RulesData::ToI32(value));
        else if (name == "Type") spawn.type = value;
        else if (name == "LocationHint") spawn.locationHints.emplace(value);
        else if (name == "QuestOnly") spawn.QuestOnly = ObjectValues::ToBool(value);
        else if (name == "BelongsToEncounter") spawn.BelongsToEncounter = ObjectValues::ToBool(value);
        else if (name == "BelongsToDungeon") spawn.BelongsToDungeon = ObjectValues::ToBool(value);
        else if (name == "SpawnAtGroundHeight") spawn.SpawnAtGroundHeight = ObjectValues::ToBool(value);
        else if (name == "HealthFactor") spawn.HealthFactor = ObjectValues::ToDouble(value);
        else if (name == "QuestEntities") spawn.questEntities = EntityIndexes(value);
        else if (name == "QuestCompanions") spawn.questCompanions = EntityIndexes(value);
        else if (name == "Attitude") {
            // An unknown word leaves the attitude unset, and the species' own attitude then
            // applies.
            if (value == "Hostile") attitude = 2;
            else if (value == "Neutral") attitude = 1;
            else if (value == "Friendly") attitude = 0;
        } else ReadNpcSpawnFlag(name, value, spawn.spawnFlags);
    }
    // Child elements add to the same collection as the LocationHint attribute, so a spawn can
    // carry several hints.
    for (pugi::xml_node hint : element.children("locationHint")) spawn.locationHints.insert(ObjectValues::Text(hint));
    // A named species must be one the host can spawn, or the spawn is dropped. Species 0 names
    // none and is accepted only for a quest-only spawn.
    if (spawn.species != 0) {
        const std::optional<int32_t> own =
            Host<TerrainObjectDefinitionHost>::Get().FindSpawnableSpecies(spawn.species);
        if (!own) return;
        // The attitude takes the low two bits of the flags and is combined with what the
        // attributes set: Hostile adds 2, and without an attribute a species whose own attitude is
        // 1 adds 1.
        spawn.spawnFlags |= uint64_t(attitude.value_or(*own)) & 3;
    } else if (!spawn.QuestOnly) {
        return;
    }
    settings.npcSpawns[String(Last(element, "Modifier"))][String(Last(element, "SpawnName"))].push_back(std::move(spawn));
}

// Item 0 means that no model is named, which is accepted only for a quest-only spawn. Any other
// item has to be a loadable model, whether or not it is quest-only.
void ReadStructureModelSpawn(const pugi::xml_node& element, StructureSettings_t& settings) {
    StructureModelSpawn_t spawn{String(Last(element, "Type")), ObjectValues::U64(Last(element, "ItemID"), 0),
                                ObjectValues::Bool(Last(element, "QuestOnly"), false)};
    const bool keep = spawn.itemId != 0 ? Host<TerrainObjectDefinitionHost>::Get().IsLoadableModelItem(spawn.itemId)
                                        : spawn.QuestOnly;
    if (keep)
        settings.modelSpawns[String(Last(element, "Modifier"))][String(Last(element, "SpawnName"))].push_back(
            std::move(spawn));
}

void ReadStructureReplacement(const pugi::xml_node& element, StructureSettings_t& settings,
                              TerrainObjectReadContext_t& context) {
    const uint64_t id = ObjectValues::U64(Last(element, "ID"), 0);
    if (id == 0) return;
    // Collected locally first, so a replacement without a single usable material leaves no empty
    // entry in the settings.
    std::vector<StructureSettings_t::Replacement_t> list;
    for (pugi::xml_node material : element.children("material")) {
        const SharedPointer<const Item> item = context.item(ObjectValues::U64(Last(material, "ID"), 0));
        if (!item || item->GetType() != Item::TypeBlock) continue;
        const auto& block = static_cast<const ItemBlock&>(*item);
        // The kind is both the filter and the base of the stored value, to which the block id is
        // added. Blocks of kinds other than the four tested are skipped.
        const uint32_t kind = block.blockKind;
        if (kind != ItemBlock::kKindSolid && kind != ItemBlock::kKindTransparent &&
            kind != ItemBlock::kKindSemiTransparent && kind != ItemBlock::kKindCover)
            continue;
        // Cover blocks take every orientation.
        const uint32_t value = kind + block.blockId + (kind == ItemBlock::kKindCover ? 0x1E0 : 0);
        // The weights are stored as given; unlike the spawn counts, they are not scaled to a sum
        // of 1 here.
        list.push_back({value, ObjectValues::Double(Last(material, "Probability"), 1.0)});
    }
    if (!list.empty()) settings.blockReplacements.emplace(id, std::move(list));
}

} // namespace

// Returns null on every path, so the result says nothing about success. The object is built by the
// task queued at the end, whose constructor opens and parses the structure file.
SharedPointer<const TerrainObject> ReadStructureTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                              TerrainObjectReadContext_t& context) {
    StructureSettings_t s;
    s.ID = id;
    for (pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        // Read before the element name is tested because several branches file their entry under
        // one or both.
        const std::string modifier = String(Last(child, "Modifier")), spawnName = String(Last(child, "SpawnName"));
        if (name == "filename") {
            s.fileName = ObjectValues::Text(child);
        } else if (name == "allowCoverOnTop") {
            // The mere presence of the element switches this on; its content is not looked at.
            s.allowCoverOnTop = true;
        } else if (name == "generateOre") {
            s.generateOre = true;
            s.OnSurface = ObjectValues::Bool(Last(child, "OnSurface"), s.OnSurface);
            s.UseStructureHeight = ObjectValues::Bool(Last(child, "UseStructureHeight"), s.UseStructureHeight);
            // A given factor is held within 0.25 to 4, so 10 becomes 4 and 0.1 becomes 0.25.
            // Without the attribute the setting keeps its value.
            if (auto a = Last(child, "AmountFactor"))
                s.AmountFactor = std::clamp(ObjectValues::ToDouble(a.value()), 0.25, 4.0);
        } else if (name == "ground") {
            // The position in this list is the stored code, LiquidUnderground being 2 for example,
            // so reordering it changes what every definition means. Text that matches no entry
            // leaves the setting as it was.
            static const char* const kGrounds[] = {"Ground", "Liquid", "LiquidUnderground", "Unrestricted", "Underground"};
            const std::string text = ObjectValues::Text(child);
            for (uint32_t code = 0; code < 5; ++code)
                if (text == kGrounds[code]) s.ground = code;
        } else if (name == "npcSpawn") {
            ReadStructureNpcSpawn(child, s);
        } else if (name == "modelSpawn") {
            ReadStructureModelSpawn(child, s);
        } else if (name == "location") {
            s.locations[modifier][spawnName].push_back(String(Last(child, "Type")));
        } else if (name == "spawn") {
            s.spawns[modifier][spawnName].push_back(String(Last(child, "Type")));
        } else if (name == "spawnCount") {
            // Elements with the same modifier and Type share one list, and the scaling below runs
            // over the whole list again after each of them.
            auto& counts = s.spawnCounts[modifier][String(Last(child, "Type"))];
            for (pugi::xml_node count : child.children("count"))
                counts.push_back({ObjectValues::U64(Last(count, "Num"), 0),
                                  ObjectValues::Double(Last(count, "Probability"), 1.0)});
            // Scales the weights to a sum of 1, so 3 and 1 become 0.75 and 0.25. An empty list or
            // one of zero weights sums to 0 and is left alone to avoid the division.
            double sum = 0;
            for (const auto& c : counts) sum += c.probability;
            if (sum != 0)
                for (auto& c : counts) c.probability /= sum;
        } else if (name == "teleporter") {
            s.teleporters[modifier].push_back(spawnName);
        } else if (name == "teleporterSpawn") {
            s.teleporterSpawns[modifier].push_back(spawnName);
        } else if (name == "effect") {
            // An effect without an ID is stored with all ones in its place, and is still added to
            // the list.
            s.effects[modifier][spawnName].push_back({String(Last(child, "Type")),
                                                      ObjectValues::U64(Last(child, "ID"), ~uint64_t(0)),
                                                      ObjectValues::Bool(Last(child, "QuestOnly"), false),
                                                      ObjectValues::Bool(Last(child, "GenerateAlways"), false)});
        } else if (name == "dungeonBoundingBox") {
            s.dungeonBoundingBoxes.push_back(String(Last(child, "Name")));
        } else if (name == "replaceBlock") {
            ReadStructureReplacement(child, s, context);
        }
    }
    // Resolved after the loop because filename may stand anywhere among the children, and before
    // the settings are moved into the task. A file that cannot be resolved queues no task, so no
    // structure comes of the definition.
    std::string path = ResolveTerrainObjectFile(context.structureFolder, s.fileName);
    if (path.empty()) return nullptr;
    // The task owns its settings and path by move, so it does not depend on this call's locals or
    // on the XML element when it runs.
    context.generator.AddStructureTask(id, [settings = std::move(s), path = std::move(path)] {
        return SharedPointer<const TerrainObject>(new TerrainObjectStructure(settings, path));
    });
    return nullptr;
}
