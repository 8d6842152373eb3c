// The end of a timed quest interaction with a placed model.
#include "world/players/QuestModelInteraction.h"

#include <utility>

#include "core/Host.h"
#include "core/Mutex.h"
#include "core/PhaseSet.h"
#include "net/packets/CombatPackets.h"
#include "rules/Ability.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainBlocks.h"
#include "terrain/TerrainModel.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerPackets.h"

namespace {
constexpr int kQuestCastQueue = 0;
constexpr uint32_t kQuestCastId = 0xFFFFFFFF;
} // namespace

TickEventQuestModelInteraction::TickEventQuestModelInteraction(uint32_t castTimeMs, SharedPointer<const Ability> ability,
                                                               SharedPointer<Player_t> player,
                                                               SharedPointer<Terrain> terrain,
                                                               const TerrainModelPosition_t& position)
    : TickEventCastAbilityBase(castTimeMs, std::move(ability)), position(position), player_(std::move(player)),
      terrain_(std::move(terrain)) {}

TickEventQuestModelInteraction::~TickEventQuestModelInteraction() = default;

// Releasing both handles turns a later DoTickAction into a no-op, since it returns when either one
// is null. The lock's scope ends before the release, so a last reference to the player is not
// dropped while the player's own mutex is held.
void TickEventQuestModelInteraction::Cancel() {
    if (player_) {
        LOCK guard(player_->GetMutex());
        if (player_->combat.currentCast.get() == this)
            player_->combat.currentCast = {};
    }
    player_.Release();
    terrain_.Release();
}

void TickEventQuestModelInteraction::DoTickAction() {
    if (!player_ || !terrain_)
        return;
    // Phases and instance id are copied under the lock so that the model search below can run
    // without it.
    PhaseSet_t phases;
    uint64_t instanceId = 0;
    {
        LOCK guard(player_->GetMutex());
        phases = player_->GetPhases();
        instanceId = player_->GetTerrainInstanceID();
    }
    Player_t::ChangedSlots changed;
    TerrainRecords::ModelInfo_t found;
    if (TerrainBlocks::FindModelAt(*terrain_, position, phases, instanceId, found)) {
        // The player was unlocked during the search, so death, departure or a new cast can have
        // come in between; the state is tested again under the lock before the quests are asked.
        LOCK guard(player_->GetMutex());
        // A cast that moving or another cast ended takes nothing.
        if (!player_->IsDead() && player_->IsPlayingHere() && player_->combat.currentCast.get() == this) {
            QuestModelInteractionHost& quests = Host<QuestModelInteractionHost>::Get();
            quests.CompleteModelInteraction(*player_, terrain_, found, instanceId, changed);
            quests.QuestModelInteraction(*player_, TerrainGeometry::LocationOf(*terrain_), found, TIME::Now(), false);
        }
    }
    // Sent once the guard above has ended. An empty set means no slot changed, as when the model
    // was not found.
    if (!changed.empty())
        Player_t::SendInventoryUpdate(player_, changed, true);
    // Reached whether or not the model was found or the cast still counted, so the client's cast
    // bar is ended in each case. A newer cast in currentCast stays untouched.
    LOCK guard(player_->GetMutex());
    if (player_->combat.currentCast.get() == this)
        player_->combat.currentCast = {};
    const SharedPointer<NetworkPeer> peer = PlayerAsPeer(player_);
    NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketAbortCast(
                            GetPlayerAddressedIds(player_.get()), peer, kQuestCastId, 0)),
                        peer, kQuestCastQueue);
}
