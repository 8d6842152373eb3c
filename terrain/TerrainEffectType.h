#pragma once
// The template of an area effect: every placed TerrainEffect refers to one type by its 64-bit id
// and takes from it its default box and direction, its timing and flags, the positioning rules
// NPCs follow around it, its script handler, its spawn objects, its moving damage zones and its
// kind's behaviours. The catalogue is filled once at start-up (TerrainEffectType::Initialize,
// game/instances/) and read without a lock afterwards; a type is never changed once registered.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"

class CharacterBase;
class Lockable;
class Terrain;
class TerrainEffect;
struct PositioningRules_t;

class TerrainEffectType {
public:
    /// The built-in type of the openings of space-object interiors, registered before the file.
    static constexpr uint64_t kExitTypeId = 0xFFFFFFFF;
    /// The one movement kind of a moving damage zone.
    static constexpr int32_t kFollowCharacter = 0;

    struct MovingDamageZone_t {
        int32_t movement = kFollowCharacter;
        double radius = 1.0;
        double speed = 2.0; // units per second
    };
    struct ModelPosition_t {
        int32_t kind = 1; // 1: "Model"
        std::string name;
    };
    struct SpawnObject_t {
        static constexpr uint64_t kKeepSolids = uint64_t(1) << 32;
        static constexpr uint64_t kKeepLiquids = uint64_t(1) << 33;
        uint32_t delay = 0; // ms after the effect's start
        uint64_t objectId = 0;
        std::string name;
        bool centred = true;
        uint64_t flags = 0;
    };
    /// The per-effect state of a kind; each effect holds the one its type's factory made.
    struct Storage_t {
        virtual ~Storage_t() = default;
    };
    /// The damage kinds' entries and table; defined with the kinds (game/instances/).
    struct DamageEntry_t;
    struct ConditionalDamage_t;
    using DamageTable_t = std::multimap<uint64_t, DamageEntry_t>;

    /// Runs for each character inside an effect: (effect, terrain, character, previous and
    /// current time after the effect's start, the caller's lock on the character).
    using CharacterHandler = std::function<void(TerrainEffect&, Terrain&, const SharedPointer<CharacterBase>&, TIME,
                                                TIME, Lockable&)>;
    using StorageFactory = std::function<SharedPointer<Storage_t>()>;
    /// Runs once per NPC tick of the terrain for each effect: (effect, now).
    using Tick = std::function<void(TerrainEffect&, TIME)>;

    TerrainEffectType();
    ~TerrainEffectType();

    uint64_t id = 0;
    VECTOR3<double> size{1, 1, 1};
    VECTOR3<double> direction{0, 1, 0};
    bool timed = false;
    int64_t duration = -1; // ms after the start; -1: no limit
    std::unique_ptr<PositioningRules_t> positioning;
    bool despawnAfterCombat = true;
    bool round = false;
    double angle = 0; // radians; 0: no sector
    CharacterHandler characterHandler;
    StorageFactory storageFactory;
    Tick tick;
    std::string luaHandler;
    std::vector<MovingDamageZone_t> movingDamageZones;
    std::vector<ModelPosition_t> modelPositions;
    std::vector<SpawnObject_t> spawnObjects;

    using Catalogue_t = std::map<uint64_t, SharedPointer<const TerrainEffectType>>;

    /// Reads "data/terraineffects.xml" into the catalogue, after the exit type. False when the file
    /// cannot be loaded or parsed (only the exit type exists then); true otherwise. Called once by
    /// the start-up, after the buffs and before the abilities and terrain objects.
    static bool Initialize();
    /// The type of `id`, or empty. Safe from any thread once Initialize has run.
    static SharedPointer<const TerrainEffectType> GetType(uint64_t id);
    /// Adds `type` under its id unless the id is taken (the first one stays). Start-up only.
    static bool Register(SharedPointer<const TerrainEffectType> type);
    /// Empties the catalogue. Tests only, while no other thread reads it.
    static void ClearForTest();
};
