/*
 * Runs the buffs active on an entity: a CharacterBuff keeps stacks, source word and contributors,
 * while a tick event owned by it supplies the timing and the stored amount. ScheduleBuffTick lets
 * the definition pick a countdown or a queue of damage ticks, wraps the event in a buff and hands
 * it to the fast scheduler. Each run then locks carrier and caster, advances the event and, once
 * it is used up, takes the buff off the carrier if that buff still owns the event. Stack changes
 * feed back into the event's timing, so stacks are read before the timing is moved. Saved records
 * restore through the same classes, with fields gated by record version, and packet elements are
 * filled from the state at a given time.
 */
#include "world/characters/CharacterBuff.h"

#include <algorithm>
#include <cmath>

#include "core/Host.h"
#include "net/packets/CombatPackets.h"
#include "world/characters/CharacterBase.h"

namespace {

// Compared as a whole pair, so a contributor with just one all-ones half is still recorded.
constexpr std::pair<uint64_t, uint64_t> kNoBuffContributor{~uint64_t(0), ~uint64_t(0)};

// Event times are 64-bit milliseconds but packets and stack logic use 32 bits; a longer time is
// held at 0xFFFFFFFF instead of wrapping to a small one.
uint32_t ClampToU32(uint64_t ms) { return uint32_t(std::min<uint64_t>(ms, 0xFFFFFFFF)); }

// A double truncated toward zero into 32 bits; out-of-range values saturate and NaN gives 0,
// where a plain conversion would be undefined.
int32_t TruncateToI32(double value) {
    // NaN has to be caught first: it fails both range comparisons below and would reach the cast.
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return int32_t(value);
}

// A buff event is only finished by the buff that still owns it: a buff re-added meanwhile under
// the same key holds another event and stays.
void RemoveOwningBuff(const SharedPointer<Entity>& target, const TickEventBuffBase& event) {
    if (!event.buff)
        return;
    // Buffs are filed in two levels, causer key first and buff id second, so one definition can be
    // active once per causer key. RunTick calls this with the carrier's lock held, which keeps
    // both lookups and the removal consistent.
    auto key = target->GetBuffsConst().find(event.causerKey);
    if (key == target->GetBuffsConst().end())
        return;
    auto found = key->second.find(event.buff->id);
    if (found == key->second.end())
        return;
    // Ownership is decided by the event's address. A buff without an event does not match either
    // and stays.
    auto* owner = dynamic_cast<CharacterBuffWithEvent*>(found->second.get());
    if (owner && owner->event.get() != &event)
        return;
    Entity::RemoveBuff(target, event.causerKey, event.buff->id);
}

} // namespace

// --- TickEventBuffBase ---------------------------------------------------------------------------

TickEventBuffBase::TickEventBuffBase(int32_t intervalMs, const SharedPointer<Entity>& targetEntity,
                                     const SharedPointer<Entity>& casterEntity, const BuffCauserKey_t& key,
                                     SharedPointer<const Buff> definition)
    : TickEvent(-1, EFirstRun::AfterInterval, intervalMs), target(targetEntity), caster(casterEntity), causerKey(key),
      buff(std::move(definition)) {}

// With the weak references dropped, a later run cannot lock a carrier and finishes the event.
void TickEventBuffBase::Cancel() {
    target.Reset();
    caster.Reset();
}

// Time values count 10000 ticks per millisecond. Before the start the whole length is still left,
// since a is then start. With start at 0 ms, end at 5000 ms and now at 2000 ms this gives 3000.
uint64_t TickEventBuffBase::GetRemainingTime(TIME now) const {
    TIME a = std::max(now, start);
    return end < a ? 0 : uint64_t(end.SaturatingSubtract(a).ticks / 10000);
}

// Past the end this stays at the full length. Elapsed and remaining time are each rounded down, so
// their sum can be 1 ms below the length: 3.5 ms into 10 ms gives 3 + 6 = 9.
uint64_t TickEventBuffBase::GetElapsedTime(TIME now) const {
    TIME a = std::max(now, start);
    return end < a ? uint64_t(end.SaturatingSubtract(start).ticks / 10000)
                   : uint64_t(a.SaturatingSubtract(start).ticks / 10000);
}

Network::Buffer_t TickEventBuffBase::Serialize(Network::Buffer_t b, TIME) const {
    // The size is virtual, so this checks room for the kind's whole record, not just the 10 bytes
    // written here. A derived Serialize has made the same check on the same span before calling
    // in.
    if (b.remaining < GetSerializedSize())
        return b;
    b = Network::WriteU8(b, GetRecordKind());
    b = Network::WriteDouble(b, storedValue);
    return Network::WriteU8(b, storedLevel);
}

