/*
 * Loads the buff definitions of "buffs.xml" into tables keyed by id, name and event, and
 * implements the small part of a buff's behaviour that depends on its kind. Initialize builds one
 * Buff per element, lets BuffReader fill it and registers it. Only then does it add what needs the
 * whole document: the conflict groups and the tick abilities with their schedules. Because
 * registered objects are still written to in those last steps, no other thread may look anything
 * up before Initialize returns. At run time the definitions stay constant and act on an instance
 * only through BuffEventAccess.
 */
#include "rules/Buff.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <pugixml.hpp>

#include "core/Log.h"
#include "formulas/CompiledFormula.h"
#include "rules/Ability.h"
#include "rules/AbilityDamage.h"
#include "rules/DataValues.h"

namespace {

// Filled once at start-up by the loader and read-only afterwards, so lookups take no lock.
struct BuffTables {
    std::unordered_map<uint64_t, SharedPointer<const Buff>> byId;
    RulesData::NameTable<SharedPointer<const Buff>> byName;
    RulesData::NameTable<std::vector<Buff::Trigger_t>> triggers;
};

// The tables are built on the first call, so code running during static initialisation can already
// register or look up buffs.
BuffTables& Tables() {
    static BuffTables tables;
    return tables;
}

// Besides returning the damage it marks the context, so whoever owns the context can tell that the
// formula read its input.
double InputDamageVariable(Buff::Context_t* context, const std::tuple<>&) {
    context->inputUsed = 1;
    return context->inputDamage;
}

// The resolver binds one variable name; any other name gets a binding without an evaluator. The
// result can be null, and callers test for that.
std::shared_ptr<const Buff::Formula_t> CompileBuffFormula(const char* text) {
    auto resolver = [](std::string_view name) {
        Buff::Formula_t::VariableBinding_t binding;
        if (name == "Input:GetDamage()")
            binding.evaluator = &InputDamageVariable;
        return binding;
    };
    return std::shared_ptr<const Buff::Formula_t>(Buff::Formula_t::Compile(text, {}, resolver));
}

// A missing formula counts as 0. The context is a local of each call, so threads can evaluate one
// shared formula at the same time without sharing the input value.
double EvaluateBuffFormula(const std::shared_ptr<const Buff::Formula_t>& formula, double input) {
    if (!formula)
        return 0.0;
    Buff::Context_t context;
    context.inputDamage = input;
    return formula->Evaluate(&context);
}

} // namespace

// --- the definition's own rules -----------------------------------------------------------------

Buff::Buff() = default;
Buff::~Buff() = default;

// The answer depends on timedDamage, which is filled in the last step of Initialize; asked
// earlier, a buff with "damageEx" children would still look harmless.
bool Buff::IsSubjectToImmunity() const { return allowImmunity && damageOnHit.empty() && timedDamage.empty(); }

// The countdown kinds keep no pending ticks, so there is nothing to feed here;
// CumulativeDamageBuff overrides this.
void Buff::AddToStoredValue(BuffEventAccess&, double) const {}

// The stored value plays no part in a countdown. DefaultBuff inherits this and differs only in the
// values its constructor sets.
void StackableBuff::ScheduleTick(BuffEventAccess& event, bool attackableCarrier, double) const {
    event.StartCountdown(GetDuration(attackableCarrier), onAddStack);
}

// BuildKind reads no stacking attributes for this kind, so these three values are final whatever
// the element says.
DefaultBuff::DefaultBuff() {
    maxStacks = 1;
    onAddStack = EBuffStackMode::ResetDuration;
    stacksDecrease = false;
}

// The order matters: AddPendingTicks adds nothing unless a cumulative event already drives the
// instance, so the event has to be started before the first damage is handed over.
void CumulativeDamageBuff::ScheduleTick(BuffEventAccess& event, bool, double storedValue) const {
    event.StartCumulativeTicks(tickIntervalMs);
    event.AddPendingTicks(GetTickDamage(storedValue));
}

void CumulativeDamageBuff::AddToStoredValue(BuffEventAccess& event, double amount) const {
    event.AddPendingTicks(GetTickDamage(amount));
}

