/*
 * Gathers the terrain areas a fighting NPC has to consider when it positions itself and turns each
 * into a contact that later code can query. Areas come from two sources: those created on the spot
 * from characters' buffs, and the effects listed in the tick snapshot around the NPC. Both paths
 * choose a positioning rule for the NPC and then build the contact through the same helper. Each
 * path copies what it needs under the NPC's lock and lets go before choosing a rule, because that
 * step takes the NPC's lock itself, together with the effect owner's when there is one.
 */
#include "game/combat/NpcCombatAreas.h"

#include <iterator>
#include <limits>
#include <set>
#include <utility>

#include "core/Mutex.h"
#include "terrain/NpcTick.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainEffectType.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainPlayerHost.h"
#include "world/characters/CharacterBase.h"
#include "world/npcs/Npc.h"
#include "world/npcs/definitions/AiDefinition.h"

// Collects the attitude, the controlled state and the AI role under lock, then leaves the decision
// to the overload that works on plain values. An effect without rules, or an empty NPC, yields
// None without locking anything.
PositioningRule_t::Choice_t SelectPositioningRule(const TerrainEffect& effect, const SharedPointer<NPC_t>& npc) {
    const PositioningRules_t* rules = effect.GetPositioningRules();
    if (rules == nullptr || !npc)
        return {PositioningRule_t::None, {}};
    std::optional<int32_t> attitude;
    bool controlled = false;
    std::string role;
    // The owner is held weakly. If it is gone, the attitude stays empty, which the rule choice
    // receives as "no attitude" rather than as some default value.
    const SharedPointer<CharacterBase> owner = effect.owner.Lock();
    const auto read = [&] {
        controlled = npc->GetControllingEntity() != npc.get();
        npc->GetMutex().AssertHeld(); // both callers below take it; the lambda hides it
        role = npc->AI ? npc->AI->role : std::string();
    };
    // Both locks are taken in one step, and only when they are two different mutexes. An NPC that
    // owns the effect, or shares its owner's mutex, takes the single lock below instead.
    if (owner && owner.get() != static_cast<CharacterBase*>(npc.get()) && &owner->GetMutex() != &npc->GetMutex()) {
        MULTILOCK both(owner->GetMutex(), npc->GetMutex());
        attitude = int32_t(GetAttitude(owner->GetCharacterContext(), npc->GetCharacterContext()).attitude);
        read();
    } else {
        LOCK own(npc->GetMutex());
        if (owner)
            attitude = int32_t(GetAttitude(owner->GetCharacterContext(), npc->GetCharacterContext()).attitude);
        read();
    }
    return SelectPositioningRule(*rules, attitude, controlled, role);
}

namespace {

/// The contact of `area`, whose rules `rules` picked `choice` for the NPC; `contains` asks the
/// area whether a place lies in it.
NpcCombatContact_t MakeContact(const TerrainEffect& area, const PositioningRules_t& rules,
                               const PositioningRule_t::Choice_t& choice, bool inside,
                               decltype(NpcCombatContact_t::contains) contains) {
    NpcCombatContact_t contact;
    // The rule's kind is cast straight to the contact's kind, so the numeric values of the two
    // enumerations must stay in step.
    contact.kind = ECombatAreaKind(choice.first);
    contact.inside = inside;
    contact.effectId = area.id;
    contact.allowMovingThrough = rules.allowMovingThrough;
    contact.centre = area.position;
    contact.contains = std::move(contains);
    // The formula is captured by value because the contact outlives the choice. A rule without a
    // formula leaves minimize as it was default-constructed.
    if (const PositioningRule_t::Formula_t formula = choice.second)
        contact.minimize = [formula](double distance) { return formula->Evaluate(nullptr, &distance); };
    return contact;
}

} // namespace

