/*
 * Sizes and writes the quest info payload: the description with no length before it, then the
 * eight-byte value.
 */
#include "net/packets/QuestPackets.h"

uint64_t NetworkPacketQuestInfo::GetPayloadSize() {
    return description.size() + 8;
}

Network::Buffer_t NetworkPacketQuestInfo::SerializeFields(Network::Buffer_t b) {
    b = Network::WriteBytes(b, description.data(), description.size());
    return Network::WriteU64(b, value);
}