// The result is dense from tick 0 to the highest index. Entries for ticks 0 and 2 give three
// elements, the middle one an empty map, so an element's position always equals its tick offset.
// Without entries the result is empty.
BuffTickDamage_t CumulativeDamageBuff::GetTickDamage(double amount) const {
    uint32_t highest = 0;
    for (const Entry_t& entry : entries)
        highest = std::max(highest, entry.tickIndex);
    // The index is widened before 1 is added, so the largest 32-bit tick index cannot wrap to a
    // size of 0.
    std::vector<std::map<std::string, int32_t>> ticks(entries.empty() ? 0 : size_t(highest) + 1);
    for (const Entry_t& entry : entries) {
        // Each share becomes an integer before it is added, so fractions are lost per entry: two
        // shares of 1.5 for the same tick and type make 2, not 3.
        int32_t share = RulesData::ClampToI32(EvaluateBuffFormula(entry.formula, amount));
        int32_t& total = ticks[entry.tickIndex][entry.damageType];
        // Many shares of one tick add up without overflowing: the sum saturates.
        total = RulesData::ClampToI32(double(total) + double(share));
    }
    return BuffTickDamage_t(ticks.begin(), ticks.end());
}

// --- the registry -------------------------------------------------------------------------------

SharedPointer<const Buff> Buff::GetBuff(uint64_t id) {
    auto& byId = Tables().byId;
    auto found = byId.find(id);
    return found == byId.end() ? SharedPointer<const Buff>() : found->second;
}

SharedPointer<const Buff> Buff::GetBuffByName(std::string_view name) {
    auto& byName = Tables().byName;
    auto found = byName.find(name);
    return found == byName.end() ? SharedPointer<const Buff>() : found->second;
}

uint64_t Buff::GetBuffIdByName(std::string_view name) {
    SharedPointer<const Buff> buff = GetBuffByName(name);
    return buff ? buff->id : 0;
}

// An unknown event yields a shared empty list and leaves the table unchanged, which keeps this a
// pure read for concurrent callers. The returned reference into the table does not survive
// ClearAll.
const std::vector<Buff::Trigger_t>& Buff::GetTriggers(std::string_view eventName) {
    static const std::vector<Trigger_t> none;
    auto& triggers = Tables().triggers;
    auto found = triggers.find(eventName);
    return found == triggers.end() ? none : found->second;
}

// The two tables are filled independently. If id 5 is registered as "A" and then again as "B",
// GetBuff(5) still gives "A" while GetBuffByName("B") gives the second definition.
void Buff::Register(const SharedPointer<const Buff>& definition) {
    if (!definition)
        return;
    Tables().byId.try_emplace(definition->id, definition);
    Tables().byName.try_emplace(definition->name, definition);
}

// Nothing is checked for duplicates here; the loader has already reduced each buff to one trigger
// per event, and different buffs may share an event.
void Buff::AddTrigger(const std::string& eventName, Trigger_t trigger) {
    Tables().triggers[eventName].push_back(std::move(trigger));
}

void Buff::ClearAll() { Tables() = BuffTables(); }

// --- loading ------------------------------------------------------------------------------------

