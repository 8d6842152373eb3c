#pragma once
// AI definitions of "data/ai.xml": named packages of NPC behaviour that many NPCs share (how the
// NPC moves out of combat, what it sells and teaches, its ability rules, buffs, role, dialog and
// loot), and the movement behaviours they own. Filled once on the start-up thread by
// AI_Base::Initialize and read-only afterwards: every query may run on any thread without a lock.
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "items/InventoryItem.h"
#include "rules/NpcAbilityTarget.h"
#include "world/npcs/definitions/LootTable.h"

class Terrain;

/// Appends to `rules` the rules of an "npcAbilities" element: each "ability" child that names a
/// known ability, each "sequence" child's kept rules, in document order. `context` starts the
/// warnings ("AI ID=7").
void AppendNpcAbilityRules(pugi::xml_node element, std::string_view context, std::vector<NpcAbility_t>& rules);

/// How an NPC moves when it is not fighting; the movement steps of the AI tick ask it. Stateless:
/// one object serves every NPC of its definition from any thread.
class AI_Movement_Base {
public:
    /// What the decision reads of the NPC.
    struct Input_t {
        const Terrain* terrain = nullptr;          // measures differences (planets wrap); null: plain
        double leashRadius = 0.0;                  // wander radius around home
        VECTOR3<double> position{};
        VECTOR3<double> home{};
        const VECTOR3<double>* target = nullptr;   // the current target's position; null: none
        bool onLadder = false;                     // lets a wander step tilt up or down
        uint64_t randomSeed = 0;                   // the wander draws; 0: the performance counter
    };
    /// What the decision writes; `speedOverride`, `moveVector` (its y) and `useClaims` are read too.
    struct Decision_t {
        double speed = 0.0;                        // units per second
        double speedOverride = std::numeric_limits<double>::quiet_NaN(); // speed home; NaN: none
        bool wantsPath = false;                    // travel to `destination` by a path search
        VECTOR3<double> destination{};
        int32_t nextDecisionMs = 0;
        VECTOR3<double> moveVector{};              // displacement per 50 ms tick
        double goalRadius = 0.0;                   // how close to `destination` counts as there
        bool useClaims = true;                     // the path respects other NPCs' claimed cells
    };

    virtual ~AI_Movement_Base() = default;
    /// Decides the NPC's next movement.
    virtual void UpdateMovement(Decision_t& decision, const Input_t& input) const = 0;
    /// The rotation the NPC shows: (0, yaw, 0) of its move, else of `direction`, else one it
    /// keeps.
    virtual VECTOR3<float> GetFacing(const VECTOR3<double>& moveVector, const VECTOR3<double>& direction,
                                     const VECTOR3<float>& currentRotation, const VECTOR3<float>& idleRotation,
                                     bool hasTarget) const = 0;
};

/// Follows its target; without one wanders inside its leash and walks home when outside it.
class AI_Movement_Default final : public AI_Movement_Base {
public:
    void UpdateMovement(Decision_t& decision, const Input_t& input) const override;
    VECTOR3<float> GetFacing(const VECTOR3<double>& moveVector, const VECTOR3<double>& direction,
                             const VECTOR3<float>& currentRotation, const VECTOR3<float>& idleRotation,
                             bool hasTarget) const override;
};

/// Follows its target; without one returns to its exact home point and stays there.
class AI_Movement_StandStill final : public AI_Movement_Base {
public:
    void UpdateMovement(Decision_t& decision, const Input_t& input) const override;
    VECTOR3<float> GetFacing(const VECTOR3<double>& moveVector, const VECTOR3<double>& direction,
                             const VECTOR3<float>& currentRotation, const VECTOR3<float>& idleRotation,
                             bool hasTarget) const override;
};

/// Never moves and keeps its idle rotation.
class AI_Movement_Corpse final : public AI_Movement_Base {
public:
    void UpdateMovement(Decision_t& decision, const Input_t& input) const override;
    VECTOR3<float> GetFacing(const VECTOR3<double>& moveVector, const VECTOR3<double>& direction,
                             const VECTOR3<float>& currentRotation, const VECTOR3<float>& idleRotation,
                             bool hasTarget) const override;
};

/// One entry of a merchant's stock: the stack it sells (count 1) and what a buyer hands over.
struct SoldItem_t {
    struct Requirement_t {
        uint64_t itemID = 0;
        uint16_t count = 1; // the low 16 bits of "Count"
    };
    InventoryItem_t stack;                  // item definition empty when the id is unknown
    std::vector<Requirement_t> requirements; // "requires" children with both values non-zero
};

/// An AI definition. Read-only once loaded; NPCs hold it by SharedPointer.
class AI_Base {
public:
    /// One choice of a dialog text.
    struct DialogOption_t {
        std::string lua;             // a script handler reference; empty: no script runs
        bool startEncounter = false; // engages the NPC's encounter in its terrain instance
    };
    /// Per role: its definitions, melee ones first, and how many are melee.
    using RoleMap_t = std::map<std::string, std::pair<std::vector<SharedPointer<AI_Base>>, uint64_t>, std::less<>>;

    static constexpr uint64_t kStandStillId = 0xFFFFFFFFu;

    AI_Base();
    virtual ~AI_Base();

    /// Builds the default AI (id 0, default movement, never in the map) and the stand-still AI
    /// (id 4294967295), then reads `dataFolder` + "ai.xml" (the first definition of an id wins;
    /// ids 0 and 4294967295 in the file are dropped). False only when the file cannot be loaded
    /// or parsed; the built-in definitions are in place either way. Start-up thread only.
    static bool Initialize(const std::string& dataFolder = "data/");
    /// The definition of `id`, or the default AI when there is none (empty before Initialize).
    static const SharedPointer<AI_Base>& GetAI(uint64_t id);
    /// Makes `definition` (adopted; null: none) the answer for ids that have no definition.
    static void SetDefaultAI(AI_Base* definition);
    /// The definitions of each role.
    static const RoleMap_t& GetRoles();
    /// Forgets every definition (tests, and a second Initialize).
    static void ClearAll();

    uint64_t id = 0; // the high 32 bits name the plugin of its script handlers
    std::unique_ptr<AI_Movement_Base> movement;
    std::vector<SoldItem_t> soldItems;
    std::set<uint64_t> teaches;                // profession ids
    std::set<std::string> repairs;             // repair types
    std::vector<NpcAbility_t> npcAbilities;    // direct rules and whole sequences in file order
    std::vector<uint64_t> buffs;               // duplicates kept
    std::string role;
    bool ranged = false;
    bool disableSpeciesAbilities = false;
    bool disableSpeciesBuffs = false;
    std::unordered_set<std::string> questRumors;
    std::map<std::string, uint64_t> followerLimits; // take precedence over the species' entries
    uint32_t immunity = 0;                          // Stun 1, Silence 2, Fear 4, Movement 8
    double defaultHealth = 1.0;                     // within [0, 1]
    double healToEndCombatAt = std::numeric_limits<double>::infinity();
    /// Text id -> that text's options in file order.
    std::map<std::string, std::vector<DialogOption_t>> dialog;
    std::string dialogStart;
    std::string getPhase;                     // script handler that tells the NPC's phase
    std::optional<LootList_t> loot;           // present (maybe empty) replaces the species' loot
};
