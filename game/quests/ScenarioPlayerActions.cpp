// The scenario actions the players must do: reach a place, use named models, interact with named
// NPCs (which may answer with a fight) and bring named NPCs down.
#include <algorithm>
#include <set>

#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "core/Time.h"
#include "game/quests/Quest.h"
#include "game/quests/ScenarioActionSteps.h"
#include "game/quests/ScenarioObjective.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/SocialPackets.h"
#include "quests/GeneratedQuest.h"
#include "rules/Buff.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/instances/TerrainInstance.h"
#include "world/characters/CharacterBuff.h"
#include "world/characters/Entity.h"
#include "world/npcs/Npc.h"
#include "world/players/PlayerHandle.h"

using Scenario = QuestObjectiveScenario;
using EStart = Scenario::EStart;
using namespace ScenarioActionSteps;

namespace {

// Each list entry has a fixed size: three 64-bit coordinates for a model, one 64-bit id for an
// NPC. Entries sit behind the u16 count, so NPC entry 2 starts at byte 2 + 8 x 2 = 18. Start sizes
// the buffers from these constants and the lookups step by them, so a change here changes the
// layout of the state bytes.
constexpr size_t kModelEntrySize = 24;
constexpr size_t kNpcEntrySize = 8;
constexpr uint64_t kPublishedKeep = 0x8040000; // the published flags an attitude change keeps
constexpr uint64_t kHostile = 2;
constexpr uint32_t kNpcLineKind = 0;
constexpr uint8_t kNpcLineChannel = 5;
constexpr int kNpcBuffQueue = 2;
constexpr int kLineQueue = 2;
// One causer key serves for adding a buff, removing it and announcing it, so the three agree on
// which buff of the NPC is meant.
const BuffCauserKey_t kNpcBuffCauser{BUFFCAUSER_NPC, kScenarioBuffCauserId};

/// The counted list of the player actions: a u16 count, then fixed-size entries.
struct CountedList_t {
    // A view, not a copy: the state bytes must outlive the list and must not be resized while it
    // is in use.
    std::span<const uint8_t> state;
    size_t entrySize = 8;
    uint16_t Count() const { return ReadU16(state, 0); }
    /// Whether `entry` is among the first Count() entries.
    bool Contains(std::span<const uint8_t> entry) const {
        // Only entries below the count are compared. The rest of the buffer is zero-filled by
        // Start, and reading it would make an id of 0 or a position at the origin look recorded.
        // `entry` has to be entrySize bytes long, since its whole length is compared.
        const uint16_t count = Count();
        for (uint16_t i = 0; i < count; ++i) {
            const size_t at = 2 + entrySize * i;
            // The position is tested before the subtraction because both are unsigned: with `at`
            // past the end, size - at would wrap to a huge number and pass. A count larger than
            // the buffer therefore ends the search instead of reading beyond it.
            if (at > state.size() || state.size() - at < entrySize)
                return false;
            if (std::equal(entry.begin(), entry.end(), state.begin() + ptrdiff_t(at)))
                return true;
        }
        return false;
    }
};

/// Appends an entry: writes count + 1, then the entry at 2 + size x old count, each only when it
/// fits; sets `changed`.
void AppendEntry(std::vector<uint8_t>& state, bool& changed, std::span<const uint8_t> entry) {
    // Duplicates and the wanted count are not checked here; callers test both before appending.
    // With 2 entries of 8 bytes recorded, the count becomes 3 and the new entry lands at bytes 18
    // to 25.
    changed = true;
    const uint16_t old = ReadU16(state, 0);
    WriteU16(state, 0, uint16_t(old + 1));
    const size_t at = 2 + entry.size() * old;
    if (at <= state.size() && state.size() - at >= entry.size())
        std::copy(entry.begin(), entry.end(), state.begin() + ptrdiff_t(at));
}

// Builds the id with the same byte writer that models use, so comparing the result with the stored
// bytes is a plain byte-for-byte match.
std::vector<uint8_t> U64Entry(uint64_t value) {
    std::vector<uint8_t> bytes;
    AppendU64(bytes, value);
    return bytes;
}

// The position is the model's identity in the list. The casts keep the bit pattern of negative
// coordinates, so equal positions give equal bytes. The order x, y, z must stay the same for
// writing and searching, which is why both go through this function.
std::vector<uint8_t> ModelEntry(const VECTOR3<int64_t>& position) {
    std::vector<uint8_t> entry;
    entry.reserve(kModelEntrySize);
    AppendU64(entry, uint64_t(position.x));
    AppendU64(entry, uint64_t(position.y));
    AppendU64(entry, uint64_t(position.z));
    return entry;
}

bool IsRecorded(std::span<const uint8_t> state, uint64_t npcId) {
    const std::vector<uint8_t> entry = U64Entry(npcId);
    return CountedList_t{state, kNpcEntrySize}.Contains(entry);
}

// The ids recorded in a counted NPC list.
std::set<uint64_t> RecordedIds(std::span<const uint8_t> state) {
    // The set is a copy in ascending order, so it stays usable after the instance lock is given up
    // and the state bytes may have changed. A count that exceeds the buffer yields the ids that
    // fit.
    std::set<uint64_t> ids;
    const uint16_t count = ReadU16(state, 0);
    for (uint16_t i = 0; i < count; ++i) {
        const size_t at = 2 + kNpcEntrySize * i;
        if (at > state.size() || state.size() - at < kNpcEntrySize)
            break;
        ids.insert(ReadU64(state, at));
    }
    return ids;
}

// Appends the smallest candidates while fewer than `needed` are counted; answers (count, needed).
ScenarioProgress_t CountCandidates(const TerrainInstance& instance, ScenarioActionState_t& state,
                                   std::set<uint64_t> candidates, uint16_t needed) {
    // Ids already in the list are dropped again here, although the callers filtered them, because
    // the list may have grown while they worked without the instance lock. Call this with that
    // lock held again.
    for (const uint64_t id : RecordedIds(state.bytes))
        candidates.erase(id);
    // NPCs listed in the instance's targetNPCs do not count either, even when they meet the
    // action's condition.
    for (const uint64_t id : instance.targetNPCs)
        candidates.erase(id);
    // The set is ordered, so the smallest ids win when there are more candidates than places. With
    // needed 3, one entry recorded and candidates 4, 7 and 9, the ids 4 and 7 are appended and 9
    // is left out.
    for (const uint64_t id : candidates) {
        if (ReadU16(state.bytes, 0) >= needed)
            break;
        AppendEntry(state.bytes, state.changed, U64Entry(id));
    }
    return {ReadU16(state.bytes, 0), needed};
}

// Players see the NPC as `attitude`, with the kept bits of its flag word. The NPC's lock is held.
void Publish(NPC_t& npc, uint64_t attitude) REQUIRES(npc.GetMutex()) {
    // Flags itself stays as it is; only the word shown to players is rebuilt. For Flags 0x40005
    // and attitude 2 the result is 0x40000 | 2 = 0x40002. The views are marked as changed only
    // when the word differs, so publishing the same attitude again marks nothing.
    const uint64_t published = (npc.Flags & kPublishedKeep) | attitude;
    if (npc.VisibleFlags != published) {
        npc.VisibleFlags = published;
        npc.views.Changed = 1;
    }
}

// The NPC forgets whom it meant to attack and, once its lock is free, leaves every fight.
void CalmDown(const SharedPointer<NPC_t>& npc) REQUIRES_SHARED(npc->GetMutex()) {
    // Awareness can be cleared at once under the lock the caller holds. Ending a fight needs the
    // locks of both characters, so that part goes to a job instead of taking a second lock while
    // this one is held. The lambda's shared pointer keeps the NPC alive until the job has run.
    npc->combat.Awareness.clear();
    JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new QueueJobLambda([npc] {
                              std::vector<SharedPointer<CharacterBase>> others;
                              {
                                  // The opponents are copied under the NPC's lock, which is
                                  // released before the loop. Each pass then takes the pair's
                                  // locks together through MULTILOCK, and no pass starts with the
                                  // NPC's lock still held from here.
                                  LOCK held(npc->GetMutex());
                                  others = npc->GetCombatRelations();
                              }
                              const SharedPointer<CharacterBase> self(npc);
                              for (const SharedPointer<CharacterBase>& other : others) {
                                  if (!other)
                                      continue;
                                  std::vector<MutexBase*> locks = npc->LocksWith(*other);
                                  MULTILOCK both{std::span<MutexBase* const>(locks)};
                                  CharacterBase::EndCombatWith(self, other);
                              }
                          })));
}

