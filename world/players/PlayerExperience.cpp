/*
 * Grants experience, weapon experience and currency to a player and passes gains on to the place
 * where the player is stored. A gain in AddExperience flows from the rest bonus through the
 * level-ups to the weapon training, then to the ability bar and vitals, and last to the client.
 * The level record, weapon levels and bars are changed under the player's lock, and a snapshot
 * taken before the first change serves as the undo. AddExperience and AddWeaponExperience expect
 * the lock to be held, and AddExperience releases it before it sends its own packets; AddCurrency
 * takes the lock itself.
 */
#include "world/players/PlayerExperience.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "core/Mutex.h"
#include "items/Item.h"
#include "net/NetworkPacket.h"
#include "net/packets/ItemPackets.h"
#include "rules/Ability.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Friends.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerWeaponAbilities.h"

namespace {

constexpr int kExperienceQueue = 4;
constexpr int kCurrencyQueue = 2;
constexpr uint8_t kLastExperienceBarSlot = 9;

// What an undo of a gain puts back: the level record, the weapon training and the ability bars
// with the weapons they were wielded with.
struct ExperienceState_t {
    PlayerExperience_t level;
    std::map<std::string, WeaponExperience_t> weaponExperience;
    std::map<std::string, uint32_t> weaponLevels;
    std::map<std::pair<std::string, std::string>, WeaponAbilitySet_t> bars;
    std::string mainHand;
    std::string offHand;
};

// Copies everything by value, so later changes to the player do not reach the snapshot. An empty
// hand is recorded as an empty name.
ExperienceState_t RecordExperienceState(Player_t& p) REQUIRES_SHARED(p.GetMutex()) {
    ExperienceState_t state{*p.experienceRecord, p.progress.weaponExperience, p.abilityState->weaponLevels,
                            p.progress.weaponAbilities, {}, {}};
    if (const auto* main = p.GetWeaponType(PlayerInventory_t::kMainHandSlot))
        state.mainHand = main->name;
    if (const auto* off = p.GetWeaponType(PlayerInventory_t::kOffHandSlot))
        state.offHand = off->name;
    return state;
}

// Puts the recorded maps back whole, so weapon entries and bar slots added since the snapshot
// disappear as well. The caller holds the player's lock.
void RestoreExperienceState(Player_t& p, const ExperienceState_t& state) {
    p.GetMutex().AssertHeld();
    *p.experienceRecord = state.level;
    p.progress.weaponExperience = state.weaponExperience;
    p.abilityState->weaponLevels = state.weaponLevels;
    p.progress.weaponAbilities = state.bars;
    std::pair<std::string, std::string> key{state.mainHand, state.offHand};
    // Cleared first and set again only if a main-hand weapon was recorded and its bar is among
    // those restored, so the key cannot name a bar that is gone.
    p.abilityState->currentWeaponBar.reset();
    if (!state.mainHand.empty() && state.bars.contains(key))
        p.abilityState->currentWeaponBar = std::move(key);
}

// The species abilities the levels after `oldLevel` up to `newLevel` open go into the free slots
// of the current bar, searching upwards from where the previous one went.
void FillSpeciesAbilitiesOnLevelUp(Player_t& p, uint8_t oldLevel, uint8_t newLevel) REQUIRES(p.GetMutex()) {
    WeaponAbilitySet_t* bar = p.GetCurrentWeaponBar();
    if (!bar)
        return;
    const auto& learned = p.abilityState->learnedAbilities;
    unsigned next = 0;
    for (const SpeciesAbility_t& entry : Species::GetPlayableAbilities(p.GetSpeciesID())) {
        // Only levels newly reached count: going from 4 to 6 takes abilities of level 5 and 6 but
        // not 4. An ability that is neither always known nor learned, or has no definition, is
        // passed over without using up a slot.
        if (!entry.autoFill || entry.minLevel <= oldLevel || entry.minLevel > newLevel ||
            !(entry.alwaysKnown || learned.contains(entry.abilityId)) || !AbilityLoader::GetAbility(entry.abilityId))
            continue;
        // Occupied slots are skipped, never overwritten, and `next` is not reset between
        // abilities. With slots 0, 1 and 3 taken, the first ability goes to 2 and the second to 4.
        while (next <= kLastExperienceBarSlot && bar->slots.contains(uint8_t(next)))
            ++next;
        if (next > kLastExperienceBarSlot)
            return;
        bar->slots[uint8_t(next)] = {entry.abilityId, 0};
        if (++next > kLastExperienceBarSlot)
            return;
    }
}

// The batch of a player stored elsewhere goes home once, however the gain ends.
class SendPartsOnce {
public:
    // Keeps references to the pointer and the batch, so both must outlive this object.
    SendPartsOnce(const SharedPointer<Player_t>& player, AtomicPlayerActionParts& parts, bool storedElsewhere)
        : player_(player), parts_(parts), storedElsewhere_(storedElsewhere) {}
    // A copy would have its own sent flag and could send the same batch twice.
    SendPartsOnce(const SendPartsOnce&) = delete;
    SendPartsOnce& operator=(const SendPartsOnce&) = delete;
    ~SendPartsOnce() { Send(); }
    void Send() {
        // For a player stored here nothing is sent and the batch stays untouched with the caller.
        if (sent_ || !storedElsewhere_)
            return;
        // Set before the call, so the destructor does not send again even if sending throws.
        sent_ = true;
        SendAtomicPlayerAction(player_, std::move(parts_));
    }

private:
    const SharedPointer<Player_t>& player_;
    AtomicPlayerActionParts& parts_;
    bool storedElsewhere_;
    bool sent_ = false;
};

} // namespace

