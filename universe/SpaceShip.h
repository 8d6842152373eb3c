#pragma once
// A spaceship: a space object that belongs to a player, a player group or nobody (an NPC ship),
// with its type, module containers, hull, its place (at a space object, on a course or in free
// space), the registry of loaded ships and the ships' parking places near space objects.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/StoredEnums.h"
#include "items/InventoryItem.h"
#include "universe/ShipCombatState.h"
#include "universe/ShipCourse.h"
#include "universe/SpaceObject.h"
#include "world/players/AtomicSpaceShip.h"
#include "world/players/PlayerTerrainCache.h"

class Lockable;
class MULTILOCK;
class NetworkPacketSpaceShip;
class Player_t;
class SpaceShipType;
class XOrShift_RNG_64;
struct AbilityDamage_SpaceShipDamageDesc_t;
struct TickedShip_t;
struct ShipAbilityState;

/// Deletes a ship's ability state where its type is known, so that a ship can be built and
/// destroyed where it is not.
struct ShipAbilityStateDeleter {
    void operator()(ShipAbilityState* state) const;
};
using ShipAbilityStatePointer = std::unique_ptr<ShipAbilityState, ShipAbilityStateDeleter>;
/// A new, empty ability state for a ship (universe/ShipAbilities.h).
ShipAbilityStatePointer NewShipAbilityState();

/// Owned by the registry (and sectors, players, jobs) through SharedPointer. Its fields are
/// guarded by the ship's stripe lock (GetMutex: one of 128 by the low 7 bits of its id), except
/// the atomic away flag; the position queries take no lock themselves.
/// Lock order: a ship's stripe lock before the ship registry lock; the saves release the
/// registry lock before they take stripe locks; ship packets are sent after the locks.
class SpaceShip : public SpaceObjectWithTerrain, public AtomicSpaceShip, public PlayerShip {
public:
    using EOwnerType = ESpaceShipOwnerType;

    /// A stored ship's id is its row id plus this (the location index of a ship).
    static constexpr uint64_t kFirstShipId = uint64_t(1) << 32;
    /// What every creator passes for the two flight numbers.
    static constexpr double kCruiseSpeed = 800000000000000.0;
    static constexpr double kFlightConstant = 2000000.0;
    static constexpr const char* kNpcShipName = "NPC Space Ship";
    static constexpr uint64_t kNoHomeShip = ~uint64_t{0};

    /// Everything a ship is built from, in the order of the stored row's meaning.
    struct Init_t {
        int64_t id = 0;
        uint64_t typeId = 0;
        uint64_t ownerId = 0;
        EOwnerType ownerType = EOwnerType::Player;
        SpaceLocationKey location = kFreeSpaceLocationKey;
        UniversePositionHighPrecision_t position;
        SpaceLocationKey departure = kFreeSpaceLocationKey;
        UniversePositionHighPrecision_t departurePosition;
        VECTOR3<double> rotation{};
        VECTOR3<double> departureRotation{};
        double cruiseSpeed = kCruiseSpeed;
        double flightConstant = kFlightConstant;
        std::unique_ptr<ShipCourse> course;
        std::string name;
        std::vector<uint8_t> items; ///< the module state bytes; empty keeps the type's defaults
        uint64_t homeShipId = kNoHomeShip;
    };

    /// Builds the ship: its module containers from its type's slots (one stack of each default
    /// item), then the stored module bytes over them. An unknown type id gives a ship without
    /// type and containers.
    explicit SpaceShip(Init_t init);
    /// A bare ship at `init`'s address without type or owner (tests of code that only needs a
    /// ship object).
    explicit SpaceShip(const SpaceObjectInit_t& init);
    ~SpaceShip() override;

    // --- the space object --------------------------------------------------------------------
    EBuffCauser GetEntityType() const override { return BUFFCAUSER_SPACESHIP; }
    int32_t GetSpaceObjectType() const override { return SPACEOBJECT_SPACESHIP; }
    bool IsStationary() const override { return false; }
    SharedMutex& GetMutex() const override;
    UniversePosition_t GetPosition(uint64_t timeMs) const override;
    UniversePositionHighPrecision_t GetPositionHighPrecision(uint64_t timeMs) const override;
    void GetPositionAndOrientation(uint64_t timeMs, UniversePosition_t& position, VECTOR3<double>& forward,
                                   VECTOR3<double>& up) const override;
    void GetPositionAndOrientationHighPrecision(uint64_t timeMs, UniversePositionHighPrecision_t& position,
                                                VECTOR3<double>& forward, VECTOR3<double>& up) const override;
    /// The interior from the type's terrain file; empty without a type. Waits for "Universe,
    /// part 2" through SpaceShipTerrainHost.
    SharedPointer<Terrain> CreateTerrain() override;

