/*
 * Turns a stack's instance data bytes into record objects and back. DeserializeData picks a class
 * by the type byte and lets it read its payload from a span passed by reference, so the next
 * record starts where the last one stopped. SerializeData adds up GetSize, allocates once and
 * passes the output span through each Serialize. GetSize, Serialize and Deserialize of a kind must
 * therefore agree on one layout. Stacks inside refund and upgrade records share one stack record,
 * whose own instance data stays raw bytes, so reading does not recurse.
 */
#include "items/InstanceData.h"

#include "items/ItemDefinitions.h"
#include "items/ItemHandle.h"

namespace {

using Network::Buffer_t;
using Network::CBuffer_t;

// Each reader below takes the span by reference, advances it only past a value that was there
// whole and answers whether it was.
bool InstanceReadU8(CBuffer_t& in, uint8_t& v) {
    // The Network readers give back a span and no success flag, so an unchanged remaining count is
    // taken as a failed read.
    const uint64_t before = in.remaining;
    in = Network::ReadU8(in, v);
    return in.remaining != before;
}
bool InstanceReadU16(CBuffer_t& in, uint16_t& v) {
    const uint64_t before = in.remaining;
    in = Network::ReadU16(in, v);
    return in.remaining != before;
}
bool InstanceReadU64(CBuffer_t& in, uint64_t& v) {
    const uint64_t before = in.remaining;
    in = Network::ReadU64(in, v);
    return in.remaining != before;
}
// A text up to its zero byte, which must lie inside the span.
bool InstanceReadTerminated(CBuffer_t& in, std::string& text) {
    // An empty text still uses up its zero byte, so a successful read shrinks the span by at least
    // one.
    const uint64_t before = in.remaining;
    in = Network::ReadString(in, text, -1);
    return in.remaining != before;
}

// Stack record: id, data length, data bytes, flags, count.
constexpr uint64_t kStackRecordFixedSize = 20;

// The fixed part is id 8, data length 8, flags 2 and count 2 bytes; a stack with 3 data bytes
// takes 23.
uint64_t StackRecordSize(const InventoryItem_t& stack) { return kStackRecordFixedSize + stack.data.size(); }

Buffer_t WriteStackRecord(Buffer_t out, const InventoryItem_t& stack) {
    out = Network::WriteU64(out, stack.id);
    out = Network::WriteU64(out, stack.data.size());
    out = Network::WriteBytes(out, stack.data.data(), stack.data.size());
    out = Network::WriteU16(out, stack.flags);
    return Network::WriteU16(out, stack.count);
}

bool ReadStackRecord(CBuffer_t& in, InventoryItem_t& stack) {
    uint64_t id = 0, length = 0;
    // The length is checked against what is left before the vector is built from it, since the
    // copy below trusts it as a byte count.
    if (!InstanceReadU64(in, id) || !InstanceReadU64(in, length) || length > in.remaining)
        return false;
    std::vector<uint8_t> bytes(in.cursor, in.cursor + length);
    in = in.Skip(length);
    uint16_t flags = 0, count = 0;
    if (!InstanceReadU16(in, flags) || !InstanceReadU16(in, count))
        return false;
    // Id 0 skips the definition lookup. The constructor then applies its own rule: a record with
    // an id but count 0 becomes a stack with id 0 and no definition, while its bytes and flags
    // stay.
    stack = InventoryItem_t(id, std::move(bytes), flags, count, id != 0 ? ItemManager::GetItem(id) : nullptr);
    return true;
}

} // namespace

// --- quest records -----------------------------------------------------------------------------

Buffer_t InventoryItemQuestID::Serialize(Buffer_t out) const {
    out = Network::WriteU64(out, questId);
    return IsShort() ? out : Network::WriteU64(out, sourceId);
}

bool InventoryItemQuestID::Deserialize(CBuffer_t& in) {
    // In the short form sourceId is not touched and keeps its all-ones default, so IsShort holds
    // and the record is written short again. This relies on a freshly made object.
    return InstanceReadU64(in, questId) && (!readsSourceId || InstanceReadU64(in, sourceId));
}

Buffer_t InventoryItemQuestIDAndObjective::Serialize(Buffer_t out) const {
    out = Network::WriteU64(out, questId);
    if (!IsShort())
        out = Network::WriteU64(out, sourceId);
    return Network::WriteU16(out, objective);
}

