/*
 * Carries a character between the world tables and its live player object. LoadPlayer finds and
 * checks the row, copies it together with the rows of the other tables that belong to the
 * character, and restores the state blob and the party once its transaction is over. SavePlayer
 * writes the same kinds of data back in one transaction and forgets the changed quests only after
 * the commit succeeded. Both keep the database lock as the last one taken, so work that needs
 * other locks is done before or after the transaction. Carried items are written by SavePlayer but
 * read by the separate LoadInventoryItems, and GetOfflinePlayerInfo answers from the row alone,
 * without a live player.
 */
#include "world/players/store/PlayerPersistence.h"

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/BoundedReader.h"
#include "core/Host.h"
#include "core/Log.h"
#include "core/Time.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/schema/CharacterList.h"
#include "database/schema/Exploration.h"
#include "database/schema/Friends.h"
#include "database/schema/Parties.h"
#include "database/schema/RowSaveRules.h"
#include "items/ItemHandle.h"
#include "world/players/store/PlayerState.h"
#include "database/tables/WorldTables.h"
#include "items/ItemDefinitions.h"
#include "net/packets/CharacterInfoPackets.h"
#include "quests/GeneratedQuest.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainRecords.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerIgnoreList.h"

namespace Database {

namespace {

// Means "none" in several columns: no party, no interaction object, no time of a last save.
constexpr uint64_t kAllOnes = ~uint64_t(0);
// An interaction object id with this bit set is not stored; SavePlayer writes kAllOnes in its
// place.
constexpr uint64_t kTopBit = uint64_t(1) << 63;
constexpr uint64_t kNotLocalBit = 0x100; // players column 5: stored by another server's hand-over
// Keeps the low six bits, both when loading and when saving: 0x45 becomes 0x05.
constexpr uint32_t kInteractionKindMask = 0x3F;
// CopyRow reads no breath column and sets this value instead.
constexpr uint32_t kBreathAtLoad = 60;

// These ranks may load a character that belongs to another account; LoadPlayer refuses everyone
// else.
bool IsPrivilegedRank(int32_t rank) { return rank == 2 || rank == 4; }

// The row's columns as the live character holds them.
// Part of the load (LoadPlayer), which fills a player that is not online yet without its lock.
void CopyRow(Player_t& player, const PlayersTable_t::Row_t& row) REQUIRES(player.GetMutex()) {
    // Only the row itself is copied here. The party id, the state blob and the rested experience
    // are handled by LoadPlayer, because they need the save time or locks that must not be taken
    // inside the transaction.
    const auto& c = row.columns;
    PlayerPosition_t& position = *player.positionRecord;
    position.position = std::get<Columns::Players::Position>(c);
    // A damaged row must not put the character nowhere: any axis that is not a finite number
    // sends it to the origin, whatever the other two say.
    if (!std::isfinite(position.position.x) || !std::isfinite(position.position.y) ||
        !std::isfinite(position.position.z))
        position.position = {0.0, 0.0, 0.0};
    const VECTOR3<double>& velocity = std::get<Columns::Players::Velocity>(c);
    // The table holds doubles and the live record floats; SavePlayer widens them again.
    position.movementDelta = {float(velocity.x), float(velocity.y), float(velocity.z)};
    position.horizontalSpeed = 0;
    position.spaceLocation = {std::get<Columns::Players::PlaceSector>(c), std::get<Columns::Players::PlaceId>(c)};
    // Keeps the low byte and so drops kNotLocalBit, which SavePlayer may have added: a stored
    // 0x103 is read as kind 3.
    position.locationKind = uint32_t(std::get<Columns::Players::PlaceKind>(c) & 0xFF);
    position.interactionObjectId = std::get<Columns::Players::InteractionObjectId>(c);
    position.interactionKind = uint32_t(std::get<Columns::Players::InteractionKind>(c) & kInteractionKindMask);
    PlayerExperience_t& experience = *player.experienceRecord;
    experience.level = std::get<Columns::Players::Level>(c);
    experience.experience = std::get<Columns::Players::Experience>(c);
    player.speciesRecord->speciesId = std::get<Columns::Players::SpeciesId>(c);
    player.speciesRecord->modelVariation = {std::get<Columns::Players::ModelVariation0>(c), std::get<Columns::Players::ModelVariation1>(c)};
    PlayerVitals_t& vitals = *player.vitals;
    vitals.health = std::get<Columns::Players::Health>(c);
    vitals.mana = std::get<Columns::Players::Mana>(c);
    vitals.food = std::get<Columns::Players::Food>(c);
    vitals.breath = kBreathAtLoad;
    player.nameRecord->name = std::get<Columns::Players::Name>(c).GetText();
    player.presence.playTime = std::get<Columns::Players::PlayTime>(c);
    player.questState->phases = std::get<Columns::Players::Phases>(c);
}

// A copy of an accepted quest's generated quest: a u32 format version, then the body without
// object ids.
SharedPointer<const GeneratedQuest> ReadStoredQuestCopy(const std::vector<uint8_t>& bytes, uint64_t characterId,
                                                        const QuestID_t& key) {
    // The copy counts as readable only if the version and the body are read without an error and
    // no byte is left. Otherwise the caller gets an empty handle and still keeps the raw bytes.
    Network::BoundedReader in(bytes);
    uint32_t version = 0;
    auto* quest = new GeneratedQuest;
    // Owns the object from here on, so each return path frees it if it is not handed out. `quest`
    // points to the same object and is needed because `held` gives const access only.
    SharedPointer<const GeneratedQuest> held(quest);
    if (in.Value(version, "the format version"))
        GeneratedQuest::Deserialize(*quest, in, version, false);
    // Leftover bytes are a failure too: if 36 of 40 bytes are used, the copy is refused although
    // each single read worked.
    if (in.Ok() && in.Remaining() == 0)
        return held;
    // Ok() is still true when the only problem is leftover bytes, so the message chooses between
    // that reason and the reader's own failure with its offset.
    Log(LOGFILE_ERROR, LOG_WARNING, "Character ", characterId, ": the stored copy of quest ", key.questId, " (source ",
        key.sourceId, ") cannot be read (",
        in.Ok() ? std::string("bytes are left over") : in.Failure().why + " at byte " + std::to_string(in.Failure().offset),
        "); it is kept as it is.");
    return {};
}

// Part of the load (LoadPlayer), which fills a player that is not online yet without its lock.
void LoadQuests(WorldTables_t& tables, DatabaseWriteTransaction& transaction, Player_t& player)
    REQUIRES_SHARED(player.GetMutex()) {
    // A table that is not there is skipped, here and in the other load and save helpers, and the
    // records it would fill stay as they are.
    if (!tables.quests)
        return;
    PlayerQuestState_t& quests = *player.questState;
    for (const QuestsTable_t::Row_t* row : tables.quests->FindRows<1>(transaction, player.characterId)) {
        const auto& c = row->columns;
        // A quest is identified by its id together with its source, so the same quest id from two
        // sources gives two accepted quests.
        const QuestID_t key{std::get<Columns::Quests::QuestId>(c), std::get<Columns::Quests::SourceId>(c)};
        AcceptedQuest_t quest;
        quest.key = key;
        quest.state = std::get<Columns::Quests::State>(c);
        quest.progress = std::get<Columns::Quests::Progress>(c);
        // The stored copy is kept as its bytes (and written back as they are) in every case;
        // a copy that cannot be read whole is logged and gets no quest object.
        quest.generatedQuestBytes = std::get<Columns::Quests::GeneratedQuest>(c);
        // Empty bytes mean that no copy was stored. That is not an error, so nothing is logged.
        if (!quest.generatedQuestBytes.empty())
            quest.generatedQuest = ReadStoredQuestCopy(quest.generatedQuestBytes, player.characterId, key);
        quests.acceptedQuests.try_emplace(key, std::move(quest));
    }
}

// Part of the load (LoadPlayer), which fills a player that is not online yet without its lock.
void LoadAbilitiesAndProfessions(WorldTables_t& tables, DatabaseWriteTransaction& transaction, Player_t& player)
    REQUIRES_SHARED(player.GetMutex()) {
    const uint64_t id = player.characterId;
    PlayerProfessionState_t& professions = *player.professionState;
    if (tables.professions) {
        // try_emplace keeps the first row of each profession; a second row with the same id
        // changes nothing.
        for (const ProfessionsTable_t::Row_t* row : tables.professions->FindRows<1>(transaction, id))
            professions.professions.try_emplace(std::get<Columns::Professions::ProfessionId>(row->columns),
                                                PlayerProfessionState_t::Skill_t{std::get<Columns::Professions::Skill>(row->columns),
                                                                                 std::get<Columns::Professions::Rank>(row->columns)});
    }
    if (tables.playerRecipes) {
        for (const PlayerRecipesTable_t::Row_t* row : tables.playerRecipes->FindRows<0>(transaction, id))
            professions.learnedRecipes.insert(std::get<Columns::PlayerRecipes::LearnedId>(row->columns));
    }
    PlayerAbilityState_t& abilities = *player.abilityState;
    if (tables.playerAbilities) {
        // The ability table uses the same row type as the recipe table, so the learned ability ids
        // are read through the recipe columns.
        for (const PlayerRecipesTable_t::Row_t* row : tables.playerAbilities->FindRows<0>(transaction, id))
            abilities.learnedAbilities.insert(std::get<Columns::PlayerRecipes::LearnedId>(row->columns));
    }
    if (tables.weaponExperience) {
        for (const WeaponExperienceTable_t::Row_t* row : tables.weaponExperience->FindRows<0>(transaction, id)) {
            const auto& c = row->columns;
            // Only the lowest bit of the flags column is read: 3 gives true and 2 gives false.
            // SaveWeapons writes back 1 or 0, so other bits do not survive a save.
            const auto [entry, inserted] = player.progress.weaponExperience.try_emplace(
                std::get<Columns::WeaponExperience::WeaponType>(c), WeaponExperience_t{std::get<Columns::WeaponExperience::Level>(c), std::get<Columns::WeaponExperience::Experience>(c), std::get<Columns::WeaponExperience::Carried>(c),
                                                   (std::get<Columns::WeaponExperience::Flags>(c) & 1) != 0});
            // The talent budget reads the level from the ability record.
            if (inserted)
                abilities.weaponLevels.try_emplace(entry->first, entry->second.level);
        }
    }
    if (tables.weaponAbilities) {
        for (const WeaponAbilitiesTable_t::Row_t* row : tables.weaponAbilities->FindRows<0>(transaction, id)) {
            const auto& c = row->columns;
            // The pair of keys names one binding set. If a second row has the same pair it is
            // skipped whole and its bindings are not mixed into the first set.
            const auto [entry, inserted] =
                player.progress.weaponAbilities.try_emplace({std::get<Columns::WeaponAbilities::FirstKey>(c), std::get<Columns::WeaponAbilities::SecondKey>(c)}, WeaponAbilitySet_t{});
            if (!inserted)
                continue;
            // Each element is (slot, ability, flag), and only the lowest bit of the flag is kept.
            // A slot listed twice keeps its first ability.
            for (const auto& element : std::get<Columns::WeaponAbilities::Bindings>(c))
                entry->second.slots.try_emplace(element.x, element.y, uint8_t(element.z & 1));
        }
    }
    if (tables.talentPoints) {
        for (const TalentPointsTable_t::Row_t* row : tables.talentPoints->FindRows<0>(transaction, id)) {
            // Creates an empty group and fills it from the row's list only if it is new, so a
            // repeated group does not add talents to the first one.
            const auto [entry, inserted] = abilities.talentPoints.try_emplace(std::get<Columns::TalentPoints::Group>(row->columns));
            if (!inserted)
                continue;
            for (const auto& element : std::get<Columns::TalentPoints::Talents>(row->columns))
                entry->second.try_emplace(element.x, element.y);
        }
    }
}

// Part of the load (LoadPlayer), which fills a player that is not online yet without its lock.
void LoadCurrenciesAndAchievements(WorldTables_t& tables, DatabaseWriteTransaction& transaction, Player_t& player)
    REQUIRES_SHARED(player.GetMutex()) {
    const uint64_t id = player.characterId;
    if (tables.playerCurrency) {
        for (const PlayerCurrencyTable_t::Row_t* row : tables.playerCurrency->FindRows<0>(transaction, id))
            player.inventory->currencies.try_emplace(std::get<Columns::PlayerCurrency::Currency>(row->columns), std::get<Columns::PlayerCurrency::Amount>(row->columns));
    }
    if (tables.achievementsEarned) {
        // The earned value and the progress lie in the same achievement entry. Indexing creates
        // the entry in whichever loop meets it first, so an achievement may have only one of the
        // two.
        for (const AchievementsEarnedTable_t::Row_t* row : tables.achievementsEarned->FindRows<0>(transaction, id))
            player.progress.achievements[std::get<Columns::AchievementsEarned::AchievementId>(row->columns)].value = std::get<Columns::AchievementsEarned::Value>(row->columns);
    }
    if (tables.achievementProgress) {
        for (const AchievementProgressTable_t::Row_t* row : tables.achievementProgress->FindRows<0>(transaction, id)) {
            const auto& c = row->columns;
            // The bytes are filed under three levels: achievement, first key, second key.
            // SaveAchievements walks the same levels back into one row per second key.
            player.progress.achievements[std::get<Columns::AchievementProgress::AchievementId>(c)].groups[std::get<Columns::AchievementProgress::FirstKey>(c)][std::get<Columns::AchievementProgress::SecondKey>(c)] = std::get<Columns::AchievementProgress::Progress>(c);
        }
    }
}

// --- saving ---------------------------------------------------------------------------------------

// Quest rows of the quests changed since the last successful save.
void SaveQuests(WorldTables_t& tables, DatabaseWriteTransaction& transaction, const Player_t& player)
    REQUIRES_SHARED(player.GetMutex()) {
    QuestsTable_t* table = tables.quests.get();
    if (!table)
        return;
    const PlayerQuestState_t& quests = *player.questState;
    // Only the listed quests are visited, and each has one of three outcomes: no longer accepted
    // erases its row, accepted without a row inserts one, accepted with a row updates it. The list
    // is not cleared here, because the commit may still fail.
    for (const QuestID_t& key : quests.changedQuests) {
        // The template numbers are columns and match the values in order: 1 is the character, 0
        // the quest and 4 the source.
        auto rows = table->FindRows<1, 0, 4>(transaction, player.characterId, key.questId, key.sourceId);
        auto accepted = quests.acceptedQuests.find(key);
        if (accepted == quests.acceptedQuests.end()) {
            // A quest accepted and given up again between two saves has no row, and there is
            // nothing to erase.
            if (!rows.empty())
                table->Erase(table->GetRows().find(rows.front()->id));
            continue;
        }
        const AcceptedQuest_t& quest = accepted->second;
        if (rows.empty()) {
            // The values follow the table's column order. The quest copy goes in as the bytes held
            // since the quest was accepted or loaded, without being built again from the quest
            // object.
            table->Insert(transaction, {key.questId, player.characterId, quest.state, quest.progress, key.sourceId,
                                        quest.generatedQuestBytes});
            continue;
        }
        // The quest copy (column 5) is the one the quest was accepted with.
        rows.front()->SetColumns<3, 2>(quest.progress, quest.state);
    }
}

// Adds and updates rows but erases none. It runs inside the transaction that SavePlayer opened,
// and nothing is final until that one commits.
void SaveProfessionsAndAbilities(WorldTables_t& tables, DatabaseWriteTransaction& transaction, const Player_t& player) {
    const uint64_t id = player.characterId;
    const PlayerProfessionState_t& professions = *player.professionState;
    if (ProfessionsTable_t* table = tables.professions.get()) {
        for (const auto& [professionId, skill] : professions.professions) {
            // Column 1 is the character and column 0 the profession, so the lookup lists them in
            // the opposite order to the insert below.
            auto rows = table->FindRows<1, 0>(transaction, id, professionId);
            if (rows.empty())
                table->Insert(transaction, {professionId, id, skill.level, skill.skill});
            else
                rows.front()->SetColumns<3, 2>(skill.skill, skill.level);
        }
    }
    // A learned id has no value besides itself, so a row that exists needs no update and only
    // missing ones are inserted. With ids 4, 7 and 9 learned and rows for 4 and 7, one row is
    // added.
    auto insertMissing = [&](PlayerRecipesTable_t* table, const std::unordered_set<uint64_t>& ids) {
        if (!table)
            return;
        for (uint64_t learned : ids) {
            if (table->FindRows<0, 1>(transaction, id, learned).empty())
                table->Insert(transaction, {id, learned});
        }
    };
    insertMissing(tables.playerRecipes.get(), professions.learnedRecipes);
    insertMissing(tables.playerAbilities.get(), player.abilityState->learnedAbilities);
}

void SaveCurrencies(WorldTables_t& tables, DatabaseWriteTransaction& transaction, const Player_t& player)
    REQUIRES_SHARED(player.GetMutex()) {
    PlayerCurrencyTable_t* table = tables.playerCurrency.get();
    if (!table)
        return;
    // Columns 0 and 1, character and currency, identify the row; column 2 holds the amount. The
    // braces list all columns in table order.
    for (const auto& [name, amount] : player.inventory->currencies)
        SaveByKey<EKeyedSave::ChangeFirst>(*table, transaction, KeyColumns<0, 1>{}, ValueColumns<2>{},
                                           {player.characterId, name, amount});
}

void SaveInventory(WorldTables_t& tables, DatabaseWriteTransaction& transaction, const Player_t& player)
    REQUIRES_SHARED(player.GetMutex()) {
    const PlayerInventory_t& inventory = *player.inventory;
    // Slots are passed on without a test for being empty. A slot emptied since the last save must
    // reach SaveInventoryItem too, or its old row would put the item back at the next load.
    auto save = [&](const InventoryItem_t& stack, uint8_t bag, uint8_t position) {
        SaveInventoryItem(tables, transaction, stack.id, stack.count, player.characterId, bag, position, stack.data,
                          stack.flags);
    };
    for (uint8_t bag = 0; bag < PlayerInventory_t::kCarriedBags; ++bag)
        for (uint8_t position = 0; position < PlayerInventory_t::kSlotsPerCarriedBag; ++position)
            save(inventory.bags[bag].slots[position], bag, position);
    // Store bags share the bag column with the carried ones and are numbered from kFirstStoreBag:
    // storeBags[2] is saved as bag kFirstStoreBag + 2. LoadInventoryItems subtracts the same
    // offset.
    for (uint8_t store = 0; store < PlayerInventory_t::kStoreBags; ++store)
        for (uint8_t position = 0; position < PlayerInventory_t::kSlotsPerStoreBag; ++position)
            save(inventory.storeBags[store][position], uint8_t(PlayerInventory_t::kFirstStoreBag + store), position);
}

void SaveWeapons(WorldTables_t& tables, DatabaseWriteTransaction& transaction, const Player_t& player)
    REQUIRES_SHARED(player.GetMutex()) {
    const uint64_t id = player.characterId;
    if (WeaponExperienceTable_t* table = tables.weaponExperience.get()) {
        // The saved level comes from the weapon experience. The copy in the ability record, which
        // LoadAbilitiesAndProfessions makes for the talent budget, is not written.
        for (const auto& [weaponType, experience] : player.progress.weaponExperience) {
            const uint16_t flag = experience.flag ? 1 : 0;
            SaveByKey<EKeyedSave::ChangeFirst>(
                *table, transaction, KeyColumns<0, 1>{}, ValueColumns<2, 3, 4, 5>{},
                {id, weaponType, experience.level, experience.experience, experience.value, flag});
        }
    }
    if (WeaponAbilitiesTable_t* table = tables.weaponAbilities.get()) {
        for (const auto& [keys, set] : player.progress.weaponAbilities) {
            // A whole binding set is one column value, so it is gathered into a list and replaces
            // the stored one as a unit. A binding that was removed therefore disappears without an
            // erase of its own.
            std::vector<VECTOR3<uint8_t, uint64_t, uint8_t>> list;
            list.reserve(set.slots.size());
            for (const auto& [slot, ability] : set.slots)
                list.push_back({slot, ability.first, ability.second});
            SaveByKey<EKeyedSave::ChangeFirst>(*table, transaction, KeyColumns<0, 1, 2>{}, ValueColumns<3>{},
                                               {id, keys.first, keys.second, std::move(list)});
        }
    }
    if (TalentPointsTable_t* table = tables.talentPoints.get()) {
        for (const auto& [group, talents] : player.abilityState->talentPoints) {
            // As with the bindings, all talents of a group go into one column, and a talent taken
            // back vanishes with the next save.
            std::vector<VECTOR2<uint64_t, uint8_t>> list;
            list.reserve(talents.size());
            for (const auto& [talentId, points] : talents)
                list.push_back({talentId, points});
            SaveByKey<EKeyedSave::ChangeFirst>(*table, transaction, KeyColumns<0, 1>{}, ValueColumns<2>{},
                                               {id, group, std::move(list)});
        }
    }
}

void SaveAchievements(WorldTables_t& tables, DatabaseWriteTransaction& transaction, const Player_t& player)
    REQUIRES_SHARED(player.GetMutex()) {
    const uint64_t id = player.characterId;
    // Each achievement is written to two tables that may be missing independently, so the lack of
    // one does not keep the other from being saved.
    for (const auto& [achievementId, achievement] : player.progress.achievements) {
        // An earned value is written once; 0 means not earned.
        if (tables.achievementsEarned && achievement.value != 0 &&
            tables.achievementsEarned->FindRows<0, 1>(transaction, id, achievementId).empty())
            tables.achievementsEarned->Insert(transaction, {id, achievementId, achievement.value});
        if (!tables.achievementProgress)
            continue;
        // Every pair of keys has its own row: an achievement with three groups of two entries
        // gives six progress rows. Character, achievement and both keys form the row's key, and
        // the bytes are its value.
        for (const auto& [firstKey, entries] : achievement.groups) {
            for (const auto& [secondKey, bytes] : entries)
                SaveByKey<EKeyedSave::ChangeFirst>(*tables.achievementProgress, transaction,
                                                   KeyColumns<0, 1, 2, 3>{}, ValueColumns<4>{},
                                                   {id, achievementId, firstKey, secondKey, bytes});
        }
    }
}

} // namespace

// Not checked by the analysis: the player is filled before it is online (EnterWorld files it
// afterwards), from its own ordered job queue, so nothing else reaches these records yet. Unlike a
// save it does not take the player's lock, so that the stripe the player shares with others is
// not held across the load's transaction.
bool LoadPlayer(WorldTables_t& tables, const SharedPointer<Player_t>& player, bool byRowId) NO_THREAD_SAFETY_ANALYSIS {
    // Returns false for an empty handle, a missing table or row, or a character the account may
    // not load. All these tests come before the first write to the player, so a refused load
    // leaves it unchanged.
    if (!player)
        return false;
    Player_t& p = *player;
    // Only a character without another home server has its quest, ability, currency and
    // achievement rows read here; SavePlayer uses the same test for writing them.
    const bool local = p.homeId == Player_t::kNone;
    // These three are filled inside the transaction and used after it, when other locks may be
    // taken.
    std::vector<uint8_t> stateBlob;
    uint64_t partyId = kAllOnes;
    std::vector<FriendAction_t> ignoreRenames;
    {
        DatabaseWriteTransaction transaction;
        PlayersTable_t* players = tables.players.get();
        if (!players)
            return false;
        const PlayersTable_t::Row_t* row = nullptr;
        // A row is found either by the id the player already carries or by its character key in
        // column 31. In the second case the first match is used.
        if (byRowId) {
            row = players->GetRow(transaction, p.characterId);
        } else {
            auto rows = players->FindRows<31>(transaction, p.characterKey);
            if (!rows.empty())
                row = rows.front();
        }
        if (!row)
            return false;
        const auto& c = row->columns;
        // Foreign here means that the character belongs to another account than the one logged in.
        // It is unrelated to `local`, which is about the home server.
        const bool foreign = std::get<Columns::Players::AccountId>(c) != p.account.accountId;
        if (foreign && !IsPrivilegedRank(p.accountRank.load()))
            return false;

        p.save.foreignCharacter = foreign;
        // Set from the row, because a search by key starts without a known id. The helpers below
        // select their rows by characterId, so this has to come before them.
        p.characterId = row->id;
        p.characterKey = std::get<Columns::Players::Key>(c);
        CopyRow(p, *row);
        // The stored play time of every character of the character's account, for the account's
        // total; a game master's own account is not the one that counts here.
        p.presence.accountPlayTimes.clear();
        // The search includes the character itself. The map is cleared first so that a repeated
        // load keeps no entry for a character that is gone.
        for (const PlayersTable_t::Row_t* sibling :
             players->FindRows<Columns::Players::AccountId>(transaction, std::get<Columns::Players::AccountId>(c)))
            p.presence.accountPlayTimes[sibling->id] = std::get<Columns::Players::PlayTime>(sibling->columns);
        stateBlob = std::get<Columns::Players::StateBlob>(c);
        if (local) {
            const uint64_t savedAt = std::get<Columns::Players::LastSaveTime>(c);
            // Without a save time there is no span of absence to work from, so rested experience
            // starts at 0 instead of being computed.
            if (savedAt == kAllOnes)
                p.experienceRecord->restedExperience = 0;
            else
                p.ApplyRestedExperience(std::get<Columns::Players::RestPool>(c), savedAt, uint64_t(std::max<int64_t>(0, WallClockSeconds())));
        }
        partyId = std::get<Columns::Players::PartyId>(c);

        // These helpers need the character id set above, and they share this transaction, so all
        // rows come from one state of the database.
        if (local) {
            LoadQuests(tables, transaction, p);
            LoadAbilitiesAndProfessions(tables, transaction, p);
            LoadCurrenciesAndAchievements(tables, transaction, p);
        }
        // The ignore list is loaded for the character's own account only, not when a privileged
        // account opens someone else's character.
        if (!foreign) {
            // An existing holder is kept, since the list below is read into it.
            if (!p.social.ignoreListHolder)
                p.social.ignoreListHolder = SharedPointer<PlayerIgnoreList_t>(new PlayerIgnoreList_t(player));
            // The returned actions are held back until the transaction is over and are sent at the
            // end of the load.
            ignoreRenames = GetIgnores(tables, transaction, p.social.ignoreListHolder->list);
        }
    }
    // Outside the transaction: the restore and the party take locks of their own, and the
    // database lock is always the last one taken.
    // Buffs and cooldowns stay in the stored blob until the character spawns.
    p.save.storedState = std::move(stateBlob);
    p.RestoreState(false, p.save.storedState);
    // kAllOnes in the column means the character is in no party.
    if (partyId != kAllOnes)
        p.social.party = Party::GetOrLoad(partyId);
    if (!ignoreRenames.empty() && p.social.ignoreListHolder)
        p.social.ignoreListHolder->owner->SendFriendActions(std::move(ignoreRenames));
    return true;
}

// Reads carried and store items in a transaction of its own; LoadPlayer does not call it. It needs
// player.characterId, which LoadPlayer sets.
void LoadInventoryItems(WorldTables_t& tables, Player_t& player) {
    InventoryItemsTable_t* items = tables.inventoryItems.get();
    if (!items)
        return;
    PlayerInventory_t& inventory = *player.inventory;
    DatabaseTransaction transaction;
    for (const InventoryItemsTable_t::Row_t* row : items->FindRows<0>(transaction, player.characterId)) {
        const auto& c = row->columns;
        const uint8_t bag = std::get<Columns::InventoryItems::Bag>(c);
        const uint8_t position = std::get<Columns::InventoryItems::Slot>(c);
        // Stays null unless both bag and position lie in one of the two ranges. The test comes
        // before the arrays are indexed, so a row with a bag or slot outside them is passed over
        // instead of writing beyond an array.
        InventoryItem_t* slot = nullptr;
        if (bag < PlayerInventory_t::kCarriedBags && position < PlayerInventory_t::kSlotsPerCarriedBag)
            slot = &inventory.bags[bag].slots[position];
        else if (bag >= PlayerInventory_t::kFirstStoreBag &&
                 bag < PlayerInventory_t::kFirstStoreBag + PlayerInventory_t::kStoreBags &&
                 position < PlayerInventory_t::kSlotsPerStoreBag)
            slot = &inventory.storeBags[bag - PlayerInventory_t::kFirstStoreBag][position];
        if (!slot)
            continue;
        // The row stores just the item id, so the item definition is looked up again here. The
        // slot is assigned, not merged: if two rows name the same slot, the later one stays.
        const uint64_t itemId = std::get<Columns::InventoryItems::ItemId>(c);
        *slot = InventoryItem_t{itemId, std::get<Columns::InventoryItems::InstanceData>(c), std::get<Columns::InventoryItems::Flags>(c), std::get<Columns::InventoryItems::Count>(c), ItemManager::GetItem(itemId)};
    }
}

// Answers with an empty handle when the table or the row is missing. The packet has the same form
// as for a live player, but place and group values are filled with fixed ones.
SharedPointer<NetworkPacketPlayerInfo> GetOfflinePlayerInfo(WorldTables_t& tables, uint64_t characterId,
                                                            const PlayableSpeciesValue_t& playableSpeciesValue) {
    if (!tables.players)
        return {};
    // Copied out of the row so that the row is not touched after the transaction has ended.
    uint64_t secondGroup = 0, speciesId = 0;
    uint8_t level = 0;
    std::string name;
    {
        DatabaseTransaction transaction;
        const PlayersTable_t::Row_t* row = tables.players->GetRow(transaction, characterId);
        if (!row)
            return {};
        const auto& c = row->columns;
        secondGroup = std::get<Columns::Players::SecondaryGroupId>(c);
        speciesId = std::get<Columns::Players::SpeciesId>(c);
        level = std::get<Columns::Players::Level>(c);
        name = std::get<Columns::Players::Name>(c).GetText();
    }
    std::optional<uint64_t> model;
    // The callback may be empty, and it is called after the transaction, so any lock it takes does
    // not come after the database lock. Without a callback or a result the packet carries 0.
    if (playableSpeciesValue)
        model = playableSpeciesValue(speciesId);
    constexpr uint8_t kOfflineFlags = 1;
    SharedPointer<NetworkPacketPlayerInfo> packet(
        new NetworkPacketPlayerInfo(PacketIds_t{}, {}, NetworkPacketPlayerInfo::kType));
    // An offline character stands nowhere, so the packet names the free-space location.
    packet->sector = kFreeSpaceLocationKey.x;
    packet->ids = {kFreeSpaceLocationKey.y, characterId, secondGroup};
    packet->values32 = {0, 0, 0, 0};
    packet->values16 = {0, 0, 0};
    packet->name = name;
    packet->text = name;
    packet->values64 = {speciesId, model.value_or(0)};
    packet->bytes = {level, kOfflineFlags, 0};
    return packet;
}

// Writes the character in one transaction: NoRow and CommitFailed mean that nothing was stored.
// The helpers it calls are marked as needing the player's lock, which this function does not take,
// so its caller has to hold it.
EPlayerSave SavePlayer(WorldTables_t& tables, Player_t& player) {
    // The row names no run: a player inside one is read back in the open world, where the run's
    // rooms may lie inside the ground. It is stored where it comes back out, as its leaving
    // would put it, asked of the run before the party's and the store's locks are taken.
    VECTOR3<double> storedPlace = player.positionRecord->position;
    // If the run gives no return position, the player's present position is stored instead.
    if (const uint64_t run = player.positionRecord->terrainInstanceId; run != TerrainRecords::kOpenWorld)
        if (const std::optional<VECTOR3<double>> kept =
                Host<InstancePlayersHost>::Get().ReturnPosition(run, player.characterId))
            storedPlace = *kept;
    // The party's stripe lock is taken before the transaction (the database lock comes last).
    SharedPointer<Party> party = player.social.party;
    // Optional so that the lock outlives the if block and covers the writing of the party columns.
    // It is declared before the transaction and therefore released after it.
    std::optional<LOCK> partyLock;
    StoredPartyRank rank{};
    if (party) {
        partyLock.emplace(party->GetMutex());
        auto member = party->members.find(player.characterId);
        // A player whose party does not list it is stored with the plain member rank.
        rank = member == party->members.end() ? EPartyRank::Member : member->second.rank;
    }
    // Built before the transaction opens, which keeps the time under the database lock short.
    const std::vector<uint8_t> blob = SerializePlayerState(player, false);
    // The counterpart of `local` in LoadPlayer: for a character of another home server only the
    // players row and the favourite planets are written.
    const bool local = player.homeId == Player_t::kNone;
    // Row ids the favourite-planet save hands out name rows only once the commit has succeeded.
    const FavoritePlanets_t planetsBefore = player.progress.favoritePlanets;
    LogRefusedFavoritePlanetTexts(player.characterId, player.progress.favoritePlanets);

    DatabaseWriteTransaction transaction;
    PlayersTable_t* players = tables.players.get();
    PlayersTable_t::Row_t* row = players ? players->GetRow(transaction, player.characterId) : nullptr;
    // Nothing has been changed yet at this point, so the early return needs no undoing.
    if (!row)
        return EPlayerSave::NoRow;
    // The columns below are written directly through std::get and not through SetColumns, so the
    // row is marked as changed by hand.
    row->MarkChanged();
    auto& c = row->columns;
    const PlayerPosition_t& position = *player.positionRecord;
    const PlayerVitals_t& vitals = *player.vitals;
    const PlayerExperience_t& experience = *player.experienceRecord;
    std::get<Columns::Players::Position>(c) = storedPlace;
    std::get<Columns::Players::Velocity>(c) = {double(position.movementDelta.x), double(position.movementDelta.y),
                      double(position.movementDelta.z)};
    std::get<Columns::Players::PlaceSector>(c) = position.spaceLocation.x;
    std::get<Columns::Players::PlaceId>(c) = position.spaceLocation.y;
    // Kind 3 is stored as 3 for a character of this server and as 0x103 for one handed over from
    // another. CopyRow masks the bit out again.
    std::get<Columns::Players::PlaceKind>(c) = (position.locationKind & 0xFF) | (local ? 0 : kNotLocalBit);
    std::get<Columns::Players::Level>(c) = experience.level;
    std::get<Columns::Players::Health>(c) = vitals.health;
    std::get<Columns::Players::Mana>(c) = vitals.mana;
    std::get<Columns::Players::Food>(c) = vitals.food;
    std::get<Columns::Players::PlayTime>(c) = player.presence.playTime;
    // An id with the top bit set is replaced by "none", so the character loads without an
    // interaction object.
    std::get<Columns::Players::InteractionObjectId>(c) = (position.interactionObjectId & kTopBit) ? kAllOnes : position.interactionObjectId;
    std::get<Columns::Players::InteractionKind>(c) = position.interactionKind & kInteractionKindMask;
    std::get<Columns::Players::StateBlob>(c) = blob;
    // A clock value below zero becomes 0 before the conversion; as an unsigned number -1 would be
    // all ones, which LoadPlayer reads as "never saved".
    std::get<Columns::Players::LastSaveTime>(c) = uint64_t(std::max<int64_t>(0, WallClockSeconds()));
    std::get<Columns::Players::Experience>(c) = experience.experience;
    std::get<Columns::Players::Phases>(c) = player.questState->phases;
    std::get<Columns::Players::RestPool>(c) = experience.restedExperience;
    // The members' lock taken above is still held, so the rank belongs to the party id written
    // with it. Without a party only the id is reset; the rank column keeps its last value, and
    // LoadPlayer does not read it.
    if (party) {
        std::get<Columns::Players::PartyId>(c) = party->partyId;
        std::get<Columns::Players::PartyRank>(c) = rank;
    } else {
        std::get<Columns::Players::PartyId>(c) = kAllOnes;
    }

    // All helpers write through the one transaction, so either the whole character is stored or
    // nothing is.
    if (local) {
        SaveQuests(tables, transaction, player);
        SaveProfessionsAndAbilities(tables, transaction, player);
        SaveCurrencies(tables, transaction, player);
        SaveInventory(tables, transaction, player);
        SaveWeapons(tables, transaction, player);
        SaveAchievements(tables, transaction, player);
    }
    if (!player.progress.favoritePlanets.empty())
        SaveFavoritePlanets(tables, transaction, player.characterId, player.progress.favoritePlanets);
    // The helpers' changes count only from here. The live player must not look saved if this
    // fails, which is why the favourite planets are put back and the quest list is left alone.
    if (!transaction.Commit()) {
        // The changed quests stay listed for the next save, and no entry keeps a row id that the
        // failed commit handed out.
        player.progress.favoritePlanets = planetsBefore;
        return EPlayerSave::CommitFailed;
    }
    // For a character of another home server SaveQuests did not run, so its changed quests stay
    // listed.
    if (local)
        player.questState->changedQuests.clear();
    return EPlayerSave::Saved;
}

} // namespace Database
