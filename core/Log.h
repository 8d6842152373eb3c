#pragma once
#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "core/Mutex.h"
#include "core/SharedPointer.h"

/// The three logs of the server, by number.
enum ELogFile : int32_t {
    LOGFILE_STARTUP = 0,        // "startup-log.txt" in the working folder
    LOGFILE_INITIALIZATION = 1, // "initialization-log.txt" in the world folder
    LOGFILE_ERROR = 2,          // "error-log.txt" in the world folder
};

/// Log levels; any other number prints an empty level word. DEBUG lines are dropped unless
/// debug logging is switched on (SetDebugLogging; the command-line flag `--log_debug`).
enum ELogLevel : int32_t {
    LOG_ERROR = 0,
    LOG_WARNING = 1,
    LOG_INFO = 2,
    LOG_DEBUG = 3,
};

/// One log: the lines not yet written and the file they go to.
/// Lock order: flushLock before lock; the log table's lock before either.
struct LogFile_t {
    std::string buffer GUARDED_BY(lock);
    MUTEX lock;
    MUTEX flushLock;    // serialises writers of the file, so that lines reach it in order
    std::string path;   // UTF-8; fixed at creation
};

/// Creates the world folder's logs and the start-up log (kept if it exists already).
/// `worldFolder` ends with a path separator.
void OpenLogFiles(const std::string& worldFolder);

/// Returns the log with this number, creating it (and its file, without truncating an existing
/// one) when it has no entry yet. A file that cannot be created still gets its entry.
/// Starts the background flusher that writes every log's new lines at least once a second.
SharedPointer<LogFile_t> CreateLogFile(ELogFile number, const std::string& path);

/// The log with this number, or an empty pointer.
SharedPointer<LogFile_t> GetLogFile(ELogFile number);

/// Switches the writing of DEBUG lines on or off (off at process start). Any thread.
void SetDebugLogging(bool on);
/// Whether a line of `level` is written at all (false only for DEBUG while debug logging is off).
bool LogLevelEnabled(ELogLevel level);

/// Appends "[date time] [LEVEL]: text\r\n" to the log, the text kept on its line as
/// FormatLogLine writes it. Dropped silently when the log does not
/// exist (not created yet, or closed) or the level is switched off. Never fails towards the caller.
void Log(ELogFile number, ELogLevel level, std::string_view text);

namespace LogDetail {
inline void Append(std::string& out, std::string_view text) { out += text; }
inline void Append(std::string& out, const char* text) { out += text; }
inline void Append(std::string& out, const std::string& text) { out += text; }
inline void Append(std::string& out, char c) { out += c; }
inline void Append(std::string& out, bool value) { out += value ? "true" : "false"; }
template <class T>
    requires(std::integral<T> || std::floating_point<T>) && (!std::same_as<T, bool>) && (!std::same_as<T, char>)
void Append(std::string& out, T value) {
    char digits[64];
    const auto done = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, done.ptr);
}
template <class T>
    requires std::is_enum_v<T>
void Append(std::string& out, T value) {
    Append(out, std::underlying_type_t<T>(value));
}
} // namespace LogDetail

/// The text of its arguments one after the other: texts as they are, characters as one
/// character, numbers in decimal (floating-point numbers in their shortest exact form,
/// enumerations as their number), bools as "true"/"false". `LogText("Chunk ", x, ",", z)`.
template <class... Parts> std::string LogText(const Parts&... parts) {
    std::string out;
    (LogDetail::Append(out, parts), ...);
    return out;
}

/// Log(number, level, LogText(parts...)), the text built only when the level is switched on.
template <class... Parts>
    requires(sizeof...(Parts) >= 2)
void Log(ELogFile number, ELogLevel level, const Parts&... parts) {
    if (LogLevelEnabled(level))
        Log(number, level, std::string_view(LogText(parts...)));
}

/// Keeps a failure that recurs many times a second from flooding a log: a cause is logged when
/// it first occurs, and again only after the failure ended (Clear) or another cause took its
/// place; with a repeat interval, also once that many seconds passed since it was last logged.
/// Safe for concurrent use.
class LogOncePerCause {
public:
    /// `repeatSeconds` 0: a cause that persists is never logged again.
    explicit LogOncePerCause(int64_t repeatSeconds = 0) : repeatSeconds_(repeatSeconds) {}

    /// Whether `cause` is to be logged now, at monotonic second `nowSeconds`; remembers it as
    /// logged when it is.
    bool Due(std::string_view cause, int64_t nowSeconds);
    /// Due at the current monotonic second.
    bool Due(std::string_view cause);
    /// Logs `text` at `level` when Due(cause); returns whether it did.
    bool Log(ELogFile number, ELogLevel level, std::string_view cause, std::string_view text);
    /// The failure ended: the next one is logged whatever its cause.
    void Clear();

private:
    const int64_t repeatSeconds_;
    MUTEX lock_;
    bool logged_ GUARDED_BY(lock_) = false;
    std::string cause_ GUARDED_BY(lock_);
    int64_t loggedAt_ GUARDED_BY(lock_) = 0;
};

/// Appends the log's pending lines to its file. When the file cannot be opened or written the
/// lines stay pending and are tried again at the next flush; standard error shows each of them
/// once at once, after a line naming the file (see core/LogFallback.h).
void FlushLogFile(LogFile_t& log);

/// Flushes every log, in ascending number order.
void FlushLogFiles();

/// Shutdown: stops the flusher, flushes every log in ascending number order and forgets them.
/// Lines logged afterwards are dropped until a log is created again.
void CloseLogFiles();

/// Inside a catch block: logs at ERROR in the error log that `what` (a job, a tick event) of the
/// dynamic type `kind` threw, with the exception's text, and that it counts as finished.
void LogThrown(std::string_view what, const std::type_info& kind);

/// One formatted log line for the wall-clock second `secondsSince1970` in local time. Control
/// characters of `text` (C0 but the tab, DEL, C1, U+2028 and U+2029) are written as escapes
/// ("\r", "\n", "\x1B", "\u0085"), so that no text, a client's name included, can start a
/// line of its own; every other byte is written as it is.
std::string FormatLogLine(int64_t secondsSince1970, ELogLevel level, std::string_view text);
