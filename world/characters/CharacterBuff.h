#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "core/NetworkBuffer.h"
#include "core/SharedPointer.h"
#include "core/TickEvent.h"
#include "core/Time.h"
#include "rules/Buff.h"
#include "world/characters/Entity.h"

/// The timed event that drives a buff on the fast scheduler. Holds only weak references to the
/// characters, so it never keeps one alive. Its fields other than `finished` are changed under
/// the carrier's lock (the scheduler thread takes it too).
class TickEventBuffBase : public TickEvent {
public:
    /// Saved-record kind codes.
    static constexpr uint8_t kKindCumulativeDamage = 0;
    static constexpr uint8_t kKindStackable = 1;
    /// Stored-amount level of records older than version 4.
    static constexpr uint8_t kDefaultStoredLevel = 50;

    TickEventBuffBase(int32_t intervalMs, const SharedPointer<Entity>& target, const SharedPointer<Entity>& caster,
                      const BuffCauserKey_t& causerKey, SharedPointer<const Buff> buff);

    /// Drops the references to target and caster.
    void Cancel() override;

    /// Milliseconds left: with a = max(now, start), (end - a) / 10000, 0 once the end has passed.
    uint64_t GetRemainingTime(TIME now) const;
    /// Milliseconds gone: with a = max(now, start), (min(a, end) - start) / 10000.
    uint64_t GetElapsedTime(TIME now) const;

    /// Size of the saved record: 10 bytes plus the kind's own fields.
    virtual uint64_t GetSerializedSize() const { return 10; }
    /// Writes the saved record (kind, stored amount, level, the kind's fields), times relative
    /// to `now`. Returns the span behind it; unchanged when it did not fit whole.
    virtual Network::Buffer_t Serialize(Network::Buffer_t b, TIME now) const;
    /// Reads the kind's own fields (after kind, amount and level).
    virtual Network::CBuffer_t Deserialize(Network::CBuffer_t b, TIME now) = 0;
    virtual uint8_t GetRecordKind() const = 0;

    /// Rebuilds an event from its saved record; empty for an unknown kind or a record cut short
    /// before its kind's fields. `span` is advanced past what was read.
    static SharedPointer<TickEventBuffBase> DeserializeEvent(Network::CBuffer_t& span, uint32_t intervalOrDuration,
                                                             EBuffStackMode stackMode,
                                                             const SharedPointer<Entity>& target,
                                                             const SharedPointer<Entity>& caster,
                                                             const BuffCauserKey_t& causerKey,
                                                             const SharedPointer<const Buff>& buff, TIME now,
                                                             uint32_t version);

    WeakPointer<Entity> target;
    WeakPointer<Entity> caster;
    BuffCauserKey_t causerKey;
    SharedPointer<const Buff> buff;
    double storedValue = 0.0;
    uint8_t storedLevel = 0;
    TIME start;
    TIME lastTick; // due time of the latest run
    TIME end;

    /// One run: finishes the event when its carrier is gone; otherwise locks carrier and caster
    /// together, records the due time as the last tick and runs RunTick.
    void DoTickAction() override;

protected:
    /// The kind's own step, with carrier and caster locked in `lock` (which it may release and
    /// retake).
    virtual void RunTick(const SharedPointer<Entity>& carrier, Lockable& lock) = 0;
};

/// Counts a buff's duration down in 50 ms steps, fires the damage entries of the buff's ability
/// whose offsets the step passed, and removes the buff when the time is up.
class TickEventStackableBuff final : public TickEventBuffBase {
public:
    static constexpr int32_t kIntervalMs = 50;

    /// A duration of `durationMs` (0 = no limit) starting at `now`.
    TickEventStackableBuff(const SharedPointer<Entity>& target, const SharedPointer<Entity>& caster,
                           const BuffCauserKey_t& causerKey, SharedPointer<const Buff> buff, uint32_t durationMs,
                           EBuffStackMode stackMode, TIME now);

    int32_t GetType() const override { return TICKEVENT_STACKABLE_BUFF; }
    uint8_t GetRecordKind() const override { return kKindStackable; }
    uint64_t GetSerializedSize() const override { return 26; }
    Network::Buffer_t Serialize(Network::Buffer_t b, TIME now) const override;
    Network::CBuffer_t Deserialize(Network::CBuffer_t b, TIME now) override;

    /// A new stack's effect on the timing: reset to one duration from the last tick, or one
    /// more duration, or nothing, by the stack mode.
    void ApplyStackMode();

    uint32_t remaining; // ms
    uint32_t total;     // ms the event was built with; 0 = no limit
    EBuffStackMode stackMode;

protected:
    void RunTick(const SharedPointer<Entity>& carrier, Lockable& lock) override;

private:
    /// Fires the timed damage entries within the part of the duration between `before` and
    /// `after` (remaining ms), when carrier and caster are characters. No lock held.
    void FireTimedDamage(const SharedPointer<Entity>& carrier, bool attackable, uint32_t before,
                         uint32_t after) const;
};

