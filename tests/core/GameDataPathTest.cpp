#include <gtest/gtest.h>

#include "core/GameDataPath.h"

#include <filesystem>

#include "tests/support/TempFolder.h"

TEST(GameDataPath, NamesStayInsideTheGameData) {
    struct Case {
        const char* name;
        const char* path;
    };
    for (const Case& c : std::initializer_list<Case>{{"models/chair.3dmodexp", "data/models/chair.3dmodexp"},
                                                     {"a\\b.3dmodexp", "data/a/b.3dmodexp"},
                                                     {"x..y/z", "data/x..y/z"},
                                                     {"", ""},
                                                     {"/etc/passwd", ""},
                                                     {"\\\\host\\share", ""},
                                                     {"C:model", ""},
                                                     {"../secret", ""},
                                                     {"models/../../secret", ""},
                                                     {"models\\..\\x", ""},
                                                     {"./x", ""},
                                                     {"models//x", ""},
                                                     {"models/", ""}})
        EXPECT_EQ(ResolveGameDataFile("data/", c.name), c.path) << c.name;
    EXPECT_EQ(ResolveGameDataFile("data/", std::string_view("a\0b", 3)), "");
}

// A name that passes the text rules may still be a symbolic link: what it resolves to decides.
TEST(GameDataPath, LinksMustNotLeadOutOfTheGameData) {
    TempFolder root;
    namespace fs = std::filesystem;
    fs::create_directories(root.Dir() / "data" / "models");
    root.Put("data/models/chair.3dm", "chair");
    root.Put("secret.txt", "secret");
    fs::create_symlink(root.Dir() / "secret.txt", root.Dir() / "data" / "out.3dm");
    fs::create_directory_symlink(root.Dir(), root.Dir() / "data" / "up");
    fs::create_symlink("models/chair.3dm", root.Dir() / "data" / "in.3dm");
    const std::string data = root.Path("data") + "/";
    struct Case { const char* name; bool found; };
    for (const Case& c : std::initializer_list<Case>{{"models\\chair.3dm", true},
                                                     {"in.3dm", true},
                                                     {"out.3dm", false},
                                                     {"up/secret.txt", false},
                                                     {"up\\data\\models\\chair.3dm", true},
                                                     {"models/missing.3dm", true}}) {
        const std::string path = ResolveGameDataFile(data, c.name);
        EXPECT_EQ(!path.empty(), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(path.find('\\'), std::string::npos) << c.name;
        }
    }
}