void TickEventBuffBase::DoTickAction() {
    // StopEvent sets the finished flag without waiting for a run, so a run that starts afterwards
    // has to do nothing.
    if (IsFinished())
        return;
    // The strong references are held for the whole run, so neither entity nor its mutex can go
    // away while locked.
    SharedPointer<Entity> carrier = target.Lock();
    SharedPointer<Entity> causer = caster.Lock();
    if (!carrier) {
        Finish();
        return;
    }
    SharedMutex& carrierMutex = carrier->GetMutex();
    // Both mutexes are taken in one step. When the caster is gone the carrier's mutex is passed
    // twice, and a buff cast on oneself does the same, so MULTILOCK has to accept a repeated
    // mutex.
    MULTILOCK lock(carrierMutex, causer ? causer->GetMutex() : carrierMutex);
    // Takes the due time, not the clock, so that timing based on lastTick stays on the schedule
    // even when a run comes late.
    lastTick = due;
    RunTick(carrier, lock);
}

// The meaning of intervalOrDuration depends on the record's kind: tick interval for cumulative
// damage, full duration for a countdown. The caller therefore has to know the kind beforehand. A
// missing kind byte or an unknown kind gives an empty result and leaves span where it was.
SharedPointer<TickEventBuffBase> TickEventBuffBase::DeserializeEvent(
    Network::CBuffer_t& span, uint32_t intervalOrDuration, EBuffStackMode stackMode,
    const SharedPointer<Entity>& targetEntity, const SharedPointer<Entity>& casterEntity, const BuffCauserKey_t& key,
    const SharedPointer<const Buff>& definition, TIME now, uint32_t version) {
    uint8_t kind = 0xFF;
    double stored = 0.0;
    uint8_t level = kDefaultStoredLevel;
    Network::CBuffer_t b = Network::ReadU8(span, kind);
    // A read that consumed nothing means there was no byte left.
    if (b.remaining == span.remaining)
        return {};
    b = Network::ReadDouble(b, stored);
    // Older records go straight from the amount to the kind's fields; reading a level there would
    // shift everything behind it by one byte.
    if (version >= 4)
        b = Network::ReadU8(b, level);
    SharedPointer<TickEventBuffBase> event;
    if (kind == kKindCumulativeDamage)
        event.Reset(new TickEventCumulativeDamageBuff(int32_t(intervalOrDuration), targetEntity, casterEntity, key,
                                                      definition, now));
    else if (kind == kKindStackable)
        event.Reset(new TickEventStackableBuff(targetEntity, casterEntity, key, definition, intervalOrDuration,
                                               stackMode, now));
    else
        return {};
    // Both values are set before the kind's own fields are read, and span moves on only once an
    // event exists.
    event->storedValue = stored;
    event->storedLevel = level;
    span = event->Deserialize(b, now);
    return event;
}

// --- TickEventStackableBuff ----------------------------------------------------------------------

TickEventStackableBuff::TickEventStackableBuff(const SharedPointer<Entity>& targetEntity,
                                               const SharedPointer<Entity>& casterEntity, const BuffCauserKey_t& key,
                                               SharedPointer<const Buff> definition, uint32_t durationMs,
                                               EBuffStackMode mode, TIME now)
    : TickEventBuffBase(kIntervalMs, targetEntity, casterEntity, key, std::move(definition)), remaining(durationMs),
      total(durationMs), stackMode(mode) {
    start = now;
    lastTick = now;
    // A duration of 0 puts end on start, so the buff reports a duration of 0, which GetStacks
    // takes as not running out.
    end = now + TIME::FromMilliseconds(durationMs);
}

// Counts down by the nominal interval on each run instead of reading the clock. The carrier's
// state needed for damage is read first, because the lock is given up before damage is dealt.
void TickEventStackableBuff::RunTick(const SharedPointer<Entity>& carrier, Lockable& lock) {
    const uint32_t before = remaining;
    // The subtraction is limited to what is left, as remaining is unsigned: with 30 ms left, a 50
    // ms step gives 0.
    remaining -= std::min<uint32_t>(uint32_t(interval), remaining);
    const uint32_t after = remaining;
    const bool attackable = carrier->IsAttackable();
    // The test on total keeps an unlimited buff running: its remaining time is 0 from the start
    // and must not count as used up.
    if ((remaining == 0 && total != 0) || IsFinished()) {
        Finish();
        // Removal comes before the damage, so an entry at the very end of the duration is dealt
        // after the buff has been taken off.
        RemoveOwningBuff(carrier, *this);
    }
    if (!buff || !buff->abilityId || buff->timedDamage.empty())
        return;
    // The ability's damage takes the locks of everyone involved itself.
    lock.Unlock();
    FireTimedDamage(carrier, attackable, before, after);
}

