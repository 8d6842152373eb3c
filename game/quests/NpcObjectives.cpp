/*
 * Keeps the progress of quest objectives that are advanced by killing, confronting, using or
 * talking to NPCs, and changes the NPC accordingly. Progress is a u16 count, followed for
 * interactions and talks by the u64 ids of the NPCs already counted. An event is checked first,
 * then recorded in those bytes, and then the NPC is altered under its lock; work that needs other
 * locks, such as ending combat or running scripts, goes into the event's deferred list. In defeat
 * mode an interaction only marks the NPC, and its later death is what gets recorded.
 */
#include "game/quests/NpcObjectives.h"

#include <algorithm>
#include <cmath>

#include "core/Log.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "game/quests/QuestItems.h"
#include "game/quests/QuestProgressView.h"
#include "items/InventoryItem.h"
#include "net/packets/CombatPackets.h"
#include "rules/Buff.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaPluginManager.h"
#include "world/characters/CharacterBuff.h"
#include "world/npcs/Npc.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandle.h"

namespace NpcObjectiveSteps {

// Bits of the NPC's flag word the objectives read and set.
constexpr uint64_t kLeaving = NPC_t::FlagBits::limitedLifetime; // leaving: the despawn countdown runs
// Has two roles: CommonChecks refuses an NPC that carries it, and Killed demands it, so in defeat
// mode only an NPC woken by an interaction counts when it dies.
constexpr uint64_t kQuestUsed = NPC_t::FlagBits::transient;     // used up by a quest interaction
constexpr uint64_t kPublishedKeep = 0x8040000;                  // published flags without the attitude
constexpr uint64_t kHostile = 2;
// Aggro at which the NPC's next look at a character in reach starts the fight.
constexpr double kAggressive = 1.0;
constexpr uint32_t kNpcTickMs = 50;
constexpr uint64_t kNoCauser = ~uint64_t(0);
// GiveBuff files buffs under this one key and CommonChecks searches under the same key. If the two
// differed, an NPC that already carries the buff would be accepted again.
const BuffCauserKey_t kQuestBuffCauser{BUFFCAUSER_NPC, kNoCauser};
// A combined part records at most this many NPCs: its u16 count must not wrap.
constexpr uint16_t kMostRecorded = 0xFFFF;

// Starts at 0 so that the result is defined even when the read delivers nothing.
uint16_t ReadCount(const Network::CBuffer_t& progress) {
    uint16_t value = 0;
    Network::ReadU16(progress, value);
    return value;
}

// A combined part is not capped by its own `neededCount`: its counter runs on to 65535 and its id
// list grows with each entry instead of having a fixed size.
bool IsCombined(const QuestObjective& objective) { return (objective.flags & ObjectiveCombinedPart) != 0; }

// The NPC's attitude toward the player; 0 (friendly) without a player. Both locks held.
uint32_t AttitudeOf(const NPC_t& npc, const Player_t* player) REQUIRES_SHARED(npc.GetMutex()) {
    if (!player)
        return ATTITUDE_FRIENDLY;
    return GetAttitude(npc.GetCharacterContext(), PlayerAsCharacter(*player).GetCharacterContext()).attitude;
}

// Players see the NPC as `attitude` (the flag word's attackability bits kept).
void Publish(NPC_t& npc, uint64_t attitude) REQUIRES(npc.GetMutex()) {
    // Only the two kept bits come from the real flags. Flags of 0x40008 published with attitude 2
    // give 0x40002: bit 18 stays, bit 3 is dropped and the attitude is put in. `Flags` itself does
    // not change, and views are marked only when the published word differs.
    const uint64_t published = (npc.Flags & kPublishedKeep) | attitude;
    if (npc.VisibleFlags != published) {
        npc.VisibleFlags = published;
        npc.views.Changed = 1;
    }
}

// The NPC stops fighting once the caller's locks are released: every combat relation ends.
void QueueLeaveCombat(const SharedPointer<NPC_t>& npc, QuestNpcEvent_t& event) {
    if (!event.deferred || !npc)
        return;
    // The lambda holds the shared pointer, so the NPC stays alive until the action has run.
    // Without a deferred list nothing is queued, because the other characters' locks cannot be
    // taken here.
    event.deferred->push_back([npc] {
        std::vector<SharedPointer<CharacterBase>> others;
        {
            // Held just long enough to copy the relations. It must be released before the loop,
            // which locks the NPC again together with each opponent, and the copy stays steady
            // while relations are being ended.
            LOCK held(npc->GetMutex());
            others = npc->GetCombatRelations();
        }
        const SharedPointer<CharacterBase> self(npc);
        for (const SharedPointer<CharacterBase>& other : others) {
            if (!other)
                continue;
            // Both characters' locks are taken in one step for each pair, as EndCombatWith works
            // on the two of them.
            std::vector<MutexBase*> locks = npc->LocksWith(*other);
            MULTILOCK both{std::span<MutexBase* const>(locks)};
            CharacterBase::EndCombatWith(self, other);
        }
    });
}

// The NPC gives up (or turns friendly): players see it friendly, it forgets its aggro and leaves
// combat.
void GiveUp(NPC_t& npc, QuestNpcEvent_t& event) {
    npc.GetMutex().AssertHeld();
    Publish(npc, 0);
    // The aggro can be dropped at once under the NPC's own lock; ending the combat relations needs
    // the opponents' locks as well and is therefore queued.
    npc.combat.Awareness.clear();
    QueueLeaveCombat(event.npc, event);
}

// Starts the despawn countdown: the NPC tick removes the NPC after min(ms / 50 (at least 1),
// its lifetime) ticks.
void StartDespawn(NPC_t& npc, uint32_t ms) {
    npc.GetMutex().AssertHeld();
    // 3000 ms make 60 ticks. Anything below 50 ms would divide to 0, so it is raised to one tick.
    const uint32_t ticks = std::max<uint32_t>(1, ms / kNpcTickMs);
    const uint32_t delay = npc.life.Lifetime;
    // The counter is set so that `ticks` remain until it reaches the lifetime: with a lifetime of
    // 1000 and 60 ticks it becomes 940. With a lifetime of 40 the inner minimum keeps the unsigned
    // subtraction from wrapping, giving 0 and 40 ticks to go. The outer cap makes the value fit
    // the signed counter.
    npc.life.TickCounter = int32_t(std::min<uint64_t>(delay - std::min(ticks, delay), 0x7FFFFFFF));
    npc.Flags |= kLeaving;
}

// Gives the NPC the quest's instance of `buff` and queues its packet for the NPC's observers.
void GiveBuff(const SharedPointer<const Buff>& buff, QuestNpcEvent_t& event, TIME now) {
    if (!buff || !event.npc)
        return;
    const SharedPointer<Entity> carrier(event.npc);
    // The same `now` goes into the instance and its packet, so both speak of one start time. The
    // causer ids are the no-causer value, in line with the key the buff is filed under.
    const SharedPointer<CharacterBuff> instance =
        ScheduleBuffTick(buff, carrier, {}, now, 0.0, 1.0, 0, {kNoCauser, kNoCauser}, event.npc->GetLevel(nullptr));
    if (!instance)
        return;
    Entity::AddBuff(carrier, kQuestBuffCauser, instance);
    AtomicPlayerActionParts parts;
    SharedPointer<NetworkPacket> packet(CharacterBuff::CreateBuffPacket(instance, now, kQuestBuffCauser, *event.npc, parts));
    // The packet is built while the lock is held but sent later. An event without a deferred list
    // still gives the NPC the buff; only the packet is left out.
    if (packet && event.deferred)
        event.deferred->push_back([packet, carrier] { Entity::SendNetworkPacketToObservers(packet, carrier); });
}

bool RaiseCounter(const QuestObjective::ResizeableBuffer& progress, uint16_t needed, bool combined) {
    const uint16_t old = ReadCount(progress.Readable());
    // The sum is formed in 32 bits, so 65535 + 1 is cut back to 65535 instead of wrapping to 0.
    // With 5 needed, a plain objective at 5 stays at 5, while a combined part goes on to 6.
    const uint16_t raised = combined ? uint16_t(std::min<uint32_t>(old + 1u, 0xFFFF))
                                     : uint16_t(std::min<uint32_t>(old + 1u, needed));
    Network::WriteU16(progress.Writable(), raised);
    // True only if the count moved and there was room for its two bytes, so a full counter or a
    // span that is too short does not pass as progress.
    return raised != old && progress.Readable().remaining >= 2;
}

// The count is not cut to the need, so a combined part may report 7 of 5.
QuestObjectiveProgress_t CounterProgress(const Network::CBuffer_t& progress, uint16_t needed) {
    return {ReadCount(progress), needed};
}

// Assigning the result moves the caller's buffer past the two bytes written.
void WriteZeroCount(Network::Buffer_t& progress) { progress = Network::WriteU16(progress, 0); }

// The species changes, shown as done when `done`.
void ApplySpecies(const QuestObjective& objective, const QuestNpcChanges_t& changes, const QuestProgressView_t& view,
                  bool questCompleted, bool done, const SharedPointer<Player_t>& player,
                  const SharedPointer<NPC_t>& npc, bool remove, bool sendText) {
    npc->GetMutex().AssertHeldShared(); // UpdateNpcChanges's caller's, which the virtual call cannot name
    // The species decides which list applies; without an entry for it or a fallback entry the NPC
    // is left as it is.
    if (const std::vector<QuestNpcChange_t>* list = FindSpeciesChanges(changes, npc->GetSpeciesID()))
        objective.ApplyNpcChanges(view, questCompleted, done, *list, player, npc, remove, sendText);
}

bool IsCompleteInView(const QuestObjective& objective, const QuestProgressView_t& view) {
    // An index that the view does not cover counts as not done. A need of 0 is done at once, since
    // 0 >= 0.
    if (objective.index >= view.objectiveProgress.size())
        return false;
    const auto [done, needed] = view.objectiveProgress[size_t(objective.index)];
    return done >= needed;
}

} // namespace NpcObjectiveSteps

