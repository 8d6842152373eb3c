/*
 * Carries changes to a player between servers as batches of typed parts, applied whole or not at
 * all. The sender writes a type byte and the fields of each part, then counts the batch as pending
 * until an answer or a timeout settles it. The receiver parses the payload in a job of the
 * player's queue, runs Check on the parts, then Do, with the player's mutex held throughout. Do
 * records in undo how to take its change back, or in deferred what must wait until the batch has
 * succeeded. Parts carry no length, so Serialize, Deserialize and GetSize must agree exactly.
 */
#include "world/players/AtomicPlayerActions.h"

#include <map>
#include <string_view>
#include <utility>
#include <type_traits>

#include "core/Host.h"
#include "core/Mutex.h"
#include "core/Log.h"
#include "core/TickEvent.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "core/BoundedReader.h"
#include "net/NetworkSerialize.h"
#include "net/PacketTypes.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CombatPackets.h"
#include "quests/GeneratedQuest.h"
#include "rules/Buff.h"
#include "world/characters/CharacterBuff.h"
#include "world/players/Player.h"
#include "world/players/PlayerJobs.h"
#include "world/players/PlayerProfessions.h"

namespace {

// The saved form of a buff that a buff part carries (the player-state record version).
constexpr uint32_t kBuffStateVersion = 8;

/// Reads one part; any field not there whole marks the part truncated when the reader goes,
/// which refuses the whole batch.
class PartReader : public Network::BoundedReader {
public:
    PartReader(Network::CBuffer_t b, bool& truncated) : BoundedReader(b), truncated_(truncated) {}
    // Runs after the return expression has taken Rest(), so truncated is settled by the time the
    // caller of Deserialize looks at it. The "or" keeps a flag that was already set.
    ~PartReader() { truncated_ = truncated_ || !Ok(); }
    // Lets loops over a count from the wire stop as soon as a read has failed, rather than run on
    // to a count that the data does not back.
    bool Short() const { return !Ok(); }

private:
    bool& truncated_;
};

// Measures the text after WireText, the same form WriteText sends, so that size and bytes agree
// even where the conversion changes the length. The extra byte is the one the string takes on the
// wire beyond its characters: a wire text of 5 characters counts as 6.
uint64_t TextSize(const std::string& text) { return Network::WireText(text).size() + 1; }

Network::Buffer_t WriteText(Network::Buffer_t b, const std::string& text) {
    return Network::WriteString(b, Network::WireText(text));
}

// The undo of a change to one entry of a map of the player (`map` finds the map): writes the
// saved value back, or erases the entry when there was none before.
template <class MapOf, class Map = std::remove_reference_t<std::invoke_result_t<MapOf, Player_t&>>>
AtomicPlayerActionPart::PlayerAction RestoreEntry(MapOf map, const Map& before, const typename Map::key_type& key) {
    // The old value is looked up and copied here, not when the undo runs, so a caller must call
    // this before it writes the entry. Called afterwards, it would save the new value as the old
    // one.
    auto found = before.find(key);
    if (found == before.end())
        return [map, key](const SharedPointer<Player_t>& p) REQUIRES(p->GetMutex()) { map(*p).erase(key); };
    // The undo finds the map again through the player it is given and holds its own copies of key
    // and value, so it keeps no reference into a map that may have rehashed since.
    return [map, key, value = found->second](const SharedPointer<Player_t>& p) REQUIRES(p->GetMutex()) { map(*p)[key] = value; };
}

// The guarded maps RestoreEntry puts entries back into, as functions: the analysis misreads the
// lock a called lambda names after its parameter.
auto& AchievementsToRestore(Player_t& p) REQUIRES(p.GetMutex()) { return p.progress.achievements; }
auto& CurrenciesToRestore(Player_t& p) REQUIRES(p.GetMutex()) { return p.inventory->currencies; }

} // namespace

// Maps the type byte of a part to an empty part, ready for Deserialize. A new action type needs a
// case here, or the receiver treats batches that contain it as malformed.
std::unique_ptr<AtomicPlayerActionPart> CreateAtomicPlayerActionPart(uint8_t type) {
    switch (EAtomicPlayerAction(type)) {
    case EAtomicPlayerAction::AddExperience: return std::make_unique<PlayerActionAddExperience>();
    case EAtomicPlayerAction::SetItem: return std::make_unique<PlayerActionSetItem>();
    case EAtomicPlayerAction::AddAchievementProgress: return std::make_unique<PlayerActionAddAchievementProgress>();
    case EAtomicPlayerAction::SetQuestProgress: return std::make_unique<PlayerActionSetQuestProgress>();
    case EAtomicPlayerAction::ChangeWeaponAbility: return std::make_unique<PlayerActionChangeWeaponAbility>();
    case EAtomicPlayerAction::SetTalentPoints: return std::make_unique<PlayerActionSetTalentPoints>();
    case EAtomicPlayerAction::SetProfessionSkill: return std::make_unique<PlayerActionSetProfessionSkill>();
    case EAtomicPlayerAction::SetCurrencyAmount: return std::make_unique<PlayerActionSetCurrencyAmount>();
    case EAtomicPlayerAction::AddLearnedRecipe: return std::make_unique<PlayerActionAddLearnedRecipe>();
    case EAtomicPlayerAction::AddLearnedAbility: return std::make_unique<PlayerActionAddLearnedAbility>();
    case EAtomicPlayerAction::UpdateSpaceship: return std::make_unique<PlayerActionUpdateSpaceship>();
    case EAtomicPlayerAction::UpdateBuff: return std::make_unique<PlayerActionUpdateBuff>();
    case EAtomicPlayerAction::Friend: return std::make_unique<PlayerActionFriend>();
    }
    // An unknown type gives null. The caller has to stop there, because without the part's class
    // there is no way to tell where the next part begins.
    return nullptr;
}

// --- 0: experience -------------------------------------------------------------------------------

