/*
 * Turns the damage elements of abilities into ready-to-use objects and answers whether a position
 * lies within their areas. Parse reads the attributes into a plain single damage plus a scratch
 * struct, then the children, and then either keeps that object or moves its fields into a new
 * surrounding, cone or beam object. Formula texts are compiled along the way, and the resolvers
 * bind each variable name to an evaluator function and its arguments, so buff and talent names are
 * looked up at load time. When a formula is evaluated, those functions pass the context to the
 * registered DamageHost, which supplies the live numbers. Buffs and talents therefore have to be
 * loaded before any damage is parsed.
 */
#include "rules/AbilityDamage.h"

#include <cmath>
#include <optional>

#include <pugixml.hpp>

#include "core/Collision.h"
#include "core/Host.h"
#include "core/Log.h"
#include "rules/Buff.h"
#include "rules/DataValues.h"
#include "rules/Talent.h"

AbilityDamage::AbilityDamage() = default;
AbilityDamage::~AbilityDamage() = default;

// --- formula variables --------------------------------------------------------------------------

namespace {

using DamageHost = AbilityDamageVariableHost;
using ESubject = DamageHost::ESubject;
using EBuffValue = DamageHost::EBuffValue;
using VariableArgs = std::tuple<uint64_t, std::string>;
using Binding = AbilityDamage::Formula_t::VariableBinding_t;

// The subject is a template parameter, so each instantiation has the common evaluator signature
// and its address can be stored in a binding. The argument tuple is unused here but belongs to
// that signature.
template <ESubject S> double HealthVariable(AbilityDamage::Context_t* context, const VariableArgs&) {
    return Host<DamageHost>::Get().GetHealth(*context, S);
}
template <ESubject S> double DistanceVariable(AbilityDamage::Context_t* context, const VariableArgs&) {
    return Host<DamageHost>::Get().GetDistance(*context, S);
}
// The tuple carries the buff id that BindSubject looked up from the name, so evaluation does no
// search by name.
template <ESubject S, EBuffValue V> double BuffVariable(AbilityDamage::Context_t* context, const VariableArgs& args) {
    // A buff name no definition had at load time stays 0 for the life of the process.
    if (std::get<0>(args) == 0)
        return 0.0;
    return Host<DamageHost>::Get().GetBuffValue(*context, S, std::get<0>(args), V);
}
// Serves both TalentRank and TalentValue. The first argument is the talent's id; the second is the
// value's name, which BindTalent fills in for TalentValue and leaves unset for TalentRank.
double TalentVariable(AbilityDamage::Context_t* context, const VariableArgs& args) {
    return Host<DamageHost>::Get().GetTalentValue(*context, std::get<0>(args), std::get<1>(args));
}
// Bound by ResolveAmountVariable alone, so amount formulas can use it while duration, tick count
// and delay formulas cannot.
double TargetsHitVariable(AbilityDamage::Context_t* context, const VariableArgs&) {
    return Host<DamageHost>::Get().GetTargetsHit(*context);
}


// Binds the part of a variable name that follows the subject prefix. A binding returned without an
// evaluator means the name was not recognised; callers have to check the evaluator, not the
// arguments, because the buff branch fills the arguments before it knows whether the value is one
// it supports.
template <ESubject S> Binding BindSubject(std::string_view ending) {
    Binding binding;
    if (ending.starts_with("Health()")) {
        binding.evaluator = &HealthVariable<S>;
        return binding;
    }
    // The distance is not offered for Self, so "Self:Distance()" falls through and ends up without
    // an evaluator.
    if (S != ESubject::Self && ending.starts_with("Distance()")) {
        binding.evaluator = &DistanceVariable<S>;
        return binding;
    }
    if (ending.starts_with("Buff:")) {
        std::string_view rest = ending.substr(5);
        // The first colon ends the buff's name, so a name containing a colon cannot be addressed.
        // For "Buff:Burning:GetNumStacks()" the rest is "Burning:GetNumStacks()", the colon is at
        // index 7, the name is "Burning" and the value "GetNumStacks()".
        size_t colon = rest.find(':');
        if (colon == std::string_view::npos)
            return binding;
        std::string_view buffName = rest.substr(0, colon);
        std::string_view value = rest.substr(colon + 1);
        // An unknown buff gives id 0 here and the variable is still bound, so the formula keeps
        // its evaluator and BuffVariable supplies 0 for it.
        std::get<0>(binding.arguments) = Buff::GetBuffIdByName(buffName);
        std::get<1>(binding.arguments) = std::string(buffName);
        if (value.starts_with("GetRemainingDamage()"))
            binding.evaluator = &BuffVariable<S, EBuffValue::RemainingDamage>;
        else if (value.starts_with("GetStoredValue()"))
            binding.evaluator = &BuffVariable<S, EBuffValue::StoredValue>;
        else if (value.starts_with("GetNumStacks()"))
            binding.evaluator = &BuffVariable<S, EBuffValue::Stacks>;
        return binding;
    }
    return binding;
}

// The quoted strings of a talent variable's argument list, read as the formula engine reads
// strings (single or double quotes, backslash escapes); nothing when the list is malformed.
std::optional<std::vector<std::string>> ReadQuotedArguments(std::string_view text) {
    // The text starts just behind the opening parenthesis. For example, "Fire", 'Power') yields
    // the two strings Fire and Power; whatever follows the closing parenthesis is not looked at.
    std::vector<std::string> strings;
    size_t i = 0;
    auto skipSpace = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
    };
    // Each pass reads one quoted string and then needs a comma or the closing parenthesis. Since a
    // string must come first, an empty list and a comma directly before the parenthesis both count
    // as malformed.
    for (;;) {
        skipSpace();
        if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
            return std::nullopt;
        char quote = text[i++];
        std::string value;
        while (i < text.size() && text[i] != quote) {
            // A backslash is dropped and the next character is taken literally, which lets a
            // string contain its own quote; \n becomes the letter n, not a line break. The bounds
            // check keeps a backslash at the very end from moving the index past the text.
            if (text[i] == '\\' && i + 1 < text.size())
                ++i;
            value += text[i++];
        }
        // The text ended before the closing quote, so the string is unterminated.
        if (i >= text.size())
            return std::nullopt;
        ++i;
        strings.push_back(std::move(value));
        skipSpace();
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        if (i < text.size() && text[i] == ')')
            return strings;
        return std::nullopt;
    }
}

