/*
 * Reads the parts that quest elements share: distance requirements, reuse references, hub
 * descriptions, NPCs inside terrain objects and references to terrain objects of other quests.
 * Where the meaning of an attribute depends on "Type", a first pass finds the type and a second
 * reads the rest, so attribute order does not matter there. MakeTerrainObjectNpcCallback and
 * MakeSpawnTypeCollector wrap NPC reading as a callback, which ReadTerrainObjectReference calls
 * with the biome and id it has found. Some bad input is only logged and the entry kept, while an
 * unknown hub biome, an invalid species or a refused reference returns false.
 */
#include "game/quests/QuestPartReaders.h"

#include <pugixml.hpp>

#include <string_view>

#include "core/Log.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestBranchSets.h"
#include "game/quests/QuestHub.h"
#include "game/quests/QuestXmlValues.h"
#include "terrain/objects/TerrainObjectRegistries.h"
#include "world/npcs/definitions/ModelVariationReader.h"
#include "world/npcs/definitions/Species.h"

namespace {

// Marks an index that was not given. A file value of 65535 reads the same, so it cannot serve as a
// real index.
constexpr uint16_t kPartReaderNoIndex = 0xFFFF;

bool IsElement(const pugi::xml_node& n, std::string_view name) { return name == n.name(); }

/// Unsigned 32-bit kept in 16 bits, as every index of the quest file is read.
uint16_t ReadIndex(const pugi::xml_attribute& a) { return uint16_t(a.as_uint()); }

/// The biome or terrain object type of that name; null for an empty or unknown name.
const BiomeIdentifier* FindQuestBiome(std::string_view name) {
    // An empty and an unknown name both give null, so callers that must tell them apart test the
    // name themselves.
    if (name.empty())
        return nullptr;
    // The result is a plain pointer without ownership. Hub keys and NPC tables built from it rely
    // on the biome staying registered.
    return FindBiomeByName(name).get();
}

} // namespace

// --- distance requirements ---------------------------------------------------------------------

void ReadQuestDistance(const Quest& quest, const pugi::xml_node& element, QuestDistanceRequirements_t& list) {
    using T = EQuestDistanceType;
    using M = EDistanceMeasurement;
    // The entry is appended first and filled in place, so nothing else may be added to `list`
    // while `r` is in use. It stays in the list even when a warning is logged below.
    QuestDistanceRequirement_t& r = list.emplace_back();
    for (const pugi::xml_attribute a : element.attributes()) {
        const std::string_view value = a.value();
        if (QuestXml::Named(a, "Type")) {
            // The match is exact, and an unknown text leaves the type as it was.
            for (const auto& [text, type] : {std::pair{"QuestEnd", T::QuestEnd}, {"QuestStart", T::QuestStart},
                                             {"QuestObjective", T::QuestObjective}, {"Phasing", T::Phasing},
                                             {"QuestHub", T::QuestHub}, {"QuestHubTerrainObject", T::QuestHubTerrainObject},
                                             {"TerrainObject", T::TerrainObject}, {"PointOfInterest", T::PointOfInterest}})
                if (value == text)
                    r.type = type;
        } else if (QuestXml::Named(a, "Min")) {
            r.min = a.as_double();
        } else if (QuestXml::Named(a, "Max")) {
            r.max = a.as_double();
        } else if (QuestXml::Named(a, "Measurement")) {
            for (const auto& [text, measurement] :
                 {std::pair{"CenterToBoundingBox", M::CenterToBoundingBox}, {"BoundingBoxToBoundingBox", M::BoundingBoxToBoundingBox},
                  {"CenterToCenter", M::CenterToCenter}, {"CenterToCenterLine", M::CenterToCenterLine}})
                if (value == text)
                    r.measurement = measurement;
        }
    }
    // Walks the attributes again, because which of them count depends on r.type, known only after
    // the first pass. `apply` runs for each match, so the last of several wins.
    const auto readEach = [&element](const char* name, auto apply) {
        for (const pugi::xml_attribute a : element.attributes())
            if (QuestXml::Named(a, name))
                apply(a);
    };
    const auto readQuestId = [&](const pugi::xml_attribute& a) { r.questId = a.as_ullong(); };
    switch (r.type) {
    case T::QuestStart:
        readEach("QuestID", readQuestId);
        break;
    case T::QuestObjective:
        // The marker goes in before reading, so that a missing "Objective" can be told from
        // objective 0.
        r.index = kPartReaderNoIndex;
        readEach("QuestID", readQuestId);
        readEach("Objective", [&r](const pugi::xml_attribute& a) { r.index = ReadIndex(a); });
        if (r.index == kPartReaderNoIndex)
            Log(LOGFILE_INITIALIZATION, LOG_WARNING, "Distance to quest objective requires objective ID. Quest ID: ", quest.id);
        break;
    case T::QuestEnd:
        readEach("QuestID", readQuestId);
        // The branch may be left out here: the index then keeps its default and no warning is
        // logged.
        readEach("DecisionBranchID", [&r](const pugi::xml_attribute& a) { r.index = ReadIndex(a); });
        break;
    case T::Phasing:
        break;
    case T::QuestHub:
        for (const pugi::xml_node child : element.children())
            ReadHubNames(child, r.hubNames);
        break;
    case T::QuestHubTerrainObject:
        // For this type questId holds a terrain object id, not a quest id. 0 stands for missing,
        // so an explicit "0" is warned about as well.
        r.questId = 0;
        readEach("TerrainObjectID", readQuestId);
        for (const pugi::xml_node child : element.children())
            ReadHubNames(child, r.hubNames);
        if (r.questId == 0)
            Log(LOGFILE_INITIALIZATION, LOG_WARNING,
                "Distance to quest hub terrain object requires terrain object ID. Quest ID: ", quest.id);
        break;
    case T::PointOfInterest:
    case T::TerrainObject:
        // Both types fill the same `ids`, so a reader of the requirement needs r.type to know what
        // the ids refer to.
        for (const pugi::xml_node child : element.children(r.type == T::PointOfInterest ? "poi" : "terrainObject"))
            for (const pugi::xml_attribute a : child.attributes())
                if (QuestXml::Named(a, "ID"))
                    r.ids.insert(a.as_ullong());
        break;
    }
}

