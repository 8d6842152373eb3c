// The reader of scenario objectives: spawn groups, copies, models, player spawns, the played
// character, and the phases with their server and player actions, dialogue lines and
// requirements.
#include <algorithm>
#include <charconv>
#include <deque>
#include <memory>
#include <string_view>

#include <pugixml.hpp>

#include "core/Log.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestBranchSets.h"
#include "game/quests/QuestParser.h"
#include "game/quests/QuestXmlValues.h"
#include "game/quests/ScenarioObjective.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "rules/Ability.h"
#include "world/npcs/definitions/ModelVariationReader.h"
#include "world/npcs/definitions/Species.h"

namespace {

using Scenario = QuestObjectiveScenario;

using QuestXml::Is;

// --- dialogue lines ----------------------------------------------------------------------------

/// The element's first character data or CDATA child; empty without one.
std::string FirstText(const pugi::xml_node& element) {
    // Text is not joined across children: when another element splits it, only the part before
    // that element is returned. Comments and elements that come first are passed over.
    for (const pugi::xml_node child : element.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            return child.value();
    return {};
}

} // namespace

// Adds to both outputs without clearing them. Lines keep their file order, while required ids form
// a set, so naming an id twice counts once. The caller must run this before it builds the action,
// because the results are moved into the action.
void ParseDialogueLines(const pugi::xml_node& action, std::set<uint64_t>& required,
                        std::vector<DialogueLine_t>& lines) {
    for (const pugi::xml_node child : action.children()) {
        if (child.type() != pugi::node_element)
            continue;
        // An ID that is not a number reads as 0. RequirementsCanBeMet then rejects the phase
        // unless it has an action with id 0.
        if (Is(child, "requires")) {
            for (const pugi::xml_attribute a : child.attributes())
                if (Is(a, "ID"))
                    required.insert(a.as_ullong());
            continue;
        }
        // Left unset on purpose of the branches below: each known element name assigns it, and any
        // other name skips the element before the value is read.
        EDialogueSpeaker speaker;
        if (Is(child, "text"))
            speaker = EDialogueSpeaker::Npc;
        else if (Is(child, "modelText"))
            speaker = EDialogueSpeaker::Model;
        else if (Is(child, "playerText"))
            speaker = EDialogueSpeaker::Player;
        else
            continue;
        DialogueLine_t line;
        line.Speaker = speaker;
        line.Text = FirstText(child);
        // Attributes that are absent leave the line's defaults in place, and so does a "Type" word
        // other than the three known ones.
        for (const pugi::xml_attribute a : child.attributes()) {
            const std::string_view value = a.value();
            if (Is(a, "Name"))
                line.Name = value;
            else if (Is(a, "Delay"))
                line.Delay = a.as_uint();
            else if (Is(a, "Index"))
                line.Index = a.as_ullong();
            else if (Is(a, "Type"))
                line.Style = value == "Say"       ? EDialogueStyle::Say
                             : value == "Yell"    ? EDialogueStyle::Yell
                             : value == "Whisper" ? EDialogueStyle::Whisper
                                                  : line.Style;
        }
        lines.push_back(std::move(line));
    }
}

namespace {

// --- phases and actions ------------------------------------------------------------------------

/// "Attitude" words of NPC descriptions; `current` for any other word.
uint32_t AttitudeWord(std::string_view value, uint32_t current) {
    // The results 0, 1 and 2 fit the two lowest bits of an NPC flag word, where callers merge them
    // in. The words are matched exactly, including upper and lower case.
    if (value == "Friendly")
        return 0;
    if (value == "Neutral")
        return 1;
    if (value == "Hostile")
        return 2;
    return current;
}

/// "Strength" words applied to a quest NPC flag word.
void ApplyStrength(std::string_view value, uint64_t& flags) {
    // Elite and Boss each clear the bit that marks the other, while Weak sets both 0x4 and 0x8.
    // Starting from 2, Elite gives 0x1006, Boss 0x100A and Weak 0xE. The two lowest bits are not
    // touched, so the attitude survives.
    if (value == "Elite")
        flags = (flags & ~uint64_t(0x8)) | 0x1004;
    else if (value == "Boss")
        flags = (flags & ~uint64_t(0x4)) | 0x1008;
    else if (value == "Weak")
        flags |= 0xC;
}

/// Reads one of the spawn place attributes into `place`; false for any other attribute.
/// `typeKind` is the kind "SpawnType" gives.
bool ReadSpawnPlace(const pugi::xml_attribute& a, uint32_t typeKind, Scenario::SpawnPlace_t& place) {
    // Name, type and object share one `place`, and each sets the kind, so the last of them in the
    // file decides it. "SpawnType" followed by "Object" ends as a spawn by name.
    if (Is(a, "SpawnName")) {
        place.name = a.value();
        place.kind = kSpawnByName;
    } else if (Is(a, "SpawnType")) {
        place.name = a.value();
        place.kind = typeKind;
    } else if (Is(a, "Object")) {
        place.object = a.as_ullong();
        place.kind = kSpawnByName;
    } else if (Is(a, "Index")) {
        place.index = a.as_ullong();
    } else {
        return false;
    }
    return true;
}

void RegisterPlace(ScenarioSpawnReferences_t& references, const Scenario::SpawnPlace_t& place) {
    // Registering a place makes it part of the spawn keys handed to the objective at the end, so
    // each place an action uses has to pass through here. The empty string stands where a terrain
    // effect gives its name.
    references.Register(place.kind, place.object, place.name, std::string(), place.index);
}

float ReadSpeed(const pugi::xml_attribute& a) {
    // Known words have fixed speeds; anything else is read as a number whose sign is dropped, so
    // -3 gives 3. Text that is neither reads as 0.
    const std::string_view value = a.value();
    if (value == "SlowWalking")
        return 2.25f;
    if (value == "Walking")
        return 3.25f;
    if (value == "FastWalking")
        return 4.5f;
    if (value == "Running")
        return 5.75f;
    const float speed = a.as_float();
    return speed < 0 ? -speed : speed;
}

/// The common parts every action receives first.
struct ActionCommon_t {
    // Filled by ReadScenarioPhase and then moved from by the action readers, so one instance
    // serves for a single action.
    uint64_t id = 0;
    std::string name;
    std::set<uint64_t> required;
    std::vector<DialogueLine_t> texts;
};

std::unique_ptr<Scenario::ActionBase> ReadServerAction(std::string_view type, const pugi::xml_node& element,
                                                       ActionCommon_t& c, ScenarioSpawnReferences_t& references) {
    // These three types share the spawn place attributes, which is why one loop reads them.
    // Arguments that do not belong to the chosen type are ignored.
    if (type == "MoveNpc" || type == "SpawnModel" || type == "SpawnNpc") {
        const bool model = type == "SpawnModel", npc = type == "SpawnNpc";
        Scenario::SpawnPlace_t place;
        float speed = 5.75f;
        bool completeOnArrival = false;
        uint64_t count = 0, modelId = 0, speciesId = 0, aiId = 0;
        // Hostile is the starting attitude, so an NPC without a readable "Attitude" spawns
        // hostile.
        uint64_t flags = 2; // Hostile
        for (const pugi::xml_attribute a : element.attributes()) {
            // Place attributes are taken first and go no further. The kind behind "SpawnType"
            // differs because models and NPCs use separate spawn types.
            if (ReadSpawnPlace(a, model ? kModelSpawnByType : kSpawnByType, place))
                continue;
            const std::string_view value = a.value();
            if (model) {
                if (Is(a, "ModelID"))
                    modelId = a.as_ullong();
            } else if (npc) {
                // The flag switches work one way: the attack restrictions are set by false, the
                // permissions by true, and the opposite value changes nothing. An attitude
                // replaces the two lowest bits, so Friendly turns 0x1006 into 0x1004. The bits
                // 0x40000 and 0x8000000 together make 0x8040000, the mask that Publish keeps.
                if (Is(a, "SpeciesID"))
                    speciesId = a.as_ullong();
                else if (Is(a, "AI"))
                    aiId = a.as_ullong();
                else if (Is(a, "Strength"))
                    ApplyStrength(value, flags);
                else if (Is(a, "Attitude") && (value == "Friendly" || value == "Neutral" || value == "Hostile"))
                    flags = (flags & ~uint64_t(3)) | AttitudeWord(value, 0);
                else if (Is(a, "Attackable") && !a.as_bool())
                    flags |= 0x40000;
                else if (Is(a, "AttackableByPlayer") && !a.as_bool())
                    flags |= 0x8000000;
                else if (Is(a, "AllowNpcAttack") && a.as_bool())
                    flags |= 0x1000000;
                else if (Is(a, "HelpPlayerInCombat") && a.as_bool())
                    flags |= 0x20000;
            } else if (Is(a, "Speed")) {
                speed = ReadSpeed(a);
            } else if (Is(a, "CompleteOnArrival")) {
                completeOnArrival = a.as_bool();
            } else if (Is(a, "Count")) {
                count = a.as_ullong();
            }
        }
        // Must come before the returns below, which move `place` into the action and leave its
        // name empty.
        RegisterPlace(references, place);
        if (model)
            return std::make_unique<Scenario::ActionSpawnModel>(c.id, std::move(c.required), std::move(c.texts),
                                                                std::move(place), std::move(c.name), modelId);
        if (npc)
            return std::make_unique<Scenario::ActionSpawnNpc>(c.id, std::move(c.required), std::move(c.texts),
                                                              std::move(place), std::move(c.name), flags, speciesId, aiId);
        return std::make_unique<Scenario::ActionMoveNpc>(c.id, std::move(c.required), std::move(c.texts),
                                                         std::move(place), std::move(c.name), speed,
                                                         completeOnArrival, count);
    }
    // A cutscene is treated as a wait for the same "Time"; without that attribute the time is 0.
    if (type == "Wait" || type == "Cutscene")
        return std::make_unique<Scenario::ActionWait>(c.id, std::move(c.required), std::move(c.texts),
                                                      QuestXml::U64(element, "Time", 0));
    if (type == "UseAbility") {
        std::string ability;
        for (const pugi::xml_attribute a : element.attributes())
            if (Is(a, "Ability"))
                ability = a.value();
        return std::make_unique<Scenario::ActionUseAbility>(c.id, std::move(c.required), std::move(c.texts),
                                                            std::move(ability), std::move(c.name));
    }
    if (type == "ChangeNpc") {
        // Modifiers are collected in the order of the attributes. An attribute that is absent adds
        // nothing, so that property is not mentioned to the action.
        std::vector<NpcModifier> modifiers;
        for (const pugi::xml_attribute a : element.attributes()) {
            const std::string_view value = a.value();
            if (Is(a, "Attitude")) {
                modifiers.push_back({ENpcModifier::SetAttitudeFriendly});
                if (value == "Friendly")
                    modifiers.push_back({ENpcModifier::SetAttitudeFriendly});
                else if (value == "Neutral")
                    modifiers.push_back({ENpcModifier::SetAttitudeNeutral});
                else if (value == "Hostile")
                    modifiers.push_back({ENpcModifier::SetAttitudeHostile});
            } else if (Is(a, "Attackable")) {
                // True and false each have a modifier of their own, so "Attackable" given as false
                // is an explicit change and differs from leaving it out.
                modifiers.push_back({a.as_bool() ? ENpcModifier::MakeAttackable : ENpcModifier::MakeNotAttackable});
            } else if (Is(a, "HelpPlayerInCombat")) {
                modifiers.push_back(
                    {a.as_bool() ? ENpcModifier::SetHelpPlayerInCombat : ENpcModifier::ClearHelpPlayerInCombat});
            } else if (Is(a, "AI")) {
                modifiers.push_back({ENpcModifier::SetAI, a.as_ullong()});
            }
        }
        return std::make_unique<Scenario::ActionChangeNpc>(c.id, std::move(c.required), std::move(c.texts),
                                                           std::move(modifiers), std::move(c.name));
    }
    if (type == "ChangeModel") {
        // Without an "Active" attribute the list stays empty, and the action is still created with
        // its requirements and lines.
        std::vector<ModelFlagModifier> modifiers;
        for (const pugi::xml_attribute a : element.attributes())
            if (Is(a, "Active"))
                modifiers.push_back(
                    {a.as_bool() ? EModelFlagModifier::SetModelActive : EModelFlagModifier::ClearModelActive});
        return std::make_unique<Scenario::ActionChangeModel>(c.id, std::move(c.required), std::move(c.texts),
                                                             std::move(modifiers), std::move(c.name));
    }
    if (type == "DespawnNpc")
        return std::make_unique<Scenario::ActionDespawnNpc>(c.id, std::move(c.required), std::move(c.texts),
                                                            std::move(c.name));
    // The four types left all take a buff by name, so it is read once here. The name is stored as
    // text and is not looked up at this point.
    std::string buff;
    for (const pugi::xml_attribute a : element.attributes())
        if (Is(a, "Buff"))
            buff = a.value();
    if (type == "ApplyBuffToPlayer")
        return std::make_unique<Scenario::ActionApplyBuffToPlayer>(c.id, std::move(c.required), std::move(c.texts),
                                                                   std::move(buff));
    if (type == "RemoveBuffFromPlayer")
        return std::make_unique<Scenario::ActionRemoveBuffFromPlayer>(c.id, std::move(c.required),
                                                                      std::move(c.texts), std::move(buff));
    if (type == "ApplyBuffToNpc")
        return std::make_unique<Scenario::ActionApplyBuffToNpc>(c.id, std::move(c.required), std::move(c.texts),
                                                                std::move(buff), std::move(c.name));
    if (type == "RemoveBuffFromNpc")
        return std::make_unique<Scenario::ActionRemoveBuffFromNpc>(c.id, std::move(c.required), std::move(c.texts),
                                                                   std::move(buff), std::move(c.name));
    // An unknown type gives null, and the caller leaves the action out of the phase.
    return nullptr;
}

/// The ability an "ability" child names, when the abilities know it; `current` otherwise.
uint64_t ReadAbilityChild(const pugi::xml_node& child, uint64_t current) {
    // An unknown name keeps the earlier value, so with several ability children the last known one
    // wins, and with none known the id stays 0.
    const SharedPointer<const Ability> ability = AbilityLoader::GetAbilityByName(child.child_value());
    return ability ? ability->id : current;
}

std::unique_ptr<Scenario::ActionBase> ReadPlayerAction(std::string_view type, const pugi::xml_node& element,
                                                       ActionCommon_t& c, ScenarioSpawnReferences_t& references) {
    // Shared by the three types that count something; an element without "Count" asks for 1.
    const uint16_t count = QuestXml::U16(element, "Count", 1);
    if (type == "InteractModel") {
        // Regular applies when the attribute is absent or holds another word.
        uint32_t interaction = Scenario::PlayerActionInteractModel::Regular;
        for (const pugi::xml_attribute a : element.attributes()) {
            const std::string_view value = a.value();
            if (Is(a, "InteractionType") && value == "Regular")
                interaction = Scenario::PlayerActionInteractModel::Regular;
            else if (Is(a, "InteractionType") && value == "StandOn")
                interaction = Scenario::PlayerActionInteractModel::StandOn;
        }
        uint64_t abilityId = 0;
        for (const pugi::xml_node ability : element.children("ability"))
            abilityId = ReadAbilityChild(ability, abilityId);
        return std::make_unique<Scenario::PlayerActionInteractModel>(c.id, std::move(c.required), std::move(c.texts),
                                                                     std::move(c.name), interaction, abilityId, count);
    }
    // Health is a fraction that PlayerActionAttack compares with a strict less-than. The default
    // of 0.0 therefore means that the NPC has to die.
    if (type == "Attack")
        return std::make_unique<Scenario::PlayerActionAttack>(c.id, std::move(c.required), std::move(c.texts),
                                                              std::move(c.name), QuestXml::Double(element, "Health", 0.0),
                                                              count);
    if (type == "InteractNpc") {
        uint32_t attitude = 0;
        double maxHealth = 1.0;
        uint64_t abilityId = 0;
        std::map<uint64_t, QuestNpcChange_t> changes;
        for (const pugi::xml_node child : element.children()) {
            if (Is(child, "npcInfo")) {
                for (const pugi::xml_attribute a : child.attributes()) {
                    if (Is(a, "Attitude")) {
                        attitude = AttitudeWord(a.value(), attitude);
                    } else if (Is(a, "MaxHealthOnInteract")) {
                        const double v = a.as_double();
                        // Values outside the range above 0 up to 1 fall back to 1.0: 0.4 is kept,
                        // while 40 and 0 both become 1.0.
                        maxHealth = v <= 0 || v > 1 ? 1.0 : v;
                    }
                }
            } else if (Is(child, "onInteract")) {
                const uint64_t species = QuestXml::U64(child, "Species", 0);
                // The first entry for a species is kept and later ones are not even read. An entry
                // without "Species" goes under 0, which FindChange uses for every species that has
                // no entry of its own.
                if (!changes.contains(species))
                    changes.emplace(species, ReadQuestNpcChange(child));
            } else if (Is(child, "ability")) {
                abilityId = ReadAbilityChild(child, abilityId);
            }
        }
        return std::make_unique<Scenario::PlayerActionInteractNpc>(c.id, std::move(c.required), std::move(c.texts),
                                                                   std::move(c.name), count, attitude, maxHealth,
                                                                   std::move(changes), abilityId);
    }
    if (type == "ReachLocation") {
        Scenario::SpawnPlace_t place;
        // The answer of ReadSpawnPlace is ignored, since the element also carries attributes such
        // as "ID" and "Type" that are not part of the place.
        for (const pugi::xml_attribute a : element.attributes())
            ReadSpawnPlace(a, kSpawnByType, place);
        // Registered first, because the next statement moves the place away. The action later
        // looks the spawn point up by this place's key and index.
        RegisterPlace(references, place);
        return std::make_unique<Scenario::PlayerActionReachLocation>(c.id, std::move(c.required), std::move(c.texts),
                                                                     std::move(place));
    }
    return nullptr;
}

} // namespace

Scenario::Phase_t ReadScenarioPhase(const pugi::xml_node& phase, ScenarioSpawnReferences_t& references) {
    Scenario::Phase_t actions;
    for (const pugi::xml_node child : phase.children()) {
        // Both element names feed the same phase, so server and player actions share one range of
        // ids and can require each other.
        const bool server = Is(child, "action");
        if (child.type() != pugi::node_element || (!server && !Is(child, "playerAction")))
            continue;
        ActionCommon_t common;
        std::string type;
        // The type picks the reader, so all the common attributes are read before either reader is
        // called. Without an "ID" the action gets id 0.
        for (const pugi::xml_attribute a : child.attributes()) {
            if (Is(a, "Type"))
                type = a.value();
            else if (Is(a, "Name"))
                common.name = a.value();
            else if (Is(a, "ID"))
                common.id = a.as_ullong();
        }
        // Has to run before the action is built, as the reader moves the requirements and lines
        // out of `common`.
        ParseDialogueLines(child, common.required, common.texts);
        std::unique_ptr<Scenario::ActionBase> action = server ? ReadServerAction(type, child, common, references)
                                                              : ReadPlayerAction(type, child, common, references);
        // An action of unknown type leaves no entry. If another action requires its id, the whole
        // scenario is refused later by RequirementsCanBeMet.
        if (action)
            actions.try_emplace(action->id, std::move(action)); // a repeated id keeps the first action
    }
    return actions;
}

namespace {

// --- the scenario element ----------------------------------------------------------------------

/// Whether every action of the phase can run once the actions it requires have run: no
/// requirement names an id outside the phase, and the requirements form no cycle. Linear in the
/// actions and requirements, whatever their count.
bool RequirementsCanBeMet(const Scenario::Phase_t& phase) {
    // Works by repeatedly taking an action that waits for nothing and crediting those that require
    // it. If 2 requires 1 and 3 requires 2, the order is 1, 2, 3 and all three are done. If 1 and
    // 2 require each other, nothing is ever ready and 0 of 2 are done.
    std::map<uint64_t, size_t> waiting;               // action -> requirements not yet met
    std::map<uint64_t, std::vector<uint64_t>> unlocks; // required id -> the actions waiting for it
    std::deque<uint64_t> ready;
    for (const auto& [id, action] : phase) {
        for (const uint64_t required : action->required) {
            // An id outside the phase could never be met, so the search need not start. This also
            // covers ids that belong to another phase.
            if (!phase.contains(required))
                return false;
            unlocks[required].push_back(id);
        }
        // `required` is a set, so each required id is counted once and credited once, and the
        // counter reaches 0 exactly when the last one is met.
        waiting[id] = action->required.size();
        if (action->required.empty())
            ready.push_back(id);
    }
    size_t done = 0;
    while (!ready.empty()) {
        const uint64_t id = ready.front();
        ready.pop_front();
        ++done;
        const auto next = unlocks.find(id);
        if (next == unlocks.end())
            continue;
        for (const uint64_t waiter : next->second)
            if (--waiting[waiter] == 0)
                ready.push_back(waiter);
    }
    // Actions in a cycle, or behind one, never become ready and leave `done` short. An action that
    // requires itself fails the same way, while an empty phase passes with 0 of 0.
    return done == phase.size();
}

// Collects everything from the scenario's children before an objective exists, so a failure
// halfway discards it as a whole. Children may come in any order and share `references`.
struct ScenarioParts_t {
    ScenarioSpawnReferences_t references;
    std::set<std::string> hubNames;
    QuestReuse_t start;
    std::vector<ScenarioNpcSpawnDef_t> npcSpawns;
    std::vector<ScenarioCopyDef_t> npcCopies;
    std::vector<ScenarioModelSpawnDef_t> modelSpawns;
    std::map<std::string, std::vector<ScenarioExistingModel_t>> existingModels;
    std::vector<ScenarioPlayerSpawn_t> playerSpawns;
    std::vector<QuestTerrainObjectReference_t> terrainObjects;
    std::vector<Scenario::Phase_t> phases;
    std::string serverScript;
    std::optional<ScenarioPlayAsCharacter_t> playAsCharacter;
    bool singlePlayer = false;
};

// Adds one group with a single NPC description and a single spawn type. False, after an error in
// the log, makes the whole objective fail, so nothing is added to `parts` in that case.
bool ReadNpcSpawn(const Quest& quest, const pugi::xml_node& element, ScenarioParts_t& parts) {
    ScenarioNpcSpawnDef_t group;
    ScenarioNpcDesc_t npc;
    ScenarioSpawnType_t spawn;
    uint32_t attitude = 0;
    bool aiGiven = false;
    for (const pugi::xml_attribute a : element.attributes()) {
        const std::string_view value = a.value();
        if (Is(a, "ID")) {
            npc.speciesId = a.as_ullong();
        } else if (Is(a, "AI")) {
            npc.aiId = a.as_ullong();
            // Remembered separately because 0 is a possible value: an AI given as 0 stays 0 and is
            // not replaced by the AI of the species.
            aiGiven = true;
        } else if (Is(a, "Faction")) {
            npc.factionId = a.as_ullong();
        } else if (Is(a, "UseHubAI")) {
            npc.useHubAI = a.as_bool();
        } else if (Is(a, "LevelOffset")) {
            npc.levelOffset = a.as_int();
        } else if (Is(a, "Strength")) {
            ApplyStrength(value, group.npcFlags);
        } else if (Is(a, "Attitude")) {
            attitude = AttitudeWord(value, attitude);
        } else if (Is(a, "Name")) {
            group.name = value;
        } else if (Is(a, "Count")) {
            // Limited before the cast to 16 bits: 70000 becomes 65535, whereas the bare cast would
            // wrap it to 4464.
            group.count = uint16_t(std::min<unsigned long long>(a.as_ullong(), 0xFFFF));
        } else if (Is(a, "All")) {
            spawn.all = a.as_bool();
        } else if (Is(a, "SpawnType")) {
            spawn.type = value;
        }
    }
    // Needs the species id, so it waits until the attribute loop is finished, wherever "ID" stands
    // in the element.
    npc.variation = ReadModelVariation(element, npc.speciesId);
    const SharedPointer<const Species> species = npc.speciesId ? Species::GetSpecies(npc.speciesId) : nullptr;
    if (!species) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Invalid quest objective \"Scenario\" - invalid Species ID. Quest ID: ",
            quest.id);
        return false;
    }
    if (!aiGiven)
        npc.aiId = species->aiID;
    // Merged after the loop, so the result does not depend on whether "Strength" or "Attitude"
    // comes first. ApplyStrength leaves the two lowest bits to the attitude.
    group.npcFlags |= attitude;
    npc.spawnTypes.push_back(std::move(spawn));
    group.entries.push_back(std::move(npc));
    parts.npcSpawns.push_back(std::move(group));
    return true;
}

