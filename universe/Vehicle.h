#pragma once
// Drivable vehicles: plain vehicles and shuttles of a VehicleType, as characters that live in
// the chunks of a terrain or in space, carry buffs and riders, and never fight.
//
// Two populations share one id space: player vehicles (ids below 2^62) are rows of the vehicle
// table owned by a player; world vehicles (ids 2^62 plus a value of the object id counter they
// share with NPCs, stored with the world) were placed from an item, have no owner and are stored
// with their chunk.
//
// Locks, in order: a riding character's lock, then the vehicle's stripe lock (GetMutex(id),
// which is also its entity lock), then the vehicle registry lock, then the store's lock.
// Held by SharedPointer; every field below is read and written under the stripe lock.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "items/InventoryItem.h"
#include "net/NetworkPacket.h"
#include "physics/MovementMedia.h"
#include "physics/Physics.h"
#include "terrain/ChunkObjects.h"
#include "terrain/ForcedMovement.h"
#include "terrain/TerrainRecords.h"
#include "world/characters/CharacterBase.h"

class Terrain;

namespace Database {
struct VehicleRecord_t;
}
class NetworkPacketVehicleInfo;
class NetworkPeer;
class Player_t;
class VehicleType;

class Vehicle final : public CharacterBase, public ChunkVehicle, public EnableSharedFromThis<Vehicle> {
public:
    /// Where the vehicle is (kept as one byte in the vehicle table).
    enum EState : uint32_t {
        NearSpaceObject = 0, ///< relative to the space object of the location key
        OnTerrain = 1,       ///< in terrain coordinates of the location key's terrain
        FreeSpace = 2,       ///< an absolute universe position; the key is the free-space key
    };
    /// Ids below this are player vehicles; world vehicles start one above it.
    static constexpr uint64_t kFirstWorldVehicleId = 1ull << 62;
    static constexpr uint64_t kNoOwner = ~uint64_t(0);
    static constexpr uint64_t kNoInstance = ~uint64_t(0);
    /// The persistent form of heat and lifted: version, heat, flags.
    static constexpr size_t kStateDataSize = 10;
    static constexpr uint32_t kStateDataVersion = 1;
    /// Caps of the lengths a chunk record may give, each checked before anything is allocated.
    static constexpr uint64_t kMaxChunkRecordLength = 1048576;
    /// The fixed first part of a chunk record.
    static constexpr size_t kChunkRecordHead = 94;
    /// Walked front first like a character's forced movements, one step per rider's report.
    using ExitPoints = std::deque<ForcedMovement>;
    using Riders = std::map<uint8_t, SharedPointer<CharacterBase>>;

    /// Builds the vehicle; `characterMap` goes to the character part. The state data are
    /// decoded when they hold at least kStateDataSize bytes (else heat 0, not lifted).
    Vehicle(uint64_t id, SharedPointer<VehicleType> type, uint64_t ownerId, const UniversePositionHighPrecision_t& position,
            const VECTOR3<double>& rotation, const VECTOR3<float>& velocity, const VECTOR3<int64_t>& locationSector,
            uint64_t locationIndex, uint32_t state, std::vector<uint8_t> stateData, PairSet characterMap,
            InventoryItem_t item);
    ~Vehicle() override;

    /// The stripe lock of a vehicle id: one of 128 by the low seven bits.
    static SharedMutex& GetMutex(uint64_t id);
    /// The vehicle's entity lock is its stripe lock, so that everything that locks the vehicle
    /// as an entity or as a chunk object excludes everything else that does.
    SharedMutex& GetMutex() const override { return GetMutex(id); }