bool InventoryItemQuestIDAndObjective::Deserialize(CBuffer_t& in) {
    // The order of the && chain is the byte order: quest id, source id if present, objective. That
    // is 10 bytes in the short form and 18 in the long one.
    return InstanceReadU64(in, questId) && (!readsSourceId || InstanceReadU64(in, sourceId)) &&
           InstanceReadU16(in, objective);
}

// --- durability ------------------------------------------------------------------------------

Buffer_t InventoryItemDurability::Serialize(Buffer_t out) const { return Network::WriteU64(out, durability); }
bool InventoryItemDurability::Deserialize(CBuffer_t& in) { return InstanceReadU64(in, durability); }

// --- vendor refund ---------------------------------------------------------------------------

uint64_t InventoryItemVendorRefund::GetSize() const {
    // Deadline, buyer and the two counts take 8 bytes each. An amount adds its name plus 16 for
    // the name's length and the value, so one amount with a 4-letter name and one stack with 3
    // data bytes give 32 + 20 + 23 = 75.
    uint64_t size = 32;
    for (const auto& [name, amount] : priceAmounts)
        size += name.size() + 16;
    for (const InventoryItem_t& stack : priceItems)
        size += StackRecordSize(stack);
    return size;
}

Buffer_t InventoryItemVendorRefund::Serialize(Buffer_t out) const {
    out = Network::WriteU64(out, deadline);
    out = Network::WriteU64(out, characterId);
    // Both counts go ahead of the entries, which lets Deserialize check them together before it
    // reads any entry.
    out = Network::WriteU64(out, priceAmounts.size());
    out = Network::WriteU64(out, priceItems.size());
    for (const auto& [name, amount] : priceAmounts) {
        out = Network::WriteU64(out, name.size());
        out = Network::WriteTrailingString(out, name);
        out = Network::WriteU64(out, amount);
    }
    for (const InventoryItem_t& stack : priceItems)
        out = WriteStackRecord(out, stack);
    return out;
}

// Adds to the two containers without clearing them, so it expects a new object. On failure the
// object may be half filled; DeserializeData then discards it.
bool InventoryItemVendorRefund::Deserialize(CBuffer_t& in) {
    // With 50 bytes left, 2 amounts and 1 stack each pass their division test, but 32 + 20 = 52 is
    // refused by the sum. The division tests come first so that the products cannot overflow.
    uint64_t amounts = 0, items = 0;
    if (!InstanceReadU64(in, deadline) || !InstanceReadU64(in, characterId) || !InstanceReadU64(in, amounts) ||
        !InstanceReadU64(in, items))
        return false;
    // Every amount entry takes at least 16 bytes and every stack record 20: counts that the
    // remaining bytes cannot hold are damage, found before anything is looped over or reserved.
    if (amounts > in.remaining / 16 || items > in.remaining / kStackRecordFixedSize ||
        amounts * 16 + items * kStackRecordFixedSize > in.remaining)
        return false;
    for (uint64_t i = 0; i < amounts; ++i) {
        uint64_t length = 0, amount = 0;
        std::string name;
        if (!InstanceReadU64(in, length))
            return false;
        // The top bit of the length selects this form and the other bits are ignored. Serialize
        // writes the counted form, so such a name is written back with its real length.
        if (length >> 63) { // the name runs up to its zero byte
            if (!InstanceReadTerminated(in, name))
                return false;
        } else {
            // The check on the counts allowed for no name bytes, so each name's length needs its
            // own test.
            if (length > in.remaining)
                return false;
            name.assign(reinterpret_cast<const char*>(in.cursor), size_t(length));
            in = in.Skip(length);
        }
        if (!InstanceReadU64(in, amount))
            return false;
        priceAmounts.emplace(std::move(name), amount); // a repeated name keeps its first amount
    }
    priceItems.reserve(size_t(items));
    for (uint64_t i = 0; i < items; ++i) {
        InventoryItem_t stack;
        if (!ReadStackRecord(in, stack))
            return false;
        priceItems.push_back(std::move(stack));
    }
    return true;
}

// --- upgrade ---------------------------------------------------------------------------------

uint64_t InventoryItemUpgrade::GetSize() const { return slotName.size() + 1 + StackRecordSize(installed); }

Buffer_t InventoryItemUpgrade::Serialize(Buffer_t out) const {
    return WriteStackRecord(Network::WriteString(out, slotName), installed);
}

bool InventoryItemUpgrade::Deserialize(CBuffer_t& in) {
    return InstanceReadTerminated(in, slotName) && ReadStackRecord(in, installed);
}

