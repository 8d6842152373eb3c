/*
 * Moves a player's achievement records when events and visits occur, and reports what moved. Event
 * paths call Achievement::HandleEvent on the player's records first and pass the (achievement,
 * objective) pairs it returns to AddAchievementProgress, which reads the records as they then
 * stand; the order matters. The client gets a packet per achievement, while a player with a home
 * id also yields action parts. A visit gathers quest and achievement parts in one list and sends
 * them together. SendAchievementProgress stands apart: it reports existing progress and changes
 * nothing. All of this works under the player's lock.
 */
#include "world/players/PlayerAchievements.h"

#include <map>
#include <set>
#include <string>

#include "core/HostSet.h"
#include "net/packets/ItemPackets.h"
#include "rules/Achievement.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerQuestEvents.h"

namespace {

constexpr int kProgressQueue = 2;
/// The space object kinds of a planet and a station.
constexpr int32_t kVisitedPlanet = 2;
constexpr int32_t kVisitedStation = 5;
/// The level event carries the character's level as its value.
constexpr std::string_view kLevelEvent = "Character.Level";

// Writes eight bytes, most significant first: 258 becomes six zero bytes, then 1 and 2. The index
// is signed because the loop ends at -1.
void AppendBigEndian(std::string& out, uint64_t v) {
    for (int i = 7; i >= 0; --i)
        out.push_back(char(uint8_t(v >> (8 * i))));
}

// The element count given to the constructor and the elements added below come from the same set,
// so they agree.
SharedPointer<NetworkPacketAchievementProgress> ProgressPacket(const SharedPointer<Player_t>& player,
                                                               const Achievement& achievement,
                                                               const AchievementProgress_t& record,
                                                               const std::set<uint64_t>& objectives)
    REQUIRES(player->GetMutex()) {
    SharedPointer<NetworkPacketAchievementProgress> packet(new NetworkPacketAchievementProgress(
        PacketIds_t{}, SharedPointer<NetworkPeer>(player), NetworkPacketAchievementProgress::kType,
        uint32_t(objectives.size())));
    packet->headerValues = {player->characterId, achievement.id, record.value};
    for (uint64_t o : objectives) {
        // AddElement takes no arguments, so the values of an objective have to be set before its
        // call.
        packet->values = {o, Achievement::GetObjectiveProgress(record, achievement, o)};
        packet->AddElement();
    }
    return packet;
}

// Counts a visit of the planet or station at `location`: the visit objectives of the accepted
// quests, then the visit event and the event of the object's type, keyed by the object so that a
// second visit adds nothing.
void CountVisit(Player_t& p, const SpaceLocationKey& location, EVisitedObject kind) REQUIRES(p.GetMutex()) {
    const std::optional<uint64_t> type = Host<AchievementVisitHost>::Get().VisitedObjectType(location, kind);
    if (!type)
        return;
    // EVisitedObject numbers the kinds 0 and 1, but the quest host is given 2 and 5, so the kind
    // is mapped rather than cast.
    const bool planet = kind == EVisitedObject::Planet;
    AtomicPlayerActionParts parts;
    Host<PlayerQuestEventHost>::Get().SpaceObjectVisited(p, location, planet ? kVisitedPlanet : kVisitedStation, *type,
                                                         parts);
    const std::string key = PlayerAchievements::VisitKey(location);
    PlayerAchievements::Changed_t changed =
        Achievement::HandleEvent(planet ? "PlanetVisited" : "SpaceStationVisited", key, p.progress.achievements, 0, {}, 0);
    // A planet of type 12 raises "PlanetTypeVisited:12".
    const std::string typeEvent = (planet ? "PlanetTypeVisited:" : "SpaceStationTypeVisited:") + std::to_string(*type);
    for (auto& pair : Achievement::HandleEvent(typeEvent, key, p.progress.achievements, 0, {}, 0))
        changed.push_back(pair);
    SharedPointer<Player_t> self = p.SharedFromThis();
    if (!changed.empty())
        PlayerAchievements::AddAchievementProgress(self, changed, &parts);
    // Tested apart from `changed`, because the quest hook may have added parts although no
    // achievement moved.
    if (p.homeId != Player_t::kNone && !parts.empty() && self)
        SendAtomicPlayerAction(self, std::move(parts));
}

} // namespace