// --- reuse references --------------------------------------------------------------------------

void ParseQuestReuse(const Quest& quest, const pugi::xml_node& element, QuestReuse_t& record) {
    using R = EQuestReuseType;
    // An element without attributes ends up with these values. All ones in QuestID means that no
    // quest was named.
    record.Index = 0;
    record.QuestID = ~uint64_t(0);
    record.Type = R::FromQuestStart;
    // This pass looks for the type alone, because the type decides which attribute carries the
    // index.
    for (const pugi::xml_attribute a : element.attributes()) {
        if (!QuestXml::Named(a, "Type"))
            continue;
        const std::string_view value = a.value();
        for (const auto& [text, type] : {std::pair{"FromQuestStart", R::FromQuestStart}, {"FromQuestObjective", R::FromQuestObjective},
                                         {"FromQuestEnd", R::FromQuestEnd}, {"FromQuestPhasing", R::FromQuestPhasing},
                                         {"FromQuestEntity", R::FromQuestEntity}})
            if (value == text)
                record.Type = type;
    }
    // The attribute that carries the index of each kind, and the warning when it is missing.
    const char* indexName = nullptr;
    // Doubles as a switch: when it is set, the index is required and starts at the marker; when it
    // is null, a missing index stays 0 without a warning.
    const char* missing = nullptr;
    switch (record.Type) {
    case R::FromQuestStart:
        break;
    case R::FromQuestObjective:
        indexName = "Objective";
        missing = "Reuse type \"FromQuestObjective\" requires objective ID. Quest ID: ";
        break;
    case R::FromQuestEnd:
        indexName = "DecisionBranchID";
        break;
    case R::FromQuestPhasing:
        indexName = "PhasingIndex";
        missing = "Reuse type \"FromQuestPhasing\" requires phasing index. Quest ID: ";
        break;
    case R::FromQuestEntity:
        indexName = "EntityIndex";
        missing = "Reuse type \"FromQuestEntity\" requires entity ID. Quest ID: ";
        break;
    }
    // With the marker in place, "Objective" 0 reads as a real index and logs nothing, while an
    // absent one is noticed below.
    if (missing)
        record.Index = kPartReaderNoIndex;
    // For FromQuestObjective with "QuestID" 12, "Objective" 3 and "EntityIndex" 4, the record gets
    // quest 12 and index 3. The entity index is ignored, because indexName is "Objective".
    for (const pugi::xml_attribute a : element.attributes()) {
        if (QuestXml::Named(a, "QuestID"))
            record.QuestID = a.as_ullong();
        else if (indexName && QuestXml::Named(a, indexName))
            record.Index = ReadIndex(a);
    }
    if (missing && record.Index == kPartReaderNoIndex)
        Log(LOGFILE_INITIALIZATION, LOG_WARNING, missing, quest.id);
    // The end of a quest can be reused only by a different quest, so both an absent id and the
    // quest's own id are reported. The comparison needs quest.id to be set already. The record is
    // kept as read in both cases.
    if (record.Type == R::FromQuestEnd) {
        if (record.QuestID == ~uint64_t(0))
            Log(LOGFILE_INITIALIZATION, LOG_WARNING,
                "Reuse type \"FromQuestEnd\" requires QuestID to be specified. Quest ID: ", quest.id);
        else if (record.QuestID == quest.id)
            Log(LOGFILE_INITIALIZATION, LOG_WARNING,
                "Reuse type \"FromQuestEnd\" requires QuestID to be different from the current Quest ID. Quest ID: ",
                quest.id);
    }
}