// --- heroic-dungeon access -------------------------------------------------------------------

Buffer_t InventoryItemHeroicDungeonAccess::Serialize(Buffer_t out) const {
    // The zero byte after the name and the fields of 2, 2, 1, 8 and 8 bytes make up the 22 that
    // GetSize adds to the name's length.
    out = Network::WriteString(out, dungeon);
    out = Network::WriteU16(out, first);
    out = Network::WriteU16(out, second);
    out = Network::WriteU8(out, flag);
    out = Network::WriteU64(out, firstId);
    return Network::WriteU64(out, secondId);
}

bool InventoryItemHeroicDungeonAccess::Deserialize(CBuffer_t& in) {
    return InstanceReadTerminated(in, dungeon) && InstanceReadU16(in, first) && InstanceReadU16(in, second) &&
           InstanceReadU8(in, flag) && InstanceReadU64(in, firstId) && InstanceReadU64(in, secondId);
}

// --- the record sequence ---------------------------------------------------------------------

InventoryItem_t::DataList InventoryItem_t::DeserializeData(const std::vector<uint8_t>& bytes) {
    DataList records;
    CBuffer_t in(bytes);
    while (in.remaining > 0) {
        // The type is looked at before it is skipped; the loop condition ensures that this byte
        // exists.
        const uint8_t type = *in.cursor;
        if (type > 7)
            break; // a kind this server does not know ends the list; what was read stays
        in = in.Skip(1);
        std::unique_ptr<Data_t> record;
        switch (type) {
        case InventoryItemQuestID::kShortType:
        case InventoryItemQuestID::kType: {
            auto quest = std::make_unique<InventoryItemQuestID>();
            // The payload does not say which form it has, so this must be set before Deserialize
            // runs. A long record whose source id is all ones is later written in the short form,
            // with 8 payload bytes instead of 16.
            quest->readsSourceId = type == InventoryItemQuestID::kType;
            record = std::move(quest);
            break;
        }
        case InventoryItemQuestIDAndObjective::kShortType:
        case InventoryItemQuestIDAndObjective::kType: {
            auto quest = std::make_unique<InventoryItemQuestIDAndObjective>();
            quest->readsSourceId = type == InventoryItemQuestIDAndObjective::kType;
            record = std::move(quest);
            break;
        }
        case InventoryItemDurability::kType:
            record = std::make_unique<InventoryItemDurability>();
            break;
        case InventoryItemVendorRefund::kType:
            record = std::make_unique<InventoryItemVendorRefund>();
            break;
        case InventoryItemUpgrade::kType:
            record = std::make_unique<InventoryItemUpgrade>();
            break;
        // Only type 7 gets here, as 0 to 6 have cases and higher values left the loop. A new kind
        // needs its own case and a higher limit above, or it would be read as this one.
        default:
            record = std::make_unique<InventoryItemHeroicDungeonAccess>();
            break;
        }
        const bool ok = record->Deserialize(in);
        // A record cut short is damage (a damaged row, another server's bytes): no record of
        // it is trusted, and the bytes themselves stay as they are.
        if (!ok)
            return {};
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<uint8_t> InventoryItem_t::SerializeData(const DataList& records) {
    // Measuring and writing must skip the same null entries, or the buffer would not match what is
    // written.
    uint64_t size = 0;
    for (const auto& record : records)
        if (record)
            size += 1 + record->GetSize();
    std::vector<uint8_t> bytes(size);
    Buffer_t out(bytes);
    for (const auto& record : records) {
        if (!record)
            continue;
        // The stored type and the payload both follow IsShort, so the type byte always tells the
        // reader which quest form comes next.
        out = Network::WriteU8(out, record->GetStoredType());
        out = record->Serialize(out);
    }
    return bytes;
}

namespace InstanceData {

// Plain appending is enough because the records carry no overall count. A 4-letter slot name adds
// 26 bytes: the type byte and a payload of 25. Only the vector changes; a list already parsed from
// it does not.
void AppendFreeUpgradeRecord(std::vector<uint8_t>& bytes, const std::string& slotName) {
    InventoryItem_t::DataList one;
    one.push_back(std::make_unique<InventoryItemUpgrade>(slotName, InventoryItem_t{}));
    const std::vector<uint8_t> record = InventoryItem_t::SerializeData(one);
    bytes.insert(bytes.end(), record.begin(), record.end());
}

} // namespace InstanceData
