// The upkeep of single ships: unloading idle ships, restoring destroyed ones, renaming.
#include <cstdint>
#include <string>

#include "core/Mutex.h"
#include "core/TextEncoding.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/UniversePackets.h"
#include "universe/ShipNearby.h"
#include "universe/ShipTickHost.h"
#include "universe/ShipUses.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerTerrainCache.h"

namespace {

constexpr double kRestoredHealth = 0.01;
constexpr uint32_t kRestoredFlags = 0x8F6;


/// The length of the UTF-8 sequence that starts at `text[i]`, 0 when it is not one (overlong
/// forms, surrogates and code points beyond U+10FFFF included).
size_t Utf8SequenceAt(const std::string& text, size_t i, uint32_t& codePoint) {
    const auto byte = [&](size_t k) { return uint8_t(text[k]); };
    const uint8_t lead = byte(i);
    size_t length;
    uint32_t min;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, min = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
    }
    if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

bool SpaceShip::IsValidName(const std::string& text) {
    if (text.size() > kMaxNameBytes)
        return false;
    for (size_t i = 0; i < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = Utf8SequenceAt(text, i, codePoint);
        // C0 and C1 controls, DEL and the invisible format characters would reach every client
        // that shows the name.
        if (length == 0 || codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) ||
            IsFormatCharacter(char32_t(codePoint)))
            return false;
        i += length;
    }
    return true;
}

bool SpaceShip::Rename(const SharedPointer<SpaceShip>& ship, const std::string& newName, Lockable& lock) {
    if (!IsValidName(newName)) {
        lock.Unlock();
        return false;
    }
    ship->name = newName;
    const SharedPointer<NetworkPacket> packet(ship->CreateNetworkPacket(false));
    const CellPlace_t place = ship->GetCellPlace();
    ship->SendUpdateToHomeServer();
    lock.Unlock();
    ShipNearby::Send(packet, place);
    return true;
}

void SpaceShip::RestoreDestroyed(const SharedPointer<SpaceShip>& ship, Lockable& lock) {
    if (ship->health != 0.0) {
        lock.Unlock();
        return;
    }
    ship->health = kRestoredHealth;
    auto packet = SharedPointer<NetworkPacketDamage>(new NetworkPacketDamage(SharedPointer<NetworkPeer>()));
    NetworkPacketDamage::Element_t& e = packet->element;
    e.targetId = ship->GetId();
    e.casterId = ~uint64_t{0};
    e.health = kRestoredHealth;
    e.flags = kRestoredFlags;
    e.sequence = ship->combat.damageSequence++;
    packet->AddElement();
    ship->SendUpdateToHomeServer();
    const CellPlace_t place = ship->GetCellPlace();
    lock.Unlock();
    ShipNearby::Send(SharedPointer<NetworkPacket>(packet), place);
}

namespace {

/// Whether an online player's place is aboard `ship`: a player who enters the world aboard a
/// ship holds it from its entry on, before the ship's interior has its chunks or the player.
/// Takes each player's lock in turn; called with no ship lock held.
bool HasPlayerAboard(const SpaceShip& ship) {
    const PlayerShip* self = &ship;
    for (const auto& [id, player] : OnlinePlayers::GetOnlinePlayers()) {
        LOCK hold(PlayerMutex(*player));
        if (GetBoardedShip(*player).get() == self)
            return true;
    }
    return false;
}

} // namespace

void SpaceShip::UnloadIfUnused(const SharedPointer<SpaceShip>& ship) {
    if (ship->ownerType == EOwnerType::Player && HasPlayerAboard(*ship))
        return;
    CellPlace_t place;
    {
        LOCK hold(ship->GetMutex());
        LOCK registry(RegistryMutex());
        if (ship->UseCount() != 0)
            return;
        ship->isUnattended = true;
        if (ship->ownerType == EOwnerType::Player) {
            const SharedPointer<Player_t> owner = OnlinePlayers::GetPlayer(ship->ownerId);
            if (owner && !PlayerAsPeer(*owner).IsRemovedFromWorld())
                return;
        } else if (ship->ownerType != EOwnerType::Npc) {
            return;
        }
        if (!ship->UnloadTerrainIfUnused(0))
            return;
        UnregisterSpaceShip(*ship);
        place = ship->GetCellPlace();
    }
    Universe::RemoveSpaceShipFromSector(place.key, place.position, ship);
    {
        LOCK hold(ship->GetMutex());
        LOCK registry(RegistryMutex());
        if (ship->UseCount() == 0) {
            // Partners drop their side when they next look for this ship.
            ship->combat.opponents.clear();
            return;
        }
        ship->isUnattended = false;
        ReregisterSpaceShip(ship);
    }
    SharedPointer<NetworkPacket> packet;
    {
        LOCK hold(ship->GetMutex());
        packet = SharedPointer<NetworkPacket>(ship->CreateNetworkPacket(true));
    }
    Universe::AddSpaceShipToSector(place.key, place.position, ship, packet);
}

bool SpaceShipRenames::RenameOwnShip(const SharedPointer<Player_t>& player, const std::string& name,
                                     Lockable& senderLock) {
    (void)senderLock; // the player's lock stays held: it comes before the ship's
    const SharedPointer<SpaceShip> ship(GetBoardedShip(*player));
    if (!ship)
        return true;
    LOCK hold(ship->GetMutex());
    if (!ship->IsOwnedByPlayer(PlayerAsPeer(*player).GetPlayerId()))
        return true;
    return SpaceShip::Rename(ship, name, hold);
}

ShipUses::~ShipUses() { Drop(); }

void ShipUses::Take(std::initializer_list<SharedPointer<SpaceShip>> ships) {
    for (const SharedPointer<SpaceShip>& ship : ships)
        if (ship) {
            ship->AcquireUse();
            ships_.emplace_back(ship);
        }
}

void ShipUses::Drop() {
    for (const WeakPointer<SpaceShip>& held : ships_)
        if (const SharedPointer<SpaceShip> ship = held.Lock())
            ship->ReleaseUse();
    ships_.clear();
}
