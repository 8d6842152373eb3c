/*
 * Puts a player into a scenario run, ends expired runs and dresses the player as a scenario's
 * fixed character. A start checks the quest under the player's lock, throttles the character, lets
 * the instance store pick or record a run, and then joins it under the run's stripe. Only after
 * that is the player changed and moved to the entry point. StartScenario takes the player's lock,
 * the throttle's, the party's and the stripe one after another and releases each before the next,
 * so later steps work on values copied into the request.
 */
#include "game/quests/ScenarioStart.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "core/Host.h"
#include "core/Log.h"
#include "game/quests/PlayerQuestProgress.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestProgressView.h"
#include "game/quests/ScenarioObjective.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "net/NetworkPacket.h"
#include "net/packets/PacketFactory.h"
#include "net/packets/QuestPackets.h"
#include "net/packets/SocialPackets.h"
#include "quests/GeneratedQuest.h"
#include "quests/ScenarioInfo.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainHosts.h"
#include "terrain/instances/ScenarioInstanceStore.h"
#include "terrain/instances/TerrainInstance.h"
#include "world/characters/CharacterBuff.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandle.h"

namespace {

constexpr int kErrorQueue = 2;
constexpr int kSnapshotQueue = 0;
constexpr int kEntryMessageQueue = 2;
constexpr uint8_t kSystemChannel = 3;
// Player limit of a run that isn't played alone; a lone run admits one.
constexpr uint64_t kPartyRunPlayers = 5;
// Used when the generated quest carries level 0.
constexpr uint64_t kDefaultScenarioLevel = 50;

// What the start reads of the player under its lock.
struct Request_t {
    uint64_t characterId = 0;
    SpaceLocationKey location{};
    // `definition` and `scenario` are plain pointers into the quest that `keepDefinition` owns.
    // They are used long after the player's lock is released, so the owner has to live as long as
    // the request.
    const Quest* definition = nullptr;
    SharedPointer<const Quest> keepDefinition;
    const QuestObjectiveScenario* scenario = nullptr;
    // When set, `party` stays null, and the run is chosen and joined as if the player had no
    // party.
    bool alone = false;
    uint64_t level = kDefaultScenarioLevel;
    SharedPointer<Party> party;
};

// Silent drops the request without an answer, NotStartable sends the client an error, and Passed
// means the request is completely filled; after the other two it may be filled in part.
enum class ECheck { Silent, NotStartable, Passed };

// Steps 3 to 8: the player's state and its quest. Under the player's lock.
ECheck CheckRequest(Player_t& player, uint64_t questId, uint16_t objectiveIndex, Request_t& request)
    REQUIRES_SHARED(player.GetMutex()) {
    const PlayerInventory_t& inventory = *player.inventory;
    // A pending item use, an offered item, an open interaction or a stay in another instance ends
    // the request without an error message.
    if (inventory.pendingUse)
        return ECheck::Silent;
    for (const auto& offered : inventory.offer)
        if (offered)
            return ECheck::Silent;
    const SharedPointer<Terrain> terrain = player.positionRecord->terrain;
    if (!terrain || player.HasInteractionObject() || player.GetTerrainInstanceID() != Player_t::kNone)
        return ECheck::Silent;
    request.characterId = player.characterId;
    request.location = TerrainGeometry::LocationOf(*terrain);

    const PlayerQuestState_t& quests = *player.questState;
    const QuestID_t key{questId, quests.GetQuestSourceId()};
    const AcceptedQuest_t* entry = quests.FindAcceptedQuest(key);
    bool active = false;
    if (!entry || !entry->IsStateOpen(active))
        return ECheck::NotStartable;
    const GeneratedQuest* generated = PlayerQuestProgress::FindGeneratedQuest(player, key);
    // A definition is only looked up for a generated quest, so a non-null `quest` also proves
    // `generated` non-null, which the level below relies on.
    const SharedPointer<const Quest> quest = generated ? PlayerQuestProgress::DefinitionOf(*generated) : SharedPointer<const Quest>();
    if (!quest || objectiveIndex >= quest->objectives.size())
        return ECheck::NotStartable;
    const QuestProgressView_t view = Quest::EvaluateProgress(player, quest, entry->key, entry->progress);
    const QuestObjective& objective = *quest->objectives[objectiveIndex];
    if (!objective.IsActive(view, active) || objective.GetType() != QUESTOBJECTIVE_SCENARIO)
        return ECheck::NotStartable;
    const auto* scenario = dynamic_cast<const QuestObjectiveScenario*>(&objective);
    if (!scenario)
        return ECheck::NotStartable;
    // Progress counts only if the objective is active and the view has an entry for it; otherwise
    // 0 of 1 stands in and the start goes on. A stored 2 of 3 also goes on, 3 of 3 is refused.
    const auto [done, needed] = objective.IsActive(view, true) && objectiveIndex < view.objectiveProgress.size()
                                    ? view.objectiveProgress[objectiveIndex]
                                    : std::pair<uint16_t, uint16_t>{0, 1};
    if (done >= needed)
        return ECheck::NotStartable;
    request.keepDefinition = quest;
    request.definition = quest.get();
    request.scenario = scenario;
    // A fixed character or a single-player scenario can't be shared.
    request.alone = scenario->playAsCharacter.has_value() || scenario->singlePlayer;
    request.level = generated->level != 0 ? generated->level : kDefaultScenarioLevel;
    if (!request.alone)
        request.party = player.social.party;
    return ECheck::Passed;
}

// The party's members as the run's choice walks them: ascending character id with their ranks.
// Empty without a party. Takes the party's stripe alone.
std::vector<ScenarioInstanceStore::Member_t> MembersOf(const SharedPointer<Party>& party) {
    std::vector<ScenarioInstanceStore::Member_t> members;
    if (!party)
        return members;
    // Copies the members out, so that the party's lock is free again before the instance store is
    // asked.
    LOCK hold(party->GetMutex());
    for (const auto& [id, member] : party->members)
        members.push_back({id, uint8_t(member.rank)});
    return members;
}

void SendChat(const SharedPointer<Player_t>& player, std::string text) {
    NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketChatMessage(std::move(text), 0, 0, kSystemChannel)),
                        PlayerAsPeer(player), kEntryMessageQueue);
}