namespace {

using namespace RulesData;

// A "damageEx" element waiting for every definition to exist (its entries may name any buff).
struct PendingDamageEx {
    // A handle into the parsed document, not a copy, so it is usable only while the document in
    // Initialize is alive.
    pugi::xml_node node;
    // With 0 the element's damage entries still join the tick ability, but nothing is scheduled
    // for them.
    int32_t tickMs = 0;
    TickRange_t ticks;
};

// Both ends of the range are included, so a difference of kMaxTicksInRange - 1 is the longest one
// accepted and covers exactly kMaxTicksInRange ticks. It expects first not to exceed last.
bool TickRangeFits(const TickRange_t& range, const std::string& buffName) {
    if (range.last - range.first < kMaxTicksInRange)
        return true;
    Log(LOGFILE_INITIALIZATION, LOG_WARNING,
        "Buff \"" + buffName + "\": Ticks range " + std::to_string(range.first) + "-" + std::to_string(range.last) +
            " is longer than " + std::to_string(kMaxTicksInRange) + " ticks and is ignored.");
    return false;
}

// Attributes repeat in pugixml when the file writes them twice; the later value counts, which
// the last match of a walk over the attributes gives.
pugi::xml_attribute LastAttribute(pugi::xml_node element, std::string_view name) {
    // Stays a null attribute when nothing matches; pugixml then returns an empty string from
    // value(), so callers need no test of their own.
    pugi::xml_attribute found;
    for (pugi::xml_attribute a : element.attributes())
        if (name == a.name())
            found = a;
    return found;
}

// Holds what is known about one buff element while its children are read into the Buff. A new
// reader is made for each element, so nothing carries over from one buff to the next.
struct BuffReader {
    pugi::xml_node element;
    std::string name;
    uint64_t id = 0;
    std::string conflictId;
    std::vector<Buff::Trigger_t> triggers;
    // Event name and trigger in document order. The triggers have no definition yet; Initialize
    // sets it just before handing them to AddTrigger.
    std::vector<std::pair<std::string, Buff::Trigger_t>> namedTriggers;

    pugi::xml_attribute A(const char* attribute) const { return LastAttribute(element, attribute); }

    // Takes the attributes as written; Derive applies the rules between them afterwards. Several
    // defaults here differ from the member initialisers in the class, for example DistinctCausers,
    // so a Buff built without the loader behaves differently.
    void ReadCommon(Buff& b) {
        b.id = id;
        b.name = name;
        int32_t durationMs = I32(A("Duration"), 0);
        b.duration = uint32_t(std::max(durationMs, 0));
        // Falls back to "Duration", so an element with only Duration 5000 lasts 5000 ms on every
        // carrier. Negative values become 0, which StartCountdown takes as no limit.
        b.durationPlayer = uint32_t(std::max(I32(A("DurationPlayer"), durationMs), 0));
        b.maxTargets = uint32_t(std::max(I32(A("MaxTargets"), 0), 0));
        b.maxTargetsShareId = A("MaxTargetsShareID").value();
        b.persistsThroughDeath = Bool(A("PersistsThroughDeath"), false);
        b.persistsOnLogout = Bool(A("PersistsOnLogout"), true);
        b.limitToCombat = Bool(A("LimitToCombat"), false);
        b.limitToDungeon = Bool(A("LimitToDungeon"), false);
        b.limitToQuest = Bool(A("LimitToQuest"), false);
        b.removeOnQuestAbort = Bool(A("RemoveOnQuestAbort"), true);
        b.timePassesWhenOffline = Bool(A("TimePassesWhenOffline"), false);
        b.distinctCausers = Bool(A("DistinctCausers"), true);
        b.allowImmunity = Bool(A("AllowImmunity"), true);
        b.maxStoredValue = Double(A("MaxStoredValue"), std::numeric_limits<double>::infinity());
        b.removeIfStoredValueIsZero = Bool(A("RemoveIfStoredValueIsZero"), false);
    }

    // Must run after all other writes to these flags. The combat rule comes first because it sets
    // limitToDungeon, which the later rules read: LimitToCombat alone ends with both save modes at
    // 0. PersistsOnLogout false without any limit gives database mode 0 but hand-over mode 1.
    static void Derive(Buff& b) {
        if (b.limitToCombat) {
            b.persistsThroughDeath = false;
            b.limitToDungeon = true;
        }
        if (b.limitToCombat || b.limitToDungeon || b.maxTargets != 0)
            b.persistsOnLogout = false;
        b.persistsOnServerTransfer = !b.limitToCombat && !b.limitToDungeon && b.maxTargets == 0;
        b.databaseSaveMode = b.persistsOnLogout ? 1 : 0;
        b.handOverSaveMode = b.persistsOnServerTransfer ? 1 : 0;
    }

