// The scenario's buff actions: a buff put on or taken off every player of the run or every NPC of
// an entity name, and again on whoever arrives later (with the time that is left of it).
#include <algorithm>
#include <vector>

#include "core/Mutex.h"
#include "core/Time.h"
#include "game/quests/ScenarioActionSteps.h"
#include "game/quests/ScenarioObjective.h"
#include "net/packets/CombatPackets.h"
#include "rules/Buff.h"
#include "terrain/instances/TerrainInstance.h"
#include "world/characters/CharacterBuff.h"
#include "world/characters/Entity.h"
#include "world/npcs/Npc.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Party.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerServerLinks.h"
#include "world/players/PlayerSocial.h"

using Scenario = QuestObjectiveScenario;
using EStart = Scenario::EStart;
using namespace ScenarioActionSteps;

namespace {

// Adding, removing and announcing a buff all use this one causer key, so a remove action addresses
// the buffs that scenario actions put on.
const BuffCauserKey_t kScenarioCauser{BUFFCAUSER_NPC, kScenarioBuffCauserId};
constexpr int kBuffQueue = 2;
// Converts the scenario's milliseconds to TIME ticks: 1500 ms are 15,000,000 ticks.
constexpr int64_t kTicksPerMs = 10000;

// Puts `buff` on `carrier` as started at `start`. The carrier's lock is held.
void ApplyBuff(const SharedPointer<const Buff>& buff, const SharedPointer<Entity>& carrier, TIME start) {
    // The tick schedule is built from the given start, which may lie in the past for a late
    // arrival. When no CharacterBuff comes back, the carrier is left as it was.
    const SharedPointer<CharacterBuff> added = ScheduleBuffTick(buff, carrier, {}, start, 0.0, 0.0, 0,
                                                                {UINT64_MAX, UINT64_MAX}, carrier->GetLevel(nullptr));
    if (added)
        Entity::AddBuff(carrier, kScenarioCauser, added);
}

// Builds one update for the carrier and sends it to all of `players`. What the update adds to
// `parts` is left to the caller, which decides whether it must be forwarded to a stored character.
void SendUpdate(const std::vector<SharedPointer<Player_t>>& players, const SharedPointer<Entity>& carrier,
                uint64_t buffId, TIME now, AtomicPlayerActionParts& parts) {
    const SharedPointer<NetworkPacketBuff> update = Entity::CreateBuffUpdate(carrier, kScenarioCauser, buffId, now, parts);
    SendToPlayers(players, SharedPointer<NetworkPacket>(update), kBuffQueue);
}

// A late arrival gets the buff with what is left of it: none once its time has run out.
void ApplyLate(const SharedPointer<const Buff>& buff, const SharedPointer<Entity>& carrier, uint64_t clock,
               std::span<const uint8_t> state, uint32_t durationMs, ScenarioBuffUpdates_t& updates) {
    // A duration of 0 means no time limit, so the recorded start is not consulted. Otherwise, with
    // a start of 5000, a clock of 12000 and a duration of 10000, elapsed is 7000 and the buff is
    // dated 70,000,000 ticks back, which leaves 3000 ms. From clock 15000 on nothing is applied.
    const uint64_t elapsed = durationMs == 0 ? 0 : clock - ReadU64(state, 0);
    if (durationMs != 0 && elapsed >= durationMs)
        return;
    ApplyBuff(buff, carrier, TIME{TIME::Now().ticks - int64_t(elapsed) * kTicksPerMs});
    // Reached only when the buff was still running, so an expired one causes no update for the
    // newcomer.
    updates.insert({kScenarioBuffCauserKind, kScenarioBuffCauserId, buff->id});
}

// The player's party, read under the player's lock.
SharedPointer<Party> PartyOf(const Player_t& player) {
    // A player's party may change whenever this lock is free, which is why Start collects the
    // parties only after it has locked the players.
    PlayerMutex(player).AssertHeld();
    return SocialOf(player).party;
}

// Whether the player's character is kept in the store (its changes go there as actions). Under
// the player's lock.
bool StoredCharacter(const Player_t& player) { return StoredElsewhere(player); }

} // namespace

