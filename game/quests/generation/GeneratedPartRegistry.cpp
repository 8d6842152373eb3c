/*
 * Keeps a quest's generated parts in one shared state, with the indexes, links and texts that
 * later steps look up. A part is appended to the list and then registered as its last element, so
 * nothing may be appended between the two steps. Recording a link from an id to a part can itself
 * append a further part that refers to the first one's source. Links spread from ids that are
 * already linked, so they must be recorded before they are propagated. The spawn-point and text
 * lookups walk the id graph breadth first and take the nearest id that has an entry.
 */
#include "game/quests/generation/GeneratedPartRegistry.h"

#include <deque>

#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/planet/PlacementGrid.h"

namespace {

// Two spawns share a key only when variation bits, item, level offset and the whole box agree; a
// box moved by one cell is another spawn point. FindSpawnPointUser unpacks the fields in this
// order.
QuestSpawnPointKey_t SpawnPointOf(const QuestSpawnRecord_t& spawn) {
    const QuestSpawnDescription_t& d = spawn.description;
    return {d.variationBits, d.itemId, d.levelOffset,
            {spawn.position.x, spawn.position.y, spawn.position.z, int64_t(spawn.size.x), int64_t(spawn.size.y),
             int64_t(spawn.size.z)}};
}

/// The part kinds a part is registered under, in registration order.
std::vector<EQuestPartKind> KindsOf(const PlanetTerrainQuestSpawnDesc_t& d) {
    // A part with several flags set is registered once per kind, each time under a key of its own.
    std::vector<EQuestPartKind> kinds;
    if (d.isObjective)
        kinds.push_back(EQuestPartKind::Objective);
    if (d.isEntity)
        kinds.push_back(EQuestPartKind::Entity);
    if (d.isStart)
        kinds.push_back(EQuestPartKind::Start);
    if (d.isEnd)
        kinds.push_back(EQuestPartKind::End);
    if (d.isPhasing)
        kinds.push_back(EQuestPartKind::Phasing);
    return kinds;
}

uint16_t IndexFor(EQuestPartKind kind, const GeneratedQuestPart_t& part) {
    // A start has index 0 whatever its objective number, so a quest has a single start key and a
    // second start part does not displace the first.
    return kind == EQuestPartKind::Start ? 0 : uint16_t(part.entity.objective);
}

QuestSpawnSummary_t Summarise(const QuestGenerationState_t& state, const QuestSpawnRecord_t& spawn) {
    // x and z are stored relative to the grid origin, y as it stands. The casts to 16 bits wrap
    // outside 0 to 65535: a difference of -1 would be stored as 65535.
    const VECTOR2<int64_t> d =
        TerrainGeometry::CellDifference2D(*state.terrain, state.gridOrigin, {spawn.position.x, spawn.position.z});
    QuestSpawnSummary_t s;
    s.x = uint16_t(d.x);
    s.y = uint16_t(spawn.position.y);
    s.z = uint16_t(d.y);
    s.sizeX = uint16_t(spawn.size.x);
    s.sizeY = uint16_t(spawn.size.y);
    s.sizeZ = uint16_t(spawn.size.z);
    s.kind = uint8_t(spawn.description.kind & 0xFF);
    s.flags = spawn.description.flags;
    s.id = spawn.description.faction;
    s.byte = spawn.description.levelOffset;
    s.extra = spawn.description.variationBits;
    s.hubKey = {spawn.description.hubKey, spawn.description.hubKind};
    return s;
}

} // namespace

void AddGeneratedPart(QuestGenerationState_t& state, const GeneratedQuest::QuestObjective_t& entity,
                      const PlanetTerrainQuestSpawnDesc_t& data) {
    // Spawns without a model leave no user at their point. Ids join those already there, so
    // several parts can share a point.
    for (const QuestSpawnRecord_t& spawn : data.spawns)
        if (spawn.description.model)
            state.spawnPointUsers[SpawnPointOf(spawn)].insert(data.ids.begin(), data.ids.end());
    state.parts.push_back({entity, data});
    RegisterLastPart(state, state.addedPartIndex, false);
}

