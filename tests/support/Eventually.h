#pragma once
// Waiting for work done by other threads in tests, without timing assertions.
#include <chrono>
#include <thread>

/// Polls `done` every 10 ms for up to 30 s and returns its last answer: long enough for a
/// loaded machine, short enough to turn a hang into a failure.
template <class F> bool Eventually(F done) {
    for (int i = 0; i < 3000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}