// The client gets a localization key, not finished text: definition 12 and objective 0 make the
// name key Quest.12.Objective[0].Scenario.Name. The time is in seconds.
std::string EntryMessage(int64_t secondsLeft, uint64_t definitionId, uint16_t objectiveIndex) {
    return "Chat.ScenarioEntered|time=<time>" + std::to_string(secondsLeft) + "&name=<lang>Quest." +
           std::to_string(definitionId) + ".Objective[" + std::to_string(objectiveIndex) + "].Scenario.Name";
}

// Whether every action of stage `stage` of the scenario has a state in `states` that its action
// reports finished.
bool StageComplete(const QuestObjectiveScenario& scenario, uint64_t stage, const TerrainInstance::StageStates_t& states) {
    // The stage must be below the number of phases, as it is used as an index unchecked. A stage
    // without actions counts as complete, a null action as unfinished, and states that belong to
    // no action are ignored.
    for (const auto& [key, action] : scenario.phases[stage]) {
        auto stored = states.find(key);
        if (!action || stored == states.end() || !action->GetProgress(stored->second).Finished())
            return false;
    }
    return true;
}

// The played character's stats at scenario level `level`: food 4000, breath 60, mana and health
// growing by a tenth per level above the first, every value full.
PlayerVitals_t PlayedVitals(uint64_t level) {
    // Level 1 has exponent 0 and keeps the base values; level 2 gives 1650 mana and 1100 health.
    // Fractions are cut off by the conversion.
    const double growth = std::pow(double(1.1f), double(level) - 1.0);
    PlayerVitals_t vitals;
    vitals.maxFood = 4000;
    vitals.maxMana = uint32_t(1500.0 * growth);
    vitals.maxHealth = uint32_t(1000.0 * growth);
    vitals.maxBreath = 60;
    vitals.food = vitals.maxFood;
    vitals.mana = vitals.maxMana;
    vitals.health = vitals.maxHealth;
    vitals.breath = vitals.maxBreath;
    return vitals;
}

// The stack flags of an armour piece or weapon of level `level` when the definition gave none.
uint16_t LevelFlags(uint64_t level) {
    // Level 50 gives 0x9000. Other levels put level minus one, modulo 64, into the bits from 64
    // upward: level 1 gives 0x8000, level 11 gives 0x8280, and level 65 wraps round to the value
    // of level 1.
    return level == 50 ? uint16_t(0x8000 | 0x1000) : uint16_t(0x8000 | ((level - 1) % 64) * 64);
}

} // namespace

