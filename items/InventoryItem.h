#pragma once
// One inventory stack, apart from the item definitions: records that hold stacks (the quest
// information of terrain models, for one) need only this. The typed instance-data records are
// declared in items/InstanceData.h.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/NetworkBuffer.h"
#include "core/SharedPointer.h"

class Item;

/// Whom a stack's instance-data records are checked against (`Data_t::IsValid`): the character
/// id and play time of the player whose bags the stack is in, read by the caller under that
/// player's lock.
struct InventoryOwner_t {
    uint64_t characterId = ~uint64_t(0);
    uint64_t playTime = 0;
};

/// One inventory stack: the item id, its typed instance data bytes, flags, count and definition.
///
/// Stacks are values. The bytes are the instance data as stored and sent; the parsed list is a
/// cache of them, filled by GetData, never copied, and dropped whenever the bytes are replaced by
/// other bytes. Code that replaces `data` of a stack that may have been parsed goes through
/// SetRawData. Listeners belong to the stack object in its place (a bag slot), not to its
/// content: no copy or move carries them, assignment keeps the target's own and calls them.
/// A stack has no lock; its holder guards it (a player's bags: the player's lock).
struct InventoryItem_t {
    /// One typed instance-data record (items/InstanceData.h has the kinds).
    class Data_t {
    public:
        virtual ~Data_t() = default;
        /// The kind's type code.
        virtual uint8_t GetType() const = 0;
        /// The type byte written when serialising (the short quest forms differ from GetType).
        virtual uint8_t GetStoredType() const { return GetType(); }
        /// Payload bytes Serialize writes.
        virtual uint64_t GetSize() const = 0;
        /// Writes the payload; returns the span advanced past it.
        virtual Network::Buffer_t Serialize(Network::Buffer_t out) const = 0;
        /// Reads the payload; false when it is not there whole (the record is then unusable).
        virtual bool Deserialize(Network::CBuffer_t& in) = 0;
        /// Whether the record still applies to `owner`.
        virtual bool IsValid(const InventoryOwner_t&) const { return true; }
    };
    using DataList = std::vector<std::unique_ptr<Data_t>>;
    using Listener = std::function<void(InventoryItem_t&)>;

    uint64_t id = 0;
    std::vector<uint8_t> data; // the instance-data bytes
    uint16_t flags = 0;
    uint16_t count = 0;
    SharedPointer<const Item> item;

    /// The empty stack.
    InventoryItem_t() noexcept;
    /// The id is kept only with a count, the count only with an id, the definition only with
    /// both; flags and bytes always.
    InventoryItem_t(uint64_t id, std::vector<uint8_t> data, uint16_t flags, uint16_t count,
                    SharedPointer<const Item> item);
    /// The same without a definition. `{}` or `nullptr` for the definition picks this one, so
    /// that code building stacks of bare ids needs no item classes.
    InventoryItem_t(uint64_t id, std::vector<uint8_t> data, uint16_t flags, uint16_t count, std::nullptr_t);
    /// Bytes, fields and definition; no parsed records, no listeners.
    InventoryItem_t(const InventoryItem_t& other);
    /// Takes every field and the parsed records; `other` is left empty and keeps its listeners;
    /// the new stack has none.
    InventoryItem_t(InventoryItem_t&& other) noexcept;
    /// Calls no listener.
    ~InventoryItem_t();
    /// Takes the other's fields, drops its own parsed records, keeps its listeners and calls them.
    InventoryItem_t& operator=(const InventoryItem_t& other);
    /// As MoveAssign.
    InventoryItem_t& operator=(InventoryItem_t&& other);
    /// Takes the other's fields and parsed records (leaving it empty, its listeners kept), keeps
    /// its own listeners and calls them. A self move changes nothing but calls the listeners.
    void MoveAssign(InventoryItem_t& other);

    bool IsEmpty() const { return id == 0; }
    /// True when this stack is empty, or holds the same id and flags with equal bytes.
    bool CanMergeWith(const InventoryItem_t& other) const;
    /// Moves items of `other` into this stack up to `maxStack`; true when the stacks were
    /// combined. Calls this stack's listeners, then the other's.
    bool Merge(InventoryItem_t& other, uint16_t maxStack);
    /// Takes `n` items into a new stack (empty and nothing changed for 0 or more than the
    /// count); calls this stack's listeners when it split.
    InventoryItem_t Split(uint16_t n);

    /// The parsed records, parsing the bytes on first use. Bytes that cannot be read whole give
    /// an empty list (and are parsed again on the next call); the bytes stay as they are.
    DataList& GetData();
    /// Puts `bytes` into the stack and the old bytes into `bytes`; drops the parsed records when
    /// the bytes differ. Calls no listener.
    void SetRawData(std::vector<uint8_t>& bytes);
    /// Drops the records that no longer apply to `owner` and rewrites the bytes without them
    /// (nothing changes when every record applies). Calls no listener.
    void RemoveInvalidData(const InventoryOwner_t& owner);

    /// Stores `listener` under key 0, replacing one stored there.
    void SetListener(Listener listener);
    /// Calls every listener with this stack in key order.
    void NotifyListeners();
    bool HasListeners() const { return !listeners_.empty(); }

    /// The records of `bytes` in order. Reading stops at a type byte above 7 (the records before
    /// it are kept). A record, count or length that runs past the bytes fails the whole reading:
    /// the answer is empty. Nothing is allocated or looped over before its size is checked
    /// against the bytes that remain.
    static DataList DeserializeData(const std::vector<uint8_t>& bytes);
    /// The bytes of `records`: each one's stored type byte, then its payload.
    static std::vector<uint8_t> SerializeData(const DataList& records);

private:
    void ClearToEmpty();

    DataList parsed_;
    std::map<uint64_t, Listener> listeners_;
};
