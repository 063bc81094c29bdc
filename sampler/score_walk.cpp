// The single-score move of the posterior move set: a Gaussian random walk on
// one node's scaled score, x' = x + h_i z, with a per-node step h_i that
// adapts during burn-in and is frozen afterwards.  The walk is symmetric,
// so the Metropolis test on the change of beta H_Adir_G_A_s_nu +
// H_s_G_b_depths (the score prior untempered) is exact.
#include <cmath>

#include "numerics/random.hpp"
#include "sampler/description_length.hpp"
#include "sampler/tuning.hpp"

namespace rankgroups {

bool MCMC::propose_score_walk() {
    std::mt19937& gen = random();
    const int i = uniform_int(gen, 0, num_nodes - 1);
    const int slot = group_of[i];
    const double z = scaled_scores[i];
    const double step = std::exp(rung.tuning.score_log_steps[i]);
    const double z_new = z + step * standard_normal(gen);
    if (!score_within_limits(z_new, theta[Parameter::individual_depth])) {
        if (rung.tuning.adapting) adapt_log_step(rung.tuning.score_log_steps[i], rung.tuning.score_proposals[i], false);
        return false;
    }
    const double delta = z_new - z;

    // Node i's own prior term x^2 and its group's term, as differences.
    const double S = group_scaled_score_sums[slot];
    const double d_prior = delta * (z + z_new) +
                           H_s_group_change(node_counts[slot], S, delta, theta[Parameter::individual_depth], theta[Parameter::group_depth]);

    const OutcomeShares shares = outcome_shares(*this, i, theta[Parameter::individual_depth] * z_new);
    const double d_outcomes = shares.after - shares.before;

    const bool accepted = uniform_random(gen) < std::exp(-(beta * d_outcomes + d_prior));
    if (accepted) {
        scaled_scores[i] = z_new;
        group_scaled_score_sums[slot] = S + delta;
        sum_roundings += 1.0;
        terms[Term::H_Adir_G_A_s_nu] += d_outcomes;
        terms[Term::H_s_G_b_depths] += d_prior;
        scores[i] = theta[Parameter::individual_depth] * z_new;
    }
    if (rung.tuning.adapting) adapt_log_step(rung.tuning.score_log_steps[i], rung.tuning.score_proposals[i], accepted);
    return accepted;
}

}  // namespace rankgroups
