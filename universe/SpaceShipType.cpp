/*
 * Turns the XML list of ships into two process-wide tables: ship types by id, and weighted convoys
 * from which ships can be drawn. Initialize empties both, then builds each type completely,
 * terrain file included, before publishing it behind a pointer to const. A ship with a positive
 * weight of its own also enters the convoy table as a convoy of one, so both sources share a
 * single scale. Raw weights become shares of 1 only after the last element is read. The lookups
 * take no lock, so they rely on loading having finished first.
 */
#include "universe/SpaceShipType.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include <pugixml.hpp>

#include "core/BoundedReader.h"
#include "core/GameDataPath.h"
#include "core/Host.h"
#include "core/Log.h"
#include "items/ItemDefinitions.h"
#include "universe/ShipTerrainFile.h"

namespace {

// Marks a missing ID attribute, because 0 is accepted as a real id. An element that spells out
// this all-ones value is skipped as well.
constexpr uint64_t kNoShipTypeId = ~uint64_t{0};

struct ShipTypeTables {
    std::unordered_map<uint64_t, SharedPointer<const SpaceShipType>> types;
    // Holds raw weights while Initialize reads the file and normalised shares once it returns.
    std::vector<std::pair<SharedPointer<const SpaceShipConvoy>, double>> convoys;
};

// Written by Initialize on the start-up thread only; read-only afterwards.
ShipTypeTables& ShipTables() {
    // Constructed on first use, so no caller depends on the initialisation order of globals.
    static ShipTypeTables tables;
    return tables;
}

/// The absolute value of a weight attribute; false (with a WARNING) when it is not finite.
bool ReadShipWeight(pugi::xml_node element, const char* what, uint64_t id, double& weight) {
    const double value = element.attribute("Probability").as_double(0.0);
    if (!std::isfinite(value)) {
        Log(LOGFILE_INITIALIZATION, LOG_WARNING, "The ", what, " ", id, " of spaceships.xml has a Probability that is not a number; it is never picked.");
        weight = 0;
        return false;
    }
    // The sign is dropped: a Probability of -3 weighs the same as 3. A missing attribute gives 0,
    // which keeps the element out of the draw.
    weight = std::fabs(value);
    return true;
}

// Matching is exact and case-sensitive. Any other text, including an absent attribute's empty
// string, returns `previous`, which for a newly built type is 0 (Friendly).
int32_t ReadShipAttitude(std::string_view text, int32_t previous) {
    if (text == "Hostile")
        return 2;
    if (text == "Neutral")
        return 1;
    if (text == "Friendly")
        return 0;
    return previous;
}

SharedPointer<const SpaceShipConvoy> ReadShipConvoy(pugi::xml_node element) {
    auto convoy = new SpaceShipConvoy;
    // The const handle takes ownership before parsing starts, while the raw pointer stays usable
    // for filling in the object.
    SharedPointer<const SpaceShipConvoy> held(convoy);
    for (pugi::xml_node alternatives : element.children("alternatives")) {
        std::vector<SpaceShipConvoy::Group_t>& list = convoy->alternatives.emplace_back();
        for (pugi::xml_node groupElement : alternatives.children("group")) {
            SpaceShipConvoy::Group_t group;
            // A group without the attribute keeps the default of 1.0. Group probabilities are
            // stored as read and are not scaled to a sum of 1 here.
            if (pugi::xml_attribute p = groupElement.attribute("Probability")) {
                const double value = p.as_double();
                group.probability = std::isfinite(value) ? std::fabs(value) : 0.0;
                if (!std::isfinite(value))
                    Log(LOGFILE_INITIALIZATION, LOG_WARNING,
                        "A convoy group of spaceships.xml has a Probability that is not a number; it is never picked.");
            }
            for (pugi::xml_node ship : groupElement.children("spaceship")) {
                const uint64_t id = ship.attribute("ID").as_ullong(kNoShipTypeId);
                const uint64_t count = ship.attribute("Count").as_ullong(1);
                // Entries without an id or with a count of 0 are dropped, but their group is still
                // stored, possibly empty. The id is not checked against the registered types, so a
                // convoy may name a ship that appears later in the file.
                if (id != kNoShipTypeId && count != 0)
                    group.entries.emplace_back(id, count);
            }
            list.push_back(std::move(group));
        }
    }
    return held;
}

}  // namespace

bool SpaceShipType::LoadTerrainFile() {
    std::ifstream file(terrainFilePath, std::ios::binary);
    if (terrainFilePath.empty() || !file)
        return false;
    ShipTerrainHeader_t header;
    if (!ReadShipTerrainHeader(file, header))
        return false;
    ReadShipTerrainRecords(file, header, namedPoints);

    // Stays in force when no entry record exists. With several, the last by name wins, since the
    // map iterates in name order.
    entryPoint = {0, 40, 0};
    for (const auto& [name, point] : namedPoints) {
        ExtendShipTerrainBounds(point, boundsMin, boundsMax);
        if (point.Kind() == SHIPPOINT_ENTRY)
            entryPoint = point.Centre();
        else if (point.Kind() == SHIPPOINT_SPAWN)
            spawnPoints.push_back(point.Centre());
    }
    // Guarantees at least one spawn point after a successful load, so users of the list need not
    // handle an empty one.
    if (spawnPoints.empty())
        spawnPoints.push_back({0, 40, -50});
    return true;
}

std::optional<VECTOR3<double>> SpaceShipType::GetCharacterSpawnPoint() const {
    // Name order, not record order in the terrain file, decides between several candidates: "a1"
    // is chosen before "b1" wherever each is stored.
    for (const auto& [name, point] : namedPoints)
        if (point.Kind() == SHIPPOINT_CHARACTER_SPAWN)
            return point.StandingPosition();
    return std::nullopt;
}

