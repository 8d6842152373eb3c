#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "services/Downloader.h"
#include "core/ProcessStart.h"

/// What CheckForUpdate does with an update it finds.
enum class EUpdateAction : uint8_t {
    CheckOnly,    ///< downloads and verifies it, and tells whether it is ready to hand over
    HandOver,     ///< downloads it and starts the updater program
    FirstInstall, ///< as HandOver, also for the version the server runs already
};

/// Where updates come from and what they are handed to.
struct UpdateSettings_t {
    /// The download host's base ("https://host/"); empty: nothing is contacted, no update found.
    std::string downloadBaseUrl;
    /// The content-delivery host's base, the other known mirror; may be empty.
    std::string mirrorBaseUrl;
    /// The updater program (relative paths from the process's working folder).
    std::string updaterPath = kUpdaterFileName;
    /// The Downloader's connection, signature key, working folder and attempts.
    DownloaderSettings_t downloader;
    uint32_t ownVersion = 0;
    /// Receives each progress line and "Download complete!"; standard output when empty.
    std::function<void(const std::string&)> print;
};

/// The settings of the running server (config.xml and the command line).
UpdateSettings_t ServerUpdateSettings();

/// Asks the download host whether a newer server exists and acts on it as `action` says,
/// with the running server's settings. See the overload below.
bool CheckForUpdate(EUpdateAction action, bool publicTestBranch, const std::vector<std::string>& keptArguments);

/// Fetches the mirror list and the version file ("version_dev.dat" for the public test
/// branch); when the offered version is newer (or, installing, the same) downloads and verifies
/// its files into "Downloads/Server/<version>/". Check only: true when that succeeded and an
/// updater program is at hand. Otherwise prints the progress, starts the updater with
/// "--version <version>" and `keptArguments`, switches automatic update off and requests the stop; true only when the updater was started. A missing updater or one that
/// cannot be started is logged at ERROR and leaves the server running (false). Blocks the
/// caller until the download ends; one check at a time.
bool CheckForUpdate(const UpdateSettings_t& settings, EUpdateAction action, bool publicTestBranch,
                    const std::vector<std::string>& keptArguments);
