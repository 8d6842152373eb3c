#include "core/Modify.h"
#include "formulas/LoaderHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <pugixml.hpp>

TEST(LoaderHelpers, ReadAttributeMapKeepsTheFirstValue) {
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(R"(<npc><luaAttributes Strength="12" Mood=""/><luaAttributes Strength="3" Speed="fast"/><luaAttributes/></npc>)"));
    std::unordered_map<std::string, std::string> map;
    for (pugi::xml_node element : document.child("npc").children())
        ReadAttributeMap(element, map);
    ReadAttributeMap(pugi::xml_node(), map);
    EXPECT_EQ(map, (std::unordered_map<std::string, std::string>{{"Strength", "12"}, {"Mood", ""}, {"Speed", "fast"}}));
}

TEST(LoaderHelpers, LayerProbabilitiesAddUpToOne) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case { std::vector<double> given; std::vector<double> want; };
    for (const Case& c : std::initializer_list<Case>{
             {{2, 6}, {0.25, 0.75}}, {{-1, 3}, {0.25, 0.75}}, {{0, 0, 0}, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
             {{1, nan, 2}, {1.0 / 3, 1.0 / 3, 1.0 / 3}}, {{1, inf, 2}, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
             {{1e308, 1e308}, {0.5, 0.5}}, {{-7}, {1.0}}, {{}, {}}})
    {
        std::vector<BiomeBase_t::WeightedMaterial_t> materials;
        for (size_t i = 0; i < c.given.size(); ++i)
            materials.push_back({uint32_t(i + 100), c.given[i]});
        BiomeBase_t::Layer_t layer(std::move(materials), 1, -2, 3, -4, 5, -6, 7, 8, 9, 10, 11, true, 12);
        EXPECT_TRUE(materials.empty());
        ASSERT_EQ(layer.materials.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(layer.materials[i].block, i + 100);
            EXPECT_DOUBLE_EQ(layer.materials[i].probability, c.want[i]) << i;
        }
        // The fifth value passed is the thickness variation, stored after the drop-off limits.
        EXPECT_EQ(layer.maxThicknessVariation, 5);
        EXPECT_EQ(layer.offsetMin, -6);
        EXPECT_EQ(layer.dropOffMax, 11u);
        EXPECT_EQ(layer.priority, 12);
    }
}

TEST(LoaderHelpers, TextReaders) {
    struct Vector { const char* text; VECTOR3<float> want; };
    for (const Vector& c : std::initializer_list<Vector>{
             {"1", {1, 1, 1}}, {"1,2", {1, 2, 2}}, {"1.5, -2,3e1", {1.5f, -2, 30}}, {"", {0, 0, 0}}, {"x,2,", {0, 2, 0}}})
        EXPECT_EQ(ParseVector3f(c.text), c.want) << c.text;

    struct Unsigned { const char* text; uint64_t want; };
    for (const Unsigned& c : std::initializer_list<Unsigned>{
             {"12", 12}, {"  0x1F", 31}, {"0x", 0}, {"017", 17}, {"x", 0}, {"", 0}, {"99999999999999999999", UINT64_MAX}})
        EXPECT_EQ(ReadLoaderUnsigned(c.text), c.want) << c.text;

    for (const char* text : {"1", "true", "T", "yes", "Y"})
        EXPECT_TRUE(ReadLoaderBool(text)) << text;
    for (const char* text : {"", "0", "false", "no", " true"})
        EXPECT_FALSE(ReadLoaderBool(text)) << text;
}