using namespace NpcObjectiveSteps;

// Entry 0 is the fallback for species without their own entry, and the two are never merged: with
// entries 0 and 12, species 12 gets just its own list and species 9 gets that of 0. The pointer
// leads into `changes` and is good only as long as that map is unchanged.
const std::vector<QuestNpcChange_t>* FindSpeciesChanges(const QuestNpcChanges_t& changes, uint64_t speciesId) {
    auto found = changes.find(speciesId);
    if (found == changes.end())
        found = changes.find(0);
    return found == changes.end() ? nullptr : &found->second;
}

// --- the recorded NPC ids ------------------------------------------------------------------

uint16_t QuestNpcIdList::Count(const Network::CBuffer_t& progress) { return ReadCount(progress); }

bool QuestNpcIdList::Contains(const Network::CBuffer_t& progress, uint64_t npcId) {
    Network::CBuffer_t ids = progress;
    const uint16_t n = ReadCount(ids);
    ids.Skip(2);
    // Both limits are needed: the count stops the scan before the bytes of the next objective,
    // which the span may include, and `remaining` stops it when the bytes end earlier than the
    // count claims.
    for (uint16_t i = 0; i < n && ids.remaining >= 8; ++i) {
        uint64_t id = 0;
        ids = Network::ReadU64(ids, id);
        if (id == npcId)
            return true;
    }
    return false;
}