    // --- the character it is (constant answers: a vehicle never fights) ----------------------
    EBuffCauser GetEntityType() const override { return BUFFCAUSER_VEHICLE; }
    bool IsAttackable() const override { return false; }
    bool IsTargetable() const override { return false; }
    bool IsImmuneToBuff(const Buff&) const override { return false; }
    BuffMap& GetBuffs() override { return buffs; }
    const BuffMap& GetBuffsConst() const override { return buffs; }
    /// The observer's own level; 50 without observer.
    uint8_t GetLevel(const Entity* observer) const override;
    uint8_t GetOwnLevel(const Entity* observer) const override { return GetLevel(observer); }
    uint32_t GetCooldown(uint64_t, int32_t, TIME) const override { return 0; }
    uint64_t GetID() const override { return id; }
    void RecalculateStatsAndMaxHealthAndSend(const SharedPointer<Entity>&) override {}
    bool SetCooldown(const SharedPointer<Entity>&, uint64_t, int32_t, TIME, uint32_t, uint64_t) override { return false; }

    /// Only on a terrain: the terrain of a sector object (index below 2^32) or of a loaded
    /// ship (sector 0); empty otherwise.
    SharedPointer<Terrain> GetTerrain() const override;
    /// Kind 2, naming the vehicle itself and nothing else.
    CharacterContext_t GetCharacterContext() const override;
    bool IsDead() const override { return GetHealthFraction() == 0; }
    VECTOR3<double> GetPosition() const override { return position.ToVECTOR3(); }
    VECTOR3<double> GetRotation() const override { return rotation; }
    const uint64_t* GetIDPointer() const override { return &id; }
    /// The type's block model; empty without type.
    SharedPointer<VoxelModel_t> GetModel() const override;
    /// The model's extents times 4, rounded up; zero without type or model.
    VECTOR3<int64_t> GetBlockSize() const override;
    const PhaseSet_t& GetPhases() const override { return phases; }
    bool IsInAllPhases() const override { return true; }
    double GetDamageMultiplier() const override { return 1.0; }
    double GetDamageTakenMultiplier() const override { return 1.0; }
    double GetCriticalHitChance() const override { return 0.0; }
    double GetLevelScalingBase() const override { return 1.1; }
    double GetHealthFraction() const override { return 1.0; }
    uint32_t GetCharacterType() const override { return 2; }
    double GetGroupScalingFactor() const override { return 1.0; }
    bool IsRemovedFromWorld() const override { return false; }
    /// The first combat partner; empty without one.
    SharedPointer<CharacterBase> GetCombatTarget() const override;
    bool HasInteractionObject() const override { return false; }
    uint64_t GetInteractionObjectID() const override { return ~uint64_t(0); }
    bool SetInteractionBlock(const VECTOR3<int64_t>&, uint32_t) override { return false; }
    uint64_t GetTerrainInstanceID() const override { return instanceId; }
    bool IsInCombat() const override { return !threat.empty() || !combatPartners.empty(); }
    void SetRotation(const VECTOR3<double>& value) override { rotation = value; }
    /// Never: no vehicle kind is targetable.
    bool IsValidTarget() const override;
    /// The model's extents; (0.5, 0.5, 0.5) without type or model.
    VECTOR3<double> GetExtents() const override;

    // --- the chunk object it is ---------------------------------------------------------------
    uint64_t GetVehicleId() const override { return id; }
    VECTOR3<double> GetTerrainPosition() const override { return position.ToVECTOR3(); }
    /// Save(); the caller may hold the vehicle's chunk, not its stripe lock.
    void SaveToDatabase() override { Save(); }
    VECTOR3<double> GetVelocity() const override { return {velocity.x, velocity.y, velocity.z}; }
    bool IsInAir() const override { return !physicsState.onGround && !physicsState.inLiquid; }
    /// Never once taken into an inventory.
    bool StandsOn(const SpaceLocationKey& location) const override {
        return !removed && state == OnTerrain && GetLocationKey() == location;
    }
    /// WriteToChunk into `out`; nothing (and true) once taken into an inventory. The caller
    /// holds GetMutex().
    bool WriteSideFileRecord(std::vector<uint8_t>& out) const override;