Network::Buffer_t PlayerActionAddExperience::Serialize(Network::Buffer_t b) const { return Network::WriteU32(b, amount); }

Network::CBuffer_t PlayerActionAddExperience::Deserialize(Network::CBuffer_t b) {
    // The temporary reader lives until the end of the full expression, so Rest() is taken before
    // its destructor updates truncated.
    return PartReader(b, truncated)(amount).Rest();
}

bool PlayerActionAddExperience::Check(const SharedPointer<Player_t>&) const {
    // Asks the host before any part of the batch has changed the player, so a refusal here needs
    // nothing undone.
    return Host<PlayerExperienceHost>::Get().CanGrantExperience();
}

bool PlayerActionAddExperience::Do(const SharedPointer<Player_t>& player) {
    // ApplyAtomicPlayerActionBatch already holds this mutex on the same thread, so the mutex has
    // to allow being taken again. The lock object is needed here because AddExperience takes it as
    // an argument.
    LOCK lock(player->GetMutex());
    // The undo is passed along for the host to fill, as this part does not itself know which
    // values the grant changes.
    return Host<PlayerExperienceHost>::Get().AddExperience(player, amount, lock, undo);
}

// --- 1: an inventory slot --------------------------------------------------------------------

Network::Buffer_t PlayerActionSetItem::Serialize(Network::Buffer_t b) const {
    b = Network::WriteU8(b, bag);
    b = Network::WriteU16(b, slot);
    b = Network::WriteU64(b, stack.id);
    b = Network::WriteU16(b, stack.flags);
    b = Network::WriteByteVector(b, stack.data);
    return Network::WriteU16(b, stack.count);
}

// Reads the fields in the order Serialize writes them, with the count last, then looks the item
// definition up from the id, since only the id travels.
Network::CBuffer_t PlayerActionSetItem::Deserialize(Network::CBuffer_t b) {
    PartReader read(b, truncated);
    read(bag)(slot)(stack.id)(stack.flags)(stack.data)(stack.count);
    // A count of zero means an emptied slot, so whatever id came with it is dropped before the
    // lookup. For example, id 500 with count 0 becomes id 0.
    if (stack.count == 0)
        stack.id = 0;
    stack.item = ItemManager::GetItem(stack.id);
    return read.Rest();
}

bool PlayerActionSetItem::Check(const SharedPointer<Player_t>&) const {
    if (stack.count == 0)
        return true;
    // Refuses an id that has no definition here and a stack above the item's limit: with a maximum
    // stack of 20, a count of 20 passes and 21 fails the batch.
    return stack.item && stack.item->id == stack.id && stack.count <= stack.item->GetMaxStackSize();
}

bool PlayerActionSetItem::Do(const SharedPointer<Player_t>& player) {
    // The pointer leads into the player's own inventory and is used only within this call. The
    // undo looks the slot up again by bag and slot instead of keeping it.
    InventoryItem_t* target = player->GetInventorySlot(bag, slot);
    if (!target)
        return true; // a slot the player does not have: nothing to set
    // The old stack is copied into the undo before the new one overwrites it. The new stack is
    // then moved out of the part, so Do can run just once on a part.
    undo = [bag = bag, slot = slot, old = *target](const SharedPointer<Player_t>& p) REQUIRES(p->GetMutex()) {
        if (InventoryItem_t* at = p->GetInventorySlot(bag, slot))
            *at = old;
    };
    *target = std::move(stack);
    return true;
}

// --- 2: achievement progress --------------------------------------------------------------------

uint64_t PlayerActionAddAchievementProgress::GetSize() const {
    // The fixed 20 bytes are the achievement id (8), the value (8) and the group count (4). Each
    // group adds 12 for its id and entry count, and each entry adds 16 besides its bytes. One
    // group with one entry of 3 bytes makes 20 + 12 + 16 + 3 = 51.
    uint64_t size = 20;
    for (const auto& [group, entries] : groups) {
        size += 12;
        for (const auto& [entry, bytes] : entries)
            size += 16 + bytes.size();
    }
    return size;
}

Network::Buffer_t PlayerActionAddAchievementProgress::Serialize(Network::Buffer_t b) const {
    b = Network::WriteU64(b, achievementId);
    b = Network::WriteU64(b, value);
    b = Network::WriteU32(b, uint32_t(groups.size()));
    for (const auto& [group, entries] : groups) {
        b = Network::WriteU64(b, group);
        b = Network::WriteU32(b, uint32_t(entries.size()));
        for (const auto& [entry, bytes] : entries) {
            b = Network::WriteU64(b, entry);
            b = Network::WriteByteVector(b, bytes);
        }
    }
    return b;
}

// Builds the nested map straight from the wire. A group is created when its first whole entry
// arrives, so a group sent with no entries leaves no trace in groups.
Network::CBuffer_t PlayerActionAddAchievementProgress::Deserialize(Network::CBuffer_t b) {
    PartReader read(b, truncated);
    uint32_t groupCount = 0;
    read(achievementId)(value)(groupCount);
    // Every group and entry takes bytes, so a count beyond the payload ends at its end.
    for (uint32_t g = 0; g < groupCount && !read.Short(); ++g) {
        uint64_t group = 0;
        uint32_t entryCount = 0;
        read(group)(entryCount);
        for (uint32_t e = 0; e < entryCount && !read.Short(); ++e) {
            uint64_t entry = 0;
            std::vector<uint8_t> bytes;
            read(entry)(bytes);
            if (!read.Short())
                groups[group].try_emplace(entry, std::move(bytes)); // a repeated entry keeps the first
        }
    }
    return read.Rest();
}