// The threshold grows by a tenth per level and is rounded down: 10000 at level 1, 11000 at level
// 2, 12100 at level 3.
uint32_t ExperienceToLeaveLevel(uint32_t level) {
    return uint32_t(std::floor(std::pow(1.1, double(level) - 1.0) * 10000.0));
}

// The same curve at a tenth of the size: 1000 at level 1, 1100 at level 2.
uint32_t WeaponExperienceToLeaveLevel(uint32_t level) {
    return uint32_t(std::floor(std::pow(1.1, double(level) - 1.0) * 1000.0));
}

// Gives 1500 at level 1 and 1650 at level 2. The factor is the float 1.1 widened to double,
// slightly above the double 1.1; exchanging it can shift the rounded result at high levels.
uint32_t ManaAtLevel(uint32_t level) {
    return uint32_t(std::floor(1500.0 * std::pow(double(1.1f), double(level) - 1.0)));
}

// Returns false when nothing was granted; `held` is then still locked and `undo` untouched. On
// success for a player who plays here, `held` comes back unlocked, so the caller must not touch
// guarded state afterwards without locking again. For a player linked elsewhere it stays locked.
bool AddExperience(const SharedPointer<Player_t>& player, uint32_t amount, const ExperienceSource_t& source,
                   Lockable& held, AtomicPlayerActionParts& parts,
                   AtomicPlayerActionPart::PlayerAction* undo) {
    player->GetMutex().AssertHeld();
    Player_t& p = *player;
    p.GetMutex().AssertHeld(); // the same lock, under the name the body uses
    const bool storedElsewhere = p.homeId != Player_t::kNone;
    // Created before the early returns, so that actions the caller already put in the batch are
    // sent even if this gain is refused.
    SendPartsOnce sendParts(player, parts, storedElsewhere);
    if (amount == 0 || p.presence.otherAccount)
        return false;
    const bool playsHere = p.links.linkedId == Player_t::kNone;
    if (playsHere) {
        if (!p.IsInWorld())
            return false;
        // Carries the plain amount, without the rest bonus.
        if (storedElsewhere)
            parts.push_back(std::make_unique<PlayerActionAddExperience>(amount));
    }
    // Taken before the rest bonus is drawn, so the undo gives that back too.
    if (undo) {
        *undo = [state = RecordExperienceState(p)](const SharedPointer<Player_t>& target) {
            RestoreExperienceState(*target, state);
        };
    }

    PlayerExperience_t& record = *p.experienceRecord;
    uint32_t bonus = 0;
    if (!source.withoutRestBonus) {
        // The packet carries the gain with its bonus in 32 bits: a bonus that would pass that is cut.
        bonus = std::min({record.restedExperience, amount, std::numeric_limits<uint32_t>::max() - amount});
        record.restedExperience -= bonus;
    }
    const uint32_t gained = amount + bonus;
    const uint8_t oldLevel = record.level;
    // Summed in 64 bits: each level-up takes a threshold off, so what stays fits again.
    uint64_t experience = record.level < kMaxPlayerLevel ? uint64_t(record.experience) + gained : 0;
    // One gain can open several levels. At level 1 with 4000 experience, a gain of 20000 makes
    // 24000; taking off 10000 and 11000 leaves level 3 with 3000, as long as the highest level is
    // not reached first.
    while (record.level < kMaxPlayerLevel && experience >= ExperienceToLeaveLevel(record.level)) {
        experience -= ExperienceToLeaveLevel(record.level);
        ++record.level;
    }
    // At the highest level no experience is kept, so what is left over after the last level-up is
    // dropped.
    record.experience = record.level >= kMaxPlayerLevel ? 0 : uint32_t(experience);

    // Comes after the level-ups, because a weapon's level is capped by the player's: the new level
    // already makes room for it. It receives the gain with the bonus, also at the highest level.
    AddWeaponExperience(player, gained, true);

    const bool leveled = record.level > oldLevel;
    if (leveled) {
        if (FriendList* friends = GetFriendList(p))
            friends->NotifyLevel(record.level);
        FillSpeciesAbilitiesOnLevelUp(p, oldLevel, record.level);
        if (playsHere) {
            // Comes before health is filled, so that it is filled up to the maximum of the new
            // level.
            Player_t::RecalculateStats(player);
            PlayerVitals_t& vitals = *p.vitals;
            vitals.health = vitals.maxHealth;
            vitals.maxMana = ManaAtLevel(record.level);
            vitals.mana = vitals.maxMana;
            p.HandleAchievementEvent("Character.Level");
        }
    }
    // Sent here while the lock is still held; the destructor then finds it done.
    sendParts.Send();
    if (!playsHere)
        return true;
    // From here on the values for the packet are locals or come from `source`, so the record is
    // not read without the lock.
    held.Unlock();
    SharedPointer<NetworkPacketExperience> packet(new NetworkPacketExperience(
        GetPlayerAddressedIds(player.get()), PlayerAsPeer(player), NetworkPacketExperience::kType));
    // This field carries the id of the source, such as the killed character. The gain itself goes
    // into `values`: the total including the bonus, then the bonus alone.
    packet->amount = source.sourceId;
    packet->values = {gained, bonus};
    packet->code = source.kind;
    packet->source = source.text;
    NetworkPacket::Send(packet, PlayerAsPeer(player), kExperienceQueue);
    if (leveled)
        Player_t::SendCharacterInfo(player);
    return true;
}

