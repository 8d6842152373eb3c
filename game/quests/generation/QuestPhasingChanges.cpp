// The phasing changes of a quest being generated: NPCs of a part that stand elsewhere from an
// objective on, and the modifier names of structures and hub objects that change. A change
// waits until the parts and ids it refers to exist; the driver retries it after every stage.
#include <algorithm>
#include <optional>
#include <string>

#include "core/RandomChoice.h"
#include "game/quests/ObjectAssignment.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestPhasing.h"
#include "game/quests/generation/GeneratedPartRegistry.h"
#include "game/quests/generation/QuestGenerationDriver.h"
#include "game/quests/generation/QuestPlacementChecks.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/objects/TerrainObject.h"
#include "terrain/planet/PlacementGrid.h"

namespace {

// Marks hold one bit per change, 32 to a word: change 37 is bit 5 of word 1. An index beyond the
// last word reads as not done, so the vector may start empty.
bool IsDone(const std::vector<uint32_t>& marks, size_t i) {
    return i / 32 < marks.size() && (marks[i / 32] >> (i % 32) & 1) != 0;
}
void MarkDone(std::vector<uint32_t>& marks, size_t i) {
    // The vector grows only as far as the marked word needs, and new words start at zero, so the
    // changes beside this one still read as not done.
    if (marks.size() <= i / 32)
        marks.resize(i / 32 + 1, 0);
    marks[i / 32] |= uint32_t(1) << (i % 32);
}

// Writes the quest id into the first eight bytes, lowest byte first, and leaves the other eight
// zero: id 0x0102 gives the bytes 2, 1, 0 and so on. Both kinds of change look up element texts
// with this key.
std::array<uint8_t, 16> QuestKey(const QuestGenerationState_t& state) {
    std::array<uint8_t, 16> key{};
    for (int b = 0; b < 8; ++b)
        key[size_t(b)] = uint8_t(state.questId >> (8 * b));
    return key;
}

/// The old ids (the quest's ids at the change's objective) and the ids replacing them.
void ChangeIds(const QuestGenerationAttempt_t& attempt, const std::set<uint16_t>& branches, uint16_t afterObjective,
               std::set<uint64_t>& oldIds, std::set<uint64_t>& newIds) {
    // Each branch gives one old id and its replacement. The sets drop duplicates, so two branches
    // that resolve to the same id count once, and with no branches both sets stay empty.
    for (const uint16_t branch : branches) {
        const uint64_t old = attempt.quest->FindObjectiveValue(attempt.state.generatedId, attempt.branchIds, branch,
                                                               afterObjective);
        oldIds.insert(old);
        newIds.insert(ResolveReplacedId(attempt.state, old, branch));
    }
}

// An empty `ids` gives true, so a change without decision branches never waits for an id here.
bool AllIn(const std::set<uint64_t>& ids, const std::set<uint64_t>& in) {
    return std::all_of(ids.begin(), ids.end(), [&](uint64_t id) { return in.contains(id); });
}

/// The structures of `reference`'s quest that match it: each element with its object number.
template <class Visit>
void ForEachReferencedElement(const QuestGenerationAttempt_t& attempt, const QuestTerrainObjectReference_t& reference,
                              Visit visit) {
    // The all-ones quest id stands for the quest being generated. A quest with no recorded
    // structures yields no visits, which the callers see as having no candidates.
    const uint64_t quest = reference.questId == ~uint64_t(0) ? attempt.state.questId : reference.questId;
    const auto found = attempt.structures.find(quest);
    if (found == attempt.structures.end())
        return;
    for (const auto& [key, structures] : found->second) {
        // The part kind becomes one bit to test against the reference: 2 for an ending, 8 for an
        // entity, 4 for the rest. An index of 0xFFFF skips both the index and the kind test, so it
        // takes the structures of all parts.
        const uint8_t kindMask = key.second == QuestStructureEnd ? 2 : key.second == QuestStructureEntity ? 8 : 4;
        if (reference.index != 0xFFFF && (reference.index != key.first || (reference.partKind & kindMask) == 0))
            continue;
        for (const QuestPartStructure_t& structure : structures)
            for (size_t k = 0; k < structure.elements.size(); ++k)
                if (MatchesReferencedObject(reference, structure.elements[k].objectId))
                    visit(structure.elements[k], structure.firstElement + k);
    }
}

/// The rule applies when its tested names match: (object name, NPC name) -> the new pair.
bool RuleMatches(const NpcObjectReplacement_t& rule, const std::string& object, const std::string& npc) {
    // A side is tested only when the rule replaces it. A rule with an object replacement from "a"
    // and no NPC replacement matches "a" with whatever NPC name, and a rule that replaces neither
    // side matches every pair.
    if (rule.HasToObject && !rule.AnyFromObject && object != rule.FromObject)
        return false;
    if (rule.HasToNPC && !rule.AnyFromNPC && npc != rule.FromNPC)
        return false;
    return true;
}
// Expects a pair that RuleMatches accepted, since it tests nothing itself. A side without a
// replacement keeps its present name.
std::pair<std::string, std::string> ApplyRule(const NpcObjectReplacement_t& rule, const std::string& object,
                                              const std::string& npc) {
    return {rule.HasToObject ? rule.ToObject : object, rule.HasToNPC ? rule.ToNPC : npc};
}

/// The role names every id of `ids` has on a hub object (its own role, else the role for every
/// quest); none when they differ or an id has none.
std::optional<HubRoleNames_t> CommonRole(const HubObjectState_t& object, const std::set<uint64_t>& ids) {
    std::optional<HubRoleNames_t> common;
    // The first id sets the common role and each later one must equal it. With no ids the result
    // is none, not an empty role, so callers treat that object as unusable.
    for (const uint64_t id : ids) {
        auto role = object.roles.find(id);
        if (role == object.roles.end())
            role = object.roles.find(~uint64_t(0));
        if (role == object.roles.end() || (common && *common != role->second))
            return std::nullopt;
        common = role->second;
    }
    return common;
}

/// The hub path of an NPC change: a hub the change names (its own hub under the empty name
/// first, then the hubs the quest was assigned) drawn at random, one of the change's NPC entries
/// for that name drawn at random, and the hub's spawn points of the entry's types drawn until
/// the source part's maximum is placed. True when at least one spawn and the needed number
/// stand; boxes reserved on a failed choice stay reserved, as later draws must avoid them too.
bool MakeNpcChangeInHub(QuestGenerationAttempt_t& attempt, const QuestNpcPhasingChange_t& change,
                        const GeneratedQuestPart_t& x, const std::set<uint64_t>& newIds,
                        const std::set<uint64_t>& others, std::vector<QuestSpawnRecord_t>& placed) {
    QuestGenerationState_t& state = attempt.state;
    std::vector<std::pair<size_t, std::string>> choices;
    // The current hub goes in only under the empty name. A hub assigned under several names the
    // change lists appears once per name, which raises its chance in the draw.
    if (change.hubNpcs.contains("") && attempt.currentHub)
        choices.push_back({*attempt.currentHub, ""});
    for (const auto& [hub, names] : attempt.hubAssignments)
        for (const auto& [name, hubState] : names)
            if (change.hubNpcs.contains(name))
                choices.push_back({hub, name});
    const uint64_t needed = x.data.needed;
    // Capped at the number of source spawns, because each placed spawn is built from the source
    // spawn with the same index.
    const size_t maximum = size_t(std::min<uint64_t>(x.data.maximum, x.data.spawns.size()));
    while (!choices.empty()) {
        // Leaving this loop without success relies on the draw taking the element out of the
        // vector. The draws also advance the state's engine, so adding or reordering one alters
        // the random choices that follow.
        const auto [hub, name] = GetRandomElementFromVector(choices, state.engine);
        const auto table = attempt.hubSpawnPoints.find(hub);
        const auto entries = change.hubNpcs.find(name);
        if (table == attempt.hubSpawnPoints.end() || entries == change.hubNpcs.end() || !entries->second)
            continue;
        // Drawing uses up the list, so it works on a copy and the quest's own entries stay whole
        // for a later try.
        std::vector<QuestPhasingNpcDesc_t> lists = *entries->second;
        std::vector<const QuestHubSpawnPoint_t*> candidates;
        while (!lists.empty()) {
            const QuestPhasingNpcDesc_t entry = GetRandomElementFromVector(lists, state.engine);
            // A point filed under two of the entry's spawn types is offered once, which keeps the
            // count compared with `needed` honest and stops two spawns from landing on the same
            // point.
            std::set<const QuestHubSpawnPoint_t*> taken;
            candidates.clear();
            for (const std::string& type : entry.spawnTypes)
                if (const auto points = table->second.find(type); points != table->second.end())
                    for (const QuestHubSpawnPoint_t& point : points->second)
                        if (taken.insert(&point).second)
                            candidates.push_back(&point);
            // The separate test for empty matters when `needed` is zero: an entry without points
            // is then still passed over.
            if (!candidates.empty() && candidates.size() >= needed)
                break;
            // If this was the last entry, the list must be empty on leaving the loop, or the
            // placement below would use points of an entry that was too small.
            candidates.clear();
        }
        // Spawns left from a hub that fell short are dropped, so the count and the source spawn
        // index start at zero for this hub.
        placed.clear();
        while (placed.size() < maximum && !candidates.empty()) {
            const QuestHubSpawnPoint_t* k = GetRandomElementFromVector(candidates, state.engine);
            // A point that collides or breaks a distance requirement is used up by the draw and
            // not tried again for this entry.
            if (state.grid->Intersects(k->position, k->size, 1040, others) ||
                !CheckDistanceRequirements(state, uint8_t(EQuestPartKind::Phasing), 0, change.distances, k->position,
                                           k->size, nullptr))
                continue;
            // Starting from the source spawn keeps its remaining data; just the place and box are
            // those of the hub's point.
            QuestSpawnRecord_t record = x.data.spawns[placed.size()];
            record.size = {uint32_t(k->size.x), uint32_t(k->size.y), uint32_t(k->size.z)};
            record.position = k->position;
            placed.push_back(std::move(record));
            // The hub is registered for all instance ids of the state, not just for the new ids
            // that the box below is entered under.
            for (const uint64_t id : state.instanceIds)
                attempt.hubRegistry[{uint64_t(hub), 0}].insert(id);
            state.grid->Add(k->position, k->size, 1040, newIds);
        }
        // Reaching the needed number is enough, even when the points ran out before the maximum.
        // With needed 2, maximum 5 and three usable points, the hub succeeds with three spawns.
        if (!placed.empty() && placed.size() >= needed)
            return true;
    }
    // The caller's list comes back empty on failure, so spawns of the last hub tried cannot end up
    // in a part.
    placed.clear();
    return false;
}

} // namespace