// Built like an NPC spawn, with one description and one spawn type per group. The model id is not
// looked up here, so an unknown one does not make the scenario fail.
void ReadModelSpawn(const pugi::xml_node& element, ScenarioParts_t& parts) {
    ScenarioModelSpawnDef_t group;
    ScenarioModelDesc_t model;
    ScenarioSpawnType_t spawn;
    for (const pugi::xml_attribute a : element.attributes()) {
        if (Is(a, "Name"))
            group.name = a.value();
        else if (Is(a, "Count"))
            group.count = uint16_t(std::min<unsigned long long>(a.as_ullong(), 0xFFFF));
        else if (Is(a, "All"))
            spawn.all = a.as_bool();
        else if (Is(a, "SpawnType"))
            spawn.type = a.value();
        else if (Is(a, "ID"))
            model.modelId = a.as_ullong();
    }
    model.spawnTypes.push_back(std::move(spawn));
    group.entries.push_back(std::move(model));
    parts.modelSpawns.push_back(std::move(group));
}

void ReadCopyGroup(const Quest& quest, const pugi::xml_node& element, ScenarioParts_t& parts) {
    ScenarioCopyDef_t group;
    for (const pugi::xml_attribute a : element.attributes()) {
        if (Is(a, "Name"))
            group.name = a.value();
        else if (Is(a, "ExcludeListed"))
            group.excludeListed = a.as_bool();
        else if (Is(a, "Count"))
            group.count = uint16_t(std::min<unsigned long long>(a.as_ullong(), 0xFFFF));
    }
    for (const pugi::xml_node child : element.children()) {
        if (child.type() != pugi::node_element)
            continue;
        // Each child element gets a source of its own, in file order. A reuse child fills the
        // reuses and a spawn child the spawn types. The reference stays valid because no other
        // source is added before this pass ends.
        ScenarioCopySource_t& source = group.sources.emplace_back();
        if (Is(child, "reuse")) {
            AppendQuestReuse(quest, child, source.reuses);
        } else if (Is(child, "spawn")) {
            for (const pugi::xml_attribute a : child.attributes())
                if (Is(a, "Type"))
                    source.spawnTypes.push_back(a.value());
        }
    }
    parts.npcCopies.push_back(std::move(group));
}

