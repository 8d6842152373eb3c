#pragma once
// The composition root's slots. A lower layer declares what it needs of a higher one as a small
// interface (a host) in its own folder; server/Wiring.cpp installs one implementation of each at
// start-up (installers fill a HostSet, core/HostSet.h), tests install fakes with ScopedHost.
// Reading a host nobody installed logs and stops the process; IsInstalled is for tests alone
// (CTest host_reads): every unbuilt subsystem gets a stand-in, never an "is it there?" test.
#include <atomic>
#include <typeinfo>

namespace Hosting {
/// Logs an ERROR line naming `interface` in the start-up and error logs, flushes them and
/// aborts the process. Never returns.
[[noreturn]] void MissingHost(const std::type_info& interface);
} // namespace Hosting

/// The one installed implementation of `Interface`.
/// Get is safe from any thread. Install only while no other thread reads the host (start-up,
/// shutdown, a test's set-up); the installer owns the object and keeps it alive while installed.
template <class Interface>
class Host {
public:
    /// The installed implementation; aborts through Hosting::MissingHost when there is none.
    static Interface& Get() {
        Interface* host = slot.load(std::memory_order_acquire);
        if (host == nullptr) Hosting::MissingHost(typeid(Interface));
        return *host;
    }
    static bool IsInstalled() { return slot.load(std::memory_order_acquire) != nullptr; }
    /// Installs `host` (nullptr uninstalls) and returns the one it replaced.
    static Interface* Install(Interface* host) { return slot.exchange(host, std::memory_order_acq_rel); }

private:
    static inline std::atomic<Interface*> slot{nullptr};
};

/// Installs `host` for the lifetime of this object and puts the previous one back afterwards.
template <class Interface>
class ScopedHost {
public:
    explicit ScopedHost(Interface& host) : previous(Host<Interface>::Install(&host)) {}
    ~ScopedHost() { Host<Interface>::Install(previous); }
    ScopedHost(const ScopedHost&) = delete;
    ScopedHost& operator=(const ScopedHost&) = delete;

private:
    Interface* previous;
};
