// The runtime record a laid-out dungeon leaves: its entrances, exits, portals, areas, limits and
// one encounter record per encounter, filled with the placed positions of its elements, and the
// dungeon's condition texts compiled once per dungeon.
#include <algorithm>
#include <limits>

#include "core/Log.h"
#include "terrain/instances/TerrainInstance.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/planet/GeneratedDungeon.h"

namespace {

using Encounter = TerrainInstance::Encounter_t;

/// The centre of an element's box, world units.
VECTOR3<double> Centre(const StructureMarker& element) {
    // Corner and size are in half world units, so the centre is (corner + size / 2) / 2: corner 10
    // and size 4 give 5 + 1 = 6.
    return {double(element.corner.x) * 0.5 + double(element.size.x) * 0.25,
            double(element.corner.y) * 0.5 + double(element.size.y) * 0.25,
            double(element.corner.z) * 0.5 + double(element.size.z) * 0.25};
}

VECTOR3<uint64_t> Unsigned(const VECTOR3<int64_t>& v) { return {uint64_t(v.x), uint64_t(v.y), uint64_t(v.z)}; }

Encounter::Box_t BoxOf(const StructureMarker& element) { return {element.direction, element.size, element.corner}; }

/// The threshold plane lies on the element's face its direction points to.
Encounter::Threshold_t ThresholdOf(const StructureMarker& element) {
    // The unsigned cast turns a negative direction into a large number, so it ends up as 5, like
    // values above the range.
    const uint32_t direction = std::min<uint32_t>(uint32_t(element.direction), 5);
    const VECTOR3<int64_t> unit = DirectionVector(direction);
    const bool positive = direction % 2 == 0;
    // The corner is the box's low end, so a face on the positive side lies one size further along
    // the axis, while one on the negative side goes through the corner itself. With corner 10 and
    // size 4 along the axis the plane is at 14 or 10, which is 7.0 or 5.0 in world units.
    const VECTOR3<int64_t> far{element.corner.x + (positive ? unit.x * element.size.x : 0),
                               element.corner.y + (positive ? unit.y * element.size.y : 0),
                               element.corner.z + (positive ? unit.z * element.size.z : 0)};
    return {{double(far.x) * 0.5, double(far.y) * 0.5, double(far.z) * 0.5},
            {double(unit.x), double(unit.y), double(unit.z)},
            Centre(element),
            {double(element.size.x) * 0.25, double(element.size.y) * 0.25, double(element.size.z) * 0.25}};
}

/// A loot model faces away from the element's direction: rotations 3, 1, 2, 2, 2, 0 for 0 to 5.
uint8_t LootRotation(int32_t direction) {
    // Out-of-range directions are clamped before the lookup, so -1 takes the first entry, unlike
    // in ThresholdOf, where it counts as 5.
    constexpr uint8_t kRotations[6] = {3, 1, 2, 2, 2, 0};
    return kRotations[std::clamp(direction, 0, 5)];
}

} // namespace

// Walks the fills, effects and activations of every dungeon part and keeps one compiled condition
// per distinct text. CreateGeneratedPoI later looks them up through FindCondition with the same
// text, so the text itself is the key and must be passed on unchanged.
TerrainObjectDungeon::Conditions_t CompileDungeonConditions(const std::string& dungeonName,
                                                            const CombinedDefinition_t& definition) {
    TerrainObjectDungeon::Conditions_t conditions;
    const auto compile = [&](const std::string& text) {
        if (text.empty() || conditions.count(text) != 0)
            return;
        EncounterCondition_t condition = CompileEncounterCondition(text);
        if (!condition)
            Log(LOGFILE_INITIALIZATION, LOG_WARNING, "Dungeon \"", dungeonName, "\": the condition \"", text,
                "\" does not compile; it is left empty.");
        // A condition that failed is stored too, as an empty one, so a text used by many parts is
        // compiled and warned about once.
        conditions.emplace(text, std::move(condition));
    };
    for (const auto& [position, parts] : definition.partsByPosition)
        for (const auto& part : parts) {
            const auto* roles = dynamic_cast<const InternalObjectDungeon*>(part.get());
            if (roles == nullptr)
                continue;
            for (const InternalObjectDungeon::Fill_t& fill : roles->fills) compile(fill.Condition);
            for (const InternalObjectDungeon::Effect_t& effect : roles->effects) compile(effect.Condition);
            for (const InternalObjectDungeon::Activation_t& activation : roles->activations)
                compile(activation.Condition);
        }
    return conditions;
}