void AddStructurePart(QuestGenerationState_t& state, uint64_t flags, uint64_t objective, const VECTOR3<int64_t>& low,
                      const VECTOR3<int64_t>& high, const PlanetTerrainQuestSpawnDesc_t& data) {
    GeneratedQuest::QuestObjective_t part;
    SetEntityFlags(part, flags | 0x10000);
    part.objective = objective;
    part.position = low;
    // Both corners belong to the box, hence the + 1: low 10 and high 12 give a size of 3.
    part.size = {uint32_t(high.x - low.x + 1), uint32_t(high.y - low.y + 1), uint32_t(high.z - low.z + 1)};
    AddGeneratedPart(state, part, data);
    // AddGeneratedPart has already registered the part in the added-part index without a summary;
    // this second call works on the same last part.
    RegisterLastPart(state, state.ownPartIndex, true);
}

void RegisterLastPart(QuestGenerationState_t& state, QuestPartIndex_t& index, bool full) {
    if (state.parts.empty())
        return;
    const size_t position = state.parts.size() - 1;
    const GeneratedQuestPart_t& p = state.parts[position];
    if (p.data.sourceType > 2)
        return;
    // r is the part whose spawns are summarised: p itself or, for source type 1, the part it
    // refers to. That is sought among the registered parts first, then among this quest's own,
    // where a source quest id of all ones is accepted too. If neither has it, p's own spawns
    // serve.
    const GeneratedQuestPart_t* r = &p;
    if (p.data.sourceType == 1) {
        const QuestPartSource_t& s = p.data.source;
        if (const auto it = state.partRegistry.find({s.kind, s.index, s.questId}); it != state.partRegistry.end()) {
            r = &it->second.part;
        } else if (s.questId == state.questId || s.questId == ~uint64_t(0)) {
            const auto own = state.ownPartIndex.find({s.kind, s.index});
            if (own != state.ownPartIndex.end() && own->second.second < state.parts.size())
                r = &state.parts[own->second.second];
        }
    }
    std::vector<QuestSpawnSummary_t> summaries;
    if (full)
        for (const QuestSpawnRecord_t& spawn : r->data.spawns)
            summaries.push_back(Summarise(state, spawn));
    // Taken from r as well, so a reference to a part with one spawn, needed once and at most once,
    // also counts as single.
    const bool single = r->data.needed == 1 && r->data.maximum == 1 && r->data.spawns.size() == 1;
    for (EQuestPartKind kind : KindsOf(p.data)) {
        const uint16_t i = IndexFor(kind, p);
        const QuestPartKey_t key{uint8_t(kind), i, state.questId};
        QuestPartSource_t source;
        if (p.data.sourceType == 1) {
            // Passing on the given source keeps a reference pointing at the part it stands for
            // instead of at itself.
            source = p.data.source;
        } else {
            source = {uint8_t(kind), i, state.questId, p.data.ids, p.data.sourceType, p.data.serialId};
        }
        if (full)
            state.placedParts.try_emplace(key, QuestPlacedPartSummary_t{state.questId, i, 0, state.questId, summaries, single});
        // The first part under a kind and index keeps the entry. A list position is stored because
        // it stays valid when the list grows, which a pointer would not.
        index.try_emplace({uint8_t(kind), i}, source, position);
    }
}

