/*
 * Loads achievement definitions from XML into a process-wide registry and turns named game events
 * into counted progress on records the caller passes in. Initialize fills the registry, keyed by
 * id and by event name. A plain event goes through HandleEvent in one call; a handler with
 * conditions needs BeginConditionalEvent, then AddConditionEvent for each partial event, then
 * Finish, which decides whether it counts. Both paths meet in Apply, which limits the objective
 * and stores a count or a key, after which the record checks for completion. Pending events point
 * at handlers inside the registry, so they must not outlive a ClearAll or Initialize.
 */
#include "rules/Achievement.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <span>
#include <unordered_map>

#include <pugixml.hpp>

#include "core/Log.h"
#include "formulas/LoaderHelpers.h"
#include "rules/DataValues.h"

namespace {

using Handler_t = Achievement::EventHandler_t;

// Written during start-up only, read afterwards without a lock.
struct AchievementTables {
    std::unordered_map<uint64_t, SharedPointer<const Achievement>> byId;
    // The transparent std::less<> lets FindHandlers search with a string_view without building a
    // std::string.
    std::map<std::string, Achievement::Handlers_t, std::less<>> handlers;
};

// The function-local static is constructed on first use, so the order in which other static
// objects are initialized does not matter.
AchievementTables& AchievementRegistry() {
    static AchievementTables tables;
    return tables;
}

// The event names game code raises: exact names and the prefixes an id or name follows. A handler
// listening to anything else would never move, which is a fault of the data file.
constexpr std::string_view kRaisedEvents[] = {"Character.Level", "PlanetVisited", "SpaceStationVisited",
                                              "QuestCompleted", "VillageTeleporterActivated",
                                              "QuestReward.Currency.Default"};
constexpr std::string_view kRaisedEventPrefixes[] = {"PlanetTypeVisited:", "SpaceStationTypeVisited:",
                                                     "QuestCompleted:",    "DefeatNPC:",
                                                     "DefeatEncounter:",   "HitByAbility:"};

// A prefix must be followed by at least one character: "DefeatNPC:" alone is refused,
// "DefeatNPC:7" passes.
bool IsRaisedEvent(std::string_view name) {
    if (std::find(std::begin(kRaisedEvents), std::end(kRaisedEvents), name) != std::end(kRaisedEvents))
        return true;
    return std::any_of(std::begin(kRaisedEventPrefixes), std::end(kRaisedEventPrefixes),
                       [name](std::string_view prefix) { return name.size() > prefix.size() && name.starts_with(prefix); });
}

constexpr std::string_view kConditionVariable = "GetCondition(";

// Yields 1 when condition n has reached its count. A null context or an n past the end gives 0, so
// a formula naming a condition the event does not have reads it as not reached. With the pairs {3,
// 5} and {2, 2}, n = 0 gives 0 and n = 1 gives 1.
uint64_t EvaluateCondition(const Handler_t::Context_t* context, const std::tuple<uint64_t, std::string>& arguments) {
    const uint64_t n = std::get<0>(arguments);
    return context && n < context->size() && (*context)[n].first >= (*context)[n].second ? 1 : 0;
}

// "{GetCondition(n)}" reads whether condition n has reached its count; nothing else is known.
Handler_t::Formula_t::VariableBinding_t ResolveCondition(std::string_view name) {
    if (!name.starts_with(kConditionVariable))
        return {};
    uint64_t n = 0;
    // The number ends at the first character that is no digit: "GetCondition(12)" gives n = 12,
    // which reaches EvaluateCondition as the bound argument.
    for (char c : name.substr(kConditionVariable.size())) {
        if (c < '0' || c > '9')
            break;
        n = n * 10 + uint64_t(c - '0');
    }
    return {{n, std::string()}, &EvaluateCondition};
}

// The first 8 bytes hold the count, most significant byte first, and any keys follow. A shorter
// buffer, such as the empty one of an event not yet counted, reads as 0.
uint64_t ReadCount(std::span<const uint8_t> bytes) {
    if (bytes.size() < 8)
        return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i)
        v = (v << 8) | bytes[i];
    return v;
}

