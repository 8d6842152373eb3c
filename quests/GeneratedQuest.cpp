#include "quests/GeneratedQuest.h"

// Stand-in (subsystem 23): a quest without parts writes nothing.
uint64_t GeneratedQuest::GetSerializedSize(uint16_t) const {
    return 0;
}

Network::Buffer_t GeneratedQuest::Serialize(Network::Buffer_t b, uint16_t) const {
    return b;
}
