// The NPC record of a chunk's side file: a round trip of every field and section, older
// versions, short headers, the size limits and hostile records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/Log.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainRecords.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"
#include "tests/terrain/support/TestTerrains.h"
#include "world/npcs/NpcHosts.h"
#include "tests/world/npcs/NpcTestSupport.h"

namespace {

// The error log of this program, read from where a test began.
class NpcErrorLog {
public:
    // Remembers how long the log is now, so Lines returns just what is written later. Create the
    // object before the read whose messages are wanted.
    NpcErrorLog() : start_(Read().size()) {}
    std::string Lines() const { return Read().substr(start_); }

private:
    static std::string Read() {
        // In the program's log folder, which outlives the log table.
        static bool opened = (CreateLogFile(LOGFILE_ERROR, TestLogFolder().Path("error-log.txt")), true);
        (void)opened;
        // Messages may still be buffered; without the flush the text read back could lack the
        // newest lines.
        FlushLogFiles();
        return TestLogFolder().Get("error-log.txt");
    }
    size_t start_;
};

class NpcRecord_f : public NpcWorld_f {
protected:
    // A wolf with something in every field and section.
    SharedPointer<NPC_t> FullWolf() {
        NpcInit_t init;
        init.id = 0x1234;
        init.terrain = terrain;
        init.name = "Grey\xC3\xA9"; // two bytes in UTF-8, one unit in UTF-16
        init.speciesId = 3;
        init.variation = {0x11, 0x22};
        init.spawnInfo = 8;
        init.healthFraction = 0.5;
        init.spawnArg8 = 1.75;
        init.spawnArg9 = 900;
        init.position = {1.5, 2.5, -3.5};
        init.homePosition = VECTOR3<double>{4, 5, 6};
        init.rotation = 0.75;
        init.minLevel = 3;
        init.maxLevel = 7;
        init.flags = 0x80082;
        init.aiId = 70;
        init.encounterIndex = 2;
        init.phases = {5, 9};
        // Unset is a value of its own. It must not come back as 0, which is what a header without
        // this field gives.
        init.tickCounter = std::nullopt;
        init.lastTickTime = 777;
        InventoryItem_t item;
        item.id = 40;
        item.count = 3;
        item.flags = 0x21;
        item.data = {1, 2, 3};
        init.personalLoot[10] = {item};
        init.groupLoot[20] = {{item, 11}};
        init.lootTableRolls[10] = {{"Gold", 5}};
        TerrainQuestSpawnInfo::NpcQuestInfo_t quest;
        quest.value = 0x05;
        quest.key = 1;
        quest.text = "Find me";
        InventoryItem_t drop;
        drop.id = 41;
        drop.count = 2;
        drop.flags = 0x10;
        // The number paired with an item is a double held as its 64 raw bits, so it is compared as
        // bits after the round trip.
        quest.items.emplace_back(std::bit_cast<uint64_t>(0.25), drop);
        init.questInfo[300][1] = quest;
        SharedPointer<NPC_t> npc(new NPC_t(std::move(init)));
        // Narrows the live set after construction, while the saved set keeps {5, 9} from init. The
        // two sets then differ, and a record that mixed them up would be noticed.
        npc->Phases = {5};
        npc->spawn.LevelOffset = -2;
        npc->life.Lifetime = 500;
        npc->life.RespawnDelay = 600;
        npc->SpeciesID.Set(4); // overrides are not saved
        // Player 11 refers to 20, the key of the party record below; player 10 has all ones, which
        // matches no party here.
        npc->involvedPlayers = {{10, ~uint64_t(0)}, {11, 20}};
        npc->involvedParties[20].members = {11, 12};
        npc->involvedParties[20].lootMethod = 1;
        npc->involvedParties[20].lootQuality = 3;
        npc->involvedParties[20].lootMaster = 12;
        // The first byte is the value's type. The test's script host accepts 1 here and refuses 7
        // in the hostile record.
        npc->StoredScriptValues["mood"] = {1, 0xAA};
        return npc;
    }
    std::vector<uint8_t> Write(const NPC_t& npc) {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(npc.WriteSideFileRecord(bytes));
        return bytes;
    }
    // Reads one record as a terrain of instance 6 would, with no chunk, and reports the bytes left
    // over even when no NPC results.
    SharedPointer<NPC_t> Read(const std::vector<uint8_t>& bytes, uint32_t version, uint64_t* left = nullptr) {
        Network::CBuffer_t records(bytes);
        SharedPointer<NPC_t> npc = NPC_t::ReadSideFileRecord(terrain, nullptr, records, version, 6);
        if (left)
            *left = records.remaining;
        // A successful read registers the NPC. Taking it out again lets a test read the same id
        // several times; the returned pointer still keeps the object alive.
        if (npc)
            NPC_t::Unregister(*npc);
        return npc;
    }
    // Numbers in the record are big-endian: the bytes 00 00 00 B9 give 185.
    static uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    }
    static void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(v >> (24 - 8 * i));
    }
    // Overwrites eight bytes in place, highest byte first, and never grows the vector; the caller
    // makes sure that they exist.
    static void PutU64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
        for (int i = 0; i < 8; ++i)
            b[at + i] = uint8_t(v >> (56 - 8 * i));
    }
    // Where the fields after the fixed ones start, for a name of `units` UTF-16 units.
    static size_t AfterField23(size_t units) { return 190 + 2 * units; }
    // Counts are eight bytes each, so the third one lies 16 further on. For the name "ab" the
    // first is at 146.
    static size_t CountsAt(size_t units) { return 142 + 2 * units; } // field 18
    // The record with its header cut after field `last` (23 or 26).
    static std::vector<uint8_t> CutHeader(std::vector<uint8_t> b, size_t units, int last) {
        // The three fields 24 to 26 take 12 bytes: the tick counter, the lifetime and the respawn
        // delay.
        const size_t from = AfterField23(units) + (last == 26 ? 12 : 0);
        const size_t end = 250 + 2 * units;
        // Removes the tail of the header, so the sections move up directly behind the shorter one.
        // For five name units cut after field 23, bytes 200 to 259 go.
        b.erase(b.begin() + from, b.begin() + end);
        // The length does not count its own four bytes: a header ending at 200 stores 196. Without
        // this update the reader would take section bytes for header fields.
        PutU32(b, 0, uint32_t(from - 4));
        return b;
    }
};

} // namespace