// A plain objective reserves all its slots from the start: 3 needed ids take 8 * 3 + 2 = 26 bytes,
// however many are filled. A combined part takes only what it has recorded, 18 bytes for two ids,
// or just the 2 bytes of the count when there is no progress yet.
uint64_t QuestNpcIdList::Size(const Network::CBuffer_t* progress, uint16_t needed, bool combined) {
    if (!combined)
        return 8 * uint64_t(needed) + 2;
    return progress ? 8 * uint64_t(ReadCount(*progress)) + 2 : 2;
}

// Tests neither for duplicates nor for a full list. Callers check both first: a plain objective
// has no slot past `neededCount`, and a count of 65535 would wrap to 0.
void QuestNpcIdList::Append(const QuestObjective::ResizeableBuffer& progress, uint64_t npcId, bool combined) {
    const uint16_t n = ReadCount(progress.Readable());
    Network::WriteU16(progress.Writable(), uint16_t(n + 1));
    // The position in the whole quest's bytes: with the objective at offset 10 and two ids stored,
    // the new one belongs at 10 + 2 + 16 = 28.
    const uint64_t at = progress.offset + 2 + 8 * uint64_t(n);
    // A combined part has no spare slot, so eight bytes are inserted. That shifts the objectives
    // behind it, and offsets worked out before this call no longer fit them.
    if (combined && progress.bytes && at <= progress.bytes->size())
        progress.bytes->insert(progress.bytes->begin() + int64_t(at), 8, 0);
    // Fetched only after the insertion, which may reallocate the vector and leave earlier pointers
    // into it dangling.
    Network::Buffer_t slot = progress.Writable();
    // Keeps the subtraction below from going under zero when the bytes are shorter than the count
    // says.
    if (slot.remaining < 2 + 8 * uint64_t(n))
        return;
    slot.cursor += 2 + 8 * uint64_t(n);
    slot.remaining -= 2 + 8 * uint64_t(n);
    Network::WriteU64(slot, npcId);
}

// --- kill and confront ---------------------------------------------------------------------

QuestObjectiveProgress_t QuestObjectiveKillNpcsBase::GetProgress(const Player_t&, const QuestID_t&,
                                                                 const Network::CBuffer_t& progress,
                                                                 const std::vector<QuestObjectiveProgress_t>&,
                                                                 QuestItemReservations_t&) const {
    return CounterProgress(progress, neededCount);
}

void QuestObjectiveKillNpcsBase::InitializeProgress(Network::Buffer_t& progress) const { WriteZeroCount(progress); }

bool QuestObjectiveKillNpcsBase::CountOne(const ResizeableBuffer& progress) const {
    return RaiseCounter(progress, neededCount, IsCombined(*this));
}

// The progress bytes are not used; whether the changes show as done depends on the view, where
// this objective's count must have reached its need.
void QuestObjectiveKillNpcsBase::UpdateNpcChanges(const Network::CBuffer_t&, const QuestProgressView_t& view,
                                                  bool questCompleted, const SharedPointer<Player_t>& player,
                                                  const SharedPointer<NPC_t>& npc, bool remove, bool sendText) const {
    ApplySpecies(*this, npcChanges, view, questCompleted, IsCompleteInView(*this, view), player, npc, remove, sendText);
}

