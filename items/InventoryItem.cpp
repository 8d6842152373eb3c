/*
 * Keeps a stack's fields, its raw instance data and the list parsed from it in step while stacks
 * are copied, moved, merged and split. GetData fills the list on demand, and operations that bring
 * in different bytes drop it or take over the list belonging to them. Assignments, merges and
 * splits finish their changes before they call the listeners, so a listener sees the final state.
 */
#include "items/InventoryItem.h"

#include <algorithm>
#include <utility>

#include "items/InstanceData.h"
#include "items/ItemHandle.h"

InventoryItem_t::InventoryItem_t() noexcept = default;

// The tests use the parameters, not the members: id 5 with count 0 gives id 0, count 0 and no
// definition, but keeps the bytes and flags.
InventoryItem_t::InventoryItem_t(uint64_t id_, std::vector<uint8_t> data_, uint16_t flags_, uint16_t count_,
                                 SharedPointer<const Item> item_)
    : id(count_ != 0 ? id_ : 0), data(std::move(data_)), flags(flags_), count(id_ != 0 ? count_ : 0) {
    if (id_ != 0 && count_ != 0)
        item = std::move(item_);
}

InventoryItem_t::InventoryItem_t(uint64_t id_, std::vector<uint8_t> data_, uint16_t flags_, uint16_t count_,
                                 std::nullptr_t)
    : InventoryItem_t(id_, std::move(data_), flags_, count_, SharedPointer<const Item>()) {}

// The parsed list holds unique pointers and cannot be copied; the copy parses its own bytes when
// GetData is first called.
InventoryItem_t::InventoryItem_t(const InventoryItem_t& other)
    : id(other.id), data(other.data), flags(other.flags), count(other.count), item(other.item) {}

// Being noexcept lets std::vector move stacks when it grows; copying them would lose the parsed
// records.
InventoryItem_t::InventoryItem_t(InventoryItem_t&& other) noexcept
    : id(std::exchange(other.id, 0)), data(std::move(other.data)), flags(std::exchange(other.flags, 0)),
      count(std::exchange(other.count, 0)), item(std::move(other.item)), parsed_(std::move(other.parsed_)) {
    std::vector<uint8_t>().swap(other.data);
    DataList().swap(other.parsed_);
}

// Members go in reverse order: listeners, parsed records, the definition's handle, the bytes.
InventoryItem_t::~InventoryItem_t() = default;

InventoryItem_t& InventoryItem_t::operator=(const InventoryItem_t& other) {
    if (this != &other) {
        id = other.id;
        data = other.data;
        flags = other.flags;
        count = other.count;
        item = other.item;
        parsed_.clear();
    }
    // Outside the test above, so a self assignment calls the listeners too.
    NotifyListeners();
    return *this;
}

InventoryItem_t& InventoryItem_t::operator=(InventoryItem_t&& other) {
    MoveAssign(other);
    return *this;
}

void InventoryItem_t::MoveAssign(InventoryItem_t& other) {
    if (this != &other) {
        id = std::exchange(other.id, 0);
        data = std::exchange(other.data, {});
        flags = std::exchange(other.flags, 0);
        count = std::exchange(other.count, 0);
        item = std::move(other.item);
        other.item = nullptr;
        parsed_ = std::exchange(other.parsed_, DataList{});
    }
    NotifyListeners();
}

// Only this side may be empty: a filled stack refuses an empty other, because the ids differ.
bool InventoryItem_t::CanMergeWith(const InventoryItem_t& other) const {
    return IsEmpty() || (id == other.id && flags == other.flags && data == other.data);
}

// Flags are left as they are; they do not block a later merge, since CanMergeWith tests for
// emptiness first and Merge overwrites them.
void InventoryItem_t::ClearToEmpty() {
    id = 0;
    count = 0;
    item = nullptr;
    data.clear();
    parsed_.clear();
}

bool InventoryItem_t::Merge(InventoryItem_t& other, uint16_t maxStack) {
    if (!CanMergeWith(other) || count >= maxStack)
        return false;
    // These matter when this stack was empty; otherwise id and flags are equal already.
    id = other.id;
    item = other.item;
    flags = other.flags;
    // With a limit of 20 and a count of 15 there is room for 5: an other of 8 keeps 3, an other of
    // 5 is emptied below. The early return on a full stack keeps the subtraction above zero.
    if (other.count > uint16_t(maxStack - count)) {
        other.count = uint16_t(other.count - (maxStack - count));
        count = maxStack;
        if (this != &other) {
            // Copied, not swapped, because the other stack keeps items and still needs its bytes.
            data = other.data;
            parsed_.clear();
        }
    } else {
        count = uint16_t(count + other.count);
        if (this != &other) {
            data.swap(other.data);
            other.ClearToEmpty();
        }
    }
    NotifyListeners();
    other.NotifyListeners();
    return true;
}

InventoryItem_t InventoryItem_t::Split(uint16_t n) {
    if (n == 0 || n > count)
        return {};
    count = uint16_t(count - n);
    // Built before the clearing below, which would wipe the id, bytes and definition it copies.
    // Taking 4 of 10 leaves 6; taking all 10 leaves this stack empty.
    InventoryItem_t result(id, data, flags, n, item);
    if (count == 0)
        ClearToEmpty();
    NotifyListeners();
    return result;
}

// Returns the cache itself, so changes made to the records do not reach the bytes until someone
// serialises them, as RemoveInvalidData does.
InventoryItem_t::DataList& InventoryItem_t::GetData() {
    if (parsed_.empty() && !data.empty())
        parsed_ = DeserializeData(data);
    return parsed_;
}

void InventoryItem_t::SetRawData(std::vector<uint8_t>& bytes) {
    // Must compare before the swap, while data still holds the bytes the list was parsed from.
    if (bytes != data)
        parsed_.clear();
    data.swap(bytes);
}

void InventoryItem_t::RemoveInvalidData(const InventoryOwner_t& owner) {
    DataList& records = GetData();
    const auto before = records.size();
    // Erases from the cache in place, so the list and the rewritten bytes agree afterwards and no
    // new parse is needed.
    std::erase_if(records, [&owner](const std::unique_ptr<Data_t>& record) { return record && !record->IsValid(owner); });
    if (records.size() != before)
        data = SerializeData(records);
}

// The listener must hold a callable: NotifyListeners calls it untested, and an empty std::function
// throws.
void InventoryItem_t::SetListener(Listener listener) { listeners_[0] = std::move(listener); }

void InventoryItem_t::NotifyListeners() {
    for (auto& [key, listener] : listeners_)
        listener(*this);
}
