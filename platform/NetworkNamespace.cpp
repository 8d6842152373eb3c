#include "platform/NetworkNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace platform {

bool JoinNetworkNamespace(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos)
        return false;
    const int fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool joined = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return joined;
}

} // namespace platform