TEST_F(NpcRecord_f, EveryFieldAndSectionComesBackAtVersionTen) {
    SharedPointer<NPC_t> wolf = FullWolf();
    std::vector<uint8_t> bytes = Write(*wolf);
    EXPECT_EQ(U32At(bytes, 0), 246u + 2 * 5) << "L counts the header after it: 246 + 2 per name unit";
    // A foreign byte behind the record; a reader that took one byte too many would leave 0 instead
    // of 1.
    bytes.push_back(0xEE); // the next record's first byte
    uint64_t left = 0;
    SharedPointer<NPC_t> back = Read(bytes, 10, &left);
    ASSERT_TRUE(back);
    EXPECT_EQ(left, 1u) << "the record is consumed exactly";
    EXPECT_EQ(back->ID, 0x1234u);
    EXPECT_EQ(back->Name, wolf->Name);
    EXPECT_EQ(back->SpeciesID.Get(), 3u) << "the original species, not the override";
    EXPECT_EQ(back->ModelVariation.Get(), (ModelVariationValue{0x11, 0x22}));
    EXPECT_EQ(back->spawn.SpawnInfo, 8u);
    EXPECT_EQ(back->HealthFraction, 0.5);
    EXPECT_EQ(back->spawn.SpawnArg8, 1.75);
    EXPECT_EQ(back->spawn.SpawnArg9, 900u);
    EXPECT_EQ(back->Position, (VECTOR3<double>{1.5, 2.5, -3.5}));
    EXPECT_EQ(back->movement.HomePosition, (VECTOR3<double>{4, 5, 6}));
    EXPECT_EQ(back->movement.SpawnRotation.y, 0.75f);
    EXPECT_EQ(back->spawn.MinLevel, 3);
    EXPECT_EQ(back->spawn.MaxLevel, 7);
    EXPECT_EQ(back->spawn.LevelOffset, -2);
    EXPECT_EQ(back->Flags, 0x80082u);
    EXPECT_FALSE(back->life.TickCounter.has_value()) << "an unset counter stays unset";
    EXPECT_EQ(back->life.Lifetime, 500u);
    EXPECT_EQ(back->life.RespawnDelay, 600u);
    EXPECT_EQ(back->Phases, (PhaseSet_t{5}));
    EXPECT_EQ(back->SavedPhases, (PhaseSet_t{5, 9}));
    EXPECT_EQ(back->AIID.Get(), 70u);
    EXPECT_EQ(back->spawn.EncounterIndex, 2u);
    EXPECT_EQ(back->TerrainInstanceID, 6u) << "the loading terrain gives the instance";
    EXPECT_EQ(back->life.LastTickTime, std::optional<uint64_t>(777));
    // Operator [] adds an empty list for a missing key, so a lost section fails at this size check
    // before anything is indexed.
    ASSERT_EQ(back->loot.PersonalLoot[10].size(), 1u);
    EXPECT_EQ(back->loot.PersonalLoot[10][0].data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(back->loot.PersonalLoot[10][0].flags, 0x21);
    EXPECT_EQ(back->loot.PersonalLoot[10][0].count, 3);
    ASSERT_EQ(back->loot.GroupLoot[20].size(), 1u);
    EXPECT_EQ(back->loot.GroupLoot[20][0].assignedLooter, 11u);
    EXPECT_EQ(back->loot.GroupLoot[20][0].item.id, 40u);
    EXPECT_EQ(back->loot.LootTableRolls[10].at("Gold"), 5u);
    const TerrainQuestSpawnInfo::NpcQuestInfo_t& quest = back->QuestInfo[300][1];
    EXPECT_EQ(quest.value, 0x05);
    EXPECT_EQ(quest.key, 1);
    EXPECT_EQ(quest.text, "Find me");
    ASSERT_EQ(quest.items.size(), 1u);
    EXPECT_EQ(quest.items[0].first, std::bit_cast<uint64_t>(0.25));
    EXPECT_EQ(quest.items[0].second.id, 41u);
    EXPECT_EQ(quest.items[0].second.count, 2);
    EXPECT_EQ(quest.items[0].second.flags, 0x10);
    EXPECT_EQ(back->involvedPlayers, wolf->involvedPlayers);
    ASSERT_EQ(back->involvedParties.count(20), 1u);
    EXPECT_EQ(back->involvedParties[20].members, (std::set<uint64_t>{11, 12}));
    EXPECT_EQ(back->involvedParties[20].lootMethod, 1u);
    EXPECT_EQ(back->involvedParties[20].lootQuality, 3u);
    EXPECT_EQ(back->involvedParties[20].lootMaster, 12u);
    EXPECT_EQ(back->StoredScriptValues, wolf->StoredScriptValues);
    // Written again, the same bytes.
    bytes.pop_back();
    // Equal bytes cover whatever the single checks above leave out, and show that nothing read is
    // altered on its way back to the file.
    EXPECT_EQ(Write(*back), bytes);
}

TEST_F(NpcRecord_f, HeadersEndingEarlyKeepTheDefaults) {
    SharedPointer<NPC_t> wolf = FullWolf();
    wolf->StoredScriptValues.clear();
    wolf->life.TickCounter = 9;
    // The largest 32-bit number, beyond the signed range: it comes back as 2147483647 and not as a
    // negative or wrapped lifetime.
    wolf->life.Lifetime = 4294967295u;
    const std::vector<uint8_t> whole = Write(*wolf);
    SharedPointer<NPC_t> limited = Read(whole, 10);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->life.Lifetime, 2147483647u);

    // After field 23: the counter set at 0, the default timers, AI 0, no encounter, no last tick;
    // the phase sets are still read from their sections (none counted: every phase).
    SharedPointer<NPC_t> short23 = Read(CutHeader(whole, 5, 23), 10);
    ASSERT_TRUE(short23);
    // A header that ends before the counter gives 0, not unset; unset comes only from a record
    // that says so.
    EXPECT_EQ(short23->life.TickCounter, std::optional<int32_t>(0));
    EXPECT_EQ(short23->life.Lifetime, 1200u);
    EXPECT_EQ(short23->life.RespawnDelay, 2400u);
    EXPECT_EQ(short23->AIID.Get(), 0u);
    EXPECT_EQ(short23->spawn.EncounterIndex, NPC_t::kNone);
    EXPECT_FALSE(short23->life.LastTickTime);

    // This header ends one step later, so the counter and the timers are the stored ones, while
    // the AI id of 70 is lost and falls back to 0.
    SharedPointer<NPC_t> short26 = Read(CutHeader(whole, 5, 26), 10);
    ASSERT_TRUE(short26);
    EXPECT_EQ(short26->life.TickCounter, std::optional<int32_t>(9));
    EXPECT_EQ(short26->life.Lifetime, 2147483647u);
    EXPECT_EQ(short26->AIID.Get(), 0u);
}

