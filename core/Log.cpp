#include "core/Log.h"
#include "core/LogFallback.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <map>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "core/Time.h"
#include "platform/Event.h"
#include "platform/LocalTime.h"

namespace {

constexpr uint32_t kFlushIntervalMs = 1000;

/// Set once lines of a log that could not be written went to standard error instead.
std::atomic<bool> gLinesOnStandardError{false};

/// Lines kept for a file that cannot be written are shown on standard error at once and kept
/// for the file (a world folder made later still gets them); beyond this many bytes the lines
/// already shown are dropped.
constexpr size_t kMostUnwrittenBytes = size_t(4) << 20;

/// Per log whose file cannot be written: how many bytes at the front of its buffer standard
/// error has shown already. A log leaves it when a write succeeds.
MUTEX gShownLock;
std::map<const LogFile_t*, size_t> gShown GUARDED_BY(gShownLock);

std::atomic<bool> gDebugLogging{false};

struct LogState {
    MUTEX tableLock;
    std::map<ELogFile, SharedPointer<LogFile_t>> table GUARDED_BY(tableLock);

    MUTEX flusherLock;
    std::thread flusher GUARDED_BY(flusherLock);
    platform::Event stopFlusher{true};
    platform::Event linesWaiting; // auto-reset: a buffer got its first line since the last flush

    // A process that returns from main without the shutdown still writes what it logged.
    ~LogState() {
        StopFlusher();
        FlushAll();
    }

    void FlushAll() {
        std::vector<SharedPointer<LogFile_t>> logs;
        {
            LOCK guard(tableLock);
            for (const auto& [number, log] : table)
                logs.push_back(log);
        }
        for (const SharedPointer<LogFile_t>& log : logs)
            FlushLogFile(*log);
    }

    bool AnyLinesLeft() {
        LOCK guard(tableLock);
        for (const auto& [number, log] : table) {
            LOCK lineGuard(log->lock);
            if (!log->buffer.empty())
                return true;
        }
        return false;
    }

    void StartFlusher() {
        LOCK guard(flusherLock);
        if (flusher.joinable())
            return;
        stopFlusher.Reset();
        // Sleeps until a line is logged, then gathers a second's lines into one write: a
        // server that logs nothing wakes nobody.
        flusher = std::thread([this] {
            for (;;) {
                linesWaiting.Wait(platform::Event::kInfinite);
                if (stopFlusher.Wait(kFlushIntervalMs))
                    return;
                FlushAll();
                if (AnyLinesLeft())
                    linesWaiting.Set(); // a file that could not take them: tried again
            }
        });
    }

    void StopFlusher() {
        std::thread stopped;
        {
            LOCK guard(flusherLock);
            stopped = std::move(flusher);
        }
        if (stopped.joinable()) {
            stopFlusher.Set();
            linesWaiting.Set();
            stopped.join();
        }
    }
};

LogState& State() {
    static LogState state;
    return state;
}

const char* LevelWord(ELogLevel level) {
    switch (level) {
    case LOG_ERROR: return "ERROR";
    case LOG_WARNING: return "WARNING";
    case LOG_INFO: return "INFO";
    case LOG_DEBUG: return "DEBUG";
    default: return "";
    }
}

// Opens (creating when missing) and appends; false when the file cannot be opened or written.
// Every write lands at the end as one step: two processes sharing a working folder (and so
// "startup-log.txt") interleave their lines instead of overwriting each other's.
bool AppendToFile(const std::string& path, std::string_view data) {
    platform::FileHandle file;
    platform::FileOpenOptions options;
    options.read = false;
    options.write = true;
    options.append = true;
    options.creation = platform::FileCreation::OpenAlways;
    options.lock = platform::FileLock::None;
    if (file.Open(path, options) != platform::SystemError::Success)
        return false;
    size_t done = 0;
    return file.Write(data.data(), data.size(), done) == platform::SystemError::Success && done == data.size();
}

} // namespace

namespace {

// Appends `text` so that it stays on its line whatever it holds: C0 controls (but the tab) and
// DEL become "\r", "\n" or "\xNN", and the C1 controls and the line and paragraph separators
// (U+0080 to U+009F, U+2028, U+2029) "\u0085" and the like. A name or message from outside can
// thus never forge a line of its own.
void AppendOneLine(std::string& line, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = uint8_t(text[i]);
        const auto next = i + 1 < text.size() ? uint8_t(text[i + 1]) : 0;
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            if (byte == '\r')
                line += "\\r";
            else if (byte == '\n')
                line += "\\n";
            else {
                line += "\\x";
                line += kHex[byte >> 4];
                line += kHex[byte & 0xF];
            }
            continue;
        }
        // The two-byte C1 controls and the three-byte separators, as their code point.
        unsigned codePoint = 0;
        size_t length = 0;
        if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            codePoint = next;
            length = 2;
        } else if (byte == 0xE2 && next == 0x80 && i + 2 < text.size() &&
                   (uint8_t(text[i + 2]) == 0xA8 || uint8_t(text[i + 2]) == 0xA9)) {
            codePoint = 0x2000 | (uint8_t(text[i + 2]) & 0x3F);
            length = 3;
        }
        if (length == 0) {
            line += char(byte);
            continue;
        }
        line += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            line += kHex[(codePoint >> shift) & 0xF];
        i += length - 1;
    }
}

} // namespace

