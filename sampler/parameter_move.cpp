// The parameter moves: one free parameter, a step in the probability space
// of its reference distribution (parameter_table), kept or undone by
// change_parameter.
#include <cmath>

#include "numerics/constants.hpp"
#include "numerics/diagnostics.hpp"
#include "numerics/random.hpp"
#include "sampler/mcmc.hpp"
#include "sampler/tuning.hpp"

namespace rankgroups {

bool MCMC::propose_parameter_move() {
    if (verbose) print("Proposing parameter move");
    if (free_parameters.empty()) return false;
    std::mt19937& gen = random();
    const Parameter p = free_parameters[uniform_index(gen, free_parameters.size())];
    const double proposed =
        classic_proposal(parameter_info(p).reference, gen, theta[p], constants::classic_move_sigma);
    return change_parameter(p, proposed);
}

// The posterior move set's parameter move: the same reference distributions
// and the same walk in their probability space, with a step that adapts
// during burn-in (the designed step of 0.01 is symmetric but needs thousands
// of moves to cross a parameter's posterior).  The walk folds a step of any
// size back into [0, 1], so it stays symmetric whatever the step.
bool MCMC::propose_posterior_parameter_move() {
    if (free_parameters.empty()) return false;
    std::mt19937& gen = random();
    const Parameter p = free_parameters[uniform_index(gen, free_parameters.size())];
    const int k = static_cast<int>(p);
    const double step = std::exp(rung.tuning.parameter_log_steps[k]);
    const double proposed = reference_walk(parameter_info(p).reference, gen, theta[p], step);
    // The far ends of probability space map to values the terms cannot
    // carry; such a proposal is refused, which keeps the kernel symmetric.
    // A new individual_depth rescales every score, which must stay within
    // the scores' limit.
    bool inside = std::isfinite(proposed);
    if (inside && p == Parameter::individual_depth)
        for (int i = 0; i < num_nodes && inside; ++i)
            inside = std::fabs(proposed * scaled_scores[i]) <= constants::max_score;
    const bool kept = inside && change_parameter(p, proposed);
    if (rung.tuning.adapting) adapt_log_step(rung.tuning.parameter_log_steps[k], rung.tuning.parameter_proposals[k], kept);
    return kept;
}

}  // namespace rankgroups
