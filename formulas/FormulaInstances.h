#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "formulas/CompiledFormula.h"
#include "formulas/ModelVariationSlot.h"

// The nine kinds of formula the data files hold. Each is one instance of `CompiledFormula`;
// they differ only in result type, context, variable arguments, input names and the resolver
// their compiling code supplies. The contexts of the higher subsystems are defined there
// (their owners build one per evaluation), so those instances take the context as a parameter
// here: `AbilityDamageFormula<AbilityDamage::Context_t>` and so on.

/// The "Value" of a model-variation slot; its resolver is `ModelVariationSlot::ResolveVariable`.
using ModelVariationFormula = ModelVariationSlot::Formula_t;

/// The "Condition" of a quest NPC change; input "NpcProgress" (index 0) is 1 when the NPC
/// progress flag is set. Context: `QuestNpcChange_t::Context_t`.
template <class Context>
using QuestNpcChangeFormula = CompiledFormula<uint64_t, Context, uint64_t>;
inline constexpr uint64_t questNpcProgressInput = 0;
inline constexpr std::string_view questNpcProgressInputName = "NpcProgress";

/// A biome's height, on a planet (context `Biome_t::Context_t`) or for terrain objects
/// (`Biome_t::Context2D_t`); empty input names.
template <class Context>
using BiomeHeightFormula = CompiledFormula<double, Context, uint64_t>;
template <class Context2D>
using BiomeHeight2DFormula = CompiledFormula<double, Context2D, uint64_t>;

/// The "MinimizeFunction" of a `moveAway` AI rule: no context, no variables, the single input
/// "Distance" (index 0).
using PositioningFormula = CompiledFormula<double, void>;
inline constexpr uint64_t positioningDistanceInput = 0;
inline constexpr std::string_view positioningDistanceInputName = "Distance";

/// The "Condition" of a dungeon's fill, effect and activate elements.
/// Context: `TerrainInstance::Encounter_t::ConditionFormulaContext_t`.
template <class Context>
using EncounterConditionFormula = CompiledFormula<uint64_t, Context, uint64_t, std::string>;

/// The amounts, delay, duration and tick count of an ability's damage entry.
/// Context: `AbilityDamage::Context_t`.
template <class Context>
using AbilityDamageFormula = CompiledFormula<double, Context, uint64_t, std::string>;

/// The "Condition" of an achievement's event. Context: `Achievement::EventHandler_t::Context_t const`.
template <class Context>
using AchievementConditionFormula = CompiledFormula<uint64_t, Context, uint64_t, std::string>;

/// The amounts of a buff's damage, damageOnHit and damageOnHeal elements. Context: `Buff::Context_t`.
template <class Context>
using BuffDamageFormula = CompiledFormula<double, Context, uint64_t, std::string>;
