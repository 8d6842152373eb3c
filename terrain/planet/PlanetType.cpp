/*
 * Turns the biome file and the planet type files into the tables that terrain generation and the
 * clients' packets draw on. LoadPlanetTypes reads the files of each generation, and a
 * PlanetTypeReader handles one planetType element in two steps: it collects biomes by name in a
 * registry, then Build replaces names by node indexes and stores the result. Raw weights stay with
 * the file, while each generation gets normalised copies. Biomes must be loaded first, because
 * names are checked against them. The lookups and WalkBiomeTransitions at the end work on the
 * finished tables.
 */
#include "terrain/planet/PlanetType.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

#include "core/GameDataPath.h"
#include "core/Log.h"
#include "core/NumberText.h"
#include "items/ItemDefinitions.h"
#include "net/packets/UniversePackets.h"

namespace {

constexpr const char* kBiomeFile = "data/biomes.xml";
constexpr const char* kGameDataFolder = "data/";
constexpr const char* kPlanetTypeFolder = "planettypes/";
constexpr const char* kWeightSumError = "Sum of probabilities of planet types must be nonzero.\n";

// A change to another biome, still by name. Equality covers name and condition, which is what
// Build uses to drop changes declared from both sides.
struct RegistryTransition {
    std::string name;
    int32_t condition = 0;
    bool operator==(const RegistryTransition&) const = default;
};

// What the elements of one planet type say about one biome, merged under its name. An entry
// created by a mere mention keeps these defaults until the biome's own element fills it in.
struct RegistryEntry {
    // Node index, valid only after Build has numbered the registry; nothing may read it while
    // elements are still being collected.
    uint16_t Index = 0;
    bool Selectable = false;
    std::vector<RegistryTransition> Transitions;
    uint32_t Version = 0;
    uint8_t ProbabilityFactor = 1;
    std::vector<uint32_t> CategoryIds;
    // Node index of the river biome that runs through this one, -1 for none; set by Build for
    // generator version 2 and up.
    int16_t RiverBiome = -1;
    uint8_t RiverWidth = 0;
    bool RiverSink = false;
};

// A transition rule whose biome is still a name; Build converts it to a node index once the
// indexes exist.
struct RuleByName {
    uint8_t Priority = 0;
    uint8_t Size = 0;
    std::string TransitionBiome;
};

// The names met in one file, in order of first appearance.
struct PlanetTypeFileNames {
    std::vector<std::string> names;
    // Maps a name to its position in names, so the two must grow together; std::less<> allows
    // lookups without building a string.
    std::map<std::string, uint32_t, std::less<>> index;
    uint32_t Add(const std::string& name) {
        // The size taken before the insertion is the position the new name will get. A name met
        // before keeps its old number: adding a, b, a returns 0, 1, 0.
        const auto [at, added] = index.try_emplace(name, static_cast<uint32_t>(names.size()));
        if (added) names.push_back(name);
        return at->second;
    }
};

// The fallback applies only when the attribute is absent; one that is present but empty still goes
// through ReadLeadingDouble.
double PlanetTypeDouble(pugi::xml_node element, const char* name, double fallback) {
    const pugi::xml_attribute attribute = element.attribute(name);
    return attribute ? ReadLeadingDouble(attribute.value()) : fallback;
}

// Cuts at each comma without trimming, and keeps empty parts: "a,,b" gives "a", "" and "b". An
// empty text gives one empty part, which ReadTransitionBiomes relies on to treat a missing To as
// any neighbour.
std::vector<std::string> SplitPlanetTypeList(std::string_view text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        parts.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return parts;
}

bool ReadBiomeCondition(std::string_view text, int32_t& condition) {
    // Opposite conditions are negatives of each other, so the reverse of a change is had by
    // flipping the sign: "+h" is 1 and its way back "-h" is -1. WalkBiomeTransitions and Validate
    // use the same numbers.
    static const std::map<std::string_view, int32_t> kConditions = {{"+h", 1}, {"-h", -1}, {"+t", 3},
                                                                     {"-t", -3}, {"+g", 2}, {"-g", -2}};
    const auto found = kConditions.find(text);
    if (found == kConditions.end()) return false;
    condition = found->second;
    return true;
}

// Removes in constant time but does not keep the order: the last element takes the freed position.
// Callers that remove several positions must go from the highest to the lowest. The list must not
// be empty.
void RemoveAtByMovingLast(auto& list, size_t at) {
    list[at] = std::move(list.back());
    list.pop_back();
}

// Reads one "planetType" element and builds it into the tables; false when it is rejected.
class PlanetTypeReader {
public:
    // Holds references to all but the file key, so the biomes, names and tables must outlive the
    // reader. One reader serves one element, since the collected state is not cleared between
    // calls of Read.
    PlanetTypeReader(const BiomeTable& biomes, PlanetTypeFileNames& names, PlanetTypeTables& tables,
                     PlanetTypeFileKey file)
        : biomes_(biomes), names_(names), tables_(tables), file_(file) {}