// Does not look at the NPC. CreditEntry has already matched the NPC's quest entry to this
// objective, so each call is one kill.
bool QuestObjectiveKillNpcs::NpcKilled(const ResizeableBuffer& progress, NPC_t&, uint16_t) const {
    return CountOne(progress);
}

bool QuestObjectiveConfrontNpcs::NpcConfronted(const ResizeableBuffer& progress, QuestNpcEvent_t& event) const {
    // Only the first credited player runs the tests and changes the NPC. With a limit of 0.3 and
    // the NPC at 0.25 the first call heals it to 1.0, so testing again would turn down every
    // further player of the same event.
    if (!event.npcHandled) {
        if (!event.npc)
            return false;
        NPC_t& npc = *event.npc;
        npc.GetMutex().AssertHeld(); // the event's caller holds it
        // Written as a negated <= so that a fraction that is not a number is refused as well.
        if (!(npc.GetHealthFraction() <= maxHealthFraction))
            return false;
        if (AttitudeOf(npc, event.player.get()) == ATTITUDE_FRIENDLY)
            return false;
        // The tests above must come before this, since giving up, healing and starting the
        // countdown alter the very state they read.
        GiveUp(npc, event);
        npc.HealthFraction = 1.0;
        StartDespawn(npc, despawnMs);
        const TIME now = TIME::Now();
        GiveBuff(buff, event, now);
        // The count is read before CountOne raises it, so the script gets the number including
        // this confrontation: 3 when two were stored.
        if (!luaFunction.empty())
            QueueObjectiveScript(luaFunction, questId, event, uint16_t(ReadCount(progress.Readable()) + 1), true);
    }
    // Set before counting and whatever CountOne answers: even if this player's counter is already
    // full, the NPC has been dealt with and the next player is simply counted.
    event.npcHandled = true;
    return CountOne(progress);
}

void QuestObjectiveConfrontNpcs::UpdateNpcChanges(const Network::CBuffer_t& progress, const QuestProgressView_t& view,
                                                  bool questCompleted, const SharedPointer<Player_t>& player,
                                                  const SharedPointer<NPC_t>& npc, bool remove, bool sendText) const {
    npc->GetMutex().AssertHeldShared(); // the caller's, with the player's
    // Two sets of changes follow. `confrontChanges` apply whatever the species and show as done
    // once the NPC is friendly to this player; the species changes come after them and show as
    // done only when the counter is full.
    const bool friendly = AttitudeOf(*npc, player.get()) == ATTITUDE_FRIENDLY;
    ApplyNpcChanges(view, questCompleted, friendly, confrontChanges, player, npc, remove, sendText);
    QuestObjectiveKillNpcsBase::UpdateNpcChanges(progress, view, questCompleted, player, npc, remove, sendText);
}

QuestObjectiveProgress_t QuestObjectiveKillNpcsTerrainObject::GetProgress(const Player_t&, const QuestID_t&,
                                                                          const Network::CBuffer_t& progress,
                                                                          const std::vector<QuestObjectiveProgress_t>&,
                                                                          QuestItemReservations_t&) const {
    return CounterProgress(progress, neededCount);
}

void QuestObjectiveKillNpcsTerrainObject::InitializeProgress(Network::Buffer_t& progress) const {
    WriteZeroCount(progress);
}

// Follows the same counting rule as CountOne: capped at the need, or at 65535 for a combined part.
bool QuestObjectiveKillNpcsTerrainObject::NpcKilled(const ResizeableBuffer& progress, NPC_t&, uint16_t) const {
    return RaiseCounter(progress, neededCount, IsCombined(*this));
}

void QuestObjectiveKillNpcsTerrainObject::UpdateNpcChanges(const Network::CBuffer_t&, const QuestProgressView_t& view,
                                                           bool questCompleted, const SharedPointer<Player_t>& player,
                                                           const SharedPointer<NPC_t>& npc, bool remove,
                                                           bool sendText) const {
    ApplySpecies(*this, npcChanges, view, questCompleted, IsCompleteInView(*this, view), player, npc, remove, sendText);
}

// --- the interaction ---------------------------------------------------------------------

double QuestNpcInteraction_t::HealthLimit() const {
    // A limit outside the range (0, 1] means no limit: 0.3 stays 0.3, while 0, a negative value,
    // 1.5 or not-a-number become 1.0, which an NPC at full health still meets.
    return maxHealthFraction > 0.0 && maxHealthFraction <= 1.0 ? maxHealthFraction : 1.0;
}

