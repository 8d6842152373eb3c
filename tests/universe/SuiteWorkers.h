#pragma once
// The core's test hosts and one running worker per queue for a whole test suite, for the universe
// tests whose queued notices and jobs must run.
#include <gtest/gtest.h>

#include "core/JobManager.h"
#include "core/ServerState.h"
#include "tests/support/CoreTestHosts.h"

/// Start from the suite's SetUpTestSuite, Stop from its TearDownTestSuite.
class SuiteWorkers {
public:
    static void Start() {
        core = new CoreTestHosts;
        ServerState::usableProcessors.store(1);
        ASSERT_TRUE(JobManager::Start(1));
    }
    static void Stop() {
        JobManager::Stop();
        delete core;
        core = nullptr;
    }

private:
    static inline CoreTestHosts* core = nullptr;
};