// Overwrites just the 8 count bytes and keeps the keys behind them; a shorter buffer grows to 8 so
// that keys can be appended.
void WriteCount(std::vector<uint8_t>& bytes, uint64_t count) {
    if (bytes.size() < 8)
        bytes.resize(8);
    for (size_t i = 0; i < 8; ++i)
        bytes[i] = uint8_t(count >> (8 * (7 - i)));
}

// Whether `key` is among the keys stored after the count.
bool HoldsKey(const std::vector<uint8_t>& bytes, std::string_view key) {
    const uint64_t count = ReadCount(bytes);
    // Keys lie end to end without separators, so the search needs them all to have the length of
    // `key`: two 16-byte keys make 40 bytes, and 40 - 8 = 2 * 16. A size that does not fit means
    // no match. The nonzero count also proves that there are at least 8 bytes, which keeps the
    // subtraction from wrapping. An empty key never matches, so it counts every time.
    if (key.empty() || count == 0 || bytes.size() - 8 != count * key.size())
        return false;
    for (uint64_t i = 0; i < count; ++i)
        if (std::equal(key.begin(), key.end(), bytes.begin() + std::ptrdiff_t(8 + i * key.size()),
                       [](char a, uint8_t b) { return uint8_t(a) == b; }))
            return true;
    return false;
}

// Counts `key` in `bytes` unless it is a stored key; true when it counted.
bool AddKeyTo(std::vector<uint8_t>& bytes, std::string_view key) {
    if (HoldsKey(bytes, key))
        return false;
    const uint64_t count = ReadCount(bytes);
    // The count is written before the key is appended, because on an empty buffer this creates the
    // 8 bytes that must precede the keys.
    WriteCount(bytes, count + 1);
    bytes.insert(bytes.end(), key.begin(), key.end());
    return true;
}

uint64_t SumOfObjective(const AchievementProgress_t& record, uint64_t o, uint64_t eventCount) {
    uint64_t sum = 0;
    for (uint64_t e = 0; e < eventCount; ++e)
        sum += record.GetEventCount(o, e);
    return sum;
}

// Steps 3 to 5 of an event on one handler: true when the record moved.
bool Apply(const Handler_t& handler, Achievement::ProgressMap_t& progress, std::string_view key, uint64_t amount) {
    const Achievement& achievement = *handler.achievement;
    if (handler.objectiveIndex >= achievement.objectives.size())
        return false;
    // Creates the record on the achievement's first event. Takes uses find instead, so that asking
    // alone leaves the map unchanged.
    AchievementProgress_t& record = progress[achievement.id];
    const Achievement::Objective_t& o = achievement.objectives[handler.objectiveIndex];
    // Here the objective's total is the limit. The other branch, for an all-events objective
    // without an amount, looks at this one event instead.
    if (!o.allEvents || amount != 0) {
        const uint64_t sum = SumOfObjective(record, handler.objectiveIndex, o.eventCount);
        if (sum >= o.count)
            return false;
        if (amount != 0) {
            // Adds no more than is missing: with a count of 10, a sum of 7 and an amount of 5 it
            // adds 3. The test above keeps the subtraction from wrapping.
            record.AddCount(achievement, handler.objectiveIndex, handler.eventIndex, std::min(o.count - sum, amount));
            return true;
        }
    } else if (record.GetEventCount(handler.objectiveIndex, handler.eventIndex) != 0) {
        // When all events are required, each counts once; a second key for the same event is
        // refused.
        return false;
    }
    return record.AddKey(achievement, handler.objectiveIndex, handler.eventIndex, key);
}

