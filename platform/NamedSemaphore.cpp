#include "platform/NamedSemaphore.h"

#include <cerrno>
#include <fcntl.h>
#include <semaphore.h>

namespace platform {

NamedSemaphore::~NamedSemaphore() { Close(); }

bool NamedSemaphore::Create(const std::string& name) {
    Close();
    sem_t* s = sem_open(name.c_str(), O_CREAT, 0600, 0);
    if (s == SEM_FAILED) return false;
    handle_ = s;
    name_ = name;
    return true;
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