/// Holds per-tick damage amounts and deals one tick's amounts per run.
class TickEventCumulativeDamageBuff final : public TickEventBuffBase {
public:
    /// One tick's amounts by damage key.
    using TickDamage = std::map<std::string, int32_t>;
    /// The damage flags of a tick's amounts.
    static constexpr uint64_t kTickDamageFlags = 0x100;

    /// Ticks every `intervalMs`; start, last tick and end at `now`, an empty queue.
    TickEventCumulativeDamageBuff(int32_t intervalMs, const SharedPointer<Entity>& target,
                                  const SharedPointer<Entity>& caster, const BuffCauserKey_t& causerKey,
                                  SharedPointer<const Buff> buff, TIME now);

    int32_t GetType() const override { return TICKEVENT_CUMULATIVE_DAMAGE_BUFF; }
    uint8_t GetRecordKind() const override { return kKindCumulativeDamage; }
    uint64_t GetSerializedSize() const override;
    Network::Buffer_t Serialize(Network::Buffer_t b, TIME now) const override;
    Network::CBuffer_t Deserialize(Network::CBuffer_t b, TIME now) override;

    /// Adds element k of `ticks` into queue element k (appending beyond the end); the buff then
    /// lasts from the last tick for the whole queue.
    void AddDamage(const std::list<TickDamage>& ticks);
    /// The sum of every queued amount; 0 once finished.
    double GetTotalDamage() const;

    std::list<TickDamage> queue;

protected:
    /// Takes the next tick's amounts off the queue and deals them with the carrier unlocked;
    /// finishes and removes the buff once the queue is empty.
    void RunTick(const SharedPointer<Entity>& carrier, Lockable& lock) override;

private:
    /// Deals each amount in key order as buff damage, when the carrier is a character and the
    /// caster is a character or gone.
    void DealTick(const SharedPointer<Entity>& carrier, const TickDamage& tick) const;
};

/// One buff active on one entity: its stacks, caster, source word, contributors and the event
/// that drives it. Changed only under the carrier's lock.
/// The next number of the process-wide sequence that buff instances and NPC ability uses draw
/// from (atomic post-increment): two uses never share a number, whoever draws it.
uint64_t NextSequenceNumber();

class CharacterBuff {
public:
    CharacterBuff(SharedPointer<const Buff> definition, const SharedPointer<Entity>& caster, bool usesPlayerDuration);
    CharacterBuff(const CharacterBuff&) = delete;
    CharacterBuff& operator=(const CharacterBuff&) = delete;
    virtual ~CharacterBuff() = default;

    /// Pending damage of a cumulative-damage event; else 0.
    virtual double GetRemainingDamage() const = 0;
    /// The event's stored amount (a cumulative-damage event: its pending damage); 0 without event.
    virtual double GetStoredValue() const = 0;
    /// {stored amount, level}; {0, 0} without event.
    virtual std::pair<double, uint8_t> GetStoredValueAndLevel() const = 0;
    /// stored amount += amount; level = level. Nothing without event.
    virtual void AddStoredValue(double amount, uint8_t level) = 0;
    /// One more stack (up to "MaxStacks"; a run-out buff restarts at 1); a non-zero source word
    /// replaces the buff's; a contributor other than (-1, -1) is recorded; the event's timing
    /// follows its stack mode.
    virtual void AddStack(TIME time, uint64_t sourceWord, std::pair<uint64_t, uint64_t> contributor);
    /// Takes n stacks off: false (nothing changed) when n is not below the current stacks.
    virtual bool RemoveStacks(TIME time, uint32_t n);
    /// The stacks at `time`: 0 once the duration has run out; "StacksDecrease" buffs lose
    /// stacks as the time runs down.
    virtual uint32_t GetStacks(TIME time) const;
    /// Milliseconds the event covers (remaining plus elapsed); 0xFFFFFFFF without event.
    virtual uint32_t GetDuration(TIME time) const = 0;
    /// Milliseconds since the event started, at most its length; 0 without event.
    virtual uint32_t GetElapsedTime(TIME time) const = 0;
    /// Finishes the event (atomic), so that its scheduler drops it.
    virtual void StopEvent() = 0;
    virtual uint64_t GetSerializedSize() const;
    /// Writes the saved form at `time`; the span behind it, unchanged when it did not fit.
    virtual Network::Buffer_t Serialize(Network::Buffer_t b, TIME time) const;
    /// Reads the saved stacks, source word and contributors of record version `version`; never
    /// fails: what does not fit keeps its value, and the contributor list ends at the last
    /// whole pair.
    Network::CBuffer_t Deserialize(Network::CBuffer_t b, uint32_t version);