// Unlike an unknown buff, an unknown talent leaves the binding without an evaluator. The same
// happens when the number of strings is wrong: TalentRank takes the talent's name, TalentValue the
// talent's name and the name of the value.
Binding BindTalent(std::string_view ending) {
    Binding binding;
    bool rank = ending.starts_with("TalentRank(");
    if (!rank && !ending.starts_with("TalentValue("))
        return binding;
    // 11 and 12 are the lengths of "TalentRank(" and "TalentValue(", so the reader starts at the
    // first argument. Changing either word means changing its length here too.
    auto strings = ReadQuotedArguments(ending.substr(rank ? 11 : 12));
    if (!strings || strings->size() != (rank ? 1u : 2u))
        return binding;
    SharedPointer<const Talent> talent = Talent::GetTalentByName((*strings)[0]);
    if (!talent)
        return binding;
    std::get<0>(binding.arguments) = talent->id;
    if (!rank)
        std::get<1>(binding.arguments) = (*strings)[1];
    binding.evaluator = &TalentVariable;
    return binding;
}

} // namespace

// Splits off the subject prefix and hands the rest to the binder for that subject; the numbers 5,
// 14 and 10 are the lengths of the prefixes. A name with no known prefix gives an empty binding.
AbilityDamage::Formula_t::VariableBinding_t AbilityDamage::ResolveVariable(std::string_view name) {
    if (name.starts_with("Self:")) {
        std::string_view ending = name.substr(5);
        // Talents are tried for Self alone. When no talent variable matches, the same ending is
        // tried as a health or buff variable.
        Binding talent = BindTalent(ending);
        return talent.evaluator ? talent : BindSubject<ESubject::Self>(ending);
    }
    if (name.starts_with("AbilityTarget:"))
        return BindSubject<ESubject::AbilityTarget>(name.substr(14));
    if (name.starts_with("HitTarget:"))
        return BindSubject<ESubject::HitTarget>(name.substr(10));
    return {};
}

