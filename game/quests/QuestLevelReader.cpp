// The quest-wide children of a quest element: reward factors and item rewards, requirements,
// the decision-branch graph, hubs, end phase transitions, rumour types and handed-out items.
#include <algorithm>
#include <string_view>

#include <pugixml.hpp>

#include "core/Log.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestBranchSets.h"
#include "game/quests/QuestParser.h"
#include "game/quests/QuestPartReaders.h"
#include "game/quests/QuestXmlValues.h"
#include "game/quests/QuestRewards.h"
#include "world/npcs/definitions/LootTable.h"

namespace {

using namespace QuestXml;


// Factor is left as it was when the attribute is absent. A negative value or text that is no
// number ends up as 0, so a reward factor cannot go below zero.
void ReadFactor(const pugi::xml_node& element, double& factor) {
    for (const pugi::xml_attribute attribute : element.attributes())
        if (Named(attribute, "Factor"))
            factor = std::max(0.0, attribute.as_double());
}

// One reward entry: a loot table by name wins over an item; a count of 0 adds nothing.
void AddRewardEntry(const Quest& quest, const std::string& lootTable, uint64_t itemId, uint16_t count,
                    std::vector<QuestRewardItem::Entry_t>& entries) {
    // A table name that the registry lacks is logged and adds nothing; the item id of the same
    // entry is not used in its place. The quest itself is kept.
    if (!lootTable.empty() && count != 0) {
        if (LootTable::GetLootTable(lootTable))
            entries.push_back({0, lootTable, count});
        else
            Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Cannot find loot table \"", lootTable, "\". Quest ID : ", quest.id);
    } else if (itemId != 0 && count != 0) {
        // Item entries carry an empty table name and table entries carry item id 0, which is how
        // the two kinds are told apart in one list.
        entries.push_back({itemId, std::string(), count});
    }
}

// The "ItemID" (or, on a child, "ID"), "Count" and "LootTable" of one reward entry.
void ReadRewardEntry(const Quest& quest, const pugi::xml_node& element, std::string_view idName,
                     std::vector<QuestRewardItem::Entry_t>& entries) {
    uint64_t itemId = 0;
    // An entry without "Count" gives one piece. The value read below is cut to 16 bits, so 65536
    // becomes 0 and the entry adds nothing.
    uint16_t count = 1;
    std::string lootTable;
    for (const pugi::xml_attribute attribute : element.attributes()) {
        if (Named(attribute, idName))
            itemId = attribute.as_ullong();
        else if (Named(attribute, "Count"))
            count = uint16_t(attribute.as_ullong());
        else if (Named(attribute, "LootTable"))
            lootTable = attribute.value();
    }
    AddRewardEntry(quest, lootTable, itemId, count, entries);
}

// Only rewards of type "Item" are built here; any other type returns before anything is stored.
// The element may be an entry itself and also hold further entries as children, and all of them
// land in one QuestRewardItem.
void ReadReward(Quest& quest, const pugi::xml_node& element) {
    bool item = false;
    // Stays kNotGiven when the file gives no index, and is then stored in its signed form.
    uint64_t index = kNotGiven;
    for (const pugi::xml_attribute attribute : element.attributes()) {
        if (Named(attribute, "Type"))
            item |= std::string_view(attribute.value()) == "Item";
        else if (Named(attribute, "Index"))
            index = attribute.as_ullong();
    }
    if (!item)
        return;
    auto reward = std::make_unique<QuestRewardItem>();
    reward->index = int64_t(index);
    ReadRewardEntry(quest, element, "ItemID", reward->entries);
    // The name of a child does not matter, only that it is an element; text and comment nodes are
    // passed over. Children give their item as "ID", the reward element itself as "ItemID".
    for (const pugi::xml_node child : element.children())
        if (child.type() == pugi::node_element)
            ReadRewardEntry(quest, child, "ID", reward->entries);
    // A reward whose entries were all dropped, for example a single unknown loot table, is not
    // added to the quest.
    if (!reward->entries.empty())
        quest.rewards.push_back(std::move(reward));
}