// Used both by the question whether an interaction is possible and by the interaction itself, so
// the two agree on these conditions. It changes nothing on the NPC; `attitude` holds the real
// value only once the health, death and leaving tests have passed.
bool QuestNpcInteraction_t::CommonChecks(const Network::CBuffer_t& progress, bool combined, const Player_t* player,
                                         const NPC_t& npc, uint32_t& attitude) const REQUIRES_SHARED(npc.GetMutex()) {
    attitude = ATTITUDE_FRIENDLY;
    if (!(npc.GetHealthFraction() <= HealthLimit()))
        return false;
    if (npc.IsDead() || (npc.Flags & kLeaving))
        return false;
    attitude = AttitudeOf(npc, player);
    // A friendly NPC that is fighting someone has to finish first. One hostile to the player may
    // be in combat, which is what allows beating it down to the health limit before using it.
    if (attitude == ATTITUDE_FRIENDLY && npc.IsInCombat())
        return false;
    // The mark sits on the NPC and not in a player's progress, so it shuts out other players and
    // other quests too.
    if (npc.Flags & kQuestUsed)
        return false;
    if (buff) {
        // Refuses only while the NPC carries this very buff from a quest; the same buff under
        // another causer does not count.
        const auto carried = npc.Buffs.find(kQuestBuffCauser);
        if (carried != npc.Buffs.end() && carried->second.contains(buff->id))
            return false;
    }
    // For a plain objective this also protects the fixed slots that Append writes to.
    if (QuestNpcIdList::Count(progress) >= (combined ? kMostRecorded : neededCount))
        return false;
    // Recorded ids are checked when uniqueness is forced, or for a friendly NPC outside defeat
    // mode that gets no buff. In the other cases a recorded id alone does not bar the NPC; the
    // used and leaving marks or the carried buff do.
    const bool unique = forceUnique || (!defeatMode && attitude == ATTITUDE_FRIENDLY && !buff);
    return !(unique && QuestNpcIdList::Contains(progress, npc.ID));
}

bool QuestNpcInteraction_t::CanInteract(const Network::CBuffer_t& progress, bool combined,
                                        const SharedPointer<Player_t>& player, const QuestID_t& key, const NPC_t& npc,
                                        uint64_t& ability) const REQUIRES_SHARED(npc.GetMutex()) {
    // Set before the checks, so it may hold an id even when the answer is false.
    ability = abilityId;
    uint32_t attitude = 0;
    if (!CommonChecks(progress, combined, player.get(), npc, attitude))
        return false;
    // 0xFFFF means that no item is required, and then a missing player does no harm. The item is
    // only looked for here; taking it is left to Interacted.
    return requiredItemObjective == 0xFFFF || (player && HasItemFromObjectiveIndex(player, key, requiredItemObjective));
}