std::string FormatLogLine(int64_t secondsSince1970, ELogLevel level, std::string_view text) {
    const std::tm local = platform::LocalTime(secondsSince1970);
    char stamp[32];
    const size_t stampLength = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line;
    line.reserve(stampLength + text.size() + 24);
    line += '[';
    line.append(stamp, stampLength);
    line += "] [";
    line += LevelWord(level);
    line += "]: ";
    AppendOneLine(line, text);
    line += "\r\n";
    return line;
}

void OpenLogFiles(const std::string& worldFolder) {
    CreateLogFile(LOGFILE_INITIALIZATION, worldFolder + "initialization-log.txt");
    CreateLogFile(LOGFILE_ERROR, worldFolder + "error-log.txt");
    CreateLogFile(LOGFILE_STARTUP, "startup-log.txt");
}

SharedPointer<LogFile_t> CreateLogFile(ELogFile number, const std::string& path) {
    LogState& state = State();
    SharedPointer<LogFile_t> log;
    {
        LOCK guard(state.tableLock);
        auto found = state.table.find(number);
        if (found != state.table.end())
            return found->second;
        log = SharedPointer<LogFile_t>(new LogFile_t);
        log->path = path;
        state.table.emplace(number, log);
    }
    AppendToFile(path, {}); // creates a missing file; an existing one is left as it is
    state.StartFlusher();
    return log;
}

SharedPointer<LogFile_t> GetLogFile(ELogFile number) {
    LogState& state = State();
    LOCK guard(state.tableLock);
    auto found = state.table.find(number);
    return found == state.table.end() ? SharedPointer<LogFile_t>() : found->second;
}

void SetDebugLogging(bool on) { gDebugLogging.store(on); }

bool LogLevelEnabled(ELogLevel level) { return level != LOG_DEBUG || gDebugLogging.load(); }

void Log(ELogFile number, ELogLevel level, std::string_view text) {
    if (!LogLevelEnabled(level))
        return;
    SharedPointer<LogFile_t> log = GetLogFile(number);
    if (!log)
        return;
    // The clock is read under the lock so that the lines of one log stay in time order.
    LOCK guard(log->lock);
    const bool first = log->buffer.empty();
    log->buffer += FormatLogLine(WallClockSeconds(), level, text);
    if (first)
        State().linesWaiting.Set();
}

void FlushLogFile(LogFile_t& log) {
    LOCK flushGuard(log.flushLock);
    std::string pending;
    {
        LOCK guard(log.lock);
        pending.swap(log.buffer);
    }
    if (pending.empty())
        return;
    // Written without holding the line lock, so that loggers never wait for the disk.
    if (AppendToFile(log.path, pending)) {
        LOCK shownGuard(gShownLock);
        gShown.erase(&log);
        return;
    }
    // A folder that cannot take the file (read-only, full) would keep the lines in memory and
    // show them to nobody: an operator finds them on standard error at once.
    {
        LOCK shownGuard(gShownLock);
        auto [shown, first] = gShown.try_emplace(&log, 0);
        if (first)
            std::fprintf(stderr, "The log file %s cannot be written; its lines follow here.\n", log.path.c_str());
        const size_t already = std::min(shown->second, pending.size());
        std::fwrite(pending.data() + already, 1, pending.size() - already, stderr);
        std::fflush(stderr);
        gLinesOnStandardError = true;
        if (pending.size() > kMostUnwrittenBytes) {
            pending.clear();
            shown->second = 0;
        } else {
            shown->second = pending.size();
        }
    }
    LOCK guard(log.lock);
    pending += log.buffer;
    log.buffer.swap(pending);
}

bool LogLinesWentToStandardError() { return gLinesOnStandardError.load(); }

void FlushLogFiles() { State().FlushAll(); }

void CloseLogFiles() {
    LogState& state = State();
    state.StopFlusher();
    std::map<ELogFile, SharedPointer<LogFile_t>> closing;
    {
        LOCK guard(state.tableLock);
        closing.swap(state.table);
    }
    for (const auto& [number, log] : closing)
        FlushLogFile(*log);
    LOCK shownGuard(gShownLock);
    for (const auto& [number, log] : closing)
        gShown.erase(log.get());
}

void LogThrown(std::string_view what, const std::type_info& kind) {
    std::string text;
    try {
        throw;
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "an exception that is not a std::exception";
    }
    int status = 0;
    char* demangled = abi::__cxa_demangle(kind.name(), nullptr, nullptr, &status);
    const std::string kindName = status == 0 && demangled ? demangled : kind.name();
    std::free(demangled);
    Log(LOGFILE_ERROR, LOG_ERROR,
        std::string(what) + " " + kindName + " threw (" + text + "); it counts as finished and the server goes on.");
}

bool LogOncePerCause::Due(std::string_view cause, int64_t nowSeconds) {
    LOCK guard(lock_);
    if (logged_ && cause == cause_ && (repeatSeconds_ == 0 || nowSeconds - loggedAt_ < repeatSeconds_))
        return false;
    logged_ = true;
    cause_ = cause;
    loggedAt_ = nowSeconds;
    return true;
}

bool LogOncePerCause::Due(std::string_view cause) { return Due(cause, TIME::Now().GetSeconds()); }

bool LogOncePerCause::Log(ELogFile number, ELogLevel level, std::string_view cause, std::string_view text) {
    if (!Due(cause))
        return false;
    ::Log(number, level, text);
    return true;
}

void LogOncePerCause::Clear() {
    LOCK guard(lock_);
    logged_ = false;
    cause_.clear();
}