void ReadExistingModel(const pugi::xml_node& element, ScenarioParts_t& parts) {
    ScenarioExistingModel_t model;
    std::string key;
    for (const pugi::xml_attribute a : element.attributes()) {
        if (Is(a, "SpawnName")) {
            model.spawnName = a.value();
        } else if (Is(a, "Name")) {
            key = a.value();
        } else if (Is(a, "Index")) {
            // An index narrows the range to that one spawn: "Index" 3 sets both ends to 3. Without
            // it the default range stays.
            model.minIndex = model.maxIndex = a.as_ullong();
        } else if (Is(a, "Object")) {
            model.object = a.as_ullong();
        }
    }
    // Several elements may share a name; their models gather under that key in file order.
    parts.existingModels[key].push_back(std::move(model));
}

void ReadTerrainEffectSpawn(const pugi::xml_node& element, ScenarioParts_t& parts) {
    std::string name, spawnName;
    uint64_t object = 0, index = 0;
    for (const pugi::xml_attribute a : element.attributes()) {
        if (Is(a, "Name"))
            name = a.value();
        else if (Is(a, "SpawnName"))
            spawnName = a.value();
        else if (Is(a, "Object"))
            object = a.as_ullong();
        else if (Is(a, "Index"))
            index = a.as_ullong();
    }
    // An effect without a name is dropped. Otherwise the name goes into the argument that the
    // other registrations leave empty, so the effect travels with its spawn key.
    if (!name.empty())
        parts.references.Register(kTerrainEffectSpawn, object, spawnName, name, index);
}