bool PlayerActionAddAchievementProgress::Do(const SharedPointer<Player_t>& player) {
    // Must come before the operator[] below, which creates a missing record. Otherwise the undo
    // would put an empty record back where there was none, instead of erasing it.
    undo = RestoreEntry(AchievementsToRestore, player->progress.achievements, achievementId);
    AchievementProgress_t& record = player->progress.achievements[achievementId];
    // The value replaces the stored one and is not added to it: a record at 7 that receives 9 ends
    // at 9. The groups are merged instead, so entries the part does not mention keep their bytes.
    record.value = value;
    for (const auto& [group, entries] : groups)
        for (const auto& [entry, bytes] : entries)
            record.groups[group][entry] = bytes;
    return true;
}

// --- 3: quest progress --------------------------------------------------------------------------

PlayerActionSetQuestProgress::PlayerActionSetQuestProgress(QuestID_t key_, uint64_t state_,
                                                           std::vector<uint8_t> progress_, const GeneratedQuest* quest)
    : key(key_), state(state_), progress(std::move(progress_)) {
    // A quest without a generated definition leaves generatedQuestBytes empty, which Do reads as
    // "no copy sent".
    if (quest)
        generatedQuestBytes = WriteGeneratedQuestCopy(*quest);
}

Network::Buffer_t PlayerActionSetQuestProgress::Serialize(Network::Buffer_t b) const {
    b = Network::WriteU64(b, key.questId);
    b = Network::WriteU64(b, key.sourceId);
    b = Network::WriteU64(b, state);
    b = Network::WriteByteVector(b, progress);
    return Network::WriteByteVector(b, generatedQuestBytes);
}

Network::CBuffer_t PlayerActionSetQuestProgress::Deserialize(Network::CBuffer_t b) {
    PartReader read(b, truncated);
    read(key.questId)(key.sourceId)(state)(progress)(generatedQuestBytes);
    return read.Rest();
}

// Ends, adds or updates one accepted quest, depending on the state and on whether the player
// already has it. The work sits in the lambda change, so that its several failure exits share one
// place that takes the changedQuests mark back.
bool PlayerActionSetQuestProgress::Do(const SharedPointer<Player_t>& player) {
    PlayerQuestState_t& quests = *player->questState;
    // A part that fails or is undone leaves the quest as it was, so the set of quests changed
    // since the last save goes back too: the next save must not write a quest that is unchanged.
    const bool listed = quests.changedQuests.contains(key);
    // A function object, not a lambda called directly: the analysis misreads the lock a called
    // lambda names after its parameter.
    const PlayerAction forget = [key = key, listed](const SharedPointer<Player_t>& p) REQUIRES(p->GetMutex()) {
        // A key that was in the set before this part stays there, because it stands for an earlier
        // change that still has to be saved.
        if (!listed)
            p->questState->changedQuests.erase(key);
    };
    quests.changedQuests.insert(key);
    // Returns false before it has altered the quests, and sets undo for the cases that do alter
    // them. The code after it relies on both.
    auto change = [&]() -> bool {
        auto accepted = quests.acceptedQuests.find(key);
        // State 3 takes the quest out of the accepted ones instead of storing the state. It needs
        // the quest to be accepted and its definition to be found, since RemoveAcceptedQuest works
        // from that definition.
        if (state == 3) {
            if (accepted == quests.acceptedQuests.end())
                return false;
            PlayerQuestsHost& questHost = Host<PlayerQuestsHost>::Get();
            const GeneratedQuest* quest = questHost.GetGeneratedQuest(player, key);
            if (!quest)
                return false;
            // Record and phases are copied before RemoveAcceptedQuest runs, because accepted
            // points into the map that call removes from and must not be read afterwards.
            undo = [key = key, record = accepted->second, phases = quests.phases](const SharedPointer<Player_t>& p) REQUIRES(p->GetMutex()) {
                p->questState->InsertAcceptedQuest(key, record);
                p->questState->phases = phases;
            };
            questHost.RemoveAcceptedQuest(player, *quest, key.sourceId);
            return true;
        }
        // Read before anything changes, so that bytes that do not parse leave the player as he was.
        SharedPointer<const GeneratedQuest> parsed;
        // Having no bytes is fine and leaves parsed null; having bytes that give no quest is a
        // failure. Past this line, non-empty bytes mean that parsed is set.
        if (!generatedQuestBytes.empty() && !(parsed = ReadGeneratedQuestCopy(generatedQuestBytes)))
            return false;
        if (accepted == quests.acceptedQuests.end()) {
            // A quest the player does not have yet can be added without a generated copy only when
            // its sourceId is all ones. With another sourceId there would be no definition to go
            // with the new record.
            if (generatedQuestBytes.empty() && key.sourceId != ~uint64_t(0))
                return false;
            auto [record, inserted] = quests.InsertAcceptedQuest(key, {key, state, progress, generatedQuestBytes, parsed});
            // If the insert added nothing, undo stays empty, so that taking the batch back does
            // not erase a record this part did not create.
            if (inserted)
                undo = [key = key](const SharedPointer<Player_t>& p) REQUIRES(p->GetMutex()) { p->questState->acceptedQuests.erase(key); };
            return true;
        }
        // Saves the whole record before its fields change. The undo finds it again by key and does
        // nothing if it is no longer there.
        undo = [key = key, saved = accepted->second](const SharedPointer<Player_t>& p) REQUIRES(p->GetMutex()) {
            auto at = p->questState->acceptedQuests.find(key);
            if (at != p->questState->acceptedQuests.end())
                at->second = saved;
        };
        AcceptedQuest_t& record = accepted->second;
        // An update without a copy keeps the definition already stored. When one came, the bytes
        // and the parsed quest are replaced together so that they keep describing the same quest.
        if (!generatedQuestBytes.empty()) {
            record.generatedQuestBytes = generatedQuestBytes;
            record.generatedQuest = parsed;
        }
        record.state = state;
        record.progress = progress;
        return true;
    };
    // The batch does not run the undo of a part whose Do failed, so this part has to take its own
    // mark back before it returns false.
    if (!change()) {
        forget(player);
        return false;
    }
    // Wraps the undo that change left, which may be empty, so that the quest and the changedQuests
    // mark go back together. The old function is moved into the capture before undo is assigned
    // anew.
    undo = [restore = std::move(undo), forget](const SharedPointer<Player_t>& p) REQUIRES(p->GetMutex()) {
        if (restore)
            restore(p);
        forget(p);
    };
    return true;
}

