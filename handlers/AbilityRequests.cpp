// The requests by which a player uses its abilities and its weapons: use an ability, start
// crafting, bind abilities to the weapon-ability slots, set talent points.
#include "handlers/AbilityRequests.h"

#include "core/Host.h"
#include "handlers/RelayedRequests.h"
#include "items/Item.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/PacketHandlers.h"
#include "rules/Ability.h"
#include "world/players/PlayerAbilityUse.h"
#include "world/players/PlayerCrafting.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerTalents.h"
#include "world/players/PlayerWeaponAbilities.h"

namespace {

constexpr uint8_t kWeaponAbilitySlots = 10;

// The two low bits of the request's flag byte: how the target id is read; 2 is an ability of
// the ship the player flies.
constexpr uint8_t kShipAbilityUse = 2;
// Indexed by the two low bits alone, so four entries cover each possible value and no range check
// is needed. Entry 2 only fills the gap, because UseAbility takes the ship branch for it; 3 is
// read as a use without a target.
constexpr ETargetOfAbilityTargetType kTargetTypeOfUse[4] = {
    ETargetOfAbilityTargetType::TargetPlayer, ETargetOfAbilityTargetType::TargetNPC,
    ETargetOfAbilityTargetType::TargetNone, ETargetOfAbilityTargetType::TargetNone};

void UseAbility(NetworkPacketUseAbility& packet) {
    SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
    if (!player || RelayedToOtherServer(packet))
        return;
    // The request's packet id doubles as the cast id, cut to its low 32 bits.
    const uint32_t castId = uint32_t(packet.header.packetId);
    const uint8_t use = packet.code & 3;
    // The ship branch also passes on the upper six bits of the flag byte; the player branch
    // ignores them. A code of 14 (binary 1110) gives use 2 and hands 3 to the ship host.
    if (use == kShipAbilityUse)
        Host<PlayerShipAbilityHost>::Get().TargetOfAbility(player, packet.abilityId, packet.targetId, castId,
                                                           uint8_t(packet.code >> 2));
    else
        PlayerAbilityUse::TargetOfAbility(player, packet.targetId, kTargetTypeOfUse[use], packet.abilityId, castId,
                                          true);
}

// The sender is tested first, so a request without one is refused before any relaying is tried.
template <class Packet> bool PlayersElementsStayHere(Packet& packet) {
    return packet.GetPlayer() && !RelayedToOtherServer(packet);
}

bool CraftingStaysHere(NetworkPacketStartCrafting& packet) {
    if (!PlayersElementsStayHere(packet))
        return false;
    packet.materials.reserve(size_t(packet.GetReceivedElementCount()));
    return true;
}

// Runs once the elements are collected, so the materials arrive as one list. Bit 0 of the code is
// passed inverted: code 0 gives true, code 1 gives false.
void StartCrafting(NetworkPacketStartCrafting& packet) {
    SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
    if (player)
        PlayerCrafting::StartCrafting(player, packet.recipeId, packet.value32, (packet.code & 1) == 0,
                                      packet.materials);
}

// Only the ten slots of a weapon-ability set, each cleared or bound to an ability the player has;
// anything else the client sends is dropped.
void BindWeaponAbility(NetworkPacketWeaponAbilities& packet) {
    SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
    const auto& element = packet.element;
    // Valid slots are 0 to 9; the test comes before the ability lookup and the change.
    if (!player || element.slot >= kWeaponAbilitySlots)
        return;
    // Id 0 clears the slot, so it skips the lookup and the permission check.
    if (element.abilityId != 0) {
        SharedPointer<const Ability> ability = AbilityLoader::GetAbility(element.abilityId);
        if (!ability || !MayUseAbility(player, *ability))
            return;
    }
    ChangeWeaponAbility(player, element.slot, element.abilityId, (element.value & 1) != 0);
}

// try_emplace keeps the first entry of a talent: if talent 5 comes with 3 points and then with 10,
// 3 stays.
void CollectTalentPoints(NetworkPacketTalentPoints& packet) { packet.requested.try_emplace(packet.talentId, packet.points); }

void SetTalentPoints(NetworkPacketTalentPoints& packet) {
    SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
    // The weapon type index comes from the client; one that yields no type drops the whole
    // request.
    const ItemWeapon::WeaponType_t* type = ItemWeapon::GetWeaponTypeByIndex(packet.headerValues[0]);
    // The leading :: selects the three-argument function outside this anonymous namespace, not
    // this handler of the same name.
    if (player && type)
        ::SetTalentPoints(player, type->name, packet.requested);
}

} // namespace

void RegisterAbilityRequestHandlers() {
    PacketHandler<NetworkPacketUseAbility>::handle = UseAbility;
    MultiPacketHandler<NetworkPacketStartCrafting>::before = CraftingStaysHere;
    MultiPacketHandler<NetworkPacketStartCrafting>::perElement = [](NetworkPacketStartCrafting& packet) {
        packet.materials.emplace_back(packet.material[0], packet.material[1]);
    };
    MultiPacketHandler<NetworkPacketStartCrafting>::after = StartCrafting;
    MultiPacketHandler<NetworkPacketWeaponAbilities>::before = PlayersElementsStayHere<NetworkPacketWeaponAbilities>;
    // Each binding is applied as its element is handled, so no closing step is set, and a dropped
    // element leaves the earlier ones in force.
    MultiPacketHandler<NetworkPacketWeaponAbilities>::perElement = BindWeaponAbility;
    MultiPacketHandler<NetworkPacketTalentPoints>::before = PlayersElementsStayHere<NetworkPacketTalentPoints>;
    MultiPacketHandler<NetworkPacketTalentPoints>::perElement = CollectTalentPoints;
    MultiPacketHandler<NetworkPacketTalentPoints>::after = SetTalentPoints;
}
