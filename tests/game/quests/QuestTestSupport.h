#pragma once
// Quest definitions built in code, quest parts that answer what a test asks, a "quests.dat" in
// memory whose writes can fall short, and a fixture that gives each test an empty registry.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "core/File.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestParts.h"
#include "game/quests/QuestRegistry.h"
#include "game/quests/QuestStore.h"
#include "quests/GeneratedQuest.h"
#include "tests/support/WireBytes.h"

/// A part kind with a type, the quests it refers to and whether it needs terrain.
template <class Base>
class FixturePart final : public Base {
public:
    explicit FixturePart(uint32_t type = 0, std::set<uint64_t> refers = {}, bool generated = false)
        : type_(type), refers_(std::move(refers)), generated_(generated) {}
    uint32_t GetType() const override { return type_; }
    void GetReferencedQuests(std::set<uint64_t>& ids) const override { ids.insert(refers_.begin(), refers_.end()); }
    bool RequiresGeneration() const override { return generated_; }

private:
    uint32_t type_;
    std::set<uint64_t> refers_;
    bool generated_;
};
using FixtureStart = FixturePart<QuestStart>;
using FixtureEnd = FixturePart<QuestEnd>;

/// An objective kind without progress bytes that is always done.
class FixtureObjectiveKind : public QuestObjective {
public:
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 0; }
    QuestObjectiveProgress_t GetProgress(const Player_t&, const QuestID_t&, const Network::CBuffer_t&,
                                         const std::vector<QuestObjectiveProgress_t>&,
                                         QuestItemReservations_t&) const override {
        return {1, 1};
    }
    void InitializeProgress(Network::Buffer_t&) const override {}
};
using FixtureObjective = FixturePart<FixtureObjectiveKind>;

/// A definition with `id`, not yet filed.
inline SharedPointer<Quest> MakeDefinition(uint64_t id, bool unique = false) {
    SharedPointer<Quest> q(new Quest);
    q->id = id;
    q->unique = unique;
    return q;
}

/// Files a definition the way the quest parser does.
inline Quest& File(SharedPointer<Quest> q) {
    Quest& filed = *q;
    EXPECT_TRUE(QuestRegistry::FileDefinition(std::move(q)));
    return filed;
}

/// Adds an objective (filed and owned) with `flags`.
inline QuestObjective& AddObjective(Quest& q, uint64_t flags = 0, bool generated = false) {
    auto objective = std::make_unique<FixtureObjective>(0, std::set<uint64_t>{}, generated);
    objective->flags = flags;
    q.objectives.push_back(objective.get());
    q.parseOrder.push_back(std::move(objective));
    return *q.parseOrder.back();
}

/// A registry emptied before and after each test.
class QuestRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { QuestRegistry::ResetForTests(); }
    void TearDown() override { QuestRegistry::ResetForTests(); }

    static size_t GeneratedCount() {
        QuestRegistry::Tables_t& t = QuestRegistry::Tables();
        SHAREDLOCK lock(t.generatedLock);
        return t.generated.size();
    }
    static bool Reserved(uint64_t questId) {
        QuestRegistry::Tables_t& t = QuestRegistry::Tables();
        SHAREDLOCK lock(t.generatedLock);
        return t.reservations.contains(questId);
    }
};

/// "quests.dat" in memory; writes after `writeBudget` bytes fall short (the bytes that fit
/// land, as a full disk leaves them).
class MemoryQuestStore final : public QuestStoreFile_t {
public:
    class File_t final : public MemoryFileBase_t {
    public:
        File_t(MemoryQuestStore& owner) : MemoryFileBase_t(&owner.bytes, &owner.position), owner_(owner) {}
        uint32_t Write(const void* source, uint32_t count, uint32_t& written) override {
            const uint32_t allowed = uint32_t(std::min<uint64_t>(count, owner_.writeBudget));
            owner_.writeBudget -= allowed;
            MemoryFileBase_t::Write(source, allowed, written);
            return 0;
        }

    private:
        MemoryQuestStore& owner_;
    };

    bool Open() override {
        ++opens;
        position = 0;
        return openable;
    }
    FileBase_t& File() override { return file_; }
    uint32_t Truncate(uint64_t size) override {
        bytes.resize(size_t(size));
        return 0;
    }

    std::vector<uint8_t> bytes;
    uint64_t position = 0;
    uint64_t writeBudget = ~uint64_t(0);
    bool openable = true;
    int opens = 0;

private:
    File_t file_{*this};
};

/// One record of "quests.dat" as the test's own writer lays it out: version, length, body.
inline Wire& PutRecord(Wire& w, uint32_t version, const std::vector<uint8_t>& body) {
    w.U32(version).U64(body.size());
    w.bytes.insert(w.bytes.end(), body.begin(), body.end());
    return w;
}

/// The smallest full-form body: ids, level, no entities, pre-quests, object ids or links.
inline std::vector<uint8_t> EmptyBody(uint64_t generatedId, uint64_t questId, std::vector<uint64_t> preQuests = {}) {
    Wire w;
    w.U64(generatedId).U64(questId).U64(0).U64(0).U64(preQuests.size()).U64(0);
    for (uint64_t p : preQuests)
        w.U64(p);
    w.U64(0);
    return w.bytes;
}