    /// The absolute position at universe time `t` (seconds): the course piece covering `t`, else
    /// the anchor object's position (turned with a planet) plus the ship's offset.
    UniversePositionHighPrecision_t GetPositionAt(double t) const;
    /// The same with the forward and up vectors.
    void GetPositionAndOrientationAt(double t, UniversePositionHighPrecision_t& position, VECTOR3<double>& forward,
                                     VECTOR3<double>& up) const;
    /// Where the ship stands at `t` when no course piece covers it: the key of its anchor, its offset
    /// in the anchor's own frame (a planet's turning one) and its facing angles there.
    void GetAnchoredPlaceAt(double t, SpaceLocationKey& key, UniversePositionHighPrecision_t& local,
                            VECTOR3<double>& angles) const;

    // --- place and course ----------------------------------------------------------------------
    /// The departure becomes the current place, the course's end the location; a null course
    /// changes nothing.
    void SetCourse(std::unique_ptr<ShipCourse> course);
    /// Detaches a ship that is not flying at `t` from its object; nothing while a course ends at
    /// or after `t` or when the ship is in free space already.
    void LeaveToFreeSpace(double t, const UniversePositionHighPrecision_t& position, const VECTOR3<double>& rotation);
    /// The location key at `t`: free space while the course runs, its departure before it.
    SpaceLocationKey GetSpaceObjectAddressAt(double t) const;
    /// On a course (1) until its end, else free space (2) or at an object (0).
    ESpaceShipState GetStateAt(double t) const;

    /// A ship's place as the sector cells hold it: a location key and a position in its frame.
    struct CellPlace_t {
        SpaceLocationKey key = kFreeSpaceLocationKey;
        UniversePositionHighPrecision_t position;
    };
    /// Where the sector cells hold the ship: along a course under way its last placed position
    /// in free space, before that its departure, without a course its location.
    CellPlace_t GetCellPlace() const;
    /// What AdvanceCourse did: the cell places before and after, and how the course stands.
    struct CourseAdvance_t {
        CellPlace_t from;
        CellPlace_t to;
        bool ended = false;    ///< the course's end became the ship's place; the course is gone
        bool departed = false; ///< the course went under way with this call
    };
    /// Brings the ship's stored place to universe time `t`: nothing without a course or before it
    /// starts; while it runs, the course is under way at the ship's position at `t`; at or after
    /// its end, the end becomes the ship's location and place and the course is dropped (what the
    /// position queries answered already). Under the ship's stripe lock.
    std::optional<CourseAdvance_t> AdvanceCourse(double t);
    bool IsDestroyed() const { return health == 0.0; }
    double GetMaxHealth() const;
    bool IsOwnedByPlayer(uint64_t characterId) const {
        return ownerType == EOwnerType::Player && ownerId == characterId;
    }

    /// Places a free-floating ship that flies no course at `t` in the frame of `key`, under the
    /// registry lock, and queues the update of the players aboard. Nothing otherwise. The
    /// caller holds the ship's stripe lock.
    static void SetInOrbit(const SharedPointer<SpaceShip>& ship, double t, const UniversePositionHighPrecision_t& at,
                           const VECTOR3<double>& rotation, const SpaceLocationKey& key);
    /// Moves the ship to `at` in the frame of `key` (a course is dropped), raises its broadcast
    /// counter and moves it between the sector cells with its position packet. The caller holds
    /// the ship's stripe lock.
    static void SetPosition(const SharedPointer<SpaceShip>& ship, const UniversePositionHighPrecision_t& at,
                            const SpaceLocationKey& key, const VECTOR3<double>& rotation, double t);
    /// Re-resolves the terrain of every player standing on the ship's terrain for its location.
    /// Takes the ship's stripe lock itself.
    static void RefreshPassengerTerrainCaches(const SharedPointer<SpaceShip>& ship);
    /// The ship registry lock (lock order: a ship's stripe, then this).
    static SharedMutex& RegistryMutex();