// --- 4: weapon ability slot ---------------------------------------------------------------------

uint64_t PlayerActionChangeWeaponAbility::GetSize() const { return 10 + TextSize(firstSetName) + TextSize(secondSetName); }

Network::Buffer_t PlayerActionChangeWeaponAbility::Serialize(Network::Buffer_t b) const {
    b = WriteText(b, firstSetName);
    b = WriteText(b, secondSetName);
    b = Network::WriteU64(b, abilityId);
    b = Network::WriteU8(b, flag ? 1 : 0);
    return Network::WriteU8(b, slot);
}

Network::CBuffer_t PlayerActionChangeWeaponAbility::Deserialize(Network::CBuffer_t b) {
    PartReader read(b, truncated);
    read(firstSetName)(secondSetName)(abilityId)(flag)(slot);
    return read.Rest();
}

bool PlayerActionChangeWeaponAbility::Do(const SharedPointer<Player_t>& player) {
    // The change goes to the weapon bar the player has in use now; without one the part fails and
    // the batch is taken back.
    WeaponAbilitySet_t* set = player->GetCurrentWeaponBar();
    if (!set)
        return false;
    auto found = set->slots.find(slot);
    if (found == set->slots.end()) {
        // Clearing a slot that is already empty changes nothing, so no undo is set in that case.
        if (abilityId != 0)
            undo = [slot = slot](const SharedPointer<Player_t>& p) REQUIRES(p->GetMutex()) {
                if (WeaponAbilitySet_t* current = p->GetCurrentWeaponBar())
                    current->slots.erase(slot);
            };
    } else {
        undo = [slot = slot, old = found->second](const SharedPointer<Player_t>& p) REQUIRES(p->GetMutex()) {
            if (WeaponAbilitySet_t* current = p->GetCurrentWeaponBar())
                current->slots[slot] = old;
        };
    }
    // Ability 0 stands for an empty slot and is stored as a missing entry, not as an entry holding
    // 0.
    if (abilityId == 0)
        set->slots.erase(slot);
    else
        set->slots[slot] = {abilityId, uint8_t(flag ? 1 : 0)};
    return true;
}

// --- 5: talent points ---------------------------------------------------------------------------

uint64_t PlayerActionSetTalentPoints::GetSize() const { return 4 + TextSize(tree) + 9 * talents.size(); }

Network::Buffer_t PlayerActionSetTalentPoints::Serialize(Network::Buffer_t b) const {
    b = WriteText(b, tree);
    b = Network::WriteU32(b, uint32_t(talents.size()));
    for (const auto& [talent, points] : talents) {
        b = Network::WriteU64(b, talent);
        b = Network::WriteU8(b, points);
    }
    return b;
}

Network::CBuffer_t PlayerActionSetTalentPoints::Deserialize(Network::CBuffer_t b) {
    PartReader read(b, truncated);
    uint32_t count = 0;
    read(tree)(count);
    for (uint32_t i = 0; i < count && !read.Short(); ++i) {
        uint64_t talent = 0;
        uint8_t points = 0;
        read(talent)(points);
        if (!read.Short())
            talents.try_emplace(talent, points); // a repeated talent keeps the first
    }
    return read.Rest();
}

// Compares the sum of the points with the weapon level stored under the same name as the tree.
// Checks run before any part's Do, so the level is the one from before the batch.
bool PlayerActionSetTalentPoints::Check(const SharedPointer<Player_t>& player) const {
    uint64_t total = 0;
    for (const auto& [talent, points] : talents)
        total += points;
    // A set without points passes whatever the level, even for a tree that has no level entry, so
    // a tree can always be cleared.
    if (total == 0)
        return true;
    const auto& levels = player->abilityState->weaponLevels;
    auto level = levels.find(tree);
    // Points start at level 10, one per level: level 10 allows 1 and level 15 allows 6. The test
    // for 10 has to come first, because below 9 the unsigned subtraction would wrap round to a
    // huge allowance.
    return level != levels.end() && level->second >= 10 && total <= uint64_t(level->second) - 9;
}

bool PlayerActionSetTalentPoints::Do(const SharedPointer<Player_t>& player) {
    auto& trees = player->abilityState->talentPoints;
    undo = RestoreEntry([](Player_t& p) -> auto& { return p.abilityState->talentPoints; }, trees, tree);
    // Replaces the whole tree, so talents missing from the part lose their points. The part
    // carries the full state of the tree, not a difference.
    trees[tree] = talents;
    return true;
}

// --- 6: profession skill ------------------------------------------------------------------------

Network::Buffer_t PlayerActionSetProfessionSkill::Serialize(Network::Buffer_t b) const {
    return Network::WriteU16(Network::WriteU16(Network::WriteU64(b, professionId), skill), level);
}

Network::CBuffer_t PlayerActionSetProfessionSkill::Deserialize(Network::CBuffer_t b) {
    return PartReader(b, truncated)(professionId)(skill)(level).Rest();
}

// Another server's value: a skill its rank cannot reach is damaged data, not progress.
bool PlayerActionSetProfessionSkill::Check(const SharedPointer<Player_t>&) const { return skill <= PlayerProfessions::SkillCap(level); }

bool PlayerActionSetProfessionSkill::Do(const SharedPointer<Player_t>& player) {
    auto& professions = player->professionState->professions;
    undo = RestoreEntry([](Player_t& p) -> auto& { return p.professionState->professions; }, professions, professionId);
    // Skill and level are written as a pair, the same pair that Check compared, so a skill never
    // ends up beside a level from another part.
    professions[professionId] = {skill, level};
    return true;
}

// --- 7: currency --------------------------------------------------------------------------------

uint64_t PlayerActionSetCurrencyAmount::GetSize() const { return 8 + TextSize(currency); }

