/*
 * Keeps the order in which a player last used its weapon types and one ability bar per pair of
 * main-hand and off-hand type, and sends both to clients. `SendWeaponExperience` moves the wielded
 * type to the newest place and hands on to `UpdateWeaponAbilities`, which selects the stored bar
 * of the wielded pair or builds one. The bars lie in the player's progress, while the ability
 * state holds just the key of the selected one, so `ChangeWeaponAbility` has nothing to edit until
 * a pair is selected. Functions marked `REQUIRES` or `REQUIRES_SHARED` expect the player's lock to
 * be held; `MayUseAbility` and `ChangeWeaponAbility` take it themselves.
 */
#include "world/players/PlayerWeaponAbilities.h"

// Weapon experience and the ability bars of weapon combinations: which weapon types the player
// used last, which abilities a combination grants, and the client's changes to the bar.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "items/Item.h"
#include "net/NetworkPacket.h"
#include "net/packets/ItemPackets.h"
#include "rules/Ability.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"

namespace {

constexpr int kWeaponQueue = 2;
// A bar filled here holds slots 0 to 9; the client may address any slot.
constexpr uint8_t kLastBarSlot = 9;
// Sent as the index of an entry whose name matches no weapon type. The entry is still written,
// because the packet was created for the full number of entries.
constexpr uint64_t kUnknownWeaponTypeIndex = ~uint64_t(0);

using WeaponType = ItemWeapon::WeaponType_t;
using WeaponBarKey = std::pair<std::string, std::string>;

// The abilities of `list` the player has learned at `weaponLevel` with the talent ranks of
// `talentType`, and that exist, in id order.
template <class List>
std::set<uint64_t> CollectWeaponAbilities(const PlayerAbilityState_t& state, const std::string& talentType,
                                          uint32_t weaponLevel, const List& list) {
    const WeaponType::TalentRanks_t& held = state.TalentRanksOf(talentType);
    std::set<uint64_t> available;
    for (const auto& entry : list)
        if (entry && entry->IsLearned(weaponLevel, held, state.learnedAbilities) &&
            AbilityLoader::GetAbility(entry->abilityId))
            available.insert(entry->abilityId);
    return available;
}

bool BarHoldsAbility(const WeaponAbilitySet_t& bar, uint64_t abilityId) {
    return std::any_of(bar.slots.begin(), bar.slots.end(),
                       [abilityId](const auto& slot) { return slot.second.first == abilityId; });
}

// The lowest free slot from `from` to 9; none past slot 9.
std::optional<uint8_t> FreeBarSlot(const WeaponAbilitySet_t& bar, unsigned from) {
    // With slots 0, 1 and 3 taken, a search from 0 gives 2 and a search from 3 gives 4. A `from`
    // of 10 or more skips the loop and finds nothing.
    for (unsigned slot = from; slot <= kLastBarSlot; ++slot)
        if (!bar.slots.contains(uint8_t(slot)))
            return uint8_t(slot);
    return std::nullopt;
}

// Puts each of `abilities` not on the bar yet into the lowest free slot, flag 0, while one is
// left. An ability already on the bar is not put there twice.
void FillFreeBarSlots(WeaponAbilitySet_t& bar, const std::set<uint64_t>& abilities) {
    // The set runs in ascending id order, so when slots are short the lowest ids get them.
    for (uint64_t id : abilities) {
        if (BarHoldsAbility(bar, id))
            continue;
        std::optional<uint8_t> slot = FreeBarSlot(bar, 0);
        if (!slot)
            return;
        bar.slots[*slot] = {id, 0};
    }
}

// Puts the abilities of `list` that weapon level L grants and L - 1 did not into free slots,
// searching on from `next`. False once slot 9 was filled.
template <class List>
bool AddNewlyLearned(WeaponAbilitySet_t& bar, const PlayerAbilityState_t& state, const std::string& talentType,
                     uint32_t level, const List& list, unsigned& next) {
    const WeaponType::TalentRanks_t& held = state.TalentRanksOf(talentType);
    for (const auto& entry : list) {
        if (!entry || BarHoldsAbility(bar, entry->abilityId) || !AbilityLoader::GetAbility(entry->abilityId))
            continue;
        // Comparing two levels picks out what this very level brings: an ability already learned
        // at L - 1 is passed over, so one the player took off the bar does not return with a later
        // level. The `level > 0` test keeps the unsigned `level - 1` from wrapping at level 0.
        if (!entry->IsLearned(level, held, state.learnedAbilities) ||
            (level > 0 && entry->IsLearned(level - 1, held, state.learnedAbilities)))
            continue;
        std::optional<uint8_t> slot = FreeBarSlot(bar, next);
        if (!slot)
            return false;
        bar.slots[*slot] = {entry->abilityId, 0};
        // The search goes on behind the slot just filled. With slots 0, 1 and 3 taken, the first
        // ability lands in 2 and the next in 4. The caller passes the same `next` on to the
        // off-hand list.
        next = *slot + 1u;
        if (*slot == kLastBarSlot)
            return false;
    }
    return true;
}

// A null `bar` sends a packet with zero elements, which is how a player without a wielded weapon
// is reported. The count given at creation has to equal the number of `AddElement` calls.
void SendWeaponBar(const SharedPointer<Player_t>& target, const WeaponAbilitySet_t* bar) {
    SharedPointer<NetworkPacketWeaponAbilities> packet =
        CreateWeaponAbilitiesPacket(target, bar ? uint32_t(bar->slots.size()) : 0);
    if (bar)
        for (const auto& [slot, entry] : bar->slots) {
            packet->element = {slot, entry.first, entry.second};
            packet->AddElement();
        }
    NetworkPacket::Send(packet, SharedPointer<NetworkPeer>(target), kWeaponQueue);
}

} // namespace