    // --- heat, take-off state and flight tests (under GetMutex()) -----------------------------
    /// Lowers heat by the whole seconds since heat time, carrying the fraction over.
    void CoolDown(TIME now);
    /// Cools, then rebuilds the state data: ground lifted while exit points are stored, else lifted.
    void RebuildStateData(TIME now);
    /// Whether the driver may fly now (`onGround`: the driver stands on ground).
    bool MayFly(bool onGround) const;
    bool IsFlightEnabled() const;
    bool IsOnGround() const { return physicsState.onGround; }
    /// Stores the terrain's exit points met at take-off and takes the ground copies.
    void SetExitPoints(const std::vector<ForcedMovement>& points);
    /// The location key of the vehicle's place.
    SpaceLocationKey GetLocationKey() const { return {locationSector, locationIndex}; }

    // --- the registries ------------------------------------------------------------------------
    /// A live vehicle of the all-vehicles map; empty when unknown. Takes the registry lock.
    static SharedPointer<Vehicle> GetVehicle(uint64_t id);
    /// A new world vehicle standing on `terrain` (owner none, state OnTerrain), entered into the
    /// all-vehicles map. The caller files it into its chunk.
    static SharedPointer<Vehicle> CreateWorldVehicle(const SharedPointer<Terrain>& terrain, const VECTOR3<double>& position,
                                                     const VECTOR3<double>& rotation, SharedPointer<VehicleType> type,
                                                     const VECTOR3<double>& velocity, PairSet characterMap,
                                                     InventoryItem_t item);
    /// Files a player vehicle on a terrain under the terrain's location key; nothing for world
    /// vehicles or another state. Takes the registry lock (after the stripe lock).
    void RegisterAtLocation(uint32_t newState, const VECTOR3<int64_t>& sector, uint64_t index);
    /// Takes a player vehicle on a terrain out of its location's entry.
    void UnregisterFromLocation();
    /// The player vehicles filed at a terrain's location key. Takes the registry lock.
    static std::vector<SharedPointer<Vehicle>> GetVehiclesAt(const SpaceLocationKey& location);
    /// Inserts `vehicle` into the all-vehicles map unless its id is there; the vehicle of the
    /// map's entry.
    static SharedPointer<Vehicle> RegisterVehicle(const SharedPointer<Vehicle>& vehicle);
    /// Loads the owner's stored vehicles that its map lacks and queues an AddToWorldJob (queue 3,
    /// no delay) for each vehicle of the owner's map that is not yet in the all-vehicles map,
    /// which it enters at once; so a second login enters nothing twice. Returns the jobs queued,
    /// in id order. Takes the registry lock, then the store's.
    static std::vector<SharedPointer<QueueJob>> LoadVehiclesOfPlayer(uint64_t ownerId);
    /// Builds a vehicle of each stored record (an unknown type gives a vehicle without type) and
    /// adds it to the owner's map unless that id is there. The caller holds the registry lock:
    /// the store calls this from inside LoadVehiclesOfPlayer.
    static void AddStoredVehicles(uint64_t ownerId, std::vector<Database::VehicleRecord_t> records);
    /// The vehicles loaded for `ownerId` so far, in id order. Takes the registry lock.
    static std::vector<SharedPointer<Vehicle>> GetVehiclesOfPlayer(uint64_t ownerId);
    /// Takes the vehicle of `id` out of the all-vehicles map. Takes the registry lock.
    static void ForgetVehicle(uint64_t id);
    /// Forgets every vehicle and sets the object id counter to 0, as in a new process (tests).
    static void ResetRegistryForTests();

    /// Enters a vehicle into its terrain's chunk or its sector and files a player vehicle on a
    /// terrain at its location. Reads the vehicle under its stripe lock and calls the terrain or
    /// the universe after releasing it; a vehicle whose terrain is not loaded enters no chunk (the
    /// terrain collects it from the locations map when it loads).
    class AddToWorldJob final : public QueueJob {
    public:
        explicit AddToWorldJob(SharedPointer<Vehicle> vehicle) : vehicle(std::move(vehicle)) {}
        void DoJob() override;
        const SharedPointer<Vehicle> vehicle;
    };

