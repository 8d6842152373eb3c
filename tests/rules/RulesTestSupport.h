#pragma once
// A data folder of its own for each rule-loader test, the lines the loaders log, and the
// registries emptied around each test.
#include <string>

#include "core/Log.h"
#include "rules/RuleDefinitions.h"
#include "tests/support/TempFolder.h"

inline const TempFolder& RulesLogFolder() {
    static TempFolder folder("tessaroth-rules-logs-");
    static bool opened = [] {
        CreateLogFile(LOGFILE_INITIALIZATION, folder.Path("initialization-log.txt"));
        CreateLogFile(LOGFILE_STARTUP, folder.Path("startup-log.txt"));
        return true;
    }();
    (void)opened;
    return folder;
}

/// The lines the test's loads added to one log, without time stamps: "[WARNING]: ...\n".
class RulesLog {
public:
    explicit RulesLog(ELogFile file) : file_(file) { start_ = Read().size(); }
    std::string Lines() const {
        std::string text = Read().substr(start_), out;
        for (size_t pos = 0; pos < text.size();) {
            size_t end = text.find("\r\n", pos);
            std::string line = text.substr(pos, end - pos);
            size_t level = line.find("] [");
            out += (level == std::string::npos ? line : line.substr(level + 2)) + "\n";
            pos = end == std::string::npos ? text.size() : end + 2;
        }
        return out;
    }

private:
    std::string Read() const {
        FlushLogFiles();
        return RulesLogFolder().Get(file_ == LOGFILE_STARTUP ? "startup-log.txt" : "initialization-log.txt");
    }
    ELogFile file_;
    size_t start_ = 0;
};

/// Empty registries before and after a test, and a data folder to write files into.
struct RulesData_f {
    RulesData_f() { Clear(); }
    ~RulesData_f() { Clear(); }
    static void Clear() {
        AbilityLoader::ClearAll();
        Talent::ClearAll();
        Buff::ClearAll();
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
    TempFolder data{"tessaroth-rules-data-"};
    const TempFolder& logs = RulesLogFolder();
};