Network::Buffer_t PlayerActionSetCurrencyAmount::Serialize(Network::Buffer_t b) const {
    return Network::WriteU64(WriteText(b, currency), amount);
}

Network::CBuffer_t PlayerActionSetCurrencyAmount::Deserialize(Network::CBuffer_t b) {
    PartReader read(b, truncated);
    read(currency)(amount);
    return read.Rest();
}

bool PlayerActionSetCurrencyAmount::Do(const SharedPointer<Player_t>& player) {
    auto& currencies = player->inventory->currencies;
    // Taken before the assignment below, which creates the currency if the player has none of it.
    // In that case the undo erases the entry rather than leaving an amount of 0.
    undo = RestoreEntry(CurrenciesToRestore, currencies, currency);
    currencies[currency] = amount;
    return true;
}

// --- 8, 9: learned recipes and abilities ----------------------------------------------------------

namespace {
// Chooses the set at compile time, so recipes and abilities share one implementation of Do and its
// undo.
template <EAtomicPlayerAction Kind> std::unordered_set<uint64_t>& LearnedSet(Player_t& player) {
    if constexpr (Kind == EAtomicPlayerAction::AddLearnedRecipe)
        return player.professionState->learnedRecipes;
    else
        return player.abilityState->learnedAbilities;
}
} // namespace

template <EAtomicPlayerAction Kind> Network::CBuffer_t PlayerActionAddLearned<Kind>::Deserialize(Network::CBuffer_t b) {
    return PartReader(b, truncated)(id).Rest();
}

template <EAtomicPlayerAction Kind> bool PlayerActionAddLearned<Kind>::Do(const SharedPointer<Player_t>& player) {
    // An undo is set only when the id was new. Otherwise taking the batch back would make the
    // player forget something known before it.
    if (LearnedSet<Kind>(*player).insert(id).second)
        undo = [id = id](const SharedPointer<Player_t>& p) REQUIRES(p->GetMutex()) { LearnedSet<Kind>(*p).erase(id); };
    return true;
}

// The member templates are defined in this source file, so these two instantiations provide them
// to other code that uses the classes.
template class PlayerActionAddLearned<EAtomicPlayerAction::AddLearnedRecipe>;
template class PlayerActionAddLearned<EAtomicPlayerAction::AddLearnedAbility>;

// --- 10: spaceship ------------------------------------------------------------------------------

Network::Buffer_t PlayerActionUpdateSpaceship::Serialize(Network::Buffer_t b) const {
    return Network::WriteByteVector(WriteText(Network::WriteU64(b, shipId), name), items);
}

Network::CBuffer_t PlayerActionUpdateSpaceship::Deserialize(Network::CBuffer_t b) {
    PartReader read(b, truncated);
    read(shipId)(name)(items);
    return read.Rest();
}

bool PlayerActionUpdateSpaceship::Do(const SharedPointer<Player_t>& player) {
    // The batch pointer is set when a received batch is parsed. A part built for sending has none
    // to keep the ship and its lock in, so it cannot be applied.
    if (!batch)
        return false;
    // The first ship part finds the ship and takes its stripe lock; both stay in the batch until
    // ReleaseShip. Later parts for the same ship reuse them, and no second stripe lock is ever
    // taken within a batch.
    if (!batch->heldShip) {
        SharedPointer<AtomicSpaceShip> ship = Host<PlayerShipsHost>::Get().FindLoadedSpaceShip(shipId);
        if (!ship)
            return false;
        batch->heldShip = ship;
        batch->shipLock = std::make_unique<LOCK>(GetSpaceShipStripeMutex(shipId));
    } else if (batch->heldShip->GetId() != shipId) {
        return false; // one ship per batch
    }
    SharedPointer<AtomicSpaceShip> ship = batch->heldShip;
    // The ship has to belong to this very character. On a failure here it is already held by the
    // batch, which releases it on its failure path.
    if (ship->GetOwnerKind() != 0 || ship->GetOwnerId() != player->characterId)
        return false;
    // Captures the ship itself, so the undo does not depend on the player or on another lookup. It
    // runs before ReleaseShip, thus still under the stripe lock.
    undo = [ship, items = ship->SerializeItems(), name = ship->GetName()](const SharedPointer<Player_t>&) {
        ship->DeserializeItems(items);
        ship->SetName(name);
    };
    ship->DeserializeItems(items);
    ship->SetName(name);
    return true;
}

// --- 11: buff -----------------------------------------------------------------------------------

PlayerActionUpdateBuff::PlayerActionUpdateBuff(Player_t& player, const BuffCauserKey_t& causer, uint64_t buffId_,
                                               const SharedPointer<CharacterBuff>& buff, TIME time)
    : buffId(buffId_) {
    // A player's own buff is sent as a marker without an id. The receiver fills in the characterId
    // it uses for the player, which need not be the sender's.
    if (causer.first == BUFFCAUSER_PLAYER && causer.second == player.characterId) {
        causerKind = kCauserSelf;
        causerValue = 0;
    } else if (uint8_t(causer.first) == kCauserByIndex) {
        causerKind = kCauserByIndex;
        causerValue = causer.second;
    } else {
        BuffCauserTables_t& tables = player.atomicActions.buffCausers;
        // Another causer gets the next free index on first use and the same one afterwards. With
        // lastIndex at 4, a new causer gets 5, and its later buffs are sent with 5 again.
        auto [at, added] = tables.indexOfCauser.try_emplace(causer, tables.lastIndex + 1);
        if (added)
            tables.lastIndex = at->second;
        causerKind = kCauserByIndex;
        causerValue = at->second;
    }
    // A null buff leaves state empty, which Do on the receiving side takes as the removal of the
    // buff.
    if (buff) {
        state.resize(buff->GetSerializedSize());
        buff->Serialize(Network::Buffer_t(state), time);
    }
}