    // --- combat and upkeep ---------------------------------------------------------------------
    /// One sector tick of the ship (every 50 ms): runs its timers down, lets an aggressive NPC
    /// ship build threat against hostile ships of `nonNpcShips` (and then `npcShips`) and start
    /// a fight, keeps an NPC ship in combat on one target with its combat step, resets an NPC
    /// ship out of combat and regenerates the hull of other ships every 20th tick. False when
    /// the sector is to unload the ship. Takes the ship's lock itself; the caller holds none.
    static bool DoTick(const SharedPointer<SpaceShip>& ship, const std::vector<TickedShip_t>& nonNpcShips,
                       const std::vector<TickedShip_t>& npcShips, TIME now, double universeTime, uint64_t tickNumber);
    /// Applies computed hits to their ships, each in order: `attacker` (may be empty) and the
    /// struck ship become combat partners, the tally grows, a critical roll may double the hit,
    /// the hull falls, a ship at 0 is destroyed and its modules wear; one damage packet per hit.
    /// Hits on destroyed ships are skipped. `lock` holds the stripe locks of the attacker and
    /// every struck ship and is released here; afterwards the destroyed ships' partners leave
    /// combat, destroyed NPC ships drop their loot into space and the packets go to the players
    /// near the ships. Bit 0x200 of `flags` asks for a miss element on `directTarget` when no hit
    /// names it. Draws its rolls from a generator seeded from the clock.
    static void ApplyDamage(const std::vector<AbilityDamage_SpaceShipDamageDesc_t>& hits,
                            const SharedPointer<SpaceShip>& attacker, const SharedPointer<SpaceShip>& directTarget,
                            MULTILOCK& lock, uint64_t abilityId, uint16_t flags, double universeTime, uint16_t extra);
    /// The same with the caller's generator (critical, module drop and loot rolls in that order).
    static void ApplyDamage(const std::vector<AbilityDamage_SpaceShipDamageDesc_t>& hits,
                            const SharedPointer<SpaceShip>& attacker, const SharedPointer<SpaceShip>& directTarget,
                            Lockable& lock, uint64_t abilityId, uint16_t flags, double universeTime, uint16_t extra,
                            XOrShift_RNG_64& rng);

    /// Unloads a ship the sector tick reported done: kept while a holder uses it (UseCount),
    /// while its owner is online (a player's ship), for a group's ship, and while its interior
    /// terrain cannot be released; otherwise taken out of the registry and its sector. A use
    /// taken meanwhile puts it back. Takes the ship's lock, then the registry lock.
    static void UnloadIfUnused(const SharedPointer<SpaceShip>& ship);
    /// Gives a destroyed ship (health exactly 0) back 0.01 of its hull and shows it to the
    /// players near it. `lock` holds the ship's stripe lock and is released before sending.
    static void RestoreDestroyed(const SharedPointer<SpaceShip>& ship, Lockable& lock);
    /// Renames the ship and shows its new packet to the players near it. False, changing
    /// nothing, for a name longer than kMaxNameBytes, not valid UTF-8 or with control or format
    /// characters (IsFormatCharacter).
    /// `lock` holds the ship's stripe lock and is released before sending (also on refusal).
    static bool Rename(const SharedPointer<SpaceShip>& ship, const std::string& newName, Lockable& lock);
    static constexpr size_t kMaxNameBytes = 64;
    /// Whether `text` may be a ship's name (see Rename).
    static bool IsValidName(const std::string& text);

    /// The holders that keep a loaded ship in use (ship combat events, damage under way, a combat
    /// step) count here; the sector unloads a done ship only at 0. Safe from any thread.
    void AcquireUse() { uses.fetch_add(1); }
    void ReleaseUse() { uses.fetch_sub(1); }
    uint32_t UseCount() const { return uses.load(); }
    /// Holds one use of a ship for its scope (nothing for an empty pointer).
    class UseHold {
    public:
        UseHold() = default;
        explicit UseHold(SharedPointer<SpaceShip> ship) : ship_(std::move(ship)) {
            if (ship_)
                ship_->AcquireUse();
        }
        UseHold(const UseHold&) = delete;
        UseHold& operator=(const UseHold&) = delete;
        ~UseHold() { Release(); }
        void Release() {
            if (ship_)
                ship_->ReleaseUse();
            ship_ = {};
        }

