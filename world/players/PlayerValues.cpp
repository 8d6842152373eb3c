// A player's answer to the value rules: the percentages of its stats through the stat table, the
// modifiers of what it wears and of their upgrades (with their scripts and procs in combat), and
// the talents of the weapon type it wields.
#include "world/players/PlayerValues.h"

#include <optional>
#include <span>

#include "core/Host.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "rules/Talent.h"
#include "rules/ValueRequestState.h"
#include "world/players/Player.h"
#include "world/players/PlayerStats.h"

bool IsBrokenStack(InventoryItem_t& stack) {
    if (stack.item->GetMaxDurability(stack.flags) == 0)
        return false;
    for (const auto& record : stack.GetData())
        if (record->GetType() == InventoryItemDurability::kType &&
            static_cast<const InventoryItemDurability&>(*record).durability == 0)
            return true;
    return false;
}

void ForEachWornPiece(PlayerInventory_t& bags, FunctionRef<void(InventoryItem_t&, const ItemEquipment&)> visit) {
    PlayerInventory_t::CarriedBag_t& equipment = bags.bags[PlayerInventory_t::kEquipmentBag];
    const uint16_t count = std::min<uint16_t>(equipment.slotCount, PlayerInventory_t::kSlotsPerCarriedBag);
    for (uint16_t slot = 0; slot < count; ++slot) {
        InventoryItem_t& stack = equipment.slots[slot];
        const Item* item = stack.item.get();
        if (!item || (item->GetType() != Item::TypeArmor && item->GetType() != Item::TypeWeapon))
            continue;
        const auto* piece = dynamic_cast<const ItemEquipment*>(item);
        if (piece && !IsBrokenStack(stack))
            visit(stack, *piece);
    }
}

void ForEachUpgradeOf(InventoryItem_t& stack, FunctionRef<void(const ItemEquipable&)> visit) {
    for (const auto& record : stack.GetData()) {
        if (record->GetType() != InventoryItemUpgrade::kType)
            continue;
        const InventoryItem_t& installed = static_cast<const InventoryItemUpgrade&>(*record).installed;
        SharedPointer<const Item> upgrade = installed.item ? installed.item : ItemManager::GetItem(installed.id);
        if (upgrade && upgrade->GetType() == Item::TypeItemUpgrade)
            if (const auto* equipable = dynamic_cast<const ItemEquipable*>(upgrade.get()))
                visit(*equipable);
    }
}

float LevelScaledAmount(float value, float levelScaling, uint32_t maxLevel, uint8_t level) {
    const uint32_t n = std::max<uint32_t>(1, std::min<uint32_t>(maxLevel, level));
    return value * float(std::pow(double(levelScaling), double(n - 1)));
}

namespace {

using Keys = std::span<const std::string>;

// One removal record per buff whose stacks `consumed` takes; buffs no longer defined are skipped.
void AppendRemovals(const Entity::ConsumedStacks& consumed, std::vector<ModifyValueTalentBuffDesc_t>& records) {
    for (const auto& [slot, stacks] : consumed)
        if (SharedPointer<const Buff> removed = Buff::GetBuff(slot.second))
            records.push_back({removed, stacks < (uint64_t(1) << 32) ? uint32_t(stacks) : ~uint32_t(0)});
}

// Percentages multiply, amounts add; the value is (amounts + base) × max(percent, 0) / 100.
struct ValueSum {
    double percent = 100.0;
    double additive = 0.0;
    void Apply(bool isPercent, double v) {
        if (isPercent)
            percent *= (v + 100.0) / 100.0;
        else
            additive += v;
    }
    void ApplyStat(double percentage, float factor) { percent *= (double(factor) * percentage * 100.0 + 100.0) / 100.0; }
    double Of(double base) const { return (additive + base) * std::max(percent, 0.0) / 100.0; }
};

// What one evaluation in combat carries: the request, its state (the caller's or a local one)
// and what the scripts and procs need.
struct InContext {
    const ValueRequest_t& request;
    ValueRequestState_t& state;

    // A handler's call, taken in walk order (one generator step for its seed) and made once the
    // walks over the stats and the worn pieces are over: a handler may change what they walk (a
    // buff it adds recalculates the stats, a batch of its moves the stacks).
    struct Call_t {
        const std::string* reference;
        uint64_t defaultPlugin;
        uint64_t seed;
        double percentage;
        double base;
        SharedPointer<const Item> item;   // keeps the definition the call names alive
        std::optional<InventoryItem_t> stack; // a copy: the worn one may move meanwhile
    };
    std::vector<Call_t> calls;

