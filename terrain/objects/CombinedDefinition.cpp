/*
 * Reads the child elements of a combined definition from XML into one CombinedDefinition_t.
 * ReadCombinedDefinitionElement picks a reader by element name and handles one element per call,
 * so the caller walks the definition and passes the same record each time. Parts, connections,
 * path ids and NPC groups pile up in call order, while MaxCount is overwritten. Callbacks let a
 * kind build its own parts, read extra children and refuse NPC species.
 */
#include "terrain/objects/CombinedDefinition.h"

#include <pugixml.hpp>

#include "terrain/objects/TerrainObjectValues.h"

namespace {

void ReadCombinedPaths(const pugi::xml_node& element, CombinedDefinition_t& definition) {
    // MaxCount is kept in 8 bits, so 300 would be stored as 44.
    for (pugi::xml_attribute a : element.attributes())
        if (std::string_view(a.name()) == "MaxCount") definition.MaxCount = uint8_t(ObjectValues::ToU64(a.value()));
    for (pugi::xml_node child : element.children()) {
        if (child.type() != pugi::node_element) continue;
        // The name of the child element is not checked: any element with an ID attribute adds a
        // path object.
        for (pugi::xml_attribute a : child.attributes())
            if (std::string_view(a.name()) == "ID") definition.pathObjectIds.push_back(ObjectValues::ToU64(a.value()));
    }
}

void ReadCombinedObject(const pugi::xml_node& element, CombinedDefinition_t& definition,
                        const CombinedPartReader_t& partReader) {
    const std::string position = ObjectValues::String(ObjectValues::Last(element, "Position"));
    const uint64_t id = ObjectValues::U64(ObjectValues::Last(element, "ID"), 0);
    const bool checkBiome = ObjectValues::Bool(ObjectValues::Last(element, "CheckBiome"), true);
    // Leaves before make is called, so a kind's factory never sees an id of 0.
    if (id == 0) return;
    // A kind whose parts derive from InternalObject_t has to supply make; without it the part is a
    // plain one.
    std::shared_ptr<InternalObject_t> part =
        partReader.make ? partReader.make(id, checkBiome, element) : std::make_shared<InternalObject_t>(id, checkBiome);
    for (pugi::xml_node child : element.children()) {
        if (child.type() != pugi::node_element) continue;
        const std::string_view name = child.name();
        if (name == "connection") {
            // Names gather under their category: two children with Category "a" and the names "x"
            // and "y" give connections["a"] = {x, y}.
            part->connections[ObjectValues::String(ObjectValues::Last(child, "Category"))].push_back(ObjectValues::String(ObjectValues::Last(child, "Name")));
        } else if (name == "pathConnection") {
            const uint64_t pathId = ObjectValues::U64(ObjectValues::Last(child, "ID"), 0);
            // A path connection without an ID is dropped, but the part itself stays.
            if (pathId != 0) part->pathConnections.push_back({ObjectValues::String(ObjectValues::Last(child, "From")), pathId});
        } else if (partReader.readExtra) {
            // Sees only child elements other than the two kinds handled above.
            partReader.readExtra(*part, child);
        }
    }
    definition.partsByPosition[position].push_back(std::move(part));
}

// Stores one connection per element, even when children are missing; the fields then keep their
// defaults. If "from", "to" or "object" is repeated, the later one wins.
void ReadCombinedObjectConnection(const pugi::xml_node& element, CombinedDefinition_t& definition) {
    ObjectConnection_t connection;
    connection.ToOutside = ObjectValues::Bool(ObjectValues::Last(element, "ToOutside"), false);
    for (pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "from") {
            connection.fromName = ObjectValues::String(ObjectValues::Last(child, "Name"));
            connection.fromCategory = ObjectValues::String(ObjectValues::Last(child, "Category"));
        } else if (name == "to") {
            connection.toName = ObjectValues::String(ObjectValues::Last(child, "Name"));
            connection.toCategory = ObjectValues::String(ObjectValues::Last(child, "Category"));
        } else if (name == "object") {
            connection.objectId = ObjectValues::U64(ObjectValues::Last(child, "ID"), 0);
        }
    }
    definition.objectConnections.push_back(std::move(connection));
}