    // The first modifier of a key wins, unlike repeated attributes, where the last one counts. The
    // flags combine as bits: IsPercent with IsStackable gives 0x01 | 0x10 = 0x11.
    void ReadModifier(pugi::xml_node child, Buff& b) {
        std::string key = child.attribute("Name").value();
        if (key.empty())
            return;
        BuffModifier_t modifier;
        modifier.amount = float(Double(child.attribute("Value"), 0.0));
        if (Bool(child.attribute("IsPercent"), false))
            modifier.operation |= modifierPercent;
        if (Bool(child.attribute("IsStackable"), false))
            modifier.operation |= modifierPerStack;
        if (Bool(child.attribute("LimitToStoredValue"), false))
            modifier.operation |= modifierDeferred;
        if (Bool(child.attribute("LimitToCauser"), false))
            modifier.operation |= modifierOwnSourceOnly;
        b.modifiers.try_emplace(std::move(key), modifier);
    }

    // Both ally hints write the same field and the sign tells them apart: a keepDistanceFromAllies
    // of 8 stores 8, a stayNearAllies of 8 stores -8, and the later element replaces the earlier.
    void ReadAi(pugi::xml_node ai, Buff& b) {
        for (pugi::xml_node hint : ai.children()) {
            std::string_view kind = hint.name();
            if (kind == "keepDistanceFromAllies") {
                b.aiHints.allyDistance = Double(hint.attribute("Amount"), 0.0);
            } else if (kind == "stayNearAllies") {
                b.aiHints.allyDistance = -Double(hint.attribute("Distance"), 0.0);
            } else if (kind == "moveToNpc") {
                b.aiHints.moveToNpcs.insert(U64(hint.attribute("ID"), 0));
            } else if (kind == "keepDistanceToNpc") {
                double amount = Double(hint.attribute("Amount"), 0.0);
                // Zero, negative and NaN distances all fail this test, and the first accepted
                // distance for an NPC id is kept.
                if (amount > 0.0)
                    b.aiHints.keepDistanceToNpcs.try_emplace(U64(hint.attribute("ID"), 0), amount);
            } else if (kind == "doNotAttack") {
                b.doNotAttack = true;
            } else if (kind == "doNotHeal") {
                b.doNotHeal = true;
            }
        }
    }

    void ReadDamageOnHit(pugi::xml_node child, bool onHeal, Buff& b) {
        Buff::DamageOnHit_t entry;
        entry.onHeal = onHeal ? 1 : 0;
        entry.targetAttacker = std::string_view(child.attribute("Target").value()) == "Attacker" ? 1 : 0;
        entry.probability = std::clamp(Double(child.attribute("Probability"), 1.0), 0.0, 1.0);
        // std::clamp lets NaN through because every comparison with it is false, so it is turned
        // into "never" here.
        if (std::isnan(entry.probability))
            entry.probability = 0.0;
        entry.damageType = child.attribute("Type").value();
        entry.casterOnly = Bool(child.attribute("CasterOnly"), false) ? 1 : 0;
        if (pugi::xml_attribute mask = child.attribute("TriggerMask"))
            entry.mask = HexToU64(mask.value());
        // The attributes are walked in document order, so a later one overrides an earlier one:
        // Amount 5 then MaxAmount 9 gives 5 to 9, while MaxAmount 9 then Amount 5 gives 5 to 5.
        for (pugi::xml_attribute a : child.attributes()) {
            std::string_view attribute = a.name();
            if (attribute == "MinAmount") {
                entry.minAmount = CompileBuffFormula(a.value());
            } else if (attribute == "MaxAmount") {
                entry.maxAmount = CompileBuffFormula(a.value());
            } else if (attribute == "Amount") {
                entry.minAmount = CompileBuffFormula(a.value());
                entry.maxAmount = entry.minAmount;
            }
        }
        // Keeps the rule that stored entries have both formulas; an entry with a missing or
        // uncompilable bound is dropped without a log line.
        if (entry.minAmount && entry.maxAmount)
            b.damageOnHit.push_back(std::move(entry));
    }