Network::Buffer_t PlayerActionUpdateBuff::Serialize(Network::Buffer_t b) const {
    b = Network::WriteU8(b, causerKind);
    b = Network::WriteU64(b, causerValue);
    b = Network::WriteU64(b, buffId);
    return Network::WriteByteVector(b, state);
}

Network::CBuffer_t PlayerActionUpdateBuff::Deserialize(Network::CBuffer_t b) {
    PartReader read(b, truncated);
    read(causerKind)(causerValue)(buffId)(state);
    return read.Rest();
}

bool PlayerActionUpdateBuff::Check(const SharedPointer<Player_t>&) const {
    return bool(Buff::GetBuff(buffId));
}

bool PlayerActionUpdateBuff::Do(const SharedPointer<Player_t>& player) {
    SharedPointer<const Buff> definition = Buff::GetBuff(buffId);
    SharedPointer<Entity> entity(player);
    if (!definition || !entity)
        return false;
    // Starts from the causer as sent; the branches below replace it for the self marker and for an
    // index with a known causer. An index that is not in the table keeps this form.
    BuffCauserKey_t causer{EBuffCauser(causerKind), causerValue};
    if (causerKind == kCauserSelf) {
        causer = {BUFFCAUSER_PLAYER, player->characterId};
    } else if (causerKind == kCauserByIndex) {
        auto known = player->atomicActions.buffCausers.causerOfIndex.find(causerValue);
        if (known != player->atomicActions.buffCausers.causerOfIndex.end())
            causer = known->second;
    }
    if (state.empty()) {
        // Removing a buff has no undo here, so it waits in deferred until the rest of the batch
        // has succeeded. A buff that is already gone sends no update.
        deferred = [entity, causer, id = buffId](const SharedPointer<Player_t>&) {
            if (!Entity::GetBuff(entity, causer, id))
                return;
            Entity::RemoveBuff(entity, causer, id);
            AtomicPlayerActionParts none; // this server stores the player: no part to send
            Entity::AttachNetworkPacket(
                SharedPointer<NetworkPacket>(Entity::CreateBuffUpdate(entity, causer, id, TIME::Now(), none)), entity);
        };
        return true;
    }
    const TIME now = TIME::Now();
    Network::CBuffer_t bytes(state);
    // The buff is rebuilt from its bytes now, but attached to the player later through deferred.
    // If nothing could be rebuilt, the player's buffs stay as they are and the batch goes on.
    SharedPointer<CharacterBuff> restored =
        CharacterBuff::CreateFromSerialized(entity, {}, definition, bytes, kBuffStateVersion, &now);
    // Removes the old buff of the same causer and id before adding the restored one, so the
    // received state replaces it.
    if (restored)
        deferred = [entity, causer, id = buffId, restored](const SharedPointer<Player_t>&) {
            Entity::RemoveBuff(entity, causer, id);
            Entity::AddBuff(entity, causer, restored);
        };
    return true;
}

// --- 12: friend and ignore lists ----------------------------------------------------------------

Network::Buffer_t PlayerActionFriend::Serialize(Network::Buffer_t b) const {
    for (uint64_t word : key)
        b = Network::WriteU64(b, word);
    return Network::WriteU8(WriteText(WriteText(b, name), note), operation);
}

Network::CBuffer_t PlayerActionFriend::Deserialize(Network::CBuffer_t b) {
    PartReader read(b, truncated);
    for (uint64_t& word : key)
        read(word);
    read(name)(note)(operation);
    return read.Rest();
}

namespace {
SharedPointer<SocialList_t> ListFor(const Player_t& player, uint8_t operation) {
    // Relies on the numbering of the operations: even ones concern the friend list, odd ones the
    // ignore list. A new operation has to keep to this.
    return operation % 2 == 0 ? player.social.friendList : player.social.ignoreList;
}
} // namespace

bool PlayerActionFriend::Check(const SharedPointer<Player_t>& player) const {
    // The range is tested first, and then that the list the operation needs is there, so that Do
    // does not fail on either halfway through a batch.
    return operation <= RemoveIgnored && ListFor(*player, operation);
}

bool PlayerActionFriend::Do(const SharedPointer<Player_t>& player) {
    LOCK lock(player->GetMutex());
    // Holds its own reference to the list while changing it. No undo is set for these changes, so
    // the batch could not take them back after a later failure.
    SharedPointer<SocialList_t> list = ListFor(*player, operation);
    if (operation > RemoveIgnored || !list)
        return false;
    switch (operation) {
    case AddFriend:
    case AddIgnored: list->Add(key, name); break;
    case EditFriend:
    case EditIgnored: list->Update(key, name, note); break;
    default: list->Remove(key); break;
    }
    return true;
}

// --- batches ----------------------------------------------------------------------------------

ReceivedAtomicPlayerActions_t::ReceivedAtomicPlayerActions_t(std::span<const uint8_t> payload) {
    Network::CBuffer_t b(payload.data(), payload.size());
    // Each round takes at least the type byte or breaks off, so the loop ends for any payload. An
    // empty payload gives an empty batch that is not malformed.
    while (b.remaining > 0) {
        uint8_t type = 0;
        b = Network::ReadU8(b, type);
        std::unique_ptr<AtomicPlayerActionPart> part = CreateAtomicPlayerActionPart(type);
        if (!part) {
            malformed = true;
            break;
        }
        // The part keeps a plain pointer to this object, so the batch must stay at its address for
        // as long as its parts are used.
        part->batch = this;
        b = part->Deserialize(b);
        // Stops at the first part that is not there whole. Parts read before it stay in the list,
        // but malformed keeps ApplyAtomicPlayerActionBatch from running any of them.
        if (part->truncated || !b.Ok()) {
            malformed = true;
            break;
        }
        parts.push_back(std::move(part));
    }
}

ReceivedAtomicPlayerActions_t::~ReceivedAtomicPlayerActions_t() = default;