    // --- moving it (the caller holds the vehicle's stripe lock) ---------------------------------
    // Each setter changes the fields at once and queues a SendPositionJob (queue 0) that moves
    // the vehicle between chunks, terrains and sectors afterwards and shows the move; false when
    // refused (nothing changed, nothing queued). A world vehicle never changes its terrain or
    // state. `queued` (may be null) receives the job.
    /// On `terrain` at `at` (terrain coordinates) in `instance`, turned to `turn`; a world vehicle
    /// only on the terrain it stands on.
    static bool SetPositionOnTerrain(const SharedPointer<Vehicle>& vehicle, const SharedPointer<Terrain>& terrain,
                                     const VECTOR3<double>& at, uint64_t instance, const VECTOR3<double>& turn,
                                     SharedPointer<QueueJob>* queued = nullptr);
    /// Near the space object of (sector, index), at `at` relative to it; a world vehicle only when
    /// it is near a space object already. Each riding player's terrain cache gets the object's
    /// terrain ahead of use when the vehicle was elsewhere.
    static bool SetPosition(const SharedPointer<Vehicle>& vehicle, const UniversePositionHighPrecision_t& at,
                            const VECTOR3<int64_t>& sector, uint64_t index, SharedPointer<QueueJob>* queued = nullptr);
    /// In free space at the absolute position `at`; rotation and instance stay. A world vehicle
    /// only when it is in free space already.
    static bool SetPositionInSpace(const SharedPointer<Vehicle>& vehicle, const UniversePositionHighPrecision_t& at,
                                   SharedPointer<QueueJob>* queued = nullptr);

    /// Carries the vehicle's place from before a setter's change; its run reads the current place
    /// under the stripe lock and calls the terrains and the sectors after releasing it.
    class SendPositionJob final : public QueueJob {
    public:
        explicit SendPositionJob(const SharedPointer<Vehicle>& vehicle);
        void DoJob() override;
        const SharedPointer<Vehicle> vehicle;
        const UniversePositionHighPrecision_t oldPosition;
        const VECTOR3<int64_t> oldLocationSector;
        const uint64_t oldLocationIndex;
        const uint32_t oldState;
        const uint64_t oldInstanceId;
    };
    /// The terrain of a place as GetTerrain finds it: only on a terrain, that of a sector object
    /// (index below 2^32) or of a loaded ship (sector 0); empty otherwise.
    static SharedPointer<Terrain> FindTerrainOf(uint32_t state, const SpaceLocationKey& location);

    // --- the tick of an unridden vehicle ----------------------------------------------------------
    /// One 0.05 s movement step of a vehicle standing on `terrain` (the terrain whose NPC tick
    /// runs it) that nobody drives: it falls, slides to a stop, floats, or is pushed out of what
    /// it is stuck in; a moving vehicle's position reaches the chunk's viewers every fifth tick.
    /// Nothing while seat 0 is taken or the vehicle stands elsewhere; a step overtaken by another
    /// move of the vehicle is dropped. Takes the stripe (not during the move); the caller holds
    /// no lock of the vehicle or of the terrain's chunks.
    static void DoTick(const SharedPointer<Vehicle>& vehicle, Terrain& terrain, TIME now);
    static constexpr double kTickSeconds = 0.05;
    static constexpr double kStuckRaise = 0.0625;
    static constexpr double kStillStuckRaise = 0.03125;
    static constexpr uint32_t kBroadcastEveryNthTick = 5;
    /// What a step that changed nothing read, with the terrain's shape revision from before it:
    /// while all of it stays the same the next step would change nothing either, so DoTick only
    /// counts the sequence on. Any push, move, ride, buff or edit around makes it differ.
    struct Rest_t {
        uint64_t shapeRevision = 0;
        UniversePositionHighPrecision_t position;
        VECTOR3<double> rotation, extents;
        VECTOR3<float> velocity;
        float verticalSpeed = 0, carriedSpeed = 0;
        double gravity = 0;
        Physics::State_t contact;
        PhaseSet_t phases;
        uint64_t instanceId = 0;
        std::vector<MovementMedium> media;
    };