// One line of `lines`, drawn uniformly by rejection: the high half of n x a draw, drawing again
// while the low half falls below 2^64 mod n.
const std::string& DrawLine(const std::vector<std::string>& lines, XOrShift_RNG_64& random) {
    // `lines` must not be empty, since n is a divisor below; callers test for that first.
    const uint64_t n = lines.size();
    // In unsigned arithmetic 0 - n is 2^64 - n, so the remainder equals 2^64 mod n. For n = 3 it
    // is 1: only a low half of 0 is rejected, and the remaining 2^64 - 1 draws split evenly among
    // three lines. A plain remainder of the draw would favour the first lines slightly.
    const uint64_t threshold = (0 - n) % n;
    for (;;) {
        const unsigned __int128 product = (unsigned __int128)random() * n;
        if (uint64_t(product) >= threshold)
            return lines[size_t(product >> 64)];
    }
}

void SayLine(const std::vector<SharedPointer<Player_t>>& players, uint64_t questId, const std::string& line,
             uint64_t npcId) {
    // `line` is the last part of a text key, not the wording itself: quest 12 with line "greet"
    // sends "Quest.12.Text.greet". The NPC id names the speaker.
    const SharedPointer<NetworkPacket> packet(new NetworkPacketChatMessage(
        "Quest." + std::to_string(questId) + ".Text." + line, npcId, kNpcLineKind, kNpcLineChannel));
    SendToPlayers(players, packet, kLineQueue);
}

