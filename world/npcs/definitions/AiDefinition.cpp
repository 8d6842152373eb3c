/*
 * Loads shared NPC behaviour definitions from XML into one process-wide registry and decides how
 * an NPC moves and faces. Initialize puts two built-in definitions in place, then hands each
 * element to ReadAiDefinition, which fills an AI_Base, registers it by id and lists it under its
 * role. GetAI and GetRoles answer from that registry. The movement classes hold no state:
 * UpdateMovement works from its input and the decision passed in, and GetFacing turns a move into
 * a yaw. Speeds are per second and are divided by 20 to give the step of one 50 ms tick.
 */
#include "world/npcs/definitions/AiDefinition.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include <pugixml.hpp>

#include "core/Random.h"
#include "formulas/LoaderHelpers.h"
#include "items/ItemDefinitions.h"
#include "items/ItemHandle.h"
#include "platform/Clock.h"
#include "rules/DataValues.h"
#include "terrain/TerrainGeometry.h"

namespace {

// The walking speed and the creeping step are single-precision constants of the behaviour.
constexpr double kAiWalkSpeed = double(0.8f);
// Already a distance per tick: about what the walking speed covers in 50 ms, 0.8 / 20 = 0.04.
constexpr double kAiCreepStep = double(0.04f);

struct AiRegistry {
    std::map<uint64_t, SharedPointer<AI_Base>> definitions;
    // Kept apart from the map, so looking up id 0 misses there and falls back to this.
    SharedPointer<AI_Base> defaultAI;
    // Shares ownership with `definitions`; definitions without a role are not listed.
    AI_Base::RoleMap_t roles;
};

// Filled on the start-up thread only; read-only afterwards.
AiRegistry& Ais() {
    static AiRegistry registry;
    return registry;
}

// The result points from `from` towards `to`, so callers can use it as a heading as well as a
// distance.
VECTOR3<double> AiDifference(const Terrain* terrain, const VECTOR3<double>& from, const VECTOR3<double>& to) {
    return terrain ? TerrainGeometry::PositionDifference(*terrain, from, to) : to - from;
}

// The horizontal direction of `v` (x and z scaled to length 1); unchanged when it has none.
VECTOR3<double> AiHorizontalDirection(VECTOR3<double> v) {
    // The y part is neither measured nor changed. The zero check keeps a purely vertical
    // difference from dividing by zero and yielding NaN.
    const double length = std::sqrt(v.x * v.x + v.z * v.z);
    if (length != 0.0) {
        v.x /= length;
        v.z /= length;
    }
    return v;
}

// Both behaviours that follow a target do so alike.
void FollowAiTarget(AI_Movement_Base::Decision_t& d, const AI_Movement_Base::Input_t& in) {
    VECTOR3<double> difference = AiDifference(in.terrain, in.position, *in.target);
    d.speed = kAiWalkSpeed;
    d.nextDecisionMs = 1000;
    d.wantsPath = false;
    d.moveVector = {0.0, 0.0, 0.0};
    // Includes height, so a target 6 units straight above (36 > 25) still asks for a path although
    // its horizontal move is zero.
    const double distanceSquared = difference.GetLengthSquared();
    if (distanceSquared <= 25.0)
        return;
    // Up to 5 units away the NPC stands and looks again in a second; up to 10 it goes at 3.5,
    // beyond that at 6. A difference of (6, 0, 8) has square 100, so speed 3.5 and a move of
    // (0.105, 0, 0.14).
    d.speed = distanceSquared > 100.0 ? 6.0 : 3.5;
    const VECTOR3<double> direction = AiHorizontalDirection(difference);
    d.moveVector = {direction.x * d.speed / 20.0, 0.0, direction.z * d.speed / 20.0};
    d.destination = *in.target;
    // About 16.7 minutes, which puts the next timed decision far beyond an ordinary walk.
    d.nextDecisionMs = 1000000;
    d.wantsPath = true;
    d.goalRadius = 3.0;
}

// Yaw 0 looks along +z and a quarter turn along +x, hence x as the first argument of atan2.
VECTOR3<float> AiFacingOf(const VECTOR3<double>& v) {
    return {0.0f, float(std::atan2(v.x, v.z)), 0.0f};
}

// The facing of the behaviours that turn: toward the move, else toward `direction`, else
// `otherwise`.
VECTOR3<float> AiFacingOfMove(const VECTOR3<double>& moveVector, const VECTOR3<double>& direction,
                              const VECTOR3<float>& otherwise) {
    // Height is ignored: a move straight up or down has no yaw and falls through to `direction`.
    if (moveVector.x != 0.0 || moveVector.z != 0.0)
        return AiFacingOf(moveVector);
    if (direction.x != 0.0 || direction.z != 0.0)
        return AiFacingOf(direction);
    return otherwise;
}

// Every attribute of `element` named `name`, in document order.
template <class Visit>
void ForEachAiAttribute(pugi::xml_node element, std::string_view name, Visit visit) {
    // Walks the whole list because a lookup by name finds just the first match. A repeated
    // attribute therefore adds one value each time to a collection, while for a single field the
    // last one wins.
    for (pugi::xml_attribute a : element.attributes())
        if (std::string_view(a.name()) == name)
            visit(a);
}

// Holds the choice while an element is being read; the object is built after the definition has
// passed the id checks.
enum class EAiMovement { Default, StandStill, Corpse };

std::unique_ptr<AI_Movement_Base> MakeAiMovement(EAiMovement kind) {
    switch (kind) {
    case EAiMovement::StandStill:
        return std::make_unique<AI_Movement_StandStill>();
    case EAiMovement::Corpse:
        return std::make_unique<AI_Movement_Corpse>();
    case EAiMovement::Default:
        break;
    }
    // Reached by Default and by a value outside the enum, so the result is never null.
    return std::make_unique<AI_Movement_Default>();
}

// Appends, so several "soldItems" elements in one definition add up to one stock.
void ReadSoldItems(pugi::xml_node element, std::vector<SoldItem_t>& soldItems) {
    for (pugi::xml_node entry : element.children()) {
        if (entry.type() != pugi::node_element)
            continue;
        SoldItem_t sold;
        const uint64_t itemId = entry.attribute("ID").as_ullong();
        sold.stack = InventoryItem_t(itemId, {}, 0, 1, ItemManager::GetItem(itemId));
        for (pugi::xml_node requirement : entry.children("requires")) {
            SoldItem_t::Requirement_t r;
            r.itemID = requirement.attribute("ItemID").as_ullong();
            // Without the attribute the count stays 1. 65537 is cut to 1, and 65536 is cut to 0,
            // which drops the requirement below.
            if (pugi::xml_attribute count = requirement.attribute("Count"))
                r.count = uint16_t(count.as_uint()); // the count travels in 16 bits
            if (r.itemID != 0 && r.count != 0)
                sold.requirements.push_back(r);
        }
        soldItems.push_back(std::move(sold));
    }
}

// Reads the children in document order into a new definition, which is registered at the end if
// its id is usable and still free. A rejected definition is freed by the unique_ptr on return.
void ReadAiDefinition(pugi::xml_node element) {
    auto definition = std::make_unique<AI_Base>();
    AI_Base& ai = *definition;
    ai.id = element.attribute("ID").as_ullong();
    const std::string context = "AI ID=" + std::to_string(ai.id);
    EAiMovement movement = EAiMovement::Default;
    for (pugi::xml_node child : element.children()) {
        if (child.type() != pugi::node_element)
            continue;
        const std::string_view kind = child.name();
        if (kind == "movement") {
            // An unknown type leaves the earlier choice in place, which is Default at first.
            ForEachAiAttribute(child, "Type", [&](pugi::xml_attribute a) {
                if (std::string_view(a.value()) == "StandStill")
                    movement = EAiMovement::StandStill;
                else if (std::string_view(a.value()) == "Corpse")
                    movement = EAiMovement::Corpse;
            });
        } else if (kind == "soldItems") {
            ReadSoldItems(child, ai.soldItems);
        } else if (kind == "teaches") {
            ForEachAiAttribute(child, "ProfessionID", [&](pugi::xml_attribute a) { ai.teaches.insert(a.as_ullong()); });
        } else if (kind == "repairs") {
            ForEachAiAttribute(child, "Type", [&](pugi::xml_attribute a) { ai.repairs.insert(a.value()); });
        } else if (kind == "npcAbilities") {
            ForEachAiAttribute(child, "GetPhase", [&](pugi::xml_attribute a) { ai.getPhase = a.value(); });
            AppendNpcAbilityRules(child, context, ai.npcAbilities);
        } else if (kind == "buff") {
            ForEachAiAttribute(child, "ID", [&](pugi::xml_attribute a) { ai.buffs.push_back(a.as_ullong()); });
        } else if (kind == "disableSpeciesAbilities") {
            ai.disableSpeciesAbilities = true;
        } else if (kind == "disableSpeciesBuffs") {
            ai.disableSpeciesBuffs = true;
        } else if (kind == "role") {
            ai.role = child.text().get();
            ForEachAiAttribute(child, "Ranged", [&](pugi::xml_attribute a) { ai.ranged = a.as_bool(); });
        } else if (kind == "questRumors") {
            ForEachAiAttribute(child, "Type", [&](pugi::xml_attribute a) { ai.questRumors.insert(a.value()); });
        } else if (kind == "defaultHealth") {
            // Must be stored before the attribute below is read, since that is compared with the
            // clamped value.
            ai.defaultHealth = std::clamp(RulesData::ToDouble(child.text().get()), 0.0, 1.0);
            ForEachAiAttribute(child, "HealToEndCombatAt", [&](pugi::xml_attribute a) {
                const double value = RulesData::ToDouble(a.value());
                // A threshold below the starting health is replaced by full health: with 0.5, a
                // value of 0.3 becomes 1.0 while 0.8 stays. Without the attribute the field keeps
                // its infinity.
                ai.healToEndCombatAt = value < ai.defaultHealth ? 1.0 : value;
            });
        } else if (kind == "dialog") {
            ForEachAiAttribute(child, "Start", [&](pugi::xml_attribute a) { ai.dialogStart = a.value(); });
            // Options with the same TextID gather under one key, also across several "dialog"
            // elements.
            for (pugi::xml_node option : child.children("option"))
                ai.dialog[option.attribute("TextID").value()].push_back(
                    {option.attribute("Lua").value(), option.attribute("StartEncounter").as_bool()});
        } else if (kind == "loot") {
            // Set even when the list comes out empty. "lootTable" children are resolved by id at
            // this moment, so the loot tables have to be loaded before the AI definitions.
            ai.loot = LootTable::ParseLootList(child);
        }
        // Both run for each child element, whichever branch it took above.
        ParseFollowerLimit(child, ai.followerLimits);
        ParseImmunity(child, ai.immunity);
    }
    AiRegistry& registry = Ais();
    // The first definition of an id stays. Returning before the role list is touched keeps a
    // dropped duplicate out of it too.
    if (ai.id == 0 || registry.definitions.count(ai.id))
        return;
    ai.movement = MakeAiMovement(movement);
    // Ownership moves from the unique_ptr to the shared pointer; the map and the role list then
    // share this one object.
    SharedPointer<AI_Base> shared(definition.release());
    registry.definitions.emplace(shared->id, shared);
    if (!shared->role.empty())
        registry.roles[shared->role].first.push_back(shared);
}

} // namespace