    void RunScript(const std::string& reference, uint64_t defaultPlugin, double percentage, double base,
                   const Item* item, const InventoryItem_t* stack) {
        if (reference.empty())
            return;
        Call_t call{&reference, defaultPlugin, state.rng.Next(), percentage, base, {}, {}};
        if (item && stack) {
            call.item = stack->item.get() == item ? stack->item : ItemManager::GetItem(item->id);
            if (call.item.get() != item)
                return; // a definition no longer registered has no script to run
            call.stack = *stack;
        }
        calls.push_back(std::move(call));
    }
    // The answers join `sum`; percentages multiply and amounts add, so their order is free.
    void RunScripts(ValueSum& sum) {
        for (const Call_t& call : calls) {
            ValueScriptResult_t result;
            if (Host<PlayerValueScriptHost>::Get().CallValueScript(
                    *call.reference, call.defaultPlugin, call.seed, request.time, request.target, request.third,
                    call.percentage, call.base, call.item.get(), call.stack ? &*call.stack : nullptr,
                    state.deferredActions, result))
                sum.Apply(result.isPercent, result.number);
        }
        calls.clear();
    }

    // One draw per proc; a proc whose draw passes is checked against the entity's buffs.
    bool Draws(double probability) { return probability >= double(state.rng.Next()) * 0x1p-64; }

    void RunProc(const Buff::Trigger_t& proc) {
        if (Draws(proc.probability) && proc.definition)
            Fire(proc.definition, proc.requirements);
    }

    void RunProc(const ItemEquipable::ModifierBuff_t& proc) {
        if (Draws(proc.chance) && proc.buff)
            Fire(proc.buff, proc.requirements);
    }

    // When the requirements hold: the buff is asked for, then the stacks they take away.
    void Fire(const SharedPointer<const Buff>& buff, const std::vector<BuffRequirement_t>& requirements) {
        Entity::ConsumedStacks consumed;
        if (!Entity::CheckBuffRequirements(request.target, request.source, *buff, requirements, request.contextWord,
                                           request.time, consumed))
            return;
        state.records.push_back({buff, 0});
        AppendRemovals(consumed, state.records);
    }
};

} // namespace

namespace {

// The player's own value of `keys`: the stat entries of the stat table for the ratings, then the
// modifiers of the worn pieces and their upgrades. With `context`, each stat entry and modifier
// first runs its script and its procs.
// `weapon` is the wielded weapon type (null without one). The worn stacks' parsed instance data
// is a cache their first use fills in; callers hold the player's lock, so that fill never runs
// beside a change of the stack.
// `pieces` says which of the worn pieces count: all of them, all but the weapon wielded in the
// main hand (whose modifiers the damage rules apply as a step of their own), or only that weapon
// (then without the stat entries).
enum class Pieces { All, ApartFromWeapon, WeaponOnly };

double OwnValue(const Player_t& player, const PlayerInventory_t& wornBags, const ItemWeapon::WeaponType_t* weapon,
                Keys keys, double base, InContext* context, Pieces pieces = Pieces::All) {
    PlayerInventory_t& bags = const_cast<PlayerInventory_t&>(wornBags);
    const std::string_view weaponName = weapon ? std::string_view(weapon->name) : std::string_view();
    const uint8_t level = player.GetOwnLevel(nullptr);
    ValueSum sum;
    for (const auto& [stat, rating] : player.vitals->stats) {
        if (pieces == Pieces::WeaponOnly)
            break;
        const StatTable::Groups groups = StatTable::Find(stat, weaponName);
        if (groups.empty())
            continue;
        const double percentage = player.GetStatPercentage(stat, rating);
        for (const StatGroup* group : groups)
            for (const std::string& key : keys) {
                const StatEntry* entry = group->Find(key);
                if (!entry)
                    continue;
                if (context) {
                    context->RunScript(entry->script, 0, percentage * 100.0, base, nullptr, nullptr);
                    for (const Buff::Trigger_t& proc : entry->procs)
                        context->RunProc(proc);
                }
                sum.ApplyStat(percentage, entry->factor);
            }
    }
    auto applyModifiers = [&](const ItemEquipable& item, InventoryItem_t& stack) {
        for (const std::string& key : keys) {
            auto found = item.modifiers.find(key);
            if (found == item.modifiers.end())
                continue;
            const ItemEquipable::Modifier_t& modifier = found->second;
            if (context) {
                context->RunScript(modifier.lua, item.id & ~uint64_t(0xFFFFFFFF), 0.0, base, &item, &stack);
                for (const ItemEquipable::ModifierBuff_t& proc : modifier.buffs)
                    context->RunProc(proc);
            }
            sum.Apply(modifier.isPercent, LevelScaledAmount(modifier.value, modifier.levelScaling, modifier.maxLevel, level));
        }
    };
    const InventoryItem_t* wielded = &bags.GetEquipment(PlayerInventory_t::kMainHandSlot);
    if (!wielded->item || wielded->item->GetType() != Item::TypeWeapon)
        wielded = nullptr;
    ForEachWornPiece(bags, [&](InventoryItem_t& stack, const ItemEquipment& piece) {
        if (pieces != Pieces::All && (&stack == wielded) != (pieces == Pieces::WeaponOnly))
            return;
        applyModifiers(piece, stack);
        ForEachUpgradeOf(stack, [&](const ItemEquipable& upgrade) { applyModifiers(upgrade, stack); });
    });
    if (context)
        context->RunScripts(sum);
    return sum.Of(base);
}

// A talent event of the player in a computation's context.
class TalentEvent final : public TalentEventContext {
public:
    TalentEvent(const ValueRequest_t& request, ValueRequestState_t& state) : request_(request), state_(state) {}

