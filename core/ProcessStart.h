#pragma once
#include <string>
#include <vector>

/// The updater program, started from the working folder for updates and restarts.
inline constexpr char kUpdaterFileName[] = "ServerUpdater.exe";

/// `argument` quoted so that a command-line parser following the usual rules (backslashes
/// are literal except before a double quote) gets it back unchanged: wrapped in double quotes
/// when empty or holding ASCII white space; a double quote and the backslashes before it are
/// escaped, and so are backslashes at the end of a wrapped argument.
std::string QuoteCommandLineArgument(const std::string& argument);

/// The command line the updater is started with, for showing and logging: the updater's file
/// name, then for each argument a space and its quoted form.
std::string BuildUpdaterCommandLine(const std::vector<std::string>& arguments);

/// Starts the updater program `program` with `arguments` passed on unchanged (no shell), the
/// server's own environment and working folder and none of its open files; does not wait for
/// it. True when the process was created; the caller logs a failure.
bool StartUpdater(const std::string& program, const std::vector<std::string>& arguments);
/// As above, with the updater program of the settings ("UpdaterPath", by default
/// "ServerUpdater.exe" in the working folder).
bool StartUpdater(const std::vector<std::string>& arguments);
