#include "core/Host.h"

#include "core/Log.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <string>

namespace Hosting {

void MissingHost(const std::type_info& interface) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(interface.name(), nullptr, nullptr, &status), &std::free);
    const std::string name = status == 0 && readable ? readable.get() : interface.name();
    const std::string text = "No implementation of " + name + " is installed; the server cannot go on.";
    Log(LOGFILE_STARTUP, LOG_ERROR, text);
    Log(LOGFILE_ERROR, LOG_ERROR, text);
    FlushLogFiles();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::abort();
}

} // namespace Hosting
