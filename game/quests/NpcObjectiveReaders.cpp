// The readers of the objective kinds whose NPCs quest generation places: collect an item the NPCs
// drop, kill or confront them, interact or talk with them, in the open world and at quest hubs,
// or inside generated terrain objects. Each logs its checks to the initialization log.
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <pugixml.hpp>

#include "core/Log.h"
#include "formulas/ModelVariationSlot.h"
#include "game/quests/ItemObjectives.h"
#include "game/quests/NpcObjectives.h"
#include "game/quests/ObjectiveNpcDescriptions.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestBranchSets.h"
#include "game/quests/QuestKindReaders.h"
#include "game/quests/QuestNpcChange.h"
#include "game/quests/QuestParser.h"
#include "game/quests/QuestPartReaders.h"
#include "game/quests/QuestXmlValues.h"
#include "rules/Ability.h"
#include "rules/Buff.h"
#include "terrain/objects/TerrainObjectRegistries.h"
#include "world/npcs/definitions/ModelVariationReader.h"
#include "world/npcs/definitions/Species.h"

namespace qkr = QuestKindReaders;

// --- shared by the kind readers ----------------------------------------------------------------

const BiomeIdentifier* QuestKindReaders::FindBiome(std::string_view name) {
    // The result is a plain pointer that carries no ownership. An empty name gives null without a
    // lookup.
    return name.empty() ? nullptr : FindBiomeByName(name).get();
}

// The name is the element's text, not an attribute. An element without text looks up the empty
// string, because pugixml returns that instead of null.
SharedPointer<const Ability> QuestKindReaders::FindAbility(const pugi::xml_node& element) {
    return AbilityLoader::GetAbilityByName(element.text().get());
}

// Null means the problem is already logged with the quest id, so callers just return false and add
// no line of their own.
const BiomeIdentifier* QuestKindReaders::ReadBiome(const Quest& quest, const pugi::xml_node& element) {
    std::string name;
    for (const pugi::xml_attribute a : element.attributes())
        if (QuestXml::Named(a, "Name"))
            name = a.value();
    const BiomeIdentifier* biome = FindBiome(name);
    if (!biome)
        Log(LOGFILE_INITIALIZATION, LOG_WARNING, "Unknown biome \"", name, "\" in quest objective. Quest ID: ", quest.id);
    return biome;
}

namespace NpcObjectiveReading {
namespace {

using QuestXml::Is;

// --- NPC descriptions --------------------------------------------------------------------------

enum class NpcKind { CollectItemDrop, KillNpcs, InteractNpcs, TalkToNpcs };

// Holds what differs between the placed-NPC kinds, so that one element reader and one child reader
// serve them all. A false flag makes the matching attribute or element unrecognised for that kind.
struct NpcRules_t {
    NpcKind kind;
    // Only the starting value: an "Attitude" attribute is applied to a copy of it, and the outcome
    // is merged into the NPC flags once all attributes are read.
    uint64_t attitude;        // the default attitude code
    bool drops;               // "DropChance" and "drop"
    bool attackable;          // "Attackable", "AttackableByPlayer", "AllowNpcAttack"
    bool changes;             // "change" elements
    bool onInteract;          // "onInteract" elements
    const char* speciesLine;
    const char* missingLine;  // null: names the objective's "Type"
};

// The returns fill the struct by position, so a new or moved field must be matched in each of
// them. For example {kind, 2, true, false, false, false, ...} means attitude 2, drops on, and
// attackable, changes and onInteract off. TalkToNpcs leaves the switch and takes the last return,
// which gives every path a value.
NpcRules_t RulesOf(NpcKind kind) {
    switch (kind) {
    case NpcKind::CollectItemDrop:
        return {kind, 2, true, false, false, false,
                "Invalid quest objective \"CollectItemDrop\" - invalid Species ID or drop chance. Quest ID: ",
                "Invalid quest objective \"CollectItemDrop\" - no NPCs specified. Quest ID: "};
    case NpcKind::KillNpcs:
        // The missing line is null because the reader using these rules serves two objective
        // types; HasNpcs then builds the message from the type actually read.
        return {kind, 2, false, false, true, false, "Invalid quest objective \"KillNpcs\" - invalid Species ID. Quest ID: ",
                nullptr};
    case NpcKind::InteractNpcs:
        return {kind, 0, false, true, true, true, "Invalid quest objective \"InteractNpcs\" - invalid Species ID. Quest ID: ",
                "Invalid quest objective \"InteractNpcs\" - no NPCs specified. Quest ID: "};
    case NpcKind::TalkToNpcs:
        break;
    }
    return {kind, 0, false, true, true, true, "Invalid quest objective \"TalkToNpcs\" - invalid Species ID. Quest ID: ",
            "Invalid quest objective \"TalkToNpcs\" - no NPCs specified. Quest ID: "};
}

/// What the NPC elements of one objective are read into.
struct NpcCollections_t {
    // Keyed by the biome's address, so two "biome" elements that resolve to the same biome add to
    // one list instead of replacing each other.
    std::unordered_map<const BiomeIdentifier*, std::vector<QuestObjective::WorldNpcDesc_t>> biomeNpcs;
    std::vector<QuestHubGroup_t<QuestObjective::HubNpcDesc_t>> hubGroups;
    std::vector<QuestReuse_t> reuse;
    QuestNpcChanges_t changes;

