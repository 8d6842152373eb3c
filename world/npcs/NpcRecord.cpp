// The record of one NPC in its chunk's ".npcs" side file: a header of fixed fields whose length
// leads it, then the loot, quest, tagger, loot-group, phase and script-value sections.
#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "core/BoundedReader.h"
#include "core/ByteWriter.h"
#include "core/Log.h"
#include "core/TextEncoding.h"
#include "items/ItemDefinitions.h"
#include "core/Host.h"
#include "items/ItemHandle.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainChunk.h"
#include "world/npcs/Npc.h"
#include "world/npcs/NpcScriptEvents.h"
#include "world/npcs/definitions/Species.h"

namespace {

// The fixed fields take 246 bytes behind the 4-byte length word, the name's zero unit included, so
// a name of three units gives a length of 246 + 6 = 252. A field added to the header must raise
// this number as well, or the reader starts the first section at the wrong byte.
constexpr uint32_t kNpcRecordHeaderFixed = 250; // with the length word, without the name's units
// The header's fields 1 to 23 with an empty name: what every record holds.
constexpr uint32_t kNpcRecordMinHeader = 186;
// A header longer than this is damage, not an NPC: it would size an allocation.
constexpr uint32_t kNpcRecordMaxHeader = 64 * 1024;
// The writer and ReadScriptValues test the same two limits, so a value that the one lets out is
// not refused for its size by the other.
constexpr uint64_t kNpcScriptNameMax = 1024;
constexpr uint64_t kNpcScriptValueMax = 0x100000;
constexpr uint64_t kNpcRollTextMax = 512;
// Stands in the file for an NPC without a tick counter; the header reader turns it back into an
// empty optional.
constexpr int32_t kNpcTickCounterUnset = INT32_MIN;
// Versions that changed the record.
constexpr uint32_t kNpcRecordRollTexts = 2;
constexpr uint32_t kNpcRecordQuestTexts = 6;
constexpr uint32_t kNpcRecordPhaseSections = 7;
// Below this version the script section is not read, even when the header gives a count for it.
constexpr uint32_t kNpcRecordScriptValues = 9;

// A loot stack; a group loot entry carries its assigned looter between the count and the data.
void PutItem(Network::ByteWriter& w, const InventoryItem_t& item, const uint64_t* looter = nullptr) {
    // ReadNpcItem takes the fields back in this same order. Everything but the data is 20 bytes,
    // or 28 with a looter, and those are the smallest sizes the loot readers measure their item
    // counts with.
    w.Put(item.id).Put(uint64_t(item.data.size())).Put(item.flags).Put(item.count);
    if (looter)
        w.Put(*looter);
    w.Bytes(item.data);
}

// One axis that is NaN or infinite is enough for ReadSideFileRecord to refuse the NPC.
bool AllFinite(const VECTOR3<double>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

// Appends one record in the order in which ReadNpcRecord takes it apart, since the sections carry
// no offsets or marks. It has a single layout, the newest, so the version stored for the file must
// be at least kNpcRecordScriptValues for the reader to consume every section. After false, `out`
// has its old length again.
bool NPC_t::WriteSideFileRecord(std::vector<uint8_t>& out) const {
    // Written in place, so the file's bytes grow once for all records; a record that fails
    // half-way is cut off again and never ends up in the file.
    const size_t recordStart = out.size();
    Network::ByteWriter w(out);
    const std::u16string name = Utf8ToUtf16(Name);
    // The file holds one flat entry for each pair of quest and index, so the header needs the sum
    // over the inner maps: a quest with 2 entries and one with 1 give 3.
    uint64_t questEntries = 0;
    for (const auto& [questId, entries] : QuestInfo)
        questEntries += entries.size();

    // The size counts UTF-16 units, not characters: a character outside the basic plane takes two
    // units and so 4 bytes.
    w.Put(uint32_t(kNpcRecordHeaderFixed - 4 + 2 * name.size()));
    w.Put(ID);
    for (char16_t unit : name)
        w.Put(uint16_t(unit));
    // The file holds no name length; the reader finds the fields behind the name only through this
    // zero unit.
    w.Put(uint16_t(0));
    w.Put(SpeciesID.Original()).Put(ModelVariation.Original().high).Put(ModelVariation.Original().low);
    w.Put(spawn.SpawnInfo).Put(HealthFraction).Put(spawn.SpawnArg8).Put(spawn.SpawnArg9);
    w.Put(Position.x).Put(Position.y).Put(Position.z);
    w.Put(movement.HomePosition.x).Put(movement.HomePosition.y).Put(movement.HomePosition.z);
    // The zero word and the zero byte hold places that the reader takes into ignored64 and
    // ignored8. Leaving them out would shift all later header fields by 9 bytes.
    w.Put(double(movement.SpawnRotation.y)).Put(uint64_t(0)).Put(uint8_t(0));
    w.Put(spawn.MinLevel).Put(spawn.MaxLevel).Put(spawn.LevelOffset).Put(Flags);
    // These six counts keep the order of NpcRecordCounts_t::sections, which the reader picks by
    // index.
    w.Put(uint64_t(loot.PersonalLoot.size())).Put(uint64_t(loot.GroupLoot.size())).Put(uint64_t(loot.LootTableRolls.size()));
    w.Put(questEntries).Put(uint64_t(involvedPlayers.size())).Put(uint64_t(involvedParties.size()));
    // From here on the reader treats the fields as optional and takes them by the bytes left: 12
    // for the counters, 16 for the phase counts, then 8 for each one after. A new field therefore
    // belongs behind the last one.
    w.Put(life.TickCounter ? *life.TickCounter : kNpcTickCounterUnset).Put(life.Lifetime).Put(life.RespawnDelay);
    w.Put(uint64_t(Phases.size())).Put(uint64_t(SavedPhases.size()));
    w.Put(AIID.Original()).Put(spawn.EncounterIndex).Put(uint64_t(StoredScriptValues.size()));
    // Zero stands for no last tick time; the reader leaves its optional empty for it.
    w.Put(life.LastTickTime ? *life.LastTickTime : uint64_t(0));

    for (const auto& [character, items] : loot.PersonalLoot) {
        w.Put(character).Put(uint64_t(items.size()));
        for (const InventoryItem_t& item : items)
            PutItem(w, item);
    }
    for (const auto& [group, items] : loot.GroupLoot) {
        w.Put(group).Put(uint64_t(items.size()));
        for (const GroupLootItem_t& entry : items)
            PutItem(w, entry.item, &entry.assignedLooter);
    }
    for (const auto& [character, rolls] : loot.LootTableRolls) {
        w.Put(character).Put(uint64_t(rolls.size()));
        for (const auto& [text, amount] : rolls)
            w.Put(uint32_t(text.size())).Put(amount).Bytes(text.data(), text.size());
    }
    for (const auto& [questId, entries] : QuestInfo)
        for (const auto& [index, info] : entries) {
            // The file has 16 bits for the length. The same narrowed value goes into the file and
            // limits the bytes written, so the two agree.
            const uint16_t textLength = uint16_t(info.text.size());
            w.Put(questId).Put(uint64_t(info.items.size())).Put(info.key).Put(info.value).Put(textLength);
            w.Bytes(info.text.data(), textLength);
            // A quest drop has the count before the flags, the other way round from PutItem, and
            // carries no item data.
            for (const auto& [chance, item] : info.items)
                w.Put(chance).Put(item.id).Put(item.count).Put(item.flags);
        }
    for (const auto& [character, group] : involvedPlayers)
        w.Put(character).Put(group);
    for (const auto& [id, group] : involvedParties) {
        w.Put(id).Put(group.lootMaster).Put(uint8_t(group.lootQuality)).Put(uint8_t(group.lootMethod));
        w.Put(uint64_t(group.members.size()));
        for (uint64_t member : group.members)
            w.Put(member);
    }
    // SavedPhases are written before Phases, although the header gives the count of Phases first.
    for (uint64_t phase : SavedPhases)
        w.Put(phase);
    for (uint64_t phase : Phases)
        w.Put(phase);
    for (const auto& [name, value] : StoredScriptValues) {
        // An empty value is refused too, because the reader takes a size of 0 for damage and would
        // stop there. One refused value costs the NPC its whole record, not just that value.
        if (name.size() > kNpcScriptNameMax || value.size() > kNpcScriptValueMax || value.empty()) {
            out.resize(recordStart);
            return false;
        }
        w.Put(uint64_t(name.size())).Put(uint64_t(value.size())).Bytes(name.data(), name.size()).Bytes(value);
    }
    return true;
}

namespace {

// Everything one record holds, read before anything is built.
struct NpcRecordValues_t {
    NpcInit_t init;
    // Kept outside `init` because it is set on the NPC after construction, when `init` has already
    // been moved from.
    int8_t levelOffset = 0;
    // This and the respawn delay keep their defaults when the header is too short to hold the
    // counters.
    uint32_t lifetime = 1200;
    uint32_t respawnDelay = 2400;
    PhaseSet_t phases;
    CharacterBase::InvolvedPlayers taggers;
    CharacterBase::InvolvedParties lootGroups;
    std::map<std::string, std::vector<uint8_t>> scriptValues;
};

// The reverse of PutItem: with `looter`, a group loot entry.
InventoryItem_t ReadNpcItem(Network::BoundedReader& r, uint64_t* looter = nullptr) {
    InventoryItem_t item;
    uint64_t length = 0;
    r(item.id);
    r.Count(length, 1, "item data");
    r(item.flags)(item.count);
    if (looter)
        r(*looter);
    std::span<const uint8_t> data;
    if (r.Bytes(length, data, "item data"))
        item.data.assign(data.begin(), data.end());
    // The definition is not in the file but looked up from the id at loading. The stack is kept
    // whatever the lookup gives.
    item.item = ItemManager::GetItem(item.id);
    return item;
}

// Reads a phase section of `count` ids into `phases`; false when the count exceeds the bytes left.
bool ReadNpcPhases(Network::BoundedReader& record, uint64_t count, PhaseSet_t& phases, std::string_view what) {
    // At 8 bytes an id, a count of 3 needs 24 bytes left. The ids are added to what `phases`
    // already holds, such as the one the header reader puts in for an older version.
    if (!record.Fits(count, 8, what))
        return false;
    for (uint64_t i = 0; i < count && record.Ok(); ++i) {
        uint64_t phase = 0;
        record(phase);
        phases.insert(phase);
    }
    return true;
}

// The counts a record's header gives for the sections after it.
struct NpcRecordCounts_t {
    uint64_t sections[6] = {}; // personal loot, group loot, loot rolls, quest entries, taggers, loot groups
    uint64_t phaseCount = 0;
    uint64_t savedPhaseCount = 0;
    uint64_t scriptCount = 0;
};

// The record's length and header: the NPC's fixed fields, then the optional fields a longer
// header holds. False (with the reader's failure) when it cannot be framed.
bool ReadNpcRecordHeader(Network::BoundedReader& record, uint32_t version, NpcRecordValues_t& v, NpcRecordCounts_t& c) {
    uint32_t length = 0;
    if (!record.Value(length, "the record length"))
        return false;
    if (length < kNpcRecordMinHeader || length > kNpcRecordMaxHeader)
        return record.Fail("a record length of " + std::to_string(length));
    std::span<const uint8_t> headerBytes;
    if (!record.Bytes(length, headerBytes, "the record header"))
        return false;
    // A second reader is confined to the header's bytes. Fields that a longer header adds at its
    // end are skipped this way, and `record` already stands at the first section, however much of
    // the header is understood here.
    Network::BoundedReader h(headerBytes);
    NpcInit_t& init = v.init;
    h(init.id);
    std::u16string name;
    for (uint16_t unit = 0;;) {
        if (!h.Value(unit, "the name's zero unit"))
            return record.Fail("a name without its zero unit");
        if (unit == 0)
            break;
        name.push_back(char16_t(unit));
    }
    init.name = Utf16ToUtf8(name);
    uint64_t ignored64 = 0;
    uint8_t ignored8 = 0;
    h(init.speciesId)(init.variation.high)(init.variation.low)(init.spawnInfo)(init.healthFraction)(init.spawnArg8);
    h(init.spawnArg9)(init.position.x)(init.position.y)(init.position.z);
    VECTOR3<double> home{0, 0, 0};
    h(home.x)(home.y)(home.z)(init.rotation)(ignored64)(ignored8);
    // Set for every header that is read to its end, which is why ReadSideFileRecord can
    // dereference it without a test.
    init.homePosition = home;
    h(init.minLevel)(init.maxLevel)(v.levelOffset)(init.flags);
    for (uint64_t& count : c.sections)
        h(count);
    // A failure of `h` stays in `h`; it has to be passed on to `record`, whose failure is the one
    // that gets logged.
    if (!h.Ok())
        return record.Fail("a header without its fixed fields");
    // Each optional group is read only when its bytes are there. With an empty name, a header of
    // 198 bytes (186 + 12) ends after the counters, and the phase counts, AI id, encounter, script
    // count and last tick time keep their defaults.
    if (h.Has(12)) {
        int32_t tick = 0;
        h(tick)(v.lifetime)(v.respawnDelay);
        init.tickCounter = tick == kNpcTickCounterUnset ? std::nullopt : std::optional<int32_t>(tick);
        // Keeps the lifetime within the range of a signed 32-bit number: 3000000000 becomes
        // 2147483647.
        v.lifetime = std::min<uint32_t>(v.lifetime, INT32_MAX);
    }
    bool phaseField = false;
    if (h.Has(16)) {
        h(c.phaseCount)(c.savedPhaseCount);
        phaseField = true;
    }
    if (h.Has(8))
        h(init.aiId);
    if (h.Has(8))
        h(init.encounterIndex);
    if (h.Has(8))
        h(c.scriptCount);
    if (h.Has(8)) {
        uint64_t last = 0;
        h(last);
        if (last)
            init.lastTickTime = last;
    }
    // In these versions the first phase word is a phase itself and not a count: a word of 5 puts
    // phase 5 into the set. A header without the word gives the phase with all bits set. The count
    // is cleared so that the word is not taken for a section size.
    if (version < kNpcRecordPhaseSections) {
        init.phases.insert(phaseField ? c.phaseCount : ~uint64_t(0));
        c.phaseCount = 0;
    }
    return true;
}

// Sections: every count (the header's with Fits, an inner one as it is read) is measured against
// the bytes left before anything is looped over. Each reader is false on a failure.

bool ReadPersonalLoot(Network::BoundedReader& record, uint64_t count, NpcInit_t& init) {
    // The 16 bytes are the character id and the item count, the least that one entry takes.
    if (!record.Fits(count, 16, "personal loot"))
        return false;
    uint64_t n = 0;
    for (uint64_t i = 0; i < count && record.Ok(); ++i) {
        uint64_t character = 0;
        record(character);
        if (!record.Count(n, 20, "personal loot items"))
            return false;
        // A character that appears twice gets both lists joined, as the items are appended to the
        // entry found.
        std::vector<InventoryItem_t>& items = init.personalLoot[character];
        for (uint64_t j = 0; j < n && record.Ok(); ++j)
            items.push_back(ReadNpcItem(record));
    }
    // A read that fails inside the loop only ends it and still arrives here; the last Ok test in
    // ReadNpcRecord is what rejects the record then. The other section readers rely on that test
    // too.
    return true;
}

bool ReadGroupLoot(Network::BoundedReader& record, uint64_t count, NpcInit_t& init) {
    if (!record.Fits(count, 16, "group loot"))
        return false;
    uint64_t n = 0;
    for (uint64_t i = 0; i < count && record.Ok(); ++i) {
        uint64_t group = 0;
        record(group);
        if (!record.Count(n, 28, "group loot items"))
            return false;
        std::vector<GroupLootItem_t>& items = init.groupLoot[group];
        for (uint64_t j = 0; j < n && record.Ok(); ++j) {
            GroupLootItem_t entry;
            entry.item = ReadNpcItem(record, &entry.assignedLooter);
            items.push_back(std::move(entry));
        }
    }
    return true;
}

// The loot rolls by text; a version-1 record holds credits only, an older one none.
bool ReadLootRolls(Network::BoundedReader& record, uint32_t version, uint64_t count, NpcInit_t& init) {
    if (version >= kNpcRecordRollTexts) {
        if (!record.Fits(count, 16, "loot rolls"))
            return false;
        uint64_t n = 0;
        for (uint64_t i = 0; i < count && record.Ok(); ++i) {
            uint64_t character = 0;
            record(character);
            if (!record.Count(n, 12, "loot roll entries"))
                return false;
            auto& rolls = init.lootTableRolls[character];
            for (uint64_t j = 0; j < n && record.Ok(); ++j) {
                uint32_t textLength = 0;
                uint64_t amount = 0;
                record(textLength)(amount);
                if (textLength > kNpcRollTextMax)
                    return record.Fail("a loot roll text of " + std::to_string(textLength) + " bytes");
                std::span<const uint8_t> text;
                if (record.Bytes(textLength, text, "a loot roll text"))
                    rolls.try_emplace(std::string(text.begin(), text.end()), amount);
            }
        }
    } else if (version == 1) {
        if (!record.Fits(count, 16, "loot credits"))
            return false;
        for (uint64_t i = 0; i < count && record.Ok(); ++i) {
            uint64_t character = 0, amount = 0;
            record(character)(amount);
            // The old credits take the form of a newer roll, an amount under a text, so nothing
            // after this function has to know version 1.
            init.lootTableRolls[character].try_emplace("Credits", amount);
        }
    }
    return true;
}

bool ReadQuestEntries(Network::BoundedReader& record, uint32_t version, uint64_t count, NpcInit_t& init) {
    // Quest id 8, drop count 8, index 2 and flags 2 make 20 bytes; the text length adds 2.
    const uint64_t questHead = version >= kNpcRecordQuestTexts ? 22 : 20;
    if (!record.Fits(count, questHead, "quest entries"))
        return false;
    uint64_t n = 0;
    for (uint64_t i = 0; i < count && record.Ok(); ++i) {
        uint64_t questId = 0;
        uint16_t index = 0, flags = 0, textLength = 0;
        record(questId);
        // The drop count lies before the index, flags and text, although the drops come behind
        // them. One drop is 20 bytes: chance 8, id 8, count 2 and flags 2.
        if (!record.Count(n, 20, "quest drops"))
            return false;
        record(index)(flags);
        std::string text;
        if (version >= kNpcRecordQuestTexts) {
            record(textLength);
            std::span<const uint8_t> bytes;
            // All of the stored bytes are consumed, but the text ends at the first zero byte, so
            // "abc", a zero and "x" give "abc".
            if (record.Bytes(textLength, bytes, "a quest text"))
                text.assign(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t(0)));
        }
        // A repeated pair of quest and index overwrites the value and adds its drops to those
        // already there.
        TerrainQuestSpawnInfo::NpcQuestInfo_t& info = init.questInfo[questId][index];
        info.value = flags;
        info.key = index;
        if (version >= kNpcRecordQuestTexts)
            info.text = std::move(text);
        for (uint64_t j = 0; j < n && record.Ok(); ++j) {
            uint64_t chanceBits = 0;
            InventoryItem_t item;
            record(chanceBits)(item.id)(item.count)(item.flags);
            item.item = ItemManager::GetItem(item.id);
            info.items.emplace_back(chanceBits, std::move(item)); // the drop chance's bits, kept as they are
        }
    }
    return true;
}

bool ReadTaggers(Network::BoundedReader& record, uint64_t count, NpcRecordValues_t& v) {
    if (!record.Fits(count, 16, "taggers"))
        return false;
    for (uint64_t i = 0; i < count && record.Ok(); ++i) {
        uint64_t character = 0, group = 0;
        record(character)(group);
        // The first group read for a character stays; a later one for the same character is
        // dropped.
        v.taggers.try_emplace(character, group);
    }
    return true;
}

bool ReadLootGroups(Network::BoundedReader& record, uint64_t count, NpcRecordValues_t& v) {
    // One group takes at least 26 bytes: id 8, loot master 8, quality 1, method 1 and member count
    // 8.
    if (!record.Fits(count, 26, "loot groups"))
        return false;
    uint64_t n = 0;
    for (uint64_t i = 0; i < count && record.Ok(); ++i) {
        uint64_t id = 0, looter = 0;
        uint8_t quality = 0, method = 0;
        record(id)(looter)(quality)(method);
        if (!record.Count(n, 8, "loot group members"))
            return false;
        CharacterBase::LootGroupDesc_t group;
        group.lootQuality = quality;
        group.lootMethod = method;
        group.lootMaster = looter;
        // For a repeated id the first description stays and the new members join it. They must go
        // into the stored group, since the local one is only a source for the copy.
        CharacterBase::LootGroupDesc_t& stored = v.lootGroups.try_emplace(id, group).first->second;
        for (uint64_t j = 0; j < n && record.Ok(); ++j) {
            uint64_t member = 0;
            record(member);
            stored.members.insert(member);
        }
    }
    return true;
}

// The stored script values; each must be one the script host can rebuild.
bool ReadScriptValues(Network::BoundedReader& record, uint64_t count, NpcRecordValues_t& v) {
    // The 17 bytes are two lengths of 8 and at least one byte of value; a name may be empty, a
    // value may not.
    if (!record.Fits(count, 17, "script values"))
        return false;
    for (uint64_t i = 0; i < count && record.Ok(); ++i) {
        uint64_t nameLength = 0, size = 0;
        record(nameLength)(size);
        // Without this test, a failed read would be judged by whatever the two lengths hold and
        // could be reported as a bad size.
        if (!record.Ok())
            return false;
        if (nameLength > kNpcScriptNameMax || size > kNpcScriptValueMax || size == 0)
            return record.Fail("a script value of " + std::to_string(nameLength) + " and " + std::to_string(size) +
                               " bytes");
        std::span<const uint8_t> nameBytes, valueBytes;
        if (!record.Bytes(nameLength, nameBytes, "a script value name") || !record.Bytes(size, valueBytes, "a script value"))
            return false;
        // One value that the host refuses fails the whole record. The script host must therefore
        // be installed before records with script values are loaded.
        if (!Host<NpcScriptHost>::Get().IsStoredValue(valueBytes))
            return record.Fail("a script value that cannot be rebuilt");
        v.scriptValues.try_emplace(std::string(nameBytes.begin(), nameBytes.end()),
                                   std::vector<uint8_t>(valueBytes.begin(), valueBytes.end()));
    }
    return true;
}

// Reads the whole record into `v`; false (with the reader's failure) when it cannot be framed.
bool ReadNpcRecord(Network::BoundedReader& record, uint32_t version, NpcRecordValues_t& v) {
    NpcRecordCounts_t c;
    if (!ReadNpcRecordHeader(record, version, v, c))
        return false;
    NpcInit_t& init = v.init;
    // Each section starts where the one before it ended, so these calls must keep the writer's
    // order, and the chain stops at the first false.
    if (!ReadPersonalLoot(record, c.sections[0], init) || !ReadGroupLoot(record, c.sections[1], init) ||
        !ReadLootRolls(record, version, c.sections[2], init) || !ReadQuestEntries(record, version, c.sections[3], init) ||
        !ReadTaggers(record, c.sections[4], v) || !ReadLootGroups(record, c.sections[5], v))
        return false;
    if (!ReadNpcPhases(record, c.savedPhaseCount, init.phases, "saved phases"))
        return false;
    if (version >= kNpcRecordPhaseSections && !ReadNpcPhases(record, c.phaseCount, v.phases, "phases"))
        return false;
    if (version >= kNpcRecordScriptValues && !ReadScriptValues(record, c.scriptCount, v))
        return false;
    return record.Ok();
}

} // namespace

// Works in two stages: the bytes become plain values, then the values become an NPC. An empty
// result has two meanings, which the caller can tell apart by whether `records` has moved.
SharedPointer<NPC_t> NPC_t::ReadSideFileRecord(const SharedPointer<Terrain>& terrain, TerrainRecords::ChunkContainer_t* chunk,
                                               Network::CBuffer_t& records, uint32_t version, uint64_t instanceId) {
    Network::BoundedReader record(records);
    NpcRecordValues_t v;
    if (!ReadNpcRecord(record, version, v)) {
        const Network::BoundedReader::Failure_t& failure = record.Failure();
        const TerrainRecords::ChunkKey_t key = chunk ? chunk->key : TerrainRecords::ChunkKey_t{};
        Log(LOGFILE_ERROR, LOG_ERROR, "NPC record of chunk (", key.x, ", ", key.y, "), byte ", failure.offset,
            " of the record: ", failure.why, "; the records behind it are not read.");
        return {}; // `records` stays at the record's start: the terrain stops there
    }
    // Moved on before the values are judged, so an unknown species costs this one NPC and not the
    // records behind it.
    records = record.Rest();

    NpcInit_t& init = v.init;
    SharedPointer<const Species> species = Species::GetSpecies(init.speciesId);
    if (!species || !species->GetModel() || !AllFinite(init.position) || !AllFinite(*init.homePosition)) {
        Log(LOGFILE_ERROR, LOG_WARNING, "NPC ", init.id, " of species ", init.speciesId, " is not loaded: ",
            !species ? "the species does not exist"
                     : !species->GetModel() ? "its model cannot be loaded" : "its position is not a number",
            ".");
        return {};
    }
    init.terrain = terrain;
    init.chunk = chunk;
    init.terrainInstanceId = instanceId;
    init.baseScale = species->scale;
    init.lifetime = v.lifetime;
    init.respawnDelay = v.respawnDelay;
    init.scriptValues = std::move(v.scriptValues);
    SharedPointer<NPC_t> npc(new NPC_t(std::move(init)));
    npc->spawn.LevelOffset = v.levelOffset;
    // An older version never fills v.phases, so its saved phases serve as the current ones. From
    // version 7 on an empty set was stored as such and stays empty.
    npc->Phases = v.phases.empty() && version < kNpcRecordPhaseSections ? npc->SavedPhases : v.phases;
    npc->involvedPlayers = std::move(v.taggers);
    npc->involvedParties = std::move(v.lootGroups);
    // Comes last so that it gets the NPC with its level offset, phases, taggers and loot groups
    // already in place.
    FinishCreation(npc, kScriptEventLoadNpc);
    return npc;
}
