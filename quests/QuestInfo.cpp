#include "quests/QuestInfo.h"

#include "quests/GeneratedQuest.h"

std::vector<uint8_t> SerializeQuestParts(const GeneratedQuest& quest, uint16_t partMask) {
    std::vector<uint8_t> bytes(quest.GetSerializedSize(partMask));
    const Network::Buffer_t rest = quest.Serialize(Network::Buffer_t(bytes), partMask);
    bytes.resize(bytes.size() - rest.remaining);
    return bytes;
}