// Adds the number of targets hit to the names every formula may use, and leaves all other names to
// ResolveVariable.
AbilityDamage::Formula_t::VariableBinding_t AbilityDamage::ResolveAmountVariable(std::string_view name) {
    if (name.starts_with("NumTargetsHit()")) {
        Binding binding;
        binding.evaluator = &TargetsHitVariable;
        return binding;
    }
    return ResolveVariable(name);
}

// The flag picks the resolver and thereby the variables the text may use. The result is null when
// the text does not compile, so callers have to be ready for a missing formula.
std::unique_ptr<const AbilityDamage::Formula_t> AbilityDamage::CompileFormula(const std::string& text, bool amount) {
    return Formula_t::Compile(text, {}, amount ? &ResolveAmountVariable : &ResolveVariable);
}

// --- area tests -----------------------------------------------------------------------------------

bool AbilityDamageSurrounding::IsInArea(const VECTOR3<double>& origin, const VECTOR3<double>& position,
                                        const VECTOR3<double>&, const VECTOR3<double>&, const VECTOR3<double>&) const {
    // This is a sphere test on the two positions; the sizes of the bodies play no part. The
    // comparison is strict: with a radius of 5, a position exactly 5 away gives 25 > 25 and is
    // outside.
    VECTOR3<double> d{position.x - origin.x, position.y - origin.y, position.z - origin.z};
    return radius * radius > d.GetLengthSquared();
}

bool AbilityDamageCone::IsInArea(const VECTOR3<double>& origin, const VECTOR3<double>& position,
                                 const VECTOR3<double>& direction, const VECTOR3<double>&,
                                 const VECTOR3<double>&) const {
    VECTOR3<double> d{position.x - origin.x, position.y - origin.y, position.z - origin.z};
    double lengthSquared = d.GetLengthSquared();
    // Runs before the test for zero length, so a cone of radius 0 contains nothing, not even its
    // own origin.
    if (lengthSquared >= radius * radius)
        return false;
    // A position equal to the origin has no direction, and dividing by its length would give NaN.
    // It counts as inside whatever the angle is.
    if (lengthSquared == 0.0)
        return true;
    double length = std::sqrt(lengthSquared);
    VECTOR3<double> unit{d.x / length, d.y / length, d.z / length};
    // Rounding can push the dot product slightly beyond 1, for which acos returns NaN and the
    // comparison would reject a target straight ahead. The direction has to be of unit length for
    // this to be a cosine.
    double cosine = std::clamp(unit.Dot(direction), -1.0, 1.0);
    // The angle is in radians and measured from the axis to the edge, so it is half the full
    // opening. With direction (0,0,1) and a target offset of (3,0,3), acos gives about 0.785: an
    // Angle of 60 degrees (1.047) includes it, one of 30 degrees (0.524) does not.
    return std::acos(cosine) < angle;
}

// The beam leaves its owner at the height it holds its weapon (1.9333 of its half height above
// its centre) and strikes whoever's box, widened on every side by the beam's radius, the ray
// meets within the beam's length.
bool AbilityDamageBeam::IsInArea(const VECTOR3<double>& origin, const VECTOR3<double>& position,
                                 const VECTOR3<double>& direction, const VECTOR3<double>& originExtents,
                                 const VECTOR3<double>& targetExtents) const {
    constexpr double kBeamHeight = 1.9333333333333333;
    VECTOR3<double> d{position.x - origin.x, position.y - origin.y, position.z - origin.z};
    // Measured between the two positions, so a target whose position lies beyond the beam's length
    // is rejected even if its widened box reaches into the beam.
    if (d.GetLengthSquared() > beamLength * beamLength)
        return false;
    // With originExtents.y at 0.9 the ray starts 1.74 above origin.y.
    const CollisionRay<double> ray({origin.x, origin.y + kBeamHeight * originExtents.y, origin.z}, direction);
    // The target's position is the bottom of its box, so the centre is raised by the vertical
    // extent. Adding the beam's radius to the extents lets a thin ray stand in for a thick beam.
    const CollisionAABB box{{position.x, position.y + targetExtents.y, position.z},
                            {targetExtents.x + beamRadius, targetExtents.y + beamRadius, targetExtents.z + beamRadius}};
    // IntersectRay needs places for the entry distance and the face it hits; neither is used here.
    double entry = 0.0;
    uint8_t face = 0;
    return box.IntersectRay(ray, 0.0, beamLength, entry, face);
}

