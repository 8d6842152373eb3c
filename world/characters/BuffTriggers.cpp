/*
 * Turns a named event on a carrier into buff changes and one packet that reports them. Removal
 * triggers of the held buffs run first, then the triggers that apply buffs are rolled and checked
 * against the stacks still there, and only then are the consumed stacks taken and the new buffs
 * added. The stacks promised to earlier triggers travel in one ConsumedStacks map, so two triggers
 * of an event cannot spend the same stack twice.
 */
#include <algorithm>

#include "core/Random.h"
#include "net/packets/CombatPackets.h"
#include "rules/Buff.h"
#include "world/characters/CharacterBuff.h"
#include "world/characters/Entity.h"

namespace {

constexpr std::pair<uint64_t, uint64_t> kNoContributor{~uint64_t(0), ~uint64_t(0)};

// One roll: a step of the caller's generator, succeeding when probability ≥ u in [0, 1).
bool Roll(XOrShift_RNG_64& rng, double probability) {
    // The factor 2^-64 scales the 64-bit draw to the unit range. Probability 1 succeeds on every
    // draw, while 0 still succeeds on a draw of exactly 0.
    double u = double(rng.Next()) * 0x1p-64;
    return probability >= u;
}

// Saturates instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0
// and remove nothing.
uint32_t ToStackCount(uint64_t n) { return uint32_t(std::min<uint64_t>(n, 0xFFFFFFFF)); }

// Reports what the carrier holds at the moment of the call, so it has to run after the change it
// tells of: a buff still found is sent with its state, one that is gone as a removal.
void AddElementOfState(NetworkPacketBuff& packet, const SharedPointer<Entity>& carrier, const BuffCauserKey_t& key,
                       uint64_t buffId, TIME time, AtomicPlayerActionParts& parts) {
    if (SharedPointer<CharacterBuff> buff = Entity::GetBuff(carrier, key, buffId))
        buff->AddBuffElement(packet, time, key, *carrier, parts, buff);
    else
        AddBuffRemovalElement(packet, time, key, buffId, *carrier, parts);
}

} // namespace

bool Entity::CheckBuffRequirements(const SharedPointer<Entity>& carrier, const SharedPointer<Entity>& otherParty,
                                   const Buff& definition, const std::vector<BuffRequirement_t>& requirements,
                                   uint64_t sourceWord, TIME time, ConsumedStacks& consumed) {
    // Without `distinctCausers` just the shared slot is searched. With it the other party's own
    // slot joins in, and sorting fixes which of the two is tried first; the first slot that meets
    // a requirement is the one that pays.
    BuffCauserKey_t keys[2] = {kSharedBuffCauser, kSharedBuffCauser};
    size_t keyCount = 1;
    if (otherParty && definition.distinctCausers) {
        keys[1] = {otherParty->GetEntityType(), otherParty->GetID()};
        if (keys[1] != keys[0])
            keyCount = 2;
        std::sort(keys, keys + keyCount);
    }
    // Requirements are booked on a copy, so a list that fails halfway leaves `consumed` as it was
    // for the next trigger.
    ConsumedStacks copy = consumed;
    for (const BuffRequirement_t& requirement : requirements) {
        bool held = false;
        for (size_t k = 0; k < keyCount && !held; ++k) {
            SharedPointer<CharacterBuff> buff = GetBuff(carrier, keys[k], requirement.buffId);
            if (!buff)
                continue;
            auto slot = std::make_pair(keys[k], requirement.buffId);
            auto already = copy.find(slot);
            uint64_t taken = already == copy.end() ? 0 : already->second;
            // Stacks already promised count as gone: with 5 stacks held and 3 promised, a minimum
            // of 2 passes (5 < 5 is false) and a minimum of 3 fails.
            if (uint64_t(buff->GetStacks(time)) < taken + requirement.minStacks)
                continue;
            if (requirement.checkSource) {
                // A wanted word of 0 accepts a buff from any source.
                uint64_t wanted = requirement.fromTrigger ? sourceWord : requirement.sourceWord;
                if (wanted != 0 && wanted != buff->sourceData)
                    continue;
            }
            held = true;
            if (requirement.consumeStacks != 0)
                copy[slot] += requirement.consumeStacks;
        }
        if (!held)
            return false;
    }
    consumed = std::move(copy);
    return true;
}

