#include "handlers/OtherServerPackets.h"

#include <algorithm>
#include <cmath>

#include "core/Mutex.h"
#include "net/connections/GameServerConnection.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/PacketHandlers.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerServices.h"

namespace {

// A damage report goes on to the client whatever it says; its elements run only when it did.
bool PassDamageOn(NetworkPacketDamage& report) {
    report.forwardedTo = PassOnToHandedOverPlayer(report);
    return bool(report.forwardedTo);
}

// The home copy keeps the vitals the other server reports for the player himself, while he
// plays there, within his maxima. Reports about NPCs and vehicles (flag bits 0x40, 0x80) are not his.
void MirrorVitals(NetworkPacketDamage& report) {
    SharedPointer<Player_t> player(report.forwardedTo);
    if (!player)
        return;
    const NetworkPacketDamage::Element_t& e = report.element;
    LOCK guard(player->GetMutex());
    if (player->links.linkedId == Player_t::kNone || e.targetId != player->characterId ||
        (e.flags & (NetworkPacketDamage::kTargetNpc | NetworkPacketDamage::kTargetVehicle)) != 0)
        return;
    PlayerVitals_t& vitals = *player->vitals;
    // Another server's values are held within the maxima this server knows for the player; a
    // health that is not a number tells nothing and leaves the home copy's.
    if (!std::isnan(e.health)) {
        const double whole = std::trunc(e.health);
        vitals.health = whole <= 0.0 ? 0u : whole >= double(vitals.maxHealth) ? vitals.maxHealth : uint32_t(whole);
    }
    vitals.mana = std::min(e.power, vitals.maxMana);
    vitals.breath = std::min<uint32_t>(e.breath, vitals.maxBreath);
    vitals.food = std::min<uint32_t>(e.food, vitals.maxFood);
}

void ReleaseForwarded(NetworkPacketDamage& report) { report.forwardedTo.Release(); }

} // namespace

// The other server reports the player out of its world (501) or back in it (502): the home
// copy leaves and re-enters the world with it, nesting as its own despawns and spawns do.
void OtherServerLinks::SetInOtherServersWorld(const SharedPointer<NetworkPeer>& peer, bool inWorld) {
    SharedPointer<Player_t> player(peer);
    if (!player)
        return;
    LOCK guard(player->GetMutex());
    if (inWorld)
        Player_t::Spawn(player);
    else
        Player_t::Despawn(player, 0);
}

// A batch from the server a player is handed over to that failed (or came for a player whose
// earlier batch failed) leaves his stored character and that server's copy apart: that server
// is told to drop the player, as when he leaves, so that it makes no further changes.
void OtherServerLinks::ReportFailedBatch(const SharedPointer<Player_t>& player) {
    if (player)
        DropHandedOverPlayer(*player, player->characterId);
}

// A player of this server who leaves while he plays on another server leaves that one too.
void OtherServerLinks::LeaveOtherServer(const Player_t& player) { DropHandedOverPlayer(player, player.characterId); }

void OtherServerLinks::ApplyAtomicPlayerActions(const SharedPointer<NetworkPeer>& player, std::span<const uint8_t> parts,
                                                std::function<void(bool applied)> answer) {
    ::ApplyAtomicPlayerActions(player, parts, std::move(answer));
}

void OtherServerLinks::BatchAnswered(const SharedPointer<NetworkPeer>& player, int32_t batchId, uint32_t code) {
    AtomicPlayerActionBatchAnswered(SharedPointer<Player_t>(player), batchId, code);
}

void RegisterOtherServerPacketHandlers() {
    MultiPacketHandler<NetworkPacketDamage>::before = PassDamageOn;
    MultiPacketHandler<NetworkPacketDamage>::perElement = MirrorVitals;
    MultiPacketHandler<NetworkPacketDamage>::after = ReleaseForwarded;
}
