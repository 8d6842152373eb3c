#pragma once
// The benchmarks' reading of the process's peak resident memory.
#include <fstream>
#include <string>

/// The process's peak resident set in KiB (VmHWM), 0 where it cannot be read.
inline double PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double value = 0;
            status >> value;
            return value;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}
