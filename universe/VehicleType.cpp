// Loading "data/vehicles.xml" and the answers of the two vehicle kinds.
#include "universe/VehicleType.h"

#include <map>
#include <string_view>

#include <pugixml.hpp>

#include "core/GameDataPath.h"
#include "core/Log.h"
#include "core/NumberText.h"
#include "formulas/LoaderHelpers.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainTypes.h"
#include "terrain/VoxelModel.h"
#include "universe/SpaceObject.h"

namespace {

constexpr const char* kVehiclesFile = "vehicles.xml";
// Speeds in liquids are given in the data file per 0.625 of the stored unit.
constexpr double kLiquidSpeedUnit = 0.625;

// Filled at start-up before any reader exists; read without a lock afterwards.
std::map<uint64_t, SharedPointer<VehicleType>>& VehicleTypeRegistry() {
    static std::map<uint64_t, SharedPointer<VehicleType>> registry;
    return registry;
}

/// The values of one definition's attributes, each starting from its default.
struct VehicleAttributes {
    // Tells a missing "ID" from an id of 0, which is a valid key.
    bool hasId = false;
    uint32_t kind = 0;
    VehicleType values;
};

// Unknown attribute names are ignored, and an unknown word for "Type" or "LiquidMovement" leaves
// the value as it was. Attributes are applied in the order in which they stand in the element.
void ReadVehicleAttribute(std::string_view name, std::string_view text, VehicleAttributes& read) {
    VehicleType& v = read.values;
    if (name == "ID") {
        read.hasId = true;
        v.id = ReadLoaderUnsigned(text);
    } else if (name == "Type") {
        if (text == "Default")
            read.kind = 0;
        else if (text == "Shuttle")
            read.kind = 1;
    } else if (name == "FileName") {
        v.fileName = text;
    } else if (name == "TypeName") {
        v.typeName = text;
    } else if (name == "FlyingSpeed") {
        v.flyingSpeed = float(ReadLeadingDouble(text));
        // The speed also decides whether the vehicle flies, and the later attribute wins.
        // FlyingSpeed="20" followed by CanFly="false" gives a vehicle that cannot fly; in the
        // reverse order it can.
        v.canFly = v.flyingSpeed > 0;
    } else if (name == "FloatingSpeed") {
        // A value of 5 in the file is stored as 5 / 0.625 = 8.
        v.floatingSpeed = float(ReadLeadingDouble(text) / kLiquidSpeedUnit);
    } else if (name == "UnderwaterSpeed") {
        v.underwaterSpeed = float(ReadLeadingDouble(text) / kLiquidSpeedUnit);
    } else if (name == "GroundSpeed") {
        v.groundSpeed = float(ReadLeadingDouble(text));
    } else if (name == "CanFly") {
        v.canFly = ReadLoaderBool(text);
    } else if (name == "CanJump") {
        v.canJump = ReadLoaderBool(text);
    } else if (name == "LiquidMovement") {
        if (text == "Float")
            v.liquidMovement = VEHICLE_LIQUID_FLOAT;
        else if (text == "Sink")
            v.liquidMovement = VEHICLE_LIQUID_SINK;
        else if (text == "Swim")
            v.liquidMovement = VEHICLE_LIQUID_SWIM;
    } else if (name == "CanMoveOnGround") {
        v.canMoveOnGround = ReadLoaderBool(text);
    } else if (name == "CanLeaveInAir") {
        v.canLeaveInAir = ReadLoaderBool(text);
    } else if (name == "CanLeaveInLiquid") {
        v.canLeaveInLiquid = ReadLoaderBool(text);
    }
}

/// The definition of one child of "vehicles"; empty for a child without "ID".
SharedPointer<VehicleType> ReadVehicleDefinition(pugi::xml_node element, const std::string& dataFolder) {
    VehicleAttributes read;
    for (pugi::xml_attribute attribute : element.attributes())
        ReadVehicleAttribute(attribute.name(), attribute.value(), read);
    if (!read.hasId)
        return {};

    VehicleType* type = nullptr;
    if (read.kind == 1) {
        auto shuttle = new VehicleTypeShuttle;
        // A shuttle's movement is its kind's, whatever the attributes say.
        shuttle->canFly = true;
        shuttle->canMoveOnGround = false;
        shuttle->canJump = false;
        shuttle->canLeaveInAir = false;
        shuttle->canLeaveInLiquid = true;
        shuttle->liquidMovement = VEHICLE_LIQUID_SWIM;
        shuttle->floatingSpeed = 10;
        shuttle->underwaterSpeed = 10;
        shuttle->groundSpeed = 0;
        shuttle->flyingSpeed = 0;
        // An absent attribute keeps the type's default. With several "takeoff" children, the last
        // one that names an attribute decides it.
        for (pugi::xml_node takeoff : element.children("takeoff")) {
            if (pugi::xml_attribute heat = takeoff.attribute("Heat"))
                shuttle->heatPerTakeOff = uint32_t(ReadLoaderUnsigned(heat.value()));
            if (pugi::xml_attribute threshold = takeoff.attribute("Threshold"))
                shuttle->heatThreshold = uint32_t(ReadLoaderUnsigned(threshold.value()));
        }
        type = shuttle;
    } else {
        type = new VehicleType;
        // Copied one by one for the plain kind only; the shuttle branch drops these values, though
        // they were read for it as well.
        const VehicleType& v = read.values;
        type->canFly = v.canFly;
        type->canMoveOnGround = v.canMoveOnGround;
        type->canJump = v.canJump;
        type->canLeaveInAir = v.canLeaveInAir;
        type->canLeaveInLiquid = v.canLeaveInLiquid;
        type->liquidMovement = v.liquidMovement;
        type->floatingSpeed = v.floatingSpeed;
        type->underwaterSpeed = v.underwaterSpeed;
        type->groundSpeed = v.groundSpeed;
        type->flyingSpeed = v.flyingSpeed;
    }
    // Takes ownership of the object from either branch. What follows is common to both kinds, and
    // `type` remains a plain view of the held object.
    SharedPointer<VehicleType> held(type);
    type->id = read.values.id;
    type->fileName = read.values.fileName;
    type->typeName = read.values.typeName;
    type->variationSlots = ModelVariationSlot::Load(element, {});
    for (pugi::xml_node seat : element.children("seat")) {
        (void)seat;
        // Only the number of "seat" children matters here; their attributes are not read.
        type->seats.push_back(0);
    }
    // A definition without seats still gets one, since Vehicle::Enter turns everybody away from a
    // vehicle with no seat.
    if (type->seats.empty())
        type->seats.push_back(0);
    if (!type->fileName.empty()) {
        type->modelPath = ResolveGameDataFile(dataFolder, type->fileName);
        // An empty path only costs the vehicle its model: the error is logged, the type is still
        // registered, and GetModel returns empty for it.
        if (type->modelPath.empty())
            Log(LOGFILE_INITIALIZATION, LOG_ERROR,
                "The model file name \"" + type->fileName + "\" of vehicle " + std::to_string(type->id) + " in " +
                    kVehiclesFile + " leaves the game data folder; the vehicle has no model.");
    }
    return held;
}

} // namespace