    // Collects all children before Build runs, because node indexes depend on the complete set of
    // biome names. Children are handled in document order, and unknown kinds are ignored.
    bool Read(pugi::xml_node element) {
        id_ = element.attribute("ID").as_ullong(18446744073709551615ull);
        minTemperature_ = element.attribute("MinTemperature").as_uint(243);
        maxTemperature_ = element.attribute("MaxTemperature").as_uint(243);
        // The sign is dropped, so -0.002 counts as 0.002 and cannot lower the sum the weights are
        // later divided by.
        probability_ = std::fabs(PlanetTypeDouble(element, "Probability", 0.001));
        notYetImplemented_ = element.attribute("NotYetImplemented").as_bool(false);
        minLevel_ = static_cast<uint16_t>(element.attribute("MinLevel").as_uint(1));
        generatorVersion_ = element.attribute("GeneratorVersion").as_uint(0);
        groundHeight_ = static_cast<uint16_t>(element.attribute("GroundHeight").as_uint(500));
        for (pugi::xml_node child : element.children()) {
            const std::string_view kind = child.name();
            if (kind == "atmosphere") ReadAtmosphere(child);
            else if (kind == "biomeAtPoles") ReadPole(child);
            else if (kind == "biomes") ReadSelectable(child);
            else if (kind == "biomeTransition") ReadTransitionBiomes(child);
            else if (kind == "river") ReadRiver(child);
        }
        return Build();
    }

private:
    bool Known(const std::string& name) const { return biomes_.Find(name) != nullptr; }
    RegistryEntry& Entry(const std::string& name) { return registry_[name]; }
    // Registers a biome that is only mentioned. An entry already there keeps its version and
    // everything else, so a mention cannot undo what the biome's own element set.
    void InsertIfAbsent(const std::string& name, uint32_t version) {
        RegistryEntry entry;
        entry.Version = version;
        registry_.try_emplace(name, entry);
    }

    void AddCategories(pugi::xml_node element, RegistryEntry& entry) {
        for (pugi::xml_node category : element.children("category")) {
            // Category ids are dense and follow first appearance within the planet type, which
            // lets Build use them as positions in the name list. A name used by a second biome
            // gets the same id.
            const auto [at, added] = categories_.try_emplace(category.text().get(), static_cast<uint32_t>(categories_.size()));
            entry.CategoryIds.push_back(at->second);
        }
    }

    void ReadAtmosphere(pugi::xml_node element) {
        // The element's presence alone makes the atmosphere; a colour or component it leaves out
        // keeps its default from colours_.
        hasAtmosphere_ = true;
        // The order must match the rows of colours_, which are filled by the same index and sent
        // in that order.
        static const char* const kColours[5] = {"colorNight", "colorSunrise", "colorDayZenith", "colorDayHorizon",
                                                "colorSunLight"};
        for (size_t c = 0; c < 5; ++c) {
            const pugi::xml_node colour = element.child(kColours[c]);
            if (!colour) continue;
            const char* const kComponents[3] = {"R", "G", "B"};
            for (size_t k = 0; k < 3; ++k)
                if (const pugi::xml_attribute a = colour.attribute(kComponents[k]))
                    colours_[c][k] = static_cast<float>(a.as_uint()) / 255.0f;
        }
    }

    void ReadPole(pugi::xml_node element) {
        const std::string name = element.attribute("Name").value();
        if (!Known(name)) return;
        poleNames_.push_back(name);
        // The pole biome is registered but not made selectable. Its version counts only if the
        // biome had no entry yet, and a later element for the same biome overwrites it.
        InsertIfAbsent(name, element.attribute("Version").as_uint(0));
    }

    void ReadSelectable(pugi::xml_node list) {
        for (pugi::xml_node biome : list.children()) {
            // Comments and text between the elements are children too in pugixml and carry no
            // biome.
            if (biome.type() != pugi::node_element) continue;
            const std::string name = biome.attribute("Name").value();
            if (!Known(name)) continue;
            RegistryEntry& entry = Entry(name);
            // Assigns single fields instead of replacing the entry, because earlier biomes may
            // already have added reverse changes to its Transitions, and those must survive.
            entry.Version = biome.attribute("Version").as_uint(0);
            entry.Selectable = true;
            entry.ProbabilityFactor = static_cast<uint8_t>(biome.attribute("ProbabilityFactor").as_uint(1));
            entry.RiverSink = biome.attribute("RiverSink").as_bool(false);
            AddCategories(biome, entry);
            for (pugi::xml_node change : biome.children("changeToBiome")) {
                int32_t condition = 0;
                // A change without a recognised condition has nothing to react to.
                if (!ReadBiomeCondition(change.attribute("Condition").value(), condition)) continue;
                for (const std::string& part : SplitPlanetTypeList(change.attribute("Name").value())) {
                    if (!Known(part)) continue;
                    // Both directions are recorded at once. With "+h" from A to B, A gets {B, 1}
                    // and B gets {A, -1}, so a walk can go back. If B also declares "-h" to A,
                    // both pairs appear twice until Build removes the repeats.
                    Entry(name).Transitions.push_back({part, condition});
                    RegistryEntry& target = Entry(part);
                    // The target of a change can be chosen like a listed biome, even if it has no
                    // element of its own; it then has version 0.
                    target.Selectable = true;
                    target.Transitions.push_back({name, -condition});
                }
            }
        }
    }