void AppendQuestReuse(const Quest& quest, const pugi::xml_node& element, std::vector<QuestReuse_t>& list) {
    // The record is filled in place and stays in the list whatever ParseQuestReuse warns about.
    ParseQuestReuse(quest, element, list.emplace_back());
}

// --- quest hub descriptions --------------------------------------------------------------------

namespace {

/// An "ID" or "ChildPoI" value: "Any" is 0 for an id; for a child point of interest it gives
/// kind 2, any other value kind 1 with the number.
void ReadChildPoI(const pugi::xml_attribute& a, HubContentRequirement_t::Count_t& ref) {
    if (std::string_view(a.value()) == "Any") {
        ref.kind = 2;
        ref.subObjectKey = 0;
    } else {
        ref.kind = 1;
        ref.subObjectKey = a.as_ullong();
    }
}
uint64_t ReadHubObjectId(const pugi::xml_attribute& a) {
    return std::string_view(a.value()) == "Any" ? 0 : a.as_ullong();
}

// Combines the element's own "ID" and "ChildPoI" with one entry per child. An own entry with
// "ChildPoI" goes before the children, one with just an "ID" after them: "ID" 5 with a child of
// "ID" 7 gives the entries 7, 5.
HubContentRequirement_t ReadHubObjects(const pugi::xml_node& element) {
    HubContentRequirement_t objects;
    HubContentRequirement_t::Count_t own;
    bool hasId = false, hasChild = false;
    for (const pugi::xml_attribute a : element.attributes()) {
        if (QuestXml::Named(a, "Min")) {
            objects.minimum = a.as_ullong();
        } else if (QuestXml::Named(a, "Max")) {
            objects.maximum = a.as_ullong();
        } else if (QuestXml::Named(a, "ID")) {
            own.typeKey = ReadHubObjectId(a);
            hasId = true;
        } else if (QuestXml::Named(a, "ChildPoI")) {
            ReadChildPoI(a, own);
            hasChild = true;
        }
    }
    std::set<uint64_t> pending;
    if (hasChild) {
        // A child point of interest without an "ID" belongs to object id 0, the same value that
        // "Any" gives.
        if (!hasId)
            own.typeKey = 0;
        objects.entries.push_back(own);
    } else if (hasId) {
        pending.insert(own.typeKey);
    }
    // Child names are not checked, so each child adds an entry, even one with neither attribute.
    for (const pugi::xml_node child : element.children()) {
        HubContentRequirement_t::Count_t ref;
        for (const pugi::xml_attribute a : child.attributes()) {
            if (QuestXml::Named(a, "ID"))
                ref.typeKey = ReadHubObjectId(a);
            else if (QuestXml::Named(a, "ChildPoI"))
                ReadChildPoI(a, ref);
        }
        objects.entries.push_back(ref);
    }
    // Kind 0 marks an entry without a child point of interest, next to kinds 1 and 2 from
    // ReadChildPoI.
    for (const uint64_t id : pending)
        objects.entries.push_back({id, 0, 0});
    return objects;
}

// Ids from the element and from its children meet in one set, so typeKeys is ascending and free of
// duplicates: 9 on the element and children 4 and 9 give 4, 9.
HubObjectRole_t ReadHubObjectModifier(const pugi::xml_node& element) {
    HubObjectRole_t role;
    // All ones means no upper limit, and the check after the loops uses it to see whether a "Max"
    // was given.
    role.maximum = ~uint64_t(0);
    bool all = true;
    std::set<uint64_t> ids;
    for (const pugi::xml_attribute a : element.attributes()) {
        if (QuestXml::Named(a, "Min"))
            role.needed = a.as_ullong();
        else if (QuestXml::Named(a, "Max"))
            role.maximum = a.as_ullong();
        else if (QuestXml::Named(a, "ID"))
            ids.insert(a.as_ullong());
        else if (QuestXml::Named(a, "NPC"))
            role.names.first = a.value();
        else if (QuestXml::Named(a, "Object"))
            role.names.second = a.value();
        else if (QuestXml::Named(a, "All"))
            all = a.as_bool();
    }
    for (const pugi::xml_node child : element.children())
        for (const pugi::xml_attribute a : child.attributes())
            if (QuestXml::Named(a, "ID"))
                ids.insert(a.as_ullong());
    // A "Max" takes precedence over "All", wherever the two stand: a role with "All" true and
    // "Max" 3 still becomes a named one.
    if (role.maximum != ~uint64_t(0))
        all = false;
    // A role limited to some objects is one that competes with the roles of other quests.
    role.named = !all;
    role.typeKeys.assign(ids.begin(), ids.end());
    return role;
}

} // namespace