TEST_F(NpcRecord_f, OlderVersionsReadTheirOwnSections) {
    SharedPointer<NPC_t> plain(new NPC_t(NpcInit_t{.id = 77, .terrain = terrain, .speciesId = 3}));
    const std::vector<uint8_t> bytes = Write(*plain); // no loot, no quests, Phases {-1}, no values

    // Version 6: field 27 (here the count 1 of Phases) is a phase id; no section H is read.
    uint64_t left = 0;
    SharedPointer<NPC_t> v6 = Read(bytes, 6, &left);
    ASSERT_TRUE(v6);
    // The same four bytes mean different things by version: the count 1 turns into phase id 1,
    // which joins the -1 that was really written.
    EXPECT_EQ(v6->SavedPhases, (PhaseSet_t{1, NPC_t::kAllPhases}));
    EXPECT_EQ(left, 8u) << "section H is not the version's";
    // Cut after field 23 at version 6: the saved phases receive -1.
    SharedPointer<NPC_t> v6short = Read(CutHeader(bytes, 0, 23), 6, &left);
    ASSERT_TRUE(v6short);
    EXPECT_EQ(v6short->SavedPhases, (PhaseSet_t{NPC_t::kAllPhases}));

    // Version 1: section C is a run of (character, amount) records that give "Credits".
    std::vector<uint8_t> v1 = CutHeader(bytes, 0, 23);
    // The third count belongs to section C. The first two are zero, so sections A and B are empty
    // and C begins right behind the cut header, at 190.
    PutU64(v1, CountsAt(0) + 16, 1);
    std::vector<uint8_t> credit(16);
    // Character 5 with an amount of 20.
    PutU64(credit, 0, 5);
    PutU64(credit, 8, 20);
    v1.insert(v1.begin() + 190, credit.begin(), credit.end());
    SharedPointer<NPC_t> fromV1 = Read(v1, 1, &left);
    ASSERT_TRUE(fromV1);
    EXPECT_EQ(fromV1->loot.LootTableRolls[5].at("Credits"), 20u);
    // Two phase ids of eight bytes each, one for section G and one for section H.
    EXPECT_EQ(left, 16u) << "without field 28 neither section G nor H is read";

    // Version 5: quest heads of 20 bytes and no text.
    SharedPointer<NPC_t> quester(new NPC_t(NpcInit_t{.id = 78, .terrain = terrain, .speciesId = 3}));
    quester->QuestInfo[300][2].value = 4;
    quester->QuestInfo[300][2].key = 2;
    std::vector<uint8_t> v5 = CutHeader(Write(*quester), 0, 23);
    // The current quest head is 22 bytes and ends in a two-byte text length. Dropping bytes 210
    // and 211 leaves the 20-byte head; the text is empty, so no text bytes have to go with it.
    v5.erase(v5.begin() + 190 + 20, v5.begin() + 190 + 22); // the text length goes
    SharedPointer<NPC_t> fromV5 = Read(v5, 5, &left);
    ASSERT_TRUE(fromV5);
    EXPECT_EQ(fromV5->QuestInfo[300][2].value, 4);
    EXPECT_EQ(fromV5->QuestInfo[300][2].key, 2);
    EXPECT_EQ(left, 16u);
}

