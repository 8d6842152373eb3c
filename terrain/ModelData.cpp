// The extra data records of a placed model (a sign's text, a loot model's loot) and the stacks a
// character sees in a model's storage. Record bodies come from clients and files: every count is
// checked against the bytes left before anything is read or allocated for it.
#include <algorithm>
#include <cstring>

#include "core/BoundedReader.h"
#include "core/ByteWriter.h"
#include "core/Host.h"
#include "core/Mutex.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainBlocks.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainPlayerHost.h"

namespace {

// Converts the extra data of a placed model between stored bytes and records, and finds the stacks
// a character may see or take. Loot is read into five maps and written back in the same order.
// GetLoot offers the maps to the loot window host together with factories for take actions. Such
// an action keeps ids and an index instead of pointers; when it runs, TakeModelLootStack finds
// model and stack again, changes the record and rebuilds the raw bytes. GetLootFor serves a
// model's plain storage instead.
constexpr uint64_t kLootHeaderSize = 40;
constexpr uint64_t kLootStackMinimum = 20;   // id, data length, flags, count
constexpr uint64_t kLootEntryMinimum = 16;   // key, count
constexpr uint64_t kLootPairMinimum = 9;     // an empty key's zero byte, the value
constexpr uint64_t kLootSettingSize = 18;
constexpr uint64_t kLootLooterSize = 16;

/// The bounded reader of a loot body: a field that does not fit fails it, and from then on
/// every count reads as 0, so nothing further is read.
struct LootReader : Network::BoundedReader {
    using BoundedReader::BoundedReader;
    uint64_t U64() {
        uint64_t v = 0;
        Value(v, "a loot field");
        return v;
    }
    /// Whether `count` records of at least `minimum` bytes each can still follow.
    uint64_t Bounded(uint64_t count, uint64_t minimum) {
        // Dividing avoids the overflow that count * minimum could have. With 100 bytes left and a
        // minimum of 20, a claimed count of a billion becomes 5. The result is an upper limit, so
        // the loops still stop at the first record that does not fit.
        const uint64_t fit = Remaining() / minimum;
        return std::min(count, fit);
    }
    bool Stack(InventoryItem_t& stack) {
        if (!Has(kLootStackMinimum))
            return false;
        stack.id = U64();
        std::span<const uint8_t> data;
        if (!Bytes(U64(), data, "a loot stack's data"))
            return false;
        stack.data.assign(data.begin(), data.end());
        Value(stack.flags, "a loot stack's flags");
        Value(stack.count, "a loot stack's count");
        // The item is looked up by id on reading, as WriteLootStack stores the id and not the
        // item.
        stack.item = ItemManager::GetItem(stack.id);
        return Ok();
    }
    /// A text ending with a zero byte.
    bool Key(std::string& key) {
        uint8_t c = 0;
        // The loop ends at the zero byte or at a failed read, and Ok() tells the two apart. After
        // a failure the key may hold part of a text, which Deserialize discards.
        while (Value(c, "a loot key") && c != 0)
            key.push_back(char(c));
        return Ok();
    }
};

void WriteLootStack(Network::ByteWriter& out, const InventoryItem_t& stack) {
    out.Put(stack.id).Put(uint64_t(stack.data.size())).Bytes(stack.data).Put(stack.flags).Put(stack.count);
}

// The stack a take action reaches in one loot record; none when the list or the index is gone.
InventoryItem_t* FindLootStack(AdditionalModelDataLoot_t& loot, uint64_t characterId, std::optional<uint64_t> group,
                               size_t index) {
    if (group) {
        auto found = loot.groupLoot.find(*group);
        return found != loot.groupLoot.end() && index < found->second.size() ? &found->second[index].stack : nullptr;
    }
    auto found = loot.personalLoot.find(characterId);
    return found != loot.personalLoot.end() && index < found->second.size() ? &found->second[index] : nullptr;
}

void TakeModelLootStack(const WeakPointer<Terrain>& weakTerrain, const TerrainModelPosition_t& position,
                        uint64_t instanceId, std::optional<uint64_t> group, size_t index, const Player_t& player,
                        const LootItemAction_t& action) {
    const SharedPointer<Terrain> terrain = weakTerrain.Lock();
    if (!terrain)
        return;
    TerrainPlayerHost& players = Host<TerrainPlayerHost>::Get();
    Terrain::PhaseSet_t phases;
    {
        // The player's lock covers just the phase read. It is released before the model is
        // changed, because the change function below takes it again.
        LOCK guard(players.GetMutex(player));
        phases = players.GetPhases(player);
    }
    const uint64_t characterId = players.GetPlayerId(player);
    Terrain::ModelInfo_t found;
    if (!TerrainBlocks::FindModelAt(*terrain, position, phases, instanceId, found))
        return;
    // These outlive one run of the change function. The first completed run applies the action and
    // saves the bytes; should the function run again, it puts those bytes back and leaves `action`
    // alone, so nothing is taken twice.
    bool done = false;
    std::vector<uint8_t> result;
    terrain->ChangeModelState(
        position, found.desc, false,
        [&](Terrain::ModelDesc_t& model) {
            if (done) {
                model.SetRawData(result);
                model.ParseAdditionalModelData();
                return;
            }
            LOCK guard(players.GetMutex(player));
            // The player may have left the terrain since the lookup. Nothing is taken then, and
            // `done` stays false.
            if (players.GetCurrentTerrain(player) != terrain.get())
                return;
            // Records of its own: the copies of a model description share theirs, and a copy
            // handed out by a block lookup may be read meanwhile.
            model.ParseAdditionalModelData();
            for (const SharedPointer<AdditionalModelData_t>& record : model.additionalModelData) {
                if (record->type != AdditionalModelData_t::kTypeLoot)
                    continue;
                auto& loot = static_cast<AdditionalModelDataLoot_t&>(*record);
                if (InventoryItem_t* stack = FindLootStack(loot, characterId, group, index))
                    action(*stack);
            }
            // The action changed the parsed records, so the raw bytes must be written again from
            // them. Records of other types are written along with the loot.
            model.RebuildRawData();
            result = model.rawData;
            done = true;
        },
        instanceId, true);
}

} // namespace

