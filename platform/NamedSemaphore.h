#pragma once
#include <cstdint>
#include <string>

namespace platform {

/// A POSIX named semaphore (mode 0600), the stand-in for a named auto-reset event:
/// posting signals it, a successful TryWait consumes one signal. One thread at a time.
class NamedSemaphore {
public:
    NamedSemaphore() = default;
    ~NamedSemaphore();
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;

    /// Opens `name` (it must start with "/"), creating it unsignalled when missing. An existing
    /// semaphore is taken only when it belongs to this user and no one else may open it, so
    /// that another local user cannot hand this process one of theirs. Returns false when the
    /// system refuses or the check fails; the object then stays closed.
    bool Create(const std::string& name);
    /// Creates `name` unsignalled; fails with AlreadyExists (a SystemError code) when the name
    /// is taken, so that what this process later removes is its own. Returns 0 or the error.
    uint32_t CreateExclusive(const std::string& name);
    /// Opens an existing semaphore only; false when there is none.
    bool Open(const std::string& name);
    /// Signals it; false when closed or the system refuses.
    bool Post();
    /// Consumes one signal without waiting; false when none was pending or it is closed.
    bool TryWait();
    /// Closes this process's handle; the name stays until Unlink.
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }
    const std::string& Name() const { return name_; }

    /// Removes the name from the system (handles already open keep working); true when it
    /// existed.
    static bool Unlink(const std::string& name);

private:
    void* handle_ = nullptr;
    std::string name_;
};

} // namespace platform