// The main-hand weapon gains the amount, while entries without the flag lose the same amount. The
// caller holds the player's lock.
void AddWeaponExperience(const SharedPointer<Player_t>& player, uint32_t amount,
                         bool notify) {
    player->GetMutex().AssertHeld();
    Player_t& p = *player;
    p.GetMutex().AssertHeld(); // the same lock, under the name the body uses
    auto& entries = p.progress.weaponExperience;
    auto& levels = p.abilityState->weaponLevels;
    const uint8_t playerLevel = p.experienceRecord->level;
    bool changed = false;
    if (const auto* main = p.GetWeaponType(PlayerInventory_t::kMainHandSlot)) {
        // A weapon used for the first time starts at level 1 with no experience; the third value
        // is the number of entries before it was added.
        auto [found, added] = entries.try_emplace(main->name, WeaponExperience_t{1, 0, uint16_t(entries.size()), true});
        WeaponExperience_t& entry = found->second;
        uint64_t experience = uint64_t(entry.experience) + amount;
        // A weapon cannot rise above its player. At player level 2, a weapon at level 1 with 600
        // that gains 2000 rises once and has 1600 left, then stops although 1100 would be enough
        // for the next level.
        while (experience >= WeaponExperienceToLeaveLevel(entry.level) && entry.level < playerLevel) {
            experience -= WeaponExperienceToLeaveLevel(entry.level);
            ++entry.level;
            levels[main->name] = entry.level;
            Player_t::UpdateWeaponAbilities(player, notify ? player : SharedPointer<Player_t>(), false, true);
        }
        // What the cap holds back is cut to one full level, 1100 in that example, so the weapon
        // can rise with the next gain once the player has.
        entry.experience = uint32_t(std::min<uint64_t>(experience, WeaponExperienceToLeaveLevel(entry.level)));
        changed = true;
    }
    for (auto& [name, entry] : entries) {
        if (entry.flag)
            continue;
        uint32_t left = amount;
        const uint8_t before = entry.level;
        // The loss runs down through the levels and stops at level 1 with 0. Level 3 with 200
        // losing 1500 drops to level 2 with 1100, then to level 1 with 1000, and ends there with
        // 800.
        while (left > 0 && (entry.experience > 0 || entry.level > 1)) {
            const uint32_t taken = std::min(left, entry.experience);
            entry.experience -= taken;
            // The level drops only while there is more to lose; a loss that ends exactly at 0
            // keeps the level.
            if (entry.experience == 0 && entry.level > 1 && left > taken) {
                --entry.level;
                entry.experience = WeaponExperienceToLeaveLevel(entry.level);
            }
            left -= taken;
            changed = true;
        }
        if (entry.level != before) {
            // The level is written to the second map before the talent points are trimmed, once
            // for the final level rather than for each one lost.
            levels[name] = entry.level;
            Player_t::TrimTalentPoints(player, name);
        }
    }
    if (changed && notify)
        SendWeaponExperienceEntries(player, entries);
}

