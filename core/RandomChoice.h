#pragma once
// Draws without replacement from a vector, the one home of the uniform and the weighted draw
// that generation code of every layer shares: the chosen element is moved out and the last
// element takes its place. Stateless apart from the engine and the running total the caller owns.
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/Random.h"

/// Removes a uniformly chosen element (an index drawn by UniformIntInRange) and returns it; the
/// last element moves into its place. Throws std::invalid_argument("GetRandomElementFromVector:
/// Vector was empty.") for an empty vector: callers check first, an empty list being a failed
/// attempt, not an error.
template <class T, class Engine>
T GetRandomElementFromVector(std::vector<T>& elements, Engine& engine) {
    if (elements.empty())
        throw std::invalid_argument("GetRandomElementFromVector: Vector was empty.");
    const size_t i = size_t(UniformIntInRange(engine, 0, elements.size() - 1));
    T picked = std::move(elements[i]);
    if (i + 1 != elements.size())
        elements[i] = std::move(elements.back());
    elements.pop_back();
    return picked;
}

/// Reads the weight of an element whose record carries it as the member `weight`.
struct WeightMember {
    template <class T>
    double operator()(const T& element) const {
        return double(element.weight);
    }
};

/// Removes an element chosen with probability proportional to its weight and returns it. A
/// `total` of exactly 0 is summed afresh in vector order; otherwise it is used as given (the
/// caller keeps it between draws). u = draw x 2^-64 x total; the first element whose weight
/// reaches u is chosen, u dropping by each weight passed; the first element when the walk falls
/// through (rounding). The last element takes the chosen one's place and the chosen weight is
/// taken off `total`. Throws std::invalid_argument("GetRandomElementFromVectorWeighted: Vector
/// was empty.") for an empty vector.
template <class T, class Engine, class WeightOf = WeightMember>
T GetRandomElementFromVectorWeighted(std::vector<T>& list, Engine& engine, double& total, WeightOf weightOf = {}) {
    if (list.empty())
        throw std::invalid_argument("GetRandomElementFromVectorWeighted: Vector was empty.");
    if (total == 0.0)
        for (const T& element : list)
            total += weightOf(element);
    double u = double(uint64_t(engine())) * 0x1p-64 * total;
    size_t chosen = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const double weight = weightOf(list[i]);
        if (u <= weight) {
            chosen = i;
            break;
        }
        u -= weight;
    }
    T picked = std::move(list[chosen]);
    if (chosen + 1 != list.size())
        list[chosen] = std::move(list.back());
    list.pop_back();
    total -= weightOf(picked);
    return picked;
}
