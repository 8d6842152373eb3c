#pragma once
// The benchmarks' percentiles of per-call times.
#include <algorithm>
#include <cstddef>
#include <vector>

/// The value below which `percent` % of `values` lie (nearest rank, 100: the largest); 0 when
/// there are none.
inline double Percentile(std::vector<double> values, size_t percent) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * percent / 100)];
}
