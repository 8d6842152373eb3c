#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "core/Random.h"
#include "core/Time.h"
#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/LoginPackets.h"
#include "world/characters/CharacterBuff.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Friends.h"
#include "world/players/Player.h"
#include "world/players/PlayerSpawnEvent.h"

namespace {

/// Codes that tell a player's home server that the player left or came back into this world.
constexpr uint32_t kCodeOutOfWorld = 501;
constexpr uint32_t kCodeBackInWorld = 502;
/// Send queue of what goes back to a home server about its player.
constexpr int kHomeServerQueue = 3;
/// The character event that tells the client its play time in seconds, and its queue.
constexpr uint8_t kEventPlayTime = 15;
constexpr int kPlayTimeQueue = 0;
/// The buffs a spawn restored or changed go to the client with the other buff news.
constexpr int kSpawnBuffQueue = 2;

// Sent to the carried player, that is over the connection of his home server, under his
// character id there; id B names the hand-over request, as the home server's player knows it.
void ReportPresence(const SharedPointer<Player_t>& player, uint32_t code) REQUIRES(player->GetMutex()) {
    if (player->links.linkedRequestId == -1)
        return;
    PlayerNetworkData_t* record = player->GetNetworkData();
    const PacketIds_t ids{record ? record->GetNextPacketId() : -1, player->GetRecipientId()};
    SharedPointer<NetworkPacket> report(
        new NetworkPacketErrorCode(SharedPointer<NetworkPeer>(player), code, player->links.linkedRequestId, ids));
    NetworkPacket::Send(report, SharedPointer<NetworkPeer>(player), kHomeServerQueue);
}

} // namespace

void Player_t::Despawn(const SharedPointer<Player_t>& player, uint8_t value) {
    if (player->presence.despawnCount++ != 0)
        return;
    player->presence.despawnFlag = value;
    FlushPlayTime(player);
}

// The last outstanding despawn puts the player back: the play clock starts, and the first spawn
// after loading restores the stored buffs and cooldowns and keeps the stored vitals within the
// maximums the stats give.
void Player_t::Spawn(const SharedPointer<Player_t>& player) {
    // The spawn the client reports also ends a loading phase, whose start stopped the play clock.
    const bool loadingEnded = player->movement.loadingCount != 0 && --player->movement.loadingCount == 0;
    if (player->presence.despawnCount == 0) {
        if (loadingEnded)
            SendSpawnPackets(player);
        return;
    }
    if (--player->presence.despawnCount > 0)
        return;
    SendSpawnPackets(player);
    if (player->links.linkedId != kNone)
        return; // handed over: the server it plays on restores it
    const bool firstSpawn = !player->save.storedState.empty();
    std::set<const CharacterBuff*> held;
    for (const auto& [key, ofCauser] : player->GetBuffsConst())
        for (const auto& [id, buff] : ofCauser)
            held.insert(buff.get());
    player->RestoreState(true, player->save.storedState, player);
    // The buffs that react to a spawn do so now, and the client is shown them together with
    // the buffs the stored state brought back.
    std::vector<Entity::ReportedBuff_t> restored;
    for (const auto& [key, ofCauser] : player->GetBuffsConst())
        for (const auto& [id, buff] : ofCauser)
            if (buff && !held.contains(buff.get()))
                restored.emplace_back(key, buff);
    const Entity::BuffEvent_t spawned = PlayerSpawnEvent(player);
    XOrShift_RNG_64 generator;
    AtomicPlayerActionParts parts;
    if (const SharedPointer<NetworkPacket> report{Entity::TriggerBuffEvent(spawned, generator, parts, {}, restored)})
        NetworkPacket::Send(report, SharedPointer<NetworkPeer>(player), kSpawnBuffQueue);
    if (player->homeId != kNone && !parts.empty())
        SendAtomicPlayerAction(player, std::move(parts));
    PlayerVitals_t& vitals = *player->vitals;
    const std::array<uint32_t, 4> before{vitals.health, vitals.mana, vitals.food, vitals.breath};
    player->RecalculateStatsAndMaxHealthAndSend(SharedPointer<Entity>(player));
    if (!player->social.friendList) {
        // The first spawn of the player: its friends hear it is here, and it is shown its lists.
        player->social.friendList = SharedPointer<SocialList_t>(FriendList::Open(player));
        const SharedPointer<IgnoreList> ignores(new IgnoreList(player));
        player->social.ignoreList = SharedPointer<SocialList_t>(ignores);
        ignores->SendAll();
    }
    if (firstSpawn) {
        // A maximum raised by the stats must not fill the stored values up.
        vitals.health = std::min(before[0], vitals.maxHealth);
        vitals.mana = std::min(before[1], vitals.maxMana);
        vitals.food = std::min(before[2], vitals.maxFood);
        vitals.breath = std::min(before[3], vitals.maxBreath);
    }
}

// The play clock runs while it is started more often than stopped; stopping it for the last
// time folds its whole seconds into the stored total.
void Player_t::SendSpawnPackets(const SharedPointer<Player_t>& player) {
    if (player->presence.playClockCount++ != 0)
        return;
    player->presence.playClockStart = TIME::Now();
    if (player->links.linkedId == kNone)
        NetworkPacket::Send(NetworkPacketCharacterEvent::Single(kEventPlayTime, player->GetPlayTime()),
                            SharedPointer<NetworkPeer>(player), kPlayTimeQueue);
    ReportPresence(player, kCodeBackInWorld);
}

void Player_t::FlushPlayTime(const SharedPointer<Player_t>& player) {
    if (player->presence.playClockCount == 0)
        return;
    if (player->presence.playClockCount == 1) {
        player->AccumulatePlayTime();
        ReportPresence(player, kCodeOutOfWorld);
    }
    --player->presence.playClockCount;
}

namespace {
// Whole seconds from `start` to `now`; 0 when the clock went backwards.
uint64_t WholeSecondsSince(TIME start, TIME now) {
    const int64_t seconds = (now - start).GetSeconds();
    return seconds > 0 ? uint64_t(seconds) : 0;
}
} // namespace

uint64_t Player_t::GetPlayTime() const {
    if (presence.playClockCount == 0 || presence.otherAccount)
        return presence.playTime;
    return presence.playTime + WholeSecondsSince(presence.playClockStart, TIME::Now());
}

uint64_t Player_t::GetTotalPlayTime() const {
    uint64_t total = GetPlayTime();
    for (const auto& [id, seconds] : presence.accountPlayTimes)
        if (id != characterId)
            total += seconds;
    return total;
}

void Player_t::AccumulatePlayTime() {
    const TIME now = TIME::Now();
    if (presence.otherAccount || presence.playClockCount == 0) {
        presence.playClockStart = now;
        return;
    }
    const uint64_t seconds = WholeSecondsSince(presence.playClockStart, now);
    presence.playTime += seconds;
    presence.accountPlayTimes[characterId] = presence.playTime;
    // The clock start moves on by the seconds counted, so the part of a second left over is
    // counted by the next call instead of being lost at every save.
    if (seconds > 0)
        presence.playClockStart += TIME(int64_t(seconds) * 10000000);
    else if (now < presence.playClockStart)
        presence.playClockStart = now;
}
