#pragma once
// Damage entries: one effect of an ability, a buff or a terrain-effect type (an amount dealt to
// one target, around a point, in a cone or along a beam), parsed from one XML element into the
// class of its kind. Entries are immutable once their owner has loaded and are read by any
// thread that evaluates damage.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "formulas/CompiledFormula.h"
#include "rules/AbilityDamageAmount.h"
#include "rules/PositioningRules.h"
#include "rules/NpcAbilityTarget.h"

namespace pugi {
class xml_node;
}

class Ability;
class Buff;

class AbilityDamage {
public:
    /// What the formulas of an entry read: built by the damage evaluation for one use.
    struct Context_t;
    using Formula_t = CompiledFormula<double, Context_t, uint64_t, std::string>;

    enum class EAttitude : int32_t { Friendly = 0, Hostile = 1, NotGiven = 2 };
    enum class EType : int32_t { Single = 0, Surrounding = 1, Chain = 2, Star = 3, Cone = 4, Self = 5, Beam = 6, NotGiven = 7 };
    enum class ETime : int32_t { Instant = 0, Channeled = 1, NotGiven = 2 };

    struct TerrainEffect_t {
        uint64_t id = ~uint64_t(0);
        VECTOR3<double> offset;
    };

    AbilityDamage();
    AbilityDamage(const AbilityDamage&) = delete;
    AbilityDamage& operator=(const AbilityDamage&) = delete;
    virtual ~AbilityDamage();

    std::string damageType;                      // "DamageType"
    EAttitude attitude = EAttitude::NotGiven;    // "Attitude"
    EType type = EType::NotGiven;                // "Type"
    ETime time = ETime::NotGiven;                // "Time"
    std::unique_ptr<const Formula_t> durationFormula; // "Duration"
    std::unique_ptr<const Formula_t> tickCountFormula; // "NumTicks"
    bool applyToBuffOnly = false;                // "ApplyToBuffOnly"
    bool talentOnly = false;                     // "TalentOnly"
    bool taunt = false;                          // "Taunt"
    bool interruptCast = false;                  // "InterruptCast"
    double buffDamageFactor = 1.0;               // "BuffDamageFactor"
    double reviveShare = 0.0;                    // "ReviveHealthPercent" / 100, within 0..1
    std::unique_ptr<const Formula_t> minAmount;  // "MinAmount", or "Amount"
    std::unique_ptr<const Formula_t> maxAmount;  // "MaxAmount"; none when "Amount" was given
    std::unique_ptr<const Formula_t> delayFormula; // "DelayMs"
    WeakPointer<const Buff> buff;                // "Buff": applied to the hit character
    WeakPointer<const Buff> selfBuff;            // "SelfBuff": applied to the caster
    uint32_t buffStacks = 1;                     // "BuffStacks"
    uint32_t selfBuffStacks = 1;                 // "SelfBuffStacks"
    std::vector<TerrainEffect_t> terrainEffects; // "terraineffect" children
    bool needsToSeeTarget = true;                // "NeedsToSeeTarget"
    uint64_t triggerFlags = ~uint64_t(0);        // "TriggerFlags", hexadecimal
    const Ability* ability = nullptr;            // the owner, set after parsing
    uint64_t index = 0;                          // position in the owner's list
    double probability = 1.0;                    // "Probability"
    double channelingMovementSpeed = 0.0;        // "AllowChannelingWhileMoving" / "ChannelingMovementSpeed"

    /// The size from which the area is reached: 0.05 shorter than the kind's size, never
    /// below 0; +infinity for a single-target entry, whatever it holds.
    virtual double GetEffectiveRadius() const = 0;
    /// The kind's size before value modifiers: radius, or beam length; 0 for a single target.
    virtual double GetBaseRadius() const = 0;
    /// Whether the entry is aimed along a direction.
    virtual bool IsDirected() const { return false; }
    /// Whether the entry needs a direction to be used.
    virtual bool NeedsDirection() const = 0;
    /// Whether a character at `position` lies in the area placed at `origin` facing `direction`:
    /// the sphere reads the two places, the cone the direction too, the beam also the half
    /// extents of the origin's owner and of the character. False for a single target.
    virtual bool IsInArea(const VECTOR3<double>& origin, const VECTOR3<double>& position,
                          const VECTOR3<double>& direction, const VECTOR3<double>& originExtents,
                          const VECTOR3<double>& targetExtents) const = 0;
    /// Whether the entry's target rule sorts or filters by the do-not buffs.
    virtual bool HasTargetSelection() const { return false; }
    /// Whether the entry revives (a single target with a revive share): its ability then
    /// needs a dead target.
    virtual bool HasSpecialValue() const { return false; }

    /// Builds the entry of `element` into `out` (emptied first); `out` stays empty for the
    /// kinds that build nothing ("Chain", "Star", none or unknown). `ownerName` names the owner
    /// in the messages about formulas that do not compile. Buffs must be loaded.
    static void Parse(pugi::xml_node element, std::unique_ptr<AbilityDamage>& out, const std::string& ownerName);

    /// The variable a delay, duration or tick-count formula names; no evaluator when unknown.
    static Formula_t::VariableBinding_t ResolveVariable(std::string_view name);
    /// As ResolveVariable, and "NumTargetsHit()" (amount formulas).
    static Formula_t::VariableBinding_t ResolveAmountVariable(std::string_view name);

