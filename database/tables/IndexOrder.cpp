/*
 * Fills a list with ascending positions, then reorders it through the caller's comparison, handing
 * `context` back on each call.
 */
#include "database/tables/IndexOrder.h"

#include <algorithm>
#include <numeric>

namespace Database {

std::vector<std::size_t> StableOrder(std::size_t count, PositionLess_t less, const void* context) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    auto positionLess = [less, context](std::size_t a, std::size_t b) { return less(context, a, b); };
    // Items 5, 3, 5 give the order 1, 0, 2.
    if (!std::is_sorted(order.begin(), order.end(), positionLess))
        std::stable_sort(order.begin(), order.end(), positionLess);
    return order;
}

}  // namespace Database
