// A ship's module state bytes (stored in its row, carried to other servers) and its packet.
#include <cmath>
#include <cstring>

#include "core/BoundedReader.h"
#include "core/ByteWriter.h"
#include "items/ItemDefinitions.h"
#include "items/ItemHandle.h"
#include "net/NetworkPeer.h"
#include "net/packets/UniversePackets.h"
#include "universe/ShipModuleHost.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipType.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerTerrainCache.h"

namespace {

// Version 1 bytes end after the health; version 2 adds the module entries. A higher version is
// read like version 2.
constexpr uint32_t kModuleStateVersion = 2;
// Set in a name length, this bit says that the name runs up to a zero byte instead of having a
// counted length. SerializeItems writes counted names, DeserializeItems accepts both.
constexpr uint64_t kTerminatedNameBit = uint64_t{1} << 63;

/// Calls `write` for every stack that differs from the type's default at its place, in
/// container name order and then index order.
template <class Write>
void ForEachChangedModule(const SpaceShip& ship, Write&& write) {
    for (const auto& [container, stacks] : ship.modules) {
        const std::vector<SpaceShipType::ModuleDefault_t>* defaults = nullptr;
        if (ship.type) {
            auto slot = ship.type->moduleSlots.find(container);
            if (slot != ship.type->moduleSlots.end())
                defaults = &slot->second;
        }
        for (size_t i = 0; i < stacks.size(); ++i) {
            const InventoryItem_t& stack = stacks[i];
            // A stack counts as default only with the default's item id, no instance data and no
            // flags. With default item 500, a place emptied to id 0 is therefore written, and so
            // is any stack in a container or at an index for which the type has no default.
            const bool isDefault = defaults && i < defaults->size() && stack.id == (*defaults)[i].itemId &&
                                   stack.data.empty() && stack.flags == 0;
            if (!isDefault)
                write(container, uint64_t(i), stack);
        }
    }
}

}  // namespace

// Walks the modules twice, because the entry count stands before the entries. `modules` must not
// change between the two walks, or the count would no longer match what follows.
std::vector<uint8_t> SpaceShip::SerializeItems() const {
    // 20 bytes of header: 4 for the version, 8 for the health and 8 for the count.
    uint64_t size = 20, count = 0;
    ForEachChangedModule(*this, [&](const std::string& container, uint64_t, const InventoryItem_t& stack) {
        // 34 fixed bytes per entry: name length, index, item id and data length at 8 each, and 2
        // for the flags. A 4-letter container with 3 data bytes takes 41, so a ship with just that
        // entry gives 61.
        size += 34 + container.size() + stack.data.size();
        ++count;
    });
    std::vector<uint8_t> out;
    out.reserve(size_t(size));
    Network::ByteWriter w(out);
    w.Put(kModuleStateVersion).Put(health).Put(count);
    ForEachChangedModule(*this, [&](const std::string& container, uint64_t index, const InventoryItem_t& stack) {
        w.Put(uint64_t(container.size())).Bytes(container.data(), container.size());
        w.Put(index).Put(stack.id).Put(uint64_t(stack.data.size())).Bytes(stack.data.data(), stack.data.size());
        w.Put(stack.flags);
    });
    return out;
}