void ReadPlayerSpawn(const pugi::xml_node& element, ScenarioParts_t& parts) {
    // The last of name, type and object decides the kind, as in ReadSpawnPlace.
    ScenarioPlayerSpawn_t spawn;
    for (const pugi::xml_attribute a : element.attributes()) {
        if (Is(a, "SpawnName")) {
            spawn.name = a.value();
            spawn.kind = kSpawnByName;
        } else if (Is(a, "SpawnType")) {
            spawn.name = a.value();
            spawn.kind = kSpawnByType;
        } else if (Is(a, "Object")) {
            spawn.object = a.as_ullong();
            spawn.kind = kSpawnByName;
        } else if (Is(a, "Index")) {
            spawn.index = a.as_ullong();
        } else if (Is(a, "PhaseID")) {
            // Phase numbers become positions in the `phases` vector, which holds the phases in
            // file order: "PhaseID" 3 is stored as 2.
            spawn.phase = a.as_ullong() - 1; // counted from 1 in the file
        } else if (Is(a, "ActionID")) {
            spawn.actionId = a.as_ullong();
        } else if (Is(a, "Complete")) {
            spawn.complete = a.as_bool();
        }
    }
    // The name is still needed for the registration, so it comes before the move into the list.
    parts.references.Register(spawn.kind, spawn.object, spawn.name, std::string(), spawn.index);
    parts.playerSpawns.push_back(std::move(spawn));
}

