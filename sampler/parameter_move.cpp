// The parameter move: one free parameter, a step in the probability space of
// its reference distribution, accepted or undone by change_parameter.
#include <cmath>

#include "numerics/constants.hpp"
#include "numerics/diagnostics.hpp"
#include "numerics/proposals.hpp"
#include "numerics/random.hpp"
#include "sampler/mcmc.hpp"
#include "sampler/tuning.hpp"

namespace rankgroups {

namespace {
constexpr double move_sigma = constants::classic_move_sigma;
}

void MCMC::propose_parameter_move() {
    if (verbose) print("Proposing parameter move");
    if (free_parameters.empty()) return;
    std::mt19937& gen = random();
    const Parameter p = free_parameters[uniform_index(gen, free_parameters.size())];
    const double current = parameter_value(p);
    double proposed = current;
    switch (p) {
        case Parameter::variation_in:
        case Parameter::variation_out:
        case Parameter::degree_correction:
            proposed = uniform_proposal(gen, current, move_sigma);  // uniform on [0, 1]
            break;
        case Parameter::density_in:
        case Parameter::density_out:
            proposed = exponential_proposal(gen, current, 1.0, move_sigma);  // mean 1
            break;
        case Parameter::individual_depth:
        case Parameter::group_depth:
        case Parameter::ties_parameter:
            proposed = half_cauchy_proposal(gen, current, 4.0, move_sigma);  // scale 4
            break;
    }
    change_parameter(p, proposed);
}

// The posterior move set's parameter move: the same reference distributions
// and the same walk in their probability space, with a step that adapts
// during burn-in (the designed step of 0.01 is symmetric but needs thousands
// of moves to cross a parameter's posterior).  The fold below reflects a step
// of any size into [0, 1], so the walk stays symmetric whatever the step.
namespace {

double reflected_step(std::mt19937& gen, double p, double step) {
    double g = std::fmod(p + step * standard_normal(gen), 2.0);
    if (g < 0.0) g += 2.0;
    return g <= 1.0 ? g : 2.0 - g;
}

}  // namespace

void MCMC::propose_posterior_parameter_move() {
    if (free_parameters.empty()) return;
    std::mt19937& gen = random();
    const Parameter p = free_parameters[uniform_index(gen, free_parameters.size())];
    const int k = static_cast<int>(p);
    const double step = std::exp(tuning.parameter_log_steps[k]);
    const double current = parameter_value(p);
    double proposed = current;
    switch (p) {
        case Parameter::variation_in:
        case Parameter::variation_out:
        case Parameter::degree_correction:
            proposed = reflected_step(gen, current, step);
            break;
        case Parameter::density_in:
        case Parameter::density_out: {
            const double scale = constants::density_reference_mean;
            proposed = exponential_inv_cdf(reflected_step(gen, exponential_cdf(current, scale), step), scale);
            break;
        }
        case Parameter::individual_depth:
        case Parameter::group_depth:
        case Parameter::ties_parameter: {
            const double scale = constants::depth_reference_scale;
            proposed = half_cauchy_inv_cdf(reflected_step(gen, half_cauchy_cdf(current, scale), step), scale);
            break;
        }
    }
    // The far ends of probability space map to values the terms cannot
    // carry; such a proposal is refused, which keeps the kernel symmetric.
    // A new individual_depth rescales every score, which must stay within
    // the scores' limit.
    bool inside = std::isfinite(proposed);
    if (inside && p == Parameter::individual_depth)
        for (int i = 0; i < num_nodes && inside; ++i)
            inside = std::fabs(proposed * scaled_scores[i]) <= constants::max_score;
    const bool kept = inside && change_parameter(p, proposed);
    if (tuning.adapting) adapt_log_step(tuning.parameter_log_steps[k], tuning.parameter_proposals[k], kept);
}

}  // namespace rankgroups

