#include "core/DebugOutput.h"

#include <atomic>

namespace {
std::atomic<DebugOutputSink> gSink{nullptr};
}

void SetDebugOutputSink(DebugOutputSink sink) { gSink.store(sink, std::memory_order_release); }

void DebugOutput(std::string_view text) {
    if (DebugOutputSink sink = gSink.load(std::memory_order_acquire))
        sink(text);
}
