#pragma once
// A group of installed hosts (core/Host.h) that owns their implementations: what a subsystem's
// installer fills, the composition root keeps from start-up to shutdown and a test keeps for
// its own duration.
#include <memory>
#include <vector>

#include "core/Host.h"

/// Installs implementations and keeps them alive until Uninstall or destruction, which put back,
/// newest first, the host each install replaced (none at start-up, the program's own in a test).
/// Not thread-safe: used only while no other thread reads the hosts it installs, like Host::Install.
class HostSet {
public:
    HostSet() = default;
    HostSet(const HostSet&) = delete;
    HostSet& operator=(const HostSet&) = delete;
    ~HostSet() { Uninstall(); }

    /// Keeps `object` and installs it as the host of each of `Interfaces`; returns it.
    template <class... Interfaces, class Implementation>
    std::shared_ptr<Implementation> Install(std::shared_ptr<Implementation> object) {
        (Replace<Interfaces>(object.get()), ...);
        objects.push_back(object);
        return object;
    }
    /// Puts back every replaced host, newest install first, then drops the implementations.
    void Uninstall() {
        for (auto restore = restores.rbegin(); restore != restores.rend(); ++restore)
            restore->put(restore->previous);
        restores.clear();
        objects.clear();
    }

private:
    struct Restore_t {
        void (*put)(void* previous);
        void* previous;
    };
    template <class Interface>
    void Replace(Interface* host) {
        restores.push_back({[](void* previous) { Host<Interface>::Install(static_cast<Interface*>(previous)); },
                            Host<Interface>::Install(host)});
    }

    std::vector<Restore_t> restores;
    std::vector<std::shared_ptr<void>> objects;
};