TEST_F(NpcRecord_f, SizeLimitsOfTextsAndScriptValues) {
    struct Case {
        size_t rollText, scriptName, scriptValue;
        bool writes, reads;
    };
    // The first case sits exactly on all three limits and each other case is one past a single
    // limit. An overlong roll text is refused on reading alone: the writer accepts 513 and the
    // reader does not.
    const Case cases[] = {
        {512, 1024, 0x100000, true, true},
        {513, 1, 2, true, false},
        {1, 1025, 2, false, false},
        {1, 1, 0x100001, false, false},
    };
    for (const Case& c : cases) {
        SharedPointer<NPC_t> npc(new NPC_t(NpcInit_t{.id = 90, .terrain = terrain, .speciesId = 3}));
        npc->loot.LootTableRolls[1][std::string(c.rollText, 'r')] = 1;
        std::vector<uint8_t> value(c.scriptValue, 0);
        // A value type that can be rebuilt, so the size is the only thing on trial.
        value[0] = 1;
        npc->StoredScriptValues[std::string(c.scriptName, 'n')] = value;
        const std::vector<uint8_t> earlier{0xEE, 0xEF}; // the records written before it
        std::vector<uint8_t> bytes = earlier;
        EXPECT_EQ(npc->WriteSideFileRecord(bytes), c.writes) << c.rollText << "/" << c.scriptName;
        // The size is unchanged exactly when the write is refused; a half-written record would
        // spoil those that follow it in the file.
        EXPECT_EQ(bytes.size() == earlier.size(), !c.writes) << "a record that fails is not appended";
        EXPECT_TRUE(std::equal(earlier.begin(), earlier.end(), bytes.begin())) << "the earlier records stay";
        // The read starts behind the two bytes that stand for earlier records.
        if (c.writes) {
            EXPECT_EQ(bool(Read({bytes.begin() + 2, bytes.end()}, 10)), c.reads) << c.rollText;
        }
    }
}

