#include "server/System.h"
#include "server/Wiring.h"

#include <cstdio>
#include <cstdlib>

#include "core/AtomicFile.h"
#include "core/File.h"
#include "core/JobManager.h"
#include "core/Log.h"
#include "core/LogFallback.h"
#include "core/Modify.h"
#include "core/ProcessStart.h"
#include "core/SectorInfo.h"
#include "core/ServerInfo.h"
#include "core/ServerState.h"
#include "core/ServerStop.h"
#include "core/Settings.h"
#include "core/ThreadWatch.h"
#include "services/SmtpTestMail.h"
#include "core/TickEvent.h"
#include "services/Update.h"
#include "database/schema/CharacterList.h"
#include "database/schema/Database.h"
#include "database/tables/WorldTables.h"
#include "handlers/PacketHandlers.h"
#include "handlers/ScriptRequests.h"
#include "items/ItemDefinitions.h"
#include "world/items/DroppedItem.h"
#include "net/connections/Network.h"
#include "net/connections/OnlineSession.h"
#include "platform/FileSystem.h"
#include "platform/Locale.h"
#include "platform/NamedSemaphore.h"
#include "platform/SharedMemory.h"
#include "platform/Signals.h"
#include "platform/Process.h"
#include "platform/SystemInfo.h"
#include "quests/GeneratedQuest.h"
#include "game/datacheck/DataReferences.h"
#include "game/quests/Quest.h"
#include "rules/RuleDefinitions.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaPluginManager.h"
#include "terrain/ItemModelFiles.h"
#include "terrain/instances/TerrainInstance.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/planet/PlanetType.h"
#include "terrain/planet/NoiseCaches.h"
#include "universe/Universe.h"
#include "universe/VehicleType.h"
#include "world/npcs/NpcDefinitions.h"
#include "world/players/Chat.h"
#include "world/players/PlayerHandOver.h"
#include "world/players/PlayerServices.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

// Where the system keeps its trusted certificates (the ca-certificates package); the TLS
// clients read their copy from the working folder.
constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kSuccessMessage = "Successfully started game server.";
constexpr const char* kStoppedMessage = "World saved, server stopped.";
constexpr const char* kStoppedBeforeWorldMessage = "Server stopped during start-up, before the world was loaded.";
constexpr size_t kMaxServerNameBytes = 64;

// What start-up leaves for the main loop and the shutdown. Touched by the main thread only.
struct ProcessState {
    File_t worldLock;
    platform::NamedSemaphore shutdownEvent;
    platform::NamedSemaphore shutdownAutoEvent;
    uint32_t processors = 1;
    // The start-up semaphores this process signalled; their names go when it exits.
    std::vector<std::string> startupEvents;
    bool workersStarted = false;
    bool started = false; // start-up completed
    bool stoppedInStartup = false; // a stop signal ended the start-up
    // The definitions every game thread copies when it starts; kept until the threads end.
    std::unique_ptr<TerrainObjectGenerator> terrainObjects;
    // The world's open tables, from the database phase until the shutdown has saved the world.
    std::unique_ptr<Database::WorldTables_t> database;
};
ProcessState& State() {
    static ProcessState s;
    return s;
}

// Start-up failures also go to standard error: without a window, the console is where an
// operator starting the server looks.
void StartupError(const std::string& text) {
    Log(LOGFILE_STARTUP, LOG_ERROR, text);
    std::fprintf(stderr, "%s\n", text.c_str());
}