void SendWeaponExperienceEntries(const SharedPointer<Player_t>& target,
                                 const std::map<std::string, WeaponExperience_t>& entries) {
    SharedPointer<NetworkPacketWeaponExperience> packet(
        new NetworkPacketWeaponExperience(PacketIds_t{}, SharedPointer<NetworkPeer>(target),
                                          NetworkPacketWeaponExperience::kType, uint32_t(entries.size())));
    for (const auto& [name, entry] : entries) {
        const WeaponType* type = ItemWeapon::GetWeaponType(name);
        packet->element = {type ? type->index : kUnknownWeaponTypeIndex, entry.experience, entry.value,
                           {entry.level, uint8_t(entry.flag ? 1 : 0)}};
        packet->AddElement();
    }
    NetworkPacket::Send(packet, SharedPointer<NetworkPeer>(target), kWeaponQueue);
}

// Null when no pair is selected or the selected pair has no stored bar. Otherwise the pointer
// leads into the player's own progress, so a write through it changes the stored bar.
WeaponAbilitySet_t* Player_t::GetCurrentWeaponBar() {
    const std::optional<WeaponBarKey>& key = abilityState->currentWeaponBar;
    if (!key)
        return nullptr;
    auto bar = progress.weaponAbilities.find(*key);
    return bar == progress.weaponAbilities.end() ? nullptr : &bar->second;
}

// Each entry's `value` is its place in the order of use, from 0 for the oldest to size - 1 for the
// newest, without gaps. `sendAnyway` sends the list even when the order stays as it was; the
// ability bar is brought up to date in either case.
void Player_t::SendWeaponExperience(const SharedPointer<Player_t>& player, const SharedPointer<Player_t>& target,
                                    bool sendAnyway) {
    bool changed = sendAnyway;
    std::map<std::string, WeaponExperience_t>& entries = player->progress.weaponExperience;
    if (const WeaponType* wielded = player->GetWeaponType()) {
        const std::string& name = wielded->name;
        const uint16_t n = uint16_t(entries.size());
        auto last = std::find_if(entries.begin(), entries.end(),
                                 [n](const auto& entry) { return uint16_t(entry.second.value + 1) == n; });
        // Nothing moves when the wielded type is already the newest. With no entries yet `last` is
        // the end, and the first type is added with value 0.
        if (last == entries.end() || last->first != name) {
            auto entry = entries.find(name);
            if (entry != entries.end()) {
                // The type is put past the end, then everything from its old place upwards moves
                // down by one, itself included. With A 0, B 1, C 2 and A wielded, A becomes 3 and
                // the pass leaves B 0, C 1, A 2, again without gaps.
                const uint16_t order = entry->second.value;
                entry->second.value = n;
                for (auto& [other, record] : entries)
                    if (record.value >= order)
                        --record.value;
            } else {
                entries.emplace(name, WeaponExperience_t{1, 0, n, true});
                player->abilityState->weaponLevels.try_emplace(name, 1);
            }
            // The two types used last are the recently used ones, whether the type is new or known.
            const uint32_t count = uint32_t(entries.size());
            // Adding 2 to the value, rather than taking 2 from `count`, avoids an unsigned wrap
            // when there is a single entry. With three types the values 1 and 2 are flagged and 0
            // is not.
            for (auto& [other, record] : entries)
                record.flag = uint32_t(record.value) + 2 >= count;
            changed = true;
        }
    }
    if (changed && target)
        SendWeaponExperienceEntries(target, entries);
    UpdateWeaponAbilities(player, target, changed, false);
}

