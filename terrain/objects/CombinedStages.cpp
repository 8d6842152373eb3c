/*
 * Builds the stage settings from XML one child element at a time, choosing a stage reader or a
 * global limit reader by the element's name. Limits are appended to a vector and the objects they
 * name keep their indices, so an object ID leads to its limits without a search. Both readers add
 * to what the settings already hold, so the limit vectors must not be reordered or shortened
 * later.
 */
#include "terrain/objects/CombinedStages.h"

#include <pugixml.hpp>

#include "terrain/objects/TerrainObjectValues.h"

namespace {

Limit_t ReadStageLimitHead(const pugi::xml_node& element) {
    Limit_t limit;
    limit.Min = ObjectValues::U64(ObjectValues::Last(element, "Min"), 0);
    limit.Max = ObjectValues::U64(ObjectValues::Last(element, "Max"), 0);
    for (pugi::xml_attribute a : element.attributes()) {
        if (std::string_view(a.name()) != "Type") continue;
        if (std::string_view(a.value()) == "Path") limit.Type = Limit_t::Path;
        else if (std::string_view(a.value()) == "All") limit.Type = Limit_t::All;
    }
    return limit;
}

void ReadStageElement(const pugi::xml_node& element, StageSettings_t& settings) {
    // Elements with the same stage name merge into one entry; the later one's limits are appended,
    // so indices stored earlier stay right.
    Stage_t& stage = settings.stages[ObjectValues::String(ObjectValues::Last(element, "Name"))];
    for (pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "limit") {
            // Taken before the limit is appended, because the objects below store it first: with
            // two limits present it is 2.
            const uint64_t index = stage.limits.size();
            Limit_t limit = ReadStageLimitHead(child);
            for (pugi::xml_node object : child.children("object")) {
                const uint64_t id = ObjectValues::U64(ObjectValues::Last(object, "ID"), 0);
                if (id == 0) continue;
                limit.objectIds.insert(id);
                stage.objects[id].limits.push_back(index);
            }
            stage.limits.push_back(std::move(limit));
        } else if (name == "transition") {
            const uint64_t object = ObjectValues::U64(ObjectValues::Last(child, "Object"), 0);
            // emplace keeps an object's first transition; a later one for the same ID is ignored.
            if (object != 0) stage.transitions.emplace(object, ObjectValues::String(ObjectValues::Last(child, "Stage")));
        } else if (name == "object") {
            const uint64_t id = ObjectValues::U64(ObjectValues::Last(child, "ID"), 0);
            const double frequency = ObjectValues::Double(ObjectValues::Last(child, "Frequency"), 1.0);
            // A later element overrides an earlier frequency, except that 1.0 writes nothing.
            if (id != 0 && frequency != 1.0) stage.objects[id].Frequency = frequency;
        }
    }
}

void ReadGlobalLimitElement(const pugi::xml_node& element, StageSettings_t& settings) {
    const uint64_t index = settings.globalLimits.size();
    Limit_t limit = ReadStageLimitHead(element);
    for (pugi::xml_node object : element.children("object")) {
        for (pugi::xml_attribute a : object.attributes()) {
            if (std::string_view(a.name()) != "ID") continue;
            const uint64_t id = ObjectValues::ToU64(a.value());
            limit.objectIds.insert(id);
            settings.globalLimitIndex[id].push_back(index);
        }
    }
    settings.globalLimits.push_back(std::move(limit));
}

} // namespace

void ReadStageSettingsElement(const pugi::xml_node& element, StageSettings_t& settings) {
    const std::string_view name = element.name();
    if (name == "stage") ReadStageElement(element, settings);
    else if (name == "limit") ReadGlobalLimitElement(element, settings);
}