// A setting or argument that start-up cannot take as written: it goes on with what the line
// names, and the operator sees it where the errors are.
void StartupWarning(const std::string& text) {
    Log(LOGFILE_STARTUP, LOG_WARNING, text);
    std::fprintf(stderr, "WARNING: %s\n", text.c_str());
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool EndsWithNpcsExtension(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == "npcs";
}

// A folder reached through a symbolic link may lie outside the world folder.
bool IsRealFolder(const std::string& path) {
    platform::FileStatus status;
    return platform::GetFileStatus(path, status) == platform::SystemError::Success && status.isDirectory &&
           !status.isSymbolicLink;
}

// Older worlds stored chunk NPCs in a layout this server cannot read: delete every "*.npcs"
// file under the sector folders, breadth first, never following a link out of the world.
void DeleteOldNpcFiles(const std::string& worldFolder) {
    std::deque<std::string> queue;
    for (const FileList_t::FileDesc_t& e : FileList_t(worldFolder).files)
        if (e.isDirectory && e.name.compare(0, 6, "Sector") == 0 && IsRealFolder(worldFolder + e.name))
            queue.push_back(worldFolder + e.name);
    while (!queue.empty()) {
        const std::string folder = queue.front();
        queue.pop_front();
        for (const FileList_t::FileDesc_t& e : FileList_t(folder).files) {
            if (e.isDirectory) {
                const std::string path = folder + "/" + e.name;
                if ((e.name.empty() || e.name[0] != '.') && IsRealFolder(path)) queue.push_back(path);
            } else if (EndsWithNpcsExtension(e.name)) {
                DeleteFile(folder + "/" + e.name);
            }
        }
    }
}

// Signals a start-up semaphore (which the starter may have opened already) and remembers its
// name, which goes when the process exits.
bool PostStartupEvent(const std::string& name) {
    platform::NamedSemaphore event;
    if (!event.Create(name)) return false;
    State().startupEvents.push_back(name);
    return event.Post();
}

// Called once this process holds the port: no other running server watches a semaphore of its
// name, so one that exists was left by a server that ended without removing it (and may hold
// its signal); it is replaced by a new one of this process's own.
bool CreateShutdownEvent(platform::NamedSemaphore& event, const std::string& name) {
    uint32_t error = event.CreateExclusive(name);
    if (error == platform::SystemError::AlreadyExists && platform::NamedSemaphore::Unlink(name))
        error = event.CreateExclusive(name);
    if (error == platform::SystemError::Success) return true;
    StartupError("Could not create the semaphore " + name + " (system error " + std::to_string(error) + ").");
    return false;
}

void AdjustToOtherServers() {
    ProcessState& s = State();
    uint64_t occupied = 0;
    if (!platform::ReadSharedMemoryU64("/TessarothServer", occupied)) occupied = 0;
    const ProcessorShare share = ComputeProcessorShare(s.processors, occupied);
    ServerState::usableProcessors.exchange(share.usable);
    platform::SetProcessAffinity(share.affinityMask);
}

// ---------------------------------------------------------------------------------------------
// Start-up phases, in the order System::Initialize runs them. Each logs why it fails (install
// mode and a handed-over update stop the start without an error) and returns whether the start
// goes on.

// What the phases hand on to the later ones. Lives only while System::Initialize runs.
struct Startup {
    std::vector<std::string> args; // the command line without the program path
    std::string world;             // the world folder, ending in "/"
    ServerInfo_t info;             // read from the world's server.info
    bool questsLoaded = false;     // the quest definitions and generated quests were loaded
};

// Start-up progress the operator waits for: on standard output and in the start-up log.
void StartupProgress(const std::string& text) {
    Log(LOGFILE_STARTUP, LOG_INFO, text);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// The noise caches of a first start take half a minute: each build is announced and timed, and
// SIGINT or SIGTERM ends it at once rather than after the build.
class StartupNoiseBuild final : public NoiseBuildObserver {
public:
    void Building(const char* name) override { StartupProgress(std::string("Building the noise cache ") + name + "."); }
    void Built(const char* name, double seconds) override {
        char took[32];
        std::snprintf(took, sizeof(took), "%.1f", seconds);
        StartupProgress(std::string("Noise cache ") + name + " built in " + took + " s.");
    }
    bool StopRequested() override { return platform::StopSignalReceived(); }
};

// The process settings nothing can fail: signals, locale, the built-in welcome text, the CA
// bundle and the data cache folder.
void PrepareProcess() {
    platform::InstallStopSignalHandlers();
    platform::SetProcessLocale("en_US.UTF-8", "C.UTF-8");
    WelcomeMessages& welcome = ServerSettings::Welcome();
    if (!welcome.Has("de")) welcome.Add("de", WelcomeMessages::BuiltInGerman());
    CopyFile(kSystemCaBundle, "ca-bundle.crt", EExistingTarget::Replace);
    MakeDirectory("data/cache");
}

// The first command-line pass, the processor count and the start-up log.
FirstPassOptions ReadOptions(int32_t argc, char** argv, Startup& start) {
    ProcessState& s = State();
    start.args.assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    FirstPassOptions options;
    FirstCommandLinePass(start.args, options, ServerSettings::KeptArguments());

    s.processors = platform::ProcessorCount();
    ServerState::usableProcessors.exchange(s.processors);

    MakeDirectory("saves");
    SetDebugLogging(options.logDebug);
    CreateLogFile(LOGFILE_STARTUP, "startup-log.txt");
    start.world = options.worldFolder;
    for (const std::string& warning : options.warnings) StartupWarning(warning);
    return options;
}

// Creates the world folder when missing and holds its "lock" file exclusively for the whole
// run: a second server on the same world stops here.
bool LockWorldFolder(const Startup& start) {
    const uint32_t made = MakeDirectory(WithoutTrailingSlash(start.world));
    if (made == platform::SystemError::PathNotFound) {
        StartupError("Invalid world folder.");
        StartupError("The folder that should hold the world folder " + start.world + " does not exist.");
        return false;
    }
    // A new world folder that cannot be made (a read-only mount, a name too long) would otherwise
    // be reported as its missing lock file.
    if (made != platform::SystemError::Success && made != platform::SystemError::AlreadyExists) {
        StartupError(DescribeFileError("The world folder " + start.world + " cannot be made", made) + ".");
        return false;
    }
    const platform::FileOpenOptions exclusive{.creation = platform::FileCreation::OpenAlways,
                                              .lock = platform::FileLock::Exclusive};
    const uint32_t error = State().worldLock.Open(start.world + "lock", exclusive);
    if (error == platform::SystemError::SharingViolation) {
        StartupError("A server is already running for the specified savegame.");
        return false;
    }
    // Only a lock held by another process means another server; any other failure is the
    // folder's own (a read-only mount, missing rights), and an operator must hear that.
    if (error != 0) {
        StartupError(DescribeFileError("The world folder " + start.world + " cannot be written: its lock file", error) +
                     ".");
        return false;
    }
    return true;
}

// The game data are read from the working folder: a server started elsewhere would run with
// none and create its world there.
bool GameDataPresent() {
    std::error_code ec;
    if (std::filesystem::is_directory("data", ec)) return true;
    const std::string here = std::filesystem::current_path(ec).string();
    StartupError("The game data folder data/ is missing in the working folder " + here +
                 "; start the server from the folder that holds it.");
    return false;
}

// The port as the operator wrote it: a number the server cannot listen on is refused rather
// than cut down to another port.
bool UsablePort(const ServerConfig& config) {
    if (config.unusablePort.empty()) return true;
    StartupError("Port " + config.unusablePort +
                 " cannot be used: the server listens on the port and the one after it, so it must lie between 1 and 65534.");
    return false;
}

// "config.xml" and the second command-line pass, the world's log files; stores the settings for
// the whole process.
bool ReadConfiguration(const Startup& start, FirstPassOptions options) {
    ServerConfig config;
    ReadConfigXml(start.world + "config.xml", config, ServerSettings::Welcome());
    SecondCommandLinePass(start.args, config);

    for (const std::string& warning : config.warnings) StartupWarning(warning);
    if (!UsablePort(config)) return false;

    if (config.serverName.size() > kMaxServerNameBytes) {
        StartupError("Server name is too long: " + std::to_string(config.serverName.size()) +
                     " characters, but only " + std::to_string(kMaxServerNameBytes) + " characters allowed).");
        return false;
    }
    OpenLogFiles(start.world);
    if (config.maxPlayers == 0)
        StartupWarning("MaxPlayers is 0: the server admits no player.");
    ServerSettings::Store(std::move(options), config);
    LuaPlugin::SetMemoryLimit(size_t(ServerSettings::Config().pluginMemoryLimitMiB) << 20);
    LuaContext::SetRunLimit(TIME::FromMilliseconds(ServerSettings::Config().pluginRunLimitMs));
    ScriptMessageLimits_t scriptMessages;
    scriptMessages.perSecond = ServerSettings::Config().scriptMessagesPerSecond;
    scriptMessages.workerSharePercent = ServerSettings::Config().scriptMessageWorkerShare;
    SetScriptMessageLimits(scriptMessages);
    return true;
}

// Install mode (the marker "first_initialization") and an update found at start hand over to
// the updater: the server does not run.
bool NoUpdateToHandOver() {
    const bool publicTestBranch = ServerSettings::Options().usePublicTestBranch;
    const std::vector<std::string>& kept = ServerSettings::KeptArguments();
    File_t marker;
    if (marker.Open("first_initialization", {.creation = platform::FileCreation::OpenExisting}) == 0) {
        marker.Close();
        CheckForUpdate(EUpdateAction::FirstInstall, publicTestBranch, kept);
        ServerSettings::AutomaticUpdate().exchange(false);
        return false;
    }
    if (ServerSettings::AutomaticUpdate() && CheckForUpdate(EUpdateAction::HandOver, publicTestBranch, kept)) {
        ServerSettings::AutomaticUpdate().exchange(false);
        return false;
    }
    return true;
}

// The data-file modifications, the world's server.info, the server pool identity, the planet
// type sets and the id counters. Saves nothing: see MarkWorldLoaded.
bool LoadWorldState(Startup& start) {
    const std::string& world = start.world;
    // A modification filed under a plugin finds that plugin by its name, so the names are known
    // first: read before them, every plugin name would stand for no plugin.
    LuaPluginManager::RegisterPluginFolders();
    std::string modifyError;
    if (!LoadDataFileModifications("data/modify.xml", LuaPluginManager::GetPluginID, modifyError))
        Log(LOGFILE_STARTUP, LOG_ERROR, "Ignoring data/modify.xml, it could not be read: " + modifyError);

    ServerInfo_t& info = start.info;
    uint32_t fileError = 0;
    switch (ReadServerInfo(world, ServerSettings::Options().seed, info, fileError)) {
    case EServerInfoRead::Unreadable:
        StartupError(DescribeFileError("Could not read the world's server.info", fileError) +
                     "; the server does not start so that it is not overwritten.");
        return false;
    case EServerInfoRead::Damaged:
        StartupError("The world's server.info is damaged; the server does not start so that it is not overwritten.");
        return false;
    case EServerInfoRead::NewerFormat:
        StartupError("The world's server.info was written by a newer server version.");
        return false;
    default:
        break;
    }
    SetRegistrationKey(info.registrationKey);

    MakeDirectory(world + "private");
    if (ServerSettings::Options().useServerPool) {
        ServerPoolIdentity identity;
        switch (ReadOrCreateServerPool(world, identity)) {
        case EServerPool::Ok:
            SetServerPoolIdentity(identity);
            break;
        case EServerPool::RandomFailed:
            StartupError("The system's random source failed; no server pool key can be made.");
            return false;
        case EServerPool::ReadFailed:
            // A new identity would make the other servers of the pool refuse this one.
            StartupError("Could not read the world's private/serverpool.dat; the server does not start so that its pool identity is kept.");
            return false;
        case EServerPool::CreateFailed:
            StartupError("Could not create the world's private/serverpool.dat.");
            return false;
        }
    }

    PlanetTypeSets sets;
    switch (InitializePlanetTypeSets(world, info.versionCode, sets, fileError)) {
    case EPlanetTypeSets::Damaged:
        StartupError("The world's planettypes.dat is damaged; the server does not start so that its sectors keep their planet types.");
        return false;
    case EPlanetTypeSets::Unreadable:
        StartupError(DescribeFileError("Could not read the world's planettypes.dat", fileError) +
                     "; the server does not start so that its sectors keep their planet types.");
        return false;
    case EPlanetTypeSets::WriteFailed:
        StartupError(DescribeFileError("Could not write the world's planettypes.dat", fileError) + ".");
        return false;
    case EPlanetTypeSets::Ok:
        break;
    }
    Universe::LoadSectorVersions(info.universeTimeMs, info.worldSeed, std::move(sets));

    NPC_t::SetIdCounter(info.npcIdCounter);
    DroppedItem_t::SetIDCounter(info.droppedItemIdCounter);
    SetTransferIdCounter(info.transferIdCounter);
    VehicleType::Initialize();
    StartupNoiseBuild noiseBuild;
    // A stop during the build leaves the table incomplete; System::Initialize then goes no further.
    NoiseCaches::InitializeCaveNoise(info.generatedQuestCounter, &noiseBuild);
    TerrainInstance::Initialize(info.instanceIdCounter);
    return true;
}

// The game data definitions, in their dependency order, and the terrain objects every game
// thread copies. A definition set that cannot be read is logged and the start goes on. False
// when a stop signal ended the noise caches' build.
bool LoadGameData(Startup& start) {
    ProcessState& s = State();
    Buff::Initialize();
    TerrainEffectType::Initialize();
    LootTable::Initialize();
    if (!Talent::Initialize()) Log(LOGFILE_STARTUP, LOG_ERROR, "Could not initialize talents.");
    AbilityLoader::Initialize();
    Talent::LinkAbilities();
    ItemManager::Initialize1();
    LoadPlayerStartItems(start.info.transferIdCounter);
    Profession::Initialize();
    SpaceShip::Initialize();
    if (!LoadBiomesAndPlanetTypes(start.world, Universe::GetPlanetTypeSets())) Log(LOGFILE_STARTUP, LOG_ERROR, "Could not initialize biomes or planet types.");
    std::vector<std::function<void()>> deferredChecks;
    if (!Species::Initialize(deferredChecks)) {
        // Every character creation is refused from now on: the world's log says why, too.
        Log(LOGFILE_STARTUP, LOG_ERROR, "Could not initialize species.");
        Log(LOGFILE_ERROR, LOG_ERROR, "Could not initialize species from \"data/characters.xml\".");
    }
    if (!AI_Base::Initialize()) Log(LOGFILE_STARTUP, LOG_ERROR, "Could not initialize AI.");
    Achievement::Initialize();
    LoadFactions();
    ItemManager::FinishInitialization();
    WarnOfUnloadableItemModels();
    StartupNoiseBuild noiseBuild;
    if (!NoiseCaches::Initialize(&noiseBuild)) return false;

    s.terrainObjects = std::make_unique<TerrainObjectGenerator>();
    TerrainObjectGenerator::Load(*s.terrainObjects, nullptr);
    TerrainObjectGenerator::SetStartUpGenerator(s.terrainObjects.get());
    for (const auto& check : deferredChecks) check();
    CreateQueueThreadMemory(s.terrainObjects.get(), 0);

    start.questsLoaded = Quest::Initialize();
    if (!start.questsLoaded) Log(LOGFILE_STARTUP, LOG_ERROR, "Could not initialize quests.");
    return true;
}

// The interrupted commit's journal, the upgrade of older tables and NPC files, then the 22
// tables into the database the process owns.
bool OpenDatabase(const Startup& start) {
    const std::string& world = start.world;
    const uint32_t worldVersion = start.info.versionCode;
    std::string databaseError;
    if (!Database::RecoverJournal(world, databaseError)) {
        StartupError(databaseError);
        return false;
    }
    Database::UpgradeServices_t upgradeServices;
    upgradeServices.pickOrbitPosition = SpaceShip::PickOrbitPosition;
    if (!Database::UpdateVersion(world, worldVersion, upgradeServices, databaseError)) {
        StartupError(databaseError);
        return false;
    }
    // Only a loaded registry can tell that a stored generated quest has vanished.
    Database::GeneratedQuestLookup_t namesQuest;
    if (start.questsLoaded && Quest::AreGeneratedQuestsLoaded()) {
        namesQuest = [](uint64_t id) {
            const GeneratedQuest* quest = Quest::GetGeneratedQuest(id);
            return quest != nullptr && quest->questId != GeneratedQuest::kNoQuest;
        };
    }
    ProcessState& s = State();
    s.database = std::make_unique<Database::WorldTables_t>();
    if (!Database::Initialize(*s.database, world, namesQuest, databaseError)) {
        StartupError(databaseError);
        return false;
    }
    if (worldVersion < kNpcFileLayoutVersion) DeleteOldNpcFiles(world);
    // Characters load and save through the open tables from here on.
    AttachWorldTables(s.database.get());
    return true;
}

// The world is loaded: from now on SaveServerInfo and SaveWorld write, and the first save gives
// "server.info" this server's version. It runs only after every phase that can fail for an
// older world (its tables and NPC files included): a world whose start failed keeps its own
// version and is upgraded again at its next start.
void MarkWorldLoaded() {
    SetWorldLoaded(true);
    SaveWorld();
}

// The text of the game data's XML files (in every folder of data/) in lower case, to find the
// plugins they name.
std::string LowerCaseGameDataText() {
    std::string text;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator("data", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().extension() != ".xml") continue;
        std::ifstream file(it->path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// A plugin's functions run only when something names them, so an operator who adds a plugin
// folder and never sees it called is told why: a folder without scripts is not loaded, and a
// plugin the game data never name gets no call but its initialisation and the script messages
// addressed to it.
void ReportPluginFolders(const LuaPluginManagerBase& plugins) {
    const std::string data = LowerCaseGameDataText();
    const std::string root = std::string(LuaPluginManager::kPluginFolder) + "/";
    for (const FileList_t::FileDesc_t& entry : FileList_t(LuaPluginManager::kPluginFolder).files) {
        if (!entry.isDirectory || entry.name == "." || entry.name == "..") continue;
        const std::string folder = root + entry.name + "/";
        const LuaPlugin* plugin = plugins.FindPlugin(LuaPluginManager::GetPluginID(entry.name));
        if (plugin == nullptr || plugin->name != entry.name) {
            StartupWarning("The plugin folder " + folder +
                           " is not loaded: it holds no .lua file, or another folder has its name in another letter case.");
            continue;
        }
        std::string lower = entry.name;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (data.find(lower + "::") == std::string::npos)
            Log(LOGFILE_STARTUP, LOG_INFO,
                "The plugin " + entry.name + " (" + folder + ") is loaded, but no file of data/ names a function of it as \"" +
                    entry.name + "::<function>\": only its OnInitialization runs, and its ReceiveNetworkPacket for the script messages (type 77) addressed to it.");
        else
            Log(LOGFILE_STARTUP, LOG_INFO, "The plugin " + entry.name + " (" + folder + ") is loaded; data/ names functions of it.");
    }
}

void InitializePlugins() {
    LuaPluginManagerBase plugins; // over the names LoadWorldState registered
    ReportPluginFolders(plugins);
    for (auto& [id, plugin] : plugins.Plugins()) LuaPlugin::CallOnInitialization(*plugin);
    // Only now are the handlers the data files name known.
    WarnOfDanglingDataNames("data/", plugins);
}

// The packet handlers, the tick-event schedulers and the worker threads.
bool StartWorkers() {
    ProcessState& s = State();
    RegisterPacketHandlers();
    const TerrainObjectGenerator* definitions = s.terrainObjects.get();
    TickEventScheduler::CreateSchedulers([definitions] { CreateQueueThreadMemory(definitions, 0); });
    if (!TerrainInstance::StartPeriodicSave())
        Log(LOGFILE_STARTUP, LOG_ERROR, "Could not file the periodic save of terrain instances.");
    if (!JobManager::Start(JobManager::WorkersPerQueue(s.processors), definitions)) {
        StartupError("Could not start the worker threads.");
        return false;
    }
    s.workersStarted = true;
    return true;
}

// In online mode the login server forgets a server it does not hear from: the session is
// refreshed on the server's own rhythm, whatever players do. The tick only asks the online
// thread, which is the one that waits for the login server.
void StartOnlineSessionRefresh(const ServerConfig& config) {
    if (config.onlineMode == 0)
        return;
    constexpr int64_t kTicksPerSecond = 10000000;
    OnlineSessionTimes_t times = GetOnlineSessionTimes();
    times.updateIntervalTicks = int64_t(config.onlineUpdateSeconds) * kTicksPerSecond;
    SetOnlineSessionTimes(times);
    // Often enough that the update goes out on time and a dropped session is back in seconds.
    constexpr uint32_t kLongestRefreshSeconds = 10;
    const uint32_t seconds = std::clamp(config.onlineUpdateSeconds / 2, 1u, kLongestRefreshSeconds);
    constexpr int32_t kUnlimitedRuns = -1;
    auto refresh = SharedPointer<TickEvent>(new TickEventLambda(
        kUnlimitedRuns, EFirstRun::AfterInterval, int32_t(seconds * 1000), [](TickEventLambda&, TIME) {
            RequestOnlineSessionRefresh();
            return true;
        }));
    const TIME now = TIME::Now();
    TickEventScheduler::AddTickEventDelayed(refresh, SCHEDULER_SLOW, &now, 0);
}

// The listeners and LAN discovery, the SMTP test mail, then the network I/O threads.
bool StartNetwork() {
    const FirstPassOptions& options = ServerSettings::Options();
    const ServerConfig& config = ServerSettings::Config();
    StartOnlineSessionRefresh(config);
    if (!NetworkInit(config.portForwarding, config.onlineMode, options.waitForPort)) {
        StartupError("Could not initialize network.");
        return false;
    }
    // Made only now that the port is this process's: a second server that fails on a busy port
    // must never touch the running one's semaphores.
    ProcessState& s = State();
    const std::string port = std::to_string(config.port);
    if ((options.allowShutdownOnEvent &&
         !CreateShutdownEvent(s.shutdownAutoEvent, "/TessarothServerShutdownAuto" + port)) ||
        !CreateShutdownEvent(s.shutdownEvent, "/TessarothServerShutdown" + port))
        return false;
    if (!options.testSmtpMail.empty() && !SendSmtpTestMail(options)) std::printf("SMTP test failed.\n");
    if (!StartNetworkIOThreads()) {
        StartupError("Could not start the network threads.");
        return false;
    }
    return true;
}

// Tells the starter and the operator that the server runs, then files the periodic update
// check and the first automatic quest generation.
void AnnounceStart() {
    if (!ServerSettings::Options().noNotification) {
        std::printf("%s\n", kSuccessMessage);
        std::fflush(stdout);
        Log(LOGFILE_STARTUP, LOG_INFO, kSuccessMessage);
    }
    PostStartupEvent("/TessarothServerStartup" + std::to_string(platform::GetCurrentProcessId()));

    if (ServerSettings::AutomaticUpdate()) {
        constexpr int32_t kUnlimitedRuns = -1;
        constexpr int32_t kUpdateCheckIntervalMs = 600000;
        const bool publicTestBranch = ServerSettings::Options().usePublicTestBranch;
        auto check = SharedPointer<TickEvent>(new TickEventLambda(
            kUnlimitedRuns, EFirstRun::AfterInterval, kUpdateCheckIntervalMs, [publicTestBranch](TickEventLambda&, TIME) {
                if (CheckForUpdate(EUpdateAction::CheckOnly, publicTestBranch, ServerSettings::KeptArguments()))
                    StartShutdownCountdown(3600, STOP_REASON_UPDATE);
                return true;
            }));
        const TIME now = TIME::Now();
        TickEventScheduler::AddTickEventDelayed(check, SCHEDULER_SLOW, &now, 0);
    }
    JobManager::AddNewJob(EQueuePriority::Background,
                          SharedPointer<QueueJob>(new QueueJobLambda([] { Quest::DoAutomaticQuestGeneration(); })));
}

} // namespace

// A stop signal during start-up: the start goes no further, and the shutdown saves the world
// when it was loaded already.
static System::EStart StoppedInStartup() {
    State().stoppedInStartup = true;
    return System::EStart::Stopped;
}

System::EStart System::Initialize(int32_t argc, char** argv) {
    Startup start;
    PrepareProcess();
    InstallHosts();
    FirstPassOptions options = ReadOptions(argc, argv, start);
    const auto stopped = [] { return platform::StopSignalReceived(); };
    if (!GameDataPresent() || !LockWorldFolder(start) || !ReadConfiguration(start, std::move(options)) ||
        !NoUpdateToHandOver())
        return EStart::Failed;
    if (stopped()) return StoppedInStartup();
    if (!LoadWorldState(start)) return EStart::Failed;
    if (stopped() || !LoadGameData(start) || stopped()) return StoppedInStartup();
    if (!OpenDatabase(start))
        return EStart::Failed;
    MarkWorldLoaded();
    if (stopped()) return StoppedInStartup();
    InitializePlugins();
    if (stopped()) return StoppedInStartup();
    if (!StartWorkers() || !StartNetwork())
        return EStart::Failed;
    if (stopped()) return StoppedInStartup();
    AnnounceStart();
    State().started = true;
    return EStart::Running;
}

constexpr int kLoopPauseMs = 50;

void ServerMessageLoop() {
    ProcessState& s = State();
    const bool perfReduced = ServerSettings::Options().perfReduced;
    while (GetStopState() == STOP_STATE_RUNNING) {
        // SIGINT and SIGTERM take the place of the tray menu's "Stop server".
        if (platform::StopSignalReceived()) RequestStop(STOP_REASON_SHUTDOWN);
        if (s.shutdownAutoEvent.TryWait()) RequestStop(STOP_REASON_SHUTDOWN);
        if (s.shutdownEvent.TryWait()) RequestStop(STOP_REASON_SHUTDOWN);
        if (GetStopState() != STOP_STATE_RUNNING) break;
        while (AcceptConnections()) {
        }
        if (perfReduced) AdjustToOtherServers();
        // The loop's pause, cut short by a connection that arrives: it is accepted at once.
        WaitForConnections(kLoopPauseMs);
    }
}

bool ServerShutdown() {
    ProcessState& s = State();
    ServerState::stopFlag.exchange(1);
    StopNetworkThreads();
    if (s.workersStarted) JobManager::Stop();
    TickEventScheduler::DestroySchedulers();
    const bool saved = SaveWorld();
    // A start stopped before the world was loaded has nothing to save, and says so.
    const char* stopMessage = nullptr;
    if (saved && (s.started || (s.stoppedInStartup && IsWorldLoaded()))) stopMessage = kStoppedMessage;
    else if (s.stoppedInStartup && !IsWorldLoaded()) stopMessage = kStoppedBeforeWorldMessage;
    if (stopMessage != nullptr) Log(LOGFILE_STARTUP, LOG_INFO, stopMessage);
    Universe::ReleaseSectors();
    AttachWorldTables(nullptr); // nothing reaches the tables once they are closed
    s.database.reset();
    // Closed after the final save, so that a save that failed is in the error log.
    CloseLogFiles();
    if (!saved)
        std::fprintf(stderr, "The world could not be saved completely; see %s.\n",
                     LogLinesWentToStandardError() ? "the log lines above (error-log.txt cannot be written)"
                                                   : "error-log.txt");
    while (OnlineSessionThreadsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.worldLock.Close();
    if (stopMessage != nullptr) {
        std::printf("%s\n", stopMessage);
        std::fflush(stdout);
    }
    for (platform::NamedSemaphore* event : {&s.shutdownAutoEvent, &s.shutdownEvent}) {
        if (!event->IsOpen()) continue;
        platform::NamedSemaphore::Unlink(event->Name());
        event->Close();
    }
    // A failed start hands nothing over: an update must not run on a server that never ran.
    if (!s.started) return saved;
    if (ServerSettings::AutomaticUpdate()) {
        CheckForUpdate(EUpdateAction::HandOver, ServerSettings::Options().usePublicTestBranch,
                       ServerSettings::KeptArguments());
    } else if (GetStopState() == STOP_STATE_RESTART) {
        std::vector<std::string> arguments{"--restart"};
        const auto& kept = ServerSettings::KeptArguments();
        arguments.insert(arguments.end(), kept.begin(), kept.end());
        StartUpdater(arguments);
    }
    return saved;
}

int RunServer(int argc, char** argv) {
    // Generation workspaces (16 MiB each) are borrowed and freed by whichever worker generates:
    // the memory of those freed goes back to the system instead of staying with the arenas.
    (void)platform::KeepLargeBlocksReturnable(uint64_t(1) << 20);
    // Two arenas for each processor the server may run on keep the workers' allocations apart
    // without leaving what they free spread over the machine's whole count of arenas.
    (void)platform::LimitAllocatorArenas(2 * uint32_t(std::popcount(platform::ProcessAffinity())));
    const System::EStart start = System::Initialize(int32_t(argc), argv);
    if (start == System::EStart::Running) {
        ServerMessageLoop();
    } else {
        // The error semaphore goes first: a starter that wakes on the start-up semaphore then
        // finds the error already posted.
        const std::string pid = std::to_string(platform::GetCurrentProcessId());
        PostStartupEvent("/TessarothServerStartupError" + pid);
        PostStartupEvent("/TessarothServerStartup" + pid);
    }
    const bool saved = ServerShutdown();
    // A starter that opened them keeps its handles; without one they would pile up.
    for (const std::string& name : State().startupEvents) platform::NamedSemaphore::Unlink(name);
    const int code = start != System::EStart::Failed && saved ? 0 : 1;
    // A thread the shutdown left inside a script call still uses the hosts and the globals: the
    // process ends here, its world saved and its files closed, without tearing them down.
    if (ThreadWatch::AbandonedCount() != 0) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    UninstallHosts();
    return code;
}