void TickEventStackableBuff::FireTimedDamage(const SharedPointer<Entity>& carrier, bool attackable, uint32_t before,
                                             uint32_t after) const {
    // Converting to CharacterBase gives an empty pointer for an entity of another type, which the
    // check below relies on.
    SharedPointer<CharacterBase> targetCharacter(carrier);
    SharedPointer<CharacterBase> casterCharacter(caster.Lock());
    if (!targetCharacter || !casterCharacter)
        return;
    CombatHost& combat = Host<CombatHost>::Get();
    // The part of the duration this run covered: (lo, hi], and offset 0 on the run that starts it.
    const uint32_t duration = buff->GetDuration(attackable);
    // Turns remaining time into offsets from the start. With a duration of 1000 and remaining
    // going from 800 to 750, lo is 200 and hi is 250: an entry at 250 fires now, one at 200
    // belonged to the run before. The min keeps the subtraction from wrapping when added stacks
    // have made remaining longer than one duration.
    const uint32_t lo = duration - std::min(duration, before);
    const uint32_t hi = duration - std::min(duration, after);
    for (const BuffTimedDamage_t& entry : buff->timedDamage) {
        if ((lo < entry.offsetMs && entry.offsetMs <= hi) || (entry.offsetMs == 0 && lo == 0))
            combat.FireBuffAbilityDamage(casterCharacter, targetCharacter, buff->abilityId, entry.damageIndex, lastTick);
    }
}

Network::Buffer_t TickEventStackableBuff::Serialize(Network::Buffer_t b, TIME now) const {
    if (b.remaining < GetSerializedSize())
        return b;
    b = TickEventBuffBase::Serialize(b, now);
    // Times are saved as offsets from now, so a start 2 seconds ago is stored as minus 2 seconds.
    // Loading adds them to the new now, and the time spent in storage does not use up the buff.
    b = Network::WriteI64(b, start.SaturatingSubtract(now).ticks);
    return Network::WriteI64(b, end.SaturatingSubtract(now).ticks);
}

// Fields cut off keep the values of a freshly built event (start and end at `now`), so a damaged
// record makes a buff that runs out at its next tick rather than one that never ends.
Network::CBuffer_t TickEventStackableBuff::Deserialize(Network::CBuffer_t b, TIME now) {
    int64_t startOffset = 0, endOffset = 0;
    b = Network::ReadI64(b, startOffset);
    b = Network::ReadI64(b, endOffset);
    // The addition saturates, so an extreme offset from a damaged record ends at the limit of the
    // range instead of wrapping.
    end = now.SaturatingAdd(TIME(endOffset));
    start = now.SaturatingAdd(TIME(startOffset));
    lastTick = now;
    int64_t left = end.SaturatingSubtract(now).ticks / 10000;
    // The countdown is not in the record but derived from end. An end already passed gives 0, and
    // the next run then finishes a buff that has a limit.
    remaining = uint32_t(std::clamp<int64_t>(left, 0, 0xFFFFFFFF));
    return b;
}

// RunTick counts remaining while the time queries use start and end, so both have to change
// together.
void TickEventStackableBuff::ApplyStackMode() {
    if (stackMode == EBuffStackMode::ResetDuration) {
        remaining = total;
        // Counts from the last tick, which is the moment remaining was last brought up to date.
        start = lastTick;
        end = lastTick + TIME::FromMilliseconds(total);
    } else if (stackMode == EBuffStackMode::IncreaseDuration) {
        // With a total of 10000 and 4000 left, remaining becomes 14000. Since start stays put, the
        // reported duration grows from 10000 to 20000.
        remaining += total;
        end += TIME::FromMilliseconds(total);
    }
}

// --- TickEventCumulativeDamageBuff ---------------------------------------------------------------

TickEventCumulativeDamageBuff::TickEventCumulativeDamageBuff(int32_t intervalMs,
                                                             const SharedPointer<Entity>& targetEntity,
                                                             const SharedPointer<Entity>& casterEntity,
                                                             const BuffCauserKey_t& key,
                                                             SharedPointer<const Buff> definition, TIME now)
    : TickEventBuffBase(intervalMs, targetEntity, casterEntity, key, std::move(definition)) {
    start = now;
    lastTick = now;
    // No ticks are queued yet, so the span is empty until AddDamage or Deserialize works out the
    // end from the queue.
    end = now;
}

// Deals one queued tick per run. The tick is moved off the queue while still locked, so the
// unlocked stretch works on its own copy and the queue may change meanwhile.
void TickEventCumulativeDamageBuff::RunTick(const SharedPointer<Entity>& carrier, Lockable& lock) {
    if (!IsFinished() && !queue.empty()) {
        TickDamage tick = std::move(queue.front());
        queue.pop_front();
        // The damage takes the locks of everyone involved itself, so the carrier's is released.
        lock.Unlock();
        DealTick(carrier, tick);
        lock.Relock();
    }
    // Checked again after relocking: AddDamage may have queued more ticks, which keeps the buff
    // going, or StopEvent may have ended it. Normally the run that deals the last tick also
    // removes the buff.
    if (queue.empty() || IsFinished()) {
        Finish();
        queue.clear();
        // The buff may have been replaced while the lock was released; the ownership check in
        // RemoveOwningBuff then leaves the new one alone.
        RemoveOwningBuff(carrier, *this);
    }
}