    /// Restores a saved buff of `definition` for `target`; `bytes` is advanced past what was read
    /// (saved forms carry no length of their own). Empty without target or definition.
    static SharedPointer<CharacterBuff> CreateFromSerialized(const SharedPointer<Entity>& target,
                                                             const SharedPointer<Entity>& caster,
                                                             const SharedPointer<const Buff>& definition,
                                                             Network::CBuffer_t& bytes, uint32_t version,
                                                             const TIME* time);

    /// Appends one buff-packet element of this buff's state at `time` to `packet`; for a
    /// player stored elsewhere also its atomic part. False when the packet is full.
    bool AddBuffElement(NetworkPacketBuff& packet, TIME time, const BuffCauserKey_t& key, const Entity& carrier,
                        AtomicPlayerActionParts& parts, const SharedPointer<CharacterBuff>& self) const;
    /// A new one-element buff packet of this buff's state.
    static SharedPointer<NetworkPacketBuff> CreateBuffPacket(const SharedPointer<CharacterBuff>& buff, TIME time,
                                                             const BuffCauserKey_t& key, const Entity& carrier,
                                                             AtomicPlayerActionParts& parts);

    const uint64_t instanceId;
    uint32_t stacks = 1;
    bool usesPlayerDuration;
    SharedPointer<const Buff> definition;
    WeakPointer<Entity> caster;
    uint64_t sourceData = 0;
    std::set<std::pair<uint64_t, uint64_t>> contributors;
    /// The quests (quest id, source id) that hold a buff limited to quests, once per hold.
    std::multiset<std::pair<uint64_t, uint64_t>> quests;

    /// Lets quest (questId, sourceId) go of the buff: true exactly when it held the buff and
    /// no quest holds it now.
    bool ReleaseQuest(uint64_t questId, uint64_t sourceId);

protected:
    /// The stacking mode of the event, applied by AddStack; nothing without event.
    virtual void ApplyStackModeToEvent() {}
    /// Remaining milliseconds of the event (for "StacksDecrease").
    virtual uint64_t GetRemainingTime(TIME time) const = 0;
};

/// The only kind of CharacterBuff: one with an optional tick event.
class CharacterBuffWithEvent final : public CharacterBuff {
public:
    using CharacterBuff::CharacterBuff;

    double GetRemainingDamage() const override;
    double GetStoredValue() const override;
    std::pair<double, uint8_t> GetStoredValueAndLevel() const override;
    void AddStoredValue(double amount, uint8_t level) override;
    uint32_t GetDuration(TIME time) const override;
    uint32_t GetElapsedTime(TIME time) const override;
    void StopEvent() override;
    uint64_t GetSerializedSize() const override;
    Network::Buffer_t Serialize(Network::Buffer_t b, TIME time) const override;
    /// Reads the whole saved form: the base part, then the has-event byte (missing: no event)
    /// and the event's record, whose event replaces this buff's and is filed on the fast
    /// scheduler at `*time` (now when null).
    Network::CBuffer_t Deserialize(Network::CBuffer_t b, uint32_t version, const TIME* time,
                                   const SharedPointer<Entity>& target);

    SharedPointer<TickEventBuffBase> event;

protected:
    void ApplyStackModeToEvent() override;
    uint64_t GetRemainingTime(TIME time) const override;
};

/// Removal record values of a buff packet element.
struct BuffPacketKinds {
    /// The kinds byte: the causer's code in bits 3 to 5, the carrier's in bits 0 and 1.
    static uint8_t Encode(EBuffCauser causerKind, EBuffCauser carrierKind);
};

/// Appends a removal record (the buff is no longer present) to `packet`, and for a player
/// stored elsewhere its atomic part. False when the packet is full.
bool AddBuffRemovalElement(NetworkPacketBuff& packet, TIME time, const BuffCauserKey_t& key, uint64_t buffId,
                           const Entity& carrier, AtomicPlayerActionParts& parts);

/// A new buff of `definition` on `carrier` with one stack and a fresh tick event on the fast
/// scheduler, not yet stored on the carrier: the definition chooses the event (a countdown of
/// its duration, or cumulative-damage ticks that start with the per-tick damage of `amount`).
/// Its stored amount starts at min(|amount|, capFactor × "MaxStoredValue").
SharedPointer<CharacterBuff> ScheduleBuffTick(const SharedPointer<const Buff>& definition,
                                              const SharedPointer<Entity>& carrier,
                                              const SharedPointer<Entity>& otherParty, TIME time, double amount,
                                              double capFactor, uint64_t sourceWord,
                                              std::pair<uint64_t, uint64_t> contributor, uint8_t level);
/// Feeds `amount` into an existing buff: first the definition's own part (a cumulative-damage
/// buff adds the per-tick damage of `amount` to its pending ticks), then |amount| into the
/// stored amount, capped at capFactor × "MaxStoredValue".
void AddToBuffStoredValue(const Buff& definition, double amount, uint8_t level, CharacterBuff& buff,
                          double capFactor);
