// The beam request: a player beams to one of its teleporter markers.
#include "handlers/Teleports.h"

#include <cmath>

#include "core/Mutex.h"
#include "core/PhaseSet.h"
#include "core/Time.h"
#include "handlers/RelayedRequests.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/PacketFactory.h"
#include "net/packets/PacketHandlers.h"
#include "records/Markers.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainTypes.h"
#include "universe/VehiclePassage.h"
#include "world/players/Markers.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandle.h"
#include "world/players/Teleport.h"

namespace {

constexpr int kBeamAnswerQueue = 3;
constexpr uint8_t kPartyTeleporterMarker = 2;

// The party's shared teleporter marker `markerId` at `location`, under the party's stripe lock.
std::optional<Database::MarkerEntry_t> FindPartyTeleporter(const SharedPointer<Party>& party,
                                                           const SpaceLocationKey& location, uint64_t markerId) {
    if (!party)
        return std::nullopt;
    LOCK guard(Party::GetMutex(party->partyId));
    const auto markers = party->sharedMarkers.find(location);
    if (markers == party->sharedMarkers.end())
        return std::nullopt;
    const auto found = markers->second.find(markerId);
    if (found == markers->second.end() || found->second.kind != kPartyTeleporterMarker)
        return std::nullopt;
    return found->second;
}

// What the ground test reads of the player under its lock.
struct GroundTest_t {
    SharedPointer<Terrain> terrain;
    PhaseSet_t phases;
    uint64_t instanceId = 0;
    VECTOR3<double> position{};
    double height = 0; ///< twice the scaled height extent: from the feet to the top of the head
};

GroundTest_t GroundTestOf(const SharedPointer<Player_t>& player) {
    player->GetMutex().AssertHeld();
    GroundTest_t test;
    test.terrain = player->positionRecord->terrain;
    test.phases = player->GetPhases();
    test.instanceId = player->positionRecord->terrainInstanceId;
    test.position = player->GetPosition();
    test.height = 2.0 * CharacterBase::GetScaledExtents(PlayerAsCharacter(player), TIME::Now()).y;
    return test;
}

// A player wholly below the highest ground of the 3 x 3 columns around it on a planet is buried:
// a beam out of there would be a way out of any hole. Ships and stations have no such ground.
bool IsInsideTheGround(const GroundTest_t& test) {
    if (!test.terrain || TerrainGeometry::TypeOf(*test.terrain) != TerrainTypes::kPlanet)
        return false;
    const int64_t x = int64_t(std::floor(2.0 * test.position.x)) - 1;
    const int64_t z = int64_t(std::floor(2.0 * test.position.z)) - 1;
    const int64_t ground =
        GetMaxColumnHeight(*test.terrain, x, z, 3, 3, test.phases, test.instanceId, EColumnHeight::Ground);
    return test.position.y + test.height < double(ground) * 0.5;
}

} // namespace

void BeamTo(const SharedPointer<Player_t>& player, const NetworkPacketBeamTo& packet) {
    if (!player)
        return;
    const SharedPointer<NetworkPeer> peer = PlayerAsPeer(player);
    PlayerTeleport::Destination_t destination{packet.sector, packet.objectIndex, packet.position, 0.0f};
    GroundTest_t ground;
    {
        LOCK guard(player->GetMutex());
        if (player->IsInCombat())
            return SendErrorCode(peer, kBeamInCombat, kBeamAnswerQueue);
        ground = GroundTestOf(player);
        // The creative and admin modes go anywhere; every other player only to a teleporter it
        // (or its party) activated, whatever place the packet names.
        if (player->gameMode != 2 && player->gameMode != 5) {
            const SpaceLocationKey location{packet.sector, packet.objectIndex};
            std::optional<Database::MarkerEntry_t> marker =
                MarkerManager::FindTeleporter(player->characterId, location, packet.markerId);
            if (!marker)
                marker = FindPartyTeleporter(player->social.party, location, packet.markerId);
            if (!marker)
                return;
            destination.position = marker->position;
            destination.facing = marker->value9;
        }
    }
    if (IsInsideTheGround(ground))
        return SendErrorCode(peer, kBeamBelowGround, kBeamAnswerQueue);
    using E = NetworkPacketBeamTo::ETeleportError;
    switch (PlayerTeleport::Teleport(player, destination, false, false)) {
    case E::InInstance: SendErrorCode(peer, kBeamInInstance, kBeamAnswerQueue); break;
    case E::Interacting: SendErrorCode(peer, kBeamInteracting, kBeamAnswerQueue); break;
    default: break;
    }
}

void RegisterTeleportHandlers() {
    PacketHandler<NetworkPacketBeamTo>::handle = [](NetworkPacketBeamTo& packet) {
        const SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
        if (!player)
            return;
        {
            // Under the sender's lock the relay sees the player either here or handed over.
            LOCK guard(player->GetMutex());
            if (RelayedToOtherServer(packet))
                return;
        }
        BeamTo(player, packet);
    };
}