/// The decimal number at the start of `text` (digits up to the first other character; none: 0;
/// too many: all ones, as the usual text conversion saturates).
uint64_t LeadingNumber(std::string_view text) {
    // "12]" gives 12. Spaces and signs are not skipped, so " 12" gives 0. On overflow from_chars
    // leaves `value` unchanged, which would read as 0, so that case is answered separately.
    uint64_t value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc::result_out_of_range)
        return ~uint64_t(0);
    return value;
}

/// The equipment slot of an item placed at "Equipment": by its weapon hand, its armour slot, or
/// its kind; none for an unknown item or another kind.
std::optional<uint16_t> EquipmentSlot(uint64_t itemId, const std::map<ScenarioItemPlace_t, ScenarioStartingItem_t>& items) {
    constexpr uint8_t kEquipment = 6;
    // Sees the items placed so far, so the order of items in the file decides who gets the first
    // of two paired slots.
    const auto taken = [&](uint16_t slot) { return items.contains({kEquipment, slot}); };
    const SharedPointer<const Item> item = ItemManager::GetItem(itemId);
    if (!item)
        return std::nullopt;
    switch (item->GetType()) {
    // An off-hand weapon goes to slot 5. Any other takes 4, or 5 when 4 is occupied, so two such
    // weapons land in 4 and 5. A third is also given 5, where the caller keeps the item already
    // there.
    case Item::TypeWeapon: {
        const auto& weapon = static_cast<const ItemWeapon&>(*item);
        if (weapon.weaponType && weapon.weaponType->hand == WeaponType_t::HandOff)
            return 5;
        return taken(4) ? 5 : 4;
    }
    case Item::TypeArmor:
        switch (static_cast<const ItemArmor&>(*item).slot) {
        case ItemArmor::SlotHead:
            return 0;
        case ItemArmor::SlotChest:
            return 1;
        case ItemArmor::SlotLegs:
            return 2;
        case ItemArmor::SlotFeet:
            return 3;
        case ItemArmor::SlotFinger:
            // Rings fill 7 and then 8, trinkets 9 and then 10. A third of either kind gets the
            // second slot again and loses to the item in it.
            return taken(7) ? 8 : 7;
        case ItemArmor::SlotNeck:
            return 6;
        case ItemArmor::SlotTrinket:
            return taken(9) ? 10 : 9;
        default:
            return std::nullopt;
        }
    case Item::TypeFlashlight:
        return 12;
    case Item::TypeMatterManipulator:
        return 11;
    default:
        return std::nullopt;
    }
}