// Selects the bar for the weapons now in hand and stores that choice even if nothing is sent.
// `addNewlyLearned` matters only when the pair was selected before and its bar exists;
// `sendAnyway` only when, in that same case, nothing is to be added.
void Player_t::UpdateWeaponAbilities(const SharedPointer<Player_t>& player, const SharedPointer<Player_t>& target,
                                     bool sendAnyway, bool addNewlyLearned) {
    PlayerAbilityState_t& state = *player->abilityState;
    auto& bars = player->progress.weaponAbilities;
    const WeaponType* main = player->GetWeaponType();
    bool changed = true;
    if (!main) {
        state.currentWeaponBar.reset();
    } else {
        const WeaponType* off = player->GetWeaponType(PlayerInventory_t::kOffHandSlot);
        const std::string& mainName = main->name;
        // An empty second name stands for no off-hand weapon type, so one weapon alone has a bar
        // of its own.
        WeaponBarKey key{mainName, off ? off->name : std::string()};
        // An off-hand weapon of the main hand's type adds no off-hand abilities.
        const bool secondType = off && off->name != mainName;
        auto experience = player->progress.weaponExperience.find(mainName);
        const uint32_t level = experience == player->progress.weaponExperience.end() ? 1 : experience->second.level;
        // This has to be a copy: `currentWeaponBar` is overwritten before the comparison with
        // `key` below. An empty value counts as different from any key.
        const std::optional<WeaponBarKey> previous = state.currentWeaponBar;
        if (auto existing = bars.find(key); existing != bars.end()) {
            state.currentWeaponBar = key;
            if (previous != key) {
                changed = true;
            } else if (addNewlyLearned) {
                WeaponAbilitySet_t& bar = existing->second;
                const size_t before = bar.slots.size();
                unsigned next = 0;
                // The off-hand list gets its turn only if the main list did not end at slot 9,
                // since `AddNewlyLearned` then returns false.
                if (AddNewlyLearned(bar, state, mainName, level, main->abilities, next) && secondType)
                    AddNewlyLearned(bar, state, mainName, level, off->offhandAbilities, next);
                changed = bar.slots.size() > before;
            } else {
                changed = sendAnyway;
            }
        } else {
            // A new pair starts from a bar with the same main-hand type, so the player's
            // arrangement carries over: the bar selected until now if it fits, else the first such
            // bar found.
            const WeaponAbilitySet_t* model = nullptr;
            if (previous && previous->first == mainName) {
                if (auto found = bars.find(*previous); found != bars.end())
                    model = &found->second;
            }
            if (!model)
                for (const auto& [otherKey, otherBar] : bars)
                    if (otherKey.first == mainName) {
                        model = &otherBar;
                        break;
                    }
            WeaponAbilitySet_t bar;
            const std::set<uint64_t> available = CollectWeaponAbilities(state, mainName, level, main->abilities);
            if (model) {
                // Slots and flags are kept as they were, gaps included. Only abilities of the
                // main-hand type pass the filter, so the model's other entries drop out here and
                // can return only through the filling steps below. A main-hand ability absent from
                // the model stays off the new bar.
                for (const auto& [slot, entry] : model->slots)
                    if (available.contains(entry.first))
                        bar.slots[slot] = entry;
            } else {
                // Slots are filled from 0 without gaps, so the current size is also the next slot;
                // the loop ends once ten are taken.
                for (uint64_t id : available) {
                    if (bar.slots.size() > kLastBarSlot)
                        break;
                    bar.slots[uint8_t(bar.slots.size())] = {id, 0};
                }
            }
            // Off-hand abilities are judged by the level and talent ranks of the main-hand type.
            // They are placed before the species abilities and so have first claim on the free
            // slots.
            if (secondType)
                FillFreeBarSlots(bar, CollectWeaponAbilities(state, mainName, level, off->offhandAbilities));
            std::set<uint64_t> species;
            const uint8_t playerLevel = player->GetOwnLevel(nullptr);
            for (const SpeciesAbility_t& entry : Species::GetPlayableAbilities(player->GetSpeciesID()))
                if (entry.autoFill && entry.minLevel <= playerLevel &&
                    (entry.alwaysKnown || state.learnedAbilities.contains(entry.abilityId)) &&
                    AbilityLoader::GetAbility(entry.abilityId))
                    species.insert(entry.abilityId);
            FillFreeBarSlots(bar, species);
            bars[key] = std::move(bar);
            state.currentWeaponBar = key;
        }
    }
    if (changed && target && player->links.linkedId == kNone)
        SendWeaponBar(target, player->GetCurrentWeaponBar());
}

