#pragma once
// What the quest layer hands the quest description packet (NetworkPacketQuestInfo): the packet
// carries bytes, so the network layer needs nothing of the quest types.
#include <cstdint>
#include <vector>

class GeneratedQuest;

/// The parts of `quest` selected by `partMask`, as its serialiser writes them: as many bytes as
/// it announced (GetSerializedSize), fewer when it wrote fewer.
std::vector<uint8_t> SerializeQuestParts(const GeneratedQuest& quest, uint16_t partMask);