TEST_F(NpcRecord_f, HostileRecordsStopTheReadWithoutAllocating) {
    SharedPointer<NPC_t> plain(new NPC_t(NpcInit_t{.id = 77, .terrain = terrain, .name = "ab", .speciesId = 3}));
    const std::vector<uint8_t> good = Write(*plain);
    // Damages a copy of a good record in one place; logged is a piece of the message that must
    // name the damage, so a refusal for another reason fails the case.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* logged;
    };
    const Case cases[] = {
        {"L over the cap", [](std::vector<uint8_t>& b) { PutU32(b, 0, 0xFFFFFFF0u); }, "a record length of"},
        {"L below the fixed fields", [](std::vector<uint8_t>& b) { PutU32(b, 0, 185); }, "a record length of 185"},
        {"a count beyond the bytes",
         [](std::vector<uint8_t>& b) { PutU64(b, CountsAt(2), uint64_t(1) << 60); }, "personal loot"},
        {"an item count beyond the bytes",
         [](std::vector<uint8_t>& b) {
             // Announces one looter, whose head is then inserted where the sections start: for
             // "ab" the header ends at 4 + 246 + 4 = 254.
             PutU64(b, CountsAt(2), 1);
             std::vector<uint8_t> head(16);
             PutU64(head, 0, 9);
             // Character 9 claims the largest possible number of items. The reader must compare
             // the count with the bytes left before it reserves memory or multiplies.
             PutU64(head, 8, ~uint64_t(0));
             b.insert(b.begin() + 254, head.begin(), head.end());
         },
         "personal loot items"},
        {"no zero unit in the header",
         [](std::vector<uint8_t>& b) {
             // The name runs to the header's end: every unit after it made non-zero.
             for (size_t at = 12; at < 254; at += 2)
                 b[at] = 0x41;
         },
         "a name without its zero unit"},
        {"a script value that cannot be rebuilt",
         [](std::vector<uint8_t>& b) {
             // Adds up to 238: the length, the id, the name with its zero unit, the fixed fields
             // up to 23, fields 24 to 26 and two more groups of 16.
             PutU64(b, 4 + 8 + 6 + 176 + 12 + 16 + 16, 1); // field 31: one value
             // Two lengths of eight bytes, then a name of one byte and a value of one byte.
             std::vector<uint8_t> value(16 + 1 + 1);
             PutU64(value, 0, 1);
             PutU64(value, 8, 1);
             value[16] = 'n';
             value[17] = 7; // not a value type the fake takes
             // Script values are the last section, so their bytes can simply be appended.
             b.insert(b.end(), value.begin(), value.end());
         },
         "cannot be rebuilt"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        // Made anew for each case, so a message from an earlier case cannot satisfy this one.
        NpcErrorLog log;
        uint64_t left = 0;
        EXPECT_FALSE(Read(bytes, 10, &left)) << c.what;
        // Damage leaves the position untouched, unlike a sound record whose NPC cannot be made,
        // which is consumed. That is how a caller can tell the two apart when both give an empty
        // pointer.
        EXPECT_EQ(left, bytes.size()) << c.what << ": the buffer stays at the record's start";
        EXPECT_NE(log.Lines().find(c.logged), std::string::npos) << c.what << ": " << log.Lines();
        EXPECT_NE(log.Lines().find("[ERROR]"), std::string::npos) << c.what;
    }
    // Cut anywhere: never an NPC, never a read past the end.
    for (size_t size = 0; size < good.size(); ++size) {
        // Tries each length from 0 to one byte short of the whole record, which puts the end
        // inside every field and section once.
        std::vector<uint8_t> cut(good.begin(), good.begin() + size);
        uint64_t left = 0;
        EXPECT_FALSE(Read(cut, 10, &left)) << size;
        EXPECT_EQ(left, size);
    }
}