namespace {

// A saved queue may name one damage type many times in a tick, with amounts whose sum leaves
// 32 bits: the sum is held at the ends of the range.
void AddDamageAmount(int32_t& sum, int32_t amount) {
    // The builtin stores the wrapped sum even when it reports overflow, so it is overwritten.
    // Overflow needs both numbers to have the same sign, hence the sign of amount tells which end
    // was passed.
    if (__builtin_add_overflow(sum, amount, &sum))
        sum = amount > 0 ? INT32_MAX : INT32_MIN;
}

} // namespace

// Runs without the lock. A tick that cannot be dealt is lost, because RunTick has already taken it
// off the queue.
void TickEventCumulativeDamageBuff::DealTick(const SharedPointer<Entity>& carrier, const TickDamage& tick) const {
    SharedPointer<CharacterBase> targetCharacter = SharedPointer<CharacterBase>(carrier);
    SharedPointer<Entity> causer = caster.Lock();
    SharedPointer<CharacterBase> causerCharacter = SharedPointer<CharacterBase>(causer);
    // A caster that no longer exists is allowed and passed on as empty; one that exists but is no
    // character stops the damage.
    if (!targetCharacter || (causer && !causerCharacter))
        return;
    for (const auto& [damageType, amount] : tick)
        CharacterBase::ApplyBuffDamage(targetCharacter, causerCharacter, double(amount), kTickDamageFlags, damageType,
                                       buff, true);
}

// Has to match Serialize byte for byte, because its check is the one guard before writing. The 18
// bytes are the common 10 plus the tick count; each pair adds its key, one more byte for the
// string and 4 for the amount. One tick with one 4-character key takes 18 + 8 + 9 = 35.
uint64_t TickEventCumulativeDamageBuff::GetSerializedSize() const {
    uint64_t size = 18;
    for (const TickDamage& tick : queue) {
        size += 8;
        for (const auto& [key, amount] : tick)
            size += key.size() + 5;
    }
    return size;
}

// Writes no times: Deserialize sets the end from the number of ticks, so a restored buff starts a
// full interval sequence at load time.
Network::Buffer_t TickEventCumulativeDamageBuff::Serialize(Network::Buffer_t b, TIME now) const {
    if (b.remaining < GetSerializedSize())
        return b;
    b = TickEventBuffBase::Serialize(b, now);
    b = Network::WriteU64(b, queue.size());
    for (const TickDamage& tick : queue) {
        b = Network::WriteU64(b, tick.size());
        for (const auto& [key, amount] : tick) {
            b = Network::WriteString(b, key);
            b = Network::WriteI32(b, amount);
        }
    }
    return b;
}

Network::CBuffer_t TickEventCumulativeDamageBuff::Deserialize(Network::CBuffer_t b, TIME) {
    uint64_t ticks = 0;
    b = Network::ReadU64(b, ticks);
    queue.clear();
    // Each tick takes at least its 8-byte pair count, each pair at least 5 bytes: counts beyond
    // what remains end the list instead of looping over missing data.
    for (uint64_t i = 0; i < ticks && b.remaining >= 8; ++i) {
        uint64_t pairs = 0;
        b = Network::ReadU64(b, pairs);
        TickDamage tick;
        for (uint64_t j = 0; j < pairs && b.remaining >= 5; ++j) {
            std::string key;
            Network::CBuffer_t next = Network::ReadString(b, key, -1);
            int32_t amount = 0;
            Network::CBuffer_t after = Network::ReadI32(next, amount);
            // A read that did not advance marks a pair that is cut off. Since b moves on after
            // both reads succeeded, half a pair is never consumed, and pairs read before it stay
            // in the tick.
            if (next.remaining == b.remaining || after.remaining == next.remaining)
                break;
            b = after;
            // A key not seen yet starts at 0, and repeated keys add up.
            AddDamageAmount(tick[key], amount);
        }
        // A tick without amounts is queued too, since it holds its place in time for those behind
        // it.
        queue.push_back(std::move(tick));
    }
    // Multiplied in 64 bits, since interval times count can exceed 32. An interval of 1000 with 5
    // ticks ends 5000 ms after start.
    end = start + TIME::FromMilliseconds(int64_t(interval) * int64_t(queue.size()));
    return b;
}

// Merges by position, not by time stamp: a queue of 10, 10 fed with 5, 5, 5 becomes 15, 15, 5 when
// the damage keys match.
void TickEventCumulativeDamageBuff::AddDamage(const std::list<TickDamage>& ticks) {
    auto into = queue.begin();
    for (const TickDamage& tick : ticks) {
        // The end iterator of a std::list stays valid across push_back, so once reached, into
        // keeps equalling end and the remaining ticks are appended in order.
        if (into == queue.end()) {
            queue.push_back(tick);
            continue;
        }
        for (const auto& [key, amount] : tick)
            AddDamageAmount((*into)[key], amount);
        ++into;
    }
    // The first queued element is due one interval after the last tick, so the span is measured
    // from there.
    start = lastTick;
    end = lastTick + TIME::FromMilliseconds(int64_t(interval) * int64_t(queue.size()));
}