void SendBuffUpdate(const std::vector<SharedPointer<Player_t>>& players, const SharedPointer<NPC_t>& npc,
                    uint64_t buffId, TIME now) {
    // The update is built from the NPC's buffs as they stand now, so callers send it after adding
    // or removing the buff. One packet is shared by all the players.
    AtomicPlayerActionParts parts;
    const SharedPointer<NetworkPacketBuff> update =
        Entity::CreateBuffUpdate(SharedPointer<Entity>(npc), kNpcBuffCauser, buffId, now, parts);
    SendToPlayers(players, SharedPointer<NetworkPacket>(update), kNpcBuffQueue);
}

} // namespace

// --- ReachLocation ------------------------------------------------------------------------------

ScenarioProgress_t Scenario::PlayerActionReachLocation::GetProgress(std::span<const uint8_t> state) const {
    // The state is a single byte, zero until the place has been reached, so progress is 0 of 1 or
    // 1 of 1.
    return {ReadU8(state, 0) != 0 ? 1u : 0u, 1};
}

EStart Scenario::PlayerActionReachLocation::Start(const SharedPointer<TerrainInstance>& instance, Lockable&,
                                                  std::vector<uint8_t>& state) const {
    state.assign(1, 0);
    const SpawnLookup_t lookup = FindSpawnpoint(*instance, place.Key(), place.index);
    // Missing spawn information and a missing spawn point are different cases: without the
    // information the start is tried again, while known information that lacks this point is
    // logged and the action is skipped.
    if (!lookup.hasInfo)
        return EStart::Retry;
    if (!lookup.point) {
        LogMissing(*instance, id, "spawn point", place.name + "#" + std::to_string(place.index));
        return EStart::Skipped;
    }
    return EStart::Started;
}