std::vector<NpcCombatContact_t> GetCharacterAreaContacts(const SharedPointer<NPC_t>& npc, const Terrain& terrain,
                                                         std::span<const SharedPointer<CharacterBase>> characters,
                                                         TIME now) {
    std::vector<NpcCombatContact_t> out;
    if (!npc || characters.empty())
        return out;
    std::vector<SharedPointer<TerrainEffectAttack>> areas;
    for (const SharedPointer<CharacterBase>& character : characters) {
        if (!character)
            continue;
        // One character is locked at a time, and its lock is released before the next one's or the
        // NPC's is taken.
        LOCK theirs(character->GetMutex());
        std::vector<SharedPointer<TerrainEffectAttack>> spread = character->CreateBuffTerrainEffects(character, now);
        areas.insert(areas.end(), std::make_move_iterator(spread.begin()), std::make_move_iterator(spread.end()));
    }
    if (areas.empty())
        return out;
    VECTOR3<double> position, extents;
    {
        LOCK own(npc->GetMutex());
        position = npc->GetPosition();
        extents = npc->Extents;
    }
    for (const SharedPointer<TerrainEffectAttack>& area : areas) {
        if (!area)
            continue;
        const PositioningRule_t::Choice_t choice = SelectPositioningRule(*area, npc);
        if (choice.first == PositioningRule_t::None)
            continue;
        const bool inside =
            area->ContainsPosition(terrain, position, extents, TerrainEffect::LockChunksAlways_t{}, 0);
        // The lambda holds a shared pointer to the area: it was created for this call, and the
        // local list that also holds it is gone once the function returns.
        out.push_back(MakeContact(
            *area, *area->rules, choice, inside,
            [area](const Terrain* t, const VECTOR3<double>& at, const VECTOR3<double>& size, double margin,
                   bool wanted) {
                // A wanted area counts its inner box, so that the NPC settles well inside. The
                // search locks nothing, so its cells are not held to the area's line of sight.
                const double nowhere = std::numeric_limits<double>::quiet_NaN();
                return t != nullptr && area->ContainsPosition(*t, at, size,
                                                              TerrainEffect::LockChunksNever_t(nowhere, nowhere),
                                                              margin, wanted);
            }));
    }
    return out;
}

std::vector<NpcCombatContact_t> EffectCombatAreas::GetContacts(const SharedPointer<NPC_t>& npc,
                                                               const NpcTickSnapshot_t& snapshot, TIME now) {
    std::vector<NpcCombatContact_t> out;
    if (!npc || snapshot.terrain == nullptr)
        return out;
    const Terrain& terrain = *snapshot.terrain;
    VECTOR3<double> position, extents;
    uint64_t instanceId = 0;
    PhaseSet_t phases;
    // Effect types in this set are reported even when no positioning rule applies to them.
    std::set<uint64_t> seeks;
    {
        LOCK own(npc->GetMutex());
        position = npc->GetPosition();
        extents = CharacterBase::GetScaledExtents(SharedPointer<CharacterBase>(npc), now);
        instanceId = npc->GetTerrainInstanceID();
        phases = npc->GetPhaseIds();
        seeks = npc->combat.IdSetA;
    }
    // The key pairs the chunk with the terrain instance, so effects of another instance at the
    // same place are not found. If the tick gathered nothing for the NPC's chunk, there are no
    // contacts.
    const auto chunk = snapshot.chunks.find({TerrainGeometry::ChunkKeyOf(terrain, position.x, position.z), instanceId});
    if (chunk == snapshot.chunks.end())
        return out;
    std::set<uint64_t> seen;
    // Its own chunk, and the ones around it that the tick gathered.
    std::vector<const NpcTickChunk_t*> chunks{&chunk->second};
    chunks.insert(chunks.end(), chunk->second.around.begin(), chunk->second.around.end());
    for (const NpcTickChunk_t* around : chunks) {
        if (around == nullptr)
            continue;
        for (const SharedPointer<TerrainEffect>& effect : around->effects) {
            // The order of the tests matters: the null checks guard the later reads, and the
            // insert drops repeats. If effect 7 is listed in the NPC's chunk and in a neighbouring
            // one, the second insert fails and only one contact results.
            if (!effect || !effect->type || effect->IsFinished() || !seen.insert(effect->id).second ||
                !PhaseSetsMeet(effect->phases, phases))
                continue;
            const PositioningRules_t* rules = effect->GetPositioningRules();
            if (rules == nullptr)
                continue;
            const PositioningRule_t::Choice_t choice = SelectPositioningRule(*effect, npc);
            // With no matching rule, an effect of type 12 is skipped unless 12 is in the copied
            // set; then its contact goes out with the kind cast from None.
            if (choice.first == PositioningRule_t::None && !seeks.contains(effect->type->id))
                continue;
            // Unlike the buff areas, these effects ignore the wanted flag and use the same
            // containment test either way. Capturing the shared pointer keeps the effect alive for
            // as long as the contact is.
            NpcCombatContact_t contact = MakeContact(
                *effect, *rules, choice, effect->ContainsPosition(terrain, position, extents, 0),
                [effect](const Terrain* t, const VECTOR3<double>& at, const VECTOR3<double>& size, double margin,
                         bool) { return t != nullptr && effect->ContainsPosition(*t, at, size, margin); });
            // The helper does not set the type id, so contacts made from characters' buff areas
            // keep its default.
            contact.typeId = effect->type->id;
            out.push_back(std::move(contact));
        }
    }
    return out;
}