    // Changes are left out on purpose of the test: an objective with "change" elements but no
    // biome, hub or reuse source still counts as having no NPCs.
    bool Empty() const { return biomeNpcs.empty() && hubGroups.empty() && reuse.empty(); }
    // Moves the biome lists and the reuse list out, so call it once per collection and after the
    // Empty check; afterwards the collection no longer describes what was read.
    QuestObjectiveNpcPlacement_t Placement() {
        return {std::move(biomeNpcs), ShareListsByHubName(hubGroups), std::move(reuse)};
    }
};

/// Reads one NPC element into `d` (a world or a hub description). False after the kind's
/// species line when the quest is to be rejected.
template <class Desc>
bool ReadNpcElement(const NpcRules_t& rules, const Quest& quest, uint16_t count, const pugi::xml_node& npc, Desc& d) {
    // World and hub descriptions have different members. Testing this constant with "if constexpr"
    // discards the branch that names members the other type lacks, so one body compiles for both.
    constexpr bool hub = std::is_same_v<Desc, QuestObjective::HubNpcDesc_t>;
    uint64_t attitude = rules.attitude;
    // Kept apart from the id itself so that an explicit AI="0" counts as given and is not replaced
    // by the species' own AI.
    bool aiGiven = false;
    for (const pugi::xml_attribute a : npc.attributes()) {
        const std::string_view name = a.name(), value = a.value();
        if (name == "ID") {
            d.speciesId = a.as_ullong();
        } else if (name == "AI") {
            d.aiId = a.as_ullong();
            aiGiven = true;
        } else if (name == "Faction") {
            d.factionId = a.as_ullong();
        } else if (name == "LevelOffset") {
            // Keeps the low eight bits and reads them as signed: "-3" passes through 253 and comes
            // back as -3, while "255" becomes -1.
            d.levelOffset = int8_t(uint8_t(a.as_int()));
        } else if (name == "DropChance" && rules.drops) {
            // This adds a single-item drop, and it sits in the same list as the "drop" children.
            // Having any entry here also keeps the certain default drop from being added below.
            d.drops.push_back({1, a.as_double()});
        } else if (name == "Strength") {
            // The single-strong flag is offered only when the objective needs exactly one NPC; for
            // any other count the argument is 0.
            QuestNpcAttributes::ApplyStrength(value, d.npcFlags, count == 1 ? uint64_t(QuestNpcSingleStrong) : 0);
        } else if (name == "Attitude") {
            QuestNpcAttributes::ApplyAttitude(value, attitude);
        } else if (rules.attackable && QuestNpcAttributes::ApplyAttackable(name, a.as_bool(), d.npcFlags)) {
            // applied by the test
        } else if constexpr (hub) {
            if (name == "UseHubAI")
                d.useHubAI = a.as_bool();
        } else {
            if (name == "GenerateOnLiquidSurfaceWithOffset") {
                // Attributes take effect in document order. A "MaxHeight" written after this one
                // replaces the -1, while one written before it is overwritten.
                d.liquidSurfaceOffset = a.as_int();
                d.maxHeight = -1;
            } else if (name == "MinHeight") {
                d.minHeight = a.as_int();
            } else if (name == "MaxHeight") {
                d.maxHeight = a.as_int();
            }
        }
    }
    for (const pugi::xml_node child : npc.children()) {
        if (rules.drops && Is(child, "drop")) {
            // The count is narrowed to 16 bits before the test, so 65536 turns into 0 and the drop
            // is skipped, just like one with no count or with a chance of 0 or less.
            const uint16_t dropCount = uint16_t(QuestXml::U64(child, "Count", 0));
            const double chance = QuestXml::Double(child, "Chance", 0.0);
            if (chance > 0 && dropCount != 0)
                d.drops.push_back({dropCount, chance});
        } else if constexpr (hub) {
            if (Is(child, "spawn")) {
                // Each "spawn" child adds an entry even if it carries neither attribute; the
                // missing part then keeps its initial value.
                auto& spawn = d.spawnTypes.emplace_back();
                for (const pugi::xml_attribute a : child.attributes()) {
                    if (QuestXml::Named(a, "Type"))
                        spawn.first = a.value();
                    else if (QuestXml::Named(a, "All"))
                        spawn.second = a.as_bool();
                }
            }
        }
    }
    // Runs after both the attributes and the children, since either can supply a drop. With none,
    // the NPC drops one item with certainty, which makes its expected drops 1.0.
    if (rules.drops && d.drops.empty())
        d.drops.push_back({1, 1.0});

    // Only a talk NPC at a hub may leave its species open, by giving no ID or an ID of 0. It then
    // takes its variation names instead of a model variation, keeps the AI id read so far and
    // skips the species check. Every other NPC must name a known species.
    bool openSpecies = false;
    if constexpr (hub)
        openSpecies = rules.kind == NpcKind::TalkToNpcs && d.speciesId == 0;
    if (openSpecies) {
        if constexpr (hub)
            d.variationNames = ReadVariationNames(npc);
    } else {
        // Needs the species id, so it cannot move into the attribute loop, where "ID" may still be
        // to come. The four numbers are stored value first, then mask, each with its high part
        // before its low part.
        const auto [value, mask] = ReadModelVariation(npc, d.speciesId);
        d.variation = {value.high, value.low, mask.high, mask.low};
        // Id 0 is not looked up at all; it leaves the species null and is rejected by the same
        // test as an unknown id.
        const SharedPointer<const Species> species = d.speciesId ? Species::GetSpecies(d.speciesId) : SharedPointer<const Species>();
        if (!species) {
            Log(LOGFILE_INITIALIZATION, LOG_ERROR, rules.speciesLine, quest.id);
            return false;
        }
        // The fallback waits until here because the species is known only now and the "AI"
        // attribute may stand anywhere in the element.
        if (!aiGiven)
            d.aiId = species->aiID;
        if constexpr (hub)
            d.withoutSpecies = false;
    }
    // Merged last: had the default been put into the flags at the start, an "Attitude" attribute
    // would have added its bits to the default ones instead of replacing them.
    d.npcFlags |= attitude;
    if (rules.drops) {
        // The sum of count times chance over the list. Two items at 0.25 and one at 0.5 give 0.5 +
        // 0.5 = 1.0 expected drops per NPC.
        d.expectedDrops = 0.0;
        for (const QuestNpcDrop_t& drop : d.drops)
            d.expectedDrops += double(drop.count) * drop.chance;
    }
    return true;
}

/// Reads the shared NPC children "biome", "hub", "reuse", "change" and "onInteract" that the
/// kind takes. `handled` tells whether the child was one of them; false rejects the quest.
bool ReadNpcChild(const NpcRules_t& rules, const Quest& quest, uint16_t count, const pugi::xml_node& child,
                  NpcCollections_t& out, bool& handled) {
    // Set first and cleared only in the last branch. A return of false therefore means a
    // recognised child that failed, whereas an unrecognised child returns true with `handled`
    // false, and the caller decides what to do with it.
    handled = true;
    if (Is(child, "biome")) {
        const BiomeIdentifier* biome = qkr::ReadBiome(quest, child);
        if (!biome)
            return false;
        for (const pugi::xml_node npc : child.children()) {
            // Skips text and comment nodes. The element's name is not looked at, so each element
            // inside a biome is read as an NPC.
            if (npc.type() != pugi::node_element)
                continue;
            QuestObjective::WorldNpcDesc_t d;
            if (!ReadNpcElement(rules, quest, count, npc, d))
                return false;
            // The list is created here, on the first NPC read, and not when the biome is found. A
            // biome without NPC elements thus leaves no entry, and Empty still reports that
            // nothing was placed.
            out.biomeNpcs[biome].push_back(std::move(d));
        }
    } else if (Is(child, "hub")) {
        // The group is added before its children are read, so NPCs and hub names may come in any
        // order. The reference stays valid because nothing in the loop adds another group.
        QuestHubGroup_t<QuestObjective::HubNpcDesc_t>& group = out.hubGroups.emplace_back();
        for (const pugi::xml_node entry : child.children()) {
            if (entry.type() != pugi::node_element)
                continue;
            if (Is(entry, "npc")) {
                QuestObjective::HubNpcDesc_t d;
                if (!ReadNpcElement(rules, quest, count, entry, d))
                    return false;
                group.Entries.push_back(std::move(d));
            } else {
                // Any element other than "npc" is handed on as a source of hub names, so a new
                // kind of child for hubs needs its own branch before this one.
                ReadHubNames(entry, group.HubNames);
            }
        }
    } else if (Is(child, "reuse")) {
        AppendQuestReuse(quest, child, out.reuse);
    } else if ((rules.changes && Is(child, "change")) || (rules.onInteract && Is(child, "onInteract"))) {
        // Both element names go into the same map, under the species id, or under 0 when "Species"
        // is absent. Repeated elements for one species are appended in document order.
        out.changes[QuestXml::U64(child, "Species", 0)].push_back(ReadQuestNpcChange(child));
    } else {
        handled = false;
    }
    return true;
}

/// The missing-NPCs check after the last child; false after its line.
bool HasNpcs(const NpcRules_t& rules, const Quest& quest, const QuestObjectiveValues_t& values,
             const NpcCollections_t& npcs) {
    // Runs after all children, as the sources may come in any order and any one of them is enough.
    if (!npcs.Empty())
        return true;
    if (rules.missingLine)
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, rules.missingLine, quest.id);
    else
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Invalid quest objective \"", values.type,
            "\" - no NPCs specified. Quest ID: ", quest.id);
    return false;
}