bool ParseQuestHub(const pugi::xml_node& element, uint64_t questId, PossibleQuestHubDesc_t& out) {
    // Clears whatever the caller's object held before. When the function returns false, `out` is
    // only partly filled.
    out = PossibleQuestHubDesc_t{};
    for (const pugi::xml_attribute a : element.attributes()) {
        if (QuestXml::Named(a, "Name"))
            out.name = a.value();
        else if (QuestXml::Named(a, "AllowReuse"))
            out.anyHub = a.as_bool();
    }
    for (const pugi::xml_node child : element.children()) {
        if (IsElement(child, "location")) {
            // Points into the text of the XML document. Null means there is no "Biome" attribute,
            // which is different from an empty one: an empty name finds no biome and rejects the
            // hub.
            const char* biomeName = nullptr;
            for (const pugi::xml_attribute a : child.attributes())
                if (QuestXml::Named(a, "Biome"))
                    biomeName = a.value();
            const BiomeIdentifier* biome = nullptr;
            // A location without "Biome" keeps the null biome, whose key 0 matches any. A named
            // but unknown biome must therefore fail, or it would match any as well.
            if (biomeName) {
                biome = FindQuestBiome(biomeName);
                if (!biome) {
                    Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Unknown biome \"", biomeName, "\" in quest hub. Quest ID: ",
                        questId);
                    return false;
                }
            }
            // A hub names its kind by (biome identity, point of interest); 0 matches any.
            out.hubKeys.insert({uint64_t(reinterpret_cast<uintptr_t>(biome)), QuestXml::U64(child, "PoI", 0)});
        } else if (IsElement(child, "objects")) {
            out.requirements.push_back(ReadHubObjects(child));
        } else if (IsElement(child, "objectModifiers")) {
            out.roles.push_back(ReadHubObjectModifier(child));
        }
    }
    return true;
}

// --- NPCs inside quest terrain objects ---------------------------------------------------------

