#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <type_traits>
#include <utility>

/// A sorted map for maps that usually hold at most four keys: those stay inline and sorted
/// without any allocation; further keys go into an ordered tree behind them. Every overflow
/// key is greater than every inline key. No lock of its own: whoever shares one guards it.
template <class Key, class Value>
class SmallMap {
    static_assert(std::is_unsigned_v<Key>);

public:
    struct Entry_t {
        Key key{};
        Value value{};
    };

    /// The value of `key`, or null.
    Value* Find(Key key) {
        for (uint64_t i = 0; i < count_; ++i) {
            if (entries_[i].key >= key)
                return entries_[i].key == key ? &entries_[i].value : nullptr;
        }
        if (count_ < inlineCapacity || !overflowCreated_)
            return nullptr;
        auto found = overflow_.find(key);
        return found != overflow_.end() ? &found->second : nullptr;
    }
    const Value* Find(Key key) const { return const_cast<SmallMap*>(this)->Find(key); }

    /// Inserts `entry` unless its key is present (the present value stays). Returns the value
    /// of the key's entry and whether it was inserted.
    std::pair<Value*, bool> Insert(const Entry_t& entry) {
        const Key key = entry.key;
        if (count_ == inlineCapacity && entries_[inlineCapacity - 1].key < key) {
            overflowCreated_ = true;
            auto [it, inserted] = overflow_.try_emplace(key, entry.value);
            return {&it->second, inserted};
        }
        uint64_t place = 0;
        while (place < count_ && entries_[place].key < key)
            ++place;
        if (place < count_ && entries_[place].key == key)
            return {&entries_[place].value, false};
        if (count_ == inlineCapacity) {
            // The largest inline key makes room by moving into the overflow.
            overflowCreated_ = true;
            overflow_.try_emplace(entries_[inlineCapacity - 1].key, std::move(entries_[inlineCapacity - 1].value));
        } else {
            ++count_;
        }
        for (uint64_t i = count_ - 1; i > place; --i)
            entries_[i] = std::move(entries_[i - 1]);
        entries_[place] = entry;
        return {&entries_[place].value, true};
    }
    std::pair<Value*, bool> Insert(Key key, Value value) { return Insert(Entry_t{key, std::move(value)}); }

    /// The value of `key`, inserting (key, 0) first when absent.
    Value& GetOrInsert(Key key) {
        if (Value* found = Find(key))
            return *found;
        return *Insert(key, Value{}).first;
    }

    /// Leaves the map empty, as a new one (without making a new one to assign).
    void Clear() {
        count_ = 0;
        overflow_.clear();
        overflowCreated_ = false;
    }

    /// The inline entries in use, by ascending key.
    std::span<const Entry_t> InlineEntries() const { return {entries_, static_cast<size_t>(count_)}; }
    /// The number of keys kept in the overflow.
    uint64_t OverflowCount() const { return overflow_.size(); }

private:
    static constexpr uint64_t inlineCapacity = 4;

    Entry_t entries_[inlineCapacity];
    std::map<Key, Value> overflow_;
    bool overflowCreated_ = false;
    uint64_t count_ = 0;
};