void ReservePartBoxes(QuestGenerationState_t& state, const QuestPartSource_t& source,
                      const PlanetTerrainQuestSpawnDesc_t& data, const std::set<uint64_t>& ids) {
    // One new id is enough: ids {4, 5} against a part of {4} enter the boxes for both, while {4}
    // alone or an empty set enters none.
    bool adds = false;
    for (uint64_t id : ids)
        adds = adds || !data.ids.contains(id);
    if (!adds || source.sourceType != 0 || !state.grid)
        return;
    for (const QuestSpawnRecord_t& spawn : data.spawns) {
        const bool model = spawn.description.model || (spawn.description.kind & 0xFF) >= 16;
        state.grid->Add(spawn.position, {int64_t(spawn.size.x), int64_t(spawn.size.y), int64_t(spawn.size.z)},
                        model ? 1040 : 1024, ids);
    }
}

void RecordPartLink(QuestGenerationState_t& state, const QuestPartKey_t& key, uint64_t id, bool mark, bool keepEmpty,
                    const std::set<uint16_t>& branches) {
    // With keepEmpty the set stays empty. Otherwise each branch gives the id's replacement or,
    // where it has none, the id itself, and an id in its own set is not followed through graph A
    // by PropagatePartLinks.
    std::set<uint64_t> replacements;
    if (!keepEmpty)
        for (uint16_t b : branches)
            replacements.insert(ResolveReplacedId(state, id, b));
    std::map<uint64_t, QuestPartLink_t>& entry = state.links[key];
    if (const auto it = entry.find(id); it != entry.end()) {
        // Recording a link again can clear the mark but not set it, while replacements accumulate.
        // No second part is appended for the same id.
        it->second.mark = it->second.mark && mark;
        it->second.replacements.insert(replacements.begin(), replacements.end());
        return;
    }
    const GeneratedQuestPart_t* found = nullptr;
    QuestPartSource_t foundSource;
    if (const auto it = state.partRegistry.find(key); it != state.partRegistry.end()) {
        found = &it->second.part;
        foundSource = it->second.source;
    } else if (key.questId == state.questId) {
        const auto own = state.ownPartIndex.find({key.kind, key.index});
        if (own != state.ownPartIndex.end() && own->second.second < state.parts.size()) {
            found = &state.parts[own->second.second];
            foundSource = own->second.first;
        }
    }
    // An id missing from the source's ids gets a part of its own that refers to that source, with
    // the boxes reserved for it; an id already among them needs just the link.
    if (found && !foundSource.ids.contains(id)) {
        const PlanetTerrainQuestSpawnDesc_t foundData = found->data; // AddGeneratedPart may move the list
        ReservePartBoxes(state, foundSource, foundData, {id});
        GeneratedQuest::QuestObjective_t entity;
        entity.position = {-1, -1, -1};
        PlanetTerrainQuestSpawnDesc_t data = NewQuestSpawnDesc({id}, state.serialCounter);
        data.sourceType = 1;
        data.source = foundSource;
        AddGeneratedPart(state, entity, data);
    }
    // Written even when no part was found under the key.
    state.links[key][id] = {mark, std::move(replacements)};
}

void PropagatePartLinks(QuestGenerationState_t& state, const QuestPartKey_t& key, uint64_t startId) {
    // Without this return, the lookups through operator[] below would create an entry for an
    // unknown key.
    if (!state.links.contains(key))
        return;
    // A neighbour is queued only while it has no link and is linked at once, so cycles end. With
    // id 1 linked and marked and graph B leading 1 to 2 and 2 to 1, id 2 gets linked and 1 is not
    // queued again.
    std::deque<uint64_t> queue{startId};
    while (!queue.empty()) {
        const uint64_t u = queue.front();
        queue.pop_front();
        const auto& entry = state.links[key];
        const auto it = entry.find(u);
        if (it == entry.end())
            continue;
        const QuestPartLink_t link = it->second;
        // Graph A is followed only from an id outside its own replacements, and only to current
        // instance ids that are not replacements either.
        if (!link.replacements.contains(u))
            if (const auto a = state.linkGraphA.find(u); a != state.linkGraphA.end())
                for (uint64_t w : a->second)
                    if (!link.replacements.contains(w) && !state.links[key].contains(w) && state.instanceIds.contains(w)) {
                        queue.push_back(w);
                        // The new link is marked and has no replacements, so the walk can go on
                        // from w through both graphs.
                        RecordPartLink(state, key, w, true, true, {});
                    }
        // Graph B needs the mark, but its targets need not be instance ids.
        if (link.mark)
            if (const auto b = state.linkGraphB.find(u); b != state.linkGraphB.end())
                for (uint64_t w : b->second)
                    if (!state.links[key].contains(w)) {
                        queue.push_back(w);
                        RecordPartLink(state, key, w, true, true, {});
                    }
    }
}