bool QuestNpcInteraction_t::Interacted(const QuestObjective::ResizeableBuffer& progress, const QuestObjective& objective,
                                       QuestNpcEvent_t& event) const {
    if (!event.npc)
        return false;
    NPC_t& npc = *event.npc;
    npc.GetMutex().AssertHeld();
    event.npc->GetMutex().AssertHeld(); // the same lock, under the name SetAI takes
    const bool combined = IsCombined(objective);
    uint32_t attitude = 0;
    // Checked again because the NPC may have changed since the player was offered the interaction.
    if (!CommonChecks(progress.Readable(), combined, event.player.get(), npc, attitude))
        return false;
    // The item comes last among the conditions because this check may consume it: a refusal for
    // any other reason must not cost the player the item. If the event has already been handled,
    // it is not asked for a second time.
    if (!event.npcHandled && requiredItemObjective != 0xFFFF) {
        std::set<InventoryPosition_t> noSlots;
        std::map<InventoryPosition_t, InventoryItem_t> noItems;
        if (!event.player ||
            !CheckHasItemFromObjectiveIndex(event.player, event.slots ? *event.slots : noSlots,
                                            event.items ? *event.items : noItems, event.key, requiredItemObjective,
                                            consumeRequiredItem))
            return false;
    }
    // Read before Append changes the count, because the script call at the end needs the old value
    // in both modes.
    const uint16_t n = QuestNpcIdList::Count(progress.Readable());
    if (!defeatMode) {
        QuestNpcIdList::Append(progress, npc.ID, combined);
        // The attitude is the one from before any change. Only an NPC that was not friendly gives
        // up here, and it is then marked as leaving, so CommonChecks refuses it from now on.
        if (turnFriendly && attitude != ATTITUDE_FRIENDLY) {
            GiveUp(npc, event);
            npc.Flags |= kLeaving;
        } else if (!turnFriendly && !forceUnique) {
            // Reached only without `turnFriendly` and `forceUnique`. With either of them the NPC
            // does not get the used mark here, so an NPC that stays available can still serve
            // other players, while the id list keeps this player from counting it twice.
            npc.views.Changed = 1;
            npc.Flags |= kQuestUsed;
        }
        if (despawnMs) {
            // A departing NPC ends its fights, friendly turn or not.
            QueueLeaveCombat(event.npc, event);
            // Sets the counter as well as the leaving mark; the mark set above for a friendly turn
            // leaves the counter where it was.
            StartDespawn(npc, *despawnMs);
        }
    } else {
        // In defeat mode nothing is recorded yet. The NPC is woken and marked, and Killed appends
        // its id when it dies.
        if (attitude == ATTITUDE_FRIENDLY) {
            // Players see it hostile and it turns on the one who woke it as soon as it sees them.
            Publish(npc, kHostile);
            if (event.player)
                npc.combat.Awareness[&PlayerAsCharacter(*event.player)] = kAggressive;
        }
        if (defeatSpeciesId != 0) {
            // Looked up before anything is set, so an unknown species leaves both species and look
            // as they were.
            if (const SharedPointer<const Species> species = Species::GetSpecies(defeatSpeciesId)) {
                // Seeded with the NPC's id, so the same NPC draws the same look each time for a
                // given species.
                XOrShift_RNG_64 rng(npc.ID);
                rng.Discard(4);
                const ModelVariationValue drawn = GetRandomModelVariation(*species, rng);
                // Bits set in the mask come from the quest and the others from the draw: drawn
                // 0xAB, wanted 0x5C and mask 0x0F give 0xA0 | 0x0C = 0xAC. Element 0 of each array
                // belongs to the high half and element 1 to the low half.
                const ModelVariationValue mixed{
                    (drawn.high & ~defeatModelVariationMask[0]) | (defeatModelVariation[0] & defeatModelVariationMask[0]),
                    (drawn.low & ~defeatModelVariationMask[1]) | (defeatModelVariation[1] & defeatModelVariationMask[1])};
                npc.SpeciesID.Set(defeatSpeciesId);
                npc.ModelVariation.Set(mixed);
                npc.overrides.LookOverridden = 1;
            } else {
                Log(LOGFILE_ERROR, LOG_WARNING, "Quest ", objective.questId, " objective ", objective.index,
                    ": the defeat species ", defeatSpeciesId, " does not exist; the NPC keeps its species.");
            }
        }
        if (defeatAi) {
            const SharedPointer<AI_Base>& ai = AI_Base::GetAI(*defeatAi);
            // The id is compared because a lookup result alone does not prove that the requested
            // AI was found. Id 0 is let through without that proof.
            if (*defeatAi == 0 || (ai && ai->id == *defeatAi))
                NPC_t::SetAI(event.npc, *defeatAi, true);
            else
                Log(LOGFILE_ERROR, LOG_WARNING, "Quest ", objective.questId, " objective ", objective.index,
                    ": the defeat AI ", *defeatAi, " does not exist; the NPC keeps its AI.");
        }
        npc.views.Changed = 1;
        // Without this mark Killed would ignore the death, and the interaction could be started
        // over while the fight is on.
        npc.Flags |= kQuestUsed;
    }
    const TIME now = TIME::Now();
    GiveBuff(buff, event, now);
    // In defeat mode the list still holds n ids here, yet the script gets n + 1, the number this
    // NPC would bring it to.
    if (!luaFunction.empty())
        QueueObjectiveScript(luaFunction, objective.questId, event, uint16_t(n + 1), false);
    event.npcHandled = true;
    return true;
}

bool QuestNpcInteraction_t::Killed(const QuestObjective::ResizeableBuffer& progress, bool combined,
                                   const NPC_t& npc) const REQUIRES_SHARED(npc.GetMutex()) {
    // An NPC that died without having been woken by an interaction has no mark and is not
    // recorded.
    if (!defeatMode || !(npc.Flags & kQuestUsed))
        return false;
    // Tested again at death, since other NPCs may have filled the list after this one was woken.
    if (QuestNpcIdList::Count(progress.Readable()) >= (combined ? kMostRecorded : neededCount))
        return false;
    QuestNpcIdList::Append(progress, npc.ID, combined);
    return true;
}

QuestObjectiveProgress_t QuestNpcInteraction_t::Progress(const Player_t& player, const QuestID_t& key, uint64_t index,
                                                         const Network::CBuffer_t& progress,
                                                         QuestItemReservations_t& reserved) const {
    // Without an item the recorded NPCs are the progress. With one, the items the player holds
    // count instead, so the number can fall again when they are lost.
    if (itemId == 0)
        return {QuestNpcIdList::Count(progress), neededCount};
    player.GetMutex().AssertHeld();
    const uint64_t wanted = itemId;
    const uint16_t objective = uint16_t(index);
    // The item id alone is not enough: a stack tagged for another quest or another objective does
    // not count here.
    const auto tagged = [wanted, &key, objective](const InventoryItem_t& s) {
        return s.id == wanted && IsQuestItemOfObjective(s, key, objective);
    };
    // `reserved` is shared with the caller, so what one objective claims can be kept from being
    // counted again for another.
    const uint64_t held = player.CountItems(tagged, neededCount, reserved, Player_t::SearchBags, index, {}, {});
    // Cut before narrowing to 16 bits: 70000 becomes 65535 and not 4464.
    return {uint16_t(std::min<uint64_t>(held, 0xFFFF)), neededCount};
}