/// Reads every child of a placed-NPC kind: the NPC sources and changes first, any other child
/// through `other`; then the missing-NPCs check. False when the objective is refused.
template <class Other>
bool ReadNpcChildren(const NpcRules_t& rules, const Quest& quest, const pugi::xml_node& element,
                     const QuestObjectiveValues_t& values, NpcCollections_t& npcs, Other other) {
    // `other` sees a child only if the shared reader did not claim it, so a kind cannot use it to
    // override "biome", "hub" or "reuse". Reading stops at the first failing child; what was
    // collected up to then stays with the caller, which must drop it.
    for (const pugi::xml_node child : element.children()) {
        bool handled = false;
        if (!ReadNpcChild(rules, quest, values.count, child, npcs, handled))
            return false;
        if (!handled)
            other(child);
    }
    return HasNpcs(rules, quest, values, npcs);
}

// --- interaction settings ----------------------------------------------------------------------

/// Reads the interaction children of the interact kinds ("npcInfo", "interaction", "defeat",
/// "item", "ability") into `i`; false when `child` is none of them.
bool ReadInteractionChild(const pugi::xml_node& child, QuestNpcInteraction_t& i) {
    if (Is(child, "npcInfo")) {
        for (const pugi::xml_attribute a : child.attributes())
            if (QuestXml::Named(a, "MaxHealthOnInteract")) {
                const double v = a.as_double();
                // Anything outside the range above 0 up to 1 falls back to the full fraction: 0.3
                // is kept, while 0, -1 and 1.5 all become 1.0. Text that is no number reads as 0
                // in pugixml and so gives 1.0 as well.
                i.maxHealthFraction = v <= 0.0 || v > 1.0 ? 1.0 : v;
            }
    } else if (Is(child, "interaction")) {
        for (const pugi::xml_attribute a : child.attributes()) {
            // Attributes that are absent leave their settings alone, so the defaults from the
            // objective's values survive. "EndCombat" and "TurnFriendly" set the same flag; when
            // both are given, the later one decides.
            const std::string_view name = a.name();
            if (name == "Lua")
                i.luaFunction = a.value();
            else if (name == "UseBuff")
                i.buff = Buff::GetBuffByName(a.value());
            else if (name == "DespawnMs")
                i.despawnMs = a.as_uint();
            else if (name == "EndCombat" || name == "TurnFriendly")
                i.turnFriendly = a.as_bool();
            else if (name == "ForceUnique")
                i.forceUnique = a.as_bool();
        }
    } else if (Is(child, "defeat")) {
        // The defeat species is not checked here: an NPC whose species is unknown stays as it is.
        i.defeatMode = true;
        // The loop must finish before the model variation is read, because that call takes the
        // defeat species id found here.
        for (const pugi::xml_attribute a : child.attributes()) {
            if (QuestXml::Named(a, "SpeciesID"))
                i.defeatSpeciesId = a.as_ullong();
            else if (QuestXml::Named(a, "AI"))
                i.defeatAi = a.as_ullong();
        }
        const auto [value, mask] = ReadModelVariation(child, i.defeatSpeciesId);
        i.defeatModelVariation = {value.high, value.low};
        i.defeatModelVariationMask = {mask.high, mask.low};
    } else if (Is(child, "item")) {
        for (const pugi::xml_attribute a : child.attributes())
            if (QuestXml::Named(a, "ID"))
                i.itemId = a.as_ullong();
    } else if (Is(child, "ability")) {
        // An unknown ability name leaves the id as it was and does not make the child
        // unrecognised, so the objective is still accepted.
        if (const SharedPointer<const Ability> ability = qkr::FindAbility(child))
            i.abilityId = ability->id;
    } else {
        return false;
    }
    return true;
}