int64_t ScenarioStart::SystemClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ScenarioStart::ScenarioStart(Clock_t clock) : clock_(clock) {}

// Returns whether the character may start now, and records the time if so. The admission is spent
// even if the start fails later, for instance because the run is full.
bool ScenarioStart::Admit(uint64_t characterId, int64_t nowMs) {
    LOCK hold(lastStartsLock_);
    auto [last, fresh] = lastStarts_.try_emplace(characterId, nowMs);
    if (!fresh) {
        // A refusal leaves the stored time alone, so repeated tries don't prolong the wait. If the
        // wall clock was set back, the start is admitted and the earlier time stored, or the
        // character could be locked out for as long as the clock jumped.
        if (nowMs - last->second < kMinStartIntervalMs && nowMs >= last->second)
            return false;
        last->second = nowMs;
    }
    // Entries of players who stopped starting go once they can no longer refuse anything.
    if (lastStarts_.size() > 4096)
        std::erase_if(lastStarts_, [nowMs](const auto& e) { return nowMs - e.second >= kMinStartIntervalMs; });
    return true;
}

// Picks the spawn point that matches the furthest progress of the run, or nothing if none
// qualifies. It reads the run's stages, so StartScenario calls it with the stripe held.
std::optional<ScenarioStart::Entry_t> ScenarioStart::ChooseEntry(const TerrainInstance& instance,
                                                                 const QuestObjectiveScenario& scenario) {
    const uint64_t stageCount = instance.stages.size();
    std::optional<ScenarioSpawnpoint_t> best;
    std::tuple<uint64_t, uint64_t, bool> bestRank{};
    for (const ScenarioPlayerSpawn_t& spawn : scenario.playerSpawns) {
        constexpr uint64_t kNone = ~uint64_t(0);
        // A spawn without a phase qualifies at any time; its action and completion settings are
        // not checked.
        if (spawn.phase != kNone) {
            // The run hasn't reached this phase yet.
            if (spawn.phase >= stageCount)
                continue;
            const TerrainInstance::StageStates_t& states = instance.stages[spawn.phase];
            // The run's stages and the scenario's phases are separate lists, so the phase index is
            // checked against both before either is used.
            const bool defined = spawn.phase < scenario.phases.size();
            if (spawn.actionId != kNone) {
                auto stored = states.find(spawn.actionId);
                if (stored == states.end())
                    continue;
                // Without `complete` it is enough that the action has a state in the run; with it,
                // the action must also report that state finished.
                if (spawn.complete) {
                    if (!defined)
                        continue;
                    auto action = scenario.phases[spawn.phase].find(spawn.actionId);
                    if (action == scenario.phases[spawn.phase].end() || !action->second ||
                        !action->second->GetProgress(stored->second).Finished())
                        continue;
                }
            } else if (spawn.complete && (!defined || !StageComplete(scenario, spawn.phase, states))) {
                continue;
            }
        }
        const std::optional<ScenarioSpawnpoint_t> point = ScenarioInfoRegistry::FindSpawnpoint(
            instance.name, ScenarioSpawnKey_t{spawn.name, spawn.object, int32_t(spawn.kind)}, spawn.index);
        if (!point)
            continue;
        // Adding one wraps "no phase" to 0, the lowest rank, and makes phase 0 rank 1. "No action"
        // stays the largest number, so within a phase a spawn for the whole phase beats one for
        // action 7, and completion decides last.
        const std::tuple<uint64_t, uint64_t, bool> rank{spawn.phase + 1, spawn.actionId, spawn.complete};
        // Strictly greater, so of equally ranked spawns the first in the scenario's list stays.
        if (!best || rank > bestRank) {
            best = point;
            bestRank = rank;
        }
    }
    if (!best)
        return std::nullopt;
    return Entry_t{best->FloorCentre(), {0.0f, float(best->Yaw()), 0.0f}};
}