    void ReadTransitionBiomes(pugi::xml_node list) {
        for (pugi::xml_node biome : list.children()) {
            if (biome.type() != pugi::node_element) continue;
            const std::string name = biome.attribute("Name").value();
            if (!Known(name)) continue;
            RegistryEntry& entry = Entry(name);
            AddCategories(biome, entry);
            entry.Version = biome.attribute("Version").as_uint(0);
            for (pugi::xml_node transition : biome.children("transition")) {
                // Capped before narrowing to eight bits: a Size of 300 becomes 8, where a bare
                // cast would give 44. A missing Size is 1 and a missing Priority is 0.
                const RuleByName rule{static_cast<uint8_t>(std::min(transition.attribute("Priority").as_uint(0), 255u)),
                                      static_cast<uint8_t>(std::min(transition.attribute("Size").as_uint(1), 8u)), name};
                const std::vector<std::string> to = SplitPlanetTypeList(transition.attribute("To").value());
                for (const std::string& from : SplitPlanetTypeList(transition.attribute("From").value())) {
                    if (!Known(from)) continue;
                    // Each name used in a rule needs a registry entry, because Build looks up its
                    // index there.
                    InsertIfAbsent(from, 0);
                    for (const std::string& target : to) {
                        // The empty string is the key for any neighbour. A missing To arrives here
                        // as a single empty part and so means the same as "*".
                        if (target.empty() || target == "*") {
                            rulesByName_[from].try_emplace(std::string(), rule);
                        } else if (Known(target)) {
                            InsertIfAbsent(target, 0);
                            // The first rule for a pair of biomes wins; a later one for the same
                            // pair is ignored, whatever its priority.
                            rulesByName_[from].try_emplace(target, rule);
                        }
                    }
                }
            }
        }
    }

    // Only the membership is noted here. Width and node index are worked out in Build, which needs
    // the transition rules that may stand after the river in the file.
    void ReadRiver(pugi::xml_node element) {
        const std::string name = element.attribute("Name").value();
        if (!Known(name)) return;
        RegistryEntry& entry = Entry(name);
        AddCategories(element, entry);
        entry.Version = element.attribute("Version").as_uint(0);
        for (const std::string& member : SplitPlanetTypeList(element.attribute("Biomes").value())) {
            if (!Known(member)) continue;
            InsertIfAbsent(member, 0);
            // The zero is the starting width; Build raises it to the largest matching rule size.
            riversByName_[name].try_emplace(member, 0);
        }
    }

    // Validation of the biome changes of a version-0 type; the lines of all entries.
    std::string Validate() const {
        // Two checks per biome: each bound it sets needs a change that reacts to leaving it, and
        // the target of a change must not lie on the wrong side of the range. An empty result
        // means the type is accepted.
        std::string lines;
        for (const auto& item : registry_) {
            const std::string& name = item.first;
            const RegistryEntry& entry = item.second;
            const Biome_t* s = biomes_.Find(name, entry.Version);
            if (!s) continue;
            auto handles = [&](int32_t condition) {
                return std::any_of(entry.Transitions.begin(), entry.Transitions.end(),
                                   [&](const RegistryTransition& t) { return t.condition == condition; });
            };
            // A bound counts as set when it differs from the extreme value that leaves the range
            // open. A biome with MaxHeight 200 and no "+h" change therefore gets an error line.
            const std::pair<bool, std::pair<int32_t, const char*>> needs[] = {
                {s->MaxGradient != 4294967295u, {2, "+g"}}, {s->MinGradient != 0, {-2, "-g"}},
                {s->MaxTemperature != 4294967295u, {3, "+t"}}, {s->MinTemperature != 0, {-3, "-t"}},
                {s->MaxHeight != 32767, {1, "+h"}}, {s->MinHeight != -32768, {-1, "-h"}}};
            for (const auto& [bounded, need] : needs)
                if (bounded && !handles(need.first))
                    lines += LogText("<", name, "> Condition \"", need.second, "\" not handled.\n");
            for (const RegistryTransition& t : entry.Transitions) {
                const auto target = registry_.find(t.name);
                if (target == registry_.end()) continue;
                const Biome_t* r = biomes_.Find(t.name, target->second.Version);
                // A change that leads to the very same biome definition has no second range to
                // compare with.
                if (!r || r == s) continue;
                const std::string pair = "<" + name + ">.";
                const std::string other = "<" + t.name + ">.";
                switch (t.condition) {
                case 1:
                    // Ranges that merely touch are accepted, hence the + 1. With MinHeight 51 here
                    // and MaxHeight 50 there, 51 > 51 is false; with MinHeight 52 the target lies
                    // wholly below although the change goes up, and a line is added.
                    if (s->MinHeight > r->MaxHeight + 1) lines += pair + "MinHeight > " + other + "MaxHeight + 1\n";
                    break;
                case -1:
                    if (s->MaxHeight < r->MinHeight - 1) lines += pair + "MaxHeight < " + other + "MinHeight - 1\n";
                    break;
                case 3:
                    // Widened to 64 bits because an open MaxTemperature is 4294967295: adding 1 in
                    // 32 bits would wrap to 0 and report an error for almost every biome.
                    if (uint64_t{s->MinTemperature} > uint64_t{r->MaxTemperature} + 1)
                        lines += pair + "MinTemperature > " + other + "MaxTemperature + 1\n";
                    break;
                case -3:
                    // Signed 64 bits let a MinTemperature of 0 become -1; in unsigned arithmetic
                    // it would wrap to the largest value and the comparison would hold wrongly.
                    if (int64_t{s->MaxTemperature} < int64_t{r->MinTemperature} - 1)
                        lines += pair + "MaxTemperature < " + other + "MinTemperature - 1\n";
                    break;
                case 2:
                    if (s->MinGradient > r->MaxGradient) lines += pair + "MinGradient > " + other + "MaxGradient\n";
                    break;
                case -2:
                    if (s->MaxGradient < r->MinGradient) lines += pair + "MaxGradient < " + other + "MinGradient\n";
                    break;
                }
            }
        }
        return lines;
    }