ScenarioProgress_t Scenario::PlayerActionReachLocation::DoTick(const SharedPointer<TerrainInstance>& instance,
                                                               Lockable& lock, ScenarioActionState_t& state) const {
    if (ReadU8(state.bytes, 0) != 0)
        return {1, 1};
    const SpawnLookup_t lookup = FindSpawnpoint(*instance, place.Key(), place.index);
    // Without a spawn point there is nothing to reach, so the action is marked as done and cannot
    // hold up the actions that require it.
    if (!lookup.point) {
        if (WriteU8(state.bytes, 0, 1))
            state.changed = true;
        return {1, 1};
    }
    const ScenarioSpawnpoint_t& box = *lookup.point;
    // Box values are in half units, so a full size is size x 0.5 and half of that is size x 0.25.
    // With x = 10 and sizeX = 4, half is 1 and the centre is 5 + 1 = 6, which makes the box reach
    // from 5 to 7.
    const VECTOR3<double> half{box.sizeX * 0.25, box.sizeY * 0.25, box.sizeZ * 0.25};
    const VECTOR3<double> centre{box.x * 0.5 + half.x, box.y * 0.5 + half.y, box.z * 0.5 + half.z};
    // The player list is copied while the instance is locked. The instance lock is then given up,
    // so it is not held while each character's lock is taken in turn.
    const std::vector<SharedPointer<Player_t>> players = LivePlayers(*instance);
    lock.Unlock();
    const TIME now = TIME::Now();
    for (const SharedPointer<Player_t>& player : players) {
        const SharedPointer<CharacterBase> character = PlayerAsCharacter(player);
        LOCK held(character->GetMutex());
        const SharedPointer<Terrain> terrain = character->GetTerrain();
        if (!terrain)
            continue;
        const VECTOR3<double> e = CharacterBase::GetScaledExtents(character, now);
        VECTOR3<double> feet = character->GetPosition();
        // The position is at the feet; adding the half height moves it to the middle of the body,
        // as the overlap test below compares two centres.
        feet.y += e.y;
        const VECTOR3<double> d = TerrainGeometry::PositionDifference(*terrain, feet, centre);
        // Two boxes overlap when, on each axis, the centres are closer than the sum of the half
        // sizes. Merely touching does not count because the comparison is strict.
        if (std::abs(d.x) < e.x + half.x && std::abs(d.y) < e.y + half.y && std::abs(d.z) < e.z + half.z) {
            // The character's lock is released before the instance lock is taken again, so the two
            // are not held together.
            held.Unlock();
            lock.Relock();
            if (WriteU8(state.bytes, 0, 1))
                state.changed = true;
            return {1, 1};
        }
    }
    return {0, 1};
}

// --- InteractModel ------------------------------------------------------------------------------

ScenarioProgress_t Scenario::PlayerActionInteractModel::GetProgress(std::span<const uint8_t> state) const {
    return {ReadU16(state, 0), count};
}

ScenarioProgress_t Scenario::PlayerActionInteractModel::DoTick(const SharedPointer<TerrainInstance>&, Lockable&,
                                                               ScenarioActionState_t& state) const {
    return {ReadU16(state.bytes, 0), count};
}

EStart Scenario::PlayerActionInteractModel::Start(const SharedPointer<TerrainInstance>&, Lockable&,
                                                  std::vector<uint8_t>& state) const {
    // Room for the u16 count plus one entry per wanted model, so a count of 2 gives 2 + 24 x 2 =
    // 50 bytes. Appends do not grow the buffer; its size is settled here.
    state.assign(2 + kModelEntrySize * count, 0);
    return EStart::Started;
}

bool Scenario::PlayerActionInteractModel::ModelInteractedWith(ScenarioActionState_t& state,
                                                              const VECTOR3<int64_t>& position,
                                                              uint32_t interactionType,
                                                              const std::string& modelName) const {
    // Once the count is reached further models are refused, which also keeps entries within the
    // space Start set aside.
    if (interactionType != interaction || modelName != name || ReadU16(state.bytes, 0) >= count)
        return false;
    const std::vector<uint8_t> entry = ModelEntry(position);
    // The same model, identified by its position, counts once. False tells the caller that this
    // interaction changed nothing.
    if (CountedList_t{state.bytes, kModelEntrySize}.Contains(entry))
        return false;
    AppendEntry(state.bytes, state.changed, entry);
    return true;
}