namespace {

using NpcKind = EQuestTerrainObjectNpcKind;

// These bits share npcFlags with the attitude code, 0 to 2, that is merged in later, so bits 0 and
// 1 must stay free.
constexpr uint64_t kNpcElite = 0x4, kNpcBoss = 0x8, kNpcSingleStrong = 0x1000;
constexpr uint64_t kNpcNotAttackable = 0x40000, kNpcAttackAllowed = 0x1000000, kNpcNotAttackableByPlayer = 0x8000000;

// Holds what differs between the kinds, so that ReadTerrainObjectNpcs can serve them all. RulesOf
// fills it by position, so a new field or a changed order has to be carried through each of its
// returns.
struct NpcKindRules_t {
    const char* invalidSpecies;
    uint64_t attitude;      // the code the kind starts with
    bool readsAttitude;     // "Attitude" may change it
    bool readsDropChance;
    bool readsAttackable;   // "Attackable", "AttackableByPlayer", "AllowNpcAttack"
    int strongRule;         // 0x1000 with "Elite"/"Boss": 0 never, 1 always, 2 when the count is 1
};

// The switch has no default label, so a compiler that checks enum switches can report a kind
// without a case. TalkToNpcs leaves by `break` and takes the last return, which also gives the
// function a result on each path.
NpcKindRules_t RulesOf(NpcKind kind) {
    switch (kind) {
    case NpcKind::LootStart:
        return {"Invalid quest start \"loot\" with source \"NpcInQuestTerrainObject\" - invalid Species ID. Quest ID: ",
                2, false, true, false, 1};
    case NpcKind::NpcStart:
        return {"Invalid quest start \"npcInQuestTerrainObject\" - invalid Species ID. Quest ID: ", 0, false, false, false, 0};
    case NpcKind::NpcEnd:
        return {"Invalid quest end \"NpcTerrainObject\" - invalid Species ID. Quest ID: ", 0, false, false, false, 0};
    case NpcKind::KillNpcs:
        return {"Invalid quest objective \"KillNpcsTerrainObject\" - invalid Species ID. Quest ID: ", 2, true, false, false, 2};
    case NpcKind::CollectItemDrop:
        return {"Invalid quest objective \"CollectItemDropTerrainObject\" - invalid Species ID. Quest ID: ", 2, true, true,
                false, 2};
    case NpcKind::InteractNpcs:
        return {"Invalid quest objective \"InteractNpcsTerrainObject\" - invalid Species ID. Quest ID: ", 0, true, false,
                true, 2};
    case NpcKind::TalkToNpcs:
        break;
    }
    return {"Invalid quest objective \"TalkToNpcsTerrainObject\" - invalid Species ID. Quest ID: ", 0, true, false, true, 2};
}

// Treats each child of `element` as one NPC and files it under its biome and terrain object. An
// invalid species stops the loop with false, and the NPCs filed before it stay in `table`.
bool ReadTerrainObjectNpcs(NpcKind kind, const Quest& quest, TerrainObjectNpcTable_t& table, uint64_t count,
                           const pugi::xml_node& element, const BiomeIdentifier* biome, uint64_t terrainObjectId) {
    const NpcKindRules_t rules = RulesOf(kind);
    // For KillNpcs with a count of 1, "Elite" gives 0x4 | 0x1000 = 0x1004; with a count of 5 it
    // gives just 0x4. LootStart sets the extra bit for any count.
    const bool strong = rules.strongRule == 1 || (rules.strongRule == 2 && count == 1);
    for (const pugi::xml_node npc : element.children()) {
        QuestTerrainObjectNpcDesc_t d;
        uint64_t attitude = rules.attitude;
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
            } else if (name == "UseHubAI") {
                d.useHubAI = a.as_bool();
            } else if (name == "LevelOffset") {
                // Going through uint8_t keeps the low byte: "-3" becomes 253 and then -3 again.
                // Offsets from -128 to 127 survive unchanged.
                d.levelOffset = int8_t(uint8_t(a.as_int()));
            } else if (name == "DropChance" && rules.readsDropChance) {
                d.dropChance = a.as_double();
            } else if (name == "Strength") {
                // Passing 0 when the extra bit does not apply keeps ApplyStrength free of any
                // knowledge of kind or count.
                QuestNpcAttributes::ApplyStrength(value, d.npcFlags, strong ? kNpcSingleStrong : 0);
            } else if (name == "Attitude" && rules.readsAttitude) {
                QuestNpcAttributes::ApplyAttitude(value, attitude);
            } else if (rules.readsAttackable) {
                // Receives each name not taken above, such as a "DropChance" on a kind that does
                // not read it. ApplyAttackable leaves the flags alone for names it does not know.
                QuestNpcAttributes::ApplyAttackable(name, a.as_bool(), d.npcFlags);
            }
        }
        for (const pugi::xml_node spawn : npc.children("spawn")) {
            // Talking NPCs keep an "All" value beside each spawn type, so each spawn element makes
            // one entry, even without a "Type". The other kinds store just the types that are
            // given.
            if (kind == NpcKind::TalkToNpcs) {
                auto& entry = d.talkSpawns.emplace_back();
                for (const pugi::xml_attribute a : spawn.attributes()) {
                    if (QuestXml::Named(a, "Type"))
                        entry.first = a.value();
                    else if (QuestXml::Named(a, "All"))
                        entry.second = a.as_bool();
                }
            } else {
                for (const pugi::xml_attribute a : spawn.attributes())
                    if (QuestXml::Named(a, "Type"))
                        d.spawnTypes.emplace_back(a.value());
            }
        }
        // Needs the species id, so it has to follow the attribute loop. The parts are stored as
        // value high, value low, mask high, mask low.
        const auto [value, mask] = ReadModelVariation(npc, d.speciesId);
        d.variation = {value.high, value.low, mask.high, mask.low};
        // An id of 0 skips the lookup and then fails the check below just like an unknown id.
        const SharedPointer<const Species> species = d.speciesId ? Species::GetSpecies(d.speciesId) : SharedPointer<const Species>();
        if (!species) {
            Log(LOGFILE_INITIALIZATION, LOG_ERROR, rules.invalidSpecies, quest.id);
            return false;
        }
        // A separate flag, rather than a test for 0, lets the file give an AI id of 0. The
        // species' own AI is used only when the attribute is absent, and reading it has to wait
        // for the null check above.
        if (!aiGiven)
            d.aiId = species->aiID;
        // Merged only after all attributes are read, because attitude codes replace one another:
        // combining 2 and then 1 bit by bit would leave 3.
        d.npcFlags |= attitude;
        // `d` is moved from here, so nothing may read it afterwards. The biome key is null when
        // the reference named no biome.
        table[biome][terrainObjectId].push_back(std::move(d));
    }
    return true;
}

} // namespace

