// A player leaving this server's world: the logout the client asks for, the disconnect of a lost
// connection, and the save tick that writes every online player back and retires the ones that
// have left.
#include <utility>
#include <vector>

#include "core/Host.h"
#include "core/TickEvent.h"
#include "items/ItemHandle.h"
#include "net/NetworkPacket.h"
#include "net/PacketTypes.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/LoginPackets.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainPresence.h"
#include "world/players/Friends.h"
#include "world/players/ModelInteractionScriptHost.h"
#include "world/players/Player.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerNames.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerServices.h"
#include "world/players/PlayerSessionLog.h"
#include "world/players/PlayerTerrainCache.h"

namespace {

// A player is written every this many runs of the save tick (5 s each: every 120 s), and one
// that has left at the next run.
constexpr uint16_t kSaveTickRunsPerSave = 24;
constexpr int kLeftReportQueue = 5;

} // namespace

void WakePlayerConnection(const Player_t& player) {
    if (PlayerNetworkData_t* record = player.connection.get())
        if (SharedPointer<NetworkIOThreadSet> set = record->ioSet.Lock())
            set->Wake();
}

// What logging out and disconnecting share. The carried players of a link connection that ends
// are disconnected by the I/O thread that closes it, which already holds them.
void Player_t::LeaveWorld(const SharedPointer<Player_t>& player, ELeaving how) {
    if (!player->account.accountName.empty())
        LogSession(*player, how == ELeaving::Logout ? "Left the world" : "Logged out");
    player->links.otherServers.clear();
    player->DropCombatBuffs();
    // A cast still running ends with the stay. A beam's cast holds the player and the terrain it
    // leads to: kept as the current cast past the stop (which releases the events still filed
    // without cancelling them) the two hold each other and the terrain, and come due later it
    // would put a player who is gone back on a terrain.
    if (const SharedPointer<TickEvent> cast = std::move(player->combat.currentCast))
        cast->Finish();
    FlushPlayTime(player);
    if (how == ELeaving::Logout) {
        ELoginState state = player->loginState.load();
        while ((state == ELoginState::InWorld || state == ELoginState::HandedOver) &&
               !player->loginState.compare_exchange_weak(state, ELoginState::LeavingWorld)) {
        }
        if (state == ELoginState::InWorld || state == ELoginState::HandedOver) {
            WakePlayerConnection(*player);
            // The client is answered once this save is committed (the I/O thread waits for
            // it): it does not wait for the save tick.
            JobManager::AddNewJob(EQueuePriority::Normal,
                                  SharedPointer<QueueJob>(new QueueJobLambda([player] { (void)Player_t::Save(player); })));
        }
    } else {
        player->loginState.exchange(ELoginState::Gone);
        WakePlayerConnection(*player);
    }
    if (player->homeId == kNone)
        Host<PlayerLinkHost>::Get().LeaveOtherServer(*player);
    // Nobody finds the player by name any more; a player who came back under the name stays.
    UnregisterPlayerName(*player);
    // Its presence on the social server ends: the record's end files the logout (and takes no
    // lock of the player).
    player->social.serverLogin.Release();
    if (auto* friends = dynamic_cast<FriendList*>(player->social.friendList.get()))
        friends->Close();

    PlayerPosition_t& where = *player->positionRecord;
    const uint64_t instanceId = where.terrainInstanceId;
    if (instanceId != TerrainRecords::kOpenWorld) {
        // The character comes back where it stood when it entered the run, not at the run's
        // place in the open world, which may be inside the ground there.
        if (const std::optional<VECTOR3<double>> kept =
                Host<InstancePlayersHost>::Get().RemoveInstancePlayer(instanceId, player->characterId))
            where.position = *kept;
        where.terrainInstanceId = TerrainRecords::kOpenWorld;
    }
    if (player->HasInteractionBlock() && where.terrain) {
        // The model stands in the instance the player was in, not in the open world it is
        // counted in from now on.
        SharedPointer<const Item> model = TerrainPresence::StopInteractingWithModel(
            where.terrain, where.interactionBlock, player, where.interactionKind, true, instanceId);
        player->ClearInteraction();
        if (model)
            Host<ModelInteractionScriptHost>::Get().InteractionEnded(player, model);
    }
}

void Player_t::Logout(const SharedPointer<Player_t>& player, LOCK& lock) {
    (void)lock;
    LeaveWorld(player, ELeaving::Logout);
}

void Player_t::Disconnect(LOCK& lock) {
    (void)lock;
    GetMutex().AssertHeld();
    if (const SharedPointer<Player_t> self = SharedFromThis()) {
        self->GetMutex().AssertHeld(); // the same lock, named through the handle
        LeaveWorld(self, ELeaving::Disconnect);
    } else {
        // Only a player being destroyed has no handle left: it leaves, and nothing else is owed.
        loginState.exchange(ELoginState::Gone);
        if (homeId == kNone)
            Host<PlayerLinkHost>::Get().LeaveOtherServer(*this);
    }
    DropPlayerJobs();
}

void Player_t::SaveRiddenVehicle(bool leaving) {
    PlayerVehicleHost& vehicles = Host<PlayerVehicleHost>::Get();
    vehicles.SaveVehicle(positionRecord->vehicleId);
    // A player who is gone for good frees its seat; the seat would otherwise keep it alive.
    if (leaving && positionRecord->vehicleId != kNone)
        vehicles.RemoveRider(positionRecord->vehicleId, SharedFromThis());
}

void Player_t::ReportLeftToHomeServer(const SharedPointer<Player_t>& player) {
    const SharedPointer<Player_t> host = player->hostPlayer.Lock();
    if (!host)
        return;
    SharedPointer<NetworkPacketObjectID> report(new NetworkPacketObjectID(
        GetPlayerAddressedIds(host.get()), SharedPointer<NetworkPeer>(host), Network::ReceivedType::GameServerLinkDrop));
    report->objectId = player->homeId;
    NetworkPacket::Send(SharedPointer<NetworkPacket>(report), SharedPointer<NetworkPeer>(host), kLeftReportQueue);
}

bool Player_t::SaveTickDue(const SharedPointer<Player_t>& player) {
    LOCK lock(player->GetMutex());
    if (++player->save.saveTickRuns < kSaveTickRunsPerSave && !player->IsRemovedFromWorld())
        return false;
    player->save.saveTickRuns = 0;
    return true;
}