void ScenarioStart::StartScenario(const SharedPointer<Player_t>& player, uint64_t questId, uint16_t objectiveIndex) {
    if (!player)
        return;
    // Read once, so that the throttle, the choice of run and the remaining time in the chat
    // message all use the same moment.
    const int64_t nowMs = clock_();
    Request_t request;
    {
        LOCK own(player->GetMutex());
        const ECheck check = CheckRequest(*player, questId, objectiveIndex, request);
        if (check == ECheck::Silent)
            return;
        if (check == ECheck::NotStartable) {
            // Released by hand so that the error is sent without the player's lock.
            own.Unlock();
            SendErrorCode(PlayerAsPeer(player), kNotStartable, kErrorQueue);
            return;
        }
    }
    // Comes after the checks, so a request that can't start doesn't use up the character's
    // interval.
    if (!Admit(request.characterId, nowMs))
        return;

    // The same key identifies the run's place in the store and names the instance, and ChooseEntry
    // looks up spawn points by that name.
    const std::string key = GetScenarioLocalizationKey(questId, objectiveIndex);
    const ScenarioPlace_t place{request.location, {0, 0, 0}, key};
    const uint64_t partyId = request.party ? request.party->partyId : TerrainInstance::kNoParty;
    const std::vector<ScenarioInstanceStore::Member_t> members = MembersOf(request.party);
    ScenarioInstanceStore& store = Host<ScenarioInstanceStore>::Get();
    const int64_t now = nowMs / 1000;
    const std::optional<ScenarioInstanceStore::Choice_t> choice =
        store.ChooseRun(request.characterId, members, place, now, [] { return TerrainInstance::NewId(); });
    if (!choice)
        return;

    TerrainInstance::Data_t data;
    data.location = request.location;
    data.name = key;
    data.minLevel = 1;
    data.groupSize = 1;
    data.maxPlayers = request.alone ? 1 : kPartyRunPlayers;
    data.questID = questId;
    data.objectiveIndex = objectiveIndex;
    const SharedPointer<TerrainInstance> instance = TerrainInstance::Create(choice->instanceId, data, choice->expiry);
    if (!instance)
        return;

    // The run's stripe is taken with no lock of the player or the party held: the run's actions
    // lock the players they reach while it is held.
    uint32_t refusal = 0;
    std::optional<Entry_t> entry;
    VECTOR3<double> keptPosition{0, 0, 0};
    {
        LOCK stripe(TerrainInstance::GetMutex(instance->id));
        // Tested before the group, so a full run answers with kRunFull even to a member of its own
        // party.
        if (instance->players.size() >= data.maxPlayers) {
            refusal = kRunFull;
        } else if (instance->players.empty() ||
                   (instance->partyID != TerrainInstance::kNoParty && instance->partyID == partyId)) {
            if (partyId != TerrainInstance::kNoParty)
                instance->partyID = partyId;
            TerrainInstance::AddPlayer(instance, player);
            const bool staged = !instance->stages.empty();
            // Sends the index of the last stage with that stage's states: three stages send index
            // 2, none sends 0 with empty states. Sending under the stripe keeps the snapshot in
            // step with the run.
            NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketScenarioProgress(
                                    instance->scenario, instance->stages.size() < 2 ? 0 : instance->stages.size() - 1,
                                    instance->objectiveIndex, 1,
                                    staged ? instance->stages.back() : TerrainInstance::StageStates_t{})),
                                PlayerAsPeer(player), kSnapshotQueue);
            entry = ChooseEntry(*instance, *request.scenario);
        } else {
            refusal = kOtherGroup;
        }
    }
    if (refusal != 0) {
        // A record made for this start goes again, so that a refused player holds no run.
        if (choice->inserted)
            store.EraseRecords(choice->instanceId, request.characterId);
        SendErrorCode(PlayerAsPeer(player), refusal, kErrorQueue);
        return;
    }

    VECTOR3<float> rotation{0, 0, 0};
    {
        LOCK own(player->GetMutex());
        // Read before PlayAsCharacter switches the position record to its substitute, since this
        // is the fallback when no spawn point qualifies.
        keptPosition = player->positionRecord->position;
        rotation = player->positionRecord->rotation;
        if (request.scenario->playAsCharacter && player->GetTerrainInstanceID() != instance->id)
            PlayAsCharacter(player, *request.scenario->playAsCharacter, request.level);
    }
    if (!entry)
        entry = Entry_t{keptPosition, rotation};
    Player_t::CorrectPosition(player, entry->position, entry->rotation, instance->id, true,
                              request.scenario->playAsCharacter.has_value());
    SendChat(player, EntryMessage(choice->expiry - now, request.definition->id, objectiveIndex));
}