// Moves copies of the source part's spawns to new places, in a referenced structure or else in a
// hub, and files them as a phasing part for the new ids. False leaves the change unmarked, so
// MakePendingChanges tries it again on its next call.
bool MakeNpcChange(QuestGenerationAttempt_t& attempt, size_t i) {
    QuestGenerationState_t& state = attempt.state;
    const QuestNpcPhasingChange_t& change = attempt.quest->npcPhasingChanges[i];
    // 1. and 2. The source part, which must have placed its own spawns.
    const uint64_t quest = change.questId == ~uint64_t(0) ? state.questId : change.questId;
    const GeneratedQuestPart_t* source = FindReferencedPart(state, change.sourceKind, change.objective, quest);
    // A missing source part may still be generated by a later stage, so this is a quiet wait
    // without a logged failure.
    if (!source || source->data.sourceType != 0)
        return false;
    const GeneratedQuestPart_t x = *source; // the parts list grows below
    QuestPartSource_t sourceKey;
    sourceKey.kind = change.sourceKind;
    sourceKey.index = change.objective;
    sourceKey.questId = quest;
    sourceKey.sourceType = 0;
    // The serial id ties the new part to this very source part, beyond its kind, objective and
    // quest.
    sourceKey.serialId = x.data.serialId;
    // 3. and 4.
    std::set<uint64_t> oldIds, newIds;
    ChangeIds(attempt, change.decisionBranches, change.afterObjective, oldIds, newIds);
    // This runs before the test of the new ids, so the old ids are linked to the source part even
    // while the change must wait. A later try passes here again and records the same links.
    if (AllIn(oldIds, state.instanceIds))
        for (const uint64_t old : oldIds)
            RecordPartLink(state, {change.sourceKind, change.objective, quest}, old, true, false, change.decisionBranches);
    if (!AllIn(newIds, state.instanceIds))
        return false;
    // 5. Boxes of the new ids' own parts do not count against the new places.
    std::set<uint64_t> others;
    // Both inputs must be sorted, which std::set guarantees. Instance ids 1, 2, 3 with new id 2
    // leave 1 and 3 as the ids whose boxes block a place.
    std::set_difference(state.instanceIds.begin(), state.instanceIds.end(), newIds.begin(), newIds.end(),
                        std::inserter(others, others.end()));
    const size_t needed = size_t(std::min<uint64_t>(x.data.needed, x.data.spawns.size()));
    const size_t maximum = size_t(std::min<uint64_t>(x.data.maximum, x.data.spawns.size()));
    std::vector<QuestSpawnRecord_t> placed;
    // 6. The structure path.
    bool madeInStructure = false;
    // References and spawn type lists are paired by position, and an entry without a partner is
    // ignored. The first reference with enough candidates decides the outcome; later ones are
    // tried only while earlier ones have too few.
    for (size_t r = 0; r < change.terrainObjects.size() && r < change.spawnTypeLists.size() && !madeInStructure; ++r) {
        struct Candidate_t {
            uint64_t object = 0;
            TerrainObject::SpawnDefinition_t definition;
        };
        std::vector<Candidate_t> candidates;
        ForEachReferencedElement(attempt, change.terrainObjects[r], [&](const TerrainObjectGenerateInfo& element,
                                                                         uint64_t number) {
            const auto object = state.terrainObjects.find(element.objectId);
            if (object == state.terrainObjects.end() || !object->second)
                return;
            // The texts are read under the new ids, so the spawn points are those the element has
            // once it carries the names those ids see. Elements without common texts for them
            // offer none.
            const QuestElementTextResult_t texts = GetCommonElementTexts(state, number, QuestKey(state), newIds);
            if (!texts.found)
                return;
            for (const TerrainObject::SpawnDefinition_t& s :
                 object->second->FindSpawnDefinitions(element, texts.text1, texts.text2, true))
                for (const std::string& name : change.spawnTypeLists[r])
                    if (s.spawnName == name)
                        candidates.push_back({number, s});
        });
        // Too few candidates are noticed before the first draw, so moving on to the next
        // reference, or to the hubs, leaves the engine untouched.
        if (candidates.size() < needed || candidates.empty())
            continue;
        // Boxes are entered into a copy of the grid, so a failure halfway leaves the state's grid
        // as it was. The hub path differs and writes to the state's grid directly.
        PlacementGrid_t copy(*state.grid);
        while (placed.size() < maximum && !candidates.empty()) {
            const Candidate_t k = GetRandomElementFromVector(candidates, state.engine);
            // The horizontal position is rebuilt as the grid origin plus the cell difference,
            // which puts it in the same frame as the grid's boxes: origin 1000 and difference -20
            // give 980. The height is taken over unchanged.
            const VECTOR2<int64_t> d = TerrainGeometry::CellDifference2D(
                *state.terrain, state.gridOrigin, {k.definition.position.x, k.definition.position.z});
            const VECTOR3<int64_t> position{state.gridOrigin.x + d.x, k.definition.position.y, state.gridOrigin.y + d.y};
            const VECTOR3<int64_t> size{k.definition.size.x, k.definition.size.y, k.definition.size.z};
            if (copy.Intersects(position, size, 1040, others) ||
                !CheckDistanceRequirements(state, uint8_t(EQuestPartKind::Phasing), 0, change.distances, position, size,
                                           nullptr))
                continue;
            QuestSpawnRecord_t record = x.data.spawns[placed.size()];
            record.size = {uint32_t(size.x), uint32_t(size.y), uint32_t(size.z)};
            record.position = position;
            placed.push_back(std::move(record));
            copy.Add(position, size, 1040, newIds);
        }
        // Once a reference had enough candidates, falling short here ends the whole try: neither
        // later references nor the hubs are used. The test for empty covers a needed number of
        // zero.
        if (placed.empty() || placed.size() < needed) {
            LogGenerationFailure(state, "Not enough spawnpoints to change NPC.");
            return false;
        }
        *state.grid = std::move(copy);
        // Ends the loop over the references and keeps the hub path from running, which would clear
        // the spawns just placed.
        madeInStructure = true;
    }
    // 7. The hub path: the spawn points of the hubs whose description the change names.
    uint64_t placedNeeded = x.data.needed, placedMaximum = x.data.maximum;
    if (!madeInStructure) {
        if (!MakeNpcChangeInHub(attempt, change, x, newIds, others, placed)) {
            LogGenerationFailure(state, "NPC could not be changed.");
            return false;
        }
        // A hub change asks for exactly what it placed: needed 2 and maximum 5 with three spawns
        // placed become 3 and 3. The structure path keeps the source's 2 and 5.
        placedNeeded = placedMaximum = placed.size();
    }
    // 8. The new part.
    GeneratedQuest::QuestObjective_t entity = x.entity;
    const bool variation = x.entity.extension[0] != 0 || x.entity.extension[1] != 0;
    // Bit 0x40000 is carried over from the source, while 0x80000 is set afresh from whether either
    // extension word is non-zero.
    SetEntityFlags(entity, 0x20000 | (x.entity.flags & 0x40000) | (variation ? 0x80000 : 0));
    // For a phasing part this field holds the index of the change, not the objective number of the
    // source.
    entity.objective = i;
    entity.data = 0;
    // The bounds start inverted so that the first spawn replaces them. Both paths guarantee at
    // least one spawn by now; with none, the size computed below would be meaningless.
    VECTOR3<int64_t> low{INT64_MAX, INT64_MAX, INT64_MAX}, high{INT64_MIN, INT64_MIN, INT64_MIN};
    for (const QuestSpawnRecord_t& s : placed) {
        low = {std::min(low.x, s.position.x), std::min(low.y, s.position.y), std::min(low.z, s.position.z)};
        // The upper corner is inclusive. Spawns at 10 with size 4 and at 20 with size 2 give low
        // 10 and high 21, hence a size of 12. The cast comes before subtracting 1, so the unsigned
        // size cannot wrap.
        high = {std::max(high.x, s.position.x + int64_t(s.size.x) - 1), std::max(high.y, s.position.y + int64_t(s.size.y) - 1),
                std::max(high.z, s.position.z + int64_t(s.size.z) - 1)};
    }
    entity.position = low;
    entity.size = {uint32_t(high.x - low.x + 1), uint32_t(high.y - low.y + 1), uint32_t(high.z - low.z + 1)};
    PlanetTerrainQuestSpawnDesc_t data = NewQuestSpawnDesc(newIds, state.serialCounter);
    data.source = sourceKey;
    data.needed = placedNeeded;
    data.maximum = placedMaximum;
    data.isPhasing = true;
    // The move empties `placed`, so the bounds and the hub path's count have to be taken before
    // it.
    data.spawns = std::move(placed);
    AddGeneratedPart(state, entity, data);
    RecordLastPartLinks(state, false, true, {});
    return true;
}

