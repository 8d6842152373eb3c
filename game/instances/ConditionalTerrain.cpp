/*
 * Keeps a dungeon run's terrain in step with its encounters' conditions: three passes over one
 * encounter's entries place or end effects, switch model state, and fill or restore block boxes.
 * Effects and blocks are compared with what the encounter's record remembers, while models are
 * simply written again. The passes run inside a job queued per encounter, which builds its
 * condition context under the run's stripe and lets the stripe go before the terrain is edited. A
 * separate sweep looks for effects that ran out and queues the same job for their encounters.
 */
#include "game/instances/ConditionalTerrain.h"

#include <algorithm>
#include <atomic>

#include "game/instances/InstanceRegistry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainArea.h"
#include "terrain/TerrainBlocks.h"
#include "terrain/TerrainEdits.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainEffectType.h"
#include "terrain/TerrainModel.h"
#include "world/players/PlayerHandle.h"

namespace ConditionalTerrain {

namespace {

using Encounter = TerrainInstance::Encounter_t;

const PhaseSet_t kEveryPhase{~uint64_t(0)};

// An entry without a condition never holds: its effect is not placed, its box is not filled and
// its model is set inactive. Any nonzero result counts as true.
bool Holds(const EncounterCondition_t& condition, const EncounterConditionContext_t& context) {
    return condition && EvaluateEncounterCondition(condition, context) != 0;
}

// Codes out of range are clamped, not refused: -3 gives +x like 0, and 9 gives -z like 5.
VECTOR3<double> DirectionOf(int32_t code) {
    switch (std::clamp(code, 0, 5)) {
    case 0: return {1, 0, 0};
    case 1: return {-1, 0, 0};
    case 2: return {0, 1, 0};
    case 3: return {0, -1, 0};
    case 4: return {0, 0, 1};
    default: return {0, 0, -1};
    }
}

} // namespace

bool IsOver(const TerrainEffect& effect, TIME now) {
    SHAREDLOCK guard(effect.GetMutex());
    return effect.IsExpired(now);
}

namespace {

void EffectsPass(Terrain& terrain, uint64_t instanceId, const Encounter& definition,
                 const EncounterConditionContext_t& context, TerrainInstance::EncounterData_t& record) {
    // Slots and entries are matched by index; the smaller count keeps both lookups in range.
    const size_t count = std::min(definition.effects.size(), record.effects.size());
    const TIME now = TIME::Now();
    for (size_t i = 0; i < count; ++i) {
        const Encounter::Effect_t& entry = definition.effects[i];
        SharedPointer<TerrainEffect>& slot = record.effects[i];
        const bool holds = Holds(entry.condition, context);
        // An effect that ran out is gone from the terrain: a slot that still names it is as good
        // as empty, or the effect would never come back while its condition holds.
        if (holds && (!slot || IsOver(*slot, now))) {
            const SharedPointer<const TerrainEffectType> type = TerrainEffectType::GetType(entry.effectId);
            // The slot stays as it was, so the type is looked up again on the next pass while the
            // condition holds.
            if (!type)
                continue;
            const Encounter::Box_t& box = entry.box;
            // The box counts block cells, each half a unit wide. On one axis, corner 10 and size 4
            // give centre 5 + 1 = 6 and size 2, which spans 5 to 7.
            const VECTOR3<double> centre{double(box.corner.x) * 0.5 + double(box.size.x) * 0.25,
                                         double(box.corner.y) * 0.5 + double(box.size.y) * 0.25,
                                         double(box.corner.z) * 0.5 + double(box.size.z) * 0.25};
            const VECTOR3<double> size{double(box.size.x) * 0.5, double(box.size.y) * 0.5, double(box.size.z) * 0.5};
            slot = SharedPointer<TerrainEffect>(new TerrainEffect(TerrainEffect::NewPlacedId(), type, centre, size,
                                                                  DirectionOf(box.facing), kEveryPhase, {},
                                                                  TIME::Now(), instanceId, {}, {}));
            TerrainArea::AddTerrainEffect(terrain, slot, instanceId);
        } else if (!holds && slot) {
            // The slot is emptied as well, so that the next pass whose condition holds places a
            // new effect.
            slot->Finish();
            slot = SharedPointer<TerrainEffect>();
        }
    }
}

void ModelsPass(Terrain& terrain, uint64_t instanceId, const Encounter& definition,
                const EncounterConditionContext_t& context) {
    for (const Encounter::Activation_t& entry : definition.activations) {
        const bool holds = Holds(entry.condition, context);
        TerrainModelPosition_t at;
        at.x = entry.corner.x;
        at.y = int32_t(entry.corner.y);
        at.z = entry.corner.z;
        at.index = -1;
        TerrainRecords::ModelInfo_t found;
        // Nothing is remembered for a model that is not there; one that appears later gets its
        // state on the next pass.
        if (!TerrainBlocks::FindModelAt(terrain, at, kEveryPhase, instanceId, found))
            continue;
        TerrainEdits::ChangeModelState(
            terrain, found.position, found.desc, true,
            [holds](TerrainRecords::ModelDesc_t& model) {
                // Only the bit of value 4 changes: state 3 becomes 7 when the condition holds, and
                // 7 becomes 3 when it does not. Repeating this gives the same state, so the pass
                // needs no record of the last result.
                model.state = holds ? (model.state | uint64_t(4)) : (model.state & ~uint64_t(4));
            },
            instanceId, true);
    }
}

// Covers the corner up to, but not including, corner plus size: corner 10 and size 4 edit cells 10
// to 13. Each cell is its own edit, so a box of 10 by 4 by 10 makes 400 of them.
void FillBox(Terrain& terrain, uint64_t instanceId, const Encounter::Box_t& box, TerrainRecords::BlockDataType value) {
    if (box.size.x <= 0 || box.size.y <= 0 || box.size.z <= 0)
        return;
    for (int64_t x = 0; x < box.size.x; ++x)
        for (int64_t y = 0; y < box.size.y; ++y)
            for (int64_t z = 0; z < box.size.z; ++z) {
                uint8_t used = 0;
                TerrainEdits::UpdateBlock(terrain, {}, {box.corner.x + x, box.corner.y + y, box.corner.z + z}, nullptr,
                                          kBlockEditFlags, &value, TerrainRecords::kEveryPhaseCopy, instanceId, used,
                                          TerrainRecords::kPermanentEdit);
            }
}

void BlocksPass(Terrain& terrain, uint64_t instanceId, const Encounter& definition,
                const EncounterConditionContext_t& context, TerrainInstance::EncounterData_t& record) {
    const size_t count = std::min(definition.fills.size(), record.blockStates.size());
    for (size_t i = 0; i < count; ++i) {
        const Encounter::Fill_t& entry = definition.fills[i];
        // Blocks are edited only when the condition changes: false to true fills, true to false
        // restores. While it goes on holding, cells altered in between are not filled again.
        const bool before = record.blockStates[i];
        const bool now = Holds(entry.condition, context);
        record.blockStates[i] = now;
        if (now && !before)
            FillBox(terrain, instanceId, entry.box, entry.block);
        else if (before && !now)
            FillBox(terrain, instanceId, entry.box, TerrainRecords::kRestorePreEditValue);
    }
}

} // namespace

EncounterConditionContext_t MakeContext(const TerrainInstance& instance, bool active, bool completed) {
    EncounterConditionContext_t context;
    for (const TerrainInstance::EncounterData_t& encounter : instance.encounters)
        if (encounter.definition)
            context.encounters.try_emplace(encounter.definition->name, encounter.completed);
    context.active = active;
    context.completed = completed;
    return context;
}

void Apply(Terrain& terrain, uint64_t instanceId, const Encounter& definition, const EncounterConditionContext_t& context,
           TerrainInstance::EncounterData_t& record, EOrder order) {
    // The context is fixed before the first pass, so all three judge the same state in either
    // order.
    if (order == EOrder::BlocksFirst) {
        BlocksPass(terrain, instanceId, definition, context, record);
        ModelsPass(terrain, instanceId, definition, context);
        EffectsPass(terrain, instanceId, definition, context, record);
    } else {
        EffectsPass(terrain, instanceId, definition, context, record);
        ModelsPass(terrain, instanceId, definition, context);
        BlocksPass(terrain, instanceId, definition, context, record);
    }
}

void RefreshRunOutEffects(const SharedPointer<TerrainInstance>& instance, const SharedPointer<Terrain>& terrain,
                          LOCK& stripe) {
    MUTEX& held = TerrainInstance::GetMutex(instance->id);
    held.AssertHeld(); // in `stripe`
    // A record with a job queued or running is that job's, slots and all: it is left alone.
    const auto idle = [](const TerrainInstance::EncounterData_t& record) {
        return record.definition && record.ticketsDone == record.ticketsIssued;
    };
    // The shared pointers keep the effects alive while the stripe is open, even if a job empties
    // their slots meanwhile.
    std::vector<std::pair<uint64_t, SharedPointer<TerrainEffect>>> placed;
    for (uint64_t index = 0; index < instance->encounters.size(); ++index)
        if (idle(instance->encounters[index]))
            for (const SharedPointer<TerrainEffect>& effect : instance->encounters[index].effects)
                if (effect)
                    placed.emplace_back(index, effect);
    if (placed.empty() || !terrain)
        return;
    std::vector<uint64_t> due;
    {
        // The effects' own locks are not taken under the run's stripe.
        UNLOCKED out(stripe, held);
        const TIME now = TIME::Now();
        // Effects of one record stand next to each other, so comparing with the last index lists
        // each record once and spares further locking. Run-out effects under indexes 2, 2 and 5
        // give 2 and 5.
        for (const auto& [index, effect] : placed)
            if ((due.empty() || due.back() != index) && IsOver(*effect, now))
                due.push_back(index);
    }
    // The stripe was open in between, so the index and the idle state are tested again; a record
    // that gained a job is skipped. The queued job judges the conditions afresh, so a run-out
    // effect whose condition has ended is cleared, not replaced.
    for (const uint64_t index : due)
        if (index < instance->encounters.size() && idle(instance->encounters[index]))
            QueueRefresh(instance, index, terrain);
}

void QueueRefresh(const SharedPointer<TerrainInstance>& instance, uint64_t index, const SharedPointer<Terrain>& terrain) {
    // The job keeps its own pointer to the terrain, and builds the context when it runs, so it
    // sees changes made while it waited.
    InstanceRegistry::QueueEncounterJob(
        instance, index,
        [terrain](const SharedPointer<TerrainInstance>& run, TerrainInstance::EncounterData_t& record,
                  LOCK& stripe) {
            MUTEX& held = TerrainInstance::GetMutex(run->id);
            held.AssertHeld(); // in `stripe`
            // This copy keeps the definition alive through the passes, which run without the
            // stripe.
            const std::shared_ptr<const Encounter> definition = record.definition;
            if (!definition || !terrain)
                return;
            const EncounterConditionContext_t context = MakeContext(*run, record.engaged, record.completed);
            // The context has to be built before this, since it reads all of the run's encounters
            // under the stripe. The stripe is held again when `out` goes out of scope.
            UNLOCKED out(stripe, held);
            Apply(*terrain, run->id, *definition, context, record, EOrder::EffectsFirst);
        });
}

} // namespace ConditionalTerrain
