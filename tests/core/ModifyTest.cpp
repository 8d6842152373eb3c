#include "core/Modify.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Loads `modifyXml` as "data/modify.xml" would be, applies it to `dataXml` as `fileName`, and
// returns the resulting document in compact form.
std::string Apply(const std::string& modifyXml, const std::string& dataXml,
                  const std::string& fileName = "items.xml",
                  std::function<uint64_t(const std::string&)> pluginIdOf = {}) {
    ClearDataFileModifications();
    // Each test runs as a process of its own, several at once: the file name must be its own.
    const fs::path path = fs::temp_directory_path() / ("tessaroth-modify-test-" + std::to_string(std::random_device{}()) + ".xml");
    std::ofstream(path) << modifyXml;
    std::string error;
    EXPECT_TRUE(LoadDataFileModifications(path.string(), pluginIdOf, error)) << error;
    fs::remove(path);
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(dataXml.c_str()));
    ApplyDataFileModifications(fileName, doc);
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

const char* kItems = R"(<Items><Item Id="1" Type="Sword"><Stat Name="Str" Value="5"/></Item><Item Id="2" Type="Bow"/></Items>)";

} // namespace

TEST(Modify, PatternsCapturesAndTemplates) {
    struct Case { const char* name; const char* mod; const char* want; const char* data = kItems; };
    const Case cases[] = {
        {"literal match and capture into a template",
         R"(<m><mod File="items.xml"><node Name="it"><matches><Item Type="Sword" Id="%id"/></matches></node>
            <addChild Node="it"><Tag Z="z" Of="%id" A="a"/></addChild></mod></m>)",
         R"(<Items><Item Id="1" Type="Sword"><Stat Name="Str" Value="5"/><Tag A="a" Of="1" Z="z"/></Item><Item Id="2" Type="Bow"/></Items>)"},
        {"sub-path records the child and captures from it",
         R"(<m><mod File="items.xml"><node><matches><Item/></matches>
              <child Name="s"><matches><Stat Value="%v"/></matches></child></node>
            <addChild Node="s"><Copy V="%v" Missing="%nothing"/></addChild></mod></m>)",
         R"(<Items><Item Id="1" Type="Sword"><Stat Name="Str" Value="5"><Copy V="5"/></Stat></Item><Item Id="2" Type="Bow"/></Items>)"},
        {"alternatives: the first that matches is taken, and an addChild without Node targets unnamed paths",
         R"(<m><mod File="items.xml"><node><matches><Item Type="Bow"/><Item Id="%id"/></matches></node>
            <addChild><X I="%id"/></addChild></mod></m>)",
         R"(<Items><Item Id="1" Type="Sword"><Stat Name="Str" Value="5"/><X I="1"/></Item><Item Id="2" Type="Bow"><X/></Item></Items>)"},
        {"double percent is a literal percent, and written unchanged in templates",
         R"(<m><mod File="items.xml"><node><matches><Item Id="%%5"/></matches></node><addChild><X P="%%5"/></addChild></mod>
            <mod File="items.xml"><node><matches><Item Id="%"/></matches></node><addChild><Y/></addChild></mod></m>)",
         R"(<Items><Item Id="%5"><X P="%%5"/></Item><Item Id="%"><Y/></Item></Items>)",
         R"(<Items><Item Id="%5"/><Item Id="%"/></Items>)"},
        {"a mod without File or without node never applies",
         R"(<m><mod><node><matches><Item/></matches></node><addChild><X/></addChild></mod>
            <mod File="items.xml"><addChild><X/></addChild></mod></m>)",
         nullptr},
        {"a failed sub-path drops the match",
         R"(<m><mod File="items.xml"><node><matches><Item/></matches><child><matches><Nope/></matches></child></node>
            <addChild><X/></addChild></mod></m>)",
         nullptr},
        {"template text is lost; a text node becomes an element without a name",
         R"(<m><mod File="items.xml"><node><matches><Item Type="Bow"/></matches></node>
            <addChild><X>text</X></addChild></mod></m>)",
         R"(<Items><Item Id="1" Type="Sword"><Stat Name="Str" Value="5"/></Item><Item Id="2" Type="Bow"><X><:anonymous/></X></Item></Items>)"},
    };
    for (const Case& c : cases) {
        // No expected text: the data file comes out unchanged.
        const std::string expected = c.want ? c.want : Apply("<m/>", c.data);
        EXPECT_EQ(Apply(c.mod, c.data), expected) << c.name;
    }
}