/// The interaction defaults an objective's common values give.
QuestNpcInteraction_t InteractionDefaults(const QuestObjectiveValues_t& values) {
    // Must be in place before the children are read, since an "interaction" child may override
    // parts of it. A needed count of 1 turns `forceUnique` on and a count of 3 leaves it off,
    // unless "ForceUnique" says otherwise.
    QuestNpcInteraction_t i;
    i.neededCount = values.count;
    i.requiredItemObjective = values.itemSource;
    i.consumeRequiredItem = values.consumeItem;
    i.forceUnique = values.count == 1;
    return i;
}

/// The "Lua" of the last "interaction" attribute that names one.
void ReadTalkInteraction(const pugi::xml_node& child, std::string& script) {
    // A child without "Lua" leaves `script` untouched, so with several children the last one that
    // has the attribute wins.
    for (const pugi::xml_attribute a : child.attributes())
        if (QuestXml::Named(a, "Lua"))
            script = a.value();
}

// --- the kinds in the open world and at hubs ---------------------------------------------------

/// The item the NPCs of an item-drop kind drop (the last "item" child); 0, after the kind's
/// line, when it or the count is missing.
uint64_t ReadDroppedItem(const Quest& quest, const pugi::xml_node& element, const QuestObjectiveValues_t& values,
                         const char* kind) {
    // Item id 0 doubles as the failure value, which is why an id of 0 in the data is refused here
    // together with a zero count.
    const uint64_t itemId = qkr::LastChildId(element, "item");
    if (itemId != 0 && values.count != 0)
        return itemId;
    Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Invalid quest objective \"", kind, "\" - invalid Item ID or count. Quest ID: ",
        quest.id);
    return 0;
}