bool Scenario::PlayerActionInteractModel::CanInteractWithModel(std::span<const uint8_t> state,
                                                               const VECTOR3<int64_t>& position,
                                                               uint32_t interactionType, uint64_t& ability,
                                                               const std::string& modelName, bool& alreadyUsed) const {
    // The ability is filled in even when the answer is false. `alreadyUsed` is only ever set to
    // true here, so the caller has to start it at false; it is raised for a recorded position
    // while the action still needs more models.
    ability = abilityId;
    if (interactionType != interaction || modelName != name || ReadU16(state, 0) >= count)
        return false;
    if (CountedList_t{state, kModelEntrySize}.Contains(ModelEntry(position))) {
        alreadyUsed = true;
        return false;
    }
    return true;
}

// --- Attack -------------------------------------------------------------------------------------

ScenarioProgress_t Scenario::PlayerActionAttack::GetProgress(std::span<const uint8_t> state) const {
    return {ReadU16(state, 0), count};
}

EStart Scenario::PlayerActionAttack::Start(const SharedPointer<TerrainInstance>&, Lockable&,
                                           std::vector<uint8_t>& state) const {
    state.assign(2 + kNpcEntrySize * count, 0);
    return EStart::Started;
}

ScenarioProgress_t Scenario::PlayerActionAttack::DoTick(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                                                        ScenarioActionState_t& state) const {
    if (ReadU16(state.bytes, 0) >= count)
        return {ReadU16(state.bytes, 0), count};
    // The NPC list and the recorded ids are gathered under the instance lock, which is then
    // released so that it is not held together with an NPC's lock.
    const auto npcs = LiveNpcs(*instance, name);
    if (!npcs || npcs->empty())
        return {ReadU16(state.bytes, 0), count};
    const std::set<uint64_t> recorded = RecordedIds(state.bytes);
    lock.Unlock();
    std::set<uint64_t> candidates;
    for (const SharedPointer<NPC_t>& npc : *npcs) {
        LOCK held(npc->GetMutex());
        // `health` is a fraction with a strict limit: 0.5 counts an NPC below half health. With 0
        // the first test cannot succeed for a fraction that is not negative, so the NPC has to be
        // dead.
        if ((npc->GetHealthFraction() < health || npc->IsDead()) && !recorded.contains(npc->GetNpcId()))
            candidates.insert(npc->GetNpcId());
    }
    lock.Relock();
    const ScenarioProgress_t result = CountCandidates(*instance, state, std::move(candidates), count);
    // When the goal is death, the recorded NPCs are also entered in pendingTargetNPCs. It takes
    // ids by insertion, so repeating this on a later tick adds nothing new.
    if (health == 0.0)
        for (const uint64_t id : RecordedIds(state.bytes))
            instance->pendingTargetNPCs.insert(id);
    return result;
}

void Scenario::PlayerActionAttack::NpcAdded(const SharedPointer<TerrainInstance>& instance,
                                            const SharedPointer<NPC_t>& npc, const std::string&,
                                            std::span<const uint8_t> state, ScenarioBuffUpdates_t&) const {
    // An NPC that joins the instance after the action is complete is entered in pendingTargetNPCs
    // again if its id was recorded; other NPCs are left alone.
    const uint16_t counted = ReadU16(state, 0);
    if (counted >= count && counted > 0 && IsRecorded(state, npc->GetNpcId()))
        instance->pendingTargetNPCs.insert(npc->GetNpcId());
}

// --- InteractNpc --------------------------------------------------------------------------------

const QuestNpcChange_t* Scenario::PlayerActionInteractNpc::FindChange(uint64_t speciesId) const {
    // A change for the exact species wins. The entry under species 0 is the fallback for the
    // others, and null means that the NPC reacts in no special way. The pointer refers into
    // `changes`, so it lives as long as the action does.
    auto found = changes.find(speciesId);
    if (found == changes.end())
        found = changes.find(0);
    return found == changes.end() ? nullptr : &found->second;
}

