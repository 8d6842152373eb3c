#include "platform/NamedSemaphore.h"

#include "platform/FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Where glibc keeps a named semaphore: "/dev/shm/sem." followed by the name without its "/".
std::string SemaphorePath(const std::string& name) { return "/dev/shm/sem." + name.substr(1); }

// Opened through a descriptor so that the check concerns the very object, not a name that may
// have changed in between.
bool BelongsToThisUserAlone(const std::string& name) {
    const int fd = ::open(SemaphorePath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                    (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
    ::close(fd);
    return ok;
}

} // namespace

NamedSemaphore::~NamedSemaphore() { Close(); }

bool NamedSemaphore::Create(const std::string& name) {
    Close();
    if (name.size() < 2 || name[0] != '/') return false;
    sem_t* s = sem_open(name.c_str(), O_CREAT, 0600, 0);
    if (s == SEM_FAILED) return false;
    if (!BelongsToThisUserAlone(name)) {
        sem_close(s);
        return false;
    }
    handle_ = s;
    name_ = name;
    return true;
}

uint32_t NamedSemaphore::CreateExclusive(const std::string& name) {
    Close();
    if (name.size() < 2 || name[0] != '/') return SystemError::InvalidParameter;
    sem_t* s = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (s == SEM_FAILED) {
        switch (errno) {
        case EEXIST: return SystemError::AlreadyExists;
        case EACCES: return SystemError::AccessDenied;
        default: return SystemError::GeneralFailure;
        }
    }
    handle_ = s;
    name_ = name;
    return SystemError::Success;
}

bool NamedSemaphore::Open(const std::string& name) {
    Close();
    sem_t* s = sem_open(name.c_str(), 0);
    if (s == SEM_FAILED) return false;
    handle_ = s;
    name_ = name;
    return true;
}

bool NamedSemaphore::Post() {
    return handle_ != nullptr && sem_post(static_cast<sem_t*>(handle_)) == 0;
}

bool NamedSemaphore::TryWait() {
    if (handle_ == nullptr) return false;
    int r;
    do {
        r = sem_trywait(static_cast<sem_t*>(handle_));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

void NamedSemaphore::Close() {
    if (handle_ != nullptr) sem_close(static_cast<sem_t*>(handle_));
    handle_ = nullptr;
    name_.clear();
}

bool NamedSemaphore::Unlink(const std::string& name) { return sem_unlink(name.c_str()) == 0; }

} // namespace platform