// --- parsing --------------------------------------------------------------------------------------

namespace {

using namespace RulesData;

// "x,y,z" read as floats; parts that are missing are 0.
VECTOR3<double> ReadOffset(std::string_view text) {
    // The values pass through float, so each is rounded to single precision before it is widened
    // again. "1,2" gives (1, 2, 0); a fourth part is never reached.
    float parts[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3 && !text.empty(); ++i) {
        size_t comma = text.find(',');
        parts[i] = float(ToDouble(text.substr(0, comma)));
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return {double(parts[0]), double(parts[1]), double(parts[2])};
}

// Fills one movement hint. "All" leaves the attitude as the hint already has it, while any other
// word except "Friendly" makes it hostile. Roles are appended, so a repeated element adds to the
// roles read before.
void ReadHint(pugi::xml_node element, AbilityDamageAmount_t::Hint_t& hint) {
    hint.given = true;
    std::string_view attitude = element.attribute("Attitude").value();
    // A hint that names no attitude is for hostile NPCs, as the effect types' rules are.
    if (attitude == "Friendly")
        hint.attitude = AbilityDamageAmount_t::EAttitude::Friendly;
    else if (attitude != "All")
        hint.attitude = AbilityDamageAmount_t::EAttitude::Hostile;
    hint.includeFollowers = Bool(element.attribute("IncludeFollowers"), false);
    for (pugi::xml_node role : element.children("role"))
        hint.roles.push_back(role.text().get());
}

void ReadAiHints(pugi::xml_node ai, AbilityDamageAmount_t& hints, double range) {
    for (pugi::xml_node child : ai.children()) {
        std::string_view kind = child.name();
        if (kind == "moveIn") {
            ReadHint(child, hints.moveIn);
        } else if (kind == "moveOut") {
            ReadHint(child, hints.moveOut);
        } else if (kind == "allowMovingThrough") {
            ReadHint(child, hints.allowMovingThrough);
        } else if (kind == "moveAway") {
            ReadHint(child, hints.moveAway);
            // Without a function of its own the NPC moves until it is out of the area's reach.
            pugi::xml_attribute function = child.attribute("MinimizeFunction");
            // The range is written into the formula text as a number with six decimals: a range of
            // 8 gives "max(0, 8.000000 - {Distance})", which is 5 at distance 3 and 0 from
            // distance 8 on.
            hints.moveAway.minimizeFunction =
                function ? function.value() : "max(0, " + std::to_string(range) + " - {Distance})";
        }
    }
}

// Turns a percentage into a share from 0 to 1: 35 gives 0.35 and 150 gives 1. NaN is handled
// separately because clamp would hand it back unchanged.
double ClampedShare(double percent) {
    double share = percent / 100.0;
    return std::isnan(share) ? 0.0 : std::clamp(share, 0.0, 1.0);
}


/// What a damage element's attributes give beyond the fields of `AbilityDamage` itself: the
/// shapes of the area kinds and the buffs by name.
struct DamageAttributes_t {
    // These values stand when the element omits the attribute. Angles are kept in radians; with an
    // angle of 0 the cone's strict comparison leaves only a position equal to the origin inside.
    double radius = 2.5, beamLength = 2.5, beamRadius = 0.25, angle = 0.0, angleOffset = 0.0, minRadius = 0.0;
    bool cylindrical = false, ignoreHeight = false, amountGiven = false;
    uint64_t maxTargets = 0;
    bool hitWhenFacingAway = true, allowDirectHit = true, ignoreCollision = false;
    std::string buffName, selfBuffName;
    std::unique_ptr<const AbilityDamage::Formula_t> amount;
};

/// Reads one attribute of the damage's own fields into `e`. False when `n` names none of them.
bool ReadDamageField(pugi::xml_attribute a, std::string_view n, std::string_view v, AbilityDamage& e,
                     DamageAttributes_t& x, const std::string& ownerName) {
    using EAttitude = AbilityDamage::EAttitude;
    using EType = AbilityDamage::EType;
    using ETime = AbilityDamage::ETime;
    // A formula that does not compile is logged with the ability's name and comes back as null;
    // reading goes on with the next attribute.
    auto compileAmount = [&](const char* what) {
        std::unique_ptr<const AbilityDamage::Formula_t> formula = AbilityDamage::CompileFormula(a.value(), true);
        if (!formula)
            Log(LOGFILE_INITIALIZATION, LOG_ERROR,
                std::string("Invalid formula for ") + what + " in ability \"" + ownerName + "\".");
        return formula;
    };
    if (n == "DamageType") {
        e.damageType = v;
    } else if (n == "Attitude") {
        if (v == "Friendly")
            e.attitude = EAttitude::Friendly;
        else if (v == "Hostile")
            e.attitude = EAttitude::Hostile;
    } else if (n == "Type") {
        static const std::pair<const char*, EType> kTypes[] = {
            {"Single", EType::Single}, {"Surrounding", EType::Surrounding}, {"Chain", EType::Chain},
            {"Star", EType::Star},     {"Cone", EType::Cone},               {"Self", EType::Self},
            {"Beam", EType::Beam},
        };
        // A word that is not in the table leaves the type at its initial value.
        for (const auto& [word, value] : kTypes)
            if (v == word)
                e.type = value;
    } else if (n == "Time") {
        if (v == "Instant")
            e.time = ETime::Instant;
        else if (v == "Channeled")
            e.time = ETime::Channeled;
    } else if (n == "Duration") {
        e.durationFormula = AbilityDamage::CompileFormula(a.value(), false);
    } else if (n == "NumTicks") {
        e.tickCountFormula = AbilityDamage::CompileFormula(a.value(), false);
    } else if (n == "ApplyToBuffOnly") {
        e.applyToBuffOnly = ToBool(v);
    } else if (n == "TalentOnly") {
        e.talentOnly = ToBool(v);
    } else if (n == "Taunt") {
        e.taunt = ToBool(v);
    } else if (n == "InterruptCast") {
        e.interruptCast = ToBool(v);
    } else if (n == "BuffDamageFactor") {
        e.buffDamageFactor = ToDouble(v);
    } else if (n == "ReviveHealthPercent") {
        e.reviveShare = ClampedShare(ToDouble(v));
    } else if (n == "MinAmount") {
        e.minAmount = compileAmount("min damage amount");
    } else if (n == "MaxAmount") {
        e.maxAmount = compileAmount("max damage amount");
    } else if (n == "Amount") {
        x.amount = compileAmount("damage amount");
        // Set only when the formula compiled, so a broken Amount does not displace MinAmount and
        // MaxAmount in Parse.
        x.amountGiven = x.amount != nullptr;
    } else if (n == "DelayMs") {
        e.delayFormula = AbilityDamage::CompileFormula(a.value(), false);
        if (!e.delayFormula)
            Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Invalid formula for delay in ability \"" + ownerName + "\".");
    } else if (n == "BuffStacks") {
        e.buffStacks = ToU32(v);
    } else if (n == "SelfBuffStacks") {
        e.selfBuffStacks = ToU32(v);
    } else if (n == "NeedsToSeeTarget") {
        e.needsToSeeTarget = ToBool(v);
    } else if (n == "TriggerFlags") {
        e.triggerFlags = HexToU64(v);
    } else if (n == "Probability") {
        e.probability = ToDouble(v);
    } else if (n == "AllowChannelingWhileMoving") {
        // Writes the same field as ChannelingMovementSpeed. If an element has both attributes, the
        // later one in the element wins.
        e.channelingMovementSpeed = ToBool(v) ? 0.25 : 0.0;
    } else if (n == "ChannelingMovementSpeed") {
        e.channelingMovementSpeed = ToDouble(v);
    } else {
        // Tells Parse to offer the attribute to ReadShapeAttribute.
        return false;
    }
    return true;
}

/// Reads one attribute of the buffs and the area kinds' shapes into `x`; an unknown one is
/// passed over.
void ReadShapeAttribute(std::string_view n, std::string_view v, DamageAttributes_t& x) {
    if (n == "Buff") {
        x.buffName = v;
    } else if (n == "SelfBuff") {
        x.selfBuffName = v;
    } else if (n == "Radius") {
        x.radius = ToDouble(v);
    } else if (n == "MinRadius") {
        // A negative value is raised to 0.
        x.minRadius = std::max(ToDouble(v), 0.0);
    } else if (n == "Cylindrical") {
        x.cylindrical = ToBool(v);
    } else if (n == "BeamLength") {
        x.beamLength = ToDouble(v);
    } else if (n == "BeamRadius") {
        x.beamRadius = ToDouble(v);
    } else if (n == "Angle") {
        // Degrees in the file become radians, as the cone's acos comparison needs: 90 becomes
        // about 1.571.
        x.angle = ToDouble(v) * 0.017453292519943295;
    } else if (n == "AngleOffset") {
        x.angleOffset = ToDouble(v) * 0.017453292519943295;
    } else if (n == "IgnoreHeight") {
        x.ignoreHeight = ToBool(v);
    } else if (n == "MaxTargets") {
        x.maxTargets = ToU64(v);
    } else if (n == "HitWhenTargetFacesAway") {
        x.hitWhenFacingAway = ToBool(v);
    } else if (n == "AllowDirectTargetHit") {
        x.allowDirectHit = ToBool(v);
    } else if (n == "Collision") {
        // The attribute says whether collision counts and the field says whether it is ignored,
        // hence the negation.
        x.ignoreCollision = !ToBool(v);
    }
}

/// The object of the damage's type: the single one read so far for a single or self damage, a
/// new area kind with its shape otherwise (`area` then points at it); none for a type without
/// an object.
std::unique_ptr<AbilityDamage> MakeOfType(std::unique_ptr<AbilityDamage>& base, const DamageAttributes_t& x,
                                          AbilityDamageMultiTarget*& area) {
    using EType = AbilityDamage::EType;
    std::unique_ptr<AbilityDamage> built;
    switch (base->type) {
    case EType::Single:
    case EType::Self:
        // Ownership moves to the result, which leaves the caller's pointer empty and `area` unset.
        // That tells Parse there are no fields to move.
        built = std::move(base);
        break;
    case EType::Surrounding: {
        // The typed pointer is kept for setting the shape, while ownership passes to `built`
        // straight away.
        auto* s = new AbilityDamageSurrounding;
        built.reset(s);
        s->radius = x.radius;
        s->minRadius = x.minRadius;
        s->cylindrical = x.cylindrical;
        area = s;
        break;
    }
    case EType::Cone: {
        auto* c = new AbilityDamageCone;
        built.reset(c);
        c->radius = x.radius;
        c->angle = x.angle;
        c->angleOffset = x.angleOffset;
        c->ignoreHeight = x.ignoreHeight;
        area = c;
        break;
    }
    case EType::Beam: {
        auto* b = new AbilityDamageBeam;
        built.reset(b);
        b->beamLength = x.beamLength;
        b->beamRadius = x.beamRadius;
        area = b;
        break;
    }
    // Chain and Star are accepted as type words but end up here, so the result stays null and
    // Parse delivers no object.
    default:
        break;
    }
    return built;
}

/// The fields read into the single damage `e` move into the area kind `to`.
void MoveDamageFields(AbilityDamage& e, AbilityDamage& to) {
    // Every field that ReadDamageField can set has to be listed here, as do the terrain effects; a
    // new one left out would be lost for surrounding, cone and beam damage. The two buffs are
    // absent because Parse sets them on the final object afterwards. The formulas are moved, so
    // `e` must not be used for evaluation after this.
    to.damageType = std::move(e.damageType);
    to.attitude = e.attitude;
    to.type = e.type;
    to.time = e.time;
    to.durationFormula = std::move(e.durationFormula);
    to.tickCountFormula = std::move(e.tickCountFormula);
    to.applyToBuffOnly = e.applyToBuffOnly;
    to.talentOnly = e.talentOnly;
    to.taunt = e.taunt;
    to.interruptCast = e.interruptCast;
    to.buffDamageFactor = e.buffDamageFactor;
    to.reviveShare = e.reviveShare;
    to.minAmount = std::move(e.minAmount);
    to.maxAmount = std::move(e.maxAmount);
    to.delayFormula = std::move(e.delayFormula);
    to.buffStacks = e.buffStacks;
    to.selfBuffStacks = e.selfBuffStacks;
    to.terrainEffects = std::move(e.terrainEffects);
    to.needsToSeeTarget = e.needsToSeeTarget;
    to.triggerFlags = e.triggerFlags;
    to.probability = e.probability;
    to.channelingMovementSpeed = e.channelingMovementSpeed;
}

} // namespace

