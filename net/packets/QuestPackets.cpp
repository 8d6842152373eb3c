#include "net/packets/QuestPackets.h"

#include "quests/GeneratedQuest.h"

uint64_t NetworkPacketQuestInfo::GetPayloadSize() {
    return (quest ? quest->GetSerializedSize(kPartMask) : 0) + 8;
}

Network::Buffer_t NetworkPacketQuestInfo::SerializeFields(Network::Buffer_t b) {
    if (quest)
        b = quest->Serialize(b, kPartMask);
    return Network::WriteU64(b, value);
}