ScenarioProgress_t Scenario::PlayerActionInteractNpc::GetProgress(std::span<const uint8_t> state) const {
    return {ReadU16(state, 0), count};
}

EStart Scenario::PlayerActionInteractNpc::Start(const SharedPointer<TerrainInstance>&, Lockable&,
                                                std::vector<uint8_t>& state) const {
    state.assign(2 + kNpcEntrySize * count, 0);
    return EStart::Started;
}

bool Scenario::PlayerActionInteractNpc::CanInteractWithNpc(std::span<const uint8_t> state, const NPC_t& npc,
                                                           uint64_t& ability, const std::string& npcName) const {
    // The ability is given whatever the answer is. An NPC is refused when its name differs, when
    // the count is reached or when it is already recorded.
    ability = abilityId;
    return npcName == name && ReadU16(state, 0) < count && !IsRecorded(state, npc.GetNpcId());
}

bool Scenario::PlayerActionInteractNpc::NpcInteractedWith(ScenarioActionState_t& state, uint64_t questId,
                                                          const SharedPointer<NPC_t>& self,
                                                          const std::string& npcName,
                                                          const ScenarioContext_t& context) const {
    if (!self || npcName != name || ReadU16(state.bytes, 0) >= count || IsRecorded(state.bytes, self->GetNpcId()))
        return false;
    // The caller holds the NPC's lock for the whole call, since flags, awareness, AI and buffs are
    // all changed below.
    self->GetMutex().AssertHeld();
    NPC_t& npc = *self;
    npc.GetMutex().AssertHeld(); // the same lock, under the name the body uses
    XOrShift_RNG_64 random(uint64_t(TIME::Now().ticks));
    const QuestNpcChange_t* change = FindChange(npc.GetSpeciesID());
    const std::vector<SharedPointer<Player_t>> players =
        context.instance ? LivePlayers(*context.instance) : std::vector<SharedPointer<Player_t>>{};
    // The draw is scaled to the range 0 to 1 and the test is strict, so probability 0 never leads
    // to a fight and 0.25 does so for about a quarter of the draws.
    const double x = change ? double(random()) * 0x1p-64 : 1.0;
    if (change && change->confrontProbability > x) {
        // The NPC answers with a fight; nothing is counted until the fight ends.
        if (!change->confrontTexts.empty())
            SayLine(players, questId, DrawLine(change->confrontTexts, random), npc.GetNpcId());
        // Only the published attitude turns hostile here. The id stays out of the list, so DoTick
        // can find this NPC later, when its health has dropped far enough, and count it then.
        Publish(npc, kHostile);
        npc.combat.Awareness.clear();
        if (change->aiSet)
            NPC_t::SetAI(self, change->aiId, false);
    } else {
        AppendEntry(state.bytes, state.changed, U64Entry(npc.GetNpcId()));
        // Attitude 0 is the friendly value, so such an NPC has nothing to calm. Others are shown
        // as friendly and leave their fights once counted.
        if (attitude != 0) {
            Publish(npc, 0);
            CalmDown(self);
        }
        if (change && !change->texts.empty())
            SayLine(players, questId, DrawLine(change->texts, random), npc.GetNpcId());
    }
    // Buff changes apply whether the NPC was counted or started a fight. Removal comes first, so a
    // buff named in both lists ends up present. Names that Buff does not know are passed over.
    if (change) {
        const TIME now = TIME::Now();
        const SharedPointer<Entity> carrier(self);
        for (const std::string& buffName : change->removeBuffs)
            if (const SharedPointer<const Buff> buff = Buff::GetBuffByName(buffName)) {
                Entity::RemoveBuff(carrier, kNpcBuffCauser, buff->id);
                SendBuffUpdate(players, self, buff->id, now);
            }
        for (const std::string& buffName : change->addBuffs)
            if (const SharedPointer<const Buff> buff = Buff::GetBuffByName(buffName)) {
                const SharedPointer<CharacterBuff> added = ScheduleBuffTick(
                    buff, carrier, {}, now, 0.0, 0.0, 0, {UINT64_MAX, UINT64_MAX}, npc.GetLevel(nullptr));
                // A buff that could not be scheduled is neither added nor announced.
                if (!added)
                    continue;
                Entity::AddBuff(carrier, kNpcBuffCauser, added);
                SendBuffUpdate(players, self, buff->id, now);
            }
    }
    return true;
}