TEST_F(NpcRecord_f, ARecordWhoseSpeciesIsGoneIsConsumedAndTheNextOneRead) {
    SharedPointer<NPC_t> lost(new NPC_t(NpcInit_t{.id = 50, .terrain = terrain, .speciesId = 99}));
    SharedPointer<NPC_t> nowhere(new NPC_t(NpcInit_t{.id = 51, .terrain = terrain, .speciesId = 3}));
    // The record itself is well formed; it is the value that makes the NPC impossible to place.
    nowhere->Position = {std::nan(""), 0, 0};
    SharedPointer<NPC_t> found(new NPC_t(NpcInit_t{.id = 52, .terrain = terrain, .speciesId = 3}));
    std::vector<uint8_t> bytes;
    for (const SharedPointer<NPC_t>& npc : {lost, nowhere, found})
        ASSERT_TRUE(npc->WriteSideFileRecord(bytes));
    NpcErrorLog log;
    Network::CBuffer_t records(bytes);
    // Called directly instead of through Read, because the three calls must share one buffer and
    // carry on where the previous one stopped.
    EXPECT_FALSE(NPC_t::ReadSideFileRecord(terrain, nullptr, records, 10, 6));
    EXPECT_FALSE(NPC_t::ReadSideFileRecord(terrain, nullptr, records, 10, 6));
    SharedPointer<NPC_t> read = NPC_t::ReadSideFileRecord(terrain, nullptr, records, 10, 6);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ID, 52u);
    EXPECT_EQ(records.remaining, 0u);
    // Reading alone puts the NPC into the registry. This test bypasses Read, so it has to
    // unregister the NPC itself.
    EXPECT_EQ(NPC_t::GetNPC(52), read);
    NPC_t::Unregister(*read);
    EXPECT_NE(log.Lines().find("[WARNING]"), std::string::npos) << log.Lines();
    EXPECT_NE(log.Lines().find("the species does not exist"), std::string::npos);
    EXPECT_NE(log.Lines().find("its position is not a number"), std::string::npos);
}

namespace {

// Side files with NPC records only: no item stacks or vehicles are read.
struct NoOtherSideRecords final : ChunkItemStackHost, ChunkVehicleHost {
    // Saying no here keeps the loader from asking for items and vehicles; the remaining members
    // just return nothing.
    bool ReadsSideFileRecords() const override { return false; }
    SharedPointer<ChunkDroppedItem> ReadDroppedItem(const SharedPointer<Terrain>&, TerrainRecords::ChunkContainer_t&,
                                                    Network::CBuffer_t&, uint64_t) override {
        return {};
    }
    SharedPointer<ChunkVehicle> ReadVehicle(const SharedPointer<Terrain>&, Network::CBuffer_t&, uint64_t) override {
        return {};
    }
    std::vector<SharedPointer<ChunkVehicle>> GetTerrainVehicles(const SpaceLocationKey&, uint64_t) const override {
        return {};
    }
    SharedPointer<ChunkVehicle> CreateVehicle(const SharedPointer<Terrain>&, const VECTOR3<double>&,
                                              const VehicleCreation_t&) override {
        return {};
    }
};

} // namespace

