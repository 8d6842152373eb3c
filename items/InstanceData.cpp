#include "items/InstanceData.h"

#include "core/NetworkBuffer.h"

namespace InstanceData {

namespace {

using Network::CBuffer_t;

// The bytes of one stack record: item id, data bytes, flags, count.
CBuffer_t ReadStackRecord(CBuffer_t b, uint64_t& itemId) {
    b = Network::ReadU64(b, itemId);
    uint64_t length = 0;
    b = Network::ReadU64(b, length);
    b = b.Skip(length); // a length past the end consumes nothing more
    uint16_t flags = 0, count = 0;
    b = Network::ReadU16(b, flags);
    return Network::ReadU16(b, count);
}

CBuffer_t ReadTerminatedString(CBuffer_t b, std::string& text) { return Network::ReadString(b, text, -1); }

} // namespace

void VisitRecords(const std::vector<uint8_t>& bytes, const std::function<void(const UpgradeRecord_t&)>& onUpgrade,
                  const std::function<void(const QuestRecord_t&)>& onQuest) {
    CBuffer_t b(bytes);
    while (b.remaining > 0) {
        const uint8_t type = *b.cursor;
        if (type > 7)
            return;
        b = b.Skip(1);
        uint64_t u64 = 0;
        uint16_t u16 = 0;
        switch (type) {
        case 0: // quest id, source id all ones
        case 3: // with an objective index
        case 5:
        case 6: {
            QuestRecord_t quest;
            b = Network::ReadU64(b, quest.questId);
            if (type >= 5)
                b = Network::ReadU64(b, quest.sourceId);
            if (type == 3 || type == 6)
                b = Network::ReadU16(b, u16);
            if (onQuest)
                onQuest(quest);
            break;
        }
        case 1: // durability
            b = Network::ReadU64(b, u64);
            break;
        case 2: { // vendor refund
            uint64_t amounts = 0, items = 0;
            b = Network::ReadU64(b, u64);
            b = Network::ReadU64(b, u64);
            b = Network::ReadU64(b, amounts);
            b = Network::ReadU64(b, items);
            // Counts come from outside: an entry that finds no byte left ends the loop.
            for (uint64_t i = 0; i < amounts && b.remaining > 0; ++i) {
                uint64_t length = 0;
                b = Network::ReadU64(b, length);
                if (length >> 63) {
                    std::string name;
                    b = ReadTerminatedString(b, name);
                } else {
                    b = b.Skip(length); // a name past the end consumes only its length
                }
                b = Network::ReadU64(b, u64);
            }
            for (uint64_t i = 0; i < items && b.remaining > 0; ++i)
                b = ReadStackRecord(b, u64);
            break;
        }
        case 4: {
            UpgradeRecord_t upgrade;
            b = ReadTerminatedString(b, upgrade.slotName);
            b = ReadStackRecord(b, upgrade.installedItemId);
            if (onUpgrade)
                onUpgrade(upgrade);
            break;
        }
        case 7: { // heroic-dungeon access
            std::string name;
            uint8_t flag = 0;
            b = ReadTerminatedString(b, name);
            b = Network::ReadU16(b, u16);
            b = Network::ReadU16(b, u16);
            b = Network::ReadU8(b, flag);
            b = Network::ReadU64(b, u64);
            b = Network::ReadU64(b, u64);
            break;
        }
        }
    }
}

void AppendFreeUpgradeRecord(std::vector<uint8_t>& bytes, const std::string& slotName) {
    // Type byte, name and its zero, then an empty stack: id 0, no data, flags 0, count 0.
    const size_t start = bytes.size();
    bytes.resize(start + 1 + slotName.size() + 1 + 20);
    Network::Buffer_t b(bytes.data() + start, bytes.size() - start);
    b = Network::WriteU8(b, 4);
    b = Network::WriteString(b, slotName);
    b = Network::WriteU64(b, 0);
    b = Network::WriteU64(b, 0);
    b = Network::WriteU16(b, 0);
    Network::WriteU16(b, 0);
}

} // namespace InstanceData