bool PlayerHasAbility(const Player_t& player, const Ability& ability, std::string& weaponType)
    REQUIRES_SHARED(player.GetMutex()) {
    return player.HasAbility(ability, weaponType);
}

const WeaponType_t* GetWieldedWeaponType(const Player_t& player) REQUIRES_SHARED(player.GetMutex()) {
    return player.GetWeaponType();
}

// The rank counts only for the type in the main hand; 0 means no weapon type or no rank in that
// talent.
uint8_t GetWieldedTalentRank(const Player_t& player, uint64_t talentId) REQUIRES_SHARED(player.GetMutex()) {
    const WeaponType_t* weapon = player.GetWeaponType();
    if (!weapon)
        return 0;
    const auto& ranks = player.abilityState.Get().TalentRanksOf(weapon->name);
    auto rank = ranks.find(talentId);
    return rank == ranks.end() ? 0 : rank->second;
}

bool MayUseAbility(const SharedPointer<Player_t>& player, const Ability& ability) {
    std::string weaponType;
    LOCK lock(player->GetMutex());
    return player->HasAbility(ability, weaponType);
}

void SendCurrentWeaponBar(const SharedPointer<Player_t>& player) REQUIRES(player->GetMutex()) {
    SendWeaponBar(player, player->GetCurrentWeaponBar());
}

void ChangeWeaponAbility(const SharedPointer<Player_t>& player, uint8_t slot, uint64_t abilityId, bool flag) {
    // A client may only arrange abilities it has into the ten slots the bar shows; anything else
    // would let it cast what it never learned.
    if (slot > kLastBarSlot)
        return;
    LOCK lock(player->GetMutex());
    WeaponAbilitySet_t* bar = player->GetCurrentWeaponBar();
    if (!bar)
        return;
    // A learned ability passes at once; another one must exist and pass `HasAbility`. Id 0 skips
    // the check because it empties the slot.
    if (abilityId != 0 && !player->abilityState->learnedAbilities.contains(abilityId)) {
        const SharedPointer<const Ability> ability = AbilityLoader::GetAbility(abilityId);
        std::string weaponType;
        if (!ability || !player->HasAbility(*ability, weaponType))
            return;
    }
    if (abilityId == 0)
        bar->slots.erase(slot);
    else
        bar->slots[slot] = {abilityId, uint8_t(flag ? 1 : 0)};
    if (player->homeId != Player_t::kNone) {
        // The key is set here: `GetCurrentWeaponBar` returned a bar under this same lock, which it
        // does only with a key.
        const WeaponBarKey& key = *player->abilityState->currentWeaponBar;
        AtomicPlayerActionParts parts;
        parts.push_back(std::make_unique<PlayerActionChangeWeaponAbility>(key.first, key.second, abilityId, flag, slot));
        SendAtomicPlayerAction(player, std::move(parts));
    }
}