// Expires the character's records for this scenario and takes the player out if they stand in one
// of those runs. `lock` is the caller's hold on the player and is held again on return.
void QuestScenarioInstances::ExpireScenarioInstances(const SharedPointer<Player_t>& player, const GeneratedQuest& quest,
                                                     size_t entity, const std::string& scenarioKey, Lockable& lock) {
    if (!player || entity >= quest.entities.size())
        return;
    const GeneratedQuest::QuestObjective_t& record = quest.entities[entity];
    // Has to be built like the place in StartScenario, with the same location, zero position and
    // key, for the records to be found.
    const ScenarioPlace_t place{{record.sector, record.spaceObject}, {0, 0, 0}, scenarioKey};
    const std::vector<uint64_t> expired = Host<ScenarioInstanceStore>::Get().ExpireRecords(player->characterId, place);
    const uint64_t inside = player->GetTerrainInstanceID();
    if (std::find(expired.begin(), expired.end(), inside) == expired.end())
        return;
    TerrainInstance::RemovePlayer(player, lock);
    // Removal may let the lock go. Callers should therefore not rely on player state they read
    // before the call.
    if (!lock.IsHeld())
        lock.Relock();
}

// Switches the player's records one by one to their substitutes and fills those from the scenario,
// leaving the primary records for later. The player's lock must be held throughout.
void ScenarioStart::PlayAsCharacter(const SharedPointer<Player_t>& player, const ScenarioPlayAsCharacter_t& character,
                                    uint64_t level) REQUIRES(player->GetMutex()) {
    Player_t& p = *player;
    p.GetMutex().AssertHeld();
    PlayerSpeciesRecord_t& species = p.speciesRecord.UseSubstitute();
    // Species 0 and an empty name mean the scenario doesn't set them, so the substitute keeps what
    // it has.
    if (character.speciesId != 0) {
        species.speciesId = character.speciesId;
        species.modelVariation = {0, 0};
    }
    PlayerNameRecord_t& name = p.nameRecord.UseSubstitute();
    if (!character.name.empty())
        name.name = character.name;
    p.positionRecord.UseSubstitute();
    p.abilityState.UseSubstitute() = PlayerAbilityState_t{};
    p.professionState.UseSubstitute() = PlayerProfessionState_t{};
    // A fresh table: the buffs of an earlier substitute leave the registry with their table.
    p.buffs.UsePrimary();
    p.buffs.UseSubstitute().buffs.clear();
    // The experience record holds the level in one byte, so 300 becomes 255; the vitals below
    // still use the full level.
    p.experienceRecord.UseSubstitute() = PlayerExperience_t{uint8_t(std::min<uint64_t>(level, 0xFF)), 0, 0};
    p.vitals.UseSubstitute() = PlayedVitals(level);

    PlayerInventory_t& inventory = p.inventory.UseSubstitute();
    // Starts from an empty inventory, so nothing from an earlier substitute remains beside the
    // scenario's items.
    inventory = PlayerInventory_t{};
    for (PlayerInventory_t::CarriedBag_t& bag : inventory.bags)
        bag.slotCount = uint8_t(PlayerInventory_t::kSlotsPerCarriedBag);
    for (const auto& [place, start] : character.items) {
        const auto [bag, slot] = place;
        // The last carried bag is never filled from the scenario; entries for it, or for a slot
        // out of range, are skipped.
        if (bag >= PlayerInventory_t::kCarriedBags - 1 || slot >= PlayerInventory_t::kSlotsPerCarriedBag)
            continue;
        const SharedPointer<const Item> item = ItemManager::GetItem(start.itemId);
        if (!item)
            continue;
        const uint32_t type = item->GetType();
        // Flags given by the scenario win, even if they are 0. Otherwise a weapon at level 50 gets
        // 0x9000, while an item that is neither armour nor weapon gets 0.
        const uint16_t flags = start.flags ? *start.flags
                               : (type == Item::TypeArmor || type == Item::TypeWeapon) ? LevelFlags(level)
                                                                                        : uint16_t(0);
        // The stack count is 16 bits wide, so larger counts are capped at 65535 instead of
        // wrapping.
        inventory.bags[bag].slots[slot] =
            InventoryItem_t(start.itemId, {}, flags, uint16_t(std::min<uint32_t>(start.count, 0xFFFF)), item);
    }
    p.movement.substituteMode = 1;
    // These steps follow the filling of the slots, and the stats come last, once level, buffs,
    // vitals and items are all in place.
    p.InitializeInventory(true);
    Player_t::UpdateWeaponAbilities(player, player, true, true);
    Player_t::RecalculateStats(player);
}
