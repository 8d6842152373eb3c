/*
 * Runs the include check on small trees written to a temporary folder, with maps in the text form
 * that ReadLayerMap parses, so that parser and checker are tested together. SetUp writes the base
 * tree, Map builds the matching map text and Check parses it and returns the report; a test alters
 * files or adds map lines before calling Check. The diagram test stops at the parsed map, and the
 * last two tests work without the fixture. Messages are compared whole, so rewording a report line
 * means changing the expected strings here.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "IncludeLayering.h"
#include "tests/support/TempFolder.h"

namespace {

// A small tree: low <- mid (public) <- top; priv links secret privately; app links mid and
// includes a shared helper header; a build folder and a stray source.
class IncludeLayeringTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"low", "mid", "top", "priv", "secret", "app", "helpers", "user", "stray", "build"})
            std::filesystem::create_directories(tree.Dir() / folder);
        tree.Put("low/Low.h", "#pragma once\n");
        // Reaches Low.h both from the root and from beside the file, while <vector> names no file
        // of the tree and must be ignored.
        tree.Put("low/Low.cpp", "#include \"low/Low.h\"\n#include <vector>\n#include \"Low.h\"\n");
        tree.Put("mid/Mid.h", "#pragma once\n#include \"low/Low.h\"\n");
        tree.Put("mid/Mid.cpp", "#include \"Mid.h\"\n");
        tree.Put("top/Top.h", "#pragma once\n#include \"mid/Mid.h\"\n");
        tree.Put("top/Top.cpp", "#include \"top/Top.h\"\n#include \"low/Low.h\"\n");
        tree.Put("secret/Secret.h", "#pragma once\n");
        tree.Put("secret/Secret.cpp", "#include \"secret/Secret.h\"\n");
        tree.Put("priv/Priv.cpp", "#include \"secret/Secret.h\"\n");
        tree.Put("helpers/Help.h", "#pragma once\n#include \"mid/Mid.h\"\n\n  #  include \"top/Top.h\"\n");
        tree.Put("app/main.cpp", "#include \"helpers/Help.h\"\n");
        tree.Put("user/main.cpp", "#include \"priv/Priv.h\"\n#include \"secret/Secret.h\"\n");
        tree.Put("priv/Priv.h", "#pragma once\n");
        // No source line of the map names this file, so it must come out as unbuilt. Its include
        // of top/ is no violation, because there is no target to judge it by.
        tree.Put("stray/Stray.cpp", "#include \"top/Top.h\"\n");
        // Its mere presence makes build/ a build folder; without it Generated.cpp would be listed
        // as unbuilt too.
        tree.Put("build/CMakeCache.txt", "");
        tree.Put("build/Generated.cpp", "#include \"top/Top.h\"\n");
    }

    // `extra` goes at the end and adds to the base lines: "link low mid" gives the existing target
    // `low` one more link. Paths are written under the temporary folder, where the checker will
    // find the files.
    std::string Map(const std::string& extra = "") const {
        const std::string root = tree.Dir().string();
        std::string map;
        for (const char* lib : {"low", "mid", "top", "priv", "secret"})
            map += std::string("target ") + lib + " STATIC_LIBRARY " + root + "/" + lib + "\n";
        map += "target app EXECUTABLE " + root + "/app\n";
        map += "target user EXECUTABLE " + root + "/user\n";
        // The target's name is the part before the slash, so low/Low.cpp becomes a source of
        // `low`.
        for (const char* source : {"low/Low.cpp", "mid/Mid.cpp", "top/Top.cpp", "secret/Secret.cpp", "priv/Priv.cpp"})
            map += std::string("source ") + std::string(source).substr(0, std::string(source).find('/')) + " " + root +
                   "/" + source + "\n";
        map += "source app " + root + "/app/main.cpp\nsource user " + root + "/user/main.cpp\n";
        // A public dependency needs both lines: "link" lets the target use it, and "public" passes
        // it on to the target's users.
        map += "link mid low\npublic mid low\nlink top mid\npublic top mid\n";
        // The generator expression is not a target name, so `user`, which links priv, gains no
        // right to secret/.
        map += "link priv secret\npublic priv $<LINK_ONLY:secret>\n";
        // GTest::gtest has no target line and stands for a library from outside the tree, which
        // the checker must pass over.
        map += "link app mid\nlink app GTest::gtest\nlink user priv\n";
        return map + extra;
    }

    // The map file lies inside the tree, but its extension keeps it out of the check. EXPECT_TRUE
    // is used because GoogleTest's ASSERT macros cannot be used in a function that returns a
    // value.
    LayeringReport_t Check(const std::string& map) {
        tree.Put("layer-map.txt", map);
        LayerMap_t parsed;
        std::string error;
        EXPECT_TRUE(ReadLayerMap(tree.Path("layer-map.txt"), parsed, error)) << error;
        return CheckIncludeLayering(parsed, tree.Dir());
    }

    // GoogleTest builds a new fixture object for each test, so each test starts from its own
    // TempFolder.
    TempFolder tree;
};

TEST_F(IncludeLayeringTest, ReportsEveryIncludeOutsideTheDeclaredDependencies) {
    LayeringReport_t report = Check(Map());
    // Frees the expected list from the order in which files are walked.
    std::sort(report.violations.begin(), report.violations.end());
    // Direct and transitive public edges pass (top -> low through mid); a header of a folder
    // without a library is checked against whoever includes it; a private dependency of a
    // dependency is not usable; build folders are skipped.
    const std::vector<std::string> expected = {
        "helpers/Help.h:4 (included by app/main.cpp): #include \"top/Top.h\": app does not depend on top "
        "(missing edge app -> top)",
        "user/main.cpp:2: #include \"secret/Secret.h\": user does not depend on secret (missing edge user -> secret)",
    };
    EXPECT_EQ(report.violations, expected);
    EXPECT_EQ(report.unbuilt, std::vector<std::filesystem::path>{"stray/Stray.cpp"});
    // The base edges (mid to low, top to mid and low, priv to secret) all point one way.
    EXPECT_TRUE(report.cycles.empty());
}

TEST_F(IncludeLayeringTest, AnUpwardIncludeNamesTheMissingEdge) {
    tree.Put("low/Low.cpp", "#include \"low/Low.h\"\n#include \"mid/Mid.h\"\n");
    // This and the next line take out the two violations of the base tree, leaving the upward
    // include as the only one.
    tree.Put("helpers/Help.h", "#pragma once\n");
    tree.Put("user/main.cpp", "#include \"priv/Priv.h\"\n");
    const LayeringReport_t report = Check(Map());
    EXPECT_EQ(report.violations, std::vector<std::string>{"low/Low.cpp:2: #include \"mid/Mid.h\": low does not "
                                                          "depend on mid (missing edge low -> mid)"});
    // Declaring the edge in the build makes the include legal, but the folders now depend on
    // each other.
    const LayeringReport_t declared = Check(Map("link low mid\n"));
    EXPECT_TRUE(declared.violations.empty());
    // The cycle is listed once, from `low`, the first folder by name. The reasons name includes
    // although links exist for both edges, because the include edges are stored first.
    EXPECT_EQ(declared.cycles, std::vector<std::string>{"folder cycle: low/ -> mid/ -> low/ (low/Low.cpp includes "
                                                        "mid/Mid.h; mid/Mid.h includes low/Low.h)"});
    // Links alone make folder edges too.
    tree.Put("low/Low.cpp", "#include \"low/Low.h\"\n");
    // With the upward include gone, only the two added links join low/ and secret/, so the reasons
    // must name links.
    const LayeringReport_t linked = Check(Map("link low secret\nlink secret low\n"));
    EXPECT_EQ(linked.cycles, std::vector<std::string>{"folder cycle: low/ -> secret/ -> low/ (low links secret; "
                                                      "secret links low)"});
}

TEST_F(IncludeLayeringTest, ALibraryBelongsToTheFolderItsSourcesLiveIn) {
    // "lowtop" is declared in top/ but compiles low/upper/; its include of mid/ and its link make
    // low/ depend on mid/, which depends on low/: a cycle, whatever folder declares the library.
    std::filesystem::create_directories(tree.Dir() / "low/upper");
    // Replaces nothing in low/ itself: the file sits one folder deeper, and its top-level folder
    // is still low/.
    tree.Put("low/upper/Upper.cpp", "#include \"mid/Mid.h\"\n");
    tree.Put("helpers/Help.h", "#pragma once\n");
    tree.Put("user/main.cpp", "#include \"priv/Priv.h\"\n");
    const std::string root = tree.Dir().string();
    const LayeringReport_t report = Check(Map("target lowtop STATIC_LIBRARY " + root + "/top\nsource lowtop " + root +
                                              "/low/upper/Upper.cpp\nlink lowtop mid\n"));
    EXPECT_TRUE(report.violations.empty());
    // Had the declaring folder been used, the edge would run from top/ to mid/ and close no cycle.
    EXPECT_EQ(report.cycles, std::vector<std::string>{"folder cycle: low/ -> mid/ -> low/ (low/upper/Upper.cpp "
                                                      "includes mid/Mid.h; mid/Mid.h includes low/Low.h)"});
}

// Only the store's side includes database/: database/ itself, server/, any folder named "store"
// (at any depth), tests/ and bench/. Anywhere else an include of database/ is reported, whether
// from a header or a source, quoted or bracketed; a folder that only starts with "store" or a
// file named like one does not count as a store folder.
TEST_F(IncludeLayeringTest, OnlyTheStoreSideIncludesDatabase) {
    for (const char* folder : {"database/schema", "server", "game/store", "game/deep/store", "game/storefront",
                               "tests/game", "bench", "store"})
        std::filesystem::create_directories(tree.Dir() / folder);
    tree.Put("database/schema/Rows.h", "#pragma once\n");
    tree.Put("database/schema/Rows.cpp", "#include \"database/schema/Rows.h\"\n");
    const std::string include = "#include \"database/schema/Rows.h\"\n";
    // Covers the exempt top-level folders and a "store" folder at the first, second and third
    // level.
    for (const char* allowed : {"server/Wiring.cpp", "game/store/TableStore.cpp", "game/deep/store/TableStore.h",
                                "tests/game/GameTest.cpp", "bench/GameBench.cpp", "store/Root.cpp"})
        tree.Put(allowed, include);
    tree.Put("game/Game.h", "#pragma once\n#include <vector>\n" + include);
    tree.Put("game/storefront/Shop.cpp", "#include <database/schema/Rows.h>\n");
    tree.Put("game/store.cpp", include);
    tree.Put("game/Values.h", "#pragma once\n#include \"low/Low.h\"\n"); // another folder: not the store's
    // None of the new files is in the map, so this also shows that the database/ rule applies to
    // files without a target.
    const LayeringReport_t report = Check(Map());
    std::vector<std::string> reached = report.storeReaches;
    std::sort(reached.begin(), reached.end());
    const std::string rule = ": only database/, server/ and the store folders include database/ (call a store "
                             "interface; read its values from records/)";
    // In sorted order store.cpp comes before storefront/, since '.' sorts before 'f'.
    const std::vector<std::string> expected = {
        "game/Game.h:3: #include \"database/schema/Rows.h\"" + rule,
        "game/store.cpp:1: #include \"database/schema/Rows.h\"" + rule,
        "game/storefront/Shop.cpp:1: #include <database/schema/Rows.h>" + rule,
    };
    EXPECT_EQ(reached, expected);
}

TEST_F(IncludeLayeringTest, TheDiagramListsEachLibraryFolderWithTheFoldersItLinks) {
    // A library declared elsewhere appears under its sources' folder; executables, libraries
    // under tests/ and links outside the tree are left out.
    std::filesystem::create_directories(tree.Dir() / "low/upper");
    std::filesystem::create_directories(tree.Dir() / "tests/helper");
    const std::string root = tree.Dir().string();
    LayerMap_t map;
    std::string error;
    // Upper.cpp is named but never written in this test: the diagram is drawn from the map alone.
    // The helper library links low, yet neither it nor its edge may appear.
    tree.Put("layer-map.txt", Map("target lowtop STATIC_LIBRARY " + root + "/top\nsource lowtop " + root +
                                  "/low/upper/Upper.cpp\nlink lowtop mid\nlink lowtop top\n"
                                  "target helper STATIC_LIBRARY " + root + "/tests/helper\nlink helper low\n"));
    ASSERT_TRUE(ReadLayerMap(tree.Path("layer-map.txt"), map, error)) << error;
    // Private links are drawn too, as priv -> secret shows, and `low` keeps its line although it
    // links nothing.
    const std::vector<std::string> expected = {"low ->",          "low/upper -> mid, top", "mid -> low",
                                               "priv -> secret", "secret ->",              "top -> mid"};
    EXPECT_EQ(LayerDiagram(map, tree.Dir()), expected);

    std::vector<std::string> lines;
    EXPECT_TRUE(ReadDiagramBlock("text\n<!-- layer diagram -->\n\n    a -> b\n    b ->\n<!-- end of layer diagram -->\n",
                                 lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"a -> b", "b ->"}));
    // Without the end marker the block is refused, not read to the end of the text.
    EXPECT_FALSE(ReadDiagramBlock("<!-- layer diagram -->\n    a -> b\n", lines));
}

TEST(SubsystemTable, NamesEverySubsystemOnceInOrderWithFoldersThatExist) {
    TempFolder tree;
    std::filesystem::create_directories(tree.Dir() / "low/sub");
    std::filesystem::create_directories(tree.Dir() / "top");
    // Wraps the rows in markers, with `gone/` and a row numbered 9 outside them. Reading past
    // either marker would show up as a problem in the sound case. The header and dash lines lie
    // inside and must be skipped.
    auto table = [](const std::string& rows) {
        return "before `gone/`\n<!-- subsystem table -->\n| subsystem | folders |\n|---|---|\n" + rows +
               "<!-- end of subsystem table -->\n| 9. after | `gone/` |\n";
    };
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> want;
    };
    // In the sound case `Low.h` has no trailing slash, so it is not taken for a folder. The
    // out-of-order case has the right number of rows and expects no message about the count. The
    // last case leaves out the wrapper, so it has no markers.
    const std::vector<Case> cases{
        {"sound", table("| 1. Low | `low/`, `low/sub/` |\n| 2. Top | `top/` and `low/` (`Low.h`) |\n"), {}},
        {"missing folder", table("| 1. Low | `low/`, `low/gone/` |\n| 2. Top | `top/` |\n"),
         {"subsystem 1: no folder low/gone/"}},
        {"no folder named", table("| 1. Low | `low/` |\n| 2. Top | top |\n"),
         {"subsystem 2 names no folder: | 2. Top | top |"}},
        {"out of order", table("| 2. Top | `top/` |\n| 1. Low | `low/` |\n"),
         {"subsystem 2 where 1 belongs: | 2. Top | `top/` |", "subsystem 1 where 2 belongs: | 1. Low | `low/` |"}},
        {"row missing", table("| 1. Low | `low/` |\n"), {"the subsystem table has 1 rows, not 2"}},
        {"no table", "| 1. Low | `low/` |\n", {"no subsystem table between \"<!-- subsystem table -->\" and "
                                               "\"<!-- end of subsystem table -->\""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckSubsystemTable(c.text, tree.Dir(), 2), c.want) << c.what;
}

TEST(IncludeLayeringMap, RefusesMalformedLines) {
    TempFolder folder;
    struct Case { const char* text; bool ok; };
    // The first line is complete, and its folder need not exist because the parser never looks on
    // disk. The second lacks its third field; the third has all three but an unknown kind.
    for (const Case& c : std::initializer_list<Case>{{"target core STATIC_LIBRARY /x/core\n", true},
                                                     {"link core\n", false},
                                                     {"depends core platform\n", false}}) {
        folder.Put("map", c.text);
        // A fresh map for each case, since ReadLayerMap adds to the one it is given.
        LayerMap_t map;
        std::string error;
        EXPECT_EQ(ReadLayerMap(folder.Path("map"), map, error), c.ok) << c.text;
    }
    LayerMap_t map;
    std::string error;
    EXPECT_FALSE(ReadLayerMap(folder.Path("missing"), map, error));
}

} // namespace
