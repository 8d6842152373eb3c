#pragma once
// Ability definitions: what a character, a spaceship or a profession can do. Loaded once at
// start-up from "data/abilities.xml" and shared read-only afterwards (any thread, no lock).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/SharedPointer.h"
#include "rules/AbilityDamage.h"
#include "rules/Buff.h"

class Ability {
public:
    enum class EKind : int32_t { Character = 0, SpaceShip = 1, Profession = 2 };
    enum class ETargetType : int32_t { Hostile = 0, Friendly = 1, Self = 2, Position = 3, NotGiven = 4 };
    enum class EAiType : int32_t { Damage = 0, Healing = 1, NotGiven = 2 };

    /// One "spawn" element: NPCs the ability spawns.
    struct Spawn_t {
        uint64_t npcId = ~uint64_t(0);  // "NpcID"
        uint64_t count = 1;             // "Count"
        uint64_t flags = 0;             // "Strength" bits 2 and 3, "ShowInHUD" 0x1000, "CloneLook" 0x80000
        uint64_t duration = 0;          // "Duration"
        uint64_t ai = 0;                // "AI"
        double healthFactor = 1.0;      // "HealthFactor"
        double minDistance = 0.0;       // "MinDistance", within 0..20
        bool reuseSpawnpoints = true;   // "ReuseSpawnpoints"
        std::string cloneName;          // "CloneName"
        std::vector<std::string> categories{std::string()}; // "category" texts; one empty without any
        std::vector<std::string> spawnpoints; // "spawnpoint" texts
        std::string script;             // "Lua"
        int32_t dependency = 2;         // "Dependency": 0 None, 1 Combat, 2 Threat
    };
    /// One "terrainEffect" element.
    struct TerrainEffect_t {
        uint64_t id = ~uint64_t(0);
        uint64_t count = 1;
        std::vector<std::string> names;
    };
    /// One "callForHelp" element.
    struct CallForHelp_t {
        uint64_t npcId = 0;
        double radius = 5.0;
        bool lineOfSight = false;
        uint32_t count = ~uint32_t(0);
    };
    /// One "requiresBuff" element: the subject must carry `stacks` stacks of `buff`.
    struct RequiredBuff_t {
        bool onCaster = true;
        uint32_t stacks = 1;
        SharedPointer<const Buff> buff;
    };
    /// One "lua" element.
    struct ScriptCall_t {
        std::string func, args, testFunc, testArgs;
    };
    /// One "removeBuff" child of "onUse": run when a cast completes (the cast completion of
    /// the characters' code carries it out): takes `stacks` stacks (all ones: every stack) of
    /// `buff` off the caster or the target.
    struct RemoveBuffOnUse_t {
        uint32_t stacks = ~uint32_t(0);
        bool onCaster = false;
        SharedPointer<const Buff> buff;
    };

    Ability();
    Ability(const Ability&);
    Ability& operator=(const Ability&);
    ~Ability();

    uint32_t source = 0; // 0 loaded from the file, 1 the tick ability of a buff
    uint64_t id = 0;
    EKind kind = EKind::Character;
    std::string name; // "Name": the second key and the name in value keys
    uint32_t cooldown = 0;
    uint32_t globalCooldown = 1000;
    uint32_t castTime = 0;
    uint32_t charges = 0;
    uint32_t mana = 0;
    ETargetType targetType = ETargetType::NotGiven;
    double minHealth = 0.0;
    double maxHealth = 1.0;
    double range = 0.0;
    bool allowUseInVehicle = false;
    bool turnWhileCasting = true;
    bool globalCooldownAfterCast = false;
    bool interruptable = true;
    bool targetMustBeDead = false;
    bool allowUseInCombat = true;
    bool allowUseInInstance = true;
    bool allowClientPrediction = true;
    bool fixedCastTime = false;
    bool aiInterrupt = false;
    bool needsToSeeTarget = true;
    EAiType aiType = EAiType::NotGiven;
    std::vector<Spawn_t> spawns;
    std::vector<TerrainEffect_t> terrainEffects;
    std::vector<CallForHelp_t> callsForHelp;
    // Shared with copies of the record; each entry points back at the registered record.
    std::vector<std::shared_ptr<const AbilityDamage>> damage;
    std::vector<RemoveBuffOnUse_t> onUse;
    std::vector<ScriptCall_t> scriptCalls;
    std::vector<RequiredBuff_t> requiredBuffs;
    double castingMovementSpeed = 0.0;

    uint64_t GetId() const { return id; }

    /// The record that carries a buff's "damageEx" entries: source 1, the buff's id, no name.
    static SharedPointer<const Ability> MakeBuffTickAbility(uint64_t buffId,
                                                            std::vector<std::unique_ptr<AbilityDamage>> entries);
    /// Takes `entries` as the damage entries; each learns this record and its index. Loading only.
    void AdoptDamage(std::vector<std::unique_ptr<AbilityDamage>> entries);
};

class AbilityLoader {
public:
    /// Loads "data/abilities.xml" from `dataFolder` (after buffs and talents); false, with an
    /// ERROR line in the start-up log, when the file cannot be loaded or parsed. Start-up only.
    static bool Initialize(const std::string& dataFolder = "data/");
    /// The ability with that id; empty when there is none.
    static SharedPointer<const Ability> GetAbility(uint64_t id);
    /// The ability with exactly that name (letter case counts); empty when there is none.
    static SharedPointer<const Ability> GetAbilityByName(std::string_view name);
    /// Forgets every ability (tests).
    static void ClearAll();
};