ScenarioProgress_t Scenario::PlayerActionInteractNpc::DoTick(const SharedPointer<TerrainInstance>& instance,
                                                             Lockable& lock, ScenarioActionState_t& state) const {
    if (ReadU16(state.bytes, 0) >= count)
        return {ReadU16(state.bytes, 0), count};
    const auto npcs = LiveNpcs(*instance, name);
    if (!npcs || npcs->empty())
        return {ReadU16(state.bytes, 0), count};
    const std::set<uint64_t> recorded = RecordedIds(state.bytes);
    const std::vector<SharedPointer<Player_t>> players = LivePlayers(*instance);
    // Copied while the instance is still locked, because the quest is looked up after the lock is
    // released.
    const uint64_t generatedId = instance->scenario;
    lock.Unlock();
    XOrShift_RNG_64 random(uint64_t(TIME::Now().ticks));
    const GeneratedQuest* generated = Quest::GetGeneratedQuest(generatedId);
    std::set<uint64_t> candidates;
    for (const SharedPointer<NPC_t>& npc : *npcs) {
        LOCK held(npc->GetMutex());
        const QuestNpcChange_t* change = FindChange(npc->GetSpeciesID());
        // Only NPCs whose change allows a fight are of interest here; the others are counted
        // directly by NpcInteractedWith.
        if (!change || change->confrontProbability <= 0.0 || recorded.contains(npc->GetNpcId()))
            continue;
        // Strict, as in the attack action: with confrontHealth 0.3 the fight ends below 30 percent
        // health, or on death.
        if (!(npc->GetHealthFraction() < change->confrontHealth || npc->IsDead()))
            continue;
        // The fight is over: the NPC turns friendly again and goes back to its own AI.
        Publish(*npc, 0);
        // Awareness is cleared before the AI is updated. Both need the NPC's lock, which is held
        // for this pass of the loop.
        CalmDown(npc);
        npc->UpdateAI();
        if (!change->confrontEndTexts.empty() && generated)
            SayLine(players, generated->questId, DrawLine(change->confrontEndTexts, random), npc->GetNpcId());
        candidates.insert(npc->GetNpcId());
    }
    lock.Relock();
    // Another interaction may have filled the list while the instance was unlocked, so the count
    // is read again before anything is appended.
    if (ReadU16(state.bytes, 0) >= count)
        return {ReadU16(state.bytes, 0), count};
    return CountCandidates(*instance, state, std::move(candidates), count);
}

void Scenario::PlayerActionInteractNpc::NpcAdded(const SharedPointer<TerrainInstance>&,
                                                 const SharedPointer<NPC_t>& npc, const std::string& npcName,
                                                 std::span<const uint8_t> state, ScenarioBuffUpdates_t& updates) const {
    uint64_t ability = 0;
    if (ReadU16(state, 0) < count && CanInteractWithNpc(state, *npc, ability, npcName))
        return;
    LOCK held(npc->GetMutex());
    const QuestNpcChange_t* change = FindChange(npc->GetSpeciesID());
    if (!change)
        return;
    for (const std::string& buffName : change->removeBuffs) {
        const SharedPointer<const Buff> buff = Buff::GetBuffByName(buffName);
        if (!buff)
            break;
        Entity::RemoveBuff(SharedPointer<Entity>(npc), kNpcBuffCauser, buff->id);
        // The removal is reported through `updates`; unlike in NpcInteractedWith, no packet is
        // sent from here.
        updates.insert({kScenarioBuffCauserKind, kScenarioBuffCauserId, buff->id});
    }
}
