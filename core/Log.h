#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>

#include "core/Mutex.h"
#include "core/SharedPointer.h"

/// The three logs of the server, by number.
enum ELogFile : int32_t {
    LOGFILE_STARTUP = 0,        // "startup-log.txt" in the working folder
    LOGFILE_INITIALIZATION = 1, // "initialization-log.txt" in the world folder
    LOGFILE_ERROR = 2,          // "error-log.txt" in the world folder
};

/// Log levels; any other number prints an empty level word.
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
SharedPointer<LogFile_t> CreateLogFile(int32_t number, const std::string& path);

/// The log with this number, or an empty pointer.
SharedPointer<LogFile_t> GetLogFile(int32_t number);

/// Appends "[date time] [LEVEL]: text\r\n" to the log. Dropped silently when the log does not
/// exist (not created yet, or closed). Never fails towards the caller.
void Log(int32_t number, int32_t level, std::string_view text);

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

/// One formatted log line for the wall-clock second `secondsSince1970` in local time.
std::string FormatLogLine(int64_t secondsSince1970, int32_t level, std::string_view text);