/// The place a "Position" text gives; none for a text of no known form (the item is skipped).
std::optional<ScenarioItemPlace_t> DecodePosition(std::string_view position, uint64_t itemId,
                                                  const std::map<ScenarioItemPlace_t, ScenarioStartingItem_t>& items) {
    // The first number of a place tells the container: 0 to 4 for the inventory, 5 for bags, 6 for
    // equipment and 7 for the action bar. The substr offsets equal the prefix lengths, so
    // "ActionBar[3]" gives place 7, slot 3.
    if (position.starts_with("ActionBar["))
        return ScenarioItemPlace_t{7, uint16_t(LeadingNumber(position.substr(10)))};
    if (position.starts_with("Bags["))
        return ScenarioItemPlace_t{5, uint16_t(LeadingNumber(position.substr(5)))};
    if (position.starts_with("Inventory[")) {
        // Both numbers are needed: "Inventory[2][13]" gives container 2, slot 13, and a text
        // without the second bracket pair places nothing.
        const size_t split = position.find("][");
        if (split == std::string_view::npos)
            return std::nullopt;
        // The limit of 4 keeps a large container number from turning into the bags, equipment or
        // action bar numbers that follow.
        const uint64_t container = std::min<uint64_t>(4, LeadingNumber(position.substr(10)));
        return ScenarioItemPlace_t{uint8_t(container), uint16_t(LeadingNumber(position.substr(split + 2)))};
    }
    // Only the beginning of the text matters here. The slot comes from the item itself, so an
    // unknown item or one that cannot be worn has no place.
    if (position.starts_with("Equipment")) {
        if (const std::optional<uint16_t> slot = EquipmentSlot(itemId, items))
            return ScenarioItemPlace_t{6, *slot};
    }
    return std::nullopt;
}

