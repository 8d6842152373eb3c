#pragma once
// A data folder of its own for each rule-loader test, the lines the loaders log, and the
// registries emptied around each test.
#include <string>

#include "core/Log.h"
#include "rules/RuleDefinitions.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"

/// Empty registries before and after a test, and a data folder to write files into.
struct RulesData_f {
    RulesData_f() { Clear(); }
    ~RulesData_f() { Clear(); }
    static void Clear() {
        AbilityLoader::ClearAll();
        Talent::ClearAll();
        Buff::ClearAll();
        Achievement::ClearAll();
    }
    std::string Folder() const { return data.Dir().string() + "/"; }
    bool LoadBuffs(const std::string& body) {
        data.Put("buffs.xml", "<buffs>" + body + "</buffs>");
        return Buff::Initialize(Folder());
    }
    bool LoadTalents(const std::string& body) {
        data.Put("talents.xml", "<talents>" + body + "</talents>");
        return Talent::Initialize(Folder());
    }
    bool LoadAbilities(const std::string& body) {
        data.Put("abilities.xml", "<abilities>" + body + "</abilities>");
        return AbilityLoader::Initialize(Folder());
    }
    bool LoadAchievements(const std::string& body) {
        data.Put("achievements.xml", "<achievements>" + body + "</achievements>");
        return Achievement::Initialize(Folder());
    }
    TempFolder data{"tessaroth-rules-data-"};
    // Opens the logs first, so that a loader's lines land there even in a test that reads none.
    const TempFolder& logs = TestLogFolder();
};