    // Reads both trigger kinds, which share name, mask and probability. Removal triggers go
    // straight into the buff, while applying triggers wait in namedTriggers. In both cases the
    // first trigger for an event name wins within one buff.
    void ReadTrigger(pugi::xml_node child, bool removal, Buff& b) {
        std::string event = child.attribute("Name").value();
        if (event.empty())
            return;
        uint64_t mask = child.attribute("TriggerMask") ? HexToU64(child.attribute("TriggerMask").value()) : ~uint64_t(0);
        double probability = Double(child.attribute("Probability"), 1.0);
        if (removal) {
            BuffRemovalTrigger_t trigger;
            trigger.mask = mask;
            trigger.probability = probability;
            // Without "Stacks" a removal gets the largest 64-bit count, whereas an applying
            // trigger defaults to a single stack.
            trigger.stacks = U64(child.attribute("Stacks"), ~uint64_t(0));
            b.removalTriggers.try_emplace(std::move(event), trigger);
            return;
        }
        Buff::Trigger_t trigger;
        trigger.mask = mask;
        trigger.probability = probability;
        trigger.stacks = U64(child.attribute("Stacks"), 1);
        if (trigger.stacks == 0)
            return;
        for (pugi::xml_node requirement : child.children("requiresBuff")) {
            BuffRequirement_t read = ReadBuffRequirement(requirement);
            // A requirement without a usable id is left out, so the trigger applies as if it had
            // not been written.
            if (read.buffId != 0)
                trigger.requirements.push_back(read);
        }
        for (const auto& [known, unused] : namedTriggers)
            if (known == event)
                return;
        namedTriggers.emplace_back(std::move(event), std::move(trigger));
    }

    // The "damage" elements of a cumulative-damage buff.
    void ReadCumulativeDamage(pugi::xml_node child, CumulativeDamageBuff& b) {
        // A formula that fails to compile is logged, yet its entries are still added; they
        // contribute 0 and keep the tick positions.
        std::shared_ptr<const Buff::Formula_t> formula = CompileBuffFormula(child.attribute("Amount").value());
        if (!formula)
            Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Invalid formula for damage amount in ability \"" + name + "\".");
        TickRange_t range = ParseTickRange(child.attribute("Ticks").value());
        if (!TickRangeFits(range, name))
            return;
        // Every tick of the range gets its own entry with the full formula, not a fraction of it:
        // Ticks 0-2 with an amount of 10 deals 10 three times. The exit test is on equality, so a
        // range ending at the largest 32-bit value stops before the counter wraps.
        for (uint32_t tick = range.first;; ++tick) {
            b.entries.push_back({formula, child.attribute("Type").value(), tick});
            if (tick == range.last)
                break;
        }
    }
};

// Picks the class from "Type" and reads the attributes belonging to that kind alone. An empty
// result, for an unknown type, zero stacks or a zero tick interval, makes Initialize skip the
// element.
SharedPointer<Buff> BuildKind(pugi::xml_node element) {
    std::string_view type = LastAttribute(element, "Type").value();
    if (type == "Default")
        return SharedPointer<Buff>(new DefaultBuff);
    if (type == "Stackable") {
        SharedPointer<Buff> b(new StackableBuff);
        b->maxStacks = U32(LastAttribute(element, "MaxStacks"), 1);
        if (b->maxStacks == 0)
            return {};
        std::string_view mode = LastAttribute(element, "OnAddStack").value();
        // Also the outcome for a missing or unrecognised "OnAddStack".
        b->onAddStack = EBuffStackMode::ResetDuration;
        if (mode == "IncreaseDuration")
            b->onAddStack = EBuffStackMode::IncreaseDuration;
        else if (mode == "KeepDuration")
            b->onAddStack = EBuffStackMode::KeepDuration;
        // Stacks can run off one by one only when applications lengthen the duration; in the other
        // modes the attribute is overruled.
        b->stacksDecrease =
            Bool(LastAttribute(element, "StacksDecrease"), true) && b->onAddStack == EBuffStackMode::IncreaseDuration;
        return b;
    }
    if (type == "CumulativeDamage") {
        SharedPointer<Buff> b(new CumulativeDamageBuff);
        b->tickIntervalMs = U32(LastAttribute(element, "TimeBetweenTicks"), 0);
        if (b->tickIntervalMs == 0)
            return {};
        return b;
    }
    return {};
}