    // Gives node N's transitions with a repeated condition a clone each, until every node has
    // at most one transition per condition.
    static void CloneRepeatedConditions(std::vector<PlanetTypeBiome>& nodes, std::vector<std::string>& nodeNames) {
        // Starts over from the first node after each split, since a clone copies the other
        // transitions of its node and may hold repeats itself. Example with nodes 0 to 2: node 0
        // has +h to 1 and +h to 2. Clone 3 keeps +h to 2, node 2's -h back to 0 now leads to 3,
        // and node 0 keeps +h to 1.
        for (bool cloned = true; cloned;) {
            cloned = false;
            for (size_t n = 0; n < nodes.size() && !cloned; ++n) {
                for (size_t i = 0; i < nodes[n].Transitions.size() && !cloned; ++i) {
                    const int32_t c = nodes[n].Transitions[i].Condition;
                    std::vector<size_t> repeats;
                    for (size_t d = i + 1; d < nodes[n].Transitions.size(); ++d)
                        if (nodes[n].Transitions[d].Condition == c) repeats.push_back(d);
                    if (repeats.empty()) continue;
                    // A copy, because push_back may move the nodes in memory and the positions in
                    // repeats refer to this state.
                    const std::vector<PlanetTypeTransition> own = nodes[n].Transitions;
                    for (size_t k = 0; k < repeats.size(); ++k) {
                        const auto clone = static_cast<uint16_t>(nodes.size());
                        // The clone also keeps the transitions with other conditions, so it
                        // behaves like its source except for where condition c leads.
                        PlanetTypeBiome node = nodes[n];
                        // Remove transition i and every other repeat, highest position first so
                        // that the positions still name the same transitions.
                        std::vector<size_t> drop = {i};
                        for (size_t j = 0; j < repeats.size(); ++j)
                            if (j != k) drop.push_back(repeats[j]);
                        std::sort(drop.rbegin(), drop.rend());
                        for (size_t at : drop) RemoveAtByMovingLast(node.Transitions, at);
                        const uint16_t target = own[repeats[k]].Target;
                        nodes.push_back(std::move(node));
                        // The clone takes its source's name, through which Build later finds the
                        // same registry entry and biome for it.
                        nodeNames.push_back(nodeNames[n]);
                        // Without this the way back from the target would end in the source node,
                        // whose transition for c leads elsewhere. Only the first matching entry is
                        // redirected.
                        for (PlanetTypeTransition& back : nodes[target].Transitions)
                            if (back.Target == n && back.Condition == -c) {
                                back.Target = clone;
                                break;
                            }
                    }
                    // The source node keeps transition i and gives up the repeats, each of which
                    // now lives in a clone.
                    std::vector<size_t> drop = repeats;
                    std::sort(drop.rbegin(), drop.rend());
                    for (size_t at : drop) RemoveAtByMovingLast(nodes[n].Transitions, at);
                    cloned = true;
                }
            }
        }
    }

