#include "platform/Process.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// Owns the spawn attribute objects so every exit path destroys them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool haveActions = false, haveAttributes = false;

    ~SpawnSetup() {
        if (haveActions)
            posix_spawn_file_actions_destroy(&actions);
        if (haveAttributes)
            posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

int SpawnProcess(const std::string& path, const std::vector<std::string>& argv, int64_t& processId,
                 const SpawnOptions_t& options) {
    SpawnSetup setup;
    if (int rc = posix_spawn_file_actions_init(&setup.actions))
        return rc;
    setup.haveActions = true;
    if (int rc = posix_spawnattr_init(&setup.attributes))
        return rc;
    setup.haveAttributes = true;

    if (!options.stdoutPath.empty()) {
        if (int rc = posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, options.stdoutPath.c_str(),
                                                      O_WRONLY | O_CREAT | O_TRUNC, 0644))
            return rc;
    }
    if (!options.stderrPath.empty()) {
        if (int rc = posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, options.stderrPath.c_str(),
                                                      O_WRONLY | O_CREAT | O_TRUNC, 0644))
            return rc;
    }
    // The server's sockets and files must not live on in the child: a restarted server could
    // not bind its port while the updater still held it.
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1))
        return rc;

    // Threads of the server may block signals or ignore SIGPIPE; the child starts clean.
    sigset_t noSignals, defaults;
    sigemptyset(&noSignals);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (int rc = posix_spawnattr_setsigmask(&setup.attributes, &noSignals))
        return rc;
    if (int rc = posix_spawnattr_setsigdefault(&setup.attributes, &defaults))
        return rc;
    if (int rc = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF))
        return rc;

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    if (int rc = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, args.data(), environ))
        return rc;
    processId = pid;
    return 0;
}

int WaitForProcess(int64_t processId, int& exitCode) {
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid_t(processId), &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        return errno;
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return 0;
}

int64_t GetCurrentProcessId() { return getpid(); }

} // namespace platform