void RecordLastPartLinks(QuestGenerationState_t& state, bool mark, bool keepEmpty, const std::set<uint16_t>& branches) {
    // Has to come first: RecordPartLink finds this quest's own parts through the own part index.
    RegisterLastPart(state, state.ownPartIndex, true);
    if (state.parts.empty())
        return;
    const GeneratedQuestPart_t p = state.parts.back(); // RecordPartLink may append
    if (p.data.sourceType == 0 || p.data.sourceType == 2) {
        for (EQuestPartKind kind : KindsOf(p.data))
            for (uint64_t v : p.data.ids)
                RecordPartLink(state, {uint8_t(kind), IndexFor(kind, p), state.questId}, v, mark, keepEmpty, branches);
    } else if (p.data.sourceType == 1) {
        // Links of a reference are filed under the key of the part it refers to, not under the
        // reference's own kinds.
        const QuestPartSource_t& s = p.data.source;
        for (uint64_t v : p.data.ids)
            RecordPartLink(state, {s.kind, s.index, s.questId}, v, mark, keepEmpty, branches);
    }
}

void LinkAllParts(QuestGenerationState_t& state) {
    // The keys are collected first because PropagatePartLinks writes to the map. An id without a
    // link ends its walk at once; if a later start links it, that walk continues from it, so the
    // order of ids loses nothing.
    std::vector<QuestPartKey_t> keys;
    for (const auto& [key, entry] : state.links)
        keys.push_back(key);
    const std::set<uint64_t> ids = state.instanceIds;
    for (const QuestPartKey_t& key : keys)
        for (uint64_t id : ids)
            PropagatePartLinks(state, key, id);
}

uint64_t NextInstanceId(std::set<uint64_t>& ids, uint64_t fallback) {
    // The set is ordered, so its last element is the largest. Gaps are not filled: {3, 7} gives 8.
    const uint64_t id = ids.empty() ? fallback + 1 : *ids.rbegin() + 1;
    ids.insert(id);
    return id;
}

uint64_t ResolveReplacedId(const QuestGenerationState_t& state, uint64_t id, uint16_t branch) {
    const auto it = state.replacements.find({id, branch});
    // Takes a single step: if 5 is replaced by 8 and 8 by 9 in the same branch, 5 yields 8.
    return it == state.replacements.end() ? id : it->second;
}

uint64_t FindSpawnPointUser(QuestGenerationState_t& state, const QuestSpawnPointKey_t& point, uint64_t startId) {
    // For a point not seen before, operator[] enters an empty user set, and the start id comes
    // back without a walk.
    const std::set<uint64_t>& users = state.spawnPointUsers[point];
    if (users.empty())
        return startId;
    const auto& [extra, value, byte, box] = point;
    const auto texts = state.elementTexts.find({value, byte, extra});
    std::deque<uint64_t> queue{startId};
    std::set<uint64_t> seen{startId};
    while (!queue.empty()) {
        const uint64_t id = queue.front();
        queue.pop_front();
        // Having texts for the spawn's item, level offset and variation bits counts as using the
        // point too. A result equal to startId does not tell whether it was found or is the
        // fallback.
        if (users.contains(id) || (texts != state.elementTexts.end() && texts->second.contains(id)))
            return id;
        if (const auto children = state.idGraph.find(id); children != state.idGraph.end())
            for (uint64_t c : children->second)
                if (seen.insert(c).second)
                    queue.push_back(c);
    }
    return startId;
}