// Renames elements of referenced structures and then objects of one hub for the new ids. The
// structure names are written before a hub is found, so a false result can leave them changed, and
// the next try goes through them again.
bool MakeModifierChange(QuestGenerationAttempt_t& attempt, size_t i) {
    QuestGenerationState_t& state = attempt.state;
    const QuestModifierPhasingChange_t& change = attempt.quest->modifierPhasingChanges[i];
    // 1. and 2.
    std::set<uint64_t> oldIds, newIds;
    ChangeIds(attempt, change.decisionBranches, change.afterObjective, oldIds, newIds);
    if (!AllIn(newIds, state.instanceIds))
        return false;
    // 3. The names of the referenced structures' elements.
    for (const QuestTerrainObjectReplacement_t& reference : change.terrainObjects)
        ForEachReferencedElement(attempt, reference.reference, [&](const TerrainObjectGenerateInfo&, uint64_t number) {
            // Names are read under the old ids and written under the new ones. As long as the two
            // sets do not overlap, a repeated try therefore starts from the same names and writes
            // the same result.
            const QuestElementTextResult_t texts = GetCommonElementTexts(state, number, QuestKey(state), oldIds);
            if (!texts.found)
                return;
            // The first matching rule wins. Without the break, later rules would be tested against
            // the same old names and could overwrite its result.
            for (const NpcObjectReplacement_t& rule : reference.replacements)
                if (RuleMatches(rule, texts.text1, texts.text2)) {
                    const auto [object, npc] = ApplyRule(rule, texts.text1, texts.text2);
                    for (const uint64_t id : newIds)
                        SetElementTexts(state, number, 1, QuestKey(state), object, npc, id);
                    break;
                }
        });
    // 4.
    if (change.hubModifiers.empty())
        return true;
    // 5. The hubs the change names: the start's hub for the empty name, then the assigned ones.
    struct Choice_t {
        // The state pointer refers into the attempt's own hub data, and the renaming below writes
        // through it. The containers it points into must not be restructured while the choices are
        // in use.
        size_t hub;
        std::string name;
        QuestHubState_t* hubState;
    };
    std::vector<Choice_t> choices;
    // The bounds test has to precede taking the address of the hub's state. The empty name uses
    // the state kept with the hub itself, while assigned names use the one stored with their
    // assignment.
    if (change.hubModifiers.contains("") && attempt.currentHub && *attempt.currentHub < state.hubs.size())
        choices.push_back({*attempt.currentHub, "", &state.hubs[*attempt.currentHub].state});
    for (auto& [hub, names] : attempt.hubAssignments)
        for (auto& [name, hubState] : names)
            if (hub < state.hubs.size() && change.hubModifiers.contains(name))
                choices.push_back({hub, name, &hubState});
    // 6.
    while (!choices.empty()) {
        const Choice_t choice = GetRandomElementFromVector(choices, state.engine);
        const auto list = change.hubModifiers.find(choice.name);
        if (list == change.hubModifiers.end() || !list->second)
            continue;
        const std::vector<QuestObjectModifier_t>& entries = *list->second;
        // CollectModifierCandidates over the hub's objects: each object is its own lookup key.
        std::vector<AssignmentCandidate_t> candidates;
        // Maps an object's lookup number to the modifier entries it may take. The numbers count up
        // from zero in walking order, because each is the size of `keys` before its object is
        // added.
        AssignmentRoleIndex_t roleIndex;
        std::vector<HubObjectKey_t> keys;
        for (const auto& [object, typeKey] : state.hubs[choice.hub].objects.objects) {
            const uint64_t lookup = keys.size();
            keys.push_back(object);
            // Each object becomes a candidate before its tests. One that fails them simply has no
            // entries in the role index.
            candidates.push_back({object, lookup});
            std::pair<std::string, std::string> names;
            // An object without a state entry is matched with two empty names, so it fits rules
            // that test nothing, accept whatever name they find, or ask for an empty one.
            if (const auto entry = choice.hubState->find(object); entry != choice.hubState->end()) {
                const std::optional<HubRoleNames_t> role = CommonRole(entry->second, newIds);
                // An object is passed over when the new ids do not share one role on it, or when
                // it is registered for an id outside the attempt's running ids, so that a rename
                // does not touch an object others hold.
                if (!role || !AllIn(entry->second.registeredIds, attempt.runningIds))
                    continue;
                names = *role;
            }
            // All matching entries are filed, not just the first, which leaves the search free to
            // meet each entry's minimum and maximum. An empty id set on an entry accepts every
            // object type.
            for (size_t j = 0; j < entries.size(); ++j)
                if (RuleMatches(entries[j].replacement, names.first, names.second) &&
                    (entries[j].objectIds.empty() || entries[j].objectIds.contains(typeKey)))
                    roleIndex[lookup].push_back(j);
        }
        // Counters keep the order of the entries, which is what lets a position in the search
        // result index `entries` further down.
        std::vector<AssignmentCounter_t> counters;
        for (const QuestObjectModifier_t& entry : entries)
            counters.push_back({entry.min, entry.max});
        AssignmentRandom_t random(0);
        AssignmentResult_t result;
        // Without a full assignment nothing in this hub has been changed yet, so the next choice
        // starts clean.
        if (AssignObjectsSearch(candidates, counters, roleIndex, random, result, false) != EAssignment::Found)
            continue;
        for (const auto& [object, position] : result) {
            if (position >= entries.size())
                continue;
            const auto entry = choice.hubState->find(object);
            if (entry == choice.hubState->end())
                continue;
            const std::optional<HubRoleNames_t> role = CommonRole(entry->second, newIds);
            if (!role)
                continue;
            const auto renamed = ApplyRule(entries[position].replacement, role->first, role->second);
            // An id that already has its own role on the object keeps it, because try_emplace does
            // not overwrite.
            for (const uint64_t id : newIds)
                entry->second.roles.try_emplace(id, renamed);
            // The role for every quest goes once the new ids have their own. It must stay until
            // CommonRole has read it above, since that may be where the old names came from.
            entry->second.roles.erase(~uint64_t(0));
        }
        return true;
    }
    return false;
}