    /// Takes the character context of the first rider (when the vehicle has a type and a
    /// rider) into occupantContext, trying that rider's lock once: a rider held elsewhere leaves
    /// the context the last refresh read. The caller holds the vehicle's lock, and may hold the
    /// rider's.
    void RefreshContextFromOccupant();

    // --- riding (universe/VehicleRiding.cpp) -----------------------------------------------------
    // Changes of the riders are announced with the info packet (request id -1), take-off, landing
    // and pick-up with a character event; all of it is sent after every lock is released, to the
    // players who see the vehicle's chunk and to the acting character's party.
    /// Seats `character` on the lowest free seat from its first one: 0 on a world vehicle and for
    /// the owner of an owned one, 1 for anyone else (so only the owner drives what it owns).
    /// Nothing without type, with every seat taken or while the character uses a block. A player
    /// gets the vehicle as its interaction object (kind: the seat), the info packet (queue 2) and
    /// loses a running cast. Takes the character's lock, then the stripe; the caller holds neither.
    static void Enter(const SharedPointer<Vehicle>& vehicle, const SharedPointer<CharacterBase>& character);
    /// Takes `character` off every seat it holds (its interaction object stays) and announces the
    /// change when there was one. Takes the character's lock, then the stripe; the caller holds
    /// neither.
    static void RemoveRider(const SharedPointer<Vehicle>& vehicle, const SharedPointer<CharacterBase>& character);
    /// Puts a riding player down on a free place near the vehicle (searched with both locks
    /// released; searched again when the vehicle changed terrains meanwhile). False, changing
    /// nothing, without a terrain, when the player does not ride it, while it flies inside a ship
    /// or station, or in the air or liquid where its type does not allow leaving. Clears lifted
    /// and the exit points. `playerLock` holds the player's lock on entry and on return.
    static bool Leave(const SharedPointer<Vehicle>& vehicle, const SharedPointer<Player_t>& player, Lockable& playerLock);
    /// Lifts a vehicle off: true at once when lifted already; false without type or terrain and
    /// when the take-off heat on a planet reaches the type's threshold. Stores the terrain's exit
    /// points around the vehicle. `held` (the caller's lock, held) is released before sending.
    static bool TakeOff(const SharedPointer<Vehicle>& vehicle, const SharedPointer<CharacterBase>& actor, Lockable& held);
    /// Sets a lifted vehicle that has a terrain down; nothing otherwise. `held` as for TakeOff.
    static void Land(const SharedPointer<Vehicle>& vehicle, const SharedPointer<CharacterBase>& actor, Lockable& held);
    /// Takes a world vehicle back into the player's bags: false, changing nothing, while the
    /// player rides something or is dead, without a terrain, for a vehicle without a stack, one
    /// taken already or ridden, and when the stack does not fit whole. Takes the player's lock,
    /// then the stripe, then the registry's; the caller holds none.
    static bool PickUp(const SharedPointer<Vehicle>& vehicle, const SharedPointer<Player_t>& player);
    /// Whether a player's own request may reach the vehicle: on the player's terrain and in its
    /// instance, within kReach units, the player riding nothing. Takes the player's lock, then the
    /// stripe; the caller holds neither.
    static bool IsWithinReach(const SharedPointer<Vehicle>& vehicle, const SharedPointer<Player_t>& player);
    static constexpr double kReach = 8.0;
    /// Character event codes of riding.
    static constexpr uint8_t kEventTookOff = 10;
    static constexpr uint8_t kEventLanded = 11;
    static constexpr uint8_t kEventPickedUp = 30;
    static constexpr int kRidingQueue = 3;