bool ReadCollectItemDrop(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                         QuestObjectiveValues_t& values) {
    // Checked before any NPC is read, so a missing item or count is the first error logged and no
    // NPC messages follow it.
    const uint64_t itemId = ReadDroppedItem(quest, element, values, "CollectItemDrop");
    if (itemId == 0)
        return false;
    const NpcRules_t rules = RulesOf(NpcKind::CollectItemDrop);
    NpcCollections_t npcs;
    for (const pugi::xml_node child : element.children()) {
        // Only the NPC sources are passed on; the "item" child has already been read above. As
        // these three names are all recognised by the shared reader, `handled` needs no check
        // afterwards.
        if (!Is(child, "biome") && !Is(child, "hub") && !Is(child, "reuse"))
            continue;
        bool handled = false;
        if (!ReadNpcChild(rules, quest, values.count, child, npcs, handled))
            return false;
    }
    if (!HasNpcs(rules, quest, values, npcs))
        return false;
    auto objective = std::make_unique<QuestObjectiveCollectItemDrop>();
    objective->itemId = itemId;
    objective->count = values.count;
    objective->placement = npcs.Placement();
    qkr::File(quest, state, std::move(objective), values);
    return true;
}

bool ReadKillOrConfrontNpcs(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                            QuestObjectiveValues_t& values) {
    // Kill and confront objectives share these rules and the whole reading pass. The objective's
    // type is consulted only at the end, to choose the class to build.
    const NpcRules_t rules = RulesOf(NpcKind::KillNpcs);
    NpcCollections_t npcs;
    std::string script;
    SharedPointer<const Buff> buff;
    // The delay and health values hold when no "confront" child overrides them. For a "KillNpcs"
    // objective, whatever such a child sets is read and then discarded.
    uint32_t despawnMs = 5000;
    double health = 0.5;
    std::vector<QuestNpcChange_t> confronts;
    const bool read = ReadNpcChildren(rules, quest, element, values, npcs, [&](const pugi::xml_node& child) {
        if (Is(child, "confront")) {
            for (const pugi::xml_attribute a : child.attributes()) {
                const std::string_view name = a.name();
                if (name == "Lua")
                    script = a.value();
                else if (name == "Buff")
                    buff = Buff::GetBuffByName(a.value());
                else if (name == "DespawnMs")
                    despawnMs = a.as_uint();
                else if (name == "Health")
                    health = a.as_double();
            }
            // Each "confront" child adds an entry with its own texts, while the attributes above
            // go into shared variables. Two children thus give two entries, but only one script,
            // buff, delay and health, each taken from the last child that names it.
            QuestNpcChange_t& confront = confronts.emplace_back();
            for (const pugi::xml_node text : child.children("text"))
                confront.texts.emplace_back(text.child_value());
        }
    });
    if (!read)
        return false;
    // Moves the collected changes and sources into the objective, so it may run only once. That
    // holds because exactly one of the two branches below calls it. Taking the base class lets
    // both objective types share it.
    auto fill = [&](QuestObjectiveKillNpcsBase& o) {
        o.neededCount = values.count;
        o.npcChanges = std::move(npcs.changes);
        o.placement = npcs.Placement();
    };
    // Any type other than "KillNpcs" is built as a confront objective, so registering this reader
    // for a further type needs a branch here.
    if (values.type == "KillNpcs") {
        auto objective = std::make_unique<QuestObjectiveKillNpcs>();
        fill(*objective);
        qkr::File(quest, state, std::move(objective), values);
    } else {
        auto objective = std::make_unique<QuestObjectiveConfrontNpcs>();
        fill(*objective);
        objective->maxHealthFraction = health;
        objective->buff = std::move(buff);
        objective->luaFunction = std::move(script);
        objective->despawnMs = despawnMs;
        objective->confrontChanges = std::move(confronts);
        qkr::File(quest, state, std::move(objective), values);
    }
    return true;
}