SharedPointer<NetworkPacketBuff> Entity::TriggerBuffEvent(const BuffEvent_t& event, XOrShift_RNG_64& rng,
                                                          AtomicPlayerActionParts& parts,
                                                          const std::vector<const CharacterBuff*>& skip,
                                                          const std::vector<ReportedBuff_t>& report) {
    const SharedPointer<Entity>& carrier = event.carrier;
    if (!carrier)
        return {};

    // Removal triggers of the buffs the carrier holds.
    std::map<std::pair<BuffCauserKey_t, uint64_t>, uint64_t> removals;
    // Removals are gathered first and carried out after the loop, so the buff maps are not changed
    // while they are walked.
    for (const auto& [key, buffs] : carrier->GetBuffsConst()) {
        for (const auto& [id, buff] : buffs) {
            if (!buff || !buff->definition || std::find(skip.begin(), skip.end(), buff.get()) != skip.end())
                continue;
            const auto& triggers = buff->definition->removalTriggers;
            auto trigger = triggers.find(event.eventName);
            if (trigger == triggers.end() || !(trigger->second.mask & event.eventMask))
                continue;
            if (Roll(rng, trigger->second.probability))
                removals.emplace(std::make_pair(key, id), trigger->second.stacks);
        }
    }
    for (const auto& [slot, stacks] : removals)
        RemoveBuffStacks(carrier, slot.first, slot.second, ToStackCount(stacks), event.time);

    // Triggers that apply buffs.
    ConsumedStacks consumed;
    std::vector<const Buff::Trigger_t*> fired;
    // All triggers are decided before any of their buffs is applied, so a buff added by one cannot
    // meet the requirements of another in the same event. The roll comes before the requirements
    // and steps the generator even when these then fail.
    for (const Buff::Trigger_t& trigger : Buff::GetTriggers(event.eventName)) {
        if (!trigger.definition || !(trigger.mask & event.eventMask))
            continue;
        if (!Roll(rng, trigger.probability))
            continue;
        if (CheckBuffRequirements(carrier, event.otherParty, *trigger.definition, trigger.requirements,
                                  event.sourceWord, event.time, consumed))
            fired.push_back(&trigger);
    }

    // The packet is created with its element count, so this sum has to match the calls that add
    // elements below: one for each consumed slot, removal, fired trigger and non-empty report
    // entry. A slot both consumed and removed counts twice and is also written twice.
    size_t reported = size_t(std::count_if(report.begin(), report.end(), [](const auto& r) { return bool(r.second); }));
    size_t count = consumed.size() + removals.size() + fired.size() + reported;
    if (count == 0)
        return {};
    SharedPointer<NetworkPacketBuff> packet(
        new NetworkPacketBuff(PacketIds_t{}, {}, NetworkPacketBuff::kType, uint32_t(count)));

    for (const auto& [slot, stacks] : consumed) {
        RemoveBuffStacks(carrier, slot.first, slot.second, ToStackCount(stacks), event.time);
        AddElementOfState(*packet, carrier, slot.first, slot.second, event.time, parts);
    }
    for (const auto& [slot, stacks] : removals)
        AddElementOfState(*packet, carrier, slot.first, slot.second, event.time, parts);
    for (const Buff::Trigger_t* trigger : fired) {
        const SharedPointer<const Buff>& definition = trigger->definition;
        BuffCauserKey_t key = GetCauserKey(event.otherParty, *definition);
        // Stacks beyond "MaxStacks" change nothing but the timing: a count from the data is
        // bounded by the maximum instead of being looped over whole.
        uint64_t stacks = std::min<uint64_t>(trigger->stacks, std::max<uint32_t>(definition->maxStacks, 1));
        // A held buff gets the amount added to its stored value and then every stack. A new one is
        // created with the amount and counts as the first stack, so its loop starts at 1: for 3
        // stacks AddStack runs three times on a held buff and twice on a new one.
        SharedPointer<CharacterBuff> buff = FindBuff(carrier, event.otherParty, definition);
        if (buff) {
            AddToBuffStoredValue(*definition, event.amount, event.level, *buff, event.capFactor);
            for (uint64_t i = 0; i < stacks; ++i)
                buff->AddStack(event.time, event.sourceWord, kNoContributor);
        } else {
            buff = ScheduleBuffTick(definition, carrier, event.otherParty, event.time, event.amount, event.capFactor,
                                    event.sourceWord, kNoContributor, event.level);
            AddBuff(carrier, key, buff);
            for (uint64_t i = 1; i < stacks; ++i)
                buff->AddStack(event.time, event.sourceWord, kNoContributor);
        }
        AddElementOfState(*packet, carrier, key, definition->id, event.time, parts);
    }
    for (const auto& [key, buff] : report) {
        if (buff)
            buff->AddBuffElement(*packet, event.time, key, *carrier, parts, buff);
    }
    return packet;
}