    // --- the store --------------------------------------------------------------------------------
    /// Writes a player vehicle into its row (VehicleStoreHost), with rebuilt state data; while
    /// exit points are stored, its place and motion from before the take-off. False, writing
    /// nothing, for a world vehicle or an id with its top bit set, and when the row is missing.
    /// Takes the stripe lock, then the store's; the caller holds neither.
    bool Save();

    // --- what clients see -----------------------------------------------------------------------
    /// The position packet of the current state, with the next position sequence: type 34 on a
    /// terrain, type 81 in space. The caller holds GetMutex().
    SharedPointer<NetworkPacket> CreatePositionPacket();
    /// The movement flags of a vehicle's position on a terrain and in space.
    static constexpr uint16_t kTerrainPositionFlags = 0x405;
    static constexpr uint16_t kSpacePositionFlags = 4;

    /// The info packet (type 79) of the vehicle's current state for `recipient`; cools the heat
    /// first. The caller holds GetMutex().
    SharedPointer<NetworkPacketVehicleInfo> CreateInfoPacket(const SharedPointer<NetworkPeer>& recipient,
                                                             PacketIds_t ids, TIME now);

    /// Answers a player's request for vehicle `vehicleId`: its info packet, buff list and the
    /// packets still on their way to its observers, on queue 3; an unknown id is answered with
    /// error code 1300. Takes the player's lock, then the vehicle's; the caller holds neither.
    static void SendVehicleInfo(const SharedPointer<Player_t>& player, uint64_t vehicleId, int32_t requestId);
    static constexpr uint32_t kErrorUnknownVehicle = 1300;
    static constexpr int kVehicleInfoQueue = 3;

    // --- chunk records --------------------------------------------------------------------------
    /// Reads one world-vehicle record from `records` and returns the live vehicle of its id (the
    /// one just read, entered into the registry, or the one already there). Empty when the
    /// record is damaged (then `records` is left where it was) or its type is unknown (the
    /// record is consumed all the same).
    static SharedPointer<Vehicle> ReadFromChunk(const SharedPointer<Terrain>& terrain, Network::CBuffer_t& records,
                                                uint64_t instanceId);

    // Fields; under GetMutex().
    const uint64_t id;
    const SharedPointer<VehicleType> type;
    BuffMap buffs;
    const uint64_t ownerId;
    UniversePositionHighPrecision_t position;
    UniversePositionHighPrecision_t groundPosition{};
    VECTOR3<double> rotation;
    VECTOR3<double> groundRotation{};
    VECTOR3<float> velocity;
    VECTOR3<float> groundVelocity{};
    float verticalSpeed = 0;
    float groundVerticalSpeed = 0;
    float carriedSpeed = 0;
    VECTOR3<int64_t> locationSector;
    uint64_t locationIndex;
    uint32_t state;
    uint32_t positionSequence = 0;
    Riders riders;
    /// How the first rider looked to the characters around when the NPC tick last read it
    /// (RefreshContextFromOccupant); kind unset before that.
    CharacterContext_t occupantContext;
    Physics::State_t physicsState;
    ExitPoints exitPoints;
    bool lifted = false;
    bool groundLifted = false;
    uint32_t heat = 0;
    TIME heatTime;
    std::vector<uint8_t> stateData;
    uint64_t instanceId = kNoInstance;
    PhaseSet_t phases;
    bool removed = false;
    InventoryItem_t item;
    std::optional<Rest_t> rest;

private:
    /// Whether the vehicle's fields, the step's extents, gravity and media and the terrain's
    /// shape revision are those of `rest`.
    static bool IsSameRest(const Rest_t& rest, const Vehicle& v, uint64_t shapeRevision, const VECTOR3<double>& extents,
                           double gravity, const std::vector<MovementMedium>& media);
};

