#pragma once
// Quest 150 read from a fragment through the quest parser, against a small world: species 63
// (default AI 77, slots Hair of 3 bits and Coat of 5) and 64 (default AI 0), the terrain-object
// biome "KindReaderTest.Marsh", and the sample items, buffs and abilities.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/quests/Quest.h"
#include "game/quests/QuestObjective.h"
#include "items/ItemDefinitions.h"
#include "rules/Ability.h"
#include "rules/Buff.h"
#include "terrain/objects/TerrainObjectRegistries.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlanetType.h"
#include "tests/game/quests/QuestTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"
#include "world/npcs/definitions/Species.h"

namespace objective_reader_fixture {

class MarshBiome final : public ObjectBiomeIdentifier {
public:
    using ObjectBiomeIdentifier::ObjectBiomeIdentifier;
    BiomeBase_t* GetBiome() override { return &biome; }
    BiomeBase_t biome;
};

/// The terrain-object biome "KindReaderTest.Marsh", registered once for the process.
inline const BiomeIdentifier* Marsh() {
    static const BiomeIdentifier* marsh = [] {
        RegisterTerrainObjectBiome(std::make_shared<MarshBiome>("KindReaderTest.Marsh"));
        return FindBiomeByName("KindReaderTest.Marsh").get();
    }();
    return marsh;
}

class ObjectiveReaderTest : public QuestRegistryTest {
protected:
    static constexpr uint64_t kQuest = 150;

    void SetUp() override {
        QuestRegistryTest::SetUp();
        TestLogFolder();
        ASSERT_NE(Marsh(), nullptr);
        Species::ClearAll();
        folder.Put("characters.xml", R"(<characters>
            <npc ID="63" AI="77"><variations SlotName="Hair" Bits="3"/><variations SlotName="Coat" Bits="5"/></npc>
            <npc ID="64"/></characters>)");
        std::vector<std::function<void()>> deferred;
        ASSERT_TRUE(Species::Initialize(deferred, folder.Dir().string() + "/", biomes, planets));
        Buff::ClearAll();
        AbilityLoader::ClearAll();
        ASSERT_TRUE(Buff::Initialize(TESSAROTH_SOURCE_DIR "/data/"));
        ASSERT_TRUE(AbilityLoader::Initialize(TESSAROTH_SOURCE_DIR "/data/"));
        ItemManager::Reset();
        ItemManager::Initialize1(TESSAROTH_SOURCE_DIR "/data/");
    }
    void TearDown() override {
        ItemManager::Reset();
        AbilityLoader::ClearAll();
        Buff::ClearAll();
        Species::ClearAll();
        QuestRegistryTest::TearDown();
    }

    /// Parses quest 150 with a communicator start, `body` and an end at the start; the lines
    /// the parse logged go to `lines`.
    bool Parse(const std::string& body, std::string* lines = nullptr) {
        QuestRegistry::ResetForTests();
        const LogWatch watch(LOGFILE_INITIALIZATION);
        pugi::xml_document doc;
        const std::string xml = "<quest ID='150'><start><comm/></start>" + body + "<end Type='SameAsStart'/></quest>";
        EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
        const bool parsed = Quest::ParseQuest(doc.first_child());
        if (lines)
            *lines = watch.Lines();
        return parsed;
    }
    /// Parses `body` and returns objective `index` as `T` (null, after a failure, otherwise).
    template <class T>
    const T* Built(const std::string& body, size_t index = 0, bool entity = false) {
        std::string lines;
        if (!Parse(body, &lines)) {
            ADD_FAILURE() << "rejected: " << body << "\n" << lines;
            return nullptr;
        }
        const SharedPointer<Quest> quest = Quest::GetQuest(kQuest);
        const std::vector<QuestObjective*>& list = entity ? quest->entities : quest->objectives;
        const T* built = index < list.size() ? dynamic_cast<const T*>(list[index]) : nullptr;
        EXPECT_NE(built, nullptr) << body;
        return built;
    }
    /// Parses `body`, which must be rejected, and returns the lines logged.
    std::string Rejected(const std::string& body) {
        std::string lines;
        EXPECT_FALSE(Parse(body, &lines)) << body;
        return lines;
    }

    TempFolder folder{"tessaroth-kind-readers-"};
    BiomeTable biomes;
    PlanetTypeTables planets;
};

} // namespace objective_reader_fixture
