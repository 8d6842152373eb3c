#include "server/Wiring.h"

#include "core/Host.h"

void InstallHosts() {}

void UninstallHosts() {}