// Returns false, with the balance unchanged, if the total would not fit in 64 bits. An amount of 0
// succeeds without a packet. Takes the player's lock itself.
bool AddCurrency(const SharedPointer<Player_t>& player, const std::string& name, uint64_t amount,
                 AtomicPlayerActionParts& parts) {
    if (amount == 0)
        return true;
    uint64_t total = 0;
    {
        LOCK lock(player->GetMutex());
        uint64_t& held = player->inventory->currencies[name];
        // Compared by subtraction, because the sum itself could wrap around and look small.
        if (held > std::numeric_limits<uint64_t>::max() - amount) {
            if (held == 0)
                player->inventory->currencies.erase(name);
            return false;
        }
        held += amount;
        // Copied so that the packet and the batch can use the new total after the lock is
        // released.
        total = held;
    }
    NetworkPacket::Send(CreateCurrencyPacket(player, total, name), PlayerAsPeer(player), kCurrencyQueue);
    // Carries the new total, not the amount added. The batch is only extended here; sending it is
    // left to the caller.
    if (player->homeId != Player_t::kNone)
        parts.push_back(std::make_unique<PlayerActionSetCurrencyAmount>(name, total));
    return true;
}

bool PlayerExperience::AddExperience(const SharedPointer<Player_t>& player, uint32_t amount, Lockable& lock,
                                     AtomicPlayerActionPart::PlayerAction& undo) {
    // A local batch is enough: if the player is stored elsewhere, the call below sends it before
    // it returns.
    AtomicPlayerActionParts parts;
    // Nothing to grant is not a failure of the batch that carried it.
    return ::AddExperience(player, amount, ExperienceSource_t{}, lock, parts, &undo) || amount == 0;
}

void PlayerExperience::AddKillExperience(const SharedPointer<Player_t>& player, uint64_t killedId, uint32_t amount,
                                         Lockable& lock) {
    // No undo is recorded and the result is ignored. As in the function it calls, `lock` may be
    // released on return.
    AtomicPlayerActionParts parts;
    ::AddExperience(player, amount, ExperienceSource_t{killedId, {}, 0, false}, lock, parts, nullptr);
}
