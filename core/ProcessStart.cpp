/*
 * Starts the updater as a separate process, handing it the arguments as an unquoted list, and
 * builds the quoted command line as text only, so the quoting rules have no effect on what the
 * updater receives.
 */
#include "core/ProcessStart.h"

#include <cstdint>

#include "core/Settings.h"
#include "core/TextEncoding.h"
#include "platform/Process.h"

std::string QuoteCommandLineArgument(const std::string& argument) {
    bool wrap = argument.empty();
    for (char c : argument)
        wrap = wrap || IsAsciiWhiteSpace(c);

    std::string out;
    out.reserve(argument.size() + 2);
    if (wrap)
        out += '"';
    // Length of the backslash run not yet written, since the character after it decides how many
    // go out: one backslash before a double quote becomes three, then the quote.
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only when a double quote follows: each must then be doubled,
        // and the quote itself escaped.
        if (c == '"')
            out.append(2 * backslashes + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes meet the closing quote when wrapped.
    out.append(wrap ? 2 * backslashes : backslashes, '\\');
    if (wrap)
        out += '"';
    return out;
}

std::string BuildUpdaterCommandLine(const std::vector<std::string>& arguments) {
    std::string line = kUpdaterFileName;
    for (const std::string& a : arguments) {
        line += ' ';
        line += QuoteCommandLineArgument(a);
    }
    return line;
}

bool StartUpdater(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    // By convention argv[0] is the program itself; the arguments proper start at index 1.
    argv.emplace_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    int64_t processId = 0;
    // Zero means the process was created. Its id is dropped, so nothing here can wait for it
    // later.
    return platform::SpawnProcess(program, argv, processId) == 0;
}

bool StartUpdater(const std::vector<std::string>& arguments) {
    return StartUpdater(ServerSettings::Config().updaterPath, arguments);
}