    // Returns false before anything is stored in the tables, so a rejected type leaves no entry of
    // its own. The steps depend on each other: indexes first, then rivers and transitions that
    // refer to them, then the nodes.
    bool Build() {
        PlanetTypeDefinition definition;
        definition.MinTemperature = minTemperature_;
        definition.MaxTemperature = maxTemperature_;
        definition.MinLevel = minLevel_;
        PlanetType& type = definition.Generation;
        type.GeneratorVersion = generatorVersion_;
        type.GroundHeight = groundHeight_;
        type.HasAtmosphere = hasAtmosphere_;

        PlanetTypeInfo info;
        info.Id = id_;
        info.Flags = (hasAtmosphere_ ? PlanetTypeInfo::kFlagAtmosphere : 0) |
                     (notYetImplemented_ ? PlanetTypeInfo::kFlagNotYetImplemented : 0);
        info.MinTemperature = minTemperature_;
        info.MaxTemperature = maxTemperature_;
        info.MinLevel = minLevel_;
        info.Scale = 0.95f;
        info.GeneratorVersion = generatorVersion_;
        info.GroundHeight = groundHeight_;
        for (size_t c = 0; c < 5; ++c)
            for (size_t k = 0; k < 3; ++k)
                info.Colours[c][k] = static_cast<uint8_t>(std::round(colours_[c][k] * 255.0f));
        // Enters all biome names up front in sorted order, so the later calls of Add for biomes
        // only look up their numbers. The list is shared by the whole file, so numbers may start
        // above 0.
        for (const auto& [name, entry] : registry_) names_.Add(name);

        // Node indexes: selectable entries in name order, then the others.
        std::vector<std::string> nodeNames;
        // Puts selectable biomes first so that an index below SelectableBiomeCount means
        // selectable. With A and C selectable and B not, A is 0, C is 1, B is 2 and the count is
        // 2.
        for (bool selectable : {true, false})
            for (auto& [name, entry] : registry_)
                if (entry.Selectable == selectable) {
                    entry.Index = static_cast<uint16_t>(nodeNames.size());
                    nodeNames.push_back(name);
                    type.SelectableBiomeCount += selectable ? 1 : 0;
                }
        info.SelectableBiomeCount = static_cast<uint16_t>(type.SelectableBiomeCount);
        for (const std::string& pole : poleNames_) {
            type.PoleBiomes.push_back(registry_[pole].Index);
            info.PoleNameIndexes.push_back(names_.Add(pole));
        }

        // Version 0 chooses biomes by walking changes, so its packet lists them and they are
        // validated. Later versions send versions, categories, rivers and transition rules
        // instead.
        if (generatorVersion_ == 0) {
            for (auto& [name, entry] : registry_) {
                // Removes the repeats left when both biomes declare the same change. Going down
                // from the end is what makes the removal correct: the element moved into position
                // j has already been compared with entry i.
                for (size_t i = 0; i < entry.Transitions.size(); ++i)
                    for (size_t j = entry.Transitions.size(); j-- > i + 1;)
                        if (entry.Transitions[j] == entry.Transitions[i]) RemoveAtByMovingLast(entry.Transitions, j);
                PlanetTypeInfo::BiomeEntry out;
                out.NameIndex = names_.Add(name);
                for (const RegistryTransition& t : entry.Transitions)
                    out.Transitions.emplace_back(names_.Add(t.name), static_cast<int8_t>(t.condition));
                info.BiomeEntries.push_back(std::move(out));
            }
            const std::string errors = Validate();
            if (!errors.empty()) {
                Log(LOGFILE_STARTUP, LOG_ERROR, "Planet type ID=", id_, ": Biome description contains the following error(s):\n",
                    errors);
                return false;
            }
        } else {
            if (generatorVersion_ >= 2) {
                auto ruleSize = [&](const std::string& from, const std::string& to) -> uint8_t {
                    const auto f = rulesByName_.find(from);
                    // Looks for a rule naming exactly this pair; a rule for any neighbour does not
                    // count, and no rule means size 0.
                    if (f == rulesByName_.end()) return 0;
                    const auto t = f->second.find(to);
                    return t == f->second.end() ? 0 : t->second.Size;
                };
                for (const auto& [river, members] : riversByName_)
                    for (const auto& [member, start] : members) {
                        // The wider of the two directions decides: size 3 from river to member and
                        // 5 from member to river give 5. A biome that belongs to several rivers
                        // ends up with the last one in name order.
                        const uint8_t width = std::max({start, ruleSize(river, member), ruleSize(member, river)});
                        RegistryEntry& entry = registry_[member];
                        entry.RiverBiome = static_cast<int16_t>(registry_[river].Index);
                        entry.RiverWidth = width;
                    }
            }
            // Same order as the numbering above, so an entry's position in the packet is its node
            // index, which is what RiverBiome refers to.
            for (bool selectable : {true, false})
                for (const auto& [name, entry] : registry_) {
                    if (entry.Selectable != selectable) continue;
                    PlanetTypeInfo::BiomeEntry out;
                    out.NameIndex = names_.Add(name);
                    out.Version = entry.Version;
                    out.ProbabilityFactor = entry.ProbabilityFactor;
                    out.CategoryIds = entry.CategoryIds;
                    out.RiverBiome = entry.RiverBiome;
                    out.RiverWidth = entry.RiverWidth;
                    out.RiverSink = entry.RiverSink;
                    info.BiomeEntries.push_back(std::move(out));
                }
            // Here -1 stands for any neighbour. The names were all registered while reading, so
            // these calls of Add change nothing and their order does not matter.
            for (const auto& [from, rules] : rulesByName_)
                for (const auto& [to, rule] : rules)
                    info.TransitionRules[names_.Add(from)][to.empty() ? -1 : static_cast<int32_t>(names_.Add(to))] = {
                        rule.TransitionBiome.empty() ? -1 : static_cast<int32_t>(names_.Add(rule.TransitionBiome)),
                        rule.Size, rule.Priority};
        }
        // Inverts the map so that the position in the list is the category id; the ids run from 0
        // without gaps.
        std::vector<std::string> categoryNames(categories_.size());
        for (const auto& [name, id] : categories_) categoryNames[id] = name;
        type.Categories = categoryNames;
        info.Categories = categoryNames;

        // Nodes with their registry transitions; clones for repeated conditions (version 0).
        std::vector<PlanetTypeBiome>& nodes = type.Biomes;
        // One node per registry entry, in index order; the clones are appended after these, so
        // indexes already handed out stay valid.
        nodes.resize(nodeNames.size());
        for (size_t n = 0; n < nodeNames.size(); ++n) {
            const RegistryEntry& entry = registry_[nodeNames[n]];
            for (const RegistryTransition& t : entry.Transitions)
                nodes[n].Transitions.push_back({registry_[t.name].Index, t.condition});
        }
        // Must come before formulas and biomes are attached, as the loop below has to fill the
        // clones as well. nodeNames grows along with nodes.
        if (generatorVersion_ == 0) CloneRepeatedConditions(nodes, nodeNames);
        if (nodes.empty()) return false;

        // The names formulas may use: categories by id, biomes by their first node.
        Biome_t::FormulaNames_t categoryIds, biomeNodes;
        for (const auto& [name, id] : categories_) categoryIds.emplace(name, id);
        // emplace ignores a name that is already present, so a clone does not displace the node it
        // was copied from.
        for (size_t n = 0; n < nodeNames.size(); ++n) biomeNodes.emplace(nodeNames[n], n);
        for (size_t n = 0; n < nodes.size(); ++n) {
            const RegistryEntry& entry = registry_[nodeNames[n]];
            PlanetTypeBiome& node = nodes[n];
            node.BiomeVersions = biomes_.Find(nodeNames[n]);
            // Both pointers lead into the biome table, which therefore has to outlive the planet
            // types.
            node.Biome = node.BiomeVersions ? node.BiomeVersions->FindVersion(entry.Version) : nullptr;
            if (!node.Biome) {
                // A version the biome file does not define cannot generate anything.
                Log(LOGFILE_STARTUP, LOG_ERROR, "Planet type ID=", id_, ": Biome <", nodeNames[n], "> has no version ",
                    entry.Version, ".");
                return false;
            }
            node.HeightFormula = node.Biome->GetHeightFormula(categoryIds, biomeNodes);
            node.CategoryIds = entry.CategoryIds;
            // Before version 2 each node weighs the same, whatever factor the file gives.
            node.Weight = generatorVersion_ >= 2 ? entry.ProbabilityFactor : 1;
            // 0 for a biome with a river through it, 1 for a river sink, 2 for neither. A river
            // biome takes precedence over the sink flag.
            node.RiverMode = entry.RiverBiome != -1 ? 0 : entry.RiverSink ? 1 : 2;
            node.RiverBiome = entry.RiverBiome == -1 ? 0xFFFF : static_cast<uint16_t>(entry.RiverBiome);
            // A width of 0, as when no rule names the pair, becomes 2 here; the packet carries the
            // value before this limit.
            node.RiverWidth = std::clamp<uint8_t>(entry.RiverWidth, 2, 8);
        }
        for (const auto& [from, rules] : rulesByName_) {
            BiomeTransitionRuleSet& set = type.TransitionRules[registry_[from].Index];
            // Starts at 1, so the largest size is at least 1 even if the rules all have size 0.
            set.MaxSize = 1;
            for (const auto& [to, rule] : rules) {
                const uint16_t neighbour = to.empty() ? BiomeTransitionRuleSet::kAnyNeighbour : registry_[to].Index;
                const int16_t transition =
                    rule.TransitionBiome.empty() ? int16_t{-1} : static_cast<int16_t>(registry_[rule.TransitionBiome].Index);
                set.rules.try_emplace(neighbour, BiomeTransitionRule{rule.Priority, rule.Size, transition});
                set.MaxSize = std::max(set.MaxSize, rule.Size);
            }
        }

        // Types for higher levels are rarer, in steps of five levels using integer division.
        // MinLevel 1 is raised to 5 and gives 20/20 = 1, level 12 gives 19/20 = 0.95, and level 50
        // or more gives 11/20 = 0.55.
        const double levelFactor =
            static_cast<double>(21 - std::clamp<uint32_t>(minLevel_, 5, 50) / 5) / 20.0;
        const double weight = probability_ * levelFactor;
        info.Probability = weight;
        // Kept unnormalised, because the same file can belong to several generations with
        // different sums.
        tables_.FileWeights[file_][id_] = weight;
        // Moves the definition away; the references type and nodes point into it and must not be
        // used after this. A repeated ID in the same file replaces the earlier definition.
        tables_.PlanetTypeTable[file_].insert_or_assign(id_, std::move(definition));
        infos_.push_back(std::move(info));
        return true;
    }

public:
    // Empty until Build succeeds; ReadPlanetTypeFile then moves the contents on.
    std::vector<PlanetTypeInfo> infos_;

private:
    const BiomeTable& biomes_;
    PlanetTypeFileNames& names_;
    PlanetTypeTables& tables_;
    PlanetTypeFileKey file_;

