#include "services/Update.h"

#include "core/File.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/ServerInfo.h"
#include "core/ServerStop.h"
#include "core/Settings.h"

#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr char kMirrorListPath[] = "mirror";
constexpr char kProductTree[] = "games/tessaroth/";
constexpr char kVersionFile[] = "version.dat";
constexpr char kTestBranchVersionFile[] = "version_dev.dat";
constexpr char kDownloaderFolder[] = "Server/";
constexpr int kPollMs = 100;
constexpr int kProgressEveryRounds = 5;

// The mirror the mirror list chose stays chosen for the rest of the process, as long as it is
// still one of the known mirrors.
MUTEX g_mirrorLock;
std::string g_chosenBase GUARDED_BY(g_mirrorLock);

std::string DownloadBase(const UpdateSettings_t& settings) {
    LOCK guard(g_mirrorLock);
    if (!g_chosenBase.empty() && (g_chosenBase == settings.mirrorBaseUrl || g_chosenBase == settings.downloadBaseUrl))
        return g_chosenBase;
    return settings.downloadBaseUrl;
}

void ChooseMirror(const UpdateSettings_t& settings, const std::string& list) {
    pugi::xml_document doc;
    if (!doc.load_buffer(list.data(), list.size()))
        return;
    for (pugi::xml_node node : doc.document_element().children("mirror")) {
        const std::string text = node.text().get();
        // The content-delivery host first, as the known list has it; an empty text is no host.
        for (const std::string* known : {&settings.mirrorBaseUrl, &settings.downloadBaseUrl}) {
            if (!known->empty() && text == *known) {
                LOCK guard(g_mirrorLock);
                g_chosenBase = text;
                return;
            }
        }
    }
}

bool Get(const UpdateSettings_t& settings, const std::string& url, std::string& body) {
    const DownloadUrl_t parts = SplitDownloadUrl(url);
    return HttpsGet(parts.host, parts.path, body, settings.downloader.https);
}

bool Exists(const std::string& path) {
    platform::FileStatus status;
    return platform::GetFileStatus(path, status) == 0 && !status.isDirectory;
}

void ReportHandOverFailure(const std::string& text) {
    // At shutdown the logs are closed already: the operator sees it on standard error then.
    Log(LOGFILE_ERROR, LOG_ERROR, text);
    std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace

UpdateSettings_t ServerUpdateSettings() {
    const ServerConfig& config = ServerSettings::Config();
    UpdateSettings_t s;
    s.downloadBaseUrl = config.downloadBaseUrl;
    s.mirrorBaseUrl = config.downloadMirrorUrl;
    s.updaterPath = config.updaterPath;
    s.downloader.manifestKeyFile = config.updateSigningKey;
    s.downloader.checkManifestSignature = !ServerSettings::Options().disableSignatureCheck;
    s.ownVersion = kServerVersionCode;
    return s;
}

bool CheckForUpdate(EUpdateAction action, bool publicTestBranch, const std::vector<std::string>& keptArguments) {
    return CheckForUpdate(ServerUpdateSettings(), action, publicTestBranch, keptArguments);
}

bool CheckForUpdate(const UpdateSettings_t& settings, EUpdateAction action, bool publicTestBranch,
                    const std::vector<std::string>& keptArguments) {
    if (settings.downloadBaseUrl.empty())
        return false;
    const bool checkOnly = action == EUpdateAction::CheckOnly;
    auto print = [&settings](const std::string& line) {
        if (settings.print) {
            settings.print(line);
        } else {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
    };

    // The mirror list and the version file always come from the download host itself.
    std::string body;
    if (!Get(settings, settings.downloadBaseUrl + kMirrorListPath, body))
        return false;
    ChooseMirror(settings, body);
    if (!Get(settings, settings.downloadBaseUrl + kProductTree + (publicTestBranch ? kTestBranchVersionFile : kVersionFile),
             body))
        return false;
    if (body.size() < 4)
        return false;
    const uint32_t offered = uint32_t(uint8_t(body[0])) << 24 | uint32_t(uint8_t(body[1])) << 16 |
                             uint32_t(uint8_t(body[2])) << 8 | uint32_t(uint8_t(body[3]));
    const bool due = offered > settings.ownVersion || (action == EUpdateAction::FirstInstall && offered == settings.ownVersion);
    if (!due)
        return false;

    auto downloader = SharedPointer<Downloader>(new Downloader(
        !checkOnly, DownloadBase(settings) + kProductTree, kDownloaderFolder, nullptr, offered,
        {"Server", "Server_Standalone", "Server_Windows", "Server_Windows_Standalone"}, settings.downloader));
    Downloader::Start(downloader);
    for (int round = 0;; ++round) {
        if (downloader->IsFinished()) {
            downloader->Join();
            break;
        }
        if (!checkOnly && round % kProgressEveryRounds == 0)
            print(FormatDownloadProgress(downloader->Progress(TIME::Now())));
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    const std::string version = std::to_string(offered);
    if (uint32_t error = downloader->GetError(); error != DOWNLOADER_OK) {
        // A manifest that fails its signature is worth the operator's eye; other failures (an
        // unreachable host) are retried at the next check.
        if (error == DOWNLOADER_SIGNATURE_FAILED)
            Log(LOGFILE_ERROR, LOG_ERROR, "The manifest of update " + version + " is not signed by the update key; it is not used.");
        return false;
    }

    // The updater is installed with the server, not taken from the download: the server never
    // runs a program it fetched. The updater finds the new files in the download area.
    if (!Exists(settings.updaterPath)) {
        ReportHandOverFailure("The updater program " + settings.updaterPath + " is missing; update " + version +
                              " waits in " + downloader->GetDownloadArea() + ".");
        return false;
    }
    if (checkOnly)
        return true;

    print("Download complete!");
    std::vector<std::string> arguments{"--version", version};
    arguments.insert(arguments.end(), keptArguments.begin(), keptArguments.end());
    if (!StartUpdater(settings.updaterPath, arguments)) {
        ReportHandOverFailure("The updater program " + settings.updaterPath + " could not be started for update " +
                              version + "; the server goes on.");
        return false;
    }
    ServerSettings::AutomaticUpdate().exchange(false);
    RequestStop(STOP_REASON_SHUTDOWN);
    return true;
}