NpcSpawn_t ReadCombinedNpcSpawn(const pugi::xml_node& element) {
    NpcSpawn_t spawn;
    for (pugi::xml_attribute a : element.attributes()) {
        const std::string_view name = a.name(), value = a.value();
        // Attributes that are absent leave the defaults of NpcSpawn_t in place, such as a Ratio of
        // 1.0.
        if (name == "NpcID") spawn.NpcID = ObjectValues::ToU64(value);
        else if (name == "AI") spawn.AI = ObjectValues::ToU64(value);
        else if (name == "Faction") spawn.Faction = ObjectValues::ToU64(value);
        else if (name == "LevelOffset") spawn.LevelOffset = int8_t(uint8_t(ObjectValues::ToU64(value)));
        else if (name == "Type") spawn.Type = value;
        else if (name == "LocationHint") spawn.LocationHint = value;
        else if (name == "Ratio") spawn.Ratio = ObjectValues::ToDouble(value);
        else if (name == "HealthFactor") spawn.HealthFactor = ObjectValues::ToDouble(value);
        else if (name == "Modifier") spawn.Modifier = value;
        else if (name == "QuestOnly") spawn.QuestOnly = ObjectValues::ToBool(value);
        else if (name == "BelongsToEncounter") spawn.BelongsToEncounter = ObjectValues::ToBool(value);
        else if (name == "BelongsToDungeon") spawn.BelongsToDungeon = ObjectValues::ToBool(value);
        else ReadNpcSpawnFlag(name, value, spawn.flags);
    }
    // The hints form a set, so repeated ones count once.
    for (pugi::xml_node hint : element.children("locationHint")) spawn.locationHints.emplace(ObjectValues::Text(hint));
    return spawn;
}

void ReadCombinedNpcs(const pugi::xml_node& element, CombinedDefinition_t& definition,
                      const SpeciesSpawnableCheck& speciesSpawnable) {
    // The group is added before its children are read, so an element whose spawns are all dropped
    // still leaves a group.
    NpcSpawnGroup_t& group = definition.npcGroups.emplace_back();
    for (pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "spawnName") {
            group.spawnNames.insert(ObjectValues::Text(child));
        } else if (name == "npcSpawn") {
            NpcSpawn_t spawn = ReadCombinedNpcSpawn(child);
            // An empty speciesSpawnable counts as a refusal, so every spawn that names a species
            // is then dropped. Spawns without a species skip the check and need QuestOnly.
            const bool known = spawn.NpcID != 0 && speciesSpawnable && speciesSpawnable(spawn.NpcID);
            if (known || (spawn.NpcID == 0 && spawn.QuestOnly)) group.spawns.push_back(std::move(spawn));
        }
    }
}

} // namespace

// Strength fills a field of two bits: Elite is 0x4, Boss 0x8 and Weak 0xC, which is both. Code
// that reads the flags must compare both bits, since a test for kElite alone also matches Weak.
bool ReadNpcSpawnFlag(std::string_view name, std::string_view value, uint64_t& flags) {
    if (name == "Strength") {
        // The other bit must be cleared first: going from Weak to Elite gives 0xC, then 0x4, while
        // a plain OR would leave 0xC. Weak sets both bits and needs no clearing.
        if (value == "Elite") flags = (flags & ~NpcSpawn_t::kBoss) | NpcSpawn_t::kElite;
        else if (value == "Boss") flags = (flags & ~NpcSpawn_t::kElite) | NpcSpawn_t::kBoss;
        else if (value == "Weak") flags |= NpcSpawn_t::kWeak;
    } else if (name == "Attackable") {
        // Only a false value acts; a true one does not clear a bit set earlier.
        if (!ObjectValues::ToBool(value)) flags |= NpcSpawn_t::kNotAttackable;
    } else if (name == "AttackableByPlayer") {
        if (!ObjectValues::ToBool(value)) flags |= NpcSpawn_t::kNotAttackableByPlayer;
    } else {
        return false;
    }
    return true;
}

void ReadCombinedDefinitionElement(const pugi::xml_node& element, CombinedDefinition_t& definition,
                                   const CombinedPartReader_t& partReader,
                                   const SpeciesSpawnableCheck& speciesSpawnable) {
    const std::string_view name = element.name();
    if (name == "paths") ReadCombinedPaths(element, definition);
    else if (name == "object") ReadCombinedObject(element, definition, partReader);
    else if (name == "objectConnection") ReadCombinedObjectConnection(element, definition);
    else if (name == "npcs") ReadCombinedNpcs(element, definition, speciesSpawnable);
}