// The "damageEx" entries of one definition become its tick ability and tick schedule.
void BuildTickAbility(Buff& owner, const std::vector<PendingDamageEx>& elements) {
    std::vector<std::unique_ptr<AbilityDamage>> entries;
    std::vector<BuffTimedDamage_t> schedule;
    const std::string ownerName = "Buff:" + std::to_string(owner.id);
    for (const PendingDamageEx& pending : elements) {
        // Marks where this element's entries begin in the shared list, so its schedule refers to
        // them alone. If the first element yields two entries, those of the second start at index
        // 2.
        size_t firstOfElement = entries.size();
        for (pugi::xml_node child : pending.node.children()) {
            std::unique_ptr<AbilityDamage> entry;
            AbilityDamage::Parse(child, entry, ownerName);
            if (entry)
                entries.push_back(std::move(entry));
        }
        if (pending.tickMs == 0 || !TickRangeFits(pending.ticks, owner.name))
            continue;
        // The counter is wider than the range's ends, so the inclusive comparison also terminates
        // at the largest 32-bit tick.
        for (uint64_t tick = pending.ticks.first; tick <= pending.ticks.last; ++tick) {
            // Tick 0 falls one interval after the start: TickMs 1000 with Ticks 0-2 gives offsets
            // 1000, 2000 and 3000. The product is formed in 64 bits and then limited to the 32-bit
            // field.
            int64_t at = int64_t(tick + 1) * pending.tickMs;
            for (size_t index = firstOfElement; index < entries.size(); ++index)
                schedule.push_back({uint32_t(std::clamp<int64_t>(at, 0, UINT32_MAX)), uint16_t(index)});
        }
    }
    owner.timedDamage = std::move(schedule);
    // Without entries the schedule is empty too, and abilityId stays 0 to mean no tick ability.
    if (entries.empty())
        return;
    owner.tickAbility = Ability::MakeBuffTickAbility(owner.id, std::move(entries));
    owner.abilityId = owner.id;
}

} // namespace