NetworkPacketAtomicPlayerActionSend::NetworkPacketAtomicPlayerActionSend(PacketIds_t ids,
                                                                         SharedPointer<NetworkPeer> player_)
    : NetworkSinglePacketSendOnly(ids, std::move(player_), kType) {}

uint64_t NetworkPacketAtomicPlayerActionSend::GetPayloadSize() {
    uint64_t size = 0;
    // The 1 is the type byte that SerializeFields writes before the part. The two loops must stay
    // in step, as the payload is sized from this sum.
    for (const auto& part : parts)
        size += 1 + part->GetSize();
    return size;
}

Network::Buffer_t NetworkPacketAtomicPlayerActionSend::SerializeFields(Network::Buffer_t b) {
    for (const auto& part : parts)
        b = part->Serialize(Network::WriteU8(b, part->GetType()));
    return b;
}

namespace {

void ReportFailure(const SharedPointer<Player_t>& player) {
    Host<PlayerLinkHost>::Get().ReportFailedBatch(player);
}

void ReleaseShip(ReceivedAtomicPlayerActions_t& batch) {
    // Unlocks before letting go of the ship, so that if this was the last reference, the ship is
    // not destroyed with its stripe lock held. Does no harm when the batch held no ship.
    batch.shipLock.reset();
    batch.heldShip.Release();
}

} // namespace

bool ApplyAtomicPlayerActionBatch(ReceivedAtomicPlayerActions_t& batch, const SharedPointer<Player_t>& player) {
    if (!player)
        return false;
    LOCK lock(player->GetMutex());
    // After one failed batch the player takes no more: later batches may build on changes that
    // were undone. The lock is given up before the host is called.
    if (player->links.linkedId == ~uint64_t(0) || player->atomicActions.failed) {
        lock.Unlock();
        ReportFailure(player);
        return false;
    }
    // Parts that cannot be taken back run last, so that a failure before them undoes everything.
    std::vector<AtomicPlayerActionPart*> order;
    order.reserve(batch.parts.size());
    // Two passes put the final parts behind the others while keeping the order of arrival within
    // each group.
    for (const auto& part : batch.parts)
        if (!part->IsFinal())
            order.push_back(part.get());
    for (const auto& part : batch.parts)
        if (part->IsFinal())
            order.push_back(part.get());

    // A malformed batch skips both Check and Do and goes straight to the failure path, with
    // nothing to undo.
    bool ok = !batch.malformed;
    for (size_t i = 0; ok && i < order.size(); ++i)
        ok = order[i]->Check(player);
    size_t done = 0;
    for (; ok && done < order.size(); ++done)
        if (!order[done]->Do(player)) {
            // A part that returns false must have left the player unchanged, since its undo is
            // dropped here and not run.
            order[done]->undo = nullptr;
            order[done]->deferred = nullptr;
            ok = false;
            break;
        }
    if (!ok) {
        // Goes backwards from the last part that succeeded: if part 2 fails, 1 is undone and then
        // 0. The order matters when two parts set the same slot, because the later one saved the
        // earlier one's value as its old value.
        while (done > 0) {
            AtomicPlayerActionPart& part = *order[--done];
            if (part.undo)
                part.undo(player);
        }
        player->atomicActions.failed = true;
        ReleaseShip(batch);
        player->Disconnect(lock);
        lock.Unlock();
        ReportFailure(player);
        return false;
    }
    // Nothing can fail any more, so the steps without an undo run now, still under the player's
    // lock and with the ship held.
    for (AtomicPlayerActionPart* part : order)
        if (part->deferred)
            part->deferred(player);
    ReleaseShip(batch);
    return true;
}

void ApplyAtomicPlayerActions(const SharedPointer<NetworkPeer>& peer, std::span<const uint8_t> payload,
                              std::function<void(bool applied)> answer) {
    SharedPointer<Player_t> player(peer);
    // Without a player no job is queued and answer is never called. Otherwise it is called once
    // from the job, after the batch was applied or refused.
    if (!player)
        return;
    // The link's packets run as jobs of their own: through the player's ordered queue two
    // batches for one player apply in the order they arrived, never beside each other.
    std::vector<uint8_t> bytes(payload.begin(), payload.end());
    JobManager::AddNewJob(EQueuePriority::Normal,
                          SharedPointer<QueueJob>(new PlayerJobLambda(
                              player, [bytes = std::move(bytes), answer = std::move(answer)](const SharedPointer<Player_t>& target) {
                                  ReceivedAtomicPlayerActions_t batch(bytes);
                                  const bool applied = ApplyAtomicPlayerActionBatch(batch, target);
                                  if (answer)
                                      answer(applied);
                              })));
}

namespace {

// The batches sent for handed-over players that their home servers have not answered yet, by
// player and packet id. The player is held weakly: one that is gone has no count to release.
struct AwaitedBatches_t {
    MUTEX lock;
    std::map<std::pair<const Player_t*, int32_t>, WeakPointer<Player_t>> batches GUARDED_BY(lock);
};

AwaitedBatches_t& Awaited() {
    // One shared table for the process, created on first use. Its own lock guards it, separate
    // from the players' mutexes.
    static AwaitedBatches_t awaited;
    return awaited;
}

// Ends the wait for a batch: true when it was awaited for this very player (its count goes).
bool Settle(const Player_t* key, int32_t batchId, const SharedPointer<Player_t>& player) {
    AwaitedBatches_t& awaited = Awaited();
    {
        // The answer and the timeout can both arrive for one batch. Whoever erases the entry under
        // this lock gets true, so the player's pending count goes down once.
        LOCK guard(awaited.lock);
        auto it = awaited.batches.find({key, batchId});
        if (it == awaited.batches.end())
            return false;
        // Another player at a freed player's address must not settle the old one's batch.
        if (player && it->second.Lock().get() != player.get())
            return false;
        awaited.batches.erase(it);
    }
    // With the player gone, the entry is still erased but there is no count left to lower. The key
    // serves as a map key alone and is never followed.
    if (player)
        player->pendingAtomicActions.fetch_sub(1);
    return true;
}

} // namespace