// Changes the buff on all players of the run in one step. The run's stripe is held on entry and
// again on return, but is let go in between so that player and party locks can be taken first.
// Because the player list may change in that gap, the loop repeats until the list it locked is
// still the current one.
template <uint32_t Kind>
EStart Scenario::ActionPlayerBuff<Kind>::Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                                               std::vector<uint8_t>& state) const {
    // PlayerAdded reads this clock value back at offset 0, so the state has to be empty here. A
    // remove action has no duration to track and records nothing.
    if constexpr (!kRemove)
        AppendU64(state, Clock(*instance));
    const SharedPointer<const Buff> definition = Buff::GetBuffByName(buff);
    if (!definition) {
        LogMissing(*instance, id, "buff", buff);
        // An unknown buff name will not resolve by waiting, so the action is skipped instead of
        // retried.
        return EStart::Skipped;
    }
    // Taken once before the loop, so all carriers share the same start however many rounds the
    // locking needs.
    const TIME now = TIME::Now();
    for (;;) {
        // A copy of the list as it stood under the stripe, for the comparison after relocking.
        // Only the ids are compared.
        const std::map<uint64_t, WeakPointer<Player_t>> copied = instance->players;
        std::vector<SharedPointer<Player_t>> players = LivePlayers(*instance);
        // Event handlers look up the run while holding a player's lock, so the order is player
        // before stripe. Waiting for player locks with the stripe held could deadlock against
        // them.
        lock.Unlock();
        std::vector<MutexBase*> locks;
        // The shared pointers in `players` keep these mutexes valid although the stripe is free.
        for (const SharedPointer<Player_t>& player : players)
            locks.push_back(&PlayerAsCharacter(*player).GetMutex());
        MULTILOCK held{std::span<MutexBase* const>(locks)};
        // Then the stripes of their parties: the members outside the run hear of the buff too.
        std::vector<SharedPointer<Party>> parties;
        std::vector<MutexBase*> partyLocks;
        for (const SharedPointer<Player_t>& player : players) {
            SharedPointer<Party> party = PartyOf(*player);
            // Stored even when null, so that parties[i] stays the party of players[i].
            parties.push_back(party);
            // Members of one party share a mutex, so it is listed once. Three players, two of them
            // in the same party and one in none, give three party entries but a single lock.
            if (party && std::find(partyLocks.begin(), partyLocks.end(), &party->GetMutex()) == partyLocks.end())
                partyLocks.push_back(&party->GetMutex());
        }
        MULTILOCK partiesHeld{std::span<MutexBase* const>(partyLocks)};
        // If the lists differ, the next round starts with the player and party locks released and
        // the stripe still held, as reading instance->players requires.
        lock.Relock();
        // A player who entered or left meanwhile: take the locks again over the new list.
        if (!std::equal(copied.begin(), copied.end(), instance->players.begin(), instance->players.end(),
                        [](const auto& a, const auto& b) { return a.first == b.first; }))
            continue;
        for (size_t i = 0; i < players.size(); ++i) {
            const SharedPointer<Player_t>& player = players[i];
            const SharedPointer<Entity> carrier(PlayerAsCharacter(player));
            if constexpr (kRemove)
                Entity::RemoveBuff(carrier, kScenarioCauser, definition->id);
            else
                ApplyBuff(definition, carrier, now);
            // Those told are the run's players plus the carrier's party members who are not among
            // them. With A and B in the run and A in a party with C, a change on A goes to A, B
            // and C, and a change on B to A and B.
            std::vector<SharedPointer<Player_t>> told = players;
            if (parties[i])
                for (const auto& [characterId, member] : parties[i]->members)
                    if (member.player && std::find(told.begin(), told.end(), member.player) == told.end())
                        told.push_back(member.player);
            AtomicPlayerActionParts parts;
            SendUpdate(told, carrier, definition->id, now, parts);
            // A stored character's change must also go to the store as an action. An update that
            // yields no parts is not sent there.
            if (!parts.empty() && StoredCharacter(*player))
                SendAtomicPlayerAction(player, std::move(parts));
        }
        return EStart::Started;
    }
}