// Overwrites only the places the bytes name. As default stacks are not written, `modules` must
// already hold the type's defaults when this is called. Bytes that break off end the reading, and
// what was read up to there stays applied.
void SpaceShip::DeserializeItems(const std::vector<uint8_t>& bytes) {
    Network::BoundedReader read(bytes);
    uint32_t version = 0;
    if (!read.Value(version, "the version") || version == 0)
        return;
    double stored = 0;
    if (!read.Value(stored, "the health"))
        return;
    // Health is a hull fraction: a value from elsewhere is kept inside it.
    health = std::isnan(stored) ? 0.0 : std::fmin(1.0, std::fmax(0.0, stored));
    if (version < 2)
        return;
    uint64_t count = 0;
    // An entry takes at least 34 bytes: a count beyond what is left ends the reading at once.
    if (!read.Count(count, 34, "the module entries"))
        return;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t nameLength = 0;
        if (!read.Value(nameLength, "a container name length"))
            return;
        std::string container;
        if (nameLength & kTerminatedNameBit) {
            std::span<const uint8_t> rest;
            const uint64_t left = read.Remaining();
            // The name's end is not known yet, so this takes all remaining bytes and looks for the
            // zero in them.
            read.Bytes(left, rest, "a container name");
            const auto* end = static_cast<const uint8_t*>(std::memchr(rest.data(), 0, rest.size()));
            if (!end)
                return;
            container.assign(reinterpret_cast<const char*>(rest.data()), size_t(end - rest.data()));
            // Reading resumes just behind the zero: for a name of 2 letters at offset 3 of `rest`.
            // The old reader has already consumed everything.
            read = Network::BoundedReader(rest.subspan(container.size() + 1));
        } else if (nameLength <= read.Remaining()) {
            std::span<const uint8_t> text;
            read.Bytes(nameLength, text, "a container name");
            container.assign(reinterpret_cast<const char*>(text.data()), text.size());
        } else {
            return;  // a name that does not fit ends the entries
        }
        uint64_t index = 0, itemId = 0, dataLength = 0;
        if (!read.Value(index, "an index") || !read.Value(itemId, "an item id") ||
            !read.Value(dataLength, "an instance data length") || dataLength > read.Remaining())
            return;
        std::span<const uint8_t> data;
        uint16_t flags = 0;
        if (!read.Bytes(dataLength, data, "instance data") || !read.Value(flags, "flags"))
            return;
        auto found = modules.find(container);
        // An unknown container or index is passed over, not treated as an end: its bytes have been
        // consumed, so the next entry still lines up. Stored bytes can thus never add a place to
        // the ship.
        if (found == modules.end() || index >= found->second.size())
            continue;
        // Item id 0 is an empty place and gets no item definition.
        found->second[size_t(index)] =
            InventoryItem_t(itemId, std::vector<uint8_t>(data.begin(), data.end()), flags, itemId != 0 ? 1 : 0,
                            itemId != 0 ? ItemManager::GetItem(itemId) : SharedPointer<const Item>());
    }
}

// Being under way takes precedence over being in free space, so bits 1 and 2 are never set
// together. The owner type starts at bit value 16 and must stay below 8 to keep clear of the
// announce bit. A ship in free space with an opponent, owner type 1 and announced gives 2 + 8 + 16
// + 128 = 154.
uint8_t SpaceShip::GetPacketFlags(bool announce) const {
    uint8_t flags = course ? 1 : (locationKey == kFreeSpaceLocationKey ? 2 : 0);
    if (!combat.opponents.empty())
        flags |= 8;
    flags |= uint8_t(uint8_t(ownerType) << 4);
    if (announce)
        flags |= 128;
    return flags;
}

SharedPointer<NetworkPacket> SpaceShip::CreateNetworkPacket(uint8_t flag) const {
    // The comparison yields a bool and so selects the other overload; passing `flag` itself would
    // call this one again without end.
    return SharedPointer<NetworkPacket>(CreateNetworkPacket(flag != 0));
}

SharedPointer<NetworkPacketSpaceShip> SpaceShip::CreateNetworkPacket(bool announce) const {
    std::vector<NetworkPacketSpaceShip::Slot_t> slots;
    ForEachChangedModule(*this, [&](const std::string& container, uint64_t index, const InventoryItem_t& stack) {
        slots.push_back({container, index, stack.id, stack.data, stack.flags});
    });
    // With a course the packet carries its end position, end rotation and start time; without one,
    // the ship's present position and rotation and a start time of 0.
    return SharedPointer<NetworkPacketSpaceShip>(new NetworkPacketSpaceShip(
        uint64_t(id), ownerId, GetPacketFlags(announce), typeId, locationKey, departureKey,
        course ? course->endPosition : position.ToUniversePosition(), departurePosition.ToUniversePosition(),
        course ? course->startTime : 0.0, health, course ? course->endRotation : rotation, departureRotation,
        velocity, name, movementSequence, std::move(slots)));
}

// The caller holds the player's mutex and the ship's is taken after it, so code needing both must
// keep that order. `update` is written only when true is returned.
bool SpaceShipModules::ChangeModules(Player_t& player, const std::function<bool(ShipModuleMap&)>& action,
                                     ShipModuleUpdate_t& update) {
    PlayerAsPeer(player).GetMutex().AssertHeld();
    const SpaceLocationKey location = GetSpaceLocation(player);
    if (!UsesStatusDisplay(player) || location.y < SpaceShip::kFirstShipId)
        return false;
    const SharedPointer<SpaceShip> ship = SpaceShip::GetSpaceShip(location.y, false);
    if (!ship)
        return false;
    LOCK hold(ship->GetMutex());
    // `action` runs only for the ship's owner. Nothing here undoes its changes, so it should
    // return false only if it left the modules as they were.
    if (!ship->IsOwnedByPlayer(PlayerAsPeer(player).GetPlayerId()) || !action(ship->modules))
        return false;
    // Filled while the ship is still locked, so that the bytes show exactly the state `action`
    // left.
    update.shipKey = uint64_t(ship->id);
    update.name = ship->name;
    update.items = ship->SerializeItems();
    return true;
}