bool ReadInteractNpcs(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                      QuestObjectiveValues_t& values) {
    const NpcRules_t rules = RulesOf(NpcKind::InteractNpcs);
    NpcCollections_t npcs;
    // Starts from the objective's values; the children then change it through the reference the
    // lambda captures. The lambda ignores the reader's result, so an unknown child is passed over
    // without rejecting the quest.
    QuestNpcInteraction_t interaction = InteractionDefaults(values);
    if (!ReadNpcChildren(rules, quest, element, values, npcs,
                         [&](const pugi::xml_node& child) { ReadInteractionChild(child, interaction); }))
        return false;
    auto objective = std::make_unique<QuestObjectiveInteractNpcs>();
    objective->interaction = std::move(interaction);
    objective->npcChanges = std::move(npcs.changes);
    objective->placement = npcs.Placement();
    qkr::File(quest, state, std::move(objective), values);
    return true;
}

bool ReadTalkToNpcs(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                    QuestObjectiveValues_t& values) {
    const NpcRules_t rules = RulesOf(NpcKind::TalkToNpcs);
    NpcCollections_t npcs;
    std::string script;
    // Of the remaining children only "interaction" matters to this kind, and of that only its
    // script; the other settings the interact kind reads have no effect here.
    if (!ReadNpcChildren(rules, quest, element, values, npcs, [&](const pugi::xml_node& child) {
            if (Is(child, "interaction"))
                ReadTalkInteraction(child, script);
        }))
        return false;
    auto objective = std::make_unique<QuestObjectiveTalkToNpcs>();
    objective->neededCount = values.count;
    objective->luaFunction = std::move(script);
    objective->npcChanges = std::move(npcs.changes);
    objective->placement = npcs.Placement();
    qkr::File(quest, state, std::move(objective), values);
    return true;
}