// Brings a newcomer in line with an action that has already started. It takes the player's lock
// itself and sends nothing: the changed buff is noted in `updates` for the caller to announce.
template <uint32_t Kind>
void Scenario::ActionPlayerBuff<Kind>::PlayerAdded(const SharedPointer<TerrainInstance>& instance,
                                                   const SharedPointer<Player_t>& player,
                                                   std::span<const uint8_t> state,
                                                   ScenarioBuffUpdates_t& updates) const {
    const SharedPointer<const Buff> definition = Buff::GetBuffByName(buff);
    if (!definition || !player)
        return;
    const SharedPointer<CharacterBase> character = PlayerAsCharacter(player);
    LOCK held(character->GetMutex());
    // Removal has no time limit, so it applies to a newcomer however long ago the action started.
    if constexpr (kRemove) {
        Entity::RemoveBuff(SharedPointer<Entity>(character), kScenarioCauser, definition->id);
        updates.insert({kScenarioBuffCauserKind, kScenarioBuffCauserId, definition->id});
    } else {
        ApplyLate(definition, SharedPointer<Entity>(character), Clock(*instance), state,
                  definition->GetDuration(true), updates);
    }
}

// Works like the player version, with the NPCs' locks in place of the players' and no party step.
// The main difference is that it waits for its target: while no live NPC has the name, it answers
// Retry.
template <uint32_t Kind>
EStart Scenario::ActionNpcBuff<Kind>::Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                                            std::vector<uint8_t>& state) const {
    if constexpr (!kRemove)
        AppendU64(state, Clock(*instance));
    const SharedPointer<const Buff> definition = Buff::GetBuffByName(buff);
    if (!definition) {
        LogMissing(*instance, id, "buff", buff);
        return EStart::Skipped;
    }
    const TIME now = TIME::Now();
    for (;;) {
        const auto npcs = LiveNpcs(*instance, name);
        // Tested while the stripe is still held, so this exit leaves the lock as the caller
        // expects it.
        if (!npcs || npcs->empty())
            return EStart::Retry;
        lock.Unlock();
        std::vector<MutexBase*> locks;
        for (const SharedPointer<NPC_t>& npc : *npcs)
            locks.push_back(&npc->GetMutex());
        MULTILOCK held{std::span<MutexBase* const>(locks)};
        lock.Relock();
        // The stripe was free while the NPC locks were taken, so the name is looked up again. A
        // vanished entry ends in Retry, and any other difference starts a new round, whose first
        // check also catches a list that has become empty.
        const auto again = LiveNpcs(*instance, name);
        if (!again)
            return EStart::Retry;
        if (*again != *npcs)
            continue;
        // Read under the regained stripe. The players are only sent packets here and not changed,
        // so their own locks are not needed.
        const std::vector<SharedPointer<Player_t>> players = LivePlayers(*instance);
        for (const SharedPointer<NPC_t>& npc : *npcs) {
            const SharedPointer<Entity> carrier(npc);
            if constexpr (kRemove)
                Entity::RemoveBuff(carrier, kScenarioCauser, definition->id);
            else
                ApplyBuff(definition, carrier, now);
            AtomicPlayerActionParts parts;
            SendUpdate(players, carrier, definition->id, now, parts);
        }
        return EStart::Started;
    }
}

template <uint32_t Kind>
void Scenario::ActionNpcBuff<Kind>::NpcAdded(const SharedPointer<TerrainInstance>& instance,
                                             const SharedPointer<NPC_t>& npc, const std::string& npcName,
                                             std::span<const uint8_t> state, ScenarioBuffUpdates_t& updates) const {
    // The hook can be called for NPCs of other entity names, which are turned away before the buff
    // lookup and the lock.
    if (npcName != name || !npc)
        return;
    const SharedPointer<const Buff> definition = Buff::GetBuffByName(buff);
    if (!definition)
        return;
    LOCK held(npc->GetMutex());
    if constexpr (kRemove) {
        Entity::RemoveBuff(SharedPointer<Entity>(npc), kScenarioCauser, definition->id);
        updates.insert({kScenarioBuffCauserKind, kScenarioBuffCauserId, definition->id});
    } else {
        // The duration is asked for with the NPC's attackability, where the player version passes
        // true, so a buff may run for a different time on an NPC.
        ApplyLate(definition, SharedPointer<Entity>(npc), Clock(*instance), state,
                  definition->GetDuration(npc->IsAttackable()), updates);
    }
}

// The member templates are defined in this source file, so other code links against these
// instantiations. A further Kind needs its own line here.
template class QuestObjectiveScenario::ActionPlayerBuff<8>;
template class QuestObjectiveScenario::ActionPlayerBuff<10>;
template class QuestObjectiveScenario::ActionNpcBuff<9>;
template class QuestObjectiveScenario::ActionNpcBuff<12>;