// "Elite" and "Boss" exclude each other, so each clears the other's bit. "Weak" is stored as both
// bits together, 0x4 | 0x8 = 0xC, so code that tests for an elite or a boss has to look at both.
// An unknown text changes nothing.
void QuestNpcAttributes::ApplyStrength(std::string_view value, uint64_t& flags, uint64_t strongBit) {
    if (value == "Elite")
        flags = (flags & ~kNpcBoss) | kNpcElite | strongBit;
    else if (value == "Boss")
        flags = (flags & ~kNpcElite) | kNpcBoss | strongBit;
    else if (value == "Weak")
        flags |= kNpcElite | kNpcBoss;
}

// Replaces the whole code. An unknown text keeps the value the kind started with, such as 2 for
// KillNpcs or 0 for TalkToNpcs.
void QuestNpcAttributes::ApplyAttitude(std::string_view value, uint64_t& attitude) {
    if (value == "Hostile")
        attitude = 2;
    else if (value == "Neutral")
        attitude = 1;
    else if (value == "Friendly")
        attitude = 0;
}

// Returns whether the name is one of the three, even when its value changes nothing. The first two
// set their bit on false, the third on true. Bits are set but not cleared, so the opposite value
// does not undo an earlier one.
bool QuestNpcAttributes::ApplyAttackable(std::string_view name, bool value, uint64_t& flags) {
    if (name == "Attackable") {
        if (!value)
            flags |= kNpcNotAttackable;
    } else if (name == "AttackableByPlayer") {
        if (!value)
            flags |= kNpcNotAttackableByPlayer;
    } else if (name == "AllowNpcAttack") {
        if (value)
            flags |= kNpcAttackAllowed;
    } else {
        return false;
    }
    return true;
}