// The old tables are dropped before the file is opened, so a failed load leaves no buffs at all
// rather than the previous ones.
bool Buff::Initialize(const std::string& dataFolder) {
    ClearAll();
    pugi::xml_document document;
    if (!LoadDocument(dataFolder, "buffs.xml", document)) {
        Log(LOGFILE_STARTUP, LOG_ERROR,
            "Could not load buffs. The file data/buffs.xml may be missing, could not be accessed, or is invalid.");
        return false;
    }
    std::map<uint64_t, std::vector<PendingDamageEx>> pendingDamage;
    std::map<uint64_t, SharedPointer<Buff>> damageOwners;
    std::map<std::string, std::set<uint64_t>> conflictGroups;
    std::vector<std::pair<SharedPointer<Buff>, std::string>> members;

    for (pugi::xml_node element : document.child("buffs").children()) {
        if (element.type() != pugi::node_element)
            continue;
        BuffReader reader;
        reader.element = element;
        reader.id = U64(LastAttribute(element, "ID"), 0);
        reader.name = LastAttribute(element, "Name").value();
        reader.conflictId = LastAttribute(element, "ConflictID").value();
        SharedPointer<Buff> b = BuildKind(element);
        // Collected before the element is validated, so these may belong to an id that never gets
        // a definition; the last loop drops such leftovers.
        for (pugi::xml_node child : element.children("damageEx")) {
            PendingDamageEx pending;
            pending.node = child;
            pending.tickMs = I32(child.attribute("TickMs"), 0);
            pending.ticks = ParseTickRange(child.attribute("Ticks").value());
            pendingDamage[reader.id].push_back(pending);
        }
        if (reader.id == 0 || reader.name.empty() || !b)
            continue;
        reader.ReadCommon(*b);
        // Document order decides which duplicate wins in the readers. "damage" matters for the
        // cumulative kind alone, and "damageEx" matches no branch because it was gathered above.
        for (pugi::xml_node child : element.children()) {
            std::string_view kind = child.name();
            if (kind == "modifier")
                reader.ReadModifier(child, *b);
            else if (kind == "removeTrigger")
                reader.ReadTrigger(child, true, *b);
            else if (kind == "trigger")
                reader.ReadTrigger(child, false, *b);
            else if (kind == "ai")
                reader.ReadAi(child, *b);
            else if (kind == "damageOnHit" || kind == "damageOnHeal")
                reader.ReadDamageOnHit(child, kind == "damageOnHeal", *b);
            else if (kind == "damage")
                if (auto* cumulative = dynamic_cast<CumulativeDamageBuff*>(b.get()))
                    reader.ReadCumulativeDamage(child, *cumulative);
        }
        // These values replace whatever ReadCommon read. They are set before Derive so that its
        // limits still apply: a cumulative buff with MaxTargets 2 ends up with persistsOnLogout
        // false.
        if (dynamic_cast<CumulativeDamageBuff*>(b.get())) {
            b->maxStacks = 1;
            b->persistsThroughDeath = false;
            b->persistsOnLogout = true;
            b->timePassesWhenOffline = false;
            b->stacksDecrease = false;
        }
        BuffReader::Derive(*b);
        // The buff's own id is part of its group, so a "ConflictID" used by a single buff still
        // gives a set of one.
        if (!reader.conflictId.empty())
            conflictGroups[reader.conflictId].insert(b->id);
        // The registry shares this very object, which is how the conflict set and tick ability
        // assigned below through the non-const pointer reach later lookups.
        Register(b);
        for (auto& [event, trigger] : reader.namedTriggers) {
            trigger.definition = b;
            AddTrigger(event, std::move(trigger));
        }
        damageOwners[b->id] = b;
        if (!reader.conflictId.empty())
            members.emplace_back(b, reader.conflictId);
    }
    // Every member of a conflict group knows the whole group, so groups are filled once all
    // definitions are read.
    for (const auto& [member, conflictId] : members)
        member->conflictSet = conflictGroups[conflictId];
    for (const auto& [id, elements] : pendingDamage) {
        auto owner = damageOwners.find(id);
        if (owner != damageOwners.end())
            BuildTickAbility(*owner->second, elements);
    }
    return true;
}

// Does not reject a missing id but returns buffId 0, which callers have to filter out.
// "FromTrigger" sets both flags and leaves sourceWord at 0, while any other text is read as the
// number to compare with.
BuffRequirement_t ReadBuffRequirement(const pugi::xml_node& element) {
    BuffRequirement_t requirement;
    requirement.buffId = RulesData::U64(element.attribute("ID"), 0);
    requirement.minStacks = RulesData::U32(element.attribute("Stacks"), 1);
    if (pugi::xml_attribute source = element.attribute("BuffAbilityID")) {
        requirement.checkSource = true;
        if (std::string_view(source.value()) == "FromTrigger")
            requirement.fromTrigger = true;
        else
            requirement.sourceWord = RulesData::ToU64(source.value());
    }
    // Without the attribute consumeStacks stays 0, so meeting the requirement takes nothing away.
    if (pugi::xml_attribute remove = element.attribute("RemoveStacks"))
        requirement.consumeStacks = std::string_view(remove.value()) == "All" ? 0xFFFFFFFFu : RulesData::ToU32(remove.value());
    return requirement;
}

// Finds the buff in the loaded tables, so it works only after Initialize. Requirements are
// appended to those already in `proc`, so pass a fresh one; its mask is left untouched. Unlike
// ReadTrigger it accepts a "Stacks" of 0.
bool ReadBuffProc(const pugi::xml_node& element, Buff::Trigger_t& proc) {
    proc.definition = Buff::GetBuff(RulesData::U64(element.attribute("ID"), 0));
    if (!proc.definition)
        return false;
    proc.probability = RulesData::Double(element.attribute("Probability"), 1.0);
    proc.stacks = RulesData::U64(element.attribute("Stacks"), 1);
    for (const pugi::xml_node& child : element.children("requiresBuff")) {
        BuffRequirement_t requirement = ReadBuffRequirement(child);
        if (requirement.buffId != 0)
            proc.requirements.push_back(requirement);
    }
    return true;
}