    uint64_t id_ = 0;
    uint32_t minTemperature_ = 243, maxTemperature_ = 243, generatorVersion_ = 0;
    double probability_ = 0.001;
    bool notYetImplemented_ = false, hasAtmosphere_ = false;
    uint16_t minLevel_ = 1, groundHeight_ = 500;
    // Used for whatever the atmosphere element does not set; the rows follow the order of kColours
    // in ReadAtmosphere.
    std::array<std::array<float, 3>, 5> colours_ = {{{0.0f, 0.0f, 0.0f},
                                                     {225.0f / 255.0f, 100.0f / 255.0f, 10.0f / 255.0f},
                                                     {0.0f, 0.5f, 1.0f},
                                                     {0.235f, 0.745f, 1.0f},
                                                     {0.925f, 0.925f, 1.0f}}};
    // The sorted order fixes the node numbering, so it does not depend on the order in the file.
    // References to entries stay valid while others are inserted, which the reading methods need.
    std::map<std::string, RegistryEntry> registry_;
    std::map<std::string, uint32_t> categories_;
    std::vector<std::string> poleNames_;
    // Biome, then neighbour, then rule; an empty neighbour name stands for any.
    std::map<std::string, std::map<std::string, RuleByName>> rulesByName_;
    std::map<std::string, std::map<std::string, uint8_t>> riversByName_;
};

void ReadStation(pugi::xml_node element, const std::string& dataFolder, PlanetTypeFileNames& names,
                 PlanetTypeTables& tables, PlanetTypeFileKey file, std::vector<PlanetTypeInfo>& infos) {
    const uint64_t id = element.attribute("ID").as_ullong(18446744073709551615ull);
    StationType station;
    station.Faction = element.attribute("Faction").as_ullong(0);
    station.Probability = std::fabs(PlanetTypeDouble(element, "Probability", 0.001));
    station.Filename = element.attribute("Filename").value();
    station.NotYetImplemented = element.attribute("NotYetImplemented").as_bool(false);
    // A station whose file cannot be found is skipped with a warning and loading goes on, unlike a
    // rejected planet type, which fails the whole load.
    if (ResolveGameDataFile(dataFolder, station.Filename).empty()) {
        Log(LOGFILE_STARTUP, LOG_WARNING, "Space station ID=", id, ": Filename \"", station.Filename,
            "\" does not name a file of the game data; the station is left out.");
        return;
    }
    StationSpawns spawns;
    for (pugi::xml_node child : element.children("npcSpawn")) {
        StationSpawn spawn;
        spawn.NpcId = child.attribute("NpcID").as_ullong(0);
        spawn.AI = child.attribute("AI").as_ullong(4294967295u);
        spawn.Faction = child.attribute("Faction").as_ullong(0);
        spawn.LevelOffset = static_cast<int8_t>(child.attribute("LevelOffset").as_int(0));
        spawn.Type = child.attribute("Type").value();
        spawn.QuestOnly = child.attribute("QuestOnly").as_bool(false);
        // A spawn without an NPC is kept only if it is for quests alone.
        if (spawn.NpcId == 0 && !spawn.QuestOnly) continue;
        // Grouped by modifier, then by spawn name; several elements with the same pair add up, and
        // a missing attribute counts as an empty name.
        spawns[child.attribute("Modifier").value()][child.attribute("SpawnName").value()].push_back(std::move(spawn));
    }
    PlanetTypeInfo info;
    info.Id = id;
    info.Flags = PlanetTypeInfo::kFlagSpaceStation | (station.NotYetImplemented ? PlanetTypeInfo::kFlagNotYetImplemented : 0);
    // Stations share the planet type record and store other things in its fields: the number of
    // the file name here, and the faction split into its upper and lower 32 bits below. Faction
    // 4294967298 becomes 1 and 2. The space station flag tells a reader which meaning applies.
    info.MinTemperature = names.Add(station.Filename);
    info.MaxTemperature = static_cast<uint32_t>(station.Faction >> 32);
    info.GeneratorVersion = static_cast<uint32_t>(station.Faction);
    info.Probability = station.Probability;
    infos.push_back(std::move(info));
    tables.FileStations[file][id] = station;
    // Keyed by ID alone, not by file, so a station read later with the same ID replaces these
    // spawns.
    tables.StationSpawnTable[id] = std::move(spawns);
}

// One unusable planet type makes the whole file fail. Types read before it are then already in the
// tables, so a false result means the tables are incomplete.
bool ReadPlanetTypeFile(const std::string& path, PlanetTypeFileKey file, const BiomeTable& biomes,
                        const std::string& dataFolder, PlanetTypeTables& tables) {
    pugi::xml_document document;
    if (!document.load_file(path.c_str())) return false;
    PlanetTypeFileNames names;
    std::vector<PlanetTypeInfo> infos;
    // Indexing creates the entries, so a file without planet types or stations still has empty
    // ones.
    tables.FileWeights[file];
    tables.FileStations[file];
    for (pugi::xml_node child : document.document_element().children()) {
        const std::string_view kind = child.name();
        if (kind == "planetType") {
            // A fresh reader for each element keeps registries and categories apart, while the
            // name list is shared by the file because the packet holds one list for all its types.
            PlanetTypeReader reader(biomes, names, tables, file);
            if (!reader.Read(child)) return false;
            for (PlanetTypeInfo& info : reader.infos_) infos.push_back(std::move(info));
        } else if (kind == "spaceStation") {
            ReadStation(child, dataFolder, names, tables, file, infos);
        }
    }
    // The packet is built from the stored lists, since names and infos have been moved from by
    // then. A file already present keeps its first lists and packet.
    const auto [entry, added] = tables.FileInfos.try_emplace(file, std::move(names.names), std::move(infos));
    if (added)
        tables.PlanetTypePackets.try_emplace(file, BuildPlanetTypePacket(entry->second.first, entry->second.second, file));
    return true;
}

} // namespace

