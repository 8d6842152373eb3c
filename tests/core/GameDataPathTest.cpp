#include <gtest/gtest.h>

#include "core/GameDataPath.h"

TEST(GameDataPath, NamesStayInsideTheGameData) {
    struct Case {
        const char* name;
        const char* path;
    };
    for (const Case& c : std::initializer_list<Case>{{"models/chair.3dmodexp", "data/models/chair.3dmodexp"},
                                                     {"a\\b.3dmodexp", "data/a\\b.3dmodexp"},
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