    /// The talent, rank and value the next events are raised for.
    void For(const SharedPointer<const Talent>& talent, uint8_t rank, double value) {
        talent_ = &talent;
        rank_ = rank;
        value_ = value;
    }
    // A talent's number comes from its rank, not from its script: the answer is not used.
    void CallScript(const std::string& script, uint64_t defaultPluginId, uint64_t seed) override {
        static const SharedPointer<const Talent> none;
        Host<PlayerValueScriptHost>::Get().CallTalentScript(script, defaultPluginId, seed, request_.time,
                                                            request_.target, request_.third, talent_ ? *talent_ : none,
                                                            rank_, value_, state_.deferredActions);
    }
    bool RequirementsHold(const Buff::Trigger_t& entry, Removals_t& removals) override {
        Entity::ConsumedStacks consumed;
        if (!entry.definition || !Entity::CheckBuffRequirements(request_.target, request_.source, *entry.definition,
                                                                entry.requirements, request_.contextWord,
                                                                request_.time, consumed))
            return false;
        for (const auto& [slot, stacks] : consumed)
            removals[{uint8_t(slot.first.first), slot.first.second, slot.second}] += stacks;
        return true;
    }

private:
    const ValueRequest_t& request_;
    ValueRequestState_t& state_;
    const SharedPointer<const Talent>* talent_ = nullptr;
    uint8_t rank_ = 0;
    double value_ = 0;
};



// The talents of the wielded weapon type the player has ranks in, for `keys`. With `context`
// each talent event also runs its script and its buff entries, drawing from `state`.
double TalentValue(const ItemWeapon::WeaponType_t* weapon, const PlayerAbilityState_t& abilities, Keys keys,
                   double base, TalentEvent* context, ValueRequestState_t* state) {
    if (!weapon)
        return base;
    auto ranks = abilities.talentPoints.find(weapon->name);
    if (ranks == abilities.talentPoints.end())
        return base;
    ValueSum sum;
    uint64_t rngState = state ? state->rng.GetState() : 1;
    for (const SharedPointer<const Talent>& talent : weapon->talents) {
        if (!talent)
            continue;
        auto rank = ranks->second.find(talent->id);
        if (rank == ranks->second.end())
            continue;
        if (context)
            context->For(talent, rank->second, base);
        for (const std::string& key : keys) {
            const auto [isPercent, amount] = context ? Talent::HandleEvent(talent, key, rank->second, context, rngState,
                                                                           state->records)
                                                     : Talent::GetEventModifier(talent, key, rank->second);
            sum.Apply(isPercent, amount);
        }
    }
    if (state)
        state->rng = XOrShift_RNG_64(rngState);
    return sum.Of(base);
}

} // namespace

double Player_t::GetValue(const std::vector<std::string>& keys, double base) const {
    return OwnValue(*this, *inventory, GetWeaponType(), keys, base, nullptr);
}

double Player_t::GetValue(const std::string& key, double base) const {
    return OwnValue(*this, *inventory, GetWeaponType(), Keys(&key, 1), base, nullptr);
}

