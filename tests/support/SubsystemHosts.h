#pragma once
// A subsystem installed as the server installs it (its installer, e.g. InstallQuests of
// game/quests/QuestInstall.h), over whatever the program installed before, for the lifetime of
// one object: `SubsystemHosts<InstallQuests> quests;`. A test that fakes one of its hosts installs
// the fake over it with ScopedHost.
#include "core/HostSet.h"

template <void (*Install)(HostSet&)>
struct SubsystemHosts {
    SubsystemHosts() { Install(hosts); }
    HostSet hosts;
};