    /// Compiles `text` with the base variables, or with the amount variables ("NumTargetsHit()"
    /// too) when `amount`; null when it does not compile.
    static std::unique_ptr<const Formula_t> CompileFormula(const std::string& text, bool amount);
};

/// One target: the ability's target, or the caster for "Self".
class AbilityDamageSingle final : public AbilityDamage {
public:
    double GetEffectiveRadius() const override { return std::numeric_limits<double>::infinity(); }
    double GetBaseRadius() const override { return 0.0; }
    bool IsDirected() const override { return true; }
    bool NeedsDirection() const override { return type != EType::Self; }
    bool IsInArea(const VECTOR3<double>&, const VECTOR3<double>&, const VECTOR3<double>&, const VECTOR3<double>&,
                  const VECTOR3<double>&) const override {
        return false;
    }
    bool HasSpecialValue() const override { return reviveShare != 0.0; }
};

/// The area kinds: what selects, orders and caps the characters an area hits.
class AbilityDamageMultiTarget : public AbilityDamage {
public:
    NpcAbility_t::Target_t targetSelection;   // "SelectTargetsBy" and the filter children
    uint64_t maxTargets = 0;                  // "MaxTargets", 0 = no limit given
    bool hitWhenTargetFacesAway = true;       // "HitWhenTargetFacesAway"
    bool allowDirectTargetHit = true;         // "AllowDirectTargetHit"
    bool ignoreCollision = false;             // "Collision" false
    AbilityDamageAmount_t aiHints;            // "ai" child
    PositioningRules_t positioning;           // "ai" child, as NPCs select from it

    double GetEffectiveRadius() const override { return std::max(GetBaseRadius() - 0.05, 0.0); }
    bool HasTargetSelection() const override { return targetSelection.sortByMarked || targetSelection.filterMarked; }
};

class AbilityDamageSurrounding final : public AbilityDamageMultiTarget {
public:
    double radius = 2.5;      // "Radius"
    double minRadius = 0.0;   // "MinRadius", never below 0
    bool cylindrical = false; // "Cylindrical"

    double GetBaseRadius() const override { return radius; }
    bool NeedsDirection() const override { return false; }
    bool IsInArea(const VECTOR3<double>& origin, const VECTOR3<double>& position, const VECTOR3<double>& direction,
                  const VECTOR3<double>& originExtents, const VECTOR3<double>& targetExtents) const override;
};

class AbilityDamageCone final : public AbilityDamageMultiTarget {
public:
    double radius = 2.5;      // "Radius"
    double angle = 0.0;       // "Angle", radians
    double angleOffset = 0.0; // "AngleOffset", radians
    bool ignoreHeight = false; // "IgnoreHeight"

    double GetBaseRadius() const override { return radius; }
    bool NeedsDirection() const override { return true; }
    bool IsInArea(const VECTOR3<double>& origin, const VECTOR3<double>& position, const VECTOR3<double>& direction,
                  const VECTOR3<double>& originExtents, const VECTOR3<double>& targetExtents) const override;
};

class AbilityDamageBeam final : public AbilityDamageMultiTarget {
public:
    double beamLength = 2.5;  // "BeamLength"
    double beamRadius = 0.25; // "BeamRadius"

    double GetBaseRadius() const override { return beamLength; }
    bool IsDirected() const override { return true; }
    bool NeedsDirection() const override { return true; }
    bool IsInArea(const VECTOR3<double>& origin, const VECTOR3<double>& position, const VECTOR3<double>& direction,
                  const VECTOR3<double>& originExtents, const VECTOR3<double>& targetExtents) const override;
};

/// What the variables of damage formulas read from a context. The damage evaluation, which
/// knows the characters, implements it; tests install fakes.
class AbilityDamageVariableHost {
public:
    enum class ESubject : int32_t { Self = 0, AbilityTarget = 1, HitTarget = 2 };
    enum class EBuffValue : int32_t { RemainingDamage = 0, StoredValue = 1, Stacks = 2 };

    virtual ~AbilityDamageVariableHost() = default;
    /// The subject's health fraction (of its ship without a character); 1 without either.
    virtual double GetHealth(AbilityDamage::Context_t& context, ESubject subject) = 0;
    /// "AbilityTarget:" / "HitTarget:" distance; 0 when not available.
    virtual double GetDistance(AbilityDamage::Context_t& context, ESubject subject) = 0;
    /// A buff value of the subject; 0 without buff (id 0) or subject. Marks the context's buff
    /// state read for the remaining damage and the stored value.
    virtual double GetBuffValue(AbilityDamage::Context_t& context, ESubject subject, uint64_t buffId,
                                EBuffValue value) = 0;
    /// The caster's learned rank of a talent, or a value of that rank (empty `valueName`: the
    /// rank); 0 for a caster that is no player.
    virtual double GetTalentValue(AbilityDamage::Context_t& context, uint64_t talentId,
                                  const std::string& valueName) = 0;
    /// The context's targets-hit count.
    virtual double GetTargetsHit(AbilityDamage::Context_t& context) = 0;
};