// --- the kinds inside generated terrain objects ------------------------------------------------

/// What a terrain-object kind reads besides its NPC sources.
struct TerrainKind_t {
    // Selects the NPC handling of the callback, while the two flags decide which change elements
    // are taken. A name whose flag is false goes to the kind's own child handler instead.
    EQuestTerrainObjectNpcKind npcKind;
    bool changes;    // "change"
    bool onInteract; // "onInteract"
    const char* emptyLine;
};

/// Reads the children of a terrain-object NPC kind into `table` and `references`; `other`
/// takes every child that is no NPC source or change. False rejects the quest (logged).
template <class Other>
bool ReadTerrainObjectNpcChildren(const TerrainKind_t& kind, Quest& quest, const pugi::xml_node& element,
                                  const QuestObjectiveValues_t& values, TerrainObjectNpcTable_t& table,
                                  std::vector<QuestTerrainObjectReference_t>& references, QuestNpcChanges_t& changes,
                                  Other&& other) {
    // Nothing else in this function writes to `table`: NPCs reach it through this callback, which
    // serves both biome elements and references to another quest's terrain object. It is bound to
    // the caller's table and must not outlive it.
    const QuestNpcCallback_t callback = MakeTerrainObjectNpcCallback(kind.npcKind, quest, table, values.count);
    for (const pugi::xml_node child : element.children()) {
        if (Is(child, "biome")) {
            const BiomeIdentifier* biome = qkr::ReadBiome(quest, child);
            if (!biome)
                return false;
            // An element without an ID, or with ID 0, is skipped without a message.
            for (const pugi::xml_node object : child.children()) {
                if (object.type() != pugi::node_element)
                    continue;
                // A refused NPC is logged by the callback; the other NPCs still count.
                if (const uint64_t id = QuestXml::U64(object, "ID", 0))
                    (void)callback(object, biome, id);
            }
        } else if (Is(child, "terrainObjectFromQuest")) {
            // Stricter than a refused NPC in a biome: a reference that cannot be added rejects the
            // whole quest.
            if (!AppendTerrainObjectReference(quest, child, callback, references))
                return false;
        } else if ((kind.changes && Is(child, "change")) || (kind.onInteract && Is(child, "onInteract"))) {
            changes[QuestXml::U64(child, "Species", 0)].push_back(ReadQuestNpcChange(child));
        } else {
            other(child);
        }
    }
    // Because single refused NPCs are tolerated, this is where an objective whose NPCs were all
    // refused ends. It tests the table and not `references`, so a reference that put no NPC into
    // the table is not enough.
    if (table.empty()) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, kind.emptyLine, quest.id);
        return false;
    }
    return true;
}

bool ReadCollectItemDropTerrainObject(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                                      QuestObjectiveValues_t& values) {
    const uint64_t itemId = ReadDroppedItem(quest, element, values, "CollectItemDropTerrainObject");
    if (itemId == 0)
        return false;
    auto objective = std::make_unique<QuestObjectiveCollectItemDropTerrainObject>();
    // Fills the parameter that this kind has no use for. With both change flags false nothing is
    // stored in it.
    QuestNpcChanges_t unused;
    const TerrainKind_t kind{EQuestTerrainObjectNpcKind::CollectItemDrop, false, false,
                             "Invalid quest objective \"CollectItemDropTerrainObject\" - no terrain objects specified. Quest ID: "};
    // The tables are filled directly inside the objective. On failure the unique pointer destroys
    // it together with the half-read tables, and the quest is left without it.
    if (!ReadTerrainObjectNpcChildren(kind, quest, element, values, objective->terrainObjectNpcs,
                                      objective->terrainObjectReferences, unused, [](const pugi::xml_node&) {}))
        return false;
    objective->itemId = itemId;
    objective->count = values.count;
    qkr::File(quest, state, std::move(objective), values);
    return true;
}