// The callback copies `kind` and `count` but refers to `quest` and `table`, so both must outlive
// it. The count is fixed at this point and decides about the extra strength bit, so it must be
// known before the callback is made.
QuestNpcCallback_t MakeTerrainObjectNpcCallback(EQuestTerrainObjectNpcKind kind, const Quest& quest,
                                                TerrainObjectNpcTable_t& table, uint64_t count) {
    return [kind, &quest, &table, count](const pugi::xml_node& element, const BiomeIdentifier* biome,
                                         uint64_t terrainObjectId) {
        return ReadTerrainObjectNpcs(kind, quest, table, count, element, biome, terrainObjectId);
    };
}

// Ignores the biome and id, and does not fail. Each call adds one list, even an empty one, so the
// lists match the calls one for one. `lists` is held by reference and must outlive the callback.
QuestNpcCallback_t MakeSpawnTypeCollector(std::vector<std::vector<std::string>>& lists) {
    return [&lists](const pugi::xml_node& element, const BiomeIdentifier*, uint64_t) {
        std::vector<std::string>& types = lists.emplace_back();
        for (const pugi::xml_node spawn : element.children("spawn"))
            for (const pugi::xml_attribute a : spawn.attributes())
                if (QuestXml::Named(a, "Type"))
                    types.emplace_back(a.value());
        return true;
    };
}

// --- references to the terrain objects of other quests -----------------------------------------

bool ReadTerrainObjectReference(const Quest& quest, const pugi::xml_node& element, const QuestNpcCallback_t& callback,
                                QuestTerrainObjectReference_t& record) {
    std::string biomeName;
    for (const pugi::xml_attribute a : element.attributes()) {
        const std::string_view name = a.name(), value = a.value();
        if (name == "Biome") {
            biomeName = value;
        } else if (name == "ID") {
            record.terrainObjectId = a.as_ullong();
        } else if (name == "QuestID") {
            record.questId = a.as_ullong();
        } else if (name == "ObjectiveIndex") {
            record.index = ReadIndex(a);
            record.partKind = QuestPartObjective;
        } else if (name == "EntityIndex") {
            record.index = ReadIndex(a);
            record.partKind = QuestPartEntity;
        } else if (name == "Type") {
            // A text other than "Start", "End" or "Entity" means an objective. "Type" and the two
            // index attributes all write partKind, so the last of them in the element decides.
            record.partKind = value == "Start"    ? QuestPartStart
                              : value == "End"    ? QuestPartEnd
                              : value == "Entity" ? QuestPartEntity
                                                  : QuestPartObjective;
        } else if (name == "TerrainModifier") {
            // The flag records that the attribute is present, so an empty modifier can still be
            // told from none.
            record.terrainModifier = value;
            record.hasModifier = true;
        } else if (name == "NpcModifier") {
            record.npcModifier = value;
            record.hasModifier = true;
        }
    }
    const BiomeIdentifier* biome = FindQuestBiome(biomeName);
    // A reference without a biome goes on with null, while one that names an unknown biome is
    // refused.
    if (!biomeName.empty() && !biome) {
        Log(LOGFILE_INITIALIZATION, LOG_WARNING, "Unknown biome \"", biomeName, "\". Quest ID: ", quest.id);
        return false;
    }
    // Refused without a log line. The test relies on `record` coming in with questId at all ones,
    // since the loop writes it only when "QuestID" is present.
    if (record.questId == ~uint64_t(0))
        return false;
    // Without a callback the NPCs are not read and the reference is accepted. The call comes last,
    // so that no NPCs are filed for a reference refused above, and its false is passed on.
    return !callback || callback(element, biome, record.terrainObjectId);
}

bool AppendTerrainObjectReference(const Quest& quest, const pugi::xml_node& element,
                                  const QuestNpcCallback_t& callback, std::vector<QuestTerrainObjectReference_t>& list) {
    // Filled as a local and appended only on success, so a refused reference leaves `list`
    // unchanged, unlike AppendQuestReuse, which appends first.
    QuestTerrainObjectReference_t record;
    if (!ReadTerrainObjectReference(quest, element, callback, record))
        return false;
    list.push_back(std::move(record));
    return true;
}
