/*
 * Pins down how XML attributes are gathered into one map and how text becomes vectors, unsigned
 * numbers and flags, including the results for empty and malformed text.
 */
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
    // A default-constructed xml_node is pugixml's null node; it adds nothing.
    ReadAttributeMap(pugi::xml_node(), map);
    EXPECT_EQ(map, (std::unordered_map<std::string, std::string>{{"Strength", "12"}, {"Mood", ""}, {"Speed", "fast"}}));
}

TEST(LoaderHelpers, TextReaders) {
    struct Vector { const char* text; VECTOR3<float> want; };
    // A missing component repeats the last one given, while one that is present but unreadable is
    // 0, as in "x,2,".
    for (const Vector& c : std::initializer_list<Vector>{
             {"1", {1, 1, 1}}, {"1,2", {1, 2, 2}}, {"1.5, -2,3e1", {1.5f, -2, 30}}, {"", {0, 0, 0}}, {"x,2,", {0, 2, 0}}})
        EXPECT_EQ(ParseVector3f(c.text), c.want) << c.text;

    struct Unsigned { const char* text; uint64_t want; };
    // A 0x prefix selects base 16, but a leading 0 does not select octal.
    for (const Unsigned& c : std::initializer_list<Unsigned>{
             {"12", 12}, {"  0x1F", 31}, {"0x", 0}, {"017", 17}, {"x", 0}, {"", 0}, {"99999999999999999999", UINT64_MAX}})
        EXPECT_EQ(ReadLoaderUnsigned(c.text), c.want) << c.text;

    for (const char* text : {"1", "true", "T", "yes", "Y"})
        EXPECT_TRUE(ReadLoaderBool(text)) << text;
    // " true" is false: leading blanks are not skipped here, unlike in ReadLoaderUnsigned.
    for (const char* text : {"", "0", "false", "no", " true"})
        EXPECT_FALSE(ReadLoaderBool(text)) << text;
}
