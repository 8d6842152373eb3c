#pragma once
// The vehicle definitions of "data/vehicles.xml": plain vehicles and shuttles, read once at
// start-up into a process-wide registry and looked up by id. Definitions are read-only once
// loaded; the registry is filled before any player exists and read afterwards without a lock.
#include <cstdint>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "formulas/ModelVariationSlot.h"

class SpaceObject;
class Terrain;
struct VoxelModel_t;

/// How a vehicle moves in a liquid (the "LiquidMovement" attribute).
enum EVehicleLiquidMovement : uint32_t {
    VEHICLE_LIQUID_FLOAT = 0,
    VEHICLE_LIQUID_SINK = 1,
    VEHICLE_LIQUID_SWIM = 2,
};

/// A plain vehicle's definition; the base of every vehicle definition.
class VehicleType {
public:
    virtual ~VehicleType() = default;

    /// Loads "vehicles.xml" of `dataFolder` (ending in '/') into the registry, keeping the
    /// first definition of each id. False, with nothing loaded, when the file cannot be opened
    /// or parsed; true (possibly with no definitions) otherwise. Logs nothing but a model file
    /// name that leaves the data folder.
    static bool Initialize(const std::string& dataFolder = "data/");
    /// The definition of `id`; empty when there is none.
    static SharedPointer<VehicleType> GetVehicleType(uint64_t id);
    /// Forgets every definition (tests).
    static void ClearForTests();

    /// Shuttles must take off before they fly; plain vehicles never.
    virtual bool RequiresTakeOff(bool flag) const;
    /// The speed in the air over `terrain` (may be null).
    virtual float GetFlyingSpeed(const Terrain* terrain) const;
    /// The highest speed in space near `object` (may be null); 0 for vehicles that stay on
    /// terrains.
    virtual float GetSpaceSpeedLimit(const SpaceObject* object) const;
    /// Adds the heat of one take-off to `heat`; false (heat unchanged) when the vehicle may not
    /// take off now.
    virtual bool AddTakeOffHeat(uint32_t& heat) const;
    virtual bool CanFlyToSpace() const;
    virtual bool IsTargetable() const;
    /// 0 plain vehicle, 1 shuttle (the "Type" attribute).
    virtual uint32_t GetKind() const;

    /// The block model of the file name; empty when the name was refused or the file is no
    /// model. Loaded once and then served from the model cache.
    SharedPointer<VoxelModel_t> GetModel() const;
    /// The number of seats (at least one).
    size_t GetSeatCount() const { return seats.size(); }

    uint64_t id = 0;
    std::string fileName;
    std::string typeName;
    std::vector<ModelVariationSlot> variationSlots;
    std::vector<uint8_t> seats;
    bool canFly = false;
    bool canMoveOnGround = true;
    bool canJump = false;
    bool canLeaveInAir = false;
    bool canLeaveInLiquid = true;
    uint32_t liquidMovement = VEHICLE_LIQUID_FLOAT;
    float floatingSpeed = 0;
    float underwaterSpeed = 0;
    float groundSpeed = 8;
    float flyingSpeed = 10;
    /// The model file's path under the data folder; empty when the file name could leave it.
    std::string modelPath;
};

/// A flying vehicle that must take off first, may fly into space and heats with each take-off.
class VehicleTypeShuttle final : public VehicleType {
public:
    static constexpr uint32_t kDefaultTakeOffHeat = 300;

    bool RequiresTakeOff(bool flag) const override;
    float GetFlyingSpeed(const Terrain* terrain) const override;
    float GetSpaceSpeedLimit(const SpaceObject* object) const override;
    bool AddTakeOffHeat(uint32_t& heat) const override;
    bool CanFlyToSpace() const override;
    uint32_t GetKind() const override;

    uint32_t heatPerTakeOff = kDefaultTakeOffHeat;
    uint32_t heatThreshold = kDefaultTakeOffHeat;
};