TEST_F(NpcRecord_f, TheChunkKeepsTheNpcsBeforeADamagedRecordAndACopyOfTheFile) {
    TempFolder folder("tessaroth-npc-side-");
    SharedPointer<Terrain> flat = MakeFlatTerrain(true, 0, folder.Path(""));
    flat->SetSelf(flat);
    WorldNpcs npcs;
    NoOtherSideRecords others;
    ScopedHost<ChunkNpcHost> npcHost{npcs};
    ScopedHost<ChunkItemStackHost> itemHost{others};
    ScopedHost<ChunkVehicleHost> vehicleHost{others};

    // The file begins with a head of 16 bytes: the version at 0, the number of records at 4, and
    // zeros in the rest.
    std::vector<uint8_t> file(16);
    PutU32(file, 0, 10);
    PutU32(file, 4, 3);
    for (uint64_t id : {61, 62}) {
        SharedPointer<NPC_t> npc(new NPC_t(NpcInit_t{.id = id, .terrain = flat, .speciesId = 3}));
        ASSERT_TRUE(npc->WriteSideFileRecord(file));
    }
    // Marks the end of the two sound records, and with it the place of the third one's length.
    const size_t goodEnd = file.size();
    SharedPointer<NPC_t> third(new NPC_t(NpcInit_t{.id = 63, .terrain = flat, .speciesId = 3}));
    ASSERT_TRUE(third->WriteSideFileRecord(file));
    PutU32(file, goodEnd, 0x7FFFFFFF); // the third record's length is damage
    // The loader is given the chunk's path and adds the .npcs ending itself.
    folder.Put("x_0_z_0.chunk.npcs", std::string(file.begin(), file.end()));

    SharedMutex entityStripe, blockStripe;
    TerrainRecords::ChunkContainer_t chunk(entityStripe, blockStripe);
    chunk.key = {0, 0};
    NpcErrorLog log;
    // A damaged record does not fail the load: it succeeds with what came before the damage.
    ASSERT_TRUE(flat->LoadNpcSideFile(chunk, folder.Path("x_0_z_0.chunk")));
    {
        LOCK guard(chunk.GetEntityMutex());
        EXPECT_EQ(chunk.npcs.size(), 2u);
        EXPECT_EQ(chunk.npcs.count(61) + chunk.npcs.count(62), 2u);
    }
    // The copy holds the whole file, including the third record that the chunk did not take, so a
    // later save does not destroy the sole trace of it.
    EXPECT_EQ(folder.Get("x_0_z_0.chunk.npcs.corrupt"), std::string(file.begin(), file.end()));
    EXPECT_NE(log.Lines().find("a record length of 2147483647"), std::string::npos) << log.Lines();

    // Saved again: the two NPCs, in the current version.
    std::vector<uint8_t> saved;
    {
        LOCK guard(chunk.GetEntityMutex());
        ASSERT_TRUE(flat->EncodeNpcSideFile(chunk, saved));
        for (auto& [id, npc] : chunk.npcs) {
            LOCK npcLock(npc->GetMutex());
            // The chunk is local to this test while the NPCs are still registered, so they must
            // let go of it first.
            npc->DetachFromChunk();
        }
    }
    // Two sound records behind the old head, with the count lowered from 3 to 2; the damaged
    // record is not written again.
    std::vector<uint8_t> expected(file.begin(), file.begin() + goodEnd);
    PutU32(expected, 4, 2);
    EXPECT_EQ(saved, expected);
    for (uint64_t id : {61, 62})
        if (SharedPointer<NPC_t> npc = NPC_t::GetNPC(id))
            NPC_t::Unregister(*npc);
}