// Requirements come in two forms: quests and factions that must be met, and exclusions, which are
// triples of a kind, a second value and a quest id. Kind 0 is an accepted quest, 1 a completed
// quest and 2 a completed objective. Children with other names are skipped.
void ReadRequirements(Quest& quest, const pugi::xml_node& element) {
    // Handed to ReadDecisionBranchSet as the known branches: the branches named here are those of
    // another quest, and this reader has no list of them.
    static const std::set<uint16_t> kNoKnownBranches;
    for (const pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "quest") {
            const uint64_t id = U64(child, "ID", kNotGiven);
            // Without an ID there is no quest to require, so the child is skipped and the rest is
            // still read.
            if (id == kNotGiven)
                continue;
            Quest::RequiredQuest_t required;
            for (const pugi::xml_attribute attribute : child.attributes()) {
                if (Named(attribute, "Optional"))
                    required.optional = attribute.as_bool();
                else if (Named(attribute, "AllowSeparateGeneration"))
                    required.allowSeparateGeneration = attribute.as_bool();
            }
            required.decisionBranches = ReadDecisionBranchSet(child, kNoKnownBranches);
            // try_emplace keeps the first entry, so a second "quest" child with the same ID
            // changes nothing.
            quest.requiredQuests.try_emplace(id, std::move(required));
        } else if (name == "faction") {
            for (const pugi::xml_attribute attribute : child.attributes())
                if (Named(attribute, "ID"))
                    quest.requiredFactions.insert(attribute.as_ullong());
        } else if (name == "notCompletedObjective") {
            const uint64_t id = U64(child, "ID", kNotGiven);
            const uint16_t objective = U16(child, "Objective", kNotGiven16);
            // Both must be given: an objective index of all ones is "not given" too.
            if (child.attribute("ID") && child.attribute("Objective"))
                quest.exclusions.push_back({2, objective, id});
        } else if (name == "notCompletedQuest") {
            // The second value is the decision branch, or kNotGiven16 when the exclusion names no
            // branch.
            if (child.attribute("ID"))
                quest.exclusions.push_back({1, U16(child, "DecisionBranchID", kNotGiven16), U64(child, "ID", 0)});
        } else if (name == "notAcceptedQuest") {
            // The second value has no use for this kind and is 0.
            if (child.attribute("ID"))
                quest.exclusions.push_back({0, 0, U64(child, "ID", 0)});
        }
    }
}

// False means that the hub could not be parsed or has no name; ReadQuestLevelElement passes that
// on as its own result. The hub is added to the quest only after both checks.
bool ReadHub(Quest& quest, const pugi::xml_node& element) {
    PossibleQuestHubDesc_t hub;
    if (!ParseQuestHub(element, quest.id, hub))
        return false;
    if (hub.name.empty()) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Quest hub name must not be empty. Quest ID: ", quest.id);
        return false;
    }
    quest.hubs.push_back(std::move(hub));
    return true;
}

} // namespace

Quest::ItemGrant_t& Quest::FindOrAddItemGrant(uint64_t itemId) {
    // Keeps itemGrants sorted by item id with one grant per id, which the binary search relies on.
    // With grants for 5 and 9, asking for 7 finds the position of 9 and inserts there, giving 5,
    // 7, 9; asking for 9 returns the existing grant.
    const auto at = std::lower_bound(itemGrants.begin(), itemGrants.end(), itemId,
                                     [](const ItemGrant_t& grant, uint64_t id) { return grant.itemId < id; });
    if (at != itemGrants.end() && at->itemId == itemId)
        return *at;
    return *itemGrants.insert(at, ItemGrant_t{itemId, {}, false});
}

// Handles one child of the quest element per call. Only a bad hub gives false; an element of
// unknown name changes nothing and still gives true.
bool ReadQuestLevelElement(Quest& quest, QuestParseState_t&, const pugi::xml_node& element) {
    const std::string_view name = element.name();
    if (name == "experience") {
        ReadFactor(element, quest.experienceFactor);
    } else if (name == "currency") {
        ReadFactor(element, quest.currencyFactor);
    } else if (name == "reward") {
        ReadReward(quest, element);
    } else if (name == "requirements") {
        ReadRequirements(quest, element);
    } else if (name == "decisionBranch") {
        // Adds one edge of the branch graph, from "ID" to "Next". Several elements with the same
        // "ID" collect their successors under one key, and a missing attribute counts as branch 0.
        quest.decisionBranchEdges[U16(element, "ID", 0)].insert(U16(element, "Next", 0));
    } else if (name == "hub") {
        return ReadHub(quest, element);
    } else if (name == "endPhaseTransition") {
        // The first transition of a branch wins. A missing branch id means branch 0, a missing
        // delay means 0, and the delay is cut to 16 bits.
        quest.endPhaseTransitions.try_emplace(U16(element, "DecisionBranchID", 0),
                                              uint16_t(U64(element, "Delay", 0)));
    } else if (name == "rumor") {
        for (const pugi::xml_attribute attribute : element.attributes())
            if (Named(attribute, "Type"))
                quest.rumorTypes.insert(attribute.value());
    } else if (name == "giveItem") {
        // Marks the grant of the item, creating it when no other reader has done so; a grant that
        // already exists keeps its other contents.
        for (const pugi::xml_attribute attribute : element.attributes())
            if (Named(attribute, "ID"))
                quest.FindOrAddItemGrant(attribute.as_ullong()).flag = true;
    } else if (name == "generateWithQuest") {
        for (const pugi::xml_attribute attribute : element.attributes())
            if (Named(attribute, "ID"))
                quest.generateWith.insert(attribute.as_ullong());
    }
    return true;
}
