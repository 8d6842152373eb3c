#include "quests/GeneratedQuest.h"

#include "core/BoundedReader.h"

namespace Network {
Buffer_t WriteU32TripleBE(Buffer_t b, uint32_t x, uint32_t y, uint32_t z) {
    return WriteU32(WriteU32(WriteU32(b, x), y), z);
}
} // namespace Network

namespace {

using Network::BoundedReader;
using Entity = GeneratedQuest::QuestObjective_t;

Network::Buffer_t WriteVector(Network::Buffer_t b, const VECTOR3<int64_t>& v) {
    return Network::WriteI64(Network::WriteI64(Network::WriteI64(b, v.x), v.y), v.z);
}

bool ReadVector(BoundedReader& in, VECTOR3<int64_t>& v) {
    VECTOR3<int64_t> read = v;
    if (!in.Value(read.x, "a coordinate") || !in.Value(read.y, "a coordinate") || !in.Value(read.z, "a coordinate"))
        return false;
    v = read;
    return true;
}

// The fixed part, field by field: a value that is not there whole fails the reader and leaves
// that field and the later ones as they were.
} // namespace

bool ReadQuestEntity(BoundedReader& in, Entity& e) {
    return in.Value(e.objective, "an entity's objective") && ReadVector(in, e.sector) &&
           in.Value(e.spaceObject, "an entity's space object") && in.Value(e.value, "an entity's value") &&
           ReadVector(in, e.position) && in.Value(e.size.x, "an entity's size") &&
           in.Value(e.size.y, "an entity's size") && in.Value(e.size.z, "an entity's size") &&
           in.Value(e.flags, "an entity's flags") && in.Value(e.data, "an entity's data");
}

namespace {

bool ReadEntity(BoundedReader& in, Entity& e) {
    if (!ReadQuestEntity(in, e))
        return false;
    if (e.flags & Entity::kExtensionFlag) {
        if (!in.Value(e.extension[0], "an entity's extension") || !in.Value(e.extension[1], "an entity's extension"))
            return false;
    } else {
        e.extension = {0, 0};
    }
    if (e.flags & Entity::kAnchorFlag)
        for (uint64_t& word : e.anchor)
            if (!in.Value(word, "an entity's anchor"))
                return false;
    return true;
}

// A count of u64 values followed later by them: the values must still fit.
bool ReadIds(BoundedReader& in, uint64_t count, std::vector<uint64_t>& ids, std::string_view what) {
    if (!in.Fits(count, 8, what))
        return false;
    ids.assign(size_t(count), 0);
    for (uint64_t& id : ids)
        if (!in.Value(id, what))
            return false;
    return true;
}

} // namespace

uint64_t Entity::GetSerializedSize() const {
    return kBaseSize + ((flags & kExtensionFlag) ? kExtensionSize : 0) + ((flags & kAnchorFlag) ? kAnchorSize : 0);
}

bool GeneratedQuest::Selects(uint32_t mask, const QuestObjective_t& entity) {
    const uint16_t low = uint16_t(mask);
    return low == 0xFFFF || (entity.flags & low) != 0;
}

uint64_t GeneratedQuest::GetSerializedSize(uint32_t mask, bool full) const {
    uint64_t size = (full ? kFullHead : kShortHead) + 8 * preQuests.size() + kLinkSize * links.size();
    if (full)
        size += 8 * objectIds.size();
    for (const QuestObjective_t& entity : entities)
        if (Selects(mask, entity))
            size += entity.GetSerializedSize();
    return size;
}

Network::Buffer_t GeneratedQuest::Serialize(Network::Buffer_t b, uint32_t mask, bool full) const {
    uint64_t selected = 0;
    for (const QuestObjective_t& entity : entities)
        selected += Selects(mask, entity) ? 1 : 0;
    b = Network::WriteU64(b, generatedId);
    b = Network::WriteU64(b, questId);
    b = Network::WriteU64(b, level);
    b = Network::WriteU64(b, selected);
    b = Network::WriteU64(b, preQuests.size());
    if (full)
        b = Network::WriteU64(b, objectIds.size());
    for (const QuestObjective_t& entity : entities)
        if (Selects(mask, entity))
            b = WriteQuestEntity(b, entity);
    for (uint64_t id : preQuests)
        b = Network::WriteU64(b, id);
    if (full)
        for (uint64_t id : objectIds)
            b = Network::WriteU64(b, id);
    b = Network::WriteU64(b, links.size());
    for (const GeneratedQuestLink& link : links)
        b = Network::WriteU8(Network::WriteU16(Network::WriteU64(b, link.generatedId), link.part), link.kind);
    return b;
}

void GeneratedQuest::Deserialize(GeneratedQuest& quest, BoundedReader& in, uint32_t version, bool full) {
    if (version == 0)
        return;
    if (!in.Value(quest.generatedId, "the generated id") || !in.Value(quest.questId, "the quest id"))
        return;
    if (version == 1) {
        // The first format's entities are of a layout nothing writes any more: stepped over.
        in.Skip(in.Remaining(), "the first format's entities");
        return;
    }
    uint64_t entityCount = 0, preQuestCount = 0, objectIdCount = 0;
    if (!in.Value(quest.level, "the level") || !in.Value(entityCount, "the entity count") ||
        !in.Value(preQuestCount, "the pre-quest count"))
        return;
    const bool withObjectIds = full && version >= 3;
    if (withObjectIds && !in.Value(objectIdCount, "the object-id count"))
        return;
    if (!in.Fits(entityCount, Entity::kBaseSize, "entities"))
        return;
    quest.entities.assign(size_t(entityCount), Entity{});
    for (Entity& entity : quest.entities)
        if (!ReadEntity(in, entity))
            return;
    if (!ReadIds(in, preQuestCount, quest.preQuests, "pre-quests"))
        return;
    if (withObjectIds && !ReadIds(in, objectIdCount, quest.objectIds, "object ids"))
        return;
    if (version < 4)
        return;
    ReadQuestPartKeyList(in, quest.links);
}

Network::CBuffer_t GeneratedQuest::Deserialize(GeneratedQuest& quest, Network::CBuffer_t in, uint32_t version,
                                               bool full) {
    BoundedReader reader(in);
    Deserialize(quest, reader, version, full);
    return in.Skip(reader.Offset());
}

Network::Buffer_t WriteQuestEntity(Network::Buffer_t b, const Entity& e) {
    b = Network::WriteU64(b, e.objective);
    b = WriteVector(b, e.sector);
    b = Network::WriteU64(b, e.spaceObject);
    b = Network::WriteU64(b, e.value);
    b = WriteVector(b, e.position);
    b = Network::WriteU32TripleBE(b, e.size.x, e.size.y, e.size.z);
    b = Network::WriteU64(b, e.flags);
    b = Network::WriteU64(b, e.data);
    if (e.flags & Entity::kExtensionFlag)
        b = Network::WriteU64PairBE(b, e.extension[0], e.extension[1]);
    if (e.flags & Entity::kAnchorFlag)
        for (uint64_t word : e.anchor)
            b = Network::WriteU64(b, word);
    return b;
}

bool ReadQuestPartKeyList(BoundedReader& in, std::vector<GeneratedQuestLink>& links) {
    uint64_t count = 0;
    if (!in.Value(count, "the link count") || !in.Fits(count, GeneratedQuest::kLinkSize, "links"))
        return false;
    links.assign(size_t(count), GeneratedQuestLink{});
    for (GeneratedQuestLink& link : links)
        if (!in.Value(link.generatedId, "a link") || !in.Value(link.part, "a link") || !in.Value(link.kind, "a link"))
            return false;
    return true;
}
