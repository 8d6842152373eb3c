#include "platform/ProcessControl.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

bool RequestProcessStop(int64_t processId) { return ::kill(pid_t(processId), SIGTERM) == 0; }

bool InterruptProcess(int64_t processId) { return ::kill(pid_t(processId), SIGINT) == 0; }

bool KillProcess(int64_t processId) { return ::kill(pid_t(processId), SIGKILL) == 0; }

bool TryWaitForProcess(int64_t processId, int& exitCode) {
    int status = 0;
    const pid_t r = ::waitpid(pid_t(processId), &status, WNOHANG);
    if (r != pid_t(processId)) return false;
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

uint16_t FindFreeLocalPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

} // namespace platform
