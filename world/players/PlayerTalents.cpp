/*
 * Replaces a player's talent ranks for one weapon type with a requested set, all or nothing.
 * SetTalentPoints takes the player's lock, looks up the weapon level and type, and has
 * TalentRequestAllowed judge the complete request against an index built for that call. A refused
 * request returns without a packet and leaves the held ranks as they were. An accepted one is
 * stored first, then sent to the client and, for a player stored elsewhere, passed on as an atomic
 * action.
 */
#include "world/players/PlayerTalents.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/Host.h"
#include "items/Item.h"
#include "net/NetworkPacket.h"
#include "net/NetworkPeer.h"
#include "rules/Talent.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerRecords.h"
#include "world/players/PlayerServerLinks.h"

namespace {

// The talents of one weapon type, indexed once per request.
struct TalentIndex {
    std::unordered_set<uint64_t> ids;
    std::unordered_map<std::string, const Talent*> byName;
    std::vector<const Talent*> talents;
};

TalentIndex IndexTalents(const ItemWeapon::WeaponType_t& type) {
    TalentIndex index;
    for (const SharedPointer<const Talent>& talent : type.talents) {
        if (!talent)
            continue;
        index.ids.insert(talent->id);
        // The first talent of a repeated name wins; the raw pointers rely on the weapon type
        // keeping its talents.
        index.byName.try_emplace(talent->name, talent.get());
        index.talents.push_back(talent.get());
    }
    return index;
}

// A talent missing from the map counts as rank 0, so an omitted talent and an explicit zero are
// judged alike.
uint8_t RankIn(const std::map<uint64_t, uint8_t>& ranks, uint64_t talentId) {
    auto found = ranks.find(talentId);
    return found == ranks.end() ? 0 : found->second;
}

// Whether `requested` may replace `held` for a player of weapon level `level`.
bool TalentRequestAllowed(const TalentIndex& index, const std::map<uint64_t, uint8_t>& held,
                          const std::map<uint64_t, uint8_t>& requested, uint32_t level, bool aboardOwnShip) {
    // Must reject foreign ids here: the later checks walk the index's talents and would never see
    // them.
    for (const auto& [id, rank] : requested) {
        if (!index.ids.count(id))
            return false;
    }
    // A rank above the talent's last one would be stored and shown, yet grant nothing.
    for (const Talent* talent : index.talents)
        if (RankIn(requested, talent->id) > talent->numRanks)
            return false;
    // Away from the own ship ranks may only grow; a talent left out of the request counts as
    // lowered.
    if (!aboardOwnShip)
        for (const auto& [id, rank] : held)
            if (RankIn(requested, id) < rank)
                return false;
    // Points per tier, then the running total up to each tier.
    std::map<uint64_t, uint64_t> tiers;
    // Unranked talents add their tier too, so the lookup by tier further down always finds an
    // entry.
    for (const Talent* talent : index.talents)
        tiers[talent->minTalentPoints] += RankIn(requested, talent->id);
    uint64_t total = 0;
    // Points of 5, 3 and 2 in tiers 0, 5 and 10 become 5, 8 and 10.
    for (auto& [tier, points] : tiers) {
        total += points;
        points = total;
    }
    // Level 12 pays for 3 points. The caller admits only levels from 10 up, which keeps the
    // unsigned subtraction from wrapping.
    if (total > uint64_t(level) - 9)
        return false;
    for (const Talent* talent : index.talents) {
        if (RankIn(requested, talent->id) == 0)
            continue;
        auto tier = tiers.find(talent->minTalentPoints);
        // Points in the talent's own tier don't help to open it.
        uint64_t below = tier == tiers.begin() ? 0 : std::prev(tier)->second;
        if (below < talent->minTalentPoints)
            return false;
        for (const std::string& name : talent->dependsOn) {
            auto needed = index.byName.find(name);
            if (needed == index.byName.end() || RankIn(requested, needed->second->id) != needed->second->numRanks)
                return false;
        }
        // Unlike a prerequisite, a conflicting name unknown to this weapon type is ignored.
        for (const std::string& name : talent->conflictsWith) {
            auto other = index.byName.find(name);
            if (other != index.byName.end() && RankIn(requested, other->second->id) != 0)
                return false;
        }
    }
    return true;
}

} // namespace

void SetTalentPoints(const SharedPointer<Player_t>& player, const std::string& weaponType,
                     const std::map<uint64_t, uint8_t>& requested) {
    if (!player)
        return;
    LOCK lock(PlayerMutex(*player));
    PlayerAbilityState_t& state = AbilityStateOf(*player);
    auto level = state.weaponLevels.find(weaponType);
    if (level == state.weaponLevels.end() || level->second < 10)
        return;
    const ItemWeapon::WeaponType_t* type = ItemWeapon::GetWeaponType(weaponType);
    if (!type)
        return;
    std::map<uint64_t, uint8_t>& held = state.talentPoints[weaponType];
    const bool aboard = Host<OwnShipPresenceHost>::Get().IsAboardOwnShip(*player);
    if (!TalentRequestAllowed(IndexTalents(*type), held, requested, level->second, aboard))
        return;
    // Replaces the whole map through the reference into the player's state, so talents not
    // requested lose their ranks.
    held = requested;

    NetworkPacket::Send(CreateTalentRanksPacket(player, type->index, held), PlayerAsPeer(player), 2);
    if (StoredElsewhere(*player)) {
        AtomicPlayerActionParts parts;
        parts.push_back(std::make_unique<PlayerActionSetTalentPoints>(weaponType, held));
        SendAtomicPlayerAction(player, std::move(parts));
    }
}