// Steps 1 and 2 and the first check of step 4, shared by the plain and the compound event: whether
// `handler` takes the event at all.
bool Takes(const Handler_t& handler, const Achievement::ProgressMap_t& progress, double value, std::string_view text) {
    if (!handler.Accepts(value, text))
        return false;
    const Achievement& achievement = *handler.achievement;
    if (handler.objectiveIndex >= achievement.objectives.size())
        return false;
    const Achievement::Objective_t& o = achievement.objectives[handler.objectiveIndex];
    auto record = progress.find(achievement.id);
    // Without a record nothing has been counted, so there is no sum or event count to compare.
    if (record == progress.end())
        return true;
    if (!o.allEvents)
        return SumOfObjective(record->second, handler.objectiveIndex, o.eventCount) < o.count;
    return record->second.GetEventCount(handler.objectiveIndex, handler.eventIndex) == 0;
}

std::string Attribute(pugi::xml_node element, const char* name) { return element.attribute(name).as_string(); }

double DoubleOr(pugi::xml_node element, const char* name, double fallback) {
    pugi::xml_attribute a = element.attribute(name);
    return a ? RulesData::ToDouble(a.as_string()) : fallback;
}

uint64_t CountOf(pugi::xml_node element) {
    pugi::xml_attribute a = element.attribute("Count");
    return a ? ReadLoaderUnsigned(a.as_string()) : 1;
}

// One `achievement` element. Registers it and its handlers, or logs why it is skipped.
void LoadAchievement(pugi::xml_node element, AchievementTables& tables) {
    const uint64_t id = ReadLoaderUnsigned(Attribute(element, "ID"));
    if (id == 0)
        return;
    SharedPointer<Achievement> achievement(new Achievement);
    achievement->id = id;
    // Handlers wait here until the whole element has been read, so the early returns below leave
    // nothing of a rejected achievement in the tables.
    std::vector<std::pair<std::string, Handler_t>> kept;
    for (pugi::xml_node objectiveNode : element.children("objective")) {
        Achievement::Objective_t objective;
        objective.count = CountOf(objectiveNode);
        // A missing "Events" attribute, or a word other than "All" and "Any", means all events.
        bool allWish = true;
        if (const std::string events = Attribute(objectiveNode, "Events"); events == "All")
            allWish = true;
        else if (events == "Any")
            allWish = false;
        // Requiring all events applies only to a count of 1. With Events "All" and Count 5 the
        // objective goes by the sum of its events, just as with "Any".
        objective.allEvents = allWish && objective.count == 1;
        const uint64_t objectiveIndex = achievement->objectives.size();
        for (pugi::xml_node eventNode : objectiveNode.children("event")) {
            Handler_t handler;
            const std::string name = Attribute(eventNode, "Name");
            handler.minValue = DoubleOr(eventNode, "MinValue", handler.minValue);
            handler.maxValue = DoubleOr(eventNode, "MaxValue", handler.maxValue);
            handler.stringValue = Attribute(eventNode, "StringValue");
            if (pugi::xml_attribute text = eventNode.attribute("Condition"); text && *text.as_string()) {
                handler.condition = Handler_t::Formula_t::Compile(text.as_string(), {}, &ResolveCondition);
                if (!handler.condition) {
                    Log(LOGFILE_STARTUP, LOG_ERROR, "Achievement ", id, ": the condition \"", text.as_string(),
                        "\" does not compile; the achievement is not loaded.");
                    return;
                }
            }
            uint64_t conditionIndex = 0;
            for (pugi::xml_node conditionNode : eventNode.children("condition")) {
                const std::string conditionName = Attribute(conditionNode, "Name");
                if (conditionName.empty())
                    continue;
                Handler_t::Condition_t c;
                // Numbers the event's named conditions from 0 in document order, and this number
                // is the n of GetCondition(n). The map groups conditions by name, so the index is
                // what preserves their order. An unnamed condition takes no number.
                c.index = conditionIndex++;
                c.minValue = DoubleOr(conditionNode, "MinValue", c.minValue);
                c.maxValue = DoubleOr(conditionNode, "MaxValue", c.maxValue);
                c.stringValue = Attribute(conditionNode, "StringValue");
                c.count = CountOf(conditionNode);
                c.script = Attribute(conditionNode, "Lua");
                handler.conditions[conditionName].push_back(std::move(c));
            }
            // Skipped before an event index is taken, which keeps the indices dense for the loops
            // from 0 to eventCount. The event's condition formula has been compiled by now, so a
            // bad one rejects the achievement even here.
            if (name.empty())
                continue;
            if (!IsRaisedEvent(name)) {
                Log(LOGFILE_STARTUP, LOG_ERROR, "Achievement ", id, ": no game event is named \"", name,
                    "\"; the achievement is not loaded.");
                return;
            }
            handler.objectiveIndex = objectiveIndex;
            // Progress records address an event by this position within its objective, together
            // with the objective's own position.
            handler.eventIndex = objective.eventCount++;
            kept.emplace_back(name, std::move(handler));
        }
        achievement->objectives.push_back(objective);
    }
    // A repeated id keeps its first definition; the handlers of the repeat still listen, on it.
    auto [entry, inserted] = tables.byId.try_emplace(id, SharedPointer<const Achievement>(achievement));
    (void)inserted;
    for (auto& [name, handler] : kept) {
        handler.achievement = SharedPointer<const Achievement>(achievement);
        tables.handlers[name].push_back(std::move(handler));
    }
}

} // namespace