void AppendNpcAbilityRules(pugi::xml_node element, std::string_view context, std::vector<NpcAbility_t>& rules) {
    for (pugi::xml_node child : element.children()) {
        const std::string_view kind = child.name();
        if (kind == "ability") {
            NpcAbility_t rule = NpcAbility_t::Parse(child, context);
            // A rule whose ability was not resolved is left out, so later code can rely on
            // `ability` being set for the rules added here.
            if (rule.ability)
                rules.push_back(std::move(rule));
        } else if (kind == "sequence") {
            for (NpcAbility_t& rule : NpcAbility_t::ParseSequence(child, context))
                rules.push_back(std::move(rule));
        }
    }
}

// --- Movement behaviours ---------------------------------------------------------------------

void AI_Movement_Default::UpdateMovement(Decision_t& d, const Input_t& in) const {
    // A target takes precedence over wandering and the leash, and no random number is drawn for
    // it.
    if (in.target) {
        FollowAiTarget(d, in);
        return;
    }
    // A non-zero seed makes the draws repeatable, provided their order below stays the same.
    XOrShift_RNG_64 rng(in.randomSeed != 0 ? in.randomSeed : uint64_t(platform::QueryPerformanceCounter()));
    d.wantsPath = false;
    d.speed = kAiWalkSpeed;
    // Whole ticks, from 60 to 200, so 3 to 10 seconds.
    d.nextDecisionMs = int32_t(50 * UniformIntInRange(rng, 60, 200));
    const uint64_t idle = UniformIntInRange(rng, 0, 1);
    const VECTOR3<double> home = AiDifference(in.terrain, in.position, in.home);
    const double leashSquared = in.leashRadius * in.leashRadius;
    // Half of the draws rest, but an NPC on or outside its leash never does, so it cannot idle
    // away from home.
    if (idle == 1 && home.GetLengthSquared() < leashSquared) {
        d.moveVector = {0.0, 0.0, 0.0};
        return;
    }
    double pitch = 0.0;
    if (in.onLadder)
        pitch = double(rng.Next()) * 0x1p-64 * (std::numbers::pi / 2) - std::numbers::pi / 4;
    // The factor 2^-64 scales the 64-bit draw to 0..1, here a full turn; the pitch above lies
    // within 45 degrees either way.
    const double yaw = double(rng.Next()) * 0x1p-64 * 2 * std::numbers::pi;
    // The bracketed vector has length 1 at any pitch, so a ladder step is as long as a level one.
    d.moveVector = VECTOR3<double>{std::cos(yaw) * std::cos(pitch), std::sin(pitch), std::sin(yaw) * std::cos(pitch)} *
                   (d.speed / 20.0);
    // Projects where the whole stroll would end: 100 ticks at 0.04 make 4 units. The leash is
    // tested against that end, so the NPC turns back before it leaves.
    const double ticks = double(d.nextDecisionMs / 50);
    const VECTOR3<double> end = in.position + d.moveVector * ticks;
    const double strayedSquared = AiDifference(in.terrain, in.home, end).GetLengthSquared();
    if (strayedSquared <= leashSquared)
        return;
    // With a leash of 5, an end between 5 and 15 units from home means walking back and one beyond
    // 15 means speed 8. The speed must be settled before the move below is derived from it.
    const double farSquared = (in.leashRadius + 10.0) * (in.leashRadius + 10.0);
    if (strayedSquared > farSquared)
        d.speed = 8.0;
    d.nextDecisionMs = 1000000;
    const VECTOR3<double> direction = AiHorizontalDirection(home);
    d.moveVector.x = direction.x * d.speed / 20.0;
    d.moveVector.z = direction.z * d.speed / 20.0;
    d.destination = in.home;
    d.wantsPath = true;
    // The trip is over once the NPC is inside its leash; it need not reach the home point.
    d.goalRadius = in.leashRadius;
}

