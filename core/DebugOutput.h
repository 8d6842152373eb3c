#pragma once
#include <string_view>

// The process's debug output channel: protocol traces for whoever listens (a debugger, a test).
// Nobody listens by default, and then the text goes nowhere.

/// Receives each text written to the channel; called on the writer's thread.
using DebugOutputSink = void (*)(std::string_view text);

/// Installs `sink` (null: nobody listens). Safe from any thread; a writer racing with the change
/// may still reach the previous sink.
void SetDebugOutputSink(DebugOutputSink sink);

/// Hands `text` to the listening sink, if any.
void DebugOutput(std::string_view text);