uint16_t QuestNpcInteraction_t::MissingItems(const QuestID_t& key, uint64_t index, bool combined, uint16_t held,
                                             const InventoryItem_t& stack) const {
    // A combined part sets no limit of its own on what may still be collected.
    if (combined)
        return 0xFFFF;
    if (!IsQuestItemOfObjective(stack, key, uint16_t(index)))
        return 0;
    // The minimum keeps the result from wrapping: with 5 needed, 2 held leave 3 missing, and 7
    // held leave 0.
    return uint16_t(neededCount - std::min(held, neededCount));
}

// --- interact kinds ----------------------------------------------------------------------

template <class Base>
uint64_t QuestObjectiveInteractNpcsOf<Base>::GetProgressSize(const Network::CBuffer_t* progress) const {
    return QuestNpcIdList::Size(progress, interaction.neededCount, IsCombined(*this));
}
template <class Base>
QuestObjectiveProgress_t QuestObjectiveInteractNpcsOf<Base>::GetProgress(const Player_t& player, const QuestID_t& quest,
                                                                          const Network::CBuffer_t& progress,
                                                                          const std::vector<QuestObjectiveProgress_t>&,
                                                                          QuestItemReservations_t& reserved) const {
    return interaction.Progress(player, quest, this->index, progress, reserved);
}
template <class Base>
uint16_t QuestObjectiveInteractNpcsOf<Base>::GetMissingItemCount(const QuestID_t& quest, uint16_t held,
                                                                 const InventoryItem_t& stack) const {
    return interaction.MissingItems(quest, this->index, IsCombined(*this), held, stack);
}
// Only the count is written for the id list; at 0 no slot is read, so the slots' content does not
// matter yet.
template <class Base> void QuestObjectiveInteractNpcsOf<Base>::InitializeProgress(Network::Buffer_t& progress) const {
    WriteZeroCount(progress);
}
template <class Base>
bool QuestObjectiveInteractNpcsOf<Base>::NpcKilled(const ResizeableBuffer& progress, NPC_t& npc, uint16_t) const {
    npc.GetMutex().AssertHeldShared(); // the death's; this header cannot name it
    return interaction.Killed(progress, IsCombined(*this), npc);
}
template <class Base>
bool QuestObjectiveInteractNpcsOf<Base>::NpcInteractedWith(const ResizeableBuffer& progress,
                                                           QuestNpcEvent_t& event) const {
    return interaction.Interacted(progress, *this, event);
}
template <class Base>
bool QuestObjectiveInteractNpcsOf<Base>::CanInteractWithNpc(const Network::CBuffer_t& progress,
                                                            const SharedPointer<Player_t>& player,
                                                            const QuestID_t& quest, const NPC_t& npc,
                                                            uint64_t& abilityId) const {
    npc.GetMutex().AssertHeldShared(); // the asker's; this header cannot name it
    return interaction.CanInteract(progress, IsCombined(*this), player, quest, npc, abilityId);
}
template <class Base>
void QuestObjectiveInteractNpcsOf<Base>::UpdateNpcChanges(const Network::CBuffer_t& progress,
                                                          const QuestProgressView_t& view, bool questCompleted,
                                                          const SharedPointer<Player_t>& player,
                                                          const SharedPointer<NPC_t>& npc, bool remove,
                                                          bool sendText) const {
    // Done is judged per NPC: one that is in the list shows as done for this player while the
    // objective may still need others.
    ApplySpecies(*this, npcChanges, view, questCompleted, QuestNpcIdList::Contains(progress, npc->ID), player, npc,
                 remove, sendText);
}

// The member templates are defined in this source file, so each base in use must be instantiated
// here; a new base without such a line fails at link time.
template class QuestObjectiveInteractNpcsOf<QuestObjective>;
template class QuestObjectiveInteractNpcsOf<QuestObjectiveGenerateTerrainObject>;

// The lowest two bits of the flags hold the attitude: 0x40002 & 3 is 2, so the ordinary target
// marker is used, while a friendly NPC gets marker 4.
uint8_t QuestObjectiveInteractNpcs::GetNpcTargetMarker(uint64_t npcFlags) const {
    constexpr uint64_t kAttitudeBits = 0x3;
    return (npcFlags & kAttitudeBits) == ATTITUDE_FRIENDLY ? 4 : GetTargetMarker();
}

// --- talk kinds --------------------------------------------------------------------------

namespace NpcObjectiveSteps {

bool TalkedTo(const QuestObjective& objective, uint16_t needed, const std::string& script,
              const QuestObjective::ResizeableBuffer& progress, QuestNpcEvent_t& event) {
    if (!event.npc)
        return false;
    const bool combined = IsCombined(objective);
    // This span is for reading before Append only, which may move the bytes it points to; that is
    // why the count is taken first as well.
    const Network::CBuffer_t bytes = progress.Readable();
    if (QuestNpcIdList::Count(bytes) >= (combined ? kMostRecorded : needed))
        return false;
    // Unlike interactions, a talk counts each NPC once without exception, whatever its attitude.
    if (QuestNpcIdList::Contains(bytes, event.npc->ID))
        return false;
    const uint16_t n = QuestNpcIdList::Count(bytes);
    QuestNpcIdList::Append(progress, event.npc->ID, combined);
    if (!script.empty())
        QueueObjectiveScript(script, objective.questId, event, uint16_t(n + 1), false);
    return true;
}

} // namespace NpcObjectiveSteps