namespace PlayerAchievements {

void AddAchievementProgress(const SharedPointer<Player_t>& player, const Changed_t& changed,
                            AtomicPlayerActionParts* parts) {
    if (!player)
        return;
    player->GetMutex().AssertHeld();
    Player_t& p = *player;
    p.GetMutex().AssertHeld(); // the same lock, under the name the body uses
    // Grouping gives one packet per achievement and drops duplicates: (7,2), (7,0), (9,1), (7,2)
    // become 7 with {0,2} and 9 with {1}.
    std::map<uint64_t, std::set<uint64_t>> byAchievement;
    for (const auto& [id, objective] : changed)
        byAchievement[id].insert(objective);
    const bool stored = p.homeId != Player_t::kNone;
    AtomicPlayerActionParts local;
    for (const auto& [id, objectives] : byAchievement) {
        auto record = p.progress.achievements.find(id);
        if (record == p.progress.achievements.end())
            continue;
        // A missing definition skips only the client's packet; the part for the player's home is
        // still built below.
        if (SharedPointer<const Achievement> achievement = Achievement::GetAchievement(id))
            NetworkPacket::Send(ProgressPacket(player, *achievement, record->second, objectives),
                                SharedPointer<NetworkPeer>(player), kProgressQueue);
        if (stored) {
            // Copies just the groups of the moved objectives. An objective without a group is left
            // out, but the part still carries the record's value.
            AchievementProgress_t::Groups groups;
            for (uint64_t o : objectives)
                if (auto group = record->second.groups.find(o); group != record->second.groups.end())
                    groups.emplace(o, group->second);
            (parts ? *parts : local)
                .push_back(std::make_unique<PlayerActionAddAchievementProgress>(id, record->second.value, std::move(groups)));
        }
    }
    // With a list from the caller nothing is sent here; the caller sends it once it has gathered
    // everything.
    if (!parts && stored)
        SendAtomicPlayerAction(player, std::move(local));
}

void RaiseEvent(const SharedPointer<Player_t>& player, std::string_view eventName, std::string_view key, double value,
                std::string_view text, uint64_t amount, AtomicPlayerActionParts* parts) REQUIRES_SHARED(player->GetMutex()) {
    if (!player)
        return;
    const Changed_t changed = Achievement::HandleEvent(eventName, key, player->progress.achievements, value, text, amount);
    if (!changed.empty())
        AddAchievementProgress(player, changed, parts);
}

std::string VisitKey(const SpaceLocationKey& location) {
    std::string key;
    key.reserve(32);
    // Each field takes eight bytes, 32 in all, so no separator is needed. The cast keeps the bits
    // of a negative coordinate: -1 becomes eight 0xFF bytes. The key may contain zero bytes and
    // must be handled by its length.
    AppendBigEndian(key, uint64_t(location.x.x));
    AppendBigEndian(key, uint64_t(location.x.y));
    AppendBigEndian(key, uint64_t(location.x.z));
    AppendBigEndian(key, location.y);
    return key;
}

} // namespace PlayerAchievements

// --- the player's own entries ---------------------------------------------------------------

void Player_t::HandleAchievementEvent(std::string_view eventName) {
    lock_.AssertHeld();
    // Events other than the level event carry the value 0.
    const double value = eventName == kLevelEvent ? double(GetOwnLevel(nullptr)) : 0.0;
    const PlayerAchievements::Changed_t changed =
        Achievement::HandleEvent(eventName, {}, progress.achievements, value, {}, 0);
    if (!changed.empty())
        PlayerAchievements::AddAchievementProgress(SharedFromThis(), changed, nullptr);
}

// Reports every objective that has a group, not just moved ones. Records without a definition or
// without groups are skipped. `player` must not be null, and the caller holds its lock, as
// ProgressPacket requires.
void Player_t::SendAchievementProgress(const SharedPointer<Player_t>& player) {
    for (const auto& [id, record] : player->progress.achievements) {
        SharedPointer<const Achievement> achievement = Achievement::GetAchievement(id);
        if (!achievement || record.groups.empty())
            continue;
        std::set<uint64_t> objectives;
        for (const auto& [o, events] : record.groups)
            objectives.insert(o);
        NetworkPacket::Send(ProgressPacket(player, *achievement, record, objectives), SharedPointer<NetworkPeer>(player),
                            kProgressQueue);
    }
}

// The caller holds the player's lock for both visit entries, since CountVisit requires it.
void Player_t::VisitsPlanet(const SpaceLocationKey& location) { CountVisit(*this, location, EVisitedObject::Planet); }

void Player_t::VisitsSpaceStation(const SpaceLocationKey& location) {
    CountVisit(*this, location, EVisitedObject::SpaceStation);
}