bool AtomicPlayerActionBatchAnswered(const SharedPointer<Player_t>& player, int32_t batchId, uint32_t code) {
    // False means the batch was not awaited for this player, for instance because its timeout has
    // already ended the wait.
    if (!player || !Settle(player.get(), batchId, player))
        return false;
    if (code != 0)
        Log(LOGFILE_ERROR, LOG_WARNING, "The home server refused a batch of changes to character ", player->homeId,
            " (code ", code, "); it takes the player back.");
    return true;
}

void SendAtomicPlayerAction(const SharedPointer<Player_t>& player, AtomicPlayerActionParts&& parts) {
    // Empties the caller's list on every path, including the early returns below. An rvalue
    // reference alone moves nothing.
    AtomicPlayerActionParts taken = std::move(parts);
    parts.clear();
    if (!player || taken.empty())
        return;
    // Only a link to the home server takes a batch. A character stored here has none: its
    // batch would go, for id -1, to the player's own client and wait there for an answer that
    // never comes.
    if (player->homeId == Player_t::kNone) {
        // Reports once per cause, with the type of the first part as the cause, so a repeated
        // mistake does not fill the log.
        static LogOncePerCause stray;
        stray.Log(LOGFILE_ERROR, LOG_WARNING, std::to_string(taken.front()->GetType()),
                  LogText("A batch of ", taken.size(), " change(s) to character ", player->characterId,
                          ", which this server stores, was not sent: only a player from another server has a "
                          "home server to send it to."));
        return;
    }
    // Pending until the home server answers: a batch only written may still be refused there.
    player->pendingAtomicActions.fetch_add(1);
    const int32_t packetId = player->connection ? player->connection->GetNextPacketId() : -1;
    {
        AwaitedBatches_t& awaited = Awaited();
        LOCK guard(awaited.lock);
        awaited.batches[{player.get(), packetId}] = WeakPointer<Player_t>(player);
    }
    const Player_t* key = player.get();
    WeakPointer<Player_t> weak(player);
    // Holds the player weakly, so waiting for an answer does not keep a departed player alive. The
    // raw key still finds the table entry after that.
    SharedPointer<TickEvent> timeout(new TickEventLambda(1, EFirstRun::AfterInterval, kAtomicBatchAnswerTimeoutMs,
                                                         [key, packetId, weak](TickEventLambda&, TIME) {
        SharedPointer<Player_t> still = weak.Lock();
        // Settle stands first so that the entry is erased even when the player is gone. The
        // warning appears only if the batch was still unanswered and the player exists.
        if (Settle(key, packetId, still) && still)
            Log(LOGFILE_ERROR, LOG_WARNING, "The home server did not answer a batch of changes to character ",
                still->homeId, " within ", kAtomicBatchAnswerTimeoutMs / 1000, " s.");
        return false;
    }));
    // Without a scheduler (the server stops) only an answer ends the wait, which no longer matters.
    TickEventScheduler::AddTickEventDelayed(timeout, SCHEDULER_SLOW, nullptr, 0);
    SharedPointer<NetworkPacketAtomicPlayerActionSend> packet(new NetworkPacketAtomicPlayerActionSend(
        PacketIds_t{packetId, player->homeId}, SharedPointer<NetworkPeer>(player)));
    packet->parts = std::move(taken);
    NetworkPacket::Send(SharedPointer<NetworkPacket>(packet), SharedPointer<NetworkPeer>(player), 2);
}

AtomicPlayerActionBatch_t::AtomicPlayerActionBatch_t(SharedPointer<Player_t> player) : player_(std::move(player)) {}

AtomicPlayerActionBatch_t::~AtomicPlayerActionBatch_t() {
    // Sends the collected parts when the batch object goes out of scope, so several changes made
    // in one scope travel together and are applied or refused as one.
    if (player_ && player_->homeId != ~uint64_t(0) && !parts.empty())
        SendAtomicPlayerAction(player_, std::move(parts));
}

std::vector<uint8_t> WriteGeneratedQuestCopy(const GeneratedQuest& quest) {
    using Part = PlayerActionSetQuestProgress;
    // Reserves 4 bytes for the version and the rest for the quest. The size and the writing have
    // to use the same mask, or the buffer would not fit what Serialize writes.
    std::vector<uint8_t> bytes(4 + quest.GetSerializedSize(Part::kGeneratedQuestMask));
    quest.Serialize(Network::WriteU32(Network::Buffer_t(bytes), Part::kGeneratedQuestVersion), Part::kGeneratedQuestMask);
    return bytes;
}

SharedPointer<const GeneratedQuest> ReadGeneratedQuestCopy(const std::vector<uint8_t>& bytes) {
    uint32_t version = 0;
    Network::CBuffer_t rest = Network::ReadU32(Network::CBuffer_t(bytes), version);
    // Nothing was consumed, so the bytes are too short to hold even the version. An empty vector
    // ends here as well, with a null quest.
    if (rest.remaining == bytes.size())
        return {};
    SharedPointer<const GeneratedQuest> quest;
    // The version in front tells the host how to read the rest. The quest stays null if the host
    // does not set it, which callers take as unreadable.
    Host<PlayerQuestsHost>::Get().ReadGeneratedQuest(rest, version, quest);
    return quest;
}

void SendChangedSlotsHome(const SharedPointer<Player_t>& player, const Player_t::ChangedSlots& changed) {
    // Expects a non-null player. One stored on this server has no home to inform, so its slot
    // changes are not turned into parts.
    if (player->homeId == Player_t::kNone || changed.empty())
        return;
    AtomicPlayerActionParts parts;
    player->MakeSetItemActions(parts, changed);
    // MakeSetItemActions may add no part for the changed slots; then no batch is sent and nothing
    // becomes pending.
    if (!parts.empty())
        SendAtomicPlayerAction(player, std::move(parts));
}