double TickEventCumulativeDamageBuff::GetTotalDamage() const {
    if (IsFinished())
        return 0.0;
    // Summed as a double, because the 32-bit amounts together may exceed the range of one.
    double sum = 0.0;
    for (const TickDamage& tick : queue)
        for (const auto& [key, amount] : tick)
            sum += amount;
    return sum;
}

// The numbers are meant for one process run: instanceId is not saved, and a restored buff draws a
// new one.
uint64_t NextSequenceNumber() {
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1);
}

// --- CharacterBuff -------------------------------------------------------------------------------

CharacterBuff::CharacterBuff(SharedPointer<const Buff> buffDefinition, const SharedPointer<Entity>& buffCaster,
                             bool playerDuration)
    : instanceId(NextSequenceNumber()), usesPlayerDuration(playerDuration),
      definition(std::move(buffDefinition)), caster(buffCaster) {}

void CharacterBuff::AddStack(TIME time, uint64_t sourceWord, std::pair<uint64_t, uint64_t> contributor) {
    // Starts from the effective count, not the stacks field. A buff that has run out counts 0 and
    // goes to 1, and one with decreasing stacks goes on from what is left.
    uint32_t current = GetStacks(time);
    // At the maximum just the count stays; source word, contributor and timing are still updated.
    if (definition && current < definition->maxStacks)
        stacks = current + 1;
    if (sourceWord != 0)
        sourceData = sourceWord;
    if (contributor != kNoBuffContributor)
        contributors.insert(contributor);
    // Has to come last: it may move the event's end, and GetStacks above would then see an expired
    // buff as alive with its old count.
    ApplyStackModeToEvent();
}

// Refuses to take the last stack, so dropping the whole buff is up to the caller. With 3 stacks, n
// = 2 leaves 1 and n = 3 returns false. The test against the field itself keeps the unsigned
// subtraction from wrapping.
bool CharacterBuff::RemoveStacks(TIME time, uint32_t n) {
    if (n >= GetStacks(time) || n >= stacks)
        return false;
    stacks -= n;
    return true;
}

uint32_t CharacterBuff::GetStacks(TIME time) const {
    uint32_t duration = GetDuration(time);
    // A duration of 0 means no limit. Without an event the duration is 0xFFFFFFFF and the elapsed
    // time 0, so the stacks stand as well.
    if (duration != 0 && GetElapsedTime(time) >= duration)
        return 0;
    if (definition && definition->stacksDecrease) {
        uint32_t step = definition->GetDuration(usesPlayerDuration);
        // A definition without duration cannot lose stacks over time: its stacks stand.
        if (step == 0)
            return stacks;
        // Each full duration still left stands for one stack, plus the one now running down: with
        // a step of 5000 and 12000 left, 12000 / 5000 + 1 = 3. The cap matters for a fresh single
        // stack, where 5000 / 5000 + 1 would give 2.
        return uint32_t(std::min<uint64_t>(GetRemainingTime(time) / step + 1, stacks));
    }
    return stacks;
}

// 4 bytes of stacks, 8 of source word and 8 of contributor count, then 16 per pair. Quests,
// instance id and the duration choice are not part of the record.
uint64_t CharacterBuff::GetSerializedSize() const { return 20 + 16 * contributors.size(); }

Network::Buffer_t CharacterBuff::Serialize(Network::Buffer_t b, TIME) const {
    // The qualified call skips the override, so this tests the room for the base part alone.
    if (b.remaining < CharacterBuff::GetSerializedSize())
        return b;
    b = Network::WriteU32(b, stacks);
    b = Network::WriteU64(b, sourceData);
    b = Network::WriteU64(b, contributors.size());
    for (const auto& [first, second] : contributors) {
        b = Network::WriteU64(b, first);
        b = Network::WriteU64(b, second);
    }
    return b;
}

Network::CBuffer_t CharacterBuff::Deserialize(Network::CBuffer_t b, uint32_t version) {
    b = Network::ReadU32(b, stacks);
    b = Network::ReadU64(b, sourceData);
    // Earlier records have no contributor list, and the event byte follows the source word
    // directly.
    if (version > 7) {
        uint64_t count = 0;
        b = Network::ReadU64(b, count);
        // The check on remaining bytes ends the loop when a damaged count promises more pairs than
        // there are.
        for (uint64_t i = 0; i < count && b.remaining >= 16; ++i) {
            std::pair<uint64_t, uint64_t> pair;
            b = Network::ReadU64(b, pair.first);
            b = Network::ReadU64(b, pair.second);
            contributors.insert(pair);
        }
    }
    return b;
}

