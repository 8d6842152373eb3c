/*
 * Writes a small item table and a model file to a temporary folder, loads them through ItemManager
 * and checks the box and status that the default entity lookup reports for each item.
 */
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>

#include "game/quests/generation/QuestEntityLookup.h"
#include "items/ItemDefinitions.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"

namespace {

// A header-only model file with half-extents (0.5, 1.25, 2).
std::string CrateModel() {
    // The numbers follow the marker text with the highest byte first, and a 64-bit value is
    // written as its upper half, then its lower.
    std::string bytes = "3dmodexp";
    auto u32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(char(v >> shift));
    };
    auto u64 = [&](uint64_t v) { u32(uint32_t(v >> 32)), u32(uint32_t(v)); };
    u32(4);
    for (int i = 0; i < 3 + 12; ++i)
        u32(0);
    for (double extent : {0.5, 1.25, 2.0})
        u64(std::bit_cast<uint64_t>(extent));
    return bytes;
}

// Quest generation sizes a model item by the model file the item loader found for it.
TEST(QuestEntityLookup, ModelItemsAreSizedByTheirModelFile) {
    (void)TestLogFolder();
    TempFolder data("tessaroth-quest-entities-");
    std::filesystem::create_directories(data.Dir() / "models");
    data.Put("models/crate.3dmodexp", CrateModel());
    data.Put("items.xml", R"(<Items>
        <item Name="Crate" ID="7" Type="model"><fileName>models/crate.3dmodexp</fileName></item>
        <item Name="Lost crate" ID="8" Type="model"><fileName>models/missing.3dmodexp</fileName></item>
        <item Name="Plank" ID="41" Type="item"/>
    </Items>)");
    // ItemManager keeps its items globally, so they are cleared before loading and again at the
    // end.
    ItemManager::Reset();
    ItemManager::Initialize1(data.Dir().string() + "/");

    const QuestEntityLookup_t& lookup = DefaultQuestEntityLookup();
    const QuestEntityModel_t crate = lookup.ModelItem(7);
    EXPECT_EQ(crate.found, EQuestEntityFound::Found);
    // Each side is four times the half-extent: 0.5 gives 2, 1.25 gives 5 and 2 gives 8.
    EXPECT_EQ(crate.box, (VECTOR3<int64_t>{2, 5, 8}));
    // Item 8 is a model whose file does not exist, whereas 41 is not a model at all.
    EXPECT_EQ(lookup.ModelItem(8).found, EQuestEntityFound::NoModel);
    EXPECT_EQ(lookup.ModelItem(41).found, EQuestEntityFound::NoEntity);
    ItemManager::Reset();
}

} // namespace
