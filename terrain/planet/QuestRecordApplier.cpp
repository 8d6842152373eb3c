// The quest records of a block applied again: regions, NPC and model places, hub texts and
// scenario links.
#include "terrain/planet/QuestRecordApplier.h"

#include "quests/ScenarioInfo.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainHosts.h"
#include "terrain/planet/BigChunkRegions.h"

// Turns quest records into regions of the terrain block and into registries keyed by place, which
// can then be queried for shared texts or published as scenario links. Hub texts have to be loaded
// before records are registered, because Register copies the matching texts at that moment; a hub
// added later does not reach places already filed. The two free functions at the end use none of
// this state.
QuestRecordApplier::QuestRecordApplier(const Terrain& terrain, BigChunkBlock_t block,
                                       const std::unordered_map<uint64_t, BigChunkQuestHub>& hubs)
    : terrain_(terrain), block_(block) {
    AddHubTexts(hubs);
}

void QuestRecordApplier::AddHubTexts(const std::unordered_map<uint64_t, BigChunkQuestHub>& hubs) {
    for (const auto& [id, hub] : hubs) {
        QuestTextMap_t& texts = textSources[id];
        // The first entry stored for a key stays, so adding the same hub again changes nothing.
        // Items start empty because Register takes them from the records.
        for (const auto& [key, entry] : hub.entries)
            texts.try_emplace(key, QuestTextEntry_t{entry.flags, key.second, entry.name, {}});
    }
}

namespace {

PlacedCell_t SizeOf(const BigChunkQuestRecord& record) {
    return {int64_t(record.extent[0]), int64_t(record.extent[1]), int64_t(record.extent[2])};
}

} // namespace

void QuestRecordApplier::ApplyQuestRecords(std::span<const BigChunkQuestRecord> records) {
    for (const BigChunkQuestRecord& record : records) {
        if (record.kind == 0) {
            // Only the low three bits of value D decide: 11 gives 3 and passes, 12 gives 4 and
            // does not.
            if ((record.valueD & 7) == kFixedSpotRecord && record.valueA != kUnreservedFixedSpot)
                AddBigChunkRegion(terrain_, block_, record.position, SizeOf(record), kQuestSpotRegion, record.valueB,
                                  kCommonLayer);
        } else if (record.kind == 1) {
            AddBigChunkRegion(terrain_, block_, record.position, SizeOf(record), kQuestModelRegion, ~uint64_t(0),
                              kCommonLayer);
        }
    }
    // Kinds 0 and 1 reach the default branch there, so their regions are not added twice.
    RegisterQuestRecords(records);
}

void QuestRecordApplier::RegisterQuestRecords(std::span<const BigChunkQuestRecord> records) {
    for (const BigChunkQuestRecord& record : records)
        switch (record.kind) {
        case 2:
            RegisterNpcRecord(record, 1);
            break;
        case 3:
            RegisterNpcRecord(record, 0);
            break;
        case 5:
        case 6:
            RegisterModelRecord(record);
            break;
        case 7:
            hubGroups[record.hubId].insert(record.valueB);
            break;
        default:
            break;
        }
}

// Merges one record into a place that other records may already have filled; `links` is set for
// models only.
void QuestRecordApplier::Register(const BigChunkQuestRecord& record, QuestPlaceEntry_t& entry, bool links) {
    if (const auto source = textSources.find(record.hubId); source != textSources.end())
        for (const auto& [key, text] : source->second) {
            if (key.first != record.questId)
                continue;
            // A key already present merges: flags 1 and 4 become 5, a non-empty text replaces the
            // old one, and `second` keeps its first value.
            auto [at, fresh] = entry.texts.try_emplace(key, QuestTextEntry_t{text.flags, text.second, text.text, {}});
            if (!fresh) {
                at->second.flags |= text.flags;
                if (!text.text.empty())
                    at->second.text = text.text;
            }
            // Tests the merged text, so a record whose own text is empty still links under a name
            // that an earlier record left here.
            if (links && !at->second.text.empty())
                scenarioLinks[GetScenarioLocalizationKey(key.first, key.second)][at->second.text].push_back(
                    {record.extent, record.position, terrain_.ownerLocation});
        }
    // Runs after the text loop: an entry created here first would make try_emplace find it present
    // and leave `second` at 0. Items are replaced, not appended.
    for (const auto& [index, items] : record.entries)
        entry.texts[{record.questId, index}].items = items;
    entry.owners.insert(record.valueB);
}

