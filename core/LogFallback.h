#pragma once
// Where the log lines went when a log's file could not be written (a read-only or full world
// folder): to standard error as well (core/Log.cpp), which the stop message then points to.

/// True once lines of any log went to standard error because its file could not be written.
/// Safe from any thread.
bool LogLinesWentToStandardError();