SharedPointer<CharacterBuff> CharacterBuff::CreateFromSerialized(const SharedPointer<Entity>& target,
                                                                 const SharedPointer<Entity>& buffCaster,
                                                                 const SharedPointer<const Buff>& buffDefinition,
                                                                 Network::CBuffer_t& bytes, uint32_t version,
                                                                 const TIME* time) {
    if (!target || !buffDefinition)
        return {};
    // The duration choice is not saved; it is taken from the target again, by the same rule as in
    // ScheduleBuffTick.
    auto* buff = new CharacterBuffWithEvent(buffDefinition, buffCaster, target->IsAttackable());
    SharedPointer<CharacterBuff> shared(buff);
    // Called through the derived type on purpose: the base Deserialize is not virtual and would
    // leave the event unread. A record without a usable event still gives a buff, just without
    // one.
    bytes = buff->Deserialize(bytes, version, time, target);
    return shared;
}

namespace {

// The causer code and carrier code of the buff packet's kinds byte.
uint8_t CauserCode(EBuffCauser kind) {
    switch (kind) {
    case BUFFCAUSER_PLAYER: return 0;
    case BUFFCAUSER_NPC: return 1;
    case BUFFCAUSER_VEHICLE: return 2;
    case BUFFCAUSER_SPACESHIP: return 3;
    default: return 4;
    }
}

// The carrier has two bits in the kinds byte, so kinds with code 4 share code 3 with spaceships.
uint8_t CarrierCode(EBuffCauser kind) { return std::min<uint8_t>(CauserCode(kind), 3); }

bool IsCarrierStoredElsewhere(const Entity& carrier) {
    // The type is tested first, so the player host is asked about players alone.
    return carrier.GetEntityType() == BUFFCAUSER_PLAYER && Host<PlayerEntityHost>::Get().IsStoredElsewhere(carrier);
}

void AppendBuffPart(const Entity& carrier, TIME time, const BuffCauserKey_t& key, uint64_t buffId,
                    const SharedPointer<CharacterBuff>& buff, AtomicPlayerActionParts& parts) {
    if (IsCarrierStoredElsewhere(carrier))
        Host<PlayerEntityHost>::Get().AppendBuffUpdatePart(carrier, time, key, buffId, buff, parts);
}

} // namespace

uint8_t BuffPacketKinds::Encode(EBuffCauser causerKind, EBuffCauser carrierKind) {
    // An NPC's buff on a player gives 1 << 3 | 0 = 8; a causer of another kind on a vehicle gives
    // 4 << 3 | 2 = 34.
    return uint8_t(CauserCode(causerKind) << 3 | CarrierCode(carrierKind));
}

bool CharacterBuff::AddBuffElement(NetworkPacketBuff& packet, TIME time, const BuffCauserKey_t& key,
                                   const Entity& carrier, AtomicPlayerActionParts& parts,
                                   const SharedPointer<CharacterBuff>& self) const {
    // Fills the packet's working element in place; AddElement then takes it into the packet. When
    // that fails no atomic part is added, so packet and parts describe the same buffs.
    NetworkPacketBuff::Element_t& e = packet.element;
    e.values64 = {carrier.GetID(), key.second, definition ? definition->id : 0, sourceData};
    // The stored value travels as a signed number in an unsigned slot: -5.7 is cut to -5 and sent
    // as 0xFFFFFFFB.
    e.values32 = {GetDuration(time), GetElapsedTime(time), GetStacks(time), uint32_t(TruncateToI32(GetStoredValue()))};
    // Despite its name this field carries the kinds byte; the stack count is the third 32-bit
    // value.
    e.stacks = BuffPacketKinds::Encode(key.first, carrier.GetEntityType());
    if (!packet.AddElement())
        return false;
    AppendBuffPart(carrier, time, key, e.values64[2], self, parts);
    return true;
}

SharedPointer<NetworkPacketBuff> CharacterBuff::CreateBuffPacket(const SharedPointer<CharacterBuff>& buff, TIME time,
                                                                 const BuffCauserKey_t& key, const Entity& carrier,
                                                                 AtomicPlayerActionParts& parts) {
    if (!buff)
        return {};
    SharedPointer<NetworkPacketBuff> packet(
        new NetworkPacketBuff(PacketIds_t{}, {}, NetworkPacketBuff::kType, 1));
    // The pointer is passed a second time as self, because the atomic part needs a shared pointer,
    // which a const member function cannot get from this.
    buff->AddBuffElement(*packet, time, key, carrier, parts, buff);
    return packet;
}

bool AddBuffRemovalElement(NetworkPacketBuff& packet, TIME time, const BuffCauserKey_t& key, uint64_t buffId,
                           const Entity& carrier, AtomicPlayerActionParts& parts) {
    NetworkPacketBuff::Element_t& e = packet.element;
    e.values64 = {carrier.GetID(), key.second, buffId, 0};
    // Same slots as in AddBuffElement: duration 1 and elapsed 1 describe a buff that has run out,
    // with 0 stacks and no stored value.
    e.values32 = {1, 1, 0, 0};
    e.stacks = BuffPacketKinds::Encode(key.first, carrier.GetEntityType());
    if (!packet.AddElement())
        return false;
    AppendBuffPart(carrier, time, key, buffId, {}, parts);
    return true;
}