/// "Flags" in hexadecimal ("0x" allowed), kept in 16 bits; digits up to the first other character.
uint16_t HexFlags(std::string_view text) {
    // from_chars accepts neither leading blanks nor a "0x" prefix, so both are removed first.
    // "0x1F" gives 31, and "12345" keeps its low 16 bits, 0x2345. Text without digits, or a number
    // beyond 64 bits, gives 0.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    if (text.starts_with("0x") || text.starts_with("0X"))
        text.remove_prefix(2);
    uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return uint16_t(value);
}

void ReadPlayAsCharacter(const pugi::xml_node& element, ScenarioParts_t& parts) {
    // emplace replaces an earlier value, so when the element appears twice the last one counts,
    // including its items.
    ScenarioPlayAsCharacter_t& character = parts.playAsCharacter.emplace();
    for (const pugi::xml_attribute a : element.attributes()) {
        if (Is(a, "Name"))
            character.name = a.value();
        else if (Is(a, "Species"))
            character.speciesId = a.as_ullong();
    }
    for (const pugi::xml_node child : element.children("item")) {
        ScenarioStartingItem_t item;
        std::string position;
        for (const pugi::xml_attribute a : child.attributes()) {
            if (Is(a, "ID"))
                item.itemId = a.as_ullong();
            else if (Is(a, "Count"))
                item.count = a.as_uint();
            else if (Is(a, "Flags"))
                item.flags = HexFlags(a.value());
            else if (Is(a, "Position"))
                position = a.value();
        }
        // Decoded after the attribute loop because equipment needs the item id, which may follow
        // "Position". The items placed so far are passed along to find free slots. An item without
        // a usable position is left out.
        if (const std::optional<ScenarioItemPlace_t> place = DecodePosition(position, item.itemId, character.items))
            character.items.try_emplace(*place, item); // a taken place keeps its first item
    }
}