// Both bounds are inclusive, and an empty stringValue accepts any text.
bool Achievement::EventHandler_t::Accepts(double value, std::string_view text) const {
    return minValue <= value && value <= maxValue && (stringValue.empty() || stringValue == text);
}

// Drops both tables together. Pointers obtained from FindHandlers, and the handler pointers in
// pending events, are invalid afterwards.
void Achievement::ClearAll() { AchievementRegistry() = AchievementTables{}; }

// Clears first, so a failed load leaves the registry empty rather than holding the previous data.
// A document without an "achievements" root still succeeds, with nothing registered.
bool Achievement::Initialize(const std::string& dataFolder) {
    ClearAll();
    AchievementTables& tables = AchievementRegistry();
    pugi::xml_document document;
    if (!RulesData::LoadDocument(dataFolder, "achievements.xml", document)) {
        Log(LOGFILE_STARTUP, LOG_ERROR,
            "Could not load achievements. The file data/achievements.xml may be missing, could not be accessed, "
            "or is invalid.");
        return false;
    }
    pugi::xml_node root = document.child("achievements");
    if (!root)
        return true;
    // Achievements count only inside categories, at any depth, read breadth first.
    std::deque<pugi::xml_node> queue(root.children().begin(), root.children().end());
    // The queue starts with the root's children whatever their names, and only the children of
    // queued nodes are tested. An achievement placed directly under the root is therefore not
    // loaded, while one in a nested category is found when that category's turn comes.
    while (!queue.empty()) {
        pugi::xml_node node = queue.front();
        queue.pop_front();
        for (pugi::xml_node child : node.children()) {
            if (child.type() != pugi::node_element)
                continue;
            if (std::string_view(child.name()) == "category")
                queue.push_back(child);
            else if (std::string_view(child.name()) == "achievement")
                LoadAchievement(child, tables);
        }
    }
    return true;
}

// An unknown id gives an empty pointer.
SharedPointer<const Achievement> Achievement::GetAchievement(uint64_t id) {
    auto found = AchievementRegistry().byId.find(id);
    return found == AchievementRegistry().byId.end() ? SharedPointer<const Achievement>() : found->second;
}