// Writes back the body as it was read; `kind` and `text` are derived from it and play no part
// here.
bool AdditionalModelDataText_t::Serialize(std::span<uint8_t> out) const {
    if (out.size() < body.size())
        return false;
    std::copy(body.begin(), body.end(), out.begin());
    return true;
}

// The first byte is the kind, the rest a text up to a zero byte or the end. The bytes 2, 'H', 'i',
// 0, 'x' give kind 2 and text "Hi", while the body keeps all five.
void AdditionalModelDataText_t::Deserialize(std::span<const uint8_t> bytes) {
    body.assign(bytes.begin(), bytes.end());
    kind = bytes.empty() ? 0 : bytes[0];
    text.clear();
    if (bytes.size() > 1) {
        const auto* start = bytes.data() + 1;
        const auto* end = static_cast<const uint8_t*>(std::memchr(start, 0, bytes.size() - 1));
        text.assign(reinterpret_cast<const char*>(start), end ? size_t(end - start) : bytes.size() - 1);
    }
}

// Must match what Serialize writes byte for byte: RebuildRawData makes a buffer of this size and
// leaves out a record that does not fit. One personal list holding one stack with 5 data bytes
// takes 40 + 16 + 25 = 81.
uint64_t AdditionalModelDataLoot_t::GetSerializedSize() const {
    uint64_t size = kLootHeaderSize;
    for (const auto& [id, stacks] : personalLoot) {
        size += kLootEntryMinimum;
        for (const InventoryItem_t& s : stacks)
            size += kLootStackMinimum + s.data.size();
    }
    for (const auto& [key, entries] : groupLoot) {
        size += kLootEntryMinimum;
        for (const GroupEntry_t& e : entries)
            size += kLootStackMinimum + 8 + e.stack.data.size();
    }
    for (const auto& [id, values] : namedValues) {
        size += kLootEntryMinimum;
        for (const auto& [name, value] : values)
            size += name.size() + kLootPairMinimum;
    }
    return size + kLootSettingSize * groupSettings.size() + kLootLooterSize * looterGroups.size();
}

