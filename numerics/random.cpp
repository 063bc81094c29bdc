/*
 * Holds the per-thread generator, the weighted draws made from it, and two helpers on lists of
 * values. The log-weight draws reduce to sample_weights: keyed entries become a plain list, log
 * weights are normalised and exponentiated, and one uniform number selects the index.
 */
#include "numerics/random.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "numerics/log_combinatorics.hpp"

namespace rankgroups {

std::mt19937& rng() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return generator;
}

void seed_rng(int seed) { rng().seed(static_cast<std::uint32_t>(seed)); }

std::pair<int, double> sample_weights(std::vector<double> weights) {
    double total = 0.0;
    for (double w : weights) total += w;
    for (double& w : weights) w /= total;
    const double u = uniform_random(rng());
    double running = 0.0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        running += weights[i];
        // Weights {1, 3} normalise to 0.25 and 0.75; u = 0.6 passes the first running sum and
        // stops at index 1, with -ln 0.75 = 0.288.
        if (running >= u) return {static_cast<int>(i), -std::log(weights[i])};
    }
    // Rounding can leave the final running sum just below u, in which case the last entry is
    // taken.
    const int last = static_cast<int>(weights.size()) - 1;
    return {last, -std::log(weights[last])};
}

std::pair<int, double> sample_log_weights(const std::vector<double>& log_weights) {
    const double m = log_sum_exp(log_weights);
    std::vector<double> weights(log_weights.size());
    // Subtracting the log of the sum before exponentiating keeps large log weights from
    // overflowing.
    for (std::size_t i = 0; i < log_weights.size(); ++i) weights[i] = std::exp(log_weights[i] - m);
    return sample_weights(std::move(weights));
}

std::pair<int, double> sample_log_weights_map(const std::vector<std::pair<int, double>>& keyed) {
    std::vector<double> values;
    values.reserve(keyed.size());
    for (const auto& kv : keyed) values.push_back(kv.second);
    const auto chosen = sample_log_weights(values);
    return {keyed[chosen.first].first, chosen.second};
}

std::pair<int, double> sample_bernoulli(double p) {
    const double u = uniform_random(rng());
    // The comparison is strict and u can be 0, so p = 0 yields 0; p = 1 yields 1 because u stays
    // below 1.
    if (p > u) return {1, -std::log(p)};
    return {0, -std::log(1.0 - p)};
}

std::vector<int> argsort(const std::vector<double>& values) {
    std::vector<int> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&values](int a, int b) { return values[a] > values[b]; });
    return order;
}

std::pair<double, double> log_mean_and_se(const std::vector<double>& log_values) {
    const double n = static_cast<double>(log_values.size());
    std::vector<double> doubled(log_values.size());
    for (std::size_t i = 0; i < log_values.size(); ++i) doubled[i] = 2.0 * log_values[i];
    const double log_mean = log_sum_exp(log_values) - std::log(n);
    const double log_second = log_sum_exp(doubled) - std::log(n);
    // This is E[v^2] - E[v]^2 with divisor n, not n - 1. Values 1 and 3 have mean 2 and second
    // moment 5, hence variance 1 and relative error sqrt(1/2) / 2 = 0.354.
    const double variance = std::exp(log_second) * (1.0 - std::exp(2.0 * log_mean - log_second));
    const double relative_error =
        std::exp(0.5 * std::log(variance) - 0.5 * std::log(n) - log_mean);
    return {log_mean, relative_error};
}

}  // namespace rankgroups