QuestElementTextResult_t GetElementTextsForId(const QuestGenerationState_t& state, uint64_t element,
                                              const std::array<uint8_t, 16>& questKey, uint64_t id) {
    // The middle key field is fixed at 0, matching what SetElementTexts writes.
    const auto table = state.elementTexts.find({element, 0, questKey});
    if (table == state.elementTexts.end() || table->second.empty())
        return {};
    std::deque<uint64_t> queue{id};
    std::set<uint64_t> seen{id};
    while (!queue.empty()) {
        const uint64_t v = queue.front();
        queue.pop_front();
        // The id's own entry wins over those of its descendants, and nearer ones over farther
        // ones. An entry of two empty strings also counts as found and ends the search.
        if (const auto it = table->second.find(v); it != table->second.end())
            return {true, it->second.first, it->second.second};
        if (const auto children = state.idGraph.find(v); children != state.idGraph.end())
            for (uint64_t c : children->second)
                if (seen.insert(c).second)
                    queue.push_back(c);
    }
    return {};
}

QuestElementTextResult_t GetCommonElementTexts(const QuestGenerationState_t& state, uint64_t element,
                                               const std::array<uint8_t, 16>& questKey, const std::set<uint64_t>& ids) {
    // Here the flag tells whether the ids agree, so no texts or no ids is agreement on empty
    // texts.
    if (!state.elementTexts.contains({element, 0, questKey}) || ids.empty())
        return {true, {}, {}};
    const QuestElementTextResult_t first = GetElementTextsForId(state, element, questKey, *ids.begin());
    for (uint64_t id : ids) {
        const QuestElementTextResult_t other = GetElementTextsForId(state, element, questKey, id);
        // Compares the texts but not the found flags: an id without an entry agrees with one whose
        // texts are both empty.
        if (other.text1 != first.text1 || other.text2 != first.text2)
            return {};
    }
    return {true, first.text1, first.text2};
}

void SetElementTexts(QuestGenerationState_t& state, uint64_t firstElement, uint64_t count,
                     const std::array<uint8_t, 16>& questKey, const std::string& text1, const std::string& text2,
                     uint64_t id) {
    // Comparing the distance instead of firstElement + count keeps the loop right when that sum
    // would overflow. Texts the id already had are overwritten.
    for (uint64_t k = firstElement; k - firstElement < count; ++k)
        state.elementTexts[{k, 0, questKey}][id] = {text1, text2};
}

void AssignElementTexts(QuestGenerationState_t& state, uint64_t firstElement, uint64_t count,
                        const std::array<uint8_t, 16>& questKey, const std::string& text1, const std::string& text2,
                        const std::set<uint64_t>& ids, const std::map<uint64_t, std::set<uint64_t>>& children) {
    // Ids are handled in ascending order and see earlier writes: with ids {1, 2} and 2 a child of
    // 1, the empty texts 1 gives to 2 make 2 count as having texts at its own turn.
    for (uint64_t v : ids) {
        bool yielded = false;
        for (uint64_t k = firstElement; k - firstElement < count && !yielded; ++k)
            yielded = GetElementTextsForId(state, k, questKey, v).found;
        // Empty texts are written only over existing ones, where they hide what the id would
        // otherwise take from its descendants.
        if (yielded || !text1.empty() || !text2.empty())
            SetElementTexts(state, firstElement, count, questKey, text1, text2, v);
        // The children get empty entries of their own, so a lookup starting at a child stops
        // there. Assigning "A" to id 1 with child 2, neither having texts, leaves "A" for 1 and
        // empty texts for 2.
        if (!yielded)
            if (const auto c = children.find(v); c != children.end())
                for (uint64_t child : c->second)
                    SetElementTexts(state, firstElement, count, questKey, "", "", child);
    }
}
