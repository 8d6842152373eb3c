#pragma once
// Least implementation until items and crafting are built: the item definition and the
// inventory stack as far as placed models in the terrain hold them. The item subsystem gives
// them their loading, class tree and operations.
#include <cstdint>
#include <vector>

#include "core/SharedPointer.h"

/// An item definition. Read-only once loaded; shared through SharedPointer.
class Item {
public:
    /// Item type codes.
    static constexpr uint32_t kTypeBlock = 1;
    static constexpr uint32_t kTypeModel = 6;
    static constexpr uint32_t kTypeOre = 8;

    Item(uint64_t id, uint32_t type) : id_(id), type_(type) {}
    virtual ~Item() = default;

    uint64_t GetId() const { return id_; }
    uint32_t GetType() const { return type_; }

private:
    uint64_t id_;
    uint32_t type_;
};

/// One inventory stack: the item id, its typed instance data bytes, flags, count and definition.
struct InventoryItem_t {
    uint64_t id = 0;
    std::vector<uint8_t> data;
    uint16_t flags = 0;
    uint16_t count = 0;
    SharedPointer<Item> item;
};
