// The single-score move of the posterior move set: a Gaussian random walk on
// one node's scaled score, x' = x + h_i z, with a per-node step h_i that
// adapts during burn-in and is frozen afterwards.  The walk is symmetric,
// so the Metropolis test on the change of beta H_Adir_G_A_s_nu +
// H_s_G_b_depths (the score prior untempered) is exact.
#include <cmath>

#include "numerics/random.hpp"
#include "sampler/model/description_length.hpp"
#include "sampler/moves/adaptive_step.hpp"
#include "sampler/moves/move_kind.hpp"

namespace rankgroups {

bool propose_score_walk(MoveContext& m) {
    ChainState& s = m.state;
    std::mt19937& gen = s.random();
    const int i = uniform_int(gen, 0, s.contests.num_nodes - 1);
    const int slot = s.partition.group_of[i];
    const double z = s.ranking.scaled_scores[i];
    const double step = m.steps[i].scale();
    const double z_new = z + step * standard_normal(gen);
    if (!score_within_limits(z_new, s.theta[Parameter::individual_depth])) {
        m.adapt(i, false);
        return false;
    }
    const double delta = z_new - z;

    // Node i's own prior term x^2 and its group's term, as differences.
    const double S = s.ranking.group_scaled_score_sums[slot];
    const double d_prior = delta * (z + z_new) + H_s_group_change(s.partition.node_counts[slot], S, delta,
                                                                  s.theta[Parameter::individual_depth],
                                                                  s.theta[Parameter::group_depth]);

    const OutcomeShares shares = outcome_shares(s, i, s.theta[Parameter::individual_depth] * z_new);
    const double d_outcomes = shares.after - shares.before;

    const bool accepted = uniform_random(gen) < std::exp(-(s.beta * d_outcomes + d_prior));
    if (accepted) {
        s.ranking.scaled_scores[i] = z_new;
        s.ranking.group_scaled_score_sums[slot] = S + delta;
        s.ranking.sum_roundings += 1.0;
        s.terms[Term::H_Adir_G_A_s_nu] += d_outcomes;
        s.terms[Term::H_s_G_b_depths] += d_prior;
        s.ranking.scores[i] = s.theta[Parameter::individual_depth] * z_new;
    }
    m.adapt(i, accepted);
    return accepted;
}

// A node's scaled score has prior curvature 2 and, at beta = 1, about
// d^2 D_i / 4 from its contests (D_i their weight); 2.4 over the root of
// the curvature is the classic choice for a one-dimensional walk.
std::vector<AdaptiveStep> score_walk_steps(const ChainState& s) {
    std::vector<AdaptiveStep> steps(s.contests.num_nodes);
    const double d2 = s.theta[Parameter::individual_depth] * s.theta[Parameter::individual_depth];
    for (int i = 0; i < s.contests.num_nodes; ++i) {
        double D = 0.0;
        for (const Contest& c : s.contests.A[i])
            if (c.node != i) D += c.weight;
        steps[i].log_step = std::log(2.4 / std::sqrt(2.0 + 0.25 * d2 * D));
    }
    return steps;
}

}  // namespace rankgroups