// Replaces the whole registry, so it must run before other threads look types up. False means the
// file could not be loaded, and the registry is then empty. A document without a "vehicles"
// element loads as no types and still returns true.
bool VehicleType::Initialize(const std::string& dataFolder) {
    auto& registry = VehicleTypeRegistry();
    registry.clear();
    pugi::xml_document document;
    // The folder and the file name are joined as they are, so `dataFolder` has to end with a
    // separator.
    if (!document.load_file((dataFolder + kVehiclesFile).c_str()))
        return false;
    pugi::xml_node vehicles = document.child("vehicles");
    for (pugi::xml_node element : vehicles.children()) {
        // Comments and text between the definitions are nodes too and are passed over.
        if (element.type() != pugi::node_element)
            continue;
        SharedPointer<VehicleType> type = ReadVehicleDefinition(element, dataFolder);
        // The first definition of an id stays; a later one with the same id is dropped silently.
        if (type)
            registry.try_emplace(type->id, type);
    }
    return true;
}

// Returns empty for an unknown id, so callers must check before use. The lookup takes no lock,
// relying on the registry staying unchanged after start-up.
SharedPointer<VehicleType> VehicleType::GetVehicleType(uint64_t id) {
    const auto& registry = VehicleTypeRegistry();
    auto it = registry.find(id);
    return it == registry.end() ? SharedPointer<VehicleType>() : it->second;
}

void VehicleType::ClearForTests() { VehicleTypeRegistry().clear(); }

SharedPointer<VoxelModel_t> VehicleType::GetModel() const {
    return modelPath.empty() ? SharedPointer<VoxelModel_t>() : VoxelModel_t::Load(modelPath);
}

// The plain kind's answers: it never needs a take-off, stays out of space and flies at its one
// speed on every terrain.
bool VehicleType::RequiresTakeOff(bool) const { return false; }
float VehicleType::GetFlyingSpeed(const Terrain*) const { return flyingSpeed; }
float VehicleType::GetSpaceSpeedLimit(const SpaceObject*) const { return 0.0f; }
// Refusing here makes Vehicle::TakeOff fail wherever a take-off costs heat.
bool VehicleType::AddTakeOffHeat(uint32_t&) const { return false; }
bool VehicleType::CanFlyToSpace() const { return false; }
bool VehicleType::IsTargetable() const { return false; }
uint32_t VehicleType::GetKind() const { return 0; }

bool VehicleTypeShuttle::RequiresTakeOff(bool) const { return true; }

float VehicleTypeShuttle::GetFlyingSpeed(const Terrain* terrain) const {
    // Slow over a planet's surface, fast inside ships and stations and in space.
    return terrain && TerrainGeometry::TypeOf(*terrain) == TerrainTypes::kPlanet ? 10.0f : 50.0f;
}

// Far from any object the limit is highest. Near a planet it is a quarter of the radius, so a
// radius of 6000000 gives 1500000; near other objects it falls to the flying speed without a
// terrain, 50.
float VehicleTypeShuttle::GetSpaceSpeedLimit(const SpaceObject* object) const {
    if (!object)
        return 40000000.0f;
    if (object->GetSpaceObjectType() == SPACEOBJECT_PLANET)
        if (auto planet = dynamic_cast<const Planet*>(object))
            return float(planet->GetRadius() * 0.25);
    return GetFlyingSpeed(nullptr);
}

bool VehicleTypeShuttle::AddTakeOffHeat(uint32_t& heat) const {
    // Tests the heat before adding to it, so the last permitted take-off may pass the threshold.
    // With 40 per take-off and a threshold of 100, take-offs at 0, 40 and 80 succeed and leave
    // 120; the next is refused, with the heat unchanged, until it has cooled below 100.
    if (heat >= heatThreshold)
        return false;
    heat += heatPerTakeOff;
    return true;
}

bool VehicleTypeShuttle::CanFlyToSpace() const { return true; }
// The same number that the "Type" attribute "Shuttle" is read as.
uint32_t VehicleTypeShuttle::GetKind() const { return 1; }