// A finished change is skipped before its function is called, since running it again would add a
// second part. NPC changes go first, so element names written by a modifier change in this pass
// reach them only on the next call.
void MakePendingChanges(QuestGenerationAttempt_t& attempt) {
    const Quest& quest = *attempt.quest;
    for (size_t i = 0; i < quest.npcPhasingChanges.size(); ++i)
        if (!IsDone(attempt.doneNpcChanges, i) && MakeNpcChange(attempt, i))
            MarkDone(attempt.doneNpcChanges, i);
    for (size_t i = 0; i < quest.modifierPhasingChanges.size(); ++i)
        if (!IsDone(attempt.doneModifierChanges, i) && MakeModifierChange(attempt, i))
            MarkDone(attempt.doneModifierChanges, i);
}

// A quest without phasing changes counts as done at once, and a single unmarked change of either
// kind gives false.
bool AllChangesDone(const QuestGenerationAttempt_t& attempt) {
    const Quest& quest = *attempt.quest;
    for (size_t i = 0; i < quest.npcPhasingChanges.size(); ++i)
        if (!IsDone(attempt.doneNpcChanges, i))
            return false;
    for (size_t i = 0; i < quest.modifierPhasingChanges.size(); ++i)
        if (!IsDone(attempt.doneModifierChanges, i))
            return false;
    return true;
}
