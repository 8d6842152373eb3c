#pragma once
// The start-up and initialization logs of a test program in a folder of its own, and the lines a
// test's loads add to them. The logs are process-wide: each test reads only the lines added since
// it began.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "core/Log.h"
#include "tests/support/TempFolder.h"

inline const TempFolder& TestLogFolder() {
    static TempFolder folder("tessaroth-test-logs-");
    static bool opened = [] {
        CreateLogFile(LOGFILE_INITIALIZATION, folder.Path("initialization-log.txt"));
        CreateLogFile(LOGFILE_STARTUP, folder.Path("startup-log.txt"));
        return true;
    }();
    (void)opened;
    return folder;
}

/// The process's error log, made in the test log folder on the first call (the log table is
/// process-wide: the first path a log gets is its path for the whole run); its text so far.
inline std::string TestErrorLogText() {
    static const std::string path = CreateLogFile(LOGFILE_ERROR, TestLogFolder().Path("error-log.txt"))->path;
    FlushLogFiles();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// The lines a test's loads wrote to one log, without their time stamps:
/// "[WARNING]: Item ID5: Unknown ability \"Fireball\".\n" and so on.
class LogWatch {
public:
    explicit LogWatch(int32_t number) : number_(number) { start_ = Read().size(); }
    std::string Lines() const {
        std::string text = Read().substr(start_), out;
        size_t pos = 0;
        while (pos < text.size()) {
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
        return TestLogFolder().Get(number_ == LOGFILE_STARTUP ? "startup-log.txt" : "initialization-log.txt");
    }
    int32_t number_;
    size_t start_ = 0;
};