PlanetTypeTables::PlanetTypeTables() = default;
PlanetTypeTables::~PlanetTypeTables() = default;

// The single instance behind the lookups below, created on first use. LoadPlanetTypes fills
// whichever tables it is given, so lookups find only what was loaded into this one.
PlanetTypeTables& PlanetTypeTables::Get() {
    static PlanetTypeTables tables;
    return tables;
}

bool LoadPlanetTypes(const std::string& planetTypeFolder, const std::vector<PlanetTypeGeneration>& generations,
                     const BiomeTable& biomes, const std::string& dataFolder, PlanetTypeTables& tables) {
    if (generations.empty()) return false;
    // Lets a file that several generations share be parsed just once; its raw weights are then
    // copied for each of them.
    std::set<PlanetTypeFileKey> read;
    for (uint64_t g = 0; g < generations.size(); ++g) {
        for (const auto& [a, b] : generations[g]) {
            const PlanetTypeFileKey key{a, b};
            if (!read.insert(key).second) continue;
            const std::string path = planetTypeFolder + std::to_string(a) + "_" + std::to_string(b) + ".xml";
            if (!ReadPlanetTypeFile(path, key, biomes, dataFolder, tables)) return false;
        }
        // Sums over all files of the generation, so the chances of its planet types together make
        // 1. Files with raw weights 1 and 3 become 0.25 and 0.75, and the first file alone in
        // another generation becomes 1. Stations are normalised separately.
        double planetSum = 0.0, stationSum = 0.0;
        for (const auto& [a, b] : generations[g]) {
            const PlanetTypeFileKey key{a, b};
            const PlanetTypeGenerationFileKey at{g, a, b};
            tables.PlanetTypeWeights[at] = tables.FileWeights[key];
            tables.StationTypeTable[at] = tables.FileStations[key];
            for (const auto& [id, weight] : tables.PlanetTypeWeights[at]) planetSum += weight;
            for (const auto& [id, station] : tables.StationTypeTable[at]) stationSum += station.Probability;
        }
        // A generation that could produce no planet stops the load, which also keeps the division
        // below from dividing by zero.
        if (generations[g].empty() || planetSum == 0.0) {
            Log(LOGFILE_STARTUP, LOG_ERROR, kWeightSumError);
            return false;
        }
        for (const auto& [a, b] : generations[g]) {
            const PlanetTypeGenerationFileKey at{g, a, b};
            for (auto& [id, weight] : tables.PlanetTypeWeights[at]) weight /= planetSum;
            // Stations are optional: a sum of zero leaves their probabilities as they are.
            if (stationSum != 0.0)
                for (auto& [id, station] : tables.StationTypeTable[at]) station.Probability /= stationSum;
        }
    }
    return !tables.PlanetTypeTable.empty();
}