// Null means that no handler listens to the name. Otherwise the pointer leads into the registry
// and holds until the next ClearAll or Initialize.
const Achievement::Handlers_t* Achievement::FindHandlers(std::string_view eventName) {
    auto found = AchievementRegistry().handlers.find(eventName);
    return found == AchievementRegistry().handlers.end() ? nullptr : &found->second;
}

// Passes over conditional handlers, which count only by way of BeginConditionalEvent. An amount of
// 0 stores `key`, so that a repeat can be recognized; any other amount is added as a number and
// the key is not used. The result can name an objective more than once if several of its events
// match.
Achievement::Changed_t Achievement::HandleEvent(std::string_view eventName, std::string_view key,
                                                ProgressMap_t& progress, double value, std::string_view text,
                                                uint64_t amount) {
    Changed_t changed;
    const Handlers_t* handlers = FindHandlers(eventName);
    if (!handlers)
        return changed;
    for (const EventHandler_t& handler : *handlers) {
        if (handler.IsConditional() || !handler.Accepts(value, text))
            continue;
        if (Apply(handler, progress, key, amount))
            changed.emplace_back(handler.achievement->id, handler.objectiveIndex);
    }
    return changed;
}

// Leaves `progress` unchanged and returns only the handlers that could still move, so the caller
// gathers partial events for no others.
std::vector<Achievement::PendingEvent_t> Achievement::BeginConditionalEvent(std::string_view eventName,
                                                                            std::string_view key,
                                                                            ProgressMap_t& progress, double value,
                                                                            std::string_view text) {
    std::vector<PendingEvent_t> pending;
    const Handlers_t* handlers = FindHandlers(eventName);
    if (!handlers)
        return pending;
    for (const EventHandler_t& handler : *handlers) {
        if (!handler.IsConditional() || !Takes(handler, progress, value, text))
            continue;
        // Searches with find at each level, since operator[] would insert empty entries into a
        // record that is only being read.
        if (auto record = progress.find(handler.achievement->id); record != progress.end()) {
            auto objective = record->second.groups.find(handler.objectiveIndex);
            if (objective != record->second.groups.end())
                if (auto event = objective->second.find(handler.eventIndex);
                    event != objective->second.end() && HoldsKey(event->second, key))
                    continue;
        }
        // With the amount at 0, Finish counts the event by its key.
        pending.push_back(PendingEvent_t{&handler, {}, std::string(key), 0});
    }
    return pending;
}

// One partial event can move several conditions of the same name, each judged by its own range,
// text and script.
void Achievement::PendingEvent_t::AddConditionEvent(std::string_view conditionName, std::string_view subKey,
                                                    double value, std::string_view text,
                                                    const std::function<bool(const std::string&, uint64_t)>& filter) {
    auto named = handler->conditions.find(conditionName);
    if (named == handler->conditions.end())
        return;
    for (const EventHandler_t::Condition_t& c : named->second) {
        if (!(c.minValue <= value && value <= c.maxValue) || (!c.stringValue.empty() && c.stringValue != text))
            continue;
        // The filter is asked only about a condition that has a script, and only after the range
        // and text tests have passed. Without a filter the script is not consulted.
        if (filter && !c.script.empty() && !filter(c.script, handler->achievement->id))
            continue;
        // Each condition uses the single slot 0, the one Finish reads. Counting stops at the
        // condition's count; a repeated sub-key counts once, an empty one every time.
        std::vector<uint8_t>& bytes = conditionProgress[c.index][0];
        if (ReadCount(bytes) < c.count)
            AddKeyTo(bytes, subKey);
    }
}