// An empty text is never stored by the compile step, so it gives the same empty condition as an
// unknown text.
EncounterCondition_t TerrainObjectDungeon::FindCondition(const std::string& text) const {
    const auto found = conditions.find(text);
    return found == conditions.end() ? EncounterCondition_t() : found->second;
}

// Makes one pass over the placed parts, matching each part's role names to the elements found in
// the placed object, and creates encounter records as their names first turn up. What depends on
// the whole dungeon, namely the box, the relative areas and the encounter definitions, is filled
// in after the loop.
SharedPointer<GeneratedPoI> TerrainObjectDungeon::CreateGeneratedPoI(const PoICreateArgs_t& args) const {
    SharedPointer<GeneratedDungeon> dungeon(
        new GeneratedDungeon(ID, {args.anchor.x, int64_t(args.anchor.y), args.anchor.z}, args.anchor.GetKey()));
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
    // The box starts inverted so that the first part sets both ends. It stays inverted when
    // nothing was placed, which is what the test after the loop looks for.
    VECTOR3<int64_t> low{kMax, kMax, kMax}, high{kMin, kMin, kMin};
    std::map<std::string, SharedPointer<Encounter>> made;

    for (uint64_t k = 0; k < args.placed.size(); ++k) {
        const TerrainObjectGenerateInfo& part = args.placed[k];
        // Widened before the role checks below, so connectors and other parts without roles still
        // count towards the dungeon's box.
        low = {std::min(low.x, part.position.x), std::min(low.y, part.position.y), std::min(low.z, part.position.z)};
        high = {std::max(high.x, part.position.x + part.size.x), std::max(high.y, part.position.y + part.size.y),
                std::max(high.z, part.position.z + part.size.z)};

        const auto definition = byID.find(part.objectId);
        const TerrainObject* object = args.objects ? args.objects->Find(part.objectId) : nullptr;
        const auto* roles = definition == byID.end() ? nullptr
                                                     : dynamic_cast<const InternalObjectDungeon*>(definition->second.get());
        if (roles == nullptr || object == nullptr)
            continue;
        const std::vector<StructureMarker> elements = object->FindPlacedElementsJ(part);
        // Finds the first element with this name that belongs to no group; a role whose element is
        // missing from the placed object is skipped by the callers.
        const auto element = [&elements](const std::string& name) -> const StructureMarker* {
            for (const StructureMarker& e : elements)
                if (e.name == name && e.group.empty())
                    return &e;
            return nullptr;
        };

        for (const InternalObjectDungeon::OutsideSpawn_t& exit : roles->outsideSpawns)
            if (const StructureMarker* e = element(exit.Name))
                dungeon->exits.push_back({exit.Type, uint8_t(e->direction), Unsigned(e->size), e->corner});
        for (const std::string& portal : roles->portals)
            if (const StructureMarker* e = element(portal))
                dungeon->teleports.push_back(
                    {{double(e->size.x) * 0.5, double(e->size.y) * 0.5, double(e->size.z) * 0.5}, Centre(*e)});

        SharedPointer<Encounter> encounter;
        if (!roles->Encounter.empty()) {
            // The lookup inserts the empty slot before the size is read, so the first encounter
            // gets index 0 and the second index 1, in the order the parts name them. The records
            // are linked in that same order. Parts naming the same encounter share one record.
            SharedPointer<Encounter>& slot = made[roles->Encounter];
            if (!slot) {
                slot = SharedPointer<Encounter>(new Encounter(made.size() - 1, roles->Encounter));
                dungeon->linkedRecords.push_back(slot);
            }
            encounter = slot;
            for (const auto& [name, types] : roles->encounterSpawns)
                if (const StructureMarker* e = element(name))
                    for (const std::string& type : types)
                        encounter->spawns[type].push_back(BoxOf(*e));
            // Keyed by the part's position in args.placed, so the order of that list must stay as
            // it is for the owners to match.
            dungeon->instanceOwners[k] = encounter;
        }

        for (const InternalObjectDungeon::InsideSpawn_t& entry : roles->insideSpawns) {
            const StructureMarker* e = element(entry.Name);
            if (e == nullptr)
                continue;
            DungeonEntrance_t entrance{0, DungeonEntrance_t::Any, uint8_t(e->direction), Unsigned(e->size), e->corner};
            // An entrance that waits for an encounter is dropped when its part belongs to none,
            // since there would be no index to store. Any other condition text leaves the kind at
            // Any.
            if (entry.Condition == "EncounterStarted" || entry.Condition == "EncounterCompleted") {
                if (!encounter)
                    continue;
                entrance.encounterIndex = encounter->index;
                entrance.kind = entry.Condition == "EncounterStarted" ? DungeonEntrance_t::EncounterStarted
                                                                      : DungeonEntrance_t::EncounterCompleted;
            }
            dungeon->entrances.push_back(entrance);
        }

        // These roles are stored in the encounter record, so a part that names no encounter
        // contributes none of them.
        if (encounter) {
            for (const std::string& name : roles->followerMovementThresholds)
                if (const StructureMarker* e = element(name))
                    encounter->thresholds.push_back(ThresholdOf(*e));
            for (const InternalObjectDungeon::Fill_t& fill : roles->fills)
                if (const StructureMarker* e = element(fill.Name))
                    encounter->fills.push_back({fill.Material, FindCondition(fill.Condition), BoxOf(*e)});
            for (const InternalObjectDungeon::LootModel_t& loot : roles->lootModels)
                if (const StructureMarker* e = element(loot.Name))
                    encounter->lootModels.push_back({loot.ItemID, LootRotation(e->direction), e->corner});
            for (const InternalObjectDungeon::Effect_t& effect : roles->effects)
                if (const StructureMarker* e = element(effect.Name))
                    encounter->effects.push_back({effect.ID, FindCondition(effect.Condition), BoxOf(*e)});
            for (const InternalObjectDungeon::Activation_t& activation : roles->activations)
                if (const StructureMarker* e = element(activation.Name))
                    encounter->activations.push_back({FindCondition(activation.Condition), e->corner});
        }

        for (const TerrainObject::AABB_t& box : object->GetNoSpawnAABBs(part, true))
            dungeon->areas.push_back({box.position, {box.position.x + box.size.x, box.position.y + box.size.y,
                                                     box.position.z + box.size.z}});
    }
    // Testing one axis is enough, because all three are widened together.
    if (high.x < low.x)
        return {};

    // Areas were collected in absolute cells and become relative to the low corner, which is final
    // only after the loop: with low.x at 100, an area from 104 to 110 becomes 4 to 10. Exits,
    // entrances and encounter boxes keep their absolute positions.
    for (GeneratedPoI::Box_t& area : dungeon->areas) {
        area.minimum = {area.minimum.x - low.x, area.minimum.y - low.y, area.minimum.z - low.z};
        area.maximum = {area.maximum.x - low.x, area.maximum.y - low.y, area.maximum.z - low.z};
    }
    dungeon->origin = low;
    dungeon->size = {high.x - low.x, high.y - low.y, high.z - low.z};
    dungeon->name = Name;
    dungeon->minLevel = MinLevel;
    dungeon->minPlayers = MinPlayers;
    dungeon->maxPlayers = MaxPlayers;
    // Only encounters that a placed part named have a record to receive hooks and loot; the other
    // definitions are passed over.
    for (const auto& [name, definition] : encounters)
        if (const auto found = made.find(name); found != made.end()) {
            found->second->hooks = definition.hooks;
            found->second->loot = definition.loot;
        }
    return dungeon;
}