// The pointer leads into the shared tables, so it is good only while that entry is there. An
// unknown file or ID gives null.
const PlanetTypeDefinition* FindPlanetTypeDefinition(PlanetTypeFileKey file, uint64_t id) {
    const PlanetTypeTables& tables = PlanetTypeTables::Get();
    const auto f = tables.PlanetTypeTable.find(file);
    if (f == tables.PlanetTypeTable.end()) return nullptr;
    const auto t = f->second.find(id);
    return t == f->second.end() ? nullptr : &t->second;
}

// Points to a part of the definition found above and lives exactly as long as it does.
const PlanetType* PlanetType::Find(PlanetTypeFileKey file, uint64_t id) {
    const PlanetTypeDefinition* definition = FindPlanetTypeDefinition(file, id);
    return definition ? &definition->Generation : nullptr;
}

// Follows biome changes until the sample fits the current node or no change handles the violated
// bound; then that node is the answer. With MaxHeight 100 and a sample at height 150, it follows
// condition 1. Types of later versions return the start unchanged.
uint16_t WalkBiomeTransitions(const PlanetType& type, uint16_t start, const BiomeSample& sample) {
    if (type.GeneratorVersion != 0) return start;
    uint16_t a = start;
    // The number of rounds is limited to the number of nodes, so changes that lead in a circle
    // still come to an end.
    for (size_t round = 0; round < type.Biomes.size(); ++round) {
        if (a >= type.Biomes.size() || !type.Biomes[a].Biome) return a;
        const Biome_t& b = *type.Biomes[a].Biome;
        int32_t condition;
        // The order decides when several bounds are violated: height goes before temperature, and
        // temperature before gradient.
        if (sample.height > b.MaxHeight) condition = 1;
        else if (sample.height < b.MinHeight) condition = -1;
        else if (sample.temperature > b.MaxTemperature) condition = 3;
        else if (sample.temperature < b.MinTemperature) condition = -3;
        else if (sample.gradient > static_cast<double>(b.MaxGradient)) condition = 2;
        else if (b.MinGradient != 0 && sample.gradient <= static_cast<double>(b.MinGradient)) condition = -2;
        else return a;
        const auto& transitions = type.Biomes[a].Transitions;
        // Taking the first match is enough, because the cloning in Build left at most one
        // transition per condition.
        const auto next = std::find_if(transitions.begin(), transitions.end(),
                                       [&](const PlanetTypeTransition& t) { return t.Condition == condition; });
        if (next == transitions.end()) return a;
        a = next->Target;
    }
    return a;
}

// Without a space object the limit is at its largest; near a planet it is half the reach radius,
// so 10000 gives 5000. For other objects the radius is ignored and 50 applies.
float GetSpaceMovementLimit(int32_t spaceObjectType, double reachRadius) {
    if (spaceObjectType == kNoSpaceObject) return 1.2e11f;
    if (spaceObjectType == kSpaceObjectPlanet) return static_cast<float>(reachRadius * 0.5);
    return 50.0f;
}

bool LoadBiomesAndPlanetTypes(const std::string& worldFolder, const std::vector<PlanetTypeGeneration>& generations) {
    // Biomes come first because the planet type reader drops names it cannot find in the biome
    // table.
    if (!LoadBiomeFile(kBiomeFile, BiomeTable::Get(), &ItemManager::GetItem)) return false;
    // The subfolder is appended as it is, so worldFolder has to end with a separator. Station
    // files are looked up in the game data folder, not in the world.
    return LoadPlanetTypes(worldFolder + kPlanetTypeFolder, generations, BiomeTable::Get(), kGameDataFolder,
                           PlanetTypeTables::Get());
}
