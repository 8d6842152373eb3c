// Taking back talent points a weapon level no longer pays for, without breaking the tier and
// prerequisite rules of the talents that keep their points.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/Random.h"
#include "items/Item.h"
#include "rules/Talent.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"

namespace {

constexpr uint64_t kFirstPaidWeaponLevel = 9;

// The running totals of the points per tier requirement, lowest tier first; summed in 64 bits,
// so that a total above 255 points still counts in full.
std::map<uint64_t, uint64_t> RunningTierTotals(const std::map<std::string, const Talent*>& talents,
                                               const std::map<uint64_t, uint8_t>& ranks) {
    std::map<uint64_t, uint64_t> totals;
    for (const auto& [name, talent] : talents)
        if (auto rank = ranks.find(talent->id); rank != ranks.end())
            totals[talent->minTalentPoints] += rank->second;
    uint64_t running = 0;
    for (auto& [tier, sum] : totals)
        sum = running += sum;
    return totals;
}

} // namespace

void Player_t::TrimTalentPoints(const SharedPointer<Player_t>& player, const std::string& weaponTypeName) {
    PlayerAbilityState_t& abilities = *player->abilityState;
    auto record = abilities.weaponLevels.find(weaponTypeName);
    if (record == abilities.weaponLevels.end())
        return;
    const uint64_t budget = std::max<uint64_t>(record->second, kFirstPaidWeaponLevel) - kFirstPaidWeaponLevel;
    const ItemWeapon::WeaponType_t* type = ItemWeapon::GetWeaponType(weaponTypeName);
    if (!type)
        return;
    std::map<std::string, const Talent*> talents; // by name: the order candidates are counted in
    for (const SharedPointer<const Talent>& talent : type->talents)
        if (talent)
            talents.emplace(talent->name, talent.get());
    std::map<uint64_t, uint8_t>& ranks = abilities.talentPoints[weaponTypeName];
    XOrShift_RNG_64 rng(1); // a fixed start: the same data always loses the same points

    for (;;) {
        const std::map<uint64_t, uint64_t> totals = RunningTierTotals(talents, ranks);
        if ((totals.empty() ? 0 : totals.rbegin()->second) <= budget)
            break;
        // The highest tier whose requirement the tiers below meet exactly: taking a point below
        // it would break it, so only talents of that tier or above may lose one.
        uint64_t threshold = 0;
        std::set<std::string> prerequisites;
        for (const auto& [name, talent] : talents) {
            if (!ranks.contains(talent->id))
                continue;
            auto tier = totals.find(talent->minTalentPoints);
            const uint64_t below = tier == totals.begin() ? 0 : std::prev(tier)->second;
            if (below == talent->minTalentPoints)
                threshold = std::max(threshold, talent->minTalentPoints);
            prerequisites.insert(talent->dependsOn.begin(), talent->dependsOn.end());
        }
        std::vector<const Talent*> candidates;
        for (const auto& [name, talent] : talents)
            if (ranks.contains(talent->id) && !prerequisites.contains(name) && talent->minTalentPoints >= threshold)
                candidates.push_back(talent);
        if (candidates.empty())
            break;
        const Talent* chosen = candidates[rng.Next() % candidates.size()];
        if (--ranks[chosen->id] == 0)
            ranks.erase(chosen->id);
    }

    if (player->links.linkedId == kNone)
        NetworkPacket::Send(CreateTalentRanksPacket(player, type->index, ranks), SharedPointer<NetworkPeer>(player), 2);
}