VECTOR3<float> AI_Movement_Default::GetFacing(const VECTOR3<double>& moveVector, const VECTOR3<double>& direction,
                                              const VECTOR3<float>& currentRotation, const VECTOR3<float>&,
                                              bool) const {
    return AiFacingOfMove(moveVector, direction, currentRotation);
}

void AI_Movement_StandStill::UpdateMovement(Decision_t& d, const Input_t& in) const {
    if (in.target) {
        FollowAiTarget(d, in);
        return;
    }
    d.useClaims = false;
    d.wantsPath = false;
    const VECTOR3<double> home = AiDifference(in.terrain, in.position, in.home);
    const double distance = home.GetLength();
    // Close enough counts as arrived. Clearing the override here limits it to one trip home; the
    // next one uses the normal speeds again.
    if (distance < 0.01) {
        d.speed = kAiWalkSpeed;
        d.nextDecisionMs = 1000;
        d.moveVector = {0.0, 0.0, 0.0};
        d.speedOverride = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    d.speed = distance > in.leashRadius + 10.0 ? 8.0 : kAiWalkSpeed;
    // A set override beats both the walking speed and the faster speed for far-off NPCs. NaN has
    // to be tested with isnan, as it compares unequal even to itself.
    if (!std::isnan(d.speedOverride))
        d.speed = d.speedOverride;
    const VECTOR3<double> direction = AiHorizontalDirection(home);
    if (distance > 0.5) {
        // Here and in the creep below y is not written, so it keeps what the caller left in the
        // decision.
        d.moveVector.x = direction.x * d.speed / 20.0;
        d.moveVector.z = direction.z * d.speed / 20.0;
        d.destination = in.home;
        // Smaller than the 0.5 above, so a finished path ends in creeping range; a goal radius
        // over 0.5 could ask for the same path again and again.
        d.goalRadius = 0.36;
        d.nextDecisionMs = 1000000;
        d.wantsPath = true;
        return;
    }
    // Close to home the NPC creeps onto its exact point one tick at a time.
    const double step = std::min(distance, kAiCreepStep);
    // Decides anew each tick. From 0.36 away this takes about nine steps of 0.04, and the min
    // above keeps the last one from overshooting.
    d.nextDecisionMs = 50;
    d.moveVector.x = direction.x * step;
    d.moveVector.z = direction.z * step;
}

VECTOR3<float> AI_Movement_StandStill::GetFacing(const VECTOR3<double>& moveVector, const VECTOR3<double>& direction,
                                                 const VECTOR3<float>& currentRotation,
                                                 const VECTOR3<float>& idleRotation, bool hasTarget) const {
    // Without a target a resting NPC turns back to its idle rotation; with one it keeps looking
    // where it last looked.
    return AiFacingOfMove(moveVector, direction, hasTarget ? currentRotation : idleRotation);
}

// The target is not even read, so a corpse does not follow one.
void AI_Movement_Corpse::UpdateMovement(Decision_t& d, const Input_t&) const {
    d.wantsPath = false;
    d.speed = kAiWalkSpeed;
    d.nextDecisionMs = 1000000;
    d.moveVector = {0.0, 0.0, 0.0};
}

VECTOR3<float> AI_Movement_Corpse::GetFacing(const VECTOR3<double>&, const VECTOR3<double>&, const VECTOR3<float>&,
                                             const VECTOR3<float>& idleRotation, bool) const {
    return idleRotation;
}

// --- Definitions -----------------------------------------------------------------------------

AI_Base::AI_Base() : movement(std::make_unique<AI_Movement_Default>()) {}
AI_Base::~AI_Base() = default;

bool AI_Base::Initialize(const std::string& dataFolder) {
    SetDefaultAI(new AI_Base);
    auto standStill = new AI_Base;
    standStill->id = kStandStillId;
    standStill->movement = std::make_unique<AI_Movement_StandStill>();
    // Entered before the file is read, so that a definition in the file with this id loses as a
    // duplicate.
    Ais().definitions.emplace(kStandStillId, SharedPointer<AI_Base>(standStill));

    pugi::xml_document document;
    if (!document.load_file((dataFolder + "ai.xml").c_str()))
        return false;
    for (pugi::xml_node element : document.child("ai").children())
        if (element.type() == pugi::node_element)
            ReadAiDefinition(element);
    // Has to wait until the whole file is read, because new entries are appended to the role
    // lists.
    for (auto& [role, entry] : Ais().roles) {
        auto& [definitions, melee] = entry;
        // Stable, so file order survives within each group: melee A, ranged B, melee C become A,
        // C, B with a melee count of 2.
        const auto firstRanged = std::stable_partition(definitions.begin(), definitions.end(),
                                                       [](const SharedPointer<AI_Base>& ai) { return !ai->ranged; });
        melee = uint64_t(firstRanged - definitions.begin());
    }
    return true;
}

// The reference points into the registry; copy the pointer to keep the definition beyond ClearAll
// or, for the default, SetDefaultAI.
const SharedPointer<AI_Base>& AI_Base::GetAI(uint64_t id) {
    const AiRegistry& registry = Ais();
    auto found = registry.definitions.find(id);
    return found == registry.definitions.end() ? registry.defaultAI : found->second;
}

void AI_Base::SetDefaultAI(AI_Base* definition) { Ais().defaultAI = SharedPointer<AI_Base>(definition); }

const AI_Base::RoleMap_t& AI_Base::GetRoles() { return Ais().roles; }

// Releases the registry's shares; a definition someone still holds lives on until that holder lets
// go. GetAI answers with an empty pointer until a default is set again.
void AI_Base::ClearAll() {
    AiRegistry& registry = Ais();
    registry.definitions.clear();
    registry.defaultAI.Reset();
    registry.roles.clear();
}