    private:
        SharedPointer<SpaceShip> ship_;
    };
    /// Takes the ship out of the registry and its owner's index; true when it was registered.
    static bool UnregisterSpaceShip(const SpaceShip& ship);
    /// Puts an unregistered ship back: the registry, and the owner index for a stored ship.
    static void ReregisterSpaceShip(const SharedPointer<SpaceShip>& ship);

    // --- module state and packet ----------------------------------------------------------------
    /// Version 2 module bytes: health and every stack that differs from the type's default.
    std::vector<uint8_t> SerializeItems() const override;
    /// Applies module bytes: counts and lengths bounded by the bytes left; a NaN health reads as
    /// 0, others are clamped to [0, 1]; entries for missing containers or indexes are skipped.
    void DeserializeItems(const std::vector<uint8_t>& bytes) override;
    /// The ship's type-45 packet without recipients. The caller holds the stripe lock.
    SharedPointer<NetworkPacketSpaceShip> CreateNetworkPacket(bool announce) const;
    /// The packet's flags byte: course / free space / at an object, combat, owner kind, announce.
    uint8_t GetPacketFlags(bool announce) const;

    // --- what atomic player actions change --------------------------------------------------------
    uint64_t GetId() const override { return uint64_t(id); }
    uint8_t GetOwnerKind() const override { return uint8_t(ownerType); }
    uint64_t GetOwnerId() const override { return ownerId; }
    std::string GetName() const override { return name; }
    void SetName(const std::string& newName) override { name = newName; }

    // --- what a player aboard sees ---------------------------------------------------------------
    /// The course's start and end in universe milliseconds; none without a course.
    std::optional<std::pair<uint64_t, uint64_t>> GetCourseWindow() const override;
    /// The position relative to the location key (absolute in free space), and that key. (The
    /// ship's own address as a space object is SpaceObject::GetLocationKey.)
    UniversePositionHighPrecision_t GetUniversePosition() const override { return position; }
    SpaceLocationKey GetLocationKey() const override { return locationKey; }
    /// CreateNetworkPacket with the announce flag set for a non-zero `flag`.
    SharedPointer<NetworkPacket> CreateNetworkPacket(uint8_t flag) const override;

    // --- the registry ---------------------------------------------------------------------------
    /// Loads "spaceships.xml" of the data folder (SpaceShipType::Initialize).
    static bool Initialize();
    /// The loaded ship; with `load` one read from the store and registered; empty when neither.
    static SharedPointer<SpaceShip> GetSpaceShip(uint64_t id, bool load);
    /// The loaded ships of owner (Player, characterId) in ascending id order.
    static std::vector<SharedPointer<SpaceShip>> GetSpaceShipsOfPlayer(uint64_t characterId);
    /// The ships a player entering the world is told of, each once: the loaded ships of the
    /// character, of its group (all ones for none) and of the other online members of its
    /// party, and, with a place in space, those of them and of the group in the coarse cells
    /// around it. Takes the registry lock and the sector locks itself (not together).
    static void GetVisibleSpaceShips(uint64_t characterId, uint64_t groupId, const std::set<uint64_t>& partyMembers,
                                     const std::optional<SpaceLocationKey>& key,
                                     const std::optional<UniversePositionHighPrecision_t>& position,
                                     std::vector<SharedPointer<SpaceShip>>& out);
    /// A visiting player's ship (it has a home ship on the player's home server) tells that
    /// server its name and modules: one atomic player action towards the owner, when the owner
    /// is online here and stored elsewhere. Nothing for other ships. The caller holds the ship's
    /// stripe lock.
    void SendUpdateToHomeServer() const;
    /// Loads the stored ships of the character and of its group (all ones for none).
    static void LoadSpaceShipsOfPlayer(uint64_t characterId, uint64_t groupId);
    /// Writes the loaded ships of the character and of its group, each under its stripe lock.
    static void SaveSpaceShipsOfPlayer(uint64_t characterId, uint64_t groupId);
    /// Writes every loaded stored ship (NPC ships are never saved), then its terrain's globals.
    static void SaveAllSpaceShips();
    static void SaveAll() { SaveAllSpaceShips(); }
    /// At shutdown, after the last save: the NPCs and item stacks in every loaded ship's interior
    /// let go of it (TerrainSaving::ReleaseChunkObjects).
    static void ReleaseChunkObjectsOfAll();
    /// Ends the fight of every registered ship (its opponents, pending hits, periodic effects,
    /// projectiles, cast and channels): at the release after the last save, ships that fight each
    /// other would otherwise hold each other, and the players' ships they target, past the end.
    /// Takes each ship's stripe lock in turn; the caller holds none.
    static void EndFightsOfAll();
    /// A new NPC ship of `typeId` in free space at `position`, in the ship map (not the owner
    /// index); the caller files it into its sector.
    static SharedPointer<SpaceShip> CreateNpcSpaceShip(uint64_t typeId, const UniversePosition_t& position);
    /// Puts a ship built from a store row into the map and the owner index unless its id is
    /// there; returns the registered ship (the earlier one when it was). Takes the registry lock.
    static SharedPointer<SpaceShip> RegisterSpaceShip(const SharedPointer<SpaceShip>& ship);
    /// Forgets every loaded ship and resets the NPC counter (tests).
    static void ResetRegistryForTests();

