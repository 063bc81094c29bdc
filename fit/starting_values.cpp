#include "fit/starting_values.hpp"

#include <algorithm>
#include <cmath>

#include "numerics/constants.hpp"

namespace rankgroups {

namespace {

// Uniform on [0, 1) from one 64-bit output of the chain's own generators.
double uniform01(std::mt19937_64& gen) { return std::uniform_real_distribution<double>(0.0, 1.0)(gen); }

double largest_starting_score(const std::vector<double>& scores, int n) {
    double largest = 0.0;
    for (int i = 0; i < n && i < static_cast<int>(scores.size()); ++i)
        largest = std::max(largest, std::fabs(scores[i]));
    return largest;
}

// The smallest individual_depth at which the first n starting scores are
// scaled scores the state accepts.
double smallest_usable_individual_depth(const std::vector<double>& scores, int n) {
    const double largest = largest_starting_score(scores, n);
    double d = std::max(constants::min_depth, largest / constants::max_scaled_score);
    // The division above may round down: step up until the state's own test passes.
    while (!(largest / d <= constants::max_scaled_score)) d = std::nextafter(d, HUGE_VAL);
    return d;
}

}  // namespace

Parameters chain_starting_parameters(const FitStart& p, int num_nodes, std::mt19937_64& init_rng) {
    Parameters theta = StateSettings::default_parameters();
    for (int k = 0; k < num_parameters; ++k) {
        const ParameterInfo& row = parameter_table[k];
        const std::optional<double>& given = p.given[k];
        const std::optional<double>& initial = p.initial[k];
        double drawn = NAN;
        switch (row.start) {
            case StartRule::data: continue;  // the state starts it from the data
            case StartRule::unit_draw: drawn = uniform01(init_rng); break;
            case StartRule::depth_draw:
                if (!given && !initial) drawn = std::max(uniform01(init_rng), constants::min_depth);
                break;
            case StartRule::scale_draw:
                // A drawn depth is raised, where needed, to the smallest value
                // at which every starting score divided by it stays within
                // max_scaled_score, and to min_depth (a draw of 0): the state
                // would refuse it otherwise.
                if (!given && !initial)
                    drawn = std::max(uniform01(init_rng),
                                     smallest_usable_individual_depth(p.initial_scores, num_nodes));
                break;
            case StartRule::centre: drawn = row.reference.location; break;
        }
        theta.values[k] = given ? *given : initial ? *initial : drawn;
        theta.fixed_flags[k] = given.has_value();
    }
    return theta;
}

Parameters search_starting_parameters(const FitStart& p, int num_nodes) {
    Parameters theta = StateSettings::default_parameters();
    for (int k = 0; k < num_parameters; ++k) {
        const ParameterInfo& row = parameter_table[k];
        if (row.start == StartRule::data) continue;
        double neutral = row.search_start;
        // Every starting score divided by it well within the scaled scores'
        // limit.
        if (row.start == StartRule::scale_draw)
            neutral = std::max(neutral, 2.0 * largest_starting_score(p.initial_scores, num_nodes) /
                                            constants::max_scaled_score);
        theta.values[k] = p.given[k] ? *p.given[k] : p.initial[k] ? *p.initial[k] : neutral;
        theta.fixed_flags[k] = p.given[k].has_value();
    }
    return theta;
}

}  // namespace rankgroups
