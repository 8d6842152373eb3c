// A player's stats recomputed from its level, its equipment and its buffs: after every inventory
// update, so that what is worn shows in health, breath, the main stat and the stat ratings.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "items/InstanceData.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "rules/DataValues.h"
#include "world/players/Player.h"
#include "world/players/PlayerValues.h"

namespace {

// One contribution to a value key: a percentage or an amount added.
struct StatModifier_t {
    bool isPercent = false;
    float amount = 0.0f;
};
using StatModifiers = std::map<std::string, std::vector<StatModifier_t>>;

constexpr float kHealthGrowth = 1.1f;
constexpr double kBaseBreath = 60.0;

// A stat factor's share, truncated and added in 32 bits as the ratings are (a negative share
// lowers the rating); a share that is not a number adds nothing.
uint32_t FactorShare(uint32_t budget, double factor) {
    const double share = std::trunc(double(budget) * factor);
    if (!(std::fabs(share) < 9.0e18))
        return 0;
    return uint32_t(int64_t(share));
}

// Appends the modifiers of `item` at `level` (each scaled by its growth per level up to its cap).
void CollectStatModifiers(const ItemEquipable& item, uint8_t level, StatModifiers& into) {
    for (const auto& [key, modifier] : item.modifiers)
        into[key].push_back({modifier.isPercent, LevelScaledAmount(modifier.value, modifier.levelScaling, modifier.maxLevel, level)});
}

// The worn armour and weapons that are not broken: (slot, definition), in slot order.
std::vector<std::pair<InventoryItem_t*, const ItemEquipment*>> WornPieces(PlayerInventory_t& bags) {
    std::vector<std::pair<InventoryItem_t*, const ItemEquipment*>> pieces;
    ForEachWornPiece(bags, [&](InventoryItem_t& stack, const ItemEquipment& piece) { pieces.emplace_back(&stack, &piece); });
    return pieces;
}

} // namespace

bool Player_t::RecalculateStats(const SharedPointer<Player_t>& player) {
    const TIME now = TIME::Now();
    const SharedPointer<Entity> self(player);
    PlayerVitals_t& v = *player->vitals;
    const uint32_t oldMaxHealth = v.maxHealth;
    const uint32_t oldMaxBreath = v.maxBreath;
    const uint8_t level = player->GetOwnLevel(nullptr);

    v.stats.clear();
    for (const std::string& name : ItemManager::GetStatNames())
        v.stats.emplace(name, 0);

    StatModifiers modifiers;
    uint32_t stamina = 0;
    const auto pieces = WornPieces(*player->inventory);
    for (const auto& [stack, piece] : pieces) {
        stamina += piece->GetStaminaValue(stack->flags);
        for (const auto& [stat, factor] : piece->statFactors)
            v.stats[stat] += FactorShare(piece->GetSecondaryValue(stack->flags), factor);
        CollectStatModifiers(*piece, level, modifiers);
        ForEachUpgradeOf(*stack, [&](const ItemEquipable& upgrade) { CollectStatModifiers(upgrade, level, modifiers); });
    }

    // The value of one key: the modifiers in their order (percentages multiply, amounts add),
    // then the buffs.
    // Under the caller's hold of the player's lock (or none for a player being loaded, which
    // nobody else reaches yet).
    auto evaluate = [&](const std::string& key, double base) REQUIRES(player->lock_) {
        double percent = 100.0;
        double sum = base;
        if (auto found = modifiers.find(key); found != modifiers.end())
            for (const StatModifier_t& modifier : found->second) {
                if (modifier.isPercent)
                    percent *= double(modifier.amount + 100.0f) / 100.0;
                else
                    sum += modifier.amount;
            }
        const uint32_t value = RulesData::ClampToU32(sum * std::max(percent, 0.0) / 100.0);
        return RulesData::ClampToU32(player->ModifyValueWithBuffs(self, self, key, double(value), now));
    };

    const uint32_t staminaValue = evaluate("Stat.Stamina", double(stamina));
    const int levelNumber = int(level);
    const double d1 = std::trunc(100.0 * std::pow(1.015, double(5 * levelNumber - 1)));
    const double d2 = std::trunc(1000.0 * std::pow(double(kHealthGrowth), double(levelNumber - 1)));
    const double healthBase = std::trunc((double(staminaValue) * 0.5 / d1 + 1.0) * d2);
    v.maxHealth = evaluate("Health", healthBase);
    v.health = std::min(v.health, v.maxHealth);
    v.maxBreath = evaluate("Breath", kBaseBreath);

    v.mainStat = 0;
    if (const ItemWeapon::WeaponType_t* weapon = player->GetWeaponType()) {
        uint32_t sum = 0;
        for (const auto& [stack, piece] : pieces)
            if (piece->UsesMainStat(weapon->mainStat))
                sum += piece->GetMainStatValue(stack->flags);
        v.mainStat = evaluate("Stat." + weapon->mainStat, double(sum));
    }
    for (auto& [name, rating] : v.stats)
        rating = evaluate("Stat." + name, double(rating));

    // Followers bound to an attribute the new stats no longer grant leave from a job: each NPC
    // takes its own lock to go, which must not wait under this player's.
    for (const auto& [name, ids] : player->followers)
        if (ids.size() > player->GetAttribute(name)) {
            const WeakPointer<Character_t> weak{SharedPointer<Character_t>(player)};
            JobManager::AddNewJob(EQueuePriority::TimeCritical, SharedPointer<QueueJob>(new QueueJobLambda([weak] {
                                      if (const SharedPointer<Character_t> character = weak.Lock())
                                          EnforceFollowerLimits(character);
                                  })));
            break;
        }

    uint64_t breath = v.breath;
    if (v.maxBreath > oldMaxBreath)
        breath += v.maxBreath - oldMaxBreath;
    v.breath = uint32_t(std::min<uint64_t>(breath, v.maxBreath));
    return v.maxHealth != oldMaxHealth || v.maxBreath != oldMaxBreath;
}