// --- CharacterBuffWithEvent ----------------------------------------------------------------------

double CharacterBuffWithEvent::GetRemainingDamage() const {
    // The cast gives null for a missing event as well as for a countdown, so both report 0.
    auto* cumulative = dynamic_cast<const TickEventCumulativeDamageBuff*>(event.get());
    return cumulative ? cumulative->GetTotalDamage() : 0.0;
}

double CharacterBuffWithEvent::GetStoredValue() const {
    if (!event)
        return 0.0;
    // For cumulative damage the visible value is what is still to be dealt, which shrinks with
    // each tick. GetStoredValueAndLevel returns the accumulated amount instead, and the cap in
    // AddToBuffStoredValue works on that one.
    if (auto* cumulative = dynamic_cast<const TickEventCumulativeDamageBuff*>(event.get()))
        return cumulative->GetTotalDamage();
    return event->storedValue;
}

std::pair<double, uint8_t> CharacterBuffWithEvent::GetStoredValueAndLevel() const {
    if (!event)
        return {0.0, 0};
    return {event->storedValue, event->storedLevel};
}

void CharacterBuffWithEvent::AddStoredValue(double amount, uint8_t level) {
    if (!event)
        return;
    event->storedValue += amount;
    event->storedLevel = level;
}

uint32_t CharacterBuffWithEvent::GetDuration(TIME time) const {
    if (!event)
        return 0xFFFFFFFF;
    return ClampToU32(event->GetRemainingTime(time) + event->GetElapsedTime(time));
}

uint32_t CharacterBuffWithEvent::GetElapsedTime(TIME time) const {
    return event ? ClampToU32(event->GetElapsedTime(time)) : 0;
}

uint64_t CharacterBuffWithEvent::GetRemainingTime(TIME time) const {
    return event ? event->GetRemainingTime(time) : 0;
}

void CharacterBuffWithEvent::StopEvent() {
    // Sets just the flag: the event stays attached, so times and stored amount can still be read,
    // and the buff stays on its carrier.
    if (event)
        event->finished.exchange(1);
}

void CharacterBuffWithEvent::ApplyStackModeToEvent() {
    // Cumulative damage has no stack mode; its timing follows the queue in AddDamage.
    if (auto* stackable = dynamic_cast<TickEventStackableBuff*>(event.get()))
        stackable->ApplyStackMode();
}

uint64_t CharacterBuffWithEvent::GetSerializedSize() const {
    return CharacterBuff::GetSerializedSize() + 1 + (event ? event->GetSerializedSize() : 0);
}

Network::Buffer_t CharacterBuffWithEvent::Serialize(Network::Buffer_t b, TIME time) const {
    if (b.remaining < GetSerializedSize())
        return b;
    b = CharacterBuff::Serialize(b, time);
    b = Network::WriteU8(b, event ? 1 : 0);
    if (event)
        b = event->Serialize(b, time);
    return b;
}

Network::CBuffer_t CharacterBuffWithEvent::Deserialize(Network::CBuffer_t b, uint32_t version, const TIME* time,
                                                       const SharedPointer<Entity>& target) {
    b = CharacterBuff::Deserialize(b, version);
    uint8_t hasEvent = 0;
    b = Network::ReadU8(b, hasEvent);
    if (hasEvent == 0 || !definition)
        return b;
    TIME now = time ? *time : TIME::Now();
    uint32_t length = definition->tickIntervalMs;
    Network::CBuffer_t peek = b;
    uint8_t kind = 0;
    // Looks at the kind byte without moving b, as DeserializeEvent reads it again. A countdown
    // needs the definition's full duration, a cumulative event the tick interval set above.
    if (Network::ReadU8(peek, kind).remaining != peek.remaining && kind == TickEventBuffBase::kKindStackable)
        length = definition->GetDuration(usesPlayerDuration);
    SharedPointer<Entity> casterEntity = caster.Lock();
    SharedPointer<TickEventBuffBase> restored = TickEventBuffBase::DeserializeEvent(
        b, length, definition->onAddStack, target, casterEntity, Entity::GetCauserKey(casterEntity, *definition),
        definition, now, version);
    if (!restored)
        return b;
    // The old event is finished before it is replaced; otherwise both would keep running for the
    // same buff.
    if (event)
        event->finished.exchange(1);
    // Attached before scheduling, because a run recognises its own buff by this pointer.
    event = restored;
    TickEventScheduler::AddTickEventDelayed(SharedPointer<TickEvent>(restored), SCHEDULER_FAST, &now, 0);
    return b;
}

// --- the definitions' buff rules ------------------------------------------------------------------

namespace {

double StoredCap(const Buff& definition, double capFactor) {
    double cap = capFactor * definition.maxStoredValue;
    // A factor of +infinity on a definition without "MaxStoredValue" leaves no cap rather than NaN.
    return cap == cap ? cap : std::numeric_limits<double>::infinity();
}

} // namespace