void QuestRecordApplier::RegisterNpcRecord(const BigChunkQuestRecord& record, uint8_t flag) {
    // Flag 1 gives 0x40 | 0x80 = 0xC0, which includes the group bit NpcTextsSharedWith asks for;
    // flag 0 gives plain 0x40.
    AddBigChunkRegion(terrain_, block_, record.position, SizeOf(record), kQuestNpcRegion | (uint64_t(flag) << 7),
                      record.valueB, kCommonLayer);
    Register(record, npcRegistry[{flag, record.valueC, terrain_.WrapCell(record.position)}], false);
}

void QuestRecordApplier::RegisterModelRecord(const BigChunkQuestRecord& record) {
    Register(record, modelRegistry[{terrain_.WrapCell(record.position), record.valueC}], true);
}

// Finds regions first, then matches them to registry places by wrapped cell and owner tag. When
// places share a text key, the first one met wins, without the merging Register does.
QuestTextMap_t QuestRecordApplier::NpcTextsSharedWith(const BigChunkQuestRecord& record) const {
    QuestTextMap_t texts;
    for (const auto& [position, size] :
         CollectBigChunkRegions(terrain_, block_, record.position, SizeOf(record), kQuestGroupNpcRegion, record.valueB))
        for (auto it = npcRegistry.lower_bound({1, 0, VECTOR3<int64_t>{INT64_MIN, INT64_MIN, INT64_MIN}});
             it != npcRegistry.end() && std::get<0>(it->first) == 1; ++it) {
            // Registry keys hold wrapped cells, so the region position must be wrapped before
            // comparing.
            if (std::get<2>(it->first) != terrain_.WrapCell(position) || !it->second.owners.contains(record.valueB))
                continue;
            for (const auto& [key, text] : it->second.texts)
                texts.try_emplace(key, text);
        }
    return texts;
}

void QuestRecordApplier::PublishScenarioLinks() const {
    for (const auto& [key, byName] : scenarioLinks) {
        ScenarioInfo_t info;
        for (const auto& [name, links] : byName)
            for (const ScenarioLinkRecord_t& link : links) {
                ScenarioModel_t model;
                model.sizes = {int32_t(link.extent[0]), int32_t(link.extent[1]), int32_t(link.extent[2])};
                model.position = link.position;
                model.location = link.location;
                info.models[name].push_back(model);
            }
        ScenarioInfoRegistry::Merge(key, std::move(info));
    }
}

void WidenToBigChunk(VECTOR2<int64_t>& lo, VECTOR2<int64_t>& hi, int64_t zMax, int64_t offset) {
    // For x from 100 to 300, d is (100 - 300 + 1024) / 2 = 412, giving -312 to 712.
    if (hi.x - lo.x < 1024) {
        const int64_t d = (lo.x - hi.x + 1024) / 2;
        hi.x += d;
        lo.x -= d;
    }
    if (hi.y - lo.y < 1024) {
        const int64_t d = (lo.y - hi.y + 1024) / 2;
        // Must be read before the sides move: only a side that began within the range is clamped.
        // A clamped side is not made up for on the other, so the box can end shorter than 1024.
        const bool loInside = lo.y >= -offset, hiInside = hi.y <= zMax - offset;
        hi.y += d;
        lo.y -= d;
        if (loInside && lo.y < -offset)
            lo.y = -offset;
        if (hiInside && hi.y > zMax - offset)
            hi.y = zMax - offset;
    }
}

void RegisterQuestElementKeys(std::map<QuestElementKey_t, GeneratedQuest::QuestObjective_t>& registry,
                              const GeneratedQuest& quest) {
    const uint64_t q = quest.generatedId;
    for (const GeneratedQuest::QuestObjective_t& entity : quest.entities) {
        const uint16_t i = uint16_t(entity.objective);
        const uint64_t w = entity.flags;
        // The bits are tested independently, so flags 6 file two keys. The start key uses number 0
        // instead of the objective, so the first entity with bit 0 answers for the whole quest.
        if (w & 1)
            registry.try_emplace(MakeQuestElementKey(q, 0, QuestElementKey_t::kStart), entity);
        if (w & 2)
            registry.try_emplace(MakeQuestElementKey(q, i, QuestElementKey_t::kEnd), entity);
        if (w & 4)
            registry.try_emplace(MakeQuestElementKey(q, i, QuestElementKey_t::kObjective), entity);
        if (w & 0x2000)
            registry.try_emplace(MakeQuestElementKey(q, i, QuestElementKey_t::kEntity), entity);
    }
}