/// The course the kill, interact and talk kinds inside terrain objects share: the children into
/// `objective`'s tables (any other child through `other`), then `objective` is filed. False
/// rejects the quest (logged).
template <class Objective, class Other>
bool FileTerrainObjectNpcKind(const TerrainKind_t& kind, Quest& quest, QuestParseState_t& state,
                              const pugi::xml_node& element, QuestObjectiveValues_t& values,
                              std::unique_ptr<Objective> objective, Other&& other) {
    // Filing comes after a successful read, because it gives the objective away and the tables are
    // filled through references into it.
    if (!ReadTerrainObjectNpcChildren(kind, quest, element, values, objective->terrainObjectNpcs,
                                      objective->terrainObjectReferences, objective->npcChanges, other))
        return false;
    qkr::File(quest, state, std::move(objective), values);
    return true;
}

bool ReadKillNpcsTerrainObject(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                               QuestObjectiveValues_t& values) {
    auto objective = std::make_unique<QuestObjectiveKillNpcsTerrainObject>();
    objective->neededCount = values.count;
    // The flags take "change" but not "onInteract"; the latter reaches the empty handler and is
    // ignored.
    const TerrainKind_t kind{EQuestTerrainObjectNpcKind::KillNpcs, true, false,
                             "Invalid quest objective \"KillNpcsTerrainObject\" - no terrain objects specified. Quest ID: "};
    return FileTerrainObjectNpcKind(kind, quest, state, element, values, std::move(objective),
                                    [](const pugi::xml_node&) {});
}

bool ReadInteractNpcsTerrainObject(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                                   QuestObjectiveValues_t& values) {
    auto objective = std::make_unique<QuestObjectiveInteractNpcsTerrainObject>();
    objective->interaction = InteractionDefaults(values);
    // Refers into the heap object, so it stays valid when the unique pointer is moved into the
    // call below: the pointer changes hands, the objective does not move. It is used only while
    // children are read, before the objective is filed.
    QuestNpcInteraction_t& interaction = objective->interaction;
    const TerrainKind_t kind{EQuestTerrainObjectNpcKind::InteractNpcs, true, true,
                             "Invalid quest objective \"InteractNpcsTerrainObject\" - no terrain objects specified. Quest ID: "};
    return FileTerrainObjectNpcKind(kind, quest, state, element, values, std::move(objective),
                                    [&interaction](const pugi::xml_node& child) { ReadInteractionChild(child, interaction); });
}

bool ReadTalkToNpcsTerrainObject(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                                 QuestObjectiveValues_t& values) {
    auto objective = std::make_unique<QuestObjectiveTalkToNpcsTerrainObject>();
    objective->neededCount = values.count;
    // Lets the handler write the script straight into the objective. The reference must be taken
    // before the pointer is moved away, since `objective` is null after that.
    std::string& script = objective->luaFunction;
    const TerrainKind_t kind{EQuestTerrainObjectNpcKind::TalkToNpcs, true, true,
                             "Invalid quest objective \"TalkToNpcsTerrainObject\" - no terrain objects specified. Quest ID: "};
    return FileTerrainObjectNpcKind(kind, quest, state, element, values, std::move(objective),
                                    [&script](const pugi::xml_node& child) {
                                        if (Is(child, "interaction"))
                                            ReadTalkInteraction(child, script);
                                    });
}

} // namespace
} // namespace NpcObjectiveReading

// The readers have internal linkage, so other source files reach them through this table and not
// by name. A new reader takes effect only once it is registered here.
void RegisterNpcObjectiveReaders(QuestObjectiveReaderTable& table) {
    using namespace NpcObjectiveReading;
    table.Register(5, &ReadCollectItemDrop);
    table.Register(6, &ReadCollectItemDropTerrainObject);
    // One entry covers both kill and confront, as the reader tells them apart by the objective's
    // type.
    table.Register(9, &ReadKillOrConfrontNpcs);
    table.Register(10, &ReadKillNpcsTerrainObject);
    table.Register(13, &ReadInteractNpcs);
    table.Register(14, &ReadInteractNpcsTerrainObject);
    table.Register(17, &ReadTalkToNpcs);
    table.Register(18, &ReadTalkToNpcsTerrainObject);
}
