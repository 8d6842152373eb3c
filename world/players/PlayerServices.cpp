/*
 * Reads the items that new characters start with from an XML file at start-up, and keeps the
 * counter from which transfer ids are taken. An entry passes through a strict number parser, then
 * checks against its item definition, and only then joins the list; a failing entry is logged with
 * its reason and the others still load. The list is a plain vector without a lock, so loading has
 * to finish before other threads read it, while the counter is atomic. The remaining functions
 * pass queries on to the online registry, a player's quest state and the stat table.
 */
#include "world/players/PlayerServices.h"

#include <atomic>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

#include <pugixml.hpp>

#include "core/Log.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "world/players/OnlinePlayers.h"
#include "quests/PlayerQuestState.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerStats.h"

namespace {

// Holds the next id to hand out, not the last one used.
std::atomic<uint64_t> g_transferIdCounter{0};
std::vector<PlayerStartItem_t> g_startItems; // written at start-up only

// ReadStartItem's log message spells this limit out as 8, so the two change together.
constexpr uint8_t kStartItemBagCount = 8;

// Decimal, or hexadecimal after "0x", with surrounding white space; empty when the text is not
// such a number or does not fit `T`. Data files are read strictly so that a typo cannot turn
// into item 0 or a wrapped count.
template <class T> std::optional<T> ParseUnsigned(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    int base = 10;
    // A bare "0x" stays decimal and fails at the x. With digits, as in "0x1F", the prefix is cut
    // off because from_chars does not accept it, and the result is 31.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t value = 0;
    // Parsing stops at the first foreign character, so "12a" is caught by comparing the end. Going
    // through 64 bits lets the range check refuse 256 for an 8-bit field instead of wrapping it to
    // 0.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        value > std::numeric_limits<T>::max())
        return std::nullopt;
    return T(value);
}

// A missing attribute counts as success and leaves `field` as it is, so defaults must be set
// beforehand. `problem` is written only on failure.
template <class T> bool ReadAttribute(const pugi::xml_node& entry, const char* name, T& field, std::string& problem) {
    const pugi::xml_attribute attribute = entry.attribute(name);
    if (!attribute)
        return true;
    if (std::optional<T> value = ParseUnsigned<T>(attribute.value())) {
        field = *value;
        return true;
    }
    problem = std::string("\"") + name + "\" is not a number of its range: \"" + attribute.value() + "\"";
    return false;
}

// The entry, or the reason it is left out.
std::optional<PlayerStartItem_t> ReadStartItem(const pugi::xml_node& entry, std::string& problem) {
    PlayerStartItem_t item;
    item.count = 1; // an entry without "Count" counts 1
    // The chain stops at the first attribute that fails, so `problem` names that one.
    if (!ReadAttribute(entry, "ID", item.itemId, problem) || !ReadAttribute(entry, "Count", item.count, problem) ||
        !ReadAttribute(entry, "Flags", item.flags, problem) ||
        !ReadAttribute(entry, "PositionInBag", item.position, problem) ||
        !ReadAttribute(entry, "BagNumber", item.bag, problem))
        return std::nullopt;
    const SharedPointer<const Item> definition = ItemManager::GetItem(item.itemId);
    if (!definition)
        problem = "no item has the id " + std::to_string(item.itemId);
    else if (definition->GetMaxStackSize() < item.count)
        problem = "the count " + std::to_string(item.count) + " exceeds the stack size of item " +
                  std::to_string(item.itemId);
    else if (item.bag >= kStartItemBagCount)
        problem = "the bag number " + std::to_string(item.bag) + " is not below 8";
    else
        return item;
    return std::nullopt;
}

std::vector<PlayerStartItem_t> ReadStartItems(const std::string& path) {
    std::vector<PlayerStartItem_t> items;
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_file(path.c_str());
    if (!parsed) {
        Log(LOGFILE_STARTUP, LOG_ERROR,
            "Could not load the player start items from \"" + path + "\": " + parsed.description() + " at offset " +
                std::to_string(parsed.offset) + ".");
        return items;
    }
    // Counts elements from 1, including those left out but not XML comments or text, so a logged
    // number leads to the entry in the file.
    size_t index = 0;
    for (const pugi::xml_node& entry : document.document_element().children()) {
        if (entry.type() != pugi::node_element)
            continue;
        ++index;
        std::string problem;
        if (std::optional<PlayerStartItem_t> item = ReadStartItem(entry, problem))
            items.push_back(*item);
        else
            Log(LOGFILE_STARTUP, LOG_ERROR,
                "Player start item " + std::to_string(index) + " of \"" + path + "\" is left out: " + problem + ".");
    }
    return items;
}

} // namespace

void LoadPlayerStartItems(uint64_t transferIdCounter, const std::string& dataFolder) {
    g_transferIdCounter.exchange(transferIdCounter);
    g_startItems = ReadStartItems(dataFolder + "player_start_items.xml");
    LoadPlayerStats(dataFolder);
}

const std::vector<PlayerStartItem_t>& GetPlayerStartItems() { return g_startItems; }

bool OnlineCharacterKeys::IsPlayerKeyInWorld(const std::array<uint64_t, 8>& playerKey) {
    return bool(OnlinePlayers::GetPlayerByKey(playerKey));
}

bool PlayerAcceptedQuests::FindQuestState(const Player_t& player, uint64_t questId, uint64_t sourceId,
                                           uint32_t& state) {
    PlayerMutex(player).AssertHeld();
    const auto& accepted = QuestStateOf(player).acceptedQuests;
    const auto found = accepted.find(QuestID_t{questId, sourceId});
    if (found == accepted.end())
        return false;
    // A stored 0x102 gives 2. When the quest is not found, `state` keeps the caller's value.
    state = uint32_t(found->second.state & 0xFF);
    return true;
}

void LoadPlayerStats(const std::string& dataFolder) { StatTable::Load(dataFolder); }

void SetTransferIdCounter(uint64_t value) { g_transferIdCounter.exchange(value); }

uint64_t GetTransferIdCounter() { return g_transferIdCounter.load(); }

// fetch_add returns the value before the increment: at 41 the caller gets 41 and the counter holds
// 42. Two threads calling at once therefore get different ids.
uint64_t TakeTransferId() { return g_transferIdCounter.fetch_add(1); }