bool AdditionalModelDataLoot_t::Serialize(std::span<uint8_t> out) const {
    // The bytes go to a buffer of their own first, so `out` is unchanged when the answer is false.
    std::vector<uint8_t> bytes;
    bytes.reserve(GetSerializedSize());
    Network::ByteWriter w(bytes);
    w.Put(uint64_t(personalLoot.size())).Put(uint64_t(groupLoot.size())).Put(uint64_t(namedValues.size()));
    w.Put(uint64_t(groupSettings.size())).Put(uint64_t(looterGroups.size()));
    for (const auto& [id, stacks] : personalLoot) {
        w.Put(id).Put(uint64_t(stacks.size()));
        for (const InventoryItem_t& s : stacks)
            WriteLootStack(w, s);
    }
    for (const auto& [key, entries] : groupLoot) {
        w.Put(key).Put(uint64_t(entries.size()));
        for (const GroupEntry_t& e : entries) {
            WriteLootStack(w, e.stack);
            w.Put(e.owner);
        }
    }
    for (const auto& [id, values] : namedValues) {
        w.Put(id).Put(uint64_t(values.size()));
        for (const auto& [name, value] : values)
            w.Text(name).Put(value);
    }
    // The looters of a group are not written. Deserialize rebuilds that set from the looter
    // entries, which is why the settings have to come before them.
    for (const auto& [key, settings] : groupSettings)
        w.Put(key).Put(settings.distributor).Put(settings.setting).Put(settings.mode);
    for (const auto& [id, key] : looterGroups)
        w.Put(id).Put(key);
    if (out.size() < bytes.size())
        return false;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

// Replaces all five maps. A body that breaks off keeps the records read up to that point and drops
// the incomplete one.
void AdditionalModelDataLoot_t::Deserialize(std::span<const uint8_t> body) {
    personalLoot.clear();
    groupLoot.clear();
    namedValues.clear();
    groupSettings.clear();
    looterGroups.clear();
    LootReader r(body);
    // Each initialiser is complete before the next starts, so the reads follow the order of the
    // bytes.
    const uint64_t personalCount = r.U64(), groupCount = r.U64(), namedCount = r.U64();
    const uint64_t settingCount = r.U64(), looterCount = r.U64();
    for (uint64_t i = 0, n = r.Bounded(personalCount, kLootEntryMinimum); i < n && r.Ok(); ++i) {
        // A repeated id adds to the same list, and an id with no stacks still gets an empty one.
        std::vector<InventoryItem_t>& stacks = personalLoot[r.U64()];
        for (uint64_t j = 0, k = r.Bounded(r.U64(), kLootStackMinimum); j < k; ++j) {
            InventoryItem_t stack;
            if (!r.Stack(stack))
                break;
            stacks.push_back(std::move(stack));
        }
    }
    for (uint64_t i = 0, n = r.Bounded(groupCount, kLootEntryMinimum); i < n && r.Ok(); ++i) {
        std::vector<GroupEntry_t>& entries = groupLoot[r.U64()];
        for (uint64_t j = 0, k = r.Bounded(r.U64(), kLootStackMinimum + 8); j < k; ++j) {
            GroupEntry_t entry;
            if (!r.Stack(entry.stack))
                break;
            entry.owner = r.U64();
            if (!r.Ok())
                break;
            entries.push_back(std::move(entry));
        }
    }
    for (uint64_t i = 0, n = r.Bounded(namedCount, kLootEntryMinimum); i < n && r.Ok(); ++i) {
        auto& values = namedValues[r.U64()];
        for (uint64_t j = 0, k = r.Bounded(r.U64(), kLootPairMinimum); j < k; ++j) {
            std::string key;
            if (!r.Key(key))
                break;
            const uint64_t value = r.U64();
            if (!r.Ok())
                break;
            values.try_emplace(std::move(key), value); // a repeated key keeps its first value
        }
    }
    for (uint64_t i = 0, n = r.Bounded(settingCount, kLootSettingSize); i < n && r.Ok(); ++i) {
        const uint64_t key = r.U64();
        GroupSettings_t settings;
        settings.distributor = r.U64();
        r.Value(settings.setting, "a group setting");
        r.Value(settings.mode, "a group mode");
        // Unlike the named values, a repeated key here takes its last settings.
        if (r.Ok())
            groupSettings[key] = std::move(settings);
    }
    for (uint64_t i = 0, n = r.Bounded(looterCount, kLootLooterSize); i < n && r.Ok(); ++i) {
        const uint64_t id = r.U64();
        const uint64_t key = r.U64();
        // The first group given for a looter stands. Skipping the repeat keeps the looter out of a
        // second group's set.
        if (!r.Ok() || !looterGroups.try_emplace(id, key).second)
            continue;
        if (auto settings = groupSettings.find(key); settings != groupSettings.end())
            settings->second.looters.insert(id);
    }
}

// Belonging to a loot group comes first: a character missing from looterGroups gets false even
// with personal loot waiting. After that one non-empty list is enough, whatever its stacks hold.
bool AdditionalModelDataLoot_t::HasLootFor(uint64_t characterId) const {
    auto group = looterGroups.find(characterId);
    if (group == looterGroups.end())
        return false;
    if (auto own = personalLoot.find(characterId); own != personalLoot.end() && !own->second.empty())
        return true;
    if (auto shared = groupLoot.find(group->second); shared != groupLoot.end() && !shared->second.empty())
        return true;
    auto named = namedValues.find(characterId);
    return named != namedValues.end() && !named->second.empty();
}

void AdditionalModelDataLoot_t::GetLoot(std::set<InventoryPosition_t>& itemKeys, const SharedPointer<Player_t>& player,
                                        const SharedPointer<Terrain>& terrain, const TerrainModelPosition_t& position,
                                        uint64_t instanceId, uint32_t windowId) {
    if (!player)
        return;
    auto personal = [&](size_t index) { return TakePersonalItem(terrain, position, instanceId, index); };
    auto group = [&](uint64_t key, size_t index) { return TakeGroupItem(terrain, position, instanceId, key, index); };
    Host<ModelLootHost>::Get().ShowModelLoot(player, *this, itemKeys, personal, group, windowId);
    // Whole lists are removed here and never single stacks, so the indexes held by take actions
    // still fit the lists that remain. This covers the lists of all characters, not just the
    // player's.
    std::erase_if(personalLoot, [](const auto& entry) { return entry.second.empty(); });
    std::erase_if(namedValues, [](const auto& entry) { return entry.second.empty(); });
    std::erase_if(groupLoot, [](const auto& entry) { return entry.second.empty(); });
}

LootTakeAction_t AdditionalModelDataLoot_t::TakePersonalItem(const SharedPointer<Terrain>& terrain,
                                                             const TerrainModelPosition_t& position,
                                                             uint64_t instanceId, size_t index) {
    // The weak pointer lets a loot window stay open without keeping the terrain alive. No
    // character is stored: the personal list is that of the player who runs the action.
    return [weak = WeakPointer<Terrain>(terrain), position, instanceId, index](const Player_t& player,
                                                                                const LootItemAction_t& action) {
        TakeModelLootStack(weak, position, instanceId, std::nullopt, index, player, action);
    };
}

LootTakeAction_t AdditionalModelDataLoot_t::TakeGroupItem(const SharedPointer<Terrain>& terrain,
                                                          const TerrainModelPosition_t& position, uint64_t instanceId,
                                                          uint64_t group, size_t index) {
    // The key is passed as a present optional, so a group key of 0 still means a group and not
    // personal loot.
    return [weak = WeakPointer<Terrain>(terrain), position, instanceId, group, index](const Player_t& player,
                                                                                       const LootItemAction_t& action) {
        TakeModelLootStack(weak, position, instanceId, group, index, player, action);
    };
}

// Each record becomes a type byte, an eight-byte length and its body; a text record with a body of
// 5 bytes takes 14.
void Terrain::ModelDesc_t::RebuildRawData() {
    std::vector<uint8_t> bytes;
    Network::ByteWriter out(bytes);
    std::vector<uint8_t> body;
    for (const SharedPointer<AdditionalModelData_t>& record : additionalModelData) {
        body.assign(record->GetSerializedSize(), 0);
        if (record->Serialize(body)) // a body always fits its own size
            out.Put(uint8_t(record->type)).Put(uint64_t(body.size())).Bytes(body);
    }
    SetRawData(std::move(bytes));
}

std::vector<InventoryItem_t>& Terrain::ModelDesc_t::GetLootFor(uint64_t characterId) {
    if (state & kStateStorageLocked) {
        if (!itemLists)
            itemLists.emplace();
        auto [list, added] = itemLists->try_emplace(characterId);
        // The generated items are copied on a character's first visit; a list emptied later is not
        // filled again.
        if (added)
            list->second = generatedItems;
        return list->second;
    }
    // The shared storage is filled when it has no slots at all; slots that hold empty stacks do
    // not make it empty.
    if (items.empty())
        items = generatedItems;
    const auto* modelItem = item && item->GetType() == Item::TypeModel ? static_cast<const ItemModel*>(item.get()) : nullptr;
    // The list grows and never shrinks: 3 generated items in a model with 8 slots give 8 entries,
    // while 10 stay 10.
    if (modelItem && items.size() < modelItem->storageSlotCount)
        items.resize(modelItem->storageSlotCount);
    return items;
}
