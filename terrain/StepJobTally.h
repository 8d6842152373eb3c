#pragma once
// How often the big-chunk step jobs found a neighbouring step holding one of their data stripes
// and went back to the queue: read by the benchmarks, which judge the stripe layout by it.
#include <atomic>
#include <cstdint>

struct StepJobTally_t {
    std::atomic<uint64_t> jobs{0};    ///< step jobs that ran their step
    std::atomic<uint64_t> retried{0}; ///< of those, the jobs that retried a stripe at least once
};

/// The tally of every terrain in the process since it started.
StepJobTally_t& StepJobTally();