Achievement::Changed_t Achievement::PendingEvent_t::Finish(ProgressMap_t& progress) const {
    EventHandler_t::Context_t context;
    for (const auto& [name, list] : handler->conditions)
        for (const EventHandler_t::Condition_t& c : list) {
            // The map is ordered by name, not by index, so the vector grows whenever a higher
            // index turns up.
            if (context.size() <= c.index)
                context.resize(c.index + 1);
            // A condition that no partial event has met keeps 0 and enters the context as {0,
            // count}.
            uint64_t reached = 0;
            if (auto found = conditionProgress.find(c.index); found != conditionProgress.end())
                if (auto bytes = found->second.find(0); bytes != found->second.end())
                    reached = ReadCount(bytes->second);
            context[c.index] = {reached, c.count};
        }
    // A formula replaces the rule that every condition must be reached. With {3, 5} and {2, 2} the
    // default refuses the event, while a formula reading only GetCondition(1) lets it count.
    if (handler->condition) {
        if (handler->condition->Evaluate(&context) == 0)
            return {};
    } else if (!std::all_of(context.begin(), context.end(), [](const auto& p) { return p.first >= p.second; })) {
        return {};
    }
    // Apply tests the limits and the key again, because the record may have moved since
    // BeginConditionalEvent.
    if (!Apply(*handler, progress, key, amount))
        return {};
    return {{handler->achievement->id, handler->objectiveIndex}};
}

uint64_t Achievement::GetObjectiveProgress(const Progress_t& record, const Achievement& achievement, uint64_t o) {
    if (o >= achievement.objectives.size())
        return 0;
    return record.GetObjectiveProgress(o, achievement.objectives[o].eventCount, achievement.objectives[o].allEvents);
}

// --- the progress record --------------------------------------------------------------------

bool AchievementProgress_t::AddKey(const Achievement& achievement, uint64_t o, uint64_t e, std::string_view key) {
    // Completion is checked only after a key has really counted; a repeated key leaves the counts
    // as they were.
    if (!AddKeyTo(groups[o][e], key))
        return false;
    CheckCompletion(achievement);
    return true;
}

void AchievementProgress_t::AddCount(const Achievement& achievement, uint64_t o, uint64_t e, uint64_t n) {
    std::vector<uint8_t>& bytes = groups[o][e];
    // Must be read before assign wipes the buffer. The assign also drops keys stored earlier,
    // leaving a bare count.
    const uint64_t old = ReadCount(bytes);
    bytes.assign(8, 0);
    // The sum stops at UINT64_MAX instead of wrapping round to a small count.
    WriteCount(bytes, n > UINT64_MAX - old ? UINT64_MAX : old + n);
    CheckCompletion(achievement);
}

uint64_t AchievementProgress_t::GetEventCount(uint64_t o, uint64_t e) const {
    auto objective = groups.find(o);
    if (objective == groups.end())
        return 0;
    auto event = objective->second.find(e);
    return event == objective->second.end() ? 0 : ReadCount(event->second);
}

// When all events are required, the result stays 0 until each has counted: of three events, two
// counted give 0, and all three counted once give 3. Otherwise it is the plain sum.
uint64_t AchievementProgress_t::GetObjectiveProgress(uint64_t o, uint64_t eventCount, bool allEvents) const {
    if (!groups.contains(o))
        return 0;
    uint64_t sum = 0;
    for (uint64_t e = 0; e < eventCount; ++e) {
        const uint64_t count = GetEventCount(o, e);
        if (allEvents && count == 0)
            return 0;
        sum += count;
    }
    return sum;
}

void AchievementProgress_t::CheckCompletion(const Achievement& achievement) {
    // The value is the completion time in seconds since the epoch, and nonzero means completed, so
    // later events never move the time.
    if (value != 0)
        return;
    for (uint64_t o = 0; o < achievement.objectives.size(); ++o) {
        const Achievement::Objective_t& objective = achievement.objectives[o];
        if (!groups.contains(o) || SumOfObjective(*this, o, objective.eventCount) < objective.count)
            return;
        // The sum alone does not prove completion here: with a count of 1 and three events, the
        // first counted event already reaches it.
        if (objective.allEvents)
            for (uint64_t e = 0; e < objective.eventCount; ++e)
                if (GetEventCount(o, e) == 0)
                    return;
    }
    value = uint64_t(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}