// Replaces `out` with the damage described by the element, or empties it when the type has no
// object. The type may come anywhere among the attributes, so they are first collected in a single
// damage and the scratch struct, and the final class is chosen once everything is read.
void AbilityDamage::Parse(pugi::xml_node element, std::unique_ptr<AbilityDamage>& out, const std::string& ownerName) {
    std::unique_ptr<AbilityDamage> base(new AbilityDamageSingle);
    // Refers to the object, not to `base`, so it stays valid when MakeOfType moves the pointer on.
    AbilityDamage& e = *base;
    DamageAttributes_t x;
    PositioningRules_t positioning;
    for (pugi::xml_attribute a : element.attributes()) {
        const std::string_view n = a.name();
        const std::string_view v = a.value();
        if (!ReadDamageField(a, n, v, e, x, ownerName))
            ReadShapeAttribute(n, v, x);
    }
    // Done after the loop so that Amount wins over MinAmount and MaxAmount in whatever order the
    // attributes appear. The maximum is cleared, leaving the minimum as the single amount formula.
    if (x.amountGiven) {
        e.minAmount = std::move(x.amount);
        e.maxAmount.reset();
    }
    NpcAbility_t::Target_t selection;
    // The starting choice is set before ParseTarget gets to read the element's own selection.
    selection.selectBy = NpcAbility_t::ESelectBy::ClosestDistance;
    NpcAbility_t::ParseTarget(selection, element, "SelectTargetsBy");
    AbilityDamageAmount_t hints;
    for (pugi::xml_node child : element.children()) {
        std::string_view kind = child.name();
        if (kind == "terraineffect") {
            TerrainEffect_t effect;
            effect.id = U64(child.attribute("ID"), ~uint64_t(0));
            effect.offset = ReadOffset(child.attribute("Offset").value());
            // All ones stands for a missing ID; such an effect is dropped.
            if (effect.id != ~uint64_t(0))
                e.terrainEffects.push_back(effect);
        } else if (kind == "ai") {
            // The reach is the larger of beam length and radius, so the attributes must be read
            // before the children. Both have a default of 2.5: a Radius of 8 without a BeamLength
            // gives 8, a Radius of 1 still gives 2.5.
            ReadAiHints(child, hints, std::max(x.beamLength, x.radius));
            ReadPositioningRules(positioning, child, std::max(x.beamLength, x.radius));
        }
    }

    AbilityDamageMultiTarget* area = nullptr;
    std::unique_ptr<AbilityDamage> built = MakeOfType(base, x, area);
    if (!built) {
        // Clears whatever the caller passed in, so an earlier object is not mistaken for this
        // element's damage.
        out.reset();
        return;
    }
    // `area` is set only for the kinds with a new object, and in that case `base` still owns the
    // one `e` refers to. For single and self damage the selection, hints and positioning read
    // above are discarded.
    if (area) {
        MoveDamageFields(e, *area);
        area->targetSelection = std::move(selection);
        area->maxTargets = x.maxTargets;
        area->hitWhenTargetFacesAway = x.hitWhenFacingAway;
        area->allowDirectTargetHit = x.allowDirectHit;
        area->ignoreCollision = x.ignoreCollision;
        area->aiHints = std::move(hints);
        area->positioning = std::move(positioning);
    }
    // Set on the final object, so the same two lines serve the single damage and the area kinds.
    built->buff = Buff::GetBuffByName(x.buffName);
    built->selfBuff = Buff::GetBuffByName(x.selfBuffName);
    out = std::move(built);
}