namespace {
// The request's state, or `local` when the caller brought none (its draws and records are then
// dropped with it).
ValueRequestState_t& StateOf(const ValueRequest_t& request, ValueRequestState_t& local) {
    return request.state ? *request.state : local;
}

// The talents of `player`'s wielded weapon type in the request's context.
double TalentValueInContext(const Player_t& player, const ValueRequest_t& request, Keys keys, double base)
    REQUIRES_SHARED(player.GetMutex()) {
    ValueRequestState_t local;
    ValueRequestState_t& state = StateOf(request, local);
    TalentEvent event(request, state);
    return TalentValue(player.GetWeaponType(), *player.abilityState, keys, base, &event, &state);
}
} // namespace

namespace {
Pieces PiecesOf(const ValueRequest_t& request) {
    return request.state && request.state->weaponApart ? Pieces::ApartFromWeapon : Pieces::All;
}
} // namespace

double Player_t::ModifyValue(const ValueRequest_t& request, const std::vector<std::string>& keys, double value) {
    ValueRequestState_t local;
    InContext context{request, StateOf(request, local), {}};
    return OwnValue(*this, *inventory, GetWeaponType(), keys, value, &context, PiecesOf(request));
}

double Player_t::ModifyValue(const ValueRequest_t& request, const std::string& key, double value) {
    ValueRequestState_t local;
    InContext context{request, StateOf(request, local), {}};
    return OwnValue(*this, *inventory, GetWeaponType(), Keys(&key, 1), value, &context, PiecesOf(request));
}

double ApplyWeaponModifiers(Player_t& player, const ValueRequest_t& request, const std::vector<std::string>& keys,
                            double value) REQUIRES_SHARED(player.GetMutex()) {
    ValueRequestState_t local;
    InContext context{request, StateOf(request, local), {}};
    return OwnValue(player, *player.inventory, player.GetWeaponType(), keys, value, &context, Pieces::WeaponOnly);
}

double GetValueApartFromWeapon(const Player_t& player, const std::vector<std::string>& keys,
                               double base) REQUIRES_SHARED(player.GetMutex()) {
    return OwnValue(player, *player.inventory, player.GetWeaponType(), keys, base, nullptr, Pieces::ApartFromWeapon);
}

double Player_t::ModifyValueWithTalents(const std::vector<std::string>& keys, double base) const {
    return TalentValue(GetWeaponType(), *abilityState, keys, base, nullptr, nullptr);
}

double Player_t::ModifyValueWithTalents(const std::string& key, double base) const {
    return TalentValue(GetWeaponType(), *abilityState, Keys(&key, 1), base, nullptr, nullptr);
}

double Player_t::ModifyValueWithTalentsInContext(const ValueRequest_t& request, const std::vector<std::string>& keys,
                                                 double base) {
    return TalentValueInContext(*this, request, keys, base);
}

double Player_t::ModifyValueWithBuffs(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                                      const std::vector<std::string>& keys, double value, TIME time) {
    return Entity::ModifyValueWithBuffs(target, source, keys, ModifyValueWithTalents(keys, value), time);
}

double Player_t::ModifyValueWithBuffs(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                                      const std::string& key, double value, TIME time) {
    return Entity::ModifyValueWithBuffs(target, source, key, ModifyValueWithTalents(key, value), time);
}

double Player_t::ModifyValueInContext(const ValueRequest_t& request, const std::vector<std::string>& keys,
                                      double value) {
    return Entity::ModifyValueInContext(request, keys, ModifyValueWithTalentsInContext(request, keys, value));
}

double Player_t::ModifyValueInContext(const ValueRequest_t& request, const std::string& key, double value) {
    return Entity::ModifyValueInContext(request, key, TalentValueInContext(*this, request, Keys(&key, 1), value));
}

void Player_t::GetTalentEnabledDamageEntries(std::set<uint16_t>& entries, uint64_t abilityId) const {
    const ItemWeapon::WeaponType_t* weapon = GetWeaponType();
    if (!weapon)
        return;
    auto ranks = abilityState->talentPoints.find(weapon->name);
    if (ranks == abilityState->talentPoints.end())
        return;
    for (const SharedPointer<const Talent>& talent : weapon->talents) {
        if (!talent)
            continue;
        auto rank = ranks->second.find(talent->id);
        if (rank == ranks->second.end() || rank->second == 0)
            continue;
        if (auto enabled = talent->enabledAbilityDamage.find(abilityId); enabled != talent->enabledAbilityDamage.end())
            entries.insert(enabled->second.begin(), enabled->second.end());
    }
}
