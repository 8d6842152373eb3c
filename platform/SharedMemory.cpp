#include "platform/SharedMemory.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool ReadSharedMemoryU64(const std::string& name, uint64_t& value) {
    int fd = shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = false;
    if (fstat(fd, &st) == 0 && st.st_size >= 8) {
        void* view = mmap(nullptr, 8, PROT_READ, MAP_SHARED, fd, 0);
        if (view != MAP_FAILED) {
            std::memcpy(&value, view, 8);
            munmap(view, 8);
            ok = true;
        }
    }
    close(fd);
    return ok;
}

} // namespace platform
