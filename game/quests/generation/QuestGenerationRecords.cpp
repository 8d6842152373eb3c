#include "game/quests/generation/QuestGenerationRecords.h"

#include <atomic>

#include "game/quests/QuestPartReaders.h"

QuestSpawnDescription_t InitQuestEntity(uint32_t kind, uint64_t id) {
    QuestSpawnDescription_t d;
    d.kind = kind;
    d.entityId = id;
    d.faction = id;
    return d;
}

QuestSpawnDescription_t InitQuestEntity(uint64_t id) { return InitQuestEntity(QuestSpawnDescription_t::kModelKind, id); }

QuestSpawnDescription_t InitQuestEntity(uint32_t entityKind, uint32_t kindBits, uint64_t id, uint64_t reference) {
    QuestSpawnDescription_t d;
    d.kind = kindBits | (entityKind & 3);
    d.flags = reference;
    d.entityId = id;
    d.faction = id;
    return d;
}

namespace {
void UpdateVariationFlag(GeneratedQuest::QuestObjective_t& entity) {
    using E = GeneratedQuest::QuestObjective_t;
    if (entity.extension[0] != 0 || entity.extension[1] != 0)
        entity.flags |= E::kExtensionFlag;
    else
        entity.flags &= ~E::kExtensionFlag;
}
} // namespace

void SetEntityFlags(GeneratedQuest::QuestObjective_t& entity, uint64_t value) {
    using E = GeneratedQuest::QuestObjective_t;
    entity.flags = (value & ~E::kAnchorFlag) | (entity.flags & E::kAnchorFlag);
    UpdateVariationFlag(entity);
}

void SetEntityModelVariation(GeneratedQuest::QuestObjective_t& entity, uint64_t a, uint64_t b) {
    entity.extension = {a, b};
    UpdateVariationFlag(entity);
}

void SetEntityExtraIds(GeneratedQuest::QuestObjective_t& entity, uint64_t a, uint64_t b, uint64_t c) {
    entity.anchor = {a, b, c};
    entity.flags |= GeneratedQuest::QuestObjective_t::kAnchorFlag;
}

namespace {

void PutVariationWords(std::array<uint8_t, 16>& bytes, const std::array<uint64_t, 2>& words) {
    for (size_t i = 0; i < 16; ++i)
        bytes[i] = uint8_t(words[i / 8] >> (8 * (i % 8)));
}

std::array<uint64_t, 2> VariationWordsOf(const std::array<uint8_t, 16>& bytes) {
    std::array<uint64_t, 2> words{};
    for (size_t i = 0; i < 16; ++i)
        words[i / 8] |= uint64_t(bytes[i]) << (8 * (i % 8));
    return words;
}

} // namespace

void SetSpawnVariation(QuestSpawnDescription_t& description, const std::array<uint64_t, 2>& value,
                       const std::array<uint64_t, 2>& mask) {
    PutVariationWords(description.variationBits, value);
    PutVariationWords(description.variationMask, mask);
}

std::pair<std::array<uint64_t, 2>, std::array<uint64_t, 2>> SpawnVariationOf(const QuestSpawnDescription_t& description) {
    return {VariationWordsOf(description.variationBits), VariationWordsOf(description.variationMask)};
}

void MergeModelVariation(const std::array<uint64_t, 2>& drawn, std::array<uint64_t, 2>& fixed,
                         std::array<uint64_t, 2>& mask) {
    for (size_t i = 0; i < 2; ++i) {
        fixed[i] = (fixed[i] & mask[i]) | (drawn[i] & ~mask[i]);
        mask[i] = ~uint64_t(0);
    }
}

PlanetTerrainQuestSpawnDesc_t NewQuestSpawnDesc(const std::set<uint64_t>& ids, uint64_t& serialCounter) {
    PlanetTerrainQuestSpawnDesc_t d;
    d.ids = ids;
    d.serialId = serialCounter++;
    return d;
}

void RegisterInHubRegistry(const QuestSpawnDescription_t& record, QuestHubRegistry_t& registry, uint64_t id) {
    if (record.hubKey == ~uint64_t(0) && record.hubKind == 0)
        return;
    registry[{record.hubKey, record.hubKind}].insert(id);
}

uint16_t GetFirstIndex(const std::set<uint16_t>& indexes) { return indexes.empty() ? 0 : *indexes.begin(); }

uint32_t QuestEndSpawnKindBits(uint32_t kind) {
    switch (kind) {
    case 0: return 1;
    case 1: return 3;
    case 2: case 3: case 4: return 0;
    default: return 2;
    }
}

uint64_t NextScenarioInstanceNumber() {
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1) + 1;
}

bool MatchesStructureReference(const StructureReference_t& reference, const StructureReference_t& object) {
    return (reference.objectId == 0xFFFF || reference.objectId == object.objectId) && (reference.mask & object.mask) != 0;
}

bool MatchesReferencedObject(uint64_t reference, uint64_t object) {
    return reference == ~uint64_t(0) || reference == object;
}

bool MatchesReferencedObject(const QuestTerrainObjectReference_t& reference, uint64_t object) {
    return MatchesReferencedObject(reference.terrainObjectId == 0 ? ~uint64_t(0) : reference.terrainObjectId, object);
}

bool MatchesTextFilter(const QuestTextFilter_t& filter, const std::string& a, const std::string& b) {
    const bool firstOk = filter.ignoreFirst || filter.first.empty() || filter.first == a;
    const bool secondOk = filter.ignoreSecond || filter.second.empty() || filter.second == b;
    return firstOk && secondOk;
}

int QuestRequirementTextsEqual(const QuestRequirementTexts_t& record) {
    return record.a1 == record.b1 && record.a2 == record.b2 ? 0 : 1;
}