// False stops the whole scenario; it can come from an NPC spawn or a terrain object reference,
// while the other kinds return true.
bool ReadScenarioChild(const Quest& quest, const pugi::xml_node& child, ScenarioParts_t& parts) {
    if (Is(child, "spawnNpc"))
        return ReadNpcSpawn(quest, child, parts);
    if (Is(child, "copyNpcs")) {
        ReadCopyGroup(quest, child, parts);
    } else if (Is(child, "playerSpawn")) {
        ReadPlayerSpawn(child, parts);
    } else if (Is(child, "terrainEffectSpawn")) {
        ReadTerrainEffectSpawn(child, parts);
    } else if (Is(child, "existingModel")) {
        ReadExistingModel(child, parts);
    } else if (Is(child, "spawnModel")) {
        ReadModelSpawn(child, parts);
    } else if (Is(child, "terrainObjectFromQuest")) {
        return AppendTerrainObjectReference(quest, child, QuestNpcCallback_t(), parts.terrainObjects);
    } else if (Is(child, "phase")) {
        // The order of phase elements is the order of play positions that "PhaseID" refers to.
        // Places used inside a phase go into the same references as the player spawns.
        parts.phases.push_back(ReadScenarioPhase(child, parts.references));
    } else if (Is(child, "hub")) {
        for (const pugi::xml_node hub : child.children())
            if (hub.type() == pugi::node_element)
                ReadHubNames(hub, parts.hubNames);
    } else if (Is(child, "lua")) {
        for (const pugi::xml_attribute a : child.attributes())
            if (Is(a, "Server"))
                parts.serverScript = a.value();
    } else if (Is(child, "start")) {
        ParseQuestReuse(quest, child, parts.start);
    } else if (Is(child, "singlePlayer")) {
        // The presence of the element is enough; its attributes and content are not read.
        parts.singlePlayer = true;
    } else if (Is(child, "playAsCharacter")) {
        ReadPlayAsCharacter(child, parts);
    } else {
        // Every element name not handled above is passed to ReadHubNames, so a new kind of child
        // needs its own branch before this one.
        ReadHubNames(child, parts.hubNames);
    }
    return true;
}

bool ReadScenarioObjective(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                           QuestObjectiveValues_t& values) {
    // Until the checks below have passed, neither the quest's objective list nor the counters in
    // `state` nor `values` are changed, so a false return leaves them as they were.
    ScenarioParts_t parts;
    for (const pugi::xml_node child : element.children())
        if (child.type() == pugi::node_element && !ReadScenarioChild(quest, child, parts))
            return false;
    // Ensures that the objective has at least one hub name entry, even if the file gives none.
    if (parts.hubNames.empty())
        parts.hubNames.insert(std::string());
    for (const Scenario::Phase_t& phase : parts.phases) {
        if (!RequirementsCanBeMet(phase)) {
            Log(LOGFILE_INITIALIZATION, LOG_WARNING, "Scenario action requirements are unfulfillable. Quest ID: ",
                quest.id, " - Objective index: ", state.objectiveCounter);
            return false;
        }
    }

    auto objective = std::make_unique<QuestObjectiveScenario>();
    // Held weakly because the quest owns the objective through parseOrder; a strong pointer back
    // would keep both alive forever.
    objective->quest = WeakPointer<const Quest>(state.quest);
    objective->questId = quest.id;
    // Entity objectives and ordinary ones are numbered separately. The counter moves on only here,
    // so a refused scenario uses up no index.
    objective->index = values.entity ? state.entityCounter++ : state.objectiveCounter++;
    objective->flags = values.flags;
    objective->requiredPreviousObjectives = std::move(values.requiredPreviousObjectives);
    objective->decisionBranches = std::move(values.decisionBranches);
    objective->hubNames = std::move(parts.hubNames);
    objective->start = parts.start;
    objective->npcSpawns = std::move(parts.npcSpawns);
    objective->npcCopies = std::move(parts.npcCopies);
    objective->modelSpawns = std::move(parts.modelSpawns);
    objective->existingModels = std::move(parts.existingModels);
    // Taken after all children have been read, since phases, player spawns and terrain effects
    // each add to these references. The keys and their request counts come from the same
    // registrations and belong together.
    objective->spawnKeys = std::move(parts.references.table.Entries);
    objective->spawnKeyCounts = std::move(parts.references.requests);
    objective->playerSpawns = std::move(parts.playerSpawns);
    objective->structureRequests = std::move(parts.terrainObjects);
    objective->phases = std::move(parts.phases);
    objective->serverScript = std::move(parts.serverScript);
    objective->playAsCharacter = std::move(parts.playAsCharacter);
    objective->singlePlayer = parts.singlePlayer;
    quest.parseOrder.push_back(std::move(objective));
    return true;
}

} // namespace

void RegisterScenarioObjectiveReader(QuestObjectiveReaderTable& table) {
    // The reader is local to its namespace, so this table entry is how other code reaches it.
    // Without the registration the table has no reader for scenario objectives from here.
    table.Register(QUESTOBJECTIVE_SCENARIO, &ReadScenarioObjective);
}