// Lets a definition start and feed the tick event of one instance: the kind of event and what
// goes into its pending ticks are the definition's own rules.
class BuffEventOfInstance final : public BuffEventAccess {
public:
    BuffEventOfInstance(const SharedPointer<const Buff>& definition, const SharedPointer<Entity>& carrier,
                        const SharedPointer<Entity>& otherParty, TIME time)
        : definition_(definition), carrier_(carrier), otherParty_(otherParty), time_(time) {}
    // For feeding an existing event: definition, carrier and time stay unset, so the Start
    // methods, which need them, do not belong with this constructor.
    explicit BuffEventOfInstance(SharedPointer<TickEventBuffBase> existing) : event(std::move(existing)) {}

    void StartCountdown(uint32_t durationMs, EBuffStackMode mode) override {
        event.Reset(new TickEventStackableBuff(carrier_, otherParty_, Entity::GetCauserKey(otherParty_, *definition_),
                                               definition_, durationMs, mode, time_));
    }
    void StartCumulativeTicks(uint32_t intervalMs) override {
        // The event's interval is signed, so larger values are held at INT32_MAX instead of
        // turning negative.
        event.Reset(new TickEventCumulativeDamageBuff(int32_t(std::min<uint32_t>(intervalMs, INT32_MAX)), carrier_,
                                                      otherParty_, Entity::GetCauserKey(otherParty_, *definition_),
                                                      definition_, time_));
    }
    bool AddPendingTicks(const BuffTickDamage_t& ticks) override {
        // False tells the definition that the event, or its absence, has no tick queue to feed.
        auto* cumulative = dynamic_cast<TickEventCumulativeDamageBuff*>(event.get());
        if (!cumulative)
            return false;
        cumulative->AddDamage(ticks);
        return true;
    }

    SharedPointer<TickEventBuffBase> event;

private:
    SharedPointer<const Buff> definition_;
    SharedPointer<Entity> carrier_;
    SharedPointer<Entity> otherParty_;
    TIME time_;
};

SharedPointer<CharacterBuff> ScheduleBuffTick(const SharedPointer<const Buff>& definition,
                                              const SharedPointer<Entity>& carrier,
                                              const SharedPointer<Entity>& otherParty, TIME time, double amount,
                                              double capFactor, uint64_t sourceWord,
                                              std::pair<uint64_t, uint64_t> contributor, uint8_t level) {
    if (!definition || !carrier)
        return {};
    bool attackable = carrier->IsAttackable();
    BuffEventOfInstance access(definition, carrier, otherParty, time);
    // The definition calls back into access to start its event. If it starts none, no buff is
    // made.
    definition->ScheduleTick(access, attackable, amount);
    if (!access.event)
        return {};
    auto* buff = new CharacterBuffWithEvent(definition, otherParty, attackable);
    SharedPointer<CharacterBuff> shared(buff);
    buff->sourceData = sourceWord;
    if (contributor != kNoBuffContributor)
        buff->contributors.insert(contributor);
    SharedPointer<TickEventBuffBase> event = access.event;
    // The stored amount is a magnitude: an amount of -300 with factor 2 and a maximum of 100 is
    // stored as 200.
    event->storedValue = std::min(std::fabs(amount), StoredCap(*definition, capFactor));
    event->storedLevel = level;
    buff->event = event;
    // Scheduled last, with the event complete and attached, since the scheduler's thread may run
    // it from here on.
    TickEventScheduler::AddTickEventDelayed(SharedPointer<TickEvent>(event), SCHEDULER_FAST, &time, 0);
    return shared;
}

void AddToBuffStoredValue(const Buff& definition, double amount, uint8_t level, CharacterBuff& buff,
                          double capFactor) {
    if (auto* withEvent = dynamic_cast<CharacterBuffWithEvent*>(&buff)) {
        BuffEventOfInstance access(withEvent->event);
        // The definition gets the amount with its sign, while the stored value below grows by the
        // magnitude.
        definition.AddToStoredValue(access, amount);
    }
    double stored = buff.GetStoredValueAndLevel().first;
    double next = std::min(stored + std::fabs(amount), StoredCap(definition, capFactor));
    // Passes the difference so that the sum lands on the capped value. With 900 stored, an amount
    // of -300 and a cap of 1000, this adds 100. If 1200 was stored under a higher cap, it adds
    // -200 and brings the value down to 1000.
    buff.AddStoredValue(next - stored, level);
}

bool CharacterBuff::ReleaseQuest(uint64_t questId, uint64_t sourceId) {
    // Erasing by value drops every hold of that pair at once. If quest A holds the buff twice and
    // B once, releasing A returns false and releasing B then returns true; releasing B again
    // returns false, as nothing was erased.
    return quests.erase({questId, sourceId}) != 0 && quests.empty();
}