bool SpaceShipType::Initialize(const std::string& dataFolder) {
    ShipTypeTables& tables = ShipTables();
    // Cleared before the file is opened, so a failed load leaves empty tables rather than the
    // previous contents.
    tables = {};
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_file((dataFolder + "spaceships.xml").c_str());
    // A syntax error is not among these statuses. pugixml keeps the nodes parsed before the error,
    // and the loop below registers those.
    if (parsed.status == pugi::status_file_not_found || parsed.status == pugi::status_io_error ||
        parsed.status == pugi::status_out_of_memory)
        return false;

    // Convoys carry no id, so their 1-based position among the convoy elements identifies them in
    // the log. Those with zero weight count too.
    uint64_t convoyNumber = 0;
    for (pugi::xml_node element : document.document_element().children()) {
        if (std::strcmp(element.name(), "spaceship") == 0) {
            const uint64_t id = element.attribute("ID").as_ullong(kNoShipTypeId);
            if (id == kNoShipTypeId)
                continue;
            auto type = new SpaceShipType;
            SharedPointer<const SpaceShipType> held(type);
            type->id = id;
            type->name = element.attribute("Name").value();
            type->terrainFileName = element.attribute("FileName").value();
            type->terrainFilePath = ResolveGameDataFile(dataFolder, type->terrainFileName);
            type->faction = element.attribute("Faction").as_ullong(0);
            // Health is at least 1, so a stored 0 becomes 1 and a missing attribute gives 1000.
            type->health = double(std::max(element.attribute("Health").as_uint(1000), 1u));
            type->attitude = ReadShipAttitude(element.attribute("Attitude").value(), type->attitude);
            double probability = 0;
            ReadShipWeight(element, "spaceship", id, probability);
            for (pugi::xml_node child : element.children()) {
                if (std::strcmp(child.name(), "moduleSlot") == 0) {
                    // Elements that repeat a slot name append to the same list, giving one slot
                    // several default items.
                    type->moduleSlots[child.attribute("Name").value()].push_back(
                        {child.attribute("DefaultItemID").as_ullong(0), child.attribute("DropChance").as_double(1.0)});
                } else if (std::strcmp(child.name(), "loot") == 0) {
                    // A later loot element replaces an earlier one.
                    type->loot = Host<LootListHost>::Get().ParseLootList(child);
                }
            }
            // Needs terrainFilePath, set above. On failure the type is released with `held` and
            // never becomes visible to lookups.
            if (!type->LoadTerrainFile()) {
                Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Cannot load space ship with ID ", id, ".");
                continue;
            }
            // The first type with an id wins. Skipping the rest of the iteration also discards the
            // duplicate's weight, which would otherwise count towards the first type.
            if (!tables.types.emplace(id, held).second) {
                Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Duplicate space ship type ID: ", id);
                continue;
            }
            if (probability > 0) {
                auto alone = new SpaceShipConvoy;
                // One alternatives list with one group at probability 1.0, holding a single ship
                // of this type.
                alone->alternatives.push_back({SpaceShipConvoy::Group_t{{{id, 1}}, 1.0}});
                tables.convoys.emplace_back(SharedPointer<const SpaceShipConvoy>(alone), probability);
            }
        } else if (std::strcmp(element.name(), "convoy") == 0) {
            double probability = 0;
            ReadShipWeight(element, "convoy", ++convoyNumber, probability);
            SharedPointer<const SpaceShipConvoy> convoy = ReadShipConvoy(element);
            if (probability > 0)
                tables.convoys.emplace_back(std::move(convoy), probability);
        }
    }

    // Turns weights into shares: 3 and 1 become 0.75 and 0.25. Only positive weights were added,
    // so a sum of 0 means the table is empty and there is nothing to divide.
    double sum = 0;
    for (const auto& entry : tables.convoys)
        sum += entry.second;
    if (sum != 0)
        for (auto& entry : tables.convoys)
            entry.second /= sum;
    return true;
}

SharedPointer<const SpaceShipType> SpaceShipType::GetSpaceShipType(uint64_t id) {
    const auto& types = ShipTables().types;
    // Uses find because operator[] would insert an entry for an unknown id and so modify a map
    // that other threads read without a lock.
    auto found = types.find(id);
    return found == types.end() ? SharedPointer<const SpaceShipType>() : found->second;
}

int32_t SpaceShipType::GetAttitude(const SpaceShipType& a, uint32_t ownerKindA, const SpaceShipType& b,
                                   uint32_t ownerKindB) {
    constexpr uint32_t kNpc = 1;
    const SpaceShipType* first = &a;
    const SpaceShipType* second = &b;
    if (ownerKindA != kNpc && ownerKindB == kNpc) {
        std::swap(first, second);
        std::swap(ownerKindA, ownerKindB);
    }
    // Faction 0 means no faction, so two ships that both have 0 do not count as allies here. The
    // next test grants them peace only when both are NPCs.
    if (first->faction == second->faction && first->faction != 0)
        return 0;
    if (first->faction == 0 && second->faction == 0 && ownerKindA == kNpc && ownerKindB == kNpc)
        return 0;
    // The more hostile side decides: Neutral (1) against Hostile (2) gives 2.
    return std::max(first->attitude, second->attitude);
}

void SpaceShipType::ClearForTests() { ShipTables() = {}; }

// The reference is to the static table itself. Iterators and element references taken from it do
// not survive another Initialize or ClearForTests.
const std::vector<std::pair<SharedPointer<const SpaceShipConvoy>, double>>& GetSpaceShipConvoys() {
    return ShipTables().convoys;
}