    // --- parking near space objects ----------------------------------------------------------------
    /// A place in orbit of the planet or station with index `objectIndex` in `sector`, drawn
    /// from `generator`: its offset from the object and the orientation there (Euler angles). A
    /// planet parks at radius + atmosphere height, a station at 500; with `anchor` (a cell of the
    /// planet's terrain) the place lies above it. False, writing neither, for a ship index, an
    /// index beyond the sector's list and objects other than planets and stations.
    static bool GetRandomParkingPosition(XOrShift_RNG_64& generator, const VECTOR3<int64_t>& sector,
                                         uint64_t objectIndex, UniversePosition_t& offset, VECTOR3<double>& rotation,
                                         const VECTOR3<int64_t>* anchor = nullptr);
    /// GetRandomParkingPosition with a clock-seeded generator and the first of `anchors`.
    static bool GetParkingPosition(const VECTOR3<int64_t>& sector, uint64_t objectIndex, UniversePosition_t& offset,
                                   VECTOR3<double>& rotation, const std::vector<VECTOR3<int64_t>>& anchors = {});
    /// How far a player in space may move around `object` in one step: half the radius of a
    /// planet or moon (its reach radius is its radius), 50 around any other object, 1.2e11
    /// without one. The one rule behind the movement check's limit.
    static float GetTravelSpeed(const SpaceObject* object);
    /// The orbit place the store's upgrade and loading use (GetRandomParkingPosition without anchor).
    static bool PickOrbitPosition(XOrShift_RNG_64& generator, const VECTOR3<int64_t>& sector, uint64_t objectIndex,
                                  UniversePosition_t& offset, VECTOR3<double>& orientation);
    /// Re-anchors a position given relative to `key` at universe time `t`: parked again inside a
    /// planet's or station's parking zone, set free beyond its vicinity; in free space anchored
    /// to the first near planet or station whose vicinity holds it.
    static void UpdateLocationKey(SpaceLocationKey& key, UniversePositionHighPrecision_t& position,
                                  VECTOR3<double>& rotation, double t);

    const int64_t id;
    uint64_t ownerId = 0;
    EOwnerType ownerType = EOwnerType::Player;
    uint64_t typeId = 0;
    SharedPointer<const SpaceShipType> type; ///< empty when no type has `typeId`
    uint64_t homeShipId = kNoHomeShip;
    std::string name;
    double cruiseSpeed = kCruiseSpeed;
    double flightConstant = kFlightConstant;
    std::unique_ptr<ShipCourse> course;
    SpaceLocationKey locationKey = kFreeSpaceLocationKey;
    SpaceLocationKey departureKey = kFreeSpaceLocationKey;
    UniversePositionHighPrecision_t departurePosition;
    UniversePositionHighPrecision_t position;
    VECTOR3<double> rotation{};
    VECTOR3<double> departureRotation{};
    VECTOR3<double> velocity{};
    uint32_t movementSequence = 0;
    uint32_t positionBroadcastCounter = 0;
    bool wasMoving = false;
    /// Cooldowns, casts, channels, evasion and an NPC ship's abilities under way
    /// (universe/ShipAbilities.h); guarded by the stripe lock.
    const ShipAbilityStatePointer abilities = NewShipAbilityState();
    std::map<std::string, std::vector<InventoryItem_t>> modules;
    ShipCombatState_t combat; ///< threat, opponents, target and the damage sequence
    bool isUnattended = false;
    double health = 1.0; ///< hull fraction; 0 is destroyed
    std::atomic<uint32_t> uses{0}; ///< see AcquireUse
    /// Set while the ship is with its owner on another game server.
    std::atomic<uint8_t> away{0};
};