// Writes the same members for two classes with different bases. Each class has to offer
// `neededCount`, `luaFunction` and `npcChanges` under these names.
#define QUEST_TALK_KIND(Kind)                                                                                      \
    uint64_t Kind::GetProgressSize(const Network::CBuffer_t* progress) const {                                    \
        return QuestNpcIdList::Size(progress, neededCount, IsCombined(*this));                                    \
    }                                                                                                             \
    QuestObjectiveProgress_t Kind::GetProgress(const Player_t&, const QuestID_t&, const Network::CBuffer_t& progress, \
                                               const std::vector<QuestObjectiveProgress_t>&,                      \
                                               QuestItemReservations_t&) const {                                  \
        return CounterProgress(progress, neededCount);                                                            \
    }                                                                                                             \
    void Kind::InitializeProgress(Network::Buffer_t& progress) const { WriteZeroCount(progress); }                \
    bool Kind::NpcTalkedTo(const ResizeableBuffer& progress, QuestNpcEvent_t& event) const {                      \
        return TalkedTo(*this, neededCount, luaFunction, progress, event);                                        \
    }                                                                                                             \
    void Kind::UpdateNpcChanges(const Network::CBuffer_t& progress, const QuestProgressView_t& view,              \
                                bool questCompleted, const SharedPointer<Player_t>& player,                       \
                                const SharedPointer<NPC_t>& npc, bool remove, bool sendText) const {              \
        ApplySpecies(*this, npcChanges, view, questCompleted, QuestNpcIdList::Contains(progress, npc->ID), player, \
                     npc, remove, sendText);                                                                      \
    }

QUEST_TALK_KIND(QuestObjectiveTalkToNpcs)
QUEST_TALK_KIND(QuestObjectiveTalkToNpcsTerrainObject)
#undef QUEST_TALK_KIND

// --- scripts -----------------------------------------------------------------------------

void QueueObjectiveScript(const std::string& reference, uint64_t questId, const QuestNpcEvent_t& event, uint16_t count,
                          bool withCharacters) {
    if (!event.deferred || reference.empty())
        return;
    // The upper 32 bits of the quest id name the plugin that ParseFunctionName is given along with
    // the reference: 0x0000000500000012 gives 0x0000000500000000.
    const uint64_t plugin = questId & ~uint64_t(0xFFFFFFFF);
    // Copies of the shared pointers keep the player and the NPC alive until the script has run,
    // when the event itself may be gone.
    SharedPointer<Player_t> player = event.player;
    SharedPointer<NPC_t> npc = event.npc;
    std::vector<SharedPointer<CharacterBase>> characters;
    if (withCharacters)
        characters = event.characters;
    // Scripts may lock the player and the NPC themselves: they run once the caller let go, so
    // the actions a script queues run right after it, with the rest of the event's deferred work.
    event.deferred->push_back([reference, plugin, player, npc, key = event.key, characters, count] {
        XOrShift_RNG_64 rng;
        const auto [id, function] = LuaPluginManager::ParseFunctionName(reference, plugin);
        // The plugin manager belongs to the running thread, so the plugin is looked up inside the
        // action and not when it is queued. If it is missing, the script is skipped.
        LuaPlugin* owner = LuaPluginManager::ForThisThread().FindPlugin(id);
        if (!owner)
            return;
        std::vector<uint64_t> handles;
        owner->Call(function, rng.Next(), TIME::Now(), 0, [&](LuaContext& context) {
            // A null character becomes handle 0 instead of being left out, so the list keeps its
            // length and order.
            for (const SharedPointer<CharacterBase>& c : characters)
                handles.push_back(c ? context.AddCharacterObject(c) : 0);
            const SharedPointer<LuaContext::Object_t> other(new Lua::CharacterObject(npc));
            // The order is what the script function relies on: player, NPC, quest id, source id,
            // characters, count. A missing NPC is passed as handle 0, so the later arguments do
            // not shift.
            return std::vector<LuaArgument_t>{LuaArgument_t::Handle(context.AddCharacterObject(PlayerAsPeer(player))),
                                              LuaArgument_t::Handle(npc ? context.AddObject(other) : 0),
                                              LuaArgument_t::Number(double(key.questId)),
                                              LuaArgument_t::Number(double(key.sourceId)),
                                              LuaArgument_t::HandleList(handles),
                                              LuaArgument_t::Number(double(count))};
        });
    });
}