TEST(Modify, VariablesCarryAcrossModificationsAndGeneralRunsBeforePlugins) {
    // The first mod captures id; the second reuses it, and the first bound value wins.
    const char* mod = R"(<m>
      <mod File="items.xml"><node><matches><Item Id="%id"/></matches></node></mod>
      <mod File="items.xml"><node><matches><Item Type="%id"/></matches></node><addChild><X Id="%id"/></addChild></mod>
      <mod File="items.xml"><plugin>Unknown</plugin>
        <node><matches><X/></matches></node><addChild><Y/></addChild></mod>
      <mod File="items.xml"><plugin>Unknown</plugin><plugin>AlsoUnknown</plugin><node><matches><Item Type="Bow"/></matches>
        <child Name="x"><matches><X/></matches></child></node><addChild Node="x"><Z/></addChild></mod>
    </m>)";
    // The plugin mods name unknown plugins (id 0) and are applied after the general ones; the one
    // naming two plugins is filed and applied twice. "X" is no top-level entry, so the first
    // plugin mod matches nothing, while the last sees the X added by the general run.
    EXPECT_EQ(Apply(mod, R"(<Items><Item Id="2" Type="Bow"/></Items>)"),
              R"(<Items><Item Id="2" Type="Bow"><X Id="2"><Z/><Z/></X></Item></Items>)");
    // A plugin with a known id is not applied to the data files.
    EXPECT_EQ(Apply(mod, R"(<Items><Item Id="2" Type="Bow"/></Items>)", "items.xml",
                    [](const std::string&) { return uint64_t(5); }),
              R"(<Items><Item Id="2" Type="Bow"><X Id="2"/></Item></Items>)");
    EXPECT_EQ(Apply(mod, kItems, "stats.xml"), Apply("<m/>", kItems)) << "other data files stay unchanged";
}

TEST(Modify, MissingFileIsNoModificationAndMalformedFileIsRefusedWhole) {
    ClearDataFileModifications();
    std::string error;
    EXPECT_TRUE(LoadDataFileModifications("/nonexistent/modify.xml", {}, error));
    EXPECT_TRUE(error.empty());

    const fs::path path = fs::temp_directory_path() / "tessaroth-modify-broken.xml";
    std::ofstream(path) << R"(<m><mod File="items.xml"><node><matches><Item/></matches></node><addChild><X/></addChild></mod><mod)";
    EXPECT_FALSE(LoadDataFileModifications(path.string(), {}, error));
    EXPECT_FALSE(error.empty());
    fs::remove(path);
    pugi::xml_document doc;
    doc.load_string(kItems);
    ApplyDataFileModifications("items.xml", doc);
    EXPECT_FALSE(doc.child("Items").child("Item").child("X")) << "nothing of a malformed file is applied";
}

TEST(Modify, ParseVector3fReadsThreeCommaSeparatedNumbers) {
    struct Case { const char* text; VECTOR3<float> want; };
    for (const Case& c : std::initializer_list<Case>{{"1,2,3", {1, 2, 3}},
                                                     {" 1 , 2 ,\t3 ", {1, 2, 3}},
                                                     {"5", {5, 5, 5}},
                                                     {"1,2", {1, 2, 2}},
                                                     {"1,,3", {1, 0, 3}},
                                                     {"", {0, 0, 0}},
                                                     {"-1.5,+2.25,1e2", {-1.5f, 2.25f, 100}},
                                                     {"x,2,3", {0, 2, 3}},
                                                     {"0x10,-0x1p-1,0xg", {16, -0.5f, 0}},
                                                     {"+-1,-+2,- 3", {0, 0, 0}},
                                                     {"1e60,-1e60,1e-60", {INFINITY, -INFINITY, 0}},
                                                     {"inf,-INF,2", {INFINITY, -INFINITY, 2}}})
        EXPECT_EQ(ParseVector3f(c.text), c.want) << c.text;
}
